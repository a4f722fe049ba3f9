// SQL type information: the maps between engine value types and the SQL and C type
// codes of ODBC, and the attributes result columns are described by.
//
// Engine types (fval.h): 21 character, 22 boolean, 23 date/time (the subtype's low
// three bits: 0 to 2 a date, 6 a time, 3 to 5 and 7 a date with time), 24 sequence,
// 25 number (low five bits of the subtype the decimal places, 24 floating, bit 0x20 an
// integral number), 26 integer (bit 0x20 a byte-sized integer, low five bits decimal
// places), 28 binary, 35 short integer.
//
// The ODBC version of the environment chooses the date-time codes: 91 to 93 (ODBC 3)
// or 9 to 11 (ODBC 2).
//
// Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct sqlColumnInfo;

// SQL type codes.
namespace sqlType {
inline constexpr std::int16_t bit = -7;
inline constexpr std::int16_t tinyint = -6;
inline constexpr std::int16_t bigint = -5;    // parameters; counts and sums of results
inline constexpr std::int16_t numeric = 2;    // parameters only
inline constexpr std::int16_t decimal = 3;    // parameters only
inline constexpr std::int16_t longVarBinary = -4;
inline constexpr std::int16_t varBinary = -3;
inline constexpr std::int16_t binary = -2;
inline constexpr std::int16_t longVarChar = -1;
inline constexpr std::int16_t allTypes = 0;
inline constexpr std::int16_t character = 1;
inline constexpr std::int16_t integer = 4;
inline constexpr std::int16_t smallint = 5;
inline constexpr std::int16_t doubleType = 8;
inline constexpr std::int16_t datetime = 9;  // the verbose type of every date-time type
inline constexpr std::int16_t date = 9;      // ODBC 2
inline constexpr std::int16_t time = 10;     // ODBC 2
inline constexpr std::int16_t timestamp = 11;  // ODBC 2
inline constexpr std::int16_t varchar = 12;
inline constexpr std::int16_t typeDate = 91;
inline constexpr std::int16_t typeTime = 92;
inline constexpr std::int16_t typeTimestamp = 93;
}  // namespace sqlType

// C type codes.
namespace sqlCType {
inline constexpr std::int16_t character = 1;
inline constexpr std::int16_t doubleType = 8;
inline constexpr std::int16_t binary = -2;
inline constexpr std::int16_t bit = -7;
inline constexpr std::int16_t sshort = -15;
inline constexpr std::int16_t slong = -16;
inline constexpr std::int16_t sbigint = -25;
inline constexpr std::int16_t ulong = -18;
inline constexpr std::int16_t utinyint = -28;
inline constexpr std::int16_t firstInterval = 101;  // interval code 1
}  // namespace sqlCType

// Engine type codes the maps name.
namespace engineType {
inline constexpr std::int32_t character = 21;
inline constexpr std::int32_t boolean = 22;
inline constexpr std::int32_t dateTime = 23;
inline constexpr std::int32_t sequence = 24;
inline constexpr std::int32_t number = 25;
inline constexpr std::int32_t integer = 26;
inline constexpr std::int32_t binary = 28;
inline constexpr std::int32_t shortInteger = 35;

inline constexpr std::uint8_t integralBit = 0x20;  // number: integral; integer: a byte
inline constexpr std::uint8_t placesMask = 0x1F;   // decimal places
inline constexpr std::uint8_t floating = 24;       // number: floating
inline constexpr std::uint8_t dateTimeKindMask = 0x07;
inline constexpr std::uint8_t timeOnly = 6;        // date/time: a time
inline constexpr std::uint8_t anySubtype = 255;
}  // namespace engineType

// Longest character value of the engine, and the largest binary length reported.
inline constexpr std::int32_t engineMaxCharLength = 10000000;
inline constexpr std::int32_t maxReportedBinaryLength = 2147483632;
// Longer character or binary columns are the LONG types.
inline constexpr std::int32_t shortColumnLimit = 255;

// SQL_SEARCHABLE and SQL_PRED_NONE.
inline constexpr std::int16_t searchableAll = 3;
inline constexpr std::int16_t searchableNone = 0;

// The SQL type (cType false) or C type (cType true) of an engine value type.
std::int16_t sqlTypeOf(std::int32_t type, std::uint8_t subtype, std::int32_t length, bool cType,
                       bool odbc2) noexcept;

// The SQL type (cType false) or C type (cType true, also the one SQL_C_DEFAULT reads
// it as) of a result column: a big integer (a count, a sum of whole numbers) is
// SQL_BIGINT and SQL_C_SBIGINT, any other column the type of its engine type.
std::int16_t columnSqlType(const sqlColumnInfo& column, bool cType, bool odbc2) noexcept;

// The engine type and subtype values of an SQL type take; false for a type the
// driver has no engine type for (out unchanged). The types clients bind exact and
// 64-bit numbers as (SQL_NUMERIC, SQL_DECIMAL: a floating number; SQL_BIGINT: an
// integral number) have no column type of their own: they are parameter types (and
// SQL_BIGINT the type of a count or sum, columnSqlType).
[[nodiscard]] bool engineTypeOf(std::int16_t sqlTypeCode, std::int32_t& type,
                                std::uint8_t& subtype) noexcept;

// Date-time codes. A concise date-time type (9..11, 91..93) gives the verbose type 9
// and its code 1..3; false for any other type.
[[nodiscard]] bool dateTimeCodeOf(std::int16_t concise, std::int16_t& verbose,
                                  std::int16_t& code) noexcept;
// Code 1..3 to the concise type (91..93, ODBC 2: 9..11); nullopt for other codes.
std::optional<std::int16_t> conciseDateTimeType(std::int16_t code, bool odbc2) noexcept;
// Interval code 1..13 to the C interval type 101..113; nullopt for other codes.
std::optional<std::int16_t> intervalCType(std::int16_t code) noexcept;

// What a column of an SQL type is described by; L is the engine column's length (0
// when none is known). An absent value is a NULL in result sets and an absent value
// in descriptors.
struct sqlTypeAttributes {
  std::optional<std::string_view> typeName;
  std::int32_t displaySize = 1;
  std::int32_t length = 0;
  std::int32_t octetLength = 0;
  std::optional<std::int32_t> transferOctetLength;
  std::optional<std::int32_t> columnSize;
  std::optional<std::int16_t> decimalDigits;  // also the minimum and maximum scale
  std::int16_t searchable = searchableNone;
  std::int16_t isUnsigned = 1;
  std::optional<std::string_view> literalPrefix;  // the suffix is the same
  std::optional<std::int16_t> radix;
  std::int16_t fixedPrecisionScale = 0;
  std::int16_t caseSensitive = 0;
};

// The attributes of a column of an SQL type with engine length L (L >= 0). A type
// the table does not name has the attributes of SQL_CHAR.
sqlTypeAttributes sqlTypeAttributesOf(std::int16_t sqlTypeCode, std::int32_t length,
                                      bool odbc2) noexcept;
