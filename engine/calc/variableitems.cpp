/*
 * Represents the things a path names directly: a field, known by scope, code and number, and a
 * custom attribute, known by its name bytes and character set. A variable item copies its identity
 * when it is built, and fieldRef and storeRef write a fresh reference from that copy on request.
 * Its place in the chain of live parents matters as well: a data file above it takes part in
 * comparison, makes fieldRef refuse and is recorded by storeRef. Evaluating either kind of item
 * raises the stub error.
 */
#include "engine/calc/variableitems.h"

#include <new>
#include <utility>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/base/strutil.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/datafileitem.h"
#include "engine/calc/notationtokens.h"

namespace notation {

namespace {

constexpr std::int32_t maxNameLength = 255;
constexpr std::uint8_t tokenCustomAttribute = static_cast<std::uint8_t>(tokenKind::customAttribute);

// The data file named above `item` (itself excluded), or null.
dmfile* dataFileAbove(const notationItem& item) {
  const notationItem* parent = item.liveParent();
  return parent == nullptr ? nullptr : parent->chainDataFile();
}

// Whether a data-file item stands above `item`.
bool hasDataFileAbove(const notationItem& item) {
  const notationItem* p = item.liveParent();
  // The depth limit ends the walk even if the parent links formed a loop; a data file further up
  // than that is not found.
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->itemClass() == itemKind::dataFile) return true;
    p = p->liveParent();
  }
  return false;
}

}  // namespace

// Only a code of 0 counts as no group. For example, code 3 with number 1 is valid, while code 3
// with number 0 is not.
bool variableRefValid(std::int32_t code, std::int16_t number) { return code != 0 && number >= 1; }

// ---- tqiVar ----

tqiVar::tqiVar(const fref& ref, std::int32_t code, std::int16_t number, notationItem* parent,
               std::int16_t group)
    : notationItem(itemKind::variable, parent, group, singleAttributeTable()),
      code_(code),
      number_(number) {
  // Only the scope is taken from `ref`; the group and number come from the separate arguments, so
  // a caller may pass a reference with neither set.
  reference_.scope = ref.scope;
  reference_.setDirect(code, number);
}

itemOwned tqiVar::make(const fref& ref, std::int32_t code, std::int16_t number,
                       notationItem* parent, std::int16_t group) {
  if (parent == nullptr) raiseStub("tqiVar::makegroup");
  auto* item = new (std::nothrow) tqiVar(ref, code, number, parent, group);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

itemOwned tqiVar::clone() const {
  // Calls the constructor directly because make refuses a null parent, and a clone starts without
  // one. State that is not a constructor argument, such as the flag byte, has to be copied by hand
  // below.
  auto* item = new (std::nothrow) tqiVar(reference_, code_, number_, nullptr, group());
  if (item == nullptr) raiseOutOfMemory();
  item->flagByte_ = flagByte_;
  item->setHidden(hidden());
  item->setNamedByValue(namedByValue());
  return itemOwned(item);
}

bool tqiVar::sameAs(const tqiItem& other) const {
  const auto* var = dynamic_cast<const tqiVar*>(&other);
  if (var == nullptr) return false;
  // Equal scope, code and number are not enough: the same field under two different data files
  // gives two different items.
  if (dataFileAbove(*this) != dataFileAbove(*var)) return false;
  fref mine;
  fref theirs;
  mine.scope = reference_.scope;
  mine.setDirect(code_, number_);
  theirs.scope = var->reference_.scope;
  theirs.setDirect(var->code_, var->number_);
  return mine.equals(theirs, true);
}

bool tqiVar::fieldRef(fref& ref, int checkValid, int checkChain, int excludeSpecial) {
  if (checkValid != 0 && !variableRefValid(code_, number_)) return false;
  // This test holds even when checkValid is 0, so checkValid adds only the test of the code: code
  // 0 with number 5 passes without it and fails with it.
  if (number_ < 1) return false;
  if (excludeSpecial != 0 && code_ == groupNotationOnly) return false;
  if (hasDataFileAbove(*this)) return false;
  if (checkChain != 0) {
    const notationItem* p = liveParent();
    for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
      // One visible live ancestor is enough to refuse; a variable without a parent passes.
      if (!p->hidden()) return false;
      p = p->liveParent();
    }
  }
  // `ref` is first touched here, after all the refusals, so a false answer leaves the caller's
  // reference unchanged.
  ref.clear();
  ref.scope = reference_.scope;
  ref.setDirect(code_, number_);
  return true;
}

bool tqiVar::hasCustomAttributes() const { raiseStub("tqiVar::hascustomatt"); }

