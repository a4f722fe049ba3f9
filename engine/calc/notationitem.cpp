/*
 * Keeps a notation path as a chain of items in which the last item stands for the whole path and
 * each item owns its live parent. Walks go up through liveParent and stop at maxChainDepth, so a
 * looped chain cannot hang them. To evaluate, assign or ask for a type, checkUpChain first decides
 * whether the chain can answer as it stands. If not, buildPath makes a resolved copy, from the top
 * down through findChild, and the request goes to that copy's evalAttribute. Paths anchored at the
 * root start from a copy of the shared current root item.
 */
#include "engine/calc/notationitem.h"

#include <new>
#include <utility>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"
#include "engine/base/strutil.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/datafileitem.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/listitems.h"
#include "engine/calc/typeattributes.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace notation {

namespace {

// Not owned here: findChild copies its chain and nothing in this code deletes it, so whoever sets
// it must keep the item alive until it is replaced.
notationItem* currentRootItem = nullptr;

// Groups whose items count as resolved only when they are of a class of their own.
bool needsOwnClass(std::int16_t group) {
  return group == 62 || group == 77 || group == 84 || group == 86 || group == 88 || group == 89;
}

}  // namespace

notationItem::notationItem(itemKind kind, notationItem* parent, std::int16_t group,
                           std::span<std::int16_t> table)
    : kind_(kind), table_(table.empty() ? attributeTable(group) : table), group_(group) {
  // A first entry of 0 marks a table that is not prepared yet, so items that share a prepared
  // table skip this work.
  if (table_[0] == 0) prepareTable(table_);
  // The base registered only its own part; the whole item is what a parent check reads.
  memMarkLive(this, sizeof(notationItem));
  // From here the new item owns the parent and its destructor deletes it, so a caller that still
  // holds the parent in an itemOwned must release that one.
  if (parent != nullptr) {
    parent_ = parent;
    parentIdent_ = parent->ident();
  }
}

itemOwned notationItem::make(itemKind kind, notationItem* parent, std::int16_t group,
                             std::span<std::int16_t> table) {
  // When the allocation fails the constructor does not run, so the parent has not changed hands
  // when the error is raised.
  notationItem* item = new (std::nothrow) notationItem(kind, parent, group, table);
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

notationItem::~notationItem() {
  // The item owns its live parent chain. Walk it without recursion; a chain that
  // leads back here stops at this item.
  notationItem* p = liveParent();
  parent_ = nullptr;
  parentIdent_ = 0;
  for (int depth = 0; p != nullptr && p != this && depth < maxChainDepth; ++depth) {
    // The next parent is read before the links are cleared, and the links are cleared before the
    // delete, so the destructor of p finds no parent and does not recurse. For a chain c, b, a,
    // deleting c deletes b and then a in this one loop.
    notationItem* next = p->liveParent();
    p->parent_ = nullptr;
    p->parentIdent_ = 0;
    delete p;
    p = next;
  }
}

// Takes the live ancestors along through the destructor, so the item must come from the heap and
// nothing may use the chain afterwards.
void notationItem::release() noexcept { delete this; }

tqiItem* notationItem::duplicate() { return duplicateChain().release(); }

// Answers the parent only while it is still the item that was linked. The memory is checked before
// ident() is read from it, and the ident then tells the linked item from another one at the same
// address. A parent that fails either test counts as none, which makes this item the top of its
// chain.
notationItem* notationItem::liveParent() const {
  if (parent_ == nullptr || parentIdent_ == 0) return nullptr;
  if (!isWritablePointer(parent_, static_cast<std::uint16_t>(sizeof(notationItem)))) return nullptr;
  return parent_->ident() == parentIdent_ ? parent_ : nullptr;
}

// With releaseOld the whole old chain is deleted, so the new parent must not sit higher up in it;
// without releaseOld the old parent is left to whoever else holds it. The same address with a
// different ident is not taken as unchanged, and the stored ident is renewed.
void notationItem::setParent(notationItem* parent, bool releaseOld) {
  if (parent == parent_ && (parent == nullptr || parentIdent_ == parent->ident())) return;
  if (releaseOld) {
    if (notationItem* old = liveParent(); old != nullptr && old != parent) releaseChain(old);
  }
  parent_ = parent;
  parentIdent_ = parent == nullptr ? 0 : parent->ident();
}

void notationItem::releaseChain(notationItem* start) {
  notationItem* p = start;
  for (int depth = 0; p != nullptr && p != this && depth < maxChainDepth; ++depth) {
    notationItem* next = p->liveParent();
    p->parent_ = nullptr;
    p->parentIdent_ = 0;
    // This item's own link is dropped together with the parent it points at, so it is not left
    // naming a deleted item.
    if (parent_ == p) {
      parent_ = nullptr;
      parentIdent_ = 0;
    }
    delete p;
    p = next;
  }
}

// The copy has no parent; duplicateChain and findChild link it afterwards. It works on the same
// attribute table as this item.
itemOwned notationItem::clone() const {
  itemOwned copy = make(kind_, nullptr, group_, generalTable());
  copy->hidden_ = hidden_;
  copy->namedByValue_ = namedByValue_;
  return copy;
}

itemOwned notationItem::duplicateChain() const {
  // Copy from this item upwards, then link the copies.
  std::vector<const notationItem*> chain;
  for (const notationItem* p = this; p != nullptr && chain.size() < maxChainDepth;
       p = p->liveParent())
    chain.push_back(p);
  itemOwned top;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    itemOwned copy = (*it)->clone();
    if (top) copy->setParent(top.release(), false);  // the copy now owns the chain above
    top = std::move(copy);
  }
  return top;
}

