// The current-context layer; see curcontext.h.
#include "engine/context/curcontext.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/base/diskfile.h"
#include "engine/base/engineservices.h"
#include "engine/base/msgbox.h"
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"
#include "engine/context/classcache.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/taskinst.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/base/storagecodes.h"
#include "engine/store/codec.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmsearch.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "engine/store/fmtdef.h"

namespace {

// Holds the program's one open channel and lets callers work on the current task's context without
// passing either. openCurrentChannel sets the channel and closeCurrentChannel clears it; in
// between, the forwarders take the registry from reg() and the context from cur(), which raise an
// error when there is none. Calls about slots go through slotsOf to the slot set of a data file.
// scopedContext, contextSwitch and exclusiveGuard tie a temporary state to a C++ scope. The last
// part turns field references and values into search conditions and cursors.
varRegistry* channel = nullptr;
// The mark byte of a data-file reference (curSetDataFileMark), kept beside the chain.
std::vector<const dmfileref*> marked;

// Without a channel: the error of a failed engine start when there was one (never a
// null channel), else 1202.
[[noreturn]] void noChannel() {
  const errnum e = engineStartError();
  raiseError(e != 0 ? e : errFileClosed);
}

// Raises instead of answering null, so callers can use the reference unchecked. A noexcept
// function must not call it, since the raised error would end the program.
dataContext& cur() {
  dataContext* c = currentContext();
  if (c == nullptr) noChannel();
  return *c;
}

varRegistry& reg() {
  if (channel == nullptr) noChannel();
  return *channel;
}

// Null when there is no reference or its file is not open. The callers turn that into
// errBadFileNumber, false or 0.
dmslotset* slotsOf(dmfileref* ref) {
  if (ref == nullptr || ref->file() == nullptr) return nullptr;
  return slotsetof(*ref->file());
}

}  // namespace

varRegistry* currentChannel() noexcept { return channel; }

dataContext* currentContext() noexcept {
  taskctx* tc = currentTaskContext();
  return tc != nullptr ? tc->current : nullptr;
}

// ---------------------------------------------------------------------------------
// Channel lifetime

errnum openCurrentChannel() {
  varRegistry* r = nullptr;
  const errnum e = openRegistry(r);
  if (e != 0) {
    channel = nullptr;
    return e;
  }
  channel = r;
  // The channel is set before the contexts are made, so code run by ensureContexts already finds
  // it through currentChannel.
  if (taskinst* t = currentTask()) t->context().ensureContexts();
  return 0;
}

void closeCurrentChannel() noexcept {
  if (channel == nullptr) return;
  varRegistry* r = channel;
  // Every task context forgets its contexts before the registry deletes them.
  for (taskinst* t = nullptr; taskinst::next(t);)
    if (t->hasContext()) t->context().reset();
  // Cleared before the registry is closed: code that runs during the closing finds no channel and
  // returns early, instead of using a registry that is being taken apart. The local r keeps the
  // pointer for closeRegistry.
  channel = nullptr;
  closeRegistry(r).ignore();  // removing a registry answers 0
  // The marks are bare addresses. Kept, they could make a later reference that happens to get the
  // same address look marked.
  marked.clear();
  // A second pass drops whatever was set in the task contexts while the registry was closing.
  for (taskinst* t = nullptr; taskinst::next(t);)
    if (t->hasContext()) t->context().reset();
}

void curEndAllWork() noexcept {
  if (channel == nullptr) return;
  // The instance contexts go first, so finishAllContexts has only the remaining contexts to
  // finish.
  for (taskinst* t = nullptr; taskinst::next(t);)
    if (t->hasContext()) t->context().dropInstanceContext();
  channel->endExclusive(nullptr, true);
  channel->finishAllContexts();
}

// ---------------------------------------------------------------------------------
// Data files

errnum curOpenDataFile(dmfileref*& out, const char* name, const char* path, dmfileAccess access,
                       shortstr* errorText) {
  return reg().openDataFile(cur(), out, name, path, access, errorText);
}

void curCloseDataFile(dmfileref* ref) noexcept {
  if (channel != nullptr) channel->closeDataFile(ref);
  // Done even without a channel. The address is only compared, so it does not matter that the
  // reference may already be gone.
  std::erase(marked, ref);
}

errnum curCreateDataFile(const char* name, const char* path, std::int64_t bytes, bool replace) {
  return reg().manager().createdatabase(cur(), name, path, bytes, replace);
}

bool curSetMultiUser(dmfileref* ref, bool mode) {
  if (ref == nullptr) return false;
  return ref->setmultiuser(cur(), mode);
}

