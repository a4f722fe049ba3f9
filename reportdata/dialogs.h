// Message boxes of the report-data programs, as a small question interface.
//
// The library asks through `Dialogs`; the window programs plug in their Qt dialog
// service, tests a `ScriptedDialogs`, runs without a person a
// `NonInteractiveDialogs`. Texts and titles are UTF-8 (German, as shown).
//
// Retry is never given automatically: the non-interactive answerer answers Cancel
// to a Retry/Cancel box, and the scripted answerer only gives the answers it was
// given, so a retry loop always ends.
#pragma once

#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

namespace velun::reportdata {

enum class Buttons { Ok, OkCancel, RetryCancel, YesNo, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Retry, Ignore, Abort, Yes, No };
enum class Icon { None, Information, Exclamation, Critical, Question };

struct MessageBox {
  std::string text;
  std::string title;
  Buttons buttons = Buttons::Ok;
  Answer defaultAnswer = Answer::Ok;
  Icon icon = Icon::None;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// Shows the box and returns the button chosen.
  virtual Answer show(const MessageBox& box) = 0;
};

/// For runs without a person: Ok boxes are answered Ok, Retry/Cancel boxes Cancel,
/// any other box its default unless that is Retry (then Cancel). Each box is written
/// as one line ("title: text", line breaks as " / ") to `log` when one is given.
class NonInteractiveDialogs : public Dialogs {
 public:
  explicit NonInteractiveDialogs(std::ostream* log = nullptr) : log_(log) {}
  Answer show(const MessageBox& box) override;
  const std::vector<MessageBox>& shown() const { return shown_; }

 private:
  std::ostream* log_;
  std::vector<MessageBox> shown_;
};

/// For tests: records every box and answers from a script, in order. A box that
/// arrives when the script is empty is unexpected: it is recorded in
/// `unexpected()` and answered Cancel (Ok for an Ok-only box).
class ScriptedDialogs : public Dialogs {
 public:
  ScriptedDialogs() = default;
  explicit ScriptedDialogs(std::initializer_list<Answer> script) : script_(script) {}
  void expect(Answer a) { script_.push_back(a); }
  Answer show(const MessageBox& box) override;
  const std::vector<MessageBox>& shown() const { return shown_; }
  const std::vector<MessageBox>& unexpected() const { return unexpected_; }
  bool scriptUsedUp() const { return script_.empty(); }

 private:
  std::deque<Answer> script_;
  std::vector<MessageBox> shown_;
  std::vector<MessageBox> unexpected_;
};

}  // namespace velun::reportdata
