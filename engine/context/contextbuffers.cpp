// The registry side of the data context: the record buffers of its fields, the lock
// phase and the observer that keeps the task context's words; see contextbuffers.h
// and varregistry.h.
#include "engine/context/contextbuffers.h"

#include <vector>

#include "engine/base/diskfile.h"
#include "engine/base/stubs.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"

// Finds, makes, inspects and locks the record buffers that variable groups hold for a data
// context, and keeps the task contexts' pointers right as contexts come and go. A look-up goes
// from scope and kind to a group in the registry and from there to a buffer; getFieldBuffer may
// make one, findFieldBuffer tells getInstance only to find. lockAll walks the registry's data
// files and, for each, the group buckets; beginUpdate adds retries and rollback around it. The
// observer at the end calls lockAll once more to unlock when the lock phase ends, and unlinks a
// dying context's buffers from their groups.
bool getFieldBuffer(dataContext& ctx, const frefscope& scope, dmfileref* file, std::int32_t kind,
                    crb*& out, fieldBufferUse use) {
  out = nullptr;
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  if (ctx.registry() == nullptr) return false;
  varGroup* g = ctx.registry()->findGroup(ctx, scope, kind);
  if (g == nullptr) return false;
  if (file == nullptr) file = g->dataFile;
  crb* found = nullptr;
  if (g->global) {
    // A global group keeps one row for everybody, so its first buffer is taken whatever context or
    // file was asked for.
    if (!g->buffers.empty()) found = g->buffers.front().row.get();
  } else {
    found = g->bufferOf(&ctx, file);
  }
  if (found == nullptr) {
    fref ref;
    ref.scope = scope;
    ref.setDataFile(file != nullptr ? file->file() : nullptr);
    return g->getInstance(ctx, &ref, out, use, false);
  }
  if (varGroup::buffer* entry = g->entryOf(found);
      entry != nullptr && entry->reload && !use.noReload) {
    // The owner is read before rebind, which may replace the buffer and leave found dangling. The
    // second look-up uses that owner and not ctx, so a buffer held by a parent is found again
    // under the parent.
    const dataContext* owner = found->context();
    if (g->rebind(ctx, found) != 0) return false;
    found = g->bufferOf(owner, file);
    if (found == nullptr) return false;
  }
  // A buffer without a slot has no file record behind it, so load is skipped for it. When reading
  // fails, out is still null.
  if (use.load && found->slot() != nullptr && found->loadrecord(ctx) != 0) return false;
  out = found;
  return true;
}

bool findFieldBuffer(dataContext& ctx, const frefscope& scope, dmfileref* file, std::int32_t kind,
                     crb*& out, bool noReload) {
  out = nullptr;
  if (ctx.registry() == nullptr) return false;
  varGroup* g = ctx.registry()->findGroup(ctx, scope, kind);
  if (g == nullptr) return false;
  if (file == nullptr) file = g->dataFile;
  fref ref;
  ref.scope = scope;
  ref.setDataFile(file != nullptr ? file->file() : nullptr);
  return g->getInstance(ctx, &ref, out, {.noReload = noReload}, true);
}

bool listBufferFor(dataContext&, const frefscope&, std::int32_t kind) {
  if (kind == kindListBuffer) raiseStub("smlsttype::listattrib");
  return false;
}

std::int32_t slotNumberOf(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                          dmfileref* file) {
  crb* b = nullptr;
  // Asked with noReload, so that a mere question about the number does not bind the buffer again.
  if (!findFieldBuffer(ctx, scope, file, kind, b, true) || b == nullptr || b->slot() == nullptr)
    return 0;
  // The files are compared, not the references, so two references to one file agree.
  if (file != nullptr && &b->slot()->file() != file->file()) return 0;
  return b->slot()->number();
}

void locateField(dataContext& ctx, const fref& ref, std::int32_t kind, std::int32_t& mode,
                 bool noAsk) {
  mode = groupModeVariable;
  varGroup* g =
      ctx.registry() != nullptr ? ctx.registry()->findGroup(ctx, ref.scope, kind) : nullptr;
  if (g != nullptr) {
    g->effectiveMode(ctx, mode, noAsk);
    return;
  }
  mode = classModeFor(ctx.task(), ref.scope.owner, kind);
}

