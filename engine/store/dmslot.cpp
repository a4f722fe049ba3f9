// Slots: the record in memory, a slot's construction and its header; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>

#include "engine/store/datacontext.h"
#include "engine/store/dmconnections.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslotset.h"

#include "engine/store/dmslotrows.h"

using namespace dmslotrows;

// ---------------------------------------------------------------------------------
// dmrecord

void dmrecord::setsequence(std::uint32_t seq) {
  // An empty image first becomes a zero-length first column followed by the end marker, so the
  // widening below always has a length byte to work from.
  if (image.empty()) image = {0, imageEndMarker};
  // The first byte is the length of the first column. A column shorter than four bytes is padded
  // with zeros after its existing bytes, and the later columns move up: length 1 inserts 3 bytes
  // at offset 2, and {0, end} becomes {4, 0, 0, 0, 0, end}. Without this the write below would run
  // over the next column.
  if (image[0] < 4) {
    const std::size_t add = 4 - image[0];
    image.insert(image.begin() + 1 + image[0], add, 0);
    image[0] = 4;
  }
  putBE32(seq, image.data() + 1);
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

// Linear search by index id; null when the slot holds no such index.
dmindex* dmslot::index(std::int32_t id) noexcept {
  for (auto& i : indexes_)
    if (i->id() == id) return i.get();
  return nullptr;
}

// The sequence-number index is recognised by its key alone: exactly one segment, whose field is
// -1. Null when no index has that form.
dmindex* dmslot::sequenceindex() noexcept {
  for (auto& i : indexes_)
    if (i->key().count() == 1 && i->key().segment(1).field == -1) return i.get();
  return nullptr;
}

void dmslot::loadheader(const std::uint8_t* hs5, int length) {
  // Zeroed first, so a null or short stored header reads as zeros in whatever it lacks; a longer
  // one is cut at slotHeaderSize.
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
    // chains_ keeps the packed form of the header, so each head is decoded only to check it. A cut
    // head is zeroed in memory here and reaches the stored row when foldheader next copies
    // chains_.
    const recptr p = recptrDecode(file_->pointerOrder(), chains_ + recptrPackedSize * c);
    if (!p.isNull() && !file_->validpointer(p))
      std::memset(chains_ + recptrPackedSize * c, 0, recptrPackedSize);
  }
  pendingBlocks_ = 0;
}

// Writes the fields held in memory over h, which the caller has filled with the stored header;
// bytes not written here keep their stored values.
void dmslot::foldheader(std::uint8_t* h) {
  putBE32(records_, h + shRecords);
  if (pendingBlocks_ != 0) {
    // The block count is kept as a difference and applied to the stored number: 10 stored with -3
    // pending gives 7, and 2 with -3 gives 0. A negative stored count is left alone, and the
    // difference is dropped either way so that it is not applied twice.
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
  // However many index changes came before, the stamp rises by one per fold. reloadindexes
  // compares it to see that the set of indexes differs from the one held.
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

// Only a broken chain takes the caller's error code; for a failed walk the context's own error is
// returned.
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
  // A slot's header is itself a record of the slots slot, found through row_; without either there
  // is nothing to read.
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
  // Unsaved header changes win even over force, since loadheader would overwrite them.
  if (headerChanged_) return 0;
  // Read before: the file changed since (another workstation, or a dropped update).
  const bool again = headerRead_;
  // Taken before loadheader replaces indexStamp_, so that reloadindexes can compare the old stamp
  // with the new.
  const std::uint32_t heldStamp = indexStamp_;
  dmrecord row;
  rowreader r;
  if (const errnum e = fetchheaderrow(ctx, row, r); e != 0) return e;
  // The row's sequence number must be the slot's number; this catches a row_ that leads to another
  // slot's header.
  if (row.sequence() != static_cast<std::uint32_t>(number_)) return fail(ctx, errLocateSlotHeader);
  const rowfield f = r.field(HS5);
  loadheader(f.data, f.data != nullptr ? f.length : 0);
  if (!issystem()) name_ = r.text(HS2);
  stamp_ = file_->generation();
  headerRead_ = true;
  if (const errnum e = resolveconnections(ctx); e != 0) return e;
  // Indexes are reloaded only on a repeated read; a first read leaves them untouched.
  return again ? reloadindexes(ctx, heldStamp) : errnum{0};
}

errnum dmslot::reloadindexes(dataContext& ctx, std::uint32_t heldStamp) {
  dmslot* is = set_->indexesslot();
  if (is == nullptr) return 0;
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    dmindex& ix = *indexes_[i];
    if (ix.changed()) continue;  // changed here: local changes win
    dmrecord row;
    // indexRows_ runs parallel to indexes_: entry i locates the row of index i, so both must be
    // changed together.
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
  // Reloading refreshes the indexes already held, but cannot add one; a changed stamp therefore
  // goes on to openindexes. With no indexes held, nothing is opened here.
  if (indexStamp_ != heldStamp && !indexes_.empty()) return openindexes(ctx);
  return 0;
}

errnum dmslot::noticeOtherCommits(dataContext& ctx) {
  set_->noticeOtherCommits();
  // The common case ends here: a header read at the file's present generation needs no further
  // work.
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
  // Starting from the stored bytes matters: foldheader needs the stored block count and leaves the
  // fields it does not know as they were.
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
  // Only the first call marks the header changed. The flag stays in memory until saveheader writes
  // it.
  if (!recordDamage_) {
    recordDamage_ = 1;
    headerChanged_ = true;
  }
}
