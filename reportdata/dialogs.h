// Answerers of the report-data library's message boxes.
//
// The library asks through the shared message-box answerer (platform/msgbox): the
// window programs hand it their Qt dialog service (platform/desktop) directly,
// tests a `ScriptedDialogs`, runs without a person a `NonInteractiveDialogs`.
// Texts and titles are UTF-8 (German, as shown).
//
// Retry is never given automatically: the non-interactive answerer answers Cancel
// to a Retry/Cancel box, and the scripted answerer only gives the answers it was
// given, so a retry loop always ends.
#pragma once

#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <vector>

#include "platform/msgbox/msgbox.h"

namespace velun::reportdata {

/// For runs without a person: OK boxes are answered OK, Retry/Cancel boxes Cancel,
/// Abort/Retry/Ignore boxes Abort, any other box its default button. Each box is
/// written as one line ("title: text", line breaks as " / ") to `log` when one is
/// given.
class NonInteractiveDialogs final : public msgbox::answerer {
 public:
  explicit NonInteractiveDialogs(std::ostream* log = nullptr) : log_(log) {}
  msgbox::answer show(const msgbox::message& box) override;
  const std::vector<msgbox::message>& shown() const { return shown_; }

 private:
  std::ostream* log_;
  std::vector<msgbox::message> shown_;
};

/// For tests: records every box and answers from a script, in order. A box that
/// arrives when the script is empty is unexpected: it is recorded in
/// `unexpected()` and answered Cancel (OK for an OK-only box).
class ScriptedDialogs final : public msgbox::answerer {
 public:
  ScriptedDialogs() = default;
  explicit ScriptedDialogs(std::initializer_list<msgbox::answer> script) : script_(script) {}
  void expect(msgbox::answer a) { script_.push_back(a); }
  msgbox::answer show(const msgbox::message& box) override;
  const std::vector<msgbox::message>& shown() const { return shown_; }
  const std::vector<msgbox::message>& unexpected() const { return unexpected_; }
  bool scriptUsedUp() const { return script_.empty(); }

 private:
  std::deque<msgbox::answer> script_;
  std::vector<msgbox::message> shown_;
  std::vector<msgbox::message> unexpected_;
};

}  // namespace velun::reportdata
