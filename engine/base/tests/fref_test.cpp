// Field references: token bytes both ways, long forms, refusals, items and copies,
// equality.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "valuefakes.h"

using namespace fakes;

namespace {

class FrefTest : public ValueTest {};

fref direct(int32_t group, int16_t number) {
  fref r;
  r.setDirect(group, number);
  return r;
}

bytes tokensOf(const fref& r) {
  uint8_t buffer[64];
  int32_t length = -1;
  EXPECT_TRUE(r.toTokens(sizeof buffer, buffer, length));
  return bytes(buffer, buffer + length);
}

TEST_F(FrefTest, TokenBytesBothWays) {
  struct Case {
    int32_t group;
    int16_t number;
    bytes expect;
  } cases[] = {
      {3, 7, {0x83, 0x07}},
      {3, 300, {127, 0, 0, 0, 3, 1, 44}},
      {300, 1, {127, 0, 0, 1, 44, 0, 1}},
      {0, 0, {0x80, 0x00}},
      {127, 255, {0xFF, 0xFF}},
      {128, 0, {127, 0, 0, 0, 128, 0, 0}},
      {100, 256, {127, 0, 0, 0, 100, 1, 0}},
      {0x40000007, 32767, {127, 0x40, 0, 0, 7, 0x7F, 0xFF}},
      {-1, 5, {127, 0xFF, 0xFF, 0xFF, 0xFF, 0, 5}},  // negative: long form keeps it
      {5, -2, {127, 0, 0, 0, 5, 0xFF, 0xFE}},
  };
  frefscope scope;
  scope.classWord = 42;
  for (const auto& c : cases) {
    const fref r = direct(c.group, c.number);
    EXPECT_EQ(tokensOf(r), c.expect) << c.group << "/" << c.number;
    int32_t measured = 0;
    EXPECT_TRUE(r.toTokens(0, nullptr, measured));
    EXPECT_EQ(measured, static_cast<int32_t>(c.expect.size()));

    fref back;
    int32_t position = 0;
    ASSERT_TRUE(back.fromTokens(scope, c.expect.data(), static_cast<int32_t>(c.expect.size()),
                                position));
    EXPECT_EQ(position, static_cast<int32_t>(c.expect.size()));
    EXPECT_EQ(back.rawGroup(), c.group);
    EXPECT_EQ(back.rawNumber(), c.number);
    EXPECT_EQ(back.scope.classWord, 42);
    EXPECT_EQ(back.item(), nullptr);
    EXPECT_EQ(back.dataFile(), nullptr);
  }
}

TEST_F(FrefTest, ConsecutiveTokens) {
  const bytes stream = {0x83, 0x07, 127, 0, 0, 1, 44, 0, 1, 0x85, 0x01};
  frefscope scope;
  fref r;
  int32_t position = 0;
  std::vector<std::pair<int32_t, int16_t>> seen;
  while (position < static_cast<int32_t>(stream.size())) {
    ASSERT_TRUE(r.fromTokens(scope, stream.data(), static_cast<int32_t>(stream.size()), position));
    seen.emplace_back(r.rawGroup(), r.rawNumber());
  }
  const std::vector<std::pair<int32_t, int16_t>> expect = {{3, 7}, {300, 1}, {5, 1}};
  EXPECT_EQ(seen, expect);
}

TEST_F(FrefTest, Refusals) {
  frefscope scope;
  // Too few bytes for the short form: group 100, number 255, false.
  {
    const bytes b = {0x83};
    fref r = direct(4, 4);
    int32_t position = 0;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 1, position));
    EXPECT_EQ(r.rawGroup(), 100);
    EXPECT_EQ(r.rawNumber(), 255);
    EXPECT_EQ(position, 0);
  }
  // Too few bytes for the long form.
  {
    const bytes b = {127, 0, 0, 1, 44, 0};
    fref r;
    int32_t position = 0;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 6, position));
    EXPECT_EQ(r.rawGroup(), 100);
    EXPECT_EQ(r.rawNumber(), 255);
  }
  // A first byte that starts no form leaves the reference as it was.
  for (uint8_t first : {uint8_t{0}, uint8_t{5}, uint8_t{125}}) {
    const bytes b = {first, 1, 2, 3, 4, 5, 6, 7};
    fref r = direct(9, 8);
    int32_t position = 0;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 8, position)) << int(first);
    EXPECT_EQ(r.rawGroup(), 9);
    EXPECT_EQ(r.rawNumber(), 8);
    EXPECT_EQ(position, 0);
  }
  // Positions outside the bytes.
  {
    const bytes b = {0x83, 7};
    fref r = direct(9, 8);
    int32_t position = 2;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 2, position));
    position = -1;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 2, position));
    position = 0;
    EXPECT_FALSE(r.fromTokens(scope, nullptr, 2, position));
    EXPECT_EQ(r.rawGroup(), 9);
  }
  // Writing into too small a buffer.
  {
    uint8_t buffer[8];
    int32_t length = 99;
    EXPECT_FALSE(direct(3, 7).toTokens(1, buffer, length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(direct(300, 1).toTokens(6, buffer, length));
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(direct(300, 1).toTokens(7, buffer, length));
    EXPECT_EQ(length, 7);
  }
  // A notation path that does not decode empties the reference.
  {
    const bytes b = {126, 1};
    fref r = direct(9, 8);
    int32_t position = 0;
    EXPECT_FALSE(r.fromTokens(scope, b.data(), 2, position));
    EXPECT_EQ(r.rawGroup(), 0);
    EXPECT_EQ(r.rawNumber(), 0);
    EXPECT_TRUE(r.isEmpty());
  }
}

TEST_F(FrefTest, NotationForm) {
  frefscope scope;
  // An item that does not resolve is written as its path and read back through an item.
  fref r;
  r.setItem(scope, new fakeItem(7, 9, false), true, false);
  const bytes path = tokensOf(r);
  EXPECT_EQ(path, (bytes{126, 7, 9, 0}));
  fref back;
  int32_t position = 0;
  ASSERT_TRUE(back.fromTokens(scope, path.data(), 4, position));
  EXPECT_EQ(position, 4);
  ASSERT_NE(back.item(), nullptr);
  EXPECT_TRUE(back.ownsItem());
  EXPECT_EQ(liveCount(cItem), 2);

  // An item that resolves is written directly and read back as a direct reference.
  fref resolving;
  resolving.setItem(scope, new fakeItem(3, 7, true), true, false);
  EXPECT_EQ(tokensOf(resolving), (bytes{0x83, 0x07}));
  const bytes resolvable = {126, 3, 7, 1};
  position = 0;
  ASSERT_TRUE(back.fromTokens(scope, resolvable.data(), 4, position));
  EXPECT_EQ(back.item(), nullptr);
  EXPECT_EQ(back.rawGroup(), 3);
  EXPECT_EQ(back.rawNumber(), 7);

  // Group 125 and a superclass scope go through a temporary item path.
  EXPECT_EQ(tokensOf(direct(125, 4)), (bytes{126, 79, 125, 4, 0}));
  fref super = direct(3, 4);
  super.scope.superclass = 1;
  EXPECT_EQ(tokensOf(super), (bytes{126, 77, 3, 4, 0}));
  // Without a notation layer they cannot be written.
  withoutLaterLayers();
  uint8_t buffer[16];
  int32_t length;
  EXPECT_THROW(direct(125, 4).toTokens(16, buffer, length), VLODBCexception);
}

TEST_F(FrefTest, CopiesOwnTheirOwnItems) {
  frefscope scope;
  auto* owned = new fakeItem(1, 2, false);
  fref* a = new fref;
  a->setItem(scope, owned, true, false);
  fref b(*a);
  ASSERT_NE(b.item(), nullptr);
  EXPECT_NE(b.item(), a->item());  // a separate duplicate
  EXPECT_TRUE(b.ownsItem());
  EXPECT_EQ(liveCount(cItem), 2);
  delete a;  // destroying one leaves the other's item intact
  EXPECT_EQ(liveCount(cItem), 1);
  EXPECT_TRUE(b.itemValid());

  // A copy of a borrowing reference borrows the same item.
  fakeItem borrowed(4, 5, false);
  fref c;
  c.setItem(scope, &borrowed, false, false);
  fref d;
  d = c;
  EXPECT_EQ(d.item(), &borrowed);
  EXPECT_FALSE(d.ownsItem());
  d.clear();
  EXPECT_EQ(liveCount(cItem), 2);

  // initFrom with a broken chain rebuilds the path; with fall-back an unbuildable one
  // empties the reference.
  fakeItem broken(6, 7, false);
  broken.chainIntact = false;
  fref e;
  e.setItem(scope, &broken, false, false);
  fref f;
  f.initFrom(e, true, true);
  ASSERT_NE(f.item(), nullptr);
  EXPECT_NE(f.item(), &broken);
  EXPECT_TRUE(f.ownsItem());
}

TEST_F(FrefTest, StaleItemsAreIgnored) {
  frefscope scope;
  auto* item = new fakeItem(3, 3, false);
  fref r;
  r.setItem(scope, item, false, false);
  EXPECT_TRUE(r.itemValid());
  item->release();  // the item dies behind the reference's back
  EXPECT_FALSE(r.itemValid());
  EXPECT_EQ(r.item(), nullptr);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(tokensOf(r), (bytes{0x80, 0x00}));
  r.clear();  // nothing to release
}

TEST_F(FrefTest, ResolveAndAccessors) {
  frefscope scope;
  fref r;
  r.setItem(scope, new fakeItem(3, 9, true), true, false);
  EXPECT_EQ(r.group(), 3);
  EXPECT_EQ(r.number(), 9);
  EXPECT_NE(r.item(), nullptr);  // asking keeps the item
  EXPECT_TRUE(r.resolve(0, 1, false, 0));
  EXPECT_EQ(r.item(), nullptr);  // resolved: the item is dropped
  EXPECT_EQ(liveCount(cItem), 0);

  fref v = direct(101, 5);
  EXPECT_TRUE(v.isVariable());
  EXPECT_FALSE(direct(3, 5).isVariable());
  EXPECT_TRUE(direct(124, 1).isVariable());

  fref unresolved;
  unresolved.setItem(scope, new fakeItem(1, 1, false), true, false);
  EXPECT_FALSE(unresolved.resolve(0, 1, false, 0));
  EXPECT_EQ(unresolved.group(), 0);
  fref out;
  EXPECT_FALSE(unresolved.resolveTo(out, 0, 0));
  unresolved.setGroup(12);
  EXPECT_EQ(unresolved.item(), nullptr);
  EXPECT_EQ(unresolved.rawGroup(), 12);

  engineList* list;
  int32_t line, column;
  fakeList l;
  auto* listItem = new fakeItem(1, 1, false);
  listItem->list = &l;
  listItem->line = 4;
  fref lr;
  lr.setItem(scope, listItem, true, false);
  ASSERT_TRUE(lr.itemRowRef(list, line, column, false));
  EXPECT_EQ(list, &l);
  EXPECT_EQ(line, 4);
}

TEST_F(FrefTest, Equality) {
  EXPECT_TRUE(direct(101, 5).equals(direct(112, 5), false));
  EXPECT_FALSE(direct(101, 5).equals(direct(112, 5), true));
  EXPECT_TRUE(direct(101, 5).equals(direct(101, 5), true));
  EXPECT_FALSE(direct(101, 5).equals(direct(101, 6), false));
  EXPECT_FALSE(direct(3, 5).equals(direct(4, 5), false));
  EXPECT_TRUE(direct(0, 5).equals(direct(0, 5), true));
  EXPECT_TRUE(direct(0, 5).equals(direct(0, 6), true));  // both empty
  EXPECT_TRUE(direct(123, 5).equals(direct(123, 5), true));

  fref a = direct(3, 5), b = direct(3, 5);
  a.setDataFile(reinterpret_cast<dmfile*>(0x100));
  EXPECT_FALSE(a.equals(b, true));  // file classes must share the data file
  b.setDataFile(a.dataFile());
  EXPECT_TRUE(a.equals(b, true));
  b.scope.owner = reinterpret_cast<tqappfile*>(0x10);
  EXPECT_FALSE(a.equals(b, true));

  fref c = direct(127, 1), d = direct(127, 1);
  d.scope.classWord = 2;
  EXPECT_FALSE(c.equals(d, true));
  EXPECT_THROW(direct(125, 1).equals(direct(125, 1), true), VLODBCexception);

  // One side through an item: compared with what the item resolves to, not strictly.
  frefscope scope;
  fref viaItem;
  viaItem.setItem(scope, new fakeItem(101, 5, true), true, false);
  EXPECT_TRUE(viaItem.equals(direct(112, 5), true));
  EXPECT_TRUE(direct(112, 5).equals(viaItem, true));
  // Both through items: the items decide.
  fref other;
  other.setItem(scope, new fakeItem(101, 5, false), true, false);
  EXPECT_TRUE(viaItem.equals(other, true));

  EXPECT_TRUE(frefSameScope(scope, 101, scope, 110));
  EXPECT_FALSE(frefSameScope(scope, 3, scope, 4));
  frefscope elsewhere;
  elsewhere.owner = reinterpret_cast<tqappfile*>(0x10);
  EXPECT_FALSE(frefSameScope(scope, 3, elsewhere, 3));
  EXPECT_TRUE(frefSameScope(scope, 119, elsewhere, 119));
}

TEST_F(FrefTest, FromText) {
  frefscope scope;
  int32_t position, length;
  fref r;
  // Without a channel no name resolves and without a notation layer nothing parses.
  withoutLaterLayers();
  EXPECT_THROW(r.fromText(scope, csAnsi, reinterpret_cast<const uint8_t*>("x"), 1, position,
                          length, false).ignore(),
               VLODBCexception);
  // A channel that knows #S and a notation layer that parses three characters.
  struct namesAndNotation : defaultNotationServices {
    bool resolveName(const frefscope&, uint8_t, const uint8_t* text, int32_t n,
                     fref& out) override {
      if (n == 2 && text[0] == '#' && text[1] == 'S') {
        out.setDirect(101, 1);
        return true;
      }
      return false;
    }
    errnum parseNotation(const frefscope&, uint8_t, const uint8_t*, int32_t n,
                         engineOwned<tqiItem>& item, int32_t& stop) override {
      item.reset(new fakeItem(2, 3, true));
      stop = n > 3 ? 3 : n;
      return 0;
    }
  } notation;
  scopedEngineServices installed({nullptr, nullptr, &notation, nullptr});
  EXPECT_EQ(r.fromText(scope, csAnsi, reinterpret_cast<const uint8_t*>("#S"), 2, position,
                       length, false),
            0);
  EXPECT_EQ(r.rawGroup(), 101);
  EXPECT_EQ(r.fromText(scope, csAnsi, reinterpret_cast<const uint8_t*>("abc"), 3, position,
                       length, false),
            0);
  EXPECT_EQ(r.rawGroup(), 2);
  EXPECT_EQ(r.item(), nullptr);
  // Parsing that stops before the end: error 806 at the stop, reference emptied.
  EXPECT_EQ(r.fromText(scope, csAnsi, reinterpret_cast<const uint8_t*>("abcdef"), 6, position,
                       length, true),
            errInvalidNumberOrString);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(length, 3);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_FALSE(r.extendByAttribute());
}

}  // namespace
