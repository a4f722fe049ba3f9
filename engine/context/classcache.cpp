// The class cache and the library objects; see classcache.h.
#include "engine/context/classcache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/charset.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/taskinst.h"
#include "engine/store/datacontext.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"

namespace {

// Class names are kept and compared in the engine's own set, whatever set the caller
// gives them in.
std::string set1Text(const shortstr& s) {
  shortstr t(255, csNative);
  t.assign(s);
  (void)t.convertCharset(csNative);
  // Built from data and length, so the result doesn't depend on a terminating zero, and a zero
  // byte inside the name is kept.
  return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
}

// Head of the chain that runs through nextOpen. New libraries go in at the front, so a walk meets
// the newest first.
tqappfileStd* openHead = nullptr;

}  // namespace

classcache& classCache() noexcept {
  static classcache cache;
  return cache;
}

classcache::~classcache() {
  while (!entries_.empty()) remove(entries_.begin());
}

// Names that agree in their first 8 bytes get the same key: "CUSTOMER1" and "CUSTOMER2" both
// become "CUSTOMER". That is why names_ is a multimap and why a hit under a key still needs a full
// comparison.
classcache::nameKey classcache::nameKeyOf(const std::string& name) {
  nameKey k{};
  std::memcpy(k.data(), name.data(), std::min<std::size_t>(8, name.size()));
  return k;
}

// The key is worked out from entry.name, so this must run while the entry still has the name it
// was indexed under. The match is by address, as entries of other libraries or with the same first
// 8 bytes can share the key.
void classcache::unindexName(classEntry& entry) {
  if (entry.name.empty()) return;
  auto range = names_.equal_range(nameKeyOf(entry.name));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == &entry) {
      names_.erase(it);
      return;
    }
  }
}

void classcache::remove(std::map<key, std::unique_ptr<classEntry>>::iterator it) {
  classEntry& e = *it->second;
  // The name index holds plain pointers to the entries, so the pointer has to leave it before the
  // entry is destroyed.
  unindexName(e);
  e.data.reset();
  entries_.erase(it);
}

classEntry& classcache::add(tqappfile* library, std::int32_t ident, const shortstr& name,
                            memPtr<crb> data) {
  // The limit is soft. At most one entry is evicted per call, and when none is marked unreferenced
  // the table simply grows past 30.
  if (entries_.size() >= classCacheLimit) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second->unreferenced &&
          (oldest == entries_.end() || it->second->sequence < oldest->second->sequence))
        oldest = it;
    if (oldest != entries_.end()) remove(oldest);
  }
  // Searched only after the eviction, which may have removed this very key; an iterator taken
  // earlier would then be invalid. An entry still found is dropped whatever its count, because
  // emplace would leave an existing key as it is and lose the new data.
  auto existing = entries_.find(key{library, ident});
  if (existing != entries_.end()) remove(existing);
  auto entry = std::make_unique<classEntry>();
  entry->library = library;
  entry->ident = ident;
  entry->data = std::move(data);
  // The first entry gets 1, and a smaller number means an older entry. Look-ups don't renew it, so
  // eviction goes by time of insertion and not by last use.
  entry->sequence = ++running_;
  entry->name = set1Text(name);
  // Taken before the unique_ptr is moved into the map. The entry itself stays where it is on the
  // heap, so this reference and the pointer in names_ remain valid.
  classEntry& out = *entry;
  entries_.emplace(key{library, ident}, std::move(entry));
  // Nameless entries stay out of the index; unindexName and findByContent return early on an empty
  // name to match.
  if (!out.name.empty()) names_.emplace(nameKeyOf(out.name), &out);
  return out;
}

classEntry* classcache::find(tqappfile* library, std::int32_t ident) {
  auto it = entries_.find(key{library, ident});
  return it == entries_.end() ? nullptr : it->second.get();
}

// Null means either that there is no entry or that the entry has no data; use find to tell the two
// apart. The reference count is not changed.
crb* classcache::getData(tqappfile* library, std::int32_t ident) {
  classEntry* e = find(library, ident);
  return e != nullptr ? e->data.get() : nullptr;
}

void classcache::setContent(classEntry& entry, const std::string& name) {
  // Must come before the assignment: with the new name in place the old index record would be
  // looked for under the wrong key and stay behind.
  unindexName(entry);
  entry.name = name;
  if (!entry.name.empty()) names_.emplace(nameKeyOf(entry.name), &entry);
}

