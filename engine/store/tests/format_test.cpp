// The layout helpers: versions, sizes, the new header, segment names, lock bytes and
// record ids.
#include "engine/store/dmformat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DataFileFormat, VersionClasses) {
  // The numbers are int because a std::uint8_t streamed into the failure message would print as a
  // character.
  struct row {
    int version;
    int byte510;
    dmVersionClass expected;
  };
  // 44 is current and 40 to 43 are older, but only with 0xFF in byte 510; otherwise they are
  // wrongVersion. The bad-format test comes before the look at byte 510, as the row {5, 0x00}
  // shows.
  const row rows[] = {
      {44, 0xFF, dmVersionClass::current},
      {44, 0x00, dmVersionClass::wrongVersion},
      {43, 0xFF, dmVersionClass::older},
      {40, 0xFF, dmVersionClass::older},
      {39, 0xFF, dmVersionClass::wrongVersion},
      {0, 0xFF, dmVersionClass::wrongVersion},
      {3, 0xFF, dmVersionClass::badFormat},   // (v & 0xBF) in 3..5 first
      {5, 0x00, dmVersionClass::badFormat},
      {0x43, 0xFF, dmVersionClass::badFormat},  // 0x43 & 0xBF = 3
      {45, 0xFF, dmVersionClass::badFormat},
      {255, 0xFF, dmVersionClass::badFormat},
      {41, 0xFE, dmVersionClass::wrongVersion},
  };
  for (const row& r : rows) {
    EXPECT_EQ(classifyVersion(static_cast<std::uint8_t>(r.version),
                              static_cast<std::uint8_t>(r.byte510)),
              r.expected)
        << r.version << "/" << r.byte510;
  }
}

TEST(DataFileFormat, CreateSizesInBlocks) {
  // Ten blocks is the minimum, also for zero and negative sizes. Above it, sizes round up to whole
  // 512-byte blocks: 5121 is 10 * 512 + 1 and needs 11.
  EXPECT_EQ(createBlockCount(0), 10);
  EXPECT_EQ(createBlockCount(-5), 10);
  EXPECT_EQ(createBlockCount(5121), 11);
  EXPECT_EQ(createBlockCount(1000000), 1954);
  EXPECT_EQ(createBlockCount(std::int64_t{0x80000} * 512), 0x80000);
  EXPECT_EQ(createBlockCount(std::int64_t{0x80000} * 512 + 1), 0x80001);
  // Rounding up by adding 511 first would overflow here, and a negative result could fall back to
  // the minimum of 10.
  EXPECT_GT(createBlockCount(INT64_MAX), 0x80000);
}

TEST(DataFileFormat, NewHeaderBytes) {
  std::uint8_t h[dmBlockSize];
  // The filler is not zero, so the comparison of the whole block fails if buildNewHeader leaves
  // any byte unwritten.
  std::memset(h, 0xEE, sizeof h);
  buildNewHeader(h, 20);
  std::uint8_t expected[dmBlockSize] = {};
  expected[0] = 44;
  expected[1] = 1;
  // The header takes block 0, so 19 of the 20 blocks are free and block 1 is the first never used.
  expected[35] = 19;  // BE32 at 32: free blocks
  expected[83] = 20;  // BE32 at 80: size of segment 1
  expected[87] = 1;   // BE32 at 84: first never-used block
  expected[92] = 2;   // BE16 at 92: 512
  expected[93] = 0;
  expected[510] = expected[511] = 0xFF;
  EXPECT_EQ(std::memcmp(h, expected, dmBlockSize), 0);
}

TEST(DataFileFormat, SegmentNames) {
  int forms[3];
  ASSERT_EQ(segmentNameForms("SALES.DF1", forms), 1);
  EXPECT_EQ(segmentFileName("SALES.DF1", forms[0], 2), "SALES.DF2");
  EXPECT_EQ(segmentFileName("SALES.DF1", forms[0], 9), "SALES.DF9");
  // Segment 10 takes the digit 0, and letters start at B for 11, so A is not used.
  EXPECT_EQ(segmentFileName("SALES.DF1", forms[0], 10), "SALES.DF0");
  EXPECT_EQ(segmentFileName("SALES.DF1", forms[0], 11), "SALES.DFB");
  EXPECT_EQ(segmentFileName("SALES.DF1", forms[0], 15), "SALES.DFF");
  // Case is kept; the extension is found without regard to it.
  ASSERT_EQ(segmentNameForms("/data/sales.vd1", forms), 1);
  EXPECT_EQ(segmentFileName("/data/sales.vd1", forms[0], 3), "/data/sales.vd3");
  // A folder named like an extension says nothing about the file.
  ASSERT_EQ(segmentNameForms("/x.DF1/SALES", forms), 3);
  // Without a known extension there are three candidates, tried below in the order DF, VD, DD;
  // forms must have room for all three.
  ASSERT_EQ(segmentNameForms("SALES", forms), 3);
  EXPECT_EQ(segmentFileName("SALES", forms[0], 2), "SALES.DF2");
  EXPECT_EQ(segmentFileName("SALES", forms[1], 2), "SALES.VD2");
  EXPECT_EQ(segmentFileName("SALES", forms[2], 2), "SALES.DD2");
}

TEST(DataFileFormat, RecordLockBytesAndIds) {
  // The byte is (block + 32 * slot) % 510, so it stays within 0 to 509. Here 478 + 32 = 510 wraps
  // to 0.
  EXPECT_EQ(recordLockByte(478, 1), 0);
  EXPECT_EQ(recordLockByte(0, 0), 0);
  EXPECT_EQ(recordLockByte(509, 0), 509);
  EXPECT_EQ(recordLockByte(0x7FFFF, 511), (0x7FFFF + 32 * 511) % 510);

  recptr a{1, 3, 0x12345};
  recptr b{2, 3, 0x12345};
  // The ids differ only in the first member, 1 against 2, which sits in the lowest bits: 1 ^ 2 =
  // 3.
  EXPECT_EQ(recordId(a) ^ recordId(b), 3u);
  EXPECT_EQ(recordId(a), (3u << 23) | (0x12345u << 4) | 1u);
  // The order wraps: the difference decides.
  EXPECT_TRUE(recordIdBefore(1, 2));
  EXPECT_FALSE(recordIdBefore(2, 1));
  // From 0xFFFFFFF0 to 5 is 21 steps forward modulo 2^32, so the larger number counts as the
  // earlier one.
  EXPECT_TRUE(recordIdBefore(0xFFFFFFF0u, 5));
  EXPECT_FALSE(recordIdBefore(7, 7));
}

}  // namespace
