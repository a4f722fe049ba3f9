// The main form "Daten aus externem Zeugnisprogramm": the user picks the folder of
// the returned data set; "&Ok" checks it, records it in TCLASSZ, loads it, lets the
// user write DZS1.TXT (class selection, zuruecks.h) and hands over to the
// student-file application: its window "Pupra Zentrale" is activated and gets the
// keys "%(Zr)" of its import command.
//
// Controls (object names): Drive1 drive list, Dir1 folder list, File1 file list,
// Frame3 "Pfad der Zeugnisdaten", Label4 the chosen folder, Label2, Label6, Label7
// texts, List1 the folders where Marvo was found, List2 the fixed drives, Command2
// "&Ok", Command3 "&Abbrechen".
//
// Proposal of the folder at the start: the data-path file "Tclassz" in Marvo's
// folder beside the program's folder; else the "Tclassz" of the Marvo installation
// found on a fixed drive (below "\Tavix") whose path ends in the current report
// kind and year ("DATEN_Z26\"); else the first fixed drive. A proposed folder that
// no longer exists gives its drive's root.
//
// Every way out of "&Ok" past the data-set check ends the program (`ende()` says
// how). The hand-over happens only after DZS1.TXT was written; when the window or
// the keys cannot be reached the user is told so, DZS1.TXT stays written.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "import/forms/listen.h"
#include "import/forms/umgebung.h"
#include "import/lib/wahl.h"
#include "reportdata/mvglobal.h"

class QLabel;
class QListWidget;

namespace velun::ostrel {

inline constexpr char kFormTitel[] = "Daten aus externem Zeugnisprogramm";
inline constexpr char kDatenTitel[] = "Daten von externen Zeugnisprogramm";

class FrmMvaus : public QDialog {
 public:
  enum class Ende {
    offen,         ///< the form is open
    abgebrochen,   ///< "&Abbrechen", the close box, or a cancelled class selection
    fehler,        ///< the program ended on an error (its message was shown)
    uebergeben,    ///< DZS1.TXT written and the import command sent
    nichtUebergeben,  ///< DZS1.TXT written; the window or keys could not be reached
  };

  /// Precondition: `umgebung` (with its key service) outlives the form.
  explicit FrmMvaus(Umgebung& umgebung, QWidget* parent = nullptr);

  void Form_Load();
  void Command2_Click();
  void Command3_Click();
  void Dir1_Change();
  void Drive1_Change();

  Ende ende() const { return ende_; }
  reportdata::MvGlobal& global() { return g_; }
  const Berichtsart& berichtsart() const { return art_; }
  /// The folder proposed at the start.
  const std::string& vorschlag() const { return vorschlag_; }

  void reject() override;

 private:
  void beenden(Ende e);
  void uebergeben();
  std::string vorschlagSuchen();

  Umgebung& u_;
  AktuelleDialoge dialoge_;
  reportdata::MvGlobal g_;
  Berichtsart art_;
  std::string vorschlag_;
  Ende ende_ = Ende::offen;

  DriveList* drive1_;
  OrdnerListe* dir1_;
  DateiListe* file1_;
  QLabel* label4_;
  QLabel* label6_;
  QLabel* label7_;
  QListWidget* list1_;
  QListWidget* list2_;
};

}  // namespace velun::ostrel
