// The stored form of passwords: scrambling with the default key and back.
#include <gtest/gtest.h>

#include <string>

#include "odbc/driver/passwordscrambler.h"

namespace {

TEST(PasswordScrambler, ScramblesAndUnscrambles) {
  struct Case {
    std::string password;
    // Two lowercase hex digits per password byte, each the sum of that byte and a key byte.
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"secret", "beb9a5bfb0c8"},
      {"geheim", "b2b9aab2b4c1"},
      {"x", "c3"},
      {std::string("\xe4\xff\x01", 3), "2f5343"},  // sums wrap at 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(scramblePassword(c.password), c.stored);
    EXPECT_EQ(unscramblePassword(c.stored), c.password);
  }
  // An empty key gives an empty text, not the password unchanged.
  EXPECT_EQ(scramblePassword("secret", ""), "");
  // With the one-byte key 0x41 used for both letters, 0x61 becomes a2 and 0x62 becomes a3.
  EXPECT_EQ(scramblePassword("ab", "A"), "a2a3");
  EXPECT_EQ(unscramblePassword("a2a3", "A"), "ab");
}

TEST(PasswordScrambler, StoredTextsItNeverWroteGiveNoPassword) {
  // Odd lengths and non-hex characters; a valid leading pair such as c3 is not decoded on its own.
  for (const char* stored : {"c", "beb9a", "zz", "c3 ", "g0", "c3\n0"}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(unscramblePassword(stored), "");
  }
}

}  // namespace
