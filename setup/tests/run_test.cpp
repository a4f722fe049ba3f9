// The installation run, offscreen, on an installation medium of zip archives made
// here, with scripted answers.
#include "setup/setup1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QListWidget>

#include "setup/archivebit.h"
#include "setup/dialogs.h"
#include "setup/controls.h"
#include "setup/tests/umgebung.h"
#include "setup/zipadapter.h"

namespace fs = std::filesystem;
namespace mb = velun::msgbox;
using namespace velun::setup;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
using velun::setup::test::kreuze;
using velun::setup::test::klicke;
using velun::setup::test::lies;
using velun::setup::test::schreibe;
using velun::setup::test::ScriptedForms;
using velun::setup::test::Umgebung;

namespace {

// For a link, inhalt holds the target of the link instead of file content.
struct Eintrag {
  std::string name;
  std::string inhalt;
  bool link = false;
};

// Writes an archive, replacing one of the same name, which lets a test swap a single archive of a
// finished medium. An ASSERT failing in here leaves only this function; the calling test goes on.
void baueZip(const fs::path& archiv, const std::vector<Eintrag>& eintraege) {
  fs::create_directories(archiv.parent_path());
  int fehler = 0;
  zip_t* z = zip_open(archiv.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
  ASSERT_NE(z, nullptr);
  for (const Eintrag& e : eintraege) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it as late as zip_close,
    // so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.inhalt.data(), e.inhalt.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name;
    if (e.link) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes;
      // S_IFLNK there marks the entry as a symbolic link.
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16),
                0);
    }
  }
  // The archive is written to disk here, so errors in reading the sources or writing the file also
  // show up at this point.
  ASSERT_EQ(zip_close(z), 0);
}

// The last message of a run that ends as abgebrochen. Tests that stop a run queue it behind the
// message that caused the stop, if there is one.
const ExpectedMessage kAbbruch{.text = kAbbruchText,
                               .title = kTitel,
                               .buttons = mb::buttons::ok,
                               .icon = mb::icon::exclamation};

// The medium in D:\CD, the manuals in D:\Handbuecher\Handbuch-PR.
struct Medium : Umgebung {
  Medium() {
    cd = d / "CD";
    baueZip(cd / "VelunSys.zip", {{"velun7.exe", "runtime"}, {"sys/lib.dll", "bibliothek"}});
    // The name of the entry Ipr.027 carries the version; the run writes it to the settings file as
    // Version=27.
    baueZip(cd / "PrApp.zip", {{"pr.app", "anwendung"}, {"pr.ico", "icon"}, {"Ipr.027", "v"}});
    // The third and fourth letters of a report name select its school type: "al" goes to
    // everybody, "gy" and "rs" only to GY and RS.
    baueZip(cd / "Ahr.zip", {{"zeal0001.ahr", "alle"},
                             {"zeal001.ahr", "alle7"},
                             {"zegy0001.ahr", "gymnasium"},
                             {"zers0001.ahr", "realschule"}});
    baueZip(cd / "PR.zip", {{"PR.DF1", "leere Datei"}});
    schreibe(cd / "insttext.txt", "Hinweis\r\n");
    schreibe(d / "Handbuecher" / "Handbuch-PR" / "handbuch.pdf", "handbuch");
    schreibe(d / "Handbuecher" / "Handbuch-PR" / "teil" / "zwei.pdf", "zwei");
  }

  // Bytes the run needs: runtime, application, the reports of GY and of all types,
  // manuals.
  static constexpr std::int32_t kBedarf = 7 + 10 + 9 + 4 + 1 + 4 + 5 + 9 + 8 + 4;

  // Runs one installation with a fresh form, so a second call on the same medium finds only what
  // the first left in the environment, as a real update would. The hook vorher comes after the
  // form is built and before Form_Load, the place to replace handlers. The check on pending()
  // makes a scripted dialog that did not appear a failure.
  Setup1::Ende lauf(ScriptedForms& forms,
                    const std::function<void(Setup1&, ZipArchivsteuerung&)>& vorher = {}) {
    ZipArchivsteuerung zip;
    Setup1 fenster(*setup, forms, zip, "D:\\CD");
    if (vorher) vorher(fenster, zip);
    const Setup1::Ende ende = fenster.Form_Load();
    EXPECT_EQ(forms.pending(), 0u);
    return ende;
  }

