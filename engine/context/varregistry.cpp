// The variable registry: construction, data files, contexts and groups; see
// varregistry.h. Name resolution is in resolve.cpp.
#include "engine/context/varregistry.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ftyp.h"
#include "engine/base/connectionstate.h"
#include "engine/base/sqlsessions.h"
#include "engine/base/stubs.h"
#include "engine/context/classcache.h"
#include "engine/context/itemnames.h"
#include "engine/context/taskinst.h"
#include "engine/store/crb.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/fmtdef.h"

namespace {

// The eight special owners: distinct addresses that are never libraries.
unsigned char specialOwners[8];

// A missing engine text gives an empty string instead of a failure, which lets the constructor
// test for empty and fall back. The text is taken as csAnsi and converted only when csNative is
// asked for.
void loadText(int id, shortstr& out, std::uint8_t set) {
  const char* t = engineText(id);
  out.assignCString(t != nullptr ? t : "", csAnsi);
  if (set == csNative) out.convertCharset(csNative);
}

// Splits an engine text at its plus signs. The position of a piece decides its field number in
// createHashVars, so "A++B" gives "A", "" and "B" and B keeps position 2. A missing text gives one
// empty piece.
std::vector<std::string> plusNames(int id) {
  std::vector<std::string> out;
  const char* t = engineText(id);
  std::string s = t != nullptr ? t : "";
  std::size_t from = 0;
  for (;;) {
    const std::size_t plus = s.find('+', from);
    std::string piece = s.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
    // Fourteen characters at most, so with the leading # that createHashVars adds a field name has
    // at most fifteen.
    if (piece.size() > 14) piece.resize(14);
    out.push_back(piece);  // empty pieces keep their place and make no field
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  return out;
}

// Gives field n its type and then its name. The name comes in as csAnsi and is stored in csNative,
// as createItemGroups does for its names.
void setField(fmtdef& def, int n, std::int32_t type, std::uint8_t subtype, std::int32_t length,
              const std::string& name) {
  ftyp t;
  t.type = type;
  t.subtype = subtype;
  t.length = length;
  def.settype(n, t);
  shortstr s(255, csNative);
  s.assignBuffer(name.data(), static_cast<int>(name.size()), csAnsi);
  s.convertCharset(csNative);
  def.setfieldname(n, s);
}

// A failed allocation goes to raiseError, not back to the caller, so callers use the result
// without a null check. The caller owns the definition until it moves it into a group.
memPtr<fmtdef> newDefinition() {
  errnum e = 0;
  memPtr<fmtdef> def = memMake<fmtdef>(e);
  if (e != 0) raiseError(e);
  return def;
}

}  // namespace

tqappfile* specialOwner(int i) noexcept {
  // The index wraps at eight, so 8 gives the same owner as 0. The pointer serves as an identity to
  // compare; there is no tqappfile object behind it, so it must not be dereferenced.
  return reinterpret_cast<tqappfile*>(&specialOwners[i & 7]);
}

// Decides by address range alone and reads nothing through the pointer, so it can be asked about
// any owner value before a cast or a call on it.
bool isSpecialOwner(const tqappfile* owner) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(owner);
  return p >= specialOwners && p < specialOwners + 8;
}

// ---------------------------------------------------------------------------------
// The registries of the manager.

namespace {

// A new registry at the head of the manager's chain.
errnum newRegistry(dmmanager& manager, varRegistry*& out) {
  // The registry is fully constructed before it is linked, so a constructor that throws leaves the
  // chain as it was. After release the chain holds it by plain pointer until removeRegistry frees
  // it.
  memPtr<varRegistry> r = memMake<varRegistry>(manager);
  r->next = manager.registries;
  if (manager.registries != nullptr) manager.registries->previous = r.get();
  manager.registries = r.get();
  out = r.release();
  return 0;
}

// The registry cleared, unlinked from the manager's chain and freed.
errnum removeRegistry(dmmanager& manager, varRegistry* registry) {
  registry->clear();
  // Without a previous neighbour the registry was the head, so the manager's chain start has to
  // move on instead.
  if (registry->previous != nullptr) registry->previous->next = registry->next;
  else manager.registries = registry->next;
  if (registry->next != nullptr) registry->next->previous = registry->previous;
  memDelete(registry);
  return 0;
}

}  // namespace

