// Slots, records in slots, and the system tables; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "engine/base/charset.h"
#include "engine/base/diskfile.h"
#include "engine/base/enginetexts.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/fmtdef.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"

namespace {

constexpr int lastChunkMaxData = 493;  // a last chunk of 494 bytes fills a block alone
constexpr int chunkByteLast = 0x80;
constexpr int chunkByteFirst = 0x40;
constexpr int chunkTagMask = 0x3F;
constexpr int tagRecord = 0;
constexpr int tagValue = 1;
constexpr int tagClass = 16;
// Display texts of index segments on the sequence number and on a connection.
constexpr errnum textSequenceIndex = 12601;
constexpr errnum textConnectionIndex = 12602;  // class offset of blocks started for tag-1 chunks
constexpr int maxEntries = 510;
constexpr int codeSequence = 6;
constexpr int codeInteger = 4;
constexpr int codeText = 1;
constexpr int codeBinary = 12;
constexpr int codeDefinition = 15;


void nowParts(int (&p)[6]) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  p[0] = tm.tm_year + 1900;
  p[1] = tm.tm_mon + 1;
  p[2] = tm.tm_mday;
  p[3] = tm.tm_hour;
  p[4] = tm.tm_min;
  p[5] = tm.tm_sec;
}

void addNow(rowwriter& w) {
  int p[6];
  nowParts(p);
  w.adddatetime(p[0], p[1], p[2], p[3], p[4], p[5]);
}

// Re-encodes one column of a parsed image.
void encodeField(std::vector<std::uint8_t>& out, const rowfield& f) {
  if (f.form == rowFormAbsent) {
    out.push_back(static_cast<std::uint8_t>((rowFormNull << 5) | 12));
    return;
  }
  if (f.code == 0) {
    // A column of a default run: one run of one column.
    out.push_back(static_cast<std::uint8_t>(f.form << 5));
    out.push_back(1);
    return;
  }
  out.push_back(static_cast<std::uint8_t>((f.form << 5) | f.code));
  if (f.form == rowFormVariable) {
    const std::int32_t n = f.length;
    if (n <= 253) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      out.push_back(254);
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      out.push_back(255);
      std::uint8_t b[4];
      putBE32(static_cast<std::uint32_t>(n), b);
      out.insert(out.end(), b, b + 4);
    }
  }
  if (f.data != nullptr && f.length > 0) out.insert(out.end(), f.data, f.data + f.length);
}

// The image with column n replaced by `field` (encoded by a rowwriter without prefix).
bool replaceColumns(std::vector<std::uint8_t>& image,
                    const std::vector<std::pair<int, std::vector<std::uint8_t>>>& repl) {
  rowreader r;
  if (r.parse(image.data(), static_cast<std::int32_t>(image.size())) != 0) return false;
  std::vector<std::uint8_t> out(image.begin(), image.begin() + 1 + image[0]);
  int last = r.columns();
  for (const auto& p : repl) last = std::max(last, p.first);
  for (int c = 1; c <= last; ++c) {
    const std::vector<std::uint8_t>* with = nullptr;
    for (const auto& p : repl)
      if (p.first == c) with = &p.second;
    if (with != nullptr)
      out.insert(out.end(), with->begin(), with->end());
    else
      encodeField(out, r.field(c));
  }
  out.push_back(rowEndMarker);
  image.swap(out);
  return true;
}

std::vector<std::uint8_t> encodedBinary(const std::uint8_t* data, int length) {
  rowwriter w(0);
  w.addvariable(codeBinary, data, length);
  std::vector<std::uint8_t> v = w.finish();
  v.erase(v.begin());  // the prefix-length byte
  v.pop_back();        // the end marker
  return v;
}

std::vector<std::uint8_t> encodedNow() {
  rowwriter w(0);
  addNow(w);
  std::vector<std::uint8_t> v = w.finish();
  v.erase(v.begin());
  v.pop_back();
  return v;
}

std::string upperText(const std::string& s) {
  const std::uint8_t* up = charsetCaseTable(true, true);
  std::string o = s;
  if (up != nullptr)
    for (char& c : o) c = static_cast<char>(up[static_cast<std::uint8_t>(c)]);
  return o;
}

// Key bytes straight from a record image.
class imagekeys : public dmkeysource {
 public:
  imagekeys(dmslot& slot, dataContext& ctx, const dmrecord& rec) : slot_(slot), ctx_(ctx) {
    ok_ = reader_.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) == 0;
    seq_ = rec.sequence();
  }
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    const int w = keyStorageWidth(code);
    if (field < 0) {
      const std::uint32_t v = field == -1 ? seq_ : (ok_ ? reader_.sysvalue(-field) : 0);
      std::uint8_t b[4];
      putBE32(v, b);
      length = std::min(4, capacity);
      std::memcpy(out, b, static_cast<std::size_t>(length));
      present = true;
      return;
    }
    const rowfield f = ok_ ? reader_.field(field) : rowfield{};
    auto zeros = [&]() {
      length = std::min(w, capacity);
      std::memset(out, 0, static_cast<std::size_t>(length));
      present = true;
    };
    switch (f.form) {
      case rowFormFixed:
      case rowFormVariable:
        if (w != 0 && (f.form != rowFormFixed || keyStorageWidth(f.code) != w)) {
          zeros();
          return;
        }
        length = std::min(f.length, capacity);
        if (length > 0) std::memcpy(out, f.data, static_cast<std::size_t>(length));
        present = true;
        return;
      case rowFormOne:
        zeros();
        if (length >= 4 && (code == 4 || code == 6)) out[3] = 1;
        if (length >= 1 && code == 7) out[0] = 1;
        return;
      case rowFormOutside: {
        const recptr p = recptrDecode(slot_.file().pointerOrder(), f.data);
        std::vector<std::uint8_t> v;
        const errnum before = ctx_.error();
        if (slot_.fetchvalue(ctx_, p, v, capacity) == 0) {
          length = std::min(static_cast<int>(v.size()), capacity);
          if (length > 0) std::memcpy(out, v.data(), static_cast<std::size_t>(length));
          present = true;
        } else {
          ctx_.setError(before, true);
        }
        return;
      }
      case rowFormDefault:
      case rowFormEmpty:
        if (w != 0) {
          zeros();
        } else {
          present = true;
        }
        return;
      default:  // null or absent
        if (w != 0) zeros();
        return;
    }
  }

 private:
  dmslot& slot_;
  dataContext& ctx_;
  rowreader reader_;
  bool ok_ = false;
  std::uint32_t seq_ = 0;
};

// Key bytes from a list of given values (storage bytes per field).
class valuekeys : public dmkeysource {
 public:
  std::map<int, std::vector<std::uint8_t>> values;
  void keyvalue(int field, int, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    auto it = values.find(field);
    if (it == values.end()) {
      length = 0;
      present = false;
      return;
    }
    length = std::min(static_cast<int>(it->second.size()), capacity);
    if (length > 0) std::memcpy(out, it->second.data(), static_cast<std::size_t>(length));
    present = true;
  }
};

std::vector<std::uint8_t> be32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  putBE32(v, b.data());
  return b;
}

// The slot layer's system tables: a slot set made for the file and owned by it.
class slotSystemTables final : public dmSystemTables {
 public:
  bool open(dmfile& file, dataContext& ctx, bool /*converted*/) override {
    auto* set = new dmslotset(file);
    file.setslots(set);
    if (!set->opensystem(ctx) || !set->flush(ctx)) {
      if (ctx.error() == 0) ctx.setError(errBadFormat);
      file.setslots(nullptr);
      return false;
    }
    return true;
  }
};

constinit slotSystemTables systemTables;

}  // namespace

// ---------------------------------------------------------------------------------
// dmrecord

std::uint32_t dmrecord::sequence() const noexcept {
  if (image.size() >= 5 && image[0] >= 4) return getBE32(image.data() + 1);
  return 0;
}

void dmrecord::setsequence(std::uint32_t seq) {
  if (image.empty()) image = {0, rowEndMarker};
  if (image[0] < 4) {
    const std::size_t add = 4 - image[0];
    image.insert(image.begin() + 1 + image[0], add, 0);
    image[0] = 4;
  }
  putBE32(seq, image.data() + 1);
}

const std::vector<std::uint8_t>* dmrecord::heldkey(std::int32_t id) const noexcept {
  for (const auto& k : keys)
    if (k.first == id) return &k.second;
  return nullptr;
}

void dmrecord::setheldkey(std::int32_t id, const std::uint8_t* key, int length) {
  for (auto& k : keys) {
    if (k.first == id) {
      k.second.assign(key, key + length);
      return;
    }
  }
  keys.emplace_back(id, std::vector<std::uint8_t>(key, key + length));
}

// ---------------------------------------------------------------------------------
// dmslot: construction and header

dmslot::dmslot(dmfile& file, dmslotset& set, std::int32_t number, const std::string& name,
               const recptr& row) noexcept
    : file_(&file), set_(&set), number_(number), name_(name), row_(row) {}

dmslot::~dmslot() = default;

dmindex* dmslot::index(std::int32_t id) noexcept {
  for (auto& i : indexes_)
    if (i->id() == id) return i.get();
  return nullptr;
}

dmindex* dmslot::sequenceindex() noexcept {
  for (auto& i : indexes_)
    if (i->key().count() == 1 && i->key().segment(1).field == -1) return i.get();
  return nullptr;
}

