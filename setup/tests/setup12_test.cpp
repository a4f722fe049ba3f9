/*
 * Exercises the installer's helper routines against a scratch environment: the pure text and
 * number helpers are called directly, the rest through the Setup12 object that Umgebung builds
 * anew for a test. Drive paths such as C:\tavix go through Umgebung's drive table to real folders,
 * so results are checked on the host file system as well as in return values. Message boxes are
 * matched against a ScriptedDialogs script, which must exist before the routine that shows them
 * runs. The current drive and folder are state inside Setup12, so the order of calls within a test
 * matters.
 */
#include "setup/setup12.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>

#include "setup/tests/umgebung.h"

namespace fs = std::filesystem;
namespace mb = velun::msgbox;
using namespace velun::setup;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
using velun::setup::test::Umgebung;

namespace {

// Stands in for the form's tick boxes and keeps the last state set for each index.
class Boxen final : public SchulartAuswahl {
 public:
  // Starting with the boxes ticked makes a missing call visible: a box that LadeSchularten never
  // touches stays true, and the loops that expect false then fail.
  Boxen() { angekreuzt.fill(true); }
  void setzeSchulart(int index, bool an) override {
    angekreuzt[static_cast<std::size_t>(index)] = an;
  }
  std::array<bool, kAnzahlSchularten> angekreuzt{};
};

// The complete message expected when a folder path cannot be made; it is shared by the failure
// cases of ErzVerzPfad.
const ExpectedMessage kOrdnerMeldung{.text = kOrdnerFehler,
                                     .title = kOrdnerFehlerTitel,
                                     .buttons = mb::buttons::ok,
                                     .icon = mb::icon::exclamation};

}  // namespace

TEST(SetupRoutines, SchoolTypeCodes) {
  // The position is the box index used elsewhere: GY is 7 and RS is 9, which
  // LoadsSchoolTypesOfAnEarlierInstallation relies on.
  const char* erwartet[] = {"BA", "BF", "BO", "BS", "FA", "FO", "FS",
                            "GY", "KO", "RS", "SV", "VS", "WS"};
  for (int i = 0; i < kAnzahlSchularten; ++i) EXPECT_EQ(schulartCode(i), erwartet[i]);
}

TEST(SetupRoutines, SmallTextHelpers) {
  // The length 14 counts 10 characters, the null and 3 blanks. Without it the string constructor
  // would stop at the null and the cut would go untested.
  EXPECT_EQ(BisNullZeichen(std::string("C:\\WINDOWS\0   ", 14)), "C:\\WINDOWS");
  EXPECT_EQ(BisNullZeichen("abc"), "abc");
  // Trailing blanks go before the backslash is added, an ending of either slash kind is left
  // alone, and an empty text becomes a lone backslash.
  EXPECT_EQ(MitBackslash("C:\\WINDOWS  "), "C:\\WINDOWS\\");
  EXPECT_EQ(MitBackslash("C:\\WINDOWS\\"), "C:\\WINDOWS\\");
  EXPECT_EQ(MitBackslash("/tmp/"), "/tmp/");
  EXPECT_EQ(MitBackslash(""), "\\");
}

TEST(SetupRoutines, CreatesAFolderPathLevelByLevel) {
  Umgebung u;
  ScriptedDialogs script;
  EXPECT_TRUE(u.setup->ErzVerzPfad("c:\\tavix\\pr"));
  EXPECT_TRUE(fs::is_directory(u.c / "tavix" / "pr"));
  // Success also makes the new folder current, and the drive letter comes back in upper case
  // although it was given as "c:".
  EXPECT_EQ(u.setup->curDir(), "C:\\tavix\\pr");
  // Both levels exist: no message, true; an existing folder in another case is used.
  EXPECT_TRUE(u.setup->ErzVerzPfad("C:\\TAVIX\\PR\\"));
  // Meaningful on a case-sensitive file system, where a second folder TAVIX could exist beside
  // tavix.
  EXPECT_FALSE(fs::exists(u.c / "TAVIX"));
  // A drive letter and colon only: the root, nothing created.
  EXPECT_TRUE(u.setup->ErzVerzPfad("d:"));
  EXPECT_TRUE(fs::is_empty(u.d));
  EXPECT_TRUE(script.records().empty());
}

