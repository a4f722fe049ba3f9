// The keys a record is filed under, one per index of its class (dmrecord::keys).
//
// A rewrite needs the keys the record was filed under to take its old index entries
// out, so every record read from the file carries them. Most reads never rewrite:
// a record read from the file keeps a copy of its stored image and the class's key
// plan instead, and a key is built from that copy when something first asks for it
// (at most one parse of the copy, whatever is asked). The answers are the same as if
// every key had been built at the read: the copy is the image the keys are of, and
// the plan holds its own copies of the index keys' descriptions and of the file's
// sort order, so it outlives the slot and the file. A record whose indexed fields
// hold long values kept outside the record is not read this way (their keys need
// reads of the file); the slot layer builds those keys at once.
//
// Keys built at insert or rewrite time are held as they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/store/dmformat.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmkey.h"

class rowreader;

// storedkeyis (below) for one key, its description read once: a key plan keeps one
// for each index, so that a record read through an index checks that it holds the
// entry's key without walking the key's description again (every record an index
// walk reads is checked so).
class storedkeycheck {
 public:
  storedkeycheck() noexcept = default;
  explicit storedkeycheck(const dmkey& key) noexcept;
  // storedkeyis(key, parsed, sequence, expected, length) of the key it was made from.
  bool matches(const rowreader& parsed, std::uint32_t sequence, const std::uint8_t* expected,
               int length) const noexcept;

 private:
  // One segment: the field (-1 the sequence number, -2.. other system values), its
  // storage code, the value's room after the presence byte.
  struct part {
    std::int16_t field = 0;
    std::int16_t room = 0;
    std::int32_t code = 0;
    bool presence = false;
  };
  part parts_[dmkey::maxSegments];
  int count_ = 0;
  int total_ = 0;
  // Every segment is of a kind compared here, one after the other from offset 0;
  // else nothing matches.
  bool comparable_ = false;
};

// What a class's keys are built from: per index with a key, its id, key length and
// key description. Immutable once made; shared by the records read through it.
class dmkeyplan {
 public:
  struct entry {
    std::int32_t id = 0;
    int length = 0;                  // the key's length (> 0)
    const dmindex* index = nullptr;  // the index it was made from (identity only)
    std::uint64_t keyStamp = 0;      // and its key description's stamp then
    dmkey key;
    // The key is the record's sequence number alone: its 4 bytes big-endian, as the
    // image's prefix holds them (sequencekey).
    bool sequenceOnly = false;
    storedkeycheck check;  // of `key`
  };

  // One entry per index with a key, in order; the sort order the keys use
  // (sortTableLength bytes) is copied.
  explicit dmkeyplan(const std::vector<std::unique_ptr<dmindex>>& indexes);
  dmkeyplan(const dmkeyplan&) = delete;
  dmkeyplan& operator=(const dmkeyplan&) = delete;

  const std::vector<entry>& entries() const noexcept { return entries_; }
  // The record fields (> 0) some key reads.
  const std::vector<int>& fields() const noexcept { return fields_; }
  // Whether the plan was made from exactly these indexes (same objects with the same
  // key descriptions, dmindex::keystamp, and a sort order of the same contents where
  // a key uses one). A key whose order is `unchangedOrder` (non-null: the caller knows
  // those bytes are the ones the plan copied) is not compared byte by byte.
  bool madefrom(const std::vector<std::unique_ptr<dmindex>>& indexes,
                const std::uint8_t* unchangedOrder = nullptr) const noexcept;

 private:
  std::vector<entry> entries_;
  std::vector<int> fields_;
  bool usesOrder_ = false;  // some segment's code sorts by the table
  std::uint8_t order_[sortTableLength] = {};
};

// Whether a key is the record's sequence number alone, built as it is stored: one
// segment of the sequence number, 4 bytes without a presence byte, nothing skipped
// or translated (the key a class's sequence-number index is made with).
bool keyissequence(const dmkey& key) noexcept;

