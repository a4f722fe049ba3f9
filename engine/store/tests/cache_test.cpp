// The block cache: its size setting, slot reuse under pressure, pins, two
// transactions, read-ahead on sequential access, positional reads, partial reads and
// blocks that another workstation changed.
#include <cstring>

#include "engine/base/config.h"
#include "engine/base/diskfile.h"

#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

// Writes the cache's size setting (a number, or any text) into the test's settings.
void setCacheBlocks(const std::string& dir, const std::string& value) {
  std::ofstream(dir + "/config/settings.ini", std::ios::app)
      << "[Software\\VELUN\\VELUN ODBC V1\\Cache]\nBlocks=" << value << "\n";
}

// The tests of slot reuse run with a small cache of 75 blocks, where pressure is
// easy to make.
class Cache : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    setCacheBlocks(dir_, slotsSetting());
    manager_.reset();
    errnum e = 0;
    manager_ = std::make_unique<dmmanager>(e, acceptSystemTables());
    ASSERT_EQ(e, 0);
  }

  virtual const char* slotsSetting() const { return "75"; }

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

  // One read of a block of a file of 120 blocks in a row (withBlocks), on a cold cache,
  // and what the cache holds and asked of the disk after it.
  struct readstep {
    int index;        // of the block read
    int cachedAfter;  // blocks of the file cached after it
    int callsAfter;   // read calls made so far
    const char* why;
  };
  static constexpr int stepBlocks = 300;
  // Reads the blocks in the steps' order; the file's block numbers go to `blocks`.
  void readInTurn(const std::vector<readstep>& steps, dmfile*& f, std::vector<std::int32_t>& blocks) {
    blocks = withBlocks(f, stepBlocks);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(stepBlocks));
    for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], blocks[i - 1] + 1);
    dataContext ctx(manager_.get());
    std::uint8_t* image = nullptr;
    manager_->cache().dropfileblocks(f);
    const std::uint64_t calls0 = manager_->cache().diskReads();
    for (const readstep& s : steps) {
      ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[static_cast<std::size_t>(s.index)], image,
                                   false),
                0)
          << s.why;
      EXPECT_EQ(image[510], dmKindRecord) << s.why;
      EXPECT_EQ(cachedOf(f), s.cachedAfter) << s.why;
      EXPECT_EQ(manager_->cache().diskReads() - calls0, static_cast<std::uint64_t>(s.callsAfter))
          << s.why;
    }
  }

  // Every block of the file that the cache holds holds what the disk holds.
  void expectCachedAsOnDisk(const dmfile* f, const std::vector<std::int32_t>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const dmblock* slot = manager_->cache().findblock(f, 1, blocks[i]);
      if (slot == nullptr) continue;
      EXPECT_EQ(std::vector<std::uint8_t>(slot->image, slot->image + 512), block(path(), blocks[i])) << i;
    }
  }

  // Another workstation (a child process) sets byte `at` of block b of segment 1 to
  // `value` and commits: 0, or the step that failed.
  int changedElsewhere(std::int32_t b, std::size_t at, std::uint8_t value) {
    const std::string p = path();
    return inChild([&] {
      workstation w(p);
      if (w.opened != 0) return 1;
      update u(w.m, w.file);
      std::uint8_t* img = nullptr;
      if (w.m.getblock(u.ctx, w.file, 1, b, img, false) != 0) return 2;
      img[at] = value;
      dmblock::setdirty(img);
      return u.commit() == 0 ? 0 : 3;
    });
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
  withBlocks(f, 40);
  const std::int32_t size = f->segmentSize(1);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;

  // Each run starts with a read of the block before, so that the read under test
  // continues it.
  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 2, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 1, image, false), 0);
  EXPECT_EQ(cachedOf(f), 1 + 1);  // the last block is read alone

  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 4, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, size - 3, image, false), 0);
  EXPECT_EQ(cachedOf(f), 1 + 3);

  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, 4, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, 5, image, false), 0);
  EXPECT_EQ(cachedOf(f), 1 + dmcache::readAheadWindow);  // a whole window in one read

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
  EXPECT_EQ(changedElsewhere(blocks[0], 0, 0x5A), 0);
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

TEST_F(Cache, BucketsGrowWithTheSlots) {
  EXPECT_EQ(manager_->cache().slotCount(), 75);
  EXPECT_EQ(manager_->cache().bucketCount(), 512);
}

