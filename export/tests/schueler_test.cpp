// The subject-list and student importers, and all nine importers in the run's
// order over the fixture exports (golden dump).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/lib/fspst.h"
#include "export/lib/importer.h"
#include "export/lib/schueler.h"
#include "export/tests/exporttesting.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/dialogs.h"
#include "reportdata/dump.h"
#include "reportdata/keys.h"
#include "reportdata/records.h"

namespace fs = std::filesystem;
using namespace velun::exportlib;
using namespace velun::reportdata;
namespace mb = velun::msgbox;

namespace {

using velun::exporttest::fixtures;
using velun::exporttest::readFile;
using velun::exporttest::writeFile;

// The run, with the student records of the set.
struct Lauf : velun::exporttest::Lauf {
  // The record of DZSN.DAT at index position i.
  Satz schueler(int i) {
    Satz s(len::kDZSN);
    std::string all = readFile(daten / "DZSN.DAT");
    // The index gives 1-based record numbers in key order, while the file keeps the records in the
    // order they were written. Hence the - 1: record 3 starts at byte 2 * len::kDZSN.
    const int nr = g.index(Datei::DZSN)(i);
    s.bytes() = all.substr(static_cast<size_t>(nr - 1) * len::kDZSN, len::kDZSN);
    return s;
  }
};

// A student line of 124 columns with the given ones set.
std::string zeile(std::map<int, std::string> spalten) {
  // Columns left out of the map stay empty but keep their tab, so {{2, "Ray"}} gives one tab,
  // "Ray" and 122 more tabs. Keys outside 1 to 124 are dropped silently.
  std::string s;
  for (int i = 1; i <= 124; ++i) {
    if (i > 1) s += '\t';
    auto it = spalten.find(i);
    if (it != spalten.end()) s += it->second;
  }
  return s + "\r\n";
}

// The school and the classes of the fixtures, as the run has them before the
// student import.
void schuleUndKlassen(Lauf& r) {
  r.kopiere("SDZS1.TXT");
  r.kopiere("KDZS1.TXT");
  int16_t flag = 0;
  // The school goes first and the classes second. The student import relies on both: it looks up
  // the student's class and depends on the school record held in r.g. ASSERT_EQ needs a function
  // returning void, and a failure leaves only this helper, not the calling test.
  ImportSchule(r.lauf, flag);
  ASSERT_EQ(flag, 0);
  ImportKlassen(r.lauf, flag);
  ASSERT_EQ(flag, 0);
}

// Flag positions count from 1 at byte 220, so position 219 is byte 438. The text() calls below use
// plain offsets instead: 220 + 167 is position 168, the byte right after the line count at
// position 167.
char flagAt(const Satz& s, int pos) { return s.at(220 + static_cast<size_t>(pos) - 1); }

}  // namespace

TEST(ExportRun, AllNineImportersGiveTheGoldenDataSet) {
  Lauf r;
  // The fixture folder also holds lauf.dump. Without the extension filter it would be copied too,
  // and the check for an empty export folder would fail.
  for (const auto& e : fs::directory_iterator(fixtures()))
    if (e.path().extension() == ".TXT") fs::copy_file(e.path(), r.exports / e.path().filename());
  r.dialogs.expect(mb::answer::ok);  // the student of class 9Z
  int16_t flag = 0;
  for (auto* importer : {ImportSchule, ImportKlassen, ImportFaecher, ImportFspSt, ImportFTexte, ImportZgnForm,
                         ImportBemerkungen, ImportTrenn, ImportSchueler}) {
    importer(r.lauf, flag);
    EXPECT_EQ(flag, 0);
  }
  // ASSERT rather than EXPECT, because the next lines index shown()[0] and must not run on an
  // empty list.
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_EQ(r.dialogs.shown()[0].text, "Falscher Klassenname: 9Z      \r\nSchüler wird nicht eingeordnet!");
  EXPECT_EQ(r.dialogs.shown()[0].title, "externes Zeugnisprogramm");
  EXPECT_TRUE(r.dialogs.unexpected().empty());
  EXPECT_EQ(r.status.back(), "Schüler");
  EXPECT_EQ(r.status.at(3), "Fächerspiegel");
  // The counter reaches 4 although the index ends with 3 entries, so a student who was counted
  // need not be in the index.
  EXPECT_EQ(r.zaehler, (std::vector<std::string>{"Nr.:  1", "Nr.:  2", "Nr.:  3", "Nr.:  4"}));
  EXPECT_EQ(r.ereignisse, 4);
  EXPECT_TRUE(fs::is_empty(r.exports)) << "every export read is deleted";
  EXPECT_EQ(r.g.index(Datei::DZSN).anz, 3);
  EXPECT_EQ(r.g.index(Datei::FspSt).anz, 3);

  std::string got = r.dump();
  fs::path golden = fixtures() / "lauf.dump";
  // The file is rewritten before the comparison, so with the variable set to any value, even "0",
  // the dump is compared with itself. Such a run proves nothing about the dump; the changed golden
  // file has to be read by hand.
  if (std::getenv("VELUN_UPDATE_GOLDEN")) writeFile(golden, got);
  EXPECT_EQ(got, readFile(golden)) << "dump differs; VELUN_UPDATE_GOLDEN=1 rewrites " << golden;
}

