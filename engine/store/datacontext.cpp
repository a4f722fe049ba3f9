// The storage side of the data context; see datacontext.h.
#include "engine/store/datacontext.h"
#include "engine/store/dmcursor.h"

#include "engine/base/diskfile.h"
#include "engine/base/stubs.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "engine/store/crb.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"

namespace {
dataContextObserver* contextObserver = nullptr;
}  // namespace

dataContextObserver* setDataContextObserver(dataContextObserver* observer) noexcept {
  dataContextObserver* before = contextObserver;
  contextObserver = observer;
  return before;
}

dataContext::dataContext(dmmanager* manager, varRegistry* registry, dataContext* parent,
                         taskinst* task) noexcept
    : manager_(manager), registry_(registry), parent_(parent), task_(task) {
  if (contextObserver != nullptr) contextObserver->contextMade(*this);
}

dataContext::~dataContext() {
  if (active_ || busy_) {
    try {
      finish(false, {.release = true}).ignore();  // nothing to report from a destructor
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    } catch (...) {
      // Nothing may leave a destructor; finishing without commit only drops blocks.
    }
  }
  while (!links_.empty()) removeLink(&links_.back());
  detachCursors(*this);
  if (contextObserver != nullptr) contextObserver->contextDestroyed(*this);
}

errnum dataContext::addLink(engineList* list, std::int32_t key, std::int32_t value,
                            contextLink*& out) noexcept {
  out = nullptr;
  try {
    links_.emplace_back();
  } catch (const std::bad_alloc&) {
    return errOutOfMemory;
  }
  contextLink& link = links_.back();
  link.list = list;
  link.key = key;
  link.value = value;
  const auto older = std::next(links_.rbegin());
  const auto same = std::find_if(older, links_.rend(), [&](const contextLink& l) {
    return l.list == list && l.key == key && !l.shadowed;
  });
  if (same != links_.rend()) same->shadowed = true;
  out = &link;
  return 0;
}

void dataContext::removeLink(contextLink* link) noexcept {
  if (link == nullptr) return;
  // Links mostly go newest first: the search starts there.
  const auto at = std::find_if(links_.rbegin(), links_.rend(),
                               [&](const contextLink& l) { return &l == link; });
  if (at == links_.rend()) return;
  const auto same = std::find_if(std::next(at), links_.rend(), [&](const contextLink& l) {
    return l.list == link->list && l.key == link->key;
  });
  if (same != links_.rend()) same->shadowed = false;
  links_.erase(std::next(at).base());
}

void dataContext::releaseLinks() noexcept {
  while (!links_.empty()) removeLink(&links_.back());
  if (active_) {
    try {
      finish(false, {.keepBusy = true}).ignore();  // ending all work: the result is not asked
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    } catch (...) {
    }
  }
}

bool dataContext::isBusyFor(const crb& buffer) const noexcept {
  return busy_ && buffer.mode() == crbModeReadWrite;
}

void dataContext::setError(errnum code, bool force) noexcept {
  // 27 says that the error is latched already: it never replaces anything.
  if (code == stContextError) return;
  if (force || (error_ == 0 && code != 0)) error_ = code;
}

errnum dataContext::takeError() noexcept {
  const errnum e = error_;
  error_ = 0;
  return e;
}

errnum dataContext::activate() noexcept {
  if (contextObserver != nullptr) contextObserver->contextActivated(*this);
  if (error_ != 0) return error_;
  active_ = true;
  return 0;
}

errnum dataContext::finish(bool commit, finishOptions options) {
  if (active_) {
    bool failed = false;
    bool committed = false;
    if (commit && error_ == 0) {
      // Both answer the latched error; the latch decides whether to go on.
      flushSlots().ignore();
      if (error_ == 0 && manager_->commit(*this) != 0) failed = true;
      committed = !failed && error_ == 0;
    }
    manager_->discard(*this);
    bool reread = false;
    for (dmfile* f = manager_->files(); f != nullptr; f = f->next()) {
      if (f->writer() != this) continue;
      // After a failed commit the header may have been folded without reaching the
      // disk: the disk decides.
      if (f->headerChanged() || failed) {
        // The changes were dropped with the blocks: take the header as it is on disk.
        f->readheader(*this, true, false).ignore();  // a failure stays latched
        reread = true;
      }
      if (f->rereadslotheaders(*this, committed)) reread = true;
      f->endupdate(*this, options.release);
    }
    if (reread) manager_->discard(*this);
    active_ = false;
  }
  if (busy_ && !options.keepBusy) {
    // The record locks of the lock phase go (the context layer holds them).
    if (registry_ != nullptr && contextObserver != nullptr) contextObserver->lockPhaseEnded(*this);
    busy_ = false;
  }
  return takeError();
}

errnum dataContext::flush(bool flushFilesToo) {
  if (!active_) return error_;
  if (error_ == 0) {
    flushSlots().ignore();
    if (error_ == 0) manager_->commit(*this).ignore();
  }
  if (flushFilesToo) flushFiles(false);
  return error_;
}

errnum dataContext::flushSlots() {
  // The slot layer writes its changed slot headers here. With no slot layer attached
  // there are no slot headers, so there is nothing to write.
  static bool running = false;
  if (running) return 0;
  running = true;
  errnum e = 0;
  for (dmfile* f = manager_->files(); f != nullptr && e == 0; f = f->next()) {
    if (f->writer() != this) continue;
    e = f->flushslotheaders(*this);
  }
  running = false;
  return e;
}

void dataContext::flushFiles(bool all) {
  for (dmfile* f = manager_->files(); f != nullptr; f = f->next()) {
    if (!all && f->writer() != this) continue;
    for (int s = 1; s <= dmMaxSegments; ++s) {
      diskfile* d = f->segmentFile(s);
      if (d != nullptr && d->isOpen()) d->flush().ignore();
    }
  }
}
