// dmresult: the sorted result of a search: one entry per row (the record of each file
// of the row, none for an optional file's empty row) with the row's sort key, sorted by
// the key (dmkey.h comparison, segment by segment, with each sort field's descending
// and case options); rows with equal keys keep the order in which they were
// collected.
//
// An entry keeps its records as they were when the row was collected: their images,
// with every value the record keeps outside itself read into the copy, their
// addresses and sequence numbers. The rows handed out later are those of the state the
// collection read (one hold of the update semaphore, in a file several workstations
// share), whatever another workstation commits meanwhile: an address may by then hold
// another record, or nothing, and a record may have changed its sort key or left the
// conditions. A caller that needs the record as the file holds it now (to update it)
// reads it again by its sequence number (reread).
//
// Every row is collected: nothing stops at a row count. The entries, keys and record
// copies are held in memory up to a limit (sortMemoryLimit bytes unless the caller
// gives another); a result that needs more is refused with errTooManyToSort (9110,
// "Too many records for sort"), never cut.
//
// Layout: the bytes (record images and keys) lie in chunks that are added as the
// collection grows and never move. A record is held once per file and address for
// the whole collection (within the collection's one hold an address holds one
// image; the bytes are compared all the same, and an address found with other bytes
// is held again): a join of 30,000 marks by 2,000 pupils holds some 32,000 images,
// not one per row and file. A record read in with values kept outside it is copied
// anew for each row. An entry names its records by number (0: an optional file's
// empty row).
//
// A key is kept without its trailing zero bytes: a text segment padded to 255 bytes
// holds only its characters. The comparison reads the missing bytes as the zeros they
// were, segment by segment, so the order is exactly that of the whole keys.
//
// A text longer than its segment holds (a stored text beyond 511 characters, a
// calculated one beyond 255) is cut in the key; the bytes past the cut are kept
// beside the entry (its tail, mapped as the key's bytes are: case-folded, collated).
// Where two keys agree over such a segment, their tails decide, as the rest of the
// whole values would: rows are ordered by every sort field's whole value, segment by
// segment, and only rows of equal whole values keep their collection order.
//
// Entries of few distinct keys (a join sorted by a field of its outer class: 1.6
// million marks by 2,000 pupils' names) are sorted by their keys' distinct byte
// strings, and each entry is placed after the keys before its own, in collection
// order; other entries by a quicksort of the keys. The order is the same.
//
// A result for DISTINCT rows (setunique) keeps one entry per whole value: a row whose
// key bytes, and the tails of the texts its key cut, equal those of an entry already
// collected is not added (found by a hash of those bytes while collecting). Its
// entries are then distinct without a sort: a DISTINCT over millions of rows of a few
// values holds only those few, and one without an ordering keeps the collection order
// (collectionorder) instead of sorting. It applies only while the key holds every
// sort field (at most dmkey::maxSegments fields, the key within its capacity);
// otherwise every row is collected as before.
//
// Not thread-safe.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/store/dmcond.h"
#include "engine/store/dmhashtable.h"
#include "engine/store/dmkey.h"

// One field of a sort order: a field of a searched file, in its storage code.
class dataContext;
class dmindex;
class dmrecview;
class dmslot;
struct dmrecord;

struct dmsortfield {
  condfield field;
  int code = 0;
  int length = 0;  // for text codes: the characters the key holds (0 = up to 255)
  bool descending = false;
  bool casefolded = false;
};

// Gives the sort key's field values (a row's current records).
class dmsortsource {
 public:
  // The longest value wholevalue reads.
  static constexpr std::size_t wholeValueMax = std::size_t{1} << 30;

  // As dmkeysource::keyvalue, for the field of a sort field.
  virtual void sortvalue(const condfield& field, int code, std::uint8_t* out, int capacity,
                         int& length, bool& present) = 0;
  // The field's whole value in `code`, however long (sortvalue asked again with more
  // room until the value fits): its bytes in out (empty for a null). False, with out
  // holding the first wholeValueMax bytes, for a value longer than that.
  bool wholevalue(const condfield& field, int code, std::vector<std::uint8_t>& out, bool& present);

 protected:
  ~dmsortsource() = default;
};

class dmresult {
 public:
  static constexpr std::uint64_t sortMemoryLimit = std::uint64_t{1} << 30;
  static constexpr int defaultTextLength = 255;

  // The characters of a text field that the sort key of `f` compares.
  static int textcharacters(const dmsortfield& f) noexcept {
    return f.length > 0 ? f.length : defaultTextLength;
  }
  // An index of the slot whose order is the sort field's ascending order, so that a
  // scan by it (backward for a descending field) needs no sort: its first segment is
  // the field from its first character in the same storage code, ascending; for text,
  // with the sort's case folding and holding at least every character the sort key
  // compares (a whole-field index of the field). The sequence-number field takes the
  // sequence-number index. Null when there is none.
  static dmindex* indexinorder(dmslot& slot, const dmsortfield& f);

