// Damaged and hostile data files: headers, free lists, the user-slot chain, the
// record-lock table, record-block chains and the chunk chains of records. Each gives
// an engine error (or is repaired as the format allows), never a crash; the test
// build runs this under ASan and UBSan.
#include <algorithm>
#include <cstring>
#include <random>

#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/tests/slottest.h"
#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

// The file every case starts from: made and opened once multi-user, so that block 1
// is the user-slot block, 2 the record-lock table and 3 the sort order; segment 1
// has 10 blocks, the first never-used one is 4.
class Hostile : public StoreTest {
 protected:
  // The cases patch literal offsets such as at(2, 506), so the layout is asserted here; if
  // creation ever placed these blocks elsewhere, the patches would damage the wrong bytes and the
  // tests would prove nothing. The bytes are read back after closeAll, so the snapshot is the file
  // as a finished session leaves it.
  void SetUp() override {
    StoreTest::SetUp();
    dmfile* f = created(true);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->userSlotChain().block, 1);
    ASSERT_EQ(f->lockTableBlock().block, 2);
    ASSERT_EQ(f->sortOrderBlock().block, 3);
    ASSERT_EQ(f->firstUnused(1), 4);
    closeAll();
    pristine_ = readFile(path());
  }
  // Closing comes first so that no open file from the last case is still working on the bytes
  // being replaced. The truncating rewrite undoes both growth and cutting, for instance the case
  // that leaves a file of 100 bytes.
  void restore() {
    closeAll();
    std::ofstream(path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(pristine_.data()),
               static_cast<std::streamsize>(pristine_.size()));
  }
  std::vector<std::uint8_t> pristine_;
};

// Bytes to write over the closed file at an absolute offset. The patches of a case are applied in
// list order to a freshly restored file, so cases do not build on one another.
struct patch {
  std::int64_t offset;
  std::vector<std::uint8_t> bytes;
};

// Most significant byte first: 0x80001 becomes 00 08 00 01.
std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Packs a pointer in order 1 without checking that its target exists, which lets the cases name
// segment 9 or block 700 at will.
std::vector<std::uint8_t> ptr(int segment, int block, int position = 0) {
  std::vector<std::uint8_t> out(4);
  recptrEncode(1, segment, position, block, out.data());
  return out;
}

// The length byte is given apart from the text so that it can lie: name(255, "ODBC") yields five
// bytes, FF and then the four letters.
std::vector<std::uint8_t> name(int length, const char* text) {
  const std::size_t textLength = std::strlen(text);
  std::vector<std::uint8_t> out(1 + textLength);
  out[0] = static_cast<std::uint8_t>(length);
  std::copy(text, text + textLength, out.begin() + 1);
  return out;
}

// Blocks are 512 bytes, with block 0 the header, so at(4, 506) is 2048 + 506 = 2554. The sum is
// made in 64 bits.
constexpr std::int64_t at(int block, int offset) { return std::int64_t{block} * 512 + offset; }

