// dmfile: one open data file (layout in dmformat.h): its segment files, the header
// fields it keeps in memory, its workstation position, the national sort order it
// was built with, its record-lock table and its record lock bytes.
//
// Opening (open) is one protocol that either succeeds as a whole or reports one
// engine error, after which the manager closes the half-made object:
//   1. segment 1 is the file the manager opened (or was given);
//   2. multi-user: the volume must support byte locks (1276);
//   3. an own data context is made and the update begun;
//   4. the header's version (503, 25228, 1285; older versions read-only only when
//      their header passes every check of the current layout, else 25228);
//   5. the header is read and checked (below); the change counter is noted; the
//      system tables must accept it (a header without them must be one of a file
//      never opened, else 503 before anything is written);
//   6. multi-user and writable: a workstation position is taken in the user-slot
//      registry (1103 when all are in use; 1028 when the registry stays locked past
//      the lock time-out); when no other workstation has the file open the
//      record-lock table is to be emptied;
//   7. the record-lock table's first block is made when missing;
//   8. the national sort-order block is made when missing, else read;
//   9. the system tables are opened (made on a first open) by the record and index
//      layer: the manager's dmSystemTables, the slot layer's unless the manager was
//      made with another; tables that cannot be read or made fail the open with 503
//      when no other error is latched;
//  10. after a conversion the sort order is checked (by the same layer);
//  11. the context finishes with commit; its error is the open's result.
// A read-only open writes nothing: it takes no workstation position, leaves the
// lock table as it is and uses the current sort order when the file has none stored.
//
// The file is untrusted input. Reading the header checks it whole before using it:
// the segment list (at most 15 entries, the first zero size ends it), every size
// (1..0x80000 blocks, and no more than the segment file really holds), every
// first-never-used mark (within its size; at least 1 in segment 1, whose block 0 is
// the header), and the user-slot, sort-order and lock-table pointers (inside a
// segment). A header that fails gives 503 "Data file has an invalid format". Free-list
// heads are checked before a block is taken from them (segment, handed-out range, a
// free block, not linked to itself); a bad head is cut and the damage mark set. Every
// chain walk (user-slot chain, lock table) is bounded by the file's block count.
//
// Changes happen between beginupdate and endupdate; in multi-user mode these hold the
// update semaphore (byte 0 of segment 1) so that one workstation writes at a time.
// Waits for the semaphore, the registry byte and the lock table end after the lock
// time-out of the settings (diskfile.h lockWait) with 1028.
//
// Waiting for the semaphore is fair, so that readers taking it over and over (a
// shared hold per batch of rows, read-only opens) never keep a writer out, nor a
// writer committing over and over the readers. A workstation that waits marks its
// wait with a lock of its own (no byte of the file changes): a writable open on
// byte 1 of segment 1, a read-only one on byte 2.
//   - A reader lets a marked writer go first: while byte 1 is held elsewhere it does
//     not take the semaphore, unless it marked its own wait before (it waited for
//     the writer that holds the semaphore now).
//   - A writer marks its wait at once, so that no new reader's hold begins, and
//     first lets the readers whose wait is marked have their turn: it takes the
//     semaphore once byte 2 is free and the holds already taken have ended.
//   - A writer lets another marked writer go first.
// So a waiting writer has the semaphore after about one batch of each reader, and
// readers that waited for a writer read once before the writer's next commit.
// A reader's test for a writer's mark is a system call of its own, as long as the
// rest of a point lookup's hold; a read-only open makes it at most once per tick of
// semaphoreTestTick (a few milliseconds) and per 16 holds, taking the holds in
// between on the last answer. A writer that marks its wait then waits for at most
// that many further holds of each reader (or one tick) before no new one begins.
// Each hold still takes the semaphore and reads the change counter, so what another
// workstation committed is seen at the next hold, as before. A
// waiting workstation looks every millisecond, so that a semaphore handed over is
// taken at once and a mark that goes is seen before the others come back.

