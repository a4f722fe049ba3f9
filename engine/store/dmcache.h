// The block cache: every 512-byte block of every open data file is read and changed
// through one process-wide cache owned by the data-file manager (dmmanager.h).
//
// The cache keeps a fixed number of block images, set when the manager is made from
// the setting [Software\VELUN\VELUN ODBC V1\Cache] Blocks (cacheBlocks, config.h;
// 32768 blocks, 16 MB of images, by default). It finds them through a hash table on
// (segment, block) whose bucket count grows with the slot count (a power of two, at
// least four buckets per slot, so that chains stay short: consecutive blocks fall in
// consecutive buckets, and a scan that reads every other block of a stretch twice the
// cache's size still finds the bucket of each block it misses empty), and reuses the least
// recently used clean slot: the slots that may be reused (free, or in use but
// unchanged, unpinned and not a header block) form the clean list in order of use, so
// taking a slot never walks the cache. A hit on a slot that is in the most recent
// quarter of the clean list already (fewer moves to the recent end since its own than
// a quarter of the list's length) leaves it where it is: the hits that repeat (the
// upper index levels of every look-up, the block a scan is in) then touch no other
// slot, and the slot to reuse is still one of the least recently used.
// A miss on an index node that continues no pass (an index descent of a look-up)
// looks behind: it reads the node with the lookBehindBlocks - 1 blocks before it in
// one system call into a buffer of its own, not into slots, and a later miss on one of
// those blocks is copied from there while the file's generation is the same and
// nothing of the file was written since. Where records were added in key order, the
// records an index leaf leads to were written just before the leaf (a leaf is made
// when the one before it splits, after the records that filled it), so the record a
// look-up reads next costs no second read call. Where they were not, looking behind
// only costs the copy; a trust count stops it (but for a probe now and then) while the
// look-behinds serve nothing. Where the records lie close to their leaves (small
// records), a look-behind reads only back to the start of the page before the node's,
// a page of the system's page cache fewer to copy (lookBehindFar, below).
// On a miss that continues a forward pass over a segment, the block and the following
// blocks of the segment up to the first one cached, readAheadWindow blocks in all at
// most, are read into their slots with one system call; any other miss (random access)
// reads the one block, but for an index node's, which looks behind (above). The cache
// follows a few passes at once (readStreams): a scan reads the records and the index
// leaves that lead to them, two passes over the same stretch, and in a bulk-loaded
// file a record block is followed by nodes of the other indexes, so its misses step a
// few blocks at a time. A miss at most scanGap blocks
// after a pass's last block read continues the pass; it reads ahead when it is the
// block right after the last block read from the disk at all, or when the pass has
// stepped forward so at least scanStepsBeforeReadAhead times before: an index descent,
// whose child often lies a few blocks after its parent, makes too few such steps to
// read ahead. A pass that has stepped scanSteps times is a scan: its misses read up to
// scanwindow() blocks (a 32nd of the slots, scanWindow at most), and a miss up to half
// a window past its end (an index leaf, which lies after the records it leads to)
// reads from the end on, the records between along with it; its run reads past up to
// eight cached blocks in a row (into no slot) when an uncached one follows. A scan's
// window is large because a scan is two passes over one stretch (the records, and the
// index leaves): with windows of 64 blocks each pass's window often stopped at a block
// the other one had read, and a scan of a bulk-loaded file made a read call for every
// 35 blocks, two fifths of them for one block; now both read as one. Every block that a
// write transaction (an active dataContext) touches is tied to that context, and the
// changed ones are written when the context commits. A block of a file whose
// generation changed (another workstation committed, dmfile::checkchanges) is read
// again on its next use, whatever the cache size.
//
// A slot is keyed by the data file object, the segment number and the segment's open
// generation (a process-wide number given to each opening of a segment file), never
// by a descriptor number, which the system reuses once a file is closed.
//
// A block image handed out by the cache is a pointer to the 512 bytes inside a slot;
// the dmblock helpers below find the slot around such a pointer.
//
// Operations that can fail answer 0 or the engine error, which they latch in the
// operation's context too (datacontext.h). Read and write errors of the disk files
// are stored as the slot's status too, and a slot with a status is never trusted; a
// read of a closed segment file (1202) and a block outside its segment are "Data
// damaged (bad pointer)" (1010); a write that does not reach the disk (read-only
// open, full disk) is "Unable to write to disk" (1002).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/errors.h"
#include "engine/store/dmformat.h"

