// The import program run offscreen over data sets built with the record-file
// library: the main form, the class selection, DZS1.TXT and TCLASSZ against golden
// files, cancelling, and the hand-over recorded by a stand-in key service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "datensatz.h"
#include "export/lib/importer.h"
#include "export/tests/sechsklassen.h"
#include "import/forms/frmmvaus.h"
#include "import/forms/ostrel.h"
#include "import/forms/zuruecks.h"
#include "import/lib/dzs1.h"
#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/keysend/recording.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"

namespace velun::ostrel {
namespace {

using namespace ostreltest;
using Call = keysend::RecordingWindowKeys::Call;

// The variable must be set by whatever starts the tests, because getenv answers null without it
// and a path cannot be made from null.
fs::path quellen() { return fs::path(std::getenv("VELUN_TEST_SOURCE_DIR")); }
fs::path fixtures() { return quellen() / "tests" / "fixtures"; }

// Compares with a golden file; VELUN_UPDATE_GOLDEN=1 rewrites it instead.
void vergleicheGolden(const std::string& ist, const fs::path& golden) {
  // In this mode nothing is compared and the test passes, so the rewritten file has to be read
  // before it is kept.
  if (const char* u = std::getenv("VELUN_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    schreibeDatei(golden, ist);
    return;
  }
  // The assertion leaves only this helper. The calling test is marked as failed but carries on.
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(ist, leseDatei(golden)) << "differs from " << golden;
}

// Runs `schritt` on the modal form of type T as soon as it is shown (looking again
// every 10 ms, at most 200 times).
// The looking ends with `solange`: a step still waiting when its test ends must not
// run in the next test of the same process, on that test's form.
template <class T>
void imModal(QObject& solange, std::function<void(T&)> schritt, int versuche = 200) {
  // The step is copied into the timer, because this function returns before the timer fires. What
  // the step itself refers to belongs to the test and must outlive it, which is why `solange` is
  // the context object: once it is destroyed, Qt drops the pending call.
  QTimer::singleShot(10, &solange, [&solange, schritt, versuche] {
    // The cast gives null when no modal form is open and also when one of another type is in
    // front, so both cases mean looking again.
    auto* w = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (w == nullptr) {
      // After the last try, about two seconds in, the step is dropped without a failure. A test
      // therefore has to notice in some other way that its step did not run, by a flag or by how
      // the form ended.
      if (versuche > 0) imModal<T>(solange, schritt, versuche - 1);
      return;
    }
    schritt(*w);
  });
}

// Has to be called before the click that opens the dialog: that click blocks in the dialog's own
// event loop, and it is this loop that fires the timer.
void imDialog(QObject& solange, std::function<void(ZurueckS&)> schritt) {
  imModal<ZurueckS>(solange, std::move(schritt));
}

// Rows count from 0 and must exist, since item() answers null beyond the list. The rows are added
// to what is already selected.
void waehle(ZurueckS& z, std::initializer_list<int> zeilen) {
  auto* liste = z.findChild<QListWidget*>(QStringLiteral("List1"));
  for (int r : zeilen) liste->item(r)->setSelected(true);
}

// The click runs the connected slots before it returns, so a test may check their effects in the
// next statement.
void klick(QWidget& w, const char* name) { w.findChild<QPushButton*>(QString::fromLatin1(name))->click(); }

// One machine: drive C: in a scratch folder, the program in C:\Tavix\Ostrel.
struct Maschine {
  // `dir` stands first because the paths are built from it. `lauf` stands last and is thus
  // destroyed first, which cancels waiting steps while everything they refer to still exists.
  test::TempDir dir{"velun-ostrel-"};
  fs::path c = dir.path() / "c";
  fs::path prog = c / "Tavix" / "Ostrel";
  desktop::ScriptedDialogs dialoge;
  keysend::RecordingWindowKeys tasten;
  Umgebung u;
  QTimer notbremse;
  QObject lauf;  // lives as long as the test: pending steps end with it

  Maschine() {
    // The application object has to exist before the timer is started and before a form is made.
    desktop::testApp();
    fs::create_directories(prog);
    u.laufwerke = drives::DriveTable({{'C', c.string(), drives::DriveType::fixed}});
    // The same folder as `prog`, written as the program sees it: C: is mapped to the scratch
    // folder `c`.
    u.programmOrdner = "C:\\Tavix\\Ostrel";
    u.tasten = &tasten;
    // February 2026 falls into the report kind 'Z' of the year 26, which fits the folder name
    // Daten_Z26 used by most tests.
    u.datum = {2026, 2, 15};
    // No test may wait forever on a modal form.
    notbremse.setSingleShot(true);
    // Closes all modal forms from the front one backwards, since a dialog may lie over the main
    // form. A test that hangs then fails at its checks after a minute instead of blocking the run.
    QObject::connect(&notbremse, &QTimer::timeout, [] {
      while (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    notbremse.start(60000);
  }

  /// A data set in `ordner` (relative to C:'s folder), with the code table in the
  /// program folder.
  void datensatz(const fs::path& ordner, const char* schulart, const std::function<void(SetBauer&)>& inhalt) {
    fs::create_directories(c / ordner);
    reportdata::NonInteractiveDialogs still;
    MvGlobal b(still, c / ordner, prog);
    SetBauer bauer(b, schulart);
    inhalt(bauer);
    bauer.fertig();
  }

  // The name is written in mixed case on purpose: the program must find the file without regard to
  // case. In Tavix/MV, beside the program folder, it supplies the suggested data path.
  void tclassz(const fs::path& ordner, const std::string& inhalt) {
    fs::create_directories(c / ordner);
    schreibeDatei(c / ordner / "Tclassz", inhalt);
  }
};

// The fixture set: a grammar school with three classes and every remark source.
void goldenerSatz(SetBauer& b) {
  b.klassen({{"5A", 'A'}, {"6/1", '-'}, {"7C", 'C'}});
  b.bemerkText("A1", "", "***** arbeitet gut mit.", "***** arbeitet gut mit.", "er arbeitet gut mit.",
               "sie arbeitet gut mit.");
  b.bemerkText("A2", "", "Er ist * hilfsbereit.", "Sie ist * hilfsbereit.", "er ist hilfsbereit.",
               "sie ist hilfsbereit.");
  b.bemerkText("A3", "", "+++++s Mitarbeit ist vorbildlich.", "", "", "");
  b.anrede("H", "Herr");
  b.anrede("K", "keine");
  b.schueler(1234, "Huber", "Anna", "5A", [&](Satz& s) {
    s.setText(rd::dzsn::kGeschlecht, "W");
    s.setI32(216, -42);
    s.setI16(440, -5);
    s.setI16(442, 3);
    s.setRaw(fpos(2), "1a ");
    s.setRaw(fpos(5), "12345.........................");
    s.setRaw(fpos(35), " 2 +3  -  4 x");
    s.setRaw(fpos(51), "abcdEF");
    s.setRaw(fpos(216), "q\tr");
    s.setText({439, 1}, "K");
    s.setRaw(444, "1  22 333 4  ");
    // The length is given explicitly because the bytes contain NULs, at which a plain literal
    // would end.
    s.setRaw(460, std::string("\x01\x00\xff\xff\x00\x80\x10\x27", 8));
    s.setText({468, 2}, "ab");
    s.setText({472, 4}, " 12 ");
    s.setText({484, 8}, "14022026");
    s.setText({492, 4}, "Text");
    s.setText({496, 8}, "        ");
    s.setText({504, 1}, "3");
    s.setRaw(518, "1 3x  9");
    s.setText({525, 106}, "Bemerkung zum Fach, die weit laenger ist als zehn Zeichen");
    s.setText({631, 4}, "A1");
    s.setText({639, 6}, "xy");
    s.setText({204, 3}, " p ");
    s.setI16(651, 17);
    b.persoenlich(s, "Anna liest gern.\r\nSie schreibt * ordentlich.", Bemerkung::erste);
    s.set(fpos(219), 'J');  // second remark: the rich-text file
    b.persoenlich(s, "Drittes Wort", Bemerkung::dritte);
  });
  // Names are stored in Windows-1252, so ü is the single byte \xFC here. The name of the remark
  // file on disk has the same letter in UTF-8.
  b.schueler(1235, "M\xFCller", "J\xFCrgen", "5A", [&](Satz& s) {
    s.set(fpos(57), 'J');  // first remark: the rich-text file
    s.set(505, '\x07');
    s.setText({504, 1}, "9");
    s.setRaw(518, "1234567");
  });
  b.schueler(1236, "Schmidt", "Max", "5A", [&](Satz& s) {
    s.set(fpos(1), 'J');
    s.setText(rd::dzsn::kAnrede, "H");
    s.setText(rd::dzsn::kTitelVor, "Dr.");
    // This remark is assembled from the numbered texts above. Entry 2 follows a text that ends in
    // a full stop, entry 0 is an empty one in between, and entry 3 carries the mark '<'.
    SetBauer::gebaut(s, {{1, '0'}, {2, '0'}, {0, '0'}, {3, '<'}});
  });
  b.schueler(2001, "\xD6zdemir", "Ali", "6/1", [&](Satz& s) { s.set(fpos(57), 'J'); });
  b.schueler(2002, "Wei\xDF", "Tom", "6/1", [&](Satz& s) {
    b.persoenlich(s,
                  "Tom hat sich in diesem Halbjahr sehr bemueht und seine Leistungen in allen Faechern "
                  "deutlich verbessert.",
                  Bemerkung::erste);
  });
}

// The main form on `m` with Command2 clicked, and in the dialog it opens the first line
// chosen and Command1 clicked; answers how the form ended.
FrmMvaus::Ende uebergibDieErsteKlasse(Maschine& m) {
  FrmMvaus form(m.u);
  imDialog(m.lauf, [&](ZurueckS& z) {
    waehle(z, {0});
    klick(z, "Command1");
  });
  // Returns only when the dialog has been closed, so ende() gives the final state.
  form.Command2_Click();
  return form.ende();
}

// The folder must exist already, so this follows datensatz. copy_file throws if a file of that
// name is there, so a set cannot be given these files twice.
void rtfDateien(const fs::path& daten) {
  for (const auto& e : fs::directory_iterator(fixtures() / "rtf")) fs::copy_file(e.path(), daten / e.path().filename());
}

// The complete path through the program: the suggestion from Tclassz, the choice of classes, the
// two files, and the request to the other program. No message box may appear on the way.
TEST(Ostrel, GoldenRunWritesDZS1AndTclasszAndHandsOver) {
  Maschine m;
  const fs::path daten = fs::path("Daten") / "Daten_Z26";
  m.datensatz(daten, "GY", goldenerSatz);
  rtfDateien(m.c / daten);
  m.tclassz("Tavix/MV", "C:\\DATEN\\DATEN_Z26\\\r\n");

  FrmMvaus form(m.u);
  // The suggestion keeps the final backslash, while the label shows the folder without it.
  EXPECT_EQ(form.vorschlag(), "C:\\DATEN\\DATEN_Z26\\");
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("C:\\DATEN\\DATEN_Z26"));
  EXPECT_EQ(form.findChild<QComboBox*>(QStringLiteral("Drive1"))->currentText(), QStringLiteral("c:"));
  std::vector<QString> klassen;
  imDialog(m.lauf, [&](ZurueckS& z) {
    auto* liste = z.findChild<QListWidget*>(QStringLiteral("List1"));
    for (int i = 0; i < liste->count(); ++i) klassen.push_back(liste->item(i)->text());
    // Label2 is hidden at first. It appears when Command1 is clicked with nothing selected, which
    // a later test checks.
    EXPECT_FALSE(z.findChild<QLabel*>(QStringLiteral("Label2"))->isVisible());
    EXPECT_EQ(liste->selectedItems().size(), 0);
    // Chosen from the last row to the first, so that the order of clicking differs from the order
    // of the list. The golden file fixes the order of the lines.
    waehle(z, {2, 1, 0});
    klick(z, "Command1");
  });
  form.Command2_Click();

  EXPECT_EQ(klassen, (std::vector<QString>{QStringLiteral("5A      "), QStringLiteral("6/1     "),
                                           QStringLiteral("7C      ")}));
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::uebergeben);
  vergleicheGolden(leseDatei(m.prog / "DZS1.TXT"), fixtures() / "DZS1.TXT.golden");
  vergleicheGolden(leseDatei(m.prog / "TCLASSZ"), fixtures() / "TCLASSZ.golden");
  // The window is activated first and the keys are sent second. Without the activation they would
  // go to whichever window is in front.
  EXPECT_EQ(m.tasten.calls(),
            (std::vector<Call>{{Call::Kind::activate, "Pupra Zentrale"}, {Call::Kind::sendKeys, "%(Zr)"}}));
  EXPECT_EQ(m.dialoge.records().size(), 0u);
}

// Both ways out of the dialog must act alike: the Command2 button and the close box. A class is
// selected beforehand, so it is the way out and not an empty selection that prevents the
// hand-over.
TEST(Ostrel, CancelAndTheCloseBoxHandNothingOver) {
  for (bool schliessfeld : {false, true}) {
    Maschine m;
    m.datensatz("Daten_Z26", "GY", goldenerSatz);
    m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
    // A file of an earlier run must not be handed over.
    schreibeDatei(m.prog / "DZS1.TXT", "alt\r\n");
    FrmMvaus form(m.u);
    imDialog(m.lauf, [&](ZurueckS& z) {
      waehle(z, {0});
      if (schliessfeld)
        z.close();
      else
        klick(z, "Command2");
    });
    form.Command2_Click();
    EXPECT_EQ(form.ende(), FrmMvaus::Ende::abgebrochen) << schliessfeld;
    // The value -1 marks the cancelled selection in the shared globals.
    EXPECT_EQ(form.global().KeineTextDaten, -1);
    EXPECT_TRUE(m.tasten.calls().empty()) << schliessfeld;
    // The file of the earlier run stays as it was. Cancelling neither deletes nor rewrites it.
    EXPECT_EQ(leseDatei(m.prog / "DZS1.TXT"), "alt\r\n");
  }
}

TEST(Ostrel, NoClassSelectedKeepsTheSelectionOpen) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  m.dialoge.expect(desktop::ExpectedMessage{.text = "Keine Klassen ausgewählt!",
                                            .title = "Externe Zeugnisdatei",
                                            .buttons = msgbox::buttons::ok,
                                            .icon = msgbox::icon::none});
  FrmMvaus form(m.u);
  // One step covers both clicks. The first meets an empty selection, and the dialog must survive
  // its message box for the second to be possible.
  imDialog(m.lauf, [&](ZurueckS& z) {
    klick(z, "Command1");
    EXPECT_TRUE(z.isVisible());
    // isVisibleTo asks whether the label would show within the dialog, so the answer depends on
    // the label's own state.
    EXPECT_TRUE(z.findChild<QLabel*>(QStringLiteral("Label2"))->isVisibleTo(&z));
    EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT"));
    waehle(z, {2});  // the empty class: a file without lines
    klick(z, "Command1");
  });
  form.Command2_Click();
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::uebergeben);
  // The empty class is a valid choice: DZS1.TXT is created with no bytes in it and is still handed
  // over.
  EXPECT_EQ(leseDatei(m.prog / "DZS1.TXT"), "");
}

TEST(Ostrel, AFolderWithoutDataSetIsRefusedAndTheFormStaysOpen) {
  Maschine m;
  fs::create_directories(m.c / "Leer");
  m.tclassz("Tavix/MV", "C:\\Leer\\\r\n");
  m.dialoge.expect(desktop::ExpectedMessage{.text = "keine Datendatei von Brevio!",
                                            .title = "Daten von externen Zeugnisprogramm",
                                            .buttons = msgbox::buttons::ok,
                                            .icon = msgbox::icon::critical});
  FrmMvaus form(m.u);
  form.Command2_Click();
  // The refusal leaves the form open for another folder. TCLASSZ is missing as well, so a folder
  // that was refused is not noted down.
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::offen);
  EXPECT_FALSE(fs::exists(m.prog / "TCLASSZ"));
  form.Command3_Click();
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::abgebrochen);
  EXPECT_TRUE(m.tasten.calls().empty());
}

