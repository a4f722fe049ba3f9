// Allocating, extending and freeing blocks, and what a reopen finds.
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "engine/base/diskfile.h"
#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

class Blocks : public StoreTest {};

struct snapshot {
  int segments;
  std::int32_t size, firstUnused;
  std::uint32_t freeBlocks;
  recptr freeList;
  bool damaged;
  friend bool operator==(const snapshot&, const snapshot&) = default;
};

snapshot take(const dmfile* f) {
  return {f->segmentCount(), f->segmentSize(1),  f->firstUnused(1), f->freeBlocks(),
          f->segmentFreeList(1), f->damaged()};
}

TEST_F(Blocks, ThousandsAllocatedAndFreedSurviveReopen) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const std::int32_t start = f->firstUnused(1);
  std::vector<recptr> got;
  {
    update u(*manager_, f);
    for (int i = 0; i < 3000; ++i) {
      const recptr r = u.take();
      ASSERT_FALSE(r.isNull()) << i << " error " << u.ctx.error();
      got.push_back(r);
    }
    ASSERT_EQ(u.commit(), 0);
  }
  // Every block once, in order: the never-used area, then extensions of 40 blocks.
  std::set<std::int32_t> distinct;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].segment, 1);
    EXPECT_EQ(got[i].block, start + static_cast<std::int32_t>(i));
    distinct.insert(got[i].block);
  }
  EXPECT_EQ(distinct.size(), got.size());
  const std::int32_t end = start + 3000;
  EXPECT_EQ(f->firstUnused(1), end);
  EXPECT_GE(f->segmentSize(1), end);
  EXPECT_LT(f->segmentSize(1), end + 40);
  EXPECT_EQ(f->freeBlocks(), static_cast<std::uint32_t>(f->segmentSize(1) - end));
  EXPECT_EQ(readFile(path()).size(), static_cast<std::size_t>(f->segmentSize(1)) * 512);

  // Free every third block and the last one handed out.
  std::set<std::int32_t> freed;
  {
    update u(*manager_, f);
    for (std::size_t i = 0; i + 1 < got.size(); i += 3) {
      EXPECT_EQ(u.file->freeblock(u.ctx, 1, got[i].block), 0);
      freed.insert(got[i].block);
    }
    EXPECT_EQ(u.file->freeblock(u.ctx, 1, got.back().block), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  // The last block moved the never-used mark back instead of joining the list.
  EXPECT_EQ(f->firstUnused(1), end - 1);
  const snapshot before = take(f);
  closeAll();

  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  EXPECT_EQ(take(g), before);
  const std::vector<std::int32_t> list = freeListOnDisk(path(), g->segmentFreeList(1));
  EXPECT_EQ(std::set<std::int32_t>(list.begin(), list.end()), freed);
  EXPECT_EQ(list.size(), freed.size());
  // Most recently freed first.
  EXPECT_EQ(list.front(), *freed.rbegin());
  for (std::int32_t b : list) {
    const std::vector<std::uint8_t> img = block(path(), b);
    EXPECT_EQ(img[510], 0);
  }

  // The free list is used before the never-used area, and counts stay right.
  {
    update u(*manager_, g);
    std::set<std::int32_t> again;
    for (std::size_t i = 0; i < freed.size(); ++i) again.insert(u.take().block);
    EXPECT_EQ(again, freed);
    EXPECT_TRUE(g->segmentFreeList(1).isNull());
    EXPECT_EQ(u.take().block, end - 1);
    ASSERT_EQ(u.commit(), 0);
  }
  EXPECT_EQ(g->freeBlocks(), before.freeBlocks - freed.size() - 1);
}

TEST_F(Blocks, CancelledUpdateKeepsTheDisk) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const snapshot before = take(f);
  const std::vector<std::uint8_t> disk = readFile(path());
  {
    update u(*manager_, f);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(u.take().isNull());
    ASSERT_EQ(u.cancel(), 0);
  }
  EXPECT_EQ(take(f), before);
  // The extension wrote zero blocks past the end, but the header did not change.
  const std::vector<std::uint8_t> now = readFile(path());
  EXPECT_EQ(std::memcmp(now.data(), disk.data(), 512), 0);
  closeAll();
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  EXPECT_EQ(take(g), before);
}

