// Big-endian numbers and record-pointer packing in both byte orders.
#include "engine/base/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using bytes4 = std::array<std::uint8_t, 4>;

// Checks packing and unpacking separately against literal bytes, so an error made alike in both
// directions cannot cancel itself out.
TEST(ByteOrder, RecordPointersPackInBothForms) {
  struct row {
    recptr ptr;     // fields to pack
    int f;          // the data file's pointer byte-order flag
    bytes4 packed;  // expected bytes
    // Differs from ptr only in the rows where a field is too wide for its bits.
    recptr back;    // what unpacking gives
  };
  // Worked from the first two rows, segment 3, position 5, block 0x12345. With flag 0 the low
  // block bytes come first (45 23), then the low position byte (05), then 0x26: block bits 16 to
  // 18 (1 << 5) plus segment (3 << 1) plus position bit 8 (0). With a nonzero flag the low block
  // half is big-endian (23 45), followed by 0x0293 = (5 << 7) + (1 << 4) + 3.
  const row rows[] = {
      {{3, 5, 0x12345}, 0, {0x45, 0x23, 0x05, 0x26}, {3, 5, 0x12345}},
      {{3, 5, 0x12345}, 1, {0x23, 0x45, 0x02, 0x93}, {3, 5, 0x12345}},
      {{3, 5, 0x12345}, 7, {0x23, 0x45, 0x02, 0x93}, {3, 5, 0x12345}},  // any nonzero flag
      {{15, 511, 0x7FFFF}, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {15, 511, 0x7FFFF}},
      {{15, 511, 0x7FFFF}, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {15, 511, 0x7FFFF}},
      {{1, 0, 0}, 0, {0x00, 0x00, 0x00, 0x02}, {1, 0, 0}},
      {{1, 0, 0}, 1, {0x00, 0x00, 0x00, 0x01}, {1, 0, 0}},
      {{0, 0, 0}, 0, {0, 0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, 1, {0, 0, 0, 0}, {0, 0, 0}},
      // Only 19 block bits fit: bit 19 is dropped.
      {{2, 1, 0x80000}, 0, {0x00, 0x00, 0x01, 0x04}, {2, 1, 0}},
      {{2, 1, 0x80000}, 1, {0x00, 0x00, 0x00, 0x82}, {2, 1, 0}},
      // Position and segment bits beyond their fields are dropped too, never spilling
      // into the neighbouring field.
      {{1, 512 + 7, 9}, 0, {0x09, 0x00, 0x07, 0x02}, {1, 7, 9}},
      {{1, 512 + 7, 9}, 1, {0x00, 0x09, 0x03, 0x81}, {1, 7, 9}},
      {{16 + 2, 0, 0}, 0, {0x00, 0x00, 0x00, 0x04}, {2, 0, 0}},
      {{16 + 2, 0, 0}, 1, {0x00, 0x00, 0x00, 0x02}, {2, 0, 0}},
  };
  for (const row& r : rows) {
    bytes4 out{};
    recptrEncode(r.f, r.ptr, out.data());
    EXPECT_EQ(out, r.packed) << "f=" << r.f << " seg " << r.ptr.segment << " pos " << r.ptr.position
                             << " block " << r.ptr.block;
    // Decodes the expected bytes, not out, so a packing error does not show up here too.
    EXPECT_EQ(recptrDecode(r.f, r.packed.data()), r.back) << "f=" << r.f;
  }
}

// The values sit at the field seams: positions 255 and 256 differ in the bit that flag 0 stores in
// another byte, and blocks 0xFFFF and 0x10000 lie on either side of the split between the low 16
// and the upper 3 bits.
TEST(ByteOrder, EveryFieldSurvivesARoundTrip) {
  for (int f : {0, 1})
    for (std::int16_t seg : {std::int16_t{1}, std::int16_t{7}, std::int16_t{15}})
      for (std::int16_t pos : {std::int16_t{0}, std::int16_t{1}, std::int16_t{255}, std::int16_t{256},
                                std::int16_t{511}})
        for (std::int32_t block : {0, 1, 0xFFFF, 0x10000, 0x5A5A5, 0x7FFFF}) {
          bytes4 b{};
          recptrEncode(f, seg, pos, block, b.data());
          const recptr r = recptrDecode(f, b.data());
          ASSERT_EQ(r, (recptr{seg, pos, block})) << f << " " << seg << " " << pos << " " << block;
        }
}

TEST(ByteOrder, ZeroBytesAreNoPointer) {
  const bytes4 zero{};
  EXPECT_TRUE(recptrDecode(0, zero.data()).isNull());
  EXPECT_TRUE(recptrDecode(1, zero.data()).isNull());
}

TEST(ByteOrder, BigEndianNumbersAtAnyAlignment) {
  // The numbers start at offsets 1 and 3, and the bytes around them stay zero to reveal a write
  // that runs over.
  std::uint8_t buf[9] = {};
  putBE16(0x1234, buf + 1);
  putBE32(0xA1B2C3D4u, buf + 3);
  const std::uint8_t expected[9] = {0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
  EXPECT_EQ(getBE16(buf + 1), 0x1234);
  EXPECT_EQ(getBE32(buf + 3), 0xA1B2C3D4u);

  swap16InPlace(buf + 1);
  EXPECT_EQ(getBE16(buf + 1), 0x3412);
  swap32InPlace(buf + 3);
  EXPECT_EQ(getBE32(buf + 3), 0xD4C3B2A1u);
  EXPECT_EQ(identity16(0xBEEF), 0xBEEF);
}

TEST(ByteOrder, UnalignedEightBytesCopyBothWays) {
  std::uint8_t buf[11];
  // Distinct values 1 to 11, so a copy shifted by one byte would be noticed.
  for (int i = 0; i < 11; ++i) buf[i] = static_cast<std::uint8_t>(i + 1);
  std::uint32_t words[2];
  getUnaligned8(buf + 3, words);
  std::uint8_t out[11] = {};
  putUnaligned8(words, out + 1);
  // Compares bytes only and never the two words, so the test holds on hosts of either byte order.
  EXPECT_EQ(std::memcmp(out + 1, buf + 3, 8), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[9], 0);
}

}  // namespace
