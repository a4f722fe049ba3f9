// The string table: look-up, the loader's cut, and the table's own rules.
#include "engine/base/enginetexts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/charset.h"

namespace {

TEST(StringTable, LookUpById) {
  struct row {
    int id;
    const char* expected;  // null: absent
  };
  // Ids without a text, whether zero, negative, a gap in the table or beyond 65535, must give null
  // and not an empty string.
  const row rows[] = {
      {31000, "VELUN"},
      {31101, "VELUN ODBC Driver - unexpected call to stub "},
      {712, ".,,.//"},
      {716, "-^NFBDTP:LUE(,+X)C\xA3$<A"},
      {70, "Software\\VELUN\\"},
      {15102, "D m CY  H:N"},
      {0, nullptr},
      {-1, nullptr},
      {1255, nullptr},
      {65536, nullptr},
      {1 << 20, nullptr},
  };
  for (const row& r : rows) {
    const char* t = engineText(r.id);
    if (r.expected == nullptr) {
      EXPECT_EQ(t, nullptr) << r.id;
    } else {
      EXPECT_STREQ(t, r.expected) << r.id;
    }
  }
}

TEST(StringTable, LoaderCutsToCapacityLessOne) {
  struct row {
    int capacity;
    int id;
    const char* expected;
  };
  const row rows[] = {
      {5, 29503, "CURR"},  // "CURRLANG": eight characters into capacity 5
      {9, 29503, "CURRLANG"},
      {8, 29503, "CURRLAN"},
      {1, 29503, ""},
      {255, 1255, ""},  // absent
  };
  for (const row& r : rows) {
    // Starts with other text in another set, so the checks show that both are replaced, even when
    // the id is absent and the result is empty.
    shortstr s(r.capacity, "old", csNative);
    const int n = loadResString(r.id, s);
    EXPECT_EQ(s.str(), r.expected) << r.capacity << " " << r.id;
    // The returned number is the length after the cut: 4 for "CURR" in capacity 5, 0 for an absent
    // id.
    EXPECT_EQ(n, s.length());
    EXPECT_EQ(s.charset(), csAnsi);
  }
}

TEST(StringTable, LoadIntoAnotherSetConverts) {
  shortstr s(255);
  loadResStringCs(716, s, csNative);
  EXPECT_EQ(s.charset(), csNative);
  EXPECT_EQ(s.length(), static_cast<int>(std::strlen(engineText(716))));
  // The pound sign (position 19) goes through the ANSI-to-native table.
  EXPECT_EQ(s.at(19), ansiToNativeTable().mapChar(0xA3));
  // at() counts from 1: the pound sign is the nineteenth character and "$" the twentieth.
  EXPECT_EQ(s.at(20), '$');
}

TEST(StringTable, EveryTextFitsAShortString) {
  const engineTextEntry* t = engineTextTable();
  ASSERT_GT(engineTextCount(), 0u);
  for (std::size_t i = 0; i < engineTextCount(); ++i) {
    // 254 is what a shortstr of capacity 255 can take from the loader, which cuts to capacity less
    // one.
    EXPECT_LE(std::strlen(t[i].text), 254u) << t[i].id;
    EXPECT_GT(std::strlen(t[i].text), 0u) << t[i].id;
    if (i > 0) {
      // Strictly rising ids also rule out duplicates.
      EXPECT_LT(t[i - 1].id, t[i].id);
    }
    // Compares pointers, not characters: the look-up must return the table's own text.
    EXPECT_EQ(engineText(t[i].id), t[i].text);
  }
}

TEST(StringTable, PlusSeparatedNamesFitTheirFields) {
  // Names of # variables: at most 14 characters each, and the documented counts.
  struct row {
    int id;
    int names;
  };
  const row rows[] = {{717, 25}, {704, 24}, {770, 10}, {771, 11}, {772, 3}};
  for (const row& r : rows) {
    const std::string text = engineText(r.id);
    int count = 0;
    std::size_t start = 0;
    // With <= a trailing "+" would count as one more, empty name. For "A+B" start runs 0, 2, 4 and
    // the count is 2.
    while (start <= text.size()) {
      std::size_t end = text.find('+', start);
      if (end == std::string::npos) end = text.size();
      EXPECT_LE(end - start, 14u) << r.id;
      ++count;
      start = end + 1;
    }
    EXPECT_EQ(count, r.names) << r.id;
  }
  // The positions that other texts and types rely on.
  const std::string names704 = std::string("+") + engineText(704) + "+";
  // The added "+" at both ends lets a search match whole names, the first and last included.
  // Position 0 means LM comes first.
  EXPECT_EQ(names704.find("+LM+"), 0u);
  EXPECT_NE(names704.find("+EN+FD+FT+"), std::string::npos);
  EXPECT_NE(names704.find("+ERRTEXT+NULL+"), std::string::npos);
}

}  // namespace
