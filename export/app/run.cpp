// The run of the main form: Befehl1_Click and what it calls.
#include <stdlib.h>

#include <system_error>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QGroupBox>

#include "export/app/erzdzs1.h"
#include "export/app/ordnerliste.h"
#include "export/lib/fspst.h"
#include "export/lib/importer.h"
#include "export/lib/schueler.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "platform/fileio/names.h"
#include "reportdata/errors.h"
#include "reportdata/folders.h"

namespace velun::ostrin {

namespace fs = std::filesystem;
using desktop::msgBox;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kSicherung = "Datensicherung";
constexpr const char* kTempMuster = "tempaq-XXXXXX";

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Pairs an importer with the name of its export. The name serves only the failure message in
// importiere; it is not passed to the importer.
struct Schritt {
  void (*importer)(exportlib::ExportRun&, int16_t&);
  const char* exportDatei;
};

// The importers in the run's fixed order.
constexpr Schritt kSchritte[] = {
    {exportlib::ImportSchule, "SDZS1.TXT"},    {exportlib::ImportKlassen, "KDZS1.TXT"},
    {exportlib::ImportFaecher, "FAECHER.TXT"}, {exportlib::ImportFspSt, "FSPST.TXT"},
    {exportlib::ImportFTexte, "ZTexte.TXT"},   {exportlib::ImportZgnForm, "ZGNFORM.TXT"},
    {exportlib::ImportBemerkungen, "ZBEM.TXT"}, {exportlib::ImportTrenn, "ZTRENN.TXT"},
    {exportlib::ImportSchueler, "SRDZS1.TXT"},
};

// Marvo's open dialog through the dialog service.
class MarvoWahl final : public reportdata::DateiWaehler {
 public:
  std::optional<fs::path> oeffnen(const reportdata::MarvoDialog& d) override {
    desktop::FileRequest r;
    r.title = q(d.titel);
    r.folder = q(d.ordner.string());
    r.filter = q(d.filter);
    std::optional<QString> p = desktop::dialogs().openFile(r);
    if (!p) return std::nullopt;
    return fs::path(p->toStdString());
  }
};

// A private temporary folder in the root folder of a drive; empty on failure.
fs::path machTemp(const drives::Drive& d) {
  // mkdtemp replaces the six X in place, so it needs a writable buffer, and afterwards the string
  // holds the real path: "/home/anna/tempaq-XXXXXX" may become "/home/anna/tempaq-k3Tz9Q".
  std::string muster = (fs::path(d.folder) / kTempMuster).string();
  if (::mkdtemp(muster.data()) == nullptr) return {};
  return muster;
}

// repaint draws at once instead of queueing a paint event, so a status text appears even while the
// run keeps the event loop waiting.
void zeichne(QWidget* w) { w->repaint(); }

}  // namespace

// The point where a running import can be cancelled. Once abbruch_ is set, the exception unwinds
// the importer and lauf up to Befehl1_Click, which closes the data files and ends the program.
void ErzDZS1::ereignisse() {
  desktop::letEventsThrough();
  if (abbruch_) throw reportdata::EndProgram("Abbruch");
}

void ErzDZS1::Befehl1_Click() {
  // The run lets window events through, so this handler could be entered again while lauf is still
  // working; the flags stop a second run.
  if (laeuft_ || ende_) return;
  try {
    lauf();
  } catch (const reportdata::EndProgram&) {
    g_->dateien.closeAll();
    endeProgramm();
  } catch (const std::exception& e) {
    g_->dateien.closeAll();
    msgBox(std::string("Die Zeugnisdaten konnten nicht erzeugt werden!") + kCrLf + e.what(), msgbox::buttons::ok,
           msgbox::icon::critical, kSicherung);
    endeProgramm();
  }
  laeuft_ = false;
}

