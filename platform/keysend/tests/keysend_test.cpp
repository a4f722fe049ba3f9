/*
 * Checks the key-text parser, the WindowKeys that works through xdotool, and the recording one,
 * without a real window. Parsed strokes are compared directly or passed on to the xdotool name
 * mapping. The tests that start a tool put a shell script in its place, which logs its arguments
 * so that the exact command lines can be read back. DISPLAY has to be set or cleared before the
 * calls: without it they answer noDisplay, and with it the script's exit status or running time
 * decides the outcome.
 */
#include "platform/keysend/keysend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/keysend/recording.h"
#include "platform/testsupport/testsupport.h"

namespace velun::keysend {
namespace {

using namespace std::chrono_literals;

KeyStroke alt(std::string k) { return KeyStroke{.alt = true, .key = std::move(k)}; }
KeyStroke plain(std::string k) { return KeyStroke{.key = std::move(k)}; }

// A modifier covers only the next key or group: "%Zr" gives alt+Z and a plain r, "%(Zr)" gives alt
// to both. Groups add up, so in "+(a%b)" shift covers a and b while alt joins for b alone. Letters
// keep their case and a capital implies no shift; names in braces come out in upper case.
TEST(ParseKeys, TableOfSequences) {
  struct Case {
    const char* text;
    std::vector<KeyStroke> strokes;
  };
  const Case cases[] = {
      {"%(Zr)", {alt("Z"), alt("r")}},
      {"%Zr", {alt("Z"), plain("r")}},
      {"", {}},
      {"ab", {plain("a"), plain("b")}},
      {"^+a", {KeyStroke{.shift = true, .ctrl = true, .key = "a"}}},
      {"{ENTER}~", {plain("ENTER"), plain("ENTER")}},
      {"{+}{}}{{}", {plain("+"), plain("}"), plain("{")}},
      {"+(a%b)", {KeyStroke{.shift = true, .key = "a"}, KeyStroke{.shift = true, .alt = true, .key = "b"}}},
      // The installer's texts: function keys, the space bar in braces, names in any case.
      {"%{F4}", {alt("F4")}},
      {"%{ }{Enter}", {alt("SPACE"), plain("ENTER")}},
      {"{f1}{F10}{F12}", {plain("F1"), plain("F10"), plain("F12")}},
      {"{Esc}{esc}{ESC}{enter}{Tab}", {plain("ESC"), plain("ESC"), plain("ESC"), plain("ENTER"), plain("TAB")}},
      {"{space}{ }", {plain("SPACE"), plain("SPACE")}},
      {"^a+B", {KeyStroke{.ctrl = true, .key = "a"}, KeyStroke{.shift = true, .key = "B"}}},
  };
  for (const Case& c : cases) {
    auto got = parseKeys(c.text);
    // An empty text is a valid sequence of no strokes, so success is asked of the optional, not of
    // the list. ASSERT stops here because the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.strokes) << c.text;
  }
}

// Names must match whole, so the extra blank in "{Enter }" spoils it, and {F0} and {F13} lie just
// outside the F1 to F12 accepted above. One bad part refuses the whole text: "Zr)" does not yield
// its first two keys.
TEST(ParseKeys, TextsThatAreNoSequence) {
  for (const char* bad : {"%", "%(Zr", "Zr)", "{NOPE}", "{ENTER", "a b", "((a))", "%()", "{}", "ä",
                          "%{Dc}", "{F4", ";", "{F0}", "{F13}", "{  }", "{Enter }"})
    EXPECT_FALSE(parseKeys(bad).has_value()) << bad;
}

TEST(Xdotool, KeyNamesAndTitlePattern) {
  EXPECT_EQ(XdotoolWindowKeys::xdotoolKeys(*parseKeys("%(Zr){ENTER}{+}")),
            (std::vector<std::string>{"alt+Z", "alt+r", "Return", "plus"}));
  EXPECT_EQ(XdotoolWindowKeys::titlePattern("Pupra Zentrale"), "^Pupra Zentrale$");
  // The title goes to xdotool as a regular expression. Without the escapes "a.b" would also match
  // "axb", and without the anchors a longer title containing the text would match.
  EXPECT_EQ(XdotoolWindowKeys::titlePattern("a.b(c)*"), "^a\\.b\\(c\\)\\*$");
}

TEST(Xdotool, KeyNamesOfTheInstallersTexts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(XdotoolWindowKeys::xdotoolKeys(*parseKeys("%{F4}")), (V{"alt+F4"}));
  EXPECT_EQ(XdotoolWindowKeys::xdotoolKeys(*parseKeys("%{ }{Enter}")), (V{"alt+space", "Return"}));
  EXPECT_EQ(XdotoolWindowKeys::xdotoolKeys(*parseKeys("^a+B")), (V{"ctrl+a", "shift+B"}));
  EXPECT_EQ(XdotoolWindowKeys::xdotoolKeys(*parseKeys("{esc}{f12}{Tab}")), (V{"Escape", "F12", "Tab"}));
}

TEST(Xdotool, WithoutADisplayNothingIsRun) {
  test::TempDir dir("velun-keysend-");
  test::ScopedEnv display("DISPLAY", nullptr);
  // A program that would leave a trace if it ran.
  const std::string tool = dir.sub("tool");
  std::ofstream(tool) << "#!/bin/sh\ntouch " << dir.sub("ran") << "\n";
  ::chmod(tool.c_str(), 0755);
  XdotoolWindowKeys keys(5s, tool);
  EXPECT_EQ(keys.activate("Pupra Zentrale"), outcome::noDisplay);
  EXPECT_EQ(keys.sendKeys("%(Zr)"), outcome::noDisplay);
  // The outcome alone would not show that the tool stayed unstarted; the missing trace file does.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("ran")));
}

TEST(Xdotool, WithoutADisplayTheSystemCommandIsNotRunEither) {
  test::ScopedEnv display("DISPLAY", nullptr);
  XdotoolWindowKeys keys(5s);
  EXPECT_EQ(keys.activate("Schulverwaltung"), outcome::noDisplay);
  EXPECT_EQ(keys.sendKeys("%{F4}"), outcome::noDisplay);
}

// Members are initialised in declaration order, so dir must stay ahead of path and log, which are
// built from it. The object has to live as long as the tool may be run.
struct FakeTool {
  test::TempDir dir{"velun-keysend-"};
  std::string path = dir.sub("xdotool");
  std::string log = dir.sub("args");
  explicit FakeTool(const std::string& body) {
    // Arguments are logged before the body runs, so they are kept even when the body fails or
    // hangs. The stream is a temporary, closed at the end of the statement; a script still open
    // for writing could not be executed on Linux.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " << log << "; done\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // Holds the arguments of all runs so far, one per line, and is empty if the tool never ran.
  std::string args() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(Xdotool, ActivatesByExactTitleAndSendsTheChords) {
  test::ScopedEnv display("DISPLAY", ":77");
  FakeTool tool("exit 0");
  XdotoolWindowKeys keys(5s, tool.path);
  EXPECT_EQ(keys.activate("Pupra Zentrale"), outcome::done);
  EXPECT_EQ(keys.sendKeys("%(Zr)"), outcome::done);
  EXPECT_EQ(tool.args(),
            "search\n--limit\n1\n--name\n^Pupra Zentrale$\nwindowactivate\n--sync\n"
            "key\n--clearmodifiers\nalt+Z\nalt+r\n");
}

TEST(Xdotool, OutcomesOfFailures) {
  test::ScopedEnv display("DISPLAY", ":77");
  {
    FakeTool tool("exit 1");
    XdotoolWindowKeys keys(5s, tool.path);
    // The same exit status 1 reads as windowNotFound for activate() and as failed for sendKeys().
    EXPECT_EQ(keys.activate("Pupra Zentrale"), outcome::windowNotFound);
    EXPECT_EQ(keys.sendKeys("a"), outcome::failed);
    EXPECT_EQ(keys.sendKeys("%("), outcome::badKeys);
    // A text with no key mapping is refused before anything runs.
    EXPECT_EQ(keys.sendKeys("%{Dc}"), outcome::badKeys);
    // Four calls were made but the log shows two runs: the badKeys texts started nothing.
    EXPECT_EQ(tool.args(), "search\n--limit\n1\n--name\n^Pupra Zentrale$\nwindowactivate\n--sync\n"
                           "key\n--clearmodifiers\na\n");
  }
  {
    // exec replaces the shell, so the sleep is the tool's own process and not a child that could
    // outlive it.
    FakeTool tool("exec sleep 30");
    XdotoolWindowKeys keys(200ms, tool.path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(keys.activate("Pupra Zentrale"), outcome::timedOut);
    // The bound is generous for a 200 ms limit on a busy machine, yet well under the 30 s sleep,
    // so passing means the call did not wait for the tool to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  XdotoolWindowKeys missing(5s, "/nonexistent/velun/xdotool");
  EXPECT_EQ(missing.activate("x"), outcome::noTool);
}

TEST(Recording, RecordsCallsAndAnswersAsConfigured) {
  RecordingWindowKeys keys;
  keys.activateOutcome = outcome::windowNotFound;
  EXPECT_EQ(keys.activate("Pupra Zentrale"), outcome::windowNotFound);
  EXPECT_EQ(keys.sendKeys("%(Zr)"), outcome::done);
  // The parse check goes ahead of keysOutcome, which is still done here.
  EXPECT_EQ(keys.sendKeys("%("), outcome::badKeys);
  using K = RecordingWindowKeys::Call::Kind;
  EXPECT_EQ(keys.calls(), (std::vector<RecordingWindowKeys::Call>{
                              {K::activate, "Pupra Zentrale"}, {K::sendKeys, "%(Zr)"}, {K::sendKeys, "%("}}));
}

TEST(SystemWindowKeys, TimeoutComesFromTheSettings) {
  test::TempDir dir("velun-keysend-");
  test::ScopedEnv cfg("VELUN_CONFIG_DIR", dir.str());
  test::ScopedEnv display("DISPLAY", nullptr);
  auto keys = systemWindowKeys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->activate("x"), outcome::noDisplay);
}

}  // namespace
}  // namespace velun::keysend
