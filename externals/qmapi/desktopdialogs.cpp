// The external's dialogs through the desktop layer; see desktopdialogs.h.
#include "externals/qmapi/desktopdialogs.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include "platform/desktop/dialogs.h"

namespace velun::qmapi {

namespace {

// Only a program that runs Qt, and only on its GUI thread, can show a dialog.
bool windowsRun() {
  // The cast gives null both when no application object exists and when the program runs a plain
  // QCoreApplication without widgets; the null test below must stay ahead of app->thread().
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Folds "no path" and "empty path" into nullopt, so callers have one case to test for no file; any
// other path comes back as UTF-8.
std::optional<std::string> utf8(const std::optional<QString>& path) {
  if (!path || path->isEmpty()) return std::nullopt;
  return path->toStdString();
}

}  // namespace

std::optional<std::string> DesktopMailDialogs::chooseAppendFile(const std::string& initialName) {
  if (!windowsRun()) return headless_.chooseAppendFile(initialName);
  desktop::FileRequest request;
  request.title = QStringLiteral("Append Message to:");
  request.filter = QStringLiteral("Text|*.txt");
  return utf8(desktop::dialogs().openFile(request));
}

std::optional<std::string> DesktopMailDialogs::chooseSaveFile(const std::string& initialName) {
  if (!windowsRun()) return headless_.chooseSaveFile(initialName);
  desktop::FileRequest request;
  request.title = QStringLiteral("Save Message");
  request.fileName = QString::fromStdString(initialName);
  request.filter = QStringLiteral("Text|message.txt");
  request.confirmOverwrite = true;
  return utf8(desktop::dialogs().saveFile(request));
}

// The names make a round trip through one line of text: "Ann" and "Bob" are offered as "Ann; Bob",
// and an answer "Ann;; Bob " comes back as "Ann" and "Bob". A name that itself holds a ";" comes
// back as two.
AddressChoice DesktopMailDialogs::chooseRecipients(const std::vector<std::string>& names) {
  if (!windowsRun()) return headless_.chooseRecipients(names);
  QStringList given;
  for (const std::string& name : names) given.push_back(QString::fromStdString(name));
  desktop::InputRequest request;
  request.title = QStringLiteral("Address Book");
  request.prompt = QStringLiteral("Recipients (separated by ;):");
  request.defaultText = given.join(QStringLiteral("; "));
  const std::optional<QString> answer = desktop::dialogs().input(request);
  AddressChoice choice;
  // Only a missing answer counts as cancelled; an empty text that was confirmed is reported as
  // chosen, with no names.
  if (!answer) {
    choice.outcome = AddressChoice::Outcome::cancelled;
    return choice;
  }
  choice.outcome = AddressChoice::Outcome::chosen;
  for (const QString& part : answer->split(QLatin1Char(';'))) {
    // Trimming takes off the blank that the join put after each ";".
    const QString name = part.trimmed();
    if (!name.isEmpty()) choice.names.push_back(name.toStdString());
  }
  return choice;
}

}  // namespace velun::qmapi
