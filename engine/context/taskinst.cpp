// Task instances, task contexts and execution blocks; see taskinst.h.
#include "engine/context/taskinst.h"

#include "engine/base/errors.h"
#include "engine/base/stubs.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/store/datacontext.h"
#include "platform/scopeguard/scopeguard.h"

namespace {
// Keeps a linked list of task instances and the process-wide words for the current instance,
// execution block and task context. The main instance has to exist before spawn, because it owns
// the further ones and hands its flags and default data file to their blocks. Making an instance
// current switches the block, then the task context, which fetches its data contexts from the
// registry when a channel is open, and last the instance word. Destructors clear the words that
// name the dying object and unlink the instance.
taskinst* currentInst = nullptr;
taskinst* mainInst = nullptr;
taskinst* headInst = nullptr;
taskinst* tailInst = nullptr;
execBlock* currentBlock = nullptr;
taskctx* currentCtx = nullptr;
}  // namespace

taskinst* currentTask() noexcept { return currentInst; }
taskinst* mainTask() noexcept { return mainInst; }
taskctx* currentTaskContext() noexcept { return currentCtx; }
execBlock* currentExecBlock() noexcept { return currentBlock; }

std::unique_ptr<taskinst> taskinst::makeMain() {
  return std::make_unique<taskinst>(makeKey{}, true);
}

taskinst& taskinst::spawn() {
  // The list node first: once the instance exists, nothing can fail.
  mainInst->spawned_.emplace_back();
  {
    // Until the assignment below succeeds the new node holds a null pointer; the guard takes it
    // off again if construction throws, so spawned_ keeps no empty node.
    const auto dropNode = onException([] { mainInst->spawned_.pop_back(); });
    mainInst->spawned_.back() = std::make_unique<taskinst>(makeKey{}, false);
  }
  return *mainInst->spawned_.back();
}

void taskinst::destroy(taskinst& instance) noexcept {
  if (mainInst == nullptr) return;
  // Searched by address: erasing the node runs the destructor, and an instance that is not in the
  // list, such as the main one, is left alone.
  std::list<std::unique_ptr<taskinst>>& owned = mainInst->spawned_;
  for (auto it = owned.begin(); it != owned.end(); ++it) {
    if (it->get() == &instance) {
      owned.erase(it);
      return;
    }
  }
}

taskinst::taskinst(makeKey, bool main) {
  previousInstance = tailInst;
  if (tailInst != nullptr) tailInst->nextInstance = this;
  tailInst = this;
  if (headInst == nullptr) headInst = this;
  try {
    const execBlock* parentBlock = main || mainInst == nullptr ? nullptr : &mainInst->block();
    block_ = std::make_unique<execBlock>(*this, parentBlock);
    context_ = std::make_unique<taskctx>(*this, main || mainInst == nullptr ? nullptr : &mainInst->context());
  } catch (const std::bad_alloc&) {
    // Unlink again: the half-built instance never comes into existence.
    if (previousInstance != nullptr) previousInstance->nextInstance = nextInstance;
    else headInst = nextInstance;
    // An object whose constructor throws gets no destructor call, so the links set above have to
    // be undone here.
    tailInst = previousInstance;
    raiseOutOfMemory();
  }
  // Comes after both members are made, because makeCurrent dereferences block_ and context_.
  if (main) {
    mainInst = this;
    makeCurrent();
  }
}