void dmslot::loadheader(const std::uint8_t* hs5, int length) {
  std::uint8_t h[slotHeaderSize] = {};
  if (hs5 != nullptr && length > 0)
    std::memcpy(h, hs5, static_cast<std::size_t>(std::min(length, slotHeaderSize)));
  records_ = getBE32(h + shRecords);
  lastSequence_ = getBE32(h + shLastSequence);
  dataBytes_ = getBE32(h + shDataBytes);
  largest_ = getBE32(h + shLargestRecord);
  secondDamage_ = h[shSecondDamage];
  recordDamage_ = h[shRecordDamage];
  lockMode_ = h[shLockTableMode];
  lockBlock_ = recptrDecode(file_->pointerOrder(), h + shLockBlock);
  indexStamp_ = getBE32(h + shIndexStamp);
  std::memcpy(chains_, h + shChains, sizeof chains_);
  // Chain heads outside the file are cut here: the walks never follow them.
  for (int c = 0; c < shChainCount; ++c) {
    const recptr p = recptrDecode(file_->pointerOrder(), chains_ + 4 * c);
    if (!p.isNull() && !file_->validpointer(p)) std::memset(chains_ + 4 * c, 0, 4);
  }
  pendingBlocks_ = 0;
}

void dmslot::foldheader(std::uint8_t* h) {
  putBE32(records_, h + shRecords);
  if (pendingBlocks_ != 0) {
    const auto stored = static_cast<std::int32_t>(getBE32(h + shRecordBlocks));
    if (stored >= 0) putBE32(static_cast<std::uint32_t>(std::max(0, stored + pendingBlocks_)),
                             h + shRecordBlocks);
    pendingBlocks_ = 0;
  }
  putBE32(lastSequence_, h + shLastSequence);
  putBE32(dataBytes_, h + shDataBytes);
  putBE32(largest_, h + shLargestRecord);
  h[shSecondDamage] = secondDamage_ ? 1 : 0;
  h[shRecordDamage] = recordDamage_ ? 1 : 0;
  h[shLockTableMode] = lockMode_ ? 1 : 0;
  recptrEncode(file_->pointerOrder(), lockBlock_, h + shLockBlock);
  if (indexSetChanged_) {
    ++indexStamp_;
    indexSetChanged_ = false;
  }
  putBE32(indexStamp_, h + shIndexStamp);
  std::memcpy(h + shChains, chains_, sizeof chains_);
}

bool dmslot::fetchheaderrow(dataContext& ctx, dmrecord& row, rowreader& r) {
  dmslot* ss = set_->slotsslot();
  if (ss == nullptr || row_.isNull()) {
    ctx.setError(errLocateSlotHeader);
    return false;
  }
  const int st = ss->fetchrecord(ctx, row_, row);
  if (st != 0) {
    ctx.setError(st == stNotFound ? errLocateSlotHeader : st);
    return false;
  }
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    ctx.setError(errBadPointer);
    return false;
  }
  return true;
}

bool dmslot::readheader(dataContext& ctx, bool force) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return false;
  if (!force && headerRead_ && stamp_ == file_->generation()) return true;
  if (headerChanged_) return true;
  dmrecord row;
  rowreader r;
  if (!fetchheaderrow(ctx, row, r)) return false;
  const rowfield f = r.field(HS5);
  loadheader(f.data, f.data != nullptr ? f.length : 0);
  stamp_ = file_->generation();
  headerRead_ = true;
  return true;
}

bool dmslot::saveheader(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return false;
  dmrecord row;
  rowreader r;
  if (!fetchheaderrow(ctx, row, r)) return false;
  std::uint8_t h[slotHeaderSize] = {};
  const rowfield f = r.field(HS5);
  if (f.data != nullptr)
    std::memcpy(h, f.data, static_cast<std::size_t>(std::min<int>(f.length, slotHeaderSize)));
  headerChanged_ = false;
  foldheader(h);
  if (!replaceColumns(row.image, {{HS5, encodedBinary(h, slotHeaderSize)}, {HS9, encodedNow()}})) {
    ctx.setError(errBadPointer);
    return false;
  }
  const int rs = set_->slotsslot()->rewriterecord(ctx, row, false);
  if (rs != 0) {
    ctx.setError(rs == stNotFound ? errLocateSlotHeader : rs);
    return false;
  }
  return true;
}

void dmslot::setdamaged(dataContext& ctx) {
  (void)ctx;
  if (!recordDamage_) {
    recordDamage_ = 1;
    headerChanged_ = true;
  }
}

bool dmslot::badrecord(dataContext& ctx) {
  ctx.setError(errBadPointer);
  return false;
}

// ---------------------------------------------------------------------------------
// Record blocks

int dmslot::entrystart(const std::uint8_t* image, int i) noexcept {
  return getBE16(image + rbCountAndClass + 2 * i);
}

int dmslot::entrylength(const std::uint8_t* image, int i) noexcept {
  return (i == 1 ? rbDataEnd : entrystart(image, i - 1)) - entrystart(image, i);
}

int dmslot::freeclass(int lowest, int count) noexcept {
  if (count == 0) return -1;
  return (lowest - 2 * count - 14) >> 5;
}

bool dmslot::readblock(dataContext& ctx, int segment, std::int32_t block, blockinfo& out,
                       bool markDamage) {
  out = blockinfo{};
  if (!file_->validblock(segment, block) || (segment == 1 && block == 0)) return false;
  std::uint8_t* img = nullptr;
  const errnum before = ctx.error();
  if (!file_->manager().getblock(ctx, file_, segment, block, img, false)) {
    ctx.setError(before, true);
    return false;
  }
  if (img[dmKindOffset] != dmKindRecord) {
    if (markDamage) setdamaged(ctx);
    return false;
  }
  if (static_cast<std::int32_t>(getBE32(img + rbSlotNumber)) != number_) return false;
  const int n = getBE16(img + rbCountAndClass) & 0x7FF;
  if (n >= 511) return false;
  // Entry offsets: every entry inside the block, none overlapping the one before.
  int prev = rbDataEnd;
  for (int i = 1; i <= n; ++i) {
    const int st = entrystart(img, i);
    if (st > prev) return false;
    prev = st;
  }
  const int lowest = n == 0 ? rbDataEnd : prev;
  if (lowest < 2 * n + 14 || lowest > rbDataEnd) return false;
  out.image = img;
  out.count = n;
  out.lowest = lowest;
  return true;
}

void dmslot::linkblock(dataContext& ctx, std::uint8_t* image, const recptr& block, int cls) {
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  std::uint8_t* head = chains_ + 4 * cls;
  const recptr h = recptrDecode(order, head);
  recptr next = h;
  if (!h.isNull()) {
    blockinfo bi;
    if (readblock(ctx, h.segment, h.block, bi)) {
      recptrEncode(order, block, bi.image + rbPrevious);
      dmblock::setdirty(bi.image);
    } else {
      setdamaged(ctx);
      next = recptr{};
    }
  }
  recptrEncode(order, next, image + rbNext);
  std::memset(image + rbPrevious, 0, 4);
  recptrEncode(order, block, head);
  dmblock::setdirty(image);
  headerChanged_ = true;
}

void dmslot::unlinkblock(dataContext& ctx, std::uint8_t* image, const recptr& block) {
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  const int cls = (getBE16(image + rbCountAndClass) >> 11) & 0x1F;
  const recptr prev = recptrDecode(order, image + rbPrevious);
  const recptr next = recptrDecode(order, image + rbNext);
  std::uint8_t nextBytes[4];
  recptrEncode(order, next, nextBytes);
  if (prev.isNull()) {
    const recptr h = recptrDecode(order, chains_ + 4 * cls);
    if (h.segment == block.segment && h.block == block.block) {
      std::memcpy(chains_ + 4 * cls, nextBytes, 4);
      headerChanged_ = true;
    }
  } else {
    blockinfo bi;
    if (readblock(ctx, prev.segment, prev.block, bi)) {
      std::memcpy(bi.image + rbNext, nextBytes, 4);
      dmblock::setdirty(bi.image);
    } else {
      setdamaged(ctx);
    }
  }
  if (!next.isNull()) {
    blockinfo bi;
    if (readblock(ctx, next.segment, next.block, bi)) {
      recptrEncode(order, prev, bi.image + rbPrevious);
      dmblock::setdirty(bi.image);
    } else {
      setdamaged(ctx);
    }
  }
  std::memset(image + rbNext, 0, 8);
  dmblock::setdirty(image);
}

