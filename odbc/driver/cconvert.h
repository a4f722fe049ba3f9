// Conversion of one engine value into a C buffer of an ODBC C data type.
//
// The C types the driver converts to, with the size one element takes in a buffer
// (the step through a column-wise array) and what a value becomes:
//
//   C type                          code          element  conversion
//   SQL_C_CHAR                      1             buffer   text in the client's set (UTF-8), NUL-terminated
//   SQL_C_WCHAR                     -8            buffer   text as UTF-16LE, terminated by a NUL unit
//   SQL_C_BINARY                    -2            buffer   the value's bytes, no terminator
//   SQL_C_NUMERIC                   2             19       SQL_NUMERIC_STRUCT, scale = the value's places
//   SQL_C_LONG, SLONG, ULONG        4, -16, -18   4        integer, rounded half away from zero
//   SQL_C_SHORT, SSHORT, USHORT     5, -15, -17   2        integer
//   SQL_C_TINYINT, STINYINT, UTINYINT -6, -26, -28 1       integer
//   SQL_C_SBIGINT, UBIGINT          -25, -27      8        integer
//   SQL_C_BIT                       -7            1        the value read as a boolean: 1 or 0
//   SQL_C_FLOAT                     7             4        float
//   SQL_C_DOUBLE                    8             8        double; a number of fixed places rounded to them
//   SQL_C_DATE, TYPE_DATE           9, 91         6        SQL_DATE_STRUCT (zeros without a date part)
//   SQL_C_TIME, TYPE_TIME           10, 92        6        SQL_TIME_STRUCT (zeros without a time part)
//   SQL_C_TIMESTAMP, TYPE_TIMESTAMP 11, 93        16       SQL_TIMESTAMP_STRUCT, fraction 0
//   SQL_C_INTERVAL_*                101..113      26       known, never converted: "22018"
//
// Any other code is refused ("07006"); SQL_C_DEFAULT (99) is resolved to the column's
// own C type before conversion (defaultCType).
//
// Text forms of values that are not text (SQL_C_CHAR, SQL_C_WCHAR): integers in
// decimal, numbers with their decimal places (floating ones in their shortest exact
// form), booleans "1" and "0", dates "yyyy-mm-dd", times "hh:mm:ss", dates with a
// time "yyyy-mm-dd hh:mm:ss", the form every ODBC client parses.
//
// Outcomes, as ODBC defines them: a value that does not fit the C type's range is
// outOfRange ("22003"), never a wrapped value; a text or binary value longer than
// the buffer is cut and answers truncated ("01004") with the full length; a value
// that has no form in the C type is notConvertible ("22018"); a stored date or time
// that does not exist (30 February, hour 25: a file written by other means) is
// invalidDateTime ("22007") for the date, time and timestamp types, never handed over
// as a struct the client cannot take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/fval.h"

// What a C type converts as.
enum class cKind : std::uint8_t {
  text,         // client-set text, NUL-terminated
  wideText,     // UTF-16LE text, terminated by a NUL unit
  binary,       // bytes
  signedInt,    // two's complement integer of `bits`
  unsignedInt,  // unsigned integer of `bits`
  bit,          // one byte, 0 or 1
  floating,     // IEEE float of `bits`
  numeric,      // SQL_NUMERIC_STRUCT
  date,         // SQL_DATE_STRUCT
  time,         // SQL_TIME_STRUCT
  timestamp,    // SQL_TIMESTAMP_STRUCT
  interval,     // known, never converted
};

struct cTypeEntry {
  std::int16_t code;
  std::string_view name;
  cKind kind;
  std::int32_t elementSize;  // 0: the buffer length
  std::int32_t bits;         // integers and floating types; 0 otherwise
};

inline constexpr std::int16_t cTypeDefault = 99;  // SQL_C_DEFAULT
inline constexpr std::int16_t cTypeArd = -99;     // SQL_ARD_TYPE

// Every C type of the table above, in its order.
std::span<const cTypeEntry> cTypeTable() noexcept;
// The entry of a C type code; null for a code the driver refuses.
const cTypeEntry* findCType(std::int16_t code) noexcept;
// The C type a column of engine type/subtype/length converts to for SQL_C_DEFAULT
// (the type map of sqltypes.h; text columns give SQL_C_CHAR).
std::int16_t defaultCType(std::int32_t type, std::uint8_t subtype, std::int32_t length,
                          bool odbc2) noexcept;

enum class convertStatus : std::uint8_t {
  success,
  truncated,        // 01004: text or bytes cut to the buffer; more is available
  outOfRange,       // 22003
  notConvertible,   // 22018
  invalidDateTime,  // 22007: the value holds a day or time that does not exist
  unsupportedType,  // 07006
  badBufferLength,  // HY090: no room even for the terminator of a text type
};

struct convertOutcome {
  convertStatus status = convertStatus::success;
  // The length for the length/indicator cell: the bytes still available from the
  // skip position on (text, binary), else the element size. Set for success and
  // truncated.
  std::int64_t length = 0;
  // Text and binary: bytes of the value's data written by this call (without the
  // terminator); the next piece starts at skip + written.
  std::int64_t written = 0;
};

// Whether a value reaches the client as SQL NULL: a null value, or an empty date
// (no date and no time part: a calculation's date of nothing), which no C date type
// and no client can hold as a date.
bool isSqlNull(fval& value);
// Whether a value is a number that is not a number (NaN).
bool isNotANumber(fval& value);

// Writes `value` as C type `cType` into `target`.
// Preconditions: !isSqlNull(value); target is not null; cType is not SQL_C_DEFAULT
// (resolve it with defaultCType first); skip >= 0 is the number of data bytes of a
// text or binary value already returned (0 for other kinds). bufferLength is used
// only by the text and binary kinds (the bytes the target holds; may be 0 for
// binary). Nothing is written on failure.
[[nodiscard]] convertOutcome convertValue(fval& value, std::int16_t cType, void* target,
                                          std::int64_t bufferLength, std::int64_t skip);

// What convertValue does for SQL_C_CHAR from the start (skip 0) when the value is
// character text of ASCII bytes alone (which read the same in every set) that fits
// the buffer whole with its terminator: the bytes and the NUL written, the length
// answered. False, with nothing written, for any other value, which convertValue
// converts. (The commonest binding of a text column: a fetch of a row's text skips
// the general conversion's steps.)
bool copyFittingAscii(fval& value, void* target, std::int64_t bufferLength, std::int64_t& length);

// The text of a value as SQL_C_CHAR gives it (client set, no terminator).
// Precondition: value is not null.
std::string clientTextOf(fval& value);
