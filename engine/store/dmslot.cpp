// Slots, records in slots, and the system tables; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "engine/base/charset.h"
#include "engine/base/diskfile.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ftyp.h"
#include "engine/base/ossvc.h"
#include "engine/base/shortstr.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmconnections.h"
#include "engine/store/fmtdef.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/storedkey.h"

namespace {

// Storage codes of the system tables' columns and of the keys built here.
constexpr int codeText = 1;
constexpr int codeInteger = 4;
constexpr int codeSequence = 6;
constexpr int codeDateTime = 10;
constexpr int codeBinary = 12;
constexpr int codeDefinition = 15;
// Index positionings of find used here.
// Display texts of index segments on the sequence number and on a connection.
constexpr errnum textSequenceIndex = 12601;
constexpr errnum textConnectionIndex = 12602;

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
    out.push_back(fieldHeader(codeBinary, formNull));
    return;
  }
  if (f.code == 0) {
    // A column of a default run: one run of one column.
    out.push_back(fieldHeader(0, f.form));
    out.push_back(1);
    return;
  }
  out.push_back(fieldHeader(f.code, f.form));
  if (f.form == formVariable) {
    const std::int32_t n = f.length;
    if (n <= lengthByteShort) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      out.push_back(lengthMark16);
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      out.push_back(lengthMark32);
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
  out.push_back(imageEndMarker);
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

// The columns of the system tables (their field definitions, stored in HS6 of their
// own rows).
struct systemcolumn {
  std::int32_t type;
  std::uint8_t subtype;
  std::int32_t length;
};
// Field types (ftyp.h).
constexpr std::int32_t ftChar = 21;
constexpr std::int32_t ftBoolean = 22;
constexpr std::int32_t ftDate = 23;
constexpr std::int32_t ftSequence = 24;
constexpr std::int32_t ftInteger = 26;
constexpr std::int32_t ftPacked = 28;
constexpr std::int32_t ftDefinition = 30;
constexpr std::uint8_t dateTimeSubtype = 4;
constexpr std::int32_t systemTextLength = 255;
constexpr systemcolumn slotsColumns[] = {
    {ftSequence, 0, 0},                      // HS1 slot number
    {ftChar, 0, systemTextLength},           // HS2 name
    {ftChar, 0, systemTextLength},           // HS3
    {ftBoolean, 0, 0},                       // HS4 system slot
    {ftPacked, 0, 0},                        // HS5 slot header
    {ftDefinition, 0, 0},                    // HS6 definition
    {ftPacked, 0, 0},                        // HS7
    {ftDate, dateTimeSubtype, 0},            // HS8 created
    {ftDate, dateTimeSubtype, 0},            // HS9 header written
    {ftDate, dateTimeSubtype, 0},            // HS10
    {ftPacked, 0, 0},                        // HS11
};
constexpr systemcolumn indexesColumns[] = {
    {ftSequence, 0, 0},                      // HI1 index id
    {ftInteger, 0, 0},                       // HI2 slot number
    {ftChar, 0, systemTextLength},           // HI3
    {ftPacked, 0, 0},                        // HI4 index header
    {ftPacked, 0, 0},                        // HI5 key description
    {ftDate, dateTimeSubtype, 0},            // HI6 created
    {ftDate, dateTimeSubtype, 0},            // HI7
    {ftDate, dateTimeSubtype, 0},            // HI8
    {ftChar, 0, systemTextLength},           // HI9 name
};

// The stored definition of #SLOTS (prefix "HS") or #INDEXES ("HI").
template <std::size_t N>
std::vector<std::uint8_t> systemDefinition(const systemcolumn (&columns)[N], const char* prefix) {
  errnum e = 0;
  fmtdef def(e);
  if (e != 0) return {};
  for (std::size_t i = 0; i < N; ++i) {
    const int n = static_cast<int>(i) + 1;
    ftyp t;
    t.type = columns[i].type;
    t.subtype = columns[i].subtype;
    t.length = columns[i].length;
    def.settype(n, t);
    const std::string name = prefix + std::to_string(n);
    shortstr s(255, csNative);
    s.assignBuffer(name.data(), static_cast<int>(name.size()), csNative);
    def.setfieldname(n, s);
  }
  const std::int64_t length = def.getdisklen();
  if (length <= 0) return {};
  std::vector<std::uint8_t> blob(static_cast<std::size_t>(length));
  def.todisk(blob.data());
  return blob;
}

// The 222-byte slot header of a parsed #SLOTS row (shorter stored values zero-padded).
void storedHeader(const rowreader& row, std::uint8_t (&h)[slotHeaderSize]) {
  std::memset(h, 0, slotHeaderSize);
  const rowfield f = row.field(HS5);
  if ((f.form == formVariable || f.form == formFixed) && f.data != nullptr)
    std::memcpy(h, f.data, static_cast<std::size_t>(std::min<std::int32_t>(f.length, slotHeaderSize)));
}

// The number of fields of a stored definition; -1 when the bytes are no definition.
int definitionFieldCount(const std::vector<std::uint8_t>& blob) {
  try {
    errnum e = 0;
    fmtdef def(e);
    if (e != 0 || def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
      return -1;
    return def.fieldcount();
  } catch (const VLODBCexception&) {
    return -1;
  }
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
  imagekeys(dmslot& slot, dataContext& ctx, const dmrecord& rec)
      : slot_(slot), ctx_(ctx), reader_(own_) {
    ok_ = own_.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) == 0;
    seq_ = rec.sequence();
  }
  // From an image the caller has already parsed without error into `parsed` (which
  // must outlive this source).
  imagekeys(dmslot& slot, dataContext& ctx, const dmrecord& rec, const rowreader& parsed)
      : slot_(slot), ctx_(ctx), reader_(parsed), ok_(true), seq_(rec.sequence()) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    length = 0;
    present = false;
    const rowfield f = ok_ && field > 0 ? reader_.field(field) : rowfield{};
    if (f.form == formOutside) {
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
    // An image that does not parse gives its sequence number, every other value 0 or
    // null.
    // (Two calls rather than one with a conditional operand: that would copy the
    // reader, its field table included, for every key value.)
    if (ok_) {
      storedkeyvalue(reader_, seq_, field, code, out, capacity, length, present);
    } else {
      const rowreader none;
      storedkeyvalue(none, seq_, field, code, out, capacity, length, present);
    }
  }

 private:
  dmslot& slot_;
  dataContext& ctx_;
  rowreader own_;
  const rowreader& reader_;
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
  // Without the pointer to the #SLOTS row the tables are made afresh: only right
  // for a file that was never opened.
  bool acceptsHeader(const dmfile& file) override {
    return !file.slotsRow().isNull() || file.neverOpened();
  }
  bool open(dmfile& file, dataContext& ctx, bool /*converted*/) override {
    auto owned = std::make_unique<dmslotset>(file);
    dmslotset* set = owned.get();
    file.setslots(std::move(owned));
    if (set->opensystem(ctx) != 0 || set->flush(ctx) != 0) {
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
  if (image.empty()) image = {0, imageEndMarker};
  if (image[0] < 4) {
    const std::size_t add = 4 - image[0];
    image.insert(image.begin() + 1 + image[0], add, 0);
    image[0] = 4;
  }
  putBE32(seq, image.data() + 1);
}

const std::vector<std::uint8_t>* dmrecord::heldkey(std::int32_t id) const noexcept {
  return keys.find(id);
}

void dmrecord::setheldkey(std::int32_t id, const std::uint8_t* key, int length) {
  keys.set(id, key, length);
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
  for (int i = 0; i < shConnectionCount; ++i)
    connections_[i] = static_cast<std::int32_t>(getBE32(h + shConnections + 4 * i));
  // Chain heads outside the file are cut here: the walks never follow them.
  for (int c = 0; c < shChainCount; ++c) {
    const recptr p = recptrDecode(file_->pointerOrder(), chains_ + recptrPackedSize * c);
    if (!p.isNull() && !file_->validpointer(p))
      std::memset(chains_ + recptrPackedSize * c, 0, recptrPackedSize);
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
  for (int i = 0; i < shConnectionCount; ++i)
    putBE32(static_cast<std::uint32_t>(connections_[i]), h + shConnections + 4 * i);
}


errnum dmslot::fail(dataContext& ctx, errnum e) noexcept {
  ctx.setError(e);
  if (ctx.error() == 0) ctx.setError(errUnexpected);
  return ctx.error();
}

errnum dmslot::chainerror(dataContext& ctx, chainresult result, errnum broken) noexcept {
  switch (result) {
    case chainresult::done:
      return 0;
    case chainresult::broken:
      return fail(ctx, broken);
    case chainresult::failed:
      break;
  }
  return ctx.error();
}

errnum dmslot::failed(dataContext& ctx) noexcept { return fail(ctx, errUnexpected); }

errnum dmslot::fetchheaderrow(dataContext& ctx, dmrecord& row, rowreader& r) {
  dmslot* ss = set_->slotsslot();
  if (ss == nullptr || row_.isNull()) return fail(ctx, errLocateSlotHeader);
  if (const errnum e = ss->fetchrecord(ctx, row_, row); e != 0) return e;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
    return fail(ctx, errBadPointer);
  return 0;
}

bool dmslot::issystem() const noexcept {
  return number_ == slotNumberSlots || number_ == slotNumberIndexes;
}

errnum dmslot::readheader(dataContext& ctx, bool force) {
  set_->noticeOtherCommits();
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
  if (!force && headerRead_ && stamp_ == file_->generation()) return 0;
  if (headerChanged_) return 0;
  // Read before: the file changed since (another workstation, or a dropped update).
  const bool again = headerRead_;
  const std::uint32_t heldStamp = indexStamp_;
  dmrecord row;
  rowreader r;
  if (const errnum e = fetchheaderrow(ctx, row, r); e != 0) return e;
  if (row.sequence() != static_cast<std::uint32_t>(number_)) return fail(ctx, errLocateSlotHeader);
  const rowfield f = r.field(HS5);
  loadheader(f.data, f.data != nullptr ? f.length : 0);
  if (!issystem()) name_ = r.text(HS2);
  stamp_ = file_->generation();
  headerRead_ = true;
  if (const errnum e = resolveconnections(ctx); e != 0) return e;
  return again ? reloadindexes(ctx, heldStamp) : errnum{0};
}

errnum dmslot::reloadindexes(dataContext& ctx, std::uint32_t heldStamp) {
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return 0;
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    dmindex& ix = *indexes_[i];
    if (ix.changed()) continue;  // changed here: local changes win
    dmrecord row;
    if (const errnum e = is->fetchrecord(ctx, indexRows_[i], row); e != 0) return e;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0 ||
        row.sequence() != static_cast<std::uint32_t>(ix.id()))
      return fail(ctx, errIndexDamaged);
    const rowfield h = r.field(HI4);
    const rowfield d = r.field(HI5);
    if (ix.load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                d.data != nullptr ? d.length : 0) != 0)
      return failed(ctx);
  }
  if (indexStamp_ != heldStamp && !indexes_.empty()) return openindexes(ctx);
  return 0;
}

errnum dmslot::noticeOtherCommits(dataContext& ctx) {
  set_->noticeOtherCommits();
  if (headerRead_ && stamp_ == file_->generation()) return 0;
  dmslotset::busyguard busyNow(*set_);  // compared already
  return readheader(ctx, false);
}

errnum dmslot::saveheader(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
  // The row goes into #SLOTS as another workstation may have left it.
  dmslot* ss = set_->slotsslot();
  if (ss != nullptr && ss != this) {
    if (const errnum e = ss->readheader(ctx, false); e != 0) return e;
  }
  dmrecord row;
  rowreader r;
  if (const errnum e = fetchheaderrow(ctx, row, r); e != 0) return e;
  std::uint8_t h[slotHeaderSize] = {};
  const rowfield f = r.field(HS5);
  if (f.data != nullptr)
    std::memcpy(h, f.data, static_cast<std::size_t>(std::min<int>(f.length, slotHeaderSize)));
  headerChanged_ = false;
  foldheader(h);
  if (!replaceColumns(row.image, {{HS5, encodedBinary(h, slotHeaderSize)}, {HS9, encodedNow()}}))
    return fail(ctx, errBadPointer);
  return set_->slotsslot()->rewriterecord(ctx, row, false);
}

void dmslot::setdamaged(dataContext& ctx) {
  (void)ctx;
  if (!recordDamage_) {
    recordDamage_ = 1;
    headerChanged_ = true;
  }
}

// ---------------------------------------------------------------------------------
// Record blocks

int dmslot::entrystart(const std::uint8_t* image, int i) noexcept {
  return recordBlockEntryStart(image, i);
}

int dmslot::entrylength(const std::uint8_t* image, int i) noexcept {
  return (i == 1 ? rbDataEnd : entrystart(image, i - 1)) - entrystart(image, i);
}

int dmslot::freeclass(int lowest, int count) noexcept {
  if (count == 0) return -1;
  return recordBlockFreeClass(recordBlockFree(lowest, count));
}

bool dmslot::readblock(dataContext& ctx, int segment, std::int32_t block, blockinfo& out,
                       bool markDamage) {
  out = blockinfo{};
  if (!file_->validblock(segment, block) || (segment == 1 && block == 0)) return false;
  std::uint8_t* img = nullptr;
  const errnum before = ctx.error();
  if (file_->manager().getblock(ctx, file_, segment, block, img, false) != 0) {
    ctx.setError(before, true);
    return false;
  }
  if (img[dmKindOffset] != dmKindRecord) {
    if (markDamage) setdamaged(ctx);
    return false;
  }
  if (static_cast<std::int32_t>(getBE32(img + rbSlotNumber)) != number_) return false;
  const int n = recordBlockCount(img);
  if (n > rbMaxEntries) return false;
  // Entry offsets: every entry inside the block, none overlapping the one before.
  int prev = rbDataEnd;
  for (int i = 1; i <= n; ++i) {
    const int st = entrystart(img, i);
    if (st > prev) return false;
    prev = st;
  }
  const int lowest = n == 0 ? rbDataEnd : prev;
  if (lowest < recordBlockTableEnd(n) || lowest > rbDataEnd) return false;
  out.image = img;
  out.count = n;
  out.lowest = lowest;
  return true;
}

void dmslot::linkblock(dataContext& ctx, std::uint8_t* image, const recptr& block, int cls) {
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  std::uint8_t* head = chains_ + recptrPackedSize * cls;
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
  std::memset(image + rbPrevious, 0, recptrPackedSize);
  recptrEncode(order, block, head);
  dmblock::setdirty(image);
  headerChanged_ = true;
}

void dmslot::unlinkblock(dataContext& ctx, std::uint8_t* image, const recptr& block) {
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  const int cls = recordBlockClass(image);
  const recptr prev = recptrDecode(order, image + rbPrevious);
  const recptr next = recptrDecode(order, image + rbNext);
  std::uint8_t nextBytes[recptrPackedSize];
  recptrEncode(order, next, nextBytes);
  std::uint8_t* head = chains_ + recptrPackedSize * cls;
  if (prev.isNull()) {
    const recptr h = recptrDecode(order, head);
    if (h.segment == block.segment && h.block == block.block) {
      std::memcpy(head, nextBytes, recptrPackedSize);
      headerChanged_ = true;
    }
  } else {
    blockinfo bi;
    if (readblock(ctx, prev.segment, prev.block, bi)) {
      std::memcpy(bi.image + rbNext, nextBytes, recptrPackedSize);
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
  // Both links.
  std::memset(image + rbNext, 0, rbCountAndClass - rbNext);
  dmblock::setdirty(image);
}

int dmslot::resizeentry(dataContext& ctx, std::uint8_t* image, const recptr& block, int i,
                        int newLength, bool fresh) {
  dmpinguard keep(image);
  int n = recordBlockCount(image);
  int low = n == 0 ? rbDataEnd : entrystart(image, n);
  if (i > n) {
    for (int j = n + 1; j <= i; ++j) setRecordBlockEntryStart(image, j, low);
    n = i;
  }
  const int st = entrystart(image, i);
  const int oldLength = entrylength(image, i);
  const int delta = newLength - oldLength;
  int result;
  if (i == n && newLength == 0) {
    std::memset(image + st, 0, static_cast<std::size_t>(oldLength));
    setRecordBlockEntryStart(image, n, 0);
    --n;
    while (n > 0 && entrylength(image, n) == 0) {
      setRecordBlockEntryStart(image, n, 0);
      --n;
    }
    low = n == 0 ? rbDataEnd : entrystart(image, n);
    result = 0;
  } else {
    if (delta != 0) {
      std::memmove(image + low - delta, image + low, static_cast<std::size_t>(st - low));
      if (delta < 0) std::memset(image + low, 0, static_cast<std::size_t>(-delta));
      for (int j = i; j <= n; ++j) setRecordBlockEntryStart(image, j, entrystart(image, j) - delta);
      low -= delta;
    }
    result = entrystart(image, i);
  }
  const int oldClass = recordBlockClass(image);
  const int cls = freeclass(low, n);
  if (cls < 0) {
    if (!fresh) unlinkblock(ctx, image, block);
    setRecordBlockCountAndClass(image, 0, 0);
    file_->freeblock(ctx, block.segment, block.block).ignore();  // latched
    --pendingBlocks_;
    headerChanged_ = true;
    return 0;
  }
  const int newClass = cls | (oldClass & rbValueClass);
  if (!fresh && newClass != oldClass) {
    // Out of the old chain first: the unlink reads the class from the block.
    setRecordBlockCountAndClass(image, n, oldClass);
    unlinkblock(ctx, image, block);
  }
  setRecordBlockCountAndClass(image, n, newClass);
  dmblock::setdirty(image);
  if (fresh || newClass != oldClass) linkblock(ctx, image, block, newClass);
  return result;
}

errnum dmslot::newrecordblock(dataContext& ctx, recptr& out, std::uint8_t*& image, int tag) {
  if (file_->allocblock(ctx, out, image) != 0) return failed(ctx);
  putBE32(static_cast<std::uint32_t>(number_), image + rbSlotNumber);
  setRecordBlockCountAndClass(image, 0, tag == chunkTagValue ? rbValueClass : 0);
  image[dmKindOffset] = image[dmKindOffset + 1] = dmKindRecord;
  dmblock::setdirty(image);
  ++pendingBlocks_;
  headerChanged_ = true;
  return 0;
}

errnum dmslot::writechunks(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                           bool first, recptr& out, int tag, std::int32_t avoidBlock,
                           int avoidSegment) {
  if (ctx.error() != 0) return ctx.error();
  const int order = file_->pointerOrder();
  recptr previous;
  std::int32_t remaining = length;
  const std::int64_t budget = file_->totalblocks() + 64;
  for (std::int64_t round = 0;; ++round) {
    // More chunks than the data can fill: the chain is not what was written.
    if (round > budget + length / chunkFullData) return fail(ctx, errBadPointer);
    const bool last = remaining <= chunkLastMaxData;
    const int d = last ? std::max<std::int32_t>(remaining, chunkMinData) : chunkFullData;
    const int entry = d + (last ? chunkHeadLast : chunkHeadLinked);
    recptr blk;
    std::uint8_t* img = nullptr;
    int slotEntry = 0;
    bool fresh = false;
    if (last) {
      const int tagFlag = tag == chunkTagValue ? rbValueClass : 0;
      // The entry and its start word.
      for (int c = recordBlockClassHolding(entry + rbEntryWord);
           c < rbFreeClasses && img == nullptr; ++c) {
        recptr b = recptrDecode(order, chains_ + recptrPackedSize * (c + tagFlag));
        std::int64_t steps = 0;
        while (!b.isNull() && img == nullptr) {
          if (++steps > budget) break;
          blockinfo bi;
          if (!readblock(ctx, b.segment, b.block, bi)) {
            setdamaged(ctx);
            break;
          }
          const recptr nb = recptrDecode(order, bi.image + rbNext);
          if (recordBlockClass(bi.image) != c + tagFlag) {
            setdamaged(ctx);
            break;
          }
          if (!(b.block == avoidBlock && b.segment == avoidSegment)) {
            const int freeSpace = recordBlockFree(bi.lowest, bi.count);
            int empty = 0;
            for (int i = 1; i <= bi.count && empty == 0; ++i)
              if (entrylength(bi.image, i) == 0) empty = i;
            if (empty != 0 && freeSpace >= entry) {
              slotEntry = empty;
            } else if (bi.count < rbMaxEntries && freeSpace >= entry + rbEntryWord) {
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
      if (const errnum e = newrecordblock(ctx, blk, img, tag); e != 0) return e;
      slotEntry = 1;
      fresh = true;
    }
    dmpinguard keep(img);
    const int st = resizeentry(ctx, img, blk, slotEntry, entry, fresh);
    if (ctx.error() != 0) return ctx.error();
    // The entry did not get a place: the block is not what its checks made of it.
    if (st == 0) return fail(ctx, errBadPointer);
    std::uint8_t* p = img + st;
    p[0] = chunkByte(tag, first, last);
    std::uint8_t* dataAt = p + (last ? chunkHeadLast : chunkHeadLinked);
    if (!last) std::memset(p + chunkNextPointer, 0, recptrPackedSize);
    const int copy = std::min<std::int32_t>(remaining, d);
    if (copy > 0) std::memcpy(dataAt, data, static_cast<std::size_t>(copy));
    if (copy < d) std::memset(dataAt + copy, 0, static_cast<std::size_t>(d - copy));
    dmblock::setdirty(img);
    const recptr address{blk.segment, static_cast<std::int16_t>(slotEntry), blk.block};
    if (first) {
      out = address;
    } else if (!previous.isNull()) {
      // The chunk written before links to this one; its block must still hold it.
      blockinfo pb;
      if (!readblock(ctx, previous.segment, previous.block, pb) || previous.position > pb.count)
        return fail(ctx, errBadPointer);
      recptrEncode(order, address,
                   pb.image + entrystart(pb.image, previous.position) + chunkNextPointer);
      dmblock::setdirty(pb.image);
    } else {
      out = address;
    }
    dataBytes_ += static_cast<std::uint32_t>(d);
    headerChanged_ = true;
    previous = address;
    first = false;
    if (last) return 0;
    data += d;
    remaining -= d;
  }
}

dmslot::chainresult dmslot::walkchain(dataContext& ctx, chunkWalk mode, const recptr& address,
                                      int tag, std::vector<std::uint8_t>* out,
                                      std::int32_t limit) {
  if (ctx.error() != 0) return chainresult::failed;
  const int order = file_->pointerOrder();
  recptr cur = address;
  bool first = mode != chunkWalk::remove || tag >= 0;  // deletes of a chain's rest pass tag < 0
  const int wantTag = tag < 0 ? -tag - 1 : tag;
  const std::int64_t budget = 2 * file_->totalblocks() + 2;
  for (std::int64_t steps = 0;; ++steps) {
    if (steps > budget) return chainresult::broken;
    blockinfo bi;
    if (!readblock(ctx, cur.segment, cur.block, bi)) return chainresult::broken;
    const int i = cur.position;
    if (i < 1 || i > bi.count) return chainresult::broken;
    const int st = entrystart(bi.image, i);
    const int len = entrylength(bi.image, i);
    if (len <= 0 || st < bi.lowest || st + len > rbDataEnd) return chainresult::broken;
    const std::uint8_t cb = bi.image[st];
    if (chunkTag(cb) != wantTag) return chainresult::broken;
    if (((cb & chunkFirst) != 0) != first) return chainresult::broken;
    const bool last = (cb & chunkLast) != 0;
    const int head = last ? chunkHeadLast : chunkHeadLinked;
    if (len < head) return chainresult::broken;
    const recptr next =
        last ? recptr{} : recptrDecode(order, bi.image + st + chunkNextPointer);
    const int dataLength = len - head;
    if (mode == chunkWalk::fetch && out != nullptr) {
      const std::int64_t room = static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(out->size());
      const int take = static_cast<int>(std::min<std::int64_t>(dataLength, std::max<std::int64_t>(room, 0)));
      out->insert(out->end(), bi.image + st + head, bi.image + st + head + take);
      if (take < dataLength) return chainresult::done;
    } else if (mode == chunkWalk::remove) {
      resizeentry(ctx, bi.image, recptr{cur.segment, 0, cur.block}, i, 0, false);
      dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(dataLength));
      headerChanged_ = true;
      if (ctx.error() != 0) return chainresult::failed;
    }
    if (last) return chainresult::done;
    if (next.isNull()) return chainresult::broken;
    cur = next;
    first = false;
  }
}

bool dmslot::rewriteinplace(dataContext& ctx, const recptr& address, const std::uint8_t* data,
                            std::int32_t length) {
  std::vector<std::uint8_t> old;
  if (walkchain(ctx, chunkWalk::fetch, address, chunkTagRecord, &old, length + 1) !=
          chainresult::done ||
      static_cast<std::int32_t>(old.size()) != length)
    return false;
  // The walk above checked every chunk of the chain.
  const int order = file_->pointerOrder();
  recptr cur = address;
  std::int32_t at = 0;
  for (;;) {
    blockinfo bi;
    if (!readblock(ctx, cur.segment, cur.block, bi)) return false;
    const int st = entrystart(bi.image, cur.position);
    const int len = entrylength(bi.image, cur.position);
    const bool last = (bi.image[st] & chunkLast) != 0;
    const int head = last ? chunkHeadLast : chunkHeadLinked;
    const int n = std::min(len - head, length - at);
    if (n > 0) {
      std::memcpy(bi.image + st + head, data + at, static_cast<std::size_t>(n));
      dmblock::setdirty(bi.image);
      at += n;
    }
    if (last || at >= length) return true;
    cur = recptrDecode(order, bi.image + st + chunkNextPointer);
  }
}

dmslot::chainresult dmslot::rewritechain(dataContext& ctx, const recptr& address,
                                         const std::uint8_t* data, std::int32_t length) {
  const int order = file_->pointerOrder();
  // A record of the same length is written over its chunks: neither the blocks nor the
  // header change.
  if (rewriteinplace(ctx, address, data, length)) return chainresult::done;
  if (ctx.error() != 0) return chainresult::failed;
  blockinfo bi;
  if (!readblock(ctx, address.segment, address.block, bi)) return chainresult::broken;
  const int i = address.position;
  if (i < 1 || i > bi.count) return chainresult::broken;
  int st = entrystart(bi.image, i);
  int len = entrylength(bi.image, i);
  if (len <= 0) return chainresult::broken;
  const std::uint8_t cb = bi.image[st];
  if (chunkTag(cb) != chunkTagRecord || !(cb & chunkFirst)) return chainresult::broken;
  const bool last = (cb & chunkLast) != 0;
  const int head = last ? chunkHeadLast : chunkHeadLinked;
  if (len < head) return chainresult::broken;
  // The rest of the chain goes first; the first chunk keeps the address.
  if (!last) {
    const recptr next = recptrDecode(order, bi.image + st + chunkNextPointer);
    const chainresult rest =
        walkchain(ctx, chunkWalk::remove, next, -chunkTagRecord - 1, nullptr, 0);
    if (rest != chainresult::done) return rest;
    if (!readblock(ctx, address.segment, address.block, bi)) return chainresult::broken;
    st = entrystart(bi.image, i);
    len = entrylength(bi.image, i);
  }
  const int oldData = len - head;
  // A rewrite of the same size leaves the header as it is: saving a header rewrites
  // its own row, which must not mark the header changed again.
  const std::uint32_t bytesBefore = dataBytes_;
  dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(std::max(oldData, 0)));
  const int freeSpace = recordBlockFree(bi.lowest, bi.count);
  const int room = len + freeSpace;  // the entry may grow by the block's free space
  dmpinguard keep(bi.image);
  const recptr blk{address.segment, 0, address.block};
  // A first chunk that did not get its place: the block is not what its checks made
  // of it.
  auto lost = [&]() {
    fail(ctx, errBadPointer).ignore();
    return chainresult::failed;
  };
  if (length <= chunkLastMaxData &&
      std::max<std::int32_t>(length, chunkMinData) + chunkHeadLast <= room) {
    const int d = std::max<std::int32_t>(length, chunkMinData);
    st = resizeentry(ctx, bi.image, blk, i, d + chunkHeadLast, false);
    if (st == 0) return lost();
    bi.image[st] = chunkByte(chunkTagRecord, true, true);
    std::memcpy(bi.image + st + chunkHeadLast, data, static_cast<std::size_t>(length));
    if (length < d)
      std::memset(bi.image + st + chunkHeadLast + length, 0, static_cast<std::size_t>(d - length));
    dmblock::setdirty(bi.image);
    dataBytes_ += static_cast<std::uint32_t>(d);
    if (dataBytes_ != bytesBefore || !last) headerChanged_ = true;
    return ctx.error() != 0 ? chainresult::failed : chainresult::done;
  }
  const int d1 = std::max(0, std::min({length - 1, room - chunkHeadLinked, chunkFullData}));
  st = resizeentry(ctx, bi.image, blk, i, d1 + chunkHeadLinked, false);
  if (st == 0) return lost();
  bi.image[st] = chunkByte(chunkTagRecord, true, false);
  std::memset(bi.image + st + chunkNextPointer, 0, recptrPackedSize);
  if (d1 > 0) std::memcpy(bi.image + st + chunkHeadLinked, data, static_cast<std::size_t>(d1));
  dmblock::setdirty(bi.image);
  dataBytes_ += static_cast<std::uint32_t>(d1);
  recptr rest;
  if (writechunks(ctx, data + d1, length - d1, false, rest, chunkTagRecord, address.block,
                  address.segment) != 0)
    return chainresult::failed;
  blockinfo again;
  if (!readblock(ctx, address.segment, address.block, again) || i > again.count)
    return chainresult::broken;
  recptrEncode(order, rest, again.image + entrystart(again.image, i) + chunkNextPointer);
  dmblock::setdirty(again.image);
  headerChanged_ = true;
  return chainresult::done;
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

errnum dmslot::storerecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.error() != 0) return ctx.error();
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (sequence == 0) {
    sequence = ++lastSequence_;
  } else if (sequence > lastSequence_) {
    lastSequence_ = sequence;
  }
  rec.setsequence(sequence);
  recptr out;
  if (const errnum e = writechunks(ctx, rec.image.data(), static_cast<std::int32_t>(rec.image.size()),
                                   true, out, chunkTagRecord, -1, 0);
      e != 0)
    return e;
  ++records_;
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (records_ == 1 || L > largest_) largest_ = L;
  headerChanged_ = true;
  rec.address = out;
  return 0;
}

errnum dmslot::checkunique(dataContext& ctx, const dmrecord& rec, bool inserting) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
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
    const dmIndexResult fr = ix.find(ctx, key, found);
    if (fr == dmIndexResult::failed) return failed(ctx);
    const bool exact = fr == dmIndexResult::equalKey;
    if (exact && !(found == rec.address && !inserting)) return fail(ctx, errNotUnique);
  }
  if (!required.empty()) {
    rowreader r;
    if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
      return fail(ctx, errBadPointer);
    for (const std::int32_t f : required) {
      const int form = r.field(f).form;
      if (form == formNull || form == rowFormAbsent) return fail(ctx, errNullNotAllowed);
    }
  }
  return 0;
}

errnum dmslot::insertrecord(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  if (const errnum e = insertone(ctx, rec, sequence); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::insertone(dataContext& ctx, dmrecord& rec, std::uint32_t sequence) {
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.activate() != 0) return ctx.error();
  if (file_->readheader(ctx, false, true) != 0) return failed(ctx);
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
    return fail(ctx, errBadPointer);
  rec.address = recptr{};
  if (const errnum e = checkunique(ctx, rec, true); e != 0) return e;
  if (const errnum e = storerecord(ctx, rec, sequence); e != 0) return e;
  rec.keys.clear();
  std::uint8_t key[dmindex::maxKey];
  imagekeys src(*this, ctx, rec);
  for (auto& ip : indexes_) {
    if (ip->keylength() == 0) continue;
    ip->key().build(src, key);
    const int r = ip->insertkey(ctx, key, rec.address);
    if (r != stDone) return fail(ctx, r);
    rec.setheldkey(ip->id(), key, ip->keylength());
  }
  headerChanged_ = true;
  return 0;
}

// The held keys' buffers are kept from the record's previous contents and refilled,
// so that a walk reading record after record into one dmrecord does not allocate per
// record; the image is parsed once, for its check and for its keys.
dmslot::chainresult dmslot::loadrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                                       const dmindex* wanted) {
  rec.image.clear();
  rec.address = recptr{};
  const chainresult walked =
      walkchain(ctx, chunkWalk::fetch, address, chunkTagRecord, &rec.image, 0x7FFFFFFF);
  if (walked != chainresult::done) {
    rec.image.clear();
    rec.keys.clear();
    return walked;
  }
  rowreader& r = loadReader_;
  if (r.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    rec.image.clear();
    rec.keys.clear();
    return chainresult::broken;
  }
  rec.address = address;
  const std::shared_ptr<const dmkeyplan>& plan = keyplan();
  rec.keys.defer(plan, rec.image.data(), rec.image.size());
  // A key of a long value kept outside the record needs reads of the file: with one
  // among the indexed fields, every key is built now.
  bool outside = false;
  for (const int f : plan->fields()) {
    if (r.field(f).form == formOutside) {
      outside = true;
      break;
    }
  }
  const std::vector<dmkeyplan::entry>& entries = plan->entries();
  if (outside || wanted != nullptr) {
    std::uint8_t key[dmindex::maxKey];
    imagekeys src(*this, ctx, rec, r);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!outside && entries[i].index != wanted) continue;
      entries[i].key.build(src, key);
      rec.keys.setdeferred(i, key, entries[i].length);
    }
  }
  return chainresult::done;
}