  // files: the number of record addresses per entry. table: the collation table.
  // memoryLimit: the bytes the result may hold (see above).
  dmresult(const std::vector<dmsortfield>& fields, int files, const std::uint8_t* table,
           std::uint64_t memoryLimit = sortMemoryLimit);

  const dmkey& key() const noexcept { return key_; }
  // The records of file f (0-based) come in runs: each in rows one after another, as
  // those of a nested-loop plan's outermost file do. They are then not looked up by
  // their addresses, and a record is held again only when the entry before has
  // another one (the same bytes held twice at worst, never a wrong record).
  void heldinruns(int f) noexcept;
  // Keeps one entry per key from now on (see above); false, changing nothing, when
  // the key does not hold every sort field whole.
  bool setunique() noexcept;
  // Adds a row: the current records of its files (files of them; a view without a
  // record for an optional file's empty row), copied as they are now, and its key
  // built from source. 0, errTooManyToSort, or the error (latched) of reading a value
  // a record keeps outside itself.
  [[nodiscard]] errnum add(dmrecview* const* views, dmsortsource& source);
  // Sorts the entries; 0, errTooManyToSort or stUserBreak.
  [[nodiscard]] errnum sortentries(bool poll);
  // Hands the entries out in the order they were collected, unsorted (rows that need
  // no order, such as DISTINCT rows without an ordering); 0 or errTooManyToSort.
  [[nodiscard]] errnum collectionorder();

  std::int32_t count() const noexcept { return count_; }
  // Address of file f (0-based) of entry i (1-based, in sorted order).
  recptr address(std::int32_t i, int f) const noexcept;
  // The record of file f of entry i as it was collected: its image (the values kept
  // outside the record within it), address and sequence number into out, whose held
  // keys are dropped (built again when asked for) and whose lock stays. False, with
  // out untouched, for an empty row or an entry out of range.
  bool record(std::int32_t i, int f, dmrecord& out) const;
  // The record of rec's sequence number as the slot holds it now, read again for
  // update into rec (dmslot::readrecord with forUpdate). `there` is false, with rec
  // left as it was, when the record is gone. 0 or the error.
  [[nodiscard]] static errnum reread(dataContext& ctx, dmslot& slot, dmrecord& rec, bool& there);
  // The number of the record that file f of entry i (1-based, sorted order) names:
  // entries that name one number name the same copy. 0 for an empty row, an entry out
  // of range, or once the result is unsorted.
  std::uint32_t recordnumber(std::int32_t i, int f) const noexcept;
  // Whether rec is the copy numbered n (its address and image).
  bool holds(std::uint32_t n, const dmrecord& rec) const noexcept;
  // The records the result holds (each copy once, see above).
  std::uint32_t records() const noexcept { return static_cast<std::uint32_t>(records_.size()); }
  // The key bytes of entry i (1-based, sorted order), key().total() bytes (the
  // trailing zeros restored; valid until the next call).
  const std::uint8_t* entrykey(std::int32_t i) const noexcept;
  // Drops the keys once sorted (the addresses stay).
  void dropkeys() noexcept;

 private:
  class source;
  // Memory that a result fills as it grows: blocks of hugeBytes aligned to it, or of
  // one larger piece; freed with std::free. All but a store's first block may be
  // backed by one huge page each (one page fault instead of 512), so that a small
  // result holds only the pages it fills.
  static constexpr std::size_t hugeBytes = std::size_t{1} << 21;
  struct chunkfree {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  using chunk = std::unique_ptr<std::uint8_t[], chunkfree>;
  // A chunk of `size` bytes (at least hugeBytes), its bytes uninitialized, with the
  // huge-page hint when `huge`; null when memory is short.
  static chunk makechunk(std::size_t size, bool huge) noexcept;
  // Bytes that never move once appended.
  class chunkstore {
   public:
    // A copy of n bytes (n > 0); null when memory is short.
    std::uint8_t* append(const std::uint8_t* bytes, std::size_t n);
    void clear() noexcept;

   private:
    std::vector<chunk> chunks_;
    std::size_t used_ = 0;  // in the last chunk
    std::size_t size_ = 0;  // of the last chunk
  };
  // A held record copy.
  struct heldrecord {
    recptr address;
    const std::uint8_t* image = nullptr;
    std::uint32_t length = 0;
  };
  // The held records by number, in chunks that never move: the table grows by a row's
  // records without copying or clearing those before.
  class heldrecords {
   public:
    std::size_t size() const noexcept { return size_; }
    const heldrecord& operator[](std::size_t i) const noexcept {
      return *std::launder(reinterpret_cast<const heldrecord*>(chunks_[i / perChunk].get()) + i % perChunk);
    }
    // False, leaving the table as it was, when memory is short.
    bool push_back(const heldrecord& r) noexcept;
    void pop_back() noexcept {
      if (size_ > 0) --size_;
    }