TEST(Ostrel, AMissingWindowIsReportedAfterDZS1IsWritten) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  // Makes the recorded service report that the window is missing, whereupon only the activation
  // may be recorded and no keys.
  m.tasten.activateOutcome = keysend::outcome::windowNotFound;
  bool geschriebenVorMeldung = false;
  m.dialoge.expect(desktop::ExpectedMessage{
      .text = "Die Datei DZS1.TXT ist geschrieben, aber Pupra konnte nicht zur Übernahme aufgefordert werden "
              "(Fenster \"Pupra Zentrale\": das Fenster ist nicht geöffnet).\r\nStarten Sie die Übernahme in "
              "Pupra selbst.",
      .title = "Ostrel",
      .icon = msgbox::icon::exclamation});
  FrmMvaus form(m.u);
  imDialog(m.lauf, [&](ZurueckS& z) {
    waehle(z, {1});
    klick(z, "Command1");
    // Evaluated directly after the click: DZS1.TXT is already there while no message has been
    // shown yet. The user can rely on the statement in the message that the file is written.
    geschriebenVorMeldung = fs::exists(m.prog / "DZS1.TXT") && m.dialoge.records().empty();
  });
  form.Command2_Click();
  EXPECT_TRUE(geschriebenVorMeldung);
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::nichtUebergeben);
  EXPECT_EQ(m.tasten.calls(), (std::vector<Call>{{Call::Kind::activate, "Pupra Zentrale"}}));
  const std::string dzs1 = leseDatei(m.prog / "DZS1.TXT");
  // Row 1 is the class 6/1 with its two students, which gives two lines.
  EXPECT_EQ(std::count(dzs1.begin(), dzs1.end(), '\n'), 2);
}

