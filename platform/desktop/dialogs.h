// The dialog service of the window programs: message boxes, the input box and the
// open and save file dialogs.
//
// Every box the programs show goes through the current DialogService. By default
// that is the Qt implementation (real modal dialogs, owned by the active window);
// tests install a ScriptedDialogs (scripted_dialogs.h) that answers from a script
// and records every box.
//
// Message boxes keep the original's vocabulary: a button set, an icon, the default
// button by position, and an answer naming the button pressed. The numbers of the
// enumerations are those of the original message-box constants, so code ported from
// the original can be checked against them.
//
// Texts are passed exactly as the programs build them (with CR LF line breaks, as
// the original did); the Qt implementation shows CR LF and lone CR as line breaks,
// the scripted answerer records them unchanged.
#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace velun::desktop {

// The button sets, in the order their buttons appear.
enum class Buttons {
  ok = 0,                // OK
  okCancel = 1,          // OK, Cancel
  abortRetryIgnore = 2,  // Abort, Retry, Ignore
  yesNoCancel = 3,       // Yes, No, Cancel
  yesNo = 4,             // Yes, No
  retryCancel = 5,       // Retry, Cancel
};

enum class Icon {
  none = 0,
  critical = 16,
  question = 32,
  exclamation = 48,
  information = 64,
};

// The button the user pressed.
enum class Answer {
  ok = 1,
  cancel = 2,
  abort = 3,
  retry = 4,
  ignore = 5,
  yes = 6,
  no = 7,
};

// The answers of a button set, in button order.
QList<Answer> answersOf(Buttons buttons);
// English names for records and test messages ("OK", "Cancel", ... , "YesNo").
QString nameOf(Answer answer);
QString nameOf(Buttons buttons);
QString nameOf(Icon icon);

struct Message {
  QString text;
  QString title;
  Buttons buttons = Buttons::ok;
  Icon icon = Icon::none;
  // Position of the default button in the set: 0 first, 1 second, 2 third. A
  // position the set does not have means the first button, as on the original.
  int defaultButton = 0;
};

struct InputRequest {
  QString prompt;
  QString title;
  QString defaultText;
};

struct FileRequest {
  QString title;
  // Initial folder (a local path); empty: the process's current folder.
  QString folder;
  // Proposed file name (or full path); may be empty.
  QString fileName;
  // Filter in the original's form: description and patterns alternate, separated
  // by "|", patterns of one entry separated by ";":
  //     "Zipdateien (*.zip)|*.zip|Alle Dateien|*.*"
  // Empty: every file.
  QString filter;
  // 1-based entry of the filter selected at first.
  int filterIndex = 1;
  // Save dialogs only: ask before an existing file is chosen.
  bool confirmOverwrite = true;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows the box and returns the button pressed; one of answersOf(box.buttons).
  virtual Answer message(const Message& box) = 0;
  // The text entered, or nothing when the box was cancelled.
  virtual std::optional<QString> input(const InputRequest& request) = 0;
  // The chosen file's full path, or nothing when the dialog was cancelled.
  virtual std::optional<QString> openFile(const FileRequest& request) = 0;
  virtual std::optional<QString> saveFile(const FileRequest& request) = 0;
};

// The current service. Precondition for the Qt implementation: a QApplication exists.
DialogService& dialogs();
// Makes `service` current (nullptr: the Qt implementation) and returns the service
// that was current before (nullptr when that was the Qt implementation). The caller
// keeps ownership and must restore the previous service before destroying it.
DialogService* setDialogs(DialogService* service);

// A message box through the current service, in the original's argument order.
Answer msgBox(const QString& text, Buttons buttons = Buttons::ok, Icon icon = Icon::none,
              const QString& title = QString(), int defaultButton = 0);

// The original's filter text converted to Qt name filters, one per entry:
// "Zipdateien (*.zip)|*.zip" gives {"Zipdateien (*.zip)"}; a description that does
// not end with its own patterns in parentheses gets them appended:
// "Alle|*.txt;*.ini" gives {"Alle (*.txt *.ini)"}. A description without patterns
// at the end of the text is dropped.
QList<QString> qtNameFilters(const QString& filter);

// Text with CR LF and lone CR turned into LF, as Qt widgets show line breaks.
QString displayText(const QString& text);

}  // namespace velun::desktop