   private:
    static constexpr std::size_t perChunk = hugeBytes / sizeof(heldrecord);
    static_assert(std::is_trivially_destructible_v<heldrecord>, "a chunk's records are freed with it, undestroyed");
    std::vector<chunk> chunks_;
    std::size_t size_ = 0;
  };
  // A key without its trailing zeros, and its entry's collection index: a short key
  // lies in it, a longer one in keyBytes_.
  struct keyref {
    static constexpr std::uint32_t inlineBytes = 16;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    std::int32_t entry = 0;
    std::uint8_t held[inlineBytes] = {};
    const std::uint8_t* data() const noexcept { return length <= inlineBytes ? held : bytes; }
  };
  // The number of the copy of file f's current record, held from now on if it is not
  // yet: 0 when memory (or the limit) is short, with e set to errTooManyToSort, or
  // the error of reading a value kept outside the record.
  std::uint32_t holdrecord(int f, dmrecview& view, const std::uint32_t* before, errnum& e);
  // The bytes of a text value past its key segment (segment: 0-based).
  struct tailpiece {
    std::int32_t entry = 0;
    int segment = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
  };
  // The cut texts of the row being added: their segments, and their tails one after
  // another in tailWork_.
  struct pendingtail {
    int segment = 0;
    std::size_t length = 0;
  };
  // The tails of the texts the key of the row being added cut (cut: its sort fields
  // whose text the key cut) into pending_ and tailWork_; 0 or errTooManyToSort.
  [[nodiscard]] errnum readtails(const std::bitset<dmkey::maxSegments>& cut, dmsortsource& rows);
  // The tail of segment n (0-based) of entry e (collection index); null when the key
  // holds that value whole.
  const tailpiece* tailof(std::int32_t e, int n) const noexcept;
  int comparekeys(const keyref& a, const keyref& b) const noexcept;
  // Whether the entry of collection index e has the tails of the row being added
  // (pending_, tailWork_), no more and no fewer.
  bool sametails(std::int32_t e) const noexcept;
  // As comparekeys, segment by segment, a text segment's tails deciding where its key
  // bytes are equal.
  int comparewhole(const keyref& a, const keyref& b) const noexcept;
  // The sort when the entries hold few distinct keys (at least entriesPerDistinctKeyMin
  // entries a key, as a sort by a class's field over a join gives): the distinct keys
  // are sorted, and each entry placed after the keys before its own, in collection
  // order; the order the full sort gives. False (keys_ untouched) when the keys are
  // more; may throw bad_alloc, also leaving keys_ untouched.
  bool sortbydistinctkeys();
  static constexpr std::size_t entriesPerDistinctKeyMin = 8;
  // The longest segment a key holds (dmkey cuts a segment at 512 bytes).
  static constexpr int maxSegmentBytes = 512;
  // The bytes of segment n (0-based) of key k as whole keys hold them: in the key,
  // or padded with zeros into pad.
  const std::uint8_t* segmentbytes(const keyref& k, int n, std::uint8_t* pad) const noexcept;
  // Segment n (0-based) of two keys that hold the same bytes before byte p, compared
  // from p on, for a segment whose bytes compare one by one (a text).
  int comparebytesfrom(const keyref& a, const keyref& b, int n, std::uint32_t p) const noexcept;

  dmkey key_;
  const std::uint8_t* table_;         // the collation table (null: bytes as they are)
  std::vector<dmkey> segmentKeys_;    // each segment of key_ alone, to compare it
  std::vector<dmsortfield> fields_;
  int files_;
  int keyLength_ = 0;
  std::uint64_t memoryLimit_;
  std::int32_t count_ = 0;
  std::uint64_t bytes_ = 0;           // held for the entries so far
  chunkstore images_;                 // the record copies
  chunkstore keyBytes_;               // the keys
  // records_[n - 1] is record number n.
  heldrecords records_;
  // Per file, while collecting: the record numbers by packed address.
  std::vector<dmhashtable> byAddress_;
  std::vector<bool> inRuns_;  // per file: heldinruns
  std::vector<std::uint32_t> entryRecords_;  // count * files, in collection order
  std::vector<keyref> keys_;          // count, in collection order; sorted by sortentries
  std::vector<std::int32_t> order_;   // sorted position -> collection index
  // With setunique: the entries (collection index + 1) by a hash of their key and tails.
  bool unique_ = false;
  dmhashtable byKeyHash_;
  std::vector<std::uint8_t> newKey_;  // the key of the row being added, whole
  // The tails of the cut texts, grouped by entry, and where each entry's begin
  // (collection index -> 1 + the first piece's place; 0: none); tailOf_ stays empty
  // until a key cuts a text.
  std::vector<tailpiece> tails_;
  std::vector<std::uint32_t> tailOf_;
  std::vector<pendingtail> pending_;
  std::vector<std::uint8_t> tailWork_;
  std::vector<std::uint8_t> wholeValue_;
  mutable std::vector<std::uint8_t> wholeKey_;  // entrykey's answer
  std::vector<std::uint8_t> whole_;   // a record with its values kept outside read in
};