  fs::path cd;
  fs::path pr() const { return c / "tavix" / "pr"; }
};

// Box 7 is GY, so a run with this choice unpacks the "al" and "gy" reports and leaves out the "rs"
// one.
void waehleGymnasium(QDialog& dlg) {
  kreuze(dlg, 7);
  klicke(dlg, "Command1");
}

}  // namespace

TEST(InstallationRun, NewInstallationThenUpdate) {
  Medium m;
  // Outdated files of an earlier version in the program folder.
  for (const char* n : {"alt.1", "alt.20", "alt.26", "alt.27", "alt.10"}) schreibe(m.pr() / n, n);

  {
    // The block ends the life of these scripts before the update below sets up its own.
    ScriptedDialogs script;
    ScriptedForms forms;
    forms.expect("DrvDlg", waehleGymnasium);
    ASSERT_EQ(m.lauf(forms), Setup1::Ende::fertig);
    EXPECT_TRUE(script.records().empty());
  }
  // Folders and files.
  EXPECT_EQ(lies(m.c / "tavix" / "velun7.exe"), "runtime");
  EXPECT_EQ(lies(m.c / "tavix" / "sys" / "lib.dll"), "bibliothek");
  EXPECT_EQ(lies(m.pr() / "pr.app"), "anwendung");
  EXPECT_EQ(lies(m.pr() / "PR.DF1"), "leere Datei");
  EXPECT_EQ(lies(m.pr() / "berichte" / "zeal0001.ahr"), "alle");
  EXPECT_EQ(lies(m.pr() / "berichte" / "zeal001.ahr"), "alle7");
  EXPECT_EQ(lies(m.pr() / "berichte" / "zegy0001.ahr"), "gymnasium");
  // The report is in the archive, but RS was not chosen.
  EXPECT_FALSE(fs::exists(m.pr() / "berichte" / "zers0001.ahr"));
  // The existing spelling "berichte" must be reused. On a case-sensitive disk, "Berichte" would be
  // a second folder beside it.
  EXPECT_FALSE(fs::exists(m.pr() / "Berichte"));
  EXPECT_EQ(lies(m.pr() / "Handbuch" / "handbuch.pdf"), "handbuch");
  EXPECT_EQ(lies(m.pr() / "Handbuch" / "teil" / "zwei.pdf"), "zwei");
  // The settings file, byte for byte.
  EXPECT_EQ(lies(m.pr() / "PUPRA.INI"), "[SA]\r\nGY\r\n[Version]\r\nVersion=27\r\n");
  // Outdated files: *.1 and *.20 to *.26.
  EXPECT_FALSE(fs::exists(m.pr() / "alt.1"));
  EXPECT_FALSE(fs::exists(m.pr() / "alt.20"));
  EXPECT_FALSE(fs::exists(m.pr() / "alt.26"));
  // Version 27 is the one being installed, so its files stay. alt.10 stays too, because the
  // pattern "*.1" must match to the end of the name.
  EXPECT_TRUE(fs::exists(m.pr() / "alt.27"));
  EXPECT_TRUE(fs::exists(m.pr() / "alt.10"));
  // The reports' archive attribute is cleared.
  for (const char* n : {"zeal0001.ahr", "zeal001.ahr", "zegy0001.ahr"}) {
    // The cleared attribute is what lets a later update tell reports changed by the school from
    // untouched ones.
    EXPECT_FALSE(attributesOf(m.pr() / "berichte" / n)->archive) << n;
  }
  // The desktop entries.
  const std::string tavix = (m.c / "tavix").string();
  EXPECT_EQ(lies(m.apps / "Schulverwaltung" / "Schueler-Datei.desktop"),
            "[Desktop Entry]\nType=Application\nName=Schüler-Datei\nExec=\"" + tavix +
                "/velun7.exe\" \"" + tavix + "/pr/pr.app\"\nIcon=" + tavix + "/pr/pr.ico\n");
  EXPECT_EQ(lies(m.apps / "Schulverwaltung" / "Sichern_Schuelerdatei.desktop"),
            "[Desktop Entry]\nType=Application\nName=Sichern Schülerdatei\nExec=\"" + tavix +
                "/tavbak.exe\" \"" + tavix + "/pr\" \"" + tavix + "/pr\"\n");
  // The group window is closed.
  using Taste = velun::keysend::RecordingWindowKeys::Call;
  // The order counts: keys go to the window that is active, so an activate call stands before each
  // sendKeys call.
  EXPECT_EQ(m.tasten.calls(),
            (std::vector<Taste>{{Taste::Kind::activate, "Schulverwaltung"},
                                {Taste::Kind::sendKeys, "%{F4}"},
                                {Taste::Kind::activate, "Program Manager"},
                                {Taste::Kind::sendKeys, "%{ }{Enter}"},
                                {Taste::Kind::activate, "Schulverwaltung"},
                                {Taste::Kind::sendKeys, "%{Dc}"}}));

  // The school changes the data file and two reports.
  schreibe(m.pr() / "PR.DF1", "Schuelerdaten");
  // Writing sets the archive attribute of these two reports again. zeal001.ahr is left alone and
  // must therefore be absent from the list of the update.
  schreibe(m.pr() / "berichte" / "zegy0001.ahr", "eigener Bericht");
  schreibe(m.pr() / "berichte" / "zeal0001.ahr", "auch geaendert");
  // Just enough space when the kept report (9 bytes) is not counted.
  m.platz.frei = DiskFree{1, 1, static_cast<std::uint32_t>(Medium::kBedarf - 9)};
  {
    ScriptedDialogs script;
    ScriptedForms forms;
    std::vector<std::string> gelistet;
    forms.expect("DrvDlg", [](QDialog& dlg) {
      // The school types of the installation are ticked already.
      auto* dlgDrv = dynamic_cast<DrvDlg*>(&dlg);
      ASSERT_NE(dlgDrv, nullptr);
      // The ticks come from the [SA] section of the settings file that the first run wrote: GY is
      // index 7.
      for (int i = 0; i < kAnzahlSchularten; ++i) EXPECT_EQ(dlgDrv->schulartAngekreuzt(i), i == 7);
      klicke(dlg, "Command1");
    });
    forms.expect("DateienF", [&](QDialog& dlg) {
      auto* liste = dlg.findChild<DateiListe*>(QStringLiteral("File1"));
      ASSERT_NE(liste, nullptr);
      for (int i = 0; i < liste->listCount(); ++i) gelistet.push_back(liste->list(i));
      EXPECT_EQ(dlg.windowTitle().toStdString(), "Berichte im Verzeichnis: C:\\tavix\\pr\\berichte");
      for (int i = 0; i < liste->listCount(); ++i) {
        // A selected report is one to keep. zeal0001.ahr is changed as well but stays unselected,
        // so the update overwrites it.
        if (liste->list(i) == "zegy0001.ahr") liste->setSelected(i, true);
      }
      klicke(dlg, "Command1");
    });
    ASSERT_EQ(m.lauf(forms), Setup1::Ende::fertig);
    EXPECT_EQ(gelistet, (std::vector<std::string>{"zeal0001.ahr", "zegy0001.ahr"}));
    EXPECT_TRUE(script.records().empty());
  }
  // The data file exists already, so the update must not unpack the empty one from PR.zip over it.
  EXPECT_EQ(lies(m.pr() / "PR.DF1"), "Schuelerdaten");
  EXPECT_EQ(lies(m.pr() / "berichte" / "zegy0001.ahr"), "eigener Bericht");
  EXPECT_EQ(lies(m.pr() / "berichte" / "zeal0001.ahr"), "alle");
  // The attribute is cleared for the kept report as well, not just for the ones unpacked again.
  EXPECT_FALSE(attributesOf(m.pr() / "berichte" / "zegy0001.ahr")->archive);
  EXPECT_EQ(lies(m.pr() / "PUPRA.INI"), "[SA]\r\nGY\r\n[Version]\r\nVersion=27\r\n");
}

