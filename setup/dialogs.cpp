// The installer's dialogs. Controls are owned by their dialog (Qt parent); the
// pointers in the classes only name them.
#include "setup/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/desktop/dialogs.h"
#include "platform/fileio/cp1252.h"
#include "setup/forms.h"
#include "setup/controls.h"

namespace velun::setup {

namespace {

// The length is passed explicitly because a string_view need not end in a null character. The
// bytes are read as UTF-8, so umlauts in the captions survive.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Returns the control it was given, so a control can be created, named and added to a layout in
// one expression while keeping its own pointer type.
template <typename T>
T* benannt(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

// The label serves only as a carrier for a Tag. The explicit hide() keeps it hidden when the
// dialog is shown, since Qt shows only those children that were not hidden on purpose.
QLabel* verborgen(QWidget* parent, const char* name) {
  auto* label = benannt(new QLabel(parent), name);
  label->hide();
  return label;
}

// Cuts a drive line or a path down to letter and colon: "c: [/home/anna]" and "c:\tavix\pr\" both
// give "c:". Shorter text comes back whole, so an empty line gives an empty drive.
std::string laufwerkVon(const std::string& text) { return text.substr(0, std::min<std::size_t>(2, text.size())); }

}  // namespace

// exec() runs its own event loop until the dialog is hidden, so a plain hide() in a handler is
// enough to come back here. Its result code is dropped because the answer lies in the Tags.
void QtFormRunner::zeigeModal(QDialog& form) { form.exec(); }

// --- DrvDlg --------------------------------------------------------------------------

DrvDlg::DrvDlg(Setup12& setup, FormRunner& forms, std::string quellOrdner, QWidget* parent)
    : QDialog(parent), setup_(setup), forms_(forms), quellOrdner_(std::move(quellOrdner)) {
  setObjectName(QStringLiteral("DrvDlg"));
  setWindowTitle(qs(kDrvDlgTitel));
  setModal(true);
  auto* haupt = new QVBoxLayout(this);
  haupt->addWidget(benannt(new QLabel(qs("Laufwerk/Pfade zur Schülerdatei :"), this), "Label1"));

  // The columns of this frame match those of the lists below: Label3 shows the path of Dir1,
  // Label4 that of Dir2 and Label8 that of Dir3.
  Picture1 = benannt(new QFrame(this), "Picture1");
  auto* bild = new QGridLayout(Picture1);
  bild->addWidget(benannt(new QLabel(qs("Schülerdatei- programme"), Picture1), "Label5"), 0, 0);
  bild->addWidget(benannt(new QLabel(qs("Velun7-Runtime"), Picture1), "Label6"), 0, 1);
  bild->addWidget(benannt(new QLabel(qs("Schülerdaten"), Picture1), "Label9"), 0, 2);
  Label3 = benannt(new QLabel(Picture1), "Label3");
  Label4 = benannt(new QLabel(Picture1), "Label4");
  Label8 = benannt(new QLabel(Picture1), "Label8");
  bild->addWidget(Label3, 1, 0);
  bild->addWidget(Label4, 1, 1);
  bild->addWidget(Label8, 1, 2);
  haupt->addWidget(Picture1);

  auto* listen = new QGridLayout;
  Drive1 = benannt(new DriveList(setup_, this), "Drive1");
  Drive2 = benannt(new DriveList(setup_, this), "Drive2");
  Drive3 = benannt(new DriveList(setup_, this), "Drive3");
  Dir1 = benannt(new OrdnerListe(setup_, this), "Dir1");
  Dir2 = benannt(new OrdnerListe(setup_, this), "Dir2");
  Dir3 = benannt(new OrdnerListe(setup_, this), "Dir3");
  listen->addWidget(Drive1, 0, 0);
  listen->addWidget(Drive2, 0, 1);
  listen->addWidget(Drive3, 0, 2);
  listen->addWidget(Dir1, 1, 0);
  listen->addWidget(Dir2, 1, 1);
  listen->addWidget(Dir3, 1, 2);
  haupt->addLayout(listen);

  auto* frame1 = benannt(new QGroupBox(this), "Frame1");
  auto* optionen = new QHBoxLayout(frame1);
  // Both buttons have the same parent, which makes them exclusive: checking one unchecks the
  // other.
  Einzelpl = benannt(new QRadioButton(qs("Einzelplatz"), frame1), "Einzelpl");
  Mehrpl = benannt(new QRadioButton(qs("Mehrplatz"), frame1), "Mehrpl");
  optionen->addWidget(Einzelpl);
  optionen->addWidget(Mehrpl);
  // Set before toggled is connected, so this first choice runs no click handler.
  Einzelpl->setChecked(true);
  haupt->addWidget(frame1);

  haupt->addWidget(benannt(
      new QLabel(qs("Kreuzen Sie die Schularten an, für die Sie die Programme installiert "
                    "haben möchten."),
                 this),
      "Label7"));
  auto* arten = new QGridLayout;
  for (int i = 0; i < kAnzahlSchularten; ++i) {
    auto* box = new QCheckBox(qs(kSchulartTitel[i]), this);
    box->setObjectName(QStringLiteral("Sart(%1)").arg(i));
    // Five boxes to a row: index 7 lands in row 1, column 2, and the last index, 12, in row 2,
    // column 2.
    arten->addWidget(box, i / 5, i % 5);
    Sart[static_cast<std::size_t>(i)] = box;
  }
  haupt->addLayout(arten);

  auto* knoepfe = new QHBoxLayout;
  Command1 = benannt(new QPushButton(qs("&Installieren"), this), "Command1");
  Command2 = benannt(new QPushButton(qs("I&nformationen"), this), "Command2");
  Command3 = benannt(new QPushButton(qs("&Abbruch"), this), "Command3");
  // In a QDialog push buttons are auto-default, so Enter pressed in another control could click
  // one. Switching this off for all three means that installing takes a deliberate press.
  Command1->setAutoDefault(false);
  Command2->setAutoDefault(false);
  Command3->setAutoDefault(false);
  knoepfe->addWidget(Command1);
  knoepfe->addWidget(Command2);
  knoepfe->addWidget(Command3);
  haupt->addLayout(knoepfe);

  outButton = verborgen(this, "outButton");
  outPath = verborgen(this, "outPath");
  inDrive = verborgen(this, "inDrive");

  // Connected only now that the labels, lists and boxes used by the handlers exist. Changes the
  // lists made during their own construction therefore reach no handler.
  Drive1->onChange = [this] { Drive1_Change(); };
  Drive2->onChange = [this] { Drive2_Change(); };
  Drive3->onChange = [this] { Drive3_Change(); };
  Dir1->onChange = [this] { Dir1_Change(); };
  Dir2->onChange = [this] { Dir2_Change(); };
  Dir3->onChange = [this] { Dir3_Change(); };
  // toggled is sent by both buttons when the choice moves, once with false and once with true.
  // Only the button that was switched on runs its handler.
  connect(Einzelpl, &QRadioButton::toggled, this, [this](bool an) {
    if (an) Einzelpl_Click();
  });
  connect(Mehrpl, &QRadioButton::toggled, this, [this](bool an) {
    if (an) Mehrpl_Click();
  });
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });

