// The choices dialog, the file-list dialog and the notes window.
#include "setup/dialogs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "setup/setup1.h"
#include "setup/controls.h"
#include "setup/tests/umgebung.h"
#include "setup/zipadapter.h"

namespace fs = std::filesystem;
namespace mb = velun::msgbox;
using namespace velun::setup;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
using velun::setup::test::klicke;
using velun::setup::test::kreuze;
using velun::setup::test::schreibe;
using velun::setup::test::ScriptedForms;
using velun::setup::test::Umgebung;

namespace {

// Puts the main form under test into its environment. The form is given forms and zip, so they
// stay declared before it: members are built in this order and destroyed in reverse.
struct Optionen : Umgebung {
  Optionen() : fenster(*setup, forms, zip, "D:\\CD\\") {}
  // FrageOptionen with the default folders on C:.
  void frage(bool einzel = true) {
    // These variables are both presets and results, since FrageOptionen writes the user's choice
    // back into them. They are set anew on each call so that an earlier answer cannot leak in.
    programm = "C:\\tavix\\pr";
    runtime = "C:\\tavix";
    daten = "C:\\tavix\\pr";
    einzelplatz = einzel;
    fenster.FrageOptionen(programm, runtime, daten, einzelplatz, ergebnis, codes);
  }
  ScriptedForms forms;
  ZipArchivsteuerung zip;
  Setup1 fenster;
  std::string programm, runtime, daten, ergebnis;
  bool einzelplatz = true;
  std::vector<std::string> codes;
};

}  // namespace

TEST(ChoicesDialog, SchoolTypeCodesInTableOrder) {
  struct Fall {
    std::vector<int> kreuze;
    std::vector<std::string> codes;
  };
  // The numbers are check box indexes and follow the order of the codes: 7 is GY and 9 is RS. The
  // result keeps that order whatever the order of ticking. Box 10 brings VS along with SV, and
  // ticking 11 as well gives no duplicate.
  const Fall faelle[] = {
      {{10}, {"SV", "VS"}},
      {{11, 10}, {"SV", "VS"}},
      {{9, 7}, {"GY", "RS"}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {"BA", "BF", "BO", "BS", "FA", "FO", "FS", "GY", "KO", "RS", "SV", "VS", "WS"}},
  };
  for (const Fall& f : faelle) {
    Optionen o;
    ScriptedDialogs script;
    // The handler is registered before frage(), because the dialog is modal and the handler has to
    // work while that call is still running.
    o.forms.expect("DrvDlg", [&](QDialog& dlg) {
      for (int i : f.kreuze) kreuze(dlg, i);
      klicke(dlg, "Command1");
    });
    o.frage();
    EXPECT_EQ(o.ergebnis, "continue");
    EXPECT_EQ(o.codes, f.codes);
    EXPECT_TRUE(o.einzelplatz);
    EXPECT_EQ(o.programm, "C:\\tavix\\pr");
    EXPECT_EQ(o.runtime, "C:\\tavix");
  }
}

TEST(ChoicesDialog, NoSchoolTypeAsksAgain) {
  Optionen o;
  ScriptedDialogs script;
  const ExpectedMessage keine{.text = kKeineSchulart,
                              .title = kDrvDlgTitel,
                              .buttons = mb::buttons::okCancel,
                              .icon = mb::icon::exclamation};
  // The same message comes twice. Only the second answer is cancel, so the first returns the user
  // to the dialog and the second ends it.
  ExpectedMessage abbrechen = keine;
  abbrechen.answer = mb::answer::cancel;
  script.expect(keine).expect(abbrechen);
  bool nochOffen = false;
  o.forms.expect("DrvDlg", [&](QDialog& dlg) {
    klicke(dlg, "Command1");
    // Has to be read between the two clicks, as the dialog is closed after the second.
    nochOffen = dlg.isVisible();
    klicke(dlg, "Command1");
  });
  o.frage();
  EXPECT_TRUE(nochOffen);
  EXPECT_EQ(o.ergebnis, "exit");
}

