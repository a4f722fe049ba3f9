// Attribute dispatch: the answers every notation item gives by attribute number, and
// the member walks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/fval.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/notationitem.h"

namespace {

using namespace notation;

// The conversion is checked here, so callers compare only the number. A failed conversion marks
// the test as failed but still returns n, and the caller's own comparison runs as well.
std::int32_t integerOf(fval& v) {
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  EXPECT_TRUE(ok);
  return n;
}

// Both numbers of a row decide the answer: with 4 as the second, 0 gives 126, 1 gives 21 and 18
// gives 33.
TEST(AttributeDispatch, IntegerAnswersByNumber) {
  struct row {
    std::int32_t b, c, answer;
  };
  for (const row r : {row{1, 4, 21}, row{1, 6, 255}, row{0, 4, 126}, row{2, 6, 10000000},
                      row{18, 4, 33}, row{18, 5, 19}, row{28, 5, 52}, row{50, 4, 29},
                      row{49, 4, 1}, row{45, 7, 1}, row{45, 8, 999}, row{610, 8, 9},
                      row{5, 9, 0}, row{5, 49, 0}, row{5, 26, 1}, row{60, 12, 1},
                      row{61, 12, 0}, row{44, 11, 0}, row{50, 11, 0}, row{7, 11, 1},
                      row{9, 11, 0}}) {
    SCOPED_TRACE(std::to_string(r.b) + "/" + std::to_string(r.c));
    // The item is made alike for each row, with group 0, so the differing answers can only come
    // from the two numbers passed to attributeSwitch.
    auto item = notationItem::make(itemKind::generic, nullptr, 0);
    evalContext ctx(item.get());
    fval v;
    item->attributeSwitch(0, r.b, r.c, ctx, v);
    // The type is pinned apart from the number, so a right value held in another type still fails.
    EXPECT_EQ(v.type(), 26);
    EXPECT_EQ(integerOf(v), r.answer);
  }
}

TEST(AttributeDispatch, TextAndNullAnswers) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  evalContext ctx(item.get());
  for (std::int32_t c : {1, 2, 22, 27, 32, 39, 500}) {
    SCOPED_TRACE(c);
    fval v;
    item->attributeSwitch(0, 5, c, ctx, v);
    EXPECT_EQ(v.type(), 21);
    EXPECT_EQ(v.dataLength(), 0);
  }
  // These numbers answer with a reference that holds no item, which is a different result from the
  // empty text above: type 33 rather than 21.
  for (std::int32_t c : {13, 17, 24, 40, 48, 830, 18}) {
    SCOPED_TRACE(c);
    fval v;
    item->attributeSwitch(0, 5, c, ctx, v);
    EXPECT_EQ(v.type(), 33);
    EXPECT_EQ(v.heldItem(), nullptr);
  }
}

TEST(AttributeDispatch, AttributeOneOfAGroupZeroItemIsEmpty) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  evalContext ctx(item.get());
  fval v;
  item->evalAttributeWith(1, 0, 0, ctx, v);
  EXPECT_EQ(v.type(), 21);
  EXPECT_EQ(v.dataLength(), 0);
}

// Positions count from 1. For an owner of group 350, position 1 names group 1 and position 44
// names group 620, while 0, 45 and -3 lie outside the table and give a null reference, not an
// error.
TEST(AttributeDispatch, Attribute15NamesTheOwnersTableEntries) {
  struct row {
    std::int32_t parameter;
    std::int32_t group;  // 0: a null reference
  };
  for (const row r : {row{0, 0}, row{1, 1}, row{44, 620}, row{45, 0}, row{-3, 0}}) {
    SCOPED_TRACE(r.parameter);
    // The test keeps just a raw pointer and never deletes the owner, so the owner's life rests on
    // the attribute item built from it. The pointer is needed below to tell the owner from its
    // copy.
    notationItem* owner = notationItem::make(itemKind::generic, nullptr, 350).release();
    itemOwned attribute = owner->makeAttributeItem(15, true);
    ASSERT_TRUE(attribute);
    evalContext ctx(attribute.get());
    fval parameter;
    parameter.setInteger(r.parameter);
    // The position reaches the attribute through the context, so it has to be set before the
    // evaluation.
    ctx.setSingleParameter(parameter);
    fval v;
    attribute->evalAttributeWith(0, 0, 0, ctx, v);
    EXPECT_EQ(v.type(), 33);
    auto* named = dynamic_cast<notationItem*>(v.heldItem());
    if (r.group == 0) {
      EXPECT_EQ(named, nullptr);
    } else {
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->group(), r.group);
      ASSERT_NE(named->liveParent(), nullptr);
      EXPECT_NE(named->liveParent(), owner);  // a copy of the owner
      EXPECT_EQ(named->liveParent()->group(), 350);
    }
  }
}

