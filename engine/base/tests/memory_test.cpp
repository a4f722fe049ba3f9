// Memory: the growable handle's size rule, allocation failures, the byte primitives,
// the liveness registry and the integer map.
#include "engine/base/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/intmap.h"
#include "engine/base/shortstr.h"

namespace {

// Allocation failures injected by a test must never leak into the next one.
class Memory : public ::testing::Test {
 protected:
  void TearDown() override { memFailNextAllocations(0); }
};

// --- the growable handle -------------------------------------------------------------

TEST_F(Memory, HandleSizeRuleGrowsExactlyAndShrinksOnlyPast256Bytes) {
  struct row {
    std::vector<std::int32_t> sizes;  // setSize calls in order
    std::int32_t capacity;           // capacity afterwards; -1: the handle is empty
  };
  // In {1000, 800, 600} the step to 800 would free 200 bytes, so the capacity stays 1000. The step
  // to 600 is then measured as 1000 - 600 = 400 and shrinks the block; measured from 800 it would
  // have been 200 and kept.
  const row rows[] = {
      {{100}, 100},
      {{100, 10}, 100},        // 90 bytes would be freed: kept
      {{300, 10}, 10},         // 290 bytes would be freed: shrunk
      {{300, 44}, 300},        // exactly 256 bytes: kept
      {{300, 43}, 43},         // 257 bytes: shrunk
      {{100, 150}, 150},       // grows to exactly the size asked
      {{100, 0}, -1},          // size 0 frees everything
      {{100, -7}, -1},         // as does a negative size
      {{0}, -1},
      {{1}, 1},
      {{1000, 800, 600}, 600},  // measured from the capacity, not the last size
      {{1000, 800, 900}, 1000},
      {{1000, 600}, 600},
  };
  for (const row& r : rows) {
    // A new handle per row, as the result depends on the capacity left by the calls before.
    memhandle h;
    for (std::int32_t n : r.sizes) ASSERT_TRUE(h.setSize(n, 0));
    if (r.capacity < 0) {
      EXPECT_TRUE(h.empty());
      EXPECT_FALSE(h.isPresent());
    } else {
      ASSERT_FALSE(h.empty());
      EXPECT_EQ(h.capacity(), r.capacity) << "after " << r.sizes.size() << " calls ending in " << r.sizes.back();
    }
  }
}

TEST_F(Memory, GrowingZeroFillsAndKeepsTheContents) {
  memhandle h;
  ASSERT_TRUE(h.resize(8));
  std::memcpy(h.data(), "abcdefgh", 8);
  h.setUsed(8);
  // Growing may move the block, so data() is fetched again below instead of being kept from
  // before. The used length stays at 8: growing adds room, not contents.
  ASSERT_TRUE(h.resize(4000));
  EXPECT_EQ(std::memcmp(h.data(), "abcdefgh", 8), 0);
  for (int i = 8; i < 4000 + 4; ++i) ASSERT_EQ(h.data()[i], 0) << i;  // payload and slack
  EXPECT_EQ(h.used(), 8);
}

TEST_F(Memory, ShrinkingCutsTheUsedLength) {
  memhandle h;
  ASSERT_TRUE(h.resize(1000));
  h.setUsed(1000);
  // Shrinking frees 900 bytes, more than 256, so it really takes place. The used length must
  // follow, or it would exceed the capacity.
  ASSERT_TRUE(h.resize(100));
  EXPECT_EQ(h.capacity(), 100);
  EXPECT_EQ(h.used(), 100);
}

TEST_F(Memory, FailedGrowthKeepsTheOldBlockValid) {
  memhandle h;
  ASSERT_TRUE(h.resize(16));
  std::memcpy(h.data(), "keep", 4);
  memFailNextAllocations(2);  // the first attempt and its one repetition
  // Neither the pointer nor the capacity may change before the new memory has been obtained, so
  // the caller can go on with the old 16 bytes.
  EXPECT_FALSE(h.resize(1 << 20));
  EXPECT_EQ(h.capacity(), 16);
  EXPECT_EQ(std::memcmp(h.data(), "keep", 4), 0);
  // One failure alone is covered by the repeated attempt.
  memFailNextAllocations(1);
  // The single injected failure is used up by the first attempt, and the repetition succeeds.
  EXPECT_TRUE(h.resize(64));
  EXPECT_EQ(std::memcmp(h.data(), "keep", 4), 0);
}

TEST_F(Memory, FailedFirstAllocationLeavesTheHandleEmpty) {
  memhandle h;
  // One failure is enough here: the block record is not asked for a second time, unlike the memory
  // of a growing block.
  memFailNextAllocations(1);  // the block record
  EXPECT_FALSE(h.resize(10));
  EXPECT_TRUE(h.empty());
}

TEST_F(Memory, AssignCopiesTheWholeCapacityAndTheUsedLength) {
  memhandle a, b;
  ASSERT_TRUE(a.resize(20));
  std::memcpy(a.data(), "0123456789abcdefghij", 20);
  a.setUsed(7);
  // The target starts larger than the source, so the check for 20 shows that it takes over the
  // source's capacity instead of keeping its own.
  ASSERT_TRUE(b.resize(500));
  ASSERT_TRUE(b.assign(a));
  EXPECT_EQ(b.capacity(), 20);
  EXPECT_EQ(b.used(), 7);
  // Compares 20 bytes although only 7 count as used: the bytes behind the used length are copied
  // too.
  EXPECT_EQ(std::memcmp(b.data(), a.data(), 20), 0);
  EXPECT_NE(b.data(), a.data());
  memhandle empty;
  ASSERT_TRUE(b.assign(empty));
  EXPECT_TRUE(b.empty());
  // Assigning a handle to itself must not release the block before copying from it.
  EXPECT_TRUE(a.assign(a));
  EXPECT_EQ(a.used(), 7);
}

TEST_F(Memory, DetachAndAttachMoveTheMemoryBetweenHandles) {
  memhandle a, b;
  ASSERT_TRUE(a.resize(32));
  std::memcpy(a.data(), "payload", 7);
  // The caller now owns the memory and has to attach or free it. The used length does not travel
  // with it, which is why attach is given one.
  globalmem m = a.detach();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.detach(), nullptr);
  // The length is cut to what the memory holds.
  ASSERT_TRUE(b.attach(m, 1000));
  // b now owns m. Of the requested 1000 bytes the memory holds 32, so the used length becomes 32
  // and cannot point past the end.
  EXPECT_EQ(b.capacity(), 32);
  EXPECT_EQ(b.used(), 32);
  EXPECT_EQ(std::memcmp(b.data(), "payload", 7), 0);
  // Null memory is refused, and the block held before stays in place.
  EXPECT_FALSE(b.attach(nullptr, 4));
  EXPECT_EQ(b.capacity(), 32);
}

