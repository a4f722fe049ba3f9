// The installer's start window Setup1 and the installation run.
//
// The whole installation is one linear run (Form_Load): choose folders and school
// types, lay out the folders, tell a new installation from an update, let the user
// keep reports the school changed, check the free space, unpack the archives of the
// installation medium, read the version, copy the manuals, write "PUPRA.INI", make
// the Program Manager group, delete outdated files, clear the reports' archive
// attribute and close the group window. A failure stops the run with the abort
// message; nothing is rolled back.
//
// The installation medium is the installer's folder (`quellOrdner`, a drive path):
// "VelunSys.zip" (the runtime), "PrApp.zip" (the application with "pr.app", "pr.ico"
// and an entry "I..nn" whose last two characters are the version), "Ahr.zip" (the
// reports), "PR.zip" (the empty data file "PR.DF1") and "insttext.txt" (the notes);
// the manuals lie in "Handbuecher\Handbuch-PR" beside the folder that holds the
// installer's folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "setup/archiv.h"
#include "setup/dialogs.h"
#include "setup/forms.h"
#include "setup/setup12.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace velun::setup {

inline constexpr char kTitel[] = "Schüler-Datei Setup";
inline constexpr char kAnwendung[] = "Schüler-Datei";
inline constexpr char kFrageTitel[] = "Schülerdatei-Setup";
inline constexpr char kGruppe[] = "Schulverwaltung";
inline constexpr char kGruppendatei[] = "SCHULVER.GRP";
inline constexpr char kNichtKopiert[] = "konnte nicht kopiert werden!";
inline constexpr char kWeitermachen[] = "\n\r Weitermachen?";
inline constexpr char kAbbruchText[] =
    "Abbruch!\r\nSchüler-Datei ist nicht vollständig installiert.  Bitte noch einmal versuchen!";
inline constexpr char kHandbuchFehlt[] =
    "Der Ort mit den Handbüchern konnte nicht gefunden werden!\r\n"
    "Handbücher werden nicht kopiert!";
inline constexpr char kPlatzUnbekannt[] =
    "Freier Platz auf den Laufwerken konnte nicht ermittelt werden!";

// The report pattern list of the chosen school types: the reports of all school
// types ("al" in the third and fourth place) and those of each chosen type.
std::string berichtsMuster(const std::vector<std::string>& schularten);
// The pattern list of outdated files for a version: "*.1", then "*.20" up to
// the version before.
std::string schrottMuster(std::int16_t version);
// The version in the last two characters of an entry name: the leading number
// there, rounded to the nearest integer (halves to the even one); 0 without one.
std::int16_t versionAusName(std::string_view name);
// A number as the runtime's Str prints it: a leading space when not negative.
std::string alsStr(double zahl);

class Setup1 final : public QWidget {
 public:
  enum class Ende { fertig, abgebrochen };

  // Preconditions: the services outlive the window. `quellOrdner` is the
  // installer's folder as a drive path.
  Setup1(Setup12& setup, FormRunner& forms, Archivsteuerung& zip, std::string quellOrdner);
  ~Setup1() override;

  // The whole run.
  Ende Form_Load();

  void RichteFensterEin(const std::string& titel);
  void ZeichneTitel();
  void ZeigeStatus(const std::string& titel, const std::string& text);
  // Size in bytes of the files below a local folder; -1 when reading is denied, 0
  // on any other failure.
  static double OrdnerGroesse(const std::filesystem::path& ordner);
  // The choices dialog (parameters as the run keeps them).
  void FrageOptionen(std::string& programmOrdner, std::string& runtimeOrdner,
                     std::string& datenOrdner, bool& einzelplatz, std::string& ergebnis,
                     std::vector<std::string>& schularten);
  void BSZipX1_Fortschritt();
  void Command1_Click();

  QGroupBox* Frame1;
  QPushButton* Command1;
  QProgressBar* ProgressBar1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* Text1;
  QListWidget* List1;
  MessageDlg* messageDlg() { return messageDlg_.get(); }

  // What the run decided, for its callers.
  const std::string& programmOrdner() const { return programmOrdner_; }
  const std::string& runtimeOrdner() const { return runtimeOrdner_; }
  const std::string& datenOrdner() const { return datenOrdner_; }
  const std::string& berichteOrdner() const { return berichteOrdner_; }
  std::int16_t version() const { return version_; }
  bool neueInstallation() const { return neu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Ende abbruch();
  bool frageWeiter(const std::string& text);
  // Opens the archive `name` of the source folder.
  void oeffne(std::string_view name);
  // Sets the control's working folder to the local folder of a drive path.
  void arbeitsordner(const std::string& ordner);
  std::int32_t entpacke(bool alle);
  void waehleBerichte();

  Setup12& setup_;
  FormRunner& forms_;
  Archivsteuerung& zip_;
  std::string titel_;
  std::string quellOrdner_;
  std::string windowsOrdner_;
  std::string windowsLaufwerk_;
  std::string programmOrdner_;
  std::string runtimeOrdner_;
  std::string berichteOrdner_;
  std::string datenOrdner_;
  std::string handbuchOrdner_;
  std::string programmLaufwerk_;
  bool einzelplatz_ = true;
  std::vector<std::string> schularten_;
  std::vector<std::string> behalteListe_;
  std::int16_t version_ = 0;
  bool neu_ = false;
  std::filesystem::path offenesArchiv_;
  std::filesystem::path arbeitsordner_;
  std::unique_ptr<MessageDlg> messageDlg_;
};

}  // namespace velun::setup
