/*
 * Converts fval values to and from the byte forms in which fields are stored, with a storage code
 * choosing the form. valueToStorage and valueFromStorage are the two directions, and both settle
 * the optional presence byte before looking at the code. On the way out, fixed-width codes pass
 * through fixedForm, while text and objects are copied from the value's character data. On the way
 * in, one switch covers the codes, and damaged lists, definitions or rows raise an error. The
 * small encode and decode functions come in pairs that share a layout, so a change to one side
 * needs the same change in the other.
 */
#include "engine/store/codec.h"

#include <cmath>
#include <cstring>

#include "engine/base/byteorder.h"
#include "engine/base/engineobjects.h"
#include "engine/base/engineservices.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/storagecodes.h"
#include "engine/base/strutil.h"
#include "engine/store/crb.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

// Returns 1 for n of zero or less, so a code without decimals leaves the number unscaled.
double powerOfTen(int n) {
  double p = 1.0;
  for (int i = 0; i < n; ++i) p *= 10.0;
  return p;
}

constexpr std::int64_t bcdLimit = codecBCDBias;           // 99999999999
// Twice the bias, so after the bias is taken off again an overflowing number reads back as the
// largest one, 99999999999 before scaling.
constexpr std::int64_t bcdOverflow = 2 * codecBCDBias;    // 199999999998
constexpr double offsetLimit = 999999999.0;
constexpr std::uint32_t offsetOverflow = 1999999998u;

// The date subtypes the date codes are read in (fval.h: 4 is the default).
constexpr int dateSubtypeDate = 1;
constexpr int dateSubtypeTime = 6;
// Years from which the packed date words count.
constexpr int packedDateBase1900 = 1900;
constexpr int packedDateBase1980 = 1980;

}  // namespace

// Shifts the bit pattern out low byte first, so the stored form does not depend on the machine's
// byte order. For example 1.0 is stored as 00 00 00 00 00 00 F0 3F.
void encodeLittleEndianDouble(double number, std::uint8_t out[8]) {
  std::uint64_t bits;
  std::memcpy(&bits, &number, sizeof(bits));
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double decodeLittleEndianDouble(const std::uint8_t in[8]) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | in[i];
  double x;
  std::memcpy(&x, &bits, sizeof(x));
  return x;
}

// Scales by the decimals, adds the bias so that no sign has to be stored, and packs two decimal
// digits into each byte. With 2 decimals, 12.34 becomes 1234, then 100000001233, and its bytes
// read 10 00 00 00 12 33.
void encodeBCD(double number, int decimals, std::uint8_t out[codecBCDWidth]) {
  std::memset(out, 0, codecBCDWidth);
  double v = number * powerOfTen(decimals);
  if (v == 0.0 || std::isnan(v)) return;
  std::int64_t n;
  if (v > static_cast<double>(bcdLimit)) {
    n = bcdOverflow;
  } else {
    // The bias is added before rounding, so for a number in range roundHalfAway sees a value that
    // is not negative: -2.5 without decimals is rounded as 99999999996.5. A sum still below 0 is
    // out of range and leaves the zero bytes, the lowest form.
    double r = roundHalfAway(v + static_cast<double>(bcdLimit));
    if (r < 0) return;
    n = static_cast<std::int64_t>(r);
  }
  // Fills from the last byte backwards, because n % 100 yields the lowest pair of digits first. A
  // pair of 53 becomes the byte 0x53.
  for (int i = codecBCDWidth - 1; i >= 0; --i) {
    int pair = static_cast<int>(n % 100);
    out[i] = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
    n /= 100;
  }
}

// Collects the digits from the high half of the first byte onward, then removes the bias and the
// scaling: 100000001233 with 2 decimals gives 1234 and then 12.34.
double decodeBCD(const std::uint8_t in[codecBCDWidth], int decimals) {
  std::int64_t n = 0;
  for (int i = 0; i < codecBCDWidth; ++i) {
    n = n * 10 + (in[i] >> 4);
    n = n * 10 + (in[i] & 0x0F);
  }
  return static_cast<double>(n - bcdLimit) / powerOfTen(decimals);
}

