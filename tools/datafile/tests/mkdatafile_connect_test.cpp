// mkdatafile's connections: a class connected to an earlier one stores in each record
// the sequence number of the record it belongs to, carries the connection in its
// slot header and checks clean; descriptions and rows that cannot be connected are
// refused with the file and line named.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "engine/store/dmrowimage.h"
#include "engine/store/tests/slottest.h"
#include "tools/datafile/tests/runtool.h"

namespace {

// Runs mkdatafile as a separate process over small text files and judges it by exit status, output
// and the data file it leaves. make() writes the description and both row files, then starts the
// tool. The first test has lsdatafile check the result, then opens the file through the store and
// walks the GRADE records; the second expects a refusal for each bad description or row. Each run
// clears `out` first, so it holds the last tool's output only.
class MkdatafileConnect : public slottest::SlotTest {
 protected:
  static int run(const std::string& command, std::string& out) {
    return datafiletest::runTool(command, out);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // tool starts; opening truncates, so nothing of an earlier case stays.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // mkdatafile over the description with these rows of pupils and grades.
  int make(const std::string& description, const std::string& grades, std::string& out,
           const std::string& pupilRows = "10\tMeier\n20\tHuber\n30\tWinter\n") {
    write("school.txt", description);
    write("pupils.tsv", pupilRows);
    write("grades.tsv", grades);
    return run(std::string(MKDATAFILE) + " --replace '" + path() + "' '" + dir_ + "/school.txt'", out);
  }

  static constexpr const char* pupils =
      "class PUPIL\n"
      "  field NR integer\n"
      "  field NAME character 20\n"
      "  rows pupils.tsv\n";
};

TEST_F(MkdatafileConnect, EachRowHoldsItsConnectedRecord) {
  std::string out;
  // The PUPIL cells hold pupil numbers, not record numbers: 20 leads to record 2, and 010 finds
  // pupil 10, so integers are matched by value and not by text. The empty cell is accepted and
  // connects to nothing.
  ASSERT_EQ(make(std::string(pupils) +
                     "class GRADE\n"
                     "  field NR integer\n"
                     "  field PUPIL integer\n"
                     "  connect PUPIL PUPIL=NR\n"
                     "  rows grades.tsv\n",
                 "1\t20\n2\t010\n3\t\n4\t30\n", out),
            0)
      << out;
  ASSERT_EQ(run(std::string(LSDATAFILE) + " --check '" + path() + "'", out), 0) << out;
  EXPECT_NE(out.find("connection 1 (PUPIL)"), std::string::npos) << out;
  dmfile* f = reopen(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  dmslot* pupil = nullptr;
  dmslot* grade = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "PUPIL", true, pupil), dmlookup::found);
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "GRADE", true, grade), dmlookup::found);
  // The slot header names the connected class by its slot number, with 0 for an unused place. Only
  // the class with the connect line carries it, so PUPIL has none.
  EXPECT_EQ(grade->connection(1), pupil->number());
  EXPECT_EQ(grade->connection(2), 0);
  EXPECT_EQ(pupil->connection(1), 0);
  // Grade NR -> the sequence number of its pupil's record (pupils 10, 20, 30 are
  // records 1, 2, 3); grade 3 belongs to none.
  std::map<std::int32_t, std::uint32_t> got;
  dmrecord rec;
  // Any other status ends the walk, an error too; one partway leaves grades out of the map, and
  // the comparison below fails.
  for (dmfound st = grade->find(ctx, dmSeek::first, *grade->sequenceindex(), rec);
       st == dmfound::record || st == dmfound::equalKey;
       st = grade->find(ctx, dmSeek::next, *grade->sequenceindex(), rec)) {
    rowreader r;
    ASSERT_EQ(r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())), 0);
    got[r.integer(1)] = r.sysvalue(2);
  }
  EXPECT_EQ(got, (std::map<std::int32_t, std::uint32_t>{{1, 2}, {2, 1}, {3, 0}, {4, 3}}));
}

TEST_F(MkdatafileConnect, RefusesWhatCannotBeConnected) {
  const std::string grade = std::string(pupils) + "class GRADE\n  field NR integer\n  field PUPIL integer\n";
  const struct {
    const char* what;
    std::string description;
    std::string grades;
    std::string message;
  } cases[] = {
      {"an unknown class", grade + "  connect NOSUCH PUPIL=NR\n", "",
       "school.txt:8: connect to 'NOSUCH': no such class described before"},
      {"a class described later", "class GRADE\n  field PUPIL integer\n  connect PUPIL PUPIL=NR\n" + std::string(pupils),
       "", "school.txt:3: connect to 'PUPIL': no such class described before"},
      {"itself", grade + "  connect GRADE PUPIL=NR\n", "",
       "school.txt:8: connect to 'GRADE': no such class described before"},
      {"an unknown field", grade + "  connect PUPIL NOPE=NR\n", "", "school.txt:8: connect by unknown field 'NOPE'"},
      {"an unknown field of the class", grade + "  connect PUPIL PUPIL=NOPE\n", "",
       "school.txt:8: connect to unknown field 'PUPIL.NOPE'"},
      {"no match", grade + "  connect PUPIL PUPIL\n", "", "school.txt:8: connect needs FIELD=FIELD, not 'PUPIL'"},
      {"a word too many", grade + "  connect PUPIL PUPIL=NR NAME\n", "",
       "school.txt:8: connect needs a class and FIELD=FIELD"},
      {"the class twice", grade + "  connect PUPIL PUPIL=NR\n  connect PUPIL NR=NR\n", "",
       "school.txt:9: connected to 'PUPIL' twice"},
      {"a value no record holds", grade + "  connect PUPIL PUPIL=NR\n  rows grades.tsv\n", "1\t20\n2\t99\n",
       "grades.tsv:2: PUPIL: no PUPIL record with NR = 99"},
      {"a value several records hold",
       std::string(pupils) + "class GRADE\n  field NR integer\n  field WHO character 20\n"
                             "  connect PUPIL WHO=NAME\n  rows grades.tsv\n",
       "1\tHuber\n", "grades.tsv:1: WHO: more than one PUPIL record with NAME = Huber"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(make(c.description, c.grades, out, "10\tHuber\n20\tHuber\n"), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

}  // namespace
