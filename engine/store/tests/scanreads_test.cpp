// What reading a bulk-loaded class asks of the disk: a scan in sequence order reads
// ahead, each block once; random look-ups through the unique index read one block per
// call (but where a record happens to lie right after the block read before it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"
#include "storetest.h"

namespace {

using slottest::findByNumber;
using slottest::nameNumberRecord;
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

TEST_F(ScanReads, ScanReadsEachBlockOnceLookupsFindRecordsBehindTheirLeaves) {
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
  // the leaves have stepped, each miss reads ahead a window (1,024 blocks in this
  // cache), the other indexes' nodes along with its own blocks (some 1,700 record
  // blocks and 300 leaves), and a miss up to half a window past the scan's end reads
  // from its end on: the two passes read as one, a few calls before the scan is one
  // and then a call a window. No block is read twice.
  ASSERT_EQ(cache().scanwindow(), 1024);
  EXPECT_GT(scanBlocks, 0u);
  EXPECT_LT(scanCalls * 100, scanBlocks) << scanCalls << " calls for " << scanBlocks << " blocks";
  EXPECT_LE(scanBlocks, static_cast<std::uint64_t>(c->file().totalblocks())) << scanBlocks << " blocks";

  // Random look-ups on a cold cache: each miss is a call of its own. A miss on an index
  // node looks behind, and in this file, loaded in key order, the record a leaf leads
  // to lies among the blocks before the leaf: a look-up's record costs no call of its
  // own (without looking behind it did, and the look-ups made some 2.4 calls each).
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
  EXPECT_GT(lookupCalls, static_cast<std::uint64_t>(lookups));  // leaves and upper levels
  EXPECT_LT(lookupCalls * 2, static_cast<std::uint64_t>(lookups) * 3)
      << lookupCalls << " calls for " << lookups << " look-ups";
  EXPECT_LE(lookupBlocks, lookupCalls * dmcache::lookBehindBlocks)
      << lookupBlocks << " blocks in " << lookupCalls << " calls";
}

// What a walk through the sequence index gave of a record, or the plain read holds.
struct seen {
  recptr address;
  std::vector<std::uint8_t> image;
  friend bool operator==(const seen& a, const seen& b) {
    return a.address == b.address && a.image == b.image;
  }
};

// A scan of a file opened multi-user, as the driver reads, with records removed before
// it (every seventh) and, halfway, another workstation's commit (a process of its own)
// that removes records the scan's windows have read ahead already, rewrites one of
// them longer (two chunks) and adds one at the end. The scan goes on with what the
// commit left: from its record on, exactly the plain read (the sequence index's tree
// walk, each entry's record fetched at its address by a reader that never scanned).
TEST_F(ScanReads, AScanAcrossAnotherWorkstationsCommitGivesWhatTheFileHoldsNow) {
  dmslot* c = loaded();
  ASSERT_NE(c, nullptr);
  {
    update u(*manager_, &c->file());
    dmindex& byNumber = *c->indexes()[2];
    for (int n = 3; n < records; n += 7) {
      dmrecord r = findByNumber(u.ctx, *c, byNumber, n);
      ASSERT_EQ(c->removerecord(u.ctx, r), 0) << n;
    }
    ASSERT_EQ(u.commit(), 0);
  }
  closeAll();
  dmfile* f = nullptr;
  {
    dataContext ctx(manager_.get());
    ASSERT_EQ(manager_->openfile(ctx, f, path().c_str(), nullptr, {.multiUser = true, .readOnly = true}), 0);
    ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "Klasse", true, c), dmlookup::found);
  }
  // The plain read of the file as it is now, by a manager of its own.
  auto plain = [&]() {
    std::vector<seen> out;
    errnum made = 0;
    dmmanager other(made);
    EXPECT_EQ(made, 0);
    dataContext ctx(&other);
    dmfile* g = nullptr;
    EXPECT_EQ(other.openfile(ctx, g, path().c_str(), nullptr, {.multiUser = true, .readOnly = true}), 0);
    dmslot* s = nullptr;
    EXPECT_EQ(slotsetof(*g)->findslotbyname(ctx, "Klasse", true, s), dmlookup::found);
    if (s == nullptr) return out;
    EXPECT_EQ(s->sequenceindex()->walk(ctx, [&](const std::uint8_t*, const recptr& at) {
      dmrecord r;
      EXPECT_EQ(s->fetchrecord(ctx, at, r), 0);
      out.push_back(seen{at, r.image});
      return true;
    }), 0);
    other.closefile(g, false);
    return out;
  };

  dataContext ctx(manager_.get());
  dmrecord r;
  std::vector<seen> walked;
  auto step = [&](bool first) {
    const dmfound st = c->find(ctx, first ? dmSeek::first : dmSeek::next, *c->sequenceindex(), r);
    if (st != dmfound::record) {
      EXPECT_EQ(st, dmfound::noMore) << ctx.error();
      return false;
    }
    walked.push_back(seen{r.address, r.image});
    return true;
  };
  ASSERT_TRUE(step(true));
  while (walked.size() < static_cast<std::size_t>(records / 2)) ASSERT_TRUE(step(false));
  const std::int32_t at = recordNumber(r);
  // Ahead of the scan, in blocks it has read already: records the commit changes.
  {
    const std::vector<seen> before = plain();
    const auto mine = std::find_if(before.begin(), before.end(),
                                   [&](const seen& w) { return w.address == r.address; });
    ASSERT_GE(before.end() - mine, 30);
    int aheadCached = 0;
    for (auto w = mine + 1; w != mine + 30; ++w)
      if (w->address.block != r.address.block && cache().findblock(f, 1, w->address.block) != nullptr)
        ++aheadCached;
    EXPECT_GT(aheadCached, 0);
  }
  const std::uint64_t readBefore = cache().blocksRead();
  const int rc = storetest::inChild([&]() -> int {
    errnum made = 0;
    dmmanager other(made);
    if (made != 0) return 1;
    dataContext wctx(&other);
    dmfile* g = nullptr;
    if (other.openfile(wctx, g, path().c_str(), nullptr, {.multiUser = true}) != 0) return 2;
    dmslot* s = nullptr;
    if (slotsetof(*g)->findslotbyname(wctx, "Klasse", true, s) != dmlookup::found) return 3;
    if (wctx.activate() != 0 || g->beginupdate(wctx, true) != 0) return 4;
    dmindex& byNumber = *s->indexes()[2];
    bool rewritten = false;
    for (std::int32_t n = at + 1; n < at + 40; ++n) {
      if (n % 7 == 3) continue;
      dmrecord one = findByNumber(wctx, *s, byNumber, n);
      if (n % 2 == 0) {
        if (s->removerecord(wctx, one) != 0) return 5;
      } else if (!rewritten && n > at + 20) {
        const std::uint32_t sequence = one.sequence();
        one.image = nameNumberRecord(std::string(700, 'w'), n).image;
        one.setsequence(sequence);
        if (s->rewriterecord(wctx, one) != 0) return 6;
        rewritten = true;
      }
    }
    dmrecord fresh = nameNumberRecord("Neu", records + 1);
    if (s->insertrecord(wctx, fresh) != 0) return 7;
    return wctx.finish(true) == 0 ? 0 : 8;
  });
  ASSERT_EQ(rc, 0);
  const std::size_t from = walked.size();
  while (step(false)) ASSERT_LE(walked.size(), static_cast<std::size_t>(2 * records));
  EXPECT_EQ(ctx.error(), 0);
  // The blocks read ahead before the commit were read again.
  EXPECT_GT(cache().blocksRead(), readBefore);

  const std::vector<seen> now = plain();
  const auto mine = std::find_if(now.begin(), now.end(),
                                 [&](const seen& w) { return w.address == walked[from - 1].address; });
  ASSERT_NE(mine, now.end());
  EXPECT_TRUE(std::vector<seen>(walked.begin() + static_cast<std::ptrdiff_t>(from), walked.end()) ==
              std::vector<seen>(mine + 1, now.end()));
  // Every record once: the ones removed before the scan and by the commit are not met.
  std::vector<std::int32_t> numbers;
  for (const seen& w : walked) {
    dmrecord one;
    one.image = w.image;
    numbers.push_back(recordNumber(one));
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  for (const std::int32_t n : numbers) {
    EXPECT_FALSE(n % 7 == 3) << n;
    EXPECT_FALSE(n > at && n < at + 40 && n % 2 == 0) << n;
  }
  EXPECT_EQ(numbers.back(), records + 1);
}

}  // namespace
