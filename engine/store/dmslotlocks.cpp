// Record locks of a slot; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>

#include "engine/base/diskfile.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmrowimage.h"

// ---------------------------------------------------------------------------------
// Record locks

dmlockanswer dmslot::lockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (ctx.error() != 0) return dmlockanswer::failed;
  // With a lock mode set, locks are entries in the file's lock table; otherwise each is a byte
  // lock reached through the slot's lock block.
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
    // The block is made in an operation context of its own. Whatever fails is collected in own and
    // handed to endopcontext, which is called on each path once the context exists.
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
      // Tested again because readheader may just have brought in a block made elsewhere; a second
      // one must not replace it.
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

// Counterpart of lockrecord, choosing the same way by lockMode_. Without a lock block no byte lock
// was taken, so there is nothing to undo. The result is the context's error, which may be older
// than this call.
errnum dmslot::unlockrecord(dataContext& ctx, const recptr& record, bool keepLoaded) {
  if (lockMode_ != 0) {
    if (file_->locktab() != nullptr) file_->locktab()->remove(ctx, record, keepLoaded).ignore();
    return ctx.error();
  }
  if (!lockBlock_.isNull()) file_->unlockrecordbyte(lockBlock_, record);
  return ctx.error();
}

// Knows only the locks taken through this slot object, not those of other workstations.
bool dmslot::heldhere(const recptr& record) const noexcept {
  return std::find(lockedRecords_.begin(), lockedRecords_.end(), record) != lockedRecords_.end();
}

// Gives up the lock noted in rec.locked, if there is one. A repeated call does nothing, since the
// field is null afterwards.
errnum dmslot::releaserecord(dataContext& ctx, dmrecord& rec) {
  if (rec.locked.isNull()) return ctx.error();
  const auto it = std::find(lockedRecords_.begin(), lockedRecords_.end(), rec.locked);
  if (it != lockedRecords_.end()) {
    lockedRecords_.erase(it);
    if (file_->multiUser()) {
      // An error of the unlock (the lock table) must not hide the caller's own.
      const errnum before = ctx.error();
      // unlockrecord also returns an error that was there before, so before is put back only if it
      // was not 0.
      if (unlockrecord(ctx, rec.locked, false) != 0 && before != 0) ctx.setError(before, true);
    }
  }
  rec.locked = recptr{};
  return ctx.error();
}

// Reads a record, first locking it if forUpdate is set. A null address is no error: it yields an
// empty record.
errnum dmslot::readrecord(dataContext& ctx, const recptr& address, dmrecord& rec,
                          bool forUpdate, bool wait) {
  if (ctx.error() != 0) return ctx.error();
  if (address.isNull()) {
    rec.image.clear();
    rec.keys.clear();
    rec.address = recptr{};
    return 0;
  }
  // A record that already holds the lock on this address goes straight to the read.
  if (forUpdate && !(rec.locked == address)) {
    if (file_->readOnly()) return fail(ctx, errReadOnlyFile);
    if (const errnum e = readheader(ctx, false); e != 0) return e;
    // A dmrecord holds one lock at a time, so the one on its previous address goes first.
    if (const errnum e = releaserecord(ctx, rec); e != 0) return e;
    // Another dmrecord of this slot has the lock; this fails at once, even with wait set.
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
    // Noted in single-user mode too, where no lock is taken in the file, so that heldhere works
    // there as well. releaserecord needs both the list entry and rec.locked.
    lockedRecords_.push_back(address);
    rec.locked = address;
  }
  // On failure with forUpdate, a lock held since before this call is released as well.
  const errnum e = fetchrecord(ctx, address, rec);
  // A record that cannot be read loses its lock again; the read's error stays the
  // answer.
  if (e != 0 && forUpdate) return releaserecord(ctx, rec);
  return e;
}
