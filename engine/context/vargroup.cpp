// Variable groups; see vargroup.h.
#include "engine/context/vargroup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/connectionstate.h"
#include "engine/base/stubs.h"
#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/fmtdef.h"

namespace {

// Slots are looked up by a std::string in the native character set. The conversion works on a
// local copy, so the group's own name keeps its character set, and the explicit length makes a
// terminator unnecessary.
std::string set1Name(const shortstr& name) {
  shortstr t(255, csNative);
  t.assign(name);
  t.convertCharset(csNative);
  return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
}

// In these two modes a buffer is bound to a slot of a data file; otherwise it only holds values.
bool readWriteMode(std::int32_t m) { return m == groupModeReadWrite || m == groupModeFile; }

// The stored definition of the group's class in its data file: none when the file has
// no slot of the group's name or the slot stores no definition.
memPtr<fmtdef> slotDefinition(dataContext& ctx, dmfileref& file, const shortstr& name) {
  // Every failure on the way gives an empty pointer, and getDefinition then falls back on
  // classDefinitionFor.
  if (file.file() == nullptr) return {};
  dmslotset* set = slotsetof(*file.file());
  if (set == nullptr) return {};
  dmslot* slot = nullptr;
  if (set->findslotbyname(ctx, set1Name(name), true, slot) != dmlookup::found) return {};
  std::vector<std::uint8_t> blob;
  if (set->slotdefinition(ctx, slot->number(), blob) != dmlookup::found || blob.empty()) return {};
  errnum e = 0;
  memPtr<fmtdef> def = memMake<fmtdef>(e);
  if (e != 0) return {};
  if (def->makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0) return {};
  // The index can be built only after the disk form has been read, as there are no names to enter
  // before that.
  def->buildnameindex();
  return def;
}

// The result is null without a task context and also when that has neither an active nor a default
// context, so callers have to test it.
dataContext* activeOrDefault() {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr) return nullptr;
  return tc->active != nullptr ? tc->active : tc->defaultContext;
}

}  // namespace

varGroup::varGroup(varRegistry& registry, tqappfile* lib, std::int32_t k, taskinst* t,
                   std::int32_t m)
    : task(t), mode(m), library(lib), kind(k), registry_(&registry) {
  // Shared groups are a part of the global ones: a shared kind is global under any owner, while
  // hash variables and the groups of special owners 0 to 2 are global without being shared.
  shared = k > kindIdentBase || k == kindConstants || k == kindEventParams;
  global = k == kindHashVars || shared || lib == specialOwner(0) || lib == specialOwner(1) ||
           lib == specialOwner(2);
  // A shared group belongs to the main task even when another task asked for it. Before there is a
  // main task, the given one stays.
  if (shared && mainTask() != nullptr) task = mainTask();
}

varGroup::~varGroup() { freeBuffers(); }

// The result points into the vector, so it holds only until the next insert or erase. Callers look
// the entry up again after anything that opens or links a buffer.
varGroup::buffer* varGroup::entryOf(const crb* row) noexcept {
  for (buffer& b : buffers)
    if (b.row.get() == row) return &b;
  return nullptr;
}

// Context and file must both match. A null file matches only buffers that were linked without one.
crb* varGroup::bufferOf(const dataContext* ctx, const dmfileref* file) noexcept {
  for (buffer& b : buffers)
    if (b.row->context() == ctx && b.file == file) return b.row.get();
  return nullptr;
}

bool varGroup::getDefinition(fmtdef*& out) {
  out = nullptr;
  // Groups made from a template use the definition of the group at the end of the chain. The limit
  // of 64 steps ends the walk even if the chain should form a ring.
  varGroup* home = this;
  for (int depth = 0; home->templ != nullptr && depth < 64; ++depth) home = home->templ;
  registry_->lastLookedUp = home;
  if (!home->valid) return false;
  // The definition is made at the first request and kept until dropDefinition. What is stored in
  // the data file goes before the built-in one. The caller gets a borrowed pointer; home stays the
  // owner.
  if (!home->definition) {
    if (home->dataFile != nullptr) {
      // A class bound to a data file reads the definition stored with its slot.
      dataContext* ctx = activeOrDefault();
      if (ctx != nullptr) home->definition = slotDefinition(*ctx, *home->dataFile, home->name);
    }
    if (!home->definition) home->definition = classDefinitionFor(home->library, home->kind);
  }
  out = home->definition.get();
  return out != nullptr;
}

