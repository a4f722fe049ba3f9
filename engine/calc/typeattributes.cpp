/*
 * Converts between a type description (type, subtype, length, class name) and the attribute values
 * calculations see, in both directions. The reading side turns a type's codes into item values
 * within fixed item ranges, or into plain numbers where no item applies. The writing side uses
 * codeOf to get a code back from an item, a text or a number, then packs it into the type. Both
 * sides must agree on the item ranges and on how list and date subtypes are packed. The subtype
 * and length attributes are interpreted by the type already set, so a writer must set the type
 * first.
 */
#include "engine/calc/typeattributes.h"

#include <algorithm>

#include "engine/context/classcache.h"
#include "engine/base/engineservices.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/stubs.h"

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
// A list with this subtype is reported by its bare type code, with no subtype folded in.
constexpr std::int32_t listWithoutSubtype = 255;
constexpr std::int32_t dateDefaultFormat = 1000;
// A date subtype whose low three bits are 4 carries a length in the bits above: length 3 is 8 * 3
// + 4 = 28, and 28 / 8 gives 3 again.
constexpr std::int32_t dateSubtypeLowMask = 7;
constexpr std::int32_t dateSubtypeMark = 4;
constexpr std::int32_t dateLengthDivisor = 8;

// Three different numbers select the same attribute, so reading and writing must test for the same
// triple.
bool isOneOf(std::int32_t n, std::int32_t outer, std::int32_t attribute,
             std::int32_t subattribute) {
  return n == outer || n == attribute || n == subattribute;
}

// The longest date length still fits the one-byte subtype: 8 * 30 + 4 = 244.
constexpr std::int32_t maxDateLength = 30;
constexpr std::int32_t maxPlainDateSubtype = 255;

// The code a value stands for among items low..high: an item-code value names an
// item (which must lie in the range), a character value an item by its text; a
// number is the code itself (the form typeAttributeOf gives when no item has the
// code). False when the value names no item of the range.
bool codeOf(const fval& value, int low, int high, std::int32_t& code) {
  fval v;
  v.assign(value);
  valueEnvironment& env = *services().values;
  if (v.type() == ftItemCode) {
    // This is the item's number, not its code; the range check keeps out items that belong to
    // another attribute.
    const std::int32_t n = v.itemCode();
    if (n < low || n > high) return false;
    code = env.itemCode(n);
    return true;
  }
  // Item texts are tried before the numeric reading, so a text that names an item wins.
  if (v.type() == ftChar) {
    shortstr text(255, csNative);
    v.toText(text);
    int n = 0;
    if (env.findItemByValueText(low, high, text, n)) {
      code = env.itemCode(n);
      return true;
    }
    // A number written as text is the code itself.
  }
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  if (!ok) return false;
  code = n;
  return true;
}

}  // namespace

void typeAttributeOf(std::int32_t attribute, std::int32_t type, std::int32_t subtype,
                     std::int32_t length, std::string_view className, fval& out) {
  if (isOneOf(attribute, 4, 441, 630)) {
    // The subtype is folded in above the type: subtype 2 gives 29 + 200 + 100 = 329. The extra 100
    // keeps subtype 0 (129) distinct from a bare list (29).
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
        // Dates that carry a length all map to the one code 1000; the length itself is read
        // through the length attribute.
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

void typeAttributeValue(std::int32_t attribute, const ftyp& type, std::string_view className,
                        fval& out) {
  typeAttributeOf(attribute, type.type, type.subtype, type.length, className, out);
}

// False is returned only when codeOf finds no code, and type is then unchanged. An unknown
// attribute changes nothing and returns true.
bool typeFromAttributeValue(std::int32_t attribute, const fval& value, ftyp& type,
                            std::string& className) {
  std::int32_t code = 0;
  if (isOneOf(attribute, 4, 441, 630)) {
    if (!codeOf(value, 30, 49, code)) return false;
    // Undoes the list packing: 329 gives type 29 and subtype (329 - 100) / 100 = 2.
    if (code > 100) {
      type.type = code % 100;
      type.subtype = static_cast<std::uint8_t>((code - 100) / 100);
    } else {
      type.type = code;
    }
    return true;
  }
  if (isOneOf(attribute, 5, 600, 631)) {
    switch (type.type) {
      case typeCharacter:
        if (!codeOf(value, 50, 54, code)) return false;
        type.subtype = static_cast<std::uint8_t>(code);
        return true;
      case typeDate: {
        fval v;
        v.assign(value);
        // Only items and texts go through codeOf. A number is handled below because it may also
        // carry a length.
        if (v.type() == ftChar || v.type() == ftItemCode) {
          if (!codeOf(value, 80, 84, code)) return false;
          type.subtype = static_cast<std::uint8_t>(code == dateDefaultFormat ? dateSubtypeMark : code);
          return true;
        }
        bool ok = false;
        const std::int32_t n = v.toInteger(ok);
        // 0 to 255 is the subtype itself, while 1000 to 1030 is the default format plus a length:
        // 1010 becomes 8 * 10 + 4 = 84. Other values give subtype 0.
        if (ok && n >= 0 && n <= maxPlainDateSubtype)
          type.subtype = static_cast<std::uint8_t>(n);
        else if (ok && n >= dateDefaultFormat && n <= dateDefaultFormat + maxDateLength)
          type.subtype = static_cast<std::uint8_t>(dateLengthDivisor * (n - dateDefaultFormat) +
                                                   dateSubtypeMark);
        else
          type.subtype = 0;
        return true;
      }
      case typeNumber:
        if (!codeOf(value, 60, 79, code)) return false;
        type.subtype = static_cast<std::uint8_t>(code);
        return true;
      case typeInteger:
        if (!codeOf(value, 55, 59, code)) return false;
        type.subtype = static_cast<std::uint8_t>(code);
        return true;
      case typeObject: {
        fval v;
        v.assign(value);
        shortstr text(255, csNative);
        v.toText(text);
        std::int32_t ident = 0;
        // The name is resolved only as a check; the class is kept by name and ident is dropped.
        if (!libraryList::resolveClassName(text, nullptr, ident))
          raiseStub("objectinst::findExtLib");
        className = text.str();
        return true;
      }
      default:
        type.subtype = 0;
        return true;
    }
  }
  if (isOneOf(attribute, 6, 601, 632)) {
    fval v;
    v.assign(value);
    bool ok = false;
    const std::int32_t n = v.toInteger(ok);
    if (type.type == typeCharacter || type.type == typeBinary) {
      ftyp probe = type;
      // A value that is not a number counts as 0, and one out of range is clamped rather than
      // rejected.
      type.length = std::clamp(ok ? n : 0, 0, probe.maxCharLength());
    } else if (type.type == typeDate) {
      // A length from 1 to 30 replaces the whole subtype, whatever format it held. Zero only
      // clears the length bits, so 28 becomes 4; other values leave the subtype alone.
      if (ok && n >= 1 && n <= maxDateLength)
        type.subtype = static_cast<std::uint8_t>(dateLengthDivisor * n + dateSubtypeMark);
      else if (ok && n == 0)
        type.subtype = static_cast<std::uint8_t>(type.subtype & dateSubtypeLowMask);
    }
    return true;
  }
  return true;
}

}  // namespace notation