void classcache::updateContent(tqappfile* library, std::int32_t ident, const shortstr& name) {
  if (classEntry* e = find(library, ident)) setContent(*e, set1Text(name));
}

classEntry* classcache::findByContent(tqappfile* library, const std::string& name) {
  if (name.empty()) return nullptr;
  auto range = names_.equal_range(nameKeyOf(name));
  // Compares the library and the whole name, byte for byte and with case, since the key covers
  // neither the library nor anything past the eighth byte.
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->library == library && it->second->name == name) return it->second;
  return nullptr;
}

bool classcache::lookupClassName(tqappfile* library, const shortstr& name, std::int32_t& ident,
                                 std::int32_t& number, bool any, bool choice) {
  classEntry* e = findByContent(library, set1Text(name));
  if (e == nullptr) return false;
  std::int32_t flags = 0;
  if (e->data != nullptr) flags = e->data->columninteger(11);
  // With any false, flags 4 are accepted whatever choice says, flags 0 only with choice, and flags
  // 2 not at all. An entry without data counts as flags 0. On refusal ident and number are left
  // untouched.
  if (!(any || (flags & 4) != 0 || (choice && (flags & 2) == 0))) return false;
  ident = e->ident;
  number = e->data != nullptr ? e->data->columninteger(1) : 0;
  return true;
}

void classcache::forget(tqappfile* library, std::int32_t ident, bool clearReferences) {
  auto it = entries_.find(key{library, ident});
  if (it != entries_.end()) remove(it);
  // The references are cleared even if the class had no entry of its own, since entries of other
  // classes may still name it.
  if (!clearReferences) return;
  for (auto& [k, e] : entries_) {
    if (e->first.library == library && e->first.ident == ident) e->first = classRef{};
    if (e->second.library == library && e->second.ident == ident) e->second = classRef{};
  }
}

void classcache::forgetLibrary(tqappfile* library) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Step on before removing: erasing from a map invalidates only the iterator of the erased
    // element, so `it` stays usable.
    auto here = it++;
    if (here->second->library == library) remove(here);
  }
  // Entries of other libraries can refer to classes of this one. Their references are reset so
  // that no pointer to a library about to be destroyed stays in the cache.
  for (auto& [k, e] : entries_) {
    if (e->first.library == library) e->first = classRef{};
    if (e->second.library == library) e->second = classRef{};
  }
}

void classcache::purgeUnreferenced() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto here = it++;
    // Entries with ident 0 are kept even when unreferenced; only the eviction in add or an
    // explicit forget removes those.
    if (here->second->unreferenced && here->second->ident != 0) remove(here);
  }
}

bool classcache::hasLoaded(tqappfile* library) const {
  for (const auto& [k, e] : entries_)
    if (e->library == library && e->data != nullptr && e->count > 0) return true;
  return false;
}

void classcache::notifyLibraryClosing(tqappfile*) {
  // Entries' items are notation items of the engine's editor; the driver keeps none.
}

// ---------------------------------------------------------------------------------
// tqappfileStd

tqappfileStd::tqappfileStd(const shortstr& name, std::uint32_t ownerKey)
    : ownerKey_(ownerKey), seed_(0x5A17C0DEu ^ ownerKey) {
  name_.assign(name);
  libraryList::link(this);
}

tqappfileStd::~tqappfileStd() {
  // With a data file set, close ends in saveall, which raises. The error is caught here because an
  // exception that leaves a destructor ends the process.
  try {
    if (dataFile_ != nullptr) close();
  } catch (const VLODBCexception& e) {
    keepSwallowedError(e);
  }
  // Needed although close does the same: close returns at once when there is no data file, and
  // temporary classes can be cached without one.
  classCache().forgetLibrary(this);
  libraryList::unlink(this);
}

void tqappfileStd::close() {
  if (dataFile_ == nullptr) return;
  if (name_.length() >= 4) {
    const std::string n = set1Text(name_);
    const std::size_t dot = n.rfind('.');
    // Only an extension of three or more characters decides the flag: "data.lbr" sets it and
    // "data.txt" clears it, while "data.db" leaves it as it was.
    if (dot != std::string::npos && n.size() - dot - 1 >= 3) {
      std::string ext = n.substr(dot + 1);
      for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      lbrExtension = ext == "LBR";
    }
  }
  classCache().forgetLibrary(this);
  // Cleared before saveall raises, so the library already counts as closed when the error reaches
  // the caller, and a second close returns at once.
  dataFile_ = nullptr;
  saveall();  // the library editor's: raises the stub error
}