TEST_F(Blocks, ExtensionStopsAtTheSegmentLimit) {
  // A header whose segment 1 is 0x7FFF0 blocks, all handed out, with a file that
  // really has them (sparse).
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  closeAll();
  std::uint8_t word[4];
  putBE32(0x7FFF0, word);
  writeBytes(path(), 80, word, 4);
  writeBytes(path(), 84, word, 4);
  putBE32(0, word);
  writeBytes(path(), 32, word, 4);
  ASSERT_EQ(::truncate(path().c_str(), std::int64_t{0x7FFF0} * 512), 0);

  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  update u(*manager_, g);
  const recptr r = u.take();
  EXPECT_EQ(r.block, 0x7FFF0);
  EXPECT_EQ(g->segmentSize(1), 0x80000);  // 16 blocks, not 40
  for (int i = 1; i < 16; ++i) ASSERT_EQ(u.take().block, 0x7FFF0 + i);
  EXPECT_TRUE(u.take().isNull());
  EXPECT_EQ(u.ctx.error(), errDataFilesFull);
  // Once an error is latched, the answer is that error and nothing is handed out.
  recptr none;
  std::uint8_t* image = nullptr;
  EXPECT_EQ(g->allocblock(u.ctx, none, image), errDataFilesFull);
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(u.commit(), errDataFilesFull);
}

TEST_F(Blocks, FreeingOutsideTheHandedOutRangeDoesNothing) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const snapshot before = take(f);
  update u(*manager_, f);
  EXPECT_EQ(u.file->freeblock(u.ctx, 1, 0), 0);  // the header
  EXPECT_EQ(u.file->freeblock(u.ctx, 1, 9), 0);  // never used
  EXPECT_EQ(u.file->freeblock(u.ctx, 2, 1), 0);  // no such segment
  EXPECT_EQ(u.file->freeblock(u.ctx, 1, -1), 0);
  EXPECT_EQ(u.ctx.error(), 0);
  EXPECT_EQ(take(f), before);
  const recptr r = u.take();
  EXPECT_EQ(u.file->freeblock(u.ctx, 1, r.block), 0);
  EXPECT_EQ(u.file->freeblock(u.ctx, 1, r.block), 0);  // already free: moved back already
  EXPECT_EQ(take(f).firstUnused, before.firstUnused);
  EXPECT_EQ(u.commit(), 0);
}

TEST_F(Blocks, FullDiskIsWriteError) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const std::int64_t size = static_cast<std::int64_t>(f->segmentSize(1)) * 512;
  closeAll();
  const std::string p = path();
  EXPECT_EQ(inChild([&] {
              // The file may not grow: as good as a full disk.
              std::signal(SIGXFSZ, SIG_IGN);
              rlimit lim{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
              if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
              workstation w(p, false);
              if (w.opened != 0) return 2;
              update u(w.m, w.file);
              for (int i = 0; i < 20; ++i) {
                if (u.take().isNull()) break;
              }
              return u.ctx.error() == errDiskWrite ? 0 : 3;
            }),
            0);
}

TEST_F(Blocks, SecondSegmentIsOpenedAndUsed) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  closeAll();
  // Add segment 2 of 10 blocks, its never-used area starting at 0.
  ASSERT_EQ(create(0, "DATA.DF2"), 0);
  std::vector<std::uint8_t> zero(512, 0);
  writeBytes(path("DATA.DF2"), 0, zero.data(), 512);
  std::uint8_t word[4];
  putBE32(10, word);
  writeBytes(path(), 96, word, 4);
  putBE32(0, word);
  writeBytes(path(), 100, word, 4);
  // Segment 1 full: first never-used = size.
  const std::vector<std::uint8_t> h = block(path(), 0);
  writeBytes(path(), 84, h.data() + 80, 4);

  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  EXPECT_EQ(g->segmentCount(), 2);
  update u(*manager_, g);
  const recptr r = u.take();
  EXPECT_EQ(r.segment, 2);
  EXPECT_EQ(r.block, 0);
  EXPECT_EQ(u.commit(), 0);
  closeAll();
  EXPECT_EQ(block(path("DATA.DF2"), 0)[510], dmKindRecord);

  // Without the second segment the file cannot be opened.
  ASSERT_EQ(diskfile::remove(path("DATA.DF2").c_str(), nullptr), 0);
  EXPECT_EQ(open(g, false), errSegmentsMissing);
}

}  // namespace
