// Storage codes: the byte forms in which values are kept in record images, list images
// and index keys, and which value and field types map to them.
//
// A record image's field header holds codes 1..31 in its low five bits; codes 32..79
// occur only in the storage codec and index keys. Each code has a fixed width (0 for
// variable-length and unknown codes) and the value type it decodes to:
//
//   code    width  value type   data
//   1, 2    var    21           text in set 1 (2: character value of subtype 1)
//   3       8      25           IEEE double, little-endian
//   4       4      26           big-endian signed 32-bit
//   5       4      25           big-endian signed 32-bit holding the value x 100
//   6       4      26           big-endian signed 32-bit (sequence numbers)
//   7       1      26           unsigned byte
//   8       4      23           big-endian 16-bit year, month, day
//   9       2      23           hour + 1, minute
//   10      8      23           date-time (year + 1 BE16, month, day, hour + 1,
//                               minute, second + 1, hundredths + 1)
//   11      1      22           boolean state
//   12      var    28           raw bytes
//   13      var    27           raw bytes
//   14      var    29           list image
//   15      var    30           stored definition
//   16      var    31           nested record image
//   17      2      26           big-endian signed 16-bit
//   18      var    33           notation token path
//   19      2      34           group and number (or a token path, length-prefixed)
//   20      2      35           big-endian 16-bit item code
//   21      var    29           list image of a single-row list
//   22      var    37           object image
//   32-35   var    21           text (field types of older definitions)
//   36, 37  2      23           packed date, years from 1900 / 1980
//   38      var    29           list image (older definitions)
//   39      10     25           number
//   40-59   6      25           BCD with code - 40 decimals
//   60      4      26           offset big-endian 32-bit
//   61-79   4      25           offset big-endian 32-bit with code - 60 decimals
//   others  0      28           not produced
#pragma once

#include <cstdint>

// The storage codes of the table above. Codes 32..35 come from the field types 0, 5,
// 8 and 13 of older definitions.
enum : int {
  scText = 1,
  scCollatedText = 2,
  scDouble = 3,
  scInteger = 4,
  scHundredths = 5,
  scSequence = 6,
  scByte = 7,
  scDate = 8,
  scTime = 9,
  scDateTime = 10,
  scBoolean = 11,
  scRawBytes = 12,
  scBinary = 13,
  scList = 14,
  scDefinition = 15,
  scRow = 16,
  scShortInteger = 17,
  scItemPath = 18,
  scFieldName = 19,
  scItemCode = 20,
  scSingleRowList = 21,
  scObject = 22,
  scOlderType0Text = 32,
  scOlderType5Text = 33,   // keys map it through the national sort order
  scOlderType8Text = 34,
  scOlderType13Text = 35,  // keys map it through the national sort order
  scPackedDate1900 = 36,
  scPackedDate1980 = 37,
  scOlderList = 38,
  scOlderNumber = 39,
  scBCDFirst = 40,   // BCD with code - 40 decimals, up to
  scBCDLast = 59,
  scOffsetInteger = 60,
  scOffsetLast = 79,  // 61..79: offset numbers with code - 60 decimals
};

// Code ranges of the table.
constexpr bool isOlderTextCode(int code) {
  return code >= scOlderType0Text && code <= scOlderType13Text;
}
constexpr bool isBCDCode(int code) { return code >= scBCDFirst && code <= scBCDLast; }
constexpr bool isOffsetCode(int code) { return code >= scOffsetInteger && code <= scOffsetLast; }
// Decimal places of a BCD or offset code.
constexpr int bcdDecimals(int code) { return code - scBCDFirst; }
constexpr int offsetDecimals(int code) { return code - scOffsetInteger; }

// The fixed width of a storage code (in a record and in a key); 0 for variable-length
// and unknown codes. (A constant expression: the record reader keeps a table of it,
// and the walks that decode field after field read it inline.)
constexpr int storageWidth(int code) noexcept {
  switch (code) {
    case scDouble: case scDateTime: return 8;
    case scInteger: case scHundredths: case scSequence: case scDate: return 4;
    case scByte: case scBoolean: return 1;
    case scTime: case scShortInteger: case scFieldName: case scItemCode:
    case scPackedDate1900: case scPackedDate1980:
      return 2;
    case scOlderNumber: return 10;
    default: break;
  }
  if (isBCDCode(code)) return 6;
  if (isOffsetCode(code)) return 4;
  return 0;
}
// The storage code of a value or field type and its subtype.
int storageTypeOf(std::int32_t type, std::uint8_t subtype);
// The value type that a storage code decodes to.
std::int32_t valueTypeOfStorage(int code);
