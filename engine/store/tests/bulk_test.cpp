// The whole write and read path at volume: a class of 20 fields with two indexes (one
// unique), 100,000 records with values of 2 KB among them, read back in key order
// through every index after a reopen, 10% deleted and 10% rewritten with new keys,
// then a structure check of every index against the records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/store/dmrowimage.h"
#include "slottest.h"

namespace {

using slottest::SlotTest;
using slottest::update;

// Builds a large class from record contents computed from the id alone, so that expected records
// can be made again instead of being kept in memory. The test fills the class in batches, reopens
// the file, and walks the indexes in both directions or against rebuilt records. It then deletes
// and rewrites by key, reopens again and checks the structure. The later steps depend on the ids
// and keys left by the earlier ones.
constexpr int fieldCount = 20;

int recordCount() {
  const char* n = std::getenv("VELUN_BULK_RECORDS");
  // atoi gives 0 for text that is not a number, so such a setting, like zero or a negative one,
  // falls back to 100000.
  const int v = n != nullptr ? std::atoi(n) : 0;
  return v > 0 ? v : 100000;
}

std::string surname(int id) {
  // Two literals are split after the hex escape because the letters that follow, such as the f and
  // e of "fer", are hex digits and would be read as part of it.
  static const char* names[] = {"M\xFCller", "Schmidt", "Schneider", "Fischer", "Weber",
                                "Meyer", "Wagner", "Becker", "Sch\xE4" "fer", "Koch",
                                "Bauer", "Richter", "Klein", "Wolf", "Schr\xF6" "der"};
  // 15 and 997 share no factor, so a surname repeats after 14955 ids: 0 and 14955 get the same
  // one. The name index therefore meets duplicates at the default count.
  return std::string(names[id % 15]) + " " + std::to_string(id % 997);
}

// Column 1 id (unique), 2 surname, 3-19 assorted, 20 a long note on every 25th record.
dmrecord makeRecord(int id, const std::string& name) {
  rowwriter w(1);
  w.addinteger(4, id);
  w.addtext(name);
  for (int c = 3; c < fieldCount; ++c) {
    if (c % 3 == 0) {
      w.addinteger(4, id * c);
    } else if (c % 3 == 1) {
      w.addtext("v" + std::to_string(id + c));
    } else {
      // The day stops at 28, so the date exists in every month. Id 7 gives 8 August 1997,
      // 07:07:07.
      w.adddatetime(1990 + id % 30, 1 + id % 12, 1 + id % 28, id % 24, id % 60, id % 60);
    }
  }
  if (id % 25 == 0)
    w.addtext(std::string(2048, static_cast<char>('a' + id % 26)));
  else
    w.addnull(1);
  dmrecord r;
  r.image = w.finish();
  return r;
}

std::vector<dmindexdef> classIndexes() {
  dmindexdef byId;
  byId.name = "byId";
  byId.flag = idxFlagUnique;
  byId.segments.push_back(dmsegdef{1, 4, 0, 0, 0, false, false});
  dmindexdef byName;
  // No unique flag here, since surnames repeat across ids.
  byName.name = "byName";
  byName.segments.push_back(dmsegdef{2, 1, 60, 30, 0, false, false});
  return {byId, byName};
}

std::int32_t idOf(const dmrecord& r) {
  rowreader rr;
  // No generated id is negative, so -1 for an unreadable image fails the caller's comparison.
  if (rr.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())) != 0) return -1;
  return rr.integer(1);
}

