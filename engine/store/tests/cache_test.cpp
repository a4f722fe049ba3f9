// The block cache: slot reuse under pressure, pins, two transactions, read-ahead,
// partial reads and blocks that another workstation changed.
#include <cstring>

#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

class Cache : public StoreTest {
 protected:
  // A file whose segment 1 holds `n` handed-out blocks of kind 0x81 after the first
  // open's own blocks; their numbers.
  std::vector<std::int32_t> withBlocks(dmfile*& f, int n, bool multi = false) {
    f = created(multi);
    std::vector<std::int32_t> out;
    if (f == nullptr) return out;
    update u(*manager_, f);
    for (int i = 0; i < n; ++i) {
      const recptr r = u.take();
      EXPECT_FALSE(r.isNull());
      out.push_back(r.block);
    }
    EXPECT_EQ(u.commit(), 0);
    return out;
  }

  int cachedOf(const dmfile* f) {
    int n = 0;
    dmcache& c = manager_->cache();
    for (std::int32_t i = 0; i < c.slotCount(); ++i) {
      if (c.slots()[i].inUse && c.slots()[i].file == f) ++n;
    }
    return n;
  }
};

TEST_F(Cache, SeventyFiveSlots) { EXPECT_EQ(manager_->cache().slotCount(), 75); }

TEST_F(Cache, FullOfChangedBlocksCommitsAndGoesOn) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  update u(*manager_, f);
  std::vector<recptr> got;
  for (int i = 0; i < 80; ++i) got.push_back(u.take());
  EXPECT_EQ(u.ctx.error(), 0);
  // The first blocks reached the disk before the commit: the cache had to make room.
  EXPECT_EQ(block(path(), got.front().block)[510], dmKindRecord);
  EXPECT_EQ(u.commit(), 0);
  for (const recptr& r : got) EXPECT_EQ(block(path(), r.block)[510], dmKindRecord) << r.block;
}

TEST_F(Cache, AllSlotsPinnedIsTooComplex) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 100);
  ASSERT_EQ(blocks.size(), 100u);
  dataContext ctx(manager_.get());
  std::vector<std::uint8_t*> pinned;
  for (std::size_t i = 0; i < 75; ++i) {
    std::uint8_t* image = nullptr;
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0) << i;
    dmblock::pin(image);
    pinned.push_back(image);
  }
  std::uint8_t* image = nullptr;
  EXPECT_EQ(manager_->getblock(ctx, f, 1, blocks[80], image, false), errEnvironmentTooComplex);
  EXPECT_EQ(ctx.takeError(), errEnvironmentTooComplex);
  dmblock::unpin(pinned[0]);
  EXPECT_EQ(manager_->getblock(ctx, f, 1, blocks[80], image, false), 0);
  EXPECT_EQ(image[510], dmKindRecord);
  for (std::size_t i = 1; i < pinned.size(); ++i) dmblock::unpin(pinned[i]);
}

TEST_F(Cache, TwoTransactionsOnOneBlock) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 4);
  dataContext a(manager_.get()), b(manager_.get());
  ASSERT_EQ(a.activate(), 0);
  ASSERT_EQ(b.activate(), 0);
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(a, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(manager_->getblock(b, f, 1, blocks[0], image, false), errTwoWriteTransactions);
  EXPECT_EQ(b.takeError(), errTwoWriteTransactions);
  // Once the first has finished, the block is free for the second.
  EXPECT_EQ(a.finish(false), 0);
  EXPECT_EQ(manager_->getblock(b, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(b.finish(false), 0);
}

TEST_F(Cache, ReadAheadStaysInsideTheSegment) {
  dmfile* f = nullptr;
  withBlocks(f, 20);
  const std::int32_t size = f->segmentSize(1);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;

  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 1, image, false), 0);
  EXPECT_EQ(cachedOf(f), 1);  // the last block is read alone

  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 3, image, false), 0);
  EXPECT_EQ(cachedOf(f), 3);

  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, 5, image, false), 0);
  EXPECT_EQ(cachedOf(f), 4);  // the block and three more in one read

  // Outside the segment: a bad pointer, nothing read.
  EXPECT_NE(manager_->getblock(ctx, f, 1, size, image, false), 0);
  EXPECT_EQ(ctx.takeError(), errBadPointer);
  EXPECT_NE(manager_->getblock(ctx, f, 2, 1, image, false), 0);
  EXPECT_EQ(ctx.takeError(), errBadPointer);
}