// The first registry brings the manager into being and later ones share it. It stays reachable
// through dmRoot until closeRegistry removes the last registry.
errnum openRegistry(varRegistry*& out) {
  out = nullptr;
  if (dmRoot() == nullptr) {
    errnum e = 0;
    memPtr<dmmanager> m = memMake<dmmanager>(e);
    if (e != 0) return e;
    dmRoot() = m.release();
  }
  return newRegistry(*dmRoot(), out);
}

// Closing a null registry, or closing when there is no manager, counts as success and does
// nothing.
errnum closeRegistry(varRegistry* registry) {
  dmmanager* m = dmRoot();
  if (m == nullptr || registry == nullptr) return 0;
  const errnum e = removeRegistry(*m, registry);
  // The last registry takes the manager with it. The root is cleared before the manager is freed,
  // so code that runs during its destruction finds no root instead of a half-destroyed one.
  if (m->registries == nullptr) {
    dmRoot() = nullptr;
    memDelete(m);
  }
  return e;
}

// ---------------------------------------------------------------------------------
// Construction

varRegistry::varRegistry(dmmanager& manager) : manager_(&manager) {
  loadText(707, dateFormat, csNative);
  // Only the date format has a fallback for an empty or missing text; it follows the platform's
  // month and day order. The combined date and time format picks between two texts by the same
  // test.
  if (dateFormat.empty())
    dateFormat.assignCString(services().values->isMonthBeforeDay() ? "m D Y" : "D m Y", csNeutral);
  loadText(708, timeFormat, csNative);
  loadText(services().values->isMonthBeforeDay() ? 681 : 680, dateTimeFormat, csNative);
  loadText(15102, longDateTimeFormat, csAnsi);
  taskinst* main = mainTask();
  // The main task gets its hash variables at once. For another task findGroup creates a separate
  // set on first use.
  createHashVars(main);
  sqlSessions::init();
  createItemGroups();
}

varRegistry::~varRegistry() { clear(); }

// The order matters: deleting a context unlinks its buffers from the groups, and closing a data
// file walks the groups to detach it, so the groups have to go last. Each loop removes the head
// until its chain is empty and so relies on the delete call really unlinking it.
void varRegistry::clear() noexcept {
  sqlSessions::release();
  while (!contexts_.empty()) deleteContext(contexts_.front().get());
  while (files_ != nullptr) closeDataFile(files_);
  for (int b = 0; b < groupBuckets; ++b)
    while (buckets_[b] != nullptr) deleteGroup(buckets_[b]);
  lastLookedUp = nullptr;
}