int dmslot::resizeentry(dataContext& ctx, std::uint8_t* image, const recptr& block, int i,
                        int newLength, bool fresh) {
  dmpinguard keep(image);
  int n = getBE16(image + rbCountAndClass) & 0x7FF;
  int low = n == 0 ? rbDataEnd : entrystart(image, n);
  if (i > n) {
    for (int j = n + 1; j <= i; ++j) putBE16(static_cast<std::uint16_t>(low), image + rbCountAndClass + 2 * j);
    n = i;
  }
  const int st = entrystart(image, i);
  const int oldLength = entrylength(image, i);
  const int delta = newLength - oldLength;
  int result;
  if (i == n && newLength == 0) {
    std::memset(image + st, 0, static_cast<std::size_t>(oldLength));
    putBE16(0, image + rbCountAndClass + 2 * n);
    --n;
    while (n > 0 && entrylength(image, n) == 0) {
      putBE16(0, image + rbCountAndClass + 2 * n);
      --n;
    }
    low = n == 0 ? rbDataEnd : entrystart(image, n);
    result = 0;
  } else {
    if (delta != 0) {
      std::memmove(image + low - delta, image + low, static_cast<std::size_t>(st - low));
      if (delta < 0) std::memset(image + low, 0, static_cast<std::size_t>(-delta));
      for (int j = i; j <= n; ++j)
        putBE16(static_cast<std::uint16_t>(entrystart(image, j) - delta),
                image + rbCountAndClass + 2 * j);
      low -= delta;
    }
    result = entrystart(image, i);
  }
  const int oldWord = getBE16(image + rbCountAndClass);
  const int oldClass = (oldWord >> 11) & 0x1F;
  const int cls = freeclass(low, n);
  if (cls < 0) {
    if (!fresh) unlinkblock(ctx, image, block);
    std::memset(image + rbCountAndClass, 0, 2);
    file_->freeblock(ctx, block.segment, block.block);
    --pendingBlocks_;
    headerChanged_ = true;
    return 0;
  }
  const int newClass = cls | (oldClass & tagClass);
  if (!fresh && newClass != oldClass) {
    // Out of the old chain first: the unlink reads the class from the block.
    putBE16(static_cast<std::uint16_t>((oldClass << 11) | n), image + rbCountAndClass);
    unlinkblock(ctx, image, block);
  }
  putBE16(static_cast<std::uint16_t>((newClass << 11) | n), image + rbCountAndClass);
  dmblock::setdirty(image);
  if (fresh || newClass != oldClass) linkblock(ctx, image, block, newClass);
  return result;
}

bool dmslot::newrecordblock(dataContext& ctx, recptr& out, std::uint8_t*& image, int tag) {
  if (!file_->allocblock(ctx, out, image)) return false;
  putBE32(static_cast<std::uint32_t>(number_), image + rbSlotNumber);
  putBE16(tag == tagValue ? 0x8000 : 0, image + rbCountAndClass);
  image[dmKindOffset] = image[dmKindOffset + 1] = dmKindRecord;
  dmblock::setdirty(image);
  ++pendingBlocks_;
  headerChanged_ = true;
  return true;
}

int dmslot::writechunks(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                        bool first, recptr& out, int tag, std::int32_t avoidBlock,
                        int avoidSegment) {
  if (ctx.error() != 0) return stLatched;
  const int order = file_->pointerOrder();
  recptr previous;
  std::int32_t remaining = length;
  const std::int64_t budget = file_->totalblocks() + 64;
  for (std::int64_t round = 0;; ++round) {
    if (round > budget + length / chunkFullData) return badrecord(ctx) ? 0 : stLatched;
    const bool last = remaining <= lastChunkMaxData;
    const int d = last ? std::max<std::int32_t>(remaining, chunkMinData) : chunkFullData;
    const int entry = last ? d + 1 : d + 5;
    recptr blk;
    std::uint8_t* img = nullptr;
    int slotEntry = 0;
    bool fresh = false;
    if (last) {
      const int tagFlag = tag == tagValue ? tagClass : 0;
      for (int c = (d + 3 + 31) >> 5; c <= 15 && img == nullptr; ++c) {
        recptr b = recptrDecode(order, chains_ + 4 * (c + tagFlag));
        std::int64_t steps = 0;
        while (!b.isNull() && img == nullptr) {
          if (++steps > budget) break;
          blockinfo bi;
          if (!readblock(ctx, b.segment, b.block, bi)) {
            setdamaged(ctx);
            break;
          }
          const recptr nb = recptrDecode(order, bi.image + rbNext);
          const int stored = (getBE16(bi.image + rbCountAndClass) >> 11) & 0x1F;
          if (stored != c + tagFlag) {
            setdamaged(ctx);
            break;
          }
          if (!(b.block == avoidBlock && b.segment == avoidSegment)) {
            const int freeSpace = bi.lowest - 2 * bi.count - 14;
            int empty = 0;
            for (int i = 1; i <= bi.count && empty == 0; ++i)
              if (entrylength(bi.image, i) == 0) empty = i;
            if (empty != 0 && freeSpace >= entry) {
              slotEntry = empty;
            } else if (bi.count < maxEntries && freeSpace >= entry + 2) {
              slotEntry = bi.count + 1;
            }
            if (slotEntry != 0) {
              img = bi.image;
              blk = b;
              break;
            }
          }
          b = nb;
        }
      }
    }
    if (img == nullptr) {
      if (!newrecordblock(ctx, blk, img, tag)) return stLatched;
      slotEntry = 1;
      fresh = true;
    }
    dmpinguard keep(img);
    const int st = resizeentry(ctx, img, blk, slotEntry, entry, fresh);
    if (st == 0 || ctx.error() != 0) return ctx.error() != 0 ? stLatched : (badrecord(ctx), stLatched);
    std::uint8_t* p = img + st;
    p[0] = static_cast<std::uint8_t>(tag | (first ? chunkByteFirst : 0) | (last ? chunkByteLast : 0));
    std::uint8_t* dataAt = p + (last ? 1 : 5);
    if (!last) std::memset(p + 1, 0, 4);
    const int copy = std::min<std::int32_t>(remaining, d);
    if (copy > 0) std::memcpy(dataAt, data, static_cast<std::size_t>(copy));
    if (copy < d) std::memset(dataAt + copy, 0, static_cast<std::size_t>(d - copy));
    dmblock::setdirty(img);
    const recptr address{blk.segment, static_cast<std::int16_t>(slotEntry), blk.block};
    if (first) {
      out = address;
    } else if (!previous.isNull()) {
      blockinfo pb;
      if (!readblock(ctx, previous.segment, previous.block, pb) || previous.position > pb.count)
        return badrecord(ctx) ? 0 : stLatched;
      recptrEncode(order, address, pb.image + entrystart(pb.image, previous.position) + 1);
      dmblock::setdirty(pb.image);
    } else {
      out = address;
    }
    dataBytes_ += static_cast<std::uint32_t>(d);
    headerChanged_ = true;
    previous = address;
    first = false;
    if (last) return stDone;
    data += d;
    remaining -= d;
  }
}

int dmslot::walkchain(dataContext& ctx, int mode, const recptr& address, int tag,
                      std::vector<std::uint8_t>* out, std::int32_t limit) {
  if (ctx.error() != 0) return stLatched;
  const int order = file_->pointerOrder();
  recptr cur = address;
  bool first = mode != 8 || tag >= 0;  // deletes of a chain's rest pass tag < 0
  const int wantTag = tag < 0 ? -tag - 1 : tag;
  const std::int64_t budget = 2 * file_->totalblocks() + 2;
  for (std::int64_t steps = 0;; ++steps) {
    if (steps > budget) return stNotFound;
    blockinfo bi;
    if (!readblock(ctx, cur.segment, cur.block, bi)) return stNotFound;
    const int i = cur.position;
    if (i < 1 || i > bi.count) return stNotFound;
    const int st = entrystart(bi.image, i);
    const int len = entrylength(bi.image, i);
    if (len <= 0 || st < bi.lowest || st + len > rbDataEnd) return stNotFound;
    const std::uint8_t cb = bi.image[st];
    if ((cb & chunkTagMask) != wantTag) return stNotFound;
    if (((cb & chunkByteFirst) != 0) != first) return stNotFound;
    const bool last = (cb & chunkByteLast) != 0;
    const int head = last ? 1 : 5;
    if (len < head) return stNotFound;
    const recptr next = last ? recptr{} : recptrDecode(order, bi.image + st + 1);
    const int dataLength = len - head;
    if (mode == 9 && out != nullptr) {
      const std::int64_t room = static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(out->size());
      const int take = static_cast<int>(std::min<std::int64_t>(dataLength, std::max<std::int64_t>(room, 0)));
      out->insert(out->end(), bi.image + st + head, bi.image + st + head + take);
      if (take < dataLength) return stDone;
    } else if (mode == 8) {
      resizeentry(ctx, bi.image, recptr{cur.segment, 0, cur.block}, i, 0, false);
      dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(dataLength));
      headerChanged_ = true;
      if (ctx.error() != 0) return stLatched;
    }
    if (last) return stDone;
    if (next.isNull()) return stNotFound;
    cur = next;
    first = false;
  }
}

