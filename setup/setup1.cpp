// The installation run.
#include "setup/setup1.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QPalette>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "platform/fileio/names.h"
#include "setup/archivebit.h"
#include "setup/controls.h"

namespace velun::setup {

namespace fs = std::filesystem;

namespace {

// The length comes from the view, so the text need not end in a null; the bytes are read as UTF-8.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Case goes through QString so that umlauts change too, "ü" to "Ü", which a bytewise conversion
// would miss.
std::string gross(std::string_view s) { return qs(s).toUpper().toStdString(); }
std::string klein(std::string_view s) { return qs(s).toLower().toStdString(); }

// Takes one byte, which is enough for a drive letter: "c:\tavix\pr" gives "C", and an empty path
// stays empty.
std::string ersterBuchstabeGross(std::string_view s) {
  return s.empty() ? std::string() : gross(s.substr(0, 1));
}

// The installation run holds the thread from start to end, so clicks and repaints waiting in the
// queue are handled only when something calls this. Without an application object there is no
// queue to work off.
void ereignisse() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

}  // namespace

std::string berichtsMuster(const std::vector<std::string>& schularten) {
  std::string muster = "??al????.ahr;??al???.ahr";
  for (const std::string& code : schularten) {
    const std::string c = klein(code);
    muster += ";??" + c + "????.ahr" + ";??" + c + "????.ahr";
  }
  return ohneLeerzeichen(muster);
}

// Masks for files of earlier versions; the current number is left out. Version 23 gives
// "*.1;*.20;*.21;*.22", and version 20 or lower gives just "*.1".
std::string schrottMuster(std::int16_t version) {
  std::string muster = "*.1";
  for (int i = 20; i <= version - 1; ++i) muster += ";*." + std::to_string(i);
  return muster;
}

// Only the last two characters count, so a name ending in ".23" gives 23. Text without a leading
// number gives 0.
std::int16_t versionAusName(std::string_view name) {
  const QString n = qs(name);
  const std::string rest = ohneLeerzeichen(n.right(2).toStdString());
  // The leading number: optional sign, digits, optional fraction.
  std::size_t i = 0;
  // The sign is kept apart and multiplied in at the end, so the digits can be added up as positive
  // values.
  double vorzeichen = 1;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    if (rest[i] == '-') vorzeichen = -1;
    ++i;
  }
  double wert = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') wert = wert * 10 + (rest[i++] - '0');
  if (i < rest.size() && rest[i] == '.') {
    // Place value of the next decimal digit, a tenth of the one before. The ending ".5" makes 0.5,
    // which the rounding below turns into 0, the even neighbour.
    double stelle = 0.1;
    for (++i; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      wert += (rest[i] - '0') * stelle;
      stelle /= 10;
    }
  }
  // The nearest integer, halves to the even one.
  return static_cast<std::int16_t>(std::nearbyint(vorzeichen * wert));
}

// A number that is not negative gets a blank where the minus sign would stand: 2000000 gives "
// 2000000", -5 gives "-5". The message about missing space relies on this blank to part the number
// from the word before it.
std::string alsStr(double zahl) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "%.15g", zahl);
  return (zahl >= 0 ? " " : "") + std::string(puffer);
}

