// The export program's forms, run offscreen over the fixture exports with the
// scripted answerer: folder and archive targets, cancelling, a missing export.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "export/app/erzdzs1.h"
#include "export/app/ordnerliste.h"
#include "export/app/ostrin.h"
#include "export/tests/exporttesting.h"
#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/testsupport/testsupport.h"
#include "platform/zip/zipcontrol.h"
#include "reportdata/check.h"
#include "reportdata/dump.h"

namespace fs = std::filesystem;
using velun::desktop::ExpectedFile;
using velun::desktop::ExpectedInput;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
using velun::drives::DriveTable;
using velun::drives::DriveType;
using velun::ostrin::ErzDZS1;
using velun::ostrin::Umgebung;
namespace mb = velun::msgbox;

namespace {

// Whether text is prefix, then the temporary folder C:\tempaq- with its six made-up
// letters or digits, then suffix.
bool namesTheTemporaryFolder(const std::string& text, const std::string& prefix, const std::string& suffix) {
  // The length is checked first, so the comparisons and the iterator below stay inside text. With
  // an empty prefix and a suffix of backslash, CR and LF the sum is 10 + 6 + 3 = 19 characters.
  const std::string folder = "C:\\tempaq-";
  const std::size_t nameLength = 6;
  if (text.size() != prefix.size() + folder.size() + nameLength + suffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.compare(prefix.size(), folder.size(), folder) != 0) return false;
  const auto name = text.begin() + static_cast<std::ptrdiff_t>(prefix.size() + folder.size());
  const bool alphanumeric = std::all_of(name, name + static_cast<std::ptrdiff_t>(nameLength), [](char c) {
    // isalnum needs a value that is not negative, hence the unsigned char; the test against 0x80
    // keeps non-ASCII letters out whatever the locale.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isalnum(u) != 0;
  });
  return alphanumeric && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

using velun::exporttest::dump;
using velun::exporttest::fixtures;
using velun::exporttest::kHeute;
using velun::exporttest::readFile;

// Sorted, because directory_iterator gives its entries in no fixed order and the lists are
// compared whole.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(folder)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// One fixture student belongs to class 9Z, which the class directory does not know. He is left out
// and the run goes on, so a test that takes the fixture students through the import has to expect
// this box.
const ExpectedMessage kUnbekannteKlasse{.text = "Falscher Klassenname: 9Z      \r\nSchüler wird nicht eingeordnet!",
                                        .title = "externes Zeugnisprogramm"};
const ExpectedMessage kSchluss{.text = "Der Datenbestand hat kein Passwort!\r\n",
                               .title = "",
                               .icon = mb::icon::information};

// A machine: drive C: (fixed) with the program in \Tavix\Export and Marvo in
// \Tavix\MV, drive A: (removable), and the exports.
struct Maschine {
  // root comes first because the paths below are built from it. Members are destroyed in reverse
  // order, so config goes before the folder it points to.
  velun::test::TempDir root{"ostrin"};
  velun::test::ScopedEnv config{"VELUN_CONFIG_DIR", root.sub("config")};
  fs::path c = root.path() / "c";
  fs::path stick = root.path() / "stick";
  fs::path exports = root.path() / "exports";
  fs::path marvo = c / "Tavix" / "MV";

  Maschine() {
    velun::desktop::testApp();
    fs::create_directories(c / "Tavix" / "Export");
    fs::create_directories(marvo);
    fs::create_directories(stick);
    fs::create_directories(exports);
    // The run looks for this file to place Tclassz beside it; ExistingSetAndMissingMarvo removes
    // it to bring up the file dialog.
    std::ofstream(marvo / "Marvo.exe") << "MZ";
    // Copies, because a run deletes the exports it has read.
    for (const auto& e : fs::directory_iterator(fixtures()))
      if (e.path().extension() == ".TXT") fs::copy_file(e.path(), exports / e.path().filename());
  }
  Umgebung umgebung() const {
    Umgebung u;
    u.exportPfad = exports;
    // The parent of this folder is \Tavix, so the proposal lands in \Tavix\MV.
    u.progPfad = c / "Tavix" / "Export";
    // The drive letters stand for scratch folders. The forms show and write paths such as
    // "C:\Tavix\MV", while the tests check the same places through c and stick.
    u.laufwerke = DriveTable({{'A', stick.string(), DriveType::removable}, {'C', c.string(), DriveType::fixed}});
    u.heute = kHeute;
    return u;
  }
  // The temporary folder has a made-up name, so it is found by its beginning directly under drive
  // C:; rfind with position 0 matches only at the start.
  std::vector<fs::path> temporaere() const {
    std::vector<fs::path> t;
    for (const auto& e : fs::directory_iterator(c))
      if (e.path().filename().string().rfind("tempaq", 0) == 0) t.push_back(e.path());
    return t;
  }
};

// SRDZS1.TXT with `n` students of class 5A: the fixture's first student, each with
// his own number and surname.
std::string schuelerExport(int n) {
  const std::string vorlage = readFile(fixtures() / "SRDZS1.TXT");
  const std::string zeile = vorlage.substr(0, vorlage.find("\r\n"));
  // nach2 is the second TAB. The text from there on is copied with the TAB, so student 1 becomes
  // 5001, "Name1" and the template's columns from the third on.
  const size_t nach1 = zeile.find('\t'), nach2 = zeile.find('\t', nach1 + 1);
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += std::to_string(5000 + i) + "\t\"Name" + std::to_string(i) + "\"" + zeile.substr(nach2) + "\r\n";
  return out;
}

// Finds a control by object name and type. A miss is recorded with the name before null is
// returned, as the callers use the pointer straight away.
template <class T>
T* control(ErzDZS1& f, const char* name) {
  T* w = f.findChild<T*>(QString::fromLatin1(name));
  if (w == nullptr) ADD_FAILURE() << "no control " << name;
  return w;
}

}  // namespace

TEST(Ostrin, FormOpensWithTheProposedFolder) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  EXPECT_EQ(f.windowTitle(), "Daten an externes Zeugnisprogramm");
  // Three characters: GsZusatz asks for a fourth, so the proposed folder is Daten_Z25 without
  // "_GS".
  EXPECT_EQ(f.schulart(), "VSG");
  EXPECT_EQ(f.schulnummer(), "12345");
  EXPECT_TRUE(control<QRadioButton>(f, "Option2")->isChecked());
  EXPECT_EQ(control<QRadioButton>(f, "Option1")->text(), "gepackt (z.B. Diskette)");
  EXPECT_EQ(control<QPushButton>(f, "Befehl1")->text(), "&Ok");
  EXPECT_EQ(control<QPushButton>(f, "Befehl2")->text(), "&Abbruch");
  EXPECT_EQ(control<QGroupBox>(f, "Frame2")->title(), "Pfad der Zeugnisdaten");
  EXPECT_EQ(control<QLabel>(f, "Label1")->text(), "C:\\Tavix\\MV\\Daten_Z25");
  EXPECT_TRUE(fs::is_directory(m.c / "Tavix" / "MV" / "Daten_Z25"));
  for (const char* n : {"Frame1", "Laufwerk1", "Verzeichnis1", "Command1", "Label2", "Frame3", "Command2", "Label5",
                        "Label6", "Label7", "Bezeichnung1", "Label3", "Label4", "List1", "ProgressBar1",
                        "CMDialog1", "BSZipX1"})
    EXPECT_NE(f.findChild<QObject*>(QString::fromLatin1(n)), nullptr) << n;
  control<QRadioButton>(f, "Option1")->setChecked(true);
  // isHidden tells a control's own state; isVisible would be false throughout, since the test
  // never shows the form.
  EXPECT_TRUE(control<QGroupBox>(f, "Frame2")->isHidden());
  EXPECT_FALSE(control<QGroupBox>(f, "Frame3")->isHidden());
  control<QRadioButton>(f, "Option2")->setChecked(true);
  EXPECT_FALSE(control<QGroupBox>(f, "Frame2")->isHidden());
  EXPECT_TRUE(control<QGroupBox>(f, "Frame3")->isHidden());
  // The archive chosen without a name: the run does not start.
  control<QRadioButton>(f, "Option1")->setChecked(true);
  script.expect(ExpectedMessage{.text = "Name der Sicherungsdatei fehlt!", .title = "Datensicherung"});
  f.Befehl1_Click();
  EXPECT_FALSE(f.programmEndet());
  EXPECT_EQ(namesIn(m.exports).size(), 9u);
}

