/*
 * Shows the centred start window, then runs the main form modally on top of it. Form_Load returns
 * only after that form has closed, and passes on whether the program was ended.
 */
#include "export/app/ostrin.h"

#include <system_error>

#include <QCoreApplication>

#include "platform/desktop/forms.h"

namespace velun::ostrin {

Ostrin::Ostrin(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Ostrin"));
  setWindowTitle(QStringLiteral("Daten an externes Programm"));
}

bool Ostrin::Form_Load(Umgebung umgebung) {
  desktop::centreForm(this);
  show();
  ErzDZS1 haupt(std::move(umgebung), this);
  haupt.exec();
  return haupt.programmEndet();
}

std::filesystem::path programmOrdner(const char*) {
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace velun::ostrin