const std::shared_ptr<const dmkeyplan>& dmslot::keyplan() {
  // The indexes sort by the file's order: while its stamp stays, the plan's copy of
  // it need not be compared again.
  const std::uint8_t* sameOrder =
      keyPlanOrder_ == file_->sortOrderStamp() ? file_->sortOrder() : nullptr;
  if (keyPlan_ == nullptr || !keyPlan_->madefrom(indexes_, sameOrder)) {
    keyPlan_ = std::make_shared<const dmkeyplan>(indexes_);
    keyPlanOrder_ = file_->sortOrderStamp();
  }
  return keyPlan_;
}

errnum dmslot::fetchrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                           const dmindex* wanted) {
  if (file_->multiUser() && set_->busy == 0 && noticeOtherCommits(ctx) != 0) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return ctx.error();
  }
  dmslotset::busyguard busyNow(*set_);
  rec.image.clear();
  rec.address = recptr{};
  if (ctx.error() != 0 || address.isNull()) {
    rec.keys.clear();
    if (ctx.error() != 0) return ctx.error();
    return fail(ctx, errLocateRecord);
  }
  return chainerror(ctx, loadrecord(ctx, address, rec, wanted), errBadPointer);
}

errnum dmslot::rewriterecord(dataContext& ctx, dmrecord& rec, bool moveKeys) {
  if (const errnum e = rewriteone(ctx, rec, moveKeys); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::rewriteone(dataContext& ctx, dmrecord& rec, bool moveKeys) {
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.error() != 0) return ctx.error();
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (rec.address.isNull()) return fail(ctx, errLocateRecord);
  rowreader check;
  if (check.parse(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0)
    return fail(ctx, errBadPointer);
  if (moveKeys) {
    if (rec.keys.empty()) {
      dmrecord old;
      const chainresult loaded = loadrecord(ctx, rec.address, old);
      if (const errnum e = chainerror(ctx, loaded, errLocateRecord); e != 0) return e;
      rec.keys = old.keys;
      if (rec.sequence() == 0) rec.setsequence(old.sequence());
    }
    if (const errnum e = checkunique(ctx, rec, false); e != 0) return e;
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
        if (ip->deletekey(ctx, held->data(), rec.address) == dmIndexResult::failed)
          return failed(ctx);
      }
      reinsert.push_back(ip.get());
    }
  }
  const chainresult rewritten = rewritechain(ctx, rec.address, rec.image.data(),
                                             static_cast<std::int32_t>(rec.image.size()));
  if (const errnum e = chainerror(ctx, rewritten, errLocateRecord); e != 0) return e;
  const auto L = static_cast<std::uint32_t>(rec.image.size());
  if (L > largest_) {
    largest_ = L;
    headerChanged_ = true;
  }
  for (dmindex* ix : reinsert) {
    buildkey(*ix, rec, key);
    const int r = ix->insertkey(ctx, key, rec.address);
    if (r != stDone) return fail(ctx, r);
    rec.setheldkey(ix->id(), key, ix->keylength());
  }
  return 0;
}

