// mkdatafile's date and number cells: a day or time that does not exist, a date with
// anything before or after its digits, and a number that is not finite are refused
// with the file, the line and the field named (exit status 1); the days and numbers
// at the edges are stored.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testsupport/testsupport.h"
#include "tools/datafile/tests/runtool.h"

namespace {

class MkdatafileCells : public ::testing::Test {
 protected:
  // Makes a file of one field of `type` from `rows`; mkdatafile's exit status.
  int make(const std::string& type, const std::string& rows, std::string& out) {
    std::ofstream(dir_ + "/cells.txt", std::ios::binary) << "class CELLS\n"
                                                            "  field V " << type << "\n"
                                                            "  rows cells.tsv\n";
    std::ofstream(dir_ + "/cells.tsv", std::ios::binary) << rows;
    return datafiletest::runTool(std::string(MKDATAFILE) + " --replace '" + dir_ + "/cells.df1' '" +
                                     dir_ + "/cells.txt'",
                                 out);
  }
  velun::test::TempDir scratch_{"velun-mkdatafile-cells-"};
  std::string dir_ = scratch_.str();
};

TEST_F(MkdatafileCells, ImpossibleValuesAreRefusedWithTheLineNamed) {
  struct refused {
    const char* type;
    const char* cell;
    const char* why;
  };
  for (const refused& c : {
           refused{"date", "2026-02-30", "no such day"},
           refused{"date", "2026-04-31", "no such day"},
           refused{"date", "2026-02-29", "no such day"},  // 2026 is no leap year
           refused{"date", "1900-02-29", "no such day"},  // nor is 1900
           refused{"date", "2026-00-10", "no such day"},
           refused{"date", "2026-13-01", "no such day"},
           refused{"date", "2026-01-00", "no such day"},
           refused{"date", "2026-01-01x", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"date", "26-01-01", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"date", "0000-01-01", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"date", "2026-1-01", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"date", " 2026-01-01", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"date", "+026-01-01", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"datetime", "2026-02-30 08:00", "no such day"},
           refused{"datetime", "2026-03-01 24:00", "no such time of day"},
           refused{"datetime", "2026-03-01 08:60", "no such time of day"},
           refused{"datetime", "2026-03-01 08:15:60", "no such time of day"},
           refused{"datetime", "2026-03-01 08:15:00 ", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"datetime", "2026-03-01 8:15", "not a date (YYYY-MM-DD[ HH:MM[:SS]])"},
           refused{"number", "nan", "not a finite number"},
           refused{"number", "inf", "not a finite number"},
           refused{"number", "-inf", "not a finite number"},
           refused{"number", "1e400", "not a finite number"},
           refused{"number", "2,5", "not a number"},
       }) {
    SCOPED_TRACE(std::string(c.type) + " " + c.cell);
    std::string out;
    EXPECT_EQ(make(c.type, std::string("\n") + c.cell + "\n", out), 1);
    EXPECT_NE(out.find("cells.tsv:2: V: " + std::string(c.why) + ": " + c.cell), std::string::npos) << out;
  }
}

TEST_F(MkdatafileCells, TheDaysAndNumbersAtTheEdgesAreStored) {
  struct stored {
    const char* type;
    const char* rows;
  };
  for (const stored& c : {stored{"date", "2024-02-29\n2000-02-29\n0001-01-01\n9999-12-31\n2026-04-30\n"},
                          stored{"datetime", "2026-03-01 23:59:59\n2026-03-01 00:00\n2024-02-29 12:30\n"},
                          stored{"number", "2.5\n-0\n1e308\n-1.7976931348623157e308\n4.9e-324\n"}}) {
    SCOPED_TRACE(c.type);
    std::string out;
    EXPECT_EQ(make(c.type, c.rows, out), 0) << out;
  }
}

}  // namespace