// Builds the hash variables of one task as a variable group without a library. Field numbers are
// fixed by position while names come from engine texts, so a changed text renames a variable but
// must not shift the others.
void varRegistry::createHashVars(taskinst* task) {
  varGroup* g = newGroup(nullptr, kindHashVars, task, groupModeVariable);
  memPtr<fmtdef> def = newDefinition();
  for (int n = 1; n <= 60; ++n) setField(*def, n, ftNumber, 0, 0, "#" + std::to_string(n));
  const char* t703 = engineText(703);
  const std::string letters = t703 != nullptr ? t703 : "";
  // A letter beyond the end of text 703 becomes an empty string, so its field is named with the
  // bare # (or # and the digit) instead of reading out of range.
  auto letter = [&](std::size_t i) { return i < letters.size() ? std::string(1, letters[i]) : std::string(); };
  setField(*def, 61, ftInteger, 0, 0, "#" + letter(0));
  setField(*def, 62, ftInteger, 0, 0, "#" + letter(1));
  setField(*def, 63, ftDate, 1, 0, "#" + letter(2));
  // Fields 64 to 68: one letter followed by the digits 1 to 5.
  for (int d = 1; d <= 5; ++d)
    setField(*def, 63 + d, ftChar, 0, 10000000, "#" + letter(3) + std::to_string(d));
  {
    const std::vector<std::string> names = plusNames(717);
    // The first name becomes field 69 and the limit of 25 ends the range at 93, short of the fixed
    // field 100. An empty piece leaves its number without a field.
    for (std::size_t i = 0; i < names.size() && i < 25; ++i)
      if (!names[i].empty()) setField(*def, 69 + static_cast<int>(i), ftInteger, 0, 0, "#" + names[i]);
  }
  setField(*def, 100, ftDate, 6, 0, "#" + letter(4));
  setField(*def, 101, ftInteger, 0, 0, "#" + letter(5));
  setField(*def, 102, ftInteger, 0, 0, "#" + letter(6));
  {
    const std::vector<std::string> names = plusNames(704);
    // Twenty-four names at most, which fills 103 to 126 and stops before the range that starts at
    // 127.
    for (std::size_t i = 0; i < names.size() && i < 24; ++i) {
      if (names[i].empty()) continue;
      const int n = 103 + static_cast<int>(i);
      std::int32_t type = ftInteger;
      std::uint8_t sub = 0;
      std::int32_t len = 0;
      // Types hang on the final field number, not on the name. The sixth piece, index 5, is field
      // 108 and becomes text of length 15; a number not listed stays an integer. Inserting a piece
      // into text 704 would therefore move later names onto other types.
      switch (n) {
        case 108: type = ftChar; len = 15; break;
        case 109: case 110: case 121: type = ftChar; len = 30; break;
        case 117: case 119: type = ftChar; len = 15; break;
        case 113: case 116: type = ftNumber; sub = 15; break;
        case 115: type = ftBoolean; break;
        case 122: case 123: type = typeFieldReference; break;
        case 125: type = ftChar; len = 10000000; break;
        case 126: type = ftChar; len = 0; break;
        default: break;
      }
      setField(*def, n, type, sub, len, "#" + names[i]);
    }
  }
  // Texts 770, 771 and 772 start at these numbers. The loop sets no limit, so the texts have to
  // fit: ten names for the first (127 to 136) and eleven for the second (137 to 147), or a later
  // text overwrites the surplus.
  const int starts[3] = {127, 137, 148};
  for (int k = 0; k < 3; ++k) {
    const std::vector<std::string> names = plusNames(770 + k);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) continue;
      const int n = starts[k] + static_cast<int>(i);
      // Field 128 is the second name of text 770 and field 150 the third of text 772; the rest of
      // the three ranges are integers.
      const std::int32_t type = n == 128 ? ftChar : n == 150 ? ftItemRef : ftInteger;
      setField(*def, n, type, 0, 0, "#" + names[i]);
    }
  }
  // Fields 231 to 238. They share the letter of field 102 and differ from it by the digit.
  for (int d = 1; d <= 8; ++d) setField(*def, 230 + d, ftList, 0, 0, "#" + letter(6) + std::to_string(d));
  setField(*def, hashVarsHighest, ftChar, 0, 0, "#???");
  // The group is already on the chain while its definition is being built; it is marked valid only
  // once it owns the finished one.
  g->definition = std::move(def);
  g->valid = true;
}

// Makes two groups that belong to the main task but serve each task, because findGroup looks up
// both kinds without regard to the task. Field numbers equal item numbers and parameter numbers,
// so the numbering must stay dense from 1.
void varRegistry::createItemGroups() {
  taskinst* main = mainTask();
  varGroup* constants = newGroup(nullptr, kindConstants, main, groupModeVariable);
  memPtr<fmtdef> def = newDefinition();
  for (int n = 1; n <= itemCount; ++n) {
    shortstr name(255, csAnsi);
    itemNames::name(n, name);
    name.convertCharset(csNative);
    ftyp t;
    t.type = ftItemCode;
    def->settype(n, t);
    def->setfieldname(n, name);
  }
  constants->definition = std::move(def);
  constants->valid = true;
  varGroup* events = newGroup(nullptr, kindEventParams, main, groupModeVariable);
  memPtr<fmtdef> ev = newDefinition();
  // Event parameters get a type but no name.
  for (int n = 1; n <= eventParamCount; ++n) {
    ftyp t;
    t.type = typeFieldReference;
    ev->settype(n, t);
  }
  events->definition = std::move(ev);
  events->valid = true;
}

// ---------------------------------------------------------------------------------
// Data files

