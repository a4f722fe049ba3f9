// Items that a path names directly: a variable or field (tqiVar, kind 26) and a custom
// attribute given by name (tqiCustomatt, kind 53). The data-file item (kind 30) is in
// datafileitem.h.
//
// The engine's own evaluation of these items (their values, their custom attributes,
// the group item a parentless variable needs, the multi-value lists) is not carried by
// the driver: those operations raise the stub error with their names.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/fref.h"
#include "engine/calc/notationitem.h"

namespace notation {

// The group of a reference that only the notation can reach.
inline constexpr std::int32_t groupNotationOnly = 125;
// The text of an unrecognised custom attribute's error (when none is given).
inline constexpr std::int32_t errUnrecognizedCustomAttribute = 845;
// The name token flag of a custom attribute and of a variable.
inline constexpr std::uint8_t tokenVariable = 3;

class tqiVar : public notationItem {
public:
  // A variable item for the field `ref` (its scope, group and number are copied, its
  // item is not), `code` the group of the reference and `number` the field's number.
  // Without a parent, the engine first makes the variable's group item: the stub
  // error (tqiVar::makegroup). Raises the out-of-memory error when it cannot be made.
  [[nodiscard]] static itemOwned make(const fref& ref, std::int32_t code, std::int16_t number,
                                      notationItem* parent, std::int16_t group);

  std::int32_t code() const { return code_; }
  std::int16_t number() const { return number_; }
  std::uint8_t flagByte() const { return flagByte_; }
  void setFlagByte(std::uint8_t value) { flagByte_ = value; }

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  // a: check that the reference is valid; b: check that every live ancestor is
  // hidden; d: refuse group-125 references. False also for a number below 1 and for
  // a variable below a data-file item.
  bool fieldRef(fref& ref, int checkValid, int checkChain, int excludeSpecial) override;
  bool hasCustomAttributes() const override;
  bool isResolved() const override { return true; }
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;

  // Fills `ref` from the item: scope, group and number, the data file above the item.
  // A reference that names no field is emptied. With `assign`, the field is looked up
  // through the current channel and the reference answers for it only when found.
  void storeRef(fref& ref, bool assign) const;

private:
  tqiVar(const fref& ref, std::int32_t code, std::int16_t number, notationItem* parent,
         std::int16_t group);
  fref reference_;
  std::int32_t code_;
  std::int16_t number_;
  std::uint8_t flagByte_ = 0;
};

// Whether a variable item's reference names a field: a group and a number of 1 or more.
[[nodiscard]] bool variableRefValid(std::int32_t code, std::int16_t number);

class tqiCustomatt : public notationItem {
public:
  // A custom attribute named by `length` bytes of `name` in character set `charset`
  // (cut to 255). Raises the out-of-memory error when it cannot be made.
  [[nodiscard]] static itemOwned make(std::uint8_t charset, const std::uint8_t* name,
                                      std::int32_t length, notationItem* parent,
                                      std::int16_t group);

  const std::string& name() const { return name_; }
  std::uint8_t charset() const { return charset_; }

  itemOwned clone() const override;
  bool sameAs(const tqiItem& other) const override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;

  // The text of the report on an unknown custom attribute (error 0: 845), as
  // reportUnknown passes it on.
  [[nodiscard]] std::string unknownText(std::int32_t error, std::int32_t attribute) const;
  // Passes unknownText to the engine's non-fatal error notification.
  void reportUnknown(std::int32_t error, std::int32_t attribute, evalContext& context) const;

private:
  tqiCustomatt(std::uint8_t charset, std::string name, notationItem* parent, std::int16_t group);
  std::uint8_t charset_;
  std::string name_;
};


}  // namespace notation
