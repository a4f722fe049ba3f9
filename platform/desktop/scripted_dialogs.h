// The scripted answerer: a DialogService for tests (library velun_desktop_testing,
// which links GoogleTest), and so a message-box answerer (platform/msgbox) that
// libraries asking through that interface can be given as well.
//
// A test lists the boxes it expects, in order, each with the answer to give; the
// answerer checks every box shown against the next expectation, records it, and
// answers from the script. A box that was not expected, or that differs from its
// expectation in a field the expectation names, is a test failure (ADD_FAILURE);
// an unexpected message box is then answered with its default button, an
// unexpected input box or file dialog is cancelled. Expectations still unused when
// the answerer is destroyed are reported as failures too.
//
//     ScriptedDialogs script;   // becomes the current service
//     script.expect(ExpectedMessage{.text = "Velun ODBC driver successfully installed",
//                                   .title = "Velun ODBC",
//                                   .buttons = msgbox::buttons::ok,
//                                   .answer = msgbox::answer::ok});
//     ... code under test ...
//     EXPECT_EQ(script.records().size(), 1u);
//
// Only one answerer may be current at a time; it puts back the service that was
// current before when it is destroyed.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop/dialogs.h"

namespace velun::desktop {

// Fields left empty are not checked. (Every field has an initialiser, so that
// designated initialisers may name only the fields a test cares about.) Texts are
// UTF-8, as the programs pass them.
struct ExpectedMessage {
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<msgbox::buttons> buttons = std::nullopt;
  std::optional<msgbox::icon> icon = std::nullopt;
  std::optional<int> defaultButton = std::nullopt;
  msgbox::answer answer = msgbox::answer::ok;
};

struct ExpectedInput {
  std::optional<QString> prompt = std::nullopt;
  std::optional<QString> title = std::nullopt;
  std::optional<QString> defaultText = std::nullopt;
  // The text to enter; nothing: cancel.
  std::optional<QString> answer = std::nullopt;
};

struct ExpectedFile {
  bool save = false;
  std::optional<QString> title = std::nullopt;
  std::optional<QString> folder = std::nullopt;
  std::optional<QString> fileName = std::nullopt;
  std::optional<QString> filter = std::nullopt;
  // The path to choose; nothing: cancel.
  std::optional<QString> answer = std::nullopt;
};

// One box as it was shown, with the answer it got.
struct RecordedBox {
  enum class Kind { message, input, openFile, saveFile };
  Kind kind = Kind::message;
  msgbox::message message;  // kind == message
  InputRequest input;       // kind == input
  FileRequest file;         // kind == openFile / saveFile
  msgbox::answer answer = msgbox::answer::ok;  // message boxes
  std::optional<QString> response;   // input boxes and file dialogs
  bool expected = true;              // false when it matched no expectation
};

class ScriptedDialogs final : public DialogService {
 public:
  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  ScriptedDialogs& expect(ExpectedMessage expected);
  ScriptedDialogs& expect(ExpectedInput expected);
  ScriptedDialogs& expect(ExpectedFile expected);

  const std::vector<RecordedBox>& records() const { return records_; }
  // The texts of the recorded message boxes, in order.
  std::vector<std::string> messageTexts() const;
  // Expectations not used yet.
  std::size_t pending() const { return script_.size(); }

  msgbox::answer show(const msgbox::message& box) override;
  std::optional<QString> input(const InputRequest& request) override;
  std::optional<QString> openFile(const FileRequest& request) override;
  std::optional<QString> saveFile(const FileRequest& request) override;

 private:
  using Expectation = std::variant<ExpectedMessage, ExpectedInput, ExpectedFile>;
  std::optional<QString> file(const FileRequest& request, bool save);

  std::deque<Expectation> script_;
  std::vector<RecordedBox> records_;
  DialogService* previous_ = nullptr;
};

}  // namespace velun::desktop