// These slots are pure virtual in tqappfile, so without an override tqappfileStd would be abstract
// and no library object could be created.
void tqappfileStd::getnam() { raiseStub("tqappfile::getnam"); }
void tqappfileStd::getAlwaysprivate() { raiseStub("tqappfileStd::getAlwaysprivate"); }
void tqappfileStd::setAlwaysprivate() { raiseStub("tqappfileStd::setAlwaysprivate"); }
void tqappfileStd::setsem() { raiseStub("tqappfileStd::setsem"); }
void tqappfileStd::clrsem() { raiseStub("tqappfileStd::clrsem"); }
void tqappfileStd::muflagchanged() { raiseStub("tqappfileStd::muflagchanged"); }
void tqappfileStd::getmisc() { raiseStub("tqappfileStd::getmisc"); }
void tqappfileStd::setmisc() { raiseStub("tqappfileStd::setmisc"); }
void tqappfileStd::getuname() { raiseStub("tqappfileStd::getuname"); }
void tqappfileStd::getuinfo() { raiseStub("tqappfileStd::getuinfo"); }
void tqappfileStd::setuname() { raiseStub("tqappfileStd::setuname"); }
void tqappfileStd::setuinfo() { raiseStub("tqappfileStd::setuinfo"); }
void tqappfileStd::checkfreeblocks() { raiseStub("tqappfileStd::checkfreeblocks"); }
void tqappfileStd::getblockcounts() { raiseStub("tqappfileStd::getblockcounts"); }
void tqappfileStd::setblockcount() { raiseStub("tqappfileStd::setblockcount"); }
void tqappfileStd::isTableWriteable() { raiseStub("tqappfileStd::isTableWriteable"); }
void tqappfileStd::find() { raiseStub("tqappfileStd::find"); }
void tqappfileStd::next() { raiseStub("tqappfileStd::next"); }
void tqappfileStd::nextOfKind() { raiseStub("tqappfileStd::next"); }
void tqappfileStd::insert() { raiseStub("tqappfileStd::insert"); }
void tqappfileStd::deleet() { raiseStub("tqappfileStd::deleet"); }
void tqappfileStd::getappname() { raiseStub("tqappfileStd::getappname"); }
void tqappfileStd::issame() { raiseStub("tqappfileStd::issame"); }
void tqappfileStd::isvalid() { raiseStub("tqappfileStd::isvalid"); }
void tqappfileStd::getname() { raiseStub("tqappfileStd::getname"); }
void tqappfileStd::setname() { raiseStub("tqappfileStd::setname"); }
void tqappfileStd::getdesc() { raiseStub("tqappfileStd::getdesc"); }
void tqappfileStd::setdesc() { raiseStub("tqappfileStd::setdesc"); }
void tqappfileStd::getty() { raiseStub("tqappfileStd::getty"); }
void tqappfileStd::getfn() { raiseStub("tqappfileStd::getfn"); }
void tqappfileStd::getflag() { raiseStub("tqappfileStd::getflag"); }
void tqappfileStd::setflag() { raiseStub("tqappfileStd::setflag"); }
void tqappfileStd::getinfo() { raiseStub("tqappfileStd::getinfo"); }
void tqappfileStd::setinfo() { raiseStub("tqappfileStd::setinfo"); }
void tqappfileStd::getsuperclass() { raiseStub("tqappfileStd::getsuperclass"); }
void tqappfileStd::gettvarsfref() { raiseStub("tqappfileStd::gettvarsfref"); }
void tqappfileStd::save() { raiseStub("tqappfileStd::save"); }
void tqappfileStd::swaphan() { raiseStub("tqappfileStd::swaphan"); }
void tqappfileStd::setwh() { raiseStub("tqappfileStd::setwh"); }
void tqappfileStd::clrwh() { raiseStub("tqappfileStd::clrwh"); }
void tqappfileStd::clrwhAll() { raiseStub("tqappfileStd::clrwh"); }
void tqappfileStd::getwh() { raiseStub("tqappfileStd::getwh"); }
void tqappfileStd::setaltered() { raiseStub("tqappfileStd::setaltered"); }
void tqappfileStd::isaltered() { raiseStub("tqappfileStd::isaltered"); }
void tqappfileStd::saveall() { raiseStub("tqappfileStd::saveall"); }
void tqappfileStd::isalt() { raiseStub("tqappfileStd::isalt"); }
void tqappfileStd::dupfile() { raiseStub("tqappfileStd::dupfile"); }

