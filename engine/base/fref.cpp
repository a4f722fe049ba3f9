// Field references and their token form; see fref.h.
#include "engine/base/fref.h"

#include <utility>

#include "engine/base/byteorder.h"
#include "engine/base/engineservices.h"
#include "engine/base/stubs.h"

// Holds a reference to a field either directly, as group and number with a scope and data file, or
// through a notation item that is asked for its field. Methods that need the field test
// itemValid() first and then call the item's fieldRef, which writes its answer into the reference
// it is given. Items enter through setItem and leave through dropItem, and owns_ decides whether
// leaving releases them. The token and text readers build a reference from outside data and keep
// an item only when it cannot be reduced to a direct field.
fref::fref(const fref& other) : scope(other.scope) { *this = other; }

fref& fref::operator=(const fref& other) {
  if (this == &other) return *this;
  scope = other.scope;
  group_ = other.group_;
  number_ = other.number_;
  dataFile_ = other.dataFile_;
  if (other.itemValid()) {
    // An owned item is duplicated and a borrowed one stays borrowed, so two references never both
    // release the same item.
    setItem(other.scope, other.item_, false, other.owns_ != 0);
  } else {
    dropItem();
  }
  return *this;
}

fref::~fref() { dropItem(); }

// Unlike assignment, this leaves the reference owning whatever item it takes, even if the source
// only borrowed it. With fresh set, an item that fails checkUpChain is replaced by a newly built
// one; if that cannot be built, fallBackToEmpty chooses between an empty reference and a duplicate
// of the old item.
void fref::initFrom(const fref& other, bool fresh, bool fallBackToEmpty) {
  if (this == &other) return;
  dropItem();
  scope = other.scope;
  group_ = other.group_;
  number_ = other.number_;
  dataFile_ = other.dataFile_;
  if (!other.itemValid()) return;
  if (fresh && !other.item_->checkUpChain()) {
    tqiItem* built = other.item_->buildPath();
    if (built != nullptr) {
      setItem(other.scope, built, true, false);
      return;
    }
    if (fallBackToEmpty) {
      group_ = 0;
      number_ = 0;
      return;
    }
  }
  setItem(other.scope, other.item_, false, true);
}

// Forgets the item without releasing it, so call it only where nothing is owned; clear() is the
// call that releases. The scope is left as it was.
void fref::init() {
  group_ = 0;
  number_ = 0;
  item_ = nullptr;
  itemIdent_ = 0;
  owns_ = 0;
  dataFile_ = nullptr;
}

void fref::dropItem() noexcept {
  tqiItem* old = item_;
  // Must be worked out before the fields are reset, because itemValid() depends on them. An owned
  // item that is no longer valid is not touched.
  const bool release = owns_ && itemValid();
  item_ = nullptr;
  itemIdent_ = 0;
  owns_ = 0;
  if (release) old->release();
}

void fref::clear() {
  dropItem();
  group_ = 0;
  number_ = 0;
  dataFile_ = nullptr;
}

std::int32_t fref::group() {
  if (itemValid()) {
    // The answer lands in group_ and number_ of this object, so the getter updates them; the item
    // itself stays attached.
    if (!item_->fieldRef(*this, 0, 0, 0)) return 0;
  }
  return group_;
}

std::int16_t fref::number() {
  if (itemValid()) {
    if (!item_->fieldRef(*this, 0, 0, 0)) return 0;
  }
  return number_;
}

// Turns an item reference into a direct one: success drops the item, failure keeps it for a later
// attempt. A reference without a valid item counts as resolved. With rebuild, a second try goes
// through a newly built path.
bool fref::resolve(int checkValid, int checkChain, bool rebuild, int excludeSpecial) {
  if (!itemValid()) return true;
  if (item_->fieldRef(*this, checkValid, checkChain, excludeSpecial)) {
    dropItem();
    return true;
  }
  if (!rebuild) return false;
  tqiItem* fresh = item_->buildPath();
  if (fresh == nullptr) return false;
  const bool ok = fresh->fieldRef(*this, checkValid, checkChain, excludeSpecial);
  // The rebuilt item serves this one question and is released whether or not it gave a field.
  fresh->release();
  if (ok) dropItem();
  return ok;
}