TEST(ChoicesDialog, CloseBoxIsCancel) {
  Optionen o;
  ScriptedDialogs script;
  o.forms.expect("DrvDlg", [](QDialog&) {});  // left open: the runner closes it
  o.frage();
  EXPECT_EQ(o.ergebnis, "exit");

  // One dialog object is shown three times, so its tag survives from one showing to the next
  // unless the dialog resets it.
  DateienF liste(*o.setup);
  o.forms.expect("DateienF", [](QDialog&) {});
  o.forms.zeigeModal(liste);
  EXPECT_EQ(tagOf(liste.outButton), "exit");
  o.forms.expect("DateienF", [](QDialog& dlg) { klicke(dlg, "Command1"); });
  o.forms.zeigeModal(liste);
  // The close box left "exit" in the tag just before. The empty tag proves that confirming clears
  // the old value.
  EXPECT_EQ(tagOf(liste.outButton), "");
  o.forms.expect("DateienF", [](QDialog& dlg) { klicke(dlg, "Command2"); });
  o.forms.zeigeModal(liste);
  EXPECT_EQ(tagOf(liste.outButton), "exit");
}

TEST(ChoicesDialog, AnotherProgramDriveCreatesItsFoldersAndLoadsItsSchoolTypes) {
  Optionen o;
  // Drive C: has no settings file here, so box 9 (RS) can only become ticked by reading this one
  // after the change of drive.
  schreibe(o.d / "tavix" / "pr" / "PUPRA.INI", "[SA]\r\nRS\r\n[Version]\r\nVersion=3\r\n");
  ScriptedDialogs script;
  o.forms.expect("DrvDlg", [&](QDialog& dlg) {
    auto& drv = dynamic_cast<DrvDlg&>(dlg);
    EXPECT_FALSE(drv.schulartAngekreuzt(9));
    ASSERT_TRUE(drv.Drive1->setDrive("d:"));
    EXPECT_TRUE(drv.schulartAngekreuzt(9));
    // With a single workplace the runtime and data drives follow the program drive, without being
    // touched by the user.
    EXPECT_EQ(drv.Drive2->drive().substr(0, 2), "d:");
    EXPECT_EQ(drv.Drive3->drive().substr(0, 2), "d:");
    EXPECT_EQ(drv.dialogPfad(), "d:\\tavix\\pr");
    klicke(dlg, "Command1");
    EXPECT_EQ(tagOf(drv.outPath), "d:\\tavix\\pr\\");
    EXPECT_EQ(tagOf(drv.inDrive), "d:");
  });
  o.frage();
  EXPECT_TRUE(fs::is_directory(o.d / "tavix" / "pr" / "berichte"));
  EXPECT_EQ(o.ergebnis, "continue");
  // The dialog works with the lower-case "d:" of its drive list, but the folders returned carry
  // the upper-case letter.
  EXPECT_EQ(o.programm, "D:\\tavix\\pr");
  EXPECT_EQ(o.runtime, "D:\\tavix");
  EXPECT_EQ(o.daten, "D:\\tavix\\pr");
  EXPECT_EQ(o.codes, (std::vector<std::string>{"RS"}));
}

TEST(ChoicesDialog, AnUnreadyDriveIsTakenBack) {
  Optionen o;
  ScriptedDialogs script;
  o.forms.expect("DrvDlg", [&](QDialog& dlg) {
    auto& drv = dynamic_cast<DrvDlg&>(dlg);
    // The call reports success because E: is in the list; the dialog then puts the old drive back.
    // The return value therefore says nothing about the final drive, which has to be read
    // separately.
    ASSERT_TRUE(drv.Drive1->setDrive("e:"));
    EXPECT_EQ(drv.Drive1->drive().substr(0, 2), "c:");
    EXPECT_EQ(drv.Dir1->path(), "C:\\tavix\\pr");
    ASSERT_TRUE(drv.Drive2->setDrive("e:"));
    EXPECT_EQ(drv.Drive2->drive().substr(0, 2), "c:");
    drv.Command3->click();
  });
  o.frage();
  // The drive is taken back without a message box.
  EXPECT_TRUE(script.records().empty());
  EXPECT_EQ(o.ergebnis, "exit");
}