int dmslot::rewritechain(dataContext& ctx, const recptr& address, const std::uint8_t* data,
                         std::int32_t length) {
  const int order = file_->pointerOrder();
  blockinfo bi;
  if (!readblock(ctx, address.segment, address.block, bi)) return stNotFound;
  const int i = address.position;
  if (i < 1 || i > bi.count) return stNotFound;
  int st = entrystart(bi.image, i);
  int len = entrylength(bi.image, i);
  if (len <= 0) return stNotFound;
  std::uint8_t cb = bi.image[st];
  if ((cb & chunkTagMask) != tagRecord || !(cb & chunkByteFirst)) return stNotFound;
  bool last = (cb & chunkByteLast) != 0;
  if (len < (last ? 1 : 5)) return stNotFound;
  // The rest of the chain goes first; the first chunk keeps the address.
  if (!last) {
    const recptr next = recptrDecode(order, bi.image + st + 1);
    const int rs = walkchain(ctx, 8, next, -tagRecord - 1, nullptr, 0);
    if (rs != stDone) return rs;
    if (!readblock(ctx, address.segment, address.block, bi)) return stNotFound;
    st = entrystart(bi.image, i);
    len = entrylength(bi.image, i);
  }
  const int oldData = len - (last ? 1 : 5);
  dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(std::max(oldData, 0)));
  const int freeSpace = bi.lowest - 2 * bi.count - 14;
  const int room = len + freeSpace;  // the entry may grow by the block's free space
  dmpinguard keep(bi.image);
  const recptr blk{address.segment, 0, address.block};
  if (length <= lastChunkMaxData && std::max<std::int32_t>(length, chunkMinData) + 1 <= room) {
    const int d = std::max<std::int32_t>(length, chunkMinData);
    st = resizeentry(ctx, bi.image, blk, i, d + 1, false);
    if (st == 0) return stLatched;
    bi.image[st] = static_cast<std::uint8_t>(tagRecord | chunkByteFirst | chunkByteLast);
    std::memcpy(bi.image + st + 1, data, static_cast<std::size_t>(length));
    if (length < d) std::memset(bi.image + st + 1 + length, 0, static_cast<std::size_t>(d - length));
    dmblock::setdirty(bi.image);
    dataBytes_ += static_cast<std::uint32_t>(d);
    headerChanged_ = true;
    return ctx.error() != 0 ? stLatched : stDone;
  }
  const int d1 = std::max(0, std::min({length - 1, room - 5, chunkFullData}));
  st = resizeentry(ctx, bi.image, blk, i, d1 + 5, false);
  if (st == 0) return stLatched;
  bi.image[st] = static_cast<std::uint8_t>(tagRecord | chunkByteFirst);
  std::memset(bi.image + st + 1, 0, 4);
  if (d1 > 0) std::memcpy(bi.image + st + 5, data, static_cast<std::size_t>(d1));
  dmblock::setdirty(bi.image);
  dataBytes_ += static_cast<std::uint32_t>(d1);
  recptr rest;
  const int ws = writechunks(ctx, data + d1, length - d1, false, rest, tagRecord, address.block,
                             address.segment);
  if (ws != stDone) return ws;
  blockinfo again;
  if (!readblock(ctx, address.segment, address.block, again) || i > again.count)
    return stNotFound;
  recptrEncode(order, rest, again.image + entrystart(again.image, i) + 1);
  dmblock::setdirty(again.image);
  headerChanged_ = true;
  return stDone;
}

// ---------------------------------------------------------------------------------
// Records

void dmslot::buildkey(const dmindex& index, const dmrecord& rec, std::uint8_t* key,
                      bool allButLast) {
  dataContext* ctx = nullptr;
  // Keys of outside values need a context for their chains; use a scratch one when
  // the caller gave none (reads only).
  dataContext scratch(&file_->manager());
  ctx = &scratch;
  imagekeys src(*this, *ctx, rec);
  index.key().build(src, key, false, allButLast);
}

int dmslot::storerecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return stLatched;
  if (!readheader(ctx, false)) return stLatched;
  if (sequence == 0) {
    sequence = ++lastSequence_;
  } else if (sequence > lastSequence_) {
    lastSequence_ = sequence;
  }
  rec.setsequence(sequence);
  recptr out;
  const int st = writechunks(ctx, rec.image.data(), static_cast<std::int32_t>(rec.image.size()),
                             true, out, tagRecord, -1, 0);
  if (st != stDone) return st;
  ++records_;
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (records_ == 1 || L > largest_) largest_ = L;
  headerChanged_ = true;
  rec.address = out;
  return stDone;
}

int dmslot::checkunique(dataContext& ctx, const dmrecord& rec, bool inserting) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return stLatched;
  std::uint8_t key[dmindex::maxKey];
  for (auto& ip : indexes_) {
    dmindex& ix = *ip;
    if (!ix.unique() || ix.onsequence() || ix.keylength() == 0) continue;
    buildkey(ix, rec, key, true);
    if (!inserting) {
      const std::vector<std::uint8_t>* held = rec.heldkey(ix.id());
      if (held != nullptr && static_cast<int>(held->size()) == ix.keylength() &&
          ix.key().compare(held->data(), key, false, true) == 0)
        continue;
    }
    recptr found;
    bool exact = false;
    if (!ix.find(ctx, key, found, exact)) return stLatched;
    if (exact && !(found == rec.address && !inserting)) {
      ctx.setError(errNotUnique);
      return errNotUnique;
    }
  }
  if (!required.empty()) {
    rowreader r;
    if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
      ctx.setError(errBadPointer);
      return errBadPointer;
    }
    for (const std::int32_t f : required) {
      const int form = r.field(f).form;
      if (form == rowFormNull || form == rowFormAbsent) {
        ctx.setError(errNullNotAllowed);
        return errNullNotAllowed;
      }
    }
  }
  return stDone;
}

int dmslot::insertrecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.activate() != 0) return ctx.error();
  if (!file_->readheader(ctx, false, true) || !readheader(ctx, false)) return stLatched;
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    ctx.setError(errBadPointer);
    return errBadPointer;
  }
  rec.address = recptr{};
  const int cu = checkunique(ctx, rec, true);
  if (cu != stDone) return cu;
  const int st = storerecord(ctx, rec, sequence);
  if (st != stDone) return st;
  rec.keys.clear();
  std::uint8_t key[dmindex::maxKey];
  imagekeys src(*this, ctx, rec);
  for (auto& ip : indexes_) {
    if (ip->keylength() == 0) continue;
    ip->key().build(src, key);
    const int r = ip->insertkey(ctx, key, rec.address);
    if (r != stDone) {
      ctx.setError(r);
      return r;
    }
    rec.setheldkey(ip->id(), key, ip->keylength());
  }
  headerChanged_ = true;
  return stDone;
}

int dmslot::fetchrecord(dataContext& ctx, const recptr& address, dmrecord& rec) {
  dmslotset::busyguard busyNow(*set_);
  rec.image.clear();
  rec.keys.clear();
  rec.address = recptr{};
  if (ctx.error() != 0) return stLatched;
  if (address.isNull()) return stNotFound;
  const int st = walkchain(ctx, 9, address, tagRecord, &rec.image, 0x7FFFFFFF);
  if (st != stDone) {
    rec.image.clear();
    if (st == stNotFound) {
      ctx.setError(errBadPointer);
      return errBadPointer;
    }
    return st;
  }
  rowreader r;
  if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    rec.image.clear();
    ctx.setError(errBadPointer);
    return errBadPointer;
  }
  rec.address = address;
  if (!indexes_.empty()) {
    std::uint8_t key[dmindex::maxKey];
    imagekeys src(*this, ctx, rec);
    for (auto& ip : indexes_) {
      if (ip->keylength() == 0) continue;
      ip->key().build(src, key);
      rec.setheldkey(ip->id(), key, ip->keylength());
    }
  }
  return stDone;
}

int dmslot::rewriterecord(dataContext& ctx, dmrecord& rec, bool moveKeys) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return stLatched;
  if (rec.address.isNull()) return stNotFound;
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    ctx.setError(errBadPointer);
    return errBadPointer;
  }
  if (moveKeys) {
    if (rec.keys.empty()) {
      dmrecord old;
      const int fs = fetchrecord(ctx, rec.address, old);
      if (fs != stDone) return fs == errBadPointer ? errLocateRecord : fs;
      rec.keys = old.keys;
      if (rec.sequence() == 0) rec.setsequence(old.sequence());
    }
    const int cu = checkunique(ctx, rec, false);
    if (cu != stDone) return cu;
  }
  std::vector<dmindex*> reinsert;
  std::uint8_t key[dmindex::maxKey];
  if (moveKeys) {
    for (auto& ip : indexes_) {
      if (ip->keylength() == 0) continue;
      buildkey(*ip, rec, key);
      const std::vector<std::uint8_t>* held = rec.heldkey(ip->id());
      if (held != nullptr && static_cast<int>(held->size()) == ip->keylength() &&
          std::memcmp(held->data(), key, held->size()) == 0)
        continue;
      if (held != nullptr && static_cast<int>(held->size()) == ip->keylength()) {
        const int ds = ip->deletekey(ctx, held->data(), rec.address);
        if (ds != stDone && ds != stNotFound) {
          ctx.setError(ds);
          return ds;
        }
      }
      reinsert.push_back(ip.get());
    }
  }
  const int st = rewritechain(ctx, rec.address, rec.image.data(),
                              static_cast<std::int32_t>(rec.image.size()));
  if (st != stDone) {
    const errnum e = st == stNotFound ? errLocateRecord : st;
    ctx.setError(e);
    return e;
  }
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (L > largest_) {
    largest_ = L;
    headerChanged_ = true;
  }
  for (dmindex* ix : reinsert) {
    buildkey(*ix, rec, key);
    const int r = ix->insertkey(ctx, key, rec.address);
    if (r != stDone) {
      ctx.setError(r);
      return r;
    }
    rec.setheldkey(ix->id(), key, ix->keylength());
  }
  return stDone;
}

