// Task instances, task contexts and execution blocks.
//
// A task instance (taskinst) is one running task of the engine: the owner of variable
// groups and data contexts. It owns an execution block (execBlock: the state of the
// commands executed for it) and a task context (taskctx: the data contexts its
// operations use and the SQL engine's per-task state). The main instance is made
// once at load (by the SQL engine's start-up, taskinst::makeMain; the caller owns it)
// and is current from then on; further instances (taskinst::spawn) inherit from it
// and belong to it: taskinst::destroy ends one early, the main instance's end ends
// the rest.
//
// Three process-wide words make things current: the current task instance (with the
// main one and the head and tail of the list of all instances), the current execution
// block and the current task context.
//
// Data contexts named by a task context belong to the channel's registry
// (varregistry.h); they are made and deleted through it. When the channel closes the
// words are forgotten (taskctx::reset).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/params.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqltaskstate.h"

class dataContext;
class dmfileref;
class execBlock;
class taskctx;

// The cached values and references of an execution block.
struct execValueBlock {
  static constexpr int size = 20;
  cachedfval values[size];
  fref refs[size];
};

class taskinst {
  struct makeKey {
    explicit makeKey() = default;
  };

 public:
  // The main instance: it has neither a parent block nor a parent task context, and
  // becomes the main and the current one. Memory for the instance itself fails with
  // std::bad_alloc; its block and task context raise the out-of-memory error.
  [[nodiscard]] static std::unique_ptr<taskinst> makeMain();
  // A further instance, owned by the main one: an execution block with the main
  // instance's block as parent and a task context. Precondition: a main instance
  // exists. Fails like makeMain.
  static taskinst& spawn();
  // Destroys an instance made by spawn. Precondition: it is alive and not the main.
  static void destroy(taskinst& instance) noexcept;

  // Appended to the list (for makeMain and spawn only).
  taskinst(makeKey, bool main);
  // The main instance first destroys every other one (in the list's order) and
  // clears the current and main words; a current non-main instance hands the current
  // role to the main one. Then the block and the task context are destroyed and the
  // instance unlinked.
  virtual ~taskinst();
  taskinst(const taskinst&) = delete;
  taskinst& operator=(const taskinst&) = delete;

  // Its block, task context and itself become current.
  void makeCurrent();
  // Iterates over all instances; a null cursor starts at the head. False at the end.
  static bool next(taskinst*& cursor) noexcept;

  execBlock& block() const noexcept { return *block_; }
  taskctx& context() const noexcept { return *context_; }
  // False only while the instance is being destroyed.
  bool hasContext() const noexcept { return context_ != nullptr && block_ != nullptr; }
  bool isMain() const noexcept;

  // The list of all instances in the order they were made (not owning).
  taskinst* nextInstance = nullptr;
  taskinst* previousInstance = nullptr;

 private:
  std::unique_ptr<execBlock> block_;
  std::unique_ptr<taskctx> context_;
  // Of the main instance: the further instances, in the order they were made.
  std::list<std::unique_ptr<taskinst>> spawned_;
};

taskinst* currentTask() noexcept;
taskinst* mainTask() noexcept;

// Makes another instance current for its life (when it is not already) and restores
// the one that was current.
class taskguard {
 public:
  explicit taskguard(taskinst* instance) noexcept;
  ~taskguard() { restore(); }
  taskguard(const taskguard&) = delete;
  taskguard& operator=(const taskguard&) = delete;
  void restore() noexcept;

 private:
  taskinst* saved_;
};

class taskctx {
 public:
  // All context words and the last scope cleared; the SQL state made.
  taskctx(taskinst& owner, taskctx* parent);
  // Frees the SQL state and releases the contexts (releaseFromRegistry).
  ~taskctx();
  // When a channel is open and contexts exist, removes the owner's groups and
  // contexts from the registry; the words are forgotten.
  void releaseFromRegistry() noexcept;
  taskctx(const taskctx&) = delete;
  taskctx& operator=(const taskctx&) = delete;

  // Becomes the current task context; makes the contexts when a channel is open and
  // there are none.
  void makeCurrent();
  // When a channel is open and there is no current context: a new context without
  // parent becomes current and default, a child of it the library context. Errors
  // are not reported (the task has no contexts until the next attempt).
  void ensureContexts() noexcept;
  // Forgets every context word (their channel was closed).
  void reset() noexcept;
  // The default context becomes current and active; the instance context is deleted
  // and forgotten.
  void dropInstanceContext() noexcept;

  taskinst& owner() const noexcept { return *owner_; }
  dataContext* current = nullptr;
  dataContext* defaultContext = nullptr;
  dataContext* instance = nullptr;
  dataContext* active = nullptr;
  dataContext* library = nullptr;
  frefscope lastScope;
  sqlTaskState& sqlState() const noexcept { return *sql_; }

 private:
  taskinst* owner_;
  std::unique_ptr<sqlTaskState> sql_;
};

taskctx* currentTaskContext() noexcept;

class execBlock {
 public:
  // The three flags and the default data file come from the parent when given.
  execBlock(taskinst& owner, const execBlock* parent);
  ~execBlock();
  execBlock(const execBlock&) = delete;
  execBlock& operator=(const execBlock&) = delete;
  void makeCurrent() noexcept;

  taskinst& owner() const noexcept { return *owner_; }
  std::uint8_t bytes[3] = {};
  std::uint8_t breakAllowed = 1;
  std::uint8_t releaseOnFinish = 1;
  std::uint8_t waitForLocks = 1;
  std::uint8_t flagByte = 0;
  fref refs[4];  // refs[2] is the current field reference
  std::int32_t words[4] = {};
  memPtr<std::uint8_t> searchConditions;  // a condition buffer under construction
  std::unique_ptr<parmrec> parameter;
  dmfileref* defaultDataFile = nullptr;
  std::int16_t word16 = 0;
  std::uint8_t byte8 = 0;
  std::unique_ptr<execValueBlock> values;
  shortstr name{255, csAnsi};
  memPtr<std::uint8_t> extra;

 private:
  taskinst* owner_;
};

execBlock* currentExecBlock() noexcept;