// Damage that the open itself must notice. Rows expecting 0 mark the other side of the line:
// damage that is tolerated, after which the file must open as usual.
TEST_F(Hostile, HeadersGiveEngineErrors) {
  struct row {
    const char* what;
    std::vector<patch> patches;
    errnum expected;
    std::int64_t truncateTo = -1;
  };
  // Segment entries are 16 bytes apart from offset 80, with the size first, the never-used mark at
  // +4 and the free list at +8. The snapshot's segment has 10 blocks, so a mark of 11 is refused.
  // A zero size at 96 ends the list, which is why the nonsense at 112 and 128 does no harm.
  const std::vector<row> rows = {
      {"version 3", {{0, {3}}}, errBadFormat},
      {"version 45", {{0, {45}}}, errBadFormat},
      {"version 39", {{0, {39}}}, errDataFileVersion},
      {"no header mark", {{510, {0}}}, errDataFileVersion},
      {"older version, writable", {{0, {43}}}, errNeedsConversion},
      {"no segment", {{80, be32(0)}}, errBadFormat},
      {"segment beyond the limit", {{80, be32(0x80001)}}, errBadFormat},
      {"segment larger than its file", {{80, be32(1000)}}, errBadFormat},
      {"never-used mark past the size", {{84, be32(11)}}, errBadFormat},
      {"never-used mark on the header", {{84, be32(0)}}, errBadFormat},
      {"second segment without a file", {{96, be32(5)}}, errSegmentsMissing},
      {"list ends at an empty entry", {{96, be32(0)}, {112, be32(77)}, {128, be32(0xFFFFFFFF)}}, 0},
      {"user slots in no segment", {{8, ptr(5, 1)}}, errBadFormat},
      {"user slots on the header", {{8, ptr(1, 0)}}, errBadFormat},
      {"user slots never handed out", {{8, ptr(1, 9)}}, errBadFormat},
      {"user slots on a lock block", {{8, ptr(1, 2)}}, errBadFormat},
      {"sort order on a user-slot block", {{12, ptr(1, 1)}}, errBadFormat},
      {"lock table never handed out", {{28, ptr(1, 9)}}, errBadFormat},
      {"user-slot chain loops", {{at(1, 452), name(4, "XXXX")}, {at(1, 470), ptr(1, 1)}}, errBadFormat},
      {"user-slot link leaves the file", {{at(1, 452), name(4, "XXXX")}, {at(1, 470), ptr(1, 700)}},
       errBadFormat},
      {"user-slot name too long", {{at(1, 452), name(255, "ODBC")}}, 0},
      {"short file", {}, errBadFormat, 100},
      {"empty file", {}, errBadFormat, 0},
  };
  for (const row& r : rows) {
    restore();
    for (const patch& p : r.patches) writeBytes(path(), p.offset, p.bytes.data(), p.bytes.size());
    // Zero is a real length here (the empty file), so "leave the length alone" has to be -1 and
    // the test has to be >= 0.
    if (r.truncateTo >= 0) {
      ASSERT_EQ(::truncate(path().c_str(), r.truncateTo), 0);
    }
    dmfile* f = nullptr;
    EXPECT_EQ(open(f, true), r.expected) << r.what;
    if (r.expected != 0) {
      // A failed open must hand back no file and leave none on the manager's list; a half-opened
      // one left there would still be registered after the error.
      EXPECT_EQ(f, nullptr) << r.what;
      EXPECT_EQ(manager_->files(), nullptr) << r.what;
    } else {
      ASSERT_NE(f, nullptr) << r.what;
      EXPECT_EQ(f->workstation(), 1) << r.what;
    }
  }
}

// These files open without error; the damage shows up only when blocks are taken. The allocation
// then falls back to the never-used blocks, the commit still succeeds, and the header records that
// damage was met.
TEST_F(Hostile, FreeListsAreCheckedBeforeUse) {
  struct row {
    const char* what;
    std::vector<patch> patches;
    std::vector<std::int32_t> handedOut;  // the blocks the next allocations give
    bool damaged;
  };
  // In the self-linked case the mark is 6 and the list starts at block 4, which points to itself:
  // the take must give 6, not 4. In "never-used block in use" the mark is 4 but block 4 looks
  // occupied, so 5 is given. The sound lists guard against over-strict checks: 4 links to 5, and
  // once the list is used up the mark supplies 6.
  const std::vector<row> rows = {
      {"segment list on the header", {{88, ptr(1, 0)}}, {4}, true},
      {"segment list past the never-used mark", {{88, ptr(1, 9)}}, {4}, true},
      {"segment list on a block in use", {{88, ptr(1, 3)}}, {4}, true},
      {"segment list in no segment", {{88, ptr(7, 1)}}, {4}, true},
      {"segment list linked to itself",
       {{84, be32(6)}, {88, ptr(1, 4)}, {at(4, 506), ptr(1, 4)}}, {6}, true},
      {"header list on the header", {{36, ptr(1, 0)}}, {4}, true},
      {"header list on garbage", {{36, {0xFF, 0xFF, 0xFF, 0xFF}}}, {4}, true},
      {"never-used block in use", {{at(4, 510), {0x81, 0x81}}}, {5}, true},
      {"a sound list", {{84, be32(6)}, {88, ptr(1, 4)}, {at(4, 506), ptr(1, 5)}}, {4, 5, 6}, false},
      {"a sound header list", {{84, be32(6)}, {36, ptr(1, 5)}}, {5, 6}, false},
  };
  for (const row& r : rows) {
    restore();
    for (const patch& p : r.patches) writeBytes(path(), p.offset, p.bytes.data(), p.bytes.size());
    dmfile* f = nullptr;
    ASSERT_EQ(open(f, true), 0) << r.what;
    {
      // The inner scope ends the update before closeAll closes the file beneath it.
      update u(*manager_, f);
      for (std::int32_t expected : r.handedOut) {
        const recptr got = u.take();
        EXPECT_EQ(got.segment, 1) << r.what;
        EXPECT_EQ(got.block, expected) << r.what;
      }
      EXPECT_EQ(u.commit(), 0) << r.what;
    }
    // The header is checked on disk, so the file is closed first; this shows that the damage mark
    // was written out and not just kept in memory.
    closeAll();
    const std::vector<std::uint8_t> h = block(path(), 0);
    EXPECT_EQ(h[hdrDamage], r.damaged ? 1 : 0) << r.what;
    if (r.damaged) {
      EXPECT_TRUE(recptrDecode(1, h.data() + hdrFreeList).isNull()) << r.what;
    }
  }
}