int dmslot::removerecord(dataContext& ctx, dmrecord& rec) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.activate() != 0) return ctx.error();
  if (!file_->readheader(ctx, false, true) || !readheader(ctx, false)) return stLatched;
  if (rec.address.isNull()) return stNotFound;
  dmrecord old;
  const int fs = fetchrecord(ctx, rec.address, old);
  if (fs != stDone) return fs;
  for (auto& ip : indexes_) {
    const std::vector<std::uint8_t>* held = old.heldkey(ip->id());
    if (held == nullptr) continue;
    const int ds = ip->deletekey(ctx, held->data(), rec.address);
    if (ds != stDone && ds != stNotFound) {
      ctx.setError(ds);
      return ds;
    }
  }
  // Long values kept outside the record go with it.
  rowreader r;
  if (r.parse(old.image.data(), static_cast<std::int32_t>(old.image.size())) == 0) {
    for (int c = 1; c <= r.columns(); ++c) {
      const rowfield f = r.field(c);
      if (f.form == rowFormOutside) deletevalue(ctx, recptrDecode(file_->pointerOrder(), f.data));
    }
  }
  const int st = walkchain(ctx, 8, rec.address, tagRecord, nullptr, 0);
  if (st == stDone && records_ > 0) --records_;
  if (st != stDone && st != stNotFound) ctx.setError(st);
  headerChanged_ = true;
  // The address may serve a new record later: a lock on it goes with the record.
  if (st == stDone && rec.locked == rec.address) releaserecord(ctx, rec);
  rec.address = recptr{};
  rec.keys.clear();
  return st;
}

int dmslot::find(dataContext& ctx, int mode, dmindex& index, dmrecord& rec,
                 const std::uint8_t* key, int keyLength) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return stLatched;
  if (mode < 0 || mode > 5) return stNoMore;
  const int K = index.keylength();
  if (K == 0) {
    ctx.setError(errIndexDamaged);
    return errIndexDamaged;
  }
  std::uint8_t k[dmindex::maxKey] = {};
  std::uint8_t entry[dmindex::maxKey] = {};
  recptr at;
  int st;
  switch (mode) {
    case 0:
    case 1:
      st = index.seekend(ctx, mode == 1, at, entry);
      break;
    case 2:
    case 3: {
      const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
      if (held != nullptr && static_cast<int>(held->size()) == K)
        std::memcpy(k, held->data(), static_cast<std::size_t>(K));
      else
        buildkey(index, rec, k);
      st = index.stepfrom(ctx, mode == 2, k, rec.address, at, entry);
      break;
    }
    default:
      if (key != nullptr)
        std::memcpy(k, key, static_cast<std::size_t>(std::clamp(keyLength, 0, K)));
      else
        buildkey(index, rec, k, true);
      st = index.seekkey(ctx, mode, k, at, entry);
      break;
  }
  if (st != stDone && st != stEqualKey) {
    if (st == stLatched) return ctx.error() != 0 ? ctx.error() : st;
    return st;
  }
  const int fs = fetchrecord(ctx, at, rec);
  if (fs != stDone) return fs;
  const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
  if (held == nullptr || std::memcmp(held->data(), entry, static_cast<std::size_t>(K)) != 0) {
    index.markdamaged(true, false);
    ctx.setError(errIndexDamaged);
    return errIndexDamaged;
  }
  return st;
}

// ---------------------------------------------------------------------------------
// Long values

int dmslot::storevalue(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                       recptr& out) {
  dmslotset::busyguard busyNow(*set_);
  return writechunks(ctx, data, length, true, out, tagValue, -1, 0);
}

int dmslot::fetchvalue(dataContext& ctx, const recptr& address, std::vector<std::uint8_t>& out,
                       std::int32_t limit) {
  dmslotset::busyguard busyNow(*set_);
  out.clear();
  return walkchain(ctx, 9, address, tagValue, &out, limit);
}

int dmslot::deletevalue(dataContext& ctx, const recptr& address) {
  dmslotset::busyguard busyNow(*set_);
  return walkchain(ctx, 8, address, tagValue, nullptr, 0);
}

// ---------------------------------------------------------------------------------
// Indexes of the slot

dmindex* dmslot::createindex(dataContext& ctx, const dmkey& key, std::uint8_t flag,
                             const std::string& name, std::int32_t id) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr || ctx.error() != 0) return nullptr;
  if (!is->readheader(ctx, false)) return nullptr;
  if (id == 0) id = static_cast<std::int32_t>(is->lastsequence() + 1);
  auto ix = std::make_unique<dmindex>(*file_, id);
  if (!ix->define(key, flag)) {
    ctx.setError(errIndexDamaged);
    return nullptr;
  }
  std::uint8_t header[idxHeaderSize];
  ix->makeheader(header, nullptr, 0);
  std::uint8_t desc[dmkey::maxDescription];
  const int dl = ix->makedescription(desc);
  rowwriter w(1);
  w.addinteger(codeSequence, id);
  w.addinteger(codeInteger, number_);
  w.addnull(codeText);
  w.addvariable(codeBinary, header, idxHeaderSize);
  w.addvariable(codeBinary, desc, dl);
  addNow(w);
  w.addnull(10);
  w.addnull(10);
  if (name.empty())
    w.addnull(codeText);
  else
    w.addtext(name);
  dmrecord row;
  row.image = w.finish();
  const int st = is->insertrecord(ctx, row, static_cast<std::uint32_t>(id));
  if (st != stDone) {
    if (ctx.error() == errIndexDamaged) ctx.setError(errSystemIndexDamaged, true);
    return nullptr;
  }
  ix->clearchanged();
  dmindex* raw = ix.get();
  indexes_.push_back(std::move(ix));
  indexRows_.push_back(row.address);
  indexSetChanged_ = true;
  headerChanged_ = true;
  if (id == sysIndexIndexesBySlot)
    file_->setheaderpointer(ctx, dmHeaderPointer::index4002Row, row.address);
  return raw;
}

bool dmslot::openindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return false;
  dmindex* bySlot = is->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) {
    ctx.setError(errSystemIndexDamaged);
    return false;
  }
  valuekeys src;
  std::vector<std::uint8_t> v = be32(static_cast<std::uint32_t>(number_));
  src.values[HI2] = v;
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  int st = is->find(ctx, 4, *bySlot, row, key, bySlot->keylength());
  std::int64_t guard = 0;
  while (st == stDone || st == stEqualKey) {
    if (++guard > 100000) {
      ctx.setError(errSystemIndexDamaged);
      return false;
    }
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      ctx.setError(errBadPointer);
      return false;
    }
    if (r.integer(HI2) != number_) break;
    const std::int32_t id = static_cast<std::int32_t>(row.sequence());
    if (index(id) == nullptr) {
      auto ix = std::make_unique<dmindex>(*file_, id);
      const rowfield h = r.field(HI4);
      const rowfield d = r.field(HI5);
      if (!ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                    d.data != nullptr ? d.length : 0))
        return false;
      indexes_.push_back(std::move(ix));
      indexRows_.push_back(row.address);
    }
    st = is->find(ctx, 2, *bySlot, row);
  }
  if (st != stDone && st != stEqualKey && st != stNoMore && st != stNotFound) {
    if (ctx.error() == 0) ctx.setError(st);
    return false;
  }
  return ctx.error() == 0;
}

bool dmslot::saveindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return true;
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    dmindex& ix = *indexes_[i];
    if (!ix.changed()) continue;
    dmrecord row;
    const int fs = is->fetchrecord(ctx, indexRows_[i], row);
    if (fs != stDone) return false;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      ctx.setError(errBadPointer);
      return false;
    }
    const rowfield f = r.field(HI4);
    std::uint8_t header[idxHeaderSize];
    ix.makeheader(header, f.data, f.data != nullptr ? f.length : 0);
    ix.clearchanged();
    if (!replaceColumns(row.image, {{HI4, encodedBinary(header, idxHeaderSize)}})) {
      ctx.setError(errBadPointer);
      return false;
    }
    if (is->rewriterecord(ctx, row, false) != stDone) return false;
  }
  return true;
}

errnum dmslot::rebuildindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  if (file_->readOnly()) {
    ctx.setError(errReadOnlyFile);
    return errReadOnlyFile;
  }
  if (ctx.error() != 0) return ctx.error();
  for (auto& ip : indexes_) ip->clear(ctx);
  std::vector<recptr> all;
  if (!eachrecord(ctx, [&](const recptr& r) {
        all.push_back(r);
        return true;
      }))
    return ctx.error();
  std::uint8_t key[dmindex::maxKey];
  for (const recptr& a : all) {
    dmrecord rec;
    if (fetchrecord(ctx, a, rec) != stDone) return ctx.error();
    for (auto& ip : indexes_) {
      buildkey(*ip, rec, key);
      const int r = ip->insertkey(ctx, key, a);
      if (r != stDone) {
        ctx.setError(r);
        return ctx.error();
      }
    }
  }
  return ctx.error();
}

