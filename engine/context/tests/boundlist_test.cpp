// Lists bound to a data context: while a row reference makes one of its lines the
// row, field access answers a field from the list column bound to it (reading,
// writing, the value pointer and the type); copying a line to the bound fields and
// back; and the library-relative class home.
#include <gtest/gtest.h>

#include "contexttest.h"
#include <vector>

#include "engine/base/fval.h"
#include "engine/context/fieldaccess.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lstrowref.h"
#include "engine/store/lsttype.h"

namespace {

using ctxtest::text;

// Checks how a list column bound to a field stands in for the record's own value. The fixture
// opens the school file in a started engine, binds column 1 of a three-line list to nr_ and leaves
// name_ unbound. The tests position the record, then read and write the field with and without a
// row reference, so the result shows whether the cell or the record answered. Others cover column
// names, reading a list image back and the home of a class.
class boundList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ctxtest::makeSchoolFile(scratch_.path()).empty());
    engine_ = std::make_unique<ctxtest::startedEngine>();
    file_ = ctxtest::openSchoolFile(scratch_.path());
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(ctxtest::defineClassGroups(&library_, file_), 3);
    nr_.scope.owner = &library_;
    nr_.setDirect(1, 1);
    name_ = nr_;
    name_.setDirect(1, 2);
    ASSERT_EQ(list_.make(listVariable), 0);
    ASSERT_EQ(list_.addvarcolumn(0, &nr_, 0), 1);
    for (std::int32_t v : {70, 80, 90}) {
      const std::int32_t line = list_.insertline(0, nullptr, 0);
      ASSERT_GT(line, 0);
      fval x;
      x.setInteger(v);
      list_.setcell(line, 1, x);
    }
  }
  void TearDown() override {
    // Taken down in reverse of SetUp: the list and the file go while the engine is still running.
    list_.free();
    curCloseDataFile(file_);
    engine_.reset();
  }
  std::int32_t fieldInteger(const fref& ref) {
    fval v;
    getFieldValue(*currentContext(), ref, ftInteger, 0, v);
    return v.getInteger();
  }
  ctxtest::scratchFolder scratch_;
  std::unique_ptr<ctxtest::startedEngine> engine_;
  tqappfileStd library_{text("SCHOOL")};
  // Declared after library_, whose address it takes: members are built in this order and destroyed
  // in reverse.
  ctxtest::connection connection_{&library_, 1};
  dmfileref* file_ = nullptr;
  fref nr_, name_;
  lsthandle list_;
};

TEST_F(boundList, TheBoundLineAnswersTheField) {
  dataContext& c = *currentContext();
  std::uint32_t found = 0;
  // Positions the record whose number is 1, the value expected whenever no line answers.
  ASSERT_EQ(seekSequence(c, nr_, 1, false, found), 0);
  EXPECT_EQ(fieldInteger(nr_), 1);
  {
    lstrowref row(list_.live(), 2, 0);
    EXPECT_EQ(fieldInteger(nr_), 80);
    engineList* l = nullptr;
    std::int32_t key = 0, column = 0;
    ASSERT_TRUE(listForField(c, nr_, l, key, column));
    EXPECT_EQ(column, 1);
    EXPECT_EQ(key, 2);
    // Writing stores into the cell, not into the record.
    fval v;
    v.setInteger(81);
    putFieldValue(c, nr_, v, false);
    EXPECT_EQ(list_.live()->storedlinecount(), 3);
    fval cell;
    list_.getattrib(2, 1, ftInteger, 0, cell);
    EXPECT_EQ(cell.getInteger(), 81);
    fval* p = fieldValuePointer(c, nr_, false);
    ASSERT_NE(p, nullptr);
    ftyp t;
    shortstr cls(255, csNative);
    getFieldType(c, nr_, t, cls);
    EXPECT_EQ(t.type, ftInteger);
    // A field with no bound column still reads the record.
    fval n;
    getFieldValue(c, name_, ftChar, 0, n);
    shortstr s(255, csAnsi);
    n.toText(s);
    EXPECT_EQ(s.compareCString("Meier", csAnsi), 0);
    row.setLine(3);
    EXPECT_EQ(fieldInteger(nr_), 90);
    row.setLine(0);  // a link on line 0 answers nothing
    EXPECT_EQ(fieldInteger(nr_), 1);
  }
  // The write of 81 inside the block went to the cell, so the record still reads 1 once the row
  // reference is gone.
  EXPECT_EQ(fieldInteger(nr_), 1);
  EXPECT_EQ(c.newestLink(), nullptr);
}

TEST_F(boundList, LinesToFieldsAndBack) {
  dataContext& c = *currentContext();
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(c, nr_, 1, false, found), 0);
  ASSERT_EQ(list_.linetovars(nullptr, 3), 0);
  EXPECT_EQ(fieldInteger(nr_), 90);
  fval v;
  v.setInteger(5);
  putFieldValue(c, nr_, v, false);
  ASSERT_EQ(list_.varstoline(nullptr, 1), 0);
  fval cell;
  list_.getattrib(1, 1, ftInteger, 0, cell);
  EXPECT_EQ(cell.getInteger(), 5);
  EXPECT_EQ(list_.linetovars(nullptr, 9), listRefused);
}

TEST_F(boundList, ColumnsNamedAfterTheirFields) {
  shortstr n(255, csNative);
  list_.colname(1, n);
  EXPECT_EQ(n.compareCString("NR", csNative), 0) << std::string(reinterpret_cast<const char*>(n.data()), static_cast<std::size_t>(n.length()));
  EXPECT_EQ(list_.findcolfref(nr_), 1);
}

TEST_F(boundList, ColumnsBindAgainWhenTheImageIsRead) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(list_.getdisklen()));
  list_.todisk(image.data());
  taskctx* tc = currentTaskContext();
  ASSERT_NE(tc, nullptr);
  const frefscope saved = tc->lastScope;
  for (std::uint8_t tag : {listImageTag, listImageOlderTag}) {
    // Just the first byte changes, so both tags are read with the same remaining bytes.
    image[0] = tag;
    errnum status = 0;
    tc->lastScope = nr_.scope;
    lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(back->findcolfref(nr_, false), 1) << int(tag);
    memDelete(back);
    // With an empty scope the stored column finds no field to bind to, and the look-up gives 0
    // instead of column 1.
    tc->lastScope = frefscope();
    back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
    EXPECT_EQ(back->findcolfref(nr_, false), 0);
    memDelete(back);
  }
  // The task context outlives this test body's changes, so its scope is put back.
  tc->lastScope = saved;
}

TEST_F(boundList, ClassHomeWithoutALinkedLibraryIsTheClassItself) {
  libClassPair home;
  libClassHome(&library_, 2, home);
  EXPECT_EQ(home.library, &library_);
  EXPECT_EQ(home.number, 2);
  tqappfileStd other{text("OTHER")};
  library_.linkedLibrary = &other;
  libClassHome(&library_, 2, home);  // no group records a linked class number
  EXPECT_EQ(home.library, &library_);
  // The local library ends with this test while library_ lives on in the fixture, so the pointer
  // to it must be cleared.
  library_.linkedLibrary = nullptr;
  shortstr out(255, csNative);
  libHomeClassName(nullptr, 1, out);
  EXPECT_EQ(out.length(), 0);
}

}  // namespace