// The steps build on each other: choose the file, look for a buffer in the context and its
// parents, open one if there is none, copy it if asked, reload it if marked, load the record. The
// result is set only at the very end, so it is null whenever false is returned.
bool varGroup::getInstance(dataContext& ctx, const fref* ref, crb*& out, fieldBufferUse use,
                           bool noCreate) {
  out = nullptr;
  dmfileref* file = dataFile;
  if (ref != nullptr && ref->dataFile() != nullptr && dataFile != nullptr &&
      dataFile->file() != ref->dataFile()) {
    // The reference may name another data file than the group's own. If the registry has no entry
    // for it, the group's file stays chosen.
    for (dmfileref* r = registry_->dataFiles(); r != nullptr; r = r->next)
      if (r->file() == ref->dataFile()) file = r;
  }
  crb* found = nullptr;
  // A global group uses its front buffer for all contexts and files alike.
  if (global) {
    if (!buffers.empty()) found = buffers.front().row.get();
  } else {
    crb* fallback = nullptr;
    int depth = 0;
    // A buffer of the context itself wins. Otherwise the nearest parent's is taken: with buffers
    // at the parent and the grandparent, the parent's.
    for (dataContext* c = &ctx; c != nullptr && depth < 64; c = c->parent(), ++depth) {
      crb* b = bufferOf(c, file);
      if (b == nullptr) continue;
      if (c == &ctx) {
        found = b;
        break;
      }
      if (fallback == nullptr) fallback = b;
    }
    if (found == nullptr) found = fallback;
  }
  if (found == nullptr) {
    if (noCreate) return false;
    if (!openBuffer(ctx, found, file, groupModeFromClass, nullptr)) return false;
  }
  // A buffer that came from a parent and is bound to data is copied, so this context gets a row of
  // its own and the parent's row is left alone. Global and variable buffers stay common.
  if (use.copy && !global && found->context() != &ctx &&
      (found->mode() == crbModeReadWrite || found->mode() == crbModeFile)) {
    errnum e = 0;
    memPtr<crb> twin;
    try {
      twin = memMake<crb>(*found, e);
    } catch (const VLODBCexception&) {
      ctx.setError(errOutOfMemory);
      return false;
    }
    if (e != 0) {
      ctx.setError(e);
      return false;
    }
    twin->setcontext(&ctx);
    twin->setmode(found->mode());
    // The pointer is taken before the move, since twin is empty once linkBuffer owns the row.
    found = twin.get();
    linkBuffer(ctx, std::move(twin), file);
  }
  if (buffer* entry = entryOf(found); entry != nullptr && entry->reload && !use.noReload) {
    // The reload replaces the buffer (and may move the entries): look it up again.
    const dataContext* owner = found->context();
    dmfileref* readFile = entry->file != nullptr ? entry->file : dataFile;
    if (rebind(ctx, found) != 0) return false;
    found = bufferOf(owner, readFile);
    if (found == nullptr) return false;
  }
  if (use.load && !global && found->slot() != nullptr && found->loadrecord(ctx) != 0) return false;
  out = found;
  return true;
}

