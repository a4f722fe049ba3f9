// The value operations of notation items: the value of an item, assignment, the type
// of its value, the data file of a chain, and the reverse of the type attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/calc/datafileitem.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/typeattributes.h"

namespace {

using namespace notation;

// The result is limited to 255 characters by the buffer; the values in these tests are far
// shorter.
std::string textOf(fval& v) {
  shortstr s(255, csNative);
  v.toText(s);
  return s.str();
}

// An item that stands for an integer field: its value is `value`, attribute 9 stores
// its single parameter, and the type attributes describe an integer.
class cellItem : public notationItem {
public:
  static itemOwned make(notationItem* parent) { return itemOwned(new cellItem(parent)); }
  // Three zeros ask for the item's own value. Assignment and the type attributes are answered
  // here, and other requests go on to the base class.
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override {
    // Noted before any branch, so a test can check that the caller's reference arrives whichever
    // request was made.
    seenReference = context.reference();
    if (outer == 0 && attribute == 0 && subattribute == 0) {
      result.setInteger(value);
      return;
    }
    if (outer == attrAssign) {
      bool ok = false;
      fval p;
      (void)context.parameterValue(1, p);
      // The new value comes in as parameter 1 of the request, not through result, which carries
      // just the answer 1.
      value = p.toInteger(ok);
      result.setInteger(1);
      return;
    }
    if (outer == attrType || outer == attrSubtype || outer == attrLength) {
      // Describes type 26 without a subtype or length. typeOf has to turn these separate answers
      // back into one integer descriptor.
      typeAttributeOf(outer, 26, 0, 0, {}, result);
      return;
    }
    attributeSwitch(outer, attribute, subattribute, context, result);
  }
  std::int32_t value = 42;
  const fref* seenReference = nullptr;

private:
  explicit cellItem(notationItem* parent) : notationItem(itemKind::variable, parent, 0, {}) {}
};

TEST(NotationValue, ValueOfAResolvedItemConvertedAsWanted) {
  auto item = cellItem::make(nullptr);
  // The owner is typed as the base class; this pointer gives access to value and seenReference
  // while the owner keeps the item.
  auto* cell = static_cast<cellItem*>(item.get());
  fref ref;
  attributeRequest request;
  request.reference = &ref;
  fval v;
  item->evalRef(request, v);
  EXPECT_EQ(v.type(), ftInteger);
  EXPECT_EQ(textOf(v), "42");
  // Compares addresses: the context must carry the caller's own reference, not a copy of it.
  EXPECT_EQ(cell->seenReference, &ref);

  // The stored integer is turned into the text "42" and then cut to one character, leaving "4".
  request.wantedType = ftChar;
  request.wantedLength = 1;
  fval t;
  item->evalRef(request, t);
  EXPECT_EQ(t.type(), ftChar);
  EXPECT_EQ(textOf(t), "4");  // cut to the wanted length
}

TEST(NotationValue, AFailedResolutionGivesAnEmptyCharacterValue) {
  // Group 62 is not an attribute of a plain item: the chain cannot be resolved.
  auto top = notationItem::make(itemKind::generic, nullptr, 0);
  auto leaf = notationItem::make(itemKind::generic, top.release(), 62);
  ASSERT_FALSE(leaf->checkUpChain());
  fval v;
  // Starts as an integer so that the checks below show evalRef replacing both type and content
  // when it fails, rather than leaving the old value.
  v.setInteger(7);
  leaf->evalRef(attributeRequest{}, v);
  EXPECT_EQ(v.type(), ftChar);
  EXPECT_EQ(textOf(v), "");
  itemOwned resolved;
  // Despite returning false it fills the output with an item, so a caller has to go by the return
  // value and not by whether an item is there. The item is marked as an orphan.
  EXPECT_FALSE(leaf->buildPath(resolved, true));
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isOrphan());
}

TEST(NotationValue, AssignGoesThroughAttributeNine) {
  auto item = cellItem::make(nullptr);
  fval v;
  v.setInteger(1234);
  // The item receives the value as a parameter of attribute 9, and cellItem stores it from there:
  // 1234 in, 1234 kept.
  item->assign(nullptr, v, 1);
  EXPECT_EQ(static_cast<cellItem*>(item.get())->value, 1234);
}

TEST(NotationValue, TypeOfFoldsTheTypeAttributes) {
  auto item = cellItem::make(nullptr);
  ftyp type;
  // Filled beforehand, because an integer has no class name and typeOf must clear what an earlier
  // call left.
  std::string className = "stale";
  item->typeOf(nullptr, type, className, 1);
  EXPECT_EQ(type.type, ftInteger);
  EXPECT_EQ(type.subtype, 0);
  EXPECT_EQ(className, "");
}