// A miss on the block right after the last one a pass read from the disk reads ahead,
// up to the first cached block and a window at most; any other miss on a pass that
// has not stepped forward before reads one block.
TEST_F(Cache, ReadAheadOnlyWhenSequential) {
  static_assert(dmcache::readAheadWindow == 16, "the steps below are for a window of 16");
  static_assert(dmcache::sequentialDistance == 1, "the steps below are for the next block only");
  dmfile* f = nullptr;
  std::vector<std::int32_t> blocks;
  readInTurn({
                 {50, 1, 1, "a first read is read alone"},
                 {20, 2, 2, "a jump back is read alone"},
                 {22, 3, 3, "two blocks on: alone"},
                 {23, 19, 4, "the block right after the last one read: a whole window (23 to 38)"},
                 {30, 19, 4, "read ahead already"},
                 {39, 30, 5, "right after the window: read ahead up to the first cached block (39 to 49)"},
                 {51, 46, 6, "two blocks on from the window, a pass that stepped before: a whole window (51 to 66)"},
                 {52, 46, 6, "read ahead already"},
                 {100, 47, 7, "a jump forward: alone"},
                 {99, 48, 8, "the block before the last one read: alone"},
                 {10, 49, 9, "after a jump back, alone again"},
             },
             f, blocks);
  ASSERT_FALSE(HasFatalFailure());
  expectCachedAsOnDisk(f, blocks);
}

// A forward pass over every block reads ahead: far fewer read calls than blocks;
// blocks in an order where no miss follows the last block read are read one block per
// call.
TEST_F(Cache, ForwardPassFewCallsRandomOneBlockEach) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 60);
  ASSERT_EQ(blocks.size(), 60u);
  dmcache& c = manager_->cache();
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;

  c.dropfileblocks(f);
  std::uint64_t calls0 = c.diskReads();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0) << i;
    EXPECT_EQ(image[510], dmKindRecord) << i;
  }
  // 0 alone, then 1, 17 and 33 each with the fifteen blocks after it, 49 with the ten
  // left.
  EXPECT_EQ(c.diskReads() - calls0, 5u);

  // Downward and in strides, no miss lies just after the last block read.
  c.dropfileblocks(f);
  calls0 = c.diskReads();
  const std::uint64_t blocks0 = c.blocksRead();
  const int order[] = {59, 2, 40, 21, 58, 1, 39, 20, 57, 0, 38, 19};
  for (const int i : order) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[static_cast<std::size_t>(i)], image, false),
              0)
        << i;
  }
  EXPECT_EQ(c.diskReads() - calls0, std::size(order));
  EXPECT_EQ(c.blocksRead() - blocks0, std::size(order));
  EXPECT_EQ(cachedOf(f), static_cast<int>(std::size(order)));
}

// A scan's misses step a few blocks at a time (the records, with other indexes' nodes
// between them) on two passes at once (the records and the index leaves leading to
// them): a pass reads ahead once it has stepped forward twice, each pass on its own.
// Three misses each a few blocks after the one before, as an index descent makes,
// read one block each.
TEST_F(Cache, ReadAheadOnPassesThatStep) {
  static_assert(dmcache::readAheadWindow == 16, "the steps below are for a window of 16");
  static_assert(dmcache::scanGap == 8 && dmcache::scanStepsBeforeReadAhead == 2,
                "the steps below are for steps of at most 8 blocks, twice before reading ahead");
  static_assert(dmcache::readStreams >= 2, "the steps below follow two passes at once");
  dmfile* f = nullptr;
  std::vector<std::int32_t> blocks;
  readInTurn({
                 {10, 1, 1, "a first pass begins: alone"},
                 {30, 2, 2, "a second pass begins: alone"},
                 {13, 3, 3, "the first pass steps three blocks: alone"},
                 {33, 4, 4, "the second pass steps three blocks: alone"},
                 {16, 5, 5, "the first pass steps again: alone"},
                 {36, 6, 6, "the second pass steps again: alone"},
                 {19, 17, 7, "the first pass's third step: read ahead up to the first cached block (19 to 29)"},
                 {39, 33, 8, "the second pass's third step: a whole window (39 to 54)"},
                 {25, 33, 8, "read ahead already"},
                 {60, 49, 9, "six blocks after the second pass's window: read ahead (60 to 75)"},
                 {150, 50, 10, "beyond the gap of a scan: a new pass, alone"},
                 {250, 51, 11, "a descent begins: alone"},
                 {254, 52, 12, "a child four blocks on: alone"},
                 {257, 53, 13, "a record three blocks on: alone"},
             },
             f, blocks);
}

// The read-ahead of scans, in a cache large enough for their windows (a scan's window
// is a 32nd of the slots: 64 blocks here).
class ScanCache : public Cache {
 protected:
  const char* slotsSetting() const override { return "2048"; }
};