TEST(SetupRoutines, FolderPathFailures) {
  Umgebung u;
  // In order: a letter outside the drive table, a drive whose host folder is missing, an empty
  // path, an empty level between two backslashes, and a path without a drive. A new script for
  // each path ties one message to one failure.
  for (const char* pfad : {"q:\\tavix", "e:\\tavix", "", "c:\\a\\\\b", "tavix"}) {
    ScriptedDialogs script;
    script.expect(kOrdnerMeldung);
    EXPECT_FALSE(u.setup->ErzVerzPfad(pfad)) << pfad;
  }
  // A file where a folder should be.
  velun::setup::test::schreibe(u.c / "datei", "x");
  // The first level exists as a file, so no folder can be made below it.
  ScriptedDialogs script;
  script.expect(kOrdnerMeldung);
  EXPECT_FALSE(u.setup->ErzVerzPfad("c:\\datei\\unter"));
}

TEST(SetupRoutines, FreeSpace) {
  Umgebung u;
  // D is made current first because FreierPlatz has to switch to C; only then does the later
  // curDir check show that the old drive was restored.
  ASSERT_TRUE(u.setup->chDrive("D"));
  u.platz.frei = DiskFree{512, 8, 1000};
  // The three factors give 4096000 bytes, well inside the 32-bit range, so the plain product is
  // expected.
  EXPECT_EQ(u.setup->FreierPlatz("C"), 512 * 8 * 1000);
  ASSERT_EQ(u.platz.gefragt.size(), 1u);
  // The query receives the host folder behind the drive, not the drive letter.
  EXPECT_EQ(u.platz.gefragt[0], u.c);
  // The current drive is put back.
  EXPECT_EQ(u.setup->curDir().substr(0, 2), "D:");
  // The product 2457600000 overflows.
  u.platz.frei = DiskFree{512, 8, 600000};
  EXPECT_EQ(u.setup->FreierPlatz("C:"), 2147483647);
  // A path with folders is accepted too, and gives the same capped figure as the bare drive.
  EXPECT_EQ(u.setup->FreierPlatz("C:\\tavix"), 2147483647);
  // A drive that cannot be made current; the current folder's letter is upper case,
  // so a lower-case drive does not compare equal.
  EXPECT_EQ(u.setup->FreierPlatz("Q"), -1);
  EXPECT_EQ(u.setup->FreierPlatz("E:"), -1);
  EXPECT_EQ(u.setup->FreierPlatz("c:"), -1);
  EXPECT_EQ(u.setup->FreierPlatz(""), -1);
  // Free space that cannot be asked counts as none.
  u.platz.frei = std::nullopt;
  // Zero differs from the -1 above: here the drive could be made current, but the space query gave
  // no answer.
  EXPECT_EQ(u.setup->FreierPlatz("C"), 0);
}

TEST(SetupRoutines, FreeBytesProduct) {
  EXPECT_EQ(freieBytes({512, 8, 600000}), 2147483647);
  // These two cases sit on the limit: 4096 * 524287 is 2147479552 and fits, while one more cluster
  // gives 2147483648, one above the largest value, and is capped.
  EXPECT_EQ(freieBytes({4096, 1, 524287}), 4096 * 524287);
  EXPECT_EQ(freieBytes({4096, 1, 524288}), 2147483647);
  // The true product is 0, yet the cap is expected, because the first factor alone is already
  // beyond the range. A check of the final product only would miss this.
  EXPECT_EQ(freieBytes({0xFFFFFFFFu, 0, 0}), 2147483647);
  // Here the product is already 0 when the huge last factor arrives, so the result stays 0.
  EXPECT_EQ(freieBytes({512, 0, 0xFFFFFFFFu}), 0);
}

