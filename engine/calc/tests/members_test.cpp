// Lists of an item's members (attributes 50 to 53), the conditional walk (54) and the
// answers about methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/notationitem.h"
#include "engine/store/lsttype.h"

namespace {

using namespace notation;

std::string textOf(fval& v) {
  shortstr s(255, csNative);
  v.toText(s);
  return s.str();
}

// A failed conversion is recorded through EXPECT_TRUE, which does not stop the test, so the caller
// still gets a number back.
std::int32_t integerOf(fval& v) {
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  EXPECT_TRUE(ok);
  return n;
}

// An owner of `count` members (items of groups 101, 102, ...): attribute 42 gives the
// first, attribute 47 the one after its parameter.
class ownerItem : public notationItem {
public:
  // The constructor is private, so owners come from here and live on the heap.
  static ownerItem* make(int count) { return new ownerItem(count); }
  // Answers just the two questions a walk over the members needs, first and next, and passes the
  // rest to attributeSwitch.
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override {
    if (attribute == 0 && subattribute == 0 && (outer == 42 || outer == 47)) {
      std::size_t next = 0;
      if (outer == 47) {
        // Parameter 1 is the member the walk stands on. Groups start at 101 for index 0, so group
        // - 100 is already the index of the following member: 101 gives 1. A missing parameter, or
        // one that holds no item, gives the size and so counts as the end.
        const fval* current = context.evaluatedParameter(1);
        auto* item = current == nullptr ? nullptr : dynamic_cast<notationItem*>(current->heldItem());
        next = item == nullptr ? members_.size() : static_cast<std::size_t>(item->group() - 100);
      }
      // With three members, the one of group 103 gives next = 3, which is past the end, and the
      // result is a null of type 33. For a real member the result gets a plain pointer, while
      // members_ keeps the owning one.
      if (next < members_.size()) result.setItemRef(members_[next].get(), false);
      else result.setNull(33, 0);
      return;
    }
    attributeSwitch(outer, attribute, subattribute, context, result);
  }

private:
  explicit ownerItem(int count) : notationItem(itemKind::generic, nullptr, 0, {}) {
    for (int i = 1; i <= count; ++i)
      members_.push_back(notationItem::make(itemKind::generic, nullptr,
                                            static_cast<std::int16_t>(100 + i)));
  }
  std::vector<itemOwned> members_;
};

// The values are held by unique_ptr because askMembers moves the whole vector into the evaluation
// context.
std::vector<std::unique_ptr<fval>> integers(std::initializer_list<std::int32_t> numbers) {
  std::vector<std::unique_ptr<fval>> out;
  for (const std::int32_t n : numbers) {
    out.push_back(std::make_unique<fval>());
    out.back()->setInteger(n);
  }
  return out;
}

// Attribute c of the owner's attribute item c with the given parameters.
void askMembers(ownerItem* owner, std::int32_t c, std::vector<std::unique_ptr<fval>> params,
                fval& result) {
  itemOwned attribute = owner->makeAttributeItem(c, true);
  // ASSERT_TRUE needs a function returning void, which is why the result is passed by reference. A
  // failure here leaves askMembers but not the calling test, which then sees an unchanged result.
  ASSERT_TRUE(attribute);
  evalContext ctx(attribute.get());
  // The parameters have to be in the context before the evaluation, which reads them from there.
  ctx.setParameterValues(std::move(params));
  attribute->evalAttributeWith(0, 0, 0, ctx, result);
}

// Parameters 7 and 8 give two columns and the three members give three lines. The parameter's
// value is repeated on each line, so column 2 holds 8 throughout.
TEST(Members, Attribute50BuildsAListWithAColumnPerParameter) {
  fval v;
  askMembers(ownerItem::make(3), 50, integers({7, 8}), v);
  auto* list = dynamic_cast<lsttype*>(v.heldList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->colcount(), 2);
  EXPECT_EQ(list->linecount(), 3);
  for (std::int32_t line = 1; line <= 3; ++line) {
    fval* cell = list->getcell(line, 2, false);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(textOf(*cell), "8");
  }
}

// Although one parameter is given, no column is made when there is no member to evaluate it for.
// The count, attribute 53, is 0 for the same kind of owner.
TEST(Members, Attribute50WithoutMembersIsAnEmptyListWithoutColumns) {
  fval v;
  askMembers(ownerItem::make(0), 50, integers({1}), v);
  auto* list = dynamic_cast<lsttype*>(v.heldList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->colcount(), 0);
  EXPECT_EQ(list->linecount(), 0);
  fval n;
  askMembers(ownerItem::make(0), 53, {}, n);
  EXPECT_EQ(integerOf(n), 0);
}

// The list starts with one integer column and one line holding -1. That value marks the old line,
// so the tests can see on which side of it new lines land.
class namedListTest : public ::testing::Test {
protected:
  void SetUp() override {
    errnum status = 0;
    list_.reset(memNew<lsttype>(listVariable, status));
    ASSERT_EQ(status, 0);
    ftyp type;
    type.type = ftInteger;
    int column = 0;
    ASSERT_EQ(list_->addcolumn(column, nullptr, type, nullptr, nullptr, false), 0);
    std::int32_t line = 0;
    ASSERT_EQ(list_->addline(line), 0);
    fval old;
    old.setInteger(-1);
    list_->setcellvalue(1, 1, old);
  }
  std::vector<std::unique_ptr<fval>> parameters(std::initializer_list<std::int32_t> rest) {
    std::vector<std::unique_ptr<fval>> out;
    out.push_back(std::make_unique<fval>());
    // The list goes in as parameter 1 by plain pointer and list_ still owns it, so the tests can
    // read it after the context is gone. The numbers follow from parameter 2 on.
    out.back()->setList(list_.get(), false, false);
    for (auto& p : integers(rest)) out.push_back(std::move(p));
    return out;
  }
  // Joins the first column from top to bottom with a space after each cell, so the expected texts
  // end in a space. A missing cell shows as a question mark.
  std::string column() {
    std::string s;
    for (std::int32_t line = 1; line <= list_->linecount(); ++line) {
      fval* cell = list_->getcell(line, 1, false);
      s += (cell == nullptr ? std::string("?") : textOf(*cell)) + " ";
    }
    return s;
  }
  memPtr<lsttype> list_;
};

TEST_F(namedListTest, Attribute51AddsLinesAtTheEnd) {
  fval v;
  // Parameter 3 has no column of its own: the column count cuts it off.
  askMembers(ownerItem::make(2), 51, parameters({9, 10}), v);
  // The answer 1 reports success and is not a line count: two members added two lines.
  EXPECT_EQ(integerOf(v), 1);
  EXPECT_EQ(column(), "-1 9 9 ");
}

TEST_F(namedListTest, Attribute52InsertsFromLineOneBelowOne) {
  fval v;
  askMembers(ownerItem::make(2), 52, parameters({-5, 4}), v);
  EXPECT_EQ(integerOf(v), 1);
  EXPECT_EQ(column(), "4 4 -1 ");
}

// Parameter 1 is the integer 3 instead of a list, so there is nothing to add to and the answer is
// 0.
TEST(Members, Attribute51WithoutAListAnswersZero) {
  fval v;
  askMembers(ownerItem::make(2), 51, integers({3, 4}), v);
  EXPECT_EQ(integerOf(v), 0);
}

// Attribute 54 counts the members for which its second parameter is not zero: with 0 none of the
// four count, with 5 all of them do.
TEST(Members, CountAndConditionalWalk) {
  fval count;
  askMembers(ownerItem::make(4), 53, {}, count);
  EXPECT_EQ(integerOf(count), 4);
  fval none;
  askMembers(ownerItem::make(4), 54, integers({1, 0}), none);
  EXPECT_EQ(integerOf(none), 0);
  fval all;
  askMembers(ownerItem::make(4), 54, integers({1, 5}), all);
  EXPECT_EQ(integerOf(all), 4);
}

TEST(MethodAttribute, AnswersByQuestion) {
  struct row {
    // The class word packs two numbers: 0x0302 answers 2 from its low byte for 44/7 and 3 from its
    // high byte for 44/8 and 45/7. The answer 0x34 is the low byte of the 0x1234 passed below, and
    // 19 for 41/5 equals the first argument.
    std::int32_t classWord, b, c, answer;
  };
  for (const row r : {row{0x0302, 44, 7, 2}, row{0x0302, 44, 8, 3}, row{0x0302, 45, 7, 3},
                      row{127, 46, 8, 1000}, row{5, 55, 7, 5}, row{0, 41, 4, 33},
                      row{0, 41, 5, 19}, row{0, 0, 5, 0}, row{0, 41, 6, 0},
                      row{0, 42, 11, 0x34}, row{0, 56, 11, 0x34}, row{0, 26, 26, 1}}) {
    SCOPED_TRACE(std::to_string(r.b) + "/" + std::to_string(r.c));
    auto item = notationItem::make(itemKind::generic, nullptr, 0);
    evalContext ctx(item.get());
    fval v;
    item->methodAttribute(19, r.classWord, 0x1234, 0, 0, r.b, r.c, ctx, v);
    EXPECT_EQ(integerOf(v), r.answer);
  }
}

TEST(MethodAttribute, HelpWithoutAttributeTextsIsEmpty) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  evalContext ctx(item.get());
  fval v;
  item->methodAttribute(0, 0, 0, 45, 0, 45, 2, ctx, v);
  // The answer is an empty text with its type set, not a value without a type.
  EXPECT_EQ(v.type(), 21);
  EXPECT_EQ(textOf(v), "");
}

}  // namespace