// Writes that cannot reach the disk (a read-only open, a full disk) give 1002.
//
// Operations that can fail answer 0 or the engine error; one that runs in a data
// context (datacontext.h) latches the same number there (dataContext::latch).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmaccess.h"
#include "engine/store/dmformat.h"

class diskfile;
class dmlocktab;
class dmmanager;

class dmfile;

// The clock by which dmfile::readAheadStillCurrent tests the semaphore again: the
// system's coarse monotonic clock (no system call to read), in its own units.
std::int64_t semaphoreTestTick() noexcept;

// How the open of a data file reaches its system tables (steps 9 and 10).
class dmSystemTables {
 public:
  // Whether the header just read (step 5) lets the tables be opened or made. False
  // fails the open with 503 before anything of the file is changed.
  virtual bool acceptsHeader(const dmfile& file) = 0;
  // Opens the system tables #SLOTS and #INDEXES (and makes them and their indexes on
  // a file's first open, when header offset 16 holds no pointer), then, when
  // `converted` is set, runs the sort-table check. Answers false on failure, with an
  // error latched in ctx (none latched: the open fails with 503).
  virtual bool open(dmfile& file, dataContext& ctx, bool converted) = 0;

 protected:
  ~dmSystemTables() = default;
};

// The record and index layer's system tables (dmslotset.cpp), which every manager uses
// unless it is made with others.
dmSystemTables& slotLayerSystemTables() noexcept;

// What the slot layer keeps for one open file: its open slots and the two system
// tables. The file owns it (setslots) and destroys it first when it closes, before
// its segments go.
class dmfileslots {
 public:
  virtual ~dmfileslots() = default;
  // Writes the slot headers that changed in ctx's update: 0 or the latched error.
  [[nodiscard]] virtual errnum flushheaders(dataContext& ctx) = 0;
  // ctx's update has ended, committed or dropped: after a drop, reads again the slot
  // headers still marked changed, whose changes went with the dropped blocks, and
  // undoes in memory the catalogue changes made in it. True when anything was read
  // (the caller then drops ctx's blocks once more).
  virtual bool rereadheaders(dataContext& ctx, bool committed) = 0;
};

// Header pointers that the slot and index layers keep in the header.
enum class dmHeaderPointer { slotsRow, indexesRow, index4002Row };

// The answer of dmfile::beginexclusive.
enum class dmExclusive { granted, refused };

// The context an operation of the file runs in (dmfile::opcontext): the caller's own
// when it is active, else one made for the operation and owned here until
// dmfile::endopcontext (or, when that is never called, dropped without commit).
class dmopcontext {
 public:
  dmopcontext() noexcept = default;
  dmopcontext(const dmopcontext&) = delete;
  dmopcontext& operator=(const dmopcontext&) = delete;

  // The context; null before opcontext, after it failed and after endopcontext.
  dataContext* get() const noexcept { return ctx_; }
  dataContext& operator*() const noexcept { return *ctx_; }
  dataContext* operator->() const noexcept { return ctx_; }
  // Whether the context was made for the operation (not the caller's).
  bool owned() const noexcept { return own_.has_value(); }

 private:
  friend class dmfile;
  dataContext* ctx_ = nullptr;
  std::optional<dataContext> own_;
};

class dmfile {
 public:
  // Stores the arguments; segment 1 is `segment1`, owned by the file (closed and
  // freed at close), or `given`, which stays its owner's. Nothing is read yet.
  // Precondition: segment 1 is open.
  dmfile(dmmanager& manager, memPtr<diskfile> segment1, dmfileAccess access) noexcept;
  dmfile(dmmanager& manager, diskfile& given, dmfileAccess access) noexcept;
  // Closes when still open. Never throws.
  ~dmfile();
  dmfile(const dmfile&) = delete;
  dmfile& operator=(const dmfile&) = delete;

