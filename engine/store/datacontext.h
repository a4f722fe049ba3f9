// dataContext: the unit of work of the engine's data access, and its first-error latch.
//
// Every read, lock, update and commit of a data file runs in a context. A context is
// "active" while it holds an update in the data-file manager: the blocks it changes
// are bound to it in the block cache (dmcache.h) and written when it commits, and in
// multi-user files it holds the file's update semaphore (dmfile::beginupdate). It is
// "busy" while its record-lock phase runs.
//
// The latch: the first engine error (errors.h) that any layer below meets during the
// operation is stored here; the operation that met it answers the same number (latch
// stores and answers it in one step, so the two never differ), and the caller of the
// whole unit of work reads the latched number at the end (finish, takeError). The
// first error wins.
//
// This file holds the part of the context that the storage layer needs: the manager,
// the parent, the latch, the two phase flags and the chain of bound cache blocks. The
// registry, task and record-buffer side (groups, links, lockAll) is added by the
// layers that own those objects; a context made by the storage layer for its own
// short operations has no registry.
//
// Not thread-safe: the driver serialises all calls (sqlservices.h).
#pragma once

#include <cstdint>

#include "engine/base/errors.h"

class dmmanager;
class dmfile;
class varRegistry;
struct dmblock;

class dataContext {
 public:
  // All fields cleared, the given ones stored. Precondition: manager is not null.
  dataContext(dmmanager* manager, varRegistry* registry = nullptr,
              dataContext* parent = nullptr) noexcept;
  // Finishes without commit when active (the blocks it changed are dropped, its
  // update ended). Never throws.
  ~dataContext();
  dataContext(const dataContext&) = delete;
  dataContext& operator=(const dataContext&) = delete;

  dmmanager* manager() const noexcept { return manager_; }
  varRegistry* registry() const noexcept { return registry_; }
  dataContext* parent() const noexcept { return parent_; }
  bool isActive() const noexcept { return active_; }
  bool isBusy() const noexcept { return busy_; }
  void setBusy(bool busy) noexcept { busy_ = busy; }

  // ---- the latch ----

  // Stores code when forced, or when nothing is latched and code is not 0 (forced 0
  // clears the latch).
  void setError(errnum code, bool force = false) noexcept;
  // Latches code (not forced: an earlier error stays) and answers the error now
  // latched. An operation ends with `return ctx.latch(e);`.
  [[nodiscard]] errnum latch(errnum code) noexcept {
    setError(code);
    return error_;
  }
  // The latched error (0 = none).
  errnum error() const noexcept { return error_; }
  // Reads and clears the latch.
  errnum takeError() noexcept;
  void clearError() noexcept { error_ = 0; }

  // ---- phases ----

  // The latched error when there is one (nothing else happens); else sets active
  // and answers 0.
  [[nodiscard]] errnum activate() noexcept;

  // Ends the unit of work. When active:
  //   1. with commit and no latched error: the slot headers are written (flushSlots)
  //      and, still without error, the manager commits the context's blocks; else
  //      commit is off;
  //   2. the manager discards the context's blocks (written or not);
  //   3. every data file this context writes re-reads a header it changed without
  //      writing it, and ends its update (flushing its segment files to disk when
  //      `release` is set); when anything was re-read the blocks are discarded again.
  // Active is cleared; busy is cleared unless keepBusy. Returns and clears the latch.
  [[nodiscard]] errnum finish(bool commit, bool keepBusy = false, bool release = false);

  // When active and without error: flushSlots, then the manager's commit; with
  // flushFiles, the segment files this context writes go to disk. Returns the latch
  // (not cleared); an inactive context just returns it.
  [[nodiscard]] errnum flush(bool flushFilesToo);

  // Writes back the changed slot headers of the files this context writes. The slot
  // layer keeps those headers; a file without open slots has nothing to write. 0 or
  // the latched error. Guarded against re-entry (0).
  [[nodiscard]] errnum flushSlots();

  // Flushes the segment files of every open file of the manager (all) or of those
  // this context writes.
  void flushFiles(bool all);

  // ---- used by the block cache ----
  dmblock* boundBlocks = nullptr;  // head of the chain of blocks bound to this context

 private:
  dmmanager* manager_;
  varRegistry* registry_;
  dataContext* parent_;
  bool busy_ = false;
  bool active_ = false;
  errnum error_ = 0;
};