bool curNextDataFile(dmfileref*& cursor, bool markedOnly) {
  if (channel == nullptr) {
    cursor = nullptr;
    return false;
  }
  // A null cursor starts at the head of the chain. Otherwise the current reference is read for its
  // successor, so it must still exist: a caller that closes files while walking has to step on
  // first.
  dmfileref* r = cursor == nullptr ? channel->dataFiles() : cursor->next;
  while (r != nullptr && markedOnly && !curDataFileMark(r)) r = r->next;
  // At the end the cursor becomes null, so one more call after a false answer starts again from
  // the head.
  cursor = r;
  return r != nullptr;
}

bool curDataFileMultiUser(const dmfileref* ref) { return ref != nullptr && ref->multiUser(); }

bool curDataFileMark(const dmfileref* ref) {
  return std::find(marked.begin(), marked.end(), ref) != marked.end();
}

void curSetDataFileMark(dmfileref* ref, bool mark) {
  // Removing first keeps each reference in the list at most once; clearing the mark needs nothing
  // more.
  std::erase(marked, ref);
  if (mark && ref != nullptr) marked.push_back(ref);
}

void curDataFilePath(const dmfileref* ref, shortstr& out) {
  out.assignBuffer(nullptr, 0, csAnsi);
  if (ref == nullptr || ref->file() == nullptr) return;
  const std::string p = ref->file()->segmentpath(1, true);
  // A path longer than 255 bytes is cut to what the string can hold.
  out.assignBuffer(p.data(), static_cast<int>(std::min<std::size_t>(p.size(), 255)), csAnsi);
}

bool curDataFileIs(const dmfileref* ref, const std::string& path) {
  if (ref == nullptr || ref->file() == nullptr) return false;
  // Without an open first segment there is no file to compare with.
  const diskfile* seg = ref->file()->segmentFile(1);
  if (seg == nullptr) return false;
  std::error_code ec;
  // Compares the files themselves, so different spellings of one path agree. With the error code
  // passed in, a path that cannot be examined answers false and does not throw.
  return std::filesystem::equivalent(ref->file()->segmentpath(1, true), path, ec);
}

bool isInChannelChain(const void* pointer) noexcept {
  if (pointer == nullptr || channel == nullptr) return false;
  return channel->onChain(static_cast<const dmfileref*>(pointer));
}

// ---------------------------------------------------------------------------------
// Contexts

errnum curEnterInstanceContext() {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr || channel == nullptr)
    return engineStartError() != 0 ? engineStartError() : errFileClosed;
  // An instance context left from an earlier call is used again; a new one gets the default
  // context as its parent.
  if (tc->instance == nullptr) {
    dataContext* c = nullptr;
    if (const errnum e = reg().newContext(c, currentTask(), tc->defaultContext); e != 0) {
      tc->instance = nullptr;
      return e;
    }
    tc->instance = c;
  }
  // Reached only with a context in hand, so a failed creation leaves current and active as they
  // were.
  tc->current = tc->instance;
  tc->active = tc->instance;
  return 0;
}

void curLeaveInstanceContext() noexcept {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr) return;
  // Both words are moved off the instance context before it is deleted below.
  tc->current = tc->defaultContext;
  tc->active = tc->defaultContext;
  if (tc->instance != nullptr) {
    // The latched error would vanish with the instance context, so it is passed on to the default
    // one first.
    if (const errnum e = tc->instance->error(); e != 0 && tc->current != nullptr)
      tc->current->setError(e, true);
    if (channel != nullptr) channel->deleteContext(tc->instance);
    // Cleared even when the channel is gone, so the next curEnterInstanceContext makes a new
    // context.
    tc->instance = nullptr;
  }
}

scopedContext::scopedContext() {
  taskctx* tc = currentTaskContext();
  if (channel == nullptr || tc == nullptr) noChannel();
  // Made for the main task with the current task's default context as parent. The constructor does
  // not make it current; a caller that wants that uses contextSwitch.
  if (const errnum e = channel->newContext(ctx_, mainTask(), tc->defaultContext); e != 0)
    raiseError(e);
}

scopedContext::~scopedContext() {
  taskctx* tc = currentTaskContext();
  // Only a context that is still current is switched away from here. If it is merely the active
  // one, the observer's contextDestroyed repairs that word when the context is deleted.
  if (tc != nullptr && tc->current == ctx_) {
    tc->current = tc->defaultContext;
    tc->active = tc->defaultContext;
  }
  if (channel != nullptr) channel->deleteContext(ctx_);
}

contextSwitch::contextSwitch(dataContext& ctx) noexcept {
  taskctx* tc = currentTaskContext();
  // Both words are saved because they can differ. The saved contexts must outlive this object, and
  // nested switches must end in reverse order, as scopes do.
  savedCurrent_ = tc != nullptr ? tc->current : nullptr;
  savedActive_ = tc != nullptr ? tc->active : nullptr;
  if (tc != nullptr) {
    tc->current = &ctx;
    tc->active = &ctx;
  }
}

