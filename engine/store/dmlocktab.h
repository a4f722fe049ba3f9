// dmlocktab: the record-lock table of a data file, kept in the file itself.
//
// Records of a slot in lock-table mode (slot header byte 32 nonzero) are locked by
// putting their id (dmformat.h recordId) into this table; other workstations see the
// entry and keep off. Entries outlive a crashed workstation; the table is emptied
// when a workstation opens the file and finds that nobody else has it open.
//
// On disk (dmformat.h, "Lock blocks"): one string of BE32 words over a chain of 0xFA
// blocks, 126 words per block in bytes 0-503, the packed next pointer at 506-509.
// Word 0 is the number of ids n; words 1..n the ids in increasing order
// (recordIdBefore). Byte 0 of the first block is the table's lock byte: holding it
// owns the table between a load and a save.
//
// In memory: the image of the words, n + 1 words used.
//
// The file is untrusted: a count that needs more blocks than the file has, or a
// chain that ends early or leaves the file, gives 1284 "Error in maintaining the
// table of record locks" before anything is read past what the blocks hold.
//
// Errors: 1028 when the lock byte is held elsewhere; 1284 as above; 1109 when memory
// runs out; disk errors as diskfile.h gives them (1002 for writes that do not reach
// the disk). Every operation that runs in a context latches the error it answers
// there; add answers a table in use elsewhere, or a record locked already, as an
// outcome of its own.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/byteorder.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"

class dataContext;
class dmfile;

// What dmlocktab::add came to. failed: an error was latched in the context.
enum class dmLockAdd {
  added,  // the id is in the table now
  held,   // the id was there already, or the table is in use elsewhere (1028)
  failed,
};

class dmlocktab {
 public:
  // Not loaded, not changed, no image.
  dmlocktab(dmfile& file, const recptr& first) noexcept;
  // Frees the image and lets go of the lock byte when still held.
  ~dmlocktab();
  dmlocktab(const dmlocktab&) = delete;
  dmlocktab& operator=(const dmlocktab&) = delete;

  // Empties the table: an image of one block with n = 0, saved. Takes the lock byte
  // for the save (1028 when it is held elsewhere).
  [[nodiscard]] errnum create(dataContext& ctx);
  // Loaded already: 0. Locks the lock byte (1028), reads the chain straight from
  // disk; on success the lock byte stays held. Changed is cleared.
  [[nodiscard]] errnum load(dataContext& ctx);
  // Not loaded: 0. When changed, writes the image over the chain (growing the chain
  // with new blocks as needed), flushing after each block. The lock byte is released
  // and loaded and changed are cleared in all cases; the first error is the answer.
  [[nodiscard]] errnum save(dataContext& ctx);
  // Adds the record's id. Without keepLoaded the table is saved.
  [[nodiscard]] dmLockAdd add(dataContext& ctx, const recptr& record, bool keepLoaded);
  // Removes the record's id (absent: nothing changes). Waits for the lock byte up to
  // the lock time-out (then 1028).
  [[nodiscard]] errnum remove(dataContext& ctx, const recptr& record, bool keepLoaded);

  // State (tests and the file's open).
  bool loaded() const noexcept { return loaded_; }
  bool changed() const noexcept { return changed_; }
  const recptr& first() const noexcept { return first_; }
  // Number of ids in the loaded image (0 when not loaded).
  std::uint32_t count() const noexcept;
  // Id i (1..count) of the loaded image.
  std::uint32_t idAt(std::uint32_t i) const noexcept;

 private:
  // The halving search of the table: found, or the index to insert at (1-based).
  std::uint32_t search(std::uint32_t id, bool& found) const noexcept;
  bool ensure(std::int64_t bytes) noexcept;
  void releaselock() noexcept;
  errnum nextblock(const recptr& current, recptr& next, bool& none);
  // The steps of load and save, answering their error without latching it.
  errnum loadtable();
  errnum savetable(dataContext& ctx);

  dmfile& file_;
  recptr first_;
  bool loaded_ = false;
  bool changed_ = false;
  bool lockHeld_ = false;
  memhandle image_;
};