  // The open protocol of the header comment. 0 or the engine error. `caller` is the
  // context of the request (may be null); the open runs in a context of its own.
  [[nodiscard]] errnum open(dataContext* caller);
  // Frees the lock table, drops the file's cached blocks and closes every segment
  // (which releases its byte locks). Writes nothing.
  void close() noexcept;
  // Lets go of a given segment 1 without closing it (for the manager's
  // keep-segment-1 close): its owner keeps it. An owned segment 1 stays, to be closed
  // with the others.
  void releasesegment1() noexcept;

  // ---- header ----

  // Refreshes the in-memory header from block 0. Not forced, an inactive context or
  // the context that already read it during this update answers 0 at once. An
  // active context begins the update first (wait as given). 0 or the latched error.
  [[nodiscard]] errnum readheader(dataContext& ctx, bool force, bool wait);
  // Folds the in-memory header fields into the cached header image before it is
  // written (called by the cache's block writer).
  void writeheader(std::uint8_t* image) noexcept;
  // Whether the header is that of a file never opened: none of the system tables'
  // pointers (offsets 16, 20, 24) is set, no free list is started, and no block is
  // handed out but the header and the structures an open makes before the system
  // tables (the user-slot block, the sort-order block, the lock table). A header
  // whose system-table pointers were lost (zeroed, or read in the wrong pointer
  // byte order) fails this, so the catalogue is never made afresh over old data.
  bool neverOpened() const noexcept;
  // Whether header fields changed in memory since the header was read or written.
  bool headerChanged() const noexcept { return headerChanged_ || segmentsChanged_; }
  // Writes back the changed slot headers of this file (the slot layer keeps them;
  // 0 when there is none).
  [[nodiscard]] errnum flushslotheaders(dataContext& ctx);
  // ctx's update has ended (committed or not): the slot layer reads again what a
  // dropped update changed; true when it read anything.
  bool rereadslotheaders(dataContext& ctx, bool committed);

  // The slot layer's part of this file (null until the slot layer attaches it). The
  // file takes ownership; a previous one is destroyed first.
  void setslots(std::unique_ptr<dmfileslots> slots) noexcept;
  dmfileslots* slots() const noexcept { return slots_.get(); }
  // Fetches block 0, marks it changed and makes this file its header owner.
  [[nodiscard]] errnum markheader(dataContext& ctx);
  // Stores a header pointer (the system-table rows) and marks the header.
  [[nodiscard]] errnum setheaderpointer(dataContext& ctx, dmHeaderPointer which,
                                        const recptr& value);
  // Sets header byte 44 when flag is set and the mark is clear (marking the header).
  [[nodiscard]] errnum setdamaged(dataContext& ctx, bool flag);

  // ---- blocks ----

  // A zeroed block, cached, marked changed and bound to the context: from the header
  // free list, the segments' free lists, the never-used areas, or by extending
  // segment 1 (40 blocks at a time, fewer near the limit). 1009 when the file is full,
  // 1109 when not even one block of memory can be had for the extension. A context
  // that holds an error gets nothing (its error is the answer).
  [[nodiscard]] errnum allocblock(dataContext& ctx, recptr& out, std::uint8_t*& image);
  [[nodiscard]] errnum newblock(dataContext& ctx, recptr& out);
  // Returns a handed-out block to free space (nothing happens for a block outside the
  // handed-out range, an unreadable or free block, or the header): 0 or the error.
  [[nodiscard]] errnum freeblock(dataContext& ctx, int segment, std::int32_t block);

  // Whether (segment, block) lies inside an open segment of the file: below the
  // segment's size, or, in multi-user mode, below what its file holds now (another
  // workstation may have extended it since the header was read).
  bool validblock(int segment, std::int32_t block) const noexcept;
  bool validpointer(const recptr& p) const noexcept { return validblock(p.segment, p.block); }
  // Blocks in all segments (bound for chain walks).
  std::int64_t totalblocks() const noexcept;

  // ---- multi-user changes ----