TEST(InstallationRun, FreeSpaceShortByOneByteStops) {
  Medium m;
  // The need is 61 bytes: 17 for the runtime, 14 for the application, 18 for the three chosen
  // reports and 12 for the manuals. The RS report and the data file are not part of it. With 60
  // bytes free, the message has to name 1 missing byte.
  m.platz.frei = DiskFree{1, 1, static_cast<std::uint32_t>(Medium::kBedarf - 1)};
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.text = "Zuwenig Platz auf Laufwerk C:  Zusätzlich 1 bytes werden benötigt.",
                                .title = kTitel,
                                .buttons = mb::buttons::ok,
                                .icon = mb::icon::critical});
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::abgebrochen);
  // The data file of a new installation is there; nothing else was unpacked.
  EXPECT_TRUE(fs::exists(m.pr() / "PR.DF1"));
  // The runtime is absent because the check of free space comes before the large archives are
  // unpacked.
  EXPECT_FALSE(fs::exists(m.c / "tavix" / "velun7.exe"));
  EXPECT_FALSE(fs::exists(m.pr() / "PUPRA.INI"));
}

TEST(InstallationRun, FreeSpaceEqualToTheNeedPasses) {
  Medium m;
  // The counterpart to the test above: free space equal to the need is enough, so the two fix the
  // limit to the byte.
  m.platz.frei = DiskFree{1, 1, static_cast<std::uint32_t>(Medium::kBedarf)};
  ScriptedDialogs script;
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  EXPECT_TRUE(script.records().empty());
}

