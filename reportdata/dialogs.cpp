/*
 * Both answerers store each box before choosing an answer, so shown() lists them in the order they
 * were asked.
 */
#include "reportdata/dialogs.h"

#include <ostream>
#include <string>

namespace velun::reportdata {

msgbox::answer NonInteractiveDialogs::show(const msgbox::message& box) {
  shown_.push_back(box);
  if (log_) {
    std::string flat;
    for (size_t i = 0; i < box.text.size(); ++i) {
      char c = box.text[i];
      // Dropping the carriage return makes a CR LF pair yield one " / ", not two.
      if (c == '\r') continue;
      if (c == '\n') flat += " / ";
      else flat += c;
    }
    *log_ << (box.title.empty() ? std::string("Meldung") : box.title) << ": " << flat << '\n';
  }
  switch (box.buttons) {
    case msgbox::buttons::ok: return msgbox::answer::ok;
    case msgbox::buttons::retryCancel: return msgbox::answer::cancel;
    case msgbox::buttons::abortRetryIgnore: return msgbox::answer::abort;
    // The other sets have no Retry button.
    default: return msgbox::defaultAnswer(box);
  }
}

msgbox::answer ScriptedDialogs::show(const msgbox::message& box) {
  shown_.push_back(box);
  // An unplanned box ends up in both shown_ and unexpected_, and still gets an answer so that the
  // caller can go on.
  if (script_.empty()) {
    unexpected_.push_back(box);
    return box.buttons == msgbox::buttons::ok ? msgbox::answer::ok : msgbox::answer::cancel;
  }
  msgbox::answer a = script_.front();
  script_.pop_front();
  return a;
}

}  // namespace velun::reportdata