  Form_Load();
}

// The child controls are deleted by the QWidget base class, after the members of this class are
// gone. A callback running then would use destroyed strings and counters.
DrvDlg::~DrvDlg() {
  // No change handler may run while the controls go.
  for (DriveList* d : {Drive1, Drive2, Drive3}) d->onChange = nullptr;
  for (OrdnerListe* d : {Dir1, Dir2, Dir3}) d->onChange = nullptr;
}

// The range is checked while the index is still signed, because a negative value would turn into a
// huge array index in the cast. An unknown index is ignored.
void DrvDlg::setzeSchulart(int index, bool angekreuzt) {
  if (index < 0 || index >= kAnzahlSchularten) return;
  Sart[static_cast<std::size_t>(index)]->setChecked(angekreuzt);
}

bool DrvDlg::schulartAngekreuzt(int index) const {
  if (index < 0 || index >= kAnzahlSchularten) return false;
  return Sart[static_cast<std::size_t>(index)]->isChecked();
}

// Fills the labels once by hand, since the lists got their first folders before their callbacks
// were set. After that the Dir handlers keep them up to date.
void DrvDlg::Form_Load() {
  Picture1->hide();
  Label3->setText(qs(Dir1->path()));
  Label4->setText(qs(Dir2->path()));
  Label8->setText(qs(Dir3->path()));
}

