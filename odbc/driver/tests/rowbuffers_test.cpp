// Row buffer sets and the transfer of one row of a column into an engine value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/fval.h"
#include "engine/base/stubs.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/rowbuffers.h"

namespace {

// Copies as many bytes as charData reports rather than stopping at a zero byte, so the trailing
// blanks in "Abel    " take part in the comparison.
std::string textOf(fval& v) {
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  v.charData(data, length);
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// The per-row arrays of all columns lie one after another, and each column points at its own run.
// With one row per column the run is a single entry, so column 2 sits two entries after column 0.
// A new set also starts with zeroed entries, no kind and no data pointer.
TEST(RowBuffers, LayoutOfANewSet) {
  rowBufferSet set(3, 1);
  EXPECT_EQ(set.columns(), 3);
  EXPECT_EQ(set.rows(), 1);
  for (std::int16_t i = 0; i < 3; ++i) {
    const rowBufferColumn& c = set.column(i);
    EXPECT_EQ(c.lengths, set.column(0).lengths + i);
    EXPECT_EQ(c.indicators, set.column(0).indicators + i);
    EXPECT_EQ(c.longDataLengths, set.column(0).longDataLengths + i);
    EXPECT_EQ(c.indicators[0], 0);
    EXPECT_EQ(c.lengths[0], 0);
    EXPECT_EQ(c.kind, transferKind::none);
    EXPECT_EQ(c.data, nullptr);
  }
  // Several rows: each column has a run of r entries.
  rowBufferSet wide(2, 4);
  // Column i starts at entry i * rows: here 1 * 4 = 4.
  EXPECT_EQ(wide.column(1).lengths, wide.column(0).lengths + 4);
}

// The chain blocks give the first clear something to release. The second must find a state that it
// can clear again without releasing anything twice.
TEST(RowBuffers, ClearTwiceDoesNothingTheSecondTime) {
  rowBufferSet set(2, 3);
  set.addFirstChainBlock();
  set.addSecondChainBlock();
  set.clear();
  EXPECT_EQ(set.columns(), 0);
  EXPECT_EQ(set.rows(), 0);
  set.clear();
  EXPECT_EQ(set.columns(), 0);
}

// Four transfers into the same fval, each relying on what the one before left in it, so their
// order matters.
TEST(RowBuffers, NullUnchangedAndEmpty) {
  rowBufferSet set(1, 1);
  rowBufferColumn& c = set.column(0);
  c.engineType = ftInteger;
  c.kind = transferKind::int32;
  c.elementSize = 4;
  std::int32_t data = 17;
  c.data = &data;

  fval v;
  c.lengths[0] = 4;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(v.getInteger(), 17);

  // The data now says 99, but the indicator tells the transfer to leave the target alone, so the
  // 17 from the first transfer must survive.
  c.indicators[0] = indicatorUnchanged;
  data = 99;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(v.getInteger(), 17);

  // The length is still 4 and the data still 99; the indicator alone makes the value null, and the
  // type is kept.
  c.indicators[0] = indicatorNull;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.type(), ftInteger);

  // The indicator has to go back to 0 first, or the row would stay null. Length 0 then means an
  // empty value, which is distinct from null.
  c.indicators[0] = 0;
  c.lengths[0] = 0;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_TRUE(v.isEmpty());
}

// Each number sits at the start of an 8-byte buffer, so one element size and one length serve all
// the kinds, and the kind alone decides how many bytes are read and how.
TEST(RowBuffers, NumericKinds) {
  std::uint8_t i16[8] = {};
  const std::int16_t s16 = -300;
  std::memcpy(i16, &s16, 2);
  std::uint8_t i32[8] = {};
  const std::int32_t s32 = 123456;
  std::memcpy(i32, &s32, 4);
  std::uint8_t f32[8] = {};
  const float f = 2.5F;
  std::memcpy(f32, &f, 4);
  std::uint8_t f64[8] = {};
  const double d = -7.25;
  std::memcpy(f64, &d, 8);
  // 200 is above 127: read as a signed byte it would come out as -56.
  std::uint8_t ub[8] = {200};
  // 0xFE is 254 unsigned and 254 - 256 = -2 signed, which tells sbyte from ubyte.
  std::uint8_t sb[8] = {0xFE};
  struct Row {
    transferKind kind;
    const std::uint8_t* bytes;
    std::int32_t type;
    double value;
  };
  const Row rows[] = {
      {transferKind::int16, i16, ftInteger, -300},  {transferKind::int32, i32, ftInteger, 123456},
      {transferKind::float32, f32, ftNumber, 2.5},  {transferKind::float64, f64, ftNumber, -7.25},
      {transferKind::number, f64, ftNumber, -7.25}, {transferKind::ubyte, ub, ftInteger, 200},
      {transferKind::sbyte, sb, ftInteger, -2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    rowBufferSet set(1, 1);
    rowBufferColumn& c = set.column(0);
    c.kind = r.kind;
    c.engineType = static_cast<std::int16_t>(r.type);
    c.decimals = 2;
    c.elementSize = 8;
    c.data = r.bytes;
    c.lengths[0] = 8;
    fval v;
    c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
    EXPECT_EQ(v.type(), r.type);
    double value = 0;
    int decimals = 0;
    bool ok = false;
    // getNumber also reads integer values, so one comparison covers both engine types. 2.5 and
    // -7.25 are exact in binary, so going from float to double loses nothing.
    v.getNumber(value, decimals, ok);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(value, r.value);
  }
}

// Row n starts at byte n * elementSize: row 0 is bytes 0 to 7, row 1 is bytes 8 to 15.
TEST(RowBuffers, CharactersByRowWithTrimAndCap) {
  rowBufferSet set(1, 2);
  rowBufferColumn& c = set.column(0);
  c.kind = transferKind::characters;
  c.engineType = ftChar;
  c.elementSize = 8;
  const char data[] = "Abel    Berg  xy";  // two rows of 8 bytes
  c.data = data;
  c.lengths[0] = 8;
  c.lengths[1] = 100;  // longer than a row: read only the row's bytes
  fval v;
  // The last argument asks for trailing blanks to be dropped; the next call reads the same row
  // without it and gets all eight bytes.
  c.transferTo(v, nullptr, nullptr, 0, nullptr, true);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "Abel");
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(textOf(v), "Abel    ");
  c.transferTo(v, nullptr, nullptr, 1, nullptr, false);
  EXPECT_EQ(textOf(v), "Berg  xy");
  c.lengths[1] = -5;  // a negative length is an empty value
  c.transferTo(v, nullptr, nullptr, 1, nullptr, false);
  EXPECT_TRUE(v.isEmpty());
}

// The first two bytes of the row hold the text's length and count towards elementSize, which
// leaves 6 - 2 = 4 bytes of text. The claimed 40 is cut to those 4.
TEST(RowBuffers, PrefixedTextStaysInItsRow) {
  rowBufferSet set(1, 1);
  rowBufferColumn& c = set.column(0);
  c.kind = transferKind::prefixed;
  c.elementSize = 6;
  std::uint8_t data[6] = {};
  const std::uint16_t n = 40;  // claims more than the row holds
  std::memcpy(data, &n, 2);
  std::memcpy(data + 2, "abcd", 4);
  c.data = data;
  c.lengths[0] = 6;
  fval v;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(textOf(v), "abcd");
}

// The same record goes through three kinds. The engine type is not set here: ftDate and the
// subtype follow from the kind.
TEST(RowBuffers, DateRecordsTakeTheirSubtype) {
  daterec date;
  date.year = 2026;
  date.month = 12;
  date.day = 14;
  date.hasDate = 1;
  const struct {
    transferKind kind;
    std::uint8_t subtype;
  } cases[] = {{transferKind::dateTime, dateTimeSubtype},
               {transferKind::date, dateSubtype},
               {transferKind::time, timeSubtype}};
  for (const auto& k : cases) {
    rowBufferSet set(1, 1);
    rowBufferColumn& c = set.column(0);
    c.kind = k.kind;
    c.elementSize = static_cast<std::int32_t>(sizeof date);
    c.data = &date;
    c.lengths[0] = c.elementSize;
    fval v;
    c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
    EXPECT_EQ(v.type(), ftDate);
    EXPECT_EQ(v.subtype(), k.subtype);
  }
}

TEST(RowBuffers, ValueCopyOwnsItsText) {
  fval source;
  source.setChars(csNative, "Graf", 4);
  const fval* pointer = &source;
  rowBufferSet set(1, 1);
  rowBufferColumn& c = set.column(0);
  c.kind = transferKind::value;
  c.elementSize = static_cast<std::int32_t>(sizeof pointer);
  // An element of this kind is a pointer to an fval, not the fval itself, hence the address of a
  // pointer and the pointer's size above.
  c.data = &pointer;
  c.lengths[0] = c.elementSize;
  fval v;
  c.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  // Changing the source after the transfer shows whether the text was copied: a target sharing the
  // source's buffer would now read "Horn".
  source.setChars(csNative, "Horn", 4);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "Graf");
}

