/*
 * Lets the user pick a data folder and carries that choice through to the keys sent to another
 * application. The constructor builds the widgets, sets the callbacks and runs Form_Load, which
 * asks vorschlagSuchen for a start folder. A new drive moves the folder list, and a new folder
 * refreshes the label and the file list. Command2_Click then checks, records, loads, runs the
 * class selection and calls uebergeben, with g_ carrying the shared state between the steps. Once
 * the folder check is passed, its exits lead through beenden, which stores the result in ende_ and
 * closes the form.
 */
#include "import/forms/frmmvaus.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "import/forms/zuruecks.h"
#include "import/lib/dzs1.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "platform/fileio/fileerror.h"
#include "platform/fileio/names.h"
#include "reportdata/codecs.h"
#include "reportdata/folders.h"
#include "reportdata/loadset.h"

namespace velun::ostrel {

namespace {

QString qt(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Why the hand-over did not reach the student-file application, in German.
std::string grund(keysend::outcome o) {
  switch (o) {
    case keysend::outcome::windowNotFound: return "das Fenster ist nicht geöffnet";
    case keysend::outcome::noDisplay: return "keine grafische Oberfläche vorhanden";
    case keysend::outcome::noTool: return "das Programm xdotool fehlt";
    case keysend::outcome::timedOut: return "keine Antwort in der vorgesehenen Zeit";
    case keysend::outcome::badKeys: return "ungültige Tastenfolge";
    // Both leave the switch for the general text below. uebergeben asks for a reason only when the
    // outcome is not done.
    case keysend::outcome::failed:
    case keysend::outcome::done: break;
  }
  return "Fehler beim Senden";
}

}  // namespace

// g_ receives dialoge_ in its constructor, so dialoge_ must stay declared before g_ in the class:
// members are built in order of declaration.
FrmMvaus::FrmMvaus(Umgebung& umgebung, QWidget* parent)
    : QDialog(parent), u_(umgebung), g_(dialoge_, {}, {}) {
  g_.programmTitel = kProgrammTitel;
  setObjectName(QStringLiteral("frmMvaus"));
  setWindowTitle(qt(kFormTitel));

  auto* frame3 = new QGroupBox(QStringLiteral("Pfad der Zeugnisdaten"), this);
  frame3->setObjectName(QStringLiteral("Frame3"));
  drive1_ = new DriveList(u_.laufwerke, frame3);
  drive1_->setObjectName(QStringLiteral("Drive1"));
  dir1_ = new OrdnerListe(u_.laufwerke, frame3);
  dir1_->setObjectName(QStringLiteral("Dir1"));
  file1_ = new DateiListe(u_.laufwerke, frame3);
  file1_->setObjectName(QStringLiteral("File1"));
  label4_ = new QLabel(frame3);
  label4_->setObjectName(QStringLiteral("Label4"));
  auto* label2 = new QLabel(QStringLiteral("fertige Zeugnisdaten nach Pupra exportieren "), this);
  label2->setObjectName(QStringLiteral("Label2"));
  label6_ = new QLabel(this);
  label6_->setObjectName(QStringLiteral("Label6"));
  label6_->setWordWrap(true);
  label7_ = new QLabel(this);
  label7_->setObjectName(QStringLiteral("Label7"));
  list1_ = new QListWidget(this);
  list1_->setObjectName(QStringLiteral("List1"));
  // List1 and List2 are never put into a layout; vorschlagSuchen uses them as storage for its hits
  // and drives.
  list1_->hide();
  list2_ = new QListWidget(this);
  list2_->setObjectName(QStringLiteral("List2"));
  list2_->hide();
  auto* command2 = new QPushButton(QStringLiteral("&Ok"), this);
  command2->setObjectName(QStringLiteral("Command2"));
  auto* command3 = new QPushButton(QStringLiteral("&Abbrechen"), this);
  command3->setObjectName(QStringLiteral("Command3"));
  // Push buttons in a QDialog are auto-default, so without this Enter pressed in one of the lists
  // would click a button.
  command2->setAutoDefault(false);
  command3->setAutoDefault(false);

  auto* rahmen = new QVBoxLayout(frame3);
  rahmen->addWidget(drive1_);
  auto* listen = new QHBoxLayout;
  listen->addWidget(dir1_);
  listen->addWidget(file1_);
  rahmen->addLayout(listen);
  rahmen->addWidget(label4_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label2);
  layout->addWidget(frame3);
  layout->addWidget(label6_);
  layout->addWidget(label7_);
  auto* knoepfe = new QHBoxLayout;
  knoepfe->addWidget(command2);
  knoepfe->addWidget(command3);
  layout->addLayout(knoepfe);

  // Set before Form_Load, whose setDrive and setPath calls already rely on these callbacks.
  drive1_->laufwerkGeaendert = [this] { Drive1_Change(); };
  dir1_->pfadGeaendert = [this] { Dir1_Change(); };
  connect(command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
  Form_Load();
}

// Returns a full folder path, a bare drive such as "C:", or an empty text when no source gives
// anything. Reads art_, which must be set beforehand.
std::string FrmMvaus::vorschlagSuchen() {
  // Marvo's folder beside the program's folder; its data-path file wins.
  const std::string marvo = MarvoOrdnerVon(u_.programmOrdner);
  if (std::optional<std::filesystem::path> lokal = LokalerPfad(u_.laufwerke, marvo))
    reportdata::LegeVerzeichnisAn(*lokal);
  if (std::optional<std::string> p = TclasszPfad(u_.laufwerke, marvo)) return *p;

  // Marvo's installations on the fixed drives.
  list2_->clear();
  for (char c : ErmLWFix(u_.laufwerke)) list2_->addItem(QString(QChar::fromLatin1(c)));
  list1_->clear();
  for (int i = 0; i < list2_->count(); ++i) {
    const std::string tavix = list2_->item(i)->text().toStdString() + ":\\Tavix";
    if (!OrdnerDa(u_.laufwerke, tavix)) continue;
    // Lives for one pass of the loop, so drives without the folder do not show it.
    desktop::WaitCursor sanduhr;
    for (const std::string& f : SucheDatei(u_.laufwerke, tavix, kMarvoExe, [] { desktop::letEventsThrough(); }))
      list1_->addItem(QString::fromStdString(f));
  }
  // The first hit whose recorded path fits art_ wins. The path found beside the program's folder
  // above is taken without this test.
  for (int i = 0; i < list1_->count(); ++i) {
    std::optional<std::string> p = TclasszPfad(u_.laufwerke, list1_->item(i)->text().toStdString());
    if (p && PasstZuBerichtsart(*p, art_)) return *p;
  }
  // An empty answer stays empty instead of becoming a lone ":".
  const std::string fest = reportdata::SicherLW(u_.laufwerke);
  return fest.empty() ? std::string() : fest + ":";
}

void FrmMvaus::Form_Load() {
  // Must come before vorschlagSuchen, which compares the paths it finds with art_.
  art_ = ErmBerichtsart(u_.datum.monat, u_.datum.jahr);
  adjustSize();
  desktop::centreForm(this);
  vorschlag_ = vorschlagSuchen();
  const QString vorschlag = QString::fromStdString(vorschlag_);
  // The drive goes first: for "D:\daten" a change to "D:" runs Drive1_Change, which puts the
  // folder list at the root of D, and the setPath below then moves it to the folder. In the other
  // order the root would replace the folder.
  drive1_->setDrive(vorschlag.left(2));
  // A proposed folder that is gone gives its drive's root.
  if (!dir1_->setPath(vorschlag)) dir1_->setPath(vorschlag.left(2));
  label4_->setText(dir1_->path());
  file1_->setPath(dir1_->path());
  g_.ProgPfad = LokalerPfad(u_.laufwerke, ProgPfadVon(u_.programmOrdner)).value_or(std::filesystem::path());
  label6_->setText(desktop::displayText(
      qt("ACHTUNG\r\nBei der Übernahme der Bemerkungstexte von Marvo in die Datenbank von Pupra werden alle "
         "Schriften automatisch in die Systemschrift von Pupra umgesetzt (ASCII-Text).")));
  label7_->setText(qt("Es gehen damit alle Formatierung etc. verloren!"));
}

void FrmMvaus::Dir1_Change() {
  label4_->setText(dir1_->path());
  file1_->setPath(dir1_->path());
}

void FrmMvaus::Drive1_Change() {
  // A failed setPath leaves the folder list as it was, so its path still names the last usable
  // drive.
  if (dir1_->setPath(drive1_->drive())) return;
  desktop::msgBox("Laufwerk nicht bereit!", msgbox::buttons::ok, msgbox::icon::none, kProgrammTitel);
  // Set without a callback. With "C:\daten" shown and an unready drive chosen, the list returns to
  // "c:"; a callback here would run this method again and move the folder list to "C:\".
  drive1_->setDriveStill(dir1_->path().left(2));
}

void FrmMvaus::Command2_Click() {
  const std::string ordner = dir1_->path().toStdString();
  const Bytes datenPfad = DatenPfadText(ordner);
  // The folder the user chose; its upper-cased text is what TCLASSZ records.
  const std::optional<std::filesystem::path> lokal = LokalerPfad(u_.laufwerke, ordner);
  // The test of lokal comes first because the second half dereferences it. This is the one exit
  // that leaves the form open for another choice.
  if (!lokal || !fileio::fileExistsNoCase(*lokal / kAldatzName)) {
    desktop::msgBox("keine Datendatei von Brevio!", msgbox::buttons::ok, msgbox::icon::critical, kDatenTitel);
    return;
  }
  // Set only after the check, so a refused folder never gets into g_.
  g_.DatenPfad = *lokal;
  try {
    SchreibeTCLASSZ(g_, datenPfad);
    reportdata::LadeDaten(g_, g_.KeineTextDaten);
  } catch (const reportdata::EndProgram&) {
    beenden(Ende::fehler);
    return;
  } catch (const std::exception& e) {
    // Closed before the box, so that no file stays open while it waits for the user.
    g_.dateien.closeAll();
    desktop::msgBox(e.what(), msgbox::buttons::ok, msgbox::icon::critical, kDatenTitel);
    beenden(Ende::fehler);
    return;
  }
  bool fehler = false;
  {
    ZurueckS auswahl(g_, this);
    // Cleared after the dialog is constructed and before it runs, so a value other than 0 below
    // was set during exec.
    g_.KeineTextDaten = 0;
    auswahl.exec();
    fehler = auswahl.fehlgeschlagen();
  }
  // Any value other than 0 ends without a hand-over; fehler then separates a failure from a
  // cancelled selection.
  if (g_.KeineTextDaten != 0) {
    g_.dateien.closeAll();
    beenden(fehler ? Ende::fehler : Ende::abgebrochen);
    return;
  }
  // Files are closed before the keys go out, because the receiver may start reading at once and
  // beenden closes them only afterwards.
  g_.dateien.closeAll();
  uebergeben();
}

void FrmMvaus::uebergeben() {
  // Without a key service the outcome is noTool, and the pointer is not touched again, since
  // sendKeys needs a done from activate. That condition also keeps the keys from going out when
  // the window was not reached.
  keysend::outcome o = u_.tasten != nullptr ? u_.tasten->activate(kPupraFenster) : keysend::outcome::noTool;
  if (o == keysend::outcome::done) {
    desktop::letEventsThrough();
    o = u_.tasten->sendKeys(kPupraTasten);
  }
  if (o != keysend::outcome::done) {
    desktop::msgBox(std::string("Die Datei DZS1.TXT ist geschrieben, aber Pupra konnte nicht zur Übernahme "
                                "aufgefordert werden (Fenster \"") +
                        kPupraFenster + "\": " + grund(o) + ").\r\nStarten Sie die Übernahme in Pupra selbst.",
                    msgbox::buttons::ok, msgbox::icon::exclamation, kProgrammTitel);
    beenden(Ende::nichtUebergeben);
    return;
  }
  beenden(Ende::uebergeben);
}

void FrmMvaus::Command3_Click() {
  g_.dateien.closeAll();
  beenden(Ende::abgebrochen);
}

void FrmMvaus::beenden(Ende e) {
  // Set before closing: a reject() that follows then no longer finds offen and does not go through
  // Command3_Click, which would replace the result with abgebrochen.
  ende_ = e;
  // Several callers have already closed the files, so closeAll has to bear repeated calls.
  g_.dateien.closeAll();
  QDialog::reject();
  close();
}

void FrmMvaus::reject() {
  // Escape and the close box end the program as "&Abbrechen" does.
  if (ende_ == Ende::offen) {
    // Comes back through beenden, which calls the base class's reject directly and so does not
    // recurse into this one.
    Command3_Click();
    return;
  }
  QDialog::reject();
}

}  // namespace velun::ostrel