errnum dmslot::removerecord(dataContext& ctx, dmrecord& rec) {
  if (const errnum e = removeone(ctx, rec); e != 0) return e;
  return set_->settle(ctx);
}

errnum dmslot::removeone(dataContext& ctx, dmrecord& rec) {
  dmslotset::busyguard busyNow(*set_);
  dmslotset::rowguard rows(*set_, issystem());
  if (ctx.activate() != 0) return ctx.error();
  if (file_->readheader(ctx, false, true) != 0) return failed(ctx);
  if (const errnum e = readheader(ctx, false); e != 0) return e;
  if (rec.address.isNull()) return fail(ctx, errLocateRecord);
  dmrecord old;
  if (const errnum e = fetchrecord(ctx, rec.address, old); e != 0) return e;
  for (auto& ip : indexes_) {
    const std::vector<std::uint8_t>* held = old.heldkey(ip->id());
    if (held == nullptr) continue;
    if (ip->deletekey(ctx, held->data(), rec.address) == dmIndexResult::failed)
      return failed(ctx);
  }
  // Long values kept outside the record go with it; a damaged value chain does not
  // keep the record.
  rowreader r;
  if (r.parse(old.image.data(), static_cast<std::int32_t>(old.image.size())) == 0) {
    for (int c = 1; c <= r.columns(); ++c) {
      const rowfield f = r.field(c);
      if (f.form != formOutside) continue;
      const recptr value = recptrDecode(file_->pointerOrder(), f.data);
      if (walkchain(ctx, chunkWalk::remove, value, chunkTagValue, nullptr, 0) ==
          chainresult::failed)
        break;
    }
  }
  const chainresult removed =
      walkchain(ctx, chunkWalk::remove, rec.address, chunkTagRecord, nullptr, 0);
  if (removed == chainresult::done && records_ > 0) --records_;
  errnum e = chainerror(ctx, removed, errBadPointer);
  headerChanged_ = true;
  // The address may serve a new record later: a lock on it goes with the record.
  if (e == 0 && rec.locked == rec.address) e = releaserecord(ctx, rec);
  rec.address = recptr{};
  rec.keys.clear();
  return e;
}

