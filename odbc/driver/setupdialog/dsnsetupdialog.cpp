// The setup dialog; see dsnsetupdialog.h.
#include "odbc/driver/setupdialog/dsnsetupdialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "platform/desktop/dialogs.h"

namespace {

// Each control's object name is its setupControl number in decimal, so a widget can be found by
// its id.
QString objectNameOf(setupControl id) { return QString::number(static_cast<int>(id)); }

// QString::fromStdString expects UTF-8, so the driver's ANSI text is converted before it gets
// there.
QString driverQText(int id) { return QString::fromStdString(ansiToClient(driverText(id))); }

std::string utf8(const QString& s) { return s.toStdString(); }

// The dialog's questions and messages through the desktop layer's dialog service.
class windowAsker final : public dsnSetupAsker {
 public:
  void tell(int textId) override { showDriverMessage(textId); }
  bool askReplace() override {
    // Only an explicit yes allows the replacement; every other answer counts as no.
    return velun::desktop::msgBox(ansiToClient(driverText(drivertext::replaceDsnQuestion)),
                                  velun::msgbox::buttons::yesNo, velun::msgbox::icon::question,
                                  title(), 1) == velun::msgbox::answer::yes;
  }

 private:
  static std::string title() { return ansiToClient(driverText(drivertext::productName)); }
};

QLineEdit* edit(setupControl id, const QString& text, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(objectNameOf(id));
  return e;
}

QPushButton* button(setupControl id, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectNameOf(id));
  return b;
}

class qtSetupWindow final : public dsnSetupWindow {
 public:
  // Widgets need a QApplication; the cast also fails for a bare QCoreApplication, and false then
  // reports that no dialog was shown. True means only that the dialog ran: it comes back after
  // Cancel as well as after OK.
  bool run(const dsnSetup& setup) override {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    dsnSetupDialog dialog(setup, QApplication::activeWindow());
    (void)dialog.exec();
    return true;
  }
};

}  // namespace

dsnSetupWindow& setupDialogWindow() noexcept {
  // Built on the first call and shared by all callers, which works because the window keeps no
  // state between runs.
  static qtSetupWindow window;
  return window;
}

// For a parent centred at (500, 400) and a window of 200 by 100, whose own centre is (99, 49), the
// top left corner goes to (401, 351). Without a parent the window stays where it is.
void centerOnParent(QWidget* window) {
  QWidget* parent = window != nullptr ? window->parentWidget() : nullptr;
  if (parent == nullptr) return;
  const QRect area = parent->frameGeometry();
  window->move(area.center() - window->rect().center());
}