// A scan's window is a 32nd of the slots, at least the read-ahead window and at most
// scanWindow.
TEST(CacheWindow, AScansWindowIsAShareOfTheSlots) {
  static_assert(dmcache::readAheadWindow == 16 && dmcache::scanWindow == 1024 &&
                dmcache::scanWindowShare == 32);
  const struct {
    std::int32_t slots;
    int window;
  } cases[] = {{16, 16}, {75, 16}, {600, 18}, {2048, 64}, {32768, 1024}, {100000, 1024}};
  for (const auto& c : cases) {
    dmcache cache;
    ASSERT_EQ(cache.initcache(c.slots), 0);
    EXPECT_EQ(cache.scanwindow(), c.window) << c.slots << " slots";
  }
}

// A pass that has stepped forward four times is a scan: it reads windows of 64
// blocks (in this cache), and a miss a few blocks past its end (an index leaf lying
// after the records it leads to) reads from the end on, so that the blocks between,
// which the scan needs next, come in the same call; not when one of them is cached
// already.
TEST_F(ScanCache, AScanReadsWholeWindowsFromTheEndOfItsPass) {
  static_assert(dmcache::readAheadWindow == 16 && dmcache::scanSteps == 4,
                "the steps below are for windows of 16, and of 64 after four steps");
  ASSERT_EQ(manager_->cache().scanwindow(), 64);
  dmfile* f = nullptr;
  std::vector<std::int32_t> blocks;
  readInTurn({
                 {262, 1, 1, "a block read out of turn: alone"},
                 {290, 2, 2, "another one: alone"},
                 {0, 3, 3, "a pass begins: alone"},
                 {1, 19, 4, "the next block: a window (1 to 16)"},
                 {17, 35, 5, "the next block: a window (17 to 32)"},
                 {33, 51, 6, "the next block: a window (33 to 48)"},
                 {49, 67, 7, "the pass's fourth step: a window (49 to 64)"},
                 {65, 131, 8, "a scan: a window of 64 (65 to 128)"},
                 {140, 195, 9, "twelve blocks past the scan's end: from its end on (129 to 192)"},
                 {150, 195, 9, "read already"},
                 {200, 259, 10, "eight blocks past its end: from its end on (193 to 256)"},
                 {270, 315, 11, "a block between its end and the miss is cached: from the miss; "
                                "the one cached block after it is read past, into no slot, up "
                                "to the file's end (270 on, 290 skipped)"},
             },
             f, blocks);
  ASSERT_FALSE(HasFatalFailure());
  expectCachedAsOnDisk(f, blocks);
}

// A scan's run reads past a few cached blocks (at most eight in a row) when an uncached
// one follows inside its window: their cached images stay as they are (a changed one
// keeps its change and is written at the commit), the blocks after them come in the
// same call. A longer stretch of cached blocks ends the run.
TEST_F(ScanCache, AScansRunReadsPastAFewCachedBlocks) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 200);
  ASSERT_EQ(blocks.size(), 200u);
  for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], blocks[i - 1] + 1);
  manager_->cache().dropfileblocks(f);
  update u(*manager_, f);
  std::uint8_t* image = nullptr;
  auto read = [&](int i) {
    EXPECT_EQ(manager_->getblock(u.ctx, f, 1, blocks[static_cast<std::size_t>(i)], image, false), 0) << i;
    return image;
  };
  // Cached before the scan, read backwards (which never reads ahead): a stretch of
  // nine (150 to 158), three in a row (100 to 102) and a changed block (90).
  for (const int i : {158, 157, 156, 155, 154, 153, 152, 151, 150, 102, 101, 100}) read(i);
  std::uint8_t* changed = read(90);
  changed[0] = 0x42;
  dmblock::setdirty(changed);
  ASSERT_EQ(cachedOf(f), 13);
  const std::uint64_t calls0 = manager_->cache().diskReads();
  // A pass from 0 on: 0 alone, windows of 16 until it is a scan (1 to 64), then a
  // window of 64 (65 to 128, 90 and 100 to 102 read past), 129 to 149 up to the
  // stretch of nine, and from 159 on: eight calls.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(read(i)[510], i == 90 ? changed[510] : block(path(), blocks[static_cast<std::size_t>(i)])[510]) << i;
    if (i == 90) {
      EXPECT_EQ(image[0], 0x42);
    }
  }
  EXPECT_EQ(manager_->cache().diskReads() - calls0, 8u);
  EXPECT_EQ(u.commit(), 0);
  EXPECT_EQ(block(path(), blocks[90])[0], 0x42);
  for (int i = 0; i < 200; ++i) {
    if (i == 90) continue;
    const dmblock* slot = manager_->cache().findblock(f, 1, blocks[static_cast<std::size_t>(i)]);
    ASSERT_NE(slot, nullptr) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(slot->image, slot->image + 512),
              block(path(), blocks[static_cast<std::size_t>(i)])) << i;
  }
}

