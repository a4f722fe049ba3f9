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
// need the registry and its groups (the field buffers, lockAll, beginUpdate,
// beginField, field access) are members of this class defined by the context layer
// (contextbuffers.cpp, fieldaccess.cpp there); only a program that links that layer
// may call them.
//
// Not thread-safe: the driver serialises all calls (driverlock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "engine/base/errors.h"

class dmmanager;
class dmfile;
class dataContext;
class varRegistry;
class taskinst;
class engineList;
class crb;
struct dmrecord;
class fref;
class fval;
class dmfileref;
struct frefscope;
struct dmblock;
struct ftyp;
class shortstr;
class memhandle;
class dmcursor;
enum class dmSeek : int;    // dmindex.h
enum class crbPiece : int;  // crb.h

// How a field's record buffer is reached (dataContext::getFieldBuffer,
// varGroup::getInstance).
struct fieldBufferUse {
  // The buffer's current record is read from the file.
  bool load = false;
  // A read/write or file buffer that a parent context holds is copied into this one.
  bool copy = false;
  // A buffer marked for reloading is taken as it is.
  bool noReload = false;
};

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

  // True when busy and the buffer's mode is 0 (read/write).
  bool isBusyFor(const crb& buffer) const noexcept;

  // ---- defined by the context layer (engine/context) ----

  // Record buffers for fields (contextbuffers.cpp).
  bool getFieldBuffer(const frefscope& scope, dmfileref* file, std::int32_t kind, crb*& out,
                      fieldBufferUse use);
  bool findFieldBuffer(const frefscope& scope, dmfileref* file, std::int32_t kind, crb*& out,
                       bool noReload);
  bool listBufferFor(const frefscope& scope, std::int32_t kind);
  std::int32_t slotNumberOf(const frefscope& scope, std::int32_t kind, dmfileref* file);
  void locateField(const fref& ref, std::int32_t kind, std::int32_t& mode, bool noAsk);
  [[nodiscard]] errnum setGroupMode(const frefscope& scope, std::int32_t kind, std::int32_t mode,
                                    bool lock);
  std::int64_t recordAddressOf(const fref& ref);
  std::int32_t fieldInfo(const fref& ref, std::int32_t& storageType);
  [[nodiscard]] errnum lockAll(bool lock);
  [[nodiscard]] errnum beginUpdate(bool retry);
  [[nodiscard]] errnum beginField(const fref& ref, bool retry);

  // Field access (fieldaccess.cpp).
  void getFieldValue(const fref& ref, std::int32_t type, std::uint8_t subtype, fval& out);
  // The record buffer and column getFieldValue reads a field of a file class from, so
  // that a reader of many records resolves the field once: true with `buffer` and
  // `column` set when the field is a visible column of a loaded record buffer of
  // this context; false (getFieldValue must be used) for every other reference.
  // The buffer stays the field's while the context's groups are unchanged.
  bool fieldColumn(const fref& ref, crb*& buffer, std::int16_t& column);
  fval* fieldValuePointer(const fref& ref, bool markChanged);
  void putFieldValue(const fref& ref, fval& value, bool storeMode);
  void getFieldType(const fref& ref, ftyp& out, shortstr& className);
  void keyOrFieldValue(int indexColumn, const fref& ref, fval& out);
  bool followFieldRef(const fref& ref, fref& out, bool follow);
  void bindFieldRef(const fref& ref, const fref& value);
  bool listForField(const fref& ref, engineList*& list, std::int32_t& key, std::int32_t& column);
  [[nodiscard]] errnum writeRecords(bool insert, const fref& ref, std::int32_t option);
  [[nodiscard]] errnum deleteRecord(const fref& ref, std::int32_t option);
  std::int64_t currentRecordAddress(const fref& ref, bool requireLoaded);
  [[nodiscard]] errnum reloadCurrent(const fref& ref);
  // The column piece operation (crb::columnpiece) on the field's column.
  void convertFieldColumn(crbPiece mode, const fref& ref, std::int32_t offset, std::int32_t& count,
                          bool keepSize, memhandle& handle, errnum& error);
  // The next connected class of the field's class after `kind` (0: the first) that
  // has a group for this context: true and the class, or false and 0 at the end.
  bool nextLinkedFile(const fref& ref, std::int32_t& kind);
  // The unreferenced record operations (1232 without buffer or slot, 8150 when the
  // mode is not read/write, 8142 without an index on the field's column).
  [[nodiscard]] errnum recordPosition(const fref& ref, std::int64_t& address);
  [[nodiscard]] errnum readAt(const fref& ref, std::int64_t address);
  // Without a value the first or the last record of the field's index (`end` is
  // dmSeek::first or dmSeek::last; any other seek counts as first); with a value the
  // first record whose key of the field's index is at or after it (`end` unused).
  [[nodiscard]] errnum findByIndex(const fref& ref, fval* value, dmSeek end);
  [[nodiscard]] errnum exactMatch(const fref& ref, bool& matches);
  // Steps through the index of the field's column from the buffer's record (forward
  // or back), reading each record into the buffer, while `test` answers true (an
  // empty test stops after the first record); 0 at the index's end (the buffer then
  // holds no record), or the error.
  [[nodiscard]] errnum scanByIndex(const fref& ref, bool forward,
                                   const std::function<bool(dataContext& ctx)>& test);
  // For every connection of the class: the connected class's buffer reads the record
  // whose sequence number this record stores for the connection (locked when the
  // context is busy for it).
  [[nodiscard]] errnum loadConnected(const fref& ref);
  // Inserts the record (the slot's next sequence number set first when given) or
  // writes back a changed current record.
  [[nodiscard]] errnum insertOrDelete(const fref& ref, bool insert, std::uint32_t nextSequence);
  // Changed (mode 2 always, mode 3 never), has-record, and the slot's record count.
  void recordState(const fref& ref, bool& changed, bool& hasRecord, std::uint32_t& records);
  [[nodiscard]] errnum clearCurrent(const fref& ref);
  // Positions the class's buffer on the record with this sequence number (or, with
  // orNext, the next one after it): 0 and the number found, 23 when there is none, or
  // the error (1232, 8150, or the slot layer's).
  [[nodiscard]] errnum seekSequence(const fref& ref, std::uint32_t sequence, bool orNext,
                                    std::uint32_t& found);
  // Positions the class's buffer on `rec`, a record that the slot layer read under the
  // hold of the update semaphore still held (a find cursor's current record), as
  // seekSequence would after finding it: without searching the sequence index again.
  // 0 and its sequence number, or the error.
  [[nodiscard]] errnum takeFound(const fref& ref, const dmrecord& rec, std::uint32_t& found);
  // seekSequence with orNext for a reader that goes through the records in order:
  // `last` is the record the previous call found (empty at first) and becomes the one
  // found now. When `last` is the record of sequence - 1, the sequence index steps on
  // from its position (it searches again when that position has gone); otherwise
  // it searches for `sequence`. The same answers as seekSequence.
  [[nodiscard]] errnum seekSequenceAfter(const fref& ref, std::uint32_t sequence, dmrecord& last,
                                         std::uint32_t& found);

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