errnum dmslot::checkstructure(dataContext& ctx, std::string& problem) {
  dmslotset::busyguard busyNow(*set_);
  problem.clear();
  std::vector<std::uint64_t> records;
  auto packed = [](const recptr& r) {
    return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(r.segment)) << 48) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.block)) << 16) |
           static_cast<std::uint16_t>(r.position);
  };
  if (!eachrecord(ctx, [&](const recptr& r) {
        records.push_back(packed(r));
        return true;
      })) {
    problem = "a record-block chain is damaged";
    return ctx.error() != 0 ? ctx.error() : errBadPointer;
  }
  std::sort(records.begin(), records.end());
  if (std::adjacent_find(records.begin(), records.end()) != records.end()) {
    problem = "a record is filed twice";
    ctx.setError(errBadPointer);
    return errBadPointer;
  }
  if (records.size() != records_) {
    problem = "the record count is " + std::to_string(records_) + " but " +
              std::to_string(records.size()) + " records are stored";
  }
  std::uint8_t key[dmindex::maxKey];
  for (auto& ip : indexes_) {
    dmindex& ix = *ip;
    std::vector<std::uint64_t> linked;
    std::string bad;
    const bool ok = ix.walk(ctx, [&](const std::uint8_t* k, const recptr& a) {
      dmrecord rec;
      if (fetchrecord(ctx, a, rec) != stDone) {
        bad = "an entry links no record";
        return false;
      }
      buildkey(ix, rec, key);
      if (std::memcmp(key, k, static_cast<std::size_t>(ix.keylength())) != 0) {
        bad = "an entry's key differs from its record's";
        return false;
      }
      linked.push_back(packed(a));
      return true;
    });
    if (!ok || !bad.empty()) {
      problem = "index " + std::to_string(ix.id()) + ": " + (bad.empty() ? "tree damaged" : bad);
      ctx.setError(errIndexDamaged, true);
      return errIndexDamaged;
    }
    std::sort(linked.begin(), linked.end());
    if (linked != records) {
      problem = "index " + std::to_string(ix.id()) + " holds " + std::to_string(linked.size()) +
                " entries for " + std::to_string(records.size()) + " records";
      ctx.setError(errIndexDamaged, true);
      return errIndexDamaged;
    }
  }
  return problem.empty() ? 0 : errBadPointer;
}

errnum dmslot::freeallblocks(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  for (auto& ip : indexes_) ip->clear(ctx);
  const int order = file_->pointerOrder();
  const std::int64_t budget = file_->totalblocks() + 1;
  for (int c = 0; c < shChainCount; ++c) {
    recptr b = recptrDecode(order, chains_ + 4 * c);
    std::int64_t steps = 0;
    while (!b.isNull() && ++steps <= budget) {
      blockinfo bi;
      if (!readblock(ctx, b.segment, b.block, bi)) break;
      const recptr nb = recptrDecode(order, bi.image + rbNext);
      file_->freeblock(ctx, b.segment, b.block);
      --pendingBlocks_;
      b = nb;
    }
    std::memset(chains_ + 4 * c, 0, 4);
  }
  records_ = 0;
  dataBytes_ = 0;
  headerChanged_ = true;
  return ctx.error();
}

// ---------------------------------------------------------------------------------
// dmslotset

dmslotset::dmslotset(dmfile& file) noexcept : file_(&file) {}

dmslotset::~dmslotset() {
  while (slots_ != nullptr) {
    dmslot* s = slots_;
    slots_ = s->next;
    delete s;
  }
}

dmslot* dmslotset::newslot(dataContext& ctx, std::int32_t number, const std::string& name,
                           const recptr& row, bool readHeader) {
  auto* s = new dmslot(*file_, *this, number, name, row);
  s->next = slots_;
  slots_ = s;
  if (readHeader && !s->readheader(ctx, true)) {
    unlinkslot(s);
    return nullptr;
  }
  return s;
}

void dmslotset::unlinkslot(dmslot* slot) noexcept {
  for (dmslot** p = &slots_; *p != nullptr; p = &(*p)->next) {
    if (*p == slot) {
      *p = slot->next;
      if (slot == slotsSlot_) slotsSlot_ = nullptr;
      if (slot == indexes_) indexes_ = nullptr;
      delete slot;
      return;
    }
  }
}

bool dmslotset::makesystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->readOnly()) {
    ctx.setError(errBadFormat);
    return false;
  }
  slotsSlot_ = newslot(ctx, slotNumberSlots, engineText(txtSlotsTable) ? engineText(txtSlotsTable) : "#SLOTS",
                       recptr{}, false);
  slotsSlot_->headerRead_ = true;
  slotsSlot_->stamp_ = file_->generation();
  auto systemRow = [&](std::int32_t seq, const char* name, std::uint32_t last) {
    std::uint8_t h[slotHeaderSize] = {};
    putBE32(last, h + shLastSequence);
    rowwriter w(1);
    w.addinteger(codeSequence, seq);
    w.addtext(name);
    w.addnull(codeText);
    w.addboolean(true);
    w.addvariable(codeBinary, h, slotHeaderSize);
    w.addnull(codeDefinition);
    w.addnull(codeBinary);
    addNow(w);
    addNow(w);
    w.addnull(10);
    w.addnull(codeBinary);
    dmrecord r;
    r.image = w.finish();
    return r;
  };
  dmrecord slotsRow = systemRow(slotNumberSlots, "#SLOTS", 512);
  if (slotsSlot_->storerecord(ctx, slotsRow, slotNumberSlots) != stDone) return false;
  slotsSlot_->row_ = slotsRow.address;
  slotsSlot_->lastSequence_ = 512;
  if (!file_->setheaderpointer(ctx, dmHeaderPointer::slotsRow, slotsRow.address)) return false;

  indexes_ = newslot(ctx, slotNumberIndexes, "#INDEXES", recptr{}, false);
  indexes_->headerRead_ = true;
  indexes_->stamp_ = file_->generation();
  dmrecord indexesRow = systemRow(slotNumberIndexes, "#INDEXES", slotNumberIndexes);
  if (slotsSlot_->storerecord(ctx, indexesRow, slotNumberIndexes) != stDone) return false;
  slotsSlot_->lastSequence_ = 512;
  indexes_->row_ = indexesRow.address;
  indexes_->lastSequence_ = slotNumberIndexes;
  if (!file_->setheaderpointer(ctx, dmHeaderPointer::indexesRow, indexesRow.address)) return false;

  auto seqKey = [&]() {
    dmkey k(file_->sortOrder());
    k.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
    k.layoutforindex(false);
    return k;
  };
  dmkey k1 = seqKey();
  dmkey k2(file_->sortOrder());
  k2.addsegment(HI2, codeInteger, 0, 0, 0, false, false, false);
  k2.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
  k2.layoutforindex(false);
  dmkey k3 = seqKey();
  dmkey k4(file_->sortOrder());
  k4.addsegment(HS2, codeText, 255, 32, 0, false, false, false);
  k4.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
  k4.layoutforindex(false);
  if (indexes_->createindex(ctx, k1, idxFlagUnique, "", sysIndexIndexesBySequence) == nullptr ||
      indexes_->createindex(ctx, k2, 0, "", sysIndexIndexesBySlot) == nullptr ||
      slotsSlot_->createindex(ctx, k3, idxFlagUnique, "", sysIndexSlotsBySequence) == nullptr ||
      slotsSlot_->createindex(ctx, k4, 0, "", sysIndexSlotsByName) == nullptr) {
    ctx.setError(errBadFormat);
    return false;
  }
  indexes_->lastSequence_ = 0x4100;
  indexes_->headerChanged_ = true;
  indexes_->rebuildindexes(ctx);
  slotsSlot_->rebuildindexes(ctx);
  return ctx.error() == 0;
}

bool dmslotset::opensystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->slotsRow().isNull()) return makesystem(ctx);
  slotsSlot_ = newslot(ctx, slotNumberSlots, "#SLOTS", file_->slotsRow(), false);
  if (!slotsSlot_->readheader(ctx, true)) {
    ctx.setError(errBadFormat, true);
    return false;
  }
  indexes_ = newslot(ctx, slotNumberIndexes, "#INDEXES", file_->indexesRow(), true);
  if (indexes_ == nullptr) {
    ctx.setError(errBadFormat, true);
    return false;
  }
  const recptr r4002 = file_->index4002Row();
  if (r4002.isNull()) {
    ctx.setError(errBadFormat, true);
    return false;
  }
  dmrecord row;
  if (indexes_->fetchrecord(ctx, r4002, row) != stDone) {
    ctx.setError(errBadFormat, true);
    return false;
  }
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    ctx.setError(errBadFormat, true);
    return false;
  }
  auto ix = std::make_unique<dmindex>(*file_, sysIndexIndexesBySlot);
  const rowfield h = r.field(HI4);
  const rowfield d = r.field(HI5);
  if (!ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                d.data != nullptr ? d.length : 0)) {
    ctx.setError(errSystemIndexDamaged, true);
    return false;
  }
  indexes_->indexes_.push_back(std::move(ix));
  indexes_->indexRows_.push_back(r4002);
  if (!indexes_->openindexes(ctx) || !slotsSlot_->openindexes(ctx)) {
    if (ctx.error() == 0 || ctx.error() == errIndexDamaged) ctx.setError(errSystemIndexDamaged, true);
    return false;
  }
  if (slotsSlot_->index(sysIndexSlotsBySequence) == nullptr ||
      slotsSlot_->index(sysIndexSlotsByName) == nullptr ||
      indexes_->index(sysIndexIndexesBySequence) == nullptr) {
    ctx.setError(errSystemIndexDamaged, true);
    return false;
  }
  return true;
}

