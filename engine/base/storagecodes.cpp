// Storage codes; see storagecodes.h.
#include "engine/base/storagecodes.h"

#include "engine/base/fval.h"

namespace {

// The low five bits of a number's subtype: its decimal places.
constexpr int subtypeDecimals = 0x1F;

}  // namespace

// Field types 0..19 below ftChar are those of older definitions (ftyp.h).
int storageTypeOf(std::int32_t type, std::uint8_t subtype) {
  const int sub5 = subtype & subtypeDecimals;
  const bool shortForm = (subtype & ftyp::shortIntegerBit) != 0;
  switch (type) {
    case 0: return scOlderType0Text;
    // The decimals are added to the first code of the range: subtype 2 gives 42, BCD with two
    // decimals.
    case 1: return scBCDFirst + sub5;
    case 2: case ftBoolean: return scBoolean;
    case 3: return scPackedDate1900;
    case 4: case ftSequence: return scSequence;
    case 5: return scOlderType5Text;
    case 6: return scTime;
    case 7: return scPackedDate1980;
    case 8: return scOlderType8Text;
    case 9: return scDouble;
    // Subtype 0 gives 60, the integer form; subtype 3 gives 63, an offset number with three
    // decimals.
    case 10: return scOffsetInteger + sub5;
    case 11: return scDate;
    case 12: return scByte;
    case 13: return scOlderType13Text;
    case 14: case ftBinary: return scBinary;
    case 16: return scOlderList;
    case 17: case ftDate: return scDateTime;
    case 19: return scOlderNumber;
    case ftChar: return subtype == 1 ? scCollatedText : scText;
    case ftNumber:
      // In the short form, two decimals select the code that holds the value x 100; other decimals
      // give the plain 32-bit integer.
      if (shortForm) return sub5 == 2 ? scHundredths : scInteger;
      return scDouble;
    case ftInteger: return shortForm ? scByte : scInteger;
    case ftList: return subtype == 1 ? scSingleRowList : scList;
    case ftDefinition: return scDefinition;
    case ftRow: return scRow;
    case ftItemRef: return scItemPath;
    case ftFieldName: return scFieldName;
    case ftItemCode: return scItemCode;
    case ftObject: return scObject;
    // Types without a case of their own, such as 15 and 18, are kept as raw bytes.
    default: return scRawBytes;
  }
}

// Not an exact inverse of storageTypeOf: several codes share one value type, and the decimals and
// the short form are lost. Field type 12 becomes scByte, for example, which comes back as
// ftInteger.
std::int32_t valueTypeOfStorage(int code) {
  switch (code) {
    case scText: case scCollatedText: return ftChar;
    case scDouble: case scHundredths: return ftNumber;
    case scInteger: case scSequence: case scByte: case scShortInteger: return ftInteger;
    case scDate: case scTime: case scDateTime: return ftDate;
    case scBoolean: return ftBoolean;
    case scRawBytes: return ftPacked;
    case scBinary: return ftBinary;
    case scList: case scSingleRowList: return ftList;
    case scDefinition: return ftDefinition;
    case scRow: return ftRow;
    case scItemPath: return ftItemRef;
    case scFieldName: return ftFieldName;
    case scItemCode: return ftItemCode;
    case scObject: return ftObject;
    case scOlderType0Text: case scOlderType5Text: case scOlderType8Text: case scOlderType13Text:
      return ftChar;
    case scPackedDate1900: case scPackedDate1980: return ftDate;
    case scOlderList: return ftList;
    case scOlderNumber: return ftNumber;
    default: break;
  }
  // The code ranges are tested after the switch, which has cases for single codes only.
  if (isBCDCode(code)) return ftNumber;
  // Must come before isOffsetCode, whose range includes 60: code 60 has no decimals and is an
  // integer, while 63 is a number.
  if (code == scOffsetInteger) return ftInteger;
  if (isOffsetCode(code)) return ftNumber;
  // Codes outside the table, such as 0 or 23, decode as packed bytes.
  return ftPacked;
}
