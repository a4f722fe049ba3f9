/*
 * Checks the conversions on which the record files rest: two-byte integers, dates, upper case in
 * the DOS character set, leading numbers, padding and rounding. The last two tests go on to the
 * field layouts and to Satz, which packs such values into a record. The tests work on literal
 * values in memory, without files and without state shared between them.
 */
#include <gtest/gtest.h>

#include "reportdata/codecs.h"
#include "reportdata/records.h"

using namespace velun::reportdata;

TEST(ZweiZeichen, RoundTripsAndStoresLowByteFirst) {
  struct Case { int value; int lo, hi; };
  // 1234 is 4 * 256 + 210, so it is stored as D2 04.
  for (Case c : {Case{0, 0, 0}, Case{255, 255, 0}, Case{256, 0, 1}, Case{1234, 0xD2, 0x04}, Case{32767, 255, 127}}) {
    Bytes b = ZahlZuZweiZeichen(c.value);
    ASSERT_EQ(b.size(), 2u);
    // Without the cast a signed char would give -46 for 0xD2 and the comparison with 210 would
    // fail.
    EXPECT_EQ(static_cast<unsigned char>(b[0]), c.lo) << c.value;
    EXPECT_EQ(static_cast<unsigned char>(b[1]), c.hi) << c.value;
    EXPECT_EQ(ZweiZeichenZuZahl(b), c.value);
  }
  EXPECT_THROW(ZahlZuZweiZeichen(-1), std::out_of_range);
  EXPECT_THROW(ZahlZuZweiZeichen(32768), std::out_of_range);
  // The explicit length keeps the leading zero byte. 0x80 * 256 is 32768, one more than the
  // encoder accepts.
  EXPECT_EQ(ZweiZeichenZuZahl(Bytes("\x00\x80", 2)), 32768);  // out of range: callers check
  EXPECT_EQ(ZweiZeichenZuZahl(""), 0);
}

TEST(Datum, FormsWithAndWithoutPoints) {
  struct Case { const char* in; const char* out; };
  // One-digit days and months get a leading zero, and a two-digit year takes the century of the
  // second argument, so 99 becomes 2099. Texts with fewer than two points give an empty result.
  for (Case c : {Case{"1.2.2023", "01022023"}, Case{"01.02.2023", "01022023"}, Case{"24.12.99", "24122099"},
                 Case{"2023", ""}, Case{"1.2", ""}, Case{"", ""}, Case{"1.10.23", "01102023"}}) {
    EXPECT_EQ(DatumOhnePunkte(c.in, 2023), c.out) << c.in;
  }
  EXPECT_EQ(DatumOhnePunkte("5.6.07", 2104), "05062107");  // the century of today, not a window
  EXPECT_EQ(DatumMitPunkten("01022023"), "01.02.2023");
  EXPECT_EQ(DatumMitPunkten("        "), "");
  EXPECT_EQ(DatumMitPunkten(""), "");
  EXPECT_EQ(DatumMitPunkten("0102"), "01.02.");
}

TEST(GrossSchrift, UpperCasesAsciiAndTheDosLetters) {
  Bytes t = "ab{|}z1";
  // The braces and the bar move down by 32 like the letters: { is 123 and becomes [ with 91.
  EXPECT_EQ(GrossSchrift(t), "AB[\\]Z1");
  t = "\x84\x94\x81\xE1\xE4";
  EXPECT_EQ(GrossSchrift(t), "\x8E\x99\x9A\xE1\xE4");  // 132->142, 148->153, 129->154; 225 and 228 stay
  Bytes empty;
  EXPECT_EQ(GrossSchrift(empty), "");
  int code = 225;
  EXPECT_EQ(GrossSonderzeichen(code), 0);  // only the first three lower-case codes count
  EXPECT_EQ(code, 225);
}

TEST(Zahl, LeadingNumberRoundsHalfToEvenAndChecksRange) {
  struct Case { const char* in; bool ok; int64_t value; };
  // Only an exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, but 2.51 gives 3.
  // Text without a leading number counts as a valid 0, while a number outside the range is
  // refused.
  for (Case c : {Case{"2.5", true, 2}, Case{"3.5", true, 4}, Case{"", true, 0}, Case{"abc", true, 0},
                 Case{" 12x", true, 12}, Case{"-2.5", true, -2}, Case{"2.51", true, 3}, Case{"2.50", true, 2},
                 Case{"32767", true, 32767}, Case{"32768", false, 0}, Case{"-32768", true, -32768},
                 Case{"99999999999999999999", false, 0}, Case{"+7", true, 7}, Case{".5", true, 0}}) {
    int64_t v = 0;
    EXPECT_EQ(leadingNumber(c.in, -32768, 32767, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
}

TEST(Text, TrimPadAndRounding) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(padCut("abc", 5), "abc  ");
  EXPECT_EQ(padCut("abcdef", 4), "abcd");
  EXPECT_TRUE(isBlank(""));
  // A zero byte is not a blank, so a zeroed field differs from a padded one.
  EXPECT_FALSE(isBlank(Bytes(1, '\0')));
  EXPECT_EQ(roundHalfEvenDiv(35, 10), 4);
  EXPECT_EQ(roundHalfEvenDiv(25, 10), 2);
  EXPECT_EQ(roundHalfEvenDiv(3, 2), 2);
  EXPECT_EQ(roundHalfEvenDiv(5, 2), 2);
  EXPECT_EQ(roundHalfEvenDiv(0, 2), 0);
}

TEST(Layouts, CoverEachRecordExactly) {
  struct Case { const char* file; int length; };
  for (Case c : {Case{"ALDATZ.DAT", 622}, Case{"KLAVERN.PNT", 10}, Case{"KLALISTN.PNT", 464}, Case{"DZSN.DAT", 653},
                 Case{"BEMERK.DAT", 653}, Case{"BEMPERS.DAT", 80}, Case{"FAECHER.DAT", 205}, Case{"FSPST.DAT", 354},
                 Case{"FTEXTE.DAT", 407}, Case{"TRENN.DAT", 66}, Case{"ZFORM.DAT", 114}, Case{"SCHL.DAT", 54}}) {
    int next = 0;
    for (const FeldBeschreibung& f : layoutOf(c.file)) {
      // Each field must start where the one before ended, so a gap or an overlap fails here and a
      // missing tail fails at the length below.
      EXPECT_EQ(f.offset, next) << c.file;
      next = f.offset + f.width;
    }
    EXPECT_EQ(next, c.length) << c.file;
  }
}

TEST(Satz, PacksLittleEndianIntegersAndPadsText) {
  Satz s(len::kDZSN);
  s.setI32(dzsn::kNummer, -2);
  s.setI16(dzsn::kStufe, 0x1234);
  s.setText(dzsn::kName, "M\xFCller");
  EXPECT_EQ(s.bytes().substr(1, 4), Bytes("\xFE\xFF\xFF\xFF"));
  EXPECT_EQ(s.bytes().substr(169, 2), Bytes("\x34\x12"));
  EXPECT_EQ(s.i32(dzsn::kNummer), -2);
  // The name field is 30 wide: six letters and 24 blanks.
  EXPECT_EQ(s.text(dzsn::kName), "M\xFCller" + Bytes(24, ' '));
  s.setText({0, 3}, "abcdef");
  EXPECT_EQ(s.text({0, 3}), "abc");
}