TEST(SetupRoutines, StatvfsAnswersForAnExistingFolder) {
  // Asks the real file system of the host, so only a sector size above zero is checked, not an
  // exact figure.
  StatvfsSpace space;
  const std::optional<DiskFree> frei = space.query("/");
  ASSERT_TRUE(frei.has_value());
  EXPECT_GT(frei->bytesPerSector, 0u);
  EXPECT_FALSE(space.query("/nicht/vorhanden/xyz").has_value());
}

TEST(SetupRoutines, ValidatesDestinationPaths) {
  Umgebung u;
  // One path, the verdict on it, and the text that IsValidPath leaves in its argument.
  struct Fall {
    const char* pfad;
    bool gueltig;
    const char* normal;
  };
  // Names follow the 8.3 pattern: bericht.ahr passes, while programme (9 letters), bericht.ahrx
  // (4-letter extension) and a.b.c (two dots) fail. A missing drive is filled in from the second
  // argument, so \tavix becomes d:\tavix\. Names that break the pattern still come back with a
  // closing backslash, whereas paths with an inner blank, an asterisk, an unusable drive or no
  // root stay as given.
  const Fall faelle[] = {
      {"d:\\tavix\\pr\\", true, "d:\\tavix\\pr\\"},
      {"  d:tavix ", true, "d:\\tavix\\"},
      {"\\tavix", true, "d:\\tavix\\"},
      {"d:", true, "d:\\"},
      {"d:\\programme", false, "d:\\programme\\"},
      {"d:\\bericht.ahrx", false, "d:\\bericht.ahrx\\"},
      {"d:\\bericht.ahr", true, "d:\\bericht.ahr\\"},
      {"d:\\abcdefgh.ahr", true, "d:\\abcdefgh.ahr\\"},
      {"d:\\abcdefghi.a", false, "d:\\abcdefghi.a\\"},
      {"d:\\a.b.c", false, "d:\\a.b.c\\"},
      {"d:\\Größe", true, "d:\\Größe\\"},
      {"d:\\a+b", false, "d:\\a+b\\"},
      {"d:\\x\\\\y", false, "d:\\x\\\\y\\"},
      {"d:\\a b", false, "d:\\a b"},
      {"d:\\a*", false, "d:\\a*"},
      {"q:\\tavix", false, "q:\\tavix"},
      {"e:\\tavix", false, "e:\\tavix"},
      {"tavix", false, "tavix"},
  };
  for (const Fall& f : faelle) {
    // A copy is needed because the call rewrites the path in place; the next check reads the
    // rewritten text.
    std::string pfad = f.pfad;
    EXPECT_EQ(u.setup->IsValidPath(pfad, "d:"), f.gueltig) << f.pfad;
    EXPECT_EQ(pfad, f.normal) << f.pfad;
  }
  // A valid call leaves the destination's drive current.
  std::string pfad = "c:\\tavix";
  EXPECT_TRUE(u.setup->IsValidPath(pfad, "c:"));
  EXPECT_EQ(u.setup->curDir().substr(0, 2), "C:");
}

TEST(SetupRoutines, ValidatePathWantsADriveArgument) {
  Umgebung u;
  // The argument has to be exactly a letter and a colon: these lack the colon, carry a backslash
  // too many, or have a second letter in its place. The path itself is valid, so the refusal comes
  // from the argument alone.
  for (const char* laufwerk : {"d", "d:\\", "dd"}) {
    ScriptedDialogs script;
    script.expect(ExpectedMessage{.title = kSetupKitTitel,
                                  .buttons = mb::buttons::ok,
                                  .icon = mb::icon::information});
    std::string pfad = "d:\\tavix";
    EXPECT_FALSE(u.setup->IsValidPath(pfad, laufwerk));
  }
}

