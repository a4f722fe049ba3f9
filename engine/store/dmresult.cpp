#include "engine/store/dmresult.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include <sys/mman.h>

#include "engine/base/storagecodes.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmindex.h"
#include "engine/store/dmrecview.h"
#include "engine/store/dmslot.h"
#include "engine/store/lstsortrun.h"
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

bool dmsortsource::wholevalue(const condfield& field, int code, std::vector<std::uint8_t>& out, bool& present) {
  constexpr std::size_t firstRoom = 4096;
  std::size_t room = firstRoom;
  for (;;) {
    // One byte more than the room tells whether the value goes on.
    out.resize(room + 1);
    int length = 0;
    present = false;
    sortvalue(field, code, out.data(), static_cast<int>(room + 1), length, present);
    const auto got = static_cast<std::size_t>(std::max(length, 0));
    if (!present || got <= room) {
      out.resize(present ? got : 0);
      return true;
    }
    if (room >= wholeValueMax) {
      out.resize(wholeValueMax);
      return false;
    }
    room = std::min(room * 2, wholeValueMax);
  }
}

// The sort key's segments name their sort field by number (1-based) as the segment's
// field; this source answers them from the row's source, and marks in `cut` the
// fields whose text value is longer than the key holds of it.
class dmresult::source : public dmkeysource {
 public:
  source(const std::vector<dmsortfield>& fields, dmsortsource& rows, std::bitset<dmkey::maxSegments>& cut) noexcept
      : fields_(fields), rows_(rows), cut_(cut) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    if (field < 1 || field > static_cast<int>(fields_.size())) return;
    const condfield& f = fields_[static_cast<std::size_t>(field - 1)].field;
    if (!keyCodeIsText(code) || field > dmkey::maxSegments) {
      rows_.sortvalue(f, code, out, capacity, length, present);
      return;
    }
    if (capacity < 0 || capacity >= probeMax) {
      // Not probed: the value may go on.
      cut_.set(static_cast<std::size_t>(field - 1));
      rows_.sortvalue(f, code, out, capacity, length, present);
      return;
    }
    // One byte more than the key takes tells whether the value goes on.
    std::uint8_t probe[probeMax];
    rows_.sortvalue(f, code, probe, capacity + 1, length, present);
    if (length > capacity) {
      cut_.set(static_cast<std::size_t>(field - 1));
      length = capacity;
    }
    if (length > 0) std::memcpy(out, probe, static_cast<std::size_t>(length));
  }

 private:
  static constexpr int probeMax = 1024;  // above the longest value a key segment takes
  const std::vector<dmsortfield>& fields_;
  dmsortsource& rows_;
  std::bitset<dmkey::maxSegments>& cut_;
};

dmresult::dmresult(const std::vector<dmsortfield>& fields, int files, const std::uint8_t* table,
                   std::uint64_t memoryLimit)
    : key_(table, dmkey::listCapacity), table_(table), fields_(fields), files_(files), memoryLimit_(memoryLimit) {
  int n = 0;
  for (const auto& f : fields_) {
    ++n;
    if (n > dmkey::maxSegments) break;
    const int length = keyCodeIsText(f.code) ? textcharacters(f) : 0;
    (void)key_.addsegment(n, f.code, length, length, 0,
                          {.casefolded = f.casefolded, .descending = f.descending});
  }
  keyLength_ = key_.total();
  for (int k = 1; k <= key_.count(); ++k) {
    dmkeyseg alone = key_.segment(k);
    alone.length = static_cast<std::int16_t>(alone.length - (alone.nopresence ? 0 : 1));
    dmkey one(table, dmkey::listCapacity);
    (void)one.pushsegment(alone);
    segmentKeys_.push_back(std::move(one));
  }
  byAddress_.resize(static_cast<std::size_t>(std::max(files_, 0)));
  inRuns_.assign(static_cast<std::size_t>(std::max(files_, 0)), false);
}

void dmresult::heldinruns(int f) noexcept {
  if (f >= 0 && static_cast<std::size_t>(f) < inRuns_.size()) inRuns_[static_cast<std::size_t>(f)] = true;
}

bool dmresult::setunique() noexcept {
  const bool whole = keyLength_ > 0 && key_.count() == static_cast<int>(fields_.size()) &&
                     key_.total() < dmkey::listCapacity;
  if (whole && count_ == 0) unique_ = true;
  return unique_;
}

