// A walk through an index reads record after record of one record block: the slot
// keeps the block it checked last while the cache's slot still holds it as it was read
// (dmslot::readblock, dmcache::stillcurrent), and takes the class's key plan as it is
// while no key description changed. Every such walk must give exactly the records a
// plain read gives: for each entry of the index's own tree walk, in its order, the
// record at the entry's address with the image stored there and the entry's key as
// its held key. Also across the index's leaves, with records of two chunks among the
// short ones, with records removed, rewritten and added between two steps in the
// block the walk stands in, with the block's cache slot taken for other blocks in
// between, with a damaged record in the middle of a block or at the start of one,
// with records removed before the walk (gaps in the leaves and the blocks, whole
// leaves gone), and with another workstation's commit between two steps of a walk on
// a file opened multi-user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/config.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"
#include "storetest.h"

namespace {

using slottest::nameNumberRecord;
using slottest::recordNumber;
using slottest::SlotTest;
using slottest::update;

// Several leaves on every index, a dozen short records a record block.
constexpr std::int32_t records = 600;

// Every longRecordEvery-th record has a name that takes it past one chunk.
constexpr std::int32_t longRecordEvery = 37;

std::string nameOf(std::int32_t number) {
  // Names that spread over the name index rather than following the numbers.
  char text[40];
  std::snprintf(text, sizeof text, "Name %05d-%d", static_cast<int>((number * 7919) % 100003),
                static_cast<int>(number));
  std::string name = text;
  if (number % longRecordEvery == 5) name += std::string(600, 'x');
  return name;
}

// What the walks are compared by: the record's address, its image, and the key it
// holds for the walked index.
struct walked {
  recptr address;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> key;
  friend bool operator==(const walked& a, const walked& b) {
    return a.address == b.address && a.image == b.image && a.key == b.key;
  }
};

std::tuple<int, int, int> placeOf(const recptr& p) { return {p.segment, p.block, p.position}; }

enum class through { sequence = 0, name = 1, number = 2 };

struct walkcase {
  through index;
  bool forward;
  bool parsed;  // the find parses into the caller's reader
  const char* what;
  // The steps after the first are a reader's of the records' fields
  // (dmslot::stepfields): forward and parsed only.
  bool fields = false;
};

constexpr walkcase walkCases[] = {
    {through::sequence, true, false, "sequence index, forward"},
    {through::sequence, false, true, "sequence index, backward, parsed"},
    {through::name, true, true, "name index, forward, parsed"},
    {through::name, false, false, "name index, backward"},
    {through::number, true, false, "number index, forward"},
    {through::number, false, true, "number index, backward, parsed"},
    {through::sequence, true, true, "sequence index, forward, the fields only", true},
    {through::number, true, true, "number index, forward, the fields only (a find)", true},
};

// The sequence index's two ways forward: a find's steps and a reader's of the fields.
constexpr walkcase sequenceForward[] = {
    {through::sequence, true, true, "sequence index, forward"},
    {through::sequence, true, true, "sequence index, forward, the fields only", true},
};

// Another workstation: a manager of its own with the file opened multi-user (in this
// process, or in a child process of its own).
struct elsewhere {
  errnum made = 0;
  dmmanager manager{made};
  dataContext ctx{&manager};
  dmfile* file = nullptr;
  dmslot* slot = nullptr;
  explicit elsewhere(const std::string& path, bool readOnly) {
    if (made != 0 ||
        manager.openfile(ctx, file, path.c_str(), nullptr, {.multiUser = true, .readOnly = readOnly}) != 0)
      return;
    if (slotsetof(*file)->findslotbyname(ctx, "Klasse", true, slot) != dmlookup::found) slot = nullptr;
  }
  // Takes the file's update semaphore for ctx; false when it could not.
  bool begin() { return ctx.activate() == 0 && file->beginupdate(ctx, true) == 0; }
};

class RecordWalk : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    update u(*manager_, f);
    ASSERT_NO_FATAL_FAILURE(slottest::addClass(u, "Klasse", records, nameOf, [&](const dmrecord& r) {
      stored_[placeOf(r.address)] = r.image;
    }));
    ASSERT_EQ(u.commit(), 0);
    ASSERT_TRUE(open());
  }

  // Opens the file again (nothing of it cached) and finds the class.
  bool open() {
    file_ = reopen();
    if (file_ == nullptr) return false;
    dataContext ctx(manager_.get());
    slot_ = nullptr;
    return slotsetof(*file_)->findslotbyname(ctx, "Klasse", true, slot_) == dmlookup::found;
  }

  dmindex& indexOf(through w) { return *slot_->indexes()[static_cast<std::size_t>(w)]; }

  walked take(dmindex& ix, const dmrecord& rec) {
    const std::vector<std::uint8_t>* key = rec.heldkey(ix.id());
    return walked{rec.address, rec.image, key != nullptr ? *key : std::vector<std::uint8_t>{}};
  }

  // One step of the walk; false at the end (a failure is reported and ends it too).
  bool step(dataContext& ctx, const walkcase& c, dmrecord& rec, bool first) {
    const dmSeek mode = first ? (c.forward ? dmSeek::first : dmSeek::last)
                              : (c.forward ? dmSeek::next : dmSeek::previous);
    dmindex& ix = indexOf(c.index);
    const dmfound st = c.fields && !first ? slot_->stepfields(ctx, ix, rec, reader_)
                       : c.parsed         ? slot_->find(ctx, mode, ix, rec, reader_)
                                          : slot_->find(ctx, mode, ix, rec);
    if (st == dmfound::record || st == dmfound::equalKey) {
      // The reader a find parses into holds the record it found.
      if (c.parsed) {
        EXPECT_EQ(reader_.integer(2), recordNumber(rec));
      }
      return true;
    }
    EXPECT_EQ(st, dmfound::noMore) << ctx.error();
    return false;
  }

  // The records from the one after `rec` to the end.
  std::vector<walked> rest(dataContext& ctx, const walkcase& c, dmrecord& rec) {
    std::vector<walked> out;
    while (out.size() <= 2 * static_cast<std::size_t>(records) && step(ctx, c, rec, false)) out.push_back(take(indexOf(c.index), rec));
    return out;
  }

  // The plain read: the index's tree walk (which takes no node run and reads no
  // record) gives the entries in order, and the records are the images stored at
  // their addresses.
  std::vector<walked> plain(dataContext& ctx, const walkcase& c) {
    std::vector<walked> out;
    dmindex& ix = indexOf(c.index);
    EXPECT_EQ(ix.walk(ctx, [&](const std::uint8_t* key, const recptr& at) {
      const auto found = stored_.find(placeOf(at));
      EXPECT_NE(found, stored_.end());
      out.push_back(walked{at, found != stored_.end() ? found->second : std::vector<std::uint8_t>{},
                           std::vector<std::uint8_t>(key, key + ix.keylength())});
      return true;
    }),
              0);
    if (!c.forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The record of this number, read through the number index.
  dmrecord byNumber(dataContext& ctx, std::int32_t n) {
    return slottest::findByNumber(ctx, *slot_, indexOf(through::number), n);
  }

  // Opens the file again multi-user and read-only, as the driver opens it.
  bool openShared() {
    closeAll();
    dataContext ctx(manager_.get());
    file_ = nullptr;
    if (manager_->openfile(ctx, file_, path().c_str(), nullptr, {.multiUser = true, .readOnly = true}) != 0)
      return false;
    slot_ = nullptr;
    return slotsetof(*file_)->findslotbyname(ctx, "Klasse", true, slot_) == dmlookup::found;
  }

  // The plain read as a reader that never walked the class reads it now: a manager of
  // its own, the index's tree walk, and each entry's record fetched at its address.
  std::vector<walked> plainElsewhere(const walkcase& c) {
    std::vector<walked> out;
    elsewhere w(path(), true);
    dmslot* s = w.slot;
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return out;
    dmindex& ix = *s->indexes()[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(ix.walk(w.ctx, [&](const std::uint8_t* key, const recptr& at) {
      dmrecord r;
      EXPECT_EQ(s->fetchrecord(w.ctx, at, r), 0);
      out.push_back(walked{at, r.image, std::vector<std::uint8_t>(key, key + ix.keylength())});
      return true;
    }),
              0);
    if (!c.forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The images the class holds by address, kept along with every change.
  std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> stored_;
  dmfile* file_ = nullptr;
  dmslot* slot_ = nullptr;
  rowreader reader_;
};

// Every index, both directions: the walk gives the plain read, every record once.
TEST_F(RecordWalk, AWalkGivesThePlainRead) {
  dataContext ctx(manager_.get());
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dmrecord rec;
    ASSERT_TRUE(step(ctx, c, rec, true));
    std::vector<walked> seen{take(indexOf(c.index), rec)};
    const std::vector<walked> after = rest(ctx, c, rec);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(records));
    EXPECT_TRUE(seen == plain(ctx, c));
    EXPECT_EQ(ctx.error(), 0);
  }
}

// Between two steps an update changes the records after the walk's one in the
// sequence index, which lie in the record block the walk stands in: one removed, one
// rewritten in place (same length), one rewritten longer (two chunks), and a new
// record added (it may take a freed entry of that block). The walk goes on with what
// the class holds now.
TEST_F(RecordWalk, RecordsChangedBetweenStepsInTheBlockTheWalkStandsIn) {
  struct changecase {
    bool remove, sameLength, longer, add;
    const char* what;
  };
  const changecase changes[] = {
      {true, false, false, false, "the next record removed"},
      {false, true, false, false, "the next record rewritten in place"},
      {false, false, true, false, "the next record rewritten longer"},
      {true, false, false, true, "the next record removed and a new one added"},
      {true, true, true, true, "all of it"},
  };
  std::int32_t nextNew = 10000;
  for (const walkcase& c : sequenceForward) {
    for (const changecase& change : changes) {
      SCOPED_TRACE(std::string(c.what) + ", " + change.what);
      dataContext ctx(manager_.get());
      dmrecord rec;
      ASSERT_TRUE(step(ctx, c, rec, true));
      // 50 steps in: on a short record, the records after it in its block.
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(step(ctx, c, rec, false));
      const std::vector<walked> order = plain(ctx, c);
      const auto where = std::find_if(order.begin(), order.end(), [&](const walked& w) { return w.address == rec.address; });
      ASSERT_NE(where, order.end());
      ASSERT_GE(order.end() - where, 5);
      const recptr next1 = (where + 1)->address, next2 = (where + 2)->address, next3 = (where + 3)->address;
      {
        update u(*manager_, file_);
        auto rewrite = [&](const recptr& at, const std::string& suffix, bool sameLength) {
          dmrecord r;
          ASSERT_EQ(slot_->fetchrecord(u.ctx, at, r), 0);
          const std::int32_t n = recordNumber(r);
          std::string name = nameOf(n);
          if (sameLength) {
            name[0] = 'Z';
          } else {
            name += suffix;
          }
          const std::uint32_t sequence = r.sequence();
          r.image = nameNumberRecord(name, n).image;
          r.setsequence(sequence);
          ASSERT_EQ(slot_->rewriterecord(u.ctx, r), 0) << u.ctx.error();
          ASSERT_TRUE(r.address == at);
          stored_[placeOf(at)] = r.image;
        };
        if (change.remove) {
          dmrecord r;
          ASSERT_EQ(slot_->fetchrecord(u.ctx, next1, r), 0);
          ASSERT_EQ(slot_->removerecord(u.ctx, r), 0) << u.ctx.error();
          stored_.erase(placeOf(next1));
        }
        if (change.sameLength) rewrite(change.remove ? next2 : next1, "", true);
        if (change.longer) rewrite(next3, std::string(700, 'y'), false);
        if (change.add) {
          dmrecord r = nameNumberRecord(nameOf(nextNew), nextNew);
          ++nextNew;
          ASSERT_EQ(slot_->insertrecord(u.ctx, r), 0) << u.ctx.error();
          stored_[placeOf(r.address)] = r.image;
        }
        ASSERT_EQ(u.commit(), 0);
      }
      const std::vector<walked> now = plain(ctx, c);
      const auto from = std::find_if(now.begin(), now.end(), [&](const walked& w) { return w.address == rec.address; });
      ASSERT_NE(from, now.end());
      EXPECT_TRUE(rest(ctx, c, rec) == std::vector<walked>(from + 1, now.end()));
      EXPECT_EQ(ctx.error(), 0);
    }
  }
}

// A cache of the fewest slots: between two steps the walk's block is pushed out by
// look-ups all over the class (its slot taken for other blocks, then perhaps the
// block read again into another slot); the walk still gives the plain read.
TEST_F(RecordWalk, TheBlocksSlotTakenForOtherBlocksBetweenSteps) {
  std::ofstream(dir_ + "/config/settings.ini")
      << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n"
      << "[Software\\VELUN\\VELUN ODBC V1\\Cache]\nBlocks=" << minCacheBlocks << "\n";
  closeAll();
  errnum e = 0;
  manager_ = std::make_unique<dmmanager>(e);
  ASSERT_EQ(e, 0);
  ASSERT_TRUE(open());
  ASSERT_EQ(manager_->cache().slotCount(), minCacheBlocks);
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dataContext ctx(manager_.get());
    dmrecord rec;
    ASSERT_TRUE(step(ctx, c, rec, true));
    std::vector<walked> seen{take(indexOf(c.index), rec)};
    std::int32_t far = 0;
    while (seen.size() <= 2 * static_cast<std::size_t>(records) && step(ctx, c, rec, false)) {
      seen.push_back(take(indexOf(c.index), rec));
      // Every third step, a few records far away.
      if (seen.size() % 3 != 0) continue;
      for (int i = 0; i < 3; ++i) {
        far = (far + 211) % records;
        const dmrecord other = byNumber(ctx, far);
        EXPECT_EQ(recordNumber(other), far);
      }
    }
    EXPECT_TRUE(seen == plain(ctx, c));
    EXPECT_EQ(ctx.error(), 0);
  }
}

// A damaged record met by the walk: the walk reads the records before it, then
// answers the error of the damage for it, whichever way it steps. In the middle of a
// record block, whose entry table is sound so that the block passes its check, its
// first chunk is damaged (1010) or holds another sequence number than the index's
// entry (a damaged index, 1262); the chunk is checked however the block was kept.
// The first record of a block, which the walk reaches from the block before, is met
// through a block read afresh: damage to that block (its kind, its class, its entry
// table) is found by the block's own check.
TEST_F(RecordWalk, ADamagedRecordIsReported) {
  const walkcase c{through::sequence, true, false, "sequence index, forward"};
  std::vector<walked> order;
  {
    dataContext ctx(manager_.get());
    order = plain(ctx, c);
  }
  // A short record whose block holds the record before it too, and two short
  // records that begin their blocks (a record the index's step reaches from the
  // leaf before is taken the find's way: a block is far shorter than a leaf, so one
  // of the two is reached within a leaf).
  std::size_t middle = 0;
  std::vector<std::size_t> firsts;
  for (std::size_t i = 30; i < order.size() && (middle == 0 || firsts.size() < 2); ++i) {
    if (order[i].image.size() >= 100 || order[i - 1].image.size() >= 100) continue;
    const bool sameBlock = order[i].address.block == order[i - 1].address.block;
    if (sameBlock && middle == 0) middle = i;
    if (!sameBlock && firsts.size() < 2) firsts.push_back(i);
  }
  ASSERT_NE(middle, 0u);
  ASSERT_EQ(firsts.size(), 2u);
  closeAll();
  const std::vector<std::uint8_t> bytes = storetest::readFile(path());
  auto byteAt = [&](std::int64_t offset) { return bytes[static_cast<std::size_t>(offset)]; };
  struct damagecase {
    std::int64_t offset;
    std::vector<std::uint8_t> values;
    const char* what;
    errnum error;
  };
  // The damages of a record's chunk, at its block's offset and its entry's start.
  auto chunkDamages = [&](const recptr& at) {
    const std::int64_t block = std::int64_t{at.block} * dmBlockSize;
    const int start = getBE16(bytes.data() + block + recordBlockEntry(at.position));
    // The last byte of the sequence number in the record's image (after the chunk
    // byte and the prefix's length byte).
    const std::int64_t sequenceLow = block + start + chunkHeadLast + 4;
    return std::vector<damagecase>{
        {block + start, {chunkByte(chunkTagValue, true, true)}, "the chunk is a long value's", errBadPointer},
        {block + start, {chunkByte(chunkTagRecord, false, true)}, "the chunk is not marked first", errBadPointer},
        {block + start, {std::uint8_t{0xFF}}, "the chunk byte has every mark and tag bit", errBadPointer},
        {sequenceLow,
         {static_cast<std::uint8_t>(byteAt(sequenceLow) ^ 0x40)},
         "the record holds another sequence number than the index's entry",
         errIndexDamaged},
    };
  };
  std::vector<damagecase> inTheMiddle = chunkDamages(order[middle].address);
  {
    // The entry before the victim's in the block's table, the record before it in
    // the walk (records of one class are filed into a block in their order): its
    // start given to the victim's entry empties it and keeps the table's order.
    const recptr at = order[middle].address;
    const std::int64_t block = std::int64_t{at.block} * dmBlockSize;
    const int neighbour = order[middle - 1].address.position;
    ASSERT_EQ(neighbour, at.position - 1);
    const int neighbourStart = getBE16(bytes.data() + block + recordBlockEntry(neighbour));
    inTheMiddle.push_back({block + recordBlockEntry(at.position),
                           {static_cast<std::uint8_t>(neighbourStart >> 8), static_cast<std::uint8_t>(neighbourStart)},
                           "the entry is empty",
                           errBadPointer});
  }
  // The damages of the first record of a block: its chunk's, and its block's.
  auto blockDamages = [&](const recptr& at) {
    std::vector<damagecase> firstOfABlock = chunkDamages(at);
    const std::int64_t block = std::int64_t{at.block} * dmBlockSize;
    const std::int64_t slotLow = block + rbSlotNumber + 3;
    const std::int64_t countHigh = block + rbCountAndClass;
    firstOfABlock.push_back({block + dmKindOffset, {dmKindIndex}, "the block is an index block", errBadPointer});
    firstOfABlock.push_back({block + dmKindOffset, {dmKindFree}, "the block is free", errBadPointer});
    firstOfABlock.push_back({slotLow,
                             {static_cast<std::uint8_t>(byteAt(slotLow) ^ 0x01)},
                             "the block is another class's",
                             errBadPointer});
    firstOfABlock.push_back({countHigh,
                             {static_cast<std::uint8_t>(byteAt(countHigh) | 0x07)},
                             "the block's entry count is past its table",
                             errBadPointer});
    // The first entry's start past the data's end: the table out of order (the
    // record is its block's first entry, records being filed in their order).
    EXPECT_EQ(at.position, 1);
    firstOfABlock.push_back({block + recordBlockEntry(1), {0x01, 0xFF}, "the first entry starts past the data",
                             errBadPointer});
    return firstOfABlock;
  };
  struct placecase {
    std::size_t victim;
    std::vector<damagecase> damages;
    const char* what;
  };
  const placecase places[] = {
      {middle, inTheMiddle, "in the middle of a block"},
      {firsts[0], blockDamages(order[firsts[0]].address), "first of a block"},
      {firsts[1], blockDamages(order[firsts[1]].address), "first of a later block"},
  };
  for (const walkcase& way : sequenceForward) {
    for (const placecase& place : places) {
      for (const damagecase& d : place.damages) {
        SCOPED_TRACE(std::string(way.what) + ", " + place.what + ", " + d.what);
        auto next = [&](dataContext& ctx, dmrecord& rec) {
          return way.fields ? slot_->stepfields(ctx, indexOf(c.index), rec, reader_)
                            : slot_->find(ctx, dmSeek::next, indexOf(c.index), rec);
        };
        std::ofstream(path(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        storetest::writeBytes(path(), d.offset, d.values.data(), d.values.size());
        ASSERT_TRUE(open());
        dataContext ctx(manager_.get());
        dmrecord rec;
        ASSERT_TRUE(step(ctx, c, rec, true));
        std::vector<walked> seen{take(indexOf(c.index), rec)};
        dmfound st = dmfound::record;
        while (seen.size() < place.victim) {
          st = next(ctx, rec);
          if (st != dmfound::record) break;
          seen.push_back(take(indexOf(c.index), rec));
        }
        ASSERT_EQ(st, dmfound::record) << ctx.error();
        EXPECT_TRUE(seen ==
                    std::vector<walked>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(place.victim)));
        EXPECT_EQ(next(ctx, rec), dmfound::failed);
        EXPECT_EQ(ctx.takeError(), d.error);
        closeAll();
      }
    }
  }
}

// A record a reader of the fields stepped to holds the sequence index's key alone; a
// rewrite of it that changes every indexed field (its name and its number) moves the
// keys of the other indexes as a rewrite of a record read whole does: the old keys go,
// the new ones come, and each index still has one entry a record.
TEST_F(RecordWalk, ARecordSteppedToForItsFieldsIsRewrittenWithItsKeysMoved) {
  const walkcase c = sequenceForward[1];
  dataContext ctx(manager_.get());
  dmrecord rec;
  ASSERT_TRUE(step(ctx, c, rec, true));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(step(ctx, c, rec, false));
  ASSERT_FALSE(rec.keys.whole());
  const std::int32_t oldNumber = recordNumber(rec);
  const std::int32_t newNumber = 30000;
  const std::string newName = "Renamed " + nameOf(newNumber);
  {
    update u(*manager_, file_);
    const std::uint32_t sequence = rec.sequence();
    rec.image = nameNumberRecord(newName, newNumber).image;
    rec.setsequence(sequence);
    ASSERT_EQ(slot_->rewriterecord(u.ctx, rec), 0) << u.ctx.error();
    stored_[placeOf(rec.address)] = rec.image;
    ASSERT_EQ(u.commit(), 0);
  }
  for (const through w : {through::sequence, through::name, through::number}) {
    const walkcase every{w, true, false, "every entry"};
    const std::vector<walked> entries = plain(ctx, every);
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(records)) << static_cast<int>(w);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const walked& e) { return e.address == rec.address; }),
              1)
        << static_cast<int>(w);
  }
  EXPECT_EQ(recordNumber(byNumber(ctx, newNumber)), newNumber);
  std::uint8_t key[dmindex::maxKey] = {1};
  putBE32(static_cast<std::uint32_t>(oldNumber), key + 1);
  dmrecord gone;
  EXPECT_NE(slot_->find(ctx, dmSeek::atOrAfter, indexOf(through::number), gone, key, 5), dmfound::equalKey);
  EXPECT_EQ(ctx.error(), 0);
}

