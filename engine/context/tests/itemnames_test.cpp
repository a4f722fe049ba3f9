// Engine item names and data-type names.
#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/base/memory.h"
#include "engine/context/itemnames.h"

namespace {

// Checks look-ups from item and type numbers to texts and codes, and the reading of one typed
// entry from a byte block. The look-ups write into a string the caller supplies, so the tests pass
// in a shortstr and inspect it after the call. A number outside a table gives an empty text, not
// an exception.
TEST(itemNames, AnItemTextWithoutFieldsHasNoNameAndCodeZero) {
  // Item 7 is text 31007 ("VELUN"): no ":" in it.
  shortstr s(255, csAnsi);
  itemNames::name(7, s);
  EXPECT_TRUE(s.empty());
  // Code 0 belongs to an item that exists but has no code; an item outside the table gives -999
  // instead.
  EXPECT_EQ(itemNames::code(7), 0);
  itemNames::valueText(7, s);
  EXPECT_TRUE(s.empty());
  itemNames::text(7, s);
  EXPECT_EQ(s.compareCString("VELUN", csAnsi), 0);
  EXPECT_TRUE(itemNames::exists(7));
}

TEST(itemNames, ItemsOutsideTheTableAreEmpty) {
  shortstr s(255, csAnsi);
  for (int n : {0, -3, itemCount + 1}) {
    itemNames::text(n, s);
    EXPECT_TRUE(s.empty()) << n;
    EXPECT_EQ(itemNames::code(n), -999) << n;
  }
  int found = 0;
  EXPECT_FALSE(itemNames::find(shortstr(255, "NOSUCHITEM", csAnsi), found));
  EXPECT_FALSE(itemNames::findByCode(1, itemCount, 123456789, found));
}

TEST(typeNames, StorableAndTwentiesCodes) {
  struct row {
    int type;
    bool storable;
    bool twenties;
  } const table[] = {{1, true, false},   {4, true, false},  {5, false, false}, {10, true, false},
                     {15, true, false},  {16, false, false}, {19, true, false}, {21, true, true},
                     {22, false, true},  {23, true, true},  {29, true, true},  {30, false, false}};
  // The two answers are independent: type 22 is a twenties code and still not storable, while type
  // 1 is the reverse.
  for (const row& r : table) {
    EXPECT_EQ(typeCodeIsStorable(r.type), r.storable) << r.type;
    EXPECT_EQ(typeCodeIs20s(r.type), r.twenties) << r.type;
  }
  shortstr s(255, csAnsi);
  typeName(51, s, false);
  EXPECT_TRUE(s.empty());
  typeName(-1, s, true);
  EXPECT_TRUE(s.empty());
}

TEST(typeNames, TheIteratorEndsWithoutTexts) {
  typeIter it;
  shortstr s(255, csAnsi);
  // The cap makes an iterator that never ends fail the test instead of hanging it.
  int steps = 0;
  while (it.next(s, true) && steps < 100) ++steps;
  EXPECT_LT(steps, 100);
}

TEST(typedFieldFromBlock, ReadsTheEntryOfKind13) {
  // Entry 1: kind 5, two bytes; entry 2: kind 13, type 21, subtype 3, data "AB".
  const std::uint8_t block[] = {5, 2, 9, 9, 13, 4, 21, 3, 'A', 'B'};
  memhandle h;
  std::uint8_t subtype = 0;
  // The index counts entries from 1. Entry 2 begins at offset 4, and its length 4 covers type,
  // subtype and two data bytes, so only 2 bytes arrive in the handle.
  int index = 2;
  ASSERT_TRUE(typedFieldFromBlock(index, block, sizeof block, subtype, h));
  EXPECT_EQ(subtype, 3);
  ASSERT_EQ(h.used(), 2);
  EXPECT_EQ(h.data()[0], 'A');
  index = 3;
  EXPECT_FALSE(typedFieldFromBlock(index, block, sizeof block, subtype, h));
  // An entry whose length runs past the block is refused.
  const std::uint8_t cut[] = {13, 40, 21, 3};
  // The length byte claims 40 bytes where only 2 follow.
  index = 1;
  EXPECT_FALSE(typedFieldFromBlock(index, cut, sizeof cut, subtype, h));
}

}  // namespace