namespace {

// The errors a read meets when the structure it walks is not what it expects.
bool isStructureError(errnum e) noexcept {
  return e == errBadPointer || e == errIndexDamaged || e == errSystemIndexDamaged ||
         e == errLocateRecord || e == errLocateSlotHeader || e == errBadFormat;
}

}  // namespace

dmfound dmslot::find(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                     const std::uint8_t* key, int keyLength) {
  // A find under an update of this process, inside another operation of this layer,
  // or in a file nobody else changes reads a consistent file.
  if (!file_->multiUser() || file_->writer() != nullptr || set_->busy != 0 ||
      ctx.error() != 0)
    return findOnce(ctx, mode, index, rec, key, keyLength);
  // The record to step from, kept for a second attempt.
  const dmrecord from = rec;
  const bool indexDamaged = index.damaged();
  const bool indexIncomplete = index.incomplete();
  const std::uint8_t recordDamage = recordDamage_;
  const bool headerChanged = headerChanged_;
  lockWait wait;
  for (;;) {
    const dmfound found = findOnce(ctx, mode, index, rec, key, keyLength);
    if (found != dmfound::failed || !isStructureError(ctx.error())) return found;
    // The same file as before the attempt: the damage is real.
    if (file_->unchangedelsewhere() || wait.elapsed() >= wait.limitTicks()) return found;
    index.restoreMarks(indexDamaged, indexIncomplete);
    recordDamage_ = recordDamage;
    headerChanged_ = headerChanged;
    ctx.takeError().ignore();
    rec = from;
    waitTicks(1);
    file_->forgetReads();
  }
}

dmfound dmslot::findOnce(dataContext& ctx, dmSeek mode, dmindex& index, dmrecord& rec,
                         const std::uint8_t* key, int keyLength) {
  // Another workstation's commit: header and index roots first (single-user files
  // skip this).
  if (file_->multiUser() && noticeOtherCommits(ctx) != 0) return dmfound::failed;
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return dmfound::failed;
  const int K = index.keylength();
  if (K == 0) {
    fail(ctx, errIndexDamaged).ignore();
    return dmfound::failed;
  }
  std::uint8_t k[dmindex::maxKey] = {};
  std::uint8_t entry[dmindex::maxKey] = {};
  recptr at;
  dmIndexResult st;
  switch (mode) {
    case dmSeek::first:
    case dmSeek::last:
      st = index.seekend(ctx, mode == dmSeek::last, at, entry);
      break;
    case dmSeek::next:
    case dmSeek::previous: {
      const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
      if (held != nullptr && static_cast<int>(held->size()) == K)
        std::memcpy(k, held->data(), static_cast<std::size_t>(K));
      else
        buildkey(index, rec, k);
      st = index.stepfrom(ctx, mode == dmSeek::next, k, rec.address, at, entry);
      break;
    }
    case dmSeek::atOrAfter:
    case dmSeek::lastEqual:
      if (key != nullptr)
        std::memcpy(k, key, static_cast<std::size_t>(std::clamp(keyLength, 0, K)));
      else
        buildkey(index, rec, k, true);
      st = index.seekkey(ctx, mode, k, at, entry);
      break;
    default:  // not a mode: nothing to position on
      return dmfound::noMore;
  }
  if (st == dmIndexResult::failed || ctx.error() != 0) return dmfound::failed;
  if (st == dmIndexResult::noMore) return dmfound::noMore;
  if (st == dmIndexResult::notFound) return dmfound::notFound;
  if (at.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return dmfound::notFound;
  }
  if (fetchrecord(ctx, at, rec, &index) != 0) return dmfound::failed;
  const std::vector<std::uint8_t>* held = rec.heldkey(index.id());
  if (held == nullptr || std::memcmp(held->data(), entry, static_cast<std::size_t>(K)) != 0) {
    index.markdamaged(true, false);
    fail(ctx, errIndexDamaged).ignore();
    return dmfound::failed;
  }
  return st == dmIndexResult::equalKey ? dmfound::equalKey : dmfound::record;
}

// ---------------------------------------------------------------------------------
// Long values

errnum dmslot::storevalue(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                          recptr& out) {
  dmslotset::busyguard busyNow(*set_);
  return writechunks(ctx, data, length, true, out, chunkTagValue, -1, 0);
}

errnum dmslot::fetchvalue(dataContext& ctx, const recptr& address, std::vector<std::uint8_t>& out,
                          std::int32_t limit) {
  dmslotset::busyguard busyNow(*set_);
  out.clear();
  const chainresult walked =
      walkchain(ctx, chunkWalk::fetch, address, chunkTagValue, &out, limit);
  return chainerror(ctx, walked, errBadPointer);
}

