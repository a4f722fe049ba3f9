#include "engine/store/dmresult.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmsortrun.h"
#include "engine/store/recimage.h"

namespace {

// Whether the parsed record keeps a value outside itself.
bool keepsoutside(const rowreader& reader) {
  for (int n = 1; n <= reader.columns(); ++n)
    if (reader.field(n).form == formOutside) return true;
  return false;
}

// Appends the record image with every value it keeps outside itself (a chain of the
// slot) read into it, as a length-prefixed field of the same code: the copy needs
// nothing of the file. 0, or the error of the chain (latched) or errBadPointer.
errnum appendwhole(dataContext& ctx, dmslot& slot, const std::vector<std::uint8_t>& image,
                   std::vector<std::uint8_t>& out) {
  const std::int64_t length = static_cast<std::int64_t>(image.size());
  if (length < imageMinimalLength || image[0] + 1 > length) return ctx.latch(errBadPointer);
  const std::uint8_t* p = image.data();
  std::int64_t at = 1 + p[0];
  out.insert(out.end(), p, p + at);
  std::vector<std::uint8_t> value;
  while (at < length) {
    std::int64_t size = 0;
    if (!fieldExtent(p + at, length - at, size) || size < 1) return ctx.latch(errBadPointer);
    const std::uint8_t h = p[at];
    if (isEndHeader(h)) {
      out.insert(out.end(), p + at, p + length);
      return 0;
    }
    if (isRunHeader(h) || fieldForm(h) != formOutside) {
      out.insert(out.end(), p + at, p + at + size);
      at += size;
      continue;
    }
    const recptr chain = recptrDecode(slot.file().pointerOrder(), p + at + 1);
    if (const errnum e = slot.fetchvalue(ctx, chain, value); e != 0) return e;
    std::uint8_t header[6];
    const int headerSize = writeVariableHeader(fieldCode(h), static_cast<std::int64_t>(value.size()), header);
    out.insert(out.end(), header, header + headerSize);
    out.insert(out.end(), value.begin(), value.end());
    at += size;
  }
  return ctx.latch(errBadPointer);  // no end marker
}

}  // namespace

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
// field; this source answers them from the row's source. Given `cut`, it sets it when
// a text value is longer than the key holds of it.
class dmresult::source : public dmkeysource {
 public:
  source(const std::vector<dmsortfield>& fields, dmsortsource& rows, bool* cut = nullptr) noexcept
      : fields_(fields), rows_(rows), cut_(cut) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    if (field < 1 || field > static_cast<int>(fields_.size())) return;
    const condfield& f = fields_[static_cast<std::size_t>(field - 1)].field;
    if (cut_ == nullptr || !keyCodeIsText(code)) {
      rows_.sortvalue(f, code, out, capacity, length, present);
      return;
    }
    if (capacity < 0 || capacity >= probeMax) {
      // Not probed: the value may go on.
      *cut_ = true;
      rows_.sortvalue(f, code, out, capacity, length, present);
      return;
    }
    // One byte more than the key takes tells whether the value goes on.
    std::uint8_t probe[probeMax];
    rows_.sortvalue(f, code, probe, capacity + 1, length, present);
    if (length > capacity) {
      *cut_ = true;
      length = capacity;
    }
    if (length > 0) std::memcpy(out, probe, static_cast<std::size_t>(length));
  }

 private:
  static constexpr int probeMax = 1024;  // above the longest value a key segment takes
  const std::vector<dmsortfield>& fields_;
  dmsortsource& rows_;
  bool* cut_;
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

bool dmresult::setunique() noexcept {
  const bool whole = keyLength_ > 0 && key_.count() == static_cast<int>(fields_.size()) &&
                     key_.total() < dmkey::listCapacity;
  if (whole && count_ == 0) unique_ = true;
  return unique_;
}

namespace {

// FNV-1a over the key bytes: only to find the entries whose keys may be equal.
std::uint64_t keyhash(const std::uint8_t* bytes, int length) noexcept {
  constexpr std::uint64_t offsetBasis = 14695981039346656037ULL;
  constexpr std::uint64_t prime = 1099511628211ULL;
  std::uint64_t h = offsetBasis;
  for (int i = 0; i < length; ++i) h = (h ^ bytes[i]) * prime;
  return h;
}

// What an entry costs in the hash of a unique result (a node of the multimap).
constexpr std::uint64_t uniqueEntryBytes = 48;

}  // namespace