TEST_F(Memory, AttachingTheMemoryAlreadyHeldChangesNothing) {
  memhandle h;
  ASSERT_TRUE(h.resize(32));
  std::memcpy(h.data(), "payload", 7);
  h.setUsed(7);
  memblock* record = h.block();
  const globalmem m = record->memory;
  // The length is ignored for memory the handle already owns: even 0 or 1000 leaves the used
  // length at 7. Releasing the old memory first, as for a foreign block, would destroy the very
  // block being attached.
  for (std::int32_t length : {0, 7, 32, 1000}) {
    EXPECT_TRUE(h.attach(m, length)) << length;
    EXPECT_EQ(h.block(), record) << length;
    EXPECT_EQ(h.block()->memory, m) << length;
    EXPECT_EQ(h.capacity(), 32) << length;
    EXPECT_EQ(h.used(), 7) << length;
    EXPECT_EQ(std::memcmp(h.data(), "payload", 7), 0) << length;
  }
  // The block record itself behaves the same way.
  memblock b;
  ASSERT_TRUE(b.realloc(16, memZeroInit));
  std::memcpy(b.data, "record", 6);
  b.used = 6;
  const globalmem own = b.memory;
  EXPECT_TRUE(b.attach(own, 2));
  EXPECT_EQ(b.memory, own);
  EXPECT_EQ(b.capacity, 16);
  EXPECT_EQ(b.used, 6);
  EXPECT_EQ(std::memcmp(b.data, "record", 6), 0);
  b.free();
}

TEST_F(Memory, MoveTransfersOwnership) {
  memhandle a;
  ASSERT_TRUE(a.resize(10));
  // The address is followed through both moves: the memory changes hands and is not copied.
  std::uint8_t* p = a.data();
  memhandle b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(b.data(), p);
  memhandle c;
  // Gives c a block of its own, so the move assignment is tried on a target that already holds
  // memory.
  ASSERT_TRUE(c.resize(5));
  c = std::move(b);
  EXPECT_EQ(c.data(), p);
}