taskinst::~taskinst() {
  if (this == mainInst) {
    // The further instances were made after this one and appended to the list in
    // that order: the list's order.
    while (!spawned_.empty()) spawned_.pop_front();
    // A spawned instance that was current has handed the role back to this one in the loop above,
    // so the three words are cleared after it.
    if (currentInst == this) {
      currentInst = nullptr;
      currentBlock = nullptr;
      currentCtx = nullptr;
    }
    // Stays set during the loop, since the destructors of the spawned instances use it to hand
    // over the current role.
    mainInst = nullptr;
  } else if (currentInst == this) {
    // Without a main instance the instance word is cleared here; ~execBlock and ~taskctx clear the
    // block and context words.
    if (mainInst != nullptr) mainInst->makeCurrent();
    else currentInst = nullptr;
  }
  // The groups and contexts leave the registry while the instance is still whole.
  context_->releaseFromRegistry();
  context_.reset();
  block_.reset();
  if (previousInstance != nullptr) previousInstance->nextInstance = nextInstance;
  else headInst = nextInstance;
  if (nextInstance != nullptr) nextInstance->previousInstance = previousInstance;
  else tailInst = previousInstance;
}

bool taskinst::isMain() const noexcept { return this == mainInst; }

void taskinst::makeCurrent() {
  block_->makeCurrent();
  context_->makeCurrent();
  currentInst = this;
}

// At the end the cursor is null again, so a further call starts over at the head. Step past an
// instance before destroying it, as its nextInstance is read here.
bool taskinst::next(taskinst*& cursor) noexcept {
  cursor = cursor == nullptr ? headInst : cursor->nextInstance;
  return cursor != nullptr;
}

taskguard::taskguard(taskinst* instance) noexcept : saved_(currentInst) {
  if (instance != nullptr && instance != currentInst) {
    try {
      instance->makeCurrent();
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    }
  }
}

void taskguard::restore() noexcept {
  if (saved_ != nullptr && saved_ != currentInst) {
    try {
      saved_->makeCurrent();
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    }
  }
}

// ---------------------------------------------------------------------------------

taskctx::taskctx(taskinst& owner, taskctx*) : owner_(&owner), sql_(std::make_unique<sqlTaskState>()) {}

taskctx::~taskctx() {
  if (sql_) sql_->clearAll();
  sql_.reset();
  // After ~taskinst has released the contexts, defaultContext is null and this call merely clears
  // the words again.
  releaseFromRegistry();
  if (currentCtx == this) currentCtx = nullptr;
}

void taskctx::releaseFromRegistry() noexcept {
  if (varRegistry* r = currentChannel(); r != nullptr && defaultContext != nullptr)
    r->removeInstanceGroups(owner_);
  reset();
}

void taskctx::makeCurrent() {
  currentCtx = this;
  if (currentChannel() != nullptr && current == nullptr) ensureContexts();
}

void taskctx::ensureContexts() noexcept {
  varRegistry* r = currentChannel();
  if (r == nullptr || current != nullptr) return;
  dataContext* def = nullptr;
  // On failure the words stay null, so the next makeCurrent with an open channel tries again.
  if (r->newContext(def, owner_, nullptr) != 0) return;
  current = def;
  defaultContext = def;
  active = def;
  dataContext* lib = nullptr;
  if (r->newContext(lib, owner_, def) == 0) library = lib;
  active = def;
}

void taskctx::reset() noexcept {
  current = nullptr;
  defaultContext = nullptr;
  instance = nullptr;
  active = nullptr;
  library = nullptr;
}

void taskctx::dropInstanceContext() noexcept {
  // Both words leave the instance context before it is deleted, so neither goes on naming it.
  current = defaultContext;
  active = defaultContext;
  if (instance != nullptr) {
    if (varRegistry* r = currentChannel()) r->deleteContext(instance);
    instance = nullptr;
  }
}

// ---------------------------------------------------------------------------------

execBlock::execBlock(taskinst& owner, const execBlock* parent)
    : values(std::make_unique<execValueBlock>()), owner_(&owner) {
  // Copied once at construction: later changes to the parent's flags do not reach this block.
  if (parent != nullptr) {
    breakAllowed = parent->breakAllowed;
    releaseOnFinish = parent->releaseOnFinish;
    waitForLocks = parent->waitForLocks;
    defaultDataFile = parent->defaultDataFile;
  }
}

execBlock::~execBlock() {
  if (currentBlock == this) currentBlock = nullptr;
}

void execBlock::makeCurrent() noexcept { currentBlock = this; }
