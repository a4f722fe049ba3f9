// The main window of vlodbcin: an empty gray window "VLODBC Installer" with one
// menu, "&File", whose items register the driver, remove it, and end the program.
// Every result is reported in a message box titled "Velun ODBC" (through the
// dialog service, platform/desktop/dialogs.h): the success texts below, or the
// installer library's own error text.
#pragma once

#include <QMainWindow>

#include "install/odbc_installer.h"

namespace velun::install {

inline constexpr char kWindowTitle[] = "VLODBC Installer";
inline constexpr char kBoxTitle[] = "Velun ODBC";
inline constexpr char kInstalledText[] = "Velun ODBC driver successfully installed";
inline constexpr char kRemovedText[] = "Velun ODBC driver successfully removed";

class InstallerWindow : public QMainWindow {
 public:
  // The menu's command numbers.
  enum Command { install = 1, remove = 2, exit = 3 };

  // Precondition: `installer` outlives the window.
  explicit InstallerWindow(OdbcInstaller& installer, QWidget* parent = nullptr);

  // Carries out a menu command; other numbers do nothing.
  void command(int id);
  // The two menu actions.
  void installDriver();
  void removeDriver();

 private:
  void report(const Outcome& outcome, const char* success);

  OdbcInstaller& installer_;
};

}  // namespace velun::install
