// dmslot: the storage of one file class in a data file (a "slot"): its records in
// chunk chains inside record blocks, its indexes (dmindex.h) and its 222-byte header
// kept in the slot's row of the system table #SLOTS (layout in dmformat.h).
//
// Records. A record is its record image (dmrowimage.h), stored as a chain of chunks,
// each one entry of a record block (kind 0x81, layout in dmformat.h):
//   chunk byte  bit 7 last, bit 6 first, bits 0-5 tag (0 record, 1 long value)
//   next        4-byte packed pointer (segment, block, entry number), only when not last
//   data        the rest
// New chains are written with full-size chunks for every chunk but the last
// (1 + 4 + 487 = 492 bytes, each in a block of its own); the last holds at least 4
// data bytes (zero-padded) and shares blocks. A rewrite keeps the first chunk's
// address (indexes point to it) and may leave shorter non-last chunks; readers accept
// any size. The address of a record is the packed pointer of its first chunk.
//
// Record blocks are filed in 32 chains by free-space class: (free >> 5), plus 16 for
// blocks started for tag-1 chunks. A block whose last entry goes is freed.
//
// Trust: every block read is checked (kind 0x81, owner slot number, entry count below
// 511, entry offsets strictly ordered inside the block: 2n + 14 <= lowest <= 510);
// every chunk is checked (entry number in range, non-empty entry inside the block,
// tag, first flag only on the first chunk, next pointer inside the file) and chains
// are bounded by the file's block count. A record that fails gives errBadPointer
// (the engine's damaged-record error, 1010) and sets the slot's record damage mark
// when its block was not a record block; an image that fails its own walk too.
//
// Keys of a record are built from its image (fields by column number, -1 the
// sequence number from the prefix; long values kept outside the record contribute
// their first bytes).
//
// Unique indexes: bit 0 of the index header's creator flag, which the creator takes
// from the definition's index flag (dmindexdef::flag). A second record with the same
// key (all segments but the sequence number) is refused with 1279. Fields listed as
// required refuse a null value with 1280.
//
// Headers are saved (slot headers into HS5, index headers into HI4) when the data
// context commits; the file asks its slot layer (dmfileslots). The block cache commits
// in the middle of an update when it runs out of blocks it may reuse, and the headers
// are saved with that commit too, so that a process that dies later leaves headers
// that agree with the blocks on disk; only while a row of #SLOTS or #INDEXES is half
// rewritten are they left to the next commit. To keep such commits out of the middle
// of a record operation, a long update commits between two record operations once
// the cache is close to that point (dmslotset::settle).
//
// Several workstations. In a file opened multi-user, every read (find, a fetch, the
// slot header, the catalogue look-ups) first compares the file's change counter
// (dmfile::checkchanges); after another workstation's commit the slot's header, its
// name and its index roots are read again, and the cached blocks are read again on
// their next use. A single-user file skips the comparison. Within an update the
// check was made when the update began. Writing a slot header first reads the system
// tables' own headers again when they are stale, so that rows of #SLOTS and
// #INDEXES are written on what another workstation left.
//
// The system tables and the catalogue of slots: dmslotset.h.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmheldkeys.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmentrygate.h"
#include "engine/store/dmjoinlist.h"
#include "engine/store/dmrowimage.h"

class dataContext;
class dmfile;
class dmslot;
class dmslotset;

// Errors. An operation that can fail answers an engine error number (0 = success)
// and latches the same number in its data context. An operation with answers besides
// success and failure answers one of the small outcome kinds below, whose `failed`
// means exactly that an error is latched in the context (met by the operation, or
// already there when it started); it is answered if and only if one is.

// What a positioning through an index found (dmslot::find).
enum class [[nodiscard]] dmfound {
  record,    // on a record (a seek for an equal or next key: one with a greater key)
  equalKey,  // on a record whose key equals the one given
  noMore,    // no record in that direction
  notFound,  // the index entry links no record
  declined,  // the find's entry gate declined the entry: no record read (dmentrygate.h)
  failed,
};