// The key bytes of one field of a parsed record image as index keys take them, for
// every form but a long value kept outside the record (the caller's to fetch): the
// sequence number `sequence` (field -1), another system value (field < -1), or a
// stored field in the segment's code, null not present.
void storedkeyvalue(const rowreader& parsed, std::uint32_t sequence, int field, int code,
                    std::uint8_t* out, int capacity, int& length, bool& present);

// Whether `key`, built from a parsed stored image (sequence number `sequence`) as
// dmkey::build builds it, would be exactly the `length` bytes `expected` (an index
// entry's key), told by comparing each segment's bytes with the field's stored bytes
// where a segment takes them unchanged (a field stored in the segment's code, a
// compact integer for an integer segment, the sequence number or another system
// value), without building the key. False when they differ, and also when a segment
// is not of that kind (a calculated, case-folded or translated segment, one that
// skips leading characters, a field in another code, null, default or kept outside
// the record): the caller then builds the key, which gives the same answer.
bool storedkeyis(const dmkey& key, const rowreader& parsed, std::uint32_t sequence,
                 const std::uint8_t* expected, int length) noexcept;

class dmheldkeys {
 public:
  // One held key: the index id and the key's bytes.
  using value_type = std::pair<std::int32_t, std::vector<std::uint8_t>>;
  using container = std::vector<value_type>;
  using iterator = container::const_iterator;
  using const_iterator = container::const_iterator;

  dmheldkeys() = default;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept;
  // Every key (built now when still to build).
  const_iterator begin() const;
  const_iterator end() const;
  friend bool operator==(const dmheldkeys& a, const dmheldkeys& b);

  // The key held for index `id` (built now when still to build); null when none.
  // (Inline: a walk asks for the walked index's key twice a record.)
  const std::vector<std::uint8_t>* find(std::int32_t id) const {
    for (const value_type& k : items_) {
      if (k.first != id) continue;
      if (k.second.empty()) complete();
      return &k.second;
    }
    return nullptr;
  }
  // Holds `length` bytes as index id's key (after building the others still to build).
  void set(std::int32_t id, const std::uint8_t* key, int length);

  // For the slot layer: the keys of the stored `image` (parsed without error), to be
  // built through `plan` when asked for. Reuses the buffers of the keys held before.
  void defer(const std::shared_ptr<const dmkeyplan>& plan, const std::uint8_t* image,
             std::size_t length);
  // For the slot layer: entry i of the deferred plan built now.
  void setdeferred(std::size_t i, const std::uint8_t* key, int length) {
    items_[i].second.assign(key, key + length);
  }
  // For the slot layer: index id's key alone (a walk's step that reads the record's
  // fields only, dmslot::stepfields), the keys of the other indexes not held.
  // (Inline: the step after such a step only puts the new key's bytes in place.)
  void holdwalked(std::int32_t id, const std::uint8_t* key, int length) {
    if (walkedOnly_ && items_.size() == 1 && items_[0].first == id &&
        items_[0].second.size() == static_cast<std::size_t>(length)) {
      std::copy(key, key + length, items_[0].second.begin());
      return;
    }
    holdwalkedafresh(id, key, length);
  }
  // Whether every key of the record is held or can be built (false after holdwalked
  // until the keys are cleared or deferred again): a rewrite that moves keys reads
  // the stored ones afresh otherwise.
  bool whole() const noexcept { return !walkedOnly_; }

 private:
  // Builds every key still to build.
  void complete() const;
  // holdwalked from any other state.
  void holdwalkedafresh(std::int32_t id, const std::uint8_t* key, int length);

  // A key still to build has no bytes (every key has at least one).
  mutable container items_;
  std::shared_ptr<const dmkeyplan> plan_;  // set when the keys are of source_
  std::vector<std::uint8_t> source_;       // the stored image the keys are of
  mutable bool pending_ = false;           // some key is still to build
  bool walkedOnly_ = false;                // holdwalked: one index's key alone
};
