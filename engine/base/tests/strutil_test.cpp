// String, number and bit-set utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"

namespace {

// The length comes from the std::string, so the result does not depend on a terminator. Passing
// another set lets a test show that the parsers refuse a string by its set and not by its
// characters: "12" is fine in csAnsi but refused with set 6 or 0.
shortstr text(const std::string& s, uint8_t set = csAnsi) {
  return shortstr(255, s.data(), static_cast<int>(s.size()), set);
}

// Keeps the separators of one test from leaking into the next.
class StrUtilTest : public ::testing::Test {
protected:
  // separators() hands out a reference to state shared by the conversions. The copy taken here is
  // written back in TearDown, which gtest also runs after a failed ASSERT has left the test body
  // early.
  void SetUp() override { saved_ = separators(); }
  void TearDown() override { separators() = saved_; }
  engineSeparators saved_;
};

TEST_F(StrUtilTest, IntegerToText) {
  // The smallest value is spelled -2147483647 - 1 because 2147483648 does not fit an int literal,
  // so negating it would not give an int.
  struct Case {
    int32_t value;
    const char* expect;
  } cases[] = {{-45, "-45"}, {0, "0"}, {7, "7"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) {
    shortstr out(15);
    integerToText(c.value, out);
    EXPECT_EQ(out.str(), c.expect);
    EXPECT_EQ(out.charset(), csNeutral);
  }
}

TEST_F(StrUtilTest, TextToInteger) {
  // A minus after a digit still negates the whole number, so "1-2" gives -12, while a second minus
  // is refused. Blank or empty text counts as a valid 0. Leading zeros do not use up the range:
  // fourteen characters ending in 42 pass, but 2147483648 is one too large.
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {" 1,234 ", true, 1234}, {"2147483648", false, 0}, {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647}, {"1-2", true, -12}, {"--1", false, 0},
      {"", true, 0},           {"   ", true, 0},        {"+5", true, 5},
      {"12a", false, 0},       {"00000000000042", true, 42}, {"12345678901", false, 0},
      {"9999999999", false, 0}, {"\t3\n", true, 3},
  };
  for (const auto& c : cases) {
    // The start value -1 is no expected result, so a refused text must be seen to set the value to
    // 0 and not merely leave it alone.
    int32_t v = -1;
    EXPECT_EQ(textToInteger(text(c.text), v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  int32_t v = -1;
  EXPECT_FALSE(textToInteger(text("12", 6), v));  // not text
  EXPECT_EQ(v, 0);
  // The parser looks at the separators at the time of the call: with a point for thousands,
  // "1.234" is the integer 1234 and not a fraction.
  separators().thousands = '.';
  EXPECT_TRUE(textToInteger(text("1.234"), v));
  EXPECT_EQ(v, 1234);
}

TEST_F(StrUtilTest, Rounding) {
  // Values a hair below a half still round up: 0.49999999999995 is 5e-14 short and gives 1, while
  // 0.4999999 is 1e-7 short and gives 0. Negative halves move away from zero. The -0.0 entry
  // compares equal to 0, so the sign of a zero result is not checked.
  struct Case {
    double x, rounded;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {0.49999999999995, 1}, {0.4999999, 0}, {-0.4, -0.0}, {1.5, 2}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.rounded) << c.x;

  EXPECT_EQ(roundToInt32(2.5), 3);
  // Out-of-range values and infinities saturate at plus or minus 2147483647. The limits are
  // symmetric, so -2147483648 is not what a large negative value yields. NaN becomes 0.
  EXPECT_EQ(roundToInt32(3e9), 2147483647);
  EXPECT_EQ(roundToInt32(-3e9), -2147483647);
  EXPECT_EQ(roundToInt32(std::numeric_limits<double>::infinity()), 2147483647);
  EXPECT_EQ(roundToInt32(-std::numeric_limits<double>::infinity()), -2147483647);
  EXPECT_EQ(roundToInt32(std::nan("")), 0);

  EXPECT_EQ(truncateTowardZero(2.7), 2);
  EXPECT_EQ(truncateTowardZero(-2.7), -2);

  // The second argument sets how small a value may be and still count as zero: 1e-13 is zero at 2
  // but positive at 10. This is not plain rounding to that many decimals, which would make 1e-13
  // zero at 10 as well.
  EXPECT_EQ(numberSign(1e-13, 2), 0);
  EXPECT_EQ(numberSign(1e-13, 10), 1);
  EXPECT_EQ(numberSign(-0.5, 0), -1);
  EXPECT_EQ(numberSign(0, 12), 0);
  EXPECT_EQ(numberSign(std::nan(""), 2), 0);

  // Moving from p1 to p2 decimals multiplies x by 10 to the power p1 - p2. So 1234 from 0 to 2
  // becomes 12.34, and 5 from 3 to 1 becomes 500.
  struct Scale {
    double x;
    int p1, p2;
    double expect;
  } scales[] = {{1234, 0, 2, 12.34}, {5, 3, 1, 500}, {5, 1, 1, 5}, {0, 0, 5, 0}, {1, 0, 20, 1e-20}};
  for (const auto& s : scales) {
    double x = s.x;
    numScaleDecimals(x, s.p1, s.p2);
    EXPECT_DOUBLE_EQ(x, s.expect) << s.x << " " << s.p1 << " " << s.p2;
  }
}

TEST_F(StrUtilTest, NumberToText) {
  const double inf = std::numeric_limits<double>::infinity();
  // A significant count of 0 selects fixed point with the given decimals; the other rows ask for
  // floating form with 24 decimals. There, 1234567 at 3 digits needs an exponent, "1.23e6", but
  // 123 at 3 digits does not. A negative count gives a signed exponent of at least two digits,
  // "1.23e+06". Magnitudes from 1e100 up become "?" in fixed point, yet 1e300 is fine in floating
  // form.
  struct Case {
    double x;
    int decimals, significant;
    const char* expect;
  } cases[] = {
      // fixed point
      {1.005, 2, 0, "1.01"},
      {1e100, 2, 0, "?"},
      {-1e100, 2, 0, "?"},
      {-1e120, 0, 0, "?"},
      {inf, 2, 0, "?"},
      {std::nan(""), 2, 0, "?"},
      {9.99e99, 0, 0, nullptr},  // fits: checked below by length
      {-2.5, 0, 0, "-3"},
      {-0.001, 2, 0, "0.00"},
      {3, 0, 0, "3"},
      {1234.5, 3, 0, "1234.500"},
      {2.675, -1, 0, "3"},
      // floating
      {12345.678, 24, 5, "12346"},
      {0.000123, 24, 15, ".000123"},
      {1234567, 24, 3, "1.23e6"},
      {0.5, 24, 15, ".5"},
      {0, 24, 15, "0"},
      {100, 24, 15, "100"},
      {123, 24, 3, "123"},
      {1234, 24, 3, "1.23e3"},
      {1e-5, 24, 3, "1e-5"},
      {-0.25, 24, 15, "-.25"},
      {1.5, 24, 15, "1.5"},
      {1e17, 24, 20, "100000000000000000"},
      {1e300, 24, 15, "1e300"},
      {inf, 24, 15, "?"},
      {1234567, 24, -3, "1.23e+06"},
      {5, 24, -1, "5e+00"},
  };
  for (const auto& c : cases) {
    shortstr out(255);
    numberToText(c.x, c.decimals, c.significant, out);
    EXPECT_EQ(out.charset(), csNeutral);
    // A null expectation marks 9.99e99, the row just under the fixed-point limit. It has 100
    // digits before the point and no decimals, so the length is checked instead of digits beyond
    // the precision of a double.
    if (c.expect) {
      EXPECT_EQ(out.str(), c.expect) << c.x << " d" << c.decimals << " s" << c.significant;
    } else {
      EXPECT_EQ(out.length(), 100);
    }
  }
  shortstr small(4);
  numberToText(123456, 0, 0, small);
  EXPECT_EQ(small.str(), "1234");  // cut to the capacity
}

TEST_F(StrUtilTest, NumberToTextDecimalCharacter) {
  separators().decimal = ',';
  // The comma must appear in all the layouts: fixed, floating without a leading zero, and with an
  // exponent. A number without a fraction shows no decimal character.
  struct Case {
    double x;
    int decimals, significant;
    const char* expect;
  } cases[] = {{1.005, 2, 0, "1,01"}, {0.5, 24, 15, ",5"}, {1234567, 24, 3, "1,23e6"}, {7, 0, 0, "7"}};
  for (const auto& c : cases) {
    shortstr out(255);
    numberToText(c.x, c.decimals, c.significant, out);
    EXPECT_EQ(out.str(), c.expect);
  }
}

TEST_F(StrUtilTest, TextToNumber) {
  // The decimals result counts the digits after the point, so "12.50" gives 2. Text with an
  // exponent reports 24 instead, the value that stands for floating form in the numberToText
  // cases. Refused text sets both results to 0.
  struct Case {
    const char* text;
    bool ok;
    double x;
    int decimals;
  } cases[] = {
      {"1.5E2", true, 150, 24}, {"12.50", true, 12.5, 2}, {"x", false, 0, 0},
      {"5", true, 5, 0},        {"-", false, 0, 0},        {"1.2.3", false, 0, 0},
      {"-3.25", true, -3.25, 2}, {" 1,234.5 ", true, 1234.5, 1}, {"+7", true, 7, 0},
      {"2e-3", true, 0.002, 24}, {"1e101", false, 0, 0},   {"1e100", true, 1e100, 24},
      {"12x", false, 0, 0},      {"", true, 0, 0},         {"0.000001", true, 1e-6, 6},
      {"1.5e2x", false, 0, 0},
  };
  // 250 nines plus "e100" make 254 characters, which still fit the 255 of text(). The value would
  // be near 1e350, beyond a double, and is refused. The digits alone, near 1e250, are accepted
  // although "1e101" is not, so that limit is not one on the value.
  std::string huge(250, '9');
  double big = 0;
  int bigDecimals = 0;
  EXPECT_FALSE(textToNumber(text(huge + "e100"), big, bigDecimals));
  EXPECT_EQ(big, 0);
  EXPECT_TRUE(textToNumber(text(huge), big, bigDecimals));
  EXPECT_GT(big, 1e249);
  for (const auto& c : cases) {
    double x = -1;
    int decimals = -1;
    EXPECT_EQ(textToNumber(text(c.text), x, decimals), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(x, c.x) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }

  // Decimal comma with thousands point: "." is only a thousands separator.
  separators().decimal = ',';
  separators().thousands = '.';
  double x = 0;
  int decimals = 0;
  EXPECT_TRUE(textToNumber(text("1.234,5"), x, decimals));
  EXPECT_DOUBLE_EQ(x, 1234.5);
  EXPECT_EQ(decimals, 1);
  // Decimal comma with a blank thousands separator: "." still reads as a point.
  separators().thousands = ' ';
  EXPECT_TRUE(textToNumber(text("2.5"), x, decimals));
  EXPECT_DOUBLE_EQ(x, 2.5);
  // With a blank for thousands both the point and the comma read as decimal characters, so this
  // text has two of them and is refused just like "1.2.3".
  EXPECT_FALSE(textToNumber(text("2.5,1"), x, decimals));
  EXPECT_FALSE(textToNumber(text("12", 0), x, decimals));
}

TEST_F(StrUtilTest, NumberRoundTrip) {
  // Fixed point with 3 decimals writes the trailing zeros too, 0.0 as "0.000", so reading back
  // reports 3 decimals for all these values. The tolerance 5e-4 is half a unit of the third
  // decimal, the most that rounding may lose.
  for (double v : {0.0, 1.0, -1.5, 123.456, 99999.99, 0.001}) {
    shortstr out(255);
    numberToText(v, 3, 0, out);
    double back = 0;
    int decimals = 0;
    ASSERT_TRUE(textToNumber(out, back, decimals)) << out.str();
    EXPECT_NEAR(back, v, 5e-4) << out.str();
    EXPECT_EQ(decimals, 3);
  }
}

TEST_F(StrUtilTest, Hexadecimal) {
  EXPECT_EQ(hexDigit(0), '0');
  EXPECT_EQ(hexDigit(10), 'A');
  EXPECT_EQ(hexDigit(15), 'F');
  EXPECT_EQ(hexValue('7'), 7);
  EXPECT_EQ(hexValue('B'), 11);
  EXPECT_EQ(hexValue('f'), 15);

  // hex8 fills all nine places with '#' and eight digits and leaves no room for a terminator, so
  // the string below is built with an explicit length.
  char buf[9];
  EXPECT_EQ(hex8(0x1A2B3C4Du, buf), 9);
  EXPECT_EQ(std::string(buf, 9), "#1A2B3C4D");

  char text[8] = "x";
  // Digits are appended to the text already in the buffer and the new total length is returned.
  // Two digits of 0xABCD are the low ones, so "x" becomes "xCD".
  EXPECT_EQ(toHexDigits(text, sizeof text, 0xABCD, 2), 3);
  EXPECT_STREQ(text, "xCD");
  // Eight bytes hold seven characters and the terminator. After "xCD" four places remain, and they
  // take the leading digits 1234, not the low ones.
  EXPECT_EQ(toHexDigits(text, sizeof text, 0x12345678, 8), 7);  // no room for more
  EXPECT_STREQ(text, "xCD1234");

  uint8_t out[3];
  // Two digits make a byte and a single one left over is dropped, so five digits give 2 bytes. The
  // capacity counts bytes and ends the conversion early in the call with 1.
  EXPECT_EQ(hexToBytes(out, 3, "0aFF7"), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(hexToBytes(out, 1, "1122"), 1);
}

TEST_F(StrUtilTest, KeyTokens) {
  // In the expected modifiers Shift is 1, Ctrl is 2 and Alt is 4, joined by or. keyModFunction
  // marks keys that are no character: F1 to F16 use their number and cursor keys follow, Up being
  // 17. A hyphen separates parts, but as the last part it is the key itself, so "ctrl--" works
  // while "Ctrl-" lacks a key.
  struct Case {
    const char* text;
    bool ok;
    uint8_t key, modifiers;
  } cases[] = {
      {"a", true, 'a', 0},  {"F5", true, 5, keyModFunction}, {"f16", true, 16, keyModFunction},
      {"F17", false, 0, 0}, {"F0", false, 0, 0},            {"-", true, '-', 0},
      {"", false, 0, 0},    {"xy", false, 0, 0},            {"Nope-a", false, 0, 0},
      // keywords and key names of the string table, without regard to case
      {"Ctrl-a", true, 'a', 2},
      {"SHIFT-alt-F2", true, 2, 1 | 4 | keyModFunction},
      {"ctrl--", true, '-', 2},
      {"Space", true, ' ', 0},
      {"MINUS", true, '-', 0},
      {"Up", true, 17, keyModFunction},
      {"alt-pgdn", true, 22, 4 | keyModFunction},
      {"Ctrl-", false, 0, 0},
  };
  for (const auto& c : cases) {
    // The 9s differ from all expected bytes, so a refused text must be seen to clear both the key
    // and the modifiers.
    uint8_t token[2] = {9, 9};
    EXPECT_EQ(parseKeyToken(text(c.text), token), c.ok) << c.text;
    EXPECT_EQ(token[0], c.key) << c.text;
    EXPECT_EQ(token[1], c.modifiers) << c.text;
  }
  // The way back gives one fixed spelling: modifiers and key names in capitals, letters as they
  // are. A hyphen is written "MINUS", which parseKeyToken reads back to the same token.
  struct Back {
    uint8_t token[2];
    const char* expect;
  } backs[] = {{{5, keyModFunction}, "F5"},
               {{'a', 0}, "a"},
               {{16, keyModFunction}, "F16"},
               {{'a', 2}, "CTRL-a"},
               {{' ', 1}, "SHIFT-SPACE"},
               {{'-', 0}, "MINUS"},
               {{18, 4 | keyModFunction}, "ALT-DOWN"}};
  for (const auto& b : backs) {
    shortstr out(80);
    keyTokenToText(b.token, out);
    EXPECT_EQ(out.str(), b.expect);
  }
}

TEST_F(StrUtilTest, BitSets) {
  bitset digits;
  // A negative entry closes a range begun by the entry before it, and -999 ends the list. So 48,
  // -57 sets '0' to '9', and the 65 after the end mark must not set 'A'.
  makeBitset256(digits, {48, -57, -999, 65});
  for (int k = 0; k < 256; ++k) EXPECT_EQ(digits.test(k), k >= '0' && k <= '9') << k;

  bitset letters = bitset::bitset256CString("AB");
  EXPECT_TRUE(letters.test('A'));
  EXPECT_FALSE(letters.test('C'));
  letters.unite(digits);
  EXPECT_TRUE(letters.test('5'));
  letters.subtract(digits);
  EXPECT_FALSE(letters.test('5'));
  EXPECT_TRUE(letters.test('B'));
  letters.intersect(digits);
  EXPECT_TRUE(letters.isEmpty());

  // Only the common words count.
  bitset one(1), eight(8);
  one.set(3);
  eight.set(3);
  // Bit 200 lies in word 6, which the one-word set does not have, so the comparison below does not
  // see it. Against another eight-word set it does count.
  eight.set(200);
  EXPECT_TRUE(one.equals(eight));
  EXPECT_FALSE(eight.equals(bitset(8)));

  // Out of range: ignored.
  one.set(40);
  one.set(-1);
  EXPECT_FALSE(one.test(40));
  EXPECT_FALSE(one.test(-1));
  one.reset(3);
  EXPECT_TRUE(one.isEmpty());
  // count() gives the number of 32-bit words, not of bits set. A request for 99 words is held to
  // 16, the size of a 512-bit set.
  EXPECT_EQ(bitset(99).count(), 16);
  EXPECT_EQ(bitset::bitset512().count(), 16);

  bitset word(1);
  // The range 1 to 4 gives 0x1E. Entry 33 folds into the single word as 33 - 32 = 1, a bit the
  // range has already set.
  makeBitset32(word, {1, -4, 33, -999});
  EXPECT_EQ(word.word(0), 0x1Eu | 0x2u);

  bitset fromString;
  // The character 0xC4 must be taken as unsigned. As a signed char it would be -60, and negative
  // bit numbers are ignored.
  fromString.initShortStr(8, text("\xC4z"));
  EXPECT_TRUE(fromString.test(0xC4));
  EXPECT_TRUE(fromString.test('z'));
  fromString.clearAll();
  EXPECT_TRUE(fromString.isEmpty());
  EXPECT_EQ(fromString.count(), 8);
}

TEST_F(StrUtilTest, StaticSets) {
  initCharClasses();
  const bitset& id = identifierChars();
  for (int c : std::initializer_list<int>{'0', '9', 'A', 'Z', 'a', 'z', '_', 39, 128, 255}) EXPECT_TRUE(id.test(c)) << c;
  for (int c : std::initializer_list<int>{'-', ' ', '/', '@', '[', 127}) EXPECT_FALSE(id.test(c)) << c;

  struct Reduce {
    int code;
    int set;  // -1 none, else 0..4 for A..E
  } reduces[] = {{0, -1}, {1, 2}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {6, -1}, {7, 3}, {12, 3},
                 {13, 4}, {14, 4}, {15, -1}, {19, 4}, {25, 0}, {26, -1}, {-1, -1}};
  // Sets A to E as words: A is empty, B holds bits 3, 4 and 25, C widens that to 1 to 4, D adds 7
  // to 12 and E adds 7 to 14. Code 13, for example, selects E.
  const uint32_t words[] = {0, (1u << 3) | (1u << 4) | (1u << 25), 0x1Eu | (1u << 25),
                            0x1Eu | 0x1F80u | (1u << 25), 0x1Eu | 0x7F80u | (1u << 25)};
  for (const auto& r : reduces) {
    const bitset* s = operatorReduceSet(r.code);
    // No set and an empty set are different answers: code 0 yields a null pointer, while code 5
    // yields set A, which exists but has no bits in this word.
    if (r.set < 0) {
      EXPECT_EQ(s, nullptr) << r.code;
    } else {
      ASSERT_NE(s, nullptr) << r.code;
      EXPECT_EQ(s->word(0), words[r.set]) << r.code;
    }
  }

  const shortstr& jst = jstOptionLetters();
  EXPECT_EQ(jst.charset(), csNative);
  EXPECT_EQ(jst.length(), 22);
  EXPECT_EQ(jst.at(1), '-');

  initWordSeparators();
  const bitset& words2 = wordSeparators();
  for (int c : std::initializer_list<int>{' ', '.', ',', '=', '{', 171, 187, 132, 133}) EXPECT_TRUE(words2.test(c)) << c;
  for (int c : std::initializer_list<int>{'a', '0', '_', '#'}) EXPECT_FALSE(words2.test(c)) << c;
}

TEST_F(StrUtilTest, Separators) {
  // A wrong character is planted first, so the checks show that loading replaces what was there.
  separators().decimal = '#';
  loadSeparators();
  EXPECT_EQ(separators().decimal, '.');
  EXPECT_EQ(separators().thousands, ',');
  EXPECT_EQ(separators().third, ',');
  EXPECT_EQ(separators().fourth, '.');
  EXPECT_EQ(separators().dateSeparators.str(), "//");
  EXPECT_EQ(separators().extra1, '.');
  EXPECT_EQ(separators().extra2, ',');
}

TEST_F(StrUtilTest, NumberFormatRoundTrip) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  };
  // Text without an exponent keeps the decimals it was typed with, so "12.50" stays "12.50". With
  // an exponent the number is written out plainly: "1e-5" gives ".00001" and "1.5E2" gives "150".
  const Case cases[] = {
      {" +1,234.50 ", true, "1234.50"},
      {"12.50", true, "12.50"},
      {"-7", true, "-7"},
      {"1.5E2", true, "150"},
      {"1e-5", true, ".00001"},
      {"1234567e0", true, "1234567"},
      {"0.000123e0", true, ".000123"},
      {"", true, "0"},
      {"x", false, ""},
      {"1.2.3", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    shortstr out(255);
    // The old content shows that a refused text leaves the output empty and not unchanged.
    out.assignCString("old", csAnsi);
    EXPECT_EQ(numberFormatRoundTrip(text(c.in), out), c.ok);
    EXPECT_EQ(out.str(), c.out);
  }
  // The engine's decimal character is read and written.
  separators().decimal = ',';
  separators().thousands = '.';
  shortstr out(255);
  ASSERT_TRUE(numberFormatRoundTrip(text("1.234,5"), out));
  EXPECT_EQ(out.str(), "1234,5");
}

TEST_F(StrUtilTest, ColumnSequences) {
  shortstr out(255);
  // The long form is an escape, "3#" and eight hexadecimal digits holding the column times 8:
  // column 10 gives 80, which is 0x50. The expected literal is split after \x1b because the 3
  // would otherwise be read as part of the escape.
  ASSERT_TRUE(appendColumnSequence(out, 10, true));
  EXPECT_EQ(out.str(), std::string("\x1b" "3#00000050"));
  out.assignBuffer("", 0, csAnsi);
  // The short form is a tab and one byte, so just the low byte 0x34 of the column 0x1234 survives.
  ASSERT_TRUE(appendColumnSequence(out, 0x1234, false));
  EXPECT_EQ(out.str(), std::string("\t\x34"));
  // A sequence that does not fit is reported.
  shortstr small(4);
  small.assignCString("ab", csAnsi);
  // The sequence needs 11 characters and 2 of 4 are left. The call fails, but the part that fitted
  // stays in the string.
  EXPECT_FALSE(appendColumnSequence(small, 10, true));
  EXPECT_EQ(small.length(), 4);
}

TEST_F(StrUtilTest, SplitColumnsRecordsTheStops) {
  // A stop is the offset, from 0, of the text after a '$', which itself becomes a blank:
  // "Name$Type" gives 5. Marks beyond the three stops still turn into blanks, and unused stops get
  // noColumnStop. With a second text the first one just supplies the stops; marks in the second
  // become column sequences, or blanks once the stops run out.
  struct Case {
    const char* text;
    const char* second;  // null: none
    bool compact;
    std::string out;
    uint8_t stops[3];
  };
  const Case cases[] = {
      {"Name$Type$Size", nullptr, false, "Name Type Size", {5, 10, noColumnStop}},
      {"A$B$C$D$E", nullptr, false, "A B C D E", {2, 4, 6}},
      {"no stops", nullptr, false, "no stops", {noColumnStop, noColumnStop, noColumnStop}},
      {"Name$Type", "x$int$extra", false, std::string("x\t\x05int extra"),
       {5, noColumnStop, noColumnStop}},
      {"Name$Type$Size", "x$int$4", true,
       std::string("x\x1b" "3#00000028int\x1b" "3#00000050" "4"), {5, 10, noColumnStop}},
      {"Name$Type$Size", "plain", false, "plain", {5, 10, noColumnStop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t stops[3] = {0, 0, 0};
    shortstr out(255);
    const shortstr second = c.second ? text(c.second) : shortstr(255);
    EXPECT_TRUE(splitColumns(3, stops, text(c.text), c.second ? &second : nullptr, out,
                             c.compact));
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(out.charset(), csAnsi);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(stops[k], c.stops[k]) << k;
  }
  // A result cut to the capacity is reported.
  uint8_t stops[1];
  shortstr small(5);
  // The stop is recorded even though the text after it no longer fits: "Name " fills the five
  // characters and column 5 is still reported.
  EXPECT_FALSE(splitColumns(1, stops, text("Name$Type"), nullptr, small, false));
  EXPECT_EQ(small.str(), "Name ");
  EXPECT_EQ(stops[0], 5);
}

TEST_F(StrUtilTest, SplitResourceColumnsLoadsTheTexts) {
  // Text 829: "This function has between $ and $ parameters".
  uint8_t stops[2] = {0, 0};
  shortstr out(255);
  ASSERT_TRUE(splitResourceColumns(2, stops, 829, 0, out, false));
  EXPECT_EQ(out.str(), "This function has between   and   parameters");
  // The first mark stands at offset 26, so the text after it starts at 27. The second stands at 32
  // and gives 33.
  EXPECT_EQ(stops[0], 27);
  EXPECT_EQ(stops[1], 33);
  // Aligned to those stops: text 828 "This function has $ parameter(s)".
  ASSERT_TRUE(splitResourceColumns(2, stops, 829, 828, out, false));
  // The \x1b here is the column 27 from the first stop, as a byte after the tab, and not an escape
  // sequence. The second stop stays unused because text 828 has a single mark.
  EXPECT_EQ(out.str(), std::string("This function has \t\x1b parameter(s)"));
  // An unknown text has no stops.
  ASSERT_TRUE(splitResourceColumns(2, stops, 64999, 0, out, false));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(stops[0], noColumnStop);
  EXPECT_EQ(stops[1], noColumnStop);
}

TEST_F(StrUtilTest, NumberFormatColumnsLaysOutTextA) {
  // Text b just sets the number of columns, one more than its marks, and needs a position for each
  // of them: "a$b" makes two columns, so one position is refused. The parts of text a are trimmed
  // of blanks before they are placed.
  struct Case {
    const char* a;
    const char* b;
    std::vector<int16_t> positions;
    bool compact;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {" Name $ Size ", "$", {2, 30}, false, true, std::string("\x02Name\t\x1eSize").insert(0, "\t")},
      {"Name$Size", "x$y", {1, 2}, true, true,
       std::string("\x1b" "3#00000008Name\x1b" "3#00000010Size")},
      // Text a with fewer parts: the later columns are empty.
      {"Only", "a$b$c", {1, 2, 3}, false, true, std::string("\t\x01Only\t\x02\t\x03")},
      // Text b without stops gives nothing.
      {"Name", "", {}, false, true, ""},
      // Fewer positions than stops: refused.
      {"A$B", "a$b", {1}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    shortstr out(255);
    EXPECT_EQ(numberFormatColumns(text(c.a), text(c.b), c.positions.data(),
                                  static_cast<int>(c.positions.size()), out, c.compact),
              c.ok);
    EXPECT_EQ(out.str(), c.out);
  }
  // By text ids: text 829 laid out at the two stops of text 828.
  shortstr out(255);
  ASSERT_TRUE(numberFormatColumns(829, 828, {4, 8}, out, false));
  // The third part of text 829, "parameters", is dropped because text 828 makes two columns. The
  // literal is split before "and" since 'a' is a hexadecimal digit and would extend \x08.
  EXPECT_EQ(out.str(), std::string("\t\x04This function has between\t\x08" "and"));
  shortstr small(3);
  EXPECT_FALSE(numberFormatColumns(829, 828, {4, 8}, small, false));
}

}  // namespace