// Stores a scaled whole number plus a bias in an unsigned word. Numbers beyond the limit on either
// side are replaced by the end values, so what reaches roundToInt32 fits in 32 bits. A NaN fails
// both comparisons and so needs its own test; it gets the bare bias, which decodes as 0.
std::uint32_t encodeOffsetNumber(double number, int decimals) {
  double v = number * powerOfTen(decimals);
  if (std::isnan(v)) return static_cast<std::uint32_t>(codecOffsetBias);
  if (v > offsetLimit) return offsetOverflow;
  if (v < -offsetLimit) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(roundToInt32(v)) +
                                    codecOffsetBias);
}

double decodeOffsetNumber(std::uint32_t word, int decimals) {
  // Widened to 64 bits before the subtraction, since a word smaller than the bias stands for a
  // negative number and would wrap around in unsigned arithmetic.
  std::int64_t n = static_cast<std::int64_t>(word) - codecOffsetBias;
  return static_cast<double>(n) / powerOfTen(decimals);
}

// Packs the years since base, the month and the day into one word. Only 100 years fit: base 1980
// covers 1980 to 2079, and with base 1900 the year 2000 already gives packedDateOverflow. No date,
// or a year before the base, gives 0.
std::uint16_t encodePackedDate(const daterec& d, int base) {
  if (!d.hasDate || d.year < base) return 0;
  int years = d.year - base;
  if (years > 99) return packedDateOverflow;
  return static_cast<std::uint16_t>((static_cast<unsigned>(years) << packedYearShift) |
                                    ((static_cast<unsigned>(d.month) & packedMonthMask)
                                     << packedMonthShift) |
                                    (static_cast<unsigned>(d.day) & packedDayMask));
}

void decodePackedDate(std::uint16_t word, int base, daterec& out) {
  out.clear();
  const int month = packedDateMonth(word);
  // Month 0 marks the absence of a date, so the word 0 written for a missing date comes back as a
  // cleared record.
  if (month == 0) return;
  out.year = static_cast<std::int16_t>(packedDateYears(word) + base);
  out.month = static_cast<std::int8_t>(month);
  out.day = static_cast<std::int8_t>(packedDateDay(word));
  out.hasDate = 1;
}

// Writes the 4, 2 or 8 bytes of the date, time or date-time form, and nothing for any other code.
// Zero bytes mean an absent part, so parts that may properly be 0 are stored plus one: 00:05
// becomes 01 05, while no time is 00 00.
void encodeDateCode(int code, const daterec& d, std::uint8_t* out) {
  switch (code) {
    case scDate:
      std::memset(out, 0, 4);
      if (d.hasDate) {
        putBE16(static_cast<std::uint16_t>(d.year), out);
        out[2] = static_cast<std::uint8_t>(d.month);
        out[3] = static_cast<std::uint8_t>(d.day);
      }
      return;
    case scTime:
      std::memset(out, 0, 2);
      if (d.hasTime) {
        out[0] = static_cast<std::uint8_t>(d.hour + 1);
        out[1] = static_cast<std::uint8_t>(d.minute);
      }
      return;
    case scDateTime: {
      std::memset(out, 0, 8);
      // Once a part is written every later part is written too.
      bool writing = d.hasDate != 0;
      if (writing) {
        // Here the year is stored plus one, unlike in scDate: 2024 is written as 2025. The decoder
        // tells a missing date by a zero year word in this form, but by a zero month byte in
        // scDate.
        putBE16(static_cast<std::uint16_t>(d.year + 1), out);
        out[2] = static_cast<std::uint8_t>(d.month);
        out[3] = static_cast<std::uint8_t>(d.day);
      }
      // A date without a time therefore writes hour byte 1 when d.hour is 0, and decodeDateCode
      // then reports a time of day as present.
      writing = writing || d.hasTime;
      if (writing) {
        out[4] = static_cast<std::uint8_t>(d.hour + 1);
        out[5] = static_cast<std::uint8_t>(d.minute);
      }
      writing = writing || d.hasSeconds;
      if (writing) out[6] = static_cast<std::uint8_t>(d.second + 1);
      writing = writing || d.hasHundredths;
      if (writing) out[7] = static_cast<std::uint8_t>(d.hundredths + 1);
      return;
    }
    default:
      return;
  }
}