TEST_F(SlotTest, HundredThousandRecordsThroughEveryIndex) {
  const int n = recordCount();
  dmfile* f = create();
  ASSERT_NE(f, nullptr) << lastOpen_;
  std::int32_t slotNumber = 0;
  {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "Sch\xFCler", {}, classIndexes(), c), 0)
        << u.ctx.error();
    slotNumber = c->number();
    ASSERT_EQ(u.commit(), 0);
  }
  // Each batch of 5000 is its own update and looks the slot up again by number. With 12000 records
  // the last batch runs from 10000 to 11999.
  for (int from = 0; from < n; from += 5000) {
    update u(*manager_, f);
    dmslot* c = nullptr;
    ASSERT_EQ(slotsetof(*f)->findslot(u.ctx, slotNumber, true, c), dmlookup::found);
    for (int id = from; id < std::min(n, from + 5000); ++id) {
      dmrecord r = makeRecord(id, surname(id));
      ASSERT_EQ(c->insertrecord(u.ctx, r), 0) << id << " error " << u.ctx.error();
    }
    ASSERT_EQ(u.commit(), 0);
  }

  f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  dataContext ctx(manager_.get());
  dmslot* c = nullptr;
  ASSERT_EQ(slotsetof(*f)->findslotbyname(ctx, "Sch\xFCler", true, c), dmlookup::found)
      << ctx.error();
  ASSERT_EQ(c->records(), static_cast<std::uint32_t>(n));
  // The two indexes asked for and the sequence index, which the positions 1 and 2 used below step
  // over.
  ASSERT_EQ(c->indexes().size(), 3u);

  // Sequence-number order gives the insertion order; id order and name order hold.
  {
    dmrecord r;
    int count = 0;
    std::uint32_t lastSeq = 0;
    for (dmfound st = c->find(ctx, dmSeek::first, *c->sequenceindex(), r); st == dmfound::record;
         st = c->find(ctx, dmSeek::next, *c->sequenceindex(), r)) {
      ASSERT_GT(r.sequence(), lastSeq);
      lastSeq = r.sequence();
      const std::int32_t id = idOf(r);
      ASSERT_EQ(id, count);
      dmrecord want = makeRecord(id, surname(id));
      // The rebuilt record lacks the sequence number given at insertion; without copying it the
      // byte comparison would fail.
      want.setsequence(r.sequence());
      ASSERT_EQ(r.image, want.image) << id;
      ++count;
    }
    EXPECT_EQ(ctx.error(), 0);
    EXPECT_EQ(count, n);
  }
  for (int ix = 1; ix <= 2; ++ix) {
    dmindex& index = *c->indexes()[static_cast<std::size_t>(ix)];
    dmrecord r;
    int count = 0;
    std::vector<std::uint8_t> prev;
    for (dmfound st = c->find(ctx, dmSeek::first, index, r); st == dmfound::record;
         st = c->find(ctx, dmSeek::next, index, r)) {
      const std::vector<std::uint8_t>& k = *r.heldkey(index.id());
      if (!prev.empty()) {
        // Strictly ascending even for byName, so records with equal surnames must still hold
        // different keys.
        ASSERT_LT(index.key().compare(prev.data(), k.data()), 0);
      }
      prev = k;
      ++count;
    }
    EXPECT_EQ(ctx.error(), 0);
    EXPECT_EQ(count, n) << "index " << ix;
    // And backward from the end.
    int back = 0;
    // The bound on back ends the walk at n + 1 if the chain ever loops, and the count check then
    // fails.
    for (dmfound st = c->find(ctx, dmSeek::last, index, r); st == dmfound::record && back <= n;
         st = c->find(ctx, dmSeek::previous, index, r))
      ++back;
    EXPECT_EQ(back, n) << "index " << ix;
  }

  // Delete 10%, rewrite another 10% with changed keys.
  const dmindex& byId = *c->indexes()[1];
  for (int from = 0; from < n; from += 5000) {
    update u(*manager_, f);
    ASSERT_EQ(slotsetof(*f)->findslot(u.ctx, slotNumber, true, c), dmlookup::found);
    for (int id = from; id < std::min(n, from + 5000); ++id) {
      if (id % 10 != 3 && id % 10 != 7) continue;
      // Presence byte 1, then the id in big-endian order, five bytes in all: id 258 gives 01 00 00
      // 01 02.
      std::uint8_t key[dmindex::maxKey] = {1};
      putBE32(static_cast<std::uint32_t>(id), key + 1);
      dmrecord r;
      ASSERT_EQ(c->find(u.ctx, dmSeek::atOrAfter, *c->indexes()[1], r, key, 5), dmfound::equalKey) << id;
      if (id % 10 == 3) {
        ASSERT_EQ(c->removerecord(u.ctx, r), 0) << id;
      } else {
        // The new id lies above the default range, so it cannot collide: 7 becomes 1000007.
        // Address, held keys and sequence number come from the record found, so the rewrite
        // applies to that stored record and not to a new one.
        dmrecord changed = makeRecord(id + 1000000, "Neu " + surname(id));
        changed.address = r.address;
        changed.keys = r.keys;
        changed.setsequence(r.sequence());
        ASSERT_EQ(c->rewriterecord(u.ctx, changed), 0) << id << " " << u.ctx.error();
      }
    }
    ASSERT_EQ(u.commit(), 0);
  }
  (void)byId;

  f = reopen();
  ASSERT_NE(f, nullptr) << lastOpen_;
  ASSERT_EQ(slotsetof(*f)->findslot(ctx, slotNumber, true, c), dmlookup::found);
  // Counts the ids below n that end in 3: n = 13 gives 1, n = 14 gives 2.
  const int deleted = (n + 6) / 10;
  EXPECT_EQ(c->records(), static_cast<std::uint32_t>(n - deleted));
  std::string problem;
  EXPECT_EQ(c->checkstructure(ctx, problem), 0) << problem;

  // A duplicate on the unique index is refused.
  {
    update u(*manager_, f);
    ASSERT_EQ(slotsetof(*f)->findslot(u.ctx, slotNumber, true, c), dmlookup::found);
    // Id 7 was rewritten to this id above, so the key is already taken.
    dmrecord dup = makeRecord(1000007, "Doppelt");
    EXPECT_EQ(c->insertrecord(u.ctx, dup), errNotUnique);
    EXPECT_EQ(u.ctx.error(), errNotUnique);
    // The error stays latched in the context, so it is cleared before the same update inserts and
    // commits another record.
    u.ctx.clearError();
    dmrecord fresh = makeRecord(2000000, "Neu");
    EXPECT_EQ(c->insertrecord(u.ctx, fresh), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  // Checked once more to show that the refused insert left no stray index entry behind.
  EXPECT_EQ(c->checkstructure(ctx, problem), 0) << problem;
}

}  // namespace
