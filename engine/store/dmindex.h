// dmindex: one index of a slot, a B-tree of 512-byte node blocks in the data file.
//
// Node block (kind 0x82):
//   offset        size    content
//   0             4       BE32 index id (the sequence number of the index's #INDEXES row)
//   4             2       BE16 entry count n
//   6             n * E   entries in ascending key order; E = K + 4
//   6 + n * E     ..510   zero bytes
//   510, 511      2       0x82 0x82
// An entry is K key bytes (dmkey.h) and a 4-byte packed pointer. A pointer whose
// position field is 511 links a child node; any other is the address of a record.
// Leaves hold record links; an inner node holds, per child, the highest key of the
// child's subtree and the link. Deletion may leave record links in inner nodes, so
// every reader decides per entry, never by level. A node holds at most
// floor(504 / E) entries (indexNodeCapacity).
//
// Index header (column HI4 of the index's #INDEXES row), 23 bytes:
//   0   2  BE16 field number of the first key segment
//   2   1  creator flag: bit 0 = unique (from the definition's index flag); the other
//          bits are kept as stored
//   3   1  flag kept as stored, cleared when the tree is emptied
//   4   1  incomplete: a key was not added
//   5   1  damaged: the tree was found unreadable or was not maintained
//   6   2  zero
//   8   4  packed pointer: root node (segment 0 = empty index)
//   12  4  BE32 node blocks of the index
//   16  1  K key length          17  1  E entry size (K + 4)
//   18  2  BE16 maximum entries per node     20  2  BE16 split point (0 = halves)
//   22  1  zero
//
// Trust: header, key description and every node read from the file are checked
// before use: K equals the key description's total, 4 <= K <= 79, E = K + 4, the
// maximum is between 2 and floor(504 / E), the split point does not pass it; a node
// must carry kind 0x82, this index's id and at most the maximum entries; a child link
// must lie inside the file; a descent deeper than maxDepth levels is a cycle. A check
// that fails marks the index damaged and gives errIndexDamaged (1262) through the
// context's latch; nothing is read out of bounds. A record link must lie inside the
// file too: a cursor operation that lands on one that does not marks the index
// damaged and gives errBadPointer (1010), the error the read of that record would
// give, whether or not the record was to be read (a key-only step, an entry a range
// declines): the entries of a tree that names what is not there are not to be
// trusted, so "no record" is never answered over them.
//
// Differences from the engine this layer stands in for, kept deliberately:
// - A node that cannot be read is not retried six times: in this process the cache
//   already re-reads blocks another workstation changed (change counter), so a node
//   that fails its check is damage, and is reported at once.
// - The descent path records at most maxDepth levels and a deeper tree is refused as
//   damaged (a tree with at least 2 entries per node over 15 segments of 0x80000
//   blocks is far shallower).
//
// Operations answer 0 or the engine error (latched in the context as well), or, where
// they have outcomes besides success, a dmIndexResult whose `failed` means exactly
// that an error was latched in the context.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/store/dmkey.h"

class dataContext;
class dmfile;

inline constexpr int idxHeaderSize = 23;
inline constexpr int idxNodeEntries = 6;
inline constexpr int idxNodeSpace = 504;
inline constexpr int idxNodeLinkPosition = 511;
inline constexpr std::uint8_t idxFlagUnique = 0x01;

// How a cursor is placed on an index (the slot layer's find takes the same modes,
// in this numbering).
enum class dmSeek : int {
  first = 0,      // the first entry
  last = 1,       // the last entry
  next = 2,       // the entry after the current one
  previous = 3,   // the entry before the current one
  atOrAfter = 4,  // the first entry whose key is >= the key
  lastEqual = 5,  // the last entry whose key equals the key but for the last segment;
                  // without one, the first entry above the key
};

// What an index operation came to.
enum class dmIndexResult {
  done,      // done; a cursor operation stands on an entry with a greater key
  equalKey,  // positioned on (or found) an entry equal to the key but for the last segment
  noMore,    // no (further) entry
  notFound,  // no such entry
  failed,    // an error was latched in the context
};

