// Packed item lists: headers, finding, replacing and removing items, the list's own
// limits, and damaged lists read defensively.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/calcitemlist.h"

namespace {

// Returns a temporary, so bytes(...).data() is valid only until the end of the full expression.
// That is enough for passing it straight to a call, but the pointer must not be stored.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The first byte counts the items. "ab" takes a two-byte header, kind and length. 300 does not fit
// in one byte, so the second header sets 0x80 on the kind and holds the length high byte first: 1
// * 256 + 44. The second body therefore starts at 1 + 4 + 3 = 8.
TEST(ItemListTest, HeadersAreShortOrLongByLength) {
  std::vector<std::uint8_t> list;
  ASSERT_EQ(itemList::append(1, bytes("ab").data(), 2, list), 0);
  const std::vector<std::uint8_t> big(300, 'x');
  ASSERT_EQ(itemList::append(0, big.data(), 300, list), 0);
  ASSERT_GE(list.size(), 8u);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin() + 1, list.begin() + 5),
            (std::vector<std::uint8_t>{1, 2, 'a', 'b'}));
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin() + 5, list.begin() + 8),
            (std::vector<std::uint8_t>{0x80, 1, 44}));
  itemFound item;
  // Positions count from 1, and the kind comes back without the 0x80 bit of the long header.
  ASSERT_TRUE(itemList::find(2, list.data(), static_cast<std::int32_t>(list.size()), item));
  EXPECT_EQ(item.kind, 0);
  EXPECT_EQ(item.offset, 8);
  EXPECT_EQ(item.length, 300);
  // A failed find clears offset and length, so the 8 and 300 of the previous hit cannot be used by
  // mistake.
  EXPECT_FALSE(itemList::find(3, list.data(), static_cast<std::int32_t>(list.size()), item));
  EXPECT_EQ(item.offset, 0);
  EXPECT_EQ(item.length, 0);
  EXPECT_FALSE(itemList::find(0, list.data(), static_cast<std::int32_t>(list.size()), item));
}

TEST(ItemListTest, ReplacingAndRemoving) {
  std::vector<std::uint8_t> list;
  const std::vector<std::uint8_t> big(300, 'x');
  ASSERT_EQ(itemList::append(1, big.data(), 300, list), 0);
  ASSERT_EQ(itemList::append(2, bytes("z").data(), 1, list), 0);
  // A 10-byte item in place of the 300-byte one keeps the 3-byte header.
  ASSERT_EQ(itemList::replace(1, 1, bytes("0123456789").data(), 10, list), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 4),
            (std::vector<std::uint8_t>{2, 0x81, 0, 10}));
  itemFound item;
  // The second item is found only if the bytes behind the shortened one moved up: its header now
  // starts at 1 + 3 + 10 = 14 and its body at 16.
  ASSERT_TRUE(itemList::find(2, list.data(), static_cast<std::int32_t>(list.size()), item));
  EXPECT_EQ(item.kind, 2);
  EXPECT_EQ(list[static_cast<std::size_t>(item.offset)], 'z');
  // A literal name in a field spec gets its length.
  ASSERT_EQ(itemList::replace(2, 12, bytes("\x19?NAME").data(), 6, list), 0);
  ASSERT_TRUE(itemList::find(2, list.data(), static_cast<std::int32_t>(list.size()), item));
  // The '?' only holds the place of the length byte; replace writes 4 over it, the length of NAME.
  // In the literal, \x19 is 25, the form byte of a literal name, and the escape ends there because
  // '?' is no hex digit.
  EXPECT_EQ(list[static_cast<std::size_t>(item.offset + 1)], 4);
  EXPECT_NE(itemList::replace(3, 1, nullptr, 0, list), 0);
  // Removing position 1 twice empties the list, since the second item moves up. What remains is
  // the count byte 0, not an empty vector.
  ASSERT_TRUE(itemList::remove(1, list));
  ASSERT_TRUE(itemList::remove(1, list));
  EXPECT_EQ(list, (std::vector<std::uint8_t>{0}));
  EXPECT_FALSE(itemList::remove(1, list));
}

TEST(ItemListTest, LimitsAreRefusedNotWrapped) {
  std::vector<std::uint8_t> list;
  // 255 is the most that the one-byte count can hold. The next append must report the error and
  // leave the list byte for byte as it was.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(itemList::append(1, bytes("1").data(), 1, list), 0);
  const std::vector<std::uint8_t> before = list;
  EXPECT_EQ(itemList::append(1, bytes("1").data(), 1, list), itemListFull);
  EXPECT_EQ(list, before);
  std::vector<std::uint8_t> other;
  // One byte more than a two-byte length can express; 65535 is still accepted below. A refused
  // append does not even write the count byte, so other stays empty.
  const std::vector<std::uint8_t> huge(65536, 'x');
  EXPECT_EQ(itemList::append(1, huge.data(), 65536, other), itemTooLong);
  EXPECT_TRUE(other.empty());
  ASSERT_EQ(itemList::append(1, huge.data(), 65535, other), 0);
  EXPECT_EQ(itemList::replace(1, 1, huge.data(), 65536, other), itemTooLong);
  std::vector<std::uint8_t> single;
  EXPECT_EQ(itemList::makeSingle(1, 2, huge.data(), 251, single), itemTooLong);
  ASSERT_EQ(itemList::makeSingle(1, 2, bytes("ab").data(), 2, single), 0);
  // Count 1, kind 13, then length 4, which covers the two leading numbers 1 and 2 as well as the
  // two bytes of text.
  EXPECT_EQ(single, (std::vector<std::uint8_t>{1, 13, 4, 1, 2, 'a', 'b'}));
}

TEST(ItemListTest, DamagedListsReadDefensively) {
  // The count says 3, the bytes hold two items.
  const std::vector<std::uint8_t> two = {3, 1, 1, 'a', 1, 1, 'b'};
  itemFound item;
  EXPECT_TRUE(itemList::find(2, two.data(), 7, item));
  EXPECT_FALSE(itemList::find(3, two.data(), 7, item));
  // A length past the end is cut to what remains.
  const std::vector<std::uint8_t> cut = {1, 0x81, 0x10, 0x00, 'a', 'b'};
  ASSERT_TRUE(itemList::find(1, cut.data(), 6, item));
  EXPECT_EQ(item.length, 2);
  // A header cut short ends the walk.
  const std::vector<std::uint8_t> header = {1, 0x81, 0x10};
  EXPECT_FALSE(itemList::find(1, header.data(), 3, item));
  EXPECT_EQ(itemList::count(nullptr, 0), 0);
  // Raw-text parameters: parts past the end do not count.
  const std::vector<std::uint8_t> raw = {2, 9, 2, 'a', 'b', 9, 50, 'c'};
  // The count byte and the first part (9, 2, 'a', 'b') make 5. The second part claims 50 bytes
  // where one is left, so it adds nothing.
  EXPECT_EQ(itemList::rawLength(raw.data(), 0, 8), 5);
  int a = 0;
  int b = 0;
  std::string text;
  const std::vector<std::uint8_t> pair = {0, 7, 0, 9, 'x'};
  ASSERT_TRUE(itemList::decodeAttributePair(pair.data(), 5, a, b, text));
  // The first two bytes, 0 and 7, give a = 7. The 9 in the fourth byte appears in none of the
  // results, and the text starts after it. Three bytes are too few for a pair and are refused.
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(itemList::decodeAttributePair(pair.data(), 3, a, b, text));
}

}  // namespace