TEST(RowBuffers, TextIdsAndBinary) {
  rowBufferSet set(2, 1);
  rowBufferColumn& t = set.column(0);
  t.kind = transferKind::textId;
  t.elementSize = 4;
  // Id 0 gives an empty text, still of type ftChar.
  const std::int32_t ids[] = {0};
  t.data = ids;
  t.lengths[0] = 4;
  fval v;
  t.transferTo(v, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "");

  rowBufferColumn& b = set.column(1);
  b.kind = transferKind::binary;
  b.engineType = ftPacked;
  b.elementSize = 4;
  // The zero in second place must not end the value, and the fourth byte must stay out: lengths[0]
  // alone gives the 3.
  const std::uint8_t bytes[4] = {1, 0, 2, 3};
  b.data = bytes;
  b.lengths[0] = 3;
  fval w;
  b.transferTo(w, nullptr, nullptr, 0, nullptr, false);
  EXPECT_EQ(w.type(), ftPacked);
  EXPECT_EQ(w.dataLength(), 3);
}

// The column is otherwise valid text; the nonzero long data length alone makes the transfer throw.
TEST(RowBuffers, LongDataIsRefused) {
  rowBufferSet set(1, 1);
  rowBufferColumn& c = set.column(0);
  c.kind = transferKind::characters;
  c.elementSize = 4;
  c.data = "abcd";
  c.lengths[0] = 4;
  c.longDataLengths[0] = 10;
  fval v;
  EXPECT_ANY_THROW(c.transferTo(v, nullptr, nullptr, 0, nullptr, false));
}

TEST(RowBuffers, ReleasedWithTheSession) {
  sqlSession session;
  session.rowBuffers = std::make_unique<rowBufferSet>(2, 1);
  // Set to 0 so that the 1 expected below can only come from releaseRowBuffers. The bind list and
  // work blocks are filled for the same reason.
  session.optionBytes[0] = 0;
  session.bindList.push_back(sessionBindEntry{});
  session.addWorkBlock();
  session.releaseRowBuffers();
  EXPECT_EQ(session.rowBuffers, nullptr);
  EXPECT_EQ(session.optionBytes[0], 1);
  EXPECT_TRUE(session.bindList.empty());
  EXPECT_TRUE(session.workBlocks.empty());
}

}  // namespace