// Starts from a cleared record and sets the flag of each part found, so an unknown code gives an
// empty record. In the date-time form the four parts are tested separately, and a time without a
// date is accepted.
void decodeDateCode(int code, const std::uint8_t* in, daterec& out) {
  out.clear();
  switch (code) {
    case scDate:
      if (in[2] != 0) {
        out.year = static_cast<std::int16_t>(getBE16(in));
        out.month = static_cast<std::int8_t>(in[2]);
        out.day = static_cast<std::int8_t>(in[3]);
        out.hasDate = 1;
      }
      return;
    case scTime:
      if (in[0] != 0) {
        out.hour = static_cast<std::int8_t>(in[0] - 1);
        out.minute = static_cast<std::int8_t>(in[1]);
        out.hasTime = 1;
      }
      return;
    case scDateTime: {
      std::uint16_t y = getBE16(in);
      if (y != 0) {
        out.year = static_cast<std::int16_t>(y - 1);
        out.month = static_cast<std::int8_t>(in[2]);
        out.day = static_cast<std::int8_t>(in[3]);
        out.hasDate = 1;
      }
      if (in[4] != 0) {
        out.hour = static_cast<std::int8_t>(in[4] - 1);
        out.minute = static_cast<std::int8_t>(in[5]);
        out.hasTime = 1;
      }
      if (in[6] != 0) {
        out.second = static_cast<std::int8_t>(in[6] - 1);
        out.hasSeconds = 1;
      }
      if (in[7] != 0) {
        out.hundredths = static_cast<std::int8_t>(in[7] - 1);
        out.hasHundredths = 1;
      }
      return;
    }
    default:
      return;
  }
}

// Any value outside -32767..32767 becomes -32767, not the nearer end: 40000 gives -32767, and so
// does -32768.
std::int16_t clampTo16(std::int32_t v) {
  if (v < -32767 || v > 32767) return -32767;
  return static_cast<std::int16_t>(v);
}

void storageZeroFill(int /*code*/, std::int32_t count, std::uint8_t* bytes) {
  if (count > 0 && bytes != nullptr) std::memset(bytes, 0, static_cast<std::size_t>(count));
}

// ---------------------------------------------------------------------------------
// Values

