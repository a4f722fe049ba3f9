// vlodbcin: registers the Velun ODBC driver with unixODBC and removes it again.
#include <QApplication>

#include "install/installer_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vlodbcin"));
  velun::install::OdbcInstaller installer;
  velun::install::InstallerWindow window(installer);
  window.showMaximized();
  return app.exec();
}