void fref::refresh() {
  if (itemValid() && !item_->checkUpChain()) {
    tqiItem* built = item_->buildPath();
    if (built != nullptr) setItem(scope, built, true, false);
  }
  // The result is not needed: if the item gives no field, it simply stays attached.
  resolve(0, 1, false, 0);
}

bool fref::resolveTo(fref& out, int checkValid, int checkChain) const {
  // Clearing out would drop the very item that is about to be asked.
  if (&out == this) return false;
  out.clear();
  out.scope = scope;
  out.dataFile_ = dataFile_;
  if (itemValid()) return item_->fieldRef(out, checkValid, checkChain, 0);
  out.group_ = group_;
  out.number_ = number_;
  return true;
}

bool fref::decompose(frefscope& outScope, std::int32_t& outGroup, std::int16_t& outNumber,
                     dmfile*& outFile) const {
  fref direct;
  const bool ok = resolveTo(direct, 0, 0);
  // Scope and file are handed out even on failure; only group and number are forced to 0.
  outScope = direct.scope;
  outGroup = ok ? direct.group_ : 0;
  outNumber = ok ? direct.number_ : 0;
  outFile = direct.dataFile_;
  return ok;
}

void fref::setGroup(std::int32_t g) {
  // Stores the item's field first, so that the part not being set survives the item. If the item
  // gives group 3, number 7, setGroup(5) leaves 5 and 7.
  if (itemValid()) item_->fieldRef(*this, 1, 0, 0);
  dropItem();
  group_ = g;
}

void fref::setNumber(std::int16_t n) {
  if (itemValid()) item_->fieldRef(*this, 1, 0, 0);
  dropItem();
  number_ = n;
}

bool fref::isVariable() { return isVariableGroup(group()); }

bool fref::isEmpty() const {
  if (itemValid()) return item_->isUnbound();
  return group_ == 0;
}

void fref::setItem(const frefscope& scopeSource, tqiItem* newItem, bool owns,
                   bool duplicateIfBorrowed) {
  scope = scopeSource;
  // Duplicating comes before the old item is dropped, since ownItem passes in the item already
  // held here.
  if (newItem != nullptr && !owns && duplicateIfBorrowed) {
    newItem = newItem->duplicate();
    owns = true;
  }
  // Setting the same item again must not release it first.
  if (newItem != item_) dropItem();
  item_ = newItem;
  itemIdent_ = newItem ? newItem->ident() : 0;
  owns_ = newItem && owns ? 1 : 0;
}

void fref::ownItem() {
  if (itemValid() && !owns_) setItem(scope, item_, false, true);
}

// When temporary comes back true the item belongs to the caller, who must release it; otherwise it
// remains this reference's and must be left alone.
tqiItem* fref::itemOrTemporary(bool& temporary) const {
  if (itemValid()) {
    temporary = false;
    return item_;
  }
  temporary = true;
  return services().notation->varItemForRef(*this).release();
}

bool fref::itemRowRef(engineList*& list, std::int32_t& line, std::int32_t& column, bool retry) {
  list = nullptr;
  line = column = 0;
  if (!itemValid()) return false;
  if (item_->listOf(list, line, column)) return true;
  if (!retry) return false;
  tqiItem* built = item_->buildPath();
  if (built == nullptr) return false;
  if (!built->listOf(list, line, column)) {
    built->release();
    list = nullptr;
    line = column = 0;
    return false;
  }
  // The rebuilt item replaces the old one only after it has given its list.
  setItem(scope, built, true, false);
  return true;
}