// The answer of a look-up in the slot catalogue.
enum class [[nodiscard]] dmlookup {
  found,
  absent,  // no such slot, row or index
  failed,
};

// The answer of a record lock (dmslot::lockrecord).
enum class [[nodiscard]] dmlockanswer {
  locked,
  heldElsewhere,  // another workstation holds it (nothing latched)
  failed,
};

// One record in memory: its image, address and the keys it was indexed under.
struct dmrecord {
  std::vector<std::uint8_t> image;  // record image
  recptr address;                   // first chunk (segment 0 = not stored)
  recptr locked;                    // the record this one holds locked (segment 0 = none)
  // Keys this record is filed under, per index id (filled by fetch/insert; a fetched
  // record's are built from its stored image when first asked for, dmheldkeys.h).
  dmheldkeys keys;

  // System value 1 of the image; 0 when the image has none. (Inline: a walk asks for
  // it several times a record.)
  std::uint32_t sequence() const noexcept {
    if (image.size() >= 5 && image[0] >= 4) return getBE32(image.data() + 1);
    return 0;
  }
  // Sets system value 1 (the prefix grows to hold it when needed).
  void setsequence(std::uint32_t seq);
  const std::vector<std::uint8_t>* heldkey(std::int32_t id) const noexcept { return keys.find(id); }
  void setheldkey(std::int32_t id, const std::uint8_t* key, int length);
};

// One segment of an index as a creator describes it.
struct dmsegdef {
  int field = 0;         // column number (1-based); -1 sequence number
  int code = 0;          // storage code of the field
  int fieldLength = 0;   // the field's length for variable codes
  int length = 0;        // wanted length (0 = whole)
  int start = 0;
  bool casefolded = false;
  bool descending = false;
};

// An index as a creator describes it.
struct dmindexdef {
  std::string name;
  std::uint8_t flag = 0;  // the definition's index flag; bit 0 = unique
  std::vector<dmsegdef> segments;
};

class dmslot {
 public:
  dmslot(dmfile& file, dmslotset& set, std::int32_t number, const std::string& name,
         const recptr& row) noexcept;
  ~dmslot();
  dmslot(const dmslot&) = delete;
  dmslot& operator=(const dmslot&) = delete;

  std::int32_t number() const noexcept { return number_; }
  const std::string& name() const noexcept { return name_; }
  recptr row() const noexcept { return row_; }
  dmfile& file() const noexcept { return *file_; }

  // ---- header ----
  // Reads the header from the slot's row (unless it is read already for the file's
  // generation, or changed here and not saved). A header read again for a new
  // generation brings the slot's name and the roots of its unchanged indexes with it,
  // and opens indexes added since. 0 or the error (errLocateSlotHeader when the slot
  // has no row).
  [[nodiscard]] errnum readheader(dataContext& ctx, bool force);
  // Folds this object's fields into the stored header and rewrites the row.
  [[nodiscard]] errnum saveheader(dataContext& ctx);
  bool headerchanged() const noexcept { return headerChanged_; }
  void setheaderchanged() noexcept { headerChanged_ = true; }
  std::uint32_t records() const noexcept { return records_; }
  std::uint32_t lastsequence() const noexcept { return lastSequence_; }
  void setlastsequence(std::uint32_t v) noexcept { lastSequence_ = v; headerChanged_ = true; }
  std::uint32_t databytes() const noexcept { return dataBytes_; }
  bool recorddamaged() const noexcept { return recordDamage_ != 0; }
  void setdamaged(dataContext& ctx);
  // Loads the counters from a 222-byte header (shorter zero-padded).
  void loadheader(const std::uint8_t* hs5, int length);
  // The stored header with this object's fields folded in.
  void foldheader(std::uint8_t* hs5);