// Builds the window with its frame and abort button hidden; Form_Load shows them when unpacking
// starts. The source folder may come without a closing backslash, which Form_Load adds before the
// first archive is opened.
Setup1::Setup1(Setup12& setup, FormRunner& forms, Archivsteuerung& zip, std::string quellOrdner)
    : setup_(setup), forms_(forms), zip_(zip), quellOrdner_(std::move(quellOrdner)) {
  setObjectName(QStringLiteral("Setup1"));
  auto* haupt = new QVBoxLayout(this);
  // Keeps the top strip free for the title, which ZeichneTitel paints on the window itself and not
  // in a widget.
  haupt->addSpacing(60);
  Frame1 = new QGroupBox(qs("Dateien werden kopiert ..."), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  auto* rahmen = new QVBoxLayout(Frame1);
  Label1 = new QLabel(qs("This label used for DDE connection to the Program Manager"), Frame1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new QLabel(Frame1);
  Label2->setObjectName(QStringLiteral("Label2"));
  ProgressBar1 = new QProgressBar(Frame1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  Command1 = new QPushButton(qs("&Abbruch"), Frame1);
  Command1->setObjectName(QStringLiteral("Command1"));
  rahmen->addWidget(Label1);
  rahmen->addWidget(Label2);
  rahmen->addWidget(ProgressBar1);
  rahmen->addWidget(Command1);
  haupt->addWidget(Frame1);
  Text1 = new QLineEdit(qs("Text1"), this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->hide();
  List1 = new QListWidget(this);
  List1->setObjectName(QStringLiteral("List1"));
  List1->hide();
  Frame1->hide();
  Command1->hide();
  // The white title stands on a dark blue window; the frame keeps the usual colours.
  QPalette blau = palette();
  blau.setColor(QPalette::Window, QColor(0, 0, 128));
  blau.setColor(QPalette::WindowText, Qt::white);
  setPalette(blau);
  setAutoFillBackground(true);
  // Taken from the application, because the window's palette has just turned blue and passes down
  // to its children; the frame would otherwise show white text on blue.
  QPalette normal = QApplication::palette();
  normal.setColor(QPalette::Window, normal.color(QPalette::Window));
  normal.setColor(QPalette::WindowText, normal.color(QPalette::WindowText));
  Frame1->setPalette(normal);
  Frame1->setAutoFillBackground(true);
  resize(640, 400);
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  // Unpacking runs inside the archive object, and this callback is where the window gets a chance
  // to show progress and to pass on an abort.
  zip_.onFortschritt = [this] { BSZipX1_Fortschritt(); };
  // Has no parent widget, so the smart pointer alone owns it.
  messageDlg_ = std::make_unique<MessageDlg>();
}

// The archive object belongs to the caller and can outlive this window; the callback holds `this`
// and must not be left behind in it.
Setup1::~Setup1() { zip_.onFortschritt = nullptr; }

void Setup1::paintEvent(QPaintEvent* /*event*/) { ZeichneTitel(); }

void Setup1::ZeichneTitel() {
  QPainter maler(this);
  if (!maler.isActive()) return;
  QFont schrift = font();
  schrift.setPointSize(24);
  maler.setFont(schrift);
  maler.setPen(Qt::white);
  // drawText takes the baseline, so the ascent is added to put the top of the letters about 5
  // pixels below the edge.
  maler.drawText(5, 5 + QFontMetrics(schrift).ascent(), qs(titel_));
}

// The title must be stored before the window is shown, since painting reads titel_.
void Setup1::RichteFensterEin(const std::string& titel) {
  titel_ = titel;
  desktop::setWaitCursor(true);
  Setup12::FormZentrieren(this);
  setWindowTitle(qs(titel_));
  Command1->hide();
  show();
  // Paints at once. A mere update request would wait for the event loop, which does not run while
  // Form_Load is working.
  repaint();
}

// Shows the message without waiting for an answer; the caller goes on working and hides the dialog
// itself.
void Setup1::ZeigeStatus(const std::string& titel, const std::string& text) {
  Setup12::FormZentrieren(messageDlg_.get());
  messageDlg_->setWindowTitle(qs(titel));
  messageDlg_->Label1->setText(qs(text));
  messageDlg_->show();
  messageDlg_->repaint();
}

// Adds up the bytes of the regular files at any depth. Denied access gives -1 and another error,
// such as a missing folder, gives 0; a single file whose size cannot be read is left out of the
// sum.
double Setup1::OrdnerGroesse(const fs::path& ordner) {
  std::error_code ec;
  double summe = 0;
  fs::recursive_directory_iterator it(ordner, fs::directory_options::none, ec);
  if (ec) return ec == std::errc::permission_denied ? -1 : 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sc;
    // Does not follow symbolic links, so they add nothing to the sum. This fits the copying of the
    // manual, which copies links as links.
    const fs::file_status st = it->symlink_status(sc);
    if (!sc && fs::is_regular_file(st)) {
      const std::uintmax_t n = it->file_size(sc);
      if (!sc) summe += static_cast<double>(n);
    }
  }
  // An error while stepping turns the iterator into the end iterator, so the loop can finish
  // without reaching its break. The check is repeated here so that a partial sum is not returned
  // as the full size.
  if (ec) return ec == std::errc::permission_denied ? -1 : 0;
  return summe;
}

// The folders and the single-user flag go in as presets and come back as the user's choice. When
// `ergebnis` is "exit" after loading the school types, the dialog is not shown and folders, flag
// and list stay as they were.
void Setup1::FrageOptionen(std::string& programmOrdner, std::string& runtimeOrdner,
                           std::string& datenOrdner, bool& einzelplatz, std::string& ergebnis,
                           std::vector<std::string>& schularten) {
  desktop::setWaitCursor(true);
  DrvDlg dlg(setup_, forms_, quellOrdner_, this);
  ergebnis.clear();
  setup_.LadeSchularten(dlg, programmOrdner, ergebnis);
  if (ergebnis == "exit") return;
  (void)dlg.Drive1->setDrive(programmOrdner.substr(0, 2));
  (void)dlg.Dir1->setPath(programmOrdner);
  (void)dlg.Drive2->setDrive(runtimeOrdner.substr(0, 2));
  (void)dlg.Dir2->setPath(runtimeOrdner);
  (void)dlg.Drive3->setDrive(datenOrdner.substr(0, 2));
  (void)dlg.Dir3->setPath(datenOrdner);
  // For a single user only the drive of the program folder is left to choose; Form_Load builds the
  // folders from that letter.
  if (einzelplatz) {
    dlg.Einzelpl->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.Dir1, dlg.Drive2, dlg.Dir2, dlg.Drive3, dlg.Dir3}) {
      w->hide();
    }
  } else {
    dlg.Mehrpl->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.Dir1, dlg.Drive2, dlg.Dir2, dlg.Drive3, dlg.Dir3}) {
      w->show();
    }
  }
  Setup12::FormZentrieren(&dlg);
  desktop::setWaitCursor(false);
  forms_.zeigeModal(dlg);
  // Read back whichever button closed the dialog, so the caller has to look at `ergebnis` before
  // it uses the values.
  programmOrdner = dlg.Dir1->path();
  runtimeOrdner = dlg.Dir2->path();
  datenOrdner = dlg.Dir3->path();
  einzelplatz = dlg.Einzelpl->isChecked();
  ergebnis = tagOf(dlg.outButton);
  schularten.clear();
  for (int i = 0; i < kAnzahlSchularten; ++i) {
    if (dlg.schulartAngekreuzt(i)) schularten.push_back(schulartCode(i));
  }
  bool sv = false;
  bool vs = false;
  for (const std::string& c : schularten) {
    sv = sv || c == "SV";
    vs = vs || c == "VS";
  }
  // "SV" brings "VS" with it: a choice of "SV" alone becomes "SV", "VS", while a list that already
  // has "VS" gets no second one. The list later decides the report masks and the [SA] section of
  // the settings file.
  if (sv && !vs) schularten.emplace_back("VS");
}