  // Multi-user, with no writer and no exclusive region: reads the change counter
  // from disk; when it differs, notes it, bumps the generation and answers true.
  bool checkchanges();
  // Whether a hold of the update semaphore taken now would find the file as the last
  // hold left it: no writable workstation holds the semaphore (nor any write lock on
  // its byte) and none has committed since (the change counter on disk is the one
  // last seen). The shared holds of read-only workstations change nothing and do not
  // count: readers do not make each other read again. Takes nothing and notes
  // nothing. Always true for a file that is not multi-user; false while this process
  // updates the file.
  bool unchangedelsewhere();
  // As unchangedelsewhere for rows read ahead under an earlier hold: the change
  // counter is compared at every call, but whether a writable workstation holds the
  // semaphore is asked of the system at most once per tick of semaphoreTestTick (a
  // few milliseconds), since the test is a system call that would cost a fetch more
  // than the rest of its work. A hold that another workstation took before the tick
  // in which this is asked is seen; one taken in the same tick may be seen only at
  // the next. No commit is ever missed: a commit moves the counter.
  bool readAheadStillCurrent();
  // Makes every block and slot header cached for this file be read again on its
  // next use (a new generation). Nothing while this process updates the file.
  void forgetReads() noexcept {
    if (writer_ == nullptr) ++generation_;
  }
  // Change counter + 1, written straight to bytes 502-505. 0 or the write error.
  [[nodiscard]] errnum bumpchanges();

  // ---- update and locks ----

  // Begins the update for the context (activating it first). The writer itself: 0.
  // Another writer: 1028. Multi-user: locks the semaphore (waiting, when asked, up to
  // the lock time-out), checks for others' changes. 0 or the latched error.
  [[nodiscard]] errnum beginupdate(dataContext& ctx, bool wait);
  // Only for the writer: with flush every segment goes to disk; releases the
  // semaphore; clears writer and header reader.
  void endupdate(dataContext& ctx, bool flush);
  bool locksemaphore() noexcept;
  void unlocksemaphore() noexcept;
  // Whether another workstation marks a wait with the lock on this byte.
  bool waitMarkedElsewhere(int markByte) noexcept;
  // One-byte lock / unlock at block * 512 + position of the pointer's segment.
  bool lockregion(const recptr& p) noexcept;
  void unlockregion(const recptr& p) noexcept;

  // The exclusive region: granted (nested for the same owner) or refused. Holds the
  // registry byte so no new workstation can open the file meanwhile.
  [[nodiscard]] dmExclusive beginexclusive(const void* owner);
  void endexclusive(const void* owner, bool all) noexcept;

  // An operation context: an active caller is used itself (its latched error is the
  // answer); otherwise a new one is made and activated in `out`.
  [[nodiscard]] errnum opcontext(dataContext* caller, dmopcontext& out);
  // Ends it: a context made by opcontext is finished, committing when neither `own`
  // nor its latch holds an error, and dropped; the caller's own context has its latch
  // taken. The answer is `own` unless that is 0, else the context's error.
  [[nodiscard]] errnum endopcontext(dmopcontext& op, errnum own);

  // Reopens every segment shared (true) or exclusive. Raises the driver exception
  // (text 1274) when even the old mode cannot be restored.
  void setmultiuser(bool mode);

  // ---- record locks by lock byte ----

  // Makes a slot's record-lock block: a new block of kind 0xFA with the slot number
  // at 0. The caller stores the pointer in the slot header. 0 or the latched error.
  [[nodiscard]] errnum makerecordlockblock(dataContext& ctx, std::int32_t slotNumber,
                                           recptr& out);
  // Locks the lock byte of `record` in the lock block: true at once when this
  // process holds that byte already (for this or another record with the same byte),
  // else whether the system granted it.
  bool lockrecordbyte(const recptr& lockBlock, const recptr& record) noexcept;
  // Lets go of one hold; the byte is unlocked when the last hold goes.
  void unlockrecordbyte(const recptr& lockBlock, const recptr& record) noexcept;