contextSwitch::~contextSwitch() {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr) return;
  // The error has to be fetched before the old context is put back, since it is looked for in
  // whichever context is current now.
  if (tc->current != nullptr && tc->current->error() != 0) {
    // The error of the switched-to context: handed over the way a command reports it.
    dataContext* c = tc->current;
    const errnum latched = c->takeError();
    errnum shown = latched;
    // An exception leaving a destructor would end the program. If one is caught here, shown keeps
    // the latched code.
    try {
      shown = takePendingError(latched);
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    }
    // Codes below 100 are not shown. That includes the 0 that takePendingError answers for
    // statuses that are no errors.
    if (shown >= 100) (void)msgOk(shown);
  }
  tc->current = savedCurrent_;
  tc->active = savedActive_;
}

errnum exclusiveGuard::hold(dmfileref* file) {
  // The guard holds one thing at a time, so an earlier hold ends first, and a failed hold leaves
  // it holding nothing.
  release();
  if (channel == nullptr) return engineStartError() != 0 ? engineStartError() : errFileClosed;
  if (const errnum e = channel->beginExclusive(file); e != 0) return e;
  // Recorded only after success, so release never ends an exclusive use that was not gained.
  file_ = file;
  held_ = true;
  return 0;
}

void exclusiveGuard::holdLibrary(tqappfile* library) {
  release();
  // Called before the members are set: if it raises, the guard does not count as holding. The
  // library must not be null.
  library->setoneuser();
  library_ = library;
  held_ = true;
}

void exclusiveGuard::release() noexcept {
  if (!held_) return;
  // Cleared before the work, so a second call does nothing even when clearoneuser raised.
  held_ = false;
  // The library pointer tells the two kinds of hold apart. It is null for a data-file hold because
  // release resets both pointers.
  if (library_ != nullptr) {
    try {
      library_->clearoneuser();
    } catch (const VLODBCexception& e) {
      keepSwallowedError(e);
    }
  } else if (channel != nullptr) {
    channel->endExclusive(file_, false);
  }
  file_ = nullptr;
  library_ = nullptr;
}

// ---------------------------------------------------------------------------------
// Errors

errnum takePendingError(errnum code) {
  if (code == 0) return 0;
  taskctx* tc = currentTaskContext();
  dataContext* def = tc != nullptr ? tc->defaultContext : nullptr;
  // This status only says that the real code is latched in the default context, so it is replaced
  // by that code. It must be read before clearError below; without a default context it becomes 0.
  if (code == stContextError) code = def != nullptr ? def->error() : errnum{0};
  if (def != nullptr) def->clearError();
  // Code 1 and the range from stEqualKey to stNotFound are outcomes, not errors, and so count as
  // success.
  if (code == 0 || code == 1 || (code >= stEqualKey && code <= stNotFound)) return 0;
  if (code == errSemaphoreWait || code == errRecordLocked || code == errNotUnique ||
      code == errNullNotAllowed) {
    // The engine's non-fatal notification does nothing here; the caller gets the
    // error, not a success.
    return code;
  }
  // These codes are passed on unchanged. Any remaining code is below 100 and is turned into a text
  // that carries its number, with errCurrentText as the answer.
  if (code == errReadOnlyFile || code == stUserBreak || code >= 100) return code;
  errorTextWith(errDataManager, {std::to_string(code.code)}, csNeutral, currentErrorText());
  return errCurrentText;
}

// ---------------------------------------------------------------------------------
// Forwarders

errnum curContextFinish(bool commit, bool keepBusy) {
  // Without a running block the finish releases; with one, its releaseOnFinish decides.
  execBlock* b = currentExecBlock();
  return cur().finish(commit,
                      {.keepBusy = keepBusy, .release = b == nullptr || b->releaseOnFinish != 0});
}

errnum curContextFinishWith(bool commit, finishOptions options) {
  return cur().finish(commit, options);
}

errnum curRenameGroup(const frefscope& scope, std::int32_t kind, const shortstr& name,
                      std::int32_t mode, dmfileref* file, bool flag) {
  return reg().defineGroup(cur(), scope, kind, name, mode, file, flag);
}

