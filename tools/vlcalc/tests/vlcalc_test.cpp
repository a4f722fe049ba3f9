// vlcalc's command line: help and version as command-line tools give them, options it
// does not know refused with the usage and exit status 2, texts that begin with "-",
// and errors that have no position in the text given without one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>

#include "platform/testsupport/testsupport.h"

namespace {

struct outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& argument) {
  std::string q = "'";
  for (char c : argument) {
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

class VlcalcCommandLine : public ::testing::Test {
protected:
  // Runs vlcalc with the arguments; standard output and error apart. `locale` sets
  // LC_ALL; `output`, when given, is where standard output goes instead.
  outcome run(std::initializer_list<std::string> arguments, const std::string& locale = {},
              const std::string& output = {}) {
    std::string command = locale.empty() ? std::string() : "LC_ALL=" + quoted(locale) + " ";
    command += quoted(VLCALC);
    for (const std::string& a : arguments) command += " " + quoted(a);
    const std::string errors = scratch_.str() + "/stderr.txt";
    command += " 2>" + quoted(errors);
    if (!output.empty()) command += " >" + quoted(output);
    outcome o;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return o;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) o.out.append(buffer, n);
    const int status = ::pclose(p);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors, std::ios::binary);
    o.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
  }

  velun::test::TempDir scratch_{"velun-vlcalc-"};
};

bool matches(const std::string& text, const char* pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST_F(VlcalcCommandLine, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const outcome o = run({option});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(matches(o.out, "^usage: vlcalc \\[--file F --class C --record N\\]")) << o.out;
    EXPECT_NE(o.out.find("--version"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
  }
  // Help wins over a text given with it.
  EXPECT_EQ(run({"1+1", "--help"}).status, 0);
  const outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(matches(v.out, "^vlcalc [0-9]+\\.[0-9]+\n$")) << v.out;
  EXPECT_EQ(v.err, "");
}

TEST_F(VlcalcCommandLine, BadCommandLinesEndWithTheUsageAndStatus2) {
  struct bad {
    std::initializer_list<std::string> arguments;
    const char* problem;  // what stands before the usage ("" none)
  };
  for (const bad& c : {bad{{"--frobnicate", "1"}, "vlcalc: unknown option --frobnicate\n"},
                       bad{{"-x"}, "vlcalc: unknown option -x\n"},
                       bad{{}, ""},
                       bad{{"1", "2"}, "vlcalc: one calculation text only\n"},
                       bad{{"--record"}, "vlcalc: --record needs a value\n"},
                       bad{{"--file", "f", "--class", "C", "--record", "x", "1"},
                           "vlcalc: --record needs a record number, not 'x'\n"},
                       bad{{"--file", "f", "1"}, "vlcalc: --file, --class and --record go together\n"}}) {
    SCOPED_TRACE(c.problem);
    const outcome o = run(c.arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind(std::string(c.problem) + "usage: vlcalc ", 0), 0u) << o.err;
  }
}

TEST_F(VlcalcCommandLine, TextsThatBeginWithAMinus) {
  // A minus before a digit or a bracket begins a text; after "--" any text is one.
  for (const std::initializer_list<std::string> arguments :
       {std::initializer_list<std::string>{"-5+2"}, {"-(5-2)"}, {"--", "-3"}, {"--", "--3"}}) {
    const outcome o = run(arguments);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(matches(o.out, "^-?3 \\(")) << o.out;
  }
}

TEST_F(VlcalcCommandLine, ErrorsWithoutAPositionNameNone) {
  // The data file cannot be opened: an engine error, not one of the text.
  const outcome o = run({"--file", scratch_.str() + "/none.df1", "--class", "C", "--record", "1", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(matches(o.out, "^error [0-9]+: [^\n]*\n$")) << o.out;
  EXPECT_EQ(o.out.find(" at "), std::string::npos) << o.out;
  // A compile error keeps its position in the text.
  const outcome c = run({"1+*2"});
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "error 803: Operator missing at 3\n");
}

// A failed write of the answer is an error: exit status 1 and the reason named, for
// the value as for the help and the version.
TEST_F(VlcalcCommandLine, AnAnswerThatCannotBeWrittenIsAnError) {
  for (const std::initializer_list<std::string> arguments :
       {std::initializer_list<std::string>{"1+1"}, {"--help"}, {"--version"}}) {
    const outcome o = run(arguments, {}, "/dev/full");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(matches(o.err, "^vlcalc: cannot write the answer: No space left on device\n$")) << o.err;
  }
}

// A character the terminal's set lacks prints as one "?"; the characters after it
// print as themselves, whichever bytes encode them (the UTF-8 of "£" and "€" begins
// with bytes that look like UTF-8 continuation bytes in the engine's set).
TEST_F(VlcalcCommandLine, TheCharactersAfterOneThatCannotBePrintedStay) {
  struct printed {
    const char* locale;
    const char* text;
    const char* out;
  };
  for (const printed& c : {printed{"C.UTF-8", "con(chr(129), chr(163), chr(128), \"x\")", "?\xC2\xA3\xE2\x82\xACx (character)\n"},
                           printed{"C.UTF-8", "con(chr(129), chr(129), 'y')", "??y (character)\n"},
                           printed{"C", "con(chr(163), chr(128), 'z')", "??z (character)\n"}}) {
    SCOPED_TRACE(c.text);
    const outcome o = run({c.text}, c.locale);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

}  // namespace
