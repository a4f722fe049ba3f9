// The main window of vlodbcin.
#include "install/installer_window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

#include "platform/desktop/dialogs.h"

namespace velun::install {

namespace {

// The window's background: the system's stock gray brush of the original.
const QColor kBackground(128, 128, 128);

}  // namespace

InstallerWindow::InstallerWindow(OdbcInstaller& installer, QWidget* parent)
    : QMainWindow(parent), installer_(installer) {
  setObjectName(QStringLiteral("VLODBCInstaller"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Client"));
  QPalette palette = client->palette();
  palette.setColor(QPalette::Window, kBackground);
  client->setPalette(palette);
  // A child widget does not paint its palette's Window colour by itself; without this the gray
  // would not show.
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("File"));
  // A new command needs a row here, a number in Command and a case in command().
  struct Item {
    const char* text;
    const char* name;
    Command id;
  };
  const Item items[] = {
      {"&Install Velun ODBC Driver", "Install", Command::install},
      {"&Remove Velun ODBC Driver", "Remove", Command::remove},
      {"&Exit", "Exit", Command::exit},
  };
  for (const Item& item : items) {
    QAction* action = file->addAction(QString::fromLatin1(item.text));
    action->setObjectName(QString::fromLatin1(item.name));
    action->setData(static_cast<int>(item.id));
    // The lambda takes a copy of the number, since `item` refers to an array that is gone once the
    // constructor returns.
    const int id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { command(id); });
  }
}

void InstallerWindow::command(int id) {
  switch (id) {
    case Command::install: installDriver(); break;
    case Command::remove: removeDriver(); break;
    // Closing the program's only window makes Qt leave app.exec(), which ends the program.
    case Command::exit: close(); break;
    default: break;
  }
}

void InstallerWindow::installDriver() {
  // A path from the settings wins; without one it is worked out from the program's own location.
  const std::string path = driverPath();
  // A path where no driver loads is never registered.
  if (Outcome check = checkDriverLibrary(path); !check.ok) {
    report(check, kInstalledText);
    return;
  }
  report(installer_.installDriver(registrationList(kDriverName, driverAttributes(path))),
         kInstalledText);
}

void InstallerWindow::removeDriver() {
  // The driver library is not checked first, so a registration can be removed even when the
  // library file is gone.
  report(installer_.removeDriver(kDriverName), kRemovedText);
}

void InstallerWindow::report(const Outcome& outcome, const char* success) {
  // The installer's texts are ASCII or the system's encoding, UTF-8, as the box
  // takes them.
  const std::string text = outcome.ok ? std::string(success) : outcome.error;
  // Success and failure use the same box without an icon, so only the text tells them apart.
  desktop::msgBox(text, msgbox::buttons::ok, msgbox::icon::none, kBoxTitle);
}

}  // namespace velun::install