TEST(InstallationRun, AnEntryLeavingTheTargetIsRefused) {
  Medium m;
  // The first entry is harmless and the second climbs out of the target folder.
  baueZip(m.cd / "VelunSys.zip", {{"velun7.exe", "runtime"}, {"../x", "boese"}});
  ScriptedDialogs script;
  // Answering no to this question ends the run, which is why the message for a stopped run
  // follows.
  script.expect(ExpectedMessage{.text = "Die Datei: konnte nicht kopiert werden!\n\r Weitermachen?",
                                .title = kFrageTitel,
                                .buttons = mb::buttons::yesNo,
                                .icon = mb::icon::none,
                                .answer = mb::answer::no});
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::abgebrochen);
  EXPECT_FALSE(fs::exists(m.c / "x"));
  // Not even the harmless first entry was written, so the archive is checked as a whole before
  // unpacking begins.
  EXPECT_FALSE(fs::exists(m.c / "tavix" / "velun7.exe"));
}

TEST(InstallationRun, ArchiveCheck) {
  Umgebung u;
  const fs::path a = u.dir.path() / "a.zip";
  struct Fall {
    std::vector<Eintrag> eintraege;
    bool sicher;
    const char* eintrag;
  };
  // The third field is the entry that the check must name. "a/../../x" starts inside the target
  // but ends above it. Backslashes and drive letters are refused too, although Linux would take
  // them as ordinary characters of a name. A link entry is refused by its kind, not its name.
  const Fall faelle[] = {
      {{{"a/b.txt", "x"}, {"c", "y"}}, true, ""},
      {{{"ok", "x"}, {"../x", "y"}}, false, "../x"},
      {{{"a/../../x", "y"}}, false, "a/../../x"},
      {{{"/etc/x", "y"}}, false, "/etc/x"},
      {{{"..\\x", "y"}}, false, "..\\x"},
      {{{"C:x", "y"}}, false, "C:x"},
      {{{"link", "/etc/passwd", true}}, false, "link"},
  };
  for (const Fall& f : faelle) {
    baueZip(a, f.eintraege);
    const Pruefergebnis p = pruefeArchiv(a, u.c);
    EXPECT_EQ(p.sicher, f.sicher) << f.eintrag;
    EXPECT_EQ(p.eintrag, f.eintrag);
  }
  // A file that is no archive, or that does not exist, counts as a failed check and not as an
  // empty archive.
  schreibe(a, "kein zip");
  EXPECT_FALSE(pruefeArchiv(a, u.c).sicher);
  EXPECT_FALSE(pruefeArchiv(u.dir.path() / "fehlt.zip", u.c).sicher);
  // A folder of the destination that is a link leads outside.
  fs::create_directories(u.d / "draussen");
  fs::create_directory_symlink(u.d / "draussen", u.c / "sys");
  baueZip(a, {{"sys/lib.dll", "x"}});
  // The entry name is harmless by itself; the link already on disk in the destination makes it
  // fail. The result thus depends on the target folder as well as on the archive.
  EXPECT_EQ(pruefeArchiv(a, u.c).eintrag, "sys/lib.dll");
  baueZip(a, {{"sys/", ""}});
  // A folder entry that falls on the link is refused even with nothing below it.
  EXPECT_FALSE(pruefeArchiv(a, u.c).sicher);
  // Here "sys" is a file entry with the link's own name and does not lead through it. The folder
  // "neu" does not exist yet, which is no obstacle.
  baueZip(a, {{"sys", "x"}, {"neu/x", "y"}});
  EXPECT_TRUE(pruefeArchiv(a, u.c).sicher);
  EXPECT_FALSE(sichererName(""));
  // Two dots count only as a whole part of the path, not inside a name.
  EXPECT_TRUE(sichererName("a..b/c"));
}