bool fref::equals(const fref& other, bool strict) const {
  const fref* a = this;
  const fref* b = &other;
  if (a->item_ != nullptr && b->item_ != nullptr) {
    if (!a->itemValid() || !b->itemValid()) return false;
    return a->item_->sameAs(*b->item_);
  }
  if (a->item_ != nullptr || b->item_ != nullptr) {
    // Exactly one side goes through an item: that side becomes the other one, and
    // the comparison is no longer strict.
    if (a->item_ != nullptr) std::swap(a, b);
    strict = false;
  }
  // a is direct; b may go through an item.
  fref resolved;
  std::int32_t groupB = b->group_;
  std::int16_t numberB = b->number_;
  const frefscope* scopeB = &b->scope;
  if (b->item_ != nullptr) {
    if (!b->itemValid()) return false;
    resolved.scope = b->scope;
    // An item without a field equals only an empty reference, and only if the item is unbound.
    if (!b->item_->fieldRef(resolved, 0, 0, 0)) return a->group_ == 0 && b->isEmpty();
    groupB = resolved.group_;
    numberB = resolved.number_;
    scopeB = &resolved.scope;
  }
  const std::int32_t groupA = a->group_;
  if (a->number_ == numberB && groupA == groupB) {
    const std::int32_t g = groupA;
    // With number and group alike, the group decides which part of the scope must match too.
    // Groups 120 and 126 compare the instance alone here, while frefSameScope also requires the
    // same owner.
    if (g == 0 || g == 100 || g == 119 || g == 123) return true;
    if (g == 120 || g == 126) return a->scope.instance == scopeB->instance;
    if (g == 125) raiseStub("locptype::getinst");
    if (a->scope.owner != scopeB->owner) return false;
    if (g == 127) return a->scope.classWord == scopeB->classWord;
    if (g == 121) return a->scope.classIdent == scopeB->classIdent;
    return a->dataFile_ == b->dataFile_;
  }
  // Empty references are equal whatever their numbers: 0/5 equals 0/9.
  if (a->number_ != numberB) return groupA == 0 && groupB == 0;
  if (strict) return false;
  // Same number, different groups: equal only when not strict and both groups are variable groups.
  return isVariableGroup(groupA) && isVariableGroup(groupB);
}

bool fref::toTokens(std::int32_t capacity, std::uint8_t* out, std::int32_t& length) const {
  length = 0;
  frefscope s = scope;
  std::int32_t g = group_;
  std::int16_t n = number_;
  if (itemValid()) {
    fref direct;
    direct.scope = scope;
    // An item that gives no field writes its own notation tokens instead.
    if (!item_->fieldRef(direct, 1, 1, 1)) return item_->toTokens(out, capacity, length);
    s = direct.scope;
    g = direct.group_;
    n = direct.number_;
  }
  if (g == 125 || s.superclass) {
    const int attribute = g == 125 ? frefTaskVarsAttribute : frefSuperclassAttribute;
    return services().notation->refPathTokens(s, g, n, attribute, out, capacity, length);
  }
  // The first byte shares its bits with the flag, leaving seven for the group, and the number gets
  // one byte. Group 3, number 300 therefore takes the long form: marker, 00 00 00 03, 01 2C.
  const bool shortForm = g >= 0 && g <= 127 && n >= 0 && n <= 255;
  const std::int32_t need = shortForm ? frefShortSize : frefLongSize;
  // A null out only asks for the size, so capacity is not checked.
  if (out == nullptr) {
    length = need;
    return true;
  }
  if (capacity < need) return false;
  if (shortForm) {
    out[0] = static_cast<std::uint8_t>(frefShortFlag | g);
    out[1] = static_cast<std::uint8_t>(n);
  } else {
    out[0] = frefLongMarker;
    putBE32(static_cast<std::uint32_t>(g), out + 1);
    putBE16(static_cast<std::uint16_t>(n), out + 5);
  }
  length = need;
  return true;
}