errnum dmslot::deletevalue(dataContext& ctx, const recptr& address) {
  dmslotset::busyguard busyNow(*set_);
  const chainresult walked =
      walkchain(ctx, chunkWalk::remove, address, chunkTagValue, nullptr, 0);
  return chainerror(ctx, walked, errBadPointer);
}

// ---------------------------------------------------------------------------------
// Indexes of the slot

errnum dmslot::createindex(dataContext& ctx, const dmkey& key, std::uint8_t flag,
                           const std::string& name, std::int32_t id) {
  dmslotset::busyguard busyNow(*set_);
  if (ctx.error() != 0) return ctx.error();
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return fail(ctx, errSystemIndexDamaged);
  if (const errnum e = is->readheader(ctx, false); e != 0) return e;
  if (id == 0) id = static_cast<std::int32_t>(is->lastsequence() + 1);
  auto ix = std::make_unique<dmindex>(*file_, id);
  if (ix->define(key, flag) != 0) return fail(ctx, errIndexDamaged);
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
  w.addnull(codeDateTime);
  w.addnull(codeDateTime);
  if (name.empty())
    w.addnull(codeText);
  else
    w.addtext(name);
  dmrecord row;
  row.image = w.finish();
  if (is->insertrecord(ctx, row, static_cast<std::uint32_t>(id)) != 0) {
    // A damaged index of #INDEXES is a damaged system index.
    if (ctx.error() == errIndexDamaged) ctx.setError(errSystemIndexDamaged, true);
    return ctx.error();
  }
  ix->clearchanged();
  indexes_.push_back(std::move(ix));
  indexRows_.push_back(row.address);
  indexSetChanged_ = true;
  headerChanged_ = true;
  if (id == sysIndexIndexesBySlot &&
      file_->setheaderpointer(ctx, dmHeaderPointer::index4002Row, row.address) != 0)
    return failed(ctx);
  return 0;
}

errnum dmslot::openindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return fail(ctx, errSystemIndexDamaged);
  dmindex* bySlot = is->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) return fail(ctx, errSystemIndexDamaged);
  valuekeys src;
  std::vector<std::uint8_t> v = be32(static_cast<std::uint32_t>(number_));
  src.values[HI2] = v;
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  dmfound st = is->find(ctx, dmSeek::atOrAfter, *bySlot, row, key, bySlot->keylength());
  std::int64_t guard = 0;
  while (st == dmfound::record || st == dmfound::equalKey) {
    if (++guard > 100000) return fail(ctx, errSystemIndexDamaged);
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return fail(ctx, errBadPointer);
    if (r.integer(HI2) != number_) break;
    const std::int32_t id = static_cast<std::int32_t>(row.sequence());
    if (index(id) == nullptr) {
      auto ix = std::make_unique<dmindex>(*file_, id);
      const rowfield h = r.field(HI4);
      const rowfield d = r.field(HI5);
      if (ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                   d.data != nullptr ? d.length : 0) != 0)
        return failed(ctx);
      indexes_.push_back(std::move(ix));
      indexRows_.push_back(row.address);
    }
    st = is->find(ctx, dmSeek::next, *bySlot, row);
  }
  return ctx.error();
}

errnum dmslot::saveindexes(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return 0;
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    dmindex& ix = *indexes_[i];
    if (!ix.changed()) continue;
    // The row goes into #INDEXES as another workstation may have left it.
    if (is != this) {
      if (const errnum e = is->readheader(ctx, false); e != 0) return e;
    }
    dmrecord row;
    if (const errnum e = is->fetchrecord(ctx, indexRows_[i], row); e != 0) return e;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return fail(ctx, errBadPointer);
    const rowfield f = r.field(HI4);
    std::uint8_t header[idxHeaderSize];
    ix.makeheader(header, f.data, f.data != nullptr ? f.length : 0);
    ix.clearchanged();
    if (!replaceColumns(row.image, {{HI4, encodedBinary(header, idxHeaderSize)}}))
      return fail(ctx, errBadPointer);
    if (const errnum e = is->rewriterecord(ctx, row, false); e != 0) return e;
  }
  return 0;
}

