// The logon dialog in a Qt window; see logondialog.h. Its messages and the file
// selection go through the desktop layer's dialog service, as the setup dialog's do
// (dsnsetupdialog.h), so that tests can answer them.
#include "odbc/driver/logondialog.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/setupdialog/dsnsetupdialog.h"

namespace {

// Runs a modal logon form in Qt and reports how it ended. The window object checks that a dialog
// can be shown, picks a parent and builds a dialog on the stack, which fills its controls from the
// form. Each OK hands the typed texts to the caller's attempt object; its result code decides
// whether the dialog closes or stays open for a correction. The outcome travels back through the
// dialog's stored end value, not through the dialog's return code.
QString objectNameOf(logonControl id) { return QString::number(static_cast<int>(id)); }

class logonDialog final : public QDialog {
 public:
  logonDialog(const logonForm& form, logonAttempt& attempt, QWidget* parent)
      : QDialog(parent), attempt_(attempt) {
    setWindowTitle(QStringLiteral("Logon to Velun Data File"));
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    user_ = new QLineEdit(q(form.user), this);
    user_->setObjectName(objectNameOf(logonControl::user));
    password_ = new QLineEdit(q(form.password), this);
    password_->setObjectName(objectNameOf(logonControl::password));
    password_->setEchoMode(QLineEdit::Password);
    // Setting the limit after the text also cuts a longer value that came in with the form.
    user_->setMaxLength(static_cast<int>(logonFieldLimit));
    password_->setMaxLength(static_cast<int>(logonFieldLimit));
    path_ = new QLabel(q(form.path), this);
    path_->setObjectName(objectNameOf(logonControl::path));
    select_ = new QPushButton(QStringLiteral("Select..."), this);
    select_->setObjectName(objectNameOf(logonControl::selectFile));

    // With COMPLETE_REQUIRED what the client gave stays as it is.
    QWidget* focus = user_;
    // Focus moves past what is already given. With `required` set, a user and a password but no
    // path, it goes from user to password to Select...; with only the password given it stays on
    // the empty user field.
    if (form.required && !form.user.empty()) {
      user_->setEnabled(false);
      focus = password_;
    }
    if (form.required && !form.password.empty()) {
      password_->setEnabled(false);
      if (focus == password_) focus = select_;
    }
    if (form.required && !form.path.empty()) select_->setEnabled(false);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("User Name:"), this), 0, 0);
    fields->addWidget(user_, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 0);
    fields->addWidget(password_, 1, 1);
    auto* dataFile = new QGroupBox(QStringLiteral("Data File"), this);
    auto* file = new QVBoxLayout(dataFile);
    file->addWidget(path_);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(select_);
    fileButtons->addStretch();
    file->addLayout(fileButtons);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addWidget(dataFile);
    auto* right = new QVBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(objectNameOf(logonControl::ok));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(objectNameOf(logonControl::cancel));
    right->addWidget(ok);
    right->addWidget(cancel);
    right->addStretch();
    auto* all = new QHBoxLayout(this);
    all->addLayout(left);
    all->addLayout(right);

    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(select_, &QPushButton::clicked, this, [this] { onSelect(); });
    focus->setFocus();
    // The layout's size must be applied before centring, which works from the dialog's current
    // size.
    adjustSize();
    centerOnParent(this);
  }

  const logonEnd& end() const { return end_; }

 private:
  // The path is a label and takes no input, so a missing path sends the focus to the button that
  // chooses one.
  QWidget* control(logonControl id) const {
    switch (id) {
      case logonControl::password: return password_;
      case logonControl::selectFile:
      case logonControl::path: return select_;
      default: return user_;
    }
  }
  void onOk() {
    // Blanks around either text are dropped, so a password typed as " ab " is tried as "ab".
    const QString user = user_->text().trimmed();
    const QString password = password_->text().trimmed();
    for (QLineEdit* field : {user_, password_}) {
      if (field->text().trimmed().size() > static_cast<int>(logonFieldLimit)) {
        showDriverMessage(drivertext::fieldTooLong);
        field->setFocus();
        return;
      }
    }
    const logonAttempt::result r =
        attempt_.attempt(user.toStdString(), password.toStdString(), path_->text().toStdString());
    if (r.code == openDone) {
      end_ = logonEnd{logonOutcome::connected, 0};
      accept();
    } else if (r.code == openMissing) {
      // The dialog stays open and `end_` is left alone, so a Cancel after this still reports
      // cancelled.
      showDriverMessage(r.textId);
      control(r.focus)->setFocus();
    } else {
      // Any other code closes the dialog as well; no message is shown here, and the code goes to
      // the caller in `end_`.
      end_ = logonEnd{logonOutcome::failed, r.code};
      accept();
    }
  }
  void onSelect() { selectDataFile(*path_); }

  // Held by reference: the attempt object must outlive the dialog.
  logonAttempt& attempt_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLabel* path_;
  QPushButton* select_;
  // Starts as cancelled because Cancel, Escape and closing the window never write it; only `onOk`
  // does.
  logonEnd end_{logonOutcome::cancelled, 0};
};

class qtLogonWindow final : public logonWindow {
 public:
  logonEnd run(void* clientWindow, const logonForm& form, logonAttempt& attempt) override {
    // The cast gives null both without an application object and with one that is not a
    // QApplication.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Only a program that runs Qt, and only on its GUI thread, can show the dialog.
    if (app == nullptr || QThread::currentThread() != app->thread()) return logonEnd{};
    // `find` knows only this process's Qt widgets; for another window's handle the active Qt
    // window, if there is one, becomes the parent.
    QWidget* parent = QWidget::find(static_cast<WId>(reinterpret_cast<quintptr>(clientWindow)));
    if (parent == nullptr) parent = QApplication::activeWindow();
    logonDialog dialog(form, attempt, parent);
    (void)dialog.exec();
    return dialog.end();
  }
};

}  // namespace

logonWindow& logonDialogWindow() noexcept {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // between calls.
  static qtLogonWindow window;
  return window;
}