// Each success adds one to the entry's count and should be matched by one releaseClass. The data
// stays owned by the cache, and it can be null on success when the entry holds none. On failure
// data is null and no count changes.
errnum tqappfileStd::getClass(std::int32_t ident, crb*& data, bool flag) {
  data = nullptr;
  // Temporary classes live in the cache alone, so they are served even when no data file is set.
  if (dataFile_ == nullptr && !isTempIdent(ident)) return errFileClosed;
  classEntry* e = classCache().find(this, ident);
  if (e == nullptr) {
    if (const errnum r = loadClass(ident, data, e, flag); r != 0) return r;
  }
  // Takes the entry out of reach of the eviction in add and of purgeUnreferenced.
  e->unreferenced = false;
  ++e->count;
  data = e->data.get();
  return 0;
}

// Marks the entry and doesn't remove it, so a later getClass can still find it. A temporary class
// starts at count 1; after one getClass it stands at 2 and takes two releases to become
// unreferenced. A set item or word keeps it from being marked.
void tqappfileStd::releaseClass(std::int32_t ident) {
  classEntry* e = classCache().find(this, ident);
  if (e == nullptr) return;
  if (e->count > 0) --e->count;
  if (e->count == 0 && e->item == nullptr && e->word == 0) e->unreferenced = true;
}

void tqappfileStd::forgetClass(std::int32_t ident) { classCache().forget(this, ident, false); }

errnum tqappfileStd::addTempClass(memPtr<crb> data, std::int32_t& ident, const classRef& first,
                                  const classRef& second) {
  ident = firstTempIdent;
  // Looks for the first ident that is absent or whose entry has a count of 1 or less. If 0xff00000
  // has count 2 and 0xff00001 has count 1, the second is thrown away and its ident reused. So a
  // temporary class lasts past the next call only if getClass has raised its count above 1.
  while (classEntry* e = classCache().find(this, ident)) {
    if (e->count <= 1) {
      classCache().forget(this, ident, false);
      break;
    }
    ++ident;
  }
  classEntry& e = classCache().add(this, ident, shortstr(1, csNative), std::move(data));
  // The caller starts out holding one reference, so the entry can't be evicted until releaseClass
  // is called.
  e.count = 1;
  e.first = first;
  e.second = second;
  return 0;
}

std::int32_t tqappfileStd::setoneuser() { return 0; }
void tqappfileStd::clearoneuser() {}

errnum tqappfileStd::loadClass(std::int32_t, crb*& data, classEntry*& entry, bool) {
  data = nullptr;
  entry = nullptr;
  // Only file classes of an attached library file load; the driver attaches none.
  return 1;
}

// The arithmetic is unsigned and wraps at 32 bits by design. The seed includes the owner key, so
// the same ident and flags give different values in libraries with different keys. Changing a
// constant or the order of steps would make check values already written fail in classFlags.
std::uint32_t tqappfileStd::flagCheck(std::int32_t ident, std::uint32_t flags) const {
  std::uint32_t h = seed_;
  h = (h ^ static_cast<std::uint32_t>(ident)) * 0x01000193u;
  h = (h ^ flags) * 0x01000193u;
  return h;
}

void tqappfileStd::classItemValue(int attribute, fval& out, std::int32_t ident) {
  if (attribute == 1) {
    out.setInteger(ident);
    return;
  }
  if (attribute == 2) {
    // A class that isn't cached, or is cached without a name, falls through to the read by field
    // reference below.
    if (classEntry* e = classCache().find(this, ident); e != nullptr && !e->name.empty()) {
      out.setChars(csNative, e->name.data(), static_cast<std::int32_t>(e->name.size()));
      return;
    }
  }
  dataContext* ctx = currentContext();
  if (ctx == nullptr) {
    out.setEmpty();
    return;
  }
  // The reference carries the library, the kind and the attribute but not ident, so the value
  // comes from the record the context currently holds for this library.
  fref ref;
  ref.scope.owner = this;
  ref.setDirect(classAttributeKind, static_cast<std::int16_t>(attribute));
  getFieldValue(*ctx, ref, 127, noSubtype, out);
}

