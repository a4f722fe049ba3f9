// The check of a data set: a sound set has no problem, and each kind of damage to
// a reference between its files is named (damaged copies of a whole set).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "helpers.h"
#include "reportdata/check.h"
#include "reportdata/codecs.h"
#include "reportdata/dump.h"

using namespace velun::reportdata;
namespace fs = std::filesystem;

namespace {

// Record `nr` (from 1) of `length` bytes of the file `p`, changed by `aendern`.
void aendereSatz(const fs::path& p, int nr, int length, const std::function<void(std::string&)>& aendern) {
  std::string inhalt = rdtest::readFile(p);
  // A start at the very end of the file gives an empty string, so a record right after the last
  // can be appended: record 3 of a DZSN.DAT with two records starts at byte 2 * 653, which is the
  // file size. A start further on makes substr throw std::out_of_range.
  std::string satz = inhalt.substr(static_cast<size_t>((nr - 1) * length), static_cast<size_t>(length));
  // Zero bytes fill up a missing or cut record, so the callback can replace bytes at a fixed
  // offset without leaving the string.
  satz.resize(static_cast<size_t>(length), '\0');
  aendern(satz);
  // The file must reach to the end of this record, so that exactly length bytes are exchanged
  // below. The callback has to keep the length of the record too, or the records behind it would
  // move.
  if (inhalt.size() < static_cast<size_t>(nr * length)) inhalt.resize(static_cast<size_t>(nr * length), '\0');
  inhalt.replace(static_cast<size_t>((nr - 1) * length), static_cast<size_t>(length), satz);
  rdtest::writeFile(p, inhalt);
}

// A 2-character integer at `offset` of a record.
void setzeZahl(std::string& satz, size_t offset, int wert) { satz.replace(offset, 2, ZahlZuZweiZeichen(wert)); }

// In record 1, the header, the highest record number stands here and the first free record two
// bytes later. In a free record the same place holds the number of the next free one, with 0 as
// the end of the chain.
constexpr size_t kBempersText = 6;
// Student k of a class stands at kListe + 4 + 2 * (k - 1). The first is at byte 120, and 172
// entries of two bytes end at 464, the record length.
constexpr size_t kListe = 116;

std::string dumpVon(const fs::path& folder) {
  std::ostringstream out;
  dumpDataSet(folder, out);
  return out.str();
}

}  // namespace

// The base of the damage cases below: they compare whole lists of problems, so a problem in the
// undamaged set would turn up in each of them.
TEST(CheckDataSet, AWholeSetHasNoProblem) {
  rdtest::Set s;
  rdtest::baueGanzesSet(s.g);
  EXPECT_EQ(checkDataSet(s.g.DatenPfad), std::vector<std::string>{});
  EXPECT_NE(dumpVon(s.g.DatenPfad).find("== problems: none ==\n"), std::string::npos);
}