errnum varRegistry::openDataFile(dataContext& ctx, dmfileref*& out, const char* name,
                                 const char* path, dmfileAccess access, shortstr* errorText) {
  out = nullptr;
  dmfile* file = nullptr;
  errnum e = manager_->openfile(ctx, file, name, path, access);
  // A volume that cannot be shared is tried once more for a single user. The access argument is a
  // copy, so the caller's stays unchanged, and the reference made below records the mode that
  // actually worked.
  if (e == errNotSharedVolume && access.multiUser) {
    access.multiUser = false;
    e = manager_->openfile(ctx, file, name, path, access);
  }
  if (e != 0) {
    // On failure the error text is just the file's name, to be put into a message; on success it
    // is left untouched.
    if (errorText != nullptr) errorText->assignCString(name != nullptr ? name : "", csAnsi);
    return e;
  }
  // The registry's chain owns the new reference; the caller gets a plain pointer that stays good
  // until closeDataFile.
  dmfileref* ref = memNew<dmfileref>(this, file, access.multiUser);
  ref->name.assignCString(name != nullptr ? name : "", csAnsi);
  ref->path.assignCString(path != nullptr ? path : "", csAnsi);
  ref->next = files_;
  if (files_ != nullptr) files_->previous = ref;
  files_ = ref;
  out = ref;
  return 0;
}

// Compares addresses and reads nothing through the argument, so closeDataFile and detachDataFile
// can turn away a reference that was already closed and freed.
bool varRegistry::onChain(const dmfileref* ref) const noexcept {
  for (dmfileref* r = files_; r != nullptr; r = r->next)
    if (r == ref) return true;
  return false;
}

void varRegistry::closeDataFile(dmfileref* ref) noexcept {
  if (ref == nullptr || !onChain(ref)) return;
  // Detaching has to come before unlinking, since detachDataFile ignores a reference that is no
  // longer on the chain and buffers would keep pointing to it.
  detachDataFile(ref);
  if (ref->previous != nullptr) ref->previous->next = ref->next;
  else files_ = ref->next;
  if (ref->next != nullptr) ref->next->previous = ref->previous;
  ref->close();
  memDelete(ref);
}

// Takes the file away from the groups and their buffers but leaves it open and on the chain. Each
// group is visited, not just those bound to the file, because a buffer can read a file other than
// its group's present one.
void varRegistry::detachDataFile(dmfileref* ref) noexcept {
  if (ref == nullptr || !onChain(ref)) return;
  noteBufferChange();
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr; g = g->next) {
      // One buffer of the group stays; every other buffer of the file goes.
      crb* kept = g->freeBuffersOf(ref, true);
      // Cleared before the kept buffer is looked at, since that buffer then takes over the group's
      // data file. A group bound to this file leaves it with none and no reload; a read/write
      // group bound to another file gets that file and is marked for reloading.
      if (g->dataFile == ref) {
        g->dataFile = nullptr;
        g->bindingFlag = false;
      }
      if (kept == nullptr) continue;
      // The kept buffer lets go of the file at once (its slot goes with the file). It
      // is reloaded with the group's data file when the class reads its file (mode 0
      // or 1), else it stays a variable buffer.
      varGroup::buffer* entry = g->entryOf(kept);
      taskctx* tc = currentTaskContext();
      // The task's active context is preferred and the buffer's own is the substitute. With
      // neither, the slot is not unbound and the group's stored mode is used without asking the
      // class.
      dataContext* active = tc != nullptr && tc->active != nullptr ? tc->active : kept->context();
      if (active != nullptr) kept->bindslot(*active, nullptr);
      kept->setmode(crbModeVariable);
      entry->file = g->dataFile;
      std::int32_t mode = g->mode;
      if (active != nullptr) g->effectiveMode(*active, mode, false);
      entry->reload = g->dataFile != nullptr && (mode == groupModeReadWrite || mode == groupModeFile);
    }
  }
}