dmslot* dmslotset::findslot(dataContext& ctx, std::int32_t number, bool open) {
  busyguard busyNow(*this);
  for (dmslot* s = slots_; s != nullptr; s = s->next)
    if (s->number() == number && !s->deleted) return s;
  if (!open || slotsSlot_ == nullptr) return nullptr;
  dmindex* bySeq = slotsSlot_->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) return nullptr;
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  dmrecord row;
  const int st = slotsSlot_->find(ctx, 4, *bySeq, row, k.data(), 4);
  if (st != stEqualKey && st != stDone) return nullptr;
  if (row.sequence() != static_cast<std::uint32_t>(number)) return nullptr;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return nullptr;
  dmslot* s = newslot(ctx, number, r.text(HS2), row.address, true);
  if (s == nullptr) return nullptr;
  if (!s->openindexes(ctx)) {
    unlinkslot(s);
    return nullptr;
  }
  return s;
}

dmslot* dmslotset::findslotbyname(dataContext& ctx, const std::string& name, bool open) {
  busyguard busyNow(*this);
  const std::string want = upperText(name);
  for (dmslot* s = slots_; s != nullptr; s = s->next)
    if (!s->deleted && upperText(s->name()) == want) return s;
  if (!open || slotsSlot_ == nullptr) return nullptr;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return nullptr;
  dmrecord row;
  int st = slotsSlot_->find(ctx, 0, *byName, row);
  std::int64_t guard = 0;
  while ((st == stDone || st == stEqualKey) && ++guard < 1000000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return nullptr;
    if (upperText(r.text(HS2)) == want) return findslot(ctx, static_cast<std::int32_t>(row.sequence()), true);
    st = slotsSlot_->find(ctx, 2, *byName, row);
  }
  return nullptr;
}

dmslot* dmslotset::openslot(dataContext& ctx, const std::string& name,
                            const std::vector<std::uint8_t>& definition,
                            const std::vector<dmindexdef>& indexes, std::int32_t number) {
  busyguard busyNow(*this);
  if (ctx.error() != 0) return nullptr;
  if (file_->readOnly()) {
    ctx.setError(errReadOnlyFile);
    return nullptr;
  }
  if (!file_->readheader(ctx, false, true)) return nullptr;
  dmslot* found = number != 0 ? findslot(ctx, number, true) : findslotbyname(ctx, name, true);
  if (found != nullptr || ctx.error() != 0) return found;
  if (!slotsSlot_->readheader(ctx, false)) return nullptr;
  const std::uint32_t seq = number != 0 ? static_cast<std::uint32_t>(number)
                                        : slotsSlot_->lastsequence() + 1;
  std::uint8_t h[slotHeaderSize] = {};
  rowwriter w(1);
  w.addinteger(codeSequence, static_cast<std::int32_t>(seq));
  w.addtext(name);
  w.addnull(codeText);
  w.addboolean(false);
  w.addvariable(codeBinary, h, slotHeaderSize);
  if (definition.empty())
    w.addnull(codeDefinition);
  else
    w.addvariable(codeDefinition, definition.data(), static_cast<std::int32_t>(definition.size()));
  w.addnull(codeBinary);
  addNow(w);
  addNow(w);
  w.addnull(10);
  w.addnull(codeBinary);
  dmrecord row;
  row.image = w.finish();
  if (slotsSlot_->insertrecord(ctx, row, seq) != stDone) return nullptr;
  dmslot* s = newslot(ctx, static_cast<std::int32_t>(seq), name, row.address, true);
  if (s == nullptr) return nullptr;
  dmkey k(file_->sortOrder());
  k.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
  k.layoutforindex(false);
  if (s->createindex(ctx, k, idxFlagUnique, "") == nullptr) return nullptr;
  for (const dmindexdef& d : indexes) {
    dmkey key(file_->sortOrder(), 75);
    for (const dmsegdef& g : d.segments)
      key.addsegment(g.field, g.code, g.fieldLength, g.length, g.start, g.casefolded,
                     g.descending, false);
    key.setcapacity(dmkey::maxIndexKey);
    key.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
    key.layoutforindex(false);
    if (s->createindex(ctx, key, d.flag, d.name) == nullptr) return nullptr;
  }
  return s;
}

std::vector<std::int32_t> dmslotset::slotnumbers(dataContext& ctx) {
  busyguard busyNow(*this);
  std::vector<std::int32_t> out;
  if (slotsSlot_ == nullptr) return out;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return out;
  dmrecord row;
  int st = slotsSlot_->find(ctx, 0, *byName, row);
  while ((st == stDone || st == stEqualKey) && out.size() < 1000000) {
    out.push_back(static_cast<std::int32_t>(row.sequence()));
    st = slotsSlot_->find(ctx, 2, *byName, row);
  }
  return out;
}

bool dmslotset::slotdefinition(dataContext& ctx, std::int32_t number,
                               std::vector<std::uint8_t>& out) {
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = findslot(ctx, number, true);
  if (s == nullptr) return false;
  dmrecord row;
  if (slotsSlot_->fetchrecord(ctx, s->row(), row) != stDone) return false;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return false;
  const rowfield f = r.field(HS6);
  if (f.form == rowFormVariable && f.data != nullptr) out.assign(f.data, f.data + f.length);
  return true;
}

std::vector<dmslotset::indexrow> dmslotset::indexrows(dataContext& ctx, std::int32_t slot) {
  busyguard busyNow(*this);
  std::vector<indexrow> out;
  if (indexes_ == nullptr) return out;
  dmindex* bySlot = indexes_->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) return out;
  valuekeys src;
  src.values[HI2] = be32(static_cast<std::uint32_t>(slot));
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  int st = indexes_->find(ctx, 4, *bySlot, row, key, bySlot->keylength());
  while ((st == stDone || st == stEqualKey) && out.size() < 100000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) break;
    if (r.integer(HI2) != slot) break;
    indexrow ir;
    ir.id = static_cast<std::int32_t>(row.sequence());
    ir.name = r.text(HI9);
    const rowfield h = r.field(HI4), d = r.field(HI5);
    if (h.data != nullptr) ir.header.assign(h.data, h.data + h.length);
    if (d.data != nullptr) ir.description.assign(d.data, d.data + d.length);
    out.push_back(std::move(ir));
    st = indexes_->find(ctx, 2, *bySlot, row);
  }
  return out;
}

errnum dmslotset::deleteslot(dataContext& ctx, std::int32_t number) {
  busyguard busyNow(*this);
  if (file_->readOnly()) return errReadOnlyFile;
  if (number == slotNumberSlots || number == slotNumberIndexes) return errSystemSlotDelete;
  dmslot* s = findslot(ctx, number, true);
  if (s == nullptr) return ctx.error() != 0 ? ctx.error() : errLocateSlotHeader;
  s->deleted = true;
  s->freeallblocks(ctx);
  for (std::size_t i = 0; i < s->indexes_.size(); ++i) {
    dmrecord row;
    if (indexes_->fetchrecord(ctx, s->indexRows_[i], row) == stDone) indexes_->removerecord(ctx, row);
  }
  dmrecord row;
  if (slotsSlot_->fetchrecord(ctx, s->row(), row) == stDone) slotsSlot_->removerecord(ctx, row);
  unlinkslot(s);
  return ctx.error();
}

namespace {
// The #SLOTS row of a slot, through index 0x4003.
bool slotrow(dmslot* slots, dataContext& ctx, std::int32_t number, dmrecord& row) {
  if (slots == nullptr) return false;
  dmindex* bySeq = slots->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) return false;
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  const int st = slots->find(ctx, 4, *bySeq, row, k.data(), 4);
  return (st == stEqualKey || st == stDone) && row.sequence() == static_cast<std::uint32_t>(number);
}
}  // namespace

bool dmslotset::slotname(dataContext& ctx, std::int32_t number, std::string& out) {
  busyguard busyNow(*this);
  out.clear();
  dmrecord row;
  if (!slotrow(slotsSlot_, ctx, number, row)) return false;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return false;
  out = r.text(HS2);
  return true;
}

bool dmslotset::systemslot(dataContext& ctx, std::int32_t number) {
  busyguard busyNow(*this);
  dmrecord row;
  if (!slotrow(slotsSlot_, ctx, number, row)) return false;
  rowreader r;
  return r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) == 0 &&
         r.boolean(HS4);
}

bool dmslotset::slottext(dataContext& ctx, std::int32_t slot, std::int32_t index,
                         std::string& out) {
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = findslot(ctx, slot, true);
  if (s == nullptr) return false;
  dmindex* ix = s->index(index);
  if (ix == nullptr) return false;
  // The slot's row: its header (connections) and its definition (field names).
  dmrecord row;
  if (slotsSlot_->fetchrecord(ctx, s->row(), row) != stDone) return false;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return false;
  std::uint8_t header[slotHeaderSize] = {};
  const rowfield h = r.field(HS5);
  if (h.form == rowFormVariable && h.data != nullptr)
    std::memcpy(header, h.data, static_cast<std::size_t>(std::min<std::int32_t>(h.length, slotHeaderSize)));
  std::unique_ptr<fmtdef> def;
  const rowfield d = r.field(HS6);
  if (d.form == rowFormVariable && d.data != nullptr && d.length > 0) {
    try {
      errnum e = 0;
      auto parsed = std::make_unique<fmtdef>(e);
      if (e == 0 && parsed->makefromdisk(d.data, d.length) == 0) def = std::move(parsed);
    } catch (const VLODBCexception&) {
      // A definition that cannot be read names no fields.
    }
  }
  auto engineTextOf = [](errnum n, const std::string* value) {
    shortstr t(255, csAnsi);
    if (value == nullptr) {
      errorText(n, nullptr, t);
    } else {
      shortstr v(255, csNative);
      v.assignBuffer(value->data(), static_cast<int>(std::min<std::size_t>(value->size(), 255)),
                     csNative);
      v.convertCharset(csAnsi);
      errorTextWith(n, {std::string_view(reinterpret_cast<const char*>(v.data()),
                                         static_cast<std::size_t>(v.length()))},
                    csAnsi, t);
    }
    t.convertCharset(csNative);
    return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
  };
  const dmkey& key = ix->key();
  for (int i = 1; i <= key.count(); ++i) {
    const int field = key.segment(i).field;
    std::string part;
    if (field == -1) {
      part = engineTextOf(textSequenceIndex, nullptr);
    } else if (field <= -2 && field >= -13) {
      const std::int32_t other =
          static_cast<std::int32_t>(getBE32(header + shConnections + 4 * (-field - 2)));
      std::string name;
      if (other > 0) slotname(ctx, other, name);
      part = engineTextOf(textConnectionIndex, &name);
    } else if (field >= 1) {
      if (def != nullptr && field <= def->fieldcount()) {
        shortstr n(255, csNative);
        def->fieldname(field, n);
        part.assign(reinterpret_cast<const char*>(n.data()), static_cast<std::size_t>(n.length()));
      }
      if (part.empty()) part = std::to_string(field);
    }
    if (part.empty()) continue;
    if (!out.empty()) out += ',';
    out += part;
  }
  return true;
}