// The open succeeds in these cases as well; it is load that must find the damage. The table counts
// as loaded only if load returned 0, and a save after a refused load must still return 0.
TEST_F(Hostile, LockTablesAreChecked) {
  struct row {
    const char* what;
    std::vector<patch> patches;
    errnum expected;
  };
  // The count stands at the start of block 2 and the link to the next block at 506. A count of 200
  // needs a further block, so a missing link is an error. When block 2 links to itself, 200 is
  // satisfied after following the loop briefly and is accepted, while 5000 is refused, so the walk
  // has to end in both cases.
  const std::vector<row> rows = {
      {"count beyond the file", {{at(2, 0), be32(0xFFFFFFFF)}}, errLockTable},
      {"chain ends early", {{at(2, 0), be32(200)}}, errLockTable},
      {"chain leaves the file", {{at(2, 0), be32(200)}, {at(2, 506), ptr(9, 3)}}, errLockTable},
      {"chain on the header", {{at(2, 0), be32(200)}, {at(2, 506), ptr(1, 0)}}, errLockTable},
      {"chain loops, count too big", {{at(2, 0), be32(5000)}, {at(2, 506), ptr(1, 2)}}, errLockTable},
      {"chain loops, count small", {{at(2, 0), be32(200)}, {at(2, 506), ptr(1, 2)}}, 0},
  };
  for (const row& r : rows) {
    restore();
    for (const patch& p : r.patches) writeBytes(path(), p.offset, p.bytes.data(), p.bytes.size());
    // A second workstation keeps the table from being emptied at the open.
    dmfile* f = nullptr;
    ASSERT_EQ(open(f, false), 0) << r.what;
    dataContext ctx(manager_.get());
    EXPECT_EQ(f->locktab()->load(ctx), r.expected) << r.what;
    EXPECT_EQ(f->locktab()->loaded(), r.expected == 0) << r.what;
    EXPECT_EQ(f->locktab()->save(ctx), 0) << r.what;
  }
}

// Random damage to the first blocks: whatever happens, it is an engine error or a
// working file.
TEST_F(Hostile, RandomDamageNeverCrashes) {
  // The seed is fixed and mt19937 gives the same sequence on every platform, so a round number in
  // a failure message can be replayed. Adding or removing a draw changes the damage of the rounds
  // after it.
  std::mt19937 rng(12345);
  // Zero belongs here because a change may hit bytes that nothing reads, or write the value
  // already there. An error outside the set fails the round even though nothing crashed.
  const std::set<errnum> allowed = {0,
                                    errBadFormat,
                                    errDataFileVersion,
                                    errNeedsConversion,
                                    errSegmentsMissing,
                                    errBadPointer,
                                    errTooManyWorkstations,
                                    errDataFilesFull,
                                    errLockTable,
                                    errSemaphoreWait};
  for (int round = 0; round < 300; ++round) {
    restore();
    std::vector<std::uint8_t> bytes = pristine_;
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < changes; ++i) {
      // Mostly the header, sometimes the other blocks of the first open.
      const std::size_t offset = (rng() % 4 == 0) ? rng() % (4 * 512) : rng() % 512;
      bytes[offset] = static_cast<std::uint8_t>(rng());
    }
    writeBytes(path(), 0, bytes.data(), bytes.size());
    dmfile* f = nullptr;
    const errnum e = open(f, round % 2 == 0);
    EXPECT_TRUE(allowed.count(e)) << "round " << round << " error " << e;
    if (e != 0) continue;
    update u(*manager_, f);
    for (int i = 0; i < 5; ++i) {
      // A null pointer means that the allocation failed; the loop stops and the commit below is
      // expected to report an allowed error. Freeing on the odd turns runs the free-list writing
      // on damaged lists too.
      const recptr r = u.take();
      if (r.isNull()) break;
      if (i % 2 == 1) f->freeblock(u.ctx, r.segment, r.block).ignore();  // the commit answers
    }
    const errnum c = u.commit();
    EXPECT_TRUE(allowed.count(c)) << "round " << round << " commit " << c;
    // A separate context keeps an error latched during the update from being taken for one of the
    // lock table's.
    dataContext ctx(manager_.get());
    if (f->locktab() != nullptr) {
      const errnum l = f->locktab()->load(ctx);
      EXPECT_TRUE(allowed.count(l)) << "round " << round << " lock table " << l;
      EXPECT_TRUE(allowed.count(f->locktab()->save(ctx))) << "round " << round;
    }
  }
}

}  // namespace

