// File-class access objects: handles on a class row made from a row, from a stored
// image and as copies; row access without a row; the library editor's absent
// operations; and the library-relative class functions where no library file is
// attached.
#include <gtest/gtest.h>

#include "contexttest.h"
#include "engine/context/appfmt.h"
#include "engine/base/fval.h"
#include "engine/store/crb.h"

namespace {

using ctxtest::text;

TEST(ClassAccess, RowAccessWithoutARowRaises1273) {
  appfmt none;
  EXPECT_EQ(none.row(), nullptr);
  EXPECT_EQ(none.position(), -1);
  try {
    (void)none.colvalue(1, false);
    FAIL() << "no exception";
  } catch (const VLODBCexception& e) {
    EXPECT_STREQ(e.what(), "Unexpected error, attempt to use a appfmt with no crb");
  }
  EXPECT_THROW((void)none.innercrb(), VLODBCexception);
}

TEST(ClassAccess, HandleFromARowAndItsCopy) {
  errnum e = 0;
  crb* row = memNew<crb>(e);
  row->setcolumninteger(classColKind, 21);
  tqappfileStd library{text("LIB")};
  errnum err = -1;
  appfmt owner(row, true, &library, &err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(owner.ownsRow());
  EXPECT_EQ(owner.homeLibrary(), &library);
  EXPECT_EQ(owner.colvalue(classColKind, false)->getInteger(), 21);
  {
    appfmt copy(owner, &err);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(copy.ownsRow());
    EXPECT_EQ(copy.row(), row);
  }  // the copy never frees the row
  EXPECT_TRUE(crb::isValid(row));
  appfmt empty(nullptr, false, &library, &err);
  EXPECT_EQ(err, 1);
  appfmt emptyCopy(empty, &err);
  EXPECT_EQ(err, 1);
  EXPECT_THROW(appfmt(nullptr, false, &library, nullptr), VLODBCexception);
}

TEST(ClassAccess, NewRowFromAnEmptyImage) {
  errnum err = -1;
  memhandle image;
  appfmt handle(&image, nullptr, instImageKind, &err);
  ASSERT_EQ(err, 0);
  ASSERT_NE(handle.row(), nullptr);
  EXPECT_TRUE(handle.ownsRow());
  EXPECT_EQ(handle.row()->columninteger(classColKind), instImageKind);
  EXPECT_EQ(handle.row()->columninteger(classColValue), newClassRowValue);
  EXPECT_GT(image.used(), 0);  // the caller's handle holds the new row's image
  // The same image builds the row again.
  memPtr<crb> again;
  ASSERT_EQ(appfmt::makecrb(&image, again), 0);
  EXPECT_EQ(again->columninteger(classColKind), instImageKind);
}

TEST(ClassAccess, AbsentEditorOperationsRaise) {
  instfmt inst;
  EXPECT_THROW(inst.applylinktab().ignore(), VLODBCexception);
  EXPECT_THROW(inst.check(), VLODBCexception);
  EXPECT_FALSE(inst.headattrib());
  EXPECT_FALSE(inst.testattrib());
  appfmt plain;
  EXPECT_EQ(plain.applylinktab(), 0);
  EXPECT_EQ(plain.save(false), 0);
  plain.check();
}

class classFunctions : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = std::make_unique<ctxtest::startedEngine>(); }
  void TearDown() override { engine_.reset(); }
  ctxtest::scratchFolder scratch_;
  std::unique_ptr<ctxtest::startedEngine> engine_;
  tqappfileStd library_{text("SCHOOL")};
};

TEST_F(classFunctions, ClassValueAndDefinitionWithoutALibraryFile) {
  EXPECT_EQ(libFileClassValue(&library_, &engine_->main(), 100), classValueUnknown);
  EXPECT_EQ(libFileClassValue(&library_, &engine_->main(), 5), classValueUnknown);  // no group
  fmtdef* def = nullptr;
  EXPECT_FALSE(libFileClassDef(&library_, 100, def));
  // No library file is attached, so no class row can be fetched.
  EXPECT_FALSE(libFileClassDef(&library_, 5 + 0x40000000, def));
  EXPECT_FALSE(libFileClassDef(&library_, 5, def));
  EXPECT_EQ(def, nullptr);
  std::int32_t ident = 0;
  EXPECT_EQ(libAddTempClass(nullptr, nullptr, 0, 0, ident), 1);
}

}  // namespace