// Compares kind and group pair by pair up both chains, which must also end at the same height: pa
// == pb holds below only when both are null. Chains that reach maxChainDepth count as different.
bool notationItem::sameAs(const tqiItem& other) const {
  const auto* a = this;
  const auto* b = dynamic_cast<const notationItem*>(&other);
  for (int depth = 0; depth < maxChainDepth; ++depth) {
    if (b == nullptr || a->kind_ != b->kind_ || a->group_ != b->group_) return false;
    const notationItem* pa = a->liveParent();
    const notationItem* pb = b->liveParent();
    if (pa == nullptr || pb == nullptr) return pa == pb;
    a = pa;
    b = pb;
  }
  return false;
}

// True when the items up to the top are all generic; a chain that does not end within
// maxChainDepth answers false.
bool notationItem::isUnbound() const {
  const notationItem* p = this;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->kind_ != itemKind::generic) return false;
    const notationItem* up = p->liveParent();
    if (up == nullptr) return true;
    p = up;
  }
  return false;
}

bool notationItem::isOrphan() const {
  return kind_ == itemKind::generic && group_ == 0 && liveParent() == nullptr;
}

bool notationItem::fieldRef(fref&, int, int, int) { return false; }

dmfile* notationItem::dataFileOf() const { return chainDataFile(); }

dmfile* notationItem::chainDataFile() const {
  const notationItem* p = this;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->kind_ == itemKind::dataFile) {
      // The nearest data-file item decides: if its file is not open the answer is null, and items
      // higher up are not tried.
      dmfile* file = static_cast<const dataFileItem*>(p)->file();
      return isOpenDataFile(file) ? file : nullptr;
    }
    // Group 65 names the current data file of the current context; this system's
    // data contexts keep no such file, so the walk ends with none.
    if (p->group_ == groupCurrentDataFile) return nullptr;
    p = p->liveParent();
  }
  return nullptr;
}

// Puts a data-file item at the top of the chain, or directly below an item of the root or
// current-data-file group, unless the walk meets one with the same file first. For a root item, x
// and this item, the new item lands between the root item and x. The walk starts at the parent, so
// this item itself is not compared.
void notationItem::attachDataFile(dmfile* file) {
  notationItem* last = this;
  notationItem* p = liveParent();
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->group_ == groupRootItems || p->group_ == groupCurrentDataFile) break;
    if (p->kind_ == itemKind::dataFile && static_cast<dataFileItem*>(p)->file() == file) return;
    last = p;
    p = p->liveParent();
  }
  // The new item takes over the chain above `last` (its parent link), and `last`
  // takes the new item as its parent.
  notationItem* above = last->liveParent();
  itemOwned inserted = dataFileItem::make(file, above);
  last->parent_ = inserted.get();
  last->parentIdent_ = inserted->ident();
  (void)inserted.release();  // owned through last's parent link
}

// A plain item has no list of its own; the outputs are still set, so they are defined after a
// false answer.
bool notationItem::listOf(engineList*& list, std::int32_t& line, std::int32_t& column) {
  list = nullptr;
  line = 0;
  column = 0;
  return false;
}

engineList* notationItem::pathList() const {
  return notation::listValue(*this, nullptr);
}

