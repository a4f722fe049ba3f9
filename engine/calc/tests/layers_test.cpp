// The engine with every layer installed, as the driver's load installs them: each
// layer's services answer what the layers below answer unless the layer replaces the
// answer on purpose. A list image keeps its columns' field references across a write
// and a read, and names resolve through the context layer below the calculation
// layer's notation services.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/engineservices.h"
#include "engine/base/memory.h"
#include "engine/calc/tests/calctest.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/lsthandle.h"
#include "engine/store/lsttype.h"

namespace {

using ctxtest::text;

class everyLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ctxtest::makeScratch();
    ASSERT_FALSE(folder_.empty());
    ASSERT_FALSE(ctxtest::makeSchoolFile(folder_).empty());
    engine_ = std::make_unique<calctest::engine>();
    ASSERT_NO_FATAL_FAILURE(ctxtest::openSchoolWithGroups(folder_, &library_, file_));
    geheim_.scope.owner = &library_;
    geheim_.setDirect(1, 6);
  }
  void TearDown() override {
    curCloseDataFile(file_);
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string folder_;
  std::unique_ptr<calctest::engine> engine_;
  tqappfileStd library_{text("SCHOOL")};
  dmfileref* file_ = nullptr;
  fref geheim_;
};

TEST_F(everyLayer, NamesResolveThroughTheLayerBelowTheNotationServices) {
  fref out;
  const shortstr name = text("SCHUELER.GEHEIM");
  ASSERT_TRUE(services().notation->resolveName(geheim_.scope, csAnsi, name.data(), name.length(), out));
  EXPECT_EQ(out.rawGroup(), 1);
  EXPECT_EQ(out.rawNumber(), 6);
  // The calculation layer still answers what it replaces: it makes notation items.
  EXPECT_NE(services().notation->newItem(), nullptr);
}

// A column bound to SCHUELER.GEHEIM is bound again when a 0x82 image is read.
TEST_F(everyLayer, AListImageKeepsItsColumnReferences) {
  lsthandle list;
  ASSERT_EQ(list.make(listVariable), 0);
  ASSERT_EQ(list.addvarcolumn(0, &geheim_, 0), 1);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(list.getdisklen()));
  list.todisk(image.data());
  ASSERT_EQ(image[0], listImageTag);
  taskctx* tc = currentTaskContext();
  ASSERT_NE(tc, nullptr);
  const frefscope saved = tc->lastScope;
  tc->lastScope = geheim_.scope;
  errnum status = 0;
  lsttype* back = lsttype::makefromdisk(image.data(), static_cast<std::int64_t>(image.size()), status, false);
  tc->lastScope = saved;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status, 0);
  fref bound;
  back->colfref(1, bound);
  EXPECT_EQ(bound.rawGroup(), 1);
  EXPECT_EQ(bound.rawNumber(), 6);
  EXPECT_EQ(back->findcolfref(geheim_, false), 1);
  memDelete(back);
  list.free();
}

}  // namespace
