// The record buffers of a data context's fields and its record-lock phase: the part of
// a data context (engine/store/datacontext.h) that needs the registry it works for
// and the registry's variable groups (varregistry.h, vargroup.h).
//
// A field's record buffer is found through the group of its scope and kind: the
// group's buffer of this context, else one a parent context holds, else (where the
// look-up may make one) a new one. A context without a registry (one the storage layer
// made for its own short operations) has no field buffers: the look-ups answer false
// and the lock phase has nothing to lock.
//
// getFieldBuffer, beginUpdate and beginField make the context the active one of the
// current task context.
//
// Not thread-safe: the driver serialises all calls (driverlock.h).
#pragma once

#include <cstdint>

#include "engine/base/errors.h"

class crb;
class dataContext;
class dmfileref;
class fref;
struct frefscope;

// How a field's record buffer is reached (getFieldBuffer, varGroup::getInstance).
struct fieldBufferUse {
  // The buffer's current record is read from the file.
  bool load = false;
  // A read/write or file buffer that a parent context holds is copied into this one.
  bool copy = false;
  // A buffer marked for reloading is taken as it is.
  bool noReload = false;
};

// The buffer of the group (scope, kind) for the context, made when neither it nor a
// parent holds one; file null means the group's data file. A buffer marked for
// reloading is bound again unless use.noReload. True with out set, or false (out null)
// when there is no such group or buffer, or reading it failed (the error is latched in
// the context).
bool getFieldBuffer(dataContext& ctx, const frefscope& scope, dmfileref* file, std::int32_t kind,
                    crb*& out, fieldBufferUse use);
// The buffer of the group (scope, kind) that the context or a parent holds; never
// makes one.
bool findFieldBuffer(dataContext& ctx, const frefscope& scope, dmfileref* file, std::int32_t kind,
                     crb*& out, bool noReload);
// False: the driver carries no list buffers (the list buffer kind raises the stub
// error).
bool listBufferFor(dataContext& ctx, const frefscope& scope, std::int32_t kind);
// The slot number of the group's buffer (0: none, or it reads another data file).
std::int32_t slotNumberOf(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                          dmfileref* file);
// The access mode of the field's group (the class's own mode when no group exists).
void locateField(dataContext& ctx, const fref& ref, std::int32_t kind, std::int32_t& mode,
                 bool noAsk);
// Sets the group's mode (groupModeDelete removes the group); 0 without a group.
[[nodiscard]] errnum setGroupMode(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                  std::int32_t mode, bool lock);
// The packed address of the field's buffer's record (-1: no buffer or no address).
std::int64_t recordAddressOf(dataContext& ctx, const fref& ref);
// The length of the field's value in its buffer and its storage type (0: none).
std::int32_t fieldInfo(dataContext& ctx, const fref& ref, std::int32_t& storageType);

// ---- the record-lock phase ----

// Locks (or unlocks) the current record of every read/write buffer of the context's
// task in the registry's data files; a multi-user file holds its update semaphore while
// its lock table is changed. 0 or the first error (errSemaphoreWait when a record is
// locked by another).
[[nodiscard]] errnum lockAll(dataContext& ctx, bool lock);
// Starts the lock phase: the latched error if there is one; else the context is busy
// and every record is locked (with retry, waiting up to the settings' lock time-out
// while another holds one). On failure nothing stays locked and the context is not busy.
[[nodiscard]] errnum beginUpdate(dataContext& ctx, bool retry);
// Starts the lock phase for the one record of the field's class (copied into this
// context from a parent when needed). On failure the context is not busy.
[[nodiscard]] errnum beginField(dataContext& ctx, const fref& ref, bool retry);