  // ---- indexes ----
  std::vector<std::unique_ptr<dmindex>>& indexes() noexcept { return indexes_; }
  dmindex* index(std::int32_t id) noexcept;
  // The index on the sequence number, or null.
  dmindex* sequenceindex() noexcept;
  // Creates an index (row in #INDEXES, empty tree). id 0 = the next number.
  [[nodiscard]] errnum createindex(dataContext& ctx, const dmkey& key, std::uint8_t flag,
                                   const std::string& name, std::int32_t id = 0);
  // Opens the slot's indexes from #INDEXES (through index 0x4002).
  [[nodiscard]] errnum openindexes(dataContext& ctx);
  // Saves the changed index headers (HI4 of their rows).
  [[nodiscard]] errnum saveindexes(dataContext& ctx);
  // Drops every index's tree and files every record again (fresh keys). With
  // checkSequence a record whose sequence number is missing (0) or already taken by a
  // record filed before it gets the slot's next one, and is rewritten in place.
  [[nodiscard]] errnum rebuildindexes(dataContext& ctx, bool checkSequence = false);
  std::vector<std::int32_t> required;  // fields whose value may not be null

  // ---- records: 0 or the error, latched too ----
  //
  // A record address that is null, or whose chain cannot be rewritten, gives
  // errLocateRecord; a damaged chain or image errBadPointer.