class dataContext;
class dmcache;
class dmfile;
class dmmanager;

// One cache slot. The fields a look-up and a move in the recency order touch come
// first, in the slot's first 64 bytes.
struct dmblock {
  dmblock* hashNext = nullptr;
  dmfile* file = nullptr;         // the data file
  std::uint64_t openId = 0;       // the segment's open generation
  std::int32_t block = 0;
  std::int16_t segment = 0;       // its segment 1..15
  bool inUse = false;
  bool changed = false;   // the image differs from the disk
  bool partial = false;   // only [partStart, partStart + partLength) was read
  bool clean = false;     // on the clean list (else on the held list)
  std::int16_t pins = 0;          // a pinned slot is never reused
  std::int16_t partStart = 0;
  std::int16_t partLength = 0;
  std::uint32_t moved = 0;     // the cache's move count when it last became most recent
  dmblock* lruPrev = nullptr;  // links in the clean or the held list
  dmblock* lruNext = nullptr;
  dmblock* hashPrev = nullptr;
  dmblock* ownerNext = nullptr;  // chain of blocks bound to the owner context
  dmblock* ownerPrev = nullptr;
  errnum status = 0;              // error of the last read or write (0 = good)
  dataContext* owner = nullptr;   // the write transaction it is bound to
  dmfile* headerOwner = nullptr;  // the file whose header (block 0 of segment 1) this is
  std::uint32_t stamp = 0;        // the file's generation when the image was read
  dmcache* cache = nullptr;       // the cache the slot belongs to
  alignas(8) std::uint8_t image[dmBlockSize] = {};

  // The slot around an image the cache handed out. Precondition: image came from
  // the cache.
  static dmblock* fromImage(std::uint8_t* image) noexcept {
    return reinterpret_cast<dmblock*>(image - offsetof(dmblock, image));
  }

  // Pin count + 1 / - 1 (not below 0).
  static void pin(std::uint8_t* image) noexcept;
  static void unpin(std::uint8_t* image) noexcept;
  // Changed = 1 / 0.
  static void setdirty(std::uint8_t* image) noexcept;
  static void cleardirty(std::uint8_t* image) noexcept;
  // Clears the header owner and the partial flag: the block is then written whole
  // and without the header's fields folded in.
  static dmblock* makewhole(std::uint8_t* image) noexcept;
  // Marks the block as the header of the file.
  static void setheaderowner(std::uint8_t* image, dmfile* file) noexcept;
};

// Keeps a cached block from being reused while its image is referenced (pin for the
// guard's lifetime). A null image is allowed and does nothing.
class dmpinguard {
 public:
  explicit dmpinguard(std::uint8_t* image) noexcept : image_(image) {
    if (image_ != nullptr) dmblock::pin(image_);
  }
  ~dmpinguard() {
    if (image_ != nullptr) dmblock::unpin(image_);
  }
  dmpinguard(const dmpinguard&) = delete;
  dmpinguard& operator=(const dmpinguard&) = delete;

 private:
  std::uint8_t* image_;
};

// Gives one of the cache's arrays (the slots, the hash buckets: mapped memory of
// `bytes` bytes) back to the system.
struct dmmappedRelease {
  std::size_t bytes = 0;
  void operator()(void* memory) const noexcept;
};