// Chooses the build folder, builds the set there and delivers it. The returns before laeuft_ is
// set leave the form usable, so the user can correct the choice and press the button again. Later
// exits go through endeProgramm or an exception, except when packe returns false.
void ErzDZS1::lauf() {
  // 3. where the set is built
  if (Option1->isChecked() && sicherungsDatei_.empty()) {
    msgBox("Name der Sicherungsdatei fehlt!", msgbox::buttons::ok, msgbox::icon::information, kSicherung);
    return;
  }
  fs::path datenPfad;
  fs::path temp;
  zielPfad_.clear();
  auto festesLaufwerk = [this]() -> const drives::Drive* {
    const std::string fest = reportdata::SicherLW(u_.laufwerke);
    return fest.empty() ? nullptr : u_.laufwerke.find(fest[0]);
  };
  if (Option2->isChecked()) {
    datenPfad = Verzeichnis1->pfad();
    if (datenPfad.empty()) {  // no folder could be listed at all
      msgBox("Laufwerk nicht bereit!", msgbox::buttons::ok, msgbox::icon::none, kProgrammTitel);
      return;
    }
    if (fileio::fileExistsNoCase(datenPfad / "ALDATZ.DAT")) {
      msgbox::answer a = msgBox("Im gewählten Verzeichnis " + zeigeOrdner(datenPfad).toStdString() +
                                    " existieren bereits Zeugnisdaten!\nSollen diese tatsächlich überschrieben werden?",
                                msgbox::buttons::yesNo, msgbox::icon::none, "", 1);
      // Any answer other than yes leaves the old set untouched, since nothing has been deleted or
      // opened yet.
      if (a != msgbox::answer::yes) return;
      loescheDatensatz(datenPfad);
    }
    g_->dateien.closeAll();
    const std::optional<std::string> dp = u_.laufwerke.toDrivePath(drives::normalise(datenPfad.string()));
    // The first character of the drive path is the drive letter: "A:\Zeugnis" looks up 'A'. A
    // folder outside the drive table gives a null pointer, and the set is then built directly in
    // that folder.
    const drives::Drive* d = dp ? u_.laufwerke.find((*dp)[0]) : nullptr;
    if (d != nullptr && d->type == drives::DriveType::removable) {
      const drives::Drive* fest = festesLaufwerk();
      if (fest == nullptr) return;
      // A filled zielPfad_ marks that the set is built elsewhere and must be moved after the
      // import; it is tested again below.
      zielPfad_ = datenPfad;
      temp = machTemp(*fest);
    }
  } else {
    const drives::Drive* fest = festesLaufwerk();
    if (fest == nullptr) return;
    temp = machTemp(*fest);
  }
  // A temporary folder is needed in just two cases, an archive or a removable target. For other
  // folders an empty temp is normal and no error.
  if ((Option1->isChecked() || !zielPfad_.empty()) && temp.empty()) {
    msgBox("Der temporäre Ordner für die Zeugnisdaten konnte nicht angelegt werden!", msgbox::buttons::ok,
           msgbox::icon::critical, kSicherung);
    return;
  }
  if (!temp.empty()) datenPfad = temp;

  // 4. building the set
  laeuft_ = true;
  g_->KeineTextDaten = 0;
  g_->DatenPfad = datenPfad;
  // Every file of the set is written from empty, also where an earlier set left
  // files without its school file (and so without the overwrite question).
  reportdata::LeereDatensatz(*g_, datenPfad);
  reportdata::OeffneDatenDateien(*g_);
  for (QWidget* w : std::initializer_list<QWidget*>{Command1, Befehl1, Label1, Label2, Laufwerk1, Verzeichnis1, Frame2})
    w->hide();
  Bezeichnung1->setText(QStringLiteral("Erzeuge Datei:"));
  Befehl2->setFocus();
  // On false, importiere has already cleaned up, told the user and ended the program, so nothing
  // may follow here.
  if (!importiere(temp)) return;

  // 4.5 packing or copying
  if (!Option2->isChecked()) {
    if (!packe()) return;
  } else if (!zielPfad_.empty()) {
    if (KopiereDatenDateien(zielPfad_)) {
      std::error_code ec;
      fs::remove_all(temp, ec);
      // From here the data path names the final folder, because schreibeTclassz passes it on and
      // the temporary one is gone. If copying failed, it still names the temporary folder, where
      // the files remain.
      g_->DatenPfad = zielPfad_;
    } else {
      fehlgeschlagen_ = true;
      msgBox("Die vollständigen Zeugnisdaten liegen weiterhin in: " + zeige(temp).toStdString(),
             msgbox::buttons::ok, msgbox::icon::exclamation, kSicherung);
    }
    zielPfad_.clear();
  }
  // 4.6 to 4.8
  schreibeTclassz();
  zielPfad_.clear();
  if (!fehlgeschlagen_)
    msgBox(std::string("Der Datenbestand hat kein Passwort!") + kCrLf, msgbox::buttons::ok,
           msgbox::icon::information, "");
  endeProgramm();
}

