// Evaluation contexts: parameters from a packed item list, the stored copy, the
// reference and byte readers, the name lists and the value items of a later layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/namelists.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/valueitems.h"
#include "engine/store/lsttype.h"

namespace {

using namespace notation;

// The kind byte of a packed item. Its top bit is clear, which leaves that bit free to mark the
// long header: 16 | 0x80 is 0x90.
constexpr std::uint8_t kindPlainText = 16;

// A packed item list of plain-text items; an item of 300 bytes takes the long header.
std::vector<std::uint8_t> packedTexts(const std::vector<std::string>& texts) {
  // The count is a single byte in front of the items, so a list built here can hold at most 255
  // texts.
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(texts.size())};
  for (const std::string& t : texts) {
    if (t.size() > 255) {
      // A length above 255 does not fit the one-byte field, so it takes two bytes, high byte
      // first. For 300 the header is 0x90, 0x01, 0x2C; an empty text gets the short header 0x10,
      // 0x00.
      out.push_back(kindPlainText | 0x80);
      out.push_back(static_cast<std::uint8_t>(t.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(t.size() & 0xff));
    } else {
      out.push_back(kindPlainText);
      out.push_back(static_cast<std::uint8_t>(t.size()));
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

std::string textOf(fval& v) {
  // The buffer is made for 255 bytes, which is why the 300-byte item below is checked through its
  // bytes and not through this helper.
  shortstr s(255, csNative);
  v.toText(s);
  return s.str();
}

TEST(EvalContext, PackedParametersAreEvaluatedOnRequest) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  const std::string longText(300, 'x');
  const auto list = packedTexts({"alpha", "", longText});
  evalContext ctx(item.get(), nullptr, list.data(), static_cast<std::int32_t>(list.size()));
  EXPECT_TRUE(ctx.hasParameters());
  EXPECT_EQ(ctx.parameterCount(), 3);
  fval v;
  // Parameters are numbered from 1, so with three items both 0 and 4 lie just outside the range
  // and are refused below.
  ASSERT_TRUE(ctx.parameterValue(1, v));
  EXPECT_EQ(textOf(v), "alpha");
  // False does not mean that the value can be ignored: after an empty item it must be of type 21.
  EXPECT_FALSE(ctx.parameterValue(2, v));  // an empty item
  EXPECT_EQ(v.type(), 21);
  EXPECT_FALSE(ctx.parameterValue(0, v));
  EXPECT_FALSE(ctx.parameterValue(4, v));
  std::vector<std::uint8_t> bytes;
  int kind = 0;
  ASSERT_TRUE(ctx.parameterBytes(3, bytes, kind));
  // The kind comes back without the long-header bit: 16, although the stored byte is 0x90.
  EXPECT_EQ(kind, kindPlainText);
  EXPECT_EQ(bytes.size(), 300u);
  EXPECT_FALSE(ctx.parameterBytes(4, bytes, kind));
}

TEST(EvalContext, ACountBeyondTheBytesFindsNoItem) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  auto list = packedTexts({"a", "b"});
  // The count now claims three items while the bytes hold two, so the reader has to stop at the
  // end of the bytes and not trust the count.
  list[0] = 3;
  // The second item's length runs past the end: it is cut to what remains.
  list.back() = 'b';
  // This is the length byte of "b". The list becomes 3, 16, 1, 'a', 16, 40, 'b': item 2 claims 40
  // bytes but one remains, so one is returned, and item 3 has no header left to read.
  list[list.size() - 2] = 40;
  evalContext ctx(item.get(), nullptr, list.data(), static_cast<std::int32_t>(list.size()));
  std::vector<std::uint8_t> bytes;
  int kind = 0;
  ASSERT_TRUE(ctx.parameterBytes(2, bytes, kind));
  EXPECT_EQ(bytes.size(), 1u);
  EXPECT_FALSE(ctx.parameterBytes(3, bytes, kind));
}

TEST(EvalContext, StoredCopyEvaluatesItsParametersAndOwnsItsItems) {
  auto top = notationItem::make(itemKind::generic, nullptr, 0);
  // release() passes the parent to the new item, which owns it from here on; resetting the item
  // later takes the whole chain with it.
  auto item = notationItem::make(itemKind::generic, top.release(), 14);
  const auto list = packedTexts({"one", "two"});
  // Lives outside the block, so that the copy outlasts both the context it was made from and the
  // local related value.
  std::unique_ptr<evalContext> stored;
  {
    evalContext ctx(item.get(), nullptr, list.data(), static_cast<std::int32_t>(list.size()));
    fval related;
    related.setInteger(5);
    // Passes the address of a local. The copy needs a value of its own, because this one ends with
    // the block and is read through the copy as "5" afterwards.
    ctx.setRelated({item.get(), &related, 3, 4});
    stored = std::make_unique<evalContext>(ctx);
  }
  item.reset();  // the original chain goes; the copy keeps its own
  ASSERT_NE(stored->startItem(), nullptr);
  EXPECT_EQ(stored->startItem()->group(), 14);
  EXPECT_EQ(stored->parameterCount(), 2);
  fval v;
  ASSERT_TRUE(stored->parameterValue(2, v));
  EXPECT_EQ(textOf(v), "two");
  const auto related = stored->related();
  ASSERT_NE(related.item, nullptr);
  ASSERT_NE(related.value, nullptr);
  EXPECT_EQ(textOf(*related.value), "5");
  EXPECT_EQ(related.first, 3);
  EXPECT_EQ(related.second, 4);
}

TEST(EvalContext, StoredCopyOfAnEmptyParameterListKeepsIt) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  evalContext ctx(item.get());
  // An empty list differs from no list: the count is 0, yet hasParameters() is true. The copy has
  // to keep that difference.
  ctx.setEmptyParameterList();
  evalContext stored(ctx);
  EXPECT_EQ(stored.parameterCount(), 0);
  EXPECT_TRUE(stored.hasParameters());
  fval v;
  EXPECT_FALSE(stored.parameterValue(1, v));
}

TEST(EvalContext, ItemReferenceParameters) {
  auto item = notationItem::make(itemKind::generic, nullptr, 0);
  const auto list = packedTexts({"", "abc"});
  evalContext packed(item.get(), nullptr, list.data(), static_cast<std::int32_t>(list.size()));
  fref ref;
  EXPECT_TRUE(packed.parameterItemRef(1, ref));   // an empty item
  EXPECT_FALSE(packed.parameterItemRef(2, ref));  // not a reference token
  EXPECT_FALSE(packed.parameterItemRef(3, ref));

  evalContext values(item.get());
  fval number;
  number.setInteger(3);
  values.setSingleParameter(number);
  // The integer 3 is no reference, but the call still succeeds and leaves ref invalid, unlike the
  // packed text "abc" above, which fails. Callers must therefore test itemValid() as well as the
  // result.
  EXPECT_TRUE(values.parameterItemRef(1, ref));  // another type: cleared
  EXPECT_FALSE(ref.itemValid());
  EXPECT_FALSE(values.parameterItemRef(2, ref));

  frefscope scope;
  fval empty;
  empty.setEmptyString();
  values.setSingleParameter(empty);
  EXPECT_EQ(values.parameterReference(1, scope, ref), 0);
}

TEST(NameLists, WithoutItemNamesTheListsAreEmpty) {
  fval v;
  itemNamesList(30, 49, v);
  ASSERT_EQ(v.type(), 29);
  // The list travels inside the value, so an empty result is still a list object with no lines,
  // not a null pointer.
  auto* list = dynamic_cast<lsttype*>(v.heldList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind(), listText);
  EXPECT_EQ(list->linecount(), 0);
  fval w;
  libraryNamesList(nullptr, 1, w);
  EXPECT_EQ(w.type(), 29);
}

TEST(ValueItems, ValueItemsAreMadeAndAParentlessVariableNeedsItsGroup) {
  fval v;
  v.setInteger(1);
  EXPECT_TRUE(makeValueItem(v));
  EXPECT_TRUE(makeValueRefItem(v));
  // With no parent and group 0 the call must throw. Reaching the line after it is the failure, and
  // the message has to name the function that refused.
  try {
    (void)makeVariableForRef(nullptr, 0, 1);
    ADD_FAILURE() << "no stub error";
  } catch (const VLODBCexception& e) {
    EXPECT_NE(std::string(e.what()).find("tqiVar::makegroup"), std::string::npos);
  }
}

}  // namespace