// The cache. The manager owns one; its operations are reached through it.
class dmcache {
 public:
  // The most blocks one read-ahead reads (the missed one included).
  static constexpr int readAheadWindow = 16;
  // How far after the last block read a miss may lie to count as sequential at once:
  // only the next block.
  static constexpr int sequentialDistance = 1;
  // How far after a pass's last block read a miss may lie to continue the pass, and
  // how many such steps the pass must have made before such a miss reads ahead.
  static constexpr int scanGap = 8;
  static constexpr int scanStepsBeforeReadAhead = 2;
  // A pass that has stepped this often is a scan: its misses read up to scanwindow()
  // blocks, a miss up to half that far after its last block continues it, and such a
  // miss reads from the block after the pass's last one (when none between is cached),
  // so that the blocks it skipped, which the scan reads next, come along.
  static constexpr int scanSteps = 4;
  // The most blocks a scan's miss reads (512 KB), and the share of the slots a
  // window may take (1 / scanWindowShare: a small cache reads smaller windows).
  static constexpr int scanWindow = 1024;
  static constexpr int scanWindowShare = 32;
  // A scan reads every block once: once this share of the slots (1 / scanSlotShare,
  // at least four windows) has been used, its runs reuse the least recently used slots
  // rather than slots never used before, so that the system need not hand over (and
  // clear) memory for blocks read once: a fresh process's first scan of a large file
  // paid a tenth of its time for the pages of the whole cache.
  static constexpr int scanSlotShare = 8;
  // The blocks a look-behind reads at most, the missed node the last of them (its far
  // reach). Its near reach ends at the start of the file's 4 KB page before the node's
  // page: 9 to 16 blocks in two pages of the system's page cache, where the far reach
  // spans three for seven nodes in eight (a read call here costs about a fifth more
  // for each page it copies). A look-behind reads only its near reach while the blocks
  // it serves lie there: one served from, or missed in, the far reach beyond the near
  // one (a record the near read did not bring) sets the far count to lookBehindFar, one
  // served within the near reach takes one off, and at 0 look-behinds read near.
  static constexpr int lookBehindBlocks = readAheadWindow;
  static constexpr int pageBlocks = 4096 / dmBlockSize;
  static constexpr int lookBehindFar = 16;
  // The first block of the near reach of a look-behind from `node`.
  static constexpr std::int32_t nearreach(std::int32_t node) noexcept {
    return node / pageBlocks * pageBlocks - pageBlocks;
  }
  // Trust in looking behind rises by one for each look-behind whose buffer served a
  // later miss before the next look-behind and falls by one for each that served none,
  // within [0, lookBehindTrust]; at 0 only every lookBehindProbe-th node miss that
  // could look behind does.
  static constexpr int lookBehindTrust = 8;
  static constexpr int lookBehindProbe = 16;
  // How many passes the cache follows at once.
  static constexpr int readStreams = 4;
  // The fewest slots: a read-ahead run needs readAheadWindow of them.
  static constexpr std::int32_t minSlots = readAheadWindow;
  // The fewest hash buckets; otherwise the smallest power of two not below four times the
  // slot count.
  static constexpr std::int32_t minBuckets = 64;

  dmcache() noexcept = default;
  ~dmcache();
  dmcache(const dmcache&) = delete;
  dmcache& operator=(const dmcache&) = delete;

  // Makes `slots` slots (at least minSlots) and the hash table for them (raises
  // out-of-memory like memAlloc) and resets. 0.
  [[nodiscard]] errnum initcache(std::int32_t slots);
  // Destroys the slots and the hash table.
  void freecache() noexcept;
  // Empties the buckets, clears every slot (but its image) and puts all slots on the
  // clean list in array order; forgets the last read.
  void resetcache() noexcept;

  std::int32_t slotCount() const noexcept { return count_; }
  // The blocks a scan's miss reads at most in this cache: a scanWindowShare-th of the
  // slots, between readAheadWindow and scanWindow.
  int scanwindow() const noexcept {
    return std::clamp(count_ / scanWindowShare, readAheadWindow, scanWindow);
  }
  // Slots that may be taken without a commit (free, or in use but unchanged, unpinned
  // and not a header block).
  std::int32_t reusableCount() const noexcept { return clean_.size + (count_ - firstUnclaimed_); }
  std::int32_t bucketCount() const noexcept { return static_cast<std::int32_t>(bucketMask_) + (buckets_ ? 1 : 0); }