TEST(Ostrel, ADamagedSetEndsTheProgramWithItsMessage) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  // Müller is second in 5A and takes the first remark from a file, so this is the name looked for.
  // The content does not begin with the rich-text signature. The failure comes after Huber's
  // fields, and no partial DZS1.TXT may remain.
  schreibeDatei(m.c / "Daten_Z26" / "Z_5A_2_M\xC3\xBCller_1.RTF", "kaputt");
  m.dialoge.expect(desktop::ExpectedMessage{
      .text = "Die Bemerkungsdatei Z_5A_2_Müller_1.RTF ist beschädigt (keine RTF-Datei)!",
      .title = "Externe Zeugnisdatei",
      .icon = msgbox::icon::critical});
  EXPECT_EQ(uebergibDieErsteKlasse(m), FrmMvaus::Ende::fehler);
  EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT"));
  EXPECT_TRUE(m.tasten.calls().empty());
}

TEST(Ostrel, AClassDirectoryCutInsideAClassIsReportedWhenTheSetIsRead) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  // The second class keeps 5 of its 10 bytes: its name, without its number.
  fs::resize_file(m.c / "Daten_Z26" / "KLAVERN.PNT", 15);
  bool angeboten = false;
  // This step should not run. It is there so that a dialog shown by mistake is closed again and
  // the test fails at its checks instead of waiting.
  imDialog(m.lauf, [&](ZurueckS& z) {
    angeboten = true;
    klick(z, "Command2");
  });
  m.dialoge.expect(desktop::ExpectedMessage{
      .text = "KLAVERN.PNT: Klasse 2 ist unvollständig (5 von 10 Bytes). Der Datenbestand ist beschädigt!",
      .title = "Daten von externen Zeugnisprogramm",
      .icon = msgbox::icon::critical});
  FrmMvaus form(m.u);
  form.Command2_Click();
  EXPECT_FALSE(angeboten) << "no class of a damaged directory is offered";
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::fehler);
  // The expected message was really shown, not merely allowed.
  EXPECT_EQ(m.dialoge.pending(), 0u);
  EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT"));
  EXPECT_TRUE(m.tasten.calls().empty());
}