// A null reference means each file on the chain, and then it is all or nothing. A reference with
// no file behind it is passed over as if granted.
errnum varRegistry::beginExclusive(dmfileref* ref) {
  if (ref != nullptr) {
    if (ref->file() == nullptr) return 0;
    return ref->file()->beginexclusive(ref) == dmExclusive::granted ? errnum{0} : errSemaphoreWait;
  }
  for (dmfileref* r = files_; r != nullptr; r = r->next) {
    if (r->file() == nullptr) continue;
    if (r->file()->beginexclusive(r) != dmExclusive::granted) {
      // One refusal gives back what the files before r were granted, so the caller never holds
      // part of the set. The loop stops at r, which was not granted.
      for (dmfileref* q = files_; q != r; q = q->next)
        if (q->file() != nullptr) q->file()->endexclusive(q, false);
      return errSemaphoreWait;
    }
  }
  return 0;
}

// Counterpart of beginExclusive, with the same meaning of a null reference. The flag is passed on
// to each file unchanged.
void varRegistry::endExclusive(dmfileref* ref, bool all) noexcept {
  if (ref != nullptr) {
    if (ref->file() != nullptr) ref->file()->endexclusive(ref, all);
    return;
  }
  for (dmfileref* r = files_; r != nullptr; r = r->next)
    if (r->file() != nullptr) r->file()->endexclusive(r, all);
}

// ---------------------------------------------------------------------------------
// Data contexts

errnum varRegistry::newContext(dataContext*& out, taskinst* task, dataContext* parent) noexcept {
  // Cleared first so that a failure leaves the caller with null. Whatever is thrown while the
  // context is made or linked is answered as errOutOfMemory, since nothing may leave a noexcept
  // method.
  out = nullptr;
  try {
    memPtr<dataContext> ctx = memMake<dataContext>(manager_, this, parent, task);
    contexts_.push_front(std::move(ctx));  // a failed push destroys the new context
  } catch (...) {
    return errOutOfMemory;
  }
  out = contexts_.front().get();
  return 0;
}

void varRegistry::deleteContext(dataContext* ctx) noexcept {
  if (ctx == nullptr) return;
  // Found by address, so a context that is not in this registry, or no longer in it, is ignored
  // and not freed twice.
  const auto at = std::find_if(contexts_.begin(), contexts_.end(),
                               [&](const memPtr<dataContext>& c) { return c.get() == ctx; });
  if (at == contexts_.end()) return;
  // Off the chain first, then destroyed: the observer (contextbuffers.cpp) unlinks
  // its buffers and makes the other contexts made under it forget it as their parent.
  memPtr<dataContext> doomed = std::move(*at);
  contexts_.erase(at);
  doomed.reset();
}

// Releases the links of the contexts but keeps the contexts themselves on the chain.
void varRegistry::finishAllContexts() noexcept {
  for (const memPtr<dataContext>& c : contexts_) c->releaseLinks();
}

// ---------------------------------------------------------------------------------
// Groups

varGroup* varRegistry::newGroup(tqappfile* library, std::int32_t kind, taskinst* task,
                                std::int32_t mode) {
  noteBufferChange();
  varGroup* g = memNew<varGroup>(*this, library, kind, task, mode);
  const int b = groupBucketOf(kind);
  g->next = buckets_[b];
  if (buckets_[b] != nullptr) buckets_[b]->previous = g;
  buckets_[b] = g;
  return g;
}

void varRegistry::deleteGroup(varGroup* group) noexcept {
  if (group == nullptr) return;
  noteBufferChange();
  // The bucket is worked out again from the kind, so a group's kind must not change while it is
  // linked; otherwise removing a head would overwrite the start of the wrong chain.
  const int b = groupBucketOf(group->kind);
  if (group->previous != nullptr) group->previous->next = group->next;
  else buckets_[b] = group->next;
  if (group->next != nullptr) group->next->previous = group->previous;
  // Groups made from this one forget it as their template.
  for (int k = 0; k < groupBuckets; ++k)
    for (varGroup* g = buckets_[k]; g != nullptr; g = g->next)
      if (g->templ == group) g->templ = nullptr;
  // The pointer would otherwise outlive the group, and purgeDefinitions compares against it.
  if (lastLookedUp == group) lastLookedUp = nullptr;
  memDelete(group);
}

// Pure lookup: creates nothing and does not check valid. A group is visible to its own task, to
// each task when shared, and to whoever passes anyTask.
varGroup* varRegistry::findDirect(std::int32_t kind, const tqappfile* owner, taskinst* task,
                                  bool anyTask) {
  for (varGroup* g = buckets_[groupBucketOf(kind)]; g != nullptr; g = g->next) {
    if (g->kind != kind) continue;
    // A group without a library answers for whatever owner is asked for.
    if (g->library != owner && g->library != nullptr) continue;
    if (anyTask || g->shared || g->task == task) return g;
  }
  return nullptr;
}