TEST(SetupRoutines, LoadsSchoolTypesOfAnEarlierInstallation) {
  Umgebung u;
  velun::setup::test::schreibe(u.c / "tavix" / "pr" / "pupra.ini",
                               "[SA]\r\nGY\r\nRS\r\n[Version]\r\nVersion=27\r\n");
  Boxen boxen;
  // A non-empty start value shows that the routine clears the answer itself.
  std::string antwort = "alt";
  u.setup->LadeSchularten(boxen, "C:\\tavix\\pr", antwort);
  EXPECT_EQ(antwort, "");
  for (int i = 0; i < kAnzahlSchularten; ++i) {
    // Only GY (7) and RS (9) stand in the [SA] section; the Version line belongs to the next
    // section and must tick nothing.
    EXPECT_EQ(boxen.angekreuzt[static_cast<std::size_t>(i)], i == 7 || i == 9) << i;
  }
  // No settings file: all unticked, no answer.
  Boxen leer;
  u.setup->LadeSchularten(leer, "D:\\tavix\\pr", antwort);
  EXPECT_EQ(antwort, "");
  for (bool b : leer.angekreuzt) EXPECT_FALSE(b);
  // The settings file must be closed again after loading, or file number 1 would still be taken.
  EXPECT_FALSE(u.setup->files().isOpen(1));
}

TEST(SetupRoutines, SchoolTypeItems) {
  using V = std::vector<std::string>;
  // Items count only between [SA] and the next section header. Line ends and commas both separate
  // them, and quotes and surrounding blanks are dropped.
  EXPECT_EQ(schulartenAusText("[SA]\nGY\nRS\n[Version]\nVersion=27\n"), (V{"GY", "RS"}));
  EXPECT_EQ(schulartenAusText("x=1\n[SA]\n\"GY\", RS ,FS\n[Version]\n"), (V{"GY", "RS", "FS"}));
  EXPECT_EQ(schulartenAusText("[SA]"), V{});
  EXPECT_EQ(schulartenAusText("GY\nRS\n"), V{});
  // More than 13 items: the first 13 count.
  std::string viele = "[SA]\n";
  for (int i = 0; i < 20; ++i) viele += "C" + std::to_string(i) + "\n";
  EXPECT_EQ(schulartenAusText(viele).size(), 13u);
  // A comma inside quotes does not split, and the empty line yields no element.
  EXPECT_EQ(eingabeElemente("a, \"b,c\" ,d\r\n\r\ne"), (V{"a", "b,c", "d", "e"}));
}

TEST(SetupRoutines, OpeningAMissingFileAsks) {
  Umgebung u;
  ScriptedDialogs script;
  // The two expectations are used in order: retry leads to a second attempt at the still missing
  // file and so to the same message, and cancel then ends the loop with -1.
  script.expect(ExpectedMessage{.text = "C:\\fehlt.txt. Datei nicht gefunden!",
                                .title = kDiskErrorTitel,
                                .buttons = mb::buttons::retryCancel,
                                .icon = mb::icon::none,
                                .defaultButton = 1,
                                .answer = mb::answer::retry});
  script.expect(ExpectedMessage{.text = "C:\\fehlt.txt. Datei nicht gefunden!",
                                .answer = mb::answer::cancel});
  EXPECT_EQ(u.setup->DateiOeffnen("C:\\fehlt.txt", DateiModus::eingabe), -1);
}

