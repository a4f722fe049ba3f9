// Index keys: segments, layout, description, typed comparison, next/previous values.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/store/dmkey.h"

namespace {

// Maps each byte to itself, so text codes that go through the table rank by plain byte value. The
// constructor of initIdentityOnce fills it during static initialization, before main runs a test;
// without that it would hold only zeros and rank all bytes alike.
std::uint8_t identity[256];
struct initIdentity {
  initIdentity() {
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  }
} initIdentityOnce;

// A code 4 segment without a presence byte takes 4 bytes, so nine of them make 9 * 4 = 36. The
// refused tenth returns 0 instead of a segment number and must leave both count and total as they
// were.
TEST(DmKey, TenthSegmentIsRefused) {
  dmkey k(identity);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(k.addsegment(i, 4, 0, 0, 0, {.nopresence = true}), i);
  EXPECT_EQ(k.addsegment(10, 4, 0, 0, 0, {.nopresence = true}), 0);
  EXPECT_EQ(k.count(), 9);
  EXPECT_EQ(k.total(), 36);
}

// A nonzero fourth argument sets the segment's length in place of the third: 10 characters plus
// the presence byte give 11, not 256.
TEST(DmKey, TextSegmentWithPresenceTakesLengthPlusOne) {
  dmkey k(identity);
  k.addsegment(1, 1, 255, 10, 0, {});
  EXPECT_EQ(k.segmentlength(1), 11);
}

TEST(DmKey, LayoutForIndexCapsAt79AndDropsLastPresence) {
  dmkey k(identity);
  k.addsegment(1, 1, 255, 0, 0, {});  // 255 + 1 asked
  k.addsegment(2, 8, 0, 0, 0, {});    // date becomes date-time
  k.addsegment(-1, 6, 0, 0, 0, {.nopresence = true});
  // The sequence number's 4 bytes are kept free first, so 79 - 4 = 75 remain. The first segment
  // asked for 256 and takes all of them, which leaves 0 for the date.
  k.layoutforindex(false);
  EXPECT_EQ(k.segmentlength(1), 75);
  EXPECT_EQ(k.segment(2).code, 10);
  EXPECT_EQ(k.segmentlength(2), 0);  // nothing left before the sequence number
  EXPECT_EQ(k.segmentlength(3), 4);
  EXPECT_TRUE(k.segment(3).nopresence);
  EXPECT_EQ(k.total(), 79);
}

TEST(DmKey, DescriptionRoundTripAndBadFormat) {
  dmkey k(identity);
  k.addsegment(3, 1, 40, 20, 2, {.casefolded = true});
  k.addsegment(-1, 6, 0, 0, 0, {.nopresence = true});
  k.layoutforindex(false);
  std::uint8_t d[dmkey::maxDescription];
  k.todescription(d);
  dmkey back(identity, dmkey::maxIndexKey);
  back.fromdescription(d, k.descriptionlength());
  EXPECT_TRUE(back.equals(k));
  // A changed first byte makes the description unreadable. The earlier successful read left two
  // segments in this key, so a count of 0 also shows that a failed read clears the old ones.
  d[0] = 1;
  back.fromdescription(d, k.descriptionlength());
  EXPECT_EQ(back.count(), 0);
  // Truncated input is zero-padded: no segments beyond what is there.
  std::uint8_t shortd[3] = {0, 5, 0};
  back.fromdescription(shortd, 3);
  EXPECT_EQ(back.count(), 0);
}

TEST(DmKey, TypedComparison) {
  // Doubles are compared from their bits stored low byte first; shifting builds that order
  // whatever the host's own is. The integers below are high byte first.
  auto dbl = [](double v) {
    std::vector<std::uint8_t> b(8);
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return b;
  };
  EXPECT_EQ(compareTypedValues(3, dbl(1.5).data(), dbl(2.5).data(), 8, identity), -1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only inequality is asked here; the place of NaN in the order is checked in the next test.
  EXPECT_NE(compareTypedValues(3, dbl(nan).data(), dbl(1.0).data(), 8, identity), 0);
  const std::uint8_t minus1[4] = {0xFF, 0xFF, 0xFF, 0xFF}, plus1[4] = {0, 0, 0, 1};
  EXPECT_EQ(compareTypedValues(4, minus1, plus1, 4, identity), -1);
  // The same four bytes FF are -1 under code 4 but the largest unsigned value under code 12, so
  // the result turns round.
  EXPECT_EQ(compareTypedValues(12, minus1, plus1, 4, identity), 1);
  // Date-time: hour byte 0 (no time) equals hour byte 1 (hour 0).
  const std::uint8_t t0[8] = {0x07, 0xE8, 1, 1, 0, 0, 0, 0}, t1[8] = {0x07, 0xE8, 1, 1, 1, 0, 1, 1};
  EXPECT_EQ(compareTypedValues(10, t0, t1, 8, identity), 0);
  // Code 2 through the table: a table that ranks 'b' before 'a'.
  std::uint8_t table[256];
  std::memcpy(table, identity, 256);
  // Swapping the two entries gives 'a' the weight of 'b' and the reverse, so "a" must come out
  // greater than "b".
  table['a'] = 'b';
  table['b'] = 'a';
  EXPECT_EQ(compareTypedValues(2, reinterpret_cast<const std::uint8_t*>("a"),
                               reinterpret_cast<const std::uint8_t*>("b"), 1, table), 1);
  // compareKeyValues: presence first, then a tie broken by length for text.
  const std::uint8_t a[3] = {1, 'a', 'b'}, b[2] = {1, 'a'};
  // The common part, 'a', is equal, so the longer value (3 bytes against 2) is greater. Below,
  // presence byte 0 decides at once and puts null before any text.
  EXPECT_EQ(compareKeyValues(1, false, a, 3, b, 2, identity), 1);
  const std::uint8_t n[1] = {0};
  EXPECT_EQ(compareKeyValues(1, false, n, 1, b, 2, identity), -1);
}

// Doubles compare by value in one total order, non-finite ones included: every NaN
// (of any sign or payload), -infinity, the finite numbers (-0 equal to 0), +infinity.
TEST(DmKey, DoublesInOneOrderWithInfinitiesAndNaN) {
  auto bytesOf = [](double v) {
    std::vector<std::uint8_t> b(8);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return b;
  };
  // Built from its bits, since quiet_NaN gives just one pattern; a comparison of raw bits would
  // tell this one from the other.
  auto payloadNaN = [] {
    const std::uint64_t bits = 0xFFF8000000000123ULL;  // negative sign, a payload
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ascending ranks; equal ranks compare equal.
  const struct {
    double value;
    int rank;
  } order[] = {
      {nan, 0},   {payloadNaN(), 0},
      {-inf, 1},  {-std::numeric_limits<double>::max(), 2},
      {-3.14, 3}, {-std::numeric_limits<double>::denorm_min(), 4},
      {-0.0, 5},  {0.0, 5},
      {1.0, 6},   {3.14, 7},
      {std::numeric_limits<double>::max(), 8}, {inf, 9},
  };
  for (const auto& a : order) {
    for (const auto& b : order) {
      // Each value meets every other in both directions, and itself, so a result that is not
      // reversed when the operands are swapped fails too.
      const int want = a.rank < b.rank ? -1 : (a.rank > b.rank ? 1 : 0);
      EXPECT_EQ(compareTypedValues(3, bytesOf(a.value).data(), bytesOf(b.value).data(), 8, identity), want)
          << a.value << " against " << b.value;
      // With presence bytes, as index keys and conditions compare them.
      std::vector<std::uint8_t> ka = bytesOf(a.value), kb = bytesOf(b.value);
      ka.insert(ka.begin(), 1);
      kb.insert(kb.begin(), 1);
      EXPECT_EQ(compareKeyValues(3, false, ka.data(), 9, kb.data(), 9, identity), want);
    }
  }
}

TEST(DmKey, CompareAllButLastIgnoresSequence) {
  dmkey k(identity);
  k.addsegment(1, 4, 0, 0, 0, {});
  k.addsegment(-1, 6, 0, 0, 0, {.nopresence = true});
  k.layoutforindex(false);
  // Presence byte 1, the integer 5, then sequence numbers 1 and 2. The last argument of compare
  // leaves out the final segment, which makes the two keys equal.
  const std::uint8_t a[9] = {1, 0, 0, 0, 5, 0, 0, 0, 1}, b[9] = {1, 0, 0, 0, 5, 0, 0, 0, 2};
  EXPECT_EQ(k.compare(a, b), -1);
  EXPECT_EQ(k.compare(a, b, false, true), 0);
}

TEST(DmKey, IncrementAndDecrement) {
  dmkey k(identity);
  k.addsegment(1, 12, 2, 0, 0, {.nopresence = true});
  std::uint8_t v[2] = {0x61, 0xFF};
  // The carry runs from the low byte upward: 0x61FF + 1 = 0x6200. At either end of the range the
  // call returns false, as there is no next or previous value.
  ASSERT_TRUE(k.increment(1, v));
  EXPECT_EQ(v[0], 0x62);
  EXPECT_EQ(v[1], 0x00);
  std::uint8_t top[2] = {0xFF, 0xFF};
  EXPECT_FALSE(k.increment(1, top));
  std::uint8_t low[2] = {0, 0};
  EXPECT_FALSE(k.decrement(1, low));

  dmkey i(identity);
  i.addsegment(1, 4, 0, 0, 0, {});
  std::uint8_t nul[5] = {0, 0, 0, 0, 0};
  ASSERT_TRUE(i.increment(1, nul));
  // The successor of null is the lowest value present: presence byte 1 followed by 0x80000000, the
  // smallest signed integer.
  EXPECT_EQ(nul[0], 1);
  EXPECT_EQ(nul[1], 0x80);
  std::uint8_t maxv[5] = {1, 0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(i.increment(1, maxv));

  // Date-time predecessor of 1 January at the lowest time: 31 December of the year
  // before, second 59 (byte 60), hundredths 99 (byte 100).
  dmkey d(identity);
  d.addsegment(1, 10, 0, 0, 0, {.nopresence = true});
  std::uint8_t dt[8] = {0x07, 0xE8, 1, 1, 1, 0, 1, 1};
  ASSERT_TRUE(d.decrement(1, dt));
  const std::uint8_t want[8] = {0x07, 0xE7, 12, 31, 59, 59, 60, 100};
  EXPECT_EQ(std::memcmp(dt, want, 8), 0);
  // Borrowing a second keeps second 59 reachable.
  std::uint8_t s[8] = {0x07, 0xE8, 5, 5, 11, 30, 1, 1};
  // Seconds are stored plus one, so byte 1 is second 0. Going back below it takes one from the
  // minute, 30 to 29, and sets the second byte to 60, which is second 59.
  ASSERT_TRUE(d.decrement(1, s));
  EXPECT_EQ(s[5], 29);
  EXPECT_EQ(s[6], 60);
}

// Gives field 1 a text, cut to the capacity offered, and reports any other field as null with
// length 0.
class tablesource : public dmkeysource {
 public:
  void keyvalue(int field, int, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    const char* t = field == 1 ? "Müller" : nullptr;
    if (t == nullptr) {
      present = false;
      length = 0;
      return;
    }
    length = std::min<int>(static_cast<int>(std::strlen(t)), capacity);
    std::memcpy(out, t, static_cast<std::size_t>(length));
    present = true;
  }
};

TEST(DmKey, BuildPadsAndSegmentValueDecodes) {
  dmkey k(identity);
  k.addsegment(1, 1, 30, 30, 0, {});
  k.addsegment(2, 1, 30, 5, 0, {});
  // The filler 0xAA is neither a presence byte nor padding, so a byte that build fails to write
  // shows up in the checks.
  std::vector<std::uint8_t> key(static_cast<std::size_t>(k.total()), 0xAA);
  tablesource src;
  k.build(src, key.data());
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[static_cast<std::size_t>(k.segment(2).offset)], 0);  // null second field
  std::uint8_t out[512];
  int len = 0;
  bool present = false;
  ASSERT_TRUE(k.segmentvalue(key.data(), 1, out, len, present));
  EXPECT_TRUE(present);
  // The text is shorter than its 30-character segment, so the length handed back must leave out
  // the padding. Segment 3 does not exist in this two-segment key and is refused.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)), "Müller");
  EXPECT_FALSE(k.segmentvalue(key.data(), 3, out, len, present));
}

}  // namespace