// Repeats the link case through a whole run, which shows that the check is made against the real
// runtime folder C:\tavix before anything is unpacked there.
TEST(InstallationRun, ALinkedFolderInTheTargetIsRefused) {
  Medium m;
  fs::create_directories(m.c / "tavix");
  fs::create_directories(m.dir.path() / "draussen");
  fs::create_directory_symlink(m.dir.path() / "draussen", m.c / "tavix" / "sys");
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.text = "Die Datei: konnte nicht kopiert werden!\n\r Weitermachen?",
                                .answer = mb::answer::no});
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::abgebrochen);
  // Unpacking through the link would have put the library here, outside both drives.
  EXPECT_FALSE(fs::exists(m.dir.path() / "draussen" / "lib.dll"));
}

TEST(InstallationRun, CancelDuringUnpackingStops) {
  Medium m;
  ScriptedDialogs script;
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms,
                   [](Setup1& fenster, ZipArchivsteuerung& zip) {
                     // Takes a copy of the handler in place once the form is built. It has to be a
                     // copy: the member is replaced next, and a reference would make the new
                     // handler call itself.
                     const auto weiter = zip.onFortschritt;
                     // "&Abbruch" is there while the archives of the medium are unpacked.
                     zip.onFortschritt = [&fenster, weiter] {
                       // click() works on a hidden button as well. Without the question for
                       // visibility, the run could be cancelled in a phase where the user has no
                       // button to press.
                       if (fenster.Command1->isVisible()) fenster.Command1->click();
                       // The former handler still runs, so the progress of the run is handled as
                       // usual after the click.
                       weiter();
                     };
                   }),
            Setup1::Ende::abgebrochen);
  EXPECT_FALSE(fs::exists(m.pr() / "pr.app"));
}

TEST(InstallationRun, CancelledChoicesStop) {
  Medium m;
  ScriptedDialogs script;
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", [](QDialog& dlg) { klicke(dlg, "Command3"); });
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::abgebrochen);
  // The data file is the first thing a new installation unpacks, as the test on missing space
  // shows. Its absence means that cancelling the choices comes before any unpacking.
  EXPECT_FALSE(fs::exists(m.pr() / "PR.DF1"));
}