TEST(Ostrin, FolderTarget) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  script.expect(kUnbekannteKlasse).expect(kSchluss);
  control<QPushButton>(f, "Befehl1")->click();
  EXPECT_TRUE(f.programmEndet());
  EXPECT_EQ(script.pending(), 0u);
  const fs::path daten = m.c / "Tavix" / "MV" / "Daten_Z25";
  EXPECT_EQ(dump(daten), readFile(fixtures() / "lauf.dump"));
  // The path is written as the user's drive path, with a closing backslash and a line end, not as
  // the scratch path.
  EXPECT_EQ(readFile(m.marvo / "Tclassz"), "C:\\Tavix\\MV\\Daten_Z25\\\r\n");
  EXPECT_TRUE(fs::is_empty(m.exports)) << "the exports are deleted";
  EXPECT_TRUE(m.temporaere().empty());
}

TEST(Ostrin, ZipTarget) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  control<QRadioButton>(f, "Option1")->setChecked(true);
  const fs::path archiv = m.stick / "AB_Z25_12345.ZIP";
  // The expectation has to stand before the click, because the file dialog opens inside it. It
  // starts in the folder behind drive A:.
  script.expect(ExpectedFile{.save = true,
                             .folder = QString::fromStdString(m.stick.string()),
                             .filter = "Zipdateien (*.zip)|*.zip",
                             .answer = QString::fromStdString(archiv.string())});
  control<QPushButton>(f, "Command2")->click();
  EXPECT_EQ(f.sicherungsDatei(), archiv.string());
  // The user sees the archive as a drive path.
  EXPECT_EQ(control<QLabel>(f, "Label5")->text().toStdString(), "A:\\AB_Z25_12345.ZIP");

  script.expect(kUnbekannteKlasse)
      .expect(ExpectedMessage{.text = "Zeugnisdaten wurden zur Weitergabe an Brevio gepackt\r\nund nach: "
                                      "A:\\AB_Z25_12345.ZIP kopiert.",
                              .title = "Datensicherung",
                              .icon = mb::icon::exclamation})
      .expect(kSchluss);
  control<QPushButton>(f, "Befehl1")->click();
  EXPECT_TRUE(f.programmEndet());
  EXPECT_EQ(script.pending(), 0u);
  EXPECT_EQ(control<QProgressBar>(f, "ProgressBar1")->value(), 100);

  // The archive holds the set; unpacked it dumps as the golden text.
  velun::zip::ZipControl zip;
  ASSERT_EQ(zip.openForReading(archiv), velun::zip::zipStatus::ok);
  std::vector<std::string> entries;
  for (int i = 0; i < zip.entryCount(); ++i) entries.push_back(zip.entryName(i));
  std::sort(entries.begin(), entries.end());
  const fs::path entpackt = m.root.path() / "entpackt";
  zip.setWorkingFolder(entpackt);
  ASSERT_EQ(zip.extractAll(), velun::zip::zipStatus::ok);
  ASSERT_EQ(zip.close(), velun::zip::zipStatus::ok);
  // Equal name lists also show that the entries carry no folder part, since namesIn lists bare
  // file names.
  EXPECT_EQ(entries, namesIn(entpackt));
  EXPECT_GE(entries.size(), 15u);
  EXPECT_EQ(dump(entpackt), readFile(fixtures() / "lauf.dump"));

  EXPECT_TRUE(m.temporaere().empty()) << "nothing is left of the temporary folder";
  const std::string tclassz = readFile(m.marvo / "Tclassz");
  // Even for an archive Tclassz names the folder in which the set was built, although it is gone
  // by now. Its name differs from run to run, so only its pattern is checked.
  EXPECT_TRUE(namesTheTemporaryFolder(tclassz, "", "\\\r\n")) << tclassz;
  EXPECT_TRUE(fs::is_empty(m.exports));
}