// No parameter is set here: the count depends on the owner alone, and an owner of group 784 gives
// 55.
TEST(AttributeDispatch, Attribute14IsTheOwnersTableCount) {
  notationItem* owner = notationItem::make(itemKind::generic, nullptr, 784).release();
  itemOwned attribute = owner->makeAttributeItem(14, true);
  evalContext ctx(attribute.get());
  fval v;
  attribute->evalAttributeWith(0, 0, 0, ctx, v);
  EXPECT_EQ(integerOf(v), 55);
}

TEST(AttributeDispatch, MembersOfAnOwnerWithoutMembers) {
  for (std::int32_t c : {53, 54}) {
    SCOPED_TRACE(c);
    notationItem* owner = notationItem::make(itemKind::generic, nullptr, 0).release();
    itemOwned attribute = owner->makeAttributeItem(c, true);
    evalContext ctx(attribute.get());
    fval parameter;
    parameter.setInteger(1);
    ctx.setSingleParameter(parameter);
    fval v;
    attribute->evalAttributeWith(0, 0, 0, ctx, v);
    EXPECT_EQ(integerOf(v), 0);
  }
  // Without an owner: 50 an empty list value, 53 zero.
  auto lone = notationItem::make(itemKind::generic, nullptr, 50);
  evalContext ctx(lone.get());
  fval list;
  // Asked directly of the item, with no attribute item and so no owner in between.
  lone->attributeSwitch(0, 0, 50, ctx, list);
  EXPECT_EQ(list.type(), 29);
}

// A context without parameters and one with an empty list both count 0; hasParameters is what
// tells them apart.
TEST(EvalContext, ParameterCounts) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  evalContext ctx(item.get());
  EXPECT_FALSE(ctx.hasParameters());
  EXPECT_EQ(ctx.parameterCount(), 0);
  ctx.setEmptyParameterList();
  EXPECT_TRUE(ctx.hasParameters());
  EXPECT_EQ(ctx.parameterCount(), 0);
  std::vector<std::unique_ptr<fval>> values;
  values.push_back(std::make_unique<fval>());
  values.back()->setInteger(7);
  values.push_back(std::make_unique<fval>());
  values.back()->setInteger(9);
  ctx.setParameterValues(std::move(values));
  EXPECT_EQ(ctx.parameterCount(), 2);
  // Parameters are numbered from 1, so 2 is the second value, 9. Numbers 0 and 3 fall just outside
  // the two values: parameterValue then returns false and the value is empty text.
  EXPECT_EQ(ctx.parameterInteger(2), 9);
  fval v;
  EXPECT_FALSE(ctx.parameterValue(0, v));
  EXPECT_EQ(v.type(), 21);
  EXPECT_FALSE(ctx.parameterValue(3, v));
  EXPECT_EQ(v.type(), 21);
  EXPECT_FALSE(ctx.isVariableContext());
  // The call answers false although it switches the flag on: the answer is the state before the
  // call, not the new one.
  EXPECT_FALSE(ctx.setVariableFlag(true));
  EXPECT_TRUE(ctx.isVariableContext());
}

}  // namespace

#include "engine/calc/typeattributes.h"

namespace {

using namespace notation;

// The answer can come from different arguments. Attribute 6 gives the passed length 80 for type
// 21, but 5 for type 23 with subtype 0x2C, where the length passed is 0.
TEST(TypeAttributes, AnswersByAttributeAndType) {
  struct row {
    std::int32_t attribute, type, subtype, length, answer;
  };
  for (const row r : {row{4, 29, 3, 0, 429}, row{630, 29, 255, 0, 29}, row{6, 23, 0x2C, 0, 5},
                      row{6, 21, 0, 80, 80}, row{601, 28, 0, 1000, 1000}, row{632, 26, 0, 4, 0},
                      row{5, 33, 19, 0, 19}, row{5, 22, 1, 0, 0}, row{7, 21, 0, 10, 0}}) {
    SCOPED_TRACE(std::to_string(r.attribute) + "/" + std::to_string(r.type));
    fval v;
    typeAttributeOf(r.attribute, r.type, r.subtype, r.length, {}, v);
    bool ok = false;
    // toInteger sets ok, so this comparison has to come before the check of ok.
    EXPECT_EQ(v.toInteger(ok), r.answer);
    EXPECT_TRUE(ok);
  }
}

}  // namespace