// Runs for a click in the list as well as for a setPath from Drive1_Change, so the label follows
// both.
void DrvDlg::Dir1_Change() { Label3->setText(qs(Dir1->path())); }
void DrvDlg::Dir2_Change() { Label4->setText(qs(Dir2->path())); }
void DrvDlg::Dir3_Change() { Label8->setText(qs(Dir3->path())); }

// The Tag must be set before hide(), because hiding ends the modal loop and the caller then reads
// the answer. The dialog itself stays alive, with its Tags and boxes still readable.
void DrvDlg::beende(std::string_view tag) {
  setTag(outButton, tag);
  hide();
}

// Chooses the drive of the folder that the list accepted last. When setPath refused the new drive,
// the list still holds its former folder, so this leads back to the former drive. With no folder
// yet there is nothing to go back to.
void DrvDlg::laufwerkZurueck(DriveList* drive, OrdnerListe* dir) {
  // Runs the drive's handler again for the old drive (once: a failure there too
  // ends it).
  if (!dir->path().empty()) (void)drive->setDrive(dir->path());
}

// The counter limits nesting: the first call runs at depth 0, a call caused by laufwerkZurueck
// runs at depth 1, and one nested deeper returns at once. Without it two unusable drives could
// call each other forever.
void DrvDlg::Drive1_Change() {
  if (drive1Tiefe_ > 1) return;
  ++drive1Tiefe_;
  // Lowers the counter on every way out of the function, including the early returns. A missed
  // decrement would in time make the handler ignore all changes.
  struct Ende {
    int& tiefe;
    ~Ende() { --tiefe; }
  } ende{drive1Tiefe_};
  const std::string d = laufwerkVon(Drive1->drive());
  // A bare "c:" stands for the drive's current folder, so this tests whether the drive can be used
  // before ErzVerzPfad is called for it.
  if (!Dir1->setPath(d)) return laufwerkZurueck(Drive1, Dir1);
  if (!setup_.ErzVerzPfad(d + "\\tavix\\pr")) return beende("exit");
  if (!Dir1->setPath(d + "\\tavix\\pr")) return laufwerkZurueck(Drive1, Dir1);
  Dir1->refresh();
  // In this mode the other two drives follow the first. Each setDrive that changes its list runs
  // Drive2_Change or Drive3_Change, which need "\tavix" and "\tavix\pr"; both exist by now, as
  // Dir1 has just accepted the deeper one.
  if (Einzelpl->isChecked()) {
    (void)Drive2->setDrive(d);
    (void)Drive3->setDrive(d);
    // Parents come before their subfolders. For "c:" the last path is "c:\tavix\pr\berichte", one
    // level below the folder shown in Dir1.
    for (const char* unter : {"\\tavix", "\\tavix\\pr", "\\tavix\\pr\\berichte"}) {
      if (!setup_.ErzVerzPfad(d + unter)) return beende("exit");
    }
  }
  dialogPfad_ = d + "\\tavix\\pr";
  std::string antwort;
  // The dialog passes itself as SchulartAuswahl, the interface through which setzeSchulart ticks
  // boxes. The outcome comes back in `antwort`, and "exit" there closes the dialog as a cancel
  // does.
  setup_.LadeSchularten(*this, dialogPfad_, antwort);
  if (antwort == "exit") beende("exit");
}

// Uses the same depth limit as Drive1_Change, with a counter of its own so that a change passed on
// by Drive1 is not blocked.
void DrvDlg::Drive2_Change() {
  if (drive2Tiefe_ > 1) return;
  ++drive2Tiefe_;
  struct Ende {
    int& tiefe;
    ~Ende() { --tiefe; }
  } ende{drive2Tiefe_};
  const std::string d = laufwerkVon(Drive2->drive());
  // No folder is created here: a drive without "\tavix" is refused. The second setPath is tried
  // only after the first one succeeded.
  if (!Dir2->setPath(d) || !Dir2->setPath(d + "\\tavix")) return laufwerkZurueck(Drive2, Dir2);
  Dir2->refresh();
}