void curGetFieldValue(const fref& ref, std::int32_t type, std::uint8_t subtype, fval& out) {
  getFieldValue(cur(), ref, type, subtype, out);
}
fval* curFieldValuePointer(const fref& ref, bool markChanged) {
  return fieldValuePointer(cur(), ref, markChanged);
}
void curKeyOrFieldValue(int indexColumn, const fref& ref, fval& out) {
  keyOrFieldValue(cur(), indexColumn, ref, out);
}
void curPutFieldValue(const fref& ref, fval& value) { putFieldValue(cur(), ref, value, false); }
void curStoreFieldValue(const fref& ref, fval& value) { putFieldValue(cur(), ref, value, true); }
void curRefNameText(const fref& ref, shortstr& out) { reg().refNameText(ref, false, true, out); }
void curRefNameTextOpt(const fref& ref, bool withClass, shortstr& out) {
  // withClass counts only for an open library whose option flag is set. In the other cases the
  // class name is asked for regardless.
  reg().refNameText(ref, libOptionFlagClear(ref.scope.owner) ? true : withClass, true, out);
}
bool curResolve(const frefscope& scope, const shortstr& name, fref& out) {
  return reg().resolve(scope, name, out);
}
bool curResolveName(const frefscope& scope, const shortstr& name, fref& out) {
  return reg().resolveName(scope, name, out, false);
}
bool curResolveFieldName(const frefscope& scope, const shortstr& name, fref& out) {
  return reg().resolveFieldName(scope, name, out);
}
bool curResolveFieldNameAmong(const frefscope& scope, const shortstr& name,
                              std::span<const std::int32_t> kinds, fref& out) {
  return reg().resolveFieldNameAmong(scope, name, kinds, out);
}
bool curResolveInContext(const frefscope& scope, const shortstr& name, fref& out, bool flag) {
  return reg().resolveInContext(scope, name, out, flag);
}
bool curResolveNextConnection(const frefscope& scope, const shortstr& name, fref& ref,
                              bool abbreviation) {
  return reg().resolveNextConnection(scope, name, ref, abbreviation);
}
void curCompleteName(lsttype& list, const frefscope& scope, const shortstr& partial) {
  reg().completeName(list, scope, partial);
}
void curEvaluateParameter(int kind, const std::uint8_t* data, std::int32_t length,
                          std::int32_t word, std::int16_t value, fval& out) {
  // The context is passed by address but is never null, because cur() raises first.
  services().parameters->evaluate(&cur(), kind, data, length, word, value, out);
}
void curGroupNameOfRef(const fref& ref, shortstr& out) {
  reg().groupName(ref.scope, ref.rawGroup(), out);
}
void curGroupName(const frefscope& scope, std::int32_t kind, shortstr& out) {
  reg().groupName(scope, kind, out);
}
bool curFindGroupIdent(const frefscope& scope, const shortstr& name, std::int32_t& kind) {
  return reg().findConnectionClass(scope, name, kind);
}
bool curFindClassKind(const frefscope& scope, const shortstr& name, std::int32_t& kind) {
  return reg().findClassKind(scope, name, kind);
}
bool curResolveClassName(const frefscope& scope, const shortstr& name, frefscope& outScope,
                         std::int32_t& kind) {
  return reg().resolveClassName(scope, name, outScope, kind);
}
bool curGroupDataFile(const frefscope& scope, std::int32_t kind, dmfileref*& file, bool& flag) {
  return reg().groupDataFile(cur(), scope, kind, file, flag);
}
void curSetGroupDataFile(const frefscope& scope, std::int32_t kind, dmfileref* file, bool flag) {
  reg().setGroupDataFile(cur(), scope, kind, file, flag);
}
void curRebindDataFile(tqappfile* library, dmfileref* oldFile, dmfileref* newFile,
                       dataFileRebind how) {
  reg().rebindDataFile(cur(), library, oldFile, newFile, how);
}
std::int32_t curSlotNumberOf(const frefscope& scope, std::int32_t kind, dmfileref* file) {
  return slotNumberOf(cur(), scope, kind, file);
}
void curDetachDataFile(dmfileref* ref) noexcept {
  // Tests the channel directly instead of calling reg(), which could raise out of this noexcept
  // function.
  if (channel != nullptr) channel->detachDataFile(ref);
}
void curDropGroupBuffersOfFile(const frefscope& scope, std::int32_t kind, dmfileref* file) {
  reg().dropGroupBuffersOfFile(cur(), scope, kind, file);
}
void curDropSlotBuffers(std::int32_t slotNumber, dmfileref* file) {
  reg().dropSlotBuffers(slotNumber, file);
}
varGroup* curGroupData(const fref& ref) {
  return reg().findGroup(cur(), ref.scope, ref.rawGroup());
}
void curRemoveGroup(const frefscope& scope, std::int32_t kind) {
  // Without a channel there are no groups to remove, so this returns quietly where curResetGroup
  // would raise.
  if (channel == nullptr) return;
  if (kind == kindInstVars || kind == kindTaskVars) raiseStub("locptype::getinst");
  channel->removeGroup(cur(), scope, kind);
}
void curResetGroup(const frefscope& scope, std::int32_t kind) {
  if (kind == kindInstVars || kind == kindTaskVars) raiseStub("locptype::getinst");
  // A group of a class kind is reset in the current context of each task, not just the caller's,
  // since each context can have its own buffer of it.
  if (isClassKind(kind)) {
    for (taskinst* t = nullptr; taskinst::next(t);)
      if (t->context().current != nullptr) reg().resetGroup(*t->context().current, scope, kind);
    return;
  }
  reg().resetGroup(cur(), scope, kind);
}
// Reads the record as well. The buffer belongs to its group: the caller must not delete it, nor
// keep it past a call that may unlink or rebind it. Null means no group, no buffer or a failed
// read.
crb* curFieldBuffer(const fref& ref) {
  crb* out = nullptr;
  if (!getFieldBuffer(cur(), ref.scope, nullptr, ref.rawGroup(), out, {.load = true}))
    return nullptr;
  return out;
}
bool curFieldReadOnly(const fref& ref) {
  crb* b = nullptr;
  // A field with no buffer or no slot counts as read-only, the cautious answer. dataFileReadOnly
  // below answers false when there is no file.
  if (!findFieldBuffer(cur(), ref.scope, nullptr, ref.rawGroup(), b, true) || b == nullptr ||
      b->slot() == nullptr)
    return true;
  return b->slot()->file().readOnly();
}
bool dataFileReadOnly(const dmfileref* ref) {
  return ref != nullptr && ref->file() != nullptr && ref->file()->readOnly();
}

