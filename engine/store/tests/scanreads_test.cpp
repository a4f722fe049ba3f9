// What reading a bulk-loaded class asks of the disk: a scan in sequence order reads
// ahead, each block once; random look-ups through the unique index read one block per
// call (but where a record happens to lie right after the block read before it).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"

namespace {

using slottest::recordNumber;
using slottest::SlotTest;
using slottest::update;

constexpr int records = 20000;
constexpr int perTransaction = 5000;
constexpr int lookups = 400;

dmrecord makeRecord(int id) {
  static const char* const names[] = {"M\xFCller", "Schmidt", "Weber", "Koch", "Becker"};
  rowwriter w(1);
  w.addtext(std::string(names[id % 5]) + " " + std::to_string((id * 7919) % 10007));
  w.addinteger(4, id);
  w.addtext("Klasse " + std::to_string(5 + id % 8));
  dmrecord r;
  r.image = w.finish();
  return r;
}

class ScanReads : public SlotTest {
 protected:
  // A file with `records` records loaded in ascending number order; reopened, so
  // that nothing of it is cached. The class, or null.
  dmslot* loaded() {
    dmfile* f = create();
    if (f == nullptr) return nullptr;
    std::int32_t number = 0;
    {
      update u(*manager_, f);
      dmslot* c = nullptr;
      if (slotsetof(*f)->openslot(u.ctx, "Klasse", {}, slottest::nameAndNumberIndexes(), c) != 0)
        return nullptr;
      number = c->number();
      if (u.commit() != 0) return nullptr;
    }
    for (int from = 0; from < records; from += perTransaction) {
      update u(*manager_, f);
      dmslot* c = nullptr;
      if (slotsetof(*f)->findslot(u.ctx, number, true, c) != dmlookup::found) return nullptr;
      for (int id = from; id < from + perTransaction; ++id) {
        dmrecord r = makeRecord(id);
        if (c->insertrecord(u.ctx, r) != 0) return nullptr;
      }
      if (u.commit() != 0) return nullptr;
    }
    f = reopen();
    if (f == nullptr) return nullptr;
    dataContext ctx(manager_.get());
    dmslot* c = nullptr;
    if (slotsetof(*f)->findslot(ctx, number, true, c) != dmlookup::found) return nullptr;
    return c;
  }

  dmcache& cache() { return manager_->cache(); }
};

TEST_F(ScanReads, ScanReadsEachBlockOnceLookupsReadOneBlockEach) {
  dmslot* c = loaded();
  ASSERT_NE(c, nullptr);
  dataContext ctx(manager_.get());

  // The scan: every record once, in order.
  std::uint64_t calls0 = cache().diskReads();
  std::uint64_t blocks0 = cache().blocksRead();
  dmrecord r;
  int seen = 0;
  for (dmfound st = c->find(ctx, dmSeek::first, *c->sequenceindex(), r); st == dmfound::record;
       st = c->find(ctx, dmSeek::next, *c->sequenceindex(), r)) {
    ASSERT_EQ(recordNumber(r), seen);
    ++seen;
  }
  EXPECT_EQ(ctx.error(), 0);
  ASSERT_EQ(seen, records);
  const std::uint64_t scanCalls = cache().diskReads() - calls0;
  const std::uint64_t scanBlocks = cache().blocksRead() - blocks0;
  // In a bulk-loaded file the record blocks lie among other indexes' nodes, so the
  // scan's misses step a few blocks at a time: once its passes over the records and
  // the leaves have stepped, each miss reads ahead a window, the other indexes' nodes
  // along with its own blocks (some 1,700 record blocks and 300 leaves), up to the
  // first block the other pass read already: about five blocks a call. No block is
  // read twice.
  EXPECT_GT(scanBlocks, 0u);
  EXPECT_LT(scanCalls * 4, scanBlocks) << scanCalls << " calls for " << scanBlocks << " blocks";
  EXPECT_LE(scanBlocks, static_cast<std::uint64_t>(c->file().totalblocks())) << scanBlocks << " blocks";

  // Random look-ups on a cold cache: each miss is one block, read by a call of its own.
  dmslot* again = nullptr;
  {
    dmfile* f = reopen(true);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "Klasse", true, again), dmlookup::found);
  }
  dmindex& byNumber = *again->indexes()[2];
  std::mt19937 rng(7);
  calls0 = cache().diskReads();
  blocks0 = cache().blocksRead();
  for (int i = 0; i < lookups; ++i) {
    const auto id = static_cast<std::int32_t>(rng() % records);
    std::uint8_t key[dmindex::maxKey] = {1};
    putBE32(static_cast<std::uint32_t>(id), key + 1);
    ASSERT_EQ(again->find(ctx, dmSeek::atOrAfter, byNumber, r, key, 5), dmfound::equalKey) << id;
    ASSERT_EQ(recordNumber(r), id);
  }
  const std::uint64_t lookupCalls = cache().diskReads() - calls0;
  const std::uint64_t lookupBlocks = cache().blocksRead() - blocks0;
  EXPECT_GT(lookupCalls, static_cast<std::uint64_t>(lookups));  // index levels and records
  EXPECT_GE(lookupBlocks, lookupCalls);
  EXPECT_LE(lookupBlocks - lookupCalls, lookupCalls / 100)
      << lookupBlocks << " blocks in " << lookupCalls << " calls";
}

}  // namespace