// Records: a class with one index, a record of several chunks (`longRecord_`: its
// first chunk fills a block of its own) and a short one (`shortRecord_`), made once;
// each case damages a copy on disk and reopens it.
namespace {

// Damages record storage instead of the header. SetUp notes where the records, the index root and
// the class's row lie, and damaged() then patches a copy so that a chain points at one of these
// places.
class HostileRecords : public slottest::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    order_ = f->pointerOrder();
    {
      slottest::update u(*manager_, f);
      dmindexdef byName;
      byName.name = "byName";
      byName.segments.push_back(dmsegdef{1, 1, 60, 30, 0, false, false});
      dmslot* c = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, "Damage", {}, {byName}, c), 0);
      number_ = c->number();
      // Insertion fills in the address of the dmrecord passed, so the two records are kept as
      // variables and their addresses copied afterwards.
      dmrecord longOne = record("long", std::string(2000, 'x'));
      ASSERT_EQ(c->insertrecord(u.ctx, longOne), 0);
      dmrecord shortOne = record("short", "y");
      ASSERT_EQ(c->insertrecord(u.ctx, shortOne), 0);
      longRecord_ = longOne.address;
      shortRecord_ = shortOne.address;
      // The index asked for is entry 1 of the class's indexes, not entry 0.
      indexRoot_ = c->indexes()[1]->root();
      slotRow_ = c->row();
      ASSERT_EQ(u.commit(), 0);
    }
    closeAll();
    pristine_ = storetest::readFile(path());
  }
  static dmrecord record(const std::string& name, const std::string& note) {
    rowwriter w(1);
    w.addtext(name);
    w.addtext(note);
    dmrecord r;
    r.image = w.finish();
    return r;
  }
  // The file as made, with the patches applied, opened; the class in `out`.
  dmfile* damaged(const std::vector<patch>& patches, dataContext& ctx, dmslot*& out) {
    // The checks in this helper are EXPECT because gtest's ASSERT macros return without a value
    // and need a void function. Callers therefore have to test both the returned file and `out`
    // for null before using them.
    closeAll();
    std::ofstream(path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(pristine_.data()),
               static_cast<std::streamsize>(pristine_.size()));
    for (const patch& p : patches)
      storetest::writeBytes(path(), p.offset, p.bytes.data(), p.bytes.size());
    dmfile* f = reopen();
    EXPECT_NE(f, nullptr) << lastOpen_;
    out = nullptr;
    if (f != nullptr) {
      EXPECT_EQ(slotsetof(*f)->findslot(ctx, number_, true, out), dmlookup::found);
    }
    return f;
  }
  // Inside this class the name hides the free ptr above, and the packing follows the order read
  // from the file, not a fixed 1.
  std::vector<std::uint8_t> ptr(const recptr& p) const {
    std::vector<std::uint8_t> out(recptrPackedSize);
    recptrEncode(order_, p, out.data());
    return out;
  }
  // The offset in the file of a block's byte.
  static std::int64_t at(const recptr& block, int offset) {
    // The segment is ignored, so the result holds only for blocks in the first segment's file.
    return std::int64_t{block.block} * dmBlockSize + offset;
  }
  // The offset in the file of the next pointer of the record's first chunk.
  std::int64_t nextPointerOf(const recptr& r) const {
    // Two steps: the record's entry in its block holds a big-endian 16-bit offset to the chunk,
    // and the next pointer lies chunkNextPointer bytes into that chunk. Reading from the snapshot
    // makes the result independent of damage applied earlier.
    const std::size_t entry = static_cast<std::size_t>(at(r, recordBlockEntry(r.position)));
    return at(r, getBE16(pristine_.data() + entry) + chunkNextPointer);
  }
  int order_ = 1;
  std::int32_t number_ = 0;
  recptr longRecord_, shortRecord_, indexRoot_, slotRow_;
  std::vector<std::uint8_t> pristine_;
};