  // Whether an image that getblock handed out for the block earlier is what getblock
  // would hand out now without reading anything: its slot still holds that block of
  // the file's segment (same open generation), read whole in the file's current
  // generation without an error, and, when the context is active, already bound to
  // it and unchanged (getblock would then bind nothing and stamp nothing). A walk that
  // reads one block many times in a row (the records of one record block) keeps its
  // image this way instead of looking the block up for each record. Changes nothing:
  // the slot does not become the most recently used. Precondition: image is null or
  // came from this cache.
  // Why: a scan reads the records of one record block one after the other, and the
  // hash look-up of the block for each record (a bucket and a slot header far apart
  // in memory) cost more than that record's own checks (about 180 instructions a row
  // of a grouping pass, 50 with this test). Every condition above is one under which
  // getblock would hand out the same image, so nothing read here can be stale.
  bool stillcurrent(const dataContext& ctx, const dmfile* file, int segment, std::int32_t block,
                    std::uint8_t* image) const noexcept;
  // Looks for an in-use slot of the file's segment (same open generation) and block,
  // among the last found, then in the block's bucket; a hit becomes the most recently
  // used. Null when there is none.
  dmblock* findblock(const dmfile* file, int segment, std::int32_t block) noexcept;
  // Takes a slot for the block: the head of the clean list, a free slot or the least
  // recently used clean one (a slot never used yet before a used one, unless
  // `claimFirst` is off, when one is claimed only while the clean list is empty).
  // When the clean list is empty the context's blocks are committed once and the list
  // looked at again; 1003 when still empty. A call made while that commit runs
  // (re-entry) only looks.
  [[nodiscard]] errnum takeslot(dmblock*& out, dataContext& ctx, dmfile* file, int segment,
                                std::int32_t block, bool claimFirst = true);
  // Binds the slot to the context (unlinking it from a previous owner).
  void bindslot(dmblock* slot, dataContext& ctx) noexcept;
  // Takes an in-use slot out of every chain, clears it and puts it at the head of the
  // clean list.
  void dropslot(dmblock* slot) noexcept;
  // Drops every in-use slot of the file's segment (changed or not).
  void dropfileblocks(const dmfile* file, int segment) noexcept;
  // Drops every in-use slot of the file.
  void dropfileblocks(const dmfile* file) noexcept;

  // The image of block b of segment s of the file. An active context binds the slot
  // (1224 when another active context holds it). Forced, or when the image is stale
  // (another generation) or has a status, it is read again. When the read fails the
  // image is zeroed (null when no slot could be had).
  [[nodiscard]] errnum getblock(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                                std::uint8_t*& image, bool force);
  // As getblock for a node of an index: a miss that continues no pass looks behind
  // (the class comment).
  [[nodiscard]] errnum getnode(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                               std::uint8_t*& image);
  // Forgets the look-behind buffer when it holds blocks of the file: its blocks are
  // being written.
  void forgetlookbehind(const dmfile* file) noexcept {
    if (behind_.file == file) behind_.file = nullptr;
  }
  // As getblock where only bytes [start, start + length) matter.
  [[nodiscard]] errnum getblockpart(dataContext& ctx, dmfile* file, int segment,
                                    std::int32_t block, int start, int length,
                                    std::uint8_t*& image, bool force);
  // Writes every changed block of the context; then every file with written blocks
  // bumps its change counter in multi-user mode. 0 or the first error (1002 when a
  // write failed without one).
  [[nodiscard]] errnum commit(dataContext& ctx);
  // Releases the context's blocks without writing: changed slots and slots with a
  // status are dropped, the others lose owner and header owner.
  void discard(dataContext& ctx) noexcept;

  // Writes one slot (only a changed one with status 0). 0, or the error, stored as
  // status and latched in the owner context (when the slot has one).
  [[nodiscard]] static errnum writeblock(dmblock* slot);

  // For tests: the slot array.
  dmblock* slots() noexcept { return slots_.get(); }

  // What the cache asked of the disk so far (never reset): read calls for block
  // images (whole, read-ahead or part), and whole blocks read by them.
  std::uint64_t diskReads() const noexcept { return diskReads_; }
  std::uint64_t blocksRead() const noexcept { return blocksRead_; }
  // Changed images dropped so far (never reset): a block whose changes were dropped
  // holds what the disk holds again when it is next read, so what was copied out of
  // it before may be stale.
  std::uint64_t changesDropped() const noexcept { return changesDropped_; }