TEST(NotationValue, DataFileItemsAreInsertedOnceAndHidden) {
  auto top = notationItem::make(itemKind::generic, nullptr, 0);
  // Kept as a plain pointer because the owner gives the item up to mid on the next line; it stays
  // valid while leaf lives.
  auto* topItem = top.get();
  auto mid = notationItem::make(itemKind::generic, top.release(), 14);
  auto leaf = notationItem::make(itemKind::generic, mid.release(), 1);
  std::string before;
  leaf->evalPath(before, false, true);
  std::int32_t lengthBefore = 0;
  // Path text and token length are taken before the insertion, to compare with the chain once the
  // data file item is in it.
  ASSERT_TRUE(leaf->toTokens(nullptr, 4096, lengthBefore));

  auto* file = reinterpret_cast<dmfile*>(topItem);  // only compared, never read
  leaf->attachDataFile(file);
  notationItem* inserted = leaf->ancestorOfKind(itemKind::dataFile);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(static_cast<dataFileItem*>(inserted)->file(), file);
  // Above the last item walked: the top of the chain.
  EXPECT_EQ(topItem->liveParent(), inserted);
  EXPECT_EQ(inserted->liveParent(), nullptr);
  leaf->attachDataFile(file);  // already there: nothing changes
  EXPECT_EQ(topItem->liveParent(), inserted);
  EXPECT_EQ(inserted->liveParent(), nullptr);

  std::string after;
  leaf->evalPath(after, false, true);
  EXPECT_EQ(after, before);
  std::int32_t lengthAfter = 0;
  ASSERT_TRUE(leaf->toTokens(nullptr, 4096, lengthAfter));
  // The inserted item adds nothing to the tokens or to the path text, so stored paths don't change
  // when a file is attached.
  EXPECT_EQ(lengthAfter, lengthBefore);
  // No channel is open: the file is not one of its open files.
  EXPECT_EQ(leaf->dataFileOf(), nullptr);
  EXPECT_FALSE(isOpenDataFile(file));
}

TEST(NotationValue, DataFileWalkStopsAtRootItems) {
  auto root = notationItem::make(itemKind::generic, nullptr, 60);
  // Taken before release hands the root to the leaf.
  auto* rootItem = root.get();
  auto leaf = notationItem::make(itemKind::generic, root.release(), 1);
  auto* file = reinterpret_cast<dmfile*>(rootItem);
  leaf->attachDataFile(file);
  // The walk stops at the group-60 item: the new item goes directly above the leaf.
  notationItem* inserted = leaf->liveParent();
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->itemClass(), itemKind::dataFile);
  // The old parent moves above the new item, so the chain reads leaf, data file, root, and the
  // root is still owned.
  EXPECT_EQ(inserted->liveParent(), rootItem);
}

TEST(TypeAttributes, ValuesFoldBackIntoTheDescriptor) {
  struct row {
    std::int32_t attribute, startType, startSubtype, value;
    bool ok;
    std::int32_t type, subtype, length;
  };
  // Attribute 6 acts according to the type. For type 23 it replaces the part of the subtype above
  // the low three bits: 0x2C with 3 becomes 3 * 8 + 4 = 28. For 21 and 28 it sets the length,
  // where -3 becomes 0 and 20000000 is held at 10000000. Attribute 7 changes nothing and still
  // succeeds.
  for (const row r : {
           row{4, 21, 0, 429, true, 29, 3, 0},     // a list with subtype 3
           row{4, 21, 0, 26, true, 26, 0, 0},
           row{5, 23, 0, 1005, true, 23, 44, 0},   // 1000 + n: 8n + 4
           row{5, 23, 0, 7, true, 23, 7, 0},
           row{5, 23, 0, 2000, true, 23, 0, 0},
           row{6, 23, 0x2C, 3, true, 23, 28, 0},
           row{6, 23, 0x2C, 0, true, 23, 4, 0},
           row{6, 21, 0, -3, true, 21, 0, 0},
           row{6, 21, 0, 80, true, 21, 0, 80},
           row{6, 28, 0, 20000000, true, 28, 0, 10000000},
           row{5, 33, 19, 5, true, 33, 0, 0},
           row{7, 21, 0, 5, true, 21, 0, 0},
       }) {
    SCOPED_TRACE(std::to_string(r.attribute) + "/" + std::to_string(r.value));
    ftyp t;
    t.type = r.startType;
    t.subtype = static_cast<std::uint8_t>(r.startSubtype);
    fval v;
    v.setInteger(r.value);
    std::string className;
    EXPECT_EQ(typeFromAttributeValue(r.attribute, v, t, className), r.ok);
    EXPECT_EQ(t.type, r.type);
    EXPECT_EQ(t.subtype, r.subtype);
    EXPECT_EQ(t.length, r.length);
  }
}

TEST(TypeAttributes, TextThatNamesNoItemIsRefused) {
  ftyp t;
  t.type = ftChar;
  fval v;
  v.setChars(csNative, "nonsense", 8);
  std::string className;
  // Refusal leaves the descriptor as it was, so a caller's type survives a bad value.
  EXPECT_FALSE(typeFromAttributeValue(4, v, t, className));
  EXPECT_EQ(t.type, ftChar);
}

TEST(TypeAttributes, RoundTripThroughTheAttributeValues) {
  struct row {
    std::int32_t type, subtype, length;
  };
  for (const row r : {row{29, 3, 0}, row{21, 0, 80}, row{23, 0x2C, 0}, row{26, 0, 0}}) {
    SCOPED_TRACE(std::to_string(r.type));
    ftyp in;
    in.type = r.type;
    in.subtype = static_cast<std::uint8_t>(r.subtype);
    in.length = r.length;
    // One descriptor is kept across the attributes, so each value is folded onto what the earlier
    // ones produced.
    ftyp out;
    std::string className;
    // The type attribute 4 has to come first, because 5 and 6 are read according to the type
    // already in the descriptor.
    for (const std::int32_t attribute : {4, 5, 6}) {
      // A list's subtype travels in its type attribute alone.
      if (r.type == 29 && attribute != 4) continue;
      fval v;
      typeAttributeValue(attribute, in, {}, v);
      ASSERT_TRUE(typeFromAttributeValue(attribute, v, out, className));
    }
    EXPECT_EQ(out.type, in.type);
    EXPECT_EQ(out.subtype, in.subtype);
    EXPECT_EQ(out.length, in.length);
  }
}

}  // namespace