dmresult::chunk dmresult::makechunk(std::size_t size, bool huge) noexcept {
  if (size <= hugeBytes) {
    chunk c(static_cast<std::uint8_t*>(std::aligned_alloc(hugeBytes, hugeBytes)));
    // Only a hint: without huge pages the chunk is filled page by page.
    if (c != nullptr && huge) (void)::madvise(c.get(), hugeBytes, MADV_HUGEPAGE);
    return c;
  }
  return chunk(static_cast<std::uint8_t*>(std::malloc(size)));
}

std::uint8_t* dmresult::chunkstore::append(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return nullptr;
  if (chunks_.empty() || size_ - used_ < n) {
    const std::size_t size = std::max(hugeBytes, n);
    chunk c = makechunk(size, !chunks_.empty());
    if (c == nullptr) return nullptr;
    try {
      chunks_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    size_ = size;
    used_ = 0;
  }
  std::uint8_t* at = chunks_.back().get() + used_;
  std::memcpy(at, bytes, n);
  used_ += n;
  return at;
}

bool dmresult::heldrecords::push_back(const heldrecord& r) noexcept {
  if (size_ == chunks_.size() * perChunk) {
    chunk c = makechunk(hugeBytes, !chunks_.empty());
    if (c == nullptr) return false;
    try {
      chunks_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  new (chunks_[size_ / perChunk].get() + (size_ % perChunk) * sizeof(heldrecord)) heldrecord(r);
  ++size_;
  return true;
}

void dmresult::chunkstore::clear() noexcept {
  chunks_.clear();
  chunks_.shrink_to_fit();
  used_ = 0;
  size_ = 0;
}

namespace {

// The table of the byte comparison (a result without collation table).
const std::array<std::uint8_t, 256>& identityTable() noexcept {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i);
    return t;
  }();
  return table;
}

// FNV-1a over the key bytes (going on from `h`): only to find the entries whose keys
// may be equal.
constexpr std::uint64_t keyhashBasis = 14695981039346656037ULL;
std::uint64_t keyhash(const std::uint8_t* bytes, std::size_t length, std::uint64_t h = keyhashBasis) noexcept {
  constexpr std::uint64_t prime = 1099511628211ULL;
  for (std::size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * prime;
  return h;
}

// What an entry costs in the hash of a unique result, and a record in the table of the
// records by address.
constexpr std::uint64_t uniqueEntryBytes = dmhashtable::bytesPerEntry;
constexpr std::uint64_t addressEntryBytes = dmhashtable::bytesPerEntry;

std::uint64_t packedaddress(const recptr& a) noexcept {
  return (std::uint64_t{static_cast<std::uint16_t>(a.segment)} << 48) |
         (std::uint64_t{static_cast<std::uint16_t>(a.position)} << 32) | static_cast<std::uint32_t>(a.block);
}

}  // namespace

std::uint32_t dmresult::holdrecord(int f, dmrecview& view, const std::uint32_t* before, errnum& e) {
  e = 0;
  const dmrecord& rec = view.record();
  const bool outside = keepsoutside(view.reader());
  // (Sorting dropped the tables: a row added after it is looked up in new ones.)
  if (byAddress_.size() != static_cast<std::size_t>(files_)) byAddress_.resize(static_cast<std::size_t>(files_));
  auto& byAddress = byAddress_[static_cast<std::size_t>(f)];
  const std::uint64_t packed = packedaddress(rec.address);
  // A record of a file whose records come in runs is held again only after another.
  const bool byAddressToo = !outside && !inRuns_[static_cast<std::size_t>(f)];
  if (!outside) {
    // The record of the entry before (the outer files of a join, row after row), or
    // one held before at this address.
    if (before != nullptr && holds(before[f], rec)) return before[f];
    if (byAddressToo)
      if (const std::uint32_t n = byAddress.find(packed); n != 0 && holds(n, rec)) return n;
  }
  const std::vector<std::uint8_t>* image = &rec.image;
  if (outside) {
    whole_.clear();
    try {
      e = appendwhole(view.context(), view.slot(), rec.image, whole_);
    } catch (const std::bad_alloc&) {
      e = errTooManyToSort;
    }
    if (e != 0) return 0;
    image = &whole_;
  }
  const std::uint64_t need =
      image->size() + sizeof(heldrecord) + (byAddressToo ? addressEntryBytes : 0);
  if (bytes_ + need > memoryLimit_ || records_.size() >= UINT32_MAX || image->size() > UINT32_MAX) {
    e = errTooManyToSort;
    return 0;
  }
  const std::uint8_t* copy = images_.append(image->data(), image->size());
  if (copy == nullptr && !image->empty()) {
    e = errTooManyToSort;
    return 0;
  }
  if (!records_.push_back(heldrecord{rec.address, copy, static_cast<std::uint32_t>(image->size())})) {
    e = errTooManyToSort;
    return 0;
  }
  try {
    if (byAddressToo) byAddress.assign(packed, static_cast<std::uint32_t>(records_.size()));
  } catch (const std::bad_alloc&) {
    records_.pop_back();
    e = errTooManyToSort;
    return 0;
  }
  bytes_ += need;
  return static_cast<std::uint32_t>(records_.size());
}

errnum dmresult::add(dmrecview* const* views, dmsortsource& rows) {
  // The whole key first (a unique result adds no row of a key already held), kept
  // without its trailing zeros.
  try {
    if (newKey_.size() != static_cast<std::size_t>(keyLength_)) newKey_.assign(static_cast<std::size_t>(keyLength_), 0);
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  std::bitset<dmkey::maxSegments> cut;
  if (keyLength_ > 0) {
    source s(fields_, rows, cut);
    key_.build(s, newKey_.data());
  }
  pending_.clear();
  tailWork_.clear();
  if (cut.any()) {
    if (const errnum e = readtails(cut, rows); e != 0) return e;
  }
  // A calculated text's segment is mostly padding: its zeros are passed a word at a
  // time.
  std::size_t kept = static_cast<std::size_t>(keyLength_);
  constexpr std::size_t word = sizeof(std::uint64_t);
  while (kept >= word) {
    std::uint64_t w = 0;
    std::memcpy(&w, newKey_.data() + kept - word, word);
    if (w != 0) break;
    kept -= word;
  }
  while (kept > 0 && newKey_[kept - 1] == 0) --kept;
  std::uint64_t hash = 0;
  if (unique_) {
    // The whole values: the key, and the tails of the texts it cut off.
    hash = keyhash(newKey_.data(), kept);
    std::size_t at = 0;
    for (const pendingtail& p : pending_) {
      hash = keyhash(tailWork_.data() + at, p.length, hash ^ static_cast<std::uint64_t>(p.segment));
      at += p.length;
    }
    const bool known = byKeyHash_.any(hash, [&](std::uint32_t n) {
      const keyref& held = keys_[n - 1];
      return held.length == kept && (kept == 0 || std::memcmp(held.data(), newKey_.data(), kept) == 0) &&
             sametails(held.entry);
    });
    if (known) return 0;
  }
  // The tails: their bytes and pieces, and from the first on a place per entry.
  const bool tailsBefore = !tailOf_.empty();
  const std::uint64_t tailBytes =
      tailWork_.size() + sizeof(tailpiece) * pending_.size() +
      (tailsBefore || !pending_.empty() ? sizeof(std::uint32_t) : 0) +
      (!tailsBefore && !pending_.empty() ? sizeof(std::uint32_t) * static_cast<std::uint64_t>(count_) : 0);
  // A result without sort fields keeps no keys (its entries stay in collection order).
  const bool keyed = keyLength_ > 0;
  const std::uint64_t entryBytes = sizeof(std::uint32_t) * static_cast<std::uint64_t>(files_) +
                                   (keyed ? sizeof(keyref) : 0) +
                                   (kept > keyref::inlineBytes ? kept : 0) + sizeof(std::int32_t) +
                                   (unique_ ? uniqueEntryBytes : 0) + tailBytes;
  if (bytes_ + entryBytes > memoryLimit_ || count_ == INT32_MAX) return errTooManyToSort;
  const std::size_t entriesBefore = entryRecords_.size();
  const std::uint32_t* before = nullptr;
  try {
    // Room for the entry first: the entry before is read while it is filled.
    entryRecords_.resize(entriesBefore + static_cast<std::size_t>(files_));
    if (count_ > 0) before = entryRecords_.data() + entriesBefore - static_cast<std::size_t>(files_);
    for (int f = 0; f < files_; ++f) {
      dmrecview& v = *views[f];
      std::uint32_t n = 0;
      if (v.hasrecord()) {
        errnum e = 0;
        n = holdrecord(f, v, before, e);
        if (e != 0) {
          entryRecords_.resize(entriesBefore);
          return e;
        }
      }
      entryRecords_[entriesBefore + static_cast<std::size_t>(f)] = n;
    }
    if (keyed) {
      keyref k;
      k.entry = count_;
      k.length = static_cast<std::uint32_t>(kept);
      if (kept <= keyref::inlineBytes) {
        if (kept > 0) std::memcpy(k.held, newKey_.data(), kept);
      } else {
        k.bytes = keyBytes_.append(newKey_.data(), kept);
        if (k.bytes == nullptr) {
          entryRecords_.resize(entriesBefore);
          return errTooManyToSort;
        }
      }
      keys_.push_back(k);
    }
    if (!pending_.empty() || tailsBefore) {
      if (!tailsBefore) tailOf_.assign(static_cast<std::size_t>(count_), 0);
      tailOf_.push_back(pending_.empty() ? 0 : static_cast<std::uint32_t>(tails_.size() + 1));
      std::size_t at = 0;
      for (const pendingtail& p : pending_) {
        const std::uint8_t* bytes = keyBytes_.append(tailWork_.data() + at, p.length);
        if (bytes == nullptr) throw std::bad_alloc();
        tails_.push_back(tailpiece{count_, p.segment, bytes, static_cast<std::uint32_t>(p.length)});
        at += p.length;
      }
    }
    if (unique_) byKeyHash_.add(hash, static_cast<std::uint32_t>(count_) + 1);
  } catch (const std::bad_alloc&) {
    entryRecords_.resize(entriesBefore);
    if (keys_.size() > static_cast<std::size_t>(count_)) keys_.resize(static_cast<std::size_t>(count_));
    if (tailOf_.size() > static_cast<std::size_t>(count_)) tailOf_.resize(static_cast<std::size_t>(count_));
    while (!tails_.empty() && tails_.back().entry == count_) tails_.pop_back();
    return errTooManyToSort;
  }
  bytes_ += entryBytes;
  ++count_;
  return 0;
}

errnum dmresult::readtails(const std::bitset<dmkey::maxSegments>& cut, dmsortsource& rows) {
  try {
    for (int n = 0; n < key_.count(); ++n) {
      if (!cut.test(static_cast<std::size_t>(n))) continue;
      const dmkeyseg& s = key_.segment(n + 1);
      bool present = false;
      if (!rows.wholevalue(fields_[static_cast<std::size_t>(n)].field, s.code, wholeValue_, present))
        return errTooManyToSort;
      // The key holds the value's first bytes, as many as the segment has room for.
      const auto held = static_cast<std::size_t>(std::max(s.length - (s.nopresence ? 0 : 1), 0));
      if (!present || wholeValue_.size() <= held) continue;
      const std::size_t length = wholeValue_.size() - held;
      if (length > UINT32_MAX) return errTooManyToSort;
      const std::size_t at = tailWork_.size();
      tailWork_.insert(tailWork_.end(), wholeValue_.begin() + static_cast<std::ptrdiff_t>(held), wholeValue_.end());
      key_.mapvalue(s, tailWork_.data() + at, length);
      pending_.push_back(pendingtail{n, length});
    }
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  return 0;
}

const dmresult::tailpiece* dmresult::tailof(std::int32_t e, int n) const noexcept {
  if (e < 0 || static_cast<std::size_t>(e) >= tailOf_.size()) return nullptr;
  const std::uint32_t first = tailOf_[static_cast<std::size_t>(e)];
  if (first == 0) return nullptr;
  for (std::size_t i = first - 1; i < tails_.size() && tails_[i].entry == e; ++i)
    if (tails_[i].segment == n) return &tails_[i];
  return nullptr;
}

const std::uint8_t* dmresult::segmentbytes(const keyref& k, int n, std::uint8_t* pad) const noexcept {
  const dmkeyseg& s = key_.segment(n + 1);
  const std::size_t from = static_cast<std::size_t>(s.offset);
  const std::size_t length = static_cast<std::size_t>(s.length);
  if (from + length <= k.length) return k.data() + from;
  const std::size_t held = k.length > from ? k.length - from : 0;
  if (held > 0) std::memcpy(pad, k.data() + from, held);
  std::memset(pad + held, 0, length - held);
  return pad;
}

int dmresult::comparewhole(const keyref& a, const keyref& b) const noexcept {
  std::uint8_t padA[maxSegmentBytes];
  std::uint8_t padB[maxSegmentBytes];
  for (int n = 0; n < key_.count(); ++n) {
    const int r = segmentKeys_[static_cast<std::size_t>(n)].compare(segmentbytes(a, n, padA), segmentbytes(b, n, padB));
    if (r != 0) return r;
    const tailpiece* x = tailof(a.entry, n);
    const tailpiece* y = tailof(b.entry, n);
    if (x == nullptr && y == nullptr) continue;
    // The same bytes up to the cut: the rest decides as it would in the whole values,
    // a value that ends there before one that goes on.
    const std::uint32_t lx = x != nullptr ? x->length : 0;
    const std::uint32_t ly = y != nullptr ? y->length : 0;
    const std::uint32_t common = std::min(lx, ly);
    const dmkeyseg& s = key_.segment(n + 1);
    int t = common > 0 ? compareTypedValues(s.code, x->bytes, y->bytes, static_cast<int>(common),
                                            table_ != nullptr ? table_ : identityTable().data())
                       : 0;
    if (t == 0 && lx != ly) t = lx < ly ? -1 : 1;
    if (t != 0) return s.descending ? -t : t;
  }
  return 0;
}

int dmresult::comparekeys(const keyref& a, const keyref& b) const noexcept {
  if (!tailOf_.empty() && (tailOf_[static_cast<std::size_t>(a.entry)] != 0 ||
                           tailOf_[static_cast<std::size_t>(b.entry)] != 0))
    return comparewhole(a, b);
  // The first byte in which the whole keys differ (the missing bytes are zeros).
  const std::uint32_t common = std::min(a.length, b.length);
  const std::uint8_t* x = a.data();
  const std::uint8_t* y = b.data();
  std::uint32_t p = 0;
  constexpr std::uint32_t word = sizeof(std::uint64_t);
  while (p + word <= common) {
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    std::memcpy(&u, x + p, word);
    std::memcpy(&v, y + p, word);
    if (u != v) break;
    p += word;
  }
  while (p < common && x[p] == y[p]) ++p;
  if (p == common) {
    if (a.length == b.length) return 0;
    // The longer key ends in a byte that is not zero.
    const std::uint8_t* longer = a.length > b.length ? x : y;
    while (longer[p] == 0) ++p;
  }
  // The segments before the one of that byte hold the same bytes in both keys: they
  // compare equal. From there on, segment by segment (a segment of a code compared by
  // value may find different bytes equal).
  const int count = key_.count();
  int n = 0;
  while (n + 1 < count && static_cast<std::uint32_t>(key_.segment(n + 1).offset + key_.segment(n + 1).length) <= p) ++n;
  // A segment compared byte by byte (a text) is decided from that byte on, reading
  // the bytes the keys do not hold as zeros, without copying them.
  if (const dmkeyseg& s = segmentKeys_[static_cast<std::size_t>(n)].segment(1); s.asbytes || s.code == scCollatedText) {
    if (const int r = comparebytesfrom(a, b, n, p); r != 0) return r;
    ++n;
  }
  std::uint8_t padA[maxSegmentBytes];
  std::uint8_t padB[maxSegmentBytes];
  for (; n < count; ++n) {
    const auto from = static_cast<std::uint32_t>(key_.segment(n + 1).offset);
    // Zeros in both from here on.
    if (from >= a.length && from >= b.length) return 0;
    const int r = segmentKeys_[static_cast<std::size_t>(n)].compare(segmentbytes(a, n, padA), segmentbytes(b, n, padB));
    if (r != 0) return r;
  }
  return 0;
}

int dmresult::comparebytesfrom(const keyref& a, const keyref& b, int n, std::uint32_t p) const noexcept {
  // As segmentKeys_[n] compares the segment: its presence byte (unless it has none),
  // then its value bytes, plain or through the collation table.
  const dmkeyseg& alone = segmentKeys_[static_cast<std::size_t>(n)].segment(1);
  const auto from = static_cast<std::uint32_t>(key_.segment(n + 1).offset);
  const std::uint32_t end = from + static_cast<std::uint32_t>(std::max<int>(alone.length, 0));
  const std::uint32_t valueFrom = from + (alone.asbytes || alone.nopresence ? 0 : 1);
  const std::uint8_t* x = a.data();
  const std::uint8_t* y = b.data();
  for (std::uint32_t i = std::max(p, from); i < end; ++i) {
    int u = i < a.length ? x[i] : 0;
    int v = i < b.length ? y[i] : 0;
    if (u == v) continue;
    if (i >= valueFrom && !alone.asbytes && table_ != nullptr) {
      u = table_[u];
      v = table_[v];
      if (u == v) continue;
    }
    const int r = u > v ? 1 : -1;
    return alone.descending ? -r : r;
  }
  return 0;
}

bool dmresult::sametails(std::int32_t e) const noexcept {
  std::size_t held = 0;
  if (e >= 0 && static_cast<std::size_t>(e) < tailOf_.size() && tailOf_[static_cast<std::size_t>(e)] != 0)
    for (std::size_t i = tailOf_[static_cast<std::size_t>(e)] - 1; i < tails_.size() && tails_[i].entry == e; ++i)
      ++held;
  if (held != pending_.size()) return false;
  std::size_t at = 0;
  for (const pendingtail& p : pending_) {
    const tailpiece* t = tailof(e, p.segment);
    if (t == nullptr || t->length != p.length || std::memcmp(t->bytes, tailWork_.data() + at, p.length) != 0)
      return false;
    at += p.length;
  }
  return true;
}

errnum dmresult::collectionorder() {
  // The addresses are not looked up any more.
  byAddress_.clear();
  byAddress_.shrink_to_fit();
  try {
    order_.resize(static_cast<std::size_t>(count_));
  } catch (const std::bad_alloc&) {
    return errTooManyToSort;
  }
  std::iota(order_.begin(), order_.end(), 0);
  return 0;
}

errnum dmresult::sortentries(bool poll) {
  if (const errnum e = collectionorder(); e != 0) return e;
  if (keyLength_ == 0 || count_ < 2) return 0;
  bool grouped = false;
  try {
    grouped = sortbydistinctkeys();
  } catch (const std::bad_alloc&) {
    grouped = false;  // keys_ is untouched until the last step, which cannot throw
  }
  if (grouped) {
    for (std::int32_t i = 0; i < count_; ++i)
      order_[static_cast<std::size_t>(i)] = keys_[static_cast<std::size_t>(i)].entry;
    return 0;
  }
  // The keys themselves change places (a short key within its entry): the partition
  // steps read them in a row, not each through its collection index. The steps and
  // comparisons are those of runEntrySort, so the order is the same.
  struct access {
    const dmresult& result;
    std::vector<keyref>& keys;
    keyref pivot;
    keyref& at(std::int32_t i) { return keys[static_cast<std::size_t>(i - 1)]; }
    // Equal keys keep their collection order: the collection index breaks the tie.
    int compare(const keyref& a, const keyref& b) const {
      const int c = result.comparekeys(a, b);
      if (c != 0) return c;
      return a.entry < b.entry ? -1 : (a.entry > b.entry ? 1 : 0);
    }
    int cmp(std::int32_t i, std::int32_t j) { return compare(at(i), at(j)); }
    void setpivot(std::int32_t i) { pivot = at(i); }
    int cmppivot(std::int32_t i) { return compare(at(i), pivot); }
    void exchange(std::int32_t i, std::int32_t j) { std::swap(at(i), at(j)); }
    void rotate(std::int32_t s, std::int32_t p) {
      const keyref moving = at(p);
      for (std::int32_t k = p; k > s; --k) at(k) = at(k - 1);
      at(s) = moving;
    }
  } a{*this, keys_, {}};
  if (const errnum e = runlistsort(a, count_, poll); e != 0) return e;
  for (std::int32_t i = 0; i < count_; ++i) order_[static_cast<std::size_t>(i)] = keys_[static_cast<std::size_t>(i)].entry;
  return 0;
}

bool dmresult::sortbydistinctkeys() {
  // Keys of equal bytes whose texts go on differently are not one key.
  if (!tailOf_.empty()) return false;
  const auto n = static_cast<std::size_t>(count_);
  const std::size_t most = n / entriesPerDistinctKeyMin;
  if (most < 2) return false;
  // Each entry's key by its bytes: ids in order of first appearance.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(std::min<std::size_t>(most, 4096));
  std::vector<std::uint32_t> place(n);  // the entry's key id; later where it goes
  std::vector<std::size_t> firstOf;     // a key id's first entry
  for (std::size_t i = 0; i < n; ++i) {
    const keyref& k = keys_[i];
    const std::string_view bytes(reinterpret_cast<const char*>(k.data()), k.length);
    const auto [it, added] = ids.try_emplace(bytes, static_cast<std::uint32_t>(firstOf.size()));
    if (added) {
      if (firstOf.size() == most) return false;
      firstOf.push_back(i);
    }
    place[i] = it->second;
  }
  const std::size_t distinct = firstOf.size();
  const auto keyOf = [&](std::uint32_t id) -> const keyref& { return keys_[firstOf[id]]; };
  std::vector<std::uint32_t> byKey(distinct);
  std::iota(byKey.begin(), byKey.end(), 0u);
  std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = comparekeys(keyOf(a), keyOf(b));
    return c != 0 ? c < 0 : a < b;
  });
  // Each key's first place; the entries of one key then go in collection order.
  std::vector<std::size_t> next(distinct);
  std::vector<std::size_t> entries(distinct, 0);
  for (const std::uint32_t id : place) ++entries[id];
  std::size_t at = 0;
  for (const std::uint32_t id : byKey) {
    next[id] = at;
    at += entries[id];
  }
  for (std::uint32_t& p : place) p = static_cast<std::uint32_t>(next[p]++);
  // Keys of other bytes that compare equal (a case-folded or collated text) are one
  // run: its entries in collection order, as the collection index breaks the tie.
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [from, to) of the places
  at = 0;
  for (std::size_t g = 0; g < distinct;) {
    std::size_t h = g + 1;
    std::size_t length = entries[byKey[g]];
    while (h < distinct && comparekeys(keyOf(byKey[g]), keyOf(byKey[h])) == 0) length += entries[byKey[h++]];
    if (h > g + 1) runs.emplace_back(at, at + length);
    at += length;
    g = h;
  }
  // Every entry to its place (cycles of the permutation); nothing here throws.
  for (std::size_t i = 0; i < n; ++i) {
    while (place[i] != i) {
      const std::size_t j = place[i];
      std::swap(keys_[i], keys_[j]);
      std::swap(place[i], place[j]);
    }
  }
  for (const auto& [from, to] : runs)
    std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(from), keys_.begin() + static_cast<std::ptrdiff_t>(to),
              [](const keyref& a, const keyref& b) { return a.entry < b.entry; });
  return true;
}

std::uint32_t dmresult::recordnumber(std::int32_t i, int f) const noexcept {
  if (i < 1 || i > count_ || f < 0 || f >= files_ || order_.size() != static_cast<std::size_t>(count_)) return 0;
  const auto at = static_cast<std::size_t>(order_[static_cast<std::size_t>(i - 1)]);
  return entryRecords_[at * static_cast<std::size_t>(files_) + static_cast<std::size_t>(f)];
}

bool dmresult::holds(std::uint32_t n, const dmrecord& rec) const noexcept {
  if (n == 0 || n > records_.size()) return false;
  const heldrecord& held = records_[n - 1];
  return held.address == rec.address && held.length == rec.image.size() &&
         (held.length == 0 || std::memcmp(held.image, rec.image.data(), held.length) == 0);
}

recptr dmresult::address(std::int32_t i, int f) const noexcept {
  const std::uint32_t n = recordnumber(i, f);
  return n != 0 ? records_[n - 1].address : recptr{};
}

bool dmresult::record(std::int32_t i, int f, dmrecord& out) const {
  const std::uint32_t n = recordnumber(i, f);
  if (n == 0) return false;
  const heldrecord& held = records_[n - 1];
  out.image.assign(held.image, held.image + held.length);
  out.address = held.address;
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
  if (i < 1 || i > count_ || keys_.empty() || keyLength_ == 0 || order_.size() != static_cast<std::size_t>(count_))
    return nullptr;
  const keyref& k = keys_[static_cast<std::size_t>(i - 1)];
  try {
    wholeKey_.assign(static_cast<std::size_t>(keyLength_), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (k.length > 0) std::memcpy(wholeKey_.data(), k.data(), k.length);
  return wholeKey_.data();
}

void dmresult::dropkeys() noexcept {
  keys_.clear();
  keys_.shrink_to_fit();
  keyBytes_.clear();
  tails_.clear();
  tails_.shrink_to_fit();
  tailOf_.clear();
  tailOf_.shrink_to_fit();
  byKeyHash_.clear();
  unique_ = false;
}
