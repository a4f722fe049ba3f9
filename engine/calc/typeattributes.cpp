#include "engine/calc/typeattributes.h"

#include "engine/base/fval.h"

namespace notation {

namespace {

constexpr std::int32_t typeCharacter = 21;
constexpr std::int32_t typeDate = 23;
constexpr std::int32_t typeNumber = 25;
constexpr std::int32_t typeInteger = 26;
constexpr std::int32_t typeBinary = 28;
constexpr std::int32_t typeList = 29;
constexpr std::int32_t typeItemRef = 33;
constexpr std::int32_t typeObject = 37;
constexpr std::int32_t listWithoutSubtype = 255;
constexpr std::int32_t dateDefaultFormat = 1000;
constexpr std::int32_t dateSubtypeLowMask = 7;
constexpr std::int32_t dateSubtypeMark = 4;
constexpr std::int32_t dateLengthDivisor = 8;

bool isOneOf(std::int32_t n, std::int32_t a, std::int32_t b, std::int32_t c) {
  return n == a || n == b || n == c;
}

}  // namespace

void typeAttributeOf(std::int32_t attribute, std::int32_t type, std::int32_t subtype,
                     std::int32_t length, std::string_view className, fval& out) {
  if (isOneOf(attribute, 4, 441, 630)) {
    if (type == typeList && subtype != listWithoutSubtype)
      out.setItemCodeFromText(30, 49, type + 100 * subtype + 100);
    else
      out.setItemCodeFromText(30, 49, type);
    return;
  }
  if (isOneOf(attribute, 5, 600, 631)) {
    switch (type) {
      case typeCharacter: out.setItemCodeFromText(50, 54, subtype); return;
      case typeDate:
        out.setItemCodeFromText(80, 84, (subtype & dateSubtypeLowMask) == dateSubtypeMark
                                            ? dateDefaultFormat
                                            : subtype);
        return;
      case typeNumber: out.setItemCodeFromText(60, 79, subtype); return;
      case typeInteger: out.setItemCodeFromText(55, 59, subtype); return;
      case typeItemRef: out.setInteger(subtype); return;
      case typeObject:
        if (className.empty()) out.setEmptyString();
        else out.setChars(1, className.data(), static_cast<std::int32_t>(className.size()));
        return;
      default: out.setInteger(0); return;
    }
  }
  if (isOneOf(attribute, 6, 601, 632)) {
    if (type == typeCharacter || type == typeBinary) out.setInteger(length);
    else if (type == typeDate) out.setInteger(subtype / dateLengthDivisor);
    else out.setInteger(0);
    return;
  }
  out.setInteger(0);
}

}  // namespace notation
