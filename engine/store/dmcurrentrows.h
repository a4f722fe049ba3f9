// dmcurrentrows: where a search makes its current records the data context's current
// ones. A search reads each file into a record of its own (dmrecview.h); a calculation
// in a condition, and the search's caller, read fields through the data context's
// record buffers instead. The context layer, which knows which record buffers of a
// context belong to a file's slot, implements this and installs it; without one (a
// program of the store alone) making current does nothing.
//
// Not thread-safe.
#pragma once

#include <cstdint>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"

class dataContext;
class dmslot;
struct dmrecord;

class dmcurrentrows {
 public:
  // Makes `record` (a record of the slot as the search holds it: read under the hold
  // of the update semaphore the caller keeps, or a sorted result's copy; null: none,
  // the buffers then hold no record) current in every record buffer of the context
  // bound to the slot: each takes its image, unless it holds that very image already;
  // a buffer the context is busy with keeps the record it holds when it is the same
  // one, else reads it at its address, locking it. With parents, also the records that its connection values name become current
  // in the buffers of the connected files. 0 or the error (a failed lock stops).
  virtual errnum makecurrent(dataContext& ctx, dmslot& slot, const dmrecord* record, bool parents) = 0;

  // A steady stretch, from beginsteady to the matching endsteady (they nest): the
  // caller reads rows and does nothing else with the contexts (no statement of a
  // client runs in between), so the record buffers that follow a slot stay the same
  // ones unless the registry of buffers itself makes or frees one. An implementation
  // may then look them up once and keep them for the stretch instead of looking them
  // up again for every row (a join of millions of rows makes each one current).
  virtual void beginsteady() noexcept {}
  virtual void endsteady() noexcept {}

 protected:
  ~dmcurrentrows() = default;
};

// A steady stretch (dmcurrentrows::beginsteady) of the installed implementation for
// the guard's life.
class steadyCurrentRows {
 public:
  steadyCurrentRows() noexcept;
  ~steadyCurrentRows();
  steadyCurrentRows(const steadyCurrentRows&) = delete;
  steadyCurrentRows& operator=(const steadyCurrentRows&) = delete;

 private:
  dmcurrentrows* rows_;
};

// Installs the implementation (null: none) and answers the one installed before.
dmcurrentrows* setCurrentRows(dmcurrentrows* rows) noexcept;
// The one installed, or null.
dmcurrentrows* currentRows() noexcept;