errnum dmresult::add(dmrecview* const* views, dmsortsource& rows) {
  // A unique result builds the key first: a row of a key already held is not added.
  std::uint64_t hash = 0;
  bool whole = false;
  if (unique_) {
    try {
      newKey_.assign(static_cast<std::size_t>(keyLength_), 0);
    } catch (const std::bad_alloc&) {
      return errTooManyToSort;
    }
    bool cut = false;
    source s(fields_, rows, &cut);
    key_.build(s, newKey_.data());
    // A key that cut a text off says too little of the row: such a row is kept, and
    // never stands for another.
    whole = !cut;
    hash = keyhash(newKey_.data(), keyLength_);
    if (whole) {
      const auto [from, to] = byKeyHash_.equal_range(hash);
      for (auto it = from; it != to; ++it) {
        const std::uint8_t* held =
            keys_.data() + static_cast<std::size_t>(it->second) * static_cast<std::size_t>(keyLength_);
        if (std::memcmp(held, newKey_.data(), static_cast<std::size_t>(keyLength_)) == 0) return 0;
      }
    }
  }
  // The image of file f that the entry before holds, when it is this very record as
  // it is now (a record read in with values kept outside it is always copied anew).
  const auto sameAsBefore = [&](int f) -> const imageSpan* {
    if (count_ == 0 || keepsoutside(views[f]->reader())) return nullptr;
    const std::size_t k = static_cast<std::size_t>(count_ - 1) * static_cast<std::size_t>(files_) +
                          static_cast<std::size_t>(f);
    const dmrecord& rec = views[f]->record();
    const imageSpan& before = imageSpans_[k];
    if (addresses_[k] != rec.address || before.end - before.start != rec.image.size()) return nullptr;
    if (!rec.image.empty() && std::memcmp(images_.data() + before.start, rec.image.data(), rec.image.size()) != 0)
      return nullptr;
    return &before;
  };
  const std::uint64_t entryBytes = (sizeof(recptr) + sizeof(imageSpan)) * static_cast<std::uint64_t>(files_) +
                                   static_cast<std::uint64_t>(keyLength_) + sizeof(std::int32_t) +
                                   (unique_ ? uniqueEntryBytes : 0);
  std::uint64_t imageBytes = 0;
  for (int f = 0; f < files_; ++f)
    if (views[f]->hasrecord() && sameAsBefore(f) == nullptr) imageBytes += views[f]->record().image.size();
  if (bytes_ + entryBytes + imageBytes > sortMemoryLimit || count_ == INT32_MAX) return errTooManyToSort;
  const std::size_t imagesBefore = images_.size();
  try {
    for (int f = 0; f < files_; ++f) {
      dmrecview& v = *views[f];
      if (!v.hasrecord()) {
        addresses_.push_back(recptr{});
        imageSpans_.push_back(imageSpan{images_.size(), images_.size()});
        continue;
      }
      const dmrecord& rec = v.record();
      if (const imageSpan* before = sameAsBefore(f); before != nullptr) {
        const imageSpan shared = *before;
        addresses_.push_back(rec.address);
        imageSpans_.push_back(shared);
        continue;
      }
      const std::uint64_t start = images_.size();
      if (!keepsoutside(v.reader())) {
        images_.insert(images_.end(), rec.image.begin(), rec.image.end());
      } else if (const errnum e = appendwhole(v.context(), v.slot(), rec.image, images_); e != 0) {
        images_.resize(imagesBefore);
        addresses_.resize(static_cast<std::size_t>(count_) * static_cast<std::size_t>(files_));
        imageSpans_.resize(addresses_.size());
        return e;
      }
      addresses_.push_back(rec.address);
      imageSpans_.push_back(imageSpan{start, images_.size()});
    }
    const std::size_t at = keys_.size();
    keys_.resize(at + static_cast<std::size_t>(keyLength_));
    if (unique_) {
      std::memcpy(keys_.data() + at, newKey_.data(), static_cast<std::size_t>(keyLength_));
      if (whole) byKeyHash_.emplace(hash, count_);
    } else {
      source s(fields_, rows);
      if (keyLength_ > 0) key_.build(s, keys_.data() + at);
    }
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  // The bytes the images took, a value read in from outside a record among them.
  bytes_ += entryBytes + (images_.size() - imagesBefore);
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

bool dmresult::record(std::int32_t i, int f, dmrecord& out) const {
  if (i < 1 || i > count_ || f < 0 || f >= files_ || order_.size() != static_cast<std::size_t>(count_))
    return false;
  const auto at = static_cast<std::size_t>(order_[static_cast<std::size_t>(i - 1)]);
  const std::size_t k = at * static_cast<std::size_t>(files_) + static_cast<std::size_t>(f);
  if (addresses_[k].isNull()) return false;
  const imageSpan& span = imageSpans_[k];
  out.image.assign(images_.begin() + static_cast<std::ptrdiff_t>(span.start),
                   images_.begin() + static_cast<std::ptrdiff_t>(span.end));
  out.address = addresses_[k];
  out.keys.clear();
  return true;
}

errnum dmresult::reread(dataContext& ctx, dmslot& slot, dmrecord& rec, bool& there) {
  there = false;
  dmindex* index = slot.sequenceindex();
  if (index == nullptr) return ctx.latch(errNoIndexedField);
  const std::uint32_t sequence = rec.sequence();
  std::uint8_t key[4];
  putBE32(sequence, key);
  dmrecord now;
  const dmfound f = slot.find(ctx, dmSeek::atOrAfter, *index, now, key, 4);
  if (f == dmfound::failed) return ctx.error();
  if (f != dmfound::equalKey || now.sequence() != sequence) return 0;
  if (const errnum e = slot.readrecord(ctx, now.address, rec, true); e != 0) return e;
  there = true;
  return 0;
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
  byKeyHash_ = {};
  unique_ = false;
}