// Turns the special kinds into a real kind and owner, then looks for the group directly. If that
// fails, it creates a variable group, builds the task's hash variables, or derives a group from
// the main task's. A lookup can therefore add a group, and null is a normal answer.
varGroup* varRegistry::findGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind) {
  // Recorded before the search, so it is updated by lookups that find nothing too.
  if (taskctx* tc = currentTaskContext()) tc->lastScope = scope;
  taskinst* task = ctx.task() != nullptr ? ctx.task() : mainTask();
  tqappfile* owner = scope.owner;
  bool create = false;
  bool anyTask = false;
  if (kind == kindClassVars) {
    // The scope's class word becomes the kind under a special owner. Class word 5 thus leads to a
    // group of kind 5 that cannot be mistaken for the library's own kind 5.
    owner = specialOwner(0);
    kind = scope.classWord;
    create = true;
  } else if (kind == kindInstVars) {
    raiseStub("locptype::getivarsinst");
  } else if (kind == kindTaskVars) {
    raiseStub("locptype::gettvarsinst");
  } else if (kind == kindInstanceVars) {
    if (scope.instance != nullptr) raiseStub("superinst::getsfldno");
    // Here the class identity becomes the kind while the owner stays. The group is taken from
    // whichever task has it, so the tasks share one set.
    kind = scope.classIdent;
    create = true;
    anyTask = true;
  } else if (kind == kindConstants || kind == kindEventParams) {
    anyTask = true;
  } else if (kind == kindListBuffer) {
    return nullptr;
  } else if (isHashKind(kind)) {
    kind = kindHashVars;
    owner = nullptr;
  }
  // Also catches a class word or class identity of 0, for which no group may be created.
  if (kind == 0) return nullptr;
  if (varGroup* g = findDirect(kind, owner, task, anyTask)) return g;
  if (create) {
    varGroup* g = newGroup(owner, kind, task, groupModeVariable);
    g->valid = true;
    return g;
  }
  if (kind == kindHashVars) {
    createHashVars(task);
    return findDirect(kind, owner, task, false);
  }
  // With anyTask the main task's groups were searched already, and the main task itself has
  // nothing to derive from.
  if (anyTask || task == mainTask()) return nullptr;
  varGroup* templ = findDirect(kind, owner, mainTask(), false);
  if (templ == nullptr || !templ->valid) return nullptr;
  // The derived group takes the mode and name but no definition; that is reached through templ,
  // which deleteGroup clears when the template goes.
  varGroup* g = newGroup(owner, kind, task, templ->mode);
  g->templ = templ;
  g->name.assign(templ->name);
  g->valid = true;
  // A class of an open library starts on the task's own default data file, so two tasks can see
  // one class in different files. Other groups follow the template's binding and flag.
  if (isClassKind(kind) && libraryList::isOpenLibrary(owner)) {
    g->dataFile = task->block().defaultDataFile;
    g->bindingFlag = false;
  } else {
    g->dataFile = templ->dataFile;
    g->bindingFlag = templ->bindingFlag;
  }
  return g;
}

varGroup* varRegistry::findGroupByName(dataContext& ctx, const shortstr& name) {
  taskinst* task = ctx.task() != nullptr ? ctx.task() : mainTask();
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr; g = g->next) {
      // The library is cast only after isOpenLibrary accepts it, because a special owner is a bare
      // address and dynamic_cast would read through it. With no such library the name is compared
      // without regard to case.
      const auto* lib = dynamic_cast<const tqappfileStd*>(
          libraryList::isOpenLibrary(g->library) ? g->library : nullptr);
      const bool ignoreCase = lib == nullptr || !lib->classNamesCase;
      if ((g->shared || g->task == task) && g->name.compareOpt(name, ignoreCase) == 0) return g;
    }
  }
  return nullptr;
}

