/*
 * Lets a single value, or the top of a path, act as a notation item. A value item reads and writes
 * through one pointer, aimed either at its own field or at a value owned elsewhere, so the
 * attribute code need not tell the two apart. When the value is a list, an attribute request goes
 * first to the list methods, then to the item's own attributes, and last to the base class. Root
 * items hold no value, and their attribute calls raise the stub error.
 */
#include "engine/calc/valueitems.h"

#include <new>

#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/stubs.h"
#include "engine/calc/attributetables.h"
#include "engine/calc/evalcontext.h"
#include "engine/calc/listmethods.h"
#include "engine/calc/typeattributes.h"
#include "engine/calc/variableitems.h"
#include "engine/store/lsttype.h"

namespace notation {

namespace {

constexpr int txtValueName = 25131;
// The length handed to typeAttributeOf whatever the value holds: a character value of 3 bytes
// still answers 10000000 for attribute 6.
constexpr std::int32_t valueTypeLength = 10000000;

enum : std::int32_t { attrValue = 0, attrName = 1, attrHelp = 2, attrTypeFirst = 4, attrTypeLast = 6 };

}  // namespace

// ---- tqiValue ----

tqiValue::tqiValue() : notationItem(itemKind::value, nullptr, 0, singleAttributeTable()) {}

// Empties the item's own field; a value referred to outside is left as it is.
tqiValue::~tqiValue() { own_.setEmpty(); }

itemOwned tqiValue::make(const fval& value) {
  auto* item = new (std::nothrow) tqiValue();
  if (item == nullptr) raiseOutOfMemory();
  itemOwned owned(item);
  item->own_.assign(value);
  item->own_.makeOwned();
  return owned;
}

itemOwned tqiValue::makeRef(fval& value) {
  auto* item = new (std::nothrow) tqiValue();
  if (item == nullptr) raiseOutOfMemory();
  item->external_ = true;
  item->inUse_ = &value;
  return itemOwned(item);
}

void tqiValue::takeCopy() {
  if (!external_) return;
  // The copy must come before inUse_ is redirected: the other way round, own_ would be assigned
  // from itself and the outside value lost.
  own_.assign(*inUse_);
  own_.makeOwned();
  inUse_ = &own_;
  external_ = false;
}

itemOwned tqiValue::clone() const {
  // A clone of a referring item refers to the same outside value, so that value must outlive the
  // clone too. The clone has no parent, and its group is set afterwards because the constructor
  // starts it at 0.
  itemOwned copy = external_ ? makeRef(*inUse_) : make(own_);
  copy->setGroup(group());
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}

bool tqiValue::sameAs(const tqiItem& other) const {
  const auto* value = dynamic_cast<const tqiValue*>(&other);
  if (value == nullptr) return false;
  fval a;
  fval b;
  a.assign(*inUse_);
  b.assign(*value->inUse_);
  if (a.compare(b) != 0) return false;
  return notationItem::sameAs(other);
}

void tqiValue::value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
                      evalContext& context, fval& result) {
  if (inUse_->type() == ftList) {
    // A list that listMethod does not answer for falls through to the attributes below.
    if (auto* list = dynamic_cast<lsttype*>(inUse_->heldList()))
      if (listMethod(*this, context.reference(), *list, outer, attribute, subattribute, context,
                     result))
        return;
  }
  if (inUse_->type() == ftObject && inUse_->getObjectInst(false) != nullptr)
    raiseStub("objectinst::findExtLib");
  // Only a plain attribute is answered here; with an attribute or subattribute below it, the
  // request goes to the base class.
  if (attribute == 0 && subattribute == 0) {
    switch (outer) {
      case attrValue:
        result.assign(*inUse_);
        result.makeOwned();
        return;
      case attrName: {
        const char* text = engineText(txtValueName);
        if (text == nullptr || *text == '\0') result.setEmptyString();
        else result.setChars(csNative, text, static_cast<std::int32_t>(std::char_traits<char>::length(text)));
        return;
      }
      case attrHelp:
        result.setEmptyString();
        return;
      case attrTypeFirst:
      case attrTypeFirst + 1:
      case attrTypeLast:
        typeAttributeOf(outer, inUse_->type(), inUse_->subtype(), valueTypeLength, {}, result);
        return;
      case attrAssign: {
        fval v;
        (void)context.parameterValue(1, v);
        // The parameter is evaluated into a local before this write. For an item from makeRef, the
        // write changes the outside value itself.
        inUse_->assign(v);
        inUse_->makeOwned();
        result.setInteger(1);
        return;
      }
      case attrAssign + 1:
        result.setInteger(1);
        return;
      default:
        break;
    }
  }
  notationItem::value1(outer, attribute, subattribute, context, result);
}

// ---- tqiRoot ----

tqiRoot::tqiRoot() : notationItem(itemKind::root, nullptr, groupRoot, classTable(1)) {}

itemOwned tqiRoot::make() {
  auto* item = new (std::nothrow) tqiRoot();
  if (item == nullptr) raiseOutOfMemory();
  return itemOwned(item);
}

itemOwned tqiRoot::clone() const {
  // The group needs no copying, since the constructor gives every root item groupRoot.
  itemOwned copy = make();
  copy->setHidden(hidden());
  copy->setNamedByValue(namedByValue());
  return copy;
}

// Root items have no state to compare, so any two are the same.
bool tqiRoot::sameAs(const tqiItem& other) const {
  return dynamic_cast<const tqiRoot*>(&other) != nullptr;
}

void tqiRoot::value1(std::int32_t, std::int32_t, std::int32_t, evalContext&, fval&) {
  raiseStub("tqiRoot::value1");
}

itemOwned tqiRoot::makeAttributeItem1(std::int32_t) { raiseStub("tqiRoot::makeattitem1"); }

// ---- makers ----

itemOwned makeValueItem(const fval& value) { return tqiValue::make(value); }

itemOwned makeValueRefItem(fval& value) { return tqiValue::makeRef(value); }

itemOwned makeVariableForRef(void*, std::int32_t kind, std::int32_t number) {
  fref ref;
  return tqiVar::make(ref, kind, static_cast<std::int16_t>(number), nullptr, 0);
}

}  // namespace notation