// A scan reads every block once: in a fresh cache, once an eighth of the slots (at
// least four windows) were used, its runs reuse the slots it read before instead of
// slots never used, so a scan over a file larger than that share keeps that many
// blocks at most; every block read holds what the disk holds.
TEST_F(ScanCache, AScanReusesItsOwnSlotsOnceItHasUsedItsShare) {
  static_assert(dmcache::scanSlotShare == 8, "the share below is 256 slots of 2048");
  ASSERT_EQ(manager_->cache().scanwindow(), 64);
  constexpr int fileBlocks = 1500;
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, fileBlocks);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(fileBlocks));
  // A fresh cache, none of whose slots has been used.
  closeAll();
  manager_.reset();
  errnum e = 0;
  manager_ = std::make_unique<dmmanager>(e, acceptSystemTables());
  ASSERT_EQ(e, 0);
  ASSERT_EQ(open(f, false), 0);
  dataContext ctx(manager_.get());
  const std::uint64_t calls0 = manager_->cache().diskReads();
  std::uint8_t* image = nullptr;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0) << i;
    ASSERT_EQ(std::vector<std::uint8_t>(image, image + 512), block(path(), blocks[i])) << i;
  }
  EXPECT_LT(manager_->cache().diskReads() - calls0, static_cast<std::uint64_t>(fileBlocks / 32));
  const int kept = cachedOf(f);
  EXPECT_GE(kept, 256);
  EXPECT_LE(kept, 256 + 64 + 8) << kept << " blocks cached";
  int used = 0;
  for (std::int32_t i = 0; i < manager_->cache().slotCount(); ++i)
    if (manager_->cache().slots()[i].inUse) ++used;
  EXPECT_LE(used, 256 + 64 + 16) << used << " slots in use";
}

// A run read ahead over blocks that are already cached stops before them: a changed
// block in the cache is never overwritten by what the disk still holds.
TEST_F(Cache, ReadAheadStopsAtACachedChangedBlock) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 30);
  ASSERT_EQ(blocks.size(), 30u);
  manager_->cache().dropfileblocks(f);
  update u(*manager_, f);
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(u.ctx, f, 1, blocks[8], image, false), 0);
  image[0] = 0x42;
  dmblock::setdirty(image);
  ASSERT_EQ(manager_->getblock(u.ctx, f, 1, blocks[2], image, false), 0);
  ASSERT_EQ(manager_->getblock(u.ctx, f, 1, blocks[3], image, false), 0);
  EXPECT_EQ(cachedOf(f), 1 + 1 + 5);  // 3 to 7, up to the changed block
  ASSERT_EQ(manager_->getblock(u.ctx, f, 1, blocks[8], image, false), 0);
  EXPECT_EQ(image[0], 0x42);
  EXPECT_EQ(u.commit(), 0);
  EXPECT_EQ(block(path(), blocks[8])[0], 0x42);
}

// Blocks that came in by reading ahead are stale like any other once another
// workstation commits, and are read again on their next use.
TEST_F(Cache, BlocksReadAheadAreReadAgainAfterAnotherWorkstationsChange) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 20, true);
  ASSERT_EQ(blocks.size(), 20u);
  manager_->cache().dropfileblocks(f);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[1], image, false), 0);
  ASSERT_NE(manager_->cache().findblock(f, 1, blocks[5]), nullptr);  // read ahead

  EXPECT_EQ(changedElsewhere(blocks[5], 0, 0x5A), 0);
  const std::uint64_t calls0 = manager_->cache().diskReads();
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[5], image, false), 0);
  EXPECT_EQ(image[0], 0);  // the copy read ahead, until the change is noticed
  EXPECT_EQ(manager_->cache().diskReads(), calls0);
  EXPECT_TRUE(f->checkchanges());
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[5], image, false), 0);
  EXPECT_EQ(image[0], 0x5A);
  EXPECT_EQ(manager_->cache().diskReads(), calls0 + 1);
  // Its neighbour, stale too, is read again alone: the next block is cached.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[6], image, false), 0);
  EXPECT_EQ(manager_->cache().diskReads(), calls0 + 2);
}