TEST(SetupRoutines, OpensFilesByMode) {
  Umgebung u;
  ScriptedDialogs script;
  const std::int16_t n = u.setup->DateiOeffnen("C:\\neu.txt", DateiModus::ausgabe);
  ASSERT_GT(n, 0);
  u.setup->files().print(n, "Zeile");
  // Closing comes before reading back, so that the written line is in the file; print adds the
  // carriage return and line feed itself.
  u.setup->files().close(n);
  EXPECT_EQ(velun::setup::test::lies(u.c / "neu.txt"), "Zeile\r\n");
  // The name differs in case from the file on disk and must still find it.
  const std::int16_t m = u.setup->DateiOeffnen("c:\\NEU.TXT", DateiModus::eingabe);
  ASSERT_GT(m, 0);
  EXPECT_EQ(u.setup->files().lineInput(m).text, "Zeile");
  u.setup->files().close(m);
  // A mode outside 1 to 5: the number, nothing opened.
  const std::int16_t k = u.setup->DateiOeffnen("C:\\neu.txt", static_cast<DateiModus>(9));
  EXPECT_GT(k, 0);
  EXPECT_FALSE(u.setup->files().isOpen(k));
  // A drive that does not exist.
  script.expect(ExpectedMessage{.text = "Laufwerk nicht vorhanden!", .answer = mb::answer::cancel});
  EXPECT_EQ(u.setup->DateiOeffnen("Q:\\x.txt", DateiModus::ausgabe), -1);
}

TEST(SetupRoutines, FileErrorMessages) {
  Umgebung u;
  struct Fall {
    int fehler;
    const char* text;
  };
  // Error numbers with their texts. 52 and 64 share one text, as do 75 and 76, and only some texts
  // carry the file name.
  const Fall faelle[] = {{52, "Unerlaubter Dateiname oder Nummer!"},
                         {64, "Unerlaubter Dateiname oder Nummer!"},
                         {53, "X.TXT. Datei nicht gefunden!"},
                         {54, "Dateizugriffsmodus falsch!"},
                         {55, "X.TXT: Datei bereits geoeffnet!"},
                         {68, "Laufwerk nicht vorhanden!"},
                         {70, "Diskette/Datei schreibgeschützt!"},
                         {71, "Laufwerk ist nicht bereit!"},
                         {72, "Datentraegerfehler!"},
                         {75, "X.TXT. Pfad nicht gefunden!"},
                         {76, "X.TXT. Pfad nicht gefunden!"}};
  for (const Fall& f : faelle) {
    ScriptedDialogs script;
    // Error 71, the drive that is not ready, is the one case with default button 0; the others use
    // 1.
    script.expect(ExpectedMessage{.text = f.text,
                                  .title = kDiskErrorTitel,
                                  .buttons = mb::buttons::retryCancel,
                                  .defaultButton = f.fehler == 71 ? 0 : 1,
                                  .answer = mb::answer::cancel});
    EXPECT_EQ(u.setup->DateiFehlerText("X.TXT", f.fehler), FehlerAntwort::aufgeben);
  }
  ScriptedDialogs script;
  // An error number without a text of its own shows no box, so the script stays empty, and the
  // answer tells the caller so.
  EXPECT_EQ(u.setup->DateiFehlerText("X.TXT", 61), FehlerAntwort::ohneMeldung);
}

TEST(SetupRoutines, WindowsFolderIsTheHomeDrive) {
  Umgebung u;
  // HOME is the host folder behind C:, so it maps back to the root of that drive. A home outside
  // the drive table has no drive path and gives an empty text.
  velun::test::ScopedEnv home("HOME", u.c.string());
  EXPECT_EQ(u.setup->WindowsVerz(), "C:\\");
  velun::test::ScopedEnv fremd("HOME", "/nirgendwo/sonst");
  EXPECT_EQ(u.setup->WindowsVerz(), "");
}

TEST(SetupRoutines, DeletesFilesSilently) {
  Umgebung u;
  velun::setup::test::schreibe(u.c / "alt.1", "x");
  ScriptedDialogs script;
  u.setup->LoescheDatei("C:\\ALT.1");
  EXPECT_FALSE(fs::exists(u.c / "alt.1"));
  // The file is already gone here, and the next call names an unknown drive: both must pass
  // without a message.
  u.setup->LoescheDatei("C:\\ALT.1");
  u.setup->LoescheDatei("Q:\\ALT.1");
}

