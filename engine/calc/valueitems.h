// Items that hold a value and variable items made for a field reference. Their
// classes (the value item and the variable item) belong to a layer this system does
// not carry yet: making one raises the stub error with the class's operation name.
#pragma once

#include <cstdint>

#include "engine/calc/notationitem.h"

class fval;

namespace notation {

// A new value item holding a copy of `value` (tqiValue::make).
[[nodiscard]] itemOwned makeValueItem(const fval& value);
// A value item referring to `value` (tqiValue::makeRef).
[[nodiscard]] itemOwned makeValueRefItem(fval& value);
// A variable item without a parent for the object, kind and number of a reference
// (through tqiVar::make).
[[nodiscard]] itemOwned makeVariableForRef(void* object, std::int32_t kind,
                                           std::int32_t number);

}  // namespace notation