// The copy: bytes 120-121 of KLALISTN.PNT (5A's first student) copied over
// bytes 122-123 (its second), so that 5A lists Huber Anna twice and Müller Jürgen
// not at all. Handing 5A over would give Anna two lines and leave Jürgen out.
TEST(Ostrel, AClassListThatBreaksWithTheStudentsIsReportedWhenTheSetIsRead) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  const fs::path listen = m.c / "Daten_Z26" / "KLALISTN.PNT";
  std::string bytes = leseDatei(listen);
  // Two bytes replace two, so the file keeps its size and each entry still names an existing
  // student. Only a comparison of the lists with the student records can find this.
  bytes.replace(122, 2, bytes.substr(120, 2));
  schreibeDatei(listen, bytes);
  bool angeboten = false;
  // If the dialog did open, the step would go through with the hand-over, and the checks below
  // would then see the file and the keys.
  imDialog(m.lauf, [&](ZurueckS& z) {
    angeboten = true;
    waehle(z, {0});
    klick(z, "Command1");
  });
  m.dialoge.expect(desktop::ExpectedMessage{
      .text = "Die Klassenlisten (KLALISTN.PNT) passen nicht zu den Schülern (DZSN.PNT):\r\n"
              "Klasse 5A: Huber Anna (Nr. 1234) steht zweimal in der Klassenliste (an 1. und 2. Stelle).\r\n"
              "Klasse 5A: Müller Jürgen (Nr. 1235) steht in keiner Klassenliste.\r\n"
              "Der Datenbestand ist beschädigt!",
      .title = "Daten von externen Zeugnisprogramm",
      .icon = msgbox::icon::critical});
  FrmMvaus form(m.u);
  form.Command2_Click();
  EXPECT_FALSE(angeboten) << "no class of a set with damaged lists is offered";
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::fehler);
  EXPECT_EQ(m.dialoge.pending(), 0u);
  EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT"));
  EXPECT_TRUE(m.tasten.calls().empty());
}