// Every widget is created with the dialog or one of its groups as parent, so Qt deletes them with
// the dialog and the raw pointers need no cleanup.
dsnSetupDialog::dsnSetupDialog(const dsnSetup& setup, QWidget* parent)
    : QDialog(parent), setup_(setup) {
  setWindowTitle(QStringLiteral("Velun Data File ODBC Driver Setup"));
  const dsnSetupValues v = setup.initial();
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };

  name_ = edit(setupControl::name, q(v.name), this);
  description_ = edit(setupControl::description, q(v.description), this);
  user_ = edit(setupControl::user, q(v.user), this);
  password_ = edit(setupControl::password, q(v.password), this);
  // Masks the display only; text() still gives onOk the real characters.
  password_->setEchoMode(QLineEdit::Password);
  // The limit also applies to text already in the field: an initial value longer than this is cut.
  user_->setMaxLength(static_cast<int>(setupFieldLimit));
  password_->setMaxLength(static_cast<int>(setupFieldLimit));
  // A label, so the path cannot be typed; it changes only through Select and Clear, and onOk reads
  // it back from here.
  path_ = new QLabel(q(v.path), this);
  path_->setObjectName(objectNameOf(setupControl::path));

  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Data Source Name:"), this), 0, 0);
  top->addWidget(name_, 0, 1);
  top->addWidget(new QLabel(QStringLiteral("Description:"), this), 1, 0);
  top->addWidget(description_, 1, 1);

  auto* authentication = new QGroupBox(QStringLiteral("Authentication"), this);
  auto* auth = new QGridLayout(authentication);
  auth->addWidget(new QLabel(QStringLiteral("User Name:"), authentication), 0, 0);
  auth->addWidget(user_, 0, 1);
  auth->addWidget(new QLabel(QStringLiteral("Password:"), authentication), 1, 0);
  auth->addWidget(password_, 1, 1);

  auto* dataFile = new QGroupBox(QStringLiteral("Data File"), this);
  auto* file = new QVBoxLayout(dataFile);
  // Adding the label to the group's layout makes it a child of the group, although it was created
  // as a child of the dialog.
  file->addWidget(path_);
  auto* fileButtons = new QHBoxLayout;
  QPushButton* select = button(setupControl::selectFile, QStringLiteral("Select..."), this);
  QPushButton* clear = button(setupControl::clear, QStringLiteral("Clear"), this);
  fileButtons->addWidget(select);
  fileButtons->addWidget(clear);
  fileButtons->addStretch();
  file->addLayout(fileButtons);

  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(authentication);
  left->addWidget(dataFile);
  auto* right = new QVBoxLayout;
  QPushButton* ok = button(setupControl::ok, QStringLiteral("OK"), this);
  QPushButton* cancel = button(setupControl::cancel, QStringLiteral("Cancel"), this);
  // Pressing Enter in an edit field triggers OK.
  ok->setDefault(true);
  right->addWidget(ok);
  right->addWidget(cancel);
  right->addStretch();
  auto* all = new QHBoxLayout(this);
  all->addLayout(left);
  all->addLayout(right);

  // OK runs onOk instead of closing directly, so that refused values leave the dialog open. Cancel
  // closes it without calling apply.
  connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // Clears the label only; the stored entry is not affected until OK applies the values.
  connect(clear, &QPushButton::clicked, this, [this] { path_->clear(); });
  connect(select, &QPushButton::clicked, this, [this] { onSelect(); });

  name_->setFocus();
  // The size must be settled first, because centring computes the position from the window's
  // current size.
  adjustSize();
  centerOnParent(this);
}

// Ids without an edit field of their own, such as the path or the buttons, fall back to the name
// field, so the result is never null once the dialog is built.
QWidget* dsnSetupDialog::control(setupControl id) const {
  switch (id) {
    case setupControl::description: return description_;
    case setupControl::user: return user_;
    case setupControl::password: return password_;
    default: return name_;
  }
}

// The values are collected afresh at each press, so the user can correct a field and try again.
// apply puts its questions and messages through the asker, which has to live only for that call.
void dsnSetupDialog::onOk() {
  dsnSetupValues v;
  v.name = utf8(name_->text());
  v.description = utf8(description_->text());
  v.path = utf8(path_->text());
  v.user = utf8(user_->text());
  v.password = utf8(password_->text());
  windowAsker asker;
  const setupOutcome outcome = setup_.apply(v, asker);
  if (outcome.done) {
    accept();
    return;
  }
  // The dialog stays open with everything typed still in place, and the focus goes to the field
  // that apply named.
  control(outcome.focus)->setFocus();
}

void dsnSetupDialog::onSelect() { selectDataFile(*path_); }

void showDriverMessage(int textId) {
  (void)velun::desktop::msgBox(ansiToClient(driverText(textId)), velun::msgbox::buttons::ok,
                               velun::msgbox::icon::none, ansiToClient(driverText(drivertext::productName)), 0);
}

// The dialog opens in the folder of the path on show: for /data/sales.dat that is /data. An empty
// label leaves the request's folder unset.
void selectDataFile(QLabel& path) {
  velun::desktop::FileRequest request;
  request.title = driverQText(drivertext::selectDataFileTitle);
  const QString shown = path.text();
  if (!shown.isEmpty()) request.folder = QFileInfo(shown).absolutePath();
  request.filter = driverQText(drivertext::dataFileFilter);
  // A closing separator would leave an empty last part in the filter, so "Data|*.dat|" becomes
  // "Data|*.dat". Only one is removed.
  if (request.filter.endsWith(QLatin1Char('|'))) request.filter.chop(1);
  // When no file is chosen the result is empty and the label keeps its earlier path.
  if (const auto chosen = velun::desktop::dialogs().openFile(request)) path.setText(*chosen);
}