TEST(Ostrin, FolderOnARemovableDriveIsBuiltAndMoved) {
  Maschine m;
  fs::create_directories(m.stick / "Zeugnis");
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(m.stick / "Zeugnis"));
  EXPECT_EQ(control<QLabel>(f, "Label1")->text(), "A:\\Zeugnis");
  // With a removable drive as target the set is first built in a temporary folder on C: and then
  // copied over file by file.
  script.expect(kUnbekannteKlasse).expect(kSchluss);
  control<QPushButton>(f, "Befehl1")->click();
  EXPECT_EQ(script.pending(), 0u);
  EXPECT_EQ(dump(m.stick / "Zeugnis"), readFile(fixtures() / "lauf.dump"));
  // Unlike the archive case, Tclassz names the final folder.
  EXPECT_EQ(readFile(m.marvo / "Tclassz"), "A:\\Zeugnis\\\r\n");
  EXPECT_TRUE(m.temporaere().empty());
  EXPECT_EQ(control<QLabel>(f, "Bezeichnung1")->text(), "Kopiere Datei:");
  // The last file copied, as drive paths.
  EXPECT_TRUE(namesTheTemporaryFolder(control<QLabel>(f, "Label3")->text().toStdString(), "Quelle : ",
                                      "\\BEMERK.DAT"))
      << control<QLabel>(f, "Label3")->text().toStdString();
  EXPECT_EQ(control<QLabel>(f, "Label4")->text(), "Ziel   : A:\\Zeugnis\\BEMERK.DAT");
}