std::int32_t dmslotset::lookupslot(dataContext& ctx, const std::string& name) {
  busyguard busyNow(*this);
  if (slotsSlot_ == nullptr) return 0;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return 0;
  valuekeys src;
  src.values[HS2] = std::vector<std::uint8_t>(name.begin(), name.end());
  std::uint8_t key[dmindex::maxKey] = {};
  byName->key().build(src, key, false, true);
  dmrecord row;
  int st = slotsSlot_->find(ctx, 4, *byName, row, key, byName->keylength());
  for (int guard = 0; (st == stEqualKey || st == stDone) && guard < 100000; ++guard) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return 0;
    if (r.text(HS2) == name) return static_cast<std::int32_t>(row.sequence());
    if (st != stEqualKey) return 0;
    st = slotsSlot_->find(ctx, 2, *byName, row);
    if (st == stDone) {
      // Still within the name index's key length?
      std::uint8_t k2[dmindex::maxKey] = {};
      slotsSlot_->buildkey(*byName, row, k2, true);
      if (byName->key().compare(k2, key, false, true) != 0) return 0;
    }
  }
  return 0;
}

errnum dmslotset::setslotname(dataContext& ctx, std::int32_t number, const std::string& name) {
  busyguard busyNow(*this);
  if (file_->readOnly()) return errReadOnlyFile;
  dmrecord row;
  if (!slotrow(slotsSlot_, ctx, number, row)) return ctx.error() != 0 ? ctx.error() : errLocateSlotHeader;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) return errBadPointer;
  if (r.boolean(HS4) || number == slotNumberSlots || number == slotNumberIndexes)
    return errSystemSlotRename;
  if (r.text(HS2) == name) return 0;
  rowwriter w(0);
  w.addtext(name);
  std::vector<std::uint8_t> enc = w.finish();
  enc.erase(enc.begin());
  enc.pop_back();
  if (!replaceColumns(row.image, {{HS2, enc}})) return errBadPointer;
  const int st = slotsSlot_->rewriterecord(ctx, row, true);
  if (st != stDone) return ctx.error() != 0 ? ctx.error() : st;
  for (dmslot* s = slots_; s != nullptr; s = s->next)
    if (s->number() == number) s->name_ = name;
  return 0;
}

bool dmslotset::rereadheaders(dataContext& done) {
  // The update's own context may hold its error; the reads run in a fresh one.
  (void)done;
  dataContext ctx(&file_->manager());
  bool any = false;
  for (dmslot* s = slots_; s != nullptr; s = s->next) {
    if (s->deleted) continue;
    for (std::size_t i = 0; i < s->indexes_.size(); ++i) {
      dmindex& ix = *s->indexes_[i];
      if (!ix.changed() || indexes_ == nullptr) continue;
      any = true;
      dmrecord row;
      if (indexes_->fetchrecord(ctx, s->indexRows_[i], row) != stDone) {
        ctx.clearError();
        ix.clearchanged();
        continue;
      }
      rowreader r;
      if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) == 0) {
        const rowfield h = r.field(HI4), d = r.field(HI5);
        ix.load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                d.data != nullptr ? d.length : 0);
      }
      ctx.clearError();
    }
    if (s->headerChanged_) {
      any = true;
      s->headerChanged_ = false;
      s->indexSetChanged_ = false;
      s->readheader(ctx, true);
      ctx.clearError();
    }
  }
  return any;
}

bool dmslotset::flush(dataContext& ctx) {
  if (busy > 0) return true;  // a cache commit inside one of this layer's operations
  busyguard busyNow(*this);
  // Saving one header may change another (the system tables hold the headers as
  // rows), so repeat until nothing is left, a few rounds at most.
  for (int round = 0; round < 6; ++round) {
    bool any = false;
    for (dmslot* s = slots_; s != nullptr; s = s->next) {
      if (s->deleted) continue;
      for (auto& ix : s->indexes_) any = any || ix->changed();
      if (!s->saveindexes(ctx)) return false;
    }
    for (dmslot* s = slots_; s != nullptr; s = s->next) {
      if (s->deleted || !s->headerChanged_) continue;
      any = true;
      if (!s->saveheader(ctx)) return false;
    }
    if (!any) return ctx.error() == 0;
  }
  return ctx.error() == 0;
}

// ---------------------------------------------------------------------------------

dmSystemTables& slotLayerSystemTables() noexcept { return systemTables; }

dmslotset* slotsetof(dmfile& file) noexcept { return dynamic_cast<dmslotset*>(file.slots()); }

// ---------------------------------------------------------------------------------
// Record locks

bool dmslot::lockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (lockMode_ != 0) {
    dmlocktab* table = file_->locktab();
    if (table == nullptr) {
      ctx.setError(errLockTable);
      return false;
    }
    return table->add(ctx, record, keepLoaded);
  }
  if (lockBlock_.isNull()) {
    // The slot's record-lock block is made on first use, under the update, after
    // reading the header again (another workstation may have made it meanwhile).
    dataContext* op = nullptr;
    errnum own = file_->opcontext(&ctx, op);
    if (own != 0) {
      ctx.setError(own);
      return false;
    }
    if (!file_->beginupdate(*op, true) || !readheader(*op, true)) {
      own = stLatched;
    } else if (lockBlock_.isNull()) {
      recptr block;
      if (file_->makerecordlockblock(*op, number_, block)) {
        lockBlock_ = block;
        headerChanged_ = true;
      } else {
        own = stLatched;
      }
    }
    const errnum e = file_->endopcontext(&ctx, op, own);
    if (e != 0) {
      ctx.setError(e);
      return false;
    }
    if (lockBlock_.isNull()) return false;
  }
  return file_->lockrecordbyte(lockBlock_, record);
}

void dmslot::unlockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (lockMode_ != 0) {
    if (file_->locktab() != nullptr) file_->locktab()->remove(ctx, record, keepLoaded);
    return;
  }
  if (!lockBlock_.isNull()) file_->unlockrecordbyte(lockBlock_, record);
}

bool dmslot::heldhere(const recptr& record) const noexcept {
  return std::find(lockedRecords_.begin(), lockedRecords_.end(), record) != lockedRecords_.end();
}

void dmslot::releaserecord(dataContext& ctx, dmrecord& rec) {
  if (rec.locked.isNull()) return;
  const auto it = std::find(lockedRecords_.begin(), lockedRecords_.end(), rec.locked);
  if (it != lockedRecords_.end()) {
    lockedRecords_.erase(it);
    if (file_->multiUser()) {
      // An error of the unlock (the lock table) must not hide the caller's own.
      const errnum before = ctx.error();
      unlockrecord(ctx, rec.locked, false);
      if (before != 0) ctx.setError(before, true);
    }
  }
  rec.locked = recptr{};
}

int dmslot::readrecord(dataContext& ctx, const recptr& address, dmrecord& rec, bool forUpdate,
                       bool wait) {
  if (ctx.error() != 0) return stLatched;
  if (address.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return stDone;
  }
  if (forUpdate && !(rec.locked == address)) {
    if (file_->readOnly()) {
      ctx.setError(errReadOnlyFile);
      return errReadOnlyFile;
    }
    if (!readheader(ctx, false)) return stLatched;
    releaserecord(ctx, rec);
    if (ctx.error() != 0) return stLatched;
    if (heldhere(address)) {
      ctx.setError(errRecordLocked);
      return errRecordLocked;
    }
    if (file_->multiUser()) {
      bool locked = lockrecord(ctx, address, false);
      if (!locked && wait && ctx.error() == 0) {
        lockWait pause;
        while (!locked && ctx.error() == 0 && retryPause(pause)) {
          locked = lockrecord(ctx, address, false);
        }
      }
      if (!locked) {
        ctx.setError(errSemaphoreWait);
        return ctx.error();
      }
    }
    lockedRecords_.push_back(address);
    rec.locked = address;
  }
  const int st = fetchrecord(ctx, address, rec);
  if (st != stDone && forUpdate) releaserecord(ctx, rec);
  return st;
}
