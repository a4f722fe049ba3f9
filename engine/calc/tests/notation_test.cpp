// The notation's stored form, name quoting and the attribute tables shared by items.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/calc/attributetables.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace {

using namespace notation;
using bytes = std::vector<std::uint8_t>;

// --- token writing and reading ------------------------------------------------

TEST(NotationTokens, LengthCodesByDataLength) {
  // Lengths 0 to 4 are their own code and need no length bytes. Code 5 announces a one-byte
  // length, up to 255, and code 6 a two-byte one. The last row, 65534, is the longest data the
  // writer takes.
  struct row {
    std::int32_t length;
    std::uint8_t code;
    std::int32_t lengthBytes;
  };
  for (const row r : {row{0, 0, 0}, row{4, 4, 0}, row{5, 5, 1}, row{255, 5, 1}, row{256, 6, 2},
                      row{300, 6, 2}, row{65534, 6, 2}}) {
    SCOPED_TRACE(r.length);
    bytes data(static_cast<std::size_t>(r.length), 0x41);
    // Eight spare bytes are more than a token of kind 1 needs beside its data: one header byte and
    // at most two length bytes.
    bytes buffer(static_cast<std::size_t>(r.length + 8));
    std::int32_t position = 0;
    ASSERT_TRUE(writeToken(static_cast<std::int32_t>(buffer.size()), 1, buffer.data(), position,
                           r.length, data.data(), false, false));
    EXPECT_EQ(position, 1 + r.lengthBytes + r.length);
    // Bits 3 to 5 of the first byte hold the length code, below them is the kind and above them
    // are the two flags.
    EXPECT_EQ((buffer[0] >> 3) & 7, r.code);
    tokenHeader h;
    std::int32_t read = 0;
    ASSERT_TRUE(readTokenHeader(buffer.data(), read, position, h));
    // Reading a header moves the position past the data as well, to the start of the next token.
    // The data itself is found through dataPosition and dataLength.
    EXPECT_EQ(read, position);
    EXPECT_EQ(h.dataLength, r.length);
    EXPECT_EQ(h.kind, 1);
  }
}

// 300 is 0x012C, so the high byte 0x01 is stored before 0x2C. A reader that swapped them would see
// a length of 11265.
TEST(NotationTokens, LengthOf300IsTwoBytesBigEndian) {
  bytes data(300, 'x');
  bytes buffer(400);
  std::int32_t position = 0;
  ASSERT_TRUE(writeToken(400, 4, buffer.data(), position, 300, data.data(), false, false));
  EXPECT_EQ(buffer[0], 4 | (6 << 3));
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(buffer[2], 0x2C);
}

// A refused write leaves both the position and the buffer as they were, so a caller can try again
// with more room. A null buffer asks for the size without writing, yet the limits on length and
// room still apply.
TEST(NotationTokens, RefusesTooLongDataAndTooSmallRoom) {
  bytes data(65535, 0);
  std::int32_t position = 0;
  EXPECT_FALSE(writeToken(100000, 1, nullptr, position, 65535, data.data(), false, false));
  EXPECT_EQ(position, 0);
  // The token needs five bytes, one for the header and four for the data, so a room of four is one
  // short. The 0xEE filling would show even a partial write.
  bytes buffer(4, 0xEE);
  EXPECT_FALSE(writeToken(4, 1, buffer.data(), position, 4, data.data(), false, false));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(buffer, bytes(4, 0xEE));  // nothing written
  // Measuring only counts.
  EXPECT_TRUE(writeToken(100, 1, nullptr, position, 10, data.data(), false, false));
  // One header byte, one length byte because 10 is more than 4, and ten data bytes.
  EXPECT_EQ(position, 12);
}

// The low three bits cannot hold kind 8. They hold the marker 2 instead, and the real kind follows
// in a byte of its own, which moves the data to position 2. The two flags are bits 6 and 7 of the
// first byte and do not disturb the length code.
TEST(NotationTokens, ExtendedKindsAndFlags) {
  const std::uint8_t name[] = {'a', 'b'};
  bytes buffer(16);
  std::int32_t position = 0;
  ASSERT_TRUE(writeToken(16, 8, buffer.data(), position, 2, name, true, true));
  EXPECT_EQ(buffer[0], 2 | (2 << 3) | 0x40 | 0x80);
  EXPECT_EQ(buffer[1], 8);
  tokenHeader h;
  std::int32_t read = 0;
  ASSERT_TRUE(readTokenHeader(buffer.data(), read, position, h));
  EXPECT_EQ(h.kind, 8);
  EXPECT_TRUE(h.flagA);
  EXPECT_TRUE(h.flagB);
  EXPECT_EQ(h.dataPosition, 2);
}