// Sets the export program made from 150 students in 6 classes, damaged so that
// each file stays whole and only the references between them are wrong. With
// class 5a chosen, no student of 6a may be handed over under 5a's name: the set is
// refused when it is read, with the fault named, and nothing is handed over.
TEST(Ostrel, AClassDirectoryOrListThatLeadsToAnotherClassIsRefused) {
  namespace sk = sechsklassen;
  test::TempDir vorlage{"velun-ostrel-sechs-"};
  // The set is made once through the export side. Each case damages a copy of its own, so the
  // cases cannot affect one another.
  sk::baue(vorlage.path() / "exporte", vorlage.path() / "daten", vorlage.path() / "prog");
  const std::string verzeichnis =
      "Das Klassenverzeichnis (KLAVERN.PNT) passt nicht zu den Klassenlisten (KLALISTN.PNT):\r\n";
  const std::string schluss = "Der Datenbestand ist beschädigt!";
  // Gives one message line for each class from `von` to the last one. Classes count from 1 and the
  // name table from 0, hence k - 1. A directory cut to 10 bytes keeps one entry, so the lines then
  // start at class 2.
  auto ohneEintrag = [](int von) {
    std::string s;
    for (int k = von; k <= sk::kKlassen; ++k)
      s += "Klasse " + std::to_string(k) + " (" + sk::kKlassenNamen[k - 1] +
           ") der Klassenlisten fehlt im Klassenverzeichnis.\r\n";
    return s;
  };
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> beschaedige;
    std::string meldung;  // empty: the set is sound and 5a is handed over
  };
  const std::vector<Case> faelle = {
      {"the sound set", [](const fs::path&) {}, ""},
      {"the first students of 5a and 6a swapped in KLALISTN.PNT", sk::ersteSchuelerGetauscht,
       "Die Klassenlisten (KLALISTN.PNT) passen nicht zu den Schülern (DZSN.PNT):\r\n"
       "Klasse 5a: Krüger Paul (Nr. 5026) gehört zur Klasse 6a.\r\n"
       "Klasse 6a: Hartmann Käthe (Nr. 5001) gehört zur Klasse 5a.\r\n" + schluss},
      {"the class numbers of 5a and 6a swapped in KLAVERN.PNT", sk::klassenNummernGetauscht,
       verzeichnis + "Klasse 1 (5a) trägt die Klassennummer 2.\r\nKlasse 2 (6a) trägt die Klassennummer 1.\r\n" +
           schluss},
      {"directory entry 2 renamed from 6a to 5a", sk::zweiteKlasseUmbenannt,
       verzeichnis + "Klasse 2 (5a) trägt den Namen der Klasse 1.\r\n" + schluss},
      {"KLAVERN.PNT cut to 0 bytes", [](const fs::path& d) { sk::verzeichnisGekuerzt(d, 0); },
       verzeichnis + ohneEintrag(1) + schluss},
      {"KLAVERN.PNT cut to its first entry", [](const fs::path& d) { sk::verzeichnisGekuerzt(d, 10); },
       verzeichnis + ohneEintrag(2) + schluss},
  };
  for (const Case& c : faelle) {
    Maschine m;
    const fs::path daten = m.c / "Daten_Z26";
    // Copies the files of the folder and creates the target. Folders inside it would not be
    // copied.
    fs::copy(vorlage.path() / "daten", daten);
    c.beschaedige(daten);
    m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
    bool angeboten = false;
    imDialog(m.lauf, [&](ZurueckS& z) {
      angeboten = true;
      waehle(z, {0});
      klick(z, "Command1");
    });
    // Only a damaged set may announce a message. For the sound one nothing is expected.
    if (!c.meldung.empty())
      m.dialoge.expect(desktop::ExpectedMessage{
          .text = c.meldung, .title = "Daten von externen Zeugnisprogramm", .icon = msgbox::icon::critical});
    FrmMvaus form(m.u);
    form.Command2_Click();
    EXPECT_EQ(m.dialoge.pending(), 0u) << c.was;
    if (!c.meldung.empty()) {
      EXPECT_FALSE(angeboten) << c.was << ": no class of a damaged set is offered";
      EXPECT_EQ(form.ende(), FrmMvaus::Ende::fehler) << c.was;
      EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT")) << c.was;
      EXPECT_TRUE(m.tasten.calls().empty()) << c.was;
      continue;
    }
    // The sound set: 5a's 25 students, numbers 5001 to 5025, in list order.
    ASSERT_EQ(form.ende(), FrmMvaus::Ende::uebergeben);
    const std::string dzs1 = leseDatei(m.prog / "DZS1.TXT");
    std::string nummern;
    // A line begins with a quote and a blank, so the four digits start at p + 2. The search for
    // the next line relies on CR LF at the end of each one; after the last, p equals the size and
    // the loop ends.
    for (size_t p = 0; p < dzs1.size(); p = dzs1.find("\r\n", p) + 2) nummern += dzs1.substr(p + 2, 4) + " ";
    std::string erwartet;
    for (int i = 1; i <= sk::kJeKlasse; ++i) erwartet += std::to_string(5000 + i) + " ";
    EXPECT_EQ(nummern, erwartet);
  }
}

