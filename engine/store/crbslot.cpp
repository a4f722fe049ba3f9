// The record buffer bound to a slot: reading its current record, its record lock, its
// connections and reference columns; see crb.h.
#include <algorithm>
#include <cstring>

#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmslot.h"
#include "engine/store/fmtdef.h"

// Ties a record buffer to a slot and keeps its record image, record address and record lock in
// step. Reads go through the slot layer into a dmrecord, whose image is then unpacked by
// loadimage; prepare(true) follows a good load. The lock is tracked by lockedAddress_ and
// lockOwner_, and the file's change counter is noted at each load so that lockrecord can tell
// whether the image is still current. Column helpers at the end work on the values in the buffer.
crb::crb(dmslot& slot, fmtdef* definition, std::int32_t mode, errnum& error)
    : crb(definition, false, false, error) {
  slot_ = &slot;
  mode_ = mode;
  sortTable_ = slot.file().sortOrder();
}

// The lock must go before slot_ changes, because unlockrecord releases it through the slot the
// buffer is still bound to. Binding the same slot again leaves record and lock alone.
void crb::bindslot(dataContext& ctx, dmslot* slot) {
  if (slot_ == slot) return;
  unlockrecord(ctx);
  slot_ = slot;
  sortTable_ = slot != nullptr ? slot->file().sortOrder() : nullptr;
  prepare(false);
}

errnum crb::readat(dataContext& ctx, const recptr& address, bool forUpdate) {
  if (slot_ == nullptr) return ctx.latch(errBadFileNumber);
  // A null address is not an error: the buffer is left without a record, and a plain read also
  // gives up the lock it held.
  if (address.isNull()) {
    if (!forUpdate) unlockrecord(ctx);
    prepare(false);
    return 0;
  }
  dmrecord rec;
  rec.locked = lockedAddress_;
  const errnum e = slot_->readrecord(ctx, address, rec, forUpdate, false);
  // Copied back before the error check, since the slot layer may have changed the lock even when
  // the read fails.
  lockedAddress_ = rec.locked;
  if (lockedAddress_.isNull()) lockOwner_ = nullptr;
  if (e != 0) {
    prepare(false);
    return e;
  }
  const errnum bad = loadimage(rec.image.data(), static_cast<std::int32_t>(rec.image.size()));
  if (bad != 0) {
    prepare(false);
    return ctx.latch(bad);
  }
  address_ = address;
  prepare(true);
  changeCounter_ = slot_->file().changeCounter();
  return 0;
}

// Loads a record that has already been read, so the slot is not asked again and the lock stays as
// it is. Only a null address goes through readat, which drops the lock.
errnum crb::takerecord(dataContext& ctx, const dmrecord& rec) {
  if (slot_ == nullptr) return ctx.latch(errBadFileNumber);
  if (rec.address.isNull()) return readat(ctx, rec.address, false);
  if (ctx.error() != 0) {
    prepare(false);
    return ctx.error();
  }
  const errnum bad = loadimage(rec.image.data(), static_cast<std::int32_t>(rec.image.size()));
  if (bad != 0) {
    prepare(false);
    return ctx.latch(bad);
  }
  address_ = rec.address;
  prepare(true);
  changeCounter_ = slot_->file().changeCounter();
  return 0;
}

// Reads on demand: without a slot, with a record already loaded or with no address set, it does
// nothing and answers 0.
errnum crb::loadrecord(dataContext& ctx) {
  if (ctx.error() != 0) return ctx.error();
  if (slot_ == nullptr || loaded_ || !addressSet_) return 0;
  return readat(ctx, address_, false);
}

bool crb::lockrecord(dataContext& ctx, const taskinst* owner, bool wait, bool checkChanges) {
  if (slot_ == nullptr || address_.isNull()) return true;
  if (holdslock() && lockedAddress_ == address_) return true;
  // Taken before the locking read; a buffer with changed columns does not count as loaded here.
  const bool wasLoaded = loaded_ != 0 && changed_ == 0;
  const std::uint32_t counter = changeCounter_;
  // The slot layer refuses a record another buffer of this process holds (1231) and
  // one another workstation holds (1028, after waiting when asked); the record is
  // read again with the lock, so the buffer holds what is locked.
  dmrecord rec;
  rec.locked = lockedAddress_;
  const errnum e = slot_->readrecord(ctx, address_, rec, true, wait);
  lockedAddress_ = rec.locked;
  if (e != 0) {
    lockOwner_ = lockedAddress_.isNull() ? nullptr : lockOwner_;
    return false;
  }
  lockOwner_ = owner;
  // An unchanged counter means the image in the buffer still holds: loaded at 7 and still 7, it is
  // kept; at 8 the image just read replaces it.
  if (checkChanges && wasLoaded && counter == slot_->file().changeCounter()) {
    changed_ = 0;
    return true;
  }
  if (loadimage(rec.image.data(), static_cast<std::int32_t>(rec.image.size())) != 0) {
    loaded_ = 0;
    return true;
  }
  prepare(true);
  changeCounter_ = slot_->file().changeCounter();
  return true;
}