TEST(ChoicesDialog, SeveralWorkplaces) {
  Optionen o;
  // The folders must exist beforehand, since a folder list refuses a path that is not there.
  fs::create_directories(o.d / "tavix" / "pr");
  fs::create_directories(o.d / "daten");
  ScriptedDialogs script;
  o.forms.expect("DrvDlg", [&](QDialog& dlg) {
    auto& drv = dynamic_cast<DrvDlg&>(dlg);
    // Preset for several workplaces: all lists shown.
    EXPECT_TRUE(drv.Mehrpl->isChecked());
    EXPECT_FALSE(drv.Dir2->isHidden());
    EXPECT_FALSE(drv.Picture1->isHidden());
    ASSERT_TRUE(drv.Drive3->setDrive("d:"));
    ASSERT_TRUE(drv.Dir3->setPath("D:\\daten"));
    EXPECT_EQ(drv.Label8->text().toStdString(), "D:\\daten");
    kreuze(dlg, 0);
    // Switching to a single workplace and back hides and shows the lists. The data folder chosen
    // before, D:\daten, must survive this, as the result below shows.
    drv.Einzelpl->setChecked(true);
    EXPECT_TRUE(drv.Dir2->isHidden());
    drv.Mehrpl->setChecked(true);
    klicke(dlg, "Command1");
  });
  o.frage(false);
  EXPECT_FALSE(o.einzelplatz);
  EXPECT_EQ(o.programm, "C:\\tavix\\pr");
  EXPECT_EQ(o.daten, "D:\\daten");
  EXPECT_EQ(o.codes, (std::vector<std::string>{"BA"}));
}

TEST(ChoicesDialog, UnreadableSettingsFileIsCancel) {
  Optionen o;
  const fs::path ini = o.c / "tavix" / "pr" / "PUPRA.INI";
  schreibe(ini, "[SA]\r\nGY\r\n");
  // Another program holds the file locked.
  const int fd = ::open(ini.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so a second open of the same file conflicts
  // with it even inside this process. LOCK_NB makes the call fail at once instead of hanging the
  // test.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.text = "Diskette/Datei schreibgeschützt!",
                                .title = "Disk Error",
                                .answer = mb::answer::cancel});
  o.frage();
  ::close(fd);
  EXPECT_EQ(o.ergebnis, "exit");
}

TEST(NotesWindow, ShowsTheNotesLineByLine) {
  Umgebung u;
  // Mixed line ends, no line end after the last line, and an umlaut as the single byte FC. The
  // text comes out as UTF-8 with CR LF after every line, the last included.
  schreibe(u.d / "CD" / "insttext.txt", "eins\r\nzwei\nDrei \xFC");
  ScriptedDialogs script;
  InstHinw hinweise(*u.setup, "D:\\CD\\");
  EXPECT_EQ(hinweise.text(), "eins\r\nzwei\r\nDrei ü\r\n");
  // QPlainTextEdit hands its text back with plain line feeds, hence the different expectation for
  // the same content.
  EXPECT_EQ(hinweise.Text1->toPlainText().toStdString(), "eins\nzwei\nDrei ü\n");

  // Must be registered before the window is built, because the constructor itself reads the file
  // and reports the failure. The text "Text1" then stays in place.
  script.expect(ExpectedMessage{.text = "D:\\insttext.txt. Datei nicht gefunden!",
                                .answer = mb::answer::cancel});
  InstHinw ohne(*u.setup, "D:\\");
  EXPECT_EQ(ohne.text(), "Text1");
  EXPECT_EQ(ohne.Text1->toPlainText().toStdString(), "Text1");
}

TEST(NotesWindow, OpensFromTheChoicesDialog) {
  Optionen o;
  schreibe(o.d / "CD" / "insttext.txt", "Hinweis");
  ScriptedDialogs script;
  std::string gelesen;
  // Command2 opens the notes window on top of this dialog, so the InstHinw handler runs nested
  // inside this one, between the two clicks. Both handlers must be registered before frage().
  o.forms.expect("DrvDlg", [&](QDialog& dlg) {
    klicke(dlg, "Command2");
    klicke(dlg, "Command3");
  });
  o.forms.expect("InstHinw", [&](QDialog& dlg) {
    gelesen = dynamic_cast<InstHinw&>(dlg).text();
    klicke(dlg, "Command1");
    EXPECT_FALSE(dlg.isVisible());
  });
  o.frage();
  EXPECT_EQ(gelesen, "Hinweis\r\n");
  EXPECT_EQ(o.forms.gezeigt, (std::vector<std::string>{"DrvDlg", "InstHinw"}));
}