TEST_F(Cache, PartialReadsMergeAndKeepChanges) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 2);
  const std::int32_t b = blocks[0];
  std::vector<std::uint8_t> onDisk(512);
  for (std::size_t i = 0; i < 510; ++i) onDisk[i] = static_cast<std::uint8_t>(i * 7);
  onDisk[510] = onDisk[511] = dmKindRecord;
  writeBytes(path(), std::int64_t{b} * 512, onDisk.data(), 512);
  manager_->cache().dropfileblocks(f);

  dataContext ctx(manager_.get());
  ASSERT_EQ(ctx.activate(), 0);
  ASSERT_EQ(f->beginupdate(ctx, true), 0);
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblockpart(ctx, f, 1, b, 100, 10, image, false), 0);
  EXPECT_EQ(image[100], onDisk[100]);
  EXPECT_EQ(image[99], 0);  // not read
  image[105] = 0xAB;
  dmblock::setdirty(image);
  // A touching range is added to the cached one.
  ASSERT_EQ(manager_->getblockpart(ctx, f, 1, b, 110, 20, image, false), 0);
  EXPECT_EQ(image[105], 0xAB);
  EXPECT_EQ(image[120], onDisk[120]);
  // The whole block: the rest comes from the disk, the change stays.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, b, image, false), 0);
  EXPECT_EQ(image[105], 0xAB);
  EXPECT_EQ(image[0], onDisk[0]);
  EXPECT_EQ(image[511], onDisk[511]);
  EXPECT_EQ(ctx.finish(true), 0);
  std::vector<std::uint8_t> expected = onDisk;
  expected[105] = 0xAB;
  EXPECT_EQ(block(path(), b), expected);
}

TEST_F(Cache, AnotherWorkstationsChangesAreReadAgain) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 2, true);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(image[0], 0);

  // Another workstation changes the block and bumps the counter.
  const std::string p = path();
  const std::int32_t b = blocks[0];
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              update u(w.m, w.file);
              std::uint8_t* img = nullptr;
              if (w.m.getblock(u.ctx, w.file, 1, b, img, false) != 0) return 2;
              img[0] = 0x5A;
              dmblock::setdirty(img);
              return u.commit() == 0 ? 0 : 3;
            }),
            0);
  // Still the old copy until the change is noticed.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(image[0], 0);
  const std::uint32_t generation = f->generation();
  EXPECT_TRUE(f->checkchanges());
  EXPECT_EQ(f->generation(), generation + 1);
  EXPECT_FALSE(f->checkchanges());
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(image[0], 0x5A);
}

TEST_F(Cache, SegmentReopenedDoesNotFindOldSlots) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 2, true);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  const std::uint64_t before = f->segmentOpenId(1);
  f->setmultiuser(false);
  EXPECT_NE(f->segmentOpenId(1), before);
  EXPECT_EQ(cachedOf(f), 0);
  f->setmultiuser(true);
}

}  // namespace

namespace {

using namespace storetest;

class CacheShared : public StoreTest {};

TEST_F(CacheShared, BlocksAnotherWorkstationAddedCanBeRead) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  const std::int32_t size = f->segmentSize(1);
  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              update u(w.m, w.file);
              recptr last;
              for (int i = 0; i < 12; ++i) last = u.take();
              return u.commit() == 0 && last.block >= size ? 0 : 2;
            }),
            0);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  EXPECT_EQ(manager_->getblock(ctx, f, 1, size + 1, image, false), 0);
  EXPECT_EQ(image[510], dmKindRecord);
  EXPECT_NE(manager_->getblock(ctx, f, 1, size + 100, image, false), 0);
  EXPECT_EQ(ctx.takeError(), errBadPointer);
}

}  // namespace