// A file together with a read-write mode gives a row bound to a slot; any other combination gives
// a variable row made from the definition alone. With a parent the new row takes over that entry,
// without one it is linked in front.
bool varGroup::openBuffer(dataContext& ctxIn, crb*& out, dmfileref* file, std::int32_t m,
                          crb* parent) {
  out = nullptr;
  dataContext* ctx = &ctxIn;
  // A global buffer is put into the default context whichever context asks for it, so it does not
  // hang on a context that may end earlier.
  if (global) {
    taskctx* tc = currentTaskContext();
    if (tc != nullptr && tc->defaultContext != nullptr) ctx = tc->defaultContext;
  }
  if (taskctx* tc = currentTaskContext()) tc->active = ctx;
  // The class's mode must be resolved first, because the choice between a bound and a variable row
  // depends on it.
  if (m == groupModeFromClass) effectiveMode(*ctx, m, false);
  fmtdef* def = nullptr;
  if (!getDefinition(def)) return false;
  memPtr<crb> row;
  errnum e = 0;
  try {
    if (file != nullptr && readWriteMode(m)) {
      if (file->file() == nullptr) return false;
      dmslotset* set = slotsetof(*file->file());
      if (set == nullptr) return false;
      dmslot* slot = nullptr;
      if (set->findslotbyname(*ctx, set1Name(name), true, slot) != dmlookup::found) {
        // A class without a slot gets one made from its definition.
        if (ctx->error() != 0) return false;
        // Making the slot would write to the file, so a class without a slot gets no buffer from a
        // read-only one.
        if (file->file()->readOnly()) return false;
        const std::int64_t len = def->getdisklen();
        if (len <= 0) return false;
        std::vector<std::uint8_t> blob(static_cast<std::size_t>(len));
        def->todisk(blob.data());
        if (set->openslot(*ctx, set1Name(name), blob, {}, slot) != 0) return false;
      }
      row = memMake<crb>(*slot, def, m, e);
    } else {
      if (file == nullptr) m = groupModeVariable;
      row = memMake<crb>(def, false, false, e);
      if (e == 0) row->setmode(groupModeVariable);
    }
  } catch (const VLODBCexception&) {
    ctx->setError(errOutOfMemory);
    return false;
  }
  if (e != 0) {
    ctx->setError(e);
    return false;
  }
  row->setcontext(ctx);
  row->prepare(false);
  out = row.get();
  if (parent != nullptr) {
    // Replacing the row inside its entry keeps its position in the list. The lock is released
    // first, because the assignment destroys the old row.
    if (buffer* old = entryOf(parent)) {
      if (ctx != nullptr) parent->unlockrecord(*ctx);
      old->row = std::move(row);
      old->file = file;
      old->reload = false;
      return true;
    }
  }
  linkBuffer(*ctx, std::move(row), file);
  return true;
}

// New buffers go to the front, the place from which global groups take theirs. The insert moves
// the entries, so pointers to them become invalid; pointers to the rows stay good because each row
// is held through its own memPtr.
void varGroup::linkBuffer(dataContext&, memPtr<crb> row, dmfileref* file) {
  registry_->noteBufferChange();
  buffer b;
  b.row = std::move(row);
  b.file = file;
  buffers.insert(buffers.begin(), std::move(b));
}

void varGroup::unlinkBuffer(dataContext& ctx, crb* row) {
  registry_->noteBufferChange();
  buffer* entry = entryOf(row);
  if (entry == nullptr) return;
  if (!global) {
    // Another context of the registry that reaches this buffer through its parent
    // chain takes it over.
    for (const memPtr<dataContext>& owned : registry_->contexts()) {
      dataContext* c = owned.get();
      // A context that has its own buffer for the file does not need this one.
      if (c == &ctx || bufferOf(c, entry->file) != nullptr) continue;
      bool reaches = false;
      int depth = 0;
      for (dataContext* p = c->parent(); p != nullptr && depth < 64; p = p->parent(), ++depth)
        reaches = reaches || p == &ctx;
      // If B has ctx as a parent and no buffer of its own, the row passes to B instead of being
      // erased. It is unlocked first, since the lock was held for ctx. The first such context
      // takes it, and the search ends.
      if (reaches) {
        row->unlockrecord(ctx);
        row->setcontext(c);
        return;
      }
    }
  }
  row->unlockrecord(ctx);
  buffers.erase(buffers.begin() + (entry - buffers.data()));
}

void varGroup::freeBuffers() noexcept {
  registry_->noteBufferChange();
  // Each row is unlocked in its own context while it still exists; clear() then destroys the rows.
  for (buffer& b : buffers) {
    if (b.row && b.row->context() != nullptr) b.row->unlockrecord(*b.row->context());
  }
  buffers.clear();
}