errnum setGroupMode(dataContext& ctx, const frefscope& scope, std::int32_t kind, std::int32_t mode,
                    bool lock) {
  varRegistry* const registry = ctx.registry();
  if (registry == nullptr) return 0;
  varGroup* g = registry->findGroup(ctx, scope, kind);
  if (g == nullptr) return 0;
  // Handled before setMode because the group is gone afterwards; g must not be used past
  // deleteGroup.
  if (mode == groupModeDelete) {
    registry->deleteGroup(g);
    return 0;
  }
  return g->setMode(ctx, mode, lock);
}

std::int64_t recordAddressOf(dataContext& ctx, const fref& ref) {
  crb* b = nullptr;
  if (!findFieldBuffer(ctx, ref.scope, nullptr, ref.rawGroup(), b, true) || b == nullptr ||
      !b->addressset())
    return -1;
  const recptr& a = b->address();
  // Segment from bit 40, block from bit 16, position in the low 16 bits: segment 1, block 2,
  // position 3 give 1099511627776 + 131072 + 3 = 1099511758851. The cast to an unsigned 16-bit
  // value keeps the sign bits of a negative position out of the block's bits.
  return (static_cast<std::int64_t>(a.segment) << 40) | (static_cast<std::int64_t>(a.block) << 16) |
         static_cast<std::uint16_t>(a.position);
}

std::int32_t fieldInfo(dataContext& ctx, const fref& ref, std::int32_t& storageType) {
  storageType = 0;
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, ref.scope, nullptr, ref.rawGroup(), b, {.load = true}) || b == nullptr)
    return 0;
  const int n = ref.rawNumber();
  // Columns count from 1. A number outside 1 to columncount answers 0 with storageType still 0.
  if (n < 1 || n > b->columncount()) return 0;
  ftyp t;
  b->columntype(n, t, true);
  storageType = t.type;
  if (b->ispartial(n)) return b->columnstoredlength(n);
  return b->columndatalength(n);
}

errnum lockAll(dataContext& ctx, bool lock) {
  varRegistry* const registry = ctx.registry();
  if (registry == nullptr) return 0;
  errnum first = 0;
  for (dmfileref* r = registry->dataFiles(); r != nullptr && first == 0; r = r->next) {
    dmfile* file = r->file();
    if (file == nullptr) continue;
    dmopcontext op;
    // Set once this file's update has begun. It begins at the first record that needs a lock, so a
    // file with nothing to lock never has its semaphore taken.
    bool begun = false;
    for (int bk = 0; bk < groupBuckets && first == 0; ++bk) {
      for (varGroup* g = registry->bucket(bk); g != nullptr && first == 0; g = g->next) {
        if (!(g->shared || g->task == ctx.task())) continue;
        crb* b = nullptr;
        if (!g->getInstance(ctx, nullptr, b, {.noReload = true}, true) || b == nullptr) continue;
        // Buffers bound to another reference are left for that reference's own pass of the outer
        // loop.
        if (g->entryOf(b)->file != r || b->mode() != crbModeReadWrite) continue;
        if (!lock) {
          b->unlockrecord(ctx);
          continue;
        }
        // The lock must sit on this context's own buffer, so a row found in a parent is first
        // copied into ctx.
        if (b->context() != &ctx) {
          crb* mine = nullptr;
          if (!g->getInstance(ctx, nullptr, mine, {.copy = true, .noReload = true}, false) ||
              mine == nullptr) {
            // A copy that failed without latching an error is reported as lack of memory, so the
            // caller never sees 0 for it.
            first = ctx.error() != 0 ? ctx.error() : errOutOfMemory;
            break;
          }
          b = mine;
        }
        if (file->multiUser() && !begun) {
          if (const errnum e = file->opcontext(&ctx, op); e != 0) {
            first = e;
            break;
          }
          if (const errnum e = file->beginupdate(*op, true); e != 0) {
            // The operation context is already open here but begun is still false, so the closing
            // step below would not end it.
            file->endopcontext(op, e).ignore();
            first = e;
            break;
          }
          begun = true;
        }
        // Passes false where beginField passes its retry flag: waiting is left to beginUpdate,
        // which first lets go of all locks. Whatever error was latched becomes errSemaphoreWait,
        // the one code beginUpdate retries on.
        if (!b->lockrecord(ctx, ctx.task(), false, true)) {
          ctx.clearError();
          first = errSemaphoreWait;
        }
      }
    }
    // Runs after a failed lock too, so that an update that was begun is also ended. The first
    // error is kept; later ones from save or endopcontext do not replace it.
    if (begun) {
      if (file->locktab() != nullptr) {
        const errnum e = file->locktab()->save(*op);
        if (first == 0) first = e;
      }
      const errnum e = file->endopcontext(op, first);
      if (first == 0) first = e;
    }
  }
  return first;
}