// Numbers are stored in one, two or four bytes. There is no three-byte size, so 65536 goes
// straight to four, and a negative number also takes four to keep its sign.
TEST(NotationTokens, NumberTokensTakeTheSmallestSize) {
  struct row {
    std::int32_t number;
    std::int32_t length;
  };
  for (const row r : {row{0, 1}, row{255, 1}, row{256, 2}, row{65535, 2}, row{65536, 4},
                      row{-1, 4}, row{2147483647, 4}}) {
    SCOPED_TRACE(r.number);
    bytes buffer(8);
    std::int32_t position = 0;
    ASSERT_TRUE(writeNumberToken(8, 3, buffer.data(), position, r.number, false, false));
    tokenHeader h;
    std::int32_t read = 0;
    ASSERT_TRUE(readTokenHeader(buffer.data(), read, position, h));
    EXPECT_EQ(h.dataLength, r.length);
    std::int32_t back = 0;
    // Short numbers are read back without a sign: 255 fills its single byte and still returns as
    // 255, not -1.
    ASSERT_TRUE(readNumberData(buffer.data(), h, back));
    EXPECT_EQ(back, r.number);
  }
}

// Each row cuts a token at a different place or uses length code 7, which has no meaning. The
// reader has to check the end before each byte it takes, and a failure leaves the position at the
// start of the token.
TEST(NotationTokens, HeaderReadsStopAtTheEnd) {
  struct row {
    const char* what;
    bytes data;
  };
  const std::vector<row> rows = {
      {"empty", {}},
      {"extended kind missing", {0x02}},
      {"one-byte length missing", {0x01 | (5 << 3)}},
      {"two-byte length cut", {0x01 | (6 << 3), 0x00}},
      {"data past the end", {0x01 | (3 << 3), 'a', 'b'}},
      {"long data past the end", {0x01 | (6 << 3), 0xFF, 0xFF, 'a'}},
      {"length code 7", {0x01 | (7 << 3), 'a', 'b', 'c'}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tokenHeader h;
    std::int32_t position = 0;
    EXPECT_FALSE(readTokenHeader(r.data.data(), position, static_cast<std::int32_t>(r.data.size()), h));
    EXPECT_EQ(position, 0);
  }
}

// --- paths --------------------------------------------------------------------

TEST(NotationPaths, WriteReadRoundTrip) {
  // The tokens cover five kinds, each flag set alone, and a name of 300 bytes that needs the
  // two-byte length.
  std::vector<decodedToken> path = {
      {tokenKind::attribute, false, false, {60}},
      {tokenKind::name, true, false, {'p', 'u', 'p', 'i', 'l', 's'}},
      {tokenKind::number, false, true, {0x01, 0x00}},
      {tokenKind::customAttribute, false, false, {'$', 'm', 'y'}},
      {tokenKind::lateName, false, false, bytes(300, 'n')},
  };
  bytes stored;
  ASSERT_TRUE(writePath(path, stored));
  // A stored path opens with the marker 126, a zero byte and the number of tokens, here 5. The
  // tokens follow directly.
  EXPECT_EQ(stored[0], 126);
  EXPECT_EQ(stored[1], 0);
  EXPECT_EQ(stored[2], 5);
  std::vector<decodedToken> back;
  std::int32_t position = 0;
  ASSERT_EQ(readPath(stored.data(), position, static_cast<std::int32_t>(stored.size()), back),
            decodeOutcome::done);
  EXPECT_EQ(position, static_cast<std::int32_t>(stored.size()));
  ASSERT_EQ(back.size(), path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(back[i].kind, path[i].kind);
    EXPECT_EQ(back[i].flagA, path[i].flagA);
    EXPECT_EQ(back[i].flagB, path[i].flagB);
    EXPECT_EQ(back[i].data, path[i].data);
  }
  // Writing the decoded tokens again has to give the same bytes, so nothing is lost or reordered
  // on the way.
  bytes again;
  ASSERT_TRUE(writePath(back, again));
  EXPECT_EQ(again, stored);
}

// The outcome tells bytes that run out from bytes that are wrong: a missing length byte is
// truncated, while length code 7 is a bad length. A count with no token bytes after it is reported
// like a count of 0. Kind 2 is itself the marker for extended kinds, so extending it to 2 names no
// kind. After a failure the position and the output are unchanged.
TEST(NotationPaths, DamagedPathsGiveTheirOutcome) {
  struct row {
    const char* what;
    bytes data;
    decodeOutcome outcome;
  };
  const std::vector<row> rows = {
      {"no bytes", {}, decodeOutcome::truncated},
      {"not a path", {1, 0, 1, 0x08, 5}, decodeOutcome::notAPath},
      {"header cut", {126, 0}, decodeOutcome::truncated},
      {"count 0", {126, 0, 0}, decodeOutcome::emptyPath},
      {"count without tokens", {126, 0, 63}, decodeOutcome::emptyPath},
      {"token cut", {126, 0, 1, 0x01 | (5 << 3)}, decodeOutcome::truncated},
      {"length code 7", {126, 0, 1, 0x01 | (7 << 3)}, decodeOutcome::badLength},
      {"unknown kind", {126, 0, 1, 0x02, 9}, decodeOutcome::unknownKind},
      {"kind 2 extended to 2", {126, 0, 1, 0x02, 2}, decodeOutcome::unknownKind},
      {"number of 3 bytes", {126, 0, 1, 0x03 | (3 << 3), 1, 2, 3}, decodeOutcome::badLength},
      {"attribute of 4 bytes", {126, 0, 1, 0x00 | (4 << 3), 0, 0, 0, 1}, decodeOutcome::badLength},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<decodedToken> out;
    std::int32_t position = 0;
    EXPECT_EQ(readPath(r.data.data(), position, static_cast<std::int32_t>(r.data.size()), out),
              r.outcome);
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(out.empty());
  }
}

TEST(NotationPaths, CountLargerThanTheBytesEndsAtTheEnd) {
  // Three bytes of path header and two tokens of two bytes each make 7, the end passed below, so
  // the 0xFF lies outside. The count promises nine tokens, but once one whole token has been read,
  // running out of bytes ends the path normally.
  const bytes stored = {126, 0, 9, 0x00 | (1 << 3), 60, 0x01 | (1 << 3), 'a', 0xFF};
  std::vector<decodedToken> out;
  std::int32_t position = 0;
  // The third token's header runs past the end.
  EXPECT_EQ(readPath(stored.data(), position, 7, out), decodeOutcome::done);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(position, 7);
}

// The count has one byte, so 255 tokens is the most a path can hold and 256 is refused. An empty
// path is refused too, which matches the reader treating a count of 0 as an error.
TEST(NotationPaths, WriterRefusesEmptyAndOverlongPaths) {
  bytes out;
  EXPECT_FALSE(writePath({}, out));
  std::vector<decodedToken> many(256, decodedToken{tokenKind::attribute, false, false, {1}});
  EXPECT_FALSE(writePath(many, out));
  many.pop_back();
  EXPECT_TRUE(writePath(many, out));
  EXPECT_EQ(out[2], 255);
}

// --- quoting ------------------------------------------------------------------

TEST(NotationQuote, PlainAndQuotedNames) {
  struct row {
    std::string in;
    std::string out;
  };
  // Some characters matter by their place: a dollar sign or a space forces quotes at the edge of a
  // name but not inside it, and a leading digit does so whatever follows. The strict quote adds
  // the byte 0x1F after both pairs of slashes, so a name may contain or end in slashes. A name
  // that begins with 0x1F needs it as well, since a bare quote would look like a strict one. The
  // literals are split because an a right after \x1f would be read as another hex digit.
  const std::vector<row> rows = {
      {"pupils", "pupils"},
      {"Class_1#%?", "Class_1#%?"},
      {"a$b", "a$b"},
      {"$name", "//$name//"},
      {"a.b", "//a.b//"},
      {"first name", "first name"},
      {" lead", "// lead//"},
      {"trail ", "//trail //"},
      // Digits read as an item number or a number: quoted.
      {"123", "//123//"},
      {"12 34", "//12 34//"},
      {"12a", "//12a//"},
      {std::string("\xE9t\xE9"), std::string("\xE9t\xE9")},
      {"a-b", "//a-b//"},
      // Unquoted the empty name is no item.
      {"", "////"},
      {"a/b", "//a/b//"},
      // Texts that would close a bare quote early take the strict quote.
      {"a/", "//\x1f" "a///\x1f"},
      {"a//b", "//\x1f" "a//b//\x1f"},
      {"\x1f" "a", "//\x1f\x1f" "a//\x1f"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    // quoteName changes its argument in place, so it gets a copy and the row stays as it was.
    std::string text = r.in;
    quoteName(text);
    EXPECT_EQ(text, r.out);
  }
}

// --- attribute tables ---------------------------------------------------------

TEST(AttributeTables, SizesByGroup) {
  // A table holds its entry count in slot 0, then the entries, then a closing 0. For group 26 that
  // is 1, 60, 0, which is why the last check looks at slot count + 1.
  struct row {
    std::int32_t group;
    std::int16_t count;
    std::int16_t last;
  };
  // Neighbouring groups need not share a table: 786 and 788 have their own, while 787 between them
  // has the size and last entry of group 0.
  for (const row r : {row{0, 43, 54}, row{1, 43, 54}, row{26, 1, 60}, row{572, 1, 60},
                      row{151, 45, 56}, row{350, 44, 620}, row{784, 55, 404}, row{786, 55, 404},
                      row{788, 48, 53}, row{787, 43, 54}}) {
    SCOPED_TRACE(r.group);
    auto t = attributeTable(r.group);
    EXPECT_EQ(t[0], r.count);
    auto entries = tableEntries(t);
    ASSERT_EQ(static_cast<std::int32_t>(entries.size()), r.count);
    EXPECT_EQ(entries.back(), r.last);  // empty names keep the table's order
    EXPECT_EQ(t[static_cast<std::size_t>(r.count) + 1], 0);
  }
}

TEST(AttributeTables, CommonRunInOrder) {
  // The order is not ascending, as 12 comes after 15 and 830 before 54. The comparison is
  // therefore by position, and a sorted table would fail.
  const std::vector<std::int16_t> run = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         13, 14, 15, 12, 31, 16, 17, 18, 19, 28, 20,
                                         21, 22, 23, 24, 25, 26, 27, 42, 47, 40, 41,
                                         44, 45, 46, 49, 50, 51, 53, 52, 830, 54};
  prepareTables();
  auto entries = tableEntries(generalTable());
  EXPECT_EQ(std::vector<std::int16_t>(entries.begin(), entries.end()), run);
  EXPECT_TRUE(tableHolds(generalTable(), 830));
  EXPECT_FALSE(tableHolds(generalTable(), 60));
  EXPECT_TRUE(tableHolds(attributeTable(350), 620));
}

TEST(AttributeTables, PreparingCountsAndKeepsOrderWithEmptyNames) {
  // Slot 0 starts as 0 and receives the number of entries before the closing 0, here 3. With empty
  // names the entries stay 9, 3, 7 and are not put in numeric order.
  std::vector<std::int16_t> t = {0, 9, 3, 7, 0};
  prepareTable(t);
  EXPECT_EQ(t, (std::vector<std::int16_t>{3, 9, 3, 7, 0}));
  EXPECT_EQ(attributeName(1), "");
  EXPECT_EQ(attributeHelp(1), "");
}

TEST(AttributeTables, ClassesAndCodes) {
  // Class and code are separate properties and neither follows from the other: 44 and 45 share
  // code 999 but differ in class, and 15 and 55 both have a class above 0 with different codes.
  // Attributes 0 and 1 give 0 for both.
  struct row {
    std::int32_t b;
    std::int32_t cls;
    std::int32_t code;
  };
  for (const row r : {row{15, 1, 1}, row{45, 1, 999}, row{52, 1, 999}, row{54, 1, 2},
                      row{55, 2, 2}, row{171, 3, 3}, row{172, 3, 4}, row{174, 3, 4},
                      row{245, 3, 5}, row{610, 1, 9}, row{633, 1, 5}, row{635, 1, 3},
                      row{826, 1, 3}, row{829, 3, 3}, row{9, 0, 1}, row{32, 0, 3},
                      row{47, 1, 3}, row{44, 0, 999}, row{778, 0, 1}, row{1, 0, 0},
                      row{0, 0, 0}, row{965, 1, 2}}) {
    SCOPED_TRACE(r.b);
    EXPECT_EQ(attributeClass(r.b), r.cls);
    EXPECT_EQ(attributeCode(r.b), r.code);
  }
}

TEST(AttributeTables, TypeTriples) {
  // The flag is needed because zeros alone do not show that a type is missing: attribute 0 has a
  // triple with subtype and length 0, while 49 and 7 have none and report zeros throughout. The
  // rows of type 33 differ in their subtype.
  struct row {
    std::int32_t b;
    bool triple;
    std::int32_t type, subtype, length;
  };
  for (const row r : {row{0, true, 126, 0, 0}, row{1, true, 21, 0, 255},
                      row{2, true, 21, 0, 10000000}, row{3, true, 21, 0, 10000000},
                      row{13, true, 33, 0, 0}, row{44, true, 33, 0, 0}, row{825, true, 33, 0, 0},
                      row{18, true, 33, 19, 0}, row{20, true, 33, 11, 0}, row{21, true, 33, 9, 0},
                      row{22, true, 33, 30, 0}, row{23, true, 33, 24, 0}, row{28, true, 33, 52, 0},
                      row{50, true, 29, 0, 0}, row{49, false, 0, 0, 0}, row{7, false, 0, 0, 0}}) {
    SCOPED_TRACE(r.b);
    const auto info = attributeTypeOf(r.b);
    EXPECT_EQ(info.hasTriple, r.triple);
    EXPECT_EQ(info.type, r.type);
    EXPECT_EQ(info.subtype, r.subtype);
    EXPECT_EQ(info.length, r.length);
  }
  EXPECT_TRUE(isContainerAttribute(491));
  EXPECT_FALSE(isContainerAttribute(109));
}

}  // namespace
