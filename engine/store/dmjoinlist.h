// dmjoinlist: the records of one file, read once for a search and listed by the
// equality form (dmkey.h keyEqualityForm) of one field's value: a search's own
// index on a field that no index of the file serves. A plan node whose file is
// joined to earlier files by an equality on such a field takes the records of each
// row's value from the list instead of reading the whole file again for every row of
// the files before it (dmsearch.h).
//
// The list is a filter and never decides: it gives every record whose field may
// equal a value (those of the value's form, and every record whose value has no
// form), in the order the scan read them, and the conditions are still tested on
// each record taken. So a walk of the candidates gives the records that a scan of
// the file testing the conditions would, in the same order.
//
// The list holds record addresses and sequence numbers, not records: it notes the
// state of the file when it was read (the file's generation, which moves when another
// workstation commits; the class's record count, last sequence number and count of
// this process's record changes; the file's sort order), and is read again when that
// state has moved. The slot keeps lists from one search to the next (dmslot.h
// keptjoinlist), so that statements joining to the same class one after the other
// read it once while nothing changes it.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"

class dmindexscan;
class dmrecview;

class dmjoinlist {
 public:
  // The most records a file may have for a list to be made (the plan decides by the
  // file's record count): a larger file is scanned as before. A list costs up to about
  // 100 bytes a record (one table entry per distinct value).
  static constexpr std::uint32_t maxRecords = 1'000'000;
  // The most records a file may have for its lists to be kept after their search.
  static constexpr std::uint32_t maxKeptRecords = 100'000;

  struct entry {
    recptr address;
    std::uint32_t sequence = 0;
  };

  // Reads every record of the scan's file in the scan's order, listing each by its
  // value of `field` in storage code `code` (the view is the scan's, and holds no
  // record afterwards). table: the file's collation table. Answers 0, stUserBreak
  // when poll is set and the user breaks, or the scan's error.
  [[nodiscard]] errnum build(dmindexscan& scan, dmrecview& view, int field, int code,
                             const std::uint8_t* table, bool poll);
  // The field and storage code the list was read by.
  int field() const noexcept { return field_; }
  int code() const noexcept { return code_; }

  // The records whose field may equal `value` (key bytes, presence byte first), as
  // positions in the list, ascending (the scan's order): every record when the value
  // has no equality form.
  void candidates(const std::uint8_t* value, int length, std::vector<std::uint32_t>& out) const;

  const entry& at(std::uint32_t position) const noexcept { return entries_[position]; }
  std::size_t size() const noexcept { return entries_.size(); }

  // The state of the file a list was read in.
  struct filestate {
    std::uint32_t generation = 0;
    std::uint32_t records = 0;
    std::uint32_t lastSequence = 0;
    std::uint32_t recordChanges = 0;
    std::uint64_t sortOrder = 0;  // the file's sort-order stamp
    bool operator==(const filestate&) const = default;
  };
  filestate readIn;  // set by the caller

 private:
  int field_ = 0;
  int code_ = 0;
  const std::uint8_t* table_ = nullptr;
  std::vector<entry> entries_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> byForm_;
  std::vector<std::uint32_t> withoutForm_;  // records whose value has no form
  mutable std::string form_;                 // candidates()' buffer
};
