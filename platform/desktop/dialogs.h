// The dialog service of the window programs: message boxes, the input box and the
// open and save file dialogs.
//
// Every box the programs show goes through the current DialogService. By default
// that is the Qt implementation (real modal dialogs, owned by the active window);
// tests install a ScriptedDialogs (scripted_dialogs.h) that answers from a script
// and records every box.
//
// Message boxes are the shared description of platform/msgbox/msgbox.h, with texts
// in UTF-8: the service is the window programs' message-box answerer, and may be
// handed as such to libraries that ask through that interface (the report-data
// library). Texts are passed exactly as the programs build them (with CR LF line
// breaks, as the original did); the Qt implementation turns them into Qt strings
// and shows CR LF and lone CR as line breaks, the scripted answerer records them
// unchanged.
#pragma once

#include <optional>
#include <string>

#include <QList>
#include <QString>

#include "platform/msgbox/msgbox.h"

namespace velun::desktop {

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

// Message boxes through show() of msgbox::answerer: shows the box and returns the
// button pressed, one of msgbox::answersOf(box.buttons). Captions the box carries
// replace the buttons' own ones as the box is set up, and the buttons widen alike
// when a caption needs it (msgbox::widenedButtonWidth, measured in the buttons'
// font); the scripted answerer records them with the box.
class DialogService : public msgbox::answerer {
 public:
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
// Text and title are UTF-8.
msgbox::answer msgBox(std::string text, msgbox::buttons buttons = msgbox::buttons::ok,
                      msgbox::icon icon = msgbox::icon::none, std::string title = {},
                      int defaultButton = 0);

// The original's filter text converted to Qt name filters, one per entry:
// "Zipdateien (*.zip)|*.zip" gives {"Zipdateien (*.zip)"}; a description that does
// not end with its own patterns in parentheses gets them appended:
// "Alle|*.txt;*.ini" gives {"Alle (*.txt *.ini)"}. A description without patterns
// at the end of the text is dropped.
QList<QString> qtNameFilters(const QString& filter);

// Text with CR LF and lone CR turned into LF, as Qt widgets show line breaks.
QString displayText(const QString& text);

}  // namespace velun::desktop