namespace {

// The full fixed-width form of `code` for `value` (width bytes at out). Null and empty
// values give the forms of 0.
void fixedForm(fval& value, int code, std::uint8_t* out) {
  const int width = storageWidth(code);
  std::memset(out, 0, static_cast<std::size_t>(width));
  const bool hasValue = value.kind() != skNone && value.kind() != skNull;
  double x = 0;
  int dec = 0;
  bool ok = false;
  // These three helpers ask the value only when it holds something, and otherwise leave their zero
  // or default result. Each conversion runs only for the code that needs it.
  auto number = [&]() {
    if (hasValue) value.getNumber(x, dec, ok);
    return x;
  };
  auto integer = [&]() { return hasValue ? value.getInteger() : 0; };
  auto date = [&](int subtype) {
    daterec d;
    if (hasValue) value.getDate(d, subtype, ok);
    return d;
  };
  switch (code) {
    case scDouble:
      encodeLittleEndianDouble(number(), out);
      return;
    case scInteger:
    case scSequence:
      putBE32(static_cast<std::uint32_t>(integer()), out);
      return;
    case scHundredths:
      // Kept as a whole number of hundredths: 12.34 is stored as 1234, and valueFromStorage
      // divides by 100 again.
      putBE32(static_cast<std::uint32_t>(roundToInt32(number() * 100.0)), out);
      return;
    case scByte: {
      const std::int32_t v = integer();
      // Limited to the nearer end of 0..255 instead of wrapping, so 300 is stored as 255 and -5 as
      // 0.
      out[0] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      return;
    }
    case scDate:
      encodeDateCode(scDate, date(dateSubtypeDate), out);
      return;
    case scTime:
      encodeDateCode(scTime, date(dateSubtypeTime), out);
      return;
    case scDateTime:
      encodeDateCode(scDateTime, date(defaultDateSubtype), out);
      return;
    case scBoolean:
      out[0] = hasValue ? static_cast<std::uint8_t>(value.getBoolean(ok)) : 0;
      return;
    case scShortInteger:
    case scItemCode: {
      std::int32_t v = 0;
      if (hasValue) v = value.type() == ftItemCode ? value.itemCode() : value.getInteger();
      putBE16(static_cast<std::uint16_t>(clampTo16(v)), out);
      return;
    }
    case scFieldName:
      if (value.kind() == skInline && value.type() == ftFieldName) {
        out[0] = value.payload()[0];
        out[1] = value.payload()[1];
      }
      return;
    case scPackedDate1900:
    case scPackedDate1980: {
      const bool from1900 = code == scPackedDate1900;
      const std::uint16_t w =
          encodePackedDate(date(from1900 ? 0 : 1), from1900 ? packedDateBase1900 : packedDateBase1980);
      // Packed dates are stored low byte first, unlike the big-endian integers above;
      // valueFromStorage puts the word together in the same order.
      out[0] = static_cast<std::uint8_t>(w);
      out[1] = static_cast<std::uint8_t>(w >> 8);
      return;
    }
    default:
      break;
  }
  if (isBCDCode(code)) {
    encodeBCD(number(), bcdDecimals(code), out);
  } else if (isOffsetCode(code)) {
    putBE32(encodeOffsetNumber(number(), offsetDecimals(code)), out);
  }
  // Code 39 and every other fixed code: zero bytes.
}

// Tells whether an object value may be written under a storage code. Objects are not converted to
// other forms, so on a mismatch valueToStorage writes nothing and answers length 0.
bool objectMatches(std::int32_t kind, int code) {
  switch (kind) {
    case skList: return code == scList || code == scSingleRowList;
    case skDefinition: return code == scDefinition;
    case skRow: return code == scRow;
    case skItem: return code == scItemPath;
    case skObject: return code == scObject;
    default: return false;
  }
}

}  // namespace

// With out null only the length is worked out, so a caller can measure first and then write. The
// length includes the presence byte and does not exceed a capacity of zero or more; fixed forms
// and text are cut to fit.
void valueToStorage(fval& value, int code, bool presence, std::int32_t capacity,
                    std::uint8_t* out, std::int32_t& length, bool keepValue) {
  // The capacity holds the presence byte too: a capacity of 0 leaves room for nothing.
  const int pre = presence && capacity > 0 ? 1 : 0;
  std::int32_t room = capacity - pre;
  if (room < 0) room = 0;
  length = 0;
  const int width = storageWidth(code);
  const bool inline34 = value.kind() == skInline && value.type() == ftFieldName;
  // A field name takes the fixed path only as an inline ftFieldName value or when empty or null.
  // Other values for that code are stored as converted character data of varying length.
  if (width > 0 && (code != scFieldName || inline34 || value.kind() == skNone || value.kind() == skNull)) {
    const std::int32_t take = width < room ? width : room;
    length = pre + take;
    if (out == nullptr) return;
    // fixedForm clears and fills storageWidth(code) bytes here whatever the capacity, so a fixed
    // code wider than 16 would overrun this buffer.
    std::uint8_t form[16];
    fixedForm(value, code, form);
    if (pre) out[0] = 1;
    std::memcpy(out + pre, form, static_cast<std::size_t>(take));
    return;
  }
  switch (value.kind()) {
    case skNone:
    case skNull:
    case skFref: {
      const std::int32_t zeros = code == scFieldName ? 2 : 0;
      const std::int32_t take = zeros < room ? zeros : room;
      length = pre + take;
      if (out == nullptr) return;
      // Among the values without data, only a null clears the presence byte; an empty value writes
      // 1 and so is not read back as null.
      if (pre) out[0] = value.kind() == skNull ? 0 : 1;
      storageZeroFill(code, take, out + pre);
      return;
    }
    case skInline:
    case skCache:
    case skColumn:
    case skHandle:
    case skString: {
      fval copy;
      fval* v = &value;
      // convertTo works in place, so without keepValue the caller's own value is left converted,
      // even by a call that only measures. With keepValue an owned copy is converted instead.
      if (keepValue) {
        copy.assign(value);
        copy.makeOwned();
        v = &copy;
      }
      v->convertTo(valueTypeOfStorage(code), noSubtype);
      if (v->type() == ftChar && v->charset() != csNative) v->setCharset(csNative);
      const std::uint8_t* d = nullptr;
      std::int32_t n = 0;
      v->charData(d, n);
      const std::int32_t take = n < room ? n : room;
      length = pre + take;
      if (out == nullptr) return;
      if (pre) out[0] = 1;
      if (take > 0) std::memcpy(out + pre, d, static_cast<std::size_t>(take));
      return;
    }
    default: {
      if (!objectMatches(value.kind(), code)) return;
      fval copy;
      copy.assign(value);
      const std::uint8_t* d = nullptr;
      std::int32_t n = 0;
      copy.charData(d, n);
      // An object image is not cut short as text is, because a partial one could not be rebuilt.
      // If it does not fit, the length stays 0 and not even the presence byte is written.
      if (n > room) return;
      length = pre + n;
      if (out == nullptr) return;
      if (pre) out[0] = 1;
      if (n > 0) std::memcpy(out + pre, d, static_cast<std::size_t>(n));
      return;
    }
  }
}

