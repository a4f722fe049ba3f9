// The type attributes of notation items: the attributes that describe a field's type
// (type: 4, 441, 630; subtype: 5, 600, 631; length: 6, 601, 632) as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class fval;
struct ftyp;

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

// typeAttributeOf for a type descriptor.
void typeAttributeValue(std::int32_t attribute, const ftyp& type, std::string_view className,
                        fval& out);

// The reverse: folds the value of a type attribute into `type`.
//   type      an item code among items 30 to 49 (values above 100: type = value mod
//             100, subtype = (value - 100) / 100)
//   subtype   by the descriptor's type: character items 50 to 54; date: an item code
//             among items 80 to 84 (1000 gives subtype 4), an integer 0..255 the
//             subtype itself, 1000 + n (n 0..30) subtype 8n + 4, anything else 0;
//             number items 60 to 79; integer items 55 to 59; object: the value's text
//             names the class (`className`); other types 0
//   length    character and binary: 0 up to the type's maximum; date: 1..30 gives
//             subtype 8 x value + 4, 0 keeps the subtype's low three bits
// An item code outside the expected range answers false (nothing changed). Any
// other attribute: true, nothing changed.
// An object class that no open library knows is looked up among the external
// libraries, which this system does not carry (the stub error).
[[nodiscard]] bool typeFromAttributeValue(std::int32_t attribute, const fval& value, ftyp& type,
                                          std::string& className);

}  // namespace notation