// Called by the archive object while it unpacks. Events are handled last, so a click on the abort
// button made there sets the tag, and the archive is told at the next progress call.
void Setup1::BSZipX1_Fortschritt() {
  Label2->setText(qs(zip_.aktuelleDatei()));
  ProgressBar1->setValue(static_cast<int>(static_cast<float>(zip_.fortschritt())));
  if (tagOf(Command1) == "exit") zip_.abbrechen();
  ereignisse();
}

// Leaves only a mark; BSZipX1_Fortschritt polls it and does the stopping.
void Setup1::Command1_Click() { setTag(Command1, "exit"); }

// The common way out of Form_Load when the run ends early. It returns to the Windows folder,
// restores the cursor and hides the window, but undoes nothing: folders and files made so far
// stay. An open archive must be closed by the caller first.
Setup1::Ende Setup1::abbruch() {
  desktop::msgBox(kAbbruchText, msgbox::buttons::ok, msgbox::icon::exclamation, titel_);
  (void)setup_.chDrive(windowsLaufwerk_);
  std::string ordner = windowsOrdner_;
  // "C:\WINDOWS\" becomes "C:\WINDOWS".
  if (!ordner.empty() && ordner.back() == '\\') ordner.pop_back();
  (void)setup_.chDir(ordner);
  desktop::setWaitCursor(false);
  hide();
  return Ende::abgebrochen;
}

// Only an explicit No stops the run; every other answer counts as going on.
bool Setup1::frageWeiter(const std::string& text) {
  return desktop::msgBox(text + kWeitermachen, msgbox::buttons::yesNo, msgbox::icon::none,
                         kFrageTitel) != msgbox::answer::no;
}