errnum dmslot::rebuildindexes(dataContext& ctx, bool checkSequence) {
  dmslotset::busyguard busyNow(*set_);
  if (file_->readOnly()) return fail(ctx, errReadOnlyFile);
  if (ctx.error() != 0) return ctx.error();
  for (auto& ip : indexes_) ip->clear(ctx).ignore();  // latched
  std::vector<recptr> all;
  if (const errnum e = eachrecord(ctx, [&](const recptr& r) {
        all.push_back(r);
        return true;
      });
      e != 0)
    return e;
  std::uint8_t key[dmindex::maxKey];
  std::set<std::uint32_t> taken;
  for (const recptr& a : all) {
    dmrecord rec;
    if (const errnum e = fetchrecord(ctx, a, rec); e != 0) return e;
    if (checkSequence) {
      const std::uint32_t seq = rec.sequence();
      if (seq == 0 || !taken.insert(seq).second) {
        std::uint32_t next = lastSequence_ + 1;
        while (next == 0 || taken.count(next) != 0) ++next;
        taken.insert(next);
        setlastsequence(next);
        rec.setsequence(next);
        if (const errnum e = rewriterecord(ctx, rec, false); e != 0) return e;
      }
    }
    for (auto& ip : indexes_) {
      buildkey(*ip, rec, key);
      const int r = ip->insertkey(ctx, key, a);
      if (r != stDone) return fail(ctx, r);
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
  if (const errnum e = eachrecord(ctx, [&](const recptr& r) {
        records.push_back(packed(r));
        return true;
      });
      e != 0) {
    problem = "a record-block chain is damaged";
    return e;
  }
  std::sort(records.begin(), records.end());
  if (std::adjacent_find(records.begin(), records.end()) != records.end()) {
    problem = "a record is filed twice";
    return fail(ctx, errBadPointer);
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
    const errnum walked = ix.walk(ctx, [&](const std::uint8_t* k, const recptr& a) {
      dmrecord rec;
      if (fetchrecord(ctx, a, rec) != 0) {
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
    if (walked != 0 || !bad.empty()) {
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
  // A wrong record count is damage the records themselves do not show.
  if (!problem.empty()) return fail(ctx, errBadPointer);
  return ctx.error();
}

errnum dmslot::freeallblocks(dataContext& ctx) {
  dmslotset::busyguard busyNow(*set_);
  for (auto& ip : indexes_) ip->clear(ctx).ignore();  // latched
  const int order = file_->pointerOrder();
  const std::int64_t budget = file_->totalblocks() + 1;
  for (int c = 0; c < shChainCount; ++c) {
    std::uint8_t* head = chains_ + recptrPackedSize * c;
    recptr b = recptrDecode(order, head);
    std::int64_t steps = 0;
    while (!b.isNull() && ++steps <= budget) {
      blockinfo bi;
      if (!readblock(ctx, b.segment, b.block, bi)) break;
      const recptr nb = recptrDecode(order, bi.image + rbNext);
      file_->freeblock(ctx, b.segment, b.block).ignore();  // latched
      --pendingBlocks_;
      b = nb;
    }
    std::memset(head, 0, recptrPackedSize);
  }
  records_ = 0;
  dataBytes_ = 0;
  headerChanged_ = true;
  return ctx.error();
}

// ---------------------------------------------------------------------------------
// dmslotset

dmslotset::dmslotset(dmfile& file) noexcept : file_(&file) {}

dmslotset::~dmslotset() = default;

dmslot* dmslotset::addslot(std::int32_t number, const std::string& name, const recptr& row) {
  slots_.insert(slots_.begin(), std::make_unique<dmslot>(*file_, *this, number, name, row));
  return slots_.front().get();
}

errnum dmslotset::newslot(dataContext& ctx, std::int32_t number, const std::string& name,
                          const recptr& row, dmslot*& out) {
  out = nullptr;
  dmslot* s = addslot(number, name, row);
  if (const errnum e = s->readheader(ctx, true); e != 0) {
    unlinkslot(s);
    return e;
  }
  out = s;
  return 0;
}

void dmslotset::unlinkslot(dmslot* slot) noexcept {
  const auto it = std::find_if(slots_.begin(), slots_.end(),
                               [slot](const std::unique_ptr<dmslot>& s) { return s.get() == slot; });
  if (it == slots_.end()) return;
  if (slot == slotsSlot_) slotsSlot_ = nullptr;
  if (slot == indexes_) indexes_ = nullptr;
  slots_.erase(it);
}

errnum dmslotset::makesystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->readOnly()) return dmslot::fail(ctx, errBadFormat);
  slotsSlot_ = addslot(slotNumberSlots,
                       engineText(txtSlotsTable) ? engineText(txtSlotsTable) : "#SLOTS", recptr{});
  slotsSlot_->headerRead_ = true;
  slotsSlot_->stamp_ = file_->generation();
  auto systemRow = [&](std::int32_t seq, const char* name, std::uint32_t last,
                       const std::vector<std::uint8_t>& definition) {
    std::uint8_t h[slotHeaderSize] = {};
    putBE32(last, h + shLastSequence);
    rowwriter w(1);
    w.addinteger(codeSequence, seq);
    w.addtext(name);
    w.addnull(codeText);
    w.addboolean(true);
    w.addvariable(codeBinary, h, slotHeaderSize);
    if (definition.empty())
      w.addnull(codeDefinition);
    else
      w.addvariable(codeDefinition, definition.data(),
                    static_cast<std::int32_t>(definition.size()));
    w.addnull(codeBinary);
    addNow(w);
    addNow(w);
    w.addnull(codeDateTime);
    w.addnull(codeBinary);
    dmrecord r;
    r.image = w.finish();
    return r;
  };
  dmrecord slotsRow = systemRow(slotNumberSlots, "#SLOTS", 512,
                                systemDefinition(slotsColumns, "HS"));
  if (const errnum e = slotsSlot_->storerecord(ctx, slotsRow, slotNumberSlots); e != 0) return e;
  slotsSlot_->row_ = slotsRow.address;
  slotsSlot_->lastSequence_ = 512;
  if (file_->setheaderpointer(ctx, dmHeaderPointer::slotsRow, slotsRow.address) != 0)
    return dmslot::failed(ctx);

  indexes_ = addslot(slotNumberIndexes, "#INDEXES", recptr{});
  indexes_->headerRead_ = true;
  indexes_->stamp_ = file_->generation();
  dmrecord indexesRow = systemRow(slotNumberIndexes, "#INDEXES", slotNumberIndexes,
                                  systemDefinition(indexesColumns, "HI"));
  if (const errnum e = slotsSlot_->storerecord(ctx, indexesRow, slotNumberIndexes); e != 0)
    return e;
  slotsSlot_->lastSequence_ = 512;
  indexes_->row_ = indexesRow.address;
  indexes_->lastSequence_ = slotNumberIndexes;
  if (file_->setheaderpointer(ctx, dmHeaderPointer::indexesRow, indexesRow.address) != 0)
    return dmslot::failed(ctx);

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
  if (indexes_->createindex(ctx, k1, idxFlagUnique, "", sysIndexIndexesBySequence) != 0 ||
      indexes_->createindex(ctx, k2, 0, "", sysIndexIndexesBySlot) != 0 ||
      slotsSlot_->createindex(ctx, k3, idxFlagUnique, "", sysIndexSlotsBySequence) != 0 ||
      slotsSlot_->createindex(ctx, k4, 0, "", sysIndexSlotsByName) != 0)
    return dmslot::fail(ctx, errBadFormat);
  indexes_->lastSequence_ = 0x4100;
  indexes_->headerChanged_ = true;
  if (const errnum e = indexes_->rebuildindexes(ctx); e != 0) return e;
  return slotsSlot_->rebuildindexes(ctx);
}

errnum dmslotset::opensystem(dataContext& ctx) {
  busyguard busyNow(*this);
  if (file_->slotsRow().isNull()) return makesystem(ctx);
  // Whatever stops the open, the file's format is damaged.
  auto badformat = [&](errnum replaces) {
    ctx.setError(replaces, true);
    return replaces;
  };
  slotsSlot_ = addslot(slotNumberSlots, "#SLOTS", file_->slotsRow());
  if (slotsSlot_->readheader(ctx, true) != 0) return badformat(errBadFormat);
  if (newslot(ctx, slotNumberIndexes, "#INDEXES", file_->indexesRow(), indexes_) != 0)
    return badformat(errBadFormat);
  const recptr r4002 = file_->index4002Row();
  if (r4002.isNull()) return badformat(errBadFormat);
  dmrecord row;
  if (indexes_->fetchrecord(ctx, r4002, row) != 0) return badformat(errBadFormat);
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
    return badformat(errBadFormat);
  auto ix = std::make_unique<dmindex>(*file_, sysIndexIndexesBySlot);
  const rowfield h = r.field(HI4);
  const rowfield d = r.field(HI5);
  if (ix->load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
               d.data != nullptr ? d.length : 0) != 0)
    return badformat(errSystemIndexDamaged);
  indexes_->indexes_.push_back(std::move(ix));
  indexes_->indexRows_.push_back(r4002);
  if (indexes_->openindexes(ctx) != 0 || slotsSlot_->openindexes(ctx) != 0) {
    if (ctx.error() == 0 || ctx.error() == errIndexDamaged)
      return badformat(errSystemIndexDamaged);
    return ctx.error();
  }
  if (slotsSlot_->index(sysIndexSlotsBySequence) == nullptr ||
      slotsSlot_->index(sysIndexSlotsByName) == nullptr ||
      indexes_->index(sysIndexIndexesBySequence) == nullptr)
    return badformat(errSystemIndexDamaged);
  return 0;
}

dmlookup dmslotset::findslot(dataContext& ctx, std::int32_t number, bool open, dmslot*& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = nullptr;
  for (const auto& s : slots_) {
    if (s->number() == number && !s->deleted) {
      if (!stillCatalogued(ctx, *s)) break;
      if (ctx.error() != 0) return dmlookup::failed;
      out = s.get();
      return dmlookup::found;
    }
  }
  if (!open || slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* bySeq = slotsSlot_->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) {
    dmslot::fail(ctx, errSystemIndexDamaged).ignore();
    return dmlookup::failed;
  }
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  dmrecord row;
  const dmfound st = slotsSlot_->find(ctx, dmSeek::atOrAfter, *bySeq, row, k.data(), 4);
  if (st == dmfound::failed) return dmlookup::failed;
  if (st != dmfound::equalKey && st != dmfound::record) return dmlookup::absent;
  if (row.sequence() != static_cast<std::uint32_t>(number)) return dmlookup::absent;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  dmslot* s = nullptr;
  if (newslot(ctx, number, r.text(HS2), row.address, s) != 0) return dmlookup::failed;
  if (s->openindexes(ctx) != 0) {
    unlinkslot(s);
    return dmlookup::failed;
  }
  out = s;
  return dmlookup::found;
}

dmlookup dmslotset::findslotbyname(dataContext& ctx, const std::string& name, bool open,
                                   dmslot*& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = nullptr;
  const std::string want = upperText(name);
  for (const auto& s : slots_) {
    if (!s->deleted && !stillCatalogued(ctx, *s)) continue;
    if (ctx.error() != 0) return dmlookup::failed;
    if (!s->deleted && upperText(s->name()) == want) {
      out = s.get();
      return dmlookup::found;
    }
  }
  if (!open || slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) {
    dmslot::fail(ctx, errSystemIndexDamaged).ignore();
    return dmlookup::failed;
  }
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::first, *byName, row);
  std::int64_t guard = 0;
  while ((st == dmfound::record || st == dmfound::equalKey) && ++guard < 1000000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      dmslot::fail(ctx, errBadPointer).ignore();
      return dmlookup::failed;
    }
    if (upperText(r.text(HS2)) == want)
      return findslot(ctx, static_cast<std::int32_t>(row.sequence()), true, out);
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
  }
  return st == dmfound::failed ? dmlookup::failed : dmlookup::absent;
}

errnum dmslotset::openslot(dataContext& caller, const std::string& name,
                           const std::vector<std::uint8_t>& definition,
                           const std::vector<dmindexdef>& indexes, dmslot*& out,
                           std::int32_t number) {
  out = nullptr;
  if (caller.error() != 0) return caller.error();
  dmslot* made = nullptr;
  const errnum result = changecatalogue(caller, [&](dataContext& ctx) {
    return createslot(ctx, name, definition, indexes, made, number);
  });
  if (result == 0) out = made;
  return result;
}

errnum dmslotset::createslot(dataContext& ctx, const std::string& name,
                             const std::vector<std::uint8_t>& definition,
                             const std::vector<dmindexdef>& indexes, dmslot*& out,
                             std::int32_t number) {
  busyguard busyNow(*this);
  out = nullptr;
  dmslot* found = nullptr;
  const dmlookup l = number != 0 ? findslot(ctx, number, true, found)
                                 : findslotbyname(ctx, name, true, found);
  if (l == dmlookup::failed) return ctx.error();
  if (l == dmlookup::found) {
    out = found;
    return 0;
  }
  const std::uint32_t seq = number != 0 ? static_cast<std::uint32_t>(number)
                                        : slotsSlot_->lastsequence() + 1;
  std::uint8_t h[slotHeaderSize] = {};
  // One connection per connected class of the definition, found by its name.
  const std::vector<std::string> connected = connectedClassNames(definition);
  for (std::size_t i = 0; i < connected.size(); ++i)
    putBE32(0xFFFFFFFFu, h + shConnections + 4 * i);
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
  w.addnull(codeDateTime);
  w.addnull(codeBinary);
  dmrecord row;
  row.image = w.finish();
  if (const errnum e = slotsSlot_->insertrecord(ctx, row, seq); e != 0) return e;
  dmslot* s = nullptr;
  if (const errnum e = newslot(ctx, static_cast<std::int32_t>(seq), name, row.address, s); e != 0)
    return e;
  undo_.push_back(catalogueundo{&ctx, s->number(), true});
  dmkey k(file_->sortOrder());
  k.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
  k.layoutforindex(false);
  if (const errnum e = s->createindex(ctx, k, idxFlagUnique, ""); e != 0) return e;
  for (std::size_t i = 0; i < connected.size(); ++i) {
    dmkey byConnection(file_->sortOrder(), 75);
    byConnection.addsegment(-2 - static_cast<int>(i), codeSequence, 0, 0, 0, false, false, false);
    byConnection.setcapacity(dmkey::maxIndexKey);
    byConnection.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
    byConnection.layoutforindex(false);
    if (const errnum e = s->createindex(ctx, byConnection, 0, ""); e != 0) return e;
  }
  for (const dmindexdef& d : indexes) {
    dmkey key(file_->sortOrder(), 75);
    for (const dmsegdef& g : d.segments)
      key.addsegment(g.field, g.code, g.fieldLength, g.length, g.start, g.casefolded,
                     g.descending, false);
    key.setcapacity(dmkey::maxIndexKey);
    key.addsegment(-1, codeSequence, 0, 0, 0, false, false, true);
    key.layoutforindex(false);
    if (const errnum e = s->createindex(ctx, key, d.flag, d.name); e != 0) return e;
  }
  out = s;
  return 0;
}

errnum dmslotset::slotnumbers(dataContext& ctx, std::vector<std::int32_t>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  if (slotsSlot_ == nullptr) return 0;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return 0;
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::first, *byName, row);
  while ((st == dmfound::record || st == dmfound::equalKey) && out.size() < 1000000) {
    out.push_back(static_cast<std::int32_t>(row.sequence()));
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
  }
  return st == dmfound::failed ? ctx.error() : errnum{0};
}

dmlookup dmslotset::slotdefinition(dataContext& ctx, std::int32_t number,
                                   std::vector<std::uint8_t>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = nullptr;
  if (const dmlookup l = findslot(ctx, number, true, s); l != dmlookup::found) return l;
  dmrecord row;
  rowreader r;
  if (s->fetchheaderrow(ctx, row, r) != 0) return dmlookup::failed;
  if (rowdefinition(ctx, r, out) != 0) return dmlookup::failed;
  return dmlookup::found;
}

errnum dmslotset::rowdefinition(dataContext& ctx, const rowreader& row,
                                std::vector<std::uint8_t>& out) {
  out.clear();
  const rowfield f = row.field(HS6);
  if (f.code != codeDefinition) return 0;  // null, default or another kind of column
  if (f.form == formVariable && f.data != nullptr) {
    out.assign(f.data, f.data + f.length);
    return 0;
  }
  if (f.form != formOutside) return 0;
  const recptr chain = recptrDecode(file_->pointerOrder(), f.data);
  if (chain.isNull()) return 0;
  return slotsSlot_->fetchvalue(ctx, chain, out);
}

errnum dmslotset::indexrows(dataContext& ctx, std::int32_t slot, std::vector<indexrow>& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  if (indexes_ == nullptr) return 0;
  dmindex* bySlot = indexes_->index(sysIndexIndexesBySlot);
  if (bySlot == nullptr) return 0;
  valuekeys src;
  src.values[HI2] = be32(static_cast<std::uint32_t>(slot));
  std::uint8_t key[dmindex::maxKey] = {};
  bySlot->key().build(src, key, false, true);
  dmrecord row;
  dmfound st = indexes_->find(ctx, dmSeek::atOrAfter, *bySlot, row, key, bySlot->keylength());
  while ((st == dmfound::record || st == dmfound::equalKey) && out.size() < 100000) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return dmslot::fail(ctx, errBadPointer);
    if (r.integer(HI2) != slot) break;
    indexrow ir;
    ir.id = static_cast<std::int32_t>(row.sequence());
    ir.name = r.text(HI9);
    const rowfield h = r.field(HI4), d = r.field(HI5);
    if (h.data != nullptr) ir.header.assign(h.data, h.data + h.length);
    if (d.data != nullptr) ir.description.assign(d.data, d.data + d.length);
    out.push_back(std::move(ir));
    st = indexes_->find(ctx, dmSeek::next, *bySlot, row);
  }
  return st == dmfound::failed ? ctx.error() : errnum{0};
}