TEST_F(Memory, TrimAdjustsTheUsedText) {
  struct row {
    const char* text;
    bool leading, trailing;
    const char* expected;
  };
  const row rows[] = {
      {"  ab  ", true, true, "ab"},   {"  ab  ", true, false, "ab  "},
      {"  ab  ", false, true, "  ab"}, {"    ", true, true, ""},
      {"", true, true, ""},           {"a b", true, true, "a b"},
  };
  for (const row& r : rows) {
    memhandle h;
    const auto n = static_cast<std::int32_t>(std::strlen(r.text));
    // One byte more than the text, because resize(0) would leave the handle empty and the row with
    // "" would have no block to trim.
    ASSERT_TRUE(h.resize(n + 1));
    std::memcpy(h.data(), r.text, static_cast<std::size_t>(n));
    h.setUsed(n);
    // Changes the used length along with the bytes: "  ab  " goes from 6 to 2, and a text of
    // blanks alone goes to 0.
    h.trim(r.leading, r.trailing);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), static_cast<std::size_t>(h.used())),
              r.expected)
        << '"' << r.text << '"';
  }
}

TEST_F(Memory, ToShortStringCopiesWhatFits) {
  memhandle h;
  // Starts with old contents and another character set, so the empty handle has to overwrite both.
  shortstr s(5, "old", csNative);
  EXPECT_TRUE(h.toShortString(s, csAnsi));  // empty handle: empty string
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.charset(), csAnsi);
  ASSERT_TRUE(h.resize(10));
  std::memcpy(h.data(), "abcdefgh", 8);
  h.setUsed(8);
  // Eight used bytes do not fit into five. The first five are still delivered and false reports
  // the cut.
  EXPECT_FALSE(h.toShortString(s, csNative));
  EXPECT_EQ(s.str(), "abcde");
  EXPECT_EQ(s.charset(), csNative);
  shortstr big(255);
  // The count comes from the used length of 8, not from the capacity of 10, so no trailing zero
  // bytes appear.
  EXPECT_TRUE(h.toShortString(big, csNeutral));
  EXPECT_EQ(big.str(), "abcdefgh");
}

TEST_F(Memory, CursorsAddressIntoTheirBlock) {
  memhandle h;
  ASSERT_TRUE(h.resize(10));
  const memcursor c(h, 3);
  EXPECT_EQ(c.address(), h.data() + 3);
  // advance and back return new cursors and leave c at 3: 3 + 4 = 7, and 7 - 6 = 1.
  EXPECT_EQ(c.advance(4).address(), h.data() + 7);
  EXPECT_EQ(c.advance(4).back(6).address(), h.data() + 1);
  EXPECT_EQ(memcursor().address(), nullptr);
}

// --- allocate/free -------------------------------------------------------------------

TEST_F(Memory, ReallocGlobalFindsTheMemoryByItsAddress) {
  globalmem m = globalAlloc(10);
  ASSERT_NE(m, nullptr);
  std::uint8_t* bytes = globalLock(m);
  std::memcpy(bytes, "0123456789", 10);

  // Growing keeps the contents and zero-fills the new bytes.
  std::uint8_t* grown = reallocGlobal(bytes, 1000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  for (int i = 10; i < 1000; ++i) ASSERT_EQ(grown[i], 0) << i;

  // Shrinking keeps the first bytes.
  std::uint8_t* shrunk = reallocGlobal(grown, 4);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);

  // Refused requests leave the memory as it was, at its address.
  EXPECT_EQ(reallocGlobal(nullptr, 10), nullptr);
  EXPECT_EQ(reallocGlobal(shrunk, -1), nullptr);
  // A single failure suffices, since this function does not repeat the attempt as the handle does
  // when growing.
  memFailNextAllocations(1);
  EXPECT_EQ(reallocGlobal(shrunk, 1 << 20), nullptr);
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);

  // Re-sizing to 0 keeps valid (empty) memory that frees as usual.
  std::uint8_t* empty = reallocGlobal(shrunk, 0);
  ASSERT_NE(empty, nullptr);
  // The caller has kept only an address, so the handle needed for globalFree is looked up from it.
  // This must work for memory of size 0 as well.
  globalmem handle = globalHandleOf(empty);
  EXPECT_EQ(globalLock(handle), empty);
  EXPECT_EQ(globalSize(handle), 0);
  EXPECT_EQ(globalHandleOf(nullptr), nullptr);
  globalFree(handle);
}

