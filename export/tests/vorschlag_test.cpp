/*
 * Checks how a date yields a report kind and two-digit year, which data folder is proposed from
 * them, and how the school type and number are read from a text file. The folder and school tests
 * work in a temporary directory and build up its contents step by step, so each expectation
 * depends on the files written and calls made before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export/lib/vorschlag.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"

namespace fs = std::filesystem;
using namespace velun::exportlib;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

TEST(Vorschlag, ReportKindAndYear) {
  struct Case {
    year_month_day tag;
    const char* datum;
    char art;
    const char* jahr;
  };
  // The rows sit close to the changes: 30 April is still 'Z' and 2 May already 'J', while the year
  // moves on between 31 July ("25" in 2025) and 1 August ("05" in 2004). The 1999 row checks the
  // wrap from 99 to "00".
  const Case cases[] = {
      {{year{2004}, month{8}, day{1}}, "010804", 'J', "05"},
      {{year{2004}, month{4}, day{30}}, "300404", 'Z', "04"},
      {{year{2004}, month{5}, day{2}}, "020504", 'J', "04"},
      {{year{2004}, month{3}, day{15}}, "150304", 'Z', "04"},
      {{year{1999}, month{12}, day{24}}, "241299", 'Z', "00"},
      {{year{2025}, month{10}, day{1}}, "011025", 'Z', "26"},
      {{year{2025}, month{7}, day{31}}, "310725", 'J', "25"},
  };
  for (const Case& c : cases) {
    Berichtsjahr j = BerichtsjahrVon(c.tag);
    EXPECT_EQ(j.datum, c.datum);
    EXPECT_EQ(j.art, c.art) << c.datum;
    EXPECT_EQ(j.jahr, c.jahr) << c.datum;
  }
}

TEST(Vorschlag, GrundschulZusatz) {
  EXPECT_EQ(GsZusatz("VSHG"), "_GS");
  // Together the rows ask for "VS" in front and 'G' as the fourth character; the third may be
  // anything, even a blank.
  EXPECT_EQ(GsZusatz("VS G"), "_GS");
  EXPECT_EQ(GsZusatz("VSG"), "");  // three characters never
  EXPECT_EQ(GsZusatz("VSHA"), "");
  EXPECT_EQ(GsZusatz("RS G"), "");
  EXPECT_EQ(GsZusatz(""), "");
}

TEST(Vorschlag, FolderProposal) {
  velun::test::TempDir dir("vorschlag");
  const Berichtsjahr j = BerichtsjahrVon({year{2004}, month{3}, day{15}});
  EXPECT_EQ(SchlageDatenPfadVor(dir.path(), j, "RS"), dir.path() / "MV" / "Daten_Z04");
  // The proposal is also created on disk, including the "MV" level above it.
  EXPECT_TRUE(fs::is_directory(dir.path() / "MV" / "Daten_Z04"));
  // Hidden files and sub-folders do not count; a file does, the same day gives the same folder.
  std::ofstream(dir.path() / "MV" / "Daten_Z04" / ".hidden") << "x";
  fs::create_directory(dir.path() / "MV" / "Daten_Z04" / "sub");
  EXPECT_EQ(SchlageDatenPfadVor(dir.path(), j, "RS"), dir.path() / "MV" / "Daten_Z04");
  // A visible file makes the folder count as used, so the next proposal moves into a sub-folder
  // named after the date, 150304.
  std::ofstream(dir.path() / "MV" / "Daten_Z04" / "ALDATZ.DAT") << "x";
  EXPECT_EQ(SchlageDatenPfadVor(dir.path(), j, "RS"), dir.path() / "MV" / "Daten_Z04" / "150304");
  EXPECT_EQ(SchlageDatenPfadVor(dir.path(), j, "RS"), dir.path() / "MV" / "Daten_Z04" / "150304");
  EXPECT_TRUE(fs::is_directory(dir.path() / "MV" / "Daten_Z04" / "150304"));
  // The primary-school suffix is part of the folder's name.
  EXPECT_EQ(SchlageDatenPfadVor(dir.path(), j, "VSxG"), dir.path() / "MV" / "Daten_Z04_GS");
  // A parent that cannot hold folders gives a path that does not exist.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(fs::is_directory(SchlageDatenPfadVor(dir.path() / "file", j, "")));
}

TEST(Vorschlag, SchoolTypeAndNumber) {
  velun::test::TempDir dir("vorschlag");
  velun::reportdata::ScriptedDialogs dialogs{velun::msgbox::answer::cancel};
  velun::reportdata::MvGlobal g(dialogs, dir.path(), dir.path());
  std::string sart, snr;
  ErmSartSnr(g, dir.path(), sart, snr);  // no SDZS1.TXT: its "Disk Error" box
  EXPECT_EQ(g.KeineTextDaten, -1);
  EXPECT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(sart, "");
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the next call reads it. The quotes, the third column and the second line must not show up in
  // the results.
  std::ofstream(dir.path() / "sdzs1.txt", std::ios::binary) << "\"VSG\"\t1234\tx\r\nzweite\r\n";
  // Reset by hand, since the failed read above left it at -1.
  g.KeineTextDaten = 0;
  ErmSartSnr(g, dir.path(), sart, snr);
  EXPECT_EQ(sart, "VSG");
  EXPECT_EQ(snr, "1234");
  EXPECT_TRUE(fs::exists(dir.path() / "sdzs1.txt")) << "not deleted";
  std::ofstream(dir.path() / "sdzs1.txt", std::ios::binary) << "";
  // An empty file must clear the values left over from the previous read.
  ErmSartSnr(g, dir.path(), sart, snr);
  EXPECT_EQ(sart, "");
  EXPECT_EQ(snr, "");
}
