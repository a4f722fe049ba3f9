// The indexes of a slot; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/store/datacontext.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslotset.h"

#include "engine/store/dmslotrows.h"

using namespace dmslotrows;

// ---------------------------------------------------------------------------------
// Indexes of the slot

errnum dmslot::createindex(dataContext& ctx, const dmkey& key, std::uint8_t flag,
                           const std::string& name, std::int32_t id) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
  // The new index is described by a row in the slot this returns, and openindexes later loads it
  // from that row.
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return fail(ctx, errSystemIndexDamaged);
  if (const errnum e = is->readheader(ctx, false); e != 0) return e;
  // The header was read just above, so lastsequence() is current: if it is 41, the new index gets
  // id 42. An id passed in by the caller is used unchanged.
  if (id == 0) id = static_cast<std::int32_t>(is->lastsequence() + 1);
  auto ix = std::make_unique<dmindex>(*file_, id);
  if (ix->define(key, flag) != 0) return fail(ctx, errIndexDamaged);
  std::uint8_t header[idxHeaderSize];
  ix->makeheader(header, nullptr, 0);
  std::uint8_t desc[dmkey::maxDescription];
  const int dl = ix->makedescription(desc);
  // The order of these calls fixes the column numbers. The slot number becomes HI2, which
  // openindexes searches by, the header HI4 and the description HI5, so a column added or moved
  // here must be changed in openindexes and saveindexes too.
  rowwriter w(1);
  w.addinteger(codeSequence, id);
  w.addinteger(codeInteger, number_);
  w.addnull(codeText);
  w.addvariable(codeBinary, header, idxHeaderSize);
  w.addvariable(codeBinary, desc, dl);
  addNow(w);
  w.addnull(codeDateTime);
  w.addnull(codeDateTime);
  if (name.empty())
    w.addnull(codeText);
  else
    w.addtext(name);
  dmrecord row;
  row.image = w.finish();
  // The index id is also the row's sequence number; openindexes reads it back with row.sequence().
  if (is->insertrecord(ctx, row, static_cast<std::uint32_t>(id)) != 0) {
    // A damaged index of #INDEXES is a damaged system index.
    if (ctx.error() == errIndexDamaged) ctx.setError(errSystemIndexDamaged, true);
    return ctx.error();
  }
  // The inserted row already holds this header, so saveindexes need not write it again.
  ix->clearchanged();
  // indexes_ and indexRows_ run in parallel: entry i of one is the index whose row address is
  // entry i of the other. Both are extended only after the insert has succeeded.
  indexes_.push_back(std::move(ix));
  indexRows_.push_back(row.address);
  indexSetChanged_ = true;
  headerChanged_ = true;
  if (id == sysIndexIndexesBySlot &&
      file_->setheaderpointer(ctx, dmHeaderPointer::index4002Row, row.address) != 0)
    return failed(ctx);
  return 0;
}

// Loads the indexes of this slot from their rows, found through the index sysIndexIndexesBySlot.
// An index already in memory is kept, so a second call adds no duplicates.
errnum dmslot::openindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return fail(ctx, errSystemIndexDamaged);
  dmindex* bySlot = is->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) return fail(ctx, errSystemIndexDamaged);
  valuekeys src;
  std::vector<std::uint8_t> v = be32(static_cast<std::uint32_t>(number_));
  src.values[HI2] = v;
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  // The key carries only the slot number, so the search lands on the first row of this slot or, if
  // it has none, on a row of a later one.
  dmfound st = is->find(ctx, dmSeek::atOrAfter, *bySlot, row, key, bySlot->keylength());
  std::int64_t guard = 0;
  while (st == dmfound::record || st == dmfound::equalKey) {
    // Bounds the loop if a damaged index leads round in a circle: 100000 rows are accepted, the
    // next one is an error.
    if (++guard > 100000) return fail(ctx, errSystemIndexDamaged);
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return fail(ctx, errBadPointer);
    // Rows of one slot lie together in this index. For slot 7, the first row that shows 9 ends the
    // search.
    if (r.integer(HI2) != number_) break;
    const std::int32_t id = static_cast<std::int32_t>(row.sequence());
    if (index(id) == nullptr) {
      auto ix = std::make_unique<dmindex>(*file_, id);
      const rowfield h = r.field(HI4);
      const rowfield d = r.field(HI5);
      if (ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                   d.data != nullptr ? d.length : 0) != 0)
        return failed(ctx);
      indexes_.push_back(std::move(ix));
      indexRows_.push_back(row.address);
    }
    st = is->find(ctx, dmSeek::next, *bySlot, row);
  }
  // The loop also ends when a search fails, so the context's error tells that apart from a normal
  // end.
  return ctx.error();
}