TEST(InstallationRun, MissingManualsAndArchives) {
  Medium m;
  fs::remove_all(m.d / "Handbuecher");
  fs::remove(m.cd / "Ahr.zip");
  fs::remove(m.cd / "PrApp.zip");
  ScriptedDialogs script;
  // The script follows the order of the run: manuals, free space, application, reports. Moving a
  // step in the run means moving its message here.
  script.expect(ExpectedMessage{.text = kHandbuchFehlt,
                                .title = "Schülerdatei",
                                .buttons = mb::buttons::ok,
                                .icon = mb::icon::information});
  // With archives missing the need cannot be worked out, so the user is asked whether to go on
  // without the check.
  script.expect(ExpectedMessage{.text = std::string(kPlatzUnbekannt) + "\n\r Weitermachen?",
                                .buttons = mb::buttons::yesNo,
                                .answer = mb::answer::yes});
  // The application and the reports cannot be unpacked; the user goes on twice.
  script.expect(ExpectedMessage{.text = "Die Datei: konnte nicht kopiert werden!\n\r Weitermachen?",
                                .answer = mb::answer::yes});
  script.expect(ExpectedMessage{.text = "Die Datei: konnte nicht kopiert werden!\n\r Weitermachen?",
                                .answer = mb::answer::yes});
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  // The version comes from the entry Ipr.027 in the missing PrApp.zip, so it falls back to 0. The
  // school type is written all the same.
  EXPECT_EQ(lies(m.pr() / "PUPRA.INI"), "[SA]\r\nGY\r\n[Version]\r\nVersion=0\r\n");
  EXPECT_FALSE(fs::exists(m.pr() / "Handbuch" / "handbuch.pdf"));
}

TEST(InstallationRun, HelpersOfTheRun) {
  EXPECT_EQ(berichtsMuster({"BA", "GY"}),
            "??al????.ahr;??al???.ahr;??ba????.ahr;??ba????.ahr;??gy????.ahr;??gy????.ahr");
  // The patterns for reports meant for everybody are there even without a school type.
  EXPECT_EQ(berichtsMuster({}), "??al????.ahr;??al???.ahr");
  // The list runs from 20 up to the version before the current one, so 27 ends at "*.26" and 21
  // leaves only "*.20". At 20 or below that range is empty and "*.1" alone remains.
  EXPECT_EQ(schrottMuster(27), "*.1;*.20;*.21;*.22;*.23;*.24;*.25;*.26");
  EXPECT_EQ(schrottMuster(21), "*.1;*.20");
  EXPECT_EQ(schrottMuster(20), "*.1");
  EXPECT_EQ(schrottMuster(0), "*.1");
  struct Fall {
    const char* name;
    std::int16_t version;
  };
  // Leading zeros and a blank before the number are accepted, as in "027" and " 9". A letter right
  // before the digit, or no number at all, gives 0 instead of an error.
  const Fall faelle[] = {{"Ipr.027", 27}, {"INFO 7", 7}, {"Ix", 0}, {"I", 0},
                         {"Ipr.v9", 0}, {"Ipr. 9", 9},   {"I-5", -5},   {"I.5", 0}, {"Iabc", 0}};
  for (const Fall& f : faelle) EXPECT_EQ(versionAusName(f.name), f.version) << f.name;
  // The blank takes the place of the sign, as with Str in Visual Basic; a negative number has its
  // minus there.
  EXPECT_EQ(alsStr(1), " 1");
  // The value exceeds 32 bits, so sizes must be passed in a wider type.
  EXPECT_EQ(alsStr(123456789012), " 123456789012");
  EXPECT_EQ(alsStr(-5), "-5");
}