errnum dmslotset::lookuperror(dataContext& ctx, dmlookup result, errnum absent) noexcept {
  switch (result) {
    case dmlookup::found:
      return 0;
    case dmlookup::absent:
      return dmslot::fail(ctx, absent);
    case dmlookup::failed:
      break;
  }
  return ctx.error();
}

errnum dmslotset::deleteslot(dataContext& caller, std::int32_t number) {
  if (file_->readOnly()) return dmslot::fail(caller, errReadOnlyFile);
  if (number == slotNumberSlots || number == slotNumberIndexes)
    return dmslot::fail(caller, errSystemSlotDelete);
  return changecatalogue(caller, [&](dataContext& ctx) {
    return removeslot(ctx, number);
  });
}

errnum dmslotset::removeslot(dataContext& ctx, std::int32_t number) {
  dmslot* s = nullptr;
  const dmlookup found = findslot(ctx, number, true, s);
  if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
  s->deleted = true;
  // Each step stops at the first error (the later ones would meet it latched).
  errnum e = s->freeallblocks(ctx);
  for (std::size_t i = 0; i < s->indexes_.size() && e == 0; ++i) {
    dmrecord row;
    e = indexes_->fetchrecord(ctx, s->indexRows_[i], row);
    if (e == 0) e = indexes_->removerecord(ctx, row);
  }
  dmrecord row;
  if (e == 0) e = slotsSlot_->fetchrecord(ctx, s->row(), row);
  if (e == 0) e = slotsSlot_->removerecord(ctx, row);
  unlinkslot(s);
  return ctx.error();
}

namespace {
// The #SLOTS row of a slot, through index 0x4003.
dmlookup slotrow(dmslot* slots, dataContext& ctx, std::int32_t number, dmrecord& row) {
  if (slots == nullptr) return dmlookup::absent;
  dmindex* bySeq = slots->index(sysIndexSlotsBySequence);
  if (bySeq == nullptr) return dmlookup::absent;
  std::vector<std::uint8_t> k = be32(static_cast<std::uint32_t>(number));
  const dmfound st = slots->find(ctx, dmSeek::atOrAfter, *bySeq, row, k.data(), 4);
  if (st == dmfound::failed) return dmlookup::failed;
  if ((st == dmfound::equalKey || st == dmfound::record) &&
      row.sequence() == static_cast<std::uint32_t>(number))
    return dmlookup::found;
  return dmlookup::absent;
}
}  // namespace

dmlookup dmslotset::slotname(dataContext& ctx, std::int32_t number, std::string& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out = r.text(HS2);
  return dmlookup::found;
}

dmlookup dmslotset::systemslot(dataContext& ctx, std::int32_t number, bool& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = false;
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out = r.boolean(HS4);
  return dmlookup::found;
}

dmlookup dmslotset::slottext(dataContext& ctx, std::int32_t slot, std::int32_t index,
                             std::string& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out.clear();
  dmslot* s = nullptr;
  if (const dmlookup l = findslot(ctx, slot, true, s); l != dmlookup::found) return l;
  dmindex* ix = s->index(index);
  if (ix == nullptr) return dmlookup::absent;
  // The slot's row: its header (connections) and its definition (field names).
  dmrecord row;
  rowreader r;
  if (s->fetchheaderrow(ctx, row, r) != 0) return dmlookup::failed;
  std::uint8_t header[slotHeaderSize] = {};
  const rowfield h = r.field(HS5);
  if (h.form == formVariable && h.data != nullptr)
    std::memcpy(header, h.data, static_cast<std::size_t>(std::min<std::int32_t>(h.length, slotHeaderSize)));
  std::unique_ptr<fmtdef> def;
  std::vector<std::uint8_t> blob;
  if (rowdefinition(ctx, r, blob) != 0) return dmlookup::failed;
  if (!blob.empty()) {
    try {
      errnum e = 0;
      auto parsed = std::make_unique<fmtdef>(e);
      if (e == 0 && parsed->makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) == 0)
        def = std::move(parsed);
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
      // A connected slot without a row shows no name.
      std::string name;
      if (other > 0 && slotname(ctx, other, name) == dmlookup::failed) return dmlookup::failed;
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
  return dmlookup::found;
}

dmlookup dmslotset::lookupslot(dataContext& ctx, const std::string& name, std::int32_t& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = 0;
  if (slotsSlot_ == nullptr) return dmlookup::absent;
  dmindex* byName = slotsSlot_->index(sysIndexSlotsByName);
  if (byName == nullptr) return dmlookup::absent;
  valuekeys src;
  src.values[HS2] = std::vector<std::uint8_t>(name.begin(), name.end());
  std::uint8_t key[dmindex::maxKey] = {};
  byName->key().build(src, key, false, true);
  dmrecord row;
  dmfound st = slotsSlot_->find(ctx, dmSeek::atOrAfter, *byName, row, key, byName->keylength());
  for (int guard = 0; (st == dmfound::equalKey || st == dmfound::record) && guard < 100000;
       ++guard) {
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
      dmslot::fail(ctx, errBadPointer).ignore();
      return dmlookup::failed;
    }
    if (r.text(HS2) == name) {
      out = static_cast<std::int32_t>(row.sequence());
      return dmlookup::found;
    }
    if (st != dmfound::equalKey) return dmlookup::absent;
    st = slotsSlot_->find(ctx, dmSeek::next, *byName, row);
    if (st == dmfound::record) {
      // Still within the name index's key length?
      std::uint8_t k2[dmindex::maxKey] = {};
      slotsSlot_->buildkey(*byName, row, k2, true);
      if (byName->key().compare(k2, key, false, true) != 0) return dmlookup::absent;
    }
  }
  return st == dmfound::failed ? dmlookup::failed : dmlookup::absent;
}

errnum dmslotset::userslotrow(dataContext& ctx, std::int32_t number, dmrecord& row,
                              rowreader& r) {
  if (file_->readOnly()) return dmslot::fail(ctx, errReadOnlyFile);
  const dmlookup found = slotrow(slotsSlot_, ctx, number, row);
  if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
    return dmslot::fail(ctx, errBadPointer);
  if (r.boolean(HS4) || number == slotNumberSlots || number == slotNumberIndexes)
    return dmslot::fail(ctx, errSystemSlotRename);
  return 0;
}

errnum dmslotset::setslotname(dataContext& caller, std::int32_t number, const std::string& name) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return renameslot(ctx, number, name);
  });
}

errnum dmslotset::renameslot(dataContext& ctx, std::int32_t number, const std::string& name) {
  dmrecord row;
  rowreader r;
  if (const errnum e = userslotrow(ctx, number, row, r); e != 0) return e;
  if (r.text(HS2) == name) return 0;
  rowwriter w(0);
  w.addtext(name);
  std::vector<std::uint8_t> enc = w.finish();
  enc.erase(enc.begin());
  enc.pop_back();
  if (!replaceColumns(row.image, {{HS2, enc}})) return dmslot::fail(ctx, errBadPointer);
  if (const errnum e = slotsSlot_->rewriterecord(ctx, row, true); e != 0) return e;
  undo_.push_back(catalogueundo{&ctx, number, false});
  for (const auto& s : slots_)
    if (s->number() == number) s->name_ = name;
  return 0;
}

errnum dmslotset::setuniquelock(dataContext& caller, std::int32_t number, bool lockTable) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return setlockmode(ctx, number, lockTable);
  });
}

errnum dmslotset::setlockmode(dataContext& ctx, std::int32_t number, bool lockTable) {
  dmrecord row;
  rowreader r;
  if (const errnum e = userslotrow(ctx, number, row, r); e != 0) return e;
  std::uint8_t h[slotHeaderSize];
  storedHeader(r, h);
  const std::uint8_t mode = lockTable ? 1 : 0;
  if ((h[shLockTableMode] != 0) != lockTable) {
    h[shLockTableMode] = mode;
    if (!replaceColumns(row.image, {{HS5, encodedBinary(h, slotHeaderSize)}}))
      return dmslot::fail(ctx, errBadPointer);
    if (const errnum e = slotsSlot_->rewriterecord(ctx, row, true); e != 0) return e;
    undo_.push_back(catalogueundo{&ctx, number, false});
  }
  for (const auto& s : slots_)
    if (s->number() == number && !s->deleted) s->lockMode_ = mode;
  return 0;
}

errnum dmslotset::clearindexes(dataContext& caller, std::int32_t number) {
  return changecatalogue(caller, [&](dataContext& ctx) {
    return emptyindexes(ctx, number);
  });
}

errnum dmslotset::emptyindexes(dataContext& ctx, std::int32_t number) {
  dmslot* s = nullptr;
  const dmlookup found = findslot(ctx, number, true, s);
  if (const errnum e = lookuperror(ctx, found, errBadSlotNumber); e != 0) return e;
  const dmindex* bySequence = s->sequenceindex();
  for (auto& ip : s->indexes_) {
    if (ip.get() == bySequence) continue;
    if (const errnum e = ip->clear(ctx); e != 0) return e;
  }
  return ctx.error();
}

errnum dmslotset::checkdeleteslots(dataContext& ctx, const std::vector<std::int32_t>& numbers) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  auto listed = [&](std::int32_t n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
  };
  for (const std::int32_t number : numbers) {
    if (number == slotNumberSlots || number == slotNumberIndexes)
      return dmslot::fail(ctx, errSystemSlotDelete);
    dmrecord row;
    const dmlookup found = slotrow(slotsSlot_, ctx, number, row);
    if (const errnum e = lookuperror(ctx, found, errLocateSlotHeader); e != 0) return e;
    rowreader r;
    if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0)
      return dmslot::fail(ctx, errBadPointer);
    if (r.boolean(HS4)) return dmslot::fail(ctx, errSystemSlotDelete);
    std::uint8_t h[slotHeaderSize];
    storedHeader(r, h);
    for (int i = 0; i < shConnectionCount; ++i) {
      const auto other = static_cast<std::int32_t>(getBE32(h + shConnections + 4 * i));
      // 0: no connection; -1: one still to be resolved by name, to no slot yet.
      if (other == 0 || other == -1 || other == number) continue;
      if (!listed(other)) return dmslot::fail(ctx, errSlotConnected);
    }
    for (const auto& s : slots_)
      if (s->number() == number && !s->deleted && s->inuse())
        return dmslot::fail(ctx, errSlotInUse);
  }
  return 0;
}

