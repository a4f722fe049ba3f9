// The keys a record is filed under; see dmheldkeys.h.
#include "engine/store/dmheldkeys.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/storedkey.h"

namespace {

// The sequence number of a record image (system value 1), 0 when it has none.
std::uint32_t imagesequence(const std::vector<std::uint8_t>& image) noexcept {
  if (image.size() >= 5 && image[0] >= 4) return getBE32(image.data() + 1);
  return 0;
}

// Copies n bytes (0 <= n). Kept out of line so that the copy is the library's: inlined
// next to a work buffer of known size, the compiler picks a block-copy sequence
// whose start-up cost, for the few dozen bytes of a key value, showed in the profile
// of every record read.
[[gnu::noinline]] void copyshort(std::uint8_t* to, const std::uint8_t* from, int n) noexcept {
  if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n));
}

// Key bytes of a parsed stored image without long values kept outside it.
class parsedkeys final : public dmkeysource {
 public:
  parsedkeys(const rowreader& parsed, std::uint32_t sequence) noexcept
      : parsed_(parsed), sequence_(sequence) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    storedkeyvalue(parsed_, sequence_, field, code, out, capacity, length, present);
  }

 private:
  const rowreader& parsed_;
  std::uint32_t sequence_;
};

}  // namespace

// ---------------------------------------------------------------------------------
// dmkeyplan

namespace {

// Whether a segment's code sorts by the file's sort order (dmkey::buildsegment).
bool sortsbytable(const dmkeyseg& s) noexcept {
  return s.code == scOlderType5Text || s.code == scOlderType13Text;
}

}  // namespace

bool keyissequence(const dmkey& key) noexcept {
  if (key.count() != 1 || key.total() != 4) return false;
  const dmkeyseg& s = key.segment(1);
  return s.field == -1 && s.calc == nullptr && s.nopresence && s.start == 0 && s.length == 4 &&
         s.offset == 0 && !s.casefolded && !sortsbytable(s);
}

dmkeyplan::dmkeyplan(const std::vector<std::unique_ptr<dmindex>>& indexes) {
  for (const auto& ip : indexes) {
    if (ip->keylength() == 0) continue;
    entry e;
    e.id = ip->id();
    e.length = ip->keylength();
    e.index = ip.get();
    e.keyStamp = ip->keystamp();
    e.key = ip->key();
    e.sequenceOnly = keyissequence(e.key);
    e.check = storedkeycheck(e.key);
    const std::uint8_t* table = e.key.table();
    for (int n = 1; n <= e.key.count(); ++n) {
      const dmkeyseg& s = e.key.segment(n);
      if (s.field > 0 && std::find(fields_.begin(), fields_.end(), s.field) == fields_.end())
        fields_.push_back(s.field);
      if (sortsbytable(s) && table != nullptr && !usesOrder_) {
        std::memcpy(order_, table, sortTableLength);
        usesOrder_ = true;
      }
    }
    entries_.push_back(e);
  }
  // The copies sort by the plan's own table, which lives as long as they do.
  for (entry& e : entries_)
    if (e.key.table() != nullptr) e.key.settable(order_);
}

bool dmkeyplan::madefrom(const std::vector<std::unique_ptr<dmindex>>& indexes,
                         const std::uint8_t* unchangedOrder) const noexcept {
  std::size_t i = 0;
  for (const auto& ip : indexes) {
    if (ip->keylength() == 0) continue;
    if (i == entries_.size()) return false;
    const entry& e = entries_[i++];
    const dmkey& k = ip->key();
    if (e.index != ip.get() || e.keyStamp != ip->keystamp() || e.id != ip->id() ||
        e.length != ip->keylength())
      return false;
    if (usesOrder_ && k.table() != nullptr && k.table() != unchangedOrder &&
        std::memcmp(order_, k.table(), sortTableLength) != 0)
      return false;
  }
  return i == entries_.size();
}

// ---------------------------------------------------------------------------------
// Key bytes of a stored field

void storedkeyvalue(const rowreader& parsed, std::uint32_t sequence, int field, int code,
                    std::uint8_t* out, int capacity, int& length, bool& present) {
  length = 0;
  present = false;
  if (field < 0) {
    const std::uint32_t v = field == -1 ? sequence : parsed.sysvalue(-field);
    std::uint8_t b[4];
    putBE32(v, b);
    length = std::clamp(capacity, 0, 4);
    std::memcpy(out, b, static_cast<std::size_t>(length));
    present = true;
    return;
  }
  const rowfield f = parsed.field(field);
  if (f.form == formOutside) return;  // the caller's to fetch
  const int room = std::clamp(capacity, 0, dmkey::indexCapacity);
  // A value stored in the segment's own code, or a compact integer for an integer
  // segment: what the conversion below gives it, without the copy through a presence
  // byte.
  if (storedKeyBytes(storedfield{f.code, f.form, f.data, f.length}, code, room, out, length)) {
    present = true;
    return;
  }
  // Every other form as the record buffer takes it: compact codes decoded into the
  // segment's code, null not present.
  constexpr int presenceByte = 1;
  std::uint8_t work[dmkey::indexCapacity + presenceByte];
  std::int32_t n = 0;
  if (!storedFieldToStorage(storedfield{f.code, f.form, f.data, f.length}, false, code, true,
                            room + presenceByte, work, n) ||
      n < presenceByte || work[0] == 0)
    return;
  present = true;
  length = std::clamp(static_cast<int>(n) - presenceByte, 0, room);
  copyshort(out, work + presenceByte, length);
}