// Writes the header of each changed index back into its row. Unchanged indexes cost no access to
// the file.
errnum dmslot::saveindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return 0;
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    dmindex& ix = *indexes_[i];
    if (!ix.changed()) continue;
    // The row goes into #INDEXES as another workstation may have left it.
    if (is != this) {
      if (const errnum e = is->readheader(ctx, false); e != 0) return e;
    }
    dmrecord row;
    if (const errnum e = is->fetchrecord(ctx, indexRows_[i], row); e != 0) return e;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return fail(ctx, errBadPointer);
    const rowfield f = r.field(HI4);
    std::uint8_t header[idxHeaderSize];
    // The header now stored is passed in along with its length; createindex has none yet and
    // passes null and 0.
    ix.makeheader(header, f.data, f.data != nullptr ? f.length : 0);
    ix.clearchanged();
    // Only HI4 is replaced; the other columns keep what the fetched row held.
    if (!replaceColumns(row.image, {{HI4, encodedBinary(header, idxHeaderSize)}}))
      return fail(ctx, errBadPointer);
    if (const errnum e = is->rewriterecord(ctx, row, false); e != 0) return e;
  }
  return 0;
}

// Empties the indexes and fills them again from the stored records. With checkSequence, records
// whose sequence number is 0 or already taken are renumbered first.
errnum dmslot::rebuildindexes(dataContext& ctx, bool checkSequence) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  if (file_->readOnly()) return fail(ctx, errReadOnlyFile);
  if (ctx.error() != 0) return ctx.error();
  for (auto& ip : indexes_) ip->clear(ctx).ignore();  // latched
  // The addresses are collected before any work is done on the records, so that no record is
  // rewritten while the chains are still being walked.
  std::vector<recptr> all;
  if (const errnum e = eachrecord(ctx, [&](const recptr& r) {
        all.push_back(r);
        return true;
      });
      e != 0)
    return e;
  std::uint8_t key[dmindex::maxKey];
  std::set<std::uint32_t> taken;
  for (const recptr& a : all) {
    dmrecord rec;
    if (const errnum e = fetchrecord(ctx, a, rec); e != 0) return e;
    if (checkSequence) {
      const std::uint32_t seq = rec.sequence();
      // The first record with a number keeps it. With lastSequence_ 9 and two records numbered 5,
      // the second becomes 10; a later record already numbered 10 then counts as a duplicate and
      // becomes 11.
      if (seq == 0 || !taken.insert(seq).second) {
        std::uint32_t next = lastSequence_ + 1;
        while (next == 0 || taken.count(next) != 0) ++next;
        taken.insert(next);
        setlastsequence(next);
        rec.setsequence(next);
        // The record is rewritten before the keys are built, so a key that contains the sequence
        // number gets the new one.
        if (const errnum e = rewriterecord(ctx, rec, false); e != 0) return e;
      }
    }
    for (auto& ip : indexes_) {
      buildkey(*ip, rec, key);
      const errnum r = ip->insertkey(ctx, key, a);
      if (r != stDone) return fail(ctx, r);
    }
  }
  return ctx.error();
}