void tqiVar::value1(std::int32_t, std::int32_t, std::int32_t, evalContext&, fval&) {
  raiseStub("tqiVar::value1");
}

bool tqiVar::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                         std::int32_t& position) const {
  // The short variable token carries the number but not the code, so it serves only items of group
  // 0 whose code is not 125; the rest use the base class's form.
  if (group() != 0 || code_ == groupNotationOnly) return notationItem::writeTokens(capacity, buffer, position);
  return writeNumberToken(capacity, tokenVariable, buffer, position, number_, hidden(),
                          namedByValue());
}

void tqiVar::storeRef(fref& ref, bool assign) const {
  ref.clear();
  ref.scope = reference_.scope;
  ref.setDirect(code_, number_);
  // Unlike fieldRef, this accepts a variable below a data file and records that file in the
  // reference.
  ref.setDataFile(dataFileAbove(*this));
  // An invalid reference is cleared as a whole, so the scope and data file set above do not remain
  // in it.
  if (!variableRefValid(code_, number_)) {
    ref.clear();
    return;
  }
  (void)assign;  // the field is looked up when its value is asked (fromfref)
}

// ---- tqiCustomatt ----

tqiCustomatt::tqiCustomatt(std::uint8_t charset, std::string name, notationItem* parent,
                           std::int16_t group)
    : notationItem(itemKind::customAttribute, parent, group, classTable(53)),
      charset_(charset),
      name_(std::move(name)) {}

itemOwned tqiCustomatt::make(std::uint8_t charset, const std::uint8_t* name, std::int32_t length,
                             notationItem* parent, std::int16_t group) {
  std::string text;
  // A null name or a length of 0 or less gives an empty name, and a name of 300 bytes keeps its
  // first 255.
  if (name != nullptr && length > 0)
    text.assign(reinterpret_cast<const char*>(name),
                static_cast<std::size_t>(length > maxNameLength ? maxNameLength : length));
  auto* item = new (std::nothrow) tqiCustomatt(charset, std::move(text), parent, group);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

itemOwned tqiCustomatt::clone() const {
  auto* item = new (std::nothrow) tqiCustomatt(charset_, name_, nullptr, group());
  if (item == nullptr) raiseOutOfMemory();
  item->setHidden(hidden());
  item->setNamedByValue(namedByValue());
  return itemOwned(item);
}

bool tqiCustomatt::sameAs(const tqiItem& other) const {
  const auto* custom = dynamic_cast<const tqiCustomatt*>(&other);
  if (custom == nullptr) return false;
  fval a;
  fval b;
  // Each name goes into a value together with its character set, so the comparison is given both
  // and not just the bytes.
  a.setChars(charset_, name_.data(), static_cast<std::int32_t>(name_.size()));
  b.setChars(custom->charset_, custom->name_.data(), static_cast<std::int32_t>(custom->name_.size()));
  if (a.compare(b) != 0) return false;
  return notationItem::sameAs(other);
}

std::string tqiCustomatt::itemName(bool& separator, bool& quote) const {
  separator = true;
  quote = false;
  return name_;
}

bool tqiCustomatt::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                               std::int32_t& position) const {
  // The length passed is at most 255, because make cuts the name and clone copies one already cut.
  return writeToken(capacity, tokenCustomAttribute, buffer, position,
                    static_cast<std::int32_t>(name_.size()),
                    reinterpret_cast<const std::uint8_t*>(name_.data()), hidden(), namedByValue());
}

void tqiCustomatt::value1(std::int32_t, std::int32_t, std::int32_t, evalContext&, fval&) {
  raiseStub("tqiCustomatt::value1");
}

std::string tqiCustomatt::unknownText(std::int32_t error, std::int32_t attribute) const {
  const std::string separator(1, static_cast<char>(separators().fourth));
  std::string path;
  evalPath(path, false, true);
  shortstr reason(255, csAnsi);
  errorText(error == 0 ? errUnrecognizedCustomAttribute : error, nullptr, reason);
  shortstr out(255, csAnsi);
  // The message takes three parts: the path joined to the attribute's name, the custom name
  // followed by the separator, and the reason. With path P, attribute A, name N and separator S,
  // the first two are PSA and NS.
  errorTextWith(txtPathError, {path + separator + attributeName(attribute), name_ + separator,
                               reason.view()},
                csNative, out);
  return out.str();
}

void tqiCustomatt::reportUnknown(std::int32_t error, std::int32_t attribute,
                                 evalContext&) const {
  // The text is stored before the notification, because notifyError is passed only a number and
  // not the text.
  currentErrorText().assign(shortstr(255, unknownText(error, attribute).c_str(), csAnsi));
  notifyError(errCurrentText);
}

}  // namespace notation
