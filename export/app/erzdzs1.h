// The export program's main form "Daten an externes Zeugnisprogramm" (ErzDZS1):
// the choice of the target (a folder, or a zip archive), and the run that builds
// the report-card data set from the student-file application's text exports.
//
// Controls (object names as the form's design names them):
//
//   | name         | kind         | caption / role                                      |
//   |--------------|--------------|-----------------------------------------------------|
//   | Frame1       | group        | holds Option1 and Option2                           |
//   | Option1      | radio button | "gepackt (z.B. Diskette)": zip archive              |
//   | Option2      | radio button | "ungepackt (z.B. Festplatte)": folder; selected     |
//   | Frame2       | group        | "Pfad der Zeugnisdaten"                             |
//   | Laufwerk1    | drive list   | ordnerliste.h                                       |
//   | Verzeichnis1 | folder list  | ordnerliste.h                                       |
//   | Command1     | button       | "&Neues Verzeichnis anlegen"                        |
//   | Label2       | label        | "Ihre Auswahl:"                                     |
//   | Label1       | label        | the folder list's path                              |
//   | Frame3       | group        | "Pfad der gepackten Zeugnisdaten"; hidden at first  |
//   | Command2     | button       | "Namen für die Datendatei vergeben"                 |
//   | Label5       | label        | the archive chosen                                  |
//   | Label6       | label        | naming advice with an example                       |
//   | Label7       | label        | "Die Endung .ZIP ist zwingend einzuhalten!"         |
//   | Bezeichnung1 | label        | heading; "Erzeuge Datei:", "Kopiere Datei:"         |
//   | Label3       | label        | status: export being read, source file, packing     |
//   | Label4       | label        | status: student count, target file, packed file     |
//   | Befehl1      | button       | "&Ok": starts the run                               |
//   | Befehl2      | button       | "&Abbruch": ends the program at any time            |
//   | List1        | list         | work list of file paths (not shown)                 |
//   | ProgressBar1 | progress bar | packing progress 0 to 100                           |
//   | CMDialog1    | (object)     | the file dialog's remembered file name              |
//   | BSZipX1      | (object)     | the archive control (platform/zip)                  |
//
// The run, in this order:
//   1. where the set is built: in the chosen folder, or (for an archive, or a
//      folder on a removable drive) in a private temporary folder made with mkdtemp
//      in the root folder of the first fixed drive;
//   2. the nine importers (export/lib), letting the window process events between
//      them; when one cannot read its export the run stops: the files built so far
//      are deleted, a message names the export, and the program ends;
//   3. packing into the archive, or moving the set from the temporary folder into
//      the chosen folder; when that fails the built set is kept in the temporary
//      folder and the message says where it lies; a source file is deleted only
//      after every file of the set was copied;
//   4. the data-path file "Tclassz" in Marvo's folder (reportdata/folders.h);
//   5. the closing notice "Der Datenbestand hat kein Passwort!" (only when nothing
//      failed), and the program ends.
// "&Abbruch" ends the program whenever the window processes events; files are
// left as they are.
//
// Folder names keep their case (nothing is upper-cased); the set's files keep the
// names the library gives them and are found without regard to case.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "platform/drives/drives.h"
#include "platform/zip/zipcontrol.h"
#include "reportdata/mvglobal.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace velun::ostrin {

class LaufwerksListe;
class OrdnerListe;

inline constexpr char kProgrammTitel[] = "Ostrin";

/// What the program is started with.
struct Umgebung {
  /// Folder of the text exports (the command-line argument).
  std::filesystem::path exportPfad;
  /// The program's own folder.
  std::filesystem::path progPfad;
  drives::DriveTable laufwerke;
  /// The day of the start; empty: today by the local clock.
  std::optional<std::chrono::year_month_day> heute;
};

class ErzDZS1 : public QDialog, private zip::ZipProgress {
 public:
  explicit ErzDZS1(Umgebung umgebung, QWidget* parent = nullptr);
  ~ErzDZS1() override;

  // Event handlers, as the controls call them.
  void Befehl1_Click();
  void Befehl2_Click();
  void Option1_Click();
  void Option2_Click();
  void Laufwerk1_Change();
  void Verzeichnis1_Change();
  void Command1_Click();
  void Command2_Click();
  void BSZipX1_Fortschritt();

  /// Moves the set's files from DatenPfad into `Ziel` (see the header); true when
  /// every file was copied.
  bool KopiereDatenDateien(const std::filesystem::path& Ziel);
  /// Deletes every file directly inside DatenPfad (sub-folders stay).
  void LoescheDateienImOrdner();

  /// Whether the program has been ended (by the run or by "&Abbruch").
  bool programmEndet() const { return ende_; }
  const std::string& sicherungsDatei() const { return sicherungsDatei_; }
  const std::string& schulart() const { return sart_; }
  const std::string& schulnummer() const { return snr_; }
  reportdata::MvGlobal& global() { return *g_; }

 private:
  void Form_Load();
  void buildForm();
  void lauf();
  [[nodiscard]] bool importiere(const std::filesystem::path& temp);
  [[nodiscard]] bool packe();
  void schreibeTclassz();
  void ereignisse();
  void endeProgramm();
  void loescheDatensatz(const std::filesystem::path& ordner);
  void verwirf(const std::filesystem::path& temp);
  void onProgress(zip::ZipControl& control) override;
  QString zeige(const std::filesystem::path& p) const;
  /// The folder as the user sees it, ending with its separator ("C:\Daten\", "A:\").
  QString zeigeOrdner(const std::filesystem::path& ordner) const;

  Umgebung u_;
  std::unique_ptr<reportdata::MvGlobal> g_;
  std::string sicherungsDatei_;
  std::string dialogDatei_;  // CMDialog1's file name, kept between uses
  std::string sart_, snr_;
  std::filesystem::path zielPfad_;
  bool laeuft_ = false;
  bool abbruch_ = false;
  bool fehlgeschlagen_ = false;
  bool ende_ = false;

  QGroupBox* Frame1 = nullptr;
  QRadioButton* Option1 = nullptr;
  QRadioButton* Option2 = nullptr;
  QGroupBox* Frame2 = nullptr;
  LaufwerksListe* Laufwerk1 = nullptr;
  OrdnerListe* Verzeichnis1 = nullptr;
  QPushButton* Command1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label1 = nullptr;
  QGroupBox* Frame3 = nullptr;
  QPushButton* Command2 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Bezeichnung1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* Befehl1 = nullptr;
  QPushButton* Befehl2 = nullptr;
  QListWidget* List1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QObject* CMDialog1 = nullptr;
  QObject* BSZipX1 = nullptr;
  zip::ZipControl zip_;
};

}  // namespace velun::ostrin