void tqappfileStd::readClassValue(int attribute, fval& out) {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr || tc->library == nullptr) {
    classItemValue(attribute, out, currentClassIdent());
    return;
  }
  // The switch lasts until the end of the function, so the current ident and the attribute are
  // both read in the task's library context.
  contextSwitch onLibrary(*tc->library);
  classItemValue(attribute, out, currentClassIdent());
}

std::int32_t tqappfileStd::currentClassIdent() {
  dataContext* ctx = currentContext();
  if (ctx == nullptr) return 0;
  fref ref;
  ref.scope.owner = this;
  // Reads attribute 1 through the context itself. classItemValue would be no help, as it answers
  // attribute 1 with the ident it is given.
  ref.setDirect(classAttributeKind, 1);
  fval v;
  getFieldValue(*ctx, ref, ftInteger, 0, v);
  bool ok = false;
  return v.toInteger(ok);
}

std::int32_t tqappfileStd::classKind(std::int32_t ident) {
  // The test for 0 is needed because currentClassIdent returns 0 when there is no context, and
  // ident 0 would then pass as the current class.
  return ident != 0 && ident == currentClassIdent() ? classKindFile : 0;
}

std::int32_t tqappfileStd::classFlags(bool, std::int32_t ident) {
  fval flags;
  fval check;
  classItemValue(5, flags, ident);
  classItemValue(10, check, ident);
  bool ok = false;
  const auto f = static_cast<std::uint32_t>(flags.toInteger(ok));
  const auto c = static_cast<std::uint32_t>(check.toInteger(ok));
  // A mismatch between the stored check value and the one computed from ident and flags discards
  // the flags read and yields 1.
  return c == flagCheck(ident, f) ? static_cast<std::int32_t>(f) : 1;
}

// ---------------------------------------------------------------------------------

fmtdef* classHeaderDefinition(bool copy) {
  // Built on the first call and kept for the life of the process.
  static memPtr<fmtdef> shared;
  if (!shared) {
    errnum e = 0;
    memPtr<fmtdef> def = memMake<fmtdef>(e);
    if (e != 0) raiseError(e);
    static const std::int32_t types[14] = {24, 21, 21, 26, 26, 23, 23, 27, 27, 26, 27, 26, 27, 27};
    // Fields count from 1 and the array from 0, hence n - 1. Field 2, for example, gets type 21
    // with length 255 and the name "HA2"; field 6 gets type 23 with subtype 4.
    for (int n = 1; n <= 14; ++n) {
      ftyp t;
      t.type = types[n - 1];
      if (t.type == 21) t.length = 255;
      if (n == 4) t.subtype = 32;
      if (n == 6 || n == 7) t.subtype = 4;
      def->settype(n, t);
      shortstr name(255, csNative);
      const std::string s = "HA" + std::to_string(n);
      name.assignBuffer(s.data(), static_cast<int>(s.size()), csNative);
      def->setfieldname(n, name);
    }
    def->makeindexlist();
    // Creates index 1 on field 12; the two calls after it append fields 4 and 5, and their order
    // is the order of the key's segments.
    def->setsinglesegment(1, 12, 0, 0, 0, 0, 0);
    def->appendindexsegment(1, 4, 0, 0, 0, 0);
    def->appendindexsegment(1, 5, 0, 0, 0, 0);
    // Stored only once it is complete, so an error raised while building leaves shared null and
    // the next call starts afresh.
    shared = std::move(def);
  }
  if (!copy) return shared.get();
  return shared->duplicate();
}