TEST(Ostrin, ADriveRootAsTargetShowsItsOneBackslash) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(m.stick));
  EXPECT_EQ(control<QLabel>(f, "Label1")->text(), "A:\\");
  script.expect(kUnbekannteKlasse).expect(kSchluss);
  control<QPushButton>(f, "Befehl1")->click();
  EXPECT_EQ(script.pending(), 0u);
  // A root already ends in a backslash, so joining it with a file name or closing it for Tclassz
  // must not add a second one.
  EXPECT_EQ(control<QLabel>(f, "Label4")->text(), "Ziel   : A:\\BEMERK.DAT");
  EXPECT_EQ(readFile(m.marvo / "Tclassz"), "A:\\\r\n");
  EXPECT_EQ(dump(m.stick), readFile(fixtures() / "lauf.dump"));
  // A set already on the root: the question names the root with its backslash.
  // (The exports are gone: the form's look for the school type says so first.)
  script.expect(ExpectedMessage{.title = "Disk Error", .answer = mb::answer::cancel});
  script.expect(ExpectedMessage{.text = "Im gewählten Verzeichnis A:\\ existieren bereits Zeugnisdaten!\n"
                                        "Sollen diese tatsächlich überschrieben werden?",
                                .buttons = mb::buttons::yesNo,
                                .defaultButton = 1,
                                .answer = mb::answer::no});
  // The form reads the school export while it is built, so the "Disk Error" box must be scripted
  // before this line. The overwrite question follows only on the click.
  ErzDZS1 zweiter(m.umgebung());
  ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(zweiter, "Verzeichnis1")->setzePfad(m.stick));
  zweiter.Befehl1_Click();
  EXPECT_EQ(script.pending(), 0u);
  EXPECT_FALSE(zweiter.programmEndet());
}

