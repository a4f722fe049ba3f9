/*
 * Runs the importers over scratch folders and checks what reaches the data files, the indexes, the
 * message boxes and the flag. A typical test builds a Lauf, writes its export lines, scripts the
 * answer for an expected box, calls the importer and then looks at record counts, file sizes or
 * raw bytes. One test compares a dump of the whole set with a golden file; the others try limits,
 * malformed lines and absent exports. The box answers have to be scripted before the importer is
 * called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/lib/importer.h"
#include "export/tests/exporttesting.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/codecs.h"
#include "reportdata/dialogs.h"
#include "reportdata/dump.h"
#include "reportdata/keys.h"

namespace fs = std::filesystem;
using namespace velun::exportlib;
using namespace velun::reportdata;
namespace mb = velun::msgbox;

namespace {

using velun::exporttest::fixtures;
using velun::exporttest::Lauf;
using velun::exporttest::readFile;
using velun::exporttest::writeFile;

// i counts from 1, so it equals the line number that the messages name.
std::string lines(int n, const std::function<std::string(int)>& line) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += line(i) + "\r\n";
  return s;
}

}  // namespace

TEST(Importers, FixtureExportsGiveTheGoldenDataSet) {
  Lauf r;
  // The two exports left out have no importer in this test; copied along, they would stay behind
  // and fail the check for an empty folder.
  for (const auto& e : fs::directory_iterator(fixtures()))
    if (e.path().extension() == ".TXT" && e.path().filename() != "FSPST.TXT" &&
        e.path().filename() != "SRDZS1.TXT")  // the subject-list and student importers: schueler_test.cpp
      fs::copy_file(e.path(), r.exports / e.path().filename());
  int16_t flag = 0;
  ImportSchule(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportKlassen(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportFaecher(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportFTexte(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportZgnForm(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportBemerkungen(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ImportTrenn(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  // The streamed text is evaluated only when the check fails, so shown()[0] is not reached on an
  // empty list.
  EXPECT_TRUE(r.dialogs.shown().empty()) << r.dialogs.shown()[0].text;
  EXPECT_EQ(r.status, (std::vector<std::string>{"Schule", "Klassen", "Fächer", "Feste Texte", "Einstellungen",
                                                "Bemerkungsdatei", "Trenndatei"}));
  EXPECT_TRUE(fs::is_empty(r.exports)) << "every export read is deleted";
  EXPECT_EQ(r.g.KlassenAnz, 3);

  std::string got = r.dump();
  fs::path golden = fixtures() / "importers.dump";
  // With the variable set, the dump replaces the golden file before the comparison, which then
  // passes whatever changed.
  if (std::getenv("VELUN_UPDATE_GOLDEN")) writeFile(golden, got);
  EXPECT_EQ(got, readFile(golden)) << "dump differs; VELUN_UPDATE_GOLDEN=1 rewrites " << golden;
}

TEST(ImportTrenn, Stops4001LinesAt4000WithOneNotice) {
  Lauf r;
  writeFile(r.exports / "ZTRENN.TXT", lines(4001, [](int i) { return "w" + std::to_string(10000 - i) + "\tx"; }));
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportTrenn(r.lauf, flag);
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_EQ(r.dialogs.shown()[0].text, "Nur 4000 Trennwörter sind möglich!");
  EXPECT_EQ(r.dialogs.shown()[0].title, "Ostrin");
  EXPECT_EQ(r.g.index(Datei::Trenn).anz, 4000);
  EXPECT_EQ(fs::file_size(r.daten / "Trenn.DAT"), 4000u * len::kTrenn);
  EXPECT_EQ(fs::file_size(r.daten / "Trenn.PNT"), 8000u);
  EXPECT_FALSE(fs::exists(r.exports / "ZTRENN.TXT"));
  // Inserted in descending order: the index lists them ascending.
  EXPECT_EQ(r.g.index(Datei::Trenn)(1), 4000);
}

TEST(ImportTrenn, ExactlyFourThousandLinesNeedNoNotice) {
  Lauf r;
  // The lower-case name must be found and deleted as well.
  writeFile(r.exports / "ztrenn.txt", lines(4000, [](int i) { return "w" + std::to_string(i) + "\tx"; }));
  int16_t flag = 0;
  ImportTrenn(r.lauf, flag);
  EXPECT_TRUE(r.dialogs.shown().empty());
  EXPECT_EQ(r.g.index(Datei::Trenn).anz, 4000);
  EXPECT_FALSE(fs::exists(r.exports / "ztrenn.txt"));
}

TEST(Importers, MalformedLinesAreSkippedAndListedInOneMessage) {
  Lauf r;
  std::string good = "D\t\tDeutsch\t\t\t\t\tJA\tJA\t1\tJA\t\t2";
  writeFile(r.exports / "FAECHER.TXT",
            good + "\r\n" +                                 // 1 good
                "\r\n" +                                    // 2 empty
                "E\tonly three\tfields\r\n" +               // 3 short
                "F\t\tX\t\t\t\t\tJA\tJA\t1\tJA\t\r\n" +     // 4 one field missing: read as empty
                "\"\r\n" +                                  // 5 a lone quote
                "G\t\tY\t\t\t\t\tJA\tJA\t1\tJA\t\t2\t99\t99\r\n");  // 6 extra fields: ignored
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportFaecher(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_EQ(r.dialogs.shown()[0].text,
            "Die Datei FAECHER.TXT enthält fehlerhafte Zeilen, die nicht übernommen wurden:\r\n"
            "Zeile 2: leere Zeile\r\nZeile 3: 3 statt 13 Felder\r\nZeile 5: 1 statt 13 Felder");
  EXPECT_EQ(r.g.index(Datei::Faecher).anz, 3);

  Lauf z;
  // Ten leading fields, twelve zeros and three texts make 25, so the number appended below is
  // field 26: 40000 is refused, -5 is stored.
  std::string form = "F1\tV\t1\t2\t3\t4\t5\t6\t7\tx\t" + std::string("0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t") +
                     "a\tb\tc\t";
  writeFile(z.exports / "ZGNFORM.TXT", form + "40000\r\n" + form + "-5\r\n");
  z.dialogs.expect(mb::answer::ok);
  ImportZgnForm(z.lauf, flag);
  ASSERT_EQ(z.dialogs.shown().size(), 1u);
  EXPECT_NE(z.dialogs.shown()[0].text.find("Zeile 1: Zahl außerhalb des Bereichs in Feld 26"), std::string::npos);
  EXPECT_EQ(z.g.index(Datei::ZForm).anz, 1);
}

TEST(Importers, ManyBadLinesAreListedShortly) {
  Lauf r;
  writeFile(r.exports / "ZTexte.TXT", lines(25, [](int) { return ""; }));
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportFTexte(r.lauf, flag);
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  // Ten lines are spelled out; the other 25 - 10 = 15 are only counted.
  EXPECT_NE(r.dialogs.shown()[0].text.find("Zeile 10: leere Zeile\r\n... und 15 weitere"), std::string::npos);
  EXPECT_FALSE(fs::exists(r.daten / "FTexte.PNT"));  // nothing stored, no index written
}

TEST(ImportSchule, ConvertsTypeNumberAndDate) {
  Lauf r;
  // The date is field 9; the loop adds 18 TABs, which brings the line to 27 fields.
  std::string line = "VSxyz\t123456\t\t\t\t\t\t\t24.12.2023";
  for (int i = 10; i <= 27; ++i) line += "\t";
  writeFile(r.exports / "SDZS1.TXT", line + "\r\n");
  int16_t flag = 0;
  ImportSchule(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  Bytes rec = readFile(r.daten / "ALDATZ.DAT");
  ASSERT_EQ(rec.size(), 622u);
  // The type keeps "VS" and is followed by two blanks, and the number keeps its first four digits:
  // "VSxyz" and "123456" give these eight bytes.
  EXPECT_EQ(rec.substr(0, 8), "VS  1234");
  EXPECT_EQ(rec.substr(240, 8), "24122023");
  EXPECT_EQ(rec.substr(614, 6), "      ");
  EXPECT_EQ(rec.substr(620, 2), std::string(2, '\0'));
}

TEST(ImportSchule, NoSchoolLineStopsTheRunAndKeepsTheExport) {
  // An empty export and a line with too few fields must end alike: flag -1, one box, export kept.
  for (const char* content : {"", "VS\tonly two\r\n"}) {
    Lauf r;
    writeFile(r.exports / "SDZS1.TXT", content);
    r.dialogs.expect(mb::answer::ok);
    int16_t flag = 0;
    ImportSchule(r.lauf, flag);
    EXPECT_EQ(flag, -1) << content;
    EXPECT_EQ(r.dialogs.shown().size(), 1u);
    EXPECT_TRUE(fs::exists(r.exports / "SDZS1.TXT"));
    // The file is there but empty: no partial school record is written.
    EXPECT_EQ(fs::file_size(r.daten / "ALDATZ.DAT"), 0u);
  }
}

TEST(Importers, AMissingExportSetsTheFlagAndClosesAllFiles) {
  Lauf r;
  r.dialogs.expect(mb::answer::cancel);
  int16_t flag = 0;
  ImportFaecher(r.lauf, flag);
  EXPECT_EQ(flag, -1);
  ASSERT_EQ(r.dialogs.shown().size(), 1u);
  EXPECT_EQ(r.dialogs.shown()[0].title, "Disk Error");
  EXPECT_NE(r.dialogs.shown()[0].text.find("FAECHER.TXT: Datei nicht gefunden!"), std::string::npos);
  EXPECT_FALSE(r.g.dateien.isOpen(r.g.FnrALDATZ));
  // Later importers work on although the shared files were closed.
  writeFile(r.exports / "KDZS1.TXT", "5A\t\t\t\t0\t\t\t\t\t\t0\t\t\t\t\t65\r\n");
  // The flag still holds -1 from the failed import; the class import sets it back to 0.
  ImportKlassen(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(r.g.KlassenAnz, 1);
  EXPECT_EQ(fs::file_size(r.daten / "KLALISTN.PNT"), 464u);
}

TEST(ImportBemerkungen, WithoutTheExportNothingHappens) {
  Lauf r;
  // Starts at 5 so that the 0 below can only come from the importer: an absent remarks export is
  // no failure.
  int16_t flag = 5;
  ImportBemerkungen(r.lauf, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(r.dialogs.shown().empty());
  EXPECT_FALSE(fs::exists(r.daten / "Bemerk.DAT"));
  EXPECT_FALSE(fs::exists(r.daten / "Bemerk.PNT"));
}

TEST(ImportKlassen, AttributeCharacterAndClassLimit) {
  Lauf r;
  // The attribute number is field 16; fields 5 and 11 carry a 0.
  auto klasse = [](const std::string& name, const std::string& attr) {
    return name + "\t\t\t\t0\t\t\t\t\t\t0\t\t\t\t\t" + attr;
  };
  writeFile(r.exports / "KDZS1.TXT", klasse("A", "65") + "\r\n" + klasse("B", "300") + "\r\n" +
                                         klasse("C", "511") + "\r\n" + klasse("D", "-1") + "\r\n");
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportKlassen(r.lauf, flag);
  EXPECT_EQ(r.g.KlassenAnz, 2);
  EXPECT_EQ(r.g.KlasseKz[1], "A");
  EXPECT_EQ(r.g.KlasseKz[2], "\x2D");  // 300 - 255 = 45
  EXPECT_NE(r.dialogs.shown().at(0).text.find("Zeile 3: Klassenkennung"), std::string::npos);

  Lauf big;
  writeFile(big.exports / "KDZS1.TXT", lines(256, [&](int i) { return klasse("K" + std::to_string(i), "1"); }));
  big.dialogs.expect(mb::answer::ok);
  ImportKlassen(big.lauf, flag);
  EXPECT_EQ(big.g.KlassenAnz, 255);
  EXPECT_EQ(big.dialogs.shown().at(0).text, "Nur 255 Klassen sind möglich!");
  // Ten bytes for each class: 255 * 10 = 2550.
  EXPECT_EQ(fs::file_size(big.daten / "KLAVERN.PNT"), 2550u);
}

TEST(ImportFaecher, AFullIndexStopsTheImportWithAMessage) {
  Lauf r;
  // One line more than the index holds. The import stops there, yet the export is deleted.
  writeFile(r.exports / "FAECHER.TXT",
            lines(2001, [](int i) { return "F" + std::to_string(i) + "\t\t\t\t\t\t\tJA\tJA\t1\tJA\t\t2"; }));
  r.dialogs.expect(mb::answer::ok);
  int16_t flag = 0;
  ImportFaecher(r.lauf, flag);
  EXPECT_EQ(r.g.index(Datei::Faecher).anz, 2000);
  EXPECT_EQ(r.dialogs.shown().at(0).text, "Nur 2000 Sätze sind in Faecher.DAT möglich!");
  EXPECT_FALSE(fs::exists(r.exports / "FAECHER.TXT"));
}
