// lsdatafile run over data files of the store's test-only writer: the fields of the
// system tables by name, every stored code shown as its value, and a damaged class
// definition named with a non-zero exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "engine/store/tests/otherencodings.h"
#include "engine/store/tests/slottest.h"

namespace {

using otherencodings::definitionform;
using otherencodings::layout;

class Lsdatafile : public slottest::SlotTest {
 protected:
  // Runs lsdatafile with the arguments; its standard output and error in `out`, the
  // exit status as the answer.
  int run(const std::string& args, std::string& out) {
    out.clear();
    const std::string command = std::string(LSDATAFILE) + " " + args + " '" + path() + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Lsdatafile, SystemTablesShowTheirFieldsByName) {
  ASSERT_NE(create(), nullptr);
  closeAll();
  std::string out;
  ASSERT_EQ(run("--class '#SLOTS'", out), 0) << out;
  for (const char* line : {"field 1 HS1 sequence", "field 2 HS2 character 255",
                           "field 4 HS4 boolean", "field 5 HS5 binary", "field 6 HS6 definition",
                           "field 8 HS8 datetime", "field 11 HS11 binary"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The rows' columns by name, each with its value.
  EXPECT_NE(out.find("HS2=#INDEXES"), std::string::npos) << out;
  EXPECT_NE(out.find("HS6=definition of 9 fields: HI1, HI2"), std::string::npos) << out;
  EXPECT_NE(out.find("HS5=0x00000004000041"), std::string::npos) << out;  // 4 records
  EXPECT_EQ(out.find("=("), std::string::npos) << out;
  ASSERT_EQ(run("--class '#INDEXES'", out), 0) << out;
  EXPECT_NE(out.find("field 2 HI2 integer"), std::string::npos) << out;
  EXPECT_NE(out.find("HI2=258"), std::string::npos) << out;
}

class StoredCodes : public Lsdatafile {
 protected:
  void shows(const char* what, const layout& how) {
    SCOPED_TRACE(what);
    ASSERT_EQ(otherencodings::writefile(path(), how), 0);
    std::string out;
    ASSERT_EQ(run("--rows -1 --class PUPILS", out), 0) << out;
    for (const char* text :
         {"field 1 NR integer required", "field 3 BORN date", "#1  NR=0  NAME=Pupil 0",
          "#2  NR=1  NAME=Pupil 1  BORN=2001-02-02  SCORE=-19  NOTE=NULL", "NR=200 ", "NR=300 ",
          "NR=-5 ", "NR=70000 ", "NR=255 ", "NR=32767 ", "SCORE=0 ", "SCORE=1 ", "SCORE=19"})
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
};

TEST_F(StoredCodes, EveryStoredCodeShowsItsValue) {
  shows("as the engine writes", {false, false, false, definitionform::inRecord, false});
  shows("compact scores, definition outside, little-endian pointers",
        {true, false, false, definitionform::outside, true});
}

// Indexed fields stored in compact codes are filed and shown by value.
TEST_F(StoredCodes, CompactIndexedFieldsShowTheirValues) {
  shows("every compact code", {true, true, true, definitionform::outside, true});
}

TEST_F(Lsdatafile, ADamagedDefinitionNamesItsClass) {
  for (const definitionform form :
       {definitionform::endBeyondBlob, definitionform::fieldsBeyondBlob}) {
    layout how;
    how.definition = form;
    ASSERT_EQ(otherencodings::writefile(path(), how), 0);
    std::string out;
    EXPECT_EQ(run("", out), 2) << out;
    EXPECT_NE(out.find("class PUPILS: the stored class definition is damaged"), std::string::npos)
        << out;
  }
}

}  // namespace