  // Stores the record as a new chain with this sequence number (0 = the next one);
  // no index is touched.
  [[nodiscard]] errnum storerecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence);
  // Checks the unique indexes (errNotUnique) and the required fields
  // (errNullNotAllowed), then stores the record and files it in every index.
  [[nodiscard]] errnum insertrecord(dataContext& ctx, dmrecord& rec,
                                    std::uint32_t sequence = 0);
  // Rewrites the record in place (its address stays); with moveKeys its index entries
  // follow changed keys.
  [[nodiscard]] errnum rewriterecord(dataContext& ctx, dmrecord& rec, bool moveKeys = true);
  // Removes the record, its index entries and its long values.
  [[nodiscard]] errnum removerecord(dataContext& ctx, dmrecord& rec);
  // Reads the record at `address` with the keys it is filed under. The key of
  // `wanted` (one of this slot's indexes, or null) is built at once, the others when
  // first asked for.
  [[nodiscard]] errnum fetchrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                                   const dmindex* wanted = nullptr);
  [[nodiscard]] errnum checkunique(dataContext& ctx, const dmrecord& rec, bool inserting);
  // Builds the record's key for an index (index key length bytes).
  void buildkey(const dmindex& index, const dmrecord& rec, std::uint8_t* key,
                bool allButLast = false);

  // ---- record locks ----
  //
  // A record read for update is locked so that other workstations leave it alone:
  // lock-table mode (slot header byte 32 nonzero) puts its id into the file's
  // record-lock table (dmlocktab.h); otherwise the record's lock byte in the slot's
  // record-lock block is locked in the segment file (dmformat.h recordLockByte; the
  // block is made on first use). Records with the same lock byte share it within
  // this process. Single-user files need no lock in the file: only this process
  // has them open.

  // Locks the record in the file (no wait): heldElsewhere when another workstation
  // holds it, failed when the lock block cannot be made or the lock table fails.
  // keepLoaded: the lock table stays loaded for more locks (the caller saves it,
  // dmlocktab::save).
  dmlockanswer lockrecord(dataContext& ctx, const recptr& record, bool keepLoaded);
  // Lets go of the record's lock in the file; answers the error latched in the
  // context (0 when none).
  [[nodiscard]] errnum unlockrecord(dataContext& ctx, const recptr& record, bool keepLoaded);
  // Reads the record at `address` into rec. forUpdate: rec's lock moves to this
  // record first; a record that another record of this process holds gives 1231,
  // one another workstation holds 1028 (waiting for it, when asked, up to the lock
  // time-out), a read-only file 1593; the record is not read then. A record that
  // cannot be read loses the lock again. A null address empties rec. 0 or the error.
  [[nodiscard]] errnum readrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                                  bool forUpdate, bool wait = false);
  // readrecord not for update, the image parsed into `parsed` (a view's reader,
  // dmrecview::parsing) rather than into the slot's own: the caller need not parse it
  // again.
  [[nodiscard]] errnum readparsed(dataContext& ctx, const recptr& address, dmrecord& rec, rowreader& parsed);
  // Lets go of rec's lock (nothing when it holds none). An error of the unlock does
  // not replace one latched before; the answer is the context's error (0 when none).
  [[nodiscard]] errnum releaserecord(dataContext& ctx, dmrecord& rec);
  // Lock-table mode of the slot (header byte 32), saved with the header.
  bool locktablemode() const noexcept { return lockMode_ != 0; }
  void setlocktablemode(bool on) noexcept {
    lockMode_ = on ? 1 : 0;
    headerChanged_ = true;
  }
  // Connection i (1..12): the number of the connected slot; 0 none, -1 a connection
  // whose class has no slot in the file; 0 for i out of range. Entries stored as -1,
  // or naming a slot that is gone, are resolved when the header is read: connection k
  // leads to the slot named by the k-th connected class name of the slot's stored
  // definition (fmtdef name strings). A resolved entry is stored with the next save
  // of the header.
  std::int32_t connection(int i) const noexcept {
    return i >= 1 && i <= shConnectionCount ? connections_[i - 1] : 0;
  }
  // Whether a record of this process holds the record locked.
  bool heldhere(const recptr& record) const noexcept;
  // Whether the slot is in use: a record of this process holds one of its records
  // (read for update). A slot in use cannot be deleted (dmslotset::checkdeleteslots).
  bool inuse() const noexcept { return !lockedRecords_.empty(); }

  // Index positioning (dmSeek): next and previous step from rec's held key; atOrAfter
  // and lastEqual seek the key bytes given (at most K), or rec's own key when none are
  // given; a value outside dmSeek finds no more. The record is read into rec. The entry's key is checked against
  // the record's: a mismatch is a damaged index (1262, failed).
  //
  // In a file opened multi-user, a find that holds no update semaphore may meet
  // another workstation's commit half written, which looks like damage or gives a
  // wrong record that looks whole. Such a find is done again, with every block and header read afresh, while another
  // workstation holds the semaphore or has committed since (dmfile::
  // unchangedelsewhere), up to the lock time-out; damage (1010, 1262 and the
  // catalogue's errors) is reported only when the file stays as it was, and only
  // then are the damage marks of that find kept.
  [[nodiscard]] dmfound find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
               const std::uint8_t* key = nullptr, int keyLength = 0);
  // As find; the record found is parsed into `parsed` as its check parsed it (a reader
  // of its fields need not parse it again). After any other answer `parsed` holds
  // nothing to use.
  [[nodiscard]] dmfound find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                             rowreader& parsed, const std::uint8_t* key = nullptr,
                             int keyLength = 0);
  // As find with a reader; the entry found is first shown to `gate`, and when it
  // declines the entry the answer is declined: rec and `parsed` are left as they were.
  [[nodiscard]] dmfound find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                             rowreader& parsed, dmentrygate& gate,
                             const std::uint8_t* key = nullptr, int keyLength = 0);

  // find(ctx, dmSeek::next, index, rec, parsed) for a walk of the sequence-number
  // index that reads each record's fields only: where the next entry lies in the
  // index's copy of its leaf and its record whole in the record block the slot
  // checked last, or in the sound record block the entry leads to
  // (heldorblockchunk), the record is taken from there, and rec holds the walked
  // index's key alone (dmheldkeys::holdwalked; a rewrite of it reads the other keys
  // from the file). Any other index, step or record goes the way of find, with its
  // answers.
  [[nodiscard]] dmfound stepfields(dataContext& ctx, dmindex& index, dmrecord& rec,
                                   rowreader& parsed);

  // Every record of the slot, by walking the record-block chains (no index):
  // fn(address) per first chunk; false from fn stops. errBadPointer on a damaged
  // chain (a block that is not a sound record block of this slot, or a cycle).
  template <class F>
  [[nodiscard]] errnum eachrecord(dataContext& ctx, F&& fn);

  // Long values kept outside a record (tag-1 chains); a damaged chain gives
  // errBadPointer.
  [[nodiscard]] errnum storevalue(dataContext& ctx, const std::uint8_t* data,
                                  std::int32_t length, recptr& out);
  [[nodiscard]] errnum fetchvalue(dataContext& ctx, const recptr& address,
                                  std::vector<std::uint8_t>& out,
                                  std::int32_t limit = 0x7FFFFFFF);
  [[nodiscard]] errnum deletevalue(dataContext& ctx, const recptr& address);

  // Structure check: every index's tree is sound, every index entry's key is the key
  // of the record it links, and every record of the slot is in every index exactly
  // once. 0, or errIndexDamaged / errBadPointer with a description in `problem`.
  [[nodiscard]] errnum checkstructure(dataContext& ctx, std::string& problem);

  // Frees every record block and clears every index (slot deletion).
  [[nodiscard]] errnum freeallblocks(dataContext& ctx);

  // Join lists (dmjoinlist.h) kept from one search to the next: the state of the
  // slot a list is read in, the list of a field and storage code read in the state
  // the slot is in now (null when none is kept), and keeping one (a list of a slot of
  // more than dmjoinlist::maxKeptRecords records is not kept). A list read while
  // the slot's records change within an update that is then dropped no longer
  // matches the state once the update has ended.
  dmjoinlist::filestate joinliststate() const noexcept;
  std::shared_ptr<const dmjoinlist> keptjoinlist(int field, int code) const;
  void keepjoinlist(std::shared_ptr<const dmjoinlist> list);

  // The flags word of the slot's stored definition, kept with the definition it was
  // read from: a name look-up of a statement reads the definition again and takes the
  // kept word while its bytes are the same, instead of making the definition anew.
  bool keptdefinitionflags(const std::vector<std::uint8_t>& definition, std::uint32_t& flags) const;
  void keepdefinitionflags(const std::vector<std::uint8_t>& definition, std::uint32_t flags);

  bool deleted = false;

 private:
  friend class dmslotset;

  // Every change of the records by this process moves recordChanges_; so does the end
  // of a dropped update that changed them.
  void noterecordchange() noexcept {
    ++recordChanges_;
    changedInUpdate_ = true;
    checked_.image = nullptr;
  }
  struct blockinfo {
    std::uint8_t* image = nullptr;
    int count = 0;
    int lowest = rbDataEnd;
  };
  // How a walk over a chain of chunks ended: broken is a chain that leaves its blocks
  // or its tag, or does not end (nothing latched); failed an error latched.
  enum class [[nodiscard]] chainresult { done, broken, failed };

  // Latches e (the first error wins) and answers the latched error, so that the
  // answer and the context never differ. A lower layer's answer that names no error
  // while nothing is latched is taken as an unexpected error (1211).
  static errnum fail(dataContext& ctx, errnum e) noexcept;
  // The error a lower layer latched when it answered failure (1211 when none).
  static errnum failed(dataContext& ctx) noexcept;
  // The error a chain walk came to: none when done, `broken` latched when the chain is
  // broken, the latched error when it failed.
  static errnum chainerror(dataContext& ctx, chainresult result, errnum broken) noexcept;

  // Multi-user: compares the change counter (not inside another of this layer's
  // operations) and reads the header again when another workstation changed the file.
  // 0 or the latched error.
  [[nodiscard]] errnum noticeOtherCommits(dataContext& ctx);
  // Loads the roots of the indexes not changed here from their rows again, and opens
  // the indexes added since, when the index-definition stamp moved from `heldStamp`.
  [[nodiscard]] errnum reloadindexes(dataContext& ctx, std::uint32_t heldStamp);
  // One attempt of find.
  dmfound findOnce(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                   rowreader& parsed, const std::uint8_t* key, int keyLength,
                   dmentrygate* gate);
  // The end of a find once the index gave its entry (`at`, its key bytes `entry`, the
  // index's answer `st`): the gate's say, the record read into rec and parsed into
  // `parsed`, its key for the index checked against the entry's.
  dmfound takeentry(dataContext& ctx, dmindex& index, dmrecord& rec, rowreader& parsed,
                    const recptr& at, const std::uint8_t* entry, dmIndexResult st,
                    dmentrygate* gate);
  // findGated's way in a multi-user file others may change: findOnce again while
  // another workstation's commit crossed the attempt (out of line, so that the way of
  // a file nobody else changes stays short).
  [[gnu::noinline]] dmfound findRetrying(dataContext& ctx, dmSeek mode, dmindex& index,
                                         dmrecord& rec, rowreader& parsed,
                                         const std::uint8_t* key, int keyLength,
                                         dmentrygate* gate);
  // find with a reader and an optional gate.
  [[nodiscard]] dmfound findGated(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                                  rowreader& parsed, const std::uint8_t* key, int keyLength,
                                  dmentrygate* gate);
  // fetchrecord without the check for other workstations' commits (the caller made
  // it), the image parsed into `parsed`; wantedKey as loadrecord's.
  [[nodiscard]] errnum fetchparsed(dataContext& ctx, const recptr& address, dmrecord& rec,
                                   const dmindex* wanted, rowreader& parsed,
                                   const std::uint8_t* wantedKey = nullptr);
  // The body of insertrecord (without the commit between operations).
  [[nodiscard]] errnum insertone(dataContext& ctx, dmrecord& rec, std::uint32_t sequence);
  [[nodiscard]] errnum rewriteone(dataContext& ctx, dmrecord& rec, bool moveKeys);
  [[nodiscard]] errnum removeone(dataContext& ctx, dmrecord& rec);
  // Whether this is #SLOTS or #INDEXES.
  bool issystem() const noexcept;

  // Resolves the connections just loaded from the header (see connection): 0 or the
  // latched error of a look-up in the catalogue (dmconnections.cpp).
  [[nodiscard]] errnum resolveconnections(dataContext& ctx);
  // This slot's row of #SLOTS, fetched into `row` and parsed into `r`.
  [[nodiscard]] errnum fetchheaderrow(dataContext& ctx, dmrecord& row, rowreader& r);
  // Whether the block is a sound record block of this slot (see the trust rules);
  // nothing is latched. A block of another kind sets the damage mark (markDamage).
  // The entries of the block checked last are not checked again while its image is
  // unchanged: the same cache image of the same block, the same entry count, no other
  // workstation's commit noticed, no changed block dropped by the cache, and no change
  // of the records here (noterecordchange, changeblock); not at all while an update
  // of this process has changed the records. While the cache's slot still holds that
  // image as it was read (dmcache::stillcurrent), the block is not looked up again.
  bool readblock(dataContext& ctx, int segment, std::int32_t block, blockinfo& out,
                 bool markDamage = true);
  // Marks a record block of this slot changed (its cache image to be written).
  void changeblock(std::uint8_t* image) noexcept;
  // The record at `address` when it is a chain of one chunk in the record block
  // checked last while the cache's slot still holds that block as it was read (see
  // readblock): its data into out, with every check walkchain makes of the chunk,
  // without looking the block up. False (out untouched) in any other case, the walk's
  // to take; nothing is latched.
  // Why: almost every record is one chunk in the block a scan read last; taking it
  // through the chain walk repeated the block's look-up and the walk's set-up for each
  // record (the chunk cost about 370 instructions, 155 this way). The checks of the
  // chunk (entry number, bounds against the checked entry table, tag, first and last
  // marks) are the walk's own, and a chunk that fails one goes the walk's way, which
  // reports it.
  bool heldrecordchunk(const dataContext& ctx, const recptr& address,
                       std::vector<std::uint8_t>& out);
  // heldrecordchunk, or when the record lies in another block than the one checked
  // last, that block read through readblock (without marking damage) and the chunk
  // taken from it. False (out untouched) when the block or the chunk fails a check,
  // or cannot be read: the walk's to take and report; nothing is latched.
  // Why: a scan of small records changes block every few records, and each change
  // went the whole way of takeentry (about 1,300 instructions against 860).
  bool heldorblockchunk(dataContext& ctx, const recptr& address, std::vector<std::uint8_t>& out);
  struct checkedblock {
    std::uint8_t* image = nullptr;
    int segment = 0;
    std::int32_t block = 0;
    int count = 0;
    int lowest = 0;
    std::uint32_t generation = 0;
    std::uint64_t changesDropped = 0;
  };
  checkedblock checked_;
  static int entrystart(const std::uint8_t* image, int i) noexcept;
  static int entrylength(const std::uint8_t* image, int i) noexcept;
  // The chain of a block of `count` entries whose lowest start is `lowest` (without
  // the tag-1 mark); -1 for a block without entries.
  static int freeclass(int lowest, int count) noexcept;
  void linkblock(dataContext& ctx, std::uint8_t* image, const recptr& block, int cls);
  void unlinkblock(dataContext& ctx, std::uint8_t* image, const recptr& block);
  // Resizes entry i of the block to newLength; answers the new start (0 when the
  // entry went). May free the block (image invalid afterwards); an error of the
  // free is latched.
  int resizeentry(dataContext& ctx, std::uint8_t* image, const recptr& block, int i,
                  int newLength, bool fresh);
  [[nodiscard]] errnum newrecordblock(dataContext& ctx, recptr& out, std::uint8_t*& image,
                                      int tag);
  // Writes a chain; out = its first chunk.
  [[nodiscard]] errnum writechunks(dataContext& ctx, const std::uint8_t* data,
                                   std::int32_t length, bool first, recptr& out, int tag,
                                   std::int32_t avoidBlock, int avoidSegment);
  // Walks a chain of chunks with this tag: fetch appends the data to out (at most
  // `limit` bytes in all), remove deletes the chunks. A tag below 0 (-tag - 1 the
  // chain's tag) walks the rest of a chain, from its second chunk.
  chainresult walkchain(dataContext& ctx, chunkWalk mode, const recptr& address, int tag,
                        std::vector<std::uint8_t>* out, std::int32_t limit);
  // Writes data over the chain's chunks when the chain holds exactly `length` bytes
  // (true); else false and nothing is changed.
  bool rewriteinplace(dataContext& ctx, const recptr& address, const std::uint8_t* data,
                      std::int32_t length);
  chainresult rewritechain(dataContext& ctx, const recptr& address, const std::uint8_t* data,
                           std::int32_t length);
  // The record at `address` into rec, with its held keys; broken when its chain or
  // its image is damaged. The key of `wanted` (or none) is built at once; when the
  // caller gives the key it expects (`wantedKey`, the index's key length, the key of
  // the index entry that led to the record), a key the record's stored fields show
  // to be that one is taken from it instead of built (storedkeyis).
  chainresult loadrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                         const dmindex* wanted, rowreader& parsed,
                         const std::uint8_t* wantedKey = nullptr);
  // The plan the held keys of records read now are built by (made again when the
  // indexes changed).
  const std::shared_ptr<const dmkeyplan>& keyplan();
  struct keyplanmatch;
  // keyplan's way when the plan was not found unchanged (`now`: what it is to be
  // made from).
  [[gnu::noinline]] const std::shared_ptr<const dmkeyplan>& remakekeyplan(
      const keyplanmatch& now);

  dmfile* file_;
  dmslotset* set_;
  // The parse of the record loadrecord last read (its field table is reused).
  rowreader loadReader_;
  std::int32_t number_;
  std::string name_;
  recptr row_;
  std::uint32_t stamp_ = 0;
  bool headerRead_ = false;
  bool headerChanged_ = false;
  std::uint32_t records_ = 0;
  std::uint32_t lastSequence_ = 0;
  std::int32_t pendingBlocks_ = 0;
  std::uint32_t dataBytes_ = 0;
  std::uint32_t largest_ = 0;
  std::uint8_t secondDamage_ = 0;
  std::uint8_t recordDamage_ = 0;
  std::uint8_t lockMode_ = 0;
  recptr lockBlock_;
  std::uint32_t indexStamp_ = 0;
  bool indexSetChanged_ = false;
  std::uint8_t chains_[shChainCount * recptrPackedSize] = {};
  std::int32_t connections_[shConnectionCount] = {};
  std::vector<std::unique_ptr<dmindex>> indexes_;
  std::vector<recptr> indexRows_;  // parallel to indexes_
  std::shared_ptr<const dmkeyplan> keyPlan_;  // see keyplan()
  std::uint64_t keyPlanOrder_ = 0;  // the file's sort order stamp when it was made
  // What keyPlan_ was last found to be made from (dmkeyplan::madefrom): the same
  // index objects (the list's storage and length) while no index anywhere had its
  // key description set since (dmindex::lastkeystamp), in the same sort order. Then
  // the plan is taken as it is, without comparing it index by index again.
  struct keyplanmatch {
    const void* indexes = nullptr;
    std::size_t count = 0;
    std::uint64_t lastKeyStamp = 0;
    std::uint64_t order = 0;
  };
  keyplanmatch keyPlanMatch_;
  std::vector<recptr> lockedRecords_;  // records that records of this process hold
  std::uint32_t recordChanges_ = 0;
  bool changedInUpdate_ = false;
  std::vector<std::shared_ptr<const dmjoinlist>> joinLists_;  // newest last
  std::vector<std::uint8_t> flagsDefinition_;  // see keptdefinitionflags
  std::uint32_t definitionFlags_ = 0;
  bool definitionFlagsKept_ = false;
};