// The name is appended directly, so quellOrdner_ must end in a backslash. If no file matches in
// any spelling of case, the path is used as written. The path is remembered because entpacke
// checks the archive before unpacking.
void Setup1::oeffne(std::string_view name) {
  const std::string pfad = quellOrdner_ + std::string(name);
  offenesArchiv_ = setup_.localNoCase(pfad).value_or(fs::path(pfad));
  zip_.oeffneZumLesen(offenesArchiv_);
}

// Unlike oeffne this has no fallback: a folder that cannot be resolved leaves an empty path.
// Callers therefore create the folder with ErzVerzPfad first.
void Setup1::arbeitsordner(const std::string& ordner) {
  arbeitsordner_ = setup_.localNoCase(ordner).value_or(fs::path());
  zip_.setzeArbeitsordner(arbeitsordner_);
}

// Needs oeffne and arbeitsordner before it, as the check looks at the archive together with its
// target folder. A refused archive is not unpacked at all, and its result code goes through the
// same handling as other failures.
std::int32_t Setup1::entpacke(bool alle) {
  if (!pruefeArchiv(offenesArchiv_, arbeitsordner_).sicher) return kUnsicheresArchiv;
  return alle ? zip_.entpackeAlle() : zip_.entpackeAuswahl();
}

// Selects by mask, then takes out the reports the user wants to keep. The space check and the
// unpacking both use it, so they count and write the same entries. Names are compared in upper
// case, the form in which behalteListe_ holds them.
void Setup1::waehleBerichte() {
  zip_.waehleAus(berichtsMuster(schularten_));
  if (behalteListe_.empty()) return;
  const std::int32_t anzahl = zip_.anzahl();
  for (std::int32_t i = 0; i < anzahl; ++i) {
    if (!zip_.ausgewaehlt(i)) continue;
    const std::string name = gross(zip_.eintragsname(i));
    for (const std::string& behalten : behalteListe_) {
      if (name == behalten) {
        zip_.setzeAuswahl(i, false);
        break;
      }
    }
  }
}

