// The class selection "Zurückspielen der Daten aus der externen Zeugnisdatei":
// the user selects classes of the loaded data set and "&Ok" writes DZS1.TXT.
//
// Controls (object names): Label1 "Auswahl der Klassen:", List1 the classes
// (each click selects or deselects one), Label2 "Übertrage:", Label3 the class
// being written, Label4 the student written last (Label2-4 hidden until "&Ok"),
// Command1 "&Ok", Command2 "&Abbruch".
//
// The form ends with the data set's cancel flag (KeineTextDaten of the shared
// state) at 0 when DZS1.TXT was written, and at -1 when the user cancelled with
// "&Abbruch", with Escape or with the window's close box, or when writing failed
// (a damaged data set or a file that cannot be written; the message has been
// shown and no DZS1.TXT is left).
#pragma once

#include <string>

#include <QDialog>

#include "reportdata/mvglobal.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace velun::ostrel {

inline constexpr char kZurueckSTitel[] = "Zurückspielen der Daten aus der externen Zeugnisdatei";
inline constexpr char kZeugnisdateiTitel[] = "Externe Zeugnisdatei";

class ZurueckS : public QDialog {
 public:
  /// Precondition: the data set is loaded into `g`, which outlives the form.
  explicit ZurueckS(reportdata::MvGlobal& g, QWidget* parent = nullptr);

  void Form_Load();
  void Command1_Click();
  void Command2_Click();

  void reject() override;

  /// True when writing failed (the form then ended with the cancel flag set).
  bool fehlgeschlagen() const { return fehler_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void abbrechen();
  void scheitern(const std::string& meldung);

  reportdata::MvGlobal& g_;
  QListWidget* list1_;
  QLabel* label2_;
  QLabel* label3_;
  QLabel* label4_;
  bool fertig_ = false;
  bool fehler_ = false;
};

}  // namespace velun::ostrel