  // Asks the processor, ahead of a look-up of the block, for the memory that look-up
  // will wait for: the block's hash bucket (far), or the slot the bucket leads to
  // first, its header and image (near: the bucket asked for a step before). A hint
  // only: nothing is read from the disk, nothing changes, and a wrong guess (another
  // block's slot) costs nothing but the lines. An index scan that steps through a
  // node's entries asks for the records of the next ones while it loads this one: the
  // records of a range lie anywhere in the file, and their look-ups waited on memory
  // that the cache's own table and slots had long since let go of.
  void prefetch(int segment, std::int32_t block, bool near) const noexcept;

 private:
  friend struct dmblock;

  // A forward pass over a segment: where its last whole-block read from the disk
  // ended, how many forward steps it has made, and when it was last continued.
  struct readstream {
    const dmfile* file = nullptr;
    int segment = 0;
    std::uint64_t openId = 0;
    std::int32_t block = -1;
    int steps = 0;
    std::uint64_t used = 0;
  };

  // The pass block b of the segment continues (null: none), and whether the miss on b
  // is to read ahead.
  readstream* streamof(const dmfile* file, int segment, std::int32_t block) noexcept;
  bool sequential(const readstream* s, std::int32_t block) const noexcept;
  // Notes a read from the disk that ended at block `last`, continuing pass s (null:
  // a new pass, replacing the one continued least recently).
  void noteread(readstream* s, const dmfile* file, int segment, std::int32_t last) noexcept;
  // Forgets the passes over the file (one segment, or all with segment 0).
  void forgetstreams(const dmfile* file, int segment) noexcept;
  // Reads the block and the following ones up to the first cached one (readAheadWindow
  // blocks in all at most, inside the segment) into slots of their own in one file
  // read. False when there was nothing to read ahead or the read failed (the caller
  // then reads the block alone); reading ahead is never anybody's error.
  bool readahead(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                 dmblock* slot, readstream* stream);
  // Readies the slot for the whole block of the file as the disk holds it in the
  // file's generation now (status 0, unchanged), on the list that state belongs on;
  // the caller puts the bytes in.
  void holdwhole(dmblock* slot, dmfile* file) noexcept;
  errnum readwhole(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                   dmblock* slot, readstream* stream);
  // getblock, looking behind on a miss when asked (getnode).
  errnum getimage(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                  std::uint8_t*& image, bool force, bool lookBehind);
  // The miss path of getimage.
  errnum readmissed(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                    dmblock* slot, bool lookBehind);
  // Reads the block with the ones before it into the look-behind buffer and copies it
  // into the slot. False when trust says not to or the read failed (the caller then
  // reads the block alone).
  bool readbehind(dmfile* file, int segment, std::int32_t block, dmblock* slot);
  // Copies the block from the look-behind buffer into the slot when the buffer holds
  // it as the disk holds it now (same file, segment opening and generation).
  bool frombehind(dmfile* file, int segment, std::int32_t block, dmblock* slot);
  errnum readpart(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                  dmblock* slot, int start, int length);
  // Looks up the slot or takes one, binding it to an active context. `fresh` tells
  // whether the cached image may be trusted as it is.
  errnum locate(dataContext& ctx, dmfile* file, int segment, std::int32_t block,
                dmblock*& slot, bool& fresh, bool force);
  dmblock*& bucketOf(int segment, std::int32_t block) noexcept;
  // Consecutive blocks of a segment fall in consecutive buckets; the segment number
  // moves the run of a further segment away from segment 1's.
  static std::uint32_t bucketKey(int segment, std::int32_t block) noexcept {
    return static_cast<std::uint32_t>(block) ^
           (static_cast<std::uint32_t>(segment) * 0x9E3779B9u);
  }
  // Is the block cached (in any state)? Unlike findblock, changes no recency.
  bool cached(const dmfile* file, int segment, std::int32_t block) const noexcept;
  // Asks the processor for what taking the next slot will touch.
  void prefetchvictims() const noexcept;
  // May the slot be reused as it is (free, or unchanged, unpinned and no header)?
  static bool reusable(const dmblock& s) noexcept {
    return !s.inUse || (!s.changed && s.pins == 0 && s.headerOwner == nullptr);
  }
  // Moves the slot to the list its state belongs on when it is on the other one.
  void refile(dmblock* s) noexcept;