// Records removed before the walk: every third one, and a run of 150 in a row
// (several whole leaves of the sequence and number indexes, and whole record blocks).
// Every walk gives the plain read of the records left, none removed is met.
TEST_F(RecordWalk, RecordsRemovedBeforeTheWalkAreNotMet) {
  {
    update u(*manager_, file_);
    for (std::int32_t n = 0; n < records; ++n) {
      if (n % 3 != 1 && !(n >= 200 && n < 350)) continue;
      dmrecord r = byNumber(u.ctx, n);
      const recptr at = r.address;
      ASSERT_EQ(slot_->removerecord(u.ctx, r), 0) << n << ": " << u.ctx.error();
      stored_.erase(placeOf(at));
    }
    ASSERT_EQ(u.commit(), 0);
  }
  // Multi-user, so that the reader elsewhere can open the file beside the walk.
  ASSERT_TRUE(openShared());
  for (const walkcase& c : walkCases) {
    SCOPED_TRACE(c.what);
    dataContext ctx(manager_.get());
    dmrecord rec;
    ASSERT_TRUE(step(ctx, c, rec, true));
    std::vector<walked> seen{take(indexOf(c.index), rec)};
    const std::vector<walked> after = rest(ctx, c, rec);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(seen.size(), stored_.size());
    EXPECT_TRUE(seen == plain(ctx, c));
    EXPECT_TRUE(seen == plainElsewhere(c));
    for (const walked& w : seen) {
      dmrecord r;
      r.image = w.image;
      const std::int32_t n = recordNumber(r);
      EXPECT_FALSE(n % 3 == 1 || (n >= 200 && n < 350)) << n;
    }
    EXPECT_EQ(ctx.error(), 0);
  }
}

