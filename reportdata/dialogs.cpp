#include "reportdata/dialogs.h"

#include <ostream>

namespace velun::reportdata {

Answer NonInteractiveDialogs::show(const MessageBox& box) {
  shown_.push_back(box);
  if (log_) {
    std::string flat;
    for (size_t i = 0; i < box.text.size(); ++i) {
      char c = box.text[i];
      if (c == '\r') continue;
      if (c == '\n') flat += " / ";
      else flat += c;
    }
    *log_ << (box.title.empty() ? std::string("Meldung") : box.title) << ": " << flat << '\n';
  }
  switch (box.buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::RetryCancel: return Answer::Cancel;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    default: return box.defaultAnswer == Answer::Retry ? Answer::Cancel : box.defaultAnswer;
  }
}

Answer ScriptedDialogs::show(const MessageBox& box) {
  shown_.push_back(box);
  if (script_.empty()) {
    unexpected_.push_back(box);
    return box.buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
  }
  Answer a = script_.front();
  script_.pop_front();
  return a;
}

}  // namespace velun::reportdata
