// Variable items below data-file items over open data files: the data file above an
// item takes part in what the item names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/context/tests/contexttest.h"
#include "engine/base/fref.h"
#include "engine/calc/datafileitem.h"
#include "engine/calc/tests/calctest.h"
#include "engine/calc/valueitems.h"
#include "engine/calc/variableitems.h"
#include "engine/store/dmmanager.h"

using namespace notation;

namespace {

// SCHUELER is the first class of the school file; NR its first field.
constexpr std::int32_t schuelerGroup = 1;
constexpr std::int16_t nrField = 1;

fref nrRef() {
  fref r;
  r.setDirect(schuelerGroup, nrField);
  return r;
}

// A folder of its own holding a school file.
class schoolFolder {
public:
  const std::string& path() const { return path_; }

private:
  velun::test::TempDir folder_{"velun-ctx-"};
  std::string path_ = folder_.str();
};

class DataFileItemTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(ctxtest::makeSchoolFile(first_.path()).empty());
    ASSERT_FALSE(ctxtest::makeSchoolFile(second_.path()).empty());
    engine_ = std::make_unique<calctest::engine>();
    a_ = ctxtest::openSchoolFile(first_.path());
    ASSERT_NE(a_, nullptr);
    b_ = ctxtest::openSchoolFile(second_.path());
    ASSERT_NE(b_, nullptr);
    ASSERT_NE(a_->file(), b_->file());
  }
  void TearDown() override {
    if (a_ != nullptr) curCloseDataFile(a_);
    if (b_ != nullptr) curCloseDataFile(b_);
    engine_.reset();
  }

  // The variable item for SCHUELER.NR below a data-file item for `file`.
  static itemOwned nrBelow(dmfileref* file) {
    itemOwned fileItem = dataFileItem::make(file->file(), nullptr);
    itemOwned var = tqiVar::make(nrRef(), schuelerGroup, nrField, fileItem.get(), 0);
    (void)fileItem.release();  // the variable owns its parent chain
    return var;
  }

  schoolFolder first_;
  schoolFolder second_;
  std::unique_ptr<calctest::engine> engine_;
  dmfileref* a_ = nullptr;
  dmfileref* b_ = nullptr;
};

}  // namespace

TEST_F(DataFileItemTest, SameFieldBelowDifferentDataFilesIsNotTheSame) {
  itemOwned inA = nrBelow(a_);
  itemOwned inB = nrBelow(b_);
  EXPECT_EQ(inA->dataFileOf(), a_->file());
  EXPECT_EQ(inB->dataFileOf(), b_->file());
  EXPECT_FALSE(inA->sameAs(*inB));
  EXPECT_FALSE(inB->sameAs(*inA));
  // The same field below the same data file is the same, and so is a copy.
  itemOwned alsoInA = nrBelow(a_);
  EXPECT_TRUE(inA->sameAs(*alsoInA));
  itemOwned copy = inB->duplicateChain();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(inB->sameAs(*copy));
  // A variable without a data file above it is neither.
  itemOwned root = tqiRoot::make();
  itemOwned plain = tqiVar::make(nrRef(), schuelerGroup, nrField, root.get(), 0);
  (void)root.release();
  EXPECT_FALSE(plain->sameAs(*inA));
  EXPECT_FALSE(inB->sameAs(*plain));
}

TEST_F(DataFileItemTest, AClosedDataFileIsNoLongerAboveItsItems) {
  itemOwned inB = nrBelow(b_);
  ASSERT_EQ(inB->dataFileOf(), b_->file());
  curCloseDataFile(b_);
  b_ = nullptr;
  EXPECT_EQ(inB->dataFileOf(), nullptr);
  // Still open: file A.
  itemOwned inA = nrBelow(a_);
  EXPECT_EQ(inA->dataFileOf(), a_->file());
  EXPECT_FALSE(inA->sameAs(*inB));
}
