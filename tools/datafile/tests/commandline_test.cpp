// The command lines of mkdatafile and lsdatafile: help is not an error (the usage on
// standard output, exit status 0); a wrong option or value is named before the usage
// (exit status 1); a class the file does not hold is an error, not an empty listing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testsupport/testsupport.h"
#include "tools/datafile/tests/runtool.h"

namespace {

// Runs the two built programs with real command lines and compares their exit status and the text
// left in `out`. Before each test, SetUp has mkdatafile build a file with one class and one record
// in a scratch directory, so the tests share no files. If that build fails, the fatal assertion in
// SetUp keeps the test body from running.
class DatafileCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before mkdatafile reads them. The bare name one.tsv is looked up in the description's
    // folder.
    std::ofstream(dir_ + "/one.txt", std::ios::binary) << "class ONE\n  field N integer\n  rows one.tsv\n";
    std::ofstream(dir_ + "/one.tsv", std::ios::binary) << "1\n";
    std::string out;
    ASSERT_EQ(datafiletest::runTool(std::string(MKDATAFILE) + " '" + file() + "' '" + dir_ + "/one.txt'", out), 0)
        << out;
  }
  std::string file() const { return dir_ + "/one.df1"; }
  // Must stay declared before dir_, which is initialised from it.
  velun::test::TempDir scratch_{"velun-datafile-cli-"};
  std::string dir_ = scratch_.str();
};

TEST_F(DatafileCommandLine, HelpIsNotAnError) {
  for (const char* tool : {MKDATAFILE, LSDATAFILE}) {
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(tool) + " " + option);
      // Standard error is left out: the usage must come on standard output.
      std::string out;
      EXPECT_EQ(datafiletest::runTool(std::string(tool) + " " + option + " 2>/dev/null", out), 0);
      // Searching backwards from position 0 can match only at the very start, so nothing may
      // precede the usage.
      EXPECT_EQ(out.rfind("usage: ", 0), 0u) << out;
    }
  }
}

TEST_F(DatafileCommandLine, AWrongOptionOrValueIsNamed) {
  struct bad {
    const char* tool;
    std::string arguments;
    // What the output must begin with; an entry running past the newline also requires the usage
    // to follow the message.
    const char* problem;
  };
  // For --rows, 5x has trailing text and -2 lies just below -1, the value that means all.
  for (const bad& c : {bad{MKDATAFILE, "--bogus x y", "mkdatafile: unknown option --bogus\nusage: mkdatafile "},
                       bad{MKDATAFILE, "only-one", "mkdatafile: an OUTPUT and a DESCRIPTION are needed\nusage: "},
                       bad{MKDATAFILE, "--segment-blocks", "mkdatafile: --segment-blocks needs a value\nusage: "},
                       bad{LSDATAFILE, "--bogus " + file(), "lsdatafile: unknown option --bogus\nusage: lsdatafile "},
                       bad{LSDATAFILE, "--rows abc " + file(),
                           "lsdatafile: --rows takes a whole number (-1 for all), not 'abc'\nusage: "},
                       bad{LSDATAFILE, "--rows 5x " + file(), "lsdatafile: --rows takes a whole number"},
                       bad{LSDATAFILE, "--rows -2 " + file(), "lsdatafile: --rows takes a whole number"},
                       bad{LSDATAFILE, file() + " --rows", "lsdatafile: --rows needs a value\nusage: "},
                       bad{LSDATAFILE, "", "lsdatafile: no data file named\nusage: "}}) {
    SCOPED_TRACE(c.arguments);
    std::string out;
    EXPECT_EQ(datafiletest::runTool(std::string(c.tool) + " " + c.arguments, out), 1);
    EXPECT_EQ(out.rfind(c.problem, 0), 0u) << out;
  }
}

TEST_F(DatafileCommandLine, AClassTheFileDoesNotHoldIsAnError) {
  std::string out;
  EXPECT_EQ(datafiletest::runTool(std::string(LSDATAFILE) + " --class NOPE '" + file() + "'", out), 1);
  EXPECT_NE(out.find("lsdatafile: " + file() + ": no class NOPE"), std::string::npos) << out;
  // The counterpart with a class that exists: it shows that the failure above comes from the name,
  // not from the file.
  EXPECT_EQ(datafiletest::runTool(std::string(LSDATAFILE) + " --class ONE --rows -1 '" + file() + "'", out), 0);
  EXPECT_NE(out.find("class ONE (slot"), std::string::npos) << out;
}

}  // namespace