storedkeycheck::storedkeycheck(const dmkey& key) noexcept {
  // What dmkey::buildsegment writes for a segment: the presence byte, the value's
  // bytes cut to the room after it, zero bytes to the segment's end; the segments
  // one after the other from offset 0. Only segments that take a stored value
  // unchanged are compared.
  int at = 0;
  for (int k = 1; k <= key.count(); ++k) {
    const dmkeyseg& s = key.segment(k);
    const int presence = s.nopresence ? 0 : 1;
    const int room = s.length - presence;
    if (s.calc != nullptr || s.casefolded || s.start != 0 || sortsbytable(s) || s.offset != at ||
        s.field == 0 || room < 0 || room > dmkey::indexCapacity)
      return;
    parts_[count_++] = part{s.field, static_cast<std::int16_t>(room), s.code, presence == 1};
    at += s.length;
  }
  total_ = at;
  comparable_ = at == key.total();
}

bool storedkeycheck::matches(const rowreader& parsed, std::uint32_t sequence, const std::uint8_t* expected,
                             int length) const noexcept {
  if (!comparable_ || length != total_) return false;
  const std::uint8_t* seg = expected;
  std::uint8_t work[dmkey::indexCapacity];
  for (int k = 0; k < count_; ++k) {
    const part& p = parts_[k];
    if (p.presence) {
      if (*seg != 1) return false;
      ++seg;
    }
    // A system value, or a compact integer for an integer segment, as the four bytes
    // big-endian (compared as one word where the segment holds them all); a field in
    // the segment's own code where it lies; other forms as storedKeyBytes takes them.
    const std::uint8_t* bytes = work;
    int n = 0;
    std::uint32_t word = 0;
    bool isWord = p.field < 0;
    if (isWord) {
      word = p.field == -1 ? sequence : parsed.sysvalue(-p.field);
    } else {
      const rowfield f = parsed.field(p.field);
      std::int32_t integer = 0;
      if (f.code == p.code && (f.form == formFixed || f.form == formVariable)) {
        bytes = f.data;
        n = static_cast<int>(std::clamp<std::int64_t>(f.length, 0, p.room));
      } else if ((p.code == scInteger || p.code == scSequence) &&
                 storedInteger(storedfield{f.code, f.form, f.data, f.length}, integer)) {
        word = static_cast<std::uint32_t>(integer);
        isWord = true;
      } else if (!storedKeyBytes(storedfield{f.code, f.form, f.data, f.length}, p.code, p.room, work, n)) {
        return false;
      }
    }
    if (isWord && p.room >= 4) {
      if (getBE32(seg) != word) return false;
      n = 4;
    } else {
      if (isWord) {
        putBE32(word, work);
        n = p.room;
      }
      if (n > 0 && std::memcmp(seg, bytes, static_cast<std::size_t>(n)) != 0) return false;
    }
    for (int i = n; i < p.room; ++i)
      if (seg[i] != 0) return false;
    seg += p.room;
  }
  return true;
}

bool storedkeyis(const dmkey& key, const rowreader& parsed, std::uint32_t sequence,
                 const std::uint8_t* expected, int length) noexcept {
  return storedkeycheck(key).matches(parsed, sequence, expected, length);
}

// ---------------------------------------------------------------------------------
// dmheldkeys

void dmheldkeys::clear() noexcept {
  items_.clear();
  plan_.reset();
  source_.clear();
  pending_ = false;
  walkedOnly_ = false;
}

void dmheldkeys::holdwalkedafresh(std::int32_t id, const std::uint8_t* key, int length) {
  // The buffer of a key held before is used again. The plan goes: the next defer
  // then sets every entry's id afresh.
  plan_.reset();
  items_.resize(1);
  items_[0].first = id;
  items_[0].second.assign(key, key + length);
  pending_ = false;
  walkedOnly_ = true;
}

dmheldkeys::const_iterator dmheldkeys::begin() const {
  complete();
  return items_.cbegin();
}

dmheldkeys::const_iterator dmheldkeys::end() const {
  complete();
  return items_.cend();
}

bool operator==(const dmheldkeys& a, const dmheldkeys& b) {
  a.complete();
  b.complete();
  return a.items_ == b.items_;
}

void dmheldkeys::set(std::int32_t id, const std::uint8_t* key, int length) {
  complete();
  for (value_type& k : items_) {
    if (k.first == id) {
      k.second.assign(key, key + length);
      return;
    }
  }
  items_.emplace_back(id, std::vector<std::uint8_t>(key, key + length));
}

void dmheldkeys::defer(const std::shared_ptr<const dmkeyplan>& plan, const std::uint8_t* image,
                       std::size_t length) {
  const std::vector<dmkeyplan::entry>& entries = plan->entries();
  // The ids stay those of the plan while the record keeps it and its keys one a plan
  // entry (set adds a key of another id only after the others are built).
  if (plan_ != plan || items_.size() != entries.size()) {
    plan_ = plan;
    items_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) items_[i].first = entries[i].id;
  }
  for (value_type& k : items_) k.second.clear();
  source_.assign(image, image + length);
  pending_ = !entries.empty();
  walkedOnly_ = false;
}

void dmheldkeys::complete() const {
  if (!pending_) return;
  pending_ = false;
  if (plan_ == nullptr) return;
  rowreader parsed;
  // The copy parsed without error when it was taken; a failure cannot happen, and
  // would leave every field absent.
  parsed.parse(source_.data(), static_cast<std::int32_t>(source_.size())).ignore();
  parsedkeys src(parsed, imagesequence(source_));
  std::uint8_t key[dmkey::indexCapacity];
  const std::vector<dmkeyplan::entry>& entries = plan_->entries();
  for (std::size_t i = 0; i < items_.size() && i < entries.size(); ++i) {
    if (!items_[i].second.empty()) continue;
    const dmkeyplan::entry& e = entries[i];
    e.key.build(src, key);
    items_[i].second.assign(key, key + e.length);
  }
}