TEST(Ostrel, DZS1ThatCannotBeCreatedEndsTheProgramAfterItsBox) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  // A folder of this name prevents the file from being created, whatever rights the user has.
  fs::create_directory(m.prog / "DZS1.TXT");  // in the way of the file
  // The first box is answered with retry and the obstacle remains, so the same box must come
  // again. Cancelling the second one ends the program.
  m.dialoge.expect(desktop::ExpectedMessage{.title = "Disk Error",
                                            .buttons = msgbox::buttons::retryCancel,
                                            .answer = msgbox::answer::retry});
  m.dialoge.expect(desktop::ExpectedMessage{.title = "Disk Error", .answer = msgbox::answer::cancel});
  EXPECT_EQ(uebergibDieErsteKlasse(m), FrmMvaus::Ende::fehler);
  // Clearing up after the failure must not remove what the program did not create.
  EXPECT_TRUE(fs::is_directory(m.prog / "DZS1.TXT"));
  EXPECT_TRUE(m.tasten.calls().empty());
}

TEST(Ostrel, EscapeOnTheMainFormEndsWithoutHandOver) {
  Maschine m;
  m.datensatz("Daten_Z26", "GY", goldenerSatz);
  m.tclassz("Tavix/MV", "C:\\Daten_Z26\\\r\n");
  FrmMvaus form(m.u);
  // Qt turns the Escape key into reject(), so the call stands for the key press.
  form.reject();
  EXPECT_EQ(form.ende(), FrmMvaus::Ende::abgebrochen);
  EXPECT_FALSE(fs::exists(m.prog / "TCLASSZ"));
  EXPECT_FALSE(fs::exists(m.prog / "DZS1.TXT"));
  EXPECT_TRUE(m.tasten.calls().empty());
}