TEST(ImportFspSt, ColumnsMarkersAndCuts) {
  Lauf r;
  r.kopiere("FSPST.TXT");
  // Starting from 7 shows that the importer itself sets the flag to 0 on success.
  int16_t flag = 7;
  ImportFspSt(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(fs::exists(r.exports / "FSPST.TXT"));
  const std::string dat = readFile(r.daten / "FspSt.DAT");
  // Three export lines give exactly three records: unlike BEMPERS.DAT, this file has no header
  // record.
  ASSERT_EQ(dat.size(), 3u * len::kFspSt);
  Satz s(len::kFspSt);
  s.bytes() = dat.substr(0, len::kFspSt);  // the first line, "G1"
  // Byte 0 is a blank and the key takes bytes 1 to 3, which is why "G10" is read from offset 1
  // further down.
  EXPECT_EQ(s.text({0, 4}), " G1 ");
  // Entries lie 10 bytes apart from byte 4: a code of 3, two 16-bit markers and a text of 3. Entry
  // k starts at 4 + 10 * (k - 1), so entry 3 starts at 24 and its second marker is at 29. Each
  // entry takes four export columns, so the text of entry 26 is column 104. After 30 entries the
  // name follows at 304.
  EXPECT_EQ(s.text({4, 3}), "F1 ");
  EXPECT_EQ(s.i16(7), 1);   // "JA"
  EXPECT_EQ(s.i16(9), 0);   // ""
  EXPECT_EQ(s.text({11, 3}), "Z1x");
  // Only the exact spelling "JA" sets a marker; lower case counts as not set, just like an empty
  // column.
  EXPECT_EQ(s.i16(17), 0);  // "ja"
  EXPECT_EQ(s.i16(29), 1);  // entry 3, second marker "JA"
  EXPECT_EQ(s.text({261, 3}), "Z26");  // column 104, cut at 3
  EXPECT_EQ(s.text({294, 3}), "   ");  // entry 30: empty code
  EXPECT_EQ(s.text({301, 3}), "Z30");  // column 120
  EXPECT_EQ(s.text({304, 50}), padCut("Grundschule 1. Jahrgangsstufe", 50));
  // Records stay in export order, so the third line is record 3 at offset 2 * len::kFspSt. Only
  // the index is sorted by key.
  s.bytes() = dat.substr(2 * len::kFspSt, len::kFspSt);
  EXPECT_EQ(s.text({1, 3}), "G10");
  EXPECT_EQ(s.text({304, 50}).size(), 50u);
  // Index in key order: "A", "G1", "G10".
  EXPECT_EQ(readFile(r.daten / "FspSt.PNT"), std::string("\x02\x00\x01\x00\x03\x00", 6));
}

TEST(ImportFspSt, MissingExportShortLinesAndEmptyExport) {
  {
    Lauf r;
    // The box has to be announced before the import runs. Answering it with cancel ends the import
    // with -1 and no index is written.
    r.dialogs.expect(mb::answer::cancel);  // the "Disk Error" box of the failed open
    int16_t flag = 0;
    ImportFspSt(r.lauf, flag);
    EXPECT_EQ(flag, -1);
    EXPECT_FALSE(fs::exists(r.daten / "FspSt.PNT"));
  }
  {
    Lauf r;
    std::string shortLine = "a\tJA\r\n";
    std::string good;
    // 120 tabs make 120 empty fields; "K" is then field 121 and "Name" field 122, the full number
    // for a line.
    for (int i = 1; i <= 120; ++i) good += "\t";
    good += "K\tName\r\n";
    writeFile(r.exports / "FSPST.TXT", shortLine + "\r\n" + good);
    r.dialogs.expect(mb::answer::ok);
    int16_t flag = 0;
    ImportFspSt(r.lauf, flag);
    EXPECT_EQ(flag, 0);
    // Both faulty lines are reported in one box and do not stop the import: the good third line is
    // still stored and the flag stays 0. The blank line counts in the line numbers.
    ASSERT_EQ(r.dialogs.shown().size(), 1u);
    EXPECT_NE(r.dialogs.shown()[0].text.find("Zeile 1: 2 statt 122 Felder"), std::string::npos);
    EXPECT_NE(r.dialogs.shown()[0].text.find("Zeile 2: leere Zeile"), std::string::npos);
    EXPECT_EQ(r.g.index(Datei::FspSt).anz, 1);
  }
  {
    Lauf r;
    writeFile(r.exports / "FSPST.TXT", "");
    int16_t flag = 0;
    ImportFspSt(r.lauf, flag);
    // An empty export is used up like a filled one and deleted without a box, but leaves no index
    // behind.
    EXPECT_FALSE(fs::exists(r.exports / "FSPST.TXT"));
    EXPECT_FALSE(fs::exists(r.daten / "FspSt.PNT"));
  }
}

TEST(ImportSchueler, FieldsAndFlagPositions) {
  Lauf r;
  schuleUndKlassen(r);
  r.kopiere("SRDZS1.TXT");
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportSchueler(r.lauf, flag);
  ASSERT_EQ(r.g.index(Datei::DZSN).anz, 3);
  // Key order: Adler, Bär, Müller.
  Satz adler = r.schueler(1), baer = r.schueler(2), mueller = r.schueler(3);
  EXPECT_EQ(mueller.i32(1), 1001);
  EXPECT_EQ(mueller.text({5, 30}), padCut("M\xFCller", 30));
  EXPECT_EQ(mueller.text({111, 8}), "03042015");
  EXPECT_EQ(mueller.text({161, 8}), "5A      ");
  EXPECT_EQ(mueller.i16(169), 5);
  EXPECT_EQ(mueller.i16(172), 1);  // 01.01.2000 is before the day of the run
  EXPECT_EQ(adler.i16(172), 0);    // 31.12.2999 is after it
  EXPECT_EQ(baer.i16(172), 0);     // blank
  EXPECT_EQ(mueller.text({174, 3}), "016");
  EXPECT_EQ(mueller.text({213, 3}), "029");
  EXPECT_EQ(mueller.i32(216), 123456);
  EXPECT_EQ(flagAt(mueller, 1), 'X');
  EXPECT_EQ(mueller.text({221, 3}), "ABC");
  // Here the flag position is the column minus 38: column 43 goes to 5 and column 45 to 7. An
  // empty column 43 is stored as '.', not as a blank or zero byte.
  EXPECT_EQ(flagAt(mueller, 5), '.');   // column 43 empty
  EXPECT_EQ(flagAt(mueller, 7), 'C');   // column 45
  EXPECT_EQ(flagAt(mueller, 38), 'n');
  EXPECT_EQ(flagAt(mueller, 42), ' ');
  EXPECT_EQ(flagAt(mueller, 46), 'Q');
  EXPECT_EQ(flagAt(mueller, 35), ' ');
  EXPECT_EQ(flagAt(mueller, 47), '\0');
  EXPECT_EQ(flagAt(mueller, 48), '7');
  EXPECT_EQ(flagAt(mueller, 49), '\0');
  EXPECT_EQ(flagAt(mueller, 51), '1');
  EXPECT_EQ(flagAt(mueller, 52), ' ');
  EXPECT_EQ(flagAt(mueller, 53), '3');
  EXPECT_EQ(flagAt(mueller, 55), ' ');
  EXPECT_EQ(flagAt(mueller, 56), 's');
  EXPECT_EQ(mueller.text({220 + 215, 3}), "ab ");
  // First text: J, 4 lines; second text: 2 lines, "J"; third text: 1 line.
  EXPECT_EQ(flagAt(mueller, 57), 'J');
  EXPECT_GE(static_cast<int>(flagAt(mueller, 58)), 4);
  // Line counts are stored as raw bytes, not as digits, so two lines give '\x02' and not '2'.
  EXPECT_EQ(flagAt(mueller, 167), '\x02');
  EXPECT_EQ(flagAt(mueller, 219), 'J');
  EXPECT_EQ(mueller.at(505), '\x01');
  // These four bytes are positions 212 to 215, the end of the 48 bytes that start at position 168
  // and are handed to LesePersBemerkung below. Written earlier, they could be overwritten by that
  // block.
  EXPECT_EQ(mueller.text({220 + 211, 4}), "120 ");  // columns 121 to 124, written last
  EXPECT_EQ(baer.text({220 + 211, 4}), "0000");
  EXPECT_EQ(mueller.i16(440), 2);   // 2.5 to even
  EXPECT_EQ(mueller.i16(442), -3);
  EXPECT_EQ(mueller.text({496, 8}), "        ");
  EXPECT_EQ(mueller.text({484, 8}), "01082024");
  EXPECT_EQ(mueller.i16(651), 32767);
  EXPECT_EQ(mueller.text({504, 1}), "E");
  EXPECT_EQ(mueller.text({518, 7}), "1234567");
  EXPECT_EQ(mueller.at(0), ' ');
  // VS school, empty first text: "J" with no lines. Switch -1: no second text.
  EXPECT_EQ(flagAt(baer, 57), 'J');
  EXPECT_EQ(flagAt(baer, 58), '\0');
  EXPECT_EQ(flagAt(baer, 219), 'N');
  EXPECT_EQ(flagAt(adler, 219), 'N');
  EXPECT_EQ(flagAt(adler, 167), '\0');
  EXPECT_EQ(baer.at(505), '\0');

  // The remark lines belong to their students; a line break at each "#".
  r.g.DZSNSatz = mueller;
  Bytes zweite = LesePersBemerkung(r.g, 2, mueller.text({220 + 167, 48}));
  EXPECT_EQ(zweite, "Zweiter Text\r\nmit Umbruch ");
}

TEST(ImportSchueler, RealschoolSecondTextBecomesTheFirst) {
  Lauf r;
  schuleUndKlassen(r);
  Satz& schule = r.g.ALDATZSatz;
  // The change must follow schuleUndKlassen, whose school import comes from the fixtures. It is
  // made in memory through the reference, where the student import finds it.
  schule.setText({0, 4}, "RS");
  writeFile(r.exports / "SRDZS1.TXT",
            zeile({{1, "7"}, {2, "Ray"}, {6, "Rita"}, {12, "5A"}, {33, "never stored"}, {37, "0"},
                   {38, " eins#zwei "}}));
  int16_t flag = 0;
  ImportSchueler(r.lauf, flag);
  ASSERT_EQ(r.g.index(Datei::DZSN).anz, 1);
  Satz s = r.schueler(1);
  // The text of column 33 is dropped and that of column 38 takes its place: one "#" splits "
  // eins#zwei " into two lines, so position 58 holds 2 and the second text's count at 167 stays 0.
  EXPECT_EQ(flagAt(s, 57), 'J');
  EXPECT_EQ(flagAt(s, 58), '\x02');
  EXPECT_EQ(flagAt(s, 167), '\0');
  EXPECT_EQ(flagAt(s, 219), 'N');
  EXPECT_EQ(s.text({220 + 167, 44}), std::string(44, '\0'));
  // Only the two lines of the second text are in BEMPERS.DAT (header + 2).
  EXPECT_EQ(fs::file_size(r.daten / "BEMPERS.DAT"), 3u * len::kBempers);
}

TEST(ImportSchueler, LongTextsAreCutAndReported) {
  Lauf r;
  schuleUndKlassen(r);
  std::string viele;
  // Each text offers 20 lines. Column 38, the second text, keeps 14 and column 112, the third,
  // keeps 4.
  for (int i = 1; i <= 20; ++i) viele += "Zeile " + std::to_string(i) + "#";
  writeFile(r.exports / "SRDZS1.TXT",
            zeile({{1, "7"}, {2, "Lang"}, {6, "Lea"}, {12, "5A"}, {37, "1"}, {38, viele}, {112, viele},
                   {121, "9"}, {122, "9"}, {123, "9"}, {124, "9"}}));
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportSchueler(r.lauf, flag);
  // Two texts are cut, yet a single box reports the student, naming his export line and his name.
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_NE(r.dialogs.shown()[0].text.find("Zeile 1: Lang Lea"), std::string::npos);
  Satz s = r.schueler(1);
  EXPECT_EQ(flagAt(s, 167), '\x0E');  // 14 lines
  EXPECT_EQ(s.at(505), '\x04');
  EXPECT_EQ(s.text({220 + 211, 4}), "9999");
  // 14 + 4 lines and the header.
  EXPECT_EQ(fs::file_size(r.daten / "BEMPERS.DAT"), 19u * len::kBempers);
  r.g.DZSNSatz = s;
  // "Zeile 14" is the last line kept. It must still be found although columns 121 to 124 have put
  // "9999" into the last four of these 48 bytes.
  Bytes zweite = LesePersBemerkung(r.g, 14, s.text({220 + 167, 48}));
  EXPECT_NE(zweite.find("Zeile 14"), std::string::npos);
  EXPECT_EQ(zweite.find("Zeile 15"), std::string::npos);
}

TEST(ImportSchueler, FullIndexLeavesNoRemarkLines) {
  Lauf r;
  schuleUndKlassen(r);
  Index& x = r.g.index(Datei::DZSN);
  // The index is made full through its counters alone, without real entries, so the very next
  // student finds no room.
  x.anz = x.kapazitaet;
  x.max = x.kapazitaet;
  writeFile(r.exports / "SRDZS1.TXT", zeile({{1, "7"}, {2, "Voll"}, {12, "5A"}, {33, "Eine Bemerkung"}}));
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportSchueler(r.lauf, flag);
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_EQ(r.dialogs.shown()[0].text, "Nur 2000 Sätze sind in DZSN.DAT möglich!");
  // The file must hold nothing but its header: a remark stored before the index turned the student
  // away would leave lines that belong to nobody.
  EXPECT_EQ(readFile(r.daten / "BEMPERS.DAT"), BempersKopf());
  EXPECT_TRUE(r.zaehler.empty());
}

TEST(ImportSchueler, BadLinesMissingExportAndEmptyExport) {
  {
    Lauf r;
    schuleUndKlassen(r);
    writeFile(r.exports / "SRDZS1.TXT",
              "1\tzu\tkurz\r\n" + zeile({{1, "99999999999"}, {12, "5A"}}) + zeile({{13, "40000"}, {12, "5A"}}) +
                  zeile({{1, "5"}, {2, "Gut"}, {12, "5A"}}));
    r.dialogs.expect(mb::answer::ok);
    int16_t flag = 0;
    ImportSchueler(r.lauf, flag);
    ASSERT_EQ(r.dialogs.shown().size(), 1u);
    const std::string& t = r.dialogs.shown()[0].text;
    EXPECT_NE(t.find("Zeile 1: 3 statt 124 Felder"), std::string::npos) << t;
    EXPECT_NE(t.find("Zeile 2: Zahl außerhalb des Bereichs in Feld 1"), std::string::npos) << t;
    EXPECT_NE(t.find("Zeile 3: Zahl außerhalb des Bereichs in Feld 13"), std::string::npos) << t;
    EXPECT_EQ(r.g.index(Datei::DZSN).anz, 1);
    EXPECT_EQ(r.zaehler, (std::vector<std::string>{"Nr.:  1"}));
  }
  {
    Lauf r;
    schuleUndKlassen(r);
    r.dialogs.expect(mb::answer::cancel);
    int16_t flag = 0;
    ImportSchueler(r.lauf, flag);
    EXPECT_EQ(flag, -1);
    // Even when the import ends with -1, BEMPERS.DAT is there with its header alone, while no
    // student index is written.
    EXPECT_EQ(readFile(r.daten / "BEMPERS.DAT"), BempersKopf());
    EXPECT_FALSE(fs::exists(r.daten / "DZSN.PNT"));
  }
  {
    Lauf r;
    schuleUndKlassen(r);
    writeFile(r.exports / "SRDZS1.TXT", "");
    int16_t flag = 0;
    ImportSchueler(r.lauf, flag);
    // An empty export counts as success with flag 0, whereas a missing one that is cancelled gives
    // -1.
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(fs::exists(r.exports / "SRDZS1.TXT"));
    EXPECT_FALSE(fs::exists(r.daten / "DZSN.PNT"));
    EXPECT_EQ(readFile(r.daten / "BEMPERS.DAT"), BempersKopf());
  }
}