// Steps through the groups of one owner, and those without a library, whichever task they belong
// to. Start with a null cursor. The cursor is the last group answered and must still be linked at
// the next call; at the end it is null again, so one more call would start over.
bool varRegistry::nextGroupOfLibrary(const frefscope& scope, varGroup*& cursor) const {
  int b = 0;
  varGroup* g = nullptr;
  if (cursor == nullptr) {
    g = buckets_[0];
  } else {
    b = groupBucketOf(cursor->kind);
    g = cursor->next;
  }
  for (;;) {
    for (; g != nullptr; g = g->next) {
      if (g->library == scope.owner || g->library == nullptr) {
        cursor = g;
        return true;
      }
    }
    if (++b >= groupBuckets) break;
    g = buckets_[b];
  }
  cursor = nullptr;
  return false;
}

errnum varRegistry::defineGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                const shortstr& name, std::int32_t mode, dmfileref* file,
                                bool flag) {
  noteBufferChange();
  // This may itself derive or create the group, so a scope never defined for this task can still
  // take the update path below.
  varGroup* g = findGroup(ctx, scope, kind);
  if (mode == groupModeDelete) {
    if (g != nullptr) deleteGroup(g);
    return 0;
  }
  if (g != nullptr) {
    // Compared with regard to case: changing "abc" to "ABC" counts as a rename and frees the
    // buffers.
    const bool renamed = g->name.compareOpt(name, false) != 0;
    g->name.assign(name);
    g->name.convertCharset(csNative);
    g->valid = true;
    if (renamed) g->freeBuffers();
    // For an existing group groupModeFromClass means "leave the mode alone"; a new group below
    // stores it and effectiveMode resolves it later. Likewise a null file keeps an existing
    // binding but leaves a new group unbound.
    if (mode != groupModeFromClass) g->mode = mode;
    if (file != nullptr) g->setDataFile(file, flag);
    return 0;
  }
  taskinst* task = ctx.task() != nullptr ? ctx.task() : mainTask();
  g = newGroup(scope.owner, kind, task, mode);
  g->name.assign(name);
  g->name.convertCharset(csNative);
  g->valid = true;
  g->dataFile = file;
  g->bindingFlag = flag;
  return 0;
}

void varRegistry::removeGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind) {
  if (varGroup* g = findGroup(ctx, scope, kind)) deleteGroup(g);
}

// False means there is no group. True with a null file means the group exists but is bound to
// none.
bool varRegistry::groupDataFile(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                dmfileref*& file, bool& flag) {
  file = nullptr;
  flag = false;
  varGroup* g = findGroup(ctx, scope, kind);
  if (g == nullptr) return false;
  file = g->dataFile;
  flag = g->bindingFlag;
  return true;
}

void varRegistry::setGroupDataFile(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                   dmfileref* file, bool flag) {
  if (varGroup* g = findGroup(ctx, scope, kind)) g->setDataFile(file, flag);
}

void varRegistry::rebindDataFile(dataContext& ctx, tqappfile* library, dmfileref* oldFile,
                                 dmfileref* newFile, dataFileRebind how) {
  noteBufferChange();
  // With equal files nothing changes, not even the binding flags.
  if (oldFile == newFile) return;
  taskinst* task = ctx.task() != nullptr ? ctx.task() : mainTask();
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr; g = g->next) {
      // Only groups this task can see and that are bound to the old file now; a null oldFile picks
      // the unbound ones.
      if (g->library != library || !(g->shared || g->task == task) || g->dataFile != oldFile)
        continue;
      if (how.classHeadersOnly && g->kind != kindClassHeader) continue;
      if (how.moveFlaggedGroups || !g->bindingFlag) g->setDataFile(newFile, how.bindingFlag);
    }
  }
}

void varRegistry::dropGroupBuffersOfFile(dataContext& ctx, const frefscope& scope,
                                         std::int32_t kind, dmfileref* file) {
  if (varGroup* g = findGroup(ctx, scope, kind)) (void)g->freeBuffersOf(file, false);
}

