/*
 * Runs the dialog in which the user picks where report data is to be written, either unpacked into
 * a folder or packed into one ZIP file. The constructor builds the widgets and then loads a
 * proposed target, which goes to the shared state in g_ and to the drive and folder lists. From
 * then on the handlers keep drive list, folder list and path label in step, while the two option
 * buttons decide which of the two target frames is visible. Paths are held as real file system
 * paths and turned into drive-letter form only for display. Cancelling closes the dialog at once
 * when idle, but during a run it only leaves a request.
 */
#include "export/app/erzdzs1.h"

#include <system_error>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "export/app/ordnerliste.h"
#include "export/lib/vorschlag.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "reportdata/folders.h"

namespace velun::ostrin {

namespace fs = std::filesystem;
using desktop::msgBox;

namespace {

constexpr const char* kCrLf = "\r\n";

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// The order of the steps matters. Form_Load dereferences g_ and writes to widgets, so both must
// exist before it runs. The body reads u_ rather than umgebung, which has been moved from by then.
ErzDZS1::ErzDZS1(Umgebung umgebung, QWidget* parent) : QDialog(parent), u_(std::move(umgebung)) {
  g_ = std::make_unique<reportdata::MvGlobal>(desktop::dialogs(), fs::path(), u_.progPfad);
  g_->programmTitel = kProgrammTitel;
  setObjectName(QStringLiteral("ErzDZS1"));
  setWindowTitle(QStringLiteral("Daten an externes Zeugnisprogramm"));
  buildForm();
  // zip_ is given a plain pointer to this dialog, which the destructor takes back.
  zip_.setProgressListener(this);
  Form_Load();
}

// The listener is detached first so that zip_ cannot report progress to a dialog that is being
// destroyed. Files still open are closed here while g_ is still alive.
ErzDZS1::~ErzDZS1() {
  zip_.setProgressListener(nullptr);
  g_->dateien.closeAll();
}

// Every widget gets the dialog or one of its frames as parent, so Qt deletes them and no handler
// may do so. The signals are connected last, which means that setting up the start state runs no
// handler.
void ErzDZS1::buildForm() {
  auto* layout = new QVBoxLayout(this);

  Frame1 = new QGroupBox(this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Option1 = new QRadioButton(QStringLiteral("gepackt (z.B. Diskette)"), Frame1);
  Option1->setObjectName(QStringLiteral("Option1"));
  Option2 = new QRadioButton(QStringLiteral("ungepackt (z.B. Festplatte)"), Frame1);
  Option2->setObjectName(QStringLiteral("Option2"));
  Option2->setChecked(true);
  auto* l1 = new QHBoxLayout(Frame1);
  l1->addWidget(Option1);
  l1->addWidget(Option2);

  Bezeichnung1 = new QLabel(QStringLiteral(" Eingelesene Zeugnisdaten aus Pupra speichern nach"), this);
  Bezeichnung1->setObjectName(QStringLiteral("Bezeichnung1"));

  Frame2 = new QGroupBox(QStringLiteral("Pfad der Zeugnisdaten"), this);
  Frame2->setObjectName(QStringLiteral("Frame2"));
  Laufwerk1 = new LaufwerksListe(u_.laufwerke, Frame2);
  Laufwerk1->setObjectName(QStringLiteral("Laufwerk1"));
  Verzeichnis1 = new OrdnerListe(u_.laufwerke, Frame2);
  Verzeichnis1->setObjectName(QStringLiteral("Verzeichnis1"));
  Command1 = new QPushButton(QStringLiteral("&Neues Verzeichnis anlegen"), Frame2);
  Command1->setObjectName(QStringLiteral("Command1"));
  Label2 = new QLabel(QStringLiteral("Ihre Auswahl:"), Frame2);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label1 = new QLabel(Frame2);
  Label1->setObjectName(QStringLiteral("Label1"));
  auto* l2 = new QGridLayout(Frame2);
  l2->addWidget(Laufwerk1, 0, 0);
  l2->addWidget(Verzeichnis1, 1, 0);
  l2->addWidget(Command1, 2, 0);
  l2->addWidget(Label2, 3, 0);
  l2->addWidget(Label1, 4, 0);

  Frame3 = new QGroupBox(QStringLiteral("Pfad der gepackten Zeugnisdaten"), this);
  Frame3->setObjectName(QStringLiteral("Frame3"));
  Command2 = new QPushButton(QStringLiteral("Namen für die Datendatei vergeben"), Frame3);
  Command2->setObjectName(QStringLiteral("Command2"));
  Label5 = new QLabel(Frame3);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label6 = new QLabel(Frame3);
  Label6->setObjectName(QStringLiteral("Label6"));
  Label6->setWordWrap(true);
  Label7 = new QLabel(QStringLiteral("Die Endung .ZIP ist zwingend einzuhalten!"), Frame3);
  Label7->setObjectName(QStringLiteral("Label7"));
  auto* l3 = new QVBoxLayout(Frame3);
  l3->addWidget(Command2);
  l3->addWidget(Label5);
  l3->addWidget(Label6);
  l3->addWidget(Label7);
  // Set by hand to match the checked Option2, because no click handler is connected yet.
  Frame3->hide();

  Label3 = new QLabel(this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label4 = new QLabel(this);
  Label4->setObjectName(QStringLiteral("Label4"));
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->hide();
  List1 = new QListWidget(this);
  List1->setObjectName(QStringLiteral("List1"));
  List1->hide();
  Befehl1 = new QPushButton(QStringLiteral("&Ok"), this);
  Befehl1->setObjectName(QStringLiteral("Befehl1"));
  Befehl2 = new QPushButton(QStringLiteral("&Abbruch"), this);
  Befehl2->setObjectName(QStringLiteral("Befehl2"));
  CMDialog1 = new QObject(this);
  CMDialog1->setObjectName(QStringLiteral("CMDialog1"));
  BSZipX1 = new QObject(this);
  BSZipX1->setObjectName(QStringLiteral("BSZipX1"));

  layout->addWidget(Frame1);
  layout->addWidget(Bezeichnung1);
  layout->addWidget(Frame2);
  layout->addWidget(Frame3);
  layout->addWidget(Label3);
  layout->addWidget(Label4);
  layout->addWidget(ProgressBar1);
  layout->addWidget(List1);
  auto* knoepfe = new QHBoxLayout;
  knoepfe->addWidget(Befehl1);
  knoepfe->addWidget(Befehl2);
  layout->addLayout(knoepfe);

  // Switching between the two buttons emits toggled twice, once for the button going off and once
  // for the one going on. The test lets only the latter through.
  connect(Option1, &QRadioButton::toggled, this, [this](bool an) {
    if (an) Option1_Click();
  });
  connect(Option2, &QRadioButton::toggled, this, [this](bool an) {
    if (an) Option2_Click();
  });
  // Qt emits this for index changes made by code too, not just for the user's choice, but not when
  // the same index is set again.
  connect(Laufwerk1, &QComboBox::currentIndexChanged, this, [this](int) { Laufwerk1_Change(); });
  Verzeichnis1->geaendert = [this] { Verzeichnis1_Change(); };
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(Befehl1, &QPushButton::clicked, this, [this] { Befehl1_Click(); });
  connect(Befehl2, &QPushButton::clicked, this, [this] { Befehl2_Click(); });
}

QString ErzDZS1::zeige(const fs::path& p) const { return anzeigePfad(u_.laufwerke, p); }

// Gives the display path with exactly one separator added if it lacks one, ready for a file name
// to be appended. On a known drive "C:\Daten" becomes "C:\Daten\", while the root "C:\" stays as
// it is; a path outside the drives gets a slash instead.
QString ErzDZS1::zeigeOrdner(const fs::path& ordner) const {
  QString pfad = zeige(ordner);
  const bool laufwerk = u_.laufwerke.toDrivePath(drives::normalise(ordner.string())).has_value();
  const QChar trenner = laufwerk ? QLatin1Char('\\') : QLatin1Char('/');
  if (!pfad.endsWith(trenner)) pfad += trenner;
  return pfad;
}

void ErzDZS1::Form_Load() {
  // A date supplied in u_ takes precedence over the current one.
  const exportlib::Berichtsjahr j = exportlib::BerichtsjahrVon(u_.heute ? *u_.heute : exportlib::heute());
  // The parent of the program's folder; the folder itself when it is a drive's root.
  fs::path eltern = u_.progPfad.parent_path();
  const std::string prog = drives::normalise(u_.progPfad.string());
  // A drive root such as "C:\" has exactly 3 characters, whereas "C:\Prog" has 7 and keeps its
  // parent folder.
  if (std::optional<std::string> dp = u_.laufwerke.toDrivePath(prog); dp && dp->size() == 3) eltern = prog;
  // Must come before the proposal and the sample file name, which use sart_ and snr_.
  exportlib::ErmSartSnr(*g_, u_.exportPfad, sart_, snr_);
  fs::path vorschlag = exportlib::SchlageDatenPfadVor(eltern, j, sart_);
  std::error_code ec;
  if (!fs::is_directory(vorschlag, ec)) {
    // The proposal could not be made (no rights there): the first fixed drive.
    const std::string fest = reportdata::SicherLW(u_.laufwerke);
    // The empty test protects fest[0]. If no drive is found either, the current directory is the
    // last resort; with ec passed, a failure there yields an empty path instead of an exception.
    const drives::Drive* d = fest.empty() ? nullptr : u_.laufwerke.find(fest[0]);
    vorschlag = d != nullptr ? fs::path(d->folder) : fs::current_path(ec);
  }
  g_->DatenPfad = vorschlag;

  // With art "J", year "24" and number "1234", for example, the sample reads AB_J24_1234.ZIP.
  Label6->setText(QStringLiteral("Vergeben Sie einen eindeutigen Dateinnamen nach einem gleichbleibenden Schema, "
                                 "z.B. Namenskürzel_Zeugnisart+Jahr_Schulnummer.ZIP") +
                  QStringLiteral("\nBeispiel: AB_") + QChar::fromLatin1(j.art) + q(j.jahr) + QStringLiteral("_") +
                  q(snr_) + QStringLiteral(".ZIP"));
  // The long wrapped text changes the height needed, so the size is settled before the form is
  // centred.
  adjustSize();
  desktop::centreForm(this);
  if (Option1->isChecked()) {
    Frame2->hide();
    Frame3->show();
  }
  Label5->clear();
  // The drive is set before the folder, since a drive change can lead to Laufwerk1_Change, which
  // moves the folder list to that drive's own folder. In the reverse order the proposal could be
  // lost.
  if (std::optional<std::string> dp = u_.laufwerke.toDrivePath(drives::normalise(vorschlag.string())))
    Laufwerk1->setzeLaufwerk((*dp)[0]);
  if (!Verzeichnis1->setzePfad(vorschlag)) Label1->setText(zeige(vorschlag));
}

void ErzDZS1::Option1_Click() {
  if (!Option1->isChecked()) return;
  Frame2->hide();
  Frame3->show();
}

void ErzDZS1::Option2_Click() {
  if (!Option2->isChecked()) return;
  Frame3->hide();
  Frame2->show();
}

// The selection is accepted only if the drive is known, ready and its folder can be opened, tested
// in that order so that d is never dereferenced when null. Otherwise the drive list returns to the
// drive of the folder still shown, if that folder lies on one.
void ErzDZS1::Laufwerk1_Change() {
  const std::optional<char> lw = Laufwerk1->laufwerk();
  const drives::Drive* d = lw ? u_.laufwerke.find(*lw) : nullptr;
  if (d != nullptr && u_.laufwerke.isReady(*lw) && Verzeichnis1->setzePfad(d->folder)) return;
  msgBox("Laufwerk nicht bereit!", msgbox::buttons::ok, msgbox::icon::none, kProgrammTitel);
  if (std::optional<std::string> dp = u_.laufwerke.toDrivePath(Verzeichnis1->pfad().string()))
    Laufwerk1->setzeLaufwerk((*dp)[0]);
}

void ErzDZS1::Verzeichnis1_Change() { Label1->setText(zeige(Verzeichnis1->pfad())); }

void ErzDZS1::Command1_Click() {
  const QString pfad = zeige(Verzeichnis1->pfad());
  desktop::InputRequest frage;
  frage.title = QStringLiteral("Verzeichnis anlegen");
  frage.prompt = QStringLiteral("Geben Sie ein neues Verzeichnis an, das als ") + q(kCrLf) +
                 QStringLiteral("Unterverzeichnis von ") + q(kCrLf) + pfad + QStringLiteral(" ") + q(kCrLf) +
                 QStringLiteral("angelegt werden soll!");
  const std::optional<QString> antwort = desktop::dialogs().input(frage);
  if (!antwort || antwort->trimmed().isEmpty()) return;
  // This text serves the error message only; the folder itself is created from the real path.
  QString anzeige = pfad;
  if (!anzeige.endsWith(QLatin1Char('\\')) && !anzeige.endsWith(QLatin1Char('/')))
    anzeige += u_.laufwerke.toDrivePath(Verzeichnis1->pfad().string()) ? QLatin1Char('\\') : QLatin1Char('/');
  const std::string name = antwort->toStdString();
  std::error_code ec;
  // A folder that exists already counts as a failure, as does one whose parent is missing.
  if (!fs::create_directory(Verzeichnis1->pfad() / name, ec) || ec) {
    msgBox("Das Verzeichnis " + (anzeige + *antwort).toStdString() + " konnte nicht angelegt werden!",
           msgbox::buttons::ok, msgbox::icon::critical, "Fehler");
    return;
  }
  Verzeichnis1->aktualisiere();
}

void ErzDZS1::Command2_Click() {
  desktop::FileRequest anfrage;
  anfrage.filter = QStringLiteral("Zipdateien (*.zip)|*.zip");
  const std::string wechsel = reportdata::SLwUFixed(u_.laufwerke);
  sicherungsDatei_ = wechsel.empty() ? std::string() : wechsel + ":\\";
  if (!wechsel.empty()) {
    // The dialog needs the real folder behind the drive letter, not the letter itself.
    if (const drives::Drive* d = u_.laufwerke.find(wechsel[0])) anfrage.folder = q(d->folder);
  }
  anfrage.fileName = q(dialogDatei_);
  // An existing archive is replaced without a question.
  anfrage.confirmOverwrite = false;
  if (std::optional<QString> gewaehlt = desktop::dialogs().saveFile(anfrage)) dialogDatei_ = gewaehlt->toStdString();
  // Runs after a cancelled dialog as well, so the previously chosen name stays in force; an empty
  // name clears the label.
  sicherungsDatei_ = dialogDatei_;
  Label5->setText(sicherungsDatei_.empty() ? QString() : zeige(sicherungsDatei_));
}

// A click can arrive in the middle of a run, when the dialog must not be closed underneath it.
void ErzDZS1::Befehl2_Click() {
  if (laeuft_) {
    abbruch_ = true;  // the run ends the program when it next lets events through
    return;
  }
  endeProgramm();
}

// ende_ is set first so that anything done() sets off already sees it. Cancelling also ends with
// Accepted, so the result code does not tell a caller that the user cancelled.
void ErzDZS1::endeProgramm() {
  ende_ = true;
  hide();
  done(QDialog::Accepted);
}

}  // namespace velun::ostrin
