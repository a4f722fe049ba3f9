// Data files in the other legal encodings (otherencodings.h) open and check clean:
// every class's indexes match its records, the class definition names its fields,
// and the records are found through their indexes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/fmtdef.h"
#include "engine/store/tests/otherencodings.h"
#include "engine/store/tests/slottest.h"

namespace {

using otherencodings::definitionform;
using otherencodings::layout;
using slottest::SlotTest;

// Reads a class definition blob through fmtdef and collects its field names in field order. A blob
// that cannot be read gives an empty list, so the caller's comparison fails instead of the helper.
std::vector<std::string> fieldNames(const std::vector<std::uint8_t>& blob) {
  std::vector<std::string> names;
  errnum e = 0;
  fmtdef def(e);
  if (e != 0 || def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
    return names;
  // Fields are numbered from 1, so the last one is fieldcount() itself.
  for (int n = 1; n <= def.fieldcount(); ++n) {
    shortstr s(255, csNative);
    def.fieldname(n, s);
    names.emplace_back(reinterpret_cast<const char*>(s.data()),
                       static_cast<std::size_t>(s.length()));
  }
  return names;
}

struct encodingcase {
  const char* what;
  layout how;
};

class OtherEncodings : public SlotTest {
 protected:
  // Opens the written file read-only and checks every class; the trace names the case.
  void checkClean(const encodingcase& c) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(otherencodings::writefile(path(), c.how), 0);
    dmfile* f = reopen(true);
    ASSERT_NE(f, nullptr) << lastOpen_;
    // Pointer order 0 stands for little-endian, 1 for the order the engine writes by default.
    EXPECT_EQ(f->pointerOrder(), c.how.littleEndianPointers ? 0 : 1);
    dmslotset* s = slotsetof(*f);
    ASSERT_NE(s, nullptr);
    dataContext ctx(manager_.get());
    std::vector<std::int32_t> numbers;
    ASSERT_EQ(s->slotnumbers(ctx, numbers), 0);
    EXPECT_EQ(numbers.size(), 3u);
    for (const std::int32_t number : numbers) {
      dmslot* slot = nullptr;
      ASSERT_EQ(s->findslot(ctx, number, true, slot), dmlookup::found) << number;
      std::string problem;
      EXPECT_EQ(slot->checkstructure(ctx, problem), 0) << slot->name() << ": " << problem;
      // A failed check is already reported with its slot's name; clearing the context keeps its
      // error out of the next slot's check and the final ctx.error() test.
      ctx.clearError();
    }
    dmslot* pupils = nullptr;
    ASSERT_EQ(s->findslotbyname(ctx, otherencodings::otherClass, true, pupils), dmlookup::found);
    EXPECT_EQ(pupils->records(), static_cast<std::uint32_t>(otherencodings::otherRecords));
    ASSERT_EQ(pupils->indexes().size(), 3u);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(s->slotdefinition(ctx, pupils->number(), blob), dmlookup::found);
    EXPECT_EQ(fieldNames(blob),
              (std::vector<std::string>{"NR", "NAME", "BORN", "SCORE", "NOTE"}));
    // NR 300 through the unique index: presence byte, then the BE32 value.
    std::uint8_t key[dmindex::maxKey] = {1};
    // The key is five bytes, 01 00 00 01 2C for 300. It has this full-width form even when the
    // record stores NR in its compact code, so the same look-up serves every case.
    putBE32(300, key + 1);
    // atOrAfter may also stop at a greater key, so only equalKey proves that 300 itself was found.
    // Of the written numbers only record 3 has it: otherNumbers[3] + 100000 * (3 / 8) = 300.
    dmrecord r;
    ASSERT_EQ(pupils->find(ctx, dmSeek::atOrAfter, *pupils->indexes()[1], r, key, 5),
              dmfound::equalKey);
    rowreader rr;
    ASSERT_EQ(rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())), 0);
    EXPECT_EQ(rr.text(2), "Pupil 3");
    EXPECT_EQ(ctx.error(), 0);
    // The next case writes its file at the same path, so this one is closed first.
    closeAll();
  }
};

TEST_F(OtherEncodings, LittleEndianPointersAndDefinitionsOutsideTheRecord) {
  // Members left out of an initializer keep the defaults of layout, so {} is the engine's own
  // form.
  const std::vector<encodingcase> cases = {
      {"as the engine writes", {}},
      {"little-endian pointers", {.littleEndianPointers = true}},
      {"definition outside the record", {.definition = definitionform::outside}},
      {"both", {.littleEndianPointers = true, .definition = definitionform::outside}},
  };
  // A failed ASSERT leaves only that call of checkClean; the remaining cases still run.
  for (const encodingcase& c : cases) checkClean(c);
}

// Keys are built from columns stored in another code than their index segment's.
TEST_F(OtherEncodings, CompactCodesInIndexRowsAndIndexedFields) {
  // Index rows and record fields are varied apart first, so a failure shows which of the two is
  // misread.
  const std::vector<encodingcase> cases = {
      {"compact index rows", {.compactIndexRows = true}},
      {"compact fields", {.compactFields = true}},
      {"everything at once",
       {.littleEndianPointers = true,
        .compactIndexRows = true,
        .compactFields = true,
        .definition = definitionform::outside}},
  };
  for (const encodingcase& c : cases) checkClean(c);
}

}  // namespace
