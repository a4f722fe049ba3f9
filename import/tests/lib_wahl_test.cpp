/*
 * Checks the steps by which the import finds a data folder and notes it down: the report kind and
 * year for a month, the comparison with a folder name, the path arithmetic, the search of the
 * drives and the writing of TCLASSZ. Paths are in drive-letter form throughout, and a drive table
 * maps the letters to scratch folders, so no real drive is touched.
 */
#include "import/lib/wahl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "datensatz.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"

namespace velun::ostrel {
namespace {

using ostreltest::leseDatei;
using ostreltest::schreibeDatei;

// October to April give 'Z' and May to September 'J'. The year is that in which the school year
// ends, so from August on the next one counts: 7/2026 gives 26 and 8/2026 gives 27. Two digits
// remain, which turns 2100 into "00" and 2005 into "05".
TEST(ErmBerichtsart, KindAndYearByMonth) {
  struct Case {
    int monat, jahr;
    char art;
    const char* j;
  };
  const Case cases[] = {{9, 2025, 'J', "26"}, {2, 2026, 'Z', "26"}, {5, 2026, 'J', "26"}, {10, 2025, 'Z', "26"},
                        {4, 2026, 'Z', "26"}, {7, 2026, 'J', "26"}, {8, 2026, 'J', "27"}, {12, 2099, 'Z', "00"},
                        {1, 2005, 'Z', "05"}};
  for (const Case& c : cases) {
    Berichtsart b = ErmBerichtsart(c.monat, c.jahr);
    EXPECT_EQ(b.art, c.art) << c.monat << "/" << c.jahr;
    EXPECT_EQ(b.jahr, c.j) << c.monat << "/" << c.jahr;
  }
}

// "DATEN_Z26\" is exactly ten characters long. Without the final backslash the ten characters are
// shifted and do not match, and a path shorter than ten simply does not fit.
TEST(PasstZuBerichtsart, LastTenCharactersWithoutCase) {
  Berichtsart z26{'Z', "26"};
  EXPECT_TRUE(PasstZuBerichtsart("C:\\DATEN\\DATEN_Z26\\", z26));
  EXPECT_TRUE(PasstZuBerichtsart("C:\\x\\daten_z26\\", z26));
  EXPECT_FALSE(PasstZuBerichtsart("C:\\DATEN_J25\\", z26));
  EXPECT_FALSE(PasstZuBerichtsart("C:\\DATEN_Z26", z26));
  EXPECT_FALSE(PasstZuBerichtsart("Z26\\", z26));
}

// A drive root has no parent, which nullopt expresses. The parent of a folder directly below the
// root keeps its backslash, as "C:" alone would not name the root. MarvoOrdnerVon falls back on
// the root itself, and ProgPfadVon does not double a backslash that is already there.
TEST(Ordner, ParentMarvoFolderAndProgPfad) {
  EXPECT_EQ(ElternOrdner("C:\\Tavix\\Ostrel"), "C:\\Tavix");
  EXPECT_EQ(ElternOrdner("C:\\Tavix\\Ostrel\\"), "C:\\Tavix");
  EXPECT_EQ(ElternOrdner("C:\\Ostrel"), "C:\\");
  EXPECT_EQ(ElternOrdner("C:\\"), std::nullopt);
  EXPECT_EQ(ElternOrdner("C:"), std::nullopt);
  EXPECT_EQ(MarvoOrdnerVon("C:\\Tavix\\Ostrel"), "C:\\Tavix\\MV");
  EXPECT_EQ(MarvoOrdnerVon("C:\\Ostrel"), "C:\\MV");
  EXPECT_EQ(MarvoOrdnerVon("C:\\"), "C:\\MV");
  EXPECT_EQ(ProgPfadVon("C:\\Ostrel"), "C:\\Ostrel\\");
  EXPECT_EQ(ProgPfadVon("C:\\"), "C:\\");
}

TEST(DatenPfadText, UpperCasedWithBackslash) {
  EXPECT_EQ(DatenPfadText("c:\\daten\\daten_z26"), "C:\\DATEN\\DATEN_Z26\\");
  // The UTF-8 input comes out in Windows-1252. Only the plain letters are raised: ü stays \xFC and
  // ß stays \xDF. The literal is split so that the E is not read as part of the hex escape.
  EXPECT_EQ(DatenPfadText("C:\\Gr\xC3\xBC\xC3\x9F" "e"), "C:\\GR\xFC\xDF" "E\\");
}

struct Laufwerke {
  test::TempDir dir{"velun-ostrel-"};
  drives::DriveTable tabelle;
  Laufwerke() {
    std::filesystem::create_directories(dir.path() / "c");
    std::filesystem::create_directories(dir.path() / "d");
    std::filesystem::create_directories(dir.path() / "a");
    // The letters are deliberately out of alphabetical order, with the removable A between the two
    // fixed drives, so that the table order and the choice by type both show.
    tabelle = drives::DriveTable({{'C', dir.sub("c"), drives::DriveType::fixed},
                                  {'A', dir.sub("a"), drives::DriveType::removable},
                                  {'D', dir.sub("d"), drives::DriveType::fixed}});
  }
  void datei(const std::string& rel) {
    std::filesystem::path p = dir.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    schreibeDatei(p, "x");
  }
};

TEST(ErmLWFix, FixedDrivesInTableOrder) {
  Laufwerke l;
  EXPECT_EQ(ErmLWFix(l.tabelle), (std::vector<char>{'C', 'D'}));
}

// B is created before A, yet A is reported first, so sub-folders are visited by name. File names
// match without regard to case. The link leads to a folder that holds a Marvo.exe, and its absence
// from the result shows that links are not followed. A drive missing from the table gives an empty
// list.
TEST(SucheDatei, DepthFirstFolderBeforeSubFoldersNoLinks) {
  Laufwerke l;
  l.datei("c/Tavix/marvo.exe");
  l.datei("c/Tavix/B/Marvo.exe");
  l.datei("c/Tavix/A/X/MARVO.EXE");
  l.datei("c/Tavix/A/other.txt");
  l.datei("c/Elsewhere/Marvo.exe");
  std::filesystem::create_directory_symlink(l.dir.path() / "c" / "Elsewhere", l.dir.path() / "c" / "Tavix" / "Link");
  int zwischen = 0;
  std::vector<std::string> f = SucheDatei(l.tabelle, "C:\\Tavix", "Marvo.exe", [&] { ++zwischen; });
  EXPECT_EQ(f, (std::vector<std::string>{"C:\\Tavix\\", "C:\\Tavix\\A\\X\\", "C:\\Tavix\\B\\"}));
  EXPECT_EQ(zwischen, 4);  // Tavix, A, X, B
  EXPECT_TRUE(SucheDatei(l.tabelle, "Q:\\Tavix", "Marvo.exe").empty());
}

TEST(SucheDatei, AnUnreadableFolderIsSkipped) {
  Laufwerke l;
  l.datei("c/Tavix/A/Geheim/Marvo.exe");
  l.datei("c/Tavix/B/Marvo.exe");
  std::filesystem::permissions(l.dir.path() / "c/Tavix/A", std::filesystem::perms::none);
  std::vector<std::string> f = SucheDatei(l.tabelle, "C:\\Tavix", "Marvo.exe");
  // Root may read the folder in spite of its permissions, so for root the test only shows that the
  // search returns.
  if (::geteuid() != 0) {
    EXPECT_EQ(f, (std::vector<std::string>{"C:\\Tavix\\B\\"}));
  }
}

TEST(SchreibeTCLASSZ, OneLineReplacingTheOldContent) {
  test::TempDir dir("velun-ostrel-");
  reportdata::ScriptedDialogs d;
  reportdata::MvGlobal g(d, dir.path(), dir.path());
  // The old content is longer than the new line, so a file that was overwritten but not shortened
  // would show a remainder.
  schreibeDatei(dir.path() / "TCLASSZ", "alter Inhalt, viel länger als der neue\r\nzweite Zeile\r\n");
  SchreibeTCLASSZ(g, "C:\\DATEN_Z26\\");
  EXPECT_EQ(leseDatei(dir.path() / "TCLASSZ"), "C:\\DATEN_Z26\\\r\n");
}

TEST(SchreibeTCLASSZ, ACancelledFailureEndsTheProgram) {
  test::TempDir dir("velun-ostrel-");
  reportdata::ScriptedDialogs d{msgbox::answer::cancel};
  // The folder does not exist, so the file cannot be created. The scripted answer to the error box
  // is cancel, which surfaces as EndProgram.
  reportdata::MvGlobal g(d, dir.path() / "fehlt", dir.path() / "fehlt");
  EXPECT_THROW(SchreibeTCLASSZ(g, "C:\\X\\"), reportdata::EndProgram);
  ASSERT_EQ(d.shown().size(), 1u);
  EXPECT_EQ(d.shown()[0].title, "Disk Error");
}

}  // namespace
}  // namespace velun::ostrel