TEST_F(Memory, AllocReturnsZeroedMemoryWithFourSpareBytes) {
  auto* p = static_cast<unsigned char*>(memAlloc(13));
  // 13 requested bytes plus the 4 spare ones make 17, and the spare ones are zero too.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(p[i], 0);
  memFree(p);
  memFree(nullptr);
}

TEST_F(Memory, AllocFailureRaisesOutOfMemory) {
  // memAlloc reports failure by raising an exception, not by returning null, and a single failed
  // allocation is enough for it.
  memFailNextAllocations(1);
  try {
    (void)memAlloc(10);
    FAIL() << "no exception";
  } catch (const VLODBCexception& e) {
    EXPECT_STREQ(e.what(), "Insufficient memory available");
  }
}

struct throwsOnBuild {
  // The unused argument makes memNew pass something on to the constructor.
  explicit throwsOnBuild(int) { throw std::runtime_error("no"); }
};

TEST_F(Memory, MemNewFreesWhenTheConstructorThrows) {
  // ASan's leak check at exit fails the run if the memory were kept.
  EXPECT_THROW(memNew<throwsOnBuild>(1), std::runtime_error);
  // Both arguments reach the vector's constructor, giving three elements of value 7.
  auto* v = memNew<std::vector<int>>(std::size_t{3}, 7);
  EXPECT_EQ(v->size(), 3u);
  memDelete(v);
}

// Counts into an integer of the test, which must outlive the object because the destructor writes
// to it.
struct countsDestruction {
  int* destroyed;
  explicit countsDestruction(int* d) : destroyed(d) {}
  ~countsDestruction() { ++*destroyed; }
};