// A group that needs its own class is unresolved while the item is generic: group 62 of kind
// generic answers false, group 62 of another kind true. For the anchored group the stored pointer
// is tested, not liveParent.
bool notationItem::isResolved() const {
  if (group_ == groupAnchoredAtRoot) return parent_ != nullptr;
  if (needsOwnClass(group_)) return kind_ != itemKind::generic;
  return true;
}

// One unresolved item is enough to send evalRef, assign and typeOf through buildPath instead of
// asking this item directly.
bool notationItem::checkUpChain() const {
  const notationItem* p = this;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (!p->isResolved()) return false;
    p = p->liveParent();
  }
  return true;
}

// The search starts with this item itself and takes the nearest match; both bounds are included.
notationItem* notationItem::ancestorInGroups(std::int32_t low, std::int32_t high) {
  notationItem* p = this;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->group_ >= low && p->group_ <= high) return p;
    p = p->liveParent();
  }
  return nullptr;
}

notationItem* notationItem::ancestorOfKind(itemKind kind) {
  notationItem* p = this;
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->kind_ == kind) return p;
    p = p->liveParent();
  }
  return nullptr;
}

// Unlike the ancestor searches this starts at the parent, so an item that is itself of the
// variable group does not count.
bool notationItem::isBelowVariable() const {
  const notationItem* p = liveParent();
  for (int depth = 0; p != nullptr && depth < maxChainDepth; ++depth) {
    if (p->group_ == groupVariableAttribute) return true;
    p = p->liveParent();
  }
  return false;
}

// The new item becomes owner of this one, so the caller must give up its own hold on this item
// once the call has succeeded.
itemOwned notationItem::makeAttributeItem1(std::int32_t attribute) {
  return make(itemKind::generic, this, static_cast<std::int16_t>(attribute));
}

// With check set, an attribute missing from the table gives null, except below the anchored group
// or an item with custom attributes. On null nothing has taken ownership of this item.
itemOwned notationItem::makeAttributeItem(std::int32_t attribute, bool check) {
  if (check && group_ != groupAnchoredAtRoot && !hasCustomAttributes() &&
      !tableHolds(table_, attribute))
    return nullptr;
  return makeAttributeItem1(attribute);
}

std::string notationItem::itemName(bool& separator, bool& quote) const {
  separator = true;
  if (group_ != 0) {
    quote = false;
    return attributeName(group_);
  }
  // A generic item of group 0 is named by its attribute 1: the name of attribute 0,
  // which is empty. Unnamed, it stands for no name of a path and prints as nothing.
  std::string name = attributeName(0);
  quote = !name.empty();
  return name;
}

std::string notationItem::evalText(bool quoteIt) const {
  bool separator = false;
  bool quote = false;
  std::string text = itemName(separator, quote);
  // The cut comes before quoting, so the 255 limit applies to the bare name and the quotes can
  // make the result longer.
  if (text.size() > 255) text.resize(255);
  if (quoteIt && quote) quoteName(text);
  return text;
}

namespace {

// How a path's text is written.
struct pathStyle {
  bool force = false;           // hidden items too
  bool clear = true;            // from an empty text
  bool quoteFirstName = false;  // the first name printed quoted even when plain
};

// evalPath's walk from the chain's top down to `last`.
void writePath(const notationItem& last, std::string& result, pathStyle style) {
  const bool force = style.force;
  const bool clear = style.clear;
  if (clear) result.clear();
  std::vector<const notationItem*> chain;
  for (const notationItem* p = &last; p != nullptr && chain.size() < maxChainDepth;
       p = p->liveParent())
    chain.push_back(p);
  const auto separator = static_cast<char>(separators().fourth);
  bool first = true;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const notationItem* item = *it;
    const bool top = item->liveParent() == nullptr;
    // Hidden items are left out unless forced. The exception is a path of one item written into a
    // cleared text: it is shown even when hidden, so the path does not come out empty for that
    // reason.
    if (!(force || !item->hidden() || (top && clear && item == &last))) continue;
    bool sep = false;
    bool quote = false;
    std::string text = item->itemName(sep, quote);
    if (quote && style.quoteFirstName && first) text = quotedName(text);
    else if (quote) quoteName(text);
    // An unnamed item adds no separator and does not use up the first name, so quoteFirstName
    // applies to the first name really printed.
    if (text.empty()) continue;
    first = false;
    // The separator goes in front of a name and only after existing text; when the text was not
    // cleared, what the caller had in it counts too.
    if (!result.empty() && sep) result.push_back(separator);
    result += text;
  }
}

}  // namespace