  // ---- segments ----
  //
  // Segment s (2..15) is named after segment 1 by the rule of dmformat.h
  // (segmentFileName): SALES.DF1 gives SALES.DF4 for segment 4, and a name without
  // one of the extensions, SALES, gives SALES.DF4 too. The case of segment 1's name
  // is kept (names are case-sensitive here), so that the open finds the segment by
  // the same rule. Sizes are in blocks; a segment holds at most 0x80000.
  //
  // The changing operations refuse a read-only file (1593), run in an operation
  // context (opcontext / endopcontext) and answer 0 or the engine error.

  // The number of segments (1..15).
  int segmentcount() const noexcept { return segmentCount_; }
  // Segment n's path (full) or the last part of it; empty when n is out of range or
  // the segment is not open.
  std::string segmentpath(int n, bool full) const;
  // Makes `out` a second handle on segment n's file (sharing its locks): 0, else
  // `out` is left closed and the answer is 1234 (n out of range), 1202 (not open) or
  // the error of the handle.
  [[nodiscard]] errnum segmentfile(int n, diskfile& out) const;
  // Segment n's size in blocks (0 when out of range); empty is true only for the last
  // segment when none of its blocks was ever handed out.
  void segmentsize(int n, std::int32_t& size, bool& empty) const noexcept;
  // Fewer than 15 segments.
  bool cancreatesegment() const noexcept { return segmentCount_ < dmMaxSegments; }
  // Grows segment n to `size` blocks (cut to 0x80000; a size at or below the current
  // one changes nothing) by writing zero blocks; the blocks written become free.
  // 1234 for a bad segment number; a write error stops and is answered, the blocks
  // written before it staying in the segment.
  [[nodiscard]] errnum setsegmentsize(dataContext* ctx, int n, std::int32_t size);
  // Adds a segment of `size` blocks (at least 1, at most 0x80000) named after
  // segment 1. `folder` empty: in segment 1's folder; else in that folder (the
  // caller's explicit choice; the open finds it there through the "VELUN" search
  // path). 1235 with 15 segments; an existing file of the name is never replaced:
  // 1227. The header is written at once, so the file and the header agree; any
  // failure removes the new file again.
  [[nodiscard]] errnum createsegment(dataContext* ctx, const std::string& folder,
                                     std::int32_t size);
  // Removes the last segment when none of its blocks was ever handed out: 1234 for n
  // out of 1..count, 1236 for another segment or one that holds data. The header is
  // written first, then the file deleted (1216 when that fails: the segment is
  // gone from the data file all the same).
  [[nodiscard]] errnum deletesegment(dataContext* ctx, int n);
  // total = the segments' sizes added up; free = the header's free-block count;
  // system = 2 + the blocks of the user-slot chain + the blocks of the record-lock
  // table (both chains walked through the cache, bounded by the file's size). 0 or
  // the latched error.
  [[nodiscard]] errnum blockcounts(dataContext& ctx, std::int64_t& total, std::uint32_t& free,
                                   std::int32_t& system);

  // ---- direct disk access (not through the cache) ----

  // Reads / writes count bytes at offset of segment s. Writes on a read-only open
  // and short writes give 1002.
  [[nodiscard]] errnum readraw(int segment, std::int64_t offset, void* buffer,
                               std::int32_t count);
  [[nodiscard]] errnum writeraw(int segment, std::int64_t offset, const void* buffer,
                                std::int32_t count);
  // Reads `count` consecutive blocks of segment s, from block `first` on, into
  // images[0..count) in one read (diskfile::readScatter). Precondition:
  // 0 <= count <= diskfile::maxScatter.
  [[nodiscard]] errnum readblocks(int segment, std::int32_t first, std::uint8_t* const* images,
                                  int count);

  // ---- state ----
  dmmanager& manager() const noexcept { return *manager_; }
  // The next file of the manager's chain (dmmanager::files), null at its end.
  dmfile* next() const noexcept { return next_.get(); }
  int references = 0;           // dmfileref objects pointing here