// A walk on the file opened multi-user, as the driver reads: between two steps
// another workstation (a process of its own) commits a change after the walk's
// record: the next record in the index removed, the one after it rewritten longer
// (two chunks) and a record added, or, far from the walk, a record added at the end.
// The walk goes on with what the other workstation's commit left, exactly as a reader
// that never walked the class reads it now.
TEST_F(RecordWalk, AnotherWorkstationsCommitBetweenStepsIsSeen) {
  struct commitcase {
    bool nearby;  // the records after the walk's one change; else one is added far off
    const char* what;
  };
  const commitcase commits[] = {
      {true, "the next records changed"},
      {false, "a record added far off"},
  };
  std::int32_t nextNew = 20000;
  for (const walkcase& c : walkCases) {
    for (const commitcase& k : commits) {
      SCOPED_TRACE(std::string(c.what) + ", " + k.what);
      ASSERT_TRUE(openShared());
      dataContext ctx(manager_.get());
      dmrecord rec;
      ASSERT_TRUE(step(ctx, c, rec, true));
      // 40 steps in: inside a leaf of every index, records after it in its block.
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(step(ctx, c, rec, false));
      const std::vector<walked> before = plainElsewhere(c);
      const auto where = std::find_if(before.begin(), before.end(),
                                      [&](const walked& w) { return w.address == rec.address; });
      ASSERT_NE(where, before.end());
      ASSERT_GE(before.end() - where, 3);
      const recptr next1 = (where + 1)->address, next2 = (where + 2)->address;
      const std::int32_t added = nextNew++;
      const int rc = storetest::inChild([&]() -> int {
        elsewhere w(path(), false);
        dmslot* s = w.slot;
        if (s == nullptr) return 1;
        if (!w.begin()) return 2;
        if (k.nearby) {
          dmrecord gone;
          if (s->fetchrecord(w.ctx, next1, gone) != 0 || s->removerecord(w.ctx, gone) != 0) return 4;
          dmrecord longer;
          if (s->fetchrecord(w.ctx, next2, longer) != 0) return 5;
          const std::int32_t n = recordNumber(longer);
          const std::uint32_t sequence = longer.sequence();
          longer.image = nameNumberRecord(nameOf(n) + std::string(700, 'w'), n).image;
          longer.setsequence(sequence);
          if (s->rewriterecord(w.ctx, longer) != 0) return 6;
        }
        dmrecord fresh = nameNumberRecord(k.nearby ? nameOf(added) : "zzz " + nameOf(added), added);
        if (s->insertrecord(w.ctx, fresh) != 0) return 7;
        return w.ctx.finish(true) == 0 ? 0 : 8;
      });
      ASSERT_EQ(rc, 0);
      const std::vector<walked> now = plainElsewhere(c);
      ASSERT_EQ(now.size(), before.size() + (k.nearby ? 0 : 1));
      // The records after the walk's one as the other workstation left them: the
      // walk's own record stays where it was (the commit did not touch it).
      const auto from = std::find_if(now.begin(), now.end(),
                                     [&](const walked& w) { return w.address == rec.address; });
      ASSERT_NE(from, now.end());
      const std::vector<walked> after = rest(ctx, c, rec);
      EXPECT_TRUE(after == std::vector<walked>(from + 1, now.end()));
      if (k.nearby) {
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const walked& w) {
          return w.address == next1 && w.image == (where + 1)->image;
        }));
      }
      EXPECT_EQ(ctx.error(), 0);
      // Put the class back as it was for the next case: the records removed and
      // rewritten are of no other case's concern, but the added one goes.
      closeAll();
      ASSERT_EQ(storetest::inChild([&]() -> int {
        elsewhere w(path(), false);
        dmslot* s = w.slot;
        if (s == nullptr) return 1;
        if (!w.begin()) return 2;
        std::uint8_t key[dmindex::maxKey] = {1};
        putBE32(static_cast<std::uint32_t>(added), key + 1);
        dmrecord r;
        if (s->find(w.ctx, dmSeek::atOrAfter, *s->indexes()[2], r, key, 5) != dmfound::equalKey) return 4;
        if (s->removerecord(w.ctx, r) != 0) return 5;
        return w.ctx.finish(true) == 0 ? 0 : 6;
      }),
                0);
    }
  }
}

}  // namespace