errnum curOpenSlot(dmfileref* ref, const std::string& name, std::int32_t& number) {
  // Set first, so each failure leaves 0 as the number.
  number = 0;
  dmslotset* s = slotsOf(ref);
  if (s == nullptr) return errBadFileNumber;
  dmslot* slot = nullptr;
  if (const errnum e = s->openslot(cur(), name, {}, {}, slot); e != 0) return e;
  number = slot->number();
  return 0;
}
errnum curSlotNumbers(dmfileref* ref, std::vector<std::int32_t>& out) {
  out.clear();
  dmslotset* s = slotsOf(ref);
  if (s == nullptr) return errBadFileNumber;
  return s->slotnumbers(cur(), out);
}
bool curNextSlot(dmfileref* ref, std::int32_t& number) {
  std::vector<std::int32_t> all;
  if (curSlotNumbers(ref, all) != 0) return false;
  // The list is sorted so that the first number above the given one is the next. With slots 7, 2
  // and 5, a start of 0 gives 2, then 5, then 7, then false with number left at 7. As the list is
  // read anew on each call, slots may come or go between calls.
  std::sort(all.begin(), all.end());
  for (std::int32_t n : all) {
    if (n > number) {
      number = n;
      return true;
    }
  }
  return false;
}
bool curSlotHS4(dmfileref* ref, std::int32_t number) {
  dmslotset* s = slotsOf(ref);
  bool system = false;
  // A look-up that fails answers the same as a slot that is not a system slot.
  return s != nullptr && s->systemslot(cur(), number, system) == dmlookup::found && system;
}
errnum curSetUniqueLock(dmfileref* ref, std::int32_t number, bool lockTable) {
  dmslotset* s = slotsOf(ref);
  return s == nullptr ? errBadFileNumber : s->setuniquelock(cur(), number, lockTable);
}
bool curLookupSlot(dmfileref* ref, const std::string& name, std::int32_t& number) {
  dmslotset* s = slotsOf(ref);
  // False covers both a name that does not exist and a look-up that failed.
  return s != nullptr && s->lookupslot(cur(), name, number) == dmlookup::found;
}
bool curSlotDefinition(dmfileref* ref, std::int32_t number, std::vector<std::uint8_t>& out) {
  dmslotset* s = slotsOf(ref);
  return s != nullptr && s->slotdefinition(cur(), number, out) == dmlookup::found;
}
std::uint32_t curSlotDefFlags(dmfileref* ref, const shortstr& className) {
  dmslotset* s = slotsOf(ref);
  if (s == nullptr) return 0;
  // A copy is converted, since className is const and convertCharset works in place; the slot
  // look-up takes the name in the native charset.
  shortstr n(255, csNative);
  n.assign(className);
  n.convertCharset(csNative);
  const std::string name(reinterpret_cast<const char*>(n.data()), static_cast<std::size_t>(n.length()));
  dmslot* slot = nullptr;
  dataContext& c = cur();
  if (s->findslotbyname(c, name, true, slot) != dmlookup::found) return 0;
  std::vector<std::uint8_t> blob;
  if (s->slotdefinition(c, slot->number(), blob) != dmlookup::found || blob.empty()) return 0;
  std::uint32_t flags = 0;
  // Flags the slot has kept for this definition save building a fmtdef on every call.
  if (slot->keptdefinitionflags(blob, flags)) return flags;
  errnum e = 0;
  memPtr<fmtdef> def = memMake<fmtdef>(e);
  // A definition that cannot be read answers 0 and is not kept, so the next call tries again.
  if (e != 0 || def->makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0) return 0;
  flags = def->valueword();
  slot->keepdefinitionflags(blob, flags);
  return flags;
}
bool curSlotText(dmfileref* ref, std::int32_t slot, std::int32_t index, std::string& out) {
  dmslotset* s = slotsOf(ref);
  return s != nullptr && s->slottext(cur(), slot, index, out) == dmlookup::found;
}
bool curSlotName(dmfileref* ref, std::int32_t number, std::string& out) {
  dmslotset* s = slotsOf(ref);
  return s != nullptr && s->slotname(cur(), number, out) == dmlookup::found;
}
errnum curSetSlotName(dmfileref* ref, std::int32_t number, const std::string& name) {
  dmslotset* s = slotsOf(ref);
  return s == nullptr ? errBadFileNumber : s->setslotname(cur(), number, name);
}
errnum curDeleteSlots(dmfileref* ref, const std::vector<std::int32_t>& numbers) {
  dmslotset* s = slotsOf(ref);
  if (s == nullptr) return errBadFileNumber;
  dataContext& c = cur();
  // The whole list is checked before the first deletion, so one refused slot leaves all of them in
  // place.
  if (const errnum e = s->checkdeleteslots(c, numbers); e != 0) return e;
  // Stops at the first failure; slots deleted before it are not restored here.
  for (std::int32_t n : numbers)
    if (const errnum e = s->deleteslot(c, n); e != 0) return e;
  return 0;
}
int curSegmentCount(dmfileref* ref) {
  return ref != nullptr && ref->file() != nullptr ? ref->file()->segmentcount() : 0;
}
errnum curBlockCounts(dmfileref* ref, std::int64_t& total, std::uint32_t& free,
                      std::int32_t& system) {
  if (ref == nullptr || ref->file() == nullptr) return errBadFileNumber;
  return ref->file()->blockcounts(cur(), total, free, system);
}
std::string curSegmentPath(dmfileref* ref, int n, bool full) {
  return ref != nullptr && ref->file() != nullptr ? ref->file()->segmentpath(n, full) : std::string();
}
void curSegmentSize(dmfileref* ref, int n, std::int32_t& size, bool& empty) {
  // Preset because without an open file nothing else fills them in.
  size = 0;
  empty = false;
  if (ref != nullptr && ref->file() != nullptr) ref->file()->segmentsize(n, size, empty);
}
bool curCanCreateSegment(dmfileref* ref) {
  return ref != nullptr && ref->file() != nullptr && ref->file()->cancreatesegment();
}
errnum curSetSegmentSize(dmfileref* ref, int n, std::int32_t size) {
  if (ref == nullptr || ref->file() == nullptr) return errBadFileNumber;
  return ref->file()->setsegmentsize(&cur(), n, size);
}
errnum curCreateSegment(dmfileref* ref, const std::string& folder, std::int32_t size) {
  if (ref == nullptr || ref->file() == nullptr) return errBadFileNumber;
  return ref->file()->createsegment(&cur(), folder, size);
}
errnum curDeleteSegment(dmfileref* ref, int n) {
  if (ref == nullptr || ref->file() == nullptr) return errBadFileNumber;
  return ref->file()->deletesegment(&cur(), n);
}

