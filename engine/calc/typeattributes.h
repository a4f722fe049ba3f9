// The type attributes of notation items: the attributes that describe a field's type
// (type: 4, 441, 630; subtype: 5, 600, 631; length: 6, 601, 632) as values.
#pragma once

#include <cstdint>
#include <string_view>

class fval;

namespace notation {

// The value of a type attribute for a type, subtype and object class name:
//   type      the item code among items 30 to 49 for the type code; a list (29) with
//             a subtype other than 255 is type + 100 x subtype + 100
//   subtype   character: items 50 to 54; date: items 80 to 84 (a subtype whose low
//             three bits are 4 is given as 1000); number: items 60 to 79; integer:
//             items 55 to 59; item reference: the subtype; object: the class name;
//             other types: 0
//   length    character and binary: the length; date: the subtype / 8; else 0
// Any other attribute: integer 0.
void typeAttributeOf(std::int32_t attribute, std::int32_t type, std::int32_t subtype,
                     std::int32_t length, std::string_view className, fval& out);

}  // namespace notation
