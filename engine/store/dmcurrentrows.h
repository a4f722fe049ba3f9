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

 protected:
  ~dmcurrentrows() = default;
};

// Installs the implementation (null: none) and answers the one installed before.
dmcurrentrows* setCurrentRows(dmcurrentrows* rows) noexcept;
// The one installed, or null.
dmcurrentrows* currentRows() noexcept;