void DrvDlg::Drive3_Change() {
  if (drive3Tiefe_ > 1) return;
  ++drive3Tiefe_;
  struct Ende {
    int& tiefe;
    ~Ende() { --tiefe; }
  } ende{drive3Tiefe_};
  const std::string d = laufwerkVon(Drive3->drive());
  // Like Drive2_Change, but the folder that must already exist is "\tavix\pr".
  if (!Dir3->setPath(d) || !Dir3->setPath(d + "\\tavix\\pr")) {
    return laufwerkZurueck(Drive3, Dir3);
  }
  Dir3->refresh();
}

// Leaves Drive1 as the one visible drive choice. The hidden lists keep their values and still
// follow later changes of Drive1.
void DrvDlg::Einzelpl_Click() {
  Picture1->hide();
  Dir1->hide();
  Drive2->hide();
  Dir2->hide();
  Drive3->hide();
  Dir3->hide();
}

// With Einzelpl unchecked, Drive1_Change no longer passes its drive on, so the second and third
// drive have to be chosen here by the user.
void DrvDlg::Mehrpl_Click() {
  Picture1->show();
  Dir1->show();
  Drive2->show();
  Dir2->show();
  Drive3->show();
  Dir3->show();
}

// Closes the dialog only when a school type is ticked and the path is valid, or when the user
// cancels the message. In the other cases it stays open with the focus on Drive1.
void DrvDlg::Command1_Click() {
  bool eine = false;
  for (const QCheckBox* box : Sart) eine = eine || box->isChecked();
  if (!eine) {
    const msgbox::answer a = desktop::msgBox(kKeineSchulart, msgbox::buttons::okCancel,
                                             msgbox::icon::exclamation, kDrvDlgTitel);
    if (a == msgbox::answer::cancel) return beende("exit");
    Drive1->setFocus();
    return;
  }
  // Built from the drive alone: the line "c: [/home/anna]" gives "c:\tavix\pr\". Unlike the value
  // set in Drive1_Change, this one ends in a backslash.
  dialogPfad_ = laufwerkVon(Drive1->drive()) + "\\tavix\\pr\\";
  setTag(inDrive, laufwerkVon(dialogPfad_));
  if (setup_.IsValidPath(dialogPfad_, laufwerkVon(dialogPfad_))) {
    // outPath is filled only on acceptance, and before beende, because the caller may read the
    // Tags as soon as the dialog is hidden.
    setTag(outPath, dialogPfad_);
    beende("continue");
    return;
  }
  desktop::msgBox(kKeinGueltigerPfad, msgbox::buttons::ok, msgbox::icon::exclamation,
                  windowTitle().toStdString());
  Drive1->setFocus();
}

// The notes window lives on the stack until the modal call returns. It is destroyed before its
// parent, so Qt does not delete it a second time.
void DrvDlg::Command2_Click() {
  InstHinw hinweise(setup_, quellOrdner_, this);
  forms_.zeigeModal(hinweise);
}

void DrvDlg::Command3_Click() { beende("exit"); }

// QDialog::reject hides the dialog and so ends the modal loop, which is why the Tag is written
// first.
void DrvDlg::reject() {
  setTag(outButton, "exit");
  QDialog::reject();
}

// --- DateienF --------------------------------------------------------------------------