namespace libraryList {

// The library must not be in the chain yet. Linking the current head again would make it its own
// successor, and walks past it would never end.
void link(tqappfileStd* library) noexcept {
  library->nextOpen = openHead;
  openHead = library;
}

void unlink(tqappfileStd* library) noexcept {
  // p points at the link that leads to the library, either openHead or a predecessor's nextOpen,
  // so the first library needs no special case. A library not in the chain changes nothing.
  for (tqappfileStd** p = &openHead; *p != nullptr; p = &(*p)->nextOpen) {
    if (*p == library) {
      *p = library->nextOpen;
      library->nextOpen = nullptr;
      return;
    }
  }
}

// Compares addresses only and never reads through the argument, so it can be asked about a pointer
// that is not a library.
bool contains(const tqappfile* library) noexcept {
  for (tqappfileStd* l = openHead; l != nullptr; l = l->nextOpen)
    if (l == library) return true;
  return false;
}

bool isOpenLibrary(const tqappfile* library) noexcept { return library != nullptr && contains(library); }

namespace {
// Returns the chain's own pointer, which gives the concrete type without a cast from tqappfile.
tqappfileStd* asOpen(const tqappfile* library) {
  for (tqappfileStd* l = openHead; l != nullptr; l = l->nextOpen)
    if (l == library) return l;
  return nullptr;
}
}  // namespace

tqappfileStd* findByName(const shortstr& name, bool filter, std::uint32_t key) {
  for (tqappfileStd* l = openHead; l != nullptr; l = l->nextOpen) {
    // With the filter on, a library with owner key 0 is open to everyone and others only to their
    // own key: key 5 sees libraries of 0 and 5, not 7. Among equal names the newest library wins.
    if (filter && l->ownerKey() != 0 && l->ownerKey() != key) continue;
    if (l->name().compareOpt(name, true) == 0) return l;
  }
  return nullptr;
}

// The chain runs from newest to oldest, so the last one met is the oldest. Libraries with owner
// key 0 come first: with A (0), B (7) and C (0) opened in that order, the answer is A. Null when
// the chain is empty.
tqappfileStd* firstLibrary() noexcept {
  tqappfileStd* last = nullptr;
  tqappfileStd* lastShared = nullptr;
  for (tqappfileStd* l = openHead; l != nullptr; l = l->nextOpen) {
    last = l;
    if (l->ownerKey() == 0) lastShared = l;
  }
  return lastShared != nullptr ? lastShared : last;
}

// Start with a null cursor and pass it back unchanged. At the end it is null again, so a further
// call starts over. Fetch the next library before destroying the current one, because unlink
// clears nextOpen and the walk would stop there.
bool nextLibrary(tqappfileStd*& cursor, bool filter, std::uint32_t key) {
  tqappfileStd* l = cursor == nullptr ? openHead : cursor->nextOpen;
  for (; l != nullptr; l = l->nextOpen)
    if (!filter || l->ownerKey() == 0 || l->ownerKey() == key) break;
  cursor = l;
  return l != nullptr;
}

bool resolveClassName(const shortstr& text, tqappfileStd* defaultLibrary, std::int32_t& out) {
  out = 0;
  // The position counts from 1: in "LIB.CLASS" sep is 4, and the sep - 1 = 3 bytes before it are
  // the library name. A separator at either end sends the whole text to the default library.
  const int sep = text.findChar('.', text.charset());
  if (sep > 1 && sep < text.length()) {
    shortstr lib(255, text.charset());
    lib.assignBuffer(text.data(), sep - 1, text.charset());
    // Without a default library the key is 0, so only libraries with owner key 0 can match. A
    // prefix that matches none gives false, and the default library is not tried.
    tqappfileStd* l = findByName(lib, true, defaultLibrary != nullptr ? defaultLibrary->ownerKey() : 0);
    if (l != nullptr) l->find();  // the library editor's look-up: the stub error
    return false;
  }
  if (defaultLibrary == nullptr) return false;
  defaultLibrary->find();
  return false;
}

void qualifiedName(tqappfileStd* library, std::int32_t, shortstr& out) {
  // Assigned before getname raises, so out already holds the library's name when the error leaves.
  out.assign(library->name());
  library->getname();
}

void nameOf(const tqappfile* library, shortstr& out) {
  // Emptied first, so a null pointer or a library that is no longer open gives an empty name.
  out.assignBuffer(nullptr, 0, csNative);
  if (tqappfileStd* l = asOpen(library)) out.assign(l->name());
}

}  // namespace libraryList

int libraryCenturyBase(const tqappfile* library) {
  // The pointer is looked up in the chain before centuryBase is read, so one that is not an open
  // library gets the default instead of being dereferenced.
  for (tqappfileStd* l = openHead; l != nullptr; l = l->nextOpen)
    if (l == library) return l->centuryBase > 0 ? l->centuryBase : defaultCenturyBase;
  return defaultCenturyBase;
}
