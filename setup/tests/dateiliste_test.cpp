/*
 * Checks wildcard matching, the file attributes kept with the help of a manifest file, and the
 * file, folder and drive lists. The disk tests build an Umgebung whose members c and d are real
 * folders that the lists address as C: and D:. They write files straight into those folders and
 * then look at them through DOS-style paths. Clearing an attribute leaves a manifest in the file's
 * folder, and later queries depend on it, so the order of writing, clearing and asking matters.
 */
#include "setup/archivebit.h"
#include "setup/controls.h"

#include <gtest/gtest.h>

#include <thread>

#include "setup/tests/umgebung.h"

namespace fs = std::filesystem;
using namespace velun::setup;
using velun::setup::test::schreibe;
using velun::setup::test::Umgebung;

namespace {

std::vector<std::string> namen(const DateiListe& liste) {
  std::vector<std::string> out;
  for (int i = 0; i < liste.listCount(); ++i) out.push_back(liste.list(i));
  return out;
}

}  // namespace

TEST(FileList, Patterns) {
  struct Fall {
    const char* name;
    const char* muster;
    bool passt;
  };
  // A question mark stands for exactly one character: "zeal001.ahr" has three digits after "al",
  // so four marks miss and three hit. Case is ignored, "ä" is one character despite its two UTF-8
  // bytes, and "I*.*" demands a dot.
  const Fall faelle[] = {
      {"zeal0001.ahr", "??al????.ahr", true},  {"ZEAL0001.AHR", "??al????.ahr", true},
      {"zeal001.ahr", "??al????.ahr", false},  {"zeal001.ahr", "??al???.ahr", true},
      {"zegy0001.ahr", "??al????.ahr", false}, {"x.1", "*.1", true},
      {"x.10", "*.1", false},                  {"alt.20", "*.20", true},
      {"Größe.ahr", "*.AHR", true},            {"ä", "?", true},
      {"I27", "I*.*", false},                  {"I27.txt", "I*.*", true},
  };
  for (const Fall& f : faelle) EXPECT_EQ(matchesPattern(f.name, f.muster), f.passt) << f.name << " " << f.muster;
  EXPECT_TRUE(passtMusterliste("a.21", "*.1; *.20 ;*.21"));
  // The trailing semicolon leaves an empty entry, which must not match everything.
  EXPECT_FALSE(passtMusterliste("a.22", "*.1;*.20;*.21;"));
}

