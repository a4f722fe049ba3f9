// The grouping pass's table of groups by key bytes: every distinct key its own group,
// numbered in the order first met, found again whatever the table's size.
#include "odbc/driver/sqlgroupindex.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(SqlGroupIndex, EachDistinctKeyIsItsOwnGroup) {
  // Keys that differ only where a careless table would not look: in a byte after the
  // first word, in length alone, in bytes of 0, and the empty key.
  const std::vector<std::string> keys = {
      ""s,
      "\0"s,
      "\0\0"s,
      "\1\0\0\0\0\0\0\0\0"s,
      "\1\0\0\0\0\0\0\0\1"s,
      "\2abcdefgh"s,
      "\2abcdefgh\0"s,
      "\2abcdefgi"s,
      "\2abcdefghijklmnopq"s,
      "\2abcdefghijklmnopr"s,
  };
  sqlGroupIndex index;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool made = false;
    EXPECT_EQ(index.find(keys[i], made), i) << i;
    EXPECT_TRUE(made) << i;
  }
  EXPECT_EQ(index.groups(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool made = true;
    EXPECT_EQ(index.find(keys[i], made), i) << i;
    EXPECT_FALSE(made) << i;
  }
}

// Many groups make the table grow several times; each is still found under its number.
TEST(SqlGroupIndex, GroupsAreFoundAfterTheTableGrew) {
  constexpr int count = 5000;
  sqlGroupIndex index;
  auto keyOf = [](int n) { return "\1"s + std::to_string(n * 7919) + "\0"s; };
  for (int n = 0; n < count; ++n) {
    bool made = false;
    ASSERT_EQ(index.find(keyOf(n), made), static_cast<std::size_t>(n));
    ASSERT_TRUE(made);
  }
  for (int n = count - 1; n >= 0; --n) {
    bool made = true;
    ASSERT_EQ(index.find(keyOf(n), made), static_cast<std::size_t>(n));
    ASSERT_FALSE(made);
  }
  EXPECT_EQ(index.groups(), static_cast<std::size_t>(count));
}

// Number keys and key bytes share one numbering of groups but never a group: a number
// is found again by its bits alone, whatever key bytes were made before or after it,
// also after its table grew.
TEST(SqlGroupIndex, NumberKeysAreTheirOwnKind) {
  struct Case {
    bool number;
    double value;       // number keys
    std::string bytes;  // key bytes
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {true, 0.0, ""},
      {false, 0, "\1\0\0\0\0\0\0\0\0"s},  // the bytes of the number 0 as key bytes
      {true, -0.0, ""},                      // other bits: another key
      {true, 1.0, ""},
      {true, -1.0, ""},
      {false, 0, ""s},
      {true, 2147483647.0, ""},
      {true, -2147483648.0, ""},
      {true, 0.5, ""},
      {true, std::numeric_limits<double>::infinity(), ""},
      {true, nan, ""},
      {false, 0, "\2abc"s},
  };
  sqlGroupIndex index;
  auto find = [&index](const Case& c, bool& made) {
    return c.number ? index.findNumber(c.value, made) : index.find(c.bytes, made);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool made = false;
    EXPECT_EQ(find(cases[i], made), i) << i;
    EXPECT_TRUE(made) << i;
  }
  // Enough numbers to grow the table several times between the look-ups again.
  for (int n = 0; n < 3000; ++n) {
    bool made = false;
    ASSERT_EQ(index.findNumber(1000.0 + n * 7, made), cases.size() + static_cast<std::size_t>(n));
    ASSERT_TRUE(made);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool made = true;
    EXPECT_EQ(find(cases[i], made), i) << i;
    EXPECT_FALSE(made) << i;
  }
  for (int n = 2999; n >= 0; --n) {
    bool made = true;
    ASSERT_EQ(index.findNumber(1000.0 + n * 7, made), cases.size() + static_cast<std::size_t>(n));
    ASSERT_FALSE(made);
  }
  EXPECT_EQ(index.groups(), cases.size() + 3000);
}

// The hash reads every byte of a key: keys one byte apart hash apart.
TEST(SqlGroupIndex, TheHashReadsEveryByte) {
  const std::string base(23, 'x');
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string other = base;
    other[at] = 'y';
    EXPECT_NE(sqlGroupIndex::hash(base), sqlGroupIndex::hash(other)) << at;
  }
  EXPECT_NE(sqlGroupIndex::hash("ab"), sqlGroupIndex::hash("ab\0"s));
}

}  // namespace