void crb::unlockrecord(dataContext& ctx) {
  if (slot_ != nullptr && holdslock()) {
    dmrecord rec;
    rec.locked = lockedAddress_;
    slot_->releaserecord(ctx, rec).ignore();  // an unlock error stays latched in ctx
  }
  // Cleared even when the release fails, so the buffer no longer counts the lock as its own.
  lockedAddress_ = recptr();
  lockOwner_ = nullptr;
}

int crb::connectionto(const crb& other) const {
  if (slot_ == nullptr || other.slot_ == nullptr) return 0;
  for (int i = 1; i <= shConnectionCount; ++i)
    if (slot_->connection(i) == other.slot_->number()) return i;
  return 0;
}

bool crb::bindcolumnfref(int n, const fref& ref) {
  if (n < 1 || n > count_ || n > crbMaxColumns) return false;
  fval* v = columnvalue(n, true);
  if (v == nullptr) return false;
  v->setFieldRef(ref);
  return true;
}

void crb::applyinitialvalues(int n) {
  const int from = n == 0 ? 1 : n;
  const int to = n == 0 ? count_ : n;
  for (int k = from; k <= to && k <= count_; ++k) {
    // With n == 0 columns already written or changed keep their values; a column named by its
    // number gets its initial value regardless.
    if (n == 0 && (dir_[k].flags & (entToWrite | entChanged)) != 0) continue;
    fval initial;
    if (!services().notation->initialValue(*this, k, initial)) continue;
    setcolumn(k, initial);
  }
}

bool crb::isindexedcolumn(int n) const {
  return definition_ != nullptr && n >= 1 && definition_->findindexbyfield(n) > 0;
}

// On a read, count is the most bytes wanted, with 0 or less meaning up to the end, and returns the
// bytes taken. For size it returns the column's length, for write the length of the piece.
void crb::columnpiece(crbPiece mode, int n, std::int32_t offset, std::int32_t& count, bool keepSize,
                      memhandle& handle, errnum& error) {
  error = 0;
  if (n < 1 || n > count_ || offset < 0 ||
      (mode != crbPiece::write && mode != crbPiece::read && mode != crbPiece::size)) {
    error = errBadSegmentNumber;
    return;
  }
  fval value;
  getcolumn(n, value);
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  if (value.type() == ftChar || value.type() == ftBinary || value.type() == ftPacked)
    value.charData(data, length);
  if (mode == crbPiece::size) {
    count = length;
    return;
  }
  if (mode == crbPiece::read) {
    // An offset past the end gives an empty piece, not an error: with 10 bytes, offset 12 takes 0,
    // while offset 4 and count 20 take 6.
    const std::int32_t from = std::min(offset, length);
    std::int32_t take = length - from;
    if (count > 0) take = std::min(take, count);
    handle.free();
    if (!handle.resize(take)) {
      error = errOutOfMemory;
      return;
    }
    handle.setUsed(take);
    if (take > 0) std::memcpy(handle.data(), data + from, static_cast<std::size_t>(take));
    count = take;
    return;
  }
  // Write: the old bytes, the new ones at offset, the rest of the old ones when the
  // size is kept.
  const std::int32_t piece = handle.used();
  // Compared by subtraction, because offset + piece could overflow 32 bits.
  if (offset > crbUnlimitedSize - piece) {
    error = errOutOfMemory;
    return;
  }
  const std::int32_t end = offset + piece;
  // With 10 old bytes and 3 new ones at offset 4, end is 7: the total is 10 when the size is kept,
  // otherwise 7. At offset 12 the total is 15 and bytes 10 and 11 stay zero.
  const std::int32_t total = keepSize ? std::max(length, end) : std::max(end, offset);
  memhandle joined;
  if (!joined.resizeZeroed(total)) {
    error = errOutOfMemory;
    return;
  }
  joined.setUsed(total);
  if (length > 0) std::memcpy(joined.data(), data, static_cast<std::size_t>(std::min(length, total)));
  if (piece > 0) std::memcpy(joined.data() + offset, handle.data(), static_cast<std::size_t>(piece));
  const std::int32_t type = value.type() == ftEmpty ? ftChar : value.type();
  fval next;
  if (type == ftChar) next.setChars(value.charset(), joined.data(), total, value.subtype());
  else next.setCharData(type, joined.data(), total, value.subtype());
  setcolumn(n, next);
  count = piece;
}
