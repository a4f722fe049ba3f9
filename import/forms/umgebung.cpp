/*
 * Gives the forms the local date, the configured program folder and a message-box answerer that
 * looks up the dialog service at each call.
 */
#include "import/forms/umgebung.h"

#include <ctime>

#include "platform/desktop/dialogs.h"
#include "platform/settings/settings.h"

namespace velun::ostrel {

Datum heute() {
  std::time_t t = std::time(nullptr);
  std::tm lokal{};
  localtime_r(&t, &lokal);
  // tm_year counts from 1900 and tm_mon from 0.
  return Datum{lokal.tm_year + 1900, lokal.tm_mon + 1, lokal.tm_mday};
}

std::string ProgrammordnerAusEinstellungen() {
  return settings::store().getString(kSettingsSection, kProgrammordnerEntry, kProgrammordnerDefault);
}

msgbox::answer AktuelleDialoge::show(const msgbox::message& box) { return desktop::dialogs().show(box); }

}  // namespace velun::ostrel
