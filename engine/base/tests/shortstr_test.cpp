// Short strings: construction, merging across character sets, searching, comparing,
// placeholders and the text helpers.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/charset.h"
#include "engine/base/shortstr.h"

namespace {

// Passes the byte count explicitly, so the text is not measured by its terminator and bytes of
// value 0 would be kept.
shortstr make(int capacity, const std::string& text, uint8_t set) {
  return shortstr(capacity, text.data(), static_cast<int>(text.size()), set);
}

// Native 0x80 is ANSI 0xC4 (the conversion table).
const std::string kNativeA = "\x80";
const std::string kAnsiA = "\xC4";

TEST(ShortStr, ConstructionCutsAndRefuses) {
  struct Case {
    const char* what;
    int capacity;
    int length;  // given to initBuffer
    std::string expect;
  } cases[] = {
      {"fits", 10, 3, "abc"},
      {"cut to capacity", 2, 3, "ab"},
      {"zero length", 10, 0, ""},
      {"negative length refused", 10, -1, ""},
  };
  // The source is longer than any length in the table, so the result shows whether the given
  // length or the capacity made the cut.
  const char* source = "abcdef";
  for (const auto& c : cases) {
    shortstr s(c.capacity, source, c.length, csAnsi);
    EXPECT_EQ(s.str(), c.expect) << c.what;
    // The character set and capacity are taken over even when the length is refused and the string
    // stays empty.
    EXPECT_EQ(s.charset(), csAnsi) << c.what;
    EXPECT_EQ(s.capacity(), c.capacity) << c.what;
  }
  shortstr fromC(3, "abcdef", csNeutral);
  EXPECT_EQ(fromC.str(), "abc");
  shortstr nullText(5, static_cast<const char*>(nullptr), csNative);
  EXPECT_TRUE(nullText.empty());
  shortstr one;
  // A character of 0 means "no character" to initChar and leaves the string empty, while setChar
  // below stores the zero byte as a real character of length 1.
  one.initChar(5, 0, csNative);
  EXPECT_TRUE(one.empty());
  one.setChar(0, csNative);
  EXPECT_EQ(one.length(), 1);
  // A capacity of 0 is not kept but replaced by 255, and without a set the string is native.
  shortstr badCapacity(0);
  EXPECT_EQ(badCapacity.capacity(), 255);
  EXPECT_EQ(badCapacity.charset(), csNative);
}

TEST(ShortStr, AssignmentKeepsCapacityTakesSet) {
  shortstr small(3);
  // The target keeps its own capacity of 3 and cuts the text to it, but its character set is
  // replaced by that of the source.
  small = make(255, "abcdef", csAnsi);
  EXPECT_EQ(small.str(), "abc");
  EXPECT_EQ(small.capacity(), 3);
  EXPECT_EQ(small.charset(), csAnsi);

  shortstr copy(small);  // the copy constructor copies the capacity as well
  EXPECT_EQ(copy.capacity(), 3);

  shortstr toAnsi(10);
  // The bytes are converted and not just relabelled: native 0x80 arrives as 0xC4.
  toAnsi.assignToAnsi(make(10, kNativeA, csNative));
  EXPECT_EQ(toAnsi.str(), kAnsiA);
  EXPECT_EQ(toAnsi.charset(), csAnsi);
}

TEST(ShortStr, AssignSub) {
  // Positions count from 1. A count past the end takes what is left, so 5 with 99 gives "ef";
  // position 0, a position behind the text or a count below 1 gives an empty string.
  struct Case {
    int position, count;
    std::string expect;
  } cases[] = {
      {2, 3, "bcd"}, {5, 99, "ef"}, {0, 2, ""}, {7, 1, ""}, {3, 0, ""}, {3, -4, ""}, {1, 6, "abcdef"},
  };
  shortstr other = make(10, "abcdef", csAnsi);
  for (const auto& c : cases) {
    shortstr s(4, "zz", csNative);
    s.assignSub(other, c.position, c.count);
    // The table holds the part before the capacity of 4 cuts it, so the last row expects "abcd"
    // out of "abcdef".
    EXPECT_EQ(s.str(), c.expect.substr(0, 4)) << c.position << "," << c.count;
    // The set comes from the source even when the part taken is empty.
    EXPECT_EQ(s.charset(), csAnsi);
  }
  shortstr self = make(10, "abcdef", csAnsi);
  // Source and target are the same string, so the characters must be moved without first clearing
  // the text they come from.
  self.assignSub(self, 3, 2);
  EXPECT_EQ(self.str(), "cd");
}

// The set rule of every merging operation.
TEST(ShortStr, AppendAcrossSets) {
  // An empty string takes the incoming set, and neutral text gives way to the other set without
  // changing a byte. Between native and ANSI the incoming text is converted to the set of the
  // target. Sets that are not text, such as 7, do not mix with text in either direction.
  struct Case {
    const char* what;
    int capacity;
    std::string text;
    uint8_t set;
    std::string appended;
    uint8_t appendedSet;
    std::string expect;
    uint8_t expectSet;
  } cases[] = {
      {"cut to capacity", 5, "wxyz", csAnsi, "abc", csAnsi, "wxyza", csAnsi},
      {"full string unchanged", 3, "abc", csAnsi, "d", csAnsi, "abc", csAnsi},
      {"neutral into ANSI keeps ANSI", 10, "ab", csAnsi, "\xC4", csNeutral, "ab\xC4", csAnsi},
      {"ANSI into neutral turns ANSI", 10, "12", csNeutral, "\xC4", csAnsi, "12\xC4", csAnsi},
      {"empty takes the incoming set", 10, "", csNative, "\xC4", csAnsi, "\xC4", csAnsi},
      {"ANSI into native is converted", 10, "a", csNative, kAnsiA, csAnsi, "a" + kNativeA, csNative},
      {"native into ANSI is converted", 10, "a", csAnsi, kNativeA, csNative, "a" + kAnsiA, csAnsi},
      {"non-text into text does nothing", 10, "a", csNative, "b", 7, "a", csNative},
      {"text into non-text does nothing", 10, "a", 7, "b", csAnsi, "a", 7},
  };
  for (const auto& c : cases) {
    shortstr s = make(c.capacity, c.text, c.set);
    s.append(make(255, c.appended, c.appendedSet));
    EXPECT_EQ(s.str(), c.expect) << c.what;
    EXPECT_EQ(s.charset(), c.expectSet) << c.what;

    shortstr b = make(c.capacity, c.text, c.set);
    // The same rows run through the raw buffer form, which has to follow the same rules without a
    // shortstr around the text.
    b.appendBuffer(c.appended.data(), static_cast<int>(c.appended.size()), c.appendedSet);
    EXPECT_EQ(b.str(), c.expect) << c.what << " (buffer)";
  }
}

TEST(ShortStr, AppendCharAndBufferEdges) {
  shortstr s = make(10, "ab", csNative);
  s.appendChar(0xC4, csNeutral);  // a neutral character is taken unchanged
  EXPECT_EQ(s.str(), "ab\xC4");
  s.appendChar(0xC4, csAnsi);  // an ANSI one is converted
  EXPECT_EQ(s.str(), "ab\xC4" + kNativeA);
  // A length of 0 or below is ignored before the buffer is read, so the length stays 4.
  s.appendBuffer("xyz", 0, csNative);
  s.appendBuffer("xyz", -3, csNative);
  EXPECT_EQ(s.length(), 4);
  // The source grows while it is being read, so its length of 4 must be fixed beforehand; the
  // result has 8 characters.
  s.append(s);  // appending itself
  EXPECT_EQ(s.str(), "ab\xC4" + kNativeA + "ab\xC4" + kNativeA);
  shortstr empty(10);
  empty.append(shortstr(10, csAnsi));  // the set rule runs for empty text too
  EXPECT_EQ(empty.charset(), csAnsi);
  // Here the set stays ANSI, because appendBuffer returns on a length of 0 before the set rule,
  // unlike append with an empty string above.
  empty.appendBuffer("", 0, csNeutral);  // a length of 0 does nothing
  EXPECT_EQ(empty.charset(), csAnsi);
  shortstr neutral = make(10, "1", csNeutral);
  neutral.appendChar('x', csNeutral);
  EXPECT_EQ(neutral.charset(), csNeutral);
}

TEST(ShortStr, Insert) {
  // Only the inserted text is shortened when room is short: "abcd" in a capacity of 5 has one
  // place left, so of "123" just "1" goes in. Text already there is never pushed out. Valid
  // positions run from 1 to length + 1.
  struct Case {
    int capacity;
    std::string text, inserted;
    int position;
    std::string expect;
  } cases[] = {
      {5, "abcd", "123", 2, "a1bcd"},  // inserted text is cut, existing stays whole
      {10, "abcd", "12", 5, "abcd12"},  // length + 1 appends
      {10, "abcd", "12", 6, "abcd"},    // length + 2: nothing
      {10, "abcd", "12", 0, "abcd"},
      {10, "abcd", "12", 1, "12abcd"},
      {10, "abcd", "", 2, "abcd"},
      {4, "abcd", "x", 2, "abcd"},  // full
  };
  for (const auto& c : cases) {
    shortstr s = make(c.capacity, c.text, csAnsi);
    s.insert(make(255, c.inserted, csAnsi), c.position);
    EXPECT_EQ(s.str(), c.expect) << c.text << " @" << c.position;
  }
  shortstr self = make(10, "abc", csAnsi);
  // The string is split at position 2 while it is also the source: "a", then the old "abc", then
  // "bc".
  self.insert(self, 2);
  EXPECT_EQ(self.str(), "aabcbc");

  shortstr native = make(10, "ab", csNative);
  native.insertChar(0xC4, 2, csAnsi);
  EXPECT_EQ(native.str(), "a" + kNativeA + "b");
  shortstr full = make(2, "ab", csNative);
  full.insertChar('x', 1, csNative);
  EXPECT_EQ(full.str(), "ab");
}

TEST(ShortStr, Remove) {
  // Positions count from 1, and a count past the end removes the rest. A position outside the text
  // or a count below 1 changes nothing; a position of 0 is not moved to 1.
  struct Case {
    int position, count;
    std::string expect;
  } cases[] = {
      {3, 99, "ab"}, {0, 2, "abcdef"}, {7, 1, "abcdef"}, {2, 0, "abcdef"},
      {2, -1, "abcdef"}, {2, 2, "adef"}, {6, 1, "abcde"}, {1, 6, ""},
  };
  for (const auto& c : cases) {
    shortstr s = make(10, "abcdef", csAnsi);
    s.remove(c.position, c.count);
    EXPECT_EQ(s.str(), c.expect) << c.position << "," << c.count;
  }
}

TEST(ShortStr, Find) {
  // The result is a position counted from 1, with 0 for not found. An empty needle is not found
  // either. "aab" with "ab" checks that the search starts again one character after a partial
  // match and does not skip ahead.
  struct Case {
    std::string text;
    uint8_t set;
    std::string needle;
    uint8_t needleSet;
    int expect;
  } cases[] = {
      {"abcd", csAnsi, "cd", csAnsi, 3},
      {"abcd", csAnsi, "", csAnsi, 0},
      {"", csAnsi, "a", csAnsi, 0},
      {"abcd", csAnsi, "de", csAnsi, 0},
      {"aab", csAnsi, "ab", csAnsi, 2},
      {"abcabd", csAnsi, "abd", csAnsi, 4},
      {"x" + kNativeA, csNative, kAnsiA, csAnsi, 2},  // converted before the search
      {"x" + kAnsiA, csAnsi, kNativeA, csNative, 2},
      {"x" + kAnsiA, csAnsi, kAnsiA, 9, 0},  // not text: cannot be converted
  };
  for (const auto& c : cases) {
    shortstr s = make(255, c.text, c.set);
    EXPECT_EQ(s.find(make(255, c.needle, c.needleSet)), c.expect) << c.text << "/" << c.needle;
    EXPECT_EQ(s.findBuffer(c.needle.data(), static_cast<int>(c.needle.size()), c.needleSet), c.expect);
  }
  shortstr s = make(255, "ab" + kNativeA, csNative);
  EXPECT_EQ(s.findChar('b', csNative), 2);
  EXPECT_EQ(s.findChar(0x80, csNeutral), 3);  // neutral characters are taken as they are
  EXPECT_EQ(s.findChar(0xC4, csAnsi), 3);
  // A character of 0 is never found, so the result cannot point behind the text.
  EXPECT_EQ(s.findChar(0, csAnsi), 0);
  EXPECT_EQ(s.findBuffer("b", -1, csNative), 0);
  EXPECT_EQ(shortstr(5).findChar('a', csNative), 0);
}

TEST(ShortStr, Compare) {
  // Results are exactly -1, 0 or 1. Bytes compare as unsigned: 0xC8 is 200 and must come after
  // 100, but as a signed char it would be -56 and come before. Where one text begins the other,
  // the shorter comes first.
  struct Case {
    std::string a;
    uint8_t setA;
    std::string b;
    uint8_t setB;
    int expect;
  } cases[] = {
      {"ab", csAnsi, "abc", csAnsi, -1},
      {"", csAnsi, "", csNative, 0},
      {"b", csAnsi, "abc", csAnsi, 1},
      {"\xC8", csAnsi, "\x64", csAnsi, 1},  // byte 200 after byte 100
      {"abc", csAnsi, "abc", csAnsi, 0},
      {"", csAnsi, "a", csAnsi, -1},
      {"a", csAnsi, "", csAnsi, 1},
      {kNativeA, csNative, kAnsiA, csAnsi, 0},  // across sets: the same character
      {kNativeA, csNative, "\xC5", csAnsi, -1},
  };
  for (const auto& c : cases) {
    shortstr a = make(255, c.a, c.setA);
    EXPECT_EQ(a.compare(make(255, c.b, c.setB)), c.expect) << c.a << " vs " << c.b;
    EXPECT_EQ(a.compareOpt(make(255, c.b, c.setB), false), c.expect) << c.a << " vs " << c.b;
  }
  shortstr upper = make(255, "ABC", csAnsi);
  EXPECT_EQ(upper.compareOpt(make(255, "abc", csAnsi), true), 0);
  EXPECT_EQ(upper.compareOpt(make(255, "abd", csAnsi), true), -1);
  // Needs both steps: native 0x80 becomes ANSI 0xC4, and that matches 0xE4 once case is ignored.
  EXPECT_EQ(make(255, "\xE4", csAnsi).compareOpt(make(255, kNativeA, csNative), true), 0);

  // A C text longer than the capacity is compared by its first capacity characters.
  shortstr three = make(3, "abc", csAnsi);
  EXPECT_EQ(three.compareCString("abcdef", csAnsi), 0);
  EXPECT_EQ(three.compareCString("abd", csAnsi), -1);
  EXPECT_EQ(three.compareCStringOpt("ABCx", csAnsi, true), 0);
  // A null pointer compares like an empty text, so any string with characters comes after it.
  EXPECT_EQ(three.compareCString(nullptr, csAnsi), 1);

  // Three bytes stand before the characters, the third being their count. The length argument
  // decides how much is compared: with 3 the stored count of 5 is ignored and "abc" matches, with
  // 5 the image is longer. Unlike a C text, the image is not cut to the capacity of the string.
  const uint8_t image[] = {10, csAnsi, 5, 'a', 'b', 'c', 'x', 'y'};
  EXPECT_EQ(three.compareImage(image, 3, false), 0);
  EXPECT_EQ(three.compareImage(image, 5, false), -1);
  EXPECT_EQ(make(255, "ABC", csAnsi).compareImage(image, 3, true), 0);
}

TEST(ShortStr, Placeholders) {
  shortstr msg(255, "File $ not found in $", csAnsi);
  // Marking all placeholders first keeps inserted text apart from them. Replacing "$" directly
  // would make the second call hit the "$" that came in with "a$b".
  msg.markDollars();
  msg.replaceNul(shortstr(255, "a$b", csAnsi));
  msg.replaceNul(shortstr(255, "c", csAnsi));
  EXPECT_EQ(msg.str(), "File a$b not found in c");

  shortstr one(255, "Error number $", csAnsi);
  one.replaceDollar(shortstr(255, "42", csNeutral));
  EXPECT_EQ(one.str(), "Error number 42");
  EXPECT_EQ(one.charset(), csAnsi);

  shortstr full(5, "ab$cd", csAnsi);
  // Exchanging one character for another would fit, but a string at its capacity is refused before
  // that is considered. An empty replacement is still allowed because it only shortens the text.
  full.replaceDollar(shortstr(255, "X", csAnsi));  // full: left alone even for one char
  EXPECT_EQ(full.str(), "ab$cd");
  full.replaceDollar(shortstr(255, "", csAnsi));  // empty replacement deletes
  EXPECT_EQ(full.str(), "abcd");
  full.replaceDollar(shortstr(255, "X", csAnsi));  // no "$" left: nothing
  EXPECT_EQ(full.str(), "abcd");

  shortstr native(255, "$!", csNative);
  native.replaceDollar(shortstr(255, kAnsiA.c_str(), csAnsi));
  EXPECT_EQ(native.str(), kNativeA + "!");

  shortstr self(255, "x$y", csAnsi);
  // The replacement is the string itself, so its old value must be kept aside: "x", then "x$y",
  // then "y".
  self.replaceDollar(self);
  EXPECT_EQ(self.str(), "xx$yy");
}

TEST(ShortStr, ConvertAndExport) {
  shortstr s = make(10, "a" + kNativeA, csNative);
  // Exporting converts the string in place and does not work on a copy, so the caller's string has
  // another set afterwards.
  const char* c = s.cString(csAnsi);
  EXPECT_EQ(std::string(c), "a" + kAnsiA);
  EXPECT_EQ(s.charset(), csAnsi);  // the string itself was converted

  const uint8_t* image = s.chars(csNative);
  // The image starts with the length byte, and the characters follow from index 1.
  EXPECT_EQ(image[0], 2);
  EXPECT_EQ(image[1], 'a');
  EXPECT_EQ(image[2], 0x80);
  EXPECT_EQ(s.charset(), csNative);

  // A conversion that is not possible reports false and leaves both bytes and set as they were.
  EXPECT_FALSE(s.convertCharset(9));
  EXPECT_EQ(s.charset(), csNative);
  EXPECT_EQ(s.str(), "a" + kNativeA);

  shortstr empty(5);
  EXPECT_TRUE(empty.convertCharset(csAnsi));
  EXPECT_EQ(empty.charset(), csAnsi);

  shortstr neutral = make(10, "\xC4", csNeutral);
  EXPECT_TRUE(neutral.convertCharset(csNative));
  EXPECT_EQ(neutral.str(), "\xC4");  // neutral to native changes no byte

  // At 255 characters the capacity is used up, so the terminator needs a place beyond the last
  // character.
  shortstr full = make(255, std::string(255, 'x'), csAnsi);
  EXPECT_EQ(std::string(full.cString(csAnsi)).size(), 255u);
}

TEST(ShortStr, CaseMapping) {
  shortstr ansi = make(20, "ab\xE4\xFF", csAnsi);
  EXPECT_TRUE(ansi.toUpper());
  // 0xFF maps to 0x9F, so upper case cannot be had by subtracting 0x20 from every letter; that
  // would give 0xDF, which is another letter.
  EXPECT_EQ(ansi.str(), "AB\xC4\x9F");
  EXPECT_TRUE(ansi.mapCase(false));
  EXPECT_EQ(ansi.str(), "ab\xE4\xFF");

  // Native 0x8A is ANSI 0xE4 (a umlaut); its upper case is native 0x80.
  shortstr native = make(20, "a\x8A", csNative);
  EXPECT_TRUE(native.toUpper());
  EXPECT_EQ(native.str(), "A\x80");

  shortstr other = make(20, "ab", 5);
  // Set 5 is not text, so case mapping reports false and does not even touch plain ASCII letters.
  EXPECT_FALSE(other.toUpper());
  EXPECT_EQ(other.str(), "ab");
}

TEST(ShortStr, TextHelpers) {
  shortstr lines(255, "one//two//three", csAnsi);
  // The result is the number of lines, not of replacements: two separators make 3, and text
  // without "//" counts as 1. A single slash is no separator. Each pair is replaced by two
  // characters, so the length stays the same.
  EXPECT_EQ(lines.slashesToNewlines(), 3);
  EXPECT_EQ(lines.str(), "one\r\ntwo\r\nthree");
  shortstr single(255, "a/b", csAnsi);
  EXPECT_EQ(single.slashesToNewlines(), 1);

  struct TrimCase {
    std::string text;
    bool leading, trailing;
    std::string expect;
  } trims[] = {
      {"  ab  ", true, true, "ab"}, {"    ", true, true, ""},     {"  ab  ", true, false, "ab  "},
      {"  ab  ", false, true, "  ab"}, {"", true, true, ""},      {"ab", true, true, "ab"},
  };
  for (const auto& t : trims) {
    shortstr s = make(20, t.text, csAnsi);
    s.trim(t.leading, t.trailing);
    EXPECT_EQ(s.str(), t.expect) << "'" << t.text << "'";
  }

  // The literal is split because a hex escape takes in every hex digit after it; unsplit, the "b"
  // would become part of it.
  shortstr controls = make(20, "a\tx\x01" "b\t", csAnsi);
  controls.controlsToBlanks();
  EXPECT_EQ(controls.str(), "a   b ");
}

TEST(ShortStr, PutAt) {
  shortstr s = make(10, "ab", csAnsi);
  // Columns count from 1. The text has 2 characters, so columns 3 and 4 are filled with blanks
  // before "XY"; text put at a column already in use overwrites it.
  s.putAt(make(10, "XY", csAnsi), 5, false, false);
  EXPECT_EQ(s.str(), "ab  XY");
  s.putAt(make(10, "Q", csAnsi), 2, false, false);
  EXPECT_EQ(s.str(), "aQ  XY");
  s.putAt(make(10, "12345", csAnsi), 8, false, false);  // cut at the capacity
  EXPECT_EQ(s.str(), "aQ  XY 123");
  // Right alignment counts backwards from the column: two characters ending before column 3 take
  // columns 1 and 2.
  s.putAt(make(10, "RR", csAnsi), 3, true, false);  // right-aligned: ends before column 3
  EXPECT_EQ(s.str(), "RR  XY 123");

  shortstr a(20, "x", csAnsi);
  // As an escape the position is written into the text behind "x" instead of being filled up with
  // blanks, low byte first: 0x0102 gives 02 01.
  a.putAt(make(10, "t", csAnsi), 0x0102, false, true);
  EXPECT_EQ(a.str(), std::string("x\x1b\x07\x02\x01t", 6));
  shortstr b(20, "", csAnsi);
  b.putAtColumn(make(10, "t", csAnsi), 2, {.rightAlign = true, .asEscape = true, .compact = true});
  EXPECT_EQ(b.str(), std::string("\x1b\x05#00000010t", 12));
  shortstr c(20, "", csAnsi);
  c.putAtColumn(make(10, "t", csAnsi), 2, {.asEscape = true});
  // The length is given because the expected text contains zero bytes, which would end a C string
  // early. The plain form holds the bytes 10 00 00 00 where the compact form above has the digits
  // 00000010.
  EXPECT_EQ(c.str(), std::string("\x1b\x03\x10\x00\x00\x00t", 7));
}

}  // namespace
