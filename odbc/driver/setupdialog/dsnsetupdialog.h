// The setup dialog of a data source: the form of dsnsetup.h in a Qt window, with the
// controls' ids as their object names ("1000" the data-source name, "1002" the
// description, "1005" the user name, "1006" the password, "1004" the data file's
// path, "1003" Select..., "1007" Clear, "1" OK, "2" Cancel).
//
// Its message boxes and the file selection go through the desktop layer's dialog
// service (platform/desktop/dialogs.h), so that tests can answer them.
#pragma once

#include <QDialog>

#include "odbc/driver/dsnsetup.h"

class QLabel;
class QLineEdit;
class QWidget;

class dsnSetupDialog final : public QDialog {
 public:
  dsnSetupDialog(const dsnSetup& setup, QWidget* parent);

 private:
  void onOk();
  void onSelect();
  QWidget* control(setupControl id) const;

  const dsnSetup& setup_;
  QLineEdit* name_;
  QLineEdit* description_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLabel* path_;
};

// Moves a dialog so that it is centred over its parent (nothing without one).
void centerOnParent(QWidget* window);
// Shows a driver text (an engine text id) in a message box titled with the product's
// name, through the dialog service.
void showDriverMessage(int textId);
// The data-file selection of the driver's dialogs: starts in the folder of the path
// `path` shows and shows the chosen file there.
void selectDataFile(QLabel& path);
