// The values a calculated field of a search plan gave, remembered by the stored
// bytes of the fields they follow from (dmcondcalc::operands), for the plan's life.
//
// A sorted join evaluates a field's calculation on every row it collects and again
// on every row it hands out; the inner file's record changes from row to row, so a
// value kept for the row before seldom serves. Its operands repeat all the same (the
// 2,000 pupils' names over 1.6 million marks), and a look-up here costs a few
// hundred instructions against thousands for an evaluation.
//
// Key: per operand field, in the order the calculation names them,
//   size  content
//   1     form (recimage.h field forms; rowFormAbsent beyond the last column, and
//         noRecordForm for a file without a current record)
//   1     storage code
//   4     length n of the data (native order: the key never leaves the process)
//   n     the data bytes as the record holds them
// A field kept outside the record (its bytes only point at the value) gives no key:
// that row is evaluated.
//
// Bounds: at most entriesMax values and keyBytesMax bytes of keys; past them, values
// not yet remembered are evaluated each time. When after askedBeforeJudging look-ups
// fewer than one in hitShareMin found a value, the memo stops being asked (the
// calculation's operands hardly repeat, and the keys would only cost).
//
// The remembered values are owned copies that stay where they are until the memo is
// destroyed, so a value may borrow one (fval::assign). With each the memo keeps the
// value's stored form as a sort key last asked for it (a storage code and room), so
// that rows of the same value do not convert it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/fval.h"
#include "engine/store/dmcond.h"

class dmrecview;

class dmvaluememo {
 public:
  static constexpr std::size_t entriesMax = 16384;
  static constexpr std::size_t keyBytesMax = std::size_t{2} << 20;
  static constexpr std::uint64_t askedBeforeJudging = 4096;
  static constexpr std::uint64_t hitShareMin = 4;  // one look-up in 4
  // The form byte of a field whose file has no current record.
  static constexpr std::uint8_t noRecordForm = 0xFF;

  dmvaluememo() = default;
  dmvaluememo(const dmvaluememo&) = delete;
  dmvaluememo& operator=(const dmvaluememo&) = delete;

  // Whether it is still worth asking (see above).
  bool asking() const noexcept { return asking_; }
  // Builds the key of the current records' operand fields into key(); false when one
  // of them is kept outside its record. `views` gives the view of a file group
  // (1-based); a null view counts as a file without a record.
  template <class Views>
  bool makekey(const std::vector<condfield>& operands, Views&& views);
  struct remembered {
    fval value;
    // The value in a storage code, as valueToStorage wrote it into `capacity` bytes
    // (code 0: not yet).
    int code = 0;
    int capacity = 0;
    std::vector<std::uint8_t> stored;
  };
  // The value remembered for the key made last, or null.
  remembered* find();
  // Remembers `value` (an owned copy) for the key made last, within the bounds; only
  // plain values (null, numbers, dates, texts) are kept. The entry, or null when the
  // value is not kept.
  remembered* add(const fval& value);

  std::size_t size() const noexcept { return values_.size(); }
  std::uint64_t hits() const noexcept { return hits_; }
  std::uint64_t lookups() const noexcept { return lookups_; }

 private:
  void addfield(std::uint8_t form, std::uint8_t code, const std::uint8_t* data, std::int32_t length);
  bool keyof(const dmrecview* view, const condfield& field);

  struct keyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, remembered, keyHash, std::equal_to<>> values_;
  std::string key_;
  std::size_t keyBytes_ = 0;
  std::uint64_t lookups_ = 0;
  std::uint64_t hits_ = 0;
  bool asking_ = true;
};

template <class Views>
bool dmvaluememo::makekey(const std::vector<condfield>& operands, Views&& views) {
  key_.clear();
  for (const condfield& f : operands)
    if (!keyof(views(f.group), f)) return false;
  return true;
}
