// Parameter records, sort fields and sort orders, reference lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/params.h"
#include "valuefakes.h"

using namespace fakes;

namespace {

class ParamsTest : public ValueTest {};

// The array also holds a terminating zero, so the tests pass the length 3 themselves.
const uint8_t calcText[] = "1+2";

TEST_F(ParamsTest, ParameterRecordData) {
  parmrec p;
  frefscope scope;
  scope.classWord = 7;
  p.set(scope, 1, calcText, 3, 11, 12, 13);
  ASSERT_NE(p.data, nullptr);
  EXPECT_NE(p.data.get(), calcText);  // a copy of its own
  EXPECT_EQ(std::memcmp(p.data.get(), "1+2", 3), 0);
  EXPECT_EQ(p.length, 3);
  EXPECT_EQ(p.scope.classWord, 7);
  EXPECT_EQ(p.word, 11);
  EXPECT_EQ(p.value, 12);
  EXPECT_EQ(p.word2, 13);

  // Setting from its own data keeps the bytes.
  p.set(scope, 1, p.data.get() + 2, 1, 0, 0, 0);
  EXPECT_EQ(p.length, 1);
  // The source pointed into the block that set replaces, so the byte has to be copied before the
  // old block is released.
  EXPECT_EQ(p.data.get()[0], '2');

  // Length 0 stores no data, and evaluating gives an empty value.
  p.set(scope, 1, calcText, 0, 0, 0, 0);
  EXPECT_EQ(p.data, nullptr);
  fval v;
  // A value is put in first so that the empty type afterwards shows that evaluate really reset it.
  // With no data this works without a calculation layer, while a record with text raises in the
  // next test.
  v.setInteger(5);
  p.evaluate(nullptr, v);
  EXPECT_EQ(v.type(), ftEmpty);

  parmrec q;
  p.set(scope, 2, calcText, 3, 1, 2, 3);
  // The copy gets a block of its own, so either record can be changed or destroyed without
  // touching the other.
  q.assign(p);
  EXPECT_NE(q.data.get(), p.data.get());
  EXPECT_EQ(std::memcmp(q.data.get(), p.data.get(), 3), 0);
  EXPECT_EQ(q.kind, 2);
  q.clearWords();
  EXPECT_EQ(q.word, 0);
  EXPECT_EQ(q.value, 0);
  EXPECT_EQ(q.word2, 0);

  // From a memory cursor, bounded by its block.
  memhandle h;
  h.setSize(8, 0);
  std::memcpy(h.data(), "ABCDEFGH", 8);
  q.setFromCursor(scope, 1, memcursor(h, 6), 100, 0, 0, 0);
  // The cursor stands at 6 in a block of 8, so of the 100 bytes asked for only "GH" is there. The
  // length may come out up to 4 larger than that, which is why only two bytes are compared.
  EXPECT_LE(q.length, 2 + 4);  // never beyond the block
  EXPECT_EQ(std::memcmp(q.data.get(), "GH", 2), 0);
}

TEST_F(ParamsTest, TheCalculationLayerEvaluatesAndPrints) {
  parmrec p;
  p.set(frefscope(), 1, calcText, 3, 0, 0, 0);
  fval v;
  EXPECT_THROW(p.evaluate(nullptr, v), VLODBCexception);  // no calculation layer yet
  EXPECT_THROW(p.textValue(v), VLODBCexception);
  EXPECT_THROW(p.precompileData(nullptr), VLODBCexception);

  struct calculationLayer : defaultParameterServices {
    void evaluate(void*, int kind, const uint8_t* data, int32_t length, int32_t, int16_t,
                  fval& out) override {
      // Mixes kind, length and first digit into one number so that a wrong argument shows: kind 1,
      // length 3 and '1' give 100 + 3 + 1 = 104.
      out.setInteger(kind * 100 + length + (data[0] - '0'));
    }
    void printByKind(const frefscope&, int, const uint8_t* data, int32_t length,
                     memhandle& out) override {
      out.setSize(length, 0);
      std::memcpy(out.data(), data, static_cast<size_t>(length));
      out.setUsed(length);
    }
    // Kind and length are references: the layer rewrites both along with the block it returns, and
    // the record must take over all three together or its length would not fit its data.
    memPtr<uint8_t> precompile(void*, int& kind, const uint8_t*, int32_t& length) override {
      kind = 5;
      length = 2;
      memPtr<uint8_t> block(static_cast<uint8_t*>(memAlloc(2)));
      block.get()[0] = 'P';
      block.get()[1] = 'C';
      return block;
    }
  } calculation;
  // Declared after the calculation object, so it is destroyed first and the services never point
  // at a dead layer.
  scopedEngineServices installed({nullptr, nullptr, nullptr, &calculation});
  p.evaluate(nullptr, v);
  EXPECT_EQ(v.getInteger(), 104);
  p.textValue(v);
  EXPECT_EQ(dataOf(v), "1+2");
  EXPECT_EQ(v.charset(), csAnsi);
  p.precompileData(nullptr);
  EXPECT_EQ(p.kind, 5);
  EXPECT_EQ(p.length, 2);
  EXPECT_EQ(std::memcmp(p.data.get(), "PC", 2), 0);
  // The kind is now 5 and the data is "PC", which must not come out as text, so the value is set
  // to an empty string instead of keeping "1+2".
  p.textValue(v);  // not a calculation text any more
  EXPECT_EQ(dataOf(v), "");
}

TEST_F(ParamsTest, SortFields) {
  auto* calc = memNew<parmrec>();
  calc->set(frefscope(), 1, calcText, 3, 0, 0, 0);
  sortfld owner;
  owner.ref.setDirect(3, 4);
  owner.flags[1] = 9;
  owner.words[2][1] = 77;
  // With true the sort field takes over the record and frees it; the test must not free calc
  // itself.
  owner.setCalc(calc, true);

  {
    // An owned calculation is copied into a record of the copy's own.
    sortfld copy;
    copy.assign(owner);
    ASSERT_NE(copy.calc, nullptr);
    EXPECT_NE(copy.calc, calc);
    EXPECT_TRUE(copy.ownsCalc);
    EXPECT_EQ(copy.ref.rawGroup(), 3);
    EXPECT_EQ(copy.flags[1], 9);
    EXPECT_EQ(copy.words[2][1], 77);
  }
  {
    // A borrowed calculation is shared; destroying the copy does not free it.
    sortfld borrower;
    // With false the record still belongs to owner. Both borrower and copy end with this block,
    // and the length read after it would touch freed memory if either had released it.
    borrower.setCalc(calc, false);
    sortfld copy;
    copy.assign(borrower);
    EXPECT_EQ(copy.calc, calc);
    EXPECT_FALSE(copy.ownsCalc);
  }
  EXPECT_EQ(calc->length, 3);  // still alive

  // A reference through an owned item is duplicated by the copy.
  sortfld withItem;
  withItem.ref.setItem(frefscope(), new fakeItem(1, 1, false), true, false);
  sortfld itemCopy;
  itemCopy.assign(withItem);
  EXPECT_NE(itemCopy.ref.item(), withItem.ref.item());
  // One item belongs to withItem and one to itemCopy; sharing a single item would give 1 here and
  // two owners for it.
  EXPECT_EQ(liveCount(cItem), 2);

  // This frees the calculation, so calc must not be used from here on.
  owner.clear();
  EXPECT_EQ(owner.calc, nullptr);
  EXPECT_EQ(owner.flags[1], 0);
  EXPECT_EQ(owner.ref.rawGroup(), 0);
  owner.assign(owner);  // itself: nothing happens
}

TEST_F(ParamsTest, SortSpecifications) {
  sortspec spec;
  spec.count = 2;
  // Entry 0 gets recognisable values so that the checks below notice if assign or clear ever
  // writes to it; the sort fields in use start at index 1.
  spec.fields[0].ref.setDirect(99, 1);
  spec.fields[0].flags[0] = 5;
  spec.fields[1].ref.setDirect(3, 1);
  spec.fields[2].ref.setDirect(3, 2);
  auto* calc = memNew<parmrec>();
  calc->set(frefscope(), 1, calcText, 3, 0, 0, 0);
  spec.fields[2].setCalc(calc, true);

  sortspec copy;
  // A different value from the 99 in spec, so copying entry 0 by mistake would show.
  copy.fields[0].ref.setDirect(42, 42);
  copy.assign(spec);
  EXPECT_EQ(copy.count, 2);
  EXPECT_EQ(copy.fields[1].ref.rawGroup(), 3);
  EXPECT_EQ(copy.fields[2].ref.rawNumber(), 2);
  EXPECT_NE(copy.fields[2].calc, calc);
  EXPECT_EQ(copy.fields[0].ref.rawGroup(), 42);  // entry 0 is never touched

  spec.clear();
  EXPECT_EQ(spec.count, 0);
  EXPECT_EQ(spec.fields[1].ref.rawGroup(), 0);
  EXPECT_EQ(spec.fields[2].calc, nullptr);
  EXPECT_EQ(spec.fields[0].ref.rawGroup(), 99);  // entry 0 left as it was
  EXPECT_EQ(spec.fields[0].flags[0], 5);
}

TEST_F(ParamsTest, ReferenceLists) {
  frefList list;
  list.head.setDirect(1, 1);
  list.refs[3].setItem(frefscope(), new fakeItem(2, 2, false), true, false);
  list.count = 4;
  list.flag = 1;
  frefList copy;
  copy.assign(list);
  EXPECT_EQ(copy.count, 4);
  EXPECT_EQ(copy.flag, 1);
  EXPECT_EQ(copy.head.rawGroup(), 1);
  EXPECT_NE(copy.refs[3].item(), nullptr);
  EXPECT_NE(copy.refs[3].item(), list.refs[3].item());
  // Clearing the source frees only its own item. The one held by copy stays alive, which leaves a
  // live count of 1.
  list.clear();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.refs[3].item(), nullptr);
  EXPECT_EQ(liveCount(cItem), 1);
  // Calling init on a list that is in use has to release what it holds, not just overwrite the
  // fields, or the last item would leak.
  copy.init();
  EXPECT_EQ(liveCount(cItem), 0);
}

}  // namespace

TEST(parmrecWords, TheThirdWordIsSetOnlyFirst) {
  parmrec p;
  p.setThirdWordIfFirst(5);
  EXPECT_EQ(p.word2, 5);
  // The word already holds 5, so 9 is ignored. Only after clearWords has put it back to 0 is a new
  // value accepted.
  p.setThirdWordIfFirst(9);
  EXPECT_EQ(p.word2, 5);
  p.clearWords();
  EXPECT_EQ(p.word2, 0);
  p.setThirdWordIfFirst(9);
  EXPECT_EQ(p.word2, 9);
}