// ---------------------------------------------------------------------------------

namespace {
const tqappfileStd* openLibrary(const tqappfile* owner) {
  // The open-library check comes first because dynamic_cast reads the object, and owner may point
  // to a library already closed.
  return libraryList::isOpenLibrary(owner) ? dynamic_cast<const tqappfileStd*>(owner) : nullptr;
}
}  // namespace

bool libFieldNamesIgnoreCase(const tqappfile* owner) {
  const tqappfileStd* l = openLibrary(owner);
  // An owner that is not an open library counts as ignoring case. The two functions below follow
  // the same pattern and answer true for it.
  return l == nullptr || !l->fieldNamesCase;
}
bool libNamesIgnoreCase(const tqappfile* owner) {
  const tqappfileStd* l = openLibrary(owner);
  return l == nullptr || !l->classNamesCase;
}
bool libOptionFlagClear(const tqappfile* owner) {
  const tqappfileStd* l = openLibrary(owner);
  return l == nullptr || !l->optionFlag;
}

void getCurrentFieldRef(fref& out) {
  execBlock* b = currentExecBlock();
  // Outside a running block there is no field reference, so the caller gets an empty one.
  if (b == nullptr) {
    out.clear();
    return;
  }
  out = b->refs[2];
}

dmfileref* curDefaultDataFile() {
  execBlock* b = currentExecBlock();
  return b != nullptr ? b->defaultDataFile : nullptr;
}