TEST(InstallationRun, WithoutDriveCEverythingGoesToTheSourceDrive) {
  Medium m;
  // Only D: (the medium) exists.
  Umgebung& u = m;
  // The desktop entries and the setup object were made with the old drive table, so both are built
  // again. The entries come first, because the setup object is given a reference to them.
  u.table = velun::drives::DriveTable({{'D', m.d.string(), velun::drives::DriveType::fixed}});
  u.progman = std::make_unique<DesktopEntries>(u.apps, u.table);
  u.setup = std::make_unique<Setup12>(u.table, u.platz, *u.progman, u.tasten);
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.text = kOrdnerFehler, .title = kOrdnerFehlerTitel});
  ScriptedForms forms;
  forms.expect("DrvDlg", [](QDialog& dlg) {
    auto& drv = dynamic_cast<DrvDlg&>(dlg);
    // The presets must already have moved to the source drive before the user does anything.
    EXPECT_EQ(drv.Drive1->drive().substr(0, 2), "d:");
    waehleGymnasium(dlg);
  });
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  // Single user on D:.
  EXPECT_EQ(lies(m.d / "tavix" / "pr" / "PUPRA.INI"), "[SA]\r\nGY\r\n[Version]\r\nVersion=27\r\n");
  // The runtime lands on D: as well, beside the medium it was read from.
  EXPECT_EQ(lies(m.d / "tavix" / "velun7.exe"), "runtime");
  EXPECT_EQ(lies(m.d / "tavix" / "pr" / "PR.DF1"), "leere Datei");
}

TEST(InstallationRun, UpdateWithoutChangedReportsAsksNothing) {
  Medium m;
  {
    ScriptedDialogs script;
    ScriptedForms forms;
    forms.expect("DrvDlg", waehleGymnasium);
    ASSERT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  }
  ScriptedDialogs script;
  ScriptedForms forms;
  // Nothing is ticked here. The type GY comes from the settings file of the first run; without it
  // the dialog would ask again for a school type.
  forms.expect("DrvDlg", [](QDialog& dlg) { klicke(dlg, "Command1"); });
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  // The first run cleared the archive attributes and no report was written since, so the list of
  // changed reports must not appear.
  EXPECT_EQ(forms.gezeigt, (std::vector<std::string>{"DrvDlg"}));
  EXPECT_TRUE(script.records().empty());
}

TEST(InstallationRun, CancelledReportsDialogStops) {
  Medium m;
  // An existing data file makes this run an update. The report beside it has no entry in a
  // manifest, so it counts as changed and the list is shown.
  schreibe(m.pr() / "PR.DF1", "daten");
  schreibe(m.pr() / "berichte" / "zegy0001.ahr", "eigen");
  ScriptedDialogs script;
  script.expect(kAbbruch);
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  forms.expect("DateienF", [](QDialog& dlg) { klicke(dlg, "Command2"); });
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::abgebrochen);
  // The stop comes before the reports are unpacked, so the school's own report is not overwritten.
  EXPECT_EQ(lies(m.pr() / "berichte" / "zegy0001.ahr"), "eigen");
}

TEST(InstallationRun, MissingDataArchiveAsksAndGoesOn) {
  Medium m;
  fs::remove(m.cd / "PR.zip");
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.text = "Die Datei: PR.APP konnte nicht kopiert werden!\n\r Weitermachen?",
                                .title = kFrageTitel,
                                .buttons = mb::buttons::yesNo,
                                .answer = mb::answer::yes});
  ScriptedForms forms;
  forms.expect("DrvDlg", waehleGymnasium);
  // Only the data file is missing after the answer yes; the steps behind it, such as the
  // application, still run to the end.
  EXPECT_EQ(m.lauf(forms), Setup1::Ende::fertig);
  EXPECT_FALSE(fs::exists(m.pr() / "PR.DF1"));
  EXPECT_EQ(lies(m.pr() / "pr.app"), "anwendung");
}

TEST(InstallationRun, FolderSizes) {
  Umgebung u;
  schreibe(u.c / "h" / "a", "123");
  schreibe(u.c / "h" / "b" / "c", "45");
  fs::create_symlink(u.c / "h" / "a", u.c / "h" / "link");
  // 3 bytes and 2 bytes from the subfolder. Following the link would count the first file twice
  // and give 8.
  EXPECT_EQ(Setup1::OrdnerGroesse(u.c / "h"), 5);
  // A missing folder counts as 0 bytes and raises no error.
  EXPECT_EQ(Setup1::OrdnerGroesse(u.c / "fehlt"), 0);
}