// Each case damages one spot or chain and lists all the problems that follow, in the order of the
// check. One wrong number often breaks references from both sides, so a case may expect two or
// three messages.
TEST(CheckDataSet, NamesEveryBrokenReference) {
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> beschaedige;
    std::vector<std::string> probleme;
  };
  const std::vector<Case> faelle = {
      {"a class list naming record 999 of DZSN.DAT",
       [](const fs::path& d) {
         aendereSatz(d / "KLALISTN.PNT", 1, len::kKlassenListe, [](std::string& r) { setzeZahl(r, kListe + 4, 999); });
       },
       {"KLALISTN.PNT: class 1 (5A), student 1: record 999 is not in DZSN.DAT (2 records)",
        // The student it named before is now in no list.
        "DZSN.DAT: record 1 (Adam Eva) is a live student in no class list (its class is 5A)"}},
      {"a free chain of BEMPERS.DAT that loops",
       [](const fs::path& d) {
         const fs::path p = d / "BEMPERS.DAT";
         // The highest record goes up to 5 along with the new chain start 4. If it stayed at 3,
         // the chain would be reported as leaving the file, as in the next case, and the loop
         // would never be reached.
         aendereSatz(p, 1, len::kBempers, [](std::string& r) {
           setzeZahl(r, kBempersText, 5);
           setzeZahl(r, kBempersText + 2, 4);
         });
         // Record 4 leads to 5 and 5 back to 4. In a file that ends with record 3, record 4 has to
         // be written first, because aendereSatz can append only the record directly after the
         // end.
         aendereSatz(p, 4, len::kBempers, [](std::string& r) { setzeZahl(r, kBempersText, 5); });
         aendereSatz(p, 5, len::kBempers, [](std::string& r) { setzeZahl(r, kBempersText, 4); });
       },
       {"BEMPERS.DAT: the free chain loops: record 5 leads back to record 4"}},
      {"a free chain that leaves the file",
       [](const fs::path& d) {
         // Only the chain start changes. 40 is above the highest record 3, so the walk stops at
         // its first step.
         aendereSatz(d / "BEMPERS.DAT", 1, len::kBempers, [](std::string& r) { setzeZahl(r, kBempersText + 2, 40); });
       },
       {"BEMPERS.DAT: the free chain leads from the header to record 40, which is not a record in use by the file "
        "(highest 3)"}},
      {"a free chain through a student's line",
       [](const fs::path& d) {
         aendereSatz(d / "BEMPERS.DAT", 1, len::kBempers, [](std::string& r) { setzeZahl(r, kBempersText + 2, 3); });
         // The 0 ends the chain after this one record, so its double use is the only problem left
         // to report.
         aendereSatz(d / "BEMPERS.DAT", 3, len::kBempers, [](std::string& r) { setzeZahl(r, kBempersText, 0); });
       },
       {"BEMPERS.DAT: record 3 is free and a student's line"}},
      {"a student index entry beyond DZSN.DAT",
       [](const fs::path& d) { rdtest::writeFile(d / "DZSN.PNT", rdtest::pnt({1, 7})); },
       {"DZSN.PNT: position 2 names record 7, DZSN.DAT has 2 records",
        "DZSN.DAT: record 2 is named by no entry of DZSN.PNT",
        "KLALISTN.PNT: class 2 (6/1), student 1: record 2 of DZSN.DAT is no live student of DZSN.PNT"}},
      {"a student record no index names (a stale record)",
       [](const fs::path& d) {
         // Appends a third record of blanks. The index still names records 1 and 2 only, and
         // nothing else refers to the new one, hence a single problem.
         aendereSatz(d / "DZSN.DAT", 3, len::kDZSN, [](std::string& r) { r.assign(r.size(), ' '); });
       },
       {"DZSN.DAT: record 3 is named by no entry of DZSN.PNT"}},
      {"a remark index naming one record twice",
       [](const fs::path& d) { rdtest::writeFile(d / "Bemerk.PNT", rdtest::pnt({1, 1})); },
       {"Bemerk.PNT: position 2 names record 1 again (first at position 1)",
        "Bemerk.DAT: record 2 is named by no entry of Bemerk.PNT",
        "BemerkSl.PNT: position 2 names record 2, which Bemerk.PNT does not hold as live"}},
      {"a remark line of another student",
       [](const fs::path& d) {
         // The first four bytes are the student number, low byte first: 0x63 is 99. The explicit
         // length 4 is needed, since a plain literal would end at its first zero byte and the
         // replacement would shorten the record by three bytes.
         aendereSatz(d / "BEMPERS.DAT", 3, len::kBempers, [](std::string& r) { r.replace(0, 4, std::string("\x63\0\0\0", 4)); });
       },
       {"DZSN.DAT: record 2 (Berg Ida), third remark, line 2: BEMPERS.DAT record 3 belongs to student number 99, not "
        "12"}},
      {"a class directory cut inside a class",
       [](const fs::path& d) { fs::resize_file(d / "KLAVERN.PNT", 15); },
       {"KLAVERN.PNT: record 2 is cut off (5 of 10 bytes)",
        // The directory now ends before the second class.
        "KLALISTN.PNT: class 2 (6/1) has no entry in KLAVERN.PNT"}},
      {"a class whose directory entry carries another number",
       [](const fs::path& d) {
         // Turns class number 2 into 9 in the directory. The entry then finds no class list and
         // the list of class 2 finds no entry, so both directions are reported besides the number
         // itself.
         aendereSatz(d / "KLAVERN.PNT", 2, len::kKlasseVerz, [](std::string& r) { r[8] = '\x09'; });
       },
       {"KLAVERN.PNT: class 2 (6/1) carries the class number 9", "KLAVERN.PNT: class 2 (6/1) has no record in KLALISTN.PNT",
        "KLALISTN.PNT: class 2 (6/1) has no entry in KLAVERN.PNT"}},
  };
  // A new set for each case keeps the damage of one from showing up in the next.
  for (const Case& c : faelle) {
    rdtest::Set s;
    rdtest::baueGanzesSet(s.g);
    c.beschaedige(s.g.DatenPfad);
    // Compares the complete list with its order, so an extra follow-on message fails the case just
    // as a missing one does.
    EXPECT_EQ(checkDataSet(s.g.DatenPfad), c.probleme) << c.was;
    // The dump names them at its end.
    const std::string dump = dumpVon(s.g.DatenPfad);
    EXPECT_NE(dump.find("== problems: " + std::to_string(c.probleme.size()) + " ==\n"), std::string::npos) << c.was;
    // The line end is part of the search, so a dump line that goes on after the expected text does
    // not count.
    for (const std::string& p : c.probleme) EXPECT_NE(dump.find(p + "\n"), std::string::npos) << c.was << ": " << p;
  }
}

