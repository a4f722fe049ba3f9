// Field types and scopes; see ftyp.h.
#include "engine/base/ftyp.h"

#include "engine/base/engineservices.h"
#include "engine/base/storagecodes.h"
#include "engine/base/stubs.h"

// ---------------------------------------------------------------------------------
// ftyp

bool ftyp::isCharLike() const {
  // These older codes share the length rules of type 21; the callers below test groups of codes,
  // so a new character code must be added here to reach them.
  return type == 0 || type == 5 || type == 8 || type == 13 || type == 21 || type == 28;
}

bool ftyp::isCharText() const { return isCharLike() && type != 28; }

bool ftyp::isVarLength() const {
  return type == 21 || type == 27 || type == 28 || type == 29 || type == 30 || type == 37;
}

bool ftyp::isKeyable() const {
  switch (type) {
    case 14: case 15: case 16: case 27: case 28: case 29: case 30: case 37: return false;
    default: return true;
  }
}

std::int32_t ftyp::maxCharLength() const { return isCharLike() ? maxCharLengthLimit : 0; }

std::int32_t ftyp::maxDataLength() const {
  // A positive fixed width decides first, so `length` matters only when the storage code has none.
  const int w = storageWidth(storageTypeOf(type, subtype));
  if (w > 0) return w;
  if (isCharText()) {
    // A negative length counts as 0. The sum is made in 64 bits so that a length near the 32-bit
    // limit is capped instead of wrapping: 253 gives 254, 254 gives 259, and 0x7fffffff gives
    // 0x7ffffff0.
    const std::int64_t n = length < 0 ? 0 : length;
    const std::int64_t result = n < 254 ? n + 1 : n + 5;
    return result > unlimitedLength ? unlimitedLength : static_cast<std::int32_t>(result);
  }
  if (type == 33) return 10;
  return unlimitedLength;
}

int ftyp::defaultWidth(int given) const {
  int d;
  if (isCharText())
    d = length < 1 ? 1 : (length > 0x7fff ? 0x7fff : length);
  else if (type == 23)
    d = (subtype & 7) == 6 ? 6 : 11;
  else if (type == 26)
    d = (subtype & shortIntegerBit) ? 3 : 11;
  else if (type == 22)
    d = 3;
  else if (type == 33)
    d = 30;
  else
    d = 11;
  // The default only narrows: a character field of length 20 answers 20 for a given 50 and 10 for
  // a given 10. A negative `given` comes back unchanged.
  return given < d ? given : d;
}

bool ftyp::numericInfo(bool& numeric, bool& hasDecimals, bool& floating) const {
  numeric = hasDecimals = floating = false;
  if (type == 25) {
    numeric = true;
    // Subtype 24 is nonzero, so a floating number reports decimals as well.
    hasDecimals = (subtype & 0x1f) != 0;
    floating = (subtype & 0x1f) == 24;
    return true;
  }
  if (type == 26) {
    numeric = (subtype & shortIntegerBit) == 0;
    return true;
  }
  return type == 24;
}

int ftyp::columnDisplayWidth(int storageCode) const {
  int w = storageWidth(storageCode);
  if (isCharLike() && w == 0) w = length < 0 ? 0 : (length > maxColumnWidth ? maxColumnWidth : length);
  // The display width can only narrow character text: length 100 is first cut to 75, a width of 30
  // then gives 30, and a width of 90 leaves 75. Type 28 ignores it.
  if (isCharText() && width > 0 && width < w) w = width;
  return w > maxColumnWidth ? maxColumnWidth : w;
}

// ---------------------------------------------------------------------------------
// frefscope

void frefscope::initFromPair(tqappfile* library, std::int32_t ident) {
  *this = frefscope();
  owner = library;
  // The offset is added even to ident 0, which is then stored as 0x40000000 and still counts as a
  // class; initOwnerIdent stores "no class" for it.
  classIdent = ident + identOffset;
}

void frefscope::initWithInstance(superinst* inst, tqappfile* library, std::int32_t ident) {
  initFromPair(library, ident);
  // Set last, because initFromPair resets the instance.
  instance = inst;
}

void frefscope::initOwnerIdent(tqappfile* library, std::int32_t ident) {
  owner = library;
  classWord = 0;
  classIdent = ident == 0 ? 0 : ident + identOffset;
  instance = nullptr;
  spare = 0;
}

void frefscope::initInstanceOwnerIdent(superinst* inst, tqappfile* library,
                                       std::int32_t ident) {
  initOwnerIdent(library, ident);
  instance = inst;
}

void frefscope::linkedRefParts(std::int32_t& group, std::int16_t& number, std::int16_t& first,
                               std::int16_t& second) const {
  group = 0;
  number = 0;
  first = 0;
  second = 0;
}

void frefscope::ownerIdent(tqappfile*& library, std::int32_t& ident) const {
  // Without a class the owner is reported as null even when `owner` is set, so callers see either
  // a full pair or nothing.
  if (classIdent == 0) {
    library = nullptr;
    ident = 0;
    return;
  }
  library = owner;
  ident = classIdent - identOffset;
}

bool frefscope::ownerIsOpenLibrary() const { return services().values->isOpenLibrary(owner); }

void frefscope::taskVarsScope(tqappfile*& library, std::int32_t& ident) const {
  library = nullptr;
  ident = 0;
  tqappfile* lib;
  std::int32_t cls;
  ownerIdent(lib, cls);
  if (lib == nullptr || classIdent == 0) return;
  if (!services().values->classTaskVarsScope(lib, cls, library, ident)) {
    library = nullptr;
    ident = 0;
  }
}

bool frefscope::toTaskVarsScope() {
  if (taskVars) raiseStub("locptype::getinst");
  tqappfile* library;
  std::int32_t ident;
  // The answer goes into locals because initFromPair resets the whole scope, flags included; when
  // false is returned the scope is unchanged.
  taskVarsScope(library, ident);
  if (library == nullptr && ident == 0) return false;
  initFromPair(library, ident);
  return true;
}

bool frefscope::toSuperclass() {
  // The flag is set before the lookup, so it stays set when false is returned.
  superclass = 1;
  if (instance != nullptr) {
    superinst* next;
    tqappfile* library;
    std::int32_t ident;
    if (!services().values->instanceSuper(instance, next, library, ident) || next == nullptr)
      return false;
    // Instance, owner and class move together, so that the scope keeps describing one level of the
    // chain. Without an instance the class alone is looked up below.
    instance = next;
    owner = library;
    classIdent = ident + identOffset;
    return true;
  }
  tqappfile* lib;
  std::int32_t cls;
  ownerIdent(lib, cls);
  if (lib == nullptr || classIdent == 0) return false;
  tqappfile* library;
  std::int32_t ident;
  if (!services().values->classSuperclass(lib, cls, library, ident)) return false;
  if (library == nullptr && ident == 0) return false;
  owner = library;
  classIdent = ident + identOffset;
  return true;
}

bool frefscope::matches(const frefscope& other, std::int32_t group) const {
  // These groups do not depend on a library, so they match before the owners are compared. A file
  // class, such as group 5, needs only the same owner; the groups below need one more equal field.
  if ((group >= 100 && group <= 117) || group == 119 || group == 124) return true;
  if (group == 125) raiseStub("locptype::getinst");
  if (owner != other.owner) return false;
  if (group == 120 || group == 126) return instance == other.instance;
  if (group == 121) return classIdent == other.classIdent;
  if (group == 127) return classWord == other.classWord;
  return true;
}