errnum curSlotInfo(dmfileref* ref, std::int32_t number, std::string& name,
                   std::uint32_t& records) {
  name.clear();
  records = 0;
  dmslotset* s = slotsOf(ref);
  if (s == nullptr) return errBadFileNumber;
  dmslotset::slotdescription d;
  // An error latched in the context says more than a plain miss, so it is preferred; otherwise the
  // slot header counts as not found.
  if (s->slotinfo(cur(), number, d) != dmlookup::found) return cur().error() != 0 ? cur().error() : errLocateSlotHeader;
  name = d.name;
  records = d.records;
  return 0;
}

errnum curCompileParam(const frefscope& scope, int kind, const std::uint8_t* text,
                       std::int32_t length, std::uint8_t charset, std::vector<std::uint8_t>& out,
                       std::int32_t& errorStart, std::int32_t& errorEnd) {
  return services().parameters->compile(scope, kind, text, length, charset, out, errorStart,
                                        errorEnd);
}

void curPrintByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                    std::int32_t length, memhandle& out) {
  services().parameters->printByKind(scope, kind, data, length, out);
}

bool curPurgeDefinitions() { return channel != nullptr && channel->purgeDefinitions(); }

void frefNameText(const fref& ref, shortstr& out) {
  out.assignBuffer(nullptr, 0, csNative);
  if (ref.isEmpty()) return;
  if (libraryList::isOpenLibrary(ref.scope.owner)) ref.scope.owner->getname();
}

bool msgBoxCancelled() noexcept { return lastBoxCancelled(); }

void libClassHome(tqappfile* library, std::int32_t number, libClassPair& out) {
  // The class itself is the default answer, so each early return below leaves a usable pair.
  out.library = library;
  out.number = number;
  auto* own = dynamic_cast<tqappfileStd*>(library);
  if (own == nullptr || own->linkedLibrary == nullptr || own->optionFlag) return;
  // curGroupData raises when the channel or the context is missing; this check makes that case
  // answer the class itself.
  if (currentChannel() == nullptr || currentContext() == nullptr) return;
  fref ref;
  ref.scope.owner = library;
  ref.setDirect(number, 0);
  const varGroup* g = curGroupData(ref);
  // A linkedClass of 0 means no link. For class 12 with linkedClass 5 the answer is class 5 of the
  // linked library.
  if (g == nullptr || g->linkedClass == 0) return;
  out.library = own->linkedLibrary;
  out.number = g->linkedClass;
}

void libClassName(tqappfile* library, std::int32_t number, shortstr& out) {
  (void)number;
  out.assignBuffer(nullptr, 0, csNative);
  if (library != nullptr) library->getname();
}

void libHomeClassName(tqappfile* library, std::int32_t number, shortstr& out) {
  libClassPair home;
  libClassHome(library, number, home);
  libClassName(home.library, home.number, out);
}