void notationItem::evalPath(std::string& result, bool force, bool clear) const {
  writePath(*this, result, {.force = force, .clear = clear});
}

std::string notationItem::pathWithFirstNameQuoted() const {
  std::string result;
  writePath(*this, result, {.quoteFirstName = true});
  return result;
}

// An item with a group is written as its number, one of group 0 as its name; both carry the hidden
// and named-by-value flags.
bool notationItem::writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                               std::int32_t& position) const {
  if (group_ != 0)
    return writeNumberToken(capacity, static_cast<std::uint8_t>(tokenKind::attribute), buffer,
                            position, group_, hidden_, namedByValue_);
  bool separator = false;
  bool quote = false;
  const std::string name = itemName(separator, quote);
  return writeToken(capacity, static_cast<std::uint8_t>(tokenKind::name), buffer, position,
                    static_cast<std::int32_t>(name.size()),
                    reinterpret_cast<const std::uint8_t*>(name.data()), hidden_, namedByValue_);
}

// Writes the tokens from the top of the chain down to this item. False means an item could not be
// written or the path has too many tokens; position and count may have moved by then.
bool notationItem::appendTokens(std::int32_t capacity, std::uint8_t* buffer,
                                std::int32_t& position, std::int32_t& count) const {
  std::vector<const notationItem*> chain;
  for (const notationItem* p = this; p != nullptr && chain.size() < maxChainDepth;
       p = p->liveParent())
    chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::int32_t before = position;
    if (!(*it)->writeTokens(capacity, buffer, position)) return false;
    // An item that writes no token (a data-file item) is not counted.
    if (position != before && ++count > maxTokensInPath) return false;
  }
  return true;
}

bool notationItem::toTokens(std::uint8_t* out, std::int32_t capacity, std::int32_t& length) const {
  if (capacity < pathHeaderLength) return false;
  std::int32_t position = pathHeaderLength;
  std::int32_t count = 0;
  if (!appendTokens(capacity, out, position, count)) return false;
  // The header is filled last because the token count is known only now; its room was set aside by
  // starting position at pathHeaderLength.
  if (out != nullptr) {
    out[0] = pathMark;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(count);
  }
  length = position;
  return true;
}

// Makes the resolved counterpart of this one item below `resolved`, the part of the path already
// done, and consumes that part whatever happens. An anchored item with nothing above it becomes a
// copy of the current root's chain, or an empty generic item when no root is set. A group number
// below a resolved item is made by that item, which checks it against its own attributes. Other
// items are cloned and linked.
itemOwned notationItem::findChild(itemOwned resolved, std::int32_t& error,
                                  std::string& name) const {
  error = 0;
  if (group_ == groupAnchoredAtRoot && !resolved) {
    if (currentRootItem != nullptr) return currentRootItem->duplicateChain();
    return make(itemKind::generic, nullptr, 0);
  }
  if (group_ != 0 && resolved) {
    itemOwned child = resolved->makeAttributeItem(group_, true);
    if (!child) {
      error = errNotAnAttribute;
      name = attributeName(group_);
      return nullptr;  // `resolved` is released here
    }
    (void)resolved.release();  // now owned through the child's parent link
    return child;
  }
  itemOwned copy = clone();
  if (resolved) copy->setParent(resolved.release(), false);
  return copy;
}

// Feeds the result for each item into the next, from the top down, and leaves the original chain
// as it was. On failure out receives an empty generic item, so the caller does not get a null one.
bool notationItem::resolveChain(itemOwned& out, std::int32_t& error, std::string& name) const {
  std::vector<const notationItem*> chain;
  for (const notationItem* p = this; p != nullptr && chain.size() < maxChainDepth;
       p = p->liveParent())
    chain.push_back(p);
  itemOwned resolved;
  error = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    resolved = (*it)->findChild(std::move(resolved), error, name);
    if (!resolved) {
      out = make(itemKind::generic, nullptr, 0);
      return false;
    }
  }
  out = std::move(resolved);
  return true;
}

// The caller owns the returned item and, through it, the chain above; null means the path did not
// resolve and the error was handled in the reporting overload.
tqiItem* notationItem::buildPath() const {
  itemOwned resolved;
  if (!buildPath(resolved, true)) return nullptr;
  return resolved.release();
}