// An index node's miss looks behind: the blocks before the node come along in the
// same read call, into a buffer of their own, and a miss on one of them then reads
// nothing, as long as nothing of the file was written and no other workstation's
// commit was noticed since.
TEST_F(Cache, ANodesMissLooksBehind) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 60, true);
  ASSERT_EQ(blocks.size(), 60u);
  for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], blocks[i - 1] + 1);
  {
    // Every block carries its own number, to tell which one a copy came from.
    update u(*manager_, f);
    for (std::int32_t b : blocks) {
      std::uint8_t* image = nullptr;
      ASSERT_EQ(manager_->getblock(u.ctx, f, 1, b, image, false), 0);
      putBE32(static_cast<std::uint32_t>(b), image);
      dmblock::setdirty(image);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  manager_->cache().dropfileblocks(f);
  dataContext ctx(manager_.get());
  dmcache& cache = manager_->cache();
  std::uint8_t* image = nullptr;
  const std::uint64_t calls0 = cache.diskReads(), blocks0 = cache.blocksRead();
  ASSERT_EQ(manager_->getnode(ctx, f, 1, blocks[40], image), 0);
  EXPECT_EQ(getBE32(image), static_cast<std::uint32_t>(blocks[40]));
  EXPECT_EQ(cache.diskReads(), calls0 + 1);
  EXPECT_EQ(cache.blocksRead(), blocks0 + dmcache::lookBehindBlocks);
  EXPECT_EQ(cachedOf(f), 1);  // the blocks behind take no slots

  // The blocks behind: no read call, what the disk holds.
  for (int i : {38, 25}) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[static_cast<std::size_t>(i)], image, false), 0);
    EXPECT_EQ(getBE32(image), static_cast<std::uint32_t>(blocks[static_cast<std::size_t>(i)])) << i;
  }
  EXPECT_EQ(cache.diskReads(), calls0 + 1);
  // The block before them, and the one after the node, are read.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[24], image, false), 0);
  EXPECT_EQ(cache.diskReads(), calls0 + 2);
  // A forced read goes to the disk and forgets the blocks behind.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[30], image, true), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[27], image, false), 0);
  EXPECT_EQ(cache.diskReads(), calls0 + 4);

  // A block of the file written since: read again, with what was written.
  manager_->cache().dropfileblocks(f, 1);
  ASSERT_EQ(manager_->getnode(ctx, f, 1, blocks[40], image), 0);
  {
    update u(*manager_, f);
    ASSERT_EQ(manager_->getblock(u.ctx, f, 1, blocks[33], image, false), 0);
    image[4] = 0x66;
    dmblock::setdirty(image);
    ASSERT_EQ(u.commit(), 0);
  }
  dmblock* written = cache.findblock(f, 1, blocks[33]);
  ASSERT_NE(written, nullptr);
  cache.dropslot(written);
  const std::uint64_t calls1 = cache.diskReads();
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[33], image, false), 0);
  EXPECT_EQ(image[4], 0x66);
  EXPECT_EQ(cache.diskReads(), calls1 + 1);

  // Another workstation's commit, once noticed: read again, with its change.
  manager_->cache().dropfileblocks(f, 1);
  ASSERT_EQ(manager_->getnode(ctx, f, 1, blocks[40], image), 0);
  EXPECT_EQ(changedElsewhere(blocks[35], 4, 0x5A), 0);
  EXPECT_TRUE(f->checkchanges());
  const std::uint64_t calls2 = cache.diskReads();
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[35], image, false), 0);
  EXPECT_EQ(image[4], 0x5A);
  EXPECT_EQ(cache.diskReads(), calls2 + 1);
}

// A look-behind reads its far reach (the 15 blocks before the node) until the blocks it
// serves have lain in its near reach (back to the start of the page before the node's
// page) lookBehindFar times in a row; then it reads only that. A miss the near read did
// not bring, in the far reach, makes the next look-behinds read far again.
TEST_F(Cache, ALookBehindReadsNearWhileTheBlocksItServesLieNear) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, stepBlocks);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(stepBlocks));
  for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], blocks[i - 1] + 1);
  dmcache& cache = manager_->cache();
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  // A node two blocks into its page: its near reach is the 10 blocks from the start of
  // the page before.
  std::size_t at = 100;
  while (blocks[at] % dmcache::pageBlocks != 2) ++at;
  const std::int32_t node = blocks[at];
  ASSERT_EQ(node - dmcache::nearreach(node) + 1, 11);
  // A node miss on a cold cache: how many blocks it read.
  auto nodeMiss = [&] {
    cache.dropfileblocks(f);
    const std::uint64_t before = cache.blocksRead();
    EXPECT_EQ(manager_->getnode(ctx, f, 1, node, image), 0);
    return static_cast<int>(cache.blocksRead() - before);
  };
  auto calls = [&](std::int32_t block) {
    const std::uint64_t before = cache.diskReads();
    EXPECT_EQ(manager_->getblock(ctx, f, 1, block, image, false), 0);
    return static_cast<int>(cache.diskReads() - before);
  };
  for (int i = 0; i < dmcache::lookBehindFar; ++i) {
    EXPECT_EQ(nodeMiss(), dmcache::lookBehindBlocks) << i;
    EXPECT_EQ(calls(node - 5), 0) << i;  // near: served
  }
  EXPECT_EQ(nodeMiss(), 11);
  EXPECT_EQ(calls(node - 10), 0);
  EXPECT_EQ(calls(node - 11), 1);  // far: not brought, read alone
  EXPECT_EQ(nodeMiss(), dmcache::lookBehindBlocks);
  // Once far, a block served from the far reach keeps it far.
  for (int i = 0; i + 1 < dmcache::lookBehindFar; ++i) {
    EXPECT_EQ(nodeMiss(), dmcache::lookBehindBlocks) << i;
    EXPECT_EQ(calls(node - 5), 0) << i;
  }
  EXPECT_EQ(calls(node - 14), 0);
  for (int i = 0; i < dmcache::lookBehindFar; ++i) {
    EXPECT_EQ(nodeMiss(), dmcache::lookBehindBlocks) << i;
    EXPECT_EQ(calls(node - 3), 0) << i;
  }
  EXPECT_EQ(nodeMiss(), 11);
}

