// Storage codec: a typed value (fval) in the bytes of one storage code and back,
// outside a record image. Index keys are built from it, search values are brought
// into key form with it, and the record buffer's key bytes fall back on it.
//
// The codes, widths and value types are those of the record image (storagecodes.h
// lists them); the codec also serves the codes 32..79 of older field types.
//
// A stored value is an optional presence byte (when the caller asks for one:
// 1 = a value follows, 0 = null) followed by the value's bytes. Fixed-width codes take
// storageWidth(code) bytes; variable codes their data length; a capacity given by the
// caller cuts the result.
//
// Byte forms (BE = big-endian):
//
//   code    bytes  form
//   3       8      IEEE 754 double, little-endian (low byte first)
//   4, 6    4      BE signed 32-bit integer
//   5       4      BE32 of the number x 100, rounded half away from zero
//   7       1      integer clamped to 0..255
//   8       4      BE16 year, month, day (month 0 = no date)        date subtype 1
//   9       2      hour + 1, minute (first byte 0 = no time)        date subtype 6
//   10      8      BE16 year + 1, month, day, hour + 1, minute, second + 1,
//                  hundredths + 1; zero bytes up to the first present part, every
//                  later part written; a marker byte 0 = part absent date subtype 4
//   11      1      boolean state (0 unknown, 1 false, 2 true)
//   17, 20  2      BE signed 16-bit; outside -32767..32767 stored as -32767
//   19      2      group and number of a field-name value
//   36, 37  2      packed date word, little-endian: bits 0-4 day, 5-8 month,
//                  9-15 year - base (base 1900 for 36, 1980 for 37); no date or a
//                  year below the base: 0; year - base above 99: 0xC79F
//   39      8/10   written as zero bytes; read as a little-endian double when
//                  exactly 8 bytes are given, else 0
//   40-59   6      BCD, 12 digits, two per byte, high nibble first, most significant
//                  byte first, of v = number x 10^(code - 40) + 99999999999
//                  (0 exactly: six zero bytes; above 99999999999: 199999999998;
//                  negative results: 0)
//   60      4      BE32 of integer + 999999999 (above 999999999: 1999999998; below
//                  -999999999: 0)
//   61-79   4      the same for number x 10^(code - 60)
//   1, 2, 12, 13, 32-35   the value's bytes (text in character set 1)
//   14, 21  var    list image (lsttype.h); 21 a single-row list
//   38      var    list image of older definitions: refused when read (25228)
//   15      var    stored definition (fmtdef.h)
//   16      var    nested record image (recimage.h)
//   18      var    notation token path (read through the notation services,
//                  engineservices.h)
//   22      var    object image, read back as raw bytes of type 37
//   others  var    written as zero bytes, read as raw bytes of type 28
//
// Decisions where the forms leave a case open:
// - A number that is not finite encodes as 0 in the BCD and offset forms (a NaN has
//   no digits), +infinity as the largest form.
// - Decoding never trusts a length: fewer bytes than a fixed form needs decode as
//   the typed empty value of the code's type; nested lists, definitions and rows go
//   through their own checked readers, and a damaged one raises the damaged-record
//   error (errBadPointer, 1010).
#pragma once

#include <cstdint>

#include "engine/base/datetime.h"

class fval;
class fmtdef;

inline constexpr int codecBCDWidth = 6;
inline constexpr std::int64_t codecBCDBias = 99999999999LL;
inline constexpr std::int64_t codecOffsetBias = 999999999LL;
inline constexpr std::uint16_t packedDateOverflow = 0xC79F;
// The bit fields of a packed date word (codes 36, 37).
inline constexpr unsigned packedDayMask = 0x1F;
inline constexpr unsigned packedMonthShift = 5;
inline constexpr unsigned packedMonthMask = 0x0F;
inline constexpr unsigned packedYearShift = 9;
constexpr int packedDateDay(std::uint16_t w) { return static_cast<int>(w & packedDayMask); }
constexpr int packedDateMonth(std::uint16_t w) {
  return static_cast<int>((w >> packedMonthShift) & packedMonthMask);
}
constexpr int packedDateYears(std::uint16_t w) { return static_cast<int>(w >> packedYearShift); }
inline constexpr std::int32_t codecItemPathLimit = 30000;

// ---- pure byte forms -----------------------------------------------------------

// Code 3 (and code 39 when read): an IEEE 754 double, little-endian, 8 bytes.
void encodeLittleEndianDouble(double number, std::uint8_t out[8]);
double decodeLittleEndianDouble(const std::uint8_t in[8]);

// BCD of codes 40-59 with `decimals` decimal places (code - 40).
void encodeBCD(double number, int decimals, std::uint8_t out[codecBCDWidth]);
double decodeBCD(const std::uint8_t in[codecBCDWidth], int decimals);

// Offset numbers of codes 60-79: the stored unsigned 32-bit word.
std::uint32_t encodeOffsetNumber(double number, int decimals);
double decodeOffsetNumber(std::uint32_t word, int decimals);

// Packed date words of codes 36 (base 1900) and 37 (base 1980).
std::uint16_t encodePackedDate(const daterec& d, int base);
void decodePackedDate(std::uint16_t word, int base, daterec& out);

// Date codes 8, 9 and 10 (4, 2 and 8 bytes).
void encodeDateCode(int code, const daterec& d, std::uint8_t* out);
void decodeDateCode(int code, const std::uint8_t* in, daterec& out);

// Codes 17 and 20: the 16-bit form of an integer.
std::int16_t clampTo16(std::int32_t v);

// ---- values ----------------------------------------------------------------------

// Writes `value` in the form of `code` (see fval::toStorage in the engine's terms).
//   presence   put a presence byte first
//   capacity   bytes available at out (presence byte included)
//   out        null: only the length is computed
//   length     out: bytes written (or that would be written)
//   keepValue  the value is not changed (conversions happen on a private copy)
// The value may be converted in place when keepValue is false.
void valueToStorage(fval& value, int code, bool presence, std::int32_t capacity,
                    std::uint8_t* out, std::int32_t& length, bool keepValue);

// Sets `value` from the bytes of `code` (fval::fromStorage). With a presence byte, a
// first byte 0 gives the null character value; otherwise the byte is skipped.
void valueFromStorage(fval& value, int code, std::uint8_t subtype, bool presence,
                      const std::uint8_t* bytes, std::int32_t length);

// A definition rebuilt from its stored form (code 15), owned by the caller. Raises
// when it cannot be made: an error from 100 up as it is, any other as the
// damaged-record error (errBadPointer).
fmtdef* definitionFromStorage(const std::uint8_t* bytes, std::int32_t length);

// Fills count bytes with 0 (the code does not matter).
void storageZeroFill(int code, std::int32_t count, std::uint8_t* bytes);