// ---- searches named by field references ----
namespace {

constexpr std::int32_t firstStructuralItem = 40;
constexpr std::int32_t lastStructuralItem = 49;
// Lies inside the structural range but is refused by curConvertSearch.
constexpr std::int32_t openItem = 42;
constexpr std::int32_t firstConnectionTest = 1;
constexpr std::int32_t lastConnectionTest = 4;
// The room a comparison value may take when its length is asked (the length is then
// allocated exactly).
constexpr std::int32_t searchValueRoom = 0x7FFFFFF0;

// Comparisons that keep their value as text.
bool comparesAsText(condop code) {
  return code == condop::like || code == condop::notLike || code == condop::contains ||
         code == condop::beginsWith;
}

// The value of a comparison in the storage code `code`; `presence`: the field
// compares with a presence byte (fields below 0, the sequence number and the system
// values, compare without).
condvalue searchValue(fval* value, int code, bool presence) {
  // A missing value and a null value are treated alike; the storage code is kept with the null.
  if (value == nullptr || value->isNull()) return condvalue::null(code);
  condvalue out;
  out.code = code;
  std::int32_t length = 0;
  // The first call has no buffer and only asks for the length; the second writes into a buffer of
  // exactly that size.
  valueToStorage(*value, code, presence, searchValueRoom, nullptr, length, true);
  if (length <= 0) return condvalue::null(code);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  valueToStorage(*value, code, presence, length, bytes.data(), length, true);
  // The second call reports the length again, and the bytes are trimmed to it.
  bytes.resize(static_cast<std::size_t>(length));
  if (presence) {
    // The first byte tells whether there is a value. Bytes 1, 65, 66 are kept as 65, 66; a leading
    // 0 makes the value null. The presence byte is not part of what the condition compares.
    if (bytes.empty() || bytes[0] == 0) return condvalue::null(code);
    bytes.erase(bytes.begin());
  }
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace

errnum curConvertSearch(const searchfiles& files, dmcondtree& tree, std::int32_t item,
                        const fref& field, fval* value, std::shared_ptr<dmcondcalc> calculation) {
  dataContext& ctx = cur();
  // Items 40 to 49 shape the tree and need no field: 45 goes to convert, 42 is refused.
  if (item >= firstStructuralItem && item <= lastStructuralItem) {
    if (item == openItem) return errSearchSyntax;
    return tree.convert(static_cast<conditem>(item));
  }
  // Leaves 0 and 5 to 39 as comparisons: 7 passes, while 3, -1 and 50 are syntax errors.
  if (item < 0 || item > lastStructuralItem ||
      (item >= firstConnectionTest && item <= lastConnectionTest))
    return errSearchSyntax;
  const auto code = static_cast<condop>(item);
  // These two test a calculation on its own, so they take an empty field and cannot do without the
  // calculation.
  if (code == condop::calcTrue || code == condop::calcFalse) {
    if (calculation == nullptr) return errSearchSyntax;
    return tree.compare(code, condfield{}, condvalue::calc(std::move(calculation), scInteger));
  }
  const condfield f = files.fieldOf(field);
  int storage = scText;
  // Text comparisons keep scText whatever the field's own storage is, so a numeric field is also
  // compared as text.
  if (!comparesAsText(code)) {
    // Fields below 0 are compared as integers. An empty field reference keeps the text code.
    if (f.field < 0) storage = scInteger;
    else if (!f.empty()) storage = files.storagecode(ctx, field);
    if (storage == 0) storage = scText;
  }
  // A calculation takes precedence over value, which is then ignored.
  if (calculation != nullptr) return tree.compare(code, f, condvalue::calc(std::move(calculation), storage));
  // Only fields from 0 upwards carry a presence byte, so only for them is it asked for and
  // stripped.
  return tree.compare(code, f, searchValue(value, storage, f.field >= 0));
}

errnum curSetSearchValue(dmcondtree& tree, int node, fval* value) {
  // Nodes count from 1; a number outside the tree is a syntax error.
  if (node < 1 || node > tree.count()) return errSearchSyntax;
  const condnode& n = tree.node(node);
  // The node's own storage code and presence setting are used again, so the new value has the same
  // form as the one it replaces. The node stores the setting negated.
  return tree.setvalue(node, searchValue(value, n.storageCode, !n.noPresence));
}

errnum curMakeFindCursor(const fref& ref, bool useStored, curFindArgs args,
                         std::unique_ptr<dmcursor>& out) {
  // Emptied first, so out is null on each failing return.
  out.reset();
  dataContext& ctx = cur();
  // The stored search belongs to the group named by the running block's first reference. If there
  // is no block, no such group or no stored field, control falls through to the plain cursor
  // below.
  if (useStored && !ref.isEmpty() && channel != nullptr) {
    execBlock* block = currentExecBlock();
    varGroup* g = block != nullptr ? channel->findGroup(ctx, block->refs[0].scope,
                                                       block->refs[0].rawGroup())
                                   : nullptr;
    if (g != nullptr && g->searchFields.count >= 1) {
      searchfiles files;
      // Capped at the size of the refs array, so a larger count cannot read past its end.
      const int n = std::min<int>(g->searchFields.count, frefList::maxRefs);
      for (int i = 0; i < n; ++i) {
        fref f = g->searchFields.refs[i];
        // The stored fields take the data file of ref, so the search runs in the file the caller
        // asked for.
        f.setDataFile(ref.dataFile());
        if (files.add(f) == 0) return errBadFileNumber;
      }
      std::vector<dmslot*> slots;
      if (const errnum e = files.slots(ctx, slots); e != 0) return e;
      dmsearchoptions options;
      // The stored search's flag asks for the connection tests of its files.
      options.joinsGiven = g->searchFields.flag == 0;
      options.calculatedFields = !args.options.fields.empty();
      options.fields = args.options.fields;
      std::unique_ptr<dmsearch> plan;
      // The conditions are moved out of args, which is taken by value, so they are spent even when
      // make fails.
      const errnum e = dmsearch::make(ctx, slots, std::move(args.conditions), args.sort,
                                      options, plan, args.poll);
      if (e == 0) out = std::move(plan);
      return e;
    }
  }
  searchfiles files;
  // From here on one file is searched: add answers 0 when it refuses the reference.
  if (files.add(ref) == 0) return errBadFileNumber;
  std::vector<dmslot*> slots;
  if (const errnum e = files.slots(ctx, slots); e != 0) return e;
  std::unique_ptr<dmfindcursor> cursor;
  // Only one reference was added, so the first slot is the one to read. args.backward and
  // args.findValue take effect on this path only.
  const errnum e = dmfindcursor::make(ctx, slots.front(), ref.rawNumber(), args.backward,
                                      std::move(args.conditions), args.sort, args.findValue,
                                      cursor, args.poll, args.options);
  // out receives the cursor only on success, so a caller never gets one together with an error.
  if (e == 0) out = std::move(cursor);
  return e;
}