TEST_F(Memory, MemPtrDestroysAndFreesItsObject) {
  // ASan's leak check at exit fails the run if any of the memory were kept.
  int destroyed = 0;
  {
    memPtr<countsDestruction> p = memMake<countsDestruction>(&destroyed);
    ASSERT_NE(p, nullptr);
    // Moving passes the object on without destroying it, so the counter stays at 0 and p becomes
    // null.
    memPtr<countsDestruction> q = std::move(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(destroyed, 0);
    // The new object is built before reset runs. Only the first is destroyed here, making the
    // count 1; the second goes at the end of the block and makes it 2.
    q.reset(memNew<countsDestruction>(&destroyed));  // the first one goes now
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
  // An object given back by release is the caller's again, for memDelete.
  countsDestruction* raw = memMake<countsDestruction>(&destroyed).release();
  EXPECT_EQ(destroyed, 2);
  memDelete(raw);
  EXPECT_EQ(destroyed, 3);
  EXPECT_THROW(memMake<throwsOnBuild>(1), std::runtime_error);
}

TEST_F(Memory, AvailableMemoryReduction) {
  struct row {
    std::int64_t freeBytes, expected;
  };
  // Up to 100000 the result is half, so 80000 gives 40000; above that 100000 is subtracted, so
  // 1000000 gives 900000. The rule jumps at the border, from 50000 for 100000 down to 1 for
  // 100001. Zero and negative values give 0.
  const row rows[] = {{80000, 40000}, {100000, 50000}, {100001, 1}, {1000000, 900000}, {0, 0}, {-5, 0}};
  for (const row& r : rows) EXPECT_EQ(reduceAvailableMemory(r.freeBytes), r.expected) << r.freeBytes;
  EXPECT_GT(availableMemory(), 0);
}

// --- byte primitives -----------------------------------------------------------------

TEST_F(Memory, ScanFindsForwardsAndBackwards) {
  const char abcde[] = "abcde";
  const char ab2[] = "ab  ";
  const char spaces[] = "   ";
  struct row {
    std::int16_t mode;
    std::int32_t count;
    char byte;
    const char* addr;
    std::int32_t expected;
  };
  // Mode 1 looks for the byte and mode 0 for the first byte that differs; a negative count scans
  // downwards. The result is the offset from the start address, or the count itself if nothing is
  // found. From the last blank of "ab  ", mode 0 passes two blanks and stops at b, offset -2. A
  // null address counts as not found.
  const row rows[] = {
      {1, 5, 'c', abcde, 2},      {1, 5, 'x', abcde, 5},      {1, 5, 'a', abcde, 0},
      {0, 5, 'a', abcde, 1},      {0, -3, ' ', ab2 + 3, -2},  {1, -4, 'a', ab2 + 3, -3},
      {0, 3, ' ', spaces, 3},     {0, -3, ' ', spaces + 2, -3}, {1, 0, 'a', abcde, 0},
      {1, 5, 'a', nullptr, 5},
  };
  for (const row& r : rows) {
    EXPECT_EQ(memScan(r.mode, r.count, static_cast<std::uint8_t>(r.byte), r.addr), r.expected)
        << "mode " << r.mode << " count " << r.count << " byte " << r.byte;
    EXPECT_EQ(memScanChars(r.mode, r.count, static_cast<std::uint8_t>(r.byte), r.addr), r.expected);
  }
}

TEST_F(Memory, MoveFillAndTranslateIgnoreNullAndEmptyRequests) {
  char buf[] = "abcdef";
  // None of the next seven calls may change buf: they have the same source and target, a null
  // address, or a count of zero or less.
  memMove(buf, buf, 6);
  memMove(nullptr, buf, 3);
  memMove(buf, nullptr, 3);
  memMove(buf + 1, buf, 0);
  memMove(buf + 1, buf, -4);
  memFill(buf, 0, 'x');
  memFill(nullptr, 3, 'x');
  EXPECT_STREQ(buf, "abcdef");

  memMove(buf + 2, buf, 3);  // source first: "cde" to the front
  EXPECT_STREQ(buf, "cdedef");
  // Source and target overlap with the target higher, so the copy has to start at the end. Copying
  // upwards would repeat the first byte and give "cccccf".
  memMoveBack(buf, buf + 1, 4);  // shift right inside one buffer
  EXPECT_STREQ(buf, "ccdedf");
  memFill(buf + 4, 2, '-');
  EXPECT_STREQ(buf, "ccde--");

  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  table['c'] = 'C';
  // Each byte is replaced by the table entry at its own value. The count of 3 covers "ccd", and d
  // maps to itself.
  memTranslate(table, buf, 3);
  EXPECT_STREQ(buf, "CCde--");
}

// --- liveness registry ---------------------------------------------------------------

TEST_F(Memory, WritablePointerAnswersFromTheRegistryOnly) {
  struct object {
    char bytes[40];
  };
  object o{};
  // The object is ordinary writable memory, yet the answer is false until it has been registered.
  EXPECT_FALSE(isWritablePointer(&o, 40));
  memMarkLive(&o, sizeof o);
  EXPECT_TRUE(isWritablePointer(&o, 40));
  // The range has to end inside the object: 10 + 30 = 40 just fits, while 31 bytes would reach one
  // past the end.
  EXPECT_TRUE(isWritablePointer(o.bytes + 10, 30));
  EXPECT_FALSE(isWritablePointer(o.bytes + 10, 31));
  EXPECT_FALSE(isWritablePointer(o.bytes + 40, 1));
  EXPECT_FALSE(isWritablePointer(nullptr, 1));
  memMarkDead(&o);
  EXPECT_FALSE(isWritablePointer(&o, 1));
  memMarkDead(&o);  // twice is harmless
}

// The registry's last answer is remembered for the next question about the same
// address: every change to the registry must be seen at once, whichever object it
// touches.
TEST_F(Memory, WritablePointerSeesEveryChangeAfterTheSameQuestion) {
  struct object {
    char bytes[40];
  };
  object objects[3]{};
  object& a = objects[0];
  object& b = objects[1];
  struct Step {
    const char* what;
    std::function<void()> change;  // null: none
    const void* asked;
    std::uint16_t length;
    bool live;
  };
  // The steps build on one another, so their order matters. The inner object covers bytes 4 and 5
  // of a: one byte at 5 is live, two are not, even though a itself reaches to byte 10. Once the
  // inner object is gone, a answers again and 5 + 2 = 7 fits. Marking a live a second time
  // replaces its length.
  const Step steps[] = {
      {"unknown", nullptr, &a, 1, false},
      {"unknown again", nullptr, &a, 1, false},
      {"a made live", [&] { memMarkLive(&a, sizeof a); }, &a, 40, true},
      {"a again", nullptr, &a, 40, true},
      {"a, too long", nullptr, &a, 41, false},
      {"a shortened", [&] { memMarkLive(&a, 10); }, &a, 40, false},
      {"a, its new length", nullptr, &a, 10, true},
      {"another object made live", [&] { memMarkLive(&b, sizeof b); }, &a, 10, true},
      {"an object inside a", [&] { memMarkLive(a.bytes + 4, 2); }, a.bytes + 5, 1, true},
      {"inside it, past its end", nullptr, a.bytes + 5, 2, false},
      {"the inner object gone", [&] { memMarkDead(a.bytes + 4); }, a.bytes + 5, 2, true},
      {"another object gone", [&] { memMarkDead(&b); }, &a, 10, true},
      {"b after it went", nullptr, &b, 1, false},
      {"a gone", [&] { memMarkDead(&a); }, &a, 1, false},
      {"a again after it went", nullptr, &a, 1, false},
      {"a live once more", [&] { memMarkLive(&a, sizeof a); }, &a, 40, true},
      {"a gone for good", [&] { memMarkDead(&a); }, &a, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The change comes between two questions about mostly the same address, which is where a stale
    // remembered answer would show.
    if (s.change) s.change();
    EXPECT_EQ(isWritablePointer(s.asked, s.length), s.live);
    EXPECT_EQ(isWritablePointer(s.asked, s.length), s.live);  // the remembered answer
  }
}

TEST_F(Memory, ScratchRecordsAreEightDistinctZeroRecords) {
  for (unsigned i = 0; i < scratchRecordCount; ++i) {
    const auto* r = static_cast<const unsigned char*>(scratchRecord(i));
    ASSERT_NE(r, nullptr);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(r[b], 0);
    // Compares with the earlier records only, which still covers each pair once.
    for (unsigned j = 0; j < i; ++j) EXPECT_NE(scratchRecord(i), scratchRecord(j));
  }
  // The count itself is the first index out of range and gives null.
  EXPECT_EQ(scratchRecord(scratchRecordCount), nullptr);
}

// --- integer map ---------------------------------------------------------------------

TEST_F(Memory, IntMapGetSetAndClear) {
  intmap m(5, 6);
  EXPECT_EQ(m.first(), 5);
  EXPECT_EQ(m.second(), 6);
  // An absent key reads as 0, so a stored value of 0 could not be told from a missing entry.
  EXPECT_EQ(m.get(42), 0);
  m.set(42, 7);
  // 298 = 42 + 256, and the home slot is the key modulo 256.
  m.set(298, 8);  // same home slot as 42
  EXPECT_EQ(m.get(42), 7);
  EXPECT_EQ(m.get(298), 8);
  m.set(42, 9);
  EXPECT_EQ(m.get(42), 9);
  m.set(0, 5);  // 0 marks a free slot: never stored
  EXPECT_EQ(m.get(0), 0);
  m.clearRange(40, 100);
  EXPECT_EQ(m.get(42), 0);
  // 298 must still be found although 42, which was stored first in their shared home slot, has
  // been removed.
  EXPECT_EQ(m.get(298), 8);
  EXPECT_EQ(m.nodeCount(), 1);
}

TEST_F(Memory, IntMapChainsNodesWhenTheProbeSlotsFill) {
  intmap m;
  // 300 keys sharing home slot 7: four fit per node.
  for (int i = 0; i < 300; ++i) m.set(7 + 256 * i, i + 1);
  EXPECT_EQ(m.nodeCount(), 75);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(m.get(7 + 256 * i), i + 1) << i;
}

TEST_F(Memory, IntMapTakesNegativeKeysByUnsignedModulo) {
  intmap m;
  // As an unsigned number -1 is 4294967295, which leaves 255 modulo 256. The following keys are
  // each 256 lower and share that slot, so four fill the first node and the fifth needs a second.
  m.set(-1, 11);  // home slot 255: its probes wrap to slots 0, 1, 2
  m.set(-257, 12);
  m.set(-513, 13);
  m.set(-769, 14);
  m.set(-1025, 15);
  EXPECT_EQ(m.get(-1), 11);
  EXPECT_EQ(m.get(-1025), 15);
  EXPECT_EQ(m.nodeCount(), 2);
  // The lowest key cannot be negated within 32 bits; taken as unsigned it is 2147483648, with home
  // slot 0.
  m.set(INT32_MIN, 3);
  EXPECT_EQ(m.get(INT32_MIN), 3);
}

TEST_F(Memory, IntMapRaisesWhenANodeCannotBeHad) {
  intmap m;
  // Four keys use up the probe slots of home slot 1, so the fifth cannot be stored without a new
  // node.
  for (int i = 0; i < 4; ++i) m.set(1 + 256 * i, 1);
  memFailNextAllocations(1);
  EXPECT_THROW(m.set(1 + 256 * 4, 1), VLODBCexception);
  // The failed node is not counted, and the chain keeps its single node.
  EXPECT_EQ(m.nodeCount(), 1);
}

}  // namespace