DateienF::DateienF(Setup12& setup, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DateienF"));
  setWindowTitle(qs("Dateien im Verzeichnis"));
  setModal(true);
  auto* haupt = new QVBoxLayout(this);
  // Pairs of object name and text. The order of the rows is the order on screen, so Label2 stands
  // last despite its number.
  const char* texte[][2] = {
      {"Label1",
       "Die aufgelisteten Berichte wurden für die neue Version der Schülerdatei überarbeitet. "
       "In der Liste können Sie die Berichte auswählen, die für Ihre Schule"},
      {"Label3", "nicht"},
      {"Label4",
       "übernommen werden sollen (ratsam nur für Berichte, die Sie selber geändert haben)."},
      {"Label5", "Im Zweifelsfall wählen Sie keinen Bericht aus der Liste aus!"},
      {"Label2", "Drücken Sie dann den Button Ok."},
  };
  for (const auto& t : texte) {
    auto* label = benannt(new QLabel(qs(t[1]), this), t[0]);
    label->setWordWrap(true);
    haupt->addWidget(label);
  }
  setMinimumWidth(480);
  File1 = benannt(new DateiListe(setup, this), "File1");
  // Only the pattern is chosen here. The folder stays as the DateiListe constructor left it until
  // setPath is called on File1.
  File1->setPattern("*.AHR");
  haupt->addWidget(File1);
  auto* knoepfe = new QHBoxLayout;
  Command1 = benannt(new QPushButton(qs("&Ok"), this), "Command1");
  Command2 = benannt(new QPushButton(qs("&Abbruch"), this), "Command2");
  Command1->setAutoDefault(false);
  Command2->setAutoDefault(false);
  knoepfe->addWidget(Command1);
  knoepfe->addWidget(Command2);
  haupt->addLayout(knoepfe);
  outButton = verborgen(this, "outButton");
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
}

// Writing the empty Tag also clears an "exit" left by an earlier showing. The selection in File1
// stays readable, as hiding destroys nothing.
void DateienF::Command1_Click() {
  setTag(outButton, "");
  hide();
}

void DateienF::Command2_Click() {
  setTag(outButton, "exit");
  hide();
}

// Sets the same answer as Command2_Click, again before the base class hides the dialog.
void DateienF::reject() {
  setTag(outButton, "exit");
  QDialog::reject();
}

// --- InstHinw ----------------------------------------------------------------------------

InstHinw::InstHinw(Setup12& setup, std::string quellOrdner, QWidget* parent)
    : QDialog(parent), setup_(setup), quellOrdner_(std::move(quellOrdner)) {
  setObjectName(QStringLiteral("InstHinw"));
  setWindowTitle(qs("Installationshinweise"));
  setModal(true);
  auto* haupt = new QVBoxLayout(this);
  Text1 = benannt(new QPlainTextEdit(qs("Text1"), this), "Text1");
  Text1->setReadOnly(true);
  haupt->addWidget(Text1);
  Command1 = benannt(new QPushButton(qs("&gelesen"), this), "Command1");
  haupt->addWidget(Command1);
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  Form_Load();
}

// A number of zero or less means the file was not opened. The function then leaves both the window
// and text_ at "Text1".
void InstHinw::Form_Load() {
  const std::int16_t nummer = setup_.DateiOeffnen(quellOrdner_ + kHinweisDatei, DateiModus::eingabe);
  if (nummer <= 0) return;
  std::string text;
  try {
    fileio::FileTable& files = setup_.files();
    while (!files.eof(nummer)) {
      // The file holds Windows-1252 text, while text_ and qs work with UTF-8, so each line is
      // converted as it is read.
      text += fileio::cp1252ToUtf8(files.lineInput(nummer).text);
      text += "\r\n";
    }
  } catch (const fileio::FileError&) {
    // The lines read so far are shown.
  }
  // Stands after the try block so that the number is given back after a read error as well as at
  // the normal end.
  setup_.files().close(nummer);
  // text_ keeps the text with its CR LF line ends; only the copy shown in the window goes through
  // displayText.
  text_ = text;
  Text1->setPlainText(desktop::displayText(qs(text_)));
}

void InstHinw::Command1_Click() { hide(); }

// --- messageDlg ----------------------------------------------------------------------------

MessageDlg::MessageDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("messageDlg"));
  auto* haupt = new QVBoxLayout(this);
  // The label starts empty, and the window is not made modal here. Whoever creates it sets the
  // text.
  Label1 = benannt(new QLabel(this), "Label1");
  haupt->addWidget(Label1);
}

}  // namespace velun::setup