// Where the look-behinds serve nothing, node misses soon read their one block again
// (but for a probe now and then); a look-behind that serves raises trust again.
TEST_F(Cache, LookingBehindStopsWhileItServesNothing) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, stepBlocks);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(stepBlocks));
  dmcache& cache = manager_->cache();
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  // Misses far apart (no pass continues): how many blocks each one read.
  auto nodeMiss = [&](int index) {
    cache.dropfileblocks(f);
    const std::uint64_t before = cache.blocksRead();
    EXPECT_EQ(manager_->getnode(ctx, f, 1, blocks[static_cast<std::size_t>(index)], image), 0);
    return static_cast<int>(cache.blocksRead() - before);
  };
  const int behind = dmcache::lookBehindBlocks;
  // Trust begins at half its top: the first look-behinds that serve nothing use it up.
  for (int i = 0; i < dmcache::lookBehindTrust / 2; ++i)
    EXPECT_EQ(nodeMiss(40 + 30 * (i % 8)), behind) << i;
  std::vector<int> reads;
  for (int i = 1; i <= dmcache::lookBehindProbe; ++i) reads.push_back(nodeMiss(40 + 30 * (i % 8)));
  std::vector<int> expected(static_cast<std::size_t>(dmcache::lookBehindProbe), 1);
  expected.back() = behind;  // the probe
  EXPECT_EQ(reads, expected);
  // The probe serves a miss: the next node miss looks behind again.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[static_cast<std::size_t>(40 + 30 * (dmcache::lookBehindProbe % 8)) - 3],
                               image, false),
            0);
  EXPECT_EQ(nodeMiss(100), behind);
}

// With every slot but two pinned, the clean list gives the least recently used of
// the two, and a hit keeps a block from being the next one reused.
TEST_F(Cache, LeastRecentlyUsedCleanSlotIsReused) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 160);
  ASSERT_EQ(blocks.size(), 160u);
  manager_->cache().dropfileblocks(f);
  dataContext ctx(manager_.get());
  std::vector<std::uint8_t*> pinned;
  // Downward, so that no miss lies after the last block read and reads ahead.
  for (std::size_t i = 73; i-- > 0;) {
    std::uint8_t* image = nullptr;
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[2 * i], image, false), 0) << i;
    dmblock::pin(image);
    pinned.push_back(image);
  }
  const std::int32_t a = blocks[156], b = blocks[153], c = blocks[150];
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, a, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, b, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, a, image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, c, image, false), 0);
  EXPECT_EQ(image[510], dmKindRecord);
  EXPECT_NE(manager_->cache().findblock(f, 1, a), nullptr);
  EXPECT_EQ(manager_->cache().findblock(f, 1, b), nullptr);
  EXPECT_NE(manager_->cache().findblock(f, 1, c), nullptr);
  for (std::uint8_t* p : pinned) dmblock::unpin(p);

  // A changed block is never reused, and nothing is written to make room while
  // clean slots are left; once written it is clean again and ages out.
  update w(*manager_, f);
  ASSERT_EQ(manager_->getblock(w.ctx, f, 1, c, image, false), 0);
  image[0] = 0x77;
  dmblock::setdirty(image);
  for (std::size_t i = 160; i >= 2;) {  // downward again: each block read alone
    i -= 2;
    ASSERT_EQ(manager_->getblock(w.ctx, f, 1, blocks[i], image, false), 0) << i;
  }
  EXPECT_NE(manager_->cache().findblock(f, 1, c), nullptr);
  EXPECT_EQ(block(path(), c)[0], 0);
  EXPECT_EQ(w.commit(), 0);
  EXPECT_EQ(block(path(), c)[0], 0x77);
  for (std::size_t i = 161; i >= 3;) {
    i -= 2;
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0) << i;
  }
  EXPECT_EQ(manager_->cache().findblock(f, 1, c), nullptr);
}

