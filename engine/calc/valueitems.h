// Items that hold a value (tqiValue, kind 8), the root item (tqiRoot, kind 1), and the
// variable item made for a field reference.
//
// A value item holds a copy of its value, or refers to a value owned elsewhere until
// takeCopy. Asked an attribute, a value that is a list answers through the list
// methods (listmethods.h); its own attributes are its value (0), its type (4 to 6) and
// the assignment (9).
//
// The root item anchors paths that begin at the top; its attributes and attribute
// items belong to the engine's application layer, which the driver does not carry
// (the stub error).
#pragma once

#include <cstdint>

#include "engine/base/fval.h"
#include "engine/calc/notationitem.h"

namespace notation {

class tqiValue : public notationItem {
public:
  // A value item holding a copy of `value` (tqiValue::make).
  [[nodiscard]] static itemOwned make(const fval& value);
  // A value item referring to `value`, which must outlive it or be copied in with
  // takeCopy first (tqiValue::makeRef).
  [[nodiscard]] static itemOwned makeRef(fval& value);
  ~tqiValue() override;

  // The value in use.
  fval& value() { return *inUse_; }
  const fval& value() const { return *inUse_; }
  bool refersOutside() const { return external_; }
  // Copies an outside value into the item's own and uses that from now on.
  void takeCopy();

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  // A value may hold anything: every attribute number is accepted below it.
  bool hasCustomAttributes() const override { return true; }
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;

 private:
  tqiValue();
  bool external_ = false;
  fval own_;
  fval* inUse_ = &own_;
};

class tqiRoot : public notationItem {
public:
  [[nodiscard]] static itemOwned make();
  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  itemOwned makeAttributeItem1(std::int32_t attribute) override;

private:
  tqiRoot();
};

// tqiValue::make and tqiValue::makeRef.
[[nodiscard]] itemOwned makeValueItem(const fval& value);
[[nodiscard]] itemOwned makeValueRefItem(fval& value);
// A variable item without a parent for the object, kind and number of a reference
// (through tqiVar::make, which first needs the variable's group item).
[[nodiscard]] itemOwned makeVariableForRef(void* object, std::int32_t kind,
                                           std::int32_t number);

}  // namespace notation