TEST(SetupRoutines, ProgramManagerCommands) {
  Umgebung u;
  QWidget fenster;
  // The window owns the field through its parent link, so it is not deleted here. The group list
  // must arrive both in this field and in the string argument.
  auto* text1 = new QLineEdit(&fenster);
  text1->setObjectName(QStringLiteral("Text1"));
  std::string liste;
  u.setup->ProgManGruppe(fenster, "Schulverwaltung", "SCHULVER.GRP");
  u.setup->ProgManEintrag(fenster, "C:\\tavix\\tavbak.exe C:\\tavix\\pr C:\\tavix\\pr",
                          "Sichern", "Schulverwaltung");
  u.setup->ProgManGruppenListe(fenster, liste);
  EXPECT_EQ(liste, "Schulverwaltung\r\n");
  EXPECT_EQ(text1->text().toStdString(), liste);
  EXPECT_TRUE(fs::exists(u.apps / "Schulverwaltung" / "Sichern.desktop"));
}

TEST(SetupRoutines, ClosesTheGroupWindowByKeys) {
  using Taste = velun::keysend::RecordingWindowKeys::Call;
  {
    Umgebung u;
    u.setup->SchliesseGruppenFenster();
    // The order matters: keys go to whichever window is active, so each sendKeys follows the
    // activation of its own window.
    EXPECT_EQ(u.tasten.calls(), (std::vector<Taste>{{Taste::Kind::activate, "Program Manager"},
                                                    {Taste::Kind::sendKeys, "%{ }{Enter}"},
                                                    {Taste::Kind::activate, "Schulverwaltung"},
                                                    {Taste::Kind::sendKeys, "%{Dc}"}}));
  }
  {
    // No such window: nothing is sent.
    Umgebung u;
    u.tasten.activateOutcome = velun::keysend::outcome::windowNotFound;
    u.setup->SchliesseGruppenFenster();
    // The failed activation itself is still recorded, which is why the list has one entry and is
    // not empty.
    EXPECT_EQ(u.tasten.calls(), (std::vector<Taste>{{Taste::Kind::activate, "Program Manager"}}));
  }
  {
    // Keys the window did not take end the routine.
    Umgebung u;
    u.tasten.keysOutcome = velun::keysend::outcome::failed;
    u.setup->SchliesseGruppenFenster();
    EXPECT_EQ(u.tasten.calls(), (std::vector<Taste>{{Taste::Kind::activate, "Program Manager"},
                                                    {Taste::Kind::sendKeys, "%{ }{Enter}"}}));
  }
}

TEST(SetupRoutines, CurrentFolderAndRelativePaths) {
  Umgebung u;
  fs::create_directories(u.c / "tavix" / "pr");
  ASSERT_TRUE(u.setup->chDir("C:\\tavix\\pr"));
  // From C:\tavix\pr a bare name lands in that folder, a leading backslash starts at the drive's
  // root, and surplus ".." levels stop at the root.
  EXPECT_EQ(u.setup->local("x.txt"), u.c / "tavix" / "pr" / "x.txt");
  EXPECT_EQ(u.setup->local("\\x.txt"), u.c / "x.txt");
  EXPECT_EQ(u.setup->local("..\\..\\..\\..\\x"), u.c / "x");
  // A drive letter without a backslash uses the current folder of that drive, which is still the
  // root of D.
  EXPECT_EQ(u.setup->local("D:x"), u.d / "x");
  EXPECT_FALSE(u.setup->local("Q:\\x").has_value());
  EXPECT_FALSE(u.setup->chDir("C:\\fehlt"));
  EXPECT_FALSE(u.setup->chDrive("E"));
  EXPECT_TRUE(u.setup->chDrive("d:"));
  EXPECT_EQ(u.setup->curDir(), "D:\\");
  // Each drive keeps its own folder: neither the failed chDir nor the change to D has altered the
  // one on C.
  EXPECT_EQ(u.setup->curDirOn('c'), "C:\\tavix\\pr");
}