TEST(Ostrin, CancelDuringTheRunEndsIt) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  // The click waits until the run next lets events through (before the class import).
  QMetaObject::invokeMethod(control<QPushButton>(f, "Befehl2"), "click", Qt::QueuedConnection);
  f.Befehl1_Click();
  EXPECT_TRUE(f.programmEndet());
  // The two files mark where the run ended: the school export was read and deleted, the class
  // export was not touched.
  EXPECT_FALSE(fs::exists(m.exports / "SDZS1.TXT"));
  EXPECT_TRUE(fs::exists(m.exports / "KDZS1.TXT"));
  EXPECT_FALSE(fs::exists(m.marvo / "Tclassz"));
  EXPECT_TRUE(script.records().empty()) << "no closing notice";
}

TEST(Ostrin, AnExportThatCannotBeReadStopsTheRun) {
  Maschine m;
  fs::remove(m.exports / "FSPST.TXT");
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  script.expect(ExpectedMessage{.title = "Disk Error", .answer = mb::answer::cancel})
      .expect(ExpectedMessage{.text = "Die Datei FSPST.TXT aus Pupra konnte nicht gelesen werden!\r\n"
                                      "Es wurden keine Zeugnisdaten erzeugt.",
                              .title = "Datensicherung",
                              .icon = mb::icon::critical});
  control<QPushButton>(f, "Befehl1")->click();
  EXPECT_TRUE(f.programmEndet());
  EXPECT_EQ(script.pending(), 0u);
  // The folder itself stays; namesIn would throw if it were gone.
  EXPECT_TRUE(namesIn(m.c / "Tavix" / "MV" / "Daten_Z25").empty()) << "nothing of the set is kept";
  EXPECT_FALSE(fs::exists(m.marvo / "Tclassz"));
}

TEST(Ostrin, ExistingSetAndMissingMarvo) {
  Maschine m;
  fs::remove(m.marvo / "Marvo.exe");
  const fs::path daten = m.c / "Tavix" / "MV" / "Daten_Z25";
  fs::create_directories(daten);
  // The set must be recognised by this name although it is written in lower case.
  std::ofstream(daten / "aldatz.dat") << "old";
  {
    // The proposal moves to the date's sub-folder, since the folder holds a file.
    ScriptedDialogs script;
    ErzDZS1 f(m.umgebung());
    EXPECT_EQ(control<QLabel>(f, "Label1")->text(), "C:\\Tavix\\MV\\Daten_Z25\\150325");
    // Goes back to the folder with the old set, to bring up the overwrite question.
    ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(daten));
    script.expect(ExpectedMessage{.text = "Im gewählten Verzeichnis C:\\Tavix\\MV\\Daten_Z25\\ existieren bereits "
                                          "Zeugnisdaten!\nSollen diese tatsächlich überschrieben werden?",
                                  .buttons = mb::buttons::yesNo,
                                  .defaultButton = 1,
                                  .answer = mb::answer::no});
    f.Befehl1_Click();
    EXPECT_FALSE(f.programmEndet());
    EXPECT_EQ(readFile(daten / "aldatz.dat"), "old");
  }
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(daten));
  // The boxes in the order of the run: overwrite, unknown class, Marvo.exe not found, the file
  // dialog, the failed Tclassz, the closing notice. The nullopt answer stands for a cancelled
  // dialog; the run still ends with a complete set.
  script.expect(ExpectedMessage{.buttons = mb::buttons::yesNo, .answer = mb::answer::yes})
      .expect(kUnbekannteKlasse)
      .expect(ExpectedMessage{.text = "Marvo.exe nicht gefunden!\r\nGeben Sie nachfolgenden Dialog den Pfad zu "
                                      "Marvo an!",
                              .title = "Ostrin"})
      .expect(ExpectedFile{.title = "Wo befindet sich Marvo.exe?", .answer = std::nullopt})
      .expect(ExpectedMessage{.text = "Die Datei Tclassz konnte nicht vorbesetzt werden!",
                              .title = "Marvo",
                              .icon = mb::icon::critical})
      .expect(kSchluss);
  f.Befehl1_Click();
  EXPECT_TRUE(f.programmEndet());
  EXPECT_EQ(script.pending(), 0u);
  // The file system tells the two spellings apart, so the old lower-case file would survive beside
  // the new ALDATZ.DAT if it were not removed.
  EXPECT_FALSE(fs::exists(daten / "aldatz.dat")) << "the old set was removed";
  EXPECT_EQ(dump(daten), readFile(fixtures() / "lauf.dump"));
}