crb* varGroup::freeBuffersOf(dmfileref* file, bool keepOne) noexcept {
  registry_->noteBufferChange();
  crb* kept = nullptr;
  // Counting down keeps the indexes still to be visited valid after an erase. Since linkBuffer
  // adds in front, the buffer kept is the oldest one of the file. Without keepOne the result is
  // null.
  for (std::size_t i = buffers.size(); i-- > 0;) {
    if (buffers[i].file != file) continue;
    if (keepOne && kept == nullptr) {
      kept = buffers[i].row.get();
      continue;
    }
    if (buffers[i].row->context() != nullptr) buffers[i].row->unlockrecord(*buffers[i].row->context());
    buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return kept;
}

void varGroup::dropDefinition() noexcept {
  // Buffers refer to the definition: this group's and those of the groups made from
  // it (which share it through their template).
  freeBuffers();
  for (int b = 0; b < groupBuckets; ++b)
    for (varGroup* g = registry_->bucket(b); g != nullptr; g = g->next)
      if (g->templ == this) g->freeBuffers();
  // Only now does no row of these groups refer to it any more. The next getDefinition makes a new
  // one.
  definition.reset();
}

// The groups made from this one are asked as well, because their rows point into the same
// definition although they hold none themselves.
bool varGroup::definitionInUse() const noexcept {
  if (!buffers.empty()) return true;
  for (int b = 0; b < groupBuckets; ++b)
    for (varGroup* g = registry_->bucket(b); g != nullptr; g = g->next)
      if (g->templ == this && !g->buffers.empty()) return true;
  return false;
}

void varGroup::setDataFile(dmfileref* file, bool flag) {
  registry_->noteBufferChange();
  // Only the step from no file to a file marks the buffers. They are not replaced here:
  // getInstance sees the mark at the next use and rebinds them, carrying their values over.
  if (file != dataFile && dataFile == nullptr) {
    dataContext* ctx = activeOrDefault();
    std::int32_t m = mode;
    if (ctx != nullptr) effectiveMode(*ctx, m, false);
    if (readWriteMode(m))
      for (buffer& b : buffers) {
        b.file = file;
        b.reload = true;
      }
  }
  dataFile = file;
  bindingFlag = flag;
}

// With noAsk the answer may still be groupModeFromClass, which tells the caller that the class has
// not been asked.
void varGroup::effectiveMode(dataContext&, std::int32_t& out, bool noAsk) {
  out = mode;
  if (out == groupModeFromClass && !noAsk) out = classModeFor(task, library, kind);
}

errnum varGroup::setMode(dataContext& ctx, std::int32_t newMode, bool lock) {
  registry_->noteBufferChange();
  // A read-write mode needs a file to bind to. Without one the group becomes a variable group.
  if (dataFile == nullptr && readWriteMode(newMode)) newMode = groupModeVariable;
  mode = newMode;
  if (newMode == groupModeVariable) {
    // One buffer survives the change to variables: the context's own if it has one, otherwise the
    // front one.
    crb* keep = bufferOf(&ctx, dataFile);
    if (keep == nullptr && !buffers.empty()) keep = buffers.front().row.get();
    if (keep != nullptr) {
      // The record has to be loaded while the slot is still bound, so that the variable row goes
      // on with the values of the record.
      if (readWriteMode(keep->mode()) && keep->loadrecord(ctx) != 0) return ctx.error();
      keep->bindslot(ctx, nullptr);
      keep->setmode(crbModeVariable);
      for (std::size_t i = buffers.size(); i-- > 0;) {
        if (buffers[i].row.get() == keep) {
          buffers[i].file = nullptr;
          continue;
        }
        if (buffers[i].row->context() != nullptr) buffers[i].row->unlockrecord(*buffers[i].row->context());
        buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    return 0;
  }
  // Both modes give up the buffers and the definition, so a later use starts from the beginning.
  if (newMode == groupModeClosed || newMode == groupModeDelete) {
    dropDefinition();
    return 0;
  }
  int depth = 0;
  for (dataContext* c = &ctx; c != nullptr && depth < 64; c = c->parent(), ++depth) {
    // The rows are collected first because rebind and linkBuffer change the list that would
    // otherwise be walked. The nearest context with buffers is the one treated; its parents are
    // left alone.
    std::vector<crb*> mine;
    for (buffer& b : buffers)
      if (b.row->context() == c) mine.push_back(b.row.get());
    if (mine.empty()) continue;
    for (crb* row : mine) {
      crb* target = row;
      if (row->mode() != newMode) {
        // Going between a bound and a variable row needs a row of the other form, so it is
        // rebuilt. Between two modes of the same form it is enough to set the mode.
        const bool crosses = readWriteMode(row->mode()) != readWriteMode(newMode);
        if (crosses) {
          row->setmode(newMode);
          if (rebind(ctx, row) != 0) return ctx.error();
          // After the rebind row points to a destroyed buffer, so its successor is looked up by
          // context and file.
          target = bufferOf(c, dataFile);
          if (target == nullptr) continue;
        }
        // A buffer found at a parent is copied into ctx, and the new mode below is set on the
        // copy.
        if (c != &ctx) {
          errnum e = 0;
          memPtr<crb> twin;
          try {
            twin = memMake<crb>(*target, e);
          } catch (const VLODBCexception&) {
            return errOutOfMemory;
          }
          if (e != 0) return e;
          twin->setcontext(&ctx);
          target = twin.get();
          linkBuffer(ctx, std::move(twin), dataFile);
        }
        target->setmode(newMode);
      }
      // The lock is brought in line with what the context is doing: a busy row without a lock gets
      // one, an idle row with one gives it back, and the other two cases need nothing.
      const bool busy = ctx.isBusyFor(*target);
      if (busy && !target->holdslock()) {
        if (!target->lockrecord(ctx, ctx.task(), lock, true)) return ctx.error();
      } else if (!busy && target->holdslock()) {
        target->unlockrecord(ctx);
      }
    }
    break;
  }
  return 0;
}

errnum varGroup::rebind(dataContext& ctx, crb* row) {
  registry_->noteBufferChange();
  buffer* entry = entryOf(row);
  if (entry == nullptr) return ctx.latch(errBadFileNumber);
  row->unlockrecord(ctx);
  dmfileref* file = entry->file != nullptr ? entry->file : dataFile;
  // A variable row has no file mode to keep, and a row marked for reload may have outlived its
  // binding, so both ask the class. Other rows keep their mode.
  const std::int32_t m =
      row->mode() == crbModeVariable || entry->reload ? groupModeFromClass : row->mode();
  dataContext* owner = row->context() != nullptr ? row->context() : &ctx;
  crb* fresh = nullptr;
  if (!openBuffer(*owner, fresh, file, m, nullptr)) {
    // On failure the old row stays in use. Taking the mark off keeps getInstance from trying the
    // same reload at every access.
    entry = entryOf(row);
    if (entry != nullptr) entry->reload = false;
    return ctx.error() != 0 ? ctx.error() : ctx.latch(errBadFileNumber);
  }
  // The old buffer leaves the chain; its values go over column by column.
  entry = entryOf(row);
  // The local pointer keeps the old row alive after its entry is erased, so its values can still
  // be read. It is destroyed on return, and with it every pointer a caller kept to the row.
  memPtr<crb> old = std::move(entry->row);
  buffers.erase(buffers.begin() + (entry - buffers.data()));
  fresh->setcontext(owner);
  // Only columns that both rows have are copied: with five old and three new ones, columns 1 to 3.
  const int count = std::min(old->columncount(), fresh->columncount());
  for (int k = 1; k <= count; ++k) {
    fval v;
    old->getcolumn(k, v);
    if (v.type() == ftEmpty) continue;
    // The value must not depend on memory of the old row, which ends with this function.
    v.makeOwned();
    fresh->setcolumn(k, v);
  }
  // The copied values are what the row held before, so they must not count as changes made to the
  // new one.
  if (count > 0) fresh->clearchanges();
  return 0;
}

// ---------------------------------------------------------------------------------

memPtr<fmtdef> classDefinitionFor(tqappfile* lib, std::int32_t k) {
  // An empty result makes getDefinition answer false, and then openBuffer makes no buffer for the
  // class.
  if (lib == nullptr || isSpecialOwner(lib)) return {};
  if (k == kindClassHeader) return memPtr<fmtdef>(classHeaderDefinition(true));
  // Class-ident kinds of the connection library and the file classes of an attached
  // library file: the driver attaches none, so neither exists.
  return {};
}

// The order of the tests decides. Special owner 7 gets the read-write mode before the general test
// for special owners could answer with the file mode, and variable kinds are sorted out before the
// owner is asked.
std::int32_t classModeFor(taskinst*, tqappfile* lib, std::int32_t k) {
  if ((lib == specialOwner(0) || lib == specialOwner(1) || lib == specialOwner(2)) &&
      k >= kindTaskVars && k <= kindClassVars)
    return groupModeVariable;
  if (isHashKind(k) || k == kindEventParams || k > kindIdentBase) return groupModeVariable;
  if (lib == specialOwner(7) || lib == currentConnection().connectionLibrary() ||
      k == kindClassHeader)
    return groupModeReadWrite;
  if (isSpecialOwner(lib) || (k >= tempClassFirst && k <= tempClassLast)) return groupModeFile;
  // The library's own value of the class (column 2 of its row): no library file is
  // attached in the driver, so a class of another library reads its file.
  return groupModeFile;
}