TEST(Vorschlag, MarvoInstallationsOfTheReportKindAndYear) {
  Maschine m;
  // No data-path file beside the program: the drives are searched.
  m.tclassz("Tavix/A", "C:\\X\\DATEN_J25\\\r\n");
  // An empty file will do, as only its name is searched for.
  schreibeDatei(m.c / "Tavix/A/Marvo.exe", "");
  // The whole line is the path, a comma included.
  m.tclassz("Tavix/B/Sub", "C:\\Y,Z\\Daten_Z26\\\r\n");
  schreibeDatei(m.c / "Tavix/B/Sub/marvo.exe", "");
  // The folder has to exist for Label4 to show it; otherwise the label would fall back on the
  // drive root.
  fs::create_directories(m.c / "Y,Z" / "Daten_Z26");
  FrmMvaus form(m.u);
  // Both installations are listed, but only the second names a folder ending in Daten_Z26, which
  // fits February 2026. The path is cut neither at the comma nor elsewhere.
  EXPECT_EQ(form.vorschlag(), "C:\\Y,Z\\Daten_Z26\\");
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("C:\\Y,Z\\Daten_Z26"));
  auto* list1 = form.findChild<QListWidget*>(QStringLiteral("List1"));
  ASSERT_EQ(list1->count(), 2);
  EXPECT_EQ(list1->item(0)->text(), QStringLiteral("C:\\Tavix\\A\\"));
  EXPECT_EQ(list1->item(1)->text(), QStringLiteral("C:\\Tavix\\B\\Sub\\"));
  // Marvo's folder beside the program was created.
  EXPECT_TRUE(fs::is_directory(m.c / "Tavix" / "MV"));

  // The folder MV exists by now but holds no Tclassz, so the drives are searched again. With no
  // match the suggestion is the bare drive, and the label shows its root.
  m.u.datum = {2025, 9, 15};  // J26: neither matches
  FrmMvaus spaeter(m.u);
  EXPECT_EQ(spaeter.vorschlag(), "C:");
  EXPECT_EQ(spaeter.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("C:\\"));
}

// The suggestion keeps the path as it was read, though the folder is gone. Only the label moves to
// the root, because it shows a folder that can be opened.
TEST(Vorschlag, AGoneFolderGivesItsDrivesRoot) {
  Maschine m;
  m.tclassz("Tavix/MV", "C:\\Weg\\DATEN_Z26\\\r\n");
  FrmMvaus form(m.u);
  EXPECT_EQ(form.vorschlag(), "C:\\Weg\\DATEN_Z26\\");
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("C:\\"));
}