TEST_F(HostileRecords, RecordBlockChainsAreChecked) {
  // The offsets computed by at() are meaningless for another segment, so the test stops here if
  // the record was placed in one.
  ASSERT_EQ(longRecord_.segment, 1);
  struct row {
    const char* what;
    std::vector<patch> patches;
    bool marksDamage;  // the slot's record damage mark
  };
  const recptr firstBlock{longRecord_.segment, 0, longRecord_.block};
  const recptr root{indexRoot_.segment, 0, indexRoot_.block};
  const recptr otherSlot{slotRow_.segment, 0, slotRow_.block};
  // Each of these makes the walk fail with errBadPointer, but only the link into an index node is
  // expected to set the class's record damage mark.
  const std::vector<row> rows = {
      {"a block links to itself", {{at(firstBlock, rbNext), ptr(firstBlock)}}, false},
      {"a block links to an index node", {{at(firstBlock, rbNext), ptr(root)}}, true},
      {"a block links to another slot's block", {{at(firstBlock, rbNext), ptr(otherSlot)}}, false},
      {"a block claims more entries than it holds",
       {{at(firstBlock, rbCountAndClass), {0x01, 0xFF}}}, false},
  };
  for (const row& r : rows) {
    dataContext ctx(manager_.get());
    dmslot* c = nullptr;
    ASSERT_NE(damaged(r.patches, ctx, c), nullptr) << r.what;
    ASSERT_NE(c, nullptr) << r.what;
    EXPECT_EQ(c->eachrecord(ctx, [](const recptr&) { return true; }), errBadPointer) << r.what;
    // Taking the latched error confirms that it matches the returned one and clears the way for
    // the structure check, which must latch its own.
    EXPECT_EQ(ctx.takeError(), errBadPointer) << r.what;
    std::string problem;
    EXPECT_EQ(c->checkstructure(ctx, problem), errBadPointer) << r.what;
    EXPECT_EQ(ctx.takeError(), errBadPointer) << r.what;
    EXPECT_EQ(problem, "a record-block chain is damaged") << r.what;
    EXPECT_EQ(c->recorddamaged(), r.marksDamage) << r.what;
  }
}

TEST_F(HostileRecords, ChunkChainsAreChecked) {
  // The four cases overwrite this one pointer, so the first chunk stays readable and the fault
  // appears when the chain is followed.
  const std::int64_t next = nextPointerOf(longRecord_);
  const recptr nodeEntry{indexRoot_.segment, 1, indexRoot_.block};
  // Position 9 is beyond the entries in the long record's block, although the block itself is a
  // valid record block.
  const recptr pastEntries{longRecord_.segment, 9, longRecord_.block};
  const recptr outside{1, 1, 70000};
  const std::vector<std::pair<const char*, patch>> rows = {
      {"next chunk in an index node", {next, ptr(nodeEntry)}},
      {"next chunk past its block's entries", {next, ptr(pastEntries)}},
      {"next chunk is another record's first chunk", {next, ptr(shortRecord_)}},
      {"next chunk outside the file", {next, ptr(outside)}},
  };
  for (const auto& [what, damage] : rows) {
    dataContext ctx(manager_.get());
    dmslot* c = nullptr;
    dmfile* f = damaged({damage}, ctx, c);
    ASSERT_NE(f, nullptr) << what;
    ASSERT_NE(c, nullptr) << what;
    dmrecord r;
    EXPECT_EQ(c->fetchrecord(ctx, longRecord_, r), errBadPointer) << what;
    EXPECT_EQ(ctx.takeError(), errBadPointer) << what;
    // The first chunk was readable, yet a failed fetch must not hand back that part as if it were
    // the record.
    EXPECT_TRUE(r.image.empty()) << what;
    // The short record still reads.
    EXPECT_EQ(c->fetchrecord(ctx, shortRecord_, r), 0) << what;
    // A record the slot cannot read back cannot be rewritten: the answer and the
    // latched error are the same.
    slottest::update u(*manager_, f);
    dmrecord changed = record("changed", "z");
    changed.address = longRecord_;
    // Rewriting and removing answer differently for the same broken chain: errLocateRecord here,
    // errBadPointer from removerecord. Each latched error is taken before the next call so that
    // the two are not confused.
    EXPECT_EQ(c->rewriterecord(u.ctx, changed), errLocateRecord) << what;
    EXPECT_EQ(u.ctx.takeError(), errLocateRecord) << what;
    dmrecord gone;
    gone.address = longRecord_;
    EXPECT_EQ(c->removerecord(u.ctx, gone), errBadPointer) << what;
    EXPECT_EQ(u.ctx.takeError(), errBadPointer) << what;
    // A record's chain is no long value.
    std::vector<std::uint8_t> value;
    // The undamaged short record is used on purpose, so the refusal comes from the kind of chain
    // and not from the patch.
    EXPECT_EQ(c->fetchvalue(u.ctx, shortRecord_, value), errBadPointer) << what;
    EXPECT_EQ(u.ctx.takeError(), errBadPointer) << what;
  }
}

}  // namespace