TEST(CheckDataSet, EveryLiveStudentStandsInOneClassListOnce) {
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> beschaedige;
    std::vector<std::string> probleme;
  };
  const std::vector<Case> faelle = {
      {"a sound set", [](const fs::path&) {}, {}},
      {"a student listed twice in one class (bytes 120-121 over 122-123)", rdtest::schuelerDoppeltInDerKlasse,
       {"KLALISTN.PNT: class 1 (5A), student 2: record 1 (Huber Anna) is listed again (first as student 1)",
        "DZSN.DAT: record 2 (Meier Max) is a live student in no class list (its class is 5A)"}},
      {"a student listed in two classes", rdtest::schuelerInZweiKlassen,
       {"KLALISTN.PNT: class 2 (6B), student 2: record 1 (Huber Anna) is listed in class 1 (5A) too, as student 1"}},
      {"a live student in no class list", rdtest::schuelerInKeinerKlasse,
       {"DZSN.DAT: record 3 (Schulz Paul) is a live student in no class list (its class is 6B)"}},
      {"a set whose 19 files are all 0 bytes", rdtest::alleDateienLeer, {"ALDATZ.DAT: no school record (0 bytes)"}},
      {"an empty folder",
       [](const fs::path& d) {
         // Removes the entries and leaves the folder. The check then names the missing ALDATZ.DAT
         // alone, not each of the other files.
         for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
       },
       {"ALDATZ.DAT: missing, so the folder holds no data set"}},
      {"a school record file without a whole record",
       [](const fs::path& d) { fs::resize_file(d / "ALDATZ.DAT", 100); },
       {"ALDATZ.DAT: no school record (100 bytes)", "ALDATZ.DAT: record 1 is cut off (100 of 622 bytes)"}},
  };
  for (const Case& c : faelle) {
    rdtest::Set s;
    rdtest::baueKlassenSet(s.g);
    c.beschaedige(s.g.DatenPfad);
    EXPECT_EQ(checkDataSet(s.g.DatenPfad), c.probleme) << c.was;
    const std::string dump = dumpVon(s.g.DatenPfad);
    for (const std::string& p : c.probleme) EXPECT_NE(dump.find(p + "\n"), std::string::npos) << c.was << ": " << p;
  }
}

TEST(CheckDataSet, AStudentBeyondAFullClassIsNamedWithItsReason) {
  rdtest::Set s;
  rdtest::baueKlassenSet(s.g);
  // Class 5A filled up to its 172 students, then one more.
  for (int i = 0; i < 170; ++i) {
    // Class 5A starts with two students, so 170 more fill it to 172. The set starts with three
    // student records, which makes these 4 to 173 and the one too many 174.
    rdtest::neuerSchueler(s.g, 2000 + i, "Voll", std::to_string(i).c_str(), "5A");
    ASSERT_TRUE(OrdneSchuelerEin(s.g));
  }
  // The answer has to be in the script before the call that shows the box, or the box would count
  // as unexpected.
  s.dialogs.expect(velun::msgbox::answer::ok);  // "... wird nicht in die Klassenliste eingeordnet!"
  rdtest::neuerSchueler(s.g, 3000, "Zuviel", "Zoe", "5A");
  // True here does not mean that the student got a place in the list: the record is kept and the
  // class list is left without it.
  ASSERT_TRUE(OrdneSchuelerEin(s.g));
  // The check takes its live students from DZSN.PNT on disk. Without this step record 174 would be
  // reported as named by no entry, not as a student without a class.
  SchreibePntDZSN(s.g);
  s.g.dateien.closeAll();
  EXPECT_EQ(checkDataSet(s.g.DatenPfad),
            std::vector<std::string>{
                "DZSN.DAT: record 174 (Zuviel Zoe) is a live student in no class list (its class 5A is full with "
                "172 students)"});
}
