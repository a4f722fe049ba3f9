// The dialog service and its Qt implementation.
#include "platform/desktop/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

namespace velun::desktop {

namespace {

QMessageBox::StandardButton standardButtonOf(Answer answer) {
  switch (answer) {
    case Answer::ok: return QMessageBox::Ok;
    case Answer::cancel: return QMessageBox::Cancel;
    case Answer::abort: return QMessageBox::Abort;
    case Answer::retry: return QMessageBox::Retry;
    case Answer::ignore: return QMessageBox::Ignore;
    case Answer::yes: return QMessageBox::Yes;
    case Answer::no: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon qtIconOf(Icon icon) {
  switch (icon) {
    case Icon::none: return QMessageBox::NoIcon;
    case Icon::critical: return QMessageBox::Critical;
    case Icon::question: return QMessageBox::Question;
    case Icon::exclamation: return QMessageBox::Warning;
    case Icon::information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// Modal boxes belong to the window the user works in, as on the original.
QWidget* owner() { return QApplication::activeWindow(); }

class QtDialogs final : public DialogService {
 public:
  Answer message(const Message& box) override {
    const QList<Answer> answers = answersOf(box.buttons);
    QMessageBox dlg(qtIconOf(box.icon), box.title, displayText(box.text), QMessageBox::NoButton,
                    owner());
    QList<QPushButton*> pushButtons;
    for (Answer a : answers) pushButtons.append(dlg.addButton(standardButtonOf(a)));
    int def = (box.defaultButton >= 0 && box.defaultButton < pushButtons.size()) ? box.defaultButton : 0;
    dlg.setDefaultButton(pushButtons[def]);
    // Escape answers Cancel when the set has it and OK for a lone OK; for the other
    // sets Qt picks its own escape button from the buttons' roles.
    int cancel = answers.indexOf(Answer::cancel);
    if (cancel >= 0) {
      dlg.setEscapeButton(pushButtons[cancel]);
    } else if (answers.size() == 1) {
      dlg.setEscapeButton(pushButtons[0]);
    }
    dlg.exec();
    int pressed = pushButtons.indexOf(static_cast<QPushButton*>(dlg.clickedButton()));
    if (pressed >= 0) return answers[pressed];
    // Closed without a button (only possible through the window system): the
    // escape answer when there is one, else the default button.
    return cancel >= 0 ? Answer::cancel : answers[def];
  }

  std::optional<QString> input(const InputRequest& request) override {
    QInputDialog dlg(owner());
    dlg.setWindowTitle(request.title);
    dlg.setLabelText(displayText(request.prompt));
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setTextValue(request.defaultText);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
  }

  std::optional<QString> openFile(const FileRequest& request) override {
    return fileDialog(request, false);
  }

  std::optional<QString> saveFile(const FileRequest& request) override {
    return fileDialog(request, true);
  }

 private:
  static std::optional<QString> fileDialog(const FileRequest& request, bool save) {
    QFileDialog dlg(owner(), request.title, request.folder);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    const QList<QString> filters = qtNameFilters(request.filter);
    if (!filters.isEmpty()) {
      dlg.setNameFilters(filters);
      int index = request.filterIndex - 1;
      if (index >= 0 && index < filters.size()) dlg.selectNameFilter(filters[index]);
    }
    if (!request.fileName.isEmpty()) dlg.selectFile(request.fileName);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dlg.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first();
  }
};

QtDialogs& qtDialogs() {
  static QtDialogs instance;
  return instance;
}

DialogService* current = nullptr;

}  // namespace

QList<Answer> answersOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::ok: return {Answer::ok};
    case Buttons::okCancel: return {Answer::ok, Answer::cancel};
    case Buttons::abortRetryIgnore: return {Answer::abort, Answer::retry, Answer::ignore};
    case Buttons::yesNoCancel: return {Answer::yes, Answer::no, Answer::cancel};
    case Buttons::yesNo: return {Answer::yes, Answer::no};
    case Buttons::retryCancel: return {Answer::retry, Answer::cancel};
  }
  return {Answer::ok};
}

QString nameOf(Answer answer) {
  switch (answer) {
    case Answer::ok: return QStringLiteral("OK");
    case Answer::cancel: return QStringLiteral("Cancel");
    case Answer::abort: return QStringLiteral("Abort");
    case Answer::retry: return QStringLiteral("Retry");
    case Answer::ignore: return QStringLiteral("Ignore");
    case Answer::yes: return QStringLiteral("Yes");
    case Answer::no: return QStringLiteral("No");
  }
  return QStringLiteral("?");
}

QString nameOf(Buttons buttons) {
  QString out;
  for (Answer a : answersOf(buttons)) out += nameOf(a);
  return out;
}

QString nameOf(Icon icon) {
  switch (icon) {
    case Icon::none: return QStringLiteral("none");
    case Icon::critical: return QStringLiteral("critical");
    case Icon::question: return QStringLiteral("question");
    case Icon::exclamation: return QStringLiteral("exclamation");
    case Icon::information: return QStringLiteral("information");
  }
  return QStringLiteral("?");
}

DialogService& dialogs() { return current != nullptr ? *current : qtDialogs(); }

DialogService* setDialogs(DialogService* service) {
  DialogService* previous = current;
  current = service;
  return previous;
}

Answer msgBox(const QString& text, Buttons buttons, Icon icon, const QString& title,
              int defaultButton) {
  Message box;
  box.text = text;
  box.title = title;
  box.buttons = buttons;
  box.icon = icon;
  box.defaultButton = defaultButton;
  return dialogs().message(box);
}

QList<QString> qtNameFilters(const QString& filter) {
  QList<QString> out;
  if (filter.isEmpty()) return out;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'))) {
      if (!p.trimmed().isEmpty()) patterns.append(p.trimmed());
    }
    if (patterns.isEmpty()) continue;
    const QString joined = patterns.join(QLatin1Char(' '));
    // Qt takes the patterns from the parentheses at the end of the description.
    if (!description.endsWith(QLatin1Char('(') + joined + QLatin1Char(')'))) {
      description = description.isEmpty() ? QLatin1Char('(') + joined + QLatin1Char(')')
                                           : description + QLatin1String(" (") + joined +
                                                 QLatin1Char(')');
    }
    out.append(description);
  }
  return out;
}

QString displayText(const QString& text) {
  QString out = text;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

}  // namespace velun::desktop