TEST(FileList, ArchiveAttributeFollowsTheManifest) {
  Umgebung u;
  const fs::path datei = u.c / "bericht.ahr";
  schreibe(datei, "eins");
  ASSERT_TRUE(attributesOf(datei).has_value());
  EXPECT_TRUE(attributesOf(datei)->archive);
  ASSERT_TRUE(attributeLoeschen(datei));
  EXPECT_FALSE(attributesOf(datei)->archive);
  EXPECT_TRUE(fs::exists(u.c / kManifestName));
  // Written again: the attribute is set again.
  schreibe(datei, "zweimal");
  // The new text also differs in length, 7 bytes after 4, so the change does not show in the time
  // stamp alone.
  EXPECT_TRUE(attributesOf(datei)->archive);
  // Read-only, hidden; links and folders have no attributes.
  fs::permissions(datei, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(attributesOf(datei)->readOnly);
  ASSERT_TRUE(attributeLoeschen(datei));
  EXPECT_FALSE(attributesOf(datei)->readOnly);
  EXPECT_FALSE(attributesOf(datei)->archive);
  schreibe(u.c / ".versteckt", "x");
  EXPECT_TRUE(attributesOf(u.c / ".versteckt")->hidden);
  // The link points at a regular file that has attributes, so an empty result proves that the link
  // is not followed.
  fs::create_symlink(datei, u.c / "link.ahr");
  EXPECT_FALSE(attributesOf(u.c / "link.ahr").has_value());
  EXPECT_FALSE(attributeLoeschen(u.c / "link.ahr"));
  EXPECT_FALSE(attributesOf(u.c).has_value());
}

TEST(FileList, DamagedManifestCountsAsEmpty) {
  Umgebung u;
  const fs::path datei = u.c / "bericht.ahr";
  schreibe(datei, "eins");
  // Too few fields, words for numbers, empty fields and a number beyond 64 bits. Two lines name
  // the real file, so accepting either could hide its archive attribute.
  schreibe(u.c / kManifestName, "kaputt\nx\ty\tbericht.ahr\n\t\t\n99999999999999999999999\t1\tbericht.ahr\n");
  EXPECT_TRUE(attributesOf(datei)->archive);
  ASSERT_TRUE(attributeLoeschen(datei));
  EXPECT_FALSE(attributesOf(datei)->archive);
}

TEST(FileList, ListsByPatternAndAttributes) {
  Umgebung u;
  const fs::path berichte = u.c / "tavix" / "pr" / "berichte";
  for (const char* n : {"b.ahr", "A.AHR", "c.ahr", "x.txt", ".h.ahr"}) schreibe(berichte / n, n);
  ASSERT_TRUE(attributeLoeschen(berichte / "b.ahr"));
  DateiListe liste(*u.setup);
  // The folder on disk is "berichte". The lookup ignores case, while path() keeps the caller's
  // spelling and drops the last backslash.
  liste.setPath("C:\\tavix\\pr\\Berichte\\");
  EXPECT_EQ(liste.path(), "C:\\tavix\\pr\\Berichte");
  EXPECT_EQ(namen(liste), (std::vector<std::string>{"A.AHR", "b.ahr", "c.ahr", "x.txt"}));
  liste.setPattern("*.AHR");
  EXPECT_EQ(namen(liste), (std::vector<std::string>{"A.AHR", "b.ahr", "c.ahr"}));
  // Archive only: the reports written since their attribute was cleared.
  liste.normal = false;
  liste.readOnly = false;
  liste.refresh();
  EXPECT_EQ(namen(liste), (std::vector<std::string>{"A.AHR", "c.ahr"}));
  liste.hidden = true;
  liste.refresh();
  EXPECT_EQ(namen(liste), (std::vector<std::string>{".h.ahr", "A.AHR", "c.ahr"}));
  liste.setSelected(1, true);
  EXPECT_TRUE(liste.selected(1));
  EXPECT_FALSE(liste.selected(0));
  // Index 7 lies behind the three rows; reading there yields false or an empty string.
  EXPECT_FALSE(liste.selected(7));
  EXPECT_EQ(liste.list(7), "");
  liste.setPath("Q:\\x");
  EXPECT_EQ(liste.listCount(), 0);
}

TEST(FileList, FolderAndDriveLists) {
  Umgebung u;
  fs::create_directories(u.d / "tavix" / "pr");
  fs::create_directories(u.d / "tavix" / "alt");
  OrdnerListe dir(*u.setup);
  int aenderungen = 0;
  dir.onChange = [&] { ++aenderungen; };
  EXPECT_TRUE(dir.setPath("d:\\tavix"));
  EXPECT_EQ(dir.path(), "D:\\tavix");
  EXPECT_EQ(aenderungen, 1);
  // The same folder with a trailing backslash is no change, so onChange stays silent.
  EXPECT_TRUE(dir.setPath("D:\\tavix\\"));
  EXPECT_EQ(aenderungen, 1);
  EXPECT_EQ(dir.count(), 4);  // D:\, tavix, alt, pr
  EXPECT_FALSE(dir.setPath("D:\\fehlt"));
  EXPECT_FALSE(dir.setPath("E:"));
  EXPECT_TRUE(dir.setPath("C:"));
  EXPECT_EQ(dir.path(), "C:\\");
  EXPECT_EQ(aenderungen, 2);

  DriveList drive(*u.setup);
  EXPECT_EQ(drive.count(), 3);
  int wechsel = 0;
  drive.onChange = [&] { ++wechsel; };
  EXPECT_TRUE(drive.setDrive("D:\\tavix"));
  EXPECT_EQ(drive.drive().substr(0, 2), "d:");
  EXPECT_FALSE(drive.setDrive("q:"));
  // Choosing the current drive again succeeds without onChange, and the refused "q:" did not raise
  // it either, so the count stays 1.
  EXPECT_TRUE(drive.setDrive("d:"));
  EXPECT_EQ(wechsel, 1);
}