bool ErzDZS1::importiere(const fs::path& temp) {
  exportlib::ExportRun lauf{*g_, u_.exportPfad,
                             [this](const std::string& text) {
                               Label3->setText(q(text));
                               zeichne(Label3);
                             },
                             [this](const std::string& text) { Label4->setText(q(text)); },
                             [this] { ereignisse(); }, u_.heute};
  bool erster = true;
  for (const Schritt& s : kSchritte) {
    if (!erster) ereignisse();
    erster = false;
    s.importer(lauf, g_->KeineTextDaten);
    // The importers report through this flag, not by a return value; a failed open sets it to -1,
    // for example. The first nonzero value stops the loop, so later exports are not touched.
    if (g_->KeineTextDaten != 0) {
      // The export could not be read: nothing of the set is kept.
      g_->dateien.closeAll();
      verwirf(temp);
      fehlgeschlagen_ = true;
      msgBox(std::string("Die Datei ") + s.exportDatei + " aus Pupra konnte nicht gelesen werden!" + kCrLf +
                 "Es wurden keine Zeugnisdaten erzeugt.",
             msgbox::buttons::ok, msgbox::icon::critical, kSicherung);
      endeProgramm();
      return false;
    }
  }
  return true;
}

// A temporary folder belongs to the run and is removed entirely. In a folder chosen by the user
// the work goes through loescheDatensatz instead, because LoescheDateienImOrdner would also delete
// unrelated files there.
void ErzDZS1::verwirf(const fs::path& temp) {
  if (!temp.empty()) {
    LoescheDateienImOrdner();
    std::error_code ec;
    fs::remove_all(temp, ec);
  } else {
    loescheDatensatz(g_->DatenPfad);
  }
}

void ErzDZS1::loescheDatensatz(const fs::path& ordner) { reportdata::LeereDatensatz(*g_, ordner); }

// The result says whether lauf should carry on, not whether packing worked. A failed archive also
// returns true, with fehlgeschlagen_ set, so that the remaining steps run and only the closing
// notice is dropped. False leaves the form open.
bool ErzDZS1::packe() {
  const fs::path datenPfad = g_->DatenPfad;
  // 5.1, 5.2: the set stays in the temporary folder; only "&Abbruch" is left.
  if (sicherungsDatei_.empty()) {
    msgBox("Name der Sicherungsdatei fehlt!", msgbox::buttons::ok, msgbox::icon::information, kSicherung);
    laeuft_ = false;
    return false;
  }
  const fs::path archiv(sicherungsDatei_);
  std::string lw = sicherungsDatei_;
  // For an archive stored in drive A: the drive path of its folder starts with "A:", and these two
  // characters are what LWBereit is asked about.
  if (std::optional<std::string> dp =
          u_.laufwerke.toDrivePath(drives::normalise(fs::absolute(archiv).parent_path().string())))
    lw = dp->substr(0, 2);
  if (!reportdata::LWBereit(u_.laufwerke, g_->dialoge, lw)) {
    laeuft_ = false;
    return false;
  }
  // 5.3, 5.4
  g_->dateien.closeAll();
  List1->clear();
  std::error_code ec;
  for (fs::directory_iterator it(datenPfad, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status(ec))) List1->addItem(q(it->path().string()));
  // Only a regular file of that name is deleted; a link or a folder there is left alone.
  if (fs::is_regular_file(fs::symlink_status(archiv, ec))) fs::remove(archiv, ec);
  // 5.5
  Label3->show();
  Label4->hide();
  ProgressBar1->setRange(0, 100);
  ProgressBar1->show();
  Label3->setText(QStringLiteral("Zeugnisdaten werden gepackt!"));
  // 5.6
  static_cast<void>(zip_.openForWriting(archiv));
  static_cast<void>(zip_.setOption(0));
  zip_.setWorkingFolder(datenPfad);
  for (int i = 0; i < List1->count(); ++i)
    static_cast<void>(zip_.addFile(fs::path(List1->item(i)->text().toStdString())));
  static_cast<void>(zip_.writeArchive());
  const std::int32_t ergebnis = zip::code(zip_.close());
  // Checked only after close, so the archive control has finished before the exception leaves this
  // method. The temporary folder is not removed on this path.
  if (abbruch_) throw reportdata::EndProgram("Abbruch");
  // 5.7, 5.8
  ProgressBar1->setValue(100);
  if (ergebnis > 0) {
    fehlgeschlagen_ = true;
    msgBox(std::string("Daten konnten nicht gesichert werden! ") + "Fehlernummer:  " + std::to_string(ergebnis) +
               kCrLf + "Die Zeugnisdaten liegen weiterhin in: " + zeige(datenPfad).toStdString(),
           msgbox::buttons::ok, msgbox::icon::critical, kSicherung);
    return true;
  }
  msgBox(std::string("Zeugnisdaten wurden zur Weitergabe an Brevio gepackt") + kCrLf + "und nach: " +
             zeige(archiv).toStdString() + " kopiert.",
         msgbox::buttons::ok, msgbox::icon::exclamation, kSicherung);
  // 5.9
  fs::remove_all(datenPfad, ec);
  return true;
}