TEST(Ostrin, AnEarlierSetWithoutItsSchoolFileIsReplacedWhole) {
  Maschine m;
  const fs::path ziel = m.c / "Zeugnis";
  fs::create_directories(ziel);
  auto lauf = [&](int schueler) {
    // The first call finds the copies Maschine made, so the overwrite option is needed; without it
    // copy_file would throw.
    for (const auto& e : fs::directory_iterator(fixtures()))
      if (e.path().extension() == ".TXT") fs::copy_file(e.path(), m.exports / e.path().filename(),
                                                         fs::copy_options::overwrite_existing);
    // Comes after the loop, which has just put back the fixture's students. The generated ones are
    // in class 5A, so kUnbekannteKlasse is not expected.
    velun::exporttest::writeFile(m.exports / "SRDZS1.TXT", schuelerExport(schueler));
    ScriptedDialogs script;
    ErzDZS1 f(m.umgebung());
    ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(ziel));
    script.expect(kSchluss);  // no overwrite question: the folder holds no ALDATZ.DAT
    f.Befehl1_Click();
    EXPECT_TRUE(f.programmEndet());
    EXPECT_EQ(script.pending(), 0u);
  };
  lauf(150);
  ASSERT_EQ(fs::file_size(ziel / "DZSN.DAT"), 150u * 653u);
  // Without ALDATZ.DAT the overwrite question does not come, yet 150 student records are still in
  // the folder.
  fs::remove(ziel / "ALDATZ.DAT");
  lauf(18);
  // A file opened without clearing would keep its 150 * 653 = 97950 bytes and carry 132 old
  // records behind the 18 new ones; 18 * 653 = 11754.
  EXPECT_EQ(fs::file_size(ziel / "DZSN.DAT"), 18u * 653u) << "no record of the earlier set is left";
  EXPECT_EQ(fs::file_size(ziel / "DZSN.PNT"), 18u * 2u);
  // An empty list means no complaint about the set as a whole, which the two sizes alone would not
  // show.
  EXPECT_EQ(velun::reportdata::checkDataSet(ziel), std::vector<std::string>{});
}

TEST(Ostrin, NewFolder) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  // Three inputs for the three calls below. The first creates the folder with its blanks kept at
  // both ends, the second holds only blanks and is ignored, the third meets the folder just made
  // and ends in the error box.
  script.expect(ExpectedInput{.prompt = "Geben Sie ein neues Verzeichnis an, das als \r\nUnterverzeichnis von \r\n"
                                        "C:\\Tavix\\MV\\Daten_Z25 \r\nangelegt werden soll!",
                              .title = "Verzeichnis anlegen",
                              .answer = " Klasse 5 "})
      .expect(ExpectedInput{.answer = "   "})
      .expect(ExpectedInput{.answer = " Klasse 5 "})
      .expect(ExpectedMessage{.text = "Das Verzeichnis C:\\Tavix\\MV\\Daten_Z25\\ Klasse 5  konnte nicht angelegt "
                                      "werden!",
                              .title = "Fehler",
                              .icon = mb::icon::critical});
  f.Command1_Click();
  EXPECT_TRUE(fs::is_directory(m.c / "Tavix" / "MV" / "Daten_Z25" / " Klasse 5 "));
  f.Command1_Click();  // blanks only: nothing
  f.Command1_Click();  // exists already
  EXPECT_EQ(script.pending(), 0u);
}