  bool multiUser() const noexcept { return multiUser_; }
  bool readOnly() const noexcept { return readOnly_; }
  bool library() const noexcept { return library_; }
  int pointerOrder() const noexcept { return pointerOrder_; }
  std::int32_t workstation() const noexcept { return workstation_; }
  std::uint32_t generation() const noexcept { return generation_; }
  std::uint32_t changeCounter() const noexcept { return changeCounter_; }
  dataContext* writer() const noexcept { return writer_; }
  int exclusiveCount() const noexcept { return exclusiveCount_; }

  int segmentCount() const noexcept { return segmentCount_; }
  std::int32_t segmentSize(int s) const noexcept { return segSize_[s]; }
  std::int32_t firstUnused(int s) const noexcept { return segFirstUnused_[s]; }
  recptr segmentFreeList(int s) const noexcept { return segFreeList_[s]; }
  recptr headerFreeList() const noexcept { return headerFreeList_; }
  std::uint32_t freeBlocks() const noexcept { return freeBlocks_; }
  bool damaged() const noexcept { return damaged_; }
  recptr userSlotChain() const noexcept { return userSlots_; }
  recptr sortOrderBlock() const noexcept { return sortBlock_; }
  recptr slotsRow() const noexcept { return slotsRow_; }
  recptr indexesRow() const noexcept { return indexesRow_; }
  recptr index4002Row() const noexcept { return index4002Row_; }
  recptr lockTableBlock() const noexcept { return lockTableBlock_; }
  dmlocktab* locktab() const noexcept { return locktab_.get(); }
  const std::uint8_t* sortOrder() const noexcept { return sortOrder_; }
  // Changes whenever sortOrder() is filled (a process-wide number): whoever copied the
  // order under one stamp holds the same bytes while the stamp stays.
  std::uint64_t sortOrderStamp() const noexcept { return sortOrderStamp_; }
  const std::uint8_t* sortRanks() const noexcept { return sortRanks_; }

  // The segment file s (null when not open) and its open generation.
  diskfile* segmentFile(int s) const noexcept {
    return (s >= 1 && s <= dmMaxSegments) ? seg_[s].file : nullptr;
  }
  std::uint64_t segmentOpenId(int s) const noexcept {
    return (s >= 1 && s <= dmMaxSegments) ? seg_[s].openId : 0;
  }

  // Set by the cache when it wrote a block of this file; cleared at commit.
  bool written = false;

 private:
  friend class dmmanager;  // keeps the chain of open files

  // One segment's file: the file object (null when the segment is not open), which
  // the file owns unless it is a given segment 1, and the open generation.
  struct segmentslot {
    diskfile* file = nullptr;
    memPtr<diskfile> owned;
    std::uint64_t openId = 0;
  };

  dmfile(dmmanager& manager, dmfileAccess access) noexcept;
  // The private steps below answer 0 or the error latched in ctx, like the public
  // operations.
  errnum openversion(dataContext& ctx, bool& converted, bool& older);
  errnum openlocktable(dataContext& ctx, bool alone);
  errnum opensortorder(dataContext& ctx);
  errnum decodeheader(dataContext& ctx, const std::uint8_t* image);
  // Opens segments 2..count by the name forms of segment 1: 0 or 504.
  errnum opensegments();
  void closesegments(int from) noexcept;
  errnum checksegmentsizes(dataContext& ctx);
  errnum setrawheaderpointer(dataContext& ctx, int offset, const recptr& value);
  errnum takeWorkstationPosition(dataContext& ctx, bool& alone);
  // The change counter on disk (header bytes 502-505); false when it cannot be read.
  bool readcounter(std::uint32_t& counter);
  // Waits for the semaphore, letting marked waiters go first as the header comment
  // says: true when it is held, false after the lock time-out.
  bool awaitSemaphore();
  // Whether this workstation may try for the semaphore now (`marked`: it marked its
  // own wait).
  bool mayTakeSemaphore(bool marked) noexcept;
  errnum userblockname(dataContext& ctx, const recptr& block, std::uint8_t* name, recptr& next);
  errnum othersinregistry(dataContext& ctx, bool& others);
  // Takes the head of a free list. A damaged list is cut (and the damage mark set):
  // then the answer is 0 with `out` null.
  errnum takefromlist(dataContext& ctx, recptr& head, int listSegment, recptr& out,
                      std::uint8_t*& image);
  // Extends segment 1 and hands out its first new block; 0 with `out` null when the
  // segment is at its largest.
  errnum extendsegment1(dataContext& ctx, recptr& out, std::uint8_t*& image);
  void releaselocks() noexcept;
  static std::uint64_t newopenid() noexcept;
  // Opens segment s again in the given mode: 0 or the error of the open.
  errnum reopensegment(int s, const std::string& path, bool mode);
  // Writes `count` zero blocks at block `from` of segment s (at most 40 at a time,
  // fewer when memory is short); `written` gets the number that reached the disk.
  // 1109 without even one block of memory.
  errnum writezeroblocks(dataContext& ctx, int s, std::int32_t from, std::int32_t count,
                         std::int32_t& written);
  // The walks of blockcounts: `length` blocks in the chain from `first`, next pointer
  // at `nextOffset`, each of kind `kind`; 1010 on a bad or endless chain.
  errnum chainlength(dataContext& ctx, recptr first, int nextOffset, std::uint8_t kind,
                     std::int64_t& length);