bool fref::fromTokens(const frefscope& scopeSource, const std::uint8_t* bytes,
                      std::int32_t length, std::int32_t& position) {
  if (bytes == nullptr || position < 0 || position >= length) return false;
  const std::uint8_t* p = bytes + position;
  const std::int32_t remaining = length - position;
  const std::uint8_t first = p[0];
  // Cut-off tokens leave the recognisable reference 100/255 and do not move position.
  auto tooFew = [this]() {
    clear();
    group_ = 100;
    number_ = 255;
    return false;
  };
  if (first >= frefShortFlag) {
    if (remaining < frefShortSize) return tooFew();
    clear();
    scope = scopeSource;
    group_ = first & 0x7f;
    number_ = p[1];
    position += frefShortSize;
    return true;
  }
  if (first == frefLongMarker) {
    if (remaining < frefLongSize) return tooFew();
    clear();
    scope = scopeSource;
    group_ = static_cast<std::int32_t>(getBE32(p + 1));
    // The cast restores the sign: -1 is stored as FF FF and reads back as -1.
    number_ = static_cast<std::int16_t>(getBE16(p + 5));
    position += frefLongSize;
    return true;
  }
  if (first == frefNotationMarker) {
    clear();
    scope = scopeSource;
    std::int32_t used = 0;
    engineOwned<tqiItem> decoded =
        services().notation->decodeTokens(scopeSource, p, remaining, used);
    // A count outside 1..remaining would leave position standing still or move it past the end.
    if (decoded == nullptr || used < 1 || used > remaining) {
      decoded.reset();
      clear();
      return false;
    }
    position += used;
    // An item that gives its field is not kept.
    if (!decoded->fieldRef(*this, 0, 1, 0)) setItem(scope, decoded.release(), true, false);
    return true;
  }
  // An unknown first byte changes neither the reference nor position.
  return false;
}

errnum fref::fromText(const frefscope& scopeSource, std::uint8_t charset,
                      const std::uint8_t* text, std::int32_t length,
                      std::int32_t& errorPosition, std::int32_t& errorLength,
                      bool notationOnly) {
  errorPosition = 0;
  errorLength = 0;
  clear();
  scope = scopeSource;
  if (length < 0) length = 0;
  if (!notationOnly && length < 255 &&
      services().notation->resolveName(scopeSource, charset, text, length, *this))
    return 0;
  // A failed name look-up may have written into this object, so parsing starts from a cleared one.
  clear();
  scope = scopeSource;
  engineOwned<tqiItem> parsed;
  std::int32_t stop = 0;
  errnum e = services().notation->parseNotation(scopeSource, charset, text, length, parsed, stop);
  // Text left over after a valid notation is an error too. If parsing stops at 6 of 10 bytes, the
  // position is 6 and the length 4; an error from the parser itself reports only a position.
  if (e == 0 && (parsed == nullptr || stop < length)) {
    e = errInvalidNumberOrString;
    errorPosition = stop;
    errorLength = length - stop;
  } else if (e != 0) {
    errorPosition = stop;
  }
  if (e != 0) {
    parsed.reset();
    clear();
    return e;
  }
  // An item that gives its field is not kept.
  if (!parsed->fieldRef(*this, 0, 1, 0)) setItem(scope, parsed.release(), true, false);
  return 0;
}

bool fref::extendByAttribute() {
  dropItem();
  return false;
}

bool fref::fieldTypeCode(std::int32_t& type, std::uint8_t& subtype) const {
  type = 0;
  subtype = 0;
  if (isEmpty()) return false;
  if (!services().notation->fieldType(*this, type, subtype)) return false;
  // Type 24 is reported as 26, so callers never receive 24.
  if (type == 24) type = 26;
  return true;
}

// Compares only where two references live, not their numbers or data files. Any two variable
// groups count as the same scope, even when the groups differ.
bool frefSameScope(const frefscope& a, std::int32_t groupA, const frefscope& b,
                   std::int32_t groupB) {
  if (isVariableGroup(groupA) && isVariableGroup(groupB)) return true;
  if (groupA != groupB) return false;
  const std::int32_t g = groupA;
  if (g == 0 || g == 100 || g == 119 || g == 123) return true;
  if (g == 125) raiseStub("locptype::getinst");
  if (a.owner != b.owner) return false;
  if (g == 120 || g == 126) return a.instance == b.instance;
  if (g == 121) return a.classIdent == b.classIdent;
  if (g == 127) return a.classWord == b.classWord;
  return true;
}