void varRegistry::dropSlotBuffers(std::int32_t slotNumber, dmfileref* file) {
  noteBufferChange();
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr; g = g->next) {
      // Runs from the back so that erasing an entry does not shift those still to be visited. With
      // three buffers i is 2, 1, 0, and an empty group is skipped without the unsigned index
      // wrapping.
      for (std::size_t i = g->buffers.size(); i-- > 0;) {
        crb* row = g->buffers[i].row.get();
        if (g->buffers[i].file == file && row->slot() != nullptr && row->slot()->number() == slotNumber) {
          dataContext* c = row->context();
          // The record lock has to go before the erase, which destroys the buffer. A buffer bound
          // to no slot never gets here.
          if (c != nullptr) row->unlockrecord(*c);
          g->buffers.erase(g->buffers.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }
}

void varRegistry::resetGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind) {
  noteBufferChange();
  varGroup* g = findGroup(ctx, scope, kind);
  if (g == nullptr) return;
  // The buffers refer to the definition: those in mode 2 are marked for reloading
  // (they are made again from the next definition), the others are unlinked.
  for (std::size_t i = g->buffers.size(); i-- > 0;) {
    if (g->buffers[i].row->mode() == crbModeVariable) {
      g->buffers[i].reload = true;
    } else {
      g->unlinkBuffer(ctx, g->buffers[i].row.get());
    }
  }
  // True after buffers were only marked above, or when unlinkBuffer handed one to another context.
  // Freeing the definition then would leave them pointing to freed memory.
  if (g->definitionInUse()) return;  // a buffer still refers to it
  g->definition.reset();
}

// A null library matches the groups without one, which include the hash variables, constants and
// event parameters.
void varRegistry::removeLibraryGroups(tqappfile* library) noexcept {
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr;) {
      // Taken before the deletion, since the group's own link is gone afterwards.
      varGroup* following = g->next;
      if (g->library == library) deleteGroup(g);
      g = following;
    }
  }
}

void varRegistry::removeInstanceGroups(taskinst* task) noexcept {
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr;) {
      varGroup* following = g->next;
      // A shared group outlives the task it was made for, because other tasks find it too.
      if (g->task == task && !g->shared) deleteGroup(g);
      g = following;
    }
  }
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    dataContext* c = (it++)->get();  // the next one is taken before c may go
    if (c->task() == task) deleteContext(c);
  }
}

varGroup* varRegistry::findClassGroup(dataContext& ctx, const frefscope& scope, std::int32_t kind,
                                      fmtdef*& definition) {
  definition = nullptr;
  if (kind == kindListBuffer) raiseStub("smlsttype::listattrib");
  varGroup* g = findGroup(ctx, scope, kind);
  if (g == nullptr) return nullptr;
  // The definition is cached at the end of the template chain, so tasks share one copy. The answer
  // is still the task's own group, and it may come with a null definition.
  varGroup* home = g;
  while (home->templ != nullptr) home = home->templ;
  if (!home->getDefinition(definition)) definition = nullptr;
  return g;
}

bool varRegistry::getDefinitionForRef(const fref& ref, std::int32_t kind, fmtdef*& definition,
                                      bool refresh) {
  definition = nullptr;
  taskctx* tc = currentTaskContext();
  if (tc == nullptr || tc->defaultContext == nullptr) return false;
  varGroup* g = findGroup(*tc->defaultContext, ref.scope, kind);
  if (g == nullptr) return false;
  // Dropping the cached definition makes the call below load it afresh. This is limited to the
  // connection library's groups bound to a data file, and is skipped while a buffer refers to the
  // definition.
  if (refresh && ref.scope.owner == currentConnection().connectionLibrary() &&
      g->dataFile != nullptr && !g->definitionInUse())
    g->definition.reset();
  return g->getDefinition(definition);
}

// Frees cached definitions that can be loaded again on demand and answers whether any went.
// Pointers got earlier from getDefinition may be stale afterwards, except for the group last
// looked up.
bool varRegistry::purgeDefinitions() {
  bool any = false;
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = buckets_[b]; g != nullptr; g = g->next) {
      if (!g->valid || g == lastLookedUp || g->keepDefinition || !g->definition) continue;
      if (g->definitionInUse()) continue;  // buffers refer to it
      // These definitions are built in code when the group is made, and nothing here builds them
      // again for a group that already exists.
      if (g->kind == kindHashVars || g->kind == kindConstants || g->kind == kindEventParams) continue;
      g->definition.reset();
      any = true;
    }
  }
  return any;
}