// Compares the records in the chains with the record count and with the entries of each index. On
// an error found here, problem holds a text for the user.
errnum dmslot::checkstructure(dataContext& ctx, std::string& problem) {
  dmslotset::busyguard busyNow(*set_);
  problem.clear();
  std::vector<std::uint64_t> records;
  // Packs an address into one sortable number: segment in the top 16 bits, block in the middle 32,
  // position in the low 16. Segment 1, block 2, position 3 gives 0x0001000000020003. The unsigned
  // casts keep a negative part from spilling into the others.
  auto packed = [](const recptr& r) {
    return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(r.segment)) << 48) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.block)) << 16) |
           static_cast<std::uint16_t>(r.position);
  };
  if (const errnum e = eachrecord(ctx, [&](const recptr& r) {
        records.push_back(packed(r));
        return true;
      });
      e != 0) {
    problem = "a record-block chain is damaged";
    return e;
  }
  std::sort(records.begin(), records.end());
  if (std::adjacent_find(records.begin(), records.end()) != records.end()) {
    problem = "a record is filed twice";
    return fail(ctx, errBadPointer);
  }
  // A wrong count is only noted here, so that the indexes are still checked; damage found in one
  // of them replaces this text.
  if (records.size() != records_) {
    problem = "the record count is " + std::to_string(records_) + " but " +
              std::to_string(records.size()) + " records are stored";
  }
  std::uint8_t key[dmindex::maxKey];
  for (auto& ip : indexes_) {
    dmindex& ix = *ip;
    std::vector<std::uint64_t> linked;
    std::string bad;
    // Returning false stops the walk, and bad then says why; an empty bad with an error means that
    // the walk itself failed.
    const errnum walked = ix.walk(ctx, [&](const std::uint8_t* k, const recptr& a) {
      dmrecord rec;
      if (fetchrecord(ctx, a, rec) != 0) {
        bad = "an entry links no record";
        return false;
      }
      buildkey(ix, rec, key);
      if (std::memcmp(key, k, static_cast<std::size_t>(ix.keylength())) != 0) {
        bad = "an entry's key differs from its record's";
        return false;
      }
      linked.push_back(packed(a));
      return true;
    });
    if (walked != 0 || !bad.empty()) {
      problem = "index " + std::to_string(ix.id()) + ": " + (bad.empty() ? "tree damaged" : bad);
      ctx.setError(errIndexDamaged, true);
      return errIndexDamaged;
    }
    std::sort(linked.begin(), linked.end());
    // Comparing the sorted addresses finds more than comparing counts would: for records A and B,
    // the entries A and A are also two, but the lists differ.
    if (linked != records) {
      problem = "index " + std::to_string(ix.id()) + " holds " + std::to_string(linked.size()) +
                " entries for " + std::to_string(records.size()) + " records";
      ctx.setError(errIndexDamaged, true);
      return errIndexDamaged;
    }
  }
  // A wrong record count is damage the records themselves do not show.
  if (!problem.empty()) return fail(ctx, errBadPointer);
  return ctx.error();
}

// Gives back the blocks of the indexes and of the record chains, leaving the slot empty.
// lastSequence_ is not reset here.
errnum dmslot::freeallblocks(dataContext& ctx) {
  noterecordchange();
  dmslotset::busyguard busyNow(*set_);
  for (auto& ip : indexes_) ip->clear(ctx).ignore();  // latched
  const int order = file_->pointerOrder();
  // A chain cannot have more blocks than the file, so this limit ends the walk of one that loops.
  const std::int64_t budget = file_->totalblocks() + 1;
  for (int c = 0; c < shChainCount; ++c) {
    std::uint8_t* head = chains_ + recptrPackedSize * c;
    recptr b = recptrDecode(order, head);
    std::int64_t steps = 0;
    while (!b.isNull() && ++steps <= budget) {
      blockinfo bi;
      if (!readblock(ctx, b.segment, b.block, bi)) break;
      // The next pointer must be taken from the image before the block is freed.
      const recptr nb = recptrDecode(order, bi.image + rbNext);
      file_->freeblock(ctx, b.segment, b.block).ignore();  // latched
      --pendingBlocks_;
      b = nb;
    }
    // The head is cleared even if the walk stopped early, so the slot no longer points to blocks
    // already freed.
    std::memset(head, 0, recptrPackedSize);
  }
  records_ = 0;
  dataBytes_ = 0;
  headerChanged_ = true;
  return ctx.error();
}
