#include "engine/store/dmresult.h"

#include <algorithm>
#include <new>

#include "engine/base/storagecodes.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmsortrun.h"

dmindex* dmresult::indexinorder(dmslot& slot, const dmsortfield& f) {
  if (f.field.field == keyFieldSequence) return slot.sequenceindex();
  const bool text = keyCodeIsText(f.code);
  for (auto& ix : slot.indexes()) {
    if (!ix || ix->damaged() || ix->key().count() < 1) continue;
    const dmkeyseg& s = ix->key().segment(1);
    if (s.field != f.field.field || s.descending || s.start != 0) continue;
    // System values are kept in one code whatever the caller names.
    if (f.field.field >= 0 && s.code != f.code) continue;
    if (text) {
      if (s.casefolded != f.casefolded) continue;
      const int held = s.length - (s.nopresence ? 0 : 1);
      if (held < textcharacters(f)) continue;
    } else if (f.casefolded) {
      continue;
    }
    return ix.get();
  }
  return nullptr;
}

// The sort key's segments name their sort field by number (1-based) as the segment's
// field; this source answers them from the row's source.
class dmresult::source : public dmkeysource {
 public:
  source(const std::vector<dmsortfield>& fields, dmsortsource& rows) noexcept
      : fields_(fields), rows_(rows) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    if (field < 1 || field > static_cast<int>(fields_.size())) return;
    rows_.sortvalue(fields_[static_cast<std::size_t>(field - 1)].field, code, out, capacity,
                    length, present);
  }

 private:
  const std::vector<dmsortfield>& fields_;
  dmsortsource& rows_;
};

dmresult::dmresult(const std::vector<dmsortfield>& fields, int files, const std::uint8_t* table)
    : key_(table, dmkey::listCapacity), fields_(fields), files_(files) {
  int n = 0;
  for (const auto& f : fields_) {
    ++n;
    if (n > dmkey::maxSegments) break;
    const int length = keyCodeIsText(f.code) ? textcharacters(f) : 0;
    (void)key_.addsegment(n, f.code, length, length, 0,
                          {.casefolded = f.casefolded, .descending = f.descending});
  }
  keyLength_ = key_.total();
}

errnum dmresult::add(const recptr* addresses, dmsortsource& rows) {
  const std::uint64_t entryBytes = sizeof(recptr) * static_cast<std::uint64_t>(files_) +
                                   static_cast<std::uint64_t>(keyLength_) + sizeof(std::int32_t);
  if ((static_cast<std::uint64_t>(count_) + 1) * entryBytes > sortMemoryLimit ||
      count_ == INT32_MAX)
    return errTooManyToSort;
  try {
    addresses_.insert(addresses_.end(), addresses, addresses + files_);
    const std::size_t at = keys_.size();
    keys_.resize(at + static_cast<std::size_t>(keyLength_));
    source s(fields_, rows);
    if (keyLength_ > 0) key_.build(s, keys_.data() + at);
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  ++count_;
  return 0;
}

errnum dmresult::sortentries(bool poll) {
  try {
    order_.resize(static_cast<std::size_t>(count_));
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  for (std::int32_t i = 0; i < count_; ++i) order_[static_cast<std::size_t>(i)] = i;
  if (keyLength_ == 0 || count_ < 2) return 0;
  const std::uint8_t* keys = keys_.data();
  const auto L = static_cast<std::size_t>(keyLength_);
  // Equal keys keep their collection order: the collection index breaks the tie.
  auto cmp = [&](std::int32_t a, std::int32_t b) {
    const int c = key_.compare(keys + static_cast<std::size_t>(a) * L,
                               keys + static_cast<std::size_t>(b) * L);
    if (c != 0) return c;
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  return runEntrySort(order_, cmp, poll);
}

recptr dmresult::address(std::int32_t i, int f) const noexcept {
  if (i < 1 || i > count_ || f < 0 || f >= files_ ||
      order_.size() != static_cast<std::size_t>(count_))
    return recptr{};
  const auto at = static_cast<std::size_t>(order_[static_cast<std::size_t>(i - 1)]);
  return addresses_[at * static_cast<std::size_t>(files_) + static_cast<std::size_t>(f)];
}

const std::uint8_t* dmresult::entrykey(std::int32_t i) const noexcept {
  if (i < 1 || i > count_ || keys_.empty() || order_.size() != static_cast<std::size_t>(count_))
    return nullptr;
  const auto at = static_cast<std::size_t>(order_[static_cast<std::size_t>(i - 1)]);
  return keys_.data() + at * static_cast<std::size_t>(keyLength_);
}

void dmresult::dropkeys() noexcept {
  keys_.clear();
  keys_.shrink_to_fit();
}
