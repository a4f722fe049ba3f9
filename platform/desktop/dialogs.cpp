// The dialog service and its Qt implementation.
#include "platform/desktop/dialogs.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

namespace velun::desktop {

namespace {

QMessageBox::StandardButton standardButtonOf(msgbox::answer answer) {
  switch (answer) {
    case msgbox::answer::ok: return QMessageBox::Ok;
    case msgbox::answer::cancel: return QMessageBox::Cancel;
    case msgbox::answer::abort: return QMessageBox::Abort;
    case msgbox::answer::retry: return QMessageBox::Retry;
    case msgbox::answer::ignore: return QMessageBox::Ignore;
    case msgbox::answer::yes: return QMessageBox::Yes;
    case msgbox::answer::no: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon qtIconOf(msgbox::icon icon) {
  switch (icon) {
    case msgbox::icon::none: return QMessageBox::NoIcon;
    case msgbox::icon::critical: return QMessageBox::Critical;
    case msgbox::icon::question: return QMessageBox::Question;
    case msgbox::icon::exclamation: return QMessageBox::Warning;
    case msgbox::icon::information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// The boxes' texts are UTF-8; Qt strings are made here only.
QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Modal boxes belong to the window the user works in, as on the original.
QWidget* owner() { return QApplication::activeWindow(); }

// Puts the box's captions on its buttons and widens them all alike when the widest
// caption does not fit (msgbox::widenedButtonWidth); Qt's layout moves the buttons
// apart and widens the box to match.
void applyCaptions(const msgbox::captions& captions, std::span<const msgbox::answer> answers,
                   const std::vector<QPushButton*>& buttons) {
  if (buttons.empty()) return;
  // The width the buttons have with their own captions.
  const int width = buttons.front()->sizeHint().width();
  bool replaced = false;
  for (std::size_t i = 0; i < answers.size() && i < buttons.size(); ++i) {
    const std::string& caption = msgbox::captionOf(captions, answers[i]);
    if (caption.empty()) continue;
    buttons[i]->setText(fromUtf8(caption));
    replaced = true;
  }
  if (!replaced) return;
  int widest = 0;
  for (QPushButton* button : buttons) {
    const QString shown = fromUtf8(msgbox::captionText(button->text().toStdString()));
    widest = std::max(widest, button->fontMetrics().horizontalAdvance(shown));
  }
  const int widened = msgbox::widenedButtonWidth(widest, width);
  if (widened == width) return;
  for (QPushButton* button : buttons) button->setMinimumWidth(widened);
}

class QtDialogs final : public DialogService {
 public:
  msgbox::answer show(const msgbox::message& box) override {
    const std::span<const msgbox::answer> answers = msgbox::answersOf(box.buttons);
    const msgbox::answer byDefault = msgbox::defaultAnswer(box);
    QMessageBox dlg(qtIconOf(box.icon), fromUtf8(box.title), displayText(fromUtf8(box.text)),
                    QMessageBox::NoButton, owner());
    std::vector<QPushButton*> pushButtons;
    for (msgbox::answer a : answers) {
      QPushButton* button = dlg.addButton(standardButtonOf(a));
      pushButtons.push_back(button);
      if (a == byDefault) dlg.setDefaultButton(button);
      // Escape answers Cancel when the set has it and OK for a lone OK; for the other
      // sets Qt picks its own escape button from the buttons' roles.
      if (a == msgbox::answer::cancel || answers.size() == 1) dlg.setEscapeButton(button);
    }
    applyCaptions(box.captions, answers, pushButtons);
    dlg.exec();
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (dlg.clickedButton() == pushButtons[i]) return answers[i];
    }
    // Closed without a button (only possible through the window system): the
    // escape answer when there is one, else the default button.
    return msgbox::offers(box.buttons, msgbox::answer::cancel) ? msgbox::answer::cancel : byDefault;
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

DialogService& dialogs() { return current != nullptr ? *current : qtDialogs(); }

DialogService* setDialogs(DialogService* service) {
  DialogService* previous = current;
  current = service;
  return previous;
}

msgbox::answer msgBox(std::string text, msgbox::buttons buttons, msgbox::icon icon,
                      std::string title, int defaultButton) {
  msgbox::message box;
  box.text = std::move(text);
  box.title = std::move(title);
  box.buttons = buttons;
  box.icon = icon;
  box.defaultButton = defaultButton;
  return dialogs().show(box);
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
