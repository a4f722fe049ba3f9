// Ticks, the user-break poll and the small text services.
#include "engine/base/ossvc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Milliseconds handed out by fakeClock. Tests advance it by hand, so no result depends on real
// time.
std::uint64_t fakeNow = 0;
std::uint64_t fakeClock() { return fakeNow; }

int breakTests = 0;
bool countingBreakTest() {
  ++breakTests;
  return false;
}

// The clock, the break test and the pending flag are set through free functions and would outlast
// a test, so TearDown passes null to take the fakes out again.
class Ticks : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1000000;
    breakTests = 0;
    setMillisecondClock(fakeClock);
    setUserBreakTest(countingBreakTest);
    setUserBreakPending(false);
  }
  void TearDown() override {
    setMillisecondClock(nullptr);
    setUserBreakTest(nullptr);
    setUserBreakPending(false);
  }
};

TEST_F(Ticks, OneSecondIsSixtyTicks) {
  const std::uint32_t start = tickCount60();
  fakeNow += 1000;
  EXPECT_EQ(ticksSince(start), 60u);
  fakeNow += 500;
  EXPECT_EQ(ticksSince(start), 90u);
  EXPECT_EQ(doubleClickTicks(), 30u);
}

TEST_F(Ticks, DifferencesSurviveTheCounterWrapping) {
  // The 32-bit tick count wraps after 2^32 ticks.
  fakeNow = (std::uint64_t{1} << 32) * 1000 / 60 - 500;
  // 2^32 ticks last 71582788266 ms, so starting 500 ms earlier puts the count about 30 ticks below
  // the wrap. One second later it is about 30 past zero, and the difference must still be 60.
  const std::uint32_t before = tickCount60();
  fakeNow += 1000;
  EXPECT_LT(tickCount60(), before);  // wrapped
  EXPECT_EQ(ticksSince(before), 60u);
}

TEST_F(Ticks, PollRunsTheBreakTestAtMostOncePerInterval) {
  fakeNow += 10000;
  EXPECT_FALSE(pollUserBreak(false, 30, 0));
  EXPECT_EQ(breakTests, 1);
  fakeNow += 100;  // 6 ticks: within the interval
  EXPECT_FALSE(pollUserBreak(false, 30, 0));
  EXPECT_EQ(breakTests, 1);
  fakeNow += 500;  // 36 ticks since the last test
  pollUserBreak(false, 30, 0);
  EXPECT_EQ(breakTests, 2);
  // A negative interval never tests; force alone does not either.
  fakeNow += 10000;
  EXPECT_FALSE(pollUserBreak(false, -1, 0));
  EXPECT_EQ(breakTests, 2);
  // A pending break with force tests at once.
  setUserBreakPending(true);
  // No time passes between these two calls, yet both run the test and take the count from 2 to 4:
  // the interval does not hold back a forced poll while a break is pending.
  pollUserBreak(true, 30, 0);
  pollUserBreak(true, 30, 0);
  EXPECT_EQ(breakTests, 4);
}

TEST_F(Ticks, PollAnswersTheBreakTest) {
  setUserBreakTest([] { return true; });
  fakeNow += 100000;
  EXPECT_TRUE(pollUserBreak(false, 0, 0));
  setUserBreakTest(nullptr);  // the driver's own test: never a break
  fakeNow += 100000;
  EXPECT_FALSE(pollUserBreak(false, 0, 0));
}

TEST(TextServices, TakeTrailingNumber) {
  struct row {
    const char* text;
    std::int32_t value;
    const char* left;
  };
  // The first character is never taken, even when it is a digit or a blank: "12" gives 2 and
  // leaves "1", "7" gives 0. Blanks before the number go with it, a blank after it means there is
  // no number, and a value too large for 32 bits stops at 2147483647.
  const row rows[] = {
      {"Copy 12", 12, "Copy"}, {"Copy", 0, "Copy"},       {"Copy12", 12, "Copy"},
      {"A   7", 7, "A"},       {"12", 2, "1"},            {"7", 0, "7"},
      {"", 0, ""},             {"x 99999999999", 2147483647, "x"},
      {"   5", 5, " "},        {"5 ", 0, "5 "},
  };
  for (const row& r : rows) {
    shortstr s(255, r.text, csAnsi);
    EXPECT_EQ(takeTrailingNumber(s), r.value) << '"' << r.text << '"';
    EXPECT_EQ(s.str(), r.left) << '"' << r.text << '"';
  }
}

TEST(TextServices, StripAccelerator) {
  struct row {
    const char* text;
    int result;
    const char* left;
  };
  // Text from the tab on is dropped, a single ampersand is removed and a double one becomes one.
  // The 4 is the place of "e" counted with the ampersand still there; "&File" gives 0 although its
  // ampersand goes too.
  const row rows[] = {
      {"Op&en\tCtrl+O", 4, "Open"},
      {"&File", 0, "File"},
      {"A&&B", 0, "A&B"},
      {"Plain", 0, "Plain"},
      {"\tKey", 0, ""},
  };
  for (const row& r : rows) {
    shortstr s(255, r.text, csAnsi);
    EXPECT_EQ(stripAccelerator(s), r.result) << r.text;
    EXPECT_EQ(s.str(), r.left) << r.text;
  }
}

TEST(TextServices, ListSeparators) {
  // A comma wins over an earlier slash: "a/b,c" gives 4, not 2. The slash counts only when there
  // is no comma, whereas isListSeparatorAt accepts either one and answers false outside the text.
  EXPECT_EQ(findListSeparator(shortstr(255, "a/b,c", csAnsi)), 4);
  EXPECT_EQ(findListSeparator(shortstr(255, "a/b", csAnsi)), 2);
  EXPECT_EQ(findListSeparator(shortstr(255, "abc", csAnsi)), 0);
  const shortstr s(255, "a,b/c", csAnsi);
  EXPECT_TRUE(isListSeparatorAt(2, s));
  EXPECT_TRUE(isListSeparatorAt(4, s));
  EXPECT_FALSE(isListSeparatorAt(1, s));
  EXPECT_FALSE(isListSeparatorAt(0, s));
  EXPECT_FALSE(isListSeparatorAt(6, s));
}

TEST(TextServices, AlphaCharactersOfTheSets) {
  struct row {
    std::uint8_t c;
    std::uint8_t set;
    bool alpha;
  };
  const row rows[] = {
      {'a', csAnsi, true},    {'Z', csNeutral, true},  {'1', csAnsi, false},
      {'_', csAnsi, false},   {0xC4, csAnsi, true},    {0xD7, csAnsi, false},  // x sign
      {0xF7, csAnsi, false},  {0xDF, csAnsi, true},    {0x8A, csAnsi, true},
      {0x80, csAnsi, false},  // euro sign
      {0x80, csNative, true},  // native 0x80 is ANSI 0xC4
      {'a', 4, false},        {'a', 0, false},
  };
  for (const row& r : rows) EXPECT_EQ(isAlphaChar(r.c, r.set), r.alpha) << int(r.c) << " set " << int(r.set);
}

}  // namespace