template <class F>
errnum dmslot::eachrecord(dataContext& ctx, F&& fn) {
  // Every record block is in one chain: all chains together pass at most every
  // block of the file once; more means a cycle.
  std::int64_t budget = 0;
  const std::int64_t limit = file_->totalblocks() + 1;
  for (int c = 0; c < shChainCount; ++c) {
    recptr b = recptrDecode(file_->pointerOrder(), chains_ + recptrPackedSize * c);
    std::int64_t steps = 0;
    while (!b.isNull()) {
      if (++steps > limit || ++budget > limit) return fail(ctx, errBadPointer);
      blockinfo bi;
      if (!readblock(ctx, b.segment, b.block, bi)) return fail(ctx, errBadPointer);
      std::vector<recptr> firsts;
      for (int i = 1; i <= bi.count; ++i) {
        const int len = entrylength(bi.image, i);
        if (len <= 0) continue;
        const std::uint8_t cb = bi.image[entrystart(bi.image, i)];
        if ((cb & chunkFirst) != 0 && chunkTag(cb) == chunkTagRecord)
          firsts.push_back(recptr{b.segment, static_cast<std::int16_t>(i), b.block});
      }
      const recptr nextBlock = recptrDecode(file_->pointerOrder(), bi.image + rbNext);
      for (const recptr& r : firsts)
        if (!fn(r)) return 0;
      b = nextBlock;
    }
  }
  return 0;
}