void ErzDZS1::onProgress(zip::ZipControl&) { BSZipX1_Fortschritt(); }

void ErzDZS1::BSZipX1_Fortschritt() {
  Label4->setText(q(zip_.currentFile()));
  ProgressBar1->setValue(zip_.progress());
  zeichne(Label4);
  zeichne(ProgressBar1);
  // This runs inside a call of the archive control, so it does not use ereignisse, whose exception
  // would pass through the control. It asks for an abort instead, and packe throws later.
  desktop::letEventsThrough();
  if (abbruch_) zip_.abort();  // the run ends the program once the control returns
}

// Works in two passes, first copying and then deleting the sources, so a failed copy leaves the
// source files in place.
bool ErzDZS1::KopiereDatenDateien(const fs::path& Ziel) {
  // The target ends with the new set only: files of an earlier set there go first.
  loescheDatensatz(Ziel);
  Bezeichnung1->setText(QStringLiteral("Kopiere Datei:"));
  zeichne(Bezeichnung1);
  Befehl2->setFocus();
  const fs::path quelle = g_->DatenPfad;
  bool alle = true;
  for (const char* name : reportdata::kDatensatzDateien) {
    const fs::path von = fileio::resolveCase(quelle / name);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(von, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    const std::uintmax_t groesse = fs::file_size(von, ec);
    // A file that is missing or has no bytes is skipped without counting as a failure, so the
    // target may hold fewer files than the list names.
    if (ec || groesse < 1) continue;
    Label3->setText(QStringLiteral("Quelle : ") + zeigeOrdner(quelle) + QString::fromLatin1(name));
    Label4->setText(QStringLiteral("Ziel   : ") + zeigeOrdner(Ziel) + QString::fromLatin1(name));
    zeichne(Label3);
    zeichne(Label4);
    const fs::path nach = fileio::resolveCase(Ziel / name);
    fs::copy_file(von, nach, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      // One failure does not end the loop: the remaining files are still tried, and each failed
      // one gets its own message.
      alle = false;
      msgBox(std::string("Datei ") + name + " konnte nicht kopiert werden!", msgbox::buttons::ok,
             msgbox::icon::information, kSicherung);
    }
  }
  // The sources go only when the whole set has been copied.
  if (alle) {
    for (const char* name : reportdata::kDatensatzDateien) static_cast<void>(fileio::deleteFileNoCase(quelle / name));
  }
  return alle;
}

void ErzDZS1::LoescheDateienImOrdner() {
  List1->clear();
  std::error_code ec;
  // The paths are collected before anything is deleted, so the folder does not change under the
  // iterator. The data files are closed in between, before their removal.
  for (fs::directory_iterator it(g_->DatenPfad, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status(ec))) List1->addItem(q(it->path().string()));
  g_->dateien.closeAll();
  for (int i = 0; i < List1->count(); ++i) fs::remove(fs::path(List1->item(i)->text().toStdString()), ec);
  List1->clear();
}

void ErzDZS1::schreibeTclassz() {
  // The drive of the program's folder; the first fixed drive when it lies in none.
  std::string lw;
  // The first two characters of the drive path give the drive: "C:\Tavix" yields "C:". If there is
  // no fixed drive either, lw stays empty.
  if (std::optional<std::string> dp = u_.laufwerke.toDrivePath(drives::normalise(u_.progPfad.string())))
    lw = dp->substr(0, 2);
  else if (std::string fest = reportdata::SicherLW(u_.laufwerke); !fest.empty())
    lw = fest + ":";
  MarvoWahl wahl;
  const fs::path marvo = reportdata::ErzMarvoOrdner(u_.laufwerke, g_->dialoge, wahl, lw, kProgrammTitel);
  // An empty folder skips the write through the short-circuit. Either failure only shows a
  // message; the finished set stays and lauf continues.
  if (marvo.empty() || !reportdata::SchreibeTclassz(u_.laufwerke, marvo.parent_path(), g_->DatenPfad))
    msgBox("Die Datei Tclassz konnte nicht vorbesetzt werden!", msgbox::buttons::ok, msgbox::icon::critical,
           "Marvo");
}

}  // namespace velun::ostrin