TEST(Ostrin, PackingFailureKeepsTheSetAndSaysWhere) {
  Maschine m;
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  control<QRadioButton>(f, "Option1")->setChecked(true);
  const fs::path archiv = m.stick / "fehlt" / "set.zip";  // a folder that does not exist
  // Choosing the name succeeds although the folder is missing; the failure comes only when the set
  // is packed.
  script.expect(ExpectedFile{.save = true, .answer = QString::fromStdString(archiv.string())});
  f.Command2_Click();
  // Two boxes and no closing notice: after a failed packing the run ends with the error message.
  script.expect(kUnbekannteKlasse)
      .expect(ExpectedMessage{.title = "Datensicherung", .icon = mb::icon::critical});
  f.Befehl1_Click();
  EXPECT_TRUE(f.programmEndet());
  EXPECT_EQ(script.pending(), 0u);
  const std::vector<std::string> texte = script.messageTexts();
  ASSERT_EQ(texte.size(), 2u);
  // Exactly one temporary folder must be left, and its made-up name is needed for the expected
  // text, hence the lookup before the comparison.
  const std::vector<fs::path> temp = m.temporaere();
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_EQ(texte[1], "Daten konnten nicht gesichert werden! Fehlernummer:  4\r\n"
                      "Die Zeugnisdaten liegen weiterhin in: C:\\" + temp[0].filename().string());
  EXPECT_EQ(dump(temp[0]), readFile(fixtures() / "lauf.dump"));
  // Tclassz keeps naming the temporary folder, which here still exists and holds the whole set.
  EXPECT_EQ(readFile(m.marvo / "Tclassz"), "C:\\" + temp[0].filename().string() + "\\\r\n");
  EXPECT_FALSE(fs::exists(archiv));
}

TEST(Ostrin, CopyFailureKeepsTheWholeSet) {
  Maschine m;
  fs::create_directories(m.stick / "Zeugnis" / "DZSN.DAT");  // a folder where a file must go
  ScriptedDialogs script;
  ErzDZS1 f(m.umgebung());
  ASSERT_TRUE(control<velun::ostrin::OrdnerListe>(f, "Verzeichnis1")->setzePfad(m.stick / "Zeugnis"));
  // The box for the single file comes first, then the one that says where the complete set lies.
  // The text of the latter holds the made-up name, so it is compared afterwards.
  script.expect(kUnbekannteKlasse)
      .expect(ExpectedMessage{.text = "Datei DZSN.DAT konnte nicht kopiert werden!",
                              .title = "Datensicherung",
                              .icon = mb::icon::information})
      .expect(ExpectedMessage{.title = "Datensicherung", .icon = mb::icon::exclamation});
  f.Befehl1_Click();
  EXPECT_EQ(script.pending(), 0u);
  const std::vector<fs::path> temp = m.temporaere();
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_EQ(script.messageTexts().back(),
            "Die vollständigen Zeugnisdaten liegen weiterhin in: C:\\" + temp[0].filename().string());
  // The temporary folder must still hold the files that were copied as well, not just the one that
  // failed; the dump would differ otherwise.
  EXPECT_EQ(dump(temp[0]), readFile(fixtures() / "lauf.dump"));
  EXPECT_EQ(readFile(m.marvo / "Tclassz"), "C:\\" + temp[0].filename().string() + "\\\r\n");
}

TEST(Ostrin, StartFormOpensTheMainFormModally) {
  Maschine m;
  ScriptedDialogs script;
  velun::ostrin::Ostrin start;
  EXPECT_EQ(start.windowTitle(), "Daten an externes Programm");
  bool gesehen = false;
  // Once the main form runs modally: "&Abbruch" ends the program.
  QTimer::singleShot(0, [&] {
    // Form_Load below does not return while the main form is open, so the timer is set first and
    // fires in that form's event loop. An ASSERT here leaves only the lambda, which is why gesehen
    // is checked again outside.
    auto* haupt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(haupt, nullptr);
    EXPECT_EQ(haupt->objectName(), "ErzDZS1");
    gesehen = true;
    haupt->findChild<QPushButton*>(QStringLiteral("Befehl2"))->click();
  });
  EXPECT_TRUE(start.Form_Load(m.umgebung()));
  EXPECT_TRUE(gesehen);
  EXPECT_TRUE(script.records().empty());
}