// Builds a definition from its stored image and hands ownership to the caller. Error numbers below
// 100 are raised as errBadPointer, while higher ones keep their own number.
fmtdef* definitionFromStorage(const std::uint8_t* bytes, std::int32_t length) {
  errnum e = 0;
  memPtr<fmtdef> def = memMake<fmtdef>(e);
  if (e == 0) e = def->makefromdisk(bytes, length);
  if (e != 0) raiseError(e >= 100 ? e : errBadPointer);
  return def.release();
}

void valueFromStorage(fval& value, int code, std::uint8_t subtype, bool presence,
                      const std::uint8_t* bytes, std::int32_t length) {
  if (length < 0 || bytes == nullptr) length = 0;
  if (presence) {
    // A missing or zero presence byte gives a null of character type, whatever the storage code
    // is.
    if (length < 1 || bytes[0] == 0) {
      value.setNull(ftChar, noSubtype);
      return;
    }
    ++bytes;
    --length;
  }
  const int width = storageWidth(code);
  const std::int32_t vt = valueTypeOfStorage(code);
  // Too few bytes for a fixed form give an empty value of its type. The cases below rely on this
  // and read their bytes without checking the length again; field names and the older number are
  // let through because they test it themselves.
  if (width > 0 && code != scFieldName && code != scOlderNumber && length < width) {
    value.setTypeEmpty(vt, 0);
    return;
  }
  // Integers have no decimals to remember: noSubtype is kept, and any other subtype becomes 0.
  const std::uint8_t intSubtype = subtype == noSubtype ? noSubtype : 0;
  switch (code) {
    case scDouble:
      value.setNumber(decodeLittleEndianDouble(bytes), subtype);
      return;
    case scInteger:
    case scSequence:
      value.setInteger(static_cast<std::int32_t>(getBE32(bytes)));
      value.setSubtype(intSubtype);
      return;
    case scHundredths:
      value.setNumber(static_cast<std::int32_t>(getBE32(bytes)) / 100.0, 2);
      return;
    case scByte:
      value.setInteger(bytes[0]);
      return;
    case scDate:
    case scTime:
    case scDateTime: {
      daterec d;
      decodeDateCode(code, bytes, d);
      value.setDate(d);
      return;
    }
    case scBoolean:
      value.setBoolean(bytes[0], noSubtype);
      return;
    case scShortInteger:
    case scItemCode:
      value.setInteger(static_cast<std::int16_t>(getBE16(bytes)));
      value.setSubtype(intSubtype);
      return;
    case scFieldName:
      // Two bytes are the inline form written by fixedForm, and a longer run is the character form
      // from the conversion path of valueToStorage.
      if (length < 2) {
        value.setTypeEmpty(ftFieldName, 0);
      } else if (length == 2) {
        value.setFieldNameBytes(bytes[0], bytes[1]);
      } else {
        value.setCharData(ftFieldName, bytes, length, 0);
      }
      return;
    case scPackedDate1900:
    case scPackedDate1980: {
      daterec d;
      decodePackedDate(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)),
                       code == scPackedDate1900 ? packedDateBase1900 : packedDateBase1980, d);
      value.setDate(d);
      return;
    }
    case scOlderNumber: {
      const double x = length == 8 ? decodeLittleEndianDouble(bytes) : 0;
      value.setNumber(x, subtype);
      return;
    }
    case scList:
    case scSingleRowList:
    case scOlderList: {
      // The guard lives until the end of the case, so it spans the decoding of the list. When it
      // is not ok, errBadPointer is raised before any list bytes are read.
      listNesting depth;
      if (!depth.ok()) raiseError(errBadPointer);
      errnum status = 0;
      memPtr<lsttype> list;
      // A single-row list with no bytes becomes a new empty list in single-row mode instead of
      // going through makefromdisk.
      if (code == scSingleRowList && length == 0) {
        list = memMake<lsttype>(listVariable, status);
        list->setlistmode(true);
      } else {
        list.reset(lsttype::makefromdisk(bytes, length, status, code == scOlderList));
      }
      if (status != 0) raiseError(status >= 100 ? status : errBadPointer);
      // The storage code decides over the image: a list stored without the single-row mark is
      // switched to that mode here.
      if (code == scSingleRowList && !list->issinglerow()) list->setlistmode(true);
      value.setList(list.release(), true, code == scSingleRowList);
      return;
    }
    case scDefinition: {
      listNesting depth;
      if (!depth.ok()) raiseError(errBadPointer);
      value.setDefinition(definitionFromStorage(bytes, length), true);
      return;
    }
    case scRow: {
      listNesting depth;
      if (!depth.ok()) raiseError(errBadPointer);
      errnum e = 0;
      memPtr<crb> row = memMake<crb>(e);
      row->reserveimage(0);
      e = row->appendimage(bytes, length, true);
      // The image is checked before prepare and before the value receives the row, so a malformed
      // one raises its error first. Unlike lists, rows raise the error number unchanged.
      if (e == 0) e = row->checkimage();
      if (e != 0) raiseError(e);
      row->prepare(true);
      value.setRow(row.release(), true);
      return;
    }
    case scItemPath: {
      frefscope scope;
      services().values->currentScope(scope);
      std::int32_t used = 0;
      engineOwned<tqiItem> item;
      // The tokens are decoded against the current scope, so the same bytes may depend on where
      // they are read. No bytes, or no item from the decoder, gives an empty item reference.
      if (length > 0) item = services().notation->decodeTokens(scope, bytes, length, used);
      if (item == nullptr) {
        value.setTypeEmpty(ftItemRef, 0);
      } else {
        value.setItemRef(item.release(), true);
      }
      return;
    }
    case scObject:
      value.setCharData(ftObject, bytes, length, 0);
      return;
    default:
      break;
  }
  if (isBCDCode(code)) {
    value.setNumber(decodeBCD(bytes, bcdDecimals(code)), bcdDecimals(code));
  } else if (isOffsetCode(code)) {
    const double x = decodeOffsetNumber(getBE32(bytes), offsetDecimals(code));
    if (code == scOffsetInteger) {
      // Stored bytes may hold a word larger than the encoder writes, and converting a double
      // outside the 32-bit range is undefined, so the number is limited before the cast.
      const double c = x > 2147483647.0 ? 2147483647.0 : (x < -2147483647.0 ? -2147483647.0 : x);
      value.setInteger(static_cast<std::int32_t>(c));
    } else {
      value.setNumber(x, offsetDecimals(code));
    }
  } else if (code == scText || code == scCollatedText || code == scRawBytes || code == scBinary ||
             isOlderTextCode(code)) {
    value.setCharData(vt, bytes, length, subtype);
  } else {
    // A code that nothing above handles keeps its raw bytes as a packed value instead of raising
    // an error.
    value.setCharData(ftPacked, bytes, length, subtype);
  }
}