  // The clean and the held list share the slots' lru links; `clean` tells which one a
  // slot is on. The head of each is its least recently used end.
  struct slotlist {
    dmblock* head = nullptr;
    dmblock* tail = nullptr;
    std::int32_t size = 0;
  };
  slotlist& listOf(const dmblock* s) noexcept { return s->clean ? clean_ : held_; }
  // A hit: made most recent unless it became so a moment ago.
  void touch(dmblock* s) noexcept {
    if (moves_ - s->moved >= static_cast<std::uint32_t>(reusableCount()) / 4) {
      lruunlink(s);
      lrupushtail(s);
    }
  }
  void lruunlink(dmblock* s) noexcept;
  void lrupushtail(dmblock* s) noexcept;
  void lrupushhead(dmblock* s) noexcept;
  void hashunlink(dmblock* s) noexcept;
  void ownerunlink(dmblock* s) noexcept;

  // The slot array is mapped from the system untouched: a slot's memory is first
  // written when the slot is claimed (claimslot), so a cache far larger than what a
  // short session reads costs no time to make. The slots not claimed yet,
  // [firstUnclaimed_, count_), count as free slots on the clean list right behind the
  // free slots on it, in array order, as resetcache would have put them there.
  std::unique_ptr<dmblock[], dmmappedRelease> slots_;
  std::int32_t count_ = 0;
  std::int32_t firstUnclaimed_ = 0;
  dmblock& slotAt(std::int32_t i) noexcept { return slots_[static_cast<std::size_t>(i)]; }
  // Readies the first unclaimed slot as a free slot and puts it at the head of the
  // clean list.
  void claimslot() noexcept;
  // When the head of the clean list is a slot in use (or there is none) and a slot is
  // still unclaimed, claims it, so that reuse takes a free slot first.
  void claimbeforereuse() noexcept {
    if ((clean_.head == nullptr || clean_.head->inUse) && firstUnclaimed_ < count_) claimslot();
  }
  // The slots the last look-ups found, checked before the hash table: a scan reads
  // the same record block and index leaf many times in turn. A slot that was dropped
  // or reused since no longer matches.
  static constexpr int recentSlots = 2;
  dmblock* recent_[recentSlots] = {};
  int recentNext_ = 0;
  std::uint32_t moves_ = 0;       // slots made most recent so far (wraps)
  // The hash table's buckets, bucketMask_ + 1 of them (a power of two). Mapped like
  // the slots and in large pages where the system gives them: every look-up of a
  // block reads a bucket at a random place, and with the table in small pages a join's
  // look-ups over a cached file spent a third of their time in finding blocks, most of
  // it waiting for the address translation of the bucket.
  std::unique_ptr<dmblock*[], dmmappedRelease> buckets_;
  std::uint32_t bucketMask_ = 0;
  slotlist clean_;              // reusable slots: reuse takes the head
  slotlist held_;               // changed, pinned or header slots
  readstream streams_[readStreams] = {};
  // The slots and images of the run readahead reads (too large for the stack).
  dmblock* runSlots_[scanWindow] = {};
  std::uint8_t* runImages_[scanWindow] = {};
  std::uint64_t streamUses_ = 0;  // passes continued or begun so far
  // The blocks the last look-behind read: [first, first + count) of the segment, read
  // from `node` in the file's generation `stamp`. Forgotten (file null) when the file
  // writes. `served`: a later miss was copied from it.
  struct lookbehind {
    const dmfile* file = nullptr;
    int segment = 0;
    std::uint64_t openId = 0;
    std::uint32_t stamp = 0;
    std::int32_t node = 0;
    std::int32_t first = 0;
    int count = 0;
    bool read = false;
    bool served = false;
    alignas(64) std::uint8_t images[lookBehindBlocks * dmBlockSize] = {};
  };
  lookbehind behind_;
  int behindTrust_ = lookBehindTrust / 2;
  int behindFar_ = lookBehindFar;  // 0: look-behinds read their near reach only
  std::uint32_t behindSkipped_ = 0;  // node misses that did not look behind at trust 0
  bool busy_ = false;           // takeslot re-entry guard
  std::uint64_t diskReads_ = 0;
  std::uint64_t blocksRead_ = 0;
  std::uint64_t changesDropped_ = 0;
};