errnum beginUpdate(dataContext& ctx, bool retry) {
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  if (ctx.error() != 0) return ctx.error();
  ctx.setBusy(true);
  errnum result = 0;
  if (ctx.registry() != nullptr) {
    lockWait wait;  // the settings' lock time-out bounds the retries
    for (;;) {
      result = lockAll(ctx, true);
      if (result == 0) break;
      // Locks already gained are given back before waiting or giving up. Otherwise two tasks could
      // each hold a record the other waits for, and a failure would leave part of the records
      // locked.
      lockAll(ctx, false).ignore();
      if (result != errSemaphoreWait || !retry) break;
      ctx.clearError();
      if (!retryPause(wait)) break;
    }
  }
  // The error travels in result only; left latched, it would make the next beginUpdate return at
  // its first check.
  ctx.clearError();
  if (result != 0) ctx.setBusy(false);
  return result;
}

errnum beginField(dataContext& ctx, const fref& ref, bool retry) {
  if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  if (ctx.error() != 0) return ctx.error();
  ctx.setBusy(true);
  // With no registry or no buffer there is nothing to lock; that counts as success and the context
  // stays busy.
  if (ctx.registry() == nullptr) return 0;
  crb* b = nullptr;
  if (!getFieldBuffer(ctx, ref.scope, nullptr, ref.rawGroup(), b, {.copy = true}) || b == nullptr)
    return 0;
  if (b->lockrecord(ctx, ctx.task(), retry, true)) return 0;
  // Read before clearError wipes it, then handed back as the result.
  const errnum e = ctx.error();
  ctx.clearError();
  ctx.setBusy(false);
  return e;
}

// ---------------------------------------------------------------------------------
// The observer: a new context becomes the active one of the current task context; a
// context going away leaves the groups and the task context's words.

namespace {

class contextWords final : public dataContextObserver {
 public:
  void contextMade(dataContext& ctx) noexcept override {
    if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  }

  void contextActivated(dataContext& ctx) noexcept override {
    if (taskctx* tc = currentTaskContext()) tc->active = &ctx;
  }

  void lockPhaseEnded(dataContext& ctx) noexcept override {
    try {
      lockAll(ctx, false).ignore();  // unlocking: an error stays latched
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    }
  }

  void contextDestroyed(dataContext& ctx) noexcept override {
    if (varRegistry* r = ctx.registry()) {
      for (int b = 0; b < groupBuckets; ++b) {
        for (varGroup* g = r->bucket(b); g != nullptr; g = g->next) {
          // The rows are gathered first because unlinkBuffer changes the list that the loop is
          // walking.
          std::vector<crb*> mine;
          for (varGroup::buffer& x : g->buffers)
            if (x.row->context() == &ctx) mine.push_back(x.row.get());
          for (crb* row : mine) g->unlinkBuffer(ctx, row);
        }
      }
      // Children made under it lose their parent: their buffer look-ups end here.
      for (const memPtr<dataContext>& c : r->contexts())
        if (c->parent() == &ctx) c->forgetParent();
    }
    for (taskinst* t = nullptr; taskinst::next(t);) {
      if (!t->hasContext()) continue;
      taskctx& tc = t->context();
      // Falls back to the default context, or to null when the default is the one going away, so
      // no word keeps pointing at a destroyed context.
      if (tc.current == &ctx) tc.current = tc.defaultContext == &ctx ? nullptr : tc.defaultContext;
      if (tc.active == &ctx) tc.active = tc.defaultContext == &ctx ? nullptr : tc.defaultContext;
      if (tc.instance == &ctx) tc.instance = nullptr;
      if (tc.library == &ctx) tc.library = nullptr;
      if (tc.defaultContext == &ctx) tc.defaultContext = nullptr;
    }
  }
};

}  // namespace

dataContextObserver& contextLayerObserver() noexcept {
  // Built at the first call and kept to the end of the program, so the pointer given to the
  // storage layer stays valid.
  static contextWords words;
  return words;
}