// Whether two keys of n bytes are the same bytes (keys are short: a call of the
// library's comparison cost more than the comparison).
inline bool samekeybytes(const std::uint8_t* a, const std::uint8_t* b, int n) noexcept {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Maximum entries per node for entry size E; the split point is the maximum when
// `append` is set, else 0.
void indexNodeCapacity(bool append, int entrySize, int& maximum, int& splitPoint) noexcept;

class dmindex {
 public:
  static constexpr int maxDepth = 25;
  static constexpr int maxKey = dmkey::maxIndexKey;

  // id: the index's id (its #INDEXES row's sequence number).
  dmindex(dmfile& file, std::int32_t id) noexcept;

  // ---- definition ----

  // Makes a new, empty index over a key already laid out for an index.
  // creatorFlag: bit 0 unique. 1262 when the key's length is not an index key's.
  [[nodiscard]] errnum define(const dmkey& key, std::uint8_t creatorFlag);
  // Loads header and key description read from the row; 1262 when they do not pass
  // the checks.
  [[nodiscard]] errnum load(dataContext& ctx, const std::uint8_t* header, int headerLength,
                            const std::uint8_t* description, int descriptionLength);
  // The 23-byte header as it is to be stored (pending node count merged into
  // `storedCount`, the count read from the row; negative stays).
  void makeheader(std::uint8_t* out, const std::uint8_t* stored, int storedLength);
  // The key description.
  int makedescription(std::uint8_t* out) const noexcept;

  std::int32_t id() const noexcept { return id_; }
  const dmkey& key() const noexcept { return key_; }
  int keylength() const noexcept { return K_; }
  // Tells this index's key description apart from every other one the process made:
  // a new number, unique in the process, each time the description is set.
  std::uint64_t keystamp() const noexcept { return keyStamp_; }
  // The last number keystamp handed out in the process: while it stays, no index's
  // key description was set anywhere (an index made or loaded since would have
  // moved it).
  static std::uint64_t lastkeystamp() noexcept;
  // Whether the key is the record's sequence number alone (keyissequence,
  // dmheldkeys.h), told when the key description is set.
  bool sequencekey() const noexcept { return sequenceKey_; }
  bool unique() const noexcept { return (creatorFlag_ & idxFlagUnique) != 0; }
  bool damaged() const noexcept { return damaged_ != 0; }
  bool incomplete() const noexcept { return incomplete_ != 0; }
  bool changed() const noexcept { return changed_; }
  void setchanged() noexcept { changed_ = true; }
  void clearchanged() noexcept { changed_ = false; }
  recptr root() const noexcept { return root_; }
  std::int16_t firstfield() const noexcept { return firstField_; }
  // Whether the index is on the sequence number alone (first segment field -1).
  bool onsequence() const noexcept { return key_.count() == 1 || firstField_ == -1; }
  void markdamaged(bool isDamaged, bool isIncomplete) noexcept;
  // Puts back the damage marks noted before a read that is done again (it met
  // another workstation's change half written, not damage).
  void restoreMarks(bool wasDamaged, bool wasIncomplete) noexcept {
    damaged_ = wasDamaged ? 1 : 0;
    incomplete_ = wasIncomplete ? 1 : 0;
  }

  // ---- tree ----

  // Inserts key (K bytes, sequence segment included) with the record address.
  [[nodiscard]] errnum insertkey(dataContext& ctx, const std::uint8_t* key, const recptr& record);
  // Deletes the entry with this key and address: done, notFound or failed.
  [[nodiscard]] dmIndexResult deletekey(dataContext& ctx, const std::uint8_t* key,
                                        const recptr& record);
  // Frees every node (an unreadable one is left where it is); the index is empty
  // afterwards.
  [[nodiscard]] errnum clear(dataContext& ctx);

  // Whether an entry with this key exists, comparing all but the last segment
  // (unique check): equalKey (found receives the record address of the first such
  // entry), notFound or failed.
  [[nodiscard]] dmIndexResult find(dataContext& ctx, const std::uint8_t* key, recptr& found);

  // Cursor operations. The current entry (after a successful call) is given as its
  // record address and key bytes (K bytes copied to keyOut when not null).
  // first (forward) or last: done or noMore.
  [[nodiscard]] dmIndexResult seekend(dataContext& ctx, bool last, recptr& record,
                                      std::uint8_t* keyOut);
  // atOrAfter: the first entry whose key is >= key (give the sequence segment as zero
  // to land on the first of equal keys); lastEqual: the last entry equal to key
  // ignoring the sequence segment, or, when there is none, the first entry above the
  // key. equalKey when the entry's key equals key (ignoring the last segment), done
  // when positioned on a greater key, noMore when there is none. Precondition: mode
  // is atOrAfter or lastEqual.
  [[nodiscard]] dmIndexResult seekkey(dataContext& ctx, dmSeek mode, const std::uint8_t* key,
                                      recptr& record, std::uint8_t* keyOut);
  // Steps from the entry with this key and address (searched again when the path no
  // longer points at it): done or noMore.
  //
  // A step reads the node it lands in once: its entries are copied out (the node's
  // run) with the state they were read in, and the steps after it within that node
  // take their entries from the copy without reading the tree, while the copy is
  // still what the node holds: the file's generation is the same (no other
  // workstation's commit was noticed since, dmfile::checkchanges), this index was not
  // changed here since (insertkey, deletekey, clear, load, define) and the cache
  // dropped no changed block since (a dropped update's nodes are as the disk holds
  // them again). A step that leaves the run, or one from an entry that is not the
  // run's last one, goes through the tree as before.
  [[nodiscard]] dmIndexResult stepfrom(dataContext& ctx, bool forward, const std::uint8_t* key,
                                       const recptr& from, recptr& record,
                                       std::uint8_t* keyOut);
  // The forward step of stepfrom when it is taken from the run (see there): the
  // entry after the one with this key and address, when the run is still what the
  // node holds, ended on that entry, and has a record entry after it. The record
  // address and the entry's key bytes in the run (valid until the next cursor
  // operation or change of this index); false, with nothing moved, when the step
  // needs the tree.
  bool nextinrun(const std::uint8_t* key, const recptr& from, recptr& record,
                 const std::uint8_t*& entryKey) noexcept;

  // Walks the whole tree checking its structure: every node readable, keys ascending
  // within and across nodes, every inner entry's key the highest of its subtree.
  // Calls visit(key, record) per record entry in order; a visit answering false ends
  // the walk. 0 when the walk ended, else the error (1262 on the first fault).
  template <class F>
  [[nodiscard]] errnum walk(dataContext& ctx, F&& visit);
  // Number of node blocks in the tree according to the last walk.
  std::int64_t walkednodes() const noexcept { return walkedNodes_; }

 private:
  struct level {
    recptr node;
    int offset = -1;  // entry offset in the node, -1 after the last
  };

  int E() const noexcept { return K_ + 4; }
  // Marks the index damaged, forgets the path and latches `error` (its answer).
  errnum damage(dataContext& ctx, bool isIncomplete, errnum error = errIndexDamaged);
  // The private steps answer 0 or the latched error (1262 for anything found wrong
  // with the tree).
  // Reads and checks a node: image and entry count. While a read-only cursor step
  // holds the last node it read (readscope), reading that node again answers the
  // image and count already checked: nothing else used the cache in between, so the
  // slot and its bytes are the ones checked.
  // A node that is not in the cache is read through the cache's getnode, which may
  // look behind it (dmcache.h), unless `mayLookBehind` is off: a search's descent
  // reads the levels above its leaves so, they do not lie after records.
  errnum readnode(dataContext& ctx, const recptr& node, std::uint8_t*& image, int& count,
                  bool mayLookBehind = true);
  class readscope;
  errnum newnode(dataContext& ctx, recptr& node, std::uint8_t*& image);
  errnum freenode(dataContext& ctx, const recptr& node);
  recptr link(const std::uint8_t* entry) const noexcept;
  void putlink(std::uint8_t* entry, const recptr& p) const noexcept;
  bool isnodelink(const recptr& p) const noexcept { return p.position == idxNodeLinkPosition; }
  errnum checkchild(dataContext& ctx, const recptr& p);
  // A record link outside the file: damage, errBadPointer.
  errnum checkrecord(dataContext& ctx, const recptr& p);
  bool insidefile(const recptr& p) const noexcept;
  // Descends for key; 0 with the leaf level at depth_ - 1 (depth_ 0 = empty).
  errnum search(dataContext& ctx, const std::uint8_t* key);
  errnum descend(dataContext& ctx, bool last);
  // Steps along the path: done, noMore or failed.
  dmIndexResult step(dataContext& ctx, bool forward);
  // The current entry: record address and key; done, noMore when none, or failed.
  dmIndexResult current(dataContext& ctx, recptr& record, std::uint8_t* keyOut);
  // Raises/lowers the separators above level d to the node's highest key.
  errnum fixhighest(dataContext& ctx, int d, bool onlyWhileLast);
  // Marks the index damaged and incomplete (an insertion that could not be done) and
  // answers the latched error.
  errnum insertfailed(dataContext& ctx, errnum e);
  // The node's run: the entries of the node the path ends in, copied out after a
  // cursor operation that ended on one of them (see stepfrom).
  struct noderun {
    recptr node;
    int count = 0;
    int at = -1;                        // the entry the cursor operation ended on
    std::uint32_t generation = 0;       // the file's generation when copied
    std::uint64_t changes = 0;          // changes_ when copied
    std::uint64_t changesDropped = 0;   // the cache's dropped changes when copied
    std::uint8_t entries[idxNodeSpace];
  };
  // Forgets the run: the tree changes.
  void changing() noexcept {
    ++changes_;
    run_.count = 0;
  }
  // Copies the node the path ends in into the run (the path stands on a record
  // entry of it, in the readscope that read it).
  void keeprun(dataContext& ctx);
  // The entry after (forward) or before the one with this key and address, taken from
  // the run when the run still holds the node and that entry is the one it ended on;
  // false when the tree must be read.
  bool stepinrun(bool forward, const std::uint8_t* key, const recptr& from, recptr& record,
                 std::uint8_t* keyOut);
  // stepinrun's step: the entry taken from the run (null when the tree must be read).
  const std::uint8_t* stepinrun(bool forward, const std::uint8_t* key, const recptr& from,
                                recptr& record) noexcept;
  // One node of walk; `stopped` is set when a visit answered false.
  errnum walknode(dataContext& ctx, const recptr& node, int depth, std::uint8_t* highest,
                  bool& haveHighest, std::uint8_t* previous, bool& havePrevious,
                  void* visitor, bool (*call)(void*, const std::uint8_t*, const recptr&),
                  bool& stopped);

  dmfile* file_;
  std::int32_t id_;
  dmkey key_;
  std::int16_t firstField_ = 0;
  std::uint8_t creatorFlag_ = 0;
  std::uint8_t flag3_ = 0;
  std::uint8_t incomplete_ = 0;
  std::uint8_t damaged_ = 0;
  recptr root_;
  std::int32_t pendingNodes_ = 0;
  bool cleared_ = false;
  int K_ = 0;
  std::uint64_t keyStamp_ = 0;
  bool sequenceKey_ = false;
  int maxEntries_ = 0;
  int splitPoint_ = 0;
  bool changed_ = false;
  int depth_ = 0;
  level path_[maxDepth];
  // The depth of the last search that ended on a record link (0: none yet): the
  // level its next descent expects its leaf at.
  int leafDepth_ = 0;
  // The node last read inside a readscope (image null when none).
  struct heldnode {
    recptr node;
    std::uint8_t* image = nullptr;
    int count = 0;
  };
  bool holding_ = false;
  heldnode held_;
  std::int64_t walkedNodes_ = 0;
  std::uint64_t changes_ = 0;  // tree changes made here (changing)
  noderun run_;
};

template <class F>
errnum dmindex::walk(dataContext& ctx, F&& visit) {
  std::uint8_t highest[maxKey];
  std::uint8_t previous[maxKey];
  bool haveHighest = false, havePrevious = false;
  walkedNodes_ = 0;
  if (root_.isNull()) return 0;
  using visitor = std::remove_reference_t<F>;
  auto call = [](void* v, const std::uint8_t* k, const recptr& r) -> bool {
    return (*static_cast<visitor*>(v))(k, r);
  };
  bool stopped = false;
  return walknode(ctx, root_, 0, highest, haveHighest, previous, havePrevious,
                  static_cast<void*>(&visit), call, stopped);
}
