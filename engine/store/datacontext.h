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
// the parent, the latch, the two phase flags and the chain of bound cache blocks, and
// what the context layer (engine/context) keeps in it: the registry and task
// instance it works for (the registry owns the contexts made through it) and its
// link records (lists bound to the context). A context made by the storage layer for
// its own short operations has no registry.
//
// The context layer learns of every context made, activated and destroyed through one
// observer (dataContextObserver), which it installs while a channel is open: it makes
// a new context the active one of the current task context, and on destruction
// unlinks the context's record buffers from the variable groups. The operations that
// need the registry and its groups (the field buffers, the lock phase, field access
// and the record operations of file classes) are the context layer's, over a
// dataContext& (engine/context/contextbuffers.h, fieldaccess.h).
//
// Not thread-safe: the driver serialises all calls (driverlock.h).
#pragma once

#include <cstdint>
#include <list>

#include "engine/base/errors.h"

class dmmanager;
class dmfile;
class dataContext;
class varRegistry;
class taskinst;
class engineList;
class crb;
struct dmblock;
class dmcursor;

// What dataContext::finish does beside committing or not.
struct finishOptions {
  // The context stays busy: the record locks of its lock phase stay held.
  bool keepBusy = false;
  // The data files it wrote flush their segment files to disk.
  bool release = false;
};

// A link record: a list bound to the context under a key (the calculation evaluator
// and the SQL engine bind the list they work through; field access answers a field
// from the list's column that stands for it). The context owns its links; a link
// stays at its address until it is removed.
struct contextLink {
  engineList* list = nullptr;
  std::int32_t key = 0;
  std::int32_t value = 0;
  bool shadowed = false;  // a newer link with the same list and key exists
};

// What the context layer is told about contexts. Never throws.
class dataContextObserver {
 public:
  // A context was made (it becomes the active context of the current task context).
  virtual void contextMade(dataContext& ctx) noexcept = 0;
  // A context is being destroyed (its record buffers leave the groups; the task
  // context forgets it).
  virtual void contextDestroyed(dataContext& ctx) noexcept = 0;
  // A context was made the active one.
  virtual void contextActivated(dataContext& ctx) noexcept = 0;
  // The lock phase of a context with a registry ends (finish): its records are
  // unlocked.
  virtual void lockPhaseEnded(dataContext& ctx) noexcept = 0;

 protected:
  ~dataContextObserver() = default;
};

// Installs the observer (null: none) and answers the one installed before.
dataContextObserver* setDataContextObserver(dataContextObserver* observer) noexcept;

class dataContext {
 public:
  // All fields cleared, the given ones stored. Precondition: manager is not null.
  dataContext(dmmanager* manager, varRegistry* registry = nullptr,
              dataContext* parent = nullptr, taskinst* task = nullptr) noexcept;
  // Finishes without commit when active (the blocks it changed are dropped, its
  // update ended). Never throws.
  ~dataContext();
  dataContext(const dataContext&) = delete;
  dataContext& operator=(const dataContext&) = delete;

  dmmanager* manager() const noexcept { return manager_; }
  varRegistry* registry() const noexcept { return registry_; }
  taskinst* task() const noexcept { return task_; }
  dataContext* parent() const noexcept { return parent_; }
  // The parent is going away: buffer look-ups end at this context.
  void forgetParent() noexcept { parent_ = nullptr; }
  bool isActive() const noexcept { return active_; }
  bool isBusy() const noexcept { return busy_; }
  void setBusy(bool busy) noexcept { busy_ = busy; }

  // ---- the latch ----

  // Stores code when forced, or when nothing is latched and code is not 0 (forced 0
  // clears the latch). 27 (stContextError: "the error is latched") is never stored.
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
  [[nodiscard]] errnum finish(bool commit, finishOptions options = {});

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

  // ---- open cursors (dmcursor.h) ----
  // Head of the chain of this context's open searches; a cursor links itself at
  // the head when made and unlinks when destroyed. The context's destruction
  // detaches the cursors left (they then answer 1232 to every fetch).
  dmcursor* cursors = nullptr;

  // ---- link records ----

  // A new link at the end of the chain; an existing one with the same list and key
  // is marked shadowed. 0, or 1109 when memory runs out (out is then null).
  [[nodiscard]] errnum addLink(engineList* list, std::int32_t key, std::int32_t value,
                               contextLink*& out) noexcept;
  // The next older link with the same list and key loses its shadow mark; the link
  // is removed and freed. Null, or a link that is not this context's, is ignored.
  void removeLink(contextLink* link) noexcept;
  // Removes every link, newest first; when active, finishes without commit but keeps
  // busy.
  void releaseLinks() noexcept;
  // The newest and the oldest link (null: none).
  contextLink* newestLink() noexcept { return links_.empty() ? nullptr : &links_.back(); }
  contextLink* oldestLink() noexcept { return links_.empty() ? nullptr : &links_.front(); }
  // Every link, oldest first.
  const std::list<contextLink>& links() const noexcept { return links_; }

  // True when busy and the buffer's mode is 0 (read/write).
  bool isBusyFor(const crb& buffer) const noexcept;

 private:
  dmmanager* manager_;
  varRegistry* registry_;
  dataContext* parent_;
  taskinst* task_;
  std::list<contextLink> links_;  // oldest first
  bool busy_ = false;
  bool active_ = false;
  errnum error_ = 0;
};

// The scope of a look whose failure is not the operation's own: when the context's
// latch was clear at the start, what the look latched is dropped at the end. For a
// walk over every class of a registry (for a name, a buffer, a flag) that meets a
// class whose slot cannot be opened: the class is passed over, and whoever reads it
// meets its error again. A null context is left alone.
class passOverErrors {
 public:
  explicit passOverErrors(dataContext* ctx) noexcept
      : ctx_(ctx != nullptr && ctx->error() == 0 ? ctx : nullptr) {}
  ~passOverErrors() {
    if (ctx_ != nullptr) ctx_->clearError();
  }
  passOverErrors(const passOverErrors&) = delete;
  passOverErrors& operator=(const passOverErrors&) = delete;

 private:
  dataContext* ctx_;
};