// A block used again and again while many others pass through the cache (the upper
// levels of an index under random look-ups) is never the one reused, whether or not a
// hit moves it.
TEST_F(Cache, ABlockInUseStaysWhileOthersPassThrough) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 300);
  ASSERT_EQ(blocks.size(), 300u);
  manager_->cache().dropfileblocks(f);
  dataContext ctx(manager_.get());
  const std::int32_t hot = blocks[0];
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, hot, image, false), 0);
  // Every third block downward, so that no miss lies after the last block read and
  // reads ahead.
  for (std::size_t i = blocks.size() - 1; i >= 3; i -= 3) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0) << i;
    if (i % 15 == 0) {
      ASSERT_EQ(manager_->getblock(ctx, f, 1, hot, image, false), 0) << i;
      EXPECT_EQ(image[510], dmKindRecord);
    }
    ASSERT_NE(manager_->cache().findblock(f, 1, hot), nullptr) << i;
  }
  // The blocks read once and long ago went.
  EXPECT_EQ(manager_->cache().findblock(f, 1, blocks[blocks.size() - 1]), nullptr);
}

// The slots a look-up found last are tried first; one dropped or taken for another
// block since is not found under its old block.
TEST_F(Cache, ALastFoundSlotReusedIsNotFoundAgain) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 200);
  ASSERT_EQ(blocks.size(), 200u);
  dataContext ctx(manager_.get());
  dmcache& c = manager_->cache();
  std::uint8_t* image = nullptr;
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  dmblock* slot = c.findblock(f, 1, blocks[0]);
  ASSERT_NE(slot, nullptr);
  c.dropslot(slot);
  EXPECT_EQ(c.findblock(f, 1, blocks[0]), nullptr);
  // The dropped slot is the next one taken: now it holds another block.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[100], image, false), 0);
  EXPECT_EQ(c.findblock(f, 1, blocks[100]), slot);
  EXPECT_EQ(c.findblock(f, 1, blocks[0]), nullptr);
  // Read again, the first block comes from the disk into a slot of its own.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[0], image, false), 0);
  EXPECT_EQ(image[510], dmKindRecord);
  EXPECT_NE(c.findblock(f, 1, blocks[0]), slot);
  EXPECT_EQ(c.findblock(f, 1, blocks[100]), slot);
}

// The cache reads at explicit positions and never moves a segment file's position.
TEST_F(Cache, ReadsLeaveTheFilePosition) {
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 8);
  ASSERT_EQ(blocks.size(), 8u);
  manager_->cache().dropfileblocks(f);
  diskfile* d = f->segmentFile(1);
  ASSERT_EQ(d->seek(7), 0);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  for (const std::int32_t b : blocks) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, b, image, false), 0);
    EXPECT_EQ(image[510], dmKindRecord);
  }
  manager_->cache().dropfileblocks(f);
  ASSERT_EQ(manager_->getblockpart(ctx, f, 1, blocks[0], 452, 22, image, false), 0);
  EXPECT_EQ(d->tell(), 7);
}

TEST_F(Cache, PositionalReadOfADiskFile) {
  const std::string p = path("RAW.BIN");
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  diskfile d;
  std::uint8_t out[600] = {};
  EXPECT_EQ(d.readAt(out, 0, 10), errFileClosed);
  ASSERT_EQ(d.open(p.c_str(), {.readOnly = true}), 0);
  ASSERT_EQ(d.seek(5), 0);
  struct readcase {
    std::int64_t offset;
    std::int32_t count;
    errnum answer;
  };
  const readcase cases[] = {
      {0, 512, 0},   {488, 512, 0},           {400, 0, 0},
      {10, -1, 0},   {-1, 10, errDiskRead},   {900, 101, errReadBeyondEnd},
      {1000, 1, errReadBeyondEnd},
  };
  for (const readcase& c : cases) {
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(d.readAt(out, c.offset, c.count), c.answer) << c.offset << " " << c.count;
    if (c.answer == 0 && c.count > 0) {
      EXPECT_EQ(std::memcmp(out, bytes.data() + c.offset, static_cast<std::size_t>(c.count)), 0)
          << c.offset;
    }
    EXPECT_EQ(d.tell(), 5) << c.offset;
  }
  d.close();
}