dmlookup dmslotset::slotinfo(dataContext& ctx, std::int32_t number, slotdescription& out) {
  noticeOtherCommits();
  busyguard busyNow(*this);
  out = slotdescription{};
  dmrecord row;
  if (const dmlookup l = slotrow(slotsSlot_, ctx, number, row); l != dmlookup::found) return l;
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return dmlookup::failed;
  }
  out.name = r.text(HS2);
  out.system = r.boolean(HS4);
  std::uint8_t h[slotHeaderSize];
  storedHeader(r, h);
  out.records = getBE32(h + shRecords);
  out.lastSequence = getBE32(h + shLastSequence);
  out.blocks = static_cast<std::int32_t>(getBE32(h + shRecordBlocks));
  out.dataBytes = getBE32(h + shDataBytes);
  out.largest = getBE32(h + shLargestRecord);
  out.lockTable = h[shLockTableMode] != 0;
  std::vector<std::uint8_t> blob;
  if (rowdefinition(ctx, r, blob) != 0) return dmlookup::failed;
  out.fields = blob.empty() ? 0 : definitionFieldCount(blob);
  if (indexrows(ctx, number, out.indexes) != 0) return dmlookup::failed;
  return dmlookup::found;
}

bool dmslotset::rereadheaders(dataContext& done, bool committed) {
  // The catalogue changes of the update: kept with it, or undone in memory.
  std::vector<catalogueundo> mine;
  for (auto it = undo_.begin(); it != undo_.end();) {
    if (it->ctx == &done) {
      mine.push_back(*it);
      it = undo_.erase(it);
    } else {
      ++it;
    }
  }
  if (committed) return false;
  bool any = false;
  std::vector<std::int32_t> readAgain;
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
    for (const auto& s : slots_) {
      if (s->number() != it->number || s->deleted) continue;
      any = true;
      if (it->created) {
        unlinkslot(s.get());  // the slot exists no more
      } else {
        s->headerChanged_ = false;
        s->indexSetChanged_ = false;
        readAgain.push_back(it->number);
      }
      break;
    }
  }
  // The update's own context may hold its error; the reads run in a fresh one, whose
  // errors are dropped: what cannot be read stays as it is.
  dataContext ctx(&file_->manager());
  for (const auto& s : slots_) {
    if (s->deleted) continue;
    for (std::size_t i = 0; i < s->indexes_.size(); ++i) {
      dmindex& ix = *s->indexes_[i];
      if (!ix.changed() || indexes_ == nullptr) continue;
      any = true;
      dmrecord row;
      if (indexes_->fetchrecord(ctx, s->indexRows_[i], row) != 0) {
        ctx.clearError();
        ix.clearchanged();
        continue;
      }
      rowreader r;
      if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) == 0) {
        const rowfield h = r.field(HI4), d = r.field(HI5);
        (void)ix.load(ctx, h.data, h.data != nullptr ? h.length : 0, d.data,
                      d.data != nullptr ? d.length : 0);
      }
      ctx.clearError();
    }
    const bool renamed =
        std::find(readAgain.begin(), readAgain.end(), s->number()) != readAgain.end();
    if (s->headerChanged_ || renamed) {
      any = true;
      s->headerChanged_ = false;
      s->indexSetChanged_ = false;
      // The row gives the name and flags the slot had before the update too.
      if (s->readheader(ctx, true) != 0) ctx.clearError();
    }
  }
  return any;
}

void dmslotset::noticeOtherCommits() {
  if (busy == 0 && file_->multiUser()) (void)file_->checkchanges();
}

std::int32_t dmslotset::settleReserve(std::int32_t cacheSlots) noexcept {
  return std::max<std::int32_t>(16, cacheSlots / 8);
}

errnum dmslotset::settle(dataContext& ctx) {
  if (busy > 0 || !ctx.isActive() || ctx.error() != 0) return ctx.error();
  const dmcache& cache = file_->manager().cache();
  if (cache.reusableCount() >= settleReserve(cache.slotCount())) return 0;
  return ctx.flush(false);
}

bool dmslotset::stillCatalogued(dataContext& ctx, dmslot& s) {
  if (!file_->multiUser() || s.issystem() || ctx.error() != 0) return true;
  if (s.headerRead_ && s.stamp_ == file_->generation()) return true;
  if (s.headerChanged_) return true;  // changed here: this process writes
  dmrecord row;
  const dmlookup l = slotrow(slotsSlot_, ctx, s.number(), row);
  if (l == dmlookup::failed) return true;
  if (l == dmlookup::absent) {
    s.deleted = true;
    return false;
  }
  rowreader r;
  if (r.parse(row.image.data(), static_cast<std::int32_t>(row.image.size())) != 0) {
    dmslot::fail(ctx, errBadPointer).ignore();
    return true;
  }
  s.name_ = r.text(HS2);
  return true;
}

errnum dmslotset::changecatalogue(dataContext& caller,
                                  const std::function<errnum(dataContext&)>& change) {
  if (file_->readOnly()) return dmslot::fail(caller, errReadOnlyFile);
  dmopcontext op;
  if (const errnum e = file_->opcontext(&caller, op); e != 0) return caller.latch(e);
  errnum e = 0;
  {
    busyguard busyNow(*this);
    e = file_->readheader(*op, false, true);
    if (e == 0 && slotsSlot_ != nullptr) e = slotsSlot_->readheader(*op, false);
    if (e == 0 && indexes_ != nullptr) e = indexes_->readheader(*op, false);
    if (e == 0) e = change(*op);
  }
  const errnum result = file_->endopcontext(op, e);
  return result == 0 ? errnum{0} : caller.latch(result);
}

errnum dmslotset::flush(dataContext& ctx) {
  // A cache commit while a row of the system tables is half rewritten: the headers
  // wait for the next commit (they are rows of those tables).
  if (busy > 0 && rowsBusy > 0) return 0;
  busyguard busyNow(*this);
  // Saving one header may change another (the system tables hold the headers as
  // rows), so repeat until nothing is left, a few rounds at most.
  for (int round = 0; round < 6; ++round) {
    bool any = false;
    for (const auto& s : slots_) {
      if (s->deleted) continue;
      for (auto& ix : s->indexes_) any = any || ix->changed();
      if (const errnum e = s->saveindexes(ctx); e != 0) return e;
    }
    for (const auto& s : slots_) {
      if (s->deleted || !s->headerChanged_) continue;
      any = true;
      if (const errnum e = s->saveheader(ctx); e != 0) return e;
    }
    if (!any) return ctx.error();
  }
  return ctx.error();
}

// ---------------------------------------------------------------------------------

dmSystemTables& slotLayerSystemTables() noexcept { return systemTables; }

dmslotset* slotsetof(dmfile& file) noexcept { return dynamic_cast<dmslotset*>(file.slots()); }


// ---------------------------------------------------------------------------------
// Record locks

dmlockanswer dmslot::lockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (ctx.error() != 0) return dmlockanswer::failed;
  if (lockMode_ != 0) {
    dmlocktab* table = file_->locktab();
    if (table == nullptr) {
      fail(ctx, errLockTable).ignore();
      return dmlockanswer::failed;
    }
    switch (table->add(ctx, record, keepLoaded)) {
      case dmLockAdd::added:
        return dmlockanswer::locked;
      case dmLockAdd::held:
        return dmlockanswer::heldElsewhere;
      case dmLockAdd::failed:
        break;
    }
    return dmlockanswer::failed;
  }
  if (lockBlock_.isNull()) {
    // The slot's record-lock block is made on first use, under the update, after
    // reading the header again (another workstation may have made it meanwhile).
    dmopcontext op;
    errnum own = file_->opcontext(&ctx, op);
    if (own != 0) {
      fail(ctx, own).ignore();
      return dmlockanswer::failed;
    }
    if (file_->beginupdate(*op, true) != 0) {
      own = op->error();
    } else if (const errnum e = readheader(*op, true); e != 0) {
      own = e;
    } else if (lockBlock_.isNull()) {
      recptr block;
      if (file_->makerecordlockblock(*op, number_, block) == 0) {
        lockBlock_ = block;
        headerChanged_ = true;
      } else {
        own = op->error();
      }
    }
    if (const errnum e = file_->endopcontext(op, own); e != 0) {
      fail(ctx, e).ignore();
      return dmlockanswer::failed;
    }
    // No block and no error: the record cannot be locked now, as if held elsewhere.
    if (lockBlock_.isNull()) return dmlockanswer::heldElsewhere;
  }
  return file_->lockrecordbyte(lockBlock_, record) ? dmlockanswer::locked
                                                   : dmlockanswer::heldElsewhere;
}

errnum dmslot::unlockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (lockMode_ != 0) {
    if (file_->locktab() != nullptr) (void)file_->locktab()->remove(ctx, record, keepLoaded);
    return ctx.error();
  }
  if (!lockBlock_.isNull()) file_->unlockrecordbyte(lockBlock_, record);
  return ctx.error();
}

bool dmslot::heldhere(const recptr& record) const noexcept {
  return std::find(lockedRecords_.begin(), lockedRecords_.end(), record) != lockedRecords_.end();
}

errnum dmslot::releaserecord(dataContext& ctx, dmrecord& rec) {
  if (rec.locked.isNull()) return ctx.error();
  const auto it = std::find(lockedRecords_.begin(), lockedRecords_.end(), rec.locked);
  if (it != lockedRecords_.end()) {
    lockedRecords_.erase(it);
    if (file_->multiUser()) {
      // An error of the unlock (the lock table) must not hide the caller's own.
      const errnum before = ctx.error();
      if (unlockrecord(ctx, rec.locked, false) != 0 && before != 0) ctx.setError(before, true);
    }
  }
  rec.locked = recptr{};
  return ctx.error();
}

errnum dmslot::readrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                          bool forUpdate, bool wait) {
  if (ctx.error() != 0) return ctx.error();
  if (address.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return 0;
  }
  if (forUpdate && !(rec.locked == address)) {
    if (file_->readOnly()) return fail(ctx, errReadOnlyFile);
    if (const errnum e = readheader(ctx, false); e != 0) return e;
    if (const errnum e = releaserecord(ctx, rec); e != 0) return e;
    if (heldhere(address)) return fail(ctx, errRecordLocked);
    if (file_->multiUser()) {
      dmlockanswer lock = lockrecord(ctx, address, false);
      if (lock == dmlockanswer::heldElsewhere && wait) {
        lockWait pause;
        while (lock == dmlockanswer::heldElsewhere && retryPause(pause))
          lock = lockrecord(ctx, address, false);
      }
      if (lock == dmlockanswer::failed) return ctx.error();
      if (lock == dmlockanswer::heldElsewhere) return fail(ctx, errSemaphoreWait);
    }
    lockedRecords_.push_back(address);
    rec.locked = address;
  }
  const errnum e = fetchrecord(ctx, address, rec);
  // A record that cannot be read loses its lock again; the read's error stays the
  // answer.
  if (e != 0 && forUpdate) return releaserecord(ctx, rec);
  return e;
}