bool notationItem::buildPath(itemOwned& out, bool report) const {
  std::int32_t error = 0;
  std::string name;
  if (resolveChain(out, error, name)) return true;
  // Codes below 100 fail without a message. The text has to be stored before notifyError, because
  // errCurrentText refers to it.
  if (report && error >= 100) {
    currentErrorText().assign(shortstr(255, pathErrorText(name, error).c_str(), csAnsi));
    notifyError(errCurrentText);
  }
  return false;
}

// Combines three parts: the path as written without its hidden items, the name that failed and the
// text of the error code.
std::string notationItem::pathErrorText(const std::string& name, std::int32_t error) const {
  std::string path;
  evalPath(path, false, true);
  shortstr reason(255, csAnsi);
  errorText(error, nullptr, reason);
  shortstr out(255, csAnsi);
  errorTextWith(txtPathError, {path, name, reason.view()}, csNative, out);
  return out.str();
}

void notationItem::evalAttribute(std::int32_t outer, std::int32_t attribute,
                                 std::int32_t subattribute, const attributeRequest& request,
                                 fval& result) {
  evalContext context(this, request.reference);
  context.wantedType = request.wantedType;
  context.wantedLength = request.wantedLength;
  context.flag = request.flags;
  // A single parameter takes precedence over a packed list; with neither, the context keeps none.
  if (request.single != nullptr)
    context.setSingleParameter(*request.single);
  else if (request.parameters != nullptr)
    context.setPackedParameters(request.parameters, request.parameterLength);
  evalAttributeWith(outer, attribute, subattribute, context, result);
}

// A path that cannot be resolved gives the empty string, which is still converted to the wanted
// type like a real answer.
void notationItem::evalRef(const attributeRequest& request, fval& result) {
  if (checkUpChain()) {
    evalAttribute(0, 0, 0, request, result);
  } else {
    itemOwned resolved;
    if (buildPath(resolved, true))
      resolved->evalAttribute(0, 0, 0, request, result);
    else
      result.setEmptyString();
  }
  if (request.wantedType == typeAsItComes) return;
  (void)result.convertTo(request.wantedType, 0);
  // A character value longer than the wanted length is cut to it.
  if (request.wantedType == ftChar && request.wantedLength > 0) {
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    std::uint8_t charset = 0;
    result.getText(data, length, charset);
    if (length > request.wantedLength) {
      // The text is copied first because data may point into result, which setChars overwrites.
      // With a wanted length of 5, a 7-byte "abcdefg" becomes "abcde".
      std::string cut(reinterpret_cast<const char*>(data),
                      static_cast<std::size_t>(request.wantedLength));
      result.setChars(charset, cut.data(), request.wantedLength);
    }
  }
}

// The value travels as the single parameter of an evaluation whose outer attribute is attrAssign,
// and the answer is dropped. If the path does not resolve, nothing is assigned.
void notationItem::assign(const fref* reference, const fval& value, std::uint8_t flags) {
  attributeRequest request;
  request.reference = reference;
  request.flags = flags;
  request.single = &value;
  fval ignored;
  if (checkUpChain()) {
    evalAttribute(attrAssign, 0, 0, request, ignored);
    return;
  }
  itemOwned resolved;
  if (buildPath(resolved, true)) resolved->evalAttribute(attrAssign, 0, 0, request, ignored);
}

// The answer starts as a character type and stays so when the path does not resolve. Otherwise
// type, subtype and length are asked for in turn and each answer is worked into out.
void notationItem::typeOf(const fref* reference, ftyp& out, std::string& className,
                          std::uint8_t flags) {
  out = ftyp{};
  out.type = ftChar;
  className.clear();
  // Declared outside the branch because item may point at what it owns until the last question is
  // answered.
  itemOwned resolved;
  notationItem* item = this;
  if (!checkUpChain()) {
    if (!buildPath(resolved, true)) return;
    item = resolved.get();
  }
  attributeRequest request;
  request.reference = reference;
  request.flags = flags;
  for (const std::int32_t attribute : {attrType, attrSubtype, attrLength}) {
    fval answer;
    item->evalAttribute(attribute, 0, 0, request, answer);
    (void)typeFromAttributeValue(attribute, answer, out, className);
  }
}

// Hands back the previous root so the caller can restore it afterwards; neither item is deleted or
// taken over.
notationItem* notationItem::setCurrentRoot(notationItem* root) {
  return std::exchange(currentRootItem, root);
}

notationItem* notationItem::currentRoot() { return currentRootItem; }

}  // namespace notation