TEST(Laufwerke, ADriveThatCannotBeReadIsSetBack) {
  Maschine m;
  // D: is in the table, but the folder behind it does not exist, which makes the drive unreadable.
  m.u.laufwerke = drives::DriveTable({{'C', m.c.string(), drives::DriveType::fixed},
                                      {'D', (m.dir.path() / "fehlt").string(), drives::DriveType::removable}});
  m.tclassz("Tavix/MV", "C:\\Tavix\\\r\n");
  m.dialoge.expect(desktop::ExpectedMessage{.text = "Laufwerk nicht bereit!", .title = "Ostrel"});
  FrmMvaus form(m.u);
  auto* drive1 = form.findChild<QComboBox*>(QStringLiteral("Drive1"));
  // The change is handled within this call: the message appears and the box is back on c: when it
  // returns. The folder shown must not change with it.
  drive1->setCurrentIndex(drive1->findText(QStringLiteral("d:")));
  EXPECT_EQ(drive1->currentText(), QStringLiteral("c:"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("C:\\Tavix"));
}

TEST(Ostrel, StartFormRunsTheMainFormModally) {
  Maschine m;
  OstrelStart start(m.u);
  bool gesehen = false;
  // Arranged before Form_Load, which blocks until the main form has ended and then passes on how
  // it ended. The flag proves that the form was really shown.
  imModal<FrmMvaus>(m.lauf, [&](FrmMvaus& f) {
    gesehen = true;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Daten aus externem Zeugnisprogramm"));
    klick(f, "Command3");
  });
  EXPECT_EQ(start.Form_Load(), FrmMvaus::Ende::abgebrochen);
  EXPECT_TRUE(gesehen);
  EXPECT_EQ(start.windowTitle(), QStringLiteral("Daten aus externem Zeugnisprogramm"));
}

// The export side's importers build the school, classes and remark texts from the
// student-file application's exports; students with personal remarks are added
// as the student importer stores them; the report-card program adds rich-text
// remark files; the import program puts every remark in its field.
TEST(Rundreise, ExportedSetWithRemarkFilesComesBackInTheFields) {
  Maschine m;
  const fs::path daten = m.c / "Zeugnis" / "Daten_Z26";
  const fs::path exporte = m.dir.path() / "exporte";
  fs::create_directories(daten);
  fs::create_directories(exporte);
  // Taken from the tests of the export side, so that both programs are held to the same files.
  for (const char* f : {"SDZS1.TXT", "KDZS1.TXT", "ZBEM.TXT"})
    fs::copy_file(quellen() / ".." / "export" / "tests" / "fixtures" / f, exporte / f);
  {
    reportdata::NonInteractiveDialogs still;
    MvGlobal b(still, daten, m.prog);
    // The importers write into the open record files, so these have to be opened first.
    reportdata::OeffneDatenDateien(b);
    exportlib::ExportRun lauf{b, exporte, {}};
    int16_t flag = 0;
    exportlib::ImportSchule(lauf, flag);
    exportlib::ImportKlassen(lauf, flag);
    exportlib::ImportBemerkungen(lauf, flag);
    ASSERT_EQ(flag, 0);
    // No school type is passed, since the school and the classes come from the importers here and
    // the builder only adds students.
    SetBauer bauer(b, nullptr);
    bauer.schueler(501, "Adler", "Ada", "5A", [](Satz& s) {
      s.set(fpos(57), 'J');
      s.set(fpos(219), 'J');
    });
    bauer.schueler(502, "Berg", "Ben", "5A", [&](Satz& s) {
      bauer.persoenlich(s, "Ben rechnet sicher.", Bemerkung::erste);
      s.set(fpos(219), 'J');
    });
    bauer.schueler(601, "Cramer", "Cleo", "6/1", [&](Satz& s) { s.set(fpos(57), 'J'); });
    // Finishes the set inside the block, before the form opens the same folder.
    bauer.fertig();
  }
  // What the report-card program writes back.
  schreibeDatei(daten / "Z_5A_1_Adler_1.RTF", "{\\rtf1\\ansi Ada liest viel.\\par Sie malt gern.\\par}");
  schreibeDatei(daten / "Z_5A_1_Adler_0.RTF", "{\\rtf1\\ansi Versetzt.\\par}");
  schreibeDatei(daten / "Z_5A_2_Berg_0.RTF", "{\\rtf1\\ansi Ben \\'fcbt * flei\\'dfig.}");
  schreibeDatei(daten / "Z_6-1_1_Cramer_1.RTF", "{\\rtf1\\ansi Cleo singt.}");
  // The folder is called Zeugnis/Daten_Z26 on disk. The path in capitals must lead there all the
  // same.
  m.tclassz("Tavix/MV", "C:\\ZEUGNIS\\DATEN_Z26\\\r\n");

  FrmMvaus form(m.u);
  imDialog(m.lauf, [&](ZurueckS& z) {
    waehle(z, {0, 1});
    klick(z, "Command1");
  });
  form.Command2_Click();
  ASSERT_EQ(form.ende(), FrmMvaus::Ende::uebergeben);
  const std::string text = leseDatei(m.prog / "DZS1.TXT");
  std::vector<std::vector<std::string>> zeilen;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find("\r\n", p);
    std::string z = text.substr(p, e - p);
    std::vector<std::string> felder;
    // Splitting at tabs is reliable because a tab inside a field is replaced by a blank when the
    // line is made. The substr leaves out both quotes: for `" 501"` with q = 0 and t = 6 it takes
    // 4 characters from position 1.
    for (size_t q = 0; q <= z.size();) {
      size_t t = z.find('\t', q);
      if (t == std::string::npos) t = z.size();
      felder.push_back(z.substr(q + 1, t - q - 2));
      q = t + 1;
    }
    zeilen.push_back(felder);
    p = e + 2;
  }
  ASSERT_EQ(zeilen.size(), 3u);
  for (const auto& z : zeilen) ASSERT_EQ(z.size(), 96u);
  // The school type from the exports decides where the first remark goes.
  const std::string art = form.global().ALDATZSatz.text(rd::aldatz::kSchulart);
  const bool bsRs = rd::trim(art) == "BS" || rd::trim(art) == "RS";
  // Index 4 is field 5 and index 8 is field 9. For BS and RS the first remark goes in front of the
  // second in field 9.
  auto erste = [&](size_t i) { return bsRs ? zeilen[i][8] : zeilen[i][4]; };
  EXPECT_EQ(zeilen[0][0], " 501");
  // Compares only the beginning of 29 characters, because for BS and RS the second remark follows
  // in the same field.
  EXPECT_EQ(erste(0).substr(0, 29), "Ada liest viel.#Sie malt gern");
  EXPECT_EQ(zeilen[1][0], " 502");
  EXPECT_NE(erste(1).find("Ben rechnet sicher."), std::string::npos);
  EXPECT_NE(zeilen[1][8].find("Ben \xFC" "bt *flei\xDFig."), std::string::npos);
  EXPECT_EQ(zeilen[2][0], " 601");
  EXPECT_NE(erste(2).find("Cleo singt."), std::string::npos);
  // Only for the other school types does field 9 hold the second remark alone, so only there can
  // it be compared as a whole.
  if (!bsRs) {
    EXPECT_EQ(zeilen[0][8], "Versetzt.");
    EXPECT_EQ(zeilen[1][8], "Ben \xFC" "bt *flei\xDFig.");
  }
  EXPECT_EQ(leseDatei(m.prog / "TCLASSZ"), "C:\\ZEUGNIS\\DATEN_Z26\\\r\n");
}

}  // namespace
}  // namespace velun::ostrel