// Consecutive pieces of a file read into separate buffers with one call.
TEST_F(Cache, ScatterReadOfADiskFile) {
  const std::string p = path("RAW.BIN");
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  diskfile d;
  std::uint8_t pieces[4][100] = {};
  std::uint8_t* into[diskfile::maxScatter + 1] = {};
  for (int i = 0; i <= diskfile::maxScatter; ++i) into[i] = pieces[i % 4];
  EXPECT_EQ(d.readScatter(into, 2, 100, 0), errFileClosed);
  ASSERT_EQ(d.open(p.c_str(), {.readOnly = true}), 0);
  ASSERT_EQ(d.seek(9), 0);
  struct scattercase {
    int pieces;
    std::int32_t each;
    std::int64_t offset;
    errnum answer;
  };
  const scattercase cases[] = {
      {0, 100, 0, 0},
      {1, 100, 900, 0},
      {4, 100, 3, 0},
      {4, 100, 600, 0},                // ends at the end of the file
      {4, 100, 601, errReadBeyondEnd},  // one byte short
      {3, 100, -1, errDiskRead},
      {2, 0, 0, 0},
      {diskfile::maxScatter + 1, 1, 0, errDiskRead},
  };
  for (const scattercase& c : cases) {
    std::memset(pieces, 0, sizeof pieces);
    EXPECT_EQ(d.readScatter(into, c.pieces, c.each, c.offset), c.answer)
        << c.pieces << " " << c.offset;
    if (c.answer == 0) {
      for (int i = 0; i < c.pieces && i < 4 && c.each > 0; ++i) {
        EXPECT_EQ(std::memcmp(pieces[i], bytes.data() + c.offset + i * c.each,
                              static_cast<std::size_t>(c.each)),
                  0)
            << c.offset << " piece " << i;
      }
    }
    EXPECT_EQ(d.tell(), 9) << c.offset;
  }
  d.close();
}

// The size setting: a number of blocks from 75 up; anything else gives the default.
TEST_F(Cache, SizeFromTheSettings) {
  struct settingcase {
    const char* text;  // null: no setting
    std::int32_t blocks;
  };
  const settingcase cases[] = {
      {nullptr, defaultCacheBlocks}, {"75", 75},
      {"100000", 100000},            {"4194304", maxCacheBlocks},
      {"74", defaultCacheBlocks},    {"4194305", defaultCacheBlocks},
      {"0", defaultCacheBlocks},     {"-1", defaultCacheBlocks},
      {"many", defaultCacheBlocks},
  };
  const auto setting = [&](const char* text) {
    std::ofstream(dir_ + "/config/settings.ini", std::ios::trunc)
        << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n";
    if (text != nullptr) setCacheBlocks(dir_, text);
  };
  for (const settingcase& c : cases) {
    setting(c.text);
    EXPECT_EQ(cacheBlocks(), c.blocks) << (c.text != nullptr ? c.text : "(none)");
  }
  EXPECT_EQ(defaultCacheBlocks * dmBlockSize, 16 * 1024 * 1024);
  // A manager takes its size when it is made.
  setting("1000");
  errnum e = 0;
  dmmanager other(e, acceptSystemTables());
  ASSERT_EQ(e, 0);
  EXPECT_EQ(other.cache().slotCount(), 1000);
  EXPECT_EQ(other.cache().bucketCount(), 4096);
}

// The default cache, many times the size of a small file, still re-reads every block
// that another workstation may have changed: the one asked for and those read ahead.
class CacheLarge : public Cache {
 protected:
  void SetUp() override { StoreTest::SetUp(); }
};

TEST_F(CacheLarge, AnotherWorkstationsChangesAreSeenThroughALargeCache) {
  EXPECT_EQ(manager_->cache().slotCount(), defaultCacheBlocks);
  EXPECT_EQ(manager_->cache().bucketCount(), 4 * defaultCacheBlocks);
  dmfile* f = nullptr;
  const std::vector<std::int32_t> blocks = withBlocks(f, 8, true);
  ASSERT_EQ(blocks.size(), 8u);
  dataContext ctx(manager_.get());
  std::uint8_t* image = nullptr;
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0);
    EXPECT_EQ(image[0], 0);
  }
  // The whole file is in the cache: every block of it is read once.
  for (std::int32_t b = 0; b < f->segmentSize(1); ++b) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, b, image, false), 0) << b;
  }

  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              workstation w(p);
              if (w.opened != 0) return 1;
              update u(w.m, w.file);
              for (const std::size_t i : {std::size_t{0}, std::size_t{3}}) {
                std::uint8_t* img = nullptr;
                if (w.m.getblock(u.ctx, w.file, 1, blocks[i], img, false) != 0) return 2;
                img[0] = static_cast<std::uint8_t>(0x50 + i);
                dmblock::setdirty(img);
              }
              return u.commit() == 0 ? 0 : 3;
            }),
            0);
  // The old copies until the change is noticed, then the new bytes.
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[3], image, false), 0);
  EXPECT_EQ(image[0], 0);
  EXPECT_TRUE(f->checkchanges());
  for (const std::size_t i : {std::size_t{3}, std::size_t{0}}) {
    ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[i], image, false), 0);
    EXPECT_EQ(image[0], 0x50 + i) << i;
  }
  ASSERT_EQ(manager_->getblock(ctx, f, 1, blocks[1], image, false), 0);
  EXPECT_EQ(image[0], 0);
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