  dmmanager* manager_;
  memPtr<dmfile> next_;         // the manager's chain: each file owns the next
  dmfile* previous_ = nullptr;
  dataContext* writer_ = nullptr;
  dataContext* headerReader_ = nullptr;
  segmentslot seg_[dmMaxSegments + 1];
  bool multiUser_;
  bool readOnly_;
  // Segment 1's first page, the header with the change counter, is read through a
  // memory mapping (the MappedReads setting, config.h).
  bool mappedReads_ = false;
  static constexpr std::int64_t headerMapBytes = 4096;
  bool library_;
  bool closed_ = false;
  std::int32_t workstation_ = 0;
  recptr workstationLock_;      // the position lock held (segment 0 = none)
  recptr registryLock_;         // the registry byte while held by the exclusive region
  int exclusiveCount_ = 0;
  const void* exclusiveOwner_ = nullptr;
  std::uint8_t sortOrder_[sortTableLength] = {};
  std::uint64_t sortOrderStamp_ = 0;
  std::uint8_t sortRanks_[sortTableLength] = {};
  std::uint32_t generation_ = 1;
  std::uint32_t changeCounter_ = 0;
  // The tick (semaphoreTestTick) of the last test of readAheadStillCurrent that found
  // the semaphore free; -1 before the first.
  std::int64_t semaphoreFreeTick_ = -1;
  // A read-only open's holds (awaitSemaphore) ask whether a writer marked its wait at
  // most once per tick of semaphoreTestTick and per writerWaitTestHolds holds: the tick
  // of the last test that found no mark (-1: none, or one must be made at the next
  // hold) and the holds taken on that answer since.
  std::int64_t noWriterWaitTick_ = -1;
  int holdsOnWaitTest_ = 0;

  // In-memory header
  recptr headerFreeList_;
  recptr userSlots_;
  recptr sortBlock_;
  recptr slotsRow_;
  recptr indexesRow_;
  recptr index4002Row_;
  recptr lockTableBlock_;
  int pointerOrder_ = 1;
  std::uint32_t freeBlocks_ = 0;
  bool damaged_ = false;
  int segmentCount_ = 0;
  std::int32_t segSize_[dmMaxSegments + 1] = {};
  std::int32_t segFirstUnused_[dmMaxSegments + 1] = {};
  recptr segFreeList_[dmMaxSegments + 1] = {};
  bool headerChanged_ = false;
  bool segmentsChanged_ = false;

  memPtr<dmlocktab> locktab_;
  std::unique_ptr<dmfileslots> slots_;

  // Lock bytes of records held by this process: lock block, byte, number of holds.
  struct heldByte {
    recptr block;
    int byte;
    int holds;
  };
  std::vector<heldByte> heldBytes_;
};
