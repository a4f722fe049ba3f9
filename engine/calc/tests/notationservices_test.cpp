// The notation services of the calculation layer: new items, token paths read back,
// notation text parsed in either character set, and the helpers around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationservices.h"

namespace {

using namespace notation;

// Registers the notation services of the calculation layer for the length of one test, so the
// tests reach them through services() as engine code does. The guard is declared after services_
// and therefore destroyed first, which keeps the registered object valid for as long as it is
// registered.
class notationServicesTest : public ::testing::Test {
protected:
  notationServicesTest() {
    engineServices parts;
    parts.notation = &services_;
    guard_ = std::make_unique<scopedEngineServices>(parts);
  }
  // Goes through services() and not through services_ directly, so the registration is exercised
  // too. On success the item is handed to the caller; stop receives the end of the notation or the
  // place of the error.
  errnum parseText(const std::string& text, std::uint8_t charset, engineOwned<tqiItem>& item,
                   std::int32_t& stop) {
    frefscope scope;
    return services().notation->parseNotation(
        scope, charset, reinterpret_cast<const std::uint8_t*>(text.data()),
        static_cast<std::int32_t>(text.size()), item, stop);
  }
  calcNotationServices services_;
  std::unique_ptr<scopedEngineServices> guard_;
};

TEST_F(notationServicesTest, ParsedTextWritesTokensThatReadBack) {
  for (const std::uint8_t charset : {csNative, csAnsi, csNeutral}) {
    SCOPED_TRACE(static_cast<int>(charset));
    engineOwned<tqiItem> item;
    std::int32_t stop = -1;
    ASSERT_EQ(parseText("pupils.//a.b//", charset, item, stop), 0);
    ASSERT_TRUE(item);
    // The whole text was read: seven characters up to and including the first point, and seven for
    // the quoted name.
    EXPECT_EQ(stop, 14);
    std::int32_t length = 0;
    ASSERT_TRUE(item->toTokens(nullptr, tokenMeasureLimit, length));
    // Two filler bytes follow the path. The decoder is given the full size and must still report
    // just the bytes that were written.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 2, 0xEE);
    std::int32_t written = 0;
    ASSERT_TRUE(item->toTokens(bytes.data(), length, written));
    std::int32_t used = 0;
    frefscope scope;
    engineOwned<tqiItem> back = services().notation->decodeTokens(
        scope, bytes.data(), static_cast<std::int32_t>(bytes.size()), used);
    ASSERT_TRUE(back);
    EXPECT_EQ(used, written);
    EXPECT_TRUE(back->sameAs(*item));
  }
}

TEST_F(notationServicesTest, ErrorPositionsAreInTheCallersText) {
  for (const std::uint8_t charset : {csNative, csAnsi}) {
    engineOwned<tqiItem> item;
    std::int32_t stop = -1;
    EXPECT_EQ(parseText("abc.//de", charset, item, stop), notation::errQuoteMissing);
    EXPECT_FALSE(item);
    // Index 4 is where the unclosed quote opens in "abc.//de". The caller gets the start of the
    // error, not the end of the text.
    EXPECT_EQ(stop, 4);
  }
  engineOwned<tqiItem> item;
  std::int32_t stop = -1;
  EXPECT_EQ(parseText("", csNative, item, stop), notation::errUnrecognizedName);
}

TEST_F(notationServicesTest, DamagedTokensAndNewItems) {
  // Announces two tokens, but the data ends after the first token's leading byte, whose length
  // part (0x08 >> 3) promises one more byte.
  const std::vector<std::uint8_t> damaged{126, 0, 2, 0x08};
  // Starts at -1 so that the 0 below shows the failed call setting it.
  std::int32_t used = -1;
  frefscope scope;
  EXPECT_FALSE(services().notation->decodeTokens(scope, damaged.data(),
                                                 static_cast<std::int32_t>(damaged.size()), used));
  EXPECT_EQ(used, 0);
  engineOwned<tqiItem> fresh = services().notation->newItem();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->kind(), 0);
  fref ref;
  // A reference that was never bound to anything makes this call throw, so callers can't expect an
  // empty result in that case.
  EXPECT_THROW((void)services().notation->varItemForRef(ref), VLODBCexception);
}

TEST(NotationHelpers, AttributeNumbersAreNotFoundWithoutNames) {
  fval v;
  v.setChars(csNative, "$name", 5);
  // Zero is the answer for an unknown name and for empty text alike, so a caller can't tell the
  // two apart.
  EXPECT_EQ(attributeNumberOf(v, generalTable()), 0);
  fval empty;
  empty.setEmptyString();
  EXPECT_EQ(attributeNumberOf(empty, generalTable()), 0);
  // Begins without an item, and "$x" names no known attribute, so there is nothing to extend and
  // the call reports false.
  tqiItem* slot = nullptr;
  fref ref;
  const std::uint8_t text[] = {'$', 'x'};
  EXPECT_FALSE(extendReference(slot, ref, csNative, text, 2, false));
}

}  // namespace