// The whole installation from top to bottom. The order matters: the choices fix the folders, the
// space check comes before the unpacking, and the version is read before the settings file and the
// clean-up, which both use it.
Setup1::Ende Setup1::Form_Load() {
  // Window.
  titel_ = std::string(kAnwendung) + " Setup";
  RichteFensterEin(titel_);

  // System folders.
  if (quellOrdner_.empty() || quellOrdner_.back() != '\\') quellOrdner_ += '\\';
  windowsOrdner_ = gross(setup_.WindowsVerz());
  windowsLaufwerk_ = windowsOrdner_.substr(0, std::min<std::size_t>(1, windowsOrdner_.size()));
  einzelplatz_ = true;
  const std::string quellLaufwerk = ersterBuchstabeGross(quellOrdner_);

  // Default folders.
  programmOrdner_ = "c:\\tavix\\pr";
  // If the usual folder cannot be made, all four folders fall back to the drive of the
  // installation source: a source on D: gives "D:" for each.
  if (!setup_.ErzVerzPfad(programmOrdner_)) {
    programmOrdner_ = quellLaufwerk + ":";
    runtimeOrdner_ = berichteOrdner_ = datenOrdner_ = programmOrdner_;
  } else {
    programmLaufwerk_ = ersterBuchstabeGross(programmOrdner_);
    runtimeOrdner_ = programmLaufwerk_ + ":\\tavix";
    berichteOrdner_ = programmLaufwerk_ + ":\\tavix\\pr\\berichte";
    datenOrdner_ = programmLaufwerk_ + ":\\tavix\\pr";
  }

  // Create the folders.
  for (const std::string* o : {&programmOrdner_, &runtimeOrdner_, &berichteOrdner_, &datenOrdner_}) {
    if (!setup_.ErzVerzPfad(*o)) return abbruch();
  }

  // Choices.
  std::string ergebnis;
  FrageOptionen(programmOrdner_, runtimeOrdner_, datenOrdner_, einzelplatz_, ergebnis, schularten_);
  if (ergebnis == "exit") return abbruch();

  // Single user.
  if (einzelplatz_) {
    // Only the drive letter of the chosen folder counts here. A choice on D: gives "D:\tavix\pr"
    // for program and data, "D:\tavix" for the runtime and "D:\tavix\pr\berichte" for the reports.
    const std::string l = ersterBuchstabeGross(programmOrdner_);
    programmOrdner_ = l + ":\\tavix\\pr";
    runtimeOrdner_ = l + ":\\tavix";
    berichteOrdner_ = programmOrdner_ + "\\berichte";
    datenOrdner_ = programmOrdner_;
  }

  // Derived folders.
  programmLaufwerk_ = ersterBuchstabeGross(programmOrdner_);
  berichteOrdner_ = programmOrdner_ + "\\berichte";
  handbuchOrdner_ = programmOrdner_ + "\\Handbuch";
  for (const std::string* o :
       {&programmOrdner_, &runtimeOrdner_, &berichteOrdner_, &datenOrdner_, &handbuchOrdner_}) {
    if (!setup_.ErzVerzPfad(*o)) return abbruch();
  }

  // New installation or update.
  behalteListe_.clear();
  const std::optional<fs::path> datendatei = setup_.localNoCase(datenOrdner_ + "\\PR.DF1");
  std::error_code ec;
  // An existing PR.DF1 in the data folder marks an update. A lookup error counts as not there, and
  // so as a new installation.
  const bool vorhanden = datendatei && fs::is_regular_file(*datendatei, ec) &&
                         !datendatei->filename().string().starts_with(".");
  neu_ = !vorhanden;
  if (neu_) {
    // PR.zip is unpacked with overwriting into the data folder, so this must stay limited to a new
    // installation; an update never opens it.
    oeffne("PR.zip");
    arbeitsordner(datenOrdner_);
    zip_.setzeUeberschreiben(true);
    const std::int32_t ergebnisZip = entpacke(true);
    if (ergebnisZip != kZipOk && !frageWeiter(std::string("Die Datei: PR.APP ") + kNichtKopiert)) {
      (void)zip_.schliesse();
      return abbruch();
    }
    (void)zip_.schliesse();
  } else {
    // On an update the user picks reports to keep from those with the archive attribute. Their
    // names go into behalteListe_, which waehleBerichte takes out of the selection, so the
    // installed files are not overwritten.
    DateienF liste(setup_, this);
    liste.File1->archive = true;
    liste.File1->readOnly = false;
    liste.File1->normal = false;
    liste.File1->system = false;
    liste.File1->hidden = false;
    liste.File1->setPath(berichteOrdner_);
    liste.File1->setPattern("*.AHR");
    liste.setWindowTitle(qs("Berichte im Verzeichnis: " + berichteOrdner_));
    if (liste.File1->listCount() > 0) {
      Setup12::FormZentrieren(&liste);
      forms_.zeigeModal(liste);
      if (tagOf(liste.outButton) == "exit") return abbruch();
      for (int i = 0; i < liste.File1->listCount(); ++i) {
        if (liste.File1->selected(i)) behalteListe_.push_back(gross(liste.File1->list(i)));
      }
    }
  }

  // Space check.
  const std::int32_t freiProgramm = setup_.FreierPlatz(programmLaufwerk_);
  double bedarf = 0;
  for (const char* archiv : {"VelunSys.zip", "PrApp.zip"}) {
    oeffne(archiv);
    bedarf += static_cast<double>(zip_.gesamtgroesse());
    (void)zip_.schliesse();
  }
  oeffne("Ahr.zip");
  // Only the selected reports count towards the space needed, whereas the two archives before are
  // counted in full.
  waehleBerichte();
  bedarf += static_cast<double>(zip_.auswahlgroesse());
  const std::int32_t zipErgebnis = zip_.schliesse();
  // Cuts the last three characters, a two-letter folder and its backslash: "D:\PR\" becomes "D:\",
  // and the manual is looked for in "D:\Handbuecher\Handbuch-PR".
  const std::string handbuchQuelle =
      quellOrdner_.substr(0, quellOrdner_.size() >= 3 ? quellOrdner_.size() - 3 : 0) +
      "Handbuecher\\Handbuch-PR";
  const std::optional<fs::path> handbuchOrt = setup_.localNoCase(handbuchQuelle);
  const bool handbuecher = handbuchOrt && fs::is_directory(*handbuchOrt, ec);
  double handbuchBytes = 0;
  // A missing manual does not stop the run: it is reported, counts as 0 bytes, and the copying
  // further down is skipped.
  if (!handbuecher) {
    desktop::msgBox(kHandbuchFehlt, msgbox::buttons::ok, msgbox::icon::information, "Schülerdatei");
  } else {
    handbuchBytes = OrdnerGroesse(*handbuchOrt);
  }
  if (static_cast<std::int16_t>(zipErgebnis) != 0 && !frageWeiter(kPlatzUnbekannt)) {
    return abbruch();
  }
  bedarf = handbuchBytes + bedarf;
  if (static_cast<double>(freiProgramm) < bedarf) {
    // With 5000000 bytes needed and 3000000 free, the text names 2000000.
    desktop::msgBox("Zuwenig Platz auf Laufwerk " + programmLaufwerk_ + ":  Zusätzlich" +
                        alsStr(bedarf - freiProgramm) + " bytes werden benötigt.",
                    msgbox::buttons::ok, msgbox::icon::critical, titel_);
    return abbruch();
  }

  // Unpacking window.
  Frame1->show();
  Command1->show();
  ProgressBar1->setRange(0, 100);
  ProgressBar1->show();
  repaint();
  ProgressBar1->setValue(0);
  Label1->setText(qs("Entfalte Zip-Archiv: " + quellOrdner_ + "VelunSys.zip"));
  Label1->show();
  Label2->show();
  repaint();

  // Unpacking.
  const auto geprueft = [this](std::int32_t ergebnisZip) {
    // Three outcomes: success goes on silently, an abort by the user ends the run without a
    // further question, and any other code lets the user decide.
    const auto kurz = static_cast<std::int16_t>(ergebnisZip);
    if (kurz == kZipOk) return true;
    if (kurz == kZipAbgebrochen) return false;
    return frageWeiter(std::string("Die Datei: ") + kNichtKopiert);
  };
  oeffne("VelunSys.zip");
  arbeitsordner(runtimeOrdner_);
  zip_.setzeOrdnernamen(true);
  zip_.setzeUeberschreiben(true);
  // The result is kept and the archive closed before it is acted on, so abbruch() does not leave
  // it open.
  bool weiter = geprueft(entpacke(true));
  (void)zip_.schliesse();
  if (!weiter) return abbruch();

  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  Label1->setText(qs("Entfalte Zip-Archiv: " + quellOrdner_ + "PrApp.zip"));
  oeffne("PrApp.zip");
  arbeitsordner(programmOrdner_);
  zip_.setzeUeberschreiben(true);
  weiter = geprueft(entpacke(true));
  (void)zip_.schliesse();
  if (!weiter) return abbruch();

  ProgressBar1->setRange(0, 100);
  ProgressBar1->show();
  repaint();
  ProgressBar1->setValue(0);
  Label1->setText(qs("Entfalte Zip-Archiv: " + quellOrdner_ + "Ahr.zip"));
  oeffne("Ahr.zip");
  // The archive was closed after the space check, so the selection is made anew.
  waehleBerichte();
  if (!setup_.ErzVerzPfad(programmOrdner_)) {
    (void)zip_.schliesse();
    return abbruch();
  }
  // The reports folder made above, whatever case the name is spelt in.
  arbeitsordner(berichteOrdner_);
  zip_.setzeUeberschreiben(true);
  weiter = geprueft(entpacke(false));
  (void)zip_.schliesse();
  if (!weiter) return abbruch();

  // Version number.
  oeffne("PrApp.zip");
  // The first matching entry gives the version from the end of its name. Without a match version_
  // keeps its earlier value.
  zip_.waehleAus("I*.*");
  const std::int32_t anzahl = zip_.anzahl();
  for (std::int32_t i = 0; i < anzahl; ++i) {
    if (zip_.ausgewaehlt(i)) {
      version_ = versionAusName(zip_.eintragsname(i));
      break;
    }
  }
  (void)zip_.schliesse();

  // Manuals.
  ProgressBar1->hide();
  repaint();
  Label1->setText(qs("Kopiere Handbuch"));
  Label2->setText(qs("Bitte warten!"));
  // Painted at once, because the copying below keeps the event loop from running.
  Label1->repaint();
  Label2->repaint();
  if (handbuecher) {
    if (const std::optional<fs::path> ziel = setup_.localNoCase(handbuchOrdner_)) {
      // The old manual is removed whole, so pages that the new one no longer has do not remain.
      // This happens only when the source brings a manual; otherwise the installed one stays.
      fs::remove_all(*ziel, ec);
    }
    if (!setup_.ErzVerzPfad(handbuchOrdner_)) return abbruch();
    Label2->setText(qs("Bitte warten!"));
    if (const std::optional<fs::path> ziel = setup_.localNoCase(handbuchOrdner_)) {
      fs::copy(*handbuchOrt, *ziel,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                   fs::copy_options::copy_symlinks,
               ec);
    }
    Label1->setText(qs("Handbuch wurde kopiert."));
    Label2->setText(QString());
    Label1->repaint();
    Label2->repaint();
    ereignisse();
  }

  // Unpacking done.
  repaint();
  Command1->hide();
  Frame1->hide();
  repaint();

  // Settings file.
  const std::int16_t nummer =
      setup_.DateiOeffnen(programmOrdner_ + "\\" + kEinstellungsdatei, DateiModus::ausgabe);
  // A number of 0 or less means the file was not opened, so there is nothing to close.
  if (nummer <= 0) return abbruch();
  try {
    fileio::FileTable& files = setup_.files();
    // One school type per line follows [SA]; for "SV", "VS" and version 23 the file reads [SA],
    // SV, VS, [Version], Version=23.
    files.print(nummer, "[SA]");
    for (const std::string& code : schularten_) files.print(nummer, fileio::utf8ToCp1252(code));
    files.print(nummer, "[Version]");
    files.print(nummer, "Version=" + std::to_string(version_));
  } catch (const fileio::FileError& e) {
    (void)setup_.DateiFehlerText(programmOrdner_ + "\\" + kEinstellungsdatei, e.number());
    // abbruch() knows nothing of this file number, so it is closed here first.
    setup_.files().close(nummer);
    return abbruch();
  }
  setup_.files().close(nummer);

  // Program Manager group.
  ZeigeStatus(titel_, "Erstelle Programm-Manager Icon...");
  std::string gruppenliste;
  setup_.ProgManGruppenListe(*this, gruppenliste);
  // The group comes before its entries, which are filed under it.
  setup_.ProgManGruppe(*this, kGruppe, kGruppendatei);
  // The title string also carries the icon path and icon number. Commas separate arguments in
  // Program Manager's commands, so a comma added to or lost from this string would shift them.
  setup_.ProgManEintrag(*this, runtimeOrdner_ + "\\velun7.exe " + programmOrdner_ + "\\pr.app",
                        std::string(kAnwendung) + "," + programmOrdner_ + "\\pr.ico" + "," + "0",
                        kGruppe);
  setup_.ProgManEintrag(*this,
                        runtimeOrdner_ + "\\tavbak.exe " + programmOrdner_ + " " + datenOrdner_,
                        "Sichern Schülerdatei", kGruppe);
  messageDlg_->hide();

  // Clean-up.
  {
    // This dialog is never shown; only its file list is used, to find the files matching the
    // masks.
    DateienF liste(setup_, this);
    liste.File1->setPath(programmOrdner_);
    liste.File1->setPattern(schrottMuster(version_));
    liste.setWindowTitle(qs("Schrott im Verzeichnis: " + programmOrdner_));
    for (int i = 0; i < liste.File1->listCount(); ++i) {
      setup_.LoescheDatei(liste.File1->path() + "\\" + liste.File1->list(i));
    }
  }
  {
    // Again only the file list is used. It takes in kept reports as well as new ones, and one that
    // cannot be resolved or changed does not stop the run.
    DateienF liste(setup_, this);
    liste.File1->setPath(berichteOrdner_);
    liste.File1->setPattern("*.AHR");
    liste.setWindowTitle(qs("Berichte im Verzeichnis: " + berichteOrdner_));
    for (int i = 0; i < liste.File1->listCount(); ++i) {
      if (const std::optional<fs::path> datei =
              setup_.localNoCase(liste.File1->path() + "\\" + liste.File1->list(i))) {
        (void)attributeLoeschen(*datei);
      }
    }
  }

  // Closing.
  if (setup_.windowKeys().activate(kGruppe) == keysend::outcome::done)
    (void)setup_.windowKeys().sendKeys("%{F4}");
  hide();
  setup_.SchliesseGruppenFenster();
  desktop::setWaitCursor(false);
  return Ende::fertig;
}

}  // namespace velun::setup
