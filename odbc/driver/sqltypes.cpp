// SQL type information; see sqltypes.h.
#include "odbc/driver/sqltypes.h"

#include "odbc/driver/resultset.h"

namespace {

// Translates type codes in both directions between engine values and ODBC, and fills in the
// attributes that describe a column. A result column enters through columnSqlType, which settles
// big integers itself and leaves the rest to sqlTypeOf; the SQL code that comes out can then be
// passed to sqlTypeAttributesOf. engineTypeOf goes the other way, from an SQL code to an engine
// type and subtype, but the trip is not always reversible. The functions share constants only, so
// they can be called in any order.
constexpr std::int16_t odbc2DateTimeShift = sqlType::typeDate - sqlType::date;  // 82
constexpr std::int16_t lastIntervalCode = 13;
constexpr std::string_view quote = "'";

// Only the low three bits of the subtype count. Subtype 255 (anySubtype) masks to 7 and so yields
// a timestamp. With odbc2 the result moves down by the shift: 93 becomes 11.
std::int16_t dateTimeFor(std::uint8_t subtype, bool odbc2) noexcept {
  const std::uint8_t kind = subtype & engineType::dateTimeKindMask;
  std::int16_t t = sqlType::typeTimestamp;
  if (kind <= 2) {
    t = sqlType::typeDate;
  } else if (kind == engineType::timeOnly) {
    t = sqlType::typeTime;
  }
  return odbc2 ? static_cast<std::int16_t>(t - odbc2DateTimeShift) : t;
}

// The attributes of a signed exact integer of `bytes` bytes and `digits` decimal
// digits (shown with a sign).
void setSignedInteger(sqlTypeAttributes& a, std::string_view name, std::int32_t bytes, std::int32_t digits) noexcept {
  a.typeName = name;
  a.displaySize = digits + 1;
  a.transferOctetLength = bytes;
  a.columnSize = digits;
  a.decimalDigits = 0;
  a.searchable = searchableAll;
  a.isUnsigned = 0;
  a.radix = 10;
  a.fixedPrecisionScale = 1;
}

}  // namespace

// The subtype's meaning depends on the type, so the bits taken out up front are used only by the
// number and integer cases. The length matters only for the SQL type of character and binary
// values.
std::int16_t sqlTypeOf(std::int32_t type, std::uint8_t subtype, std::int32_t length, bool cType,
                       bool odbc2) noexcept {
  const bool integral = (subtype & engineType::integralBit) != 0;
  const std::uint8_t places = subtype & engineType::placesMask;
  switch (type) {
    case engineType::character:
      if (cType) return sqlCType::character;
      // The limit itself still counts as short: length 255 is SQL_VARCHAR, 256 is SQL_LONGVARCHAR.
      return length > shortColumnLimit ? sqlType::longVarChar : sqlType::varchar;
    case engineType::boolean:
      return cType ? sqlCType::bit : sqlType::bit;
    case engineType::dateTime:
      // cType is not consulted, because ODBC gives the date-time C types the same codes as the SQL
      // types.
      return dateTimeFor(subtype, odbc2);
    case engineType::sequence:
      return cType ? sqlCType::ulong : sqlType::integer;
    case engineType::number:
      // Both conditions are needed: subtype 0x20 is an integer, while 0x22 (two decimal places)
      // and 24 (floating) are doubles.
      if (integral && places == 0) return cType ? sqlCType::slong : sqlType::integer;
      return cType ? sqlCType::doubleType : sqlType::doubleType;
    case engineType::integer:
      // The byte flag is tested before the decimal places, so it wins when both are set.
      if (integral) return cType ? sqlCType::utinyint : sqlType::tinyint;
      if (places != 0) return cType ? sqlCType::doubleType : sqlType::doubleType;
      return cType ? sqlCType::slong : sqlType::integer;
    case engineType::shortInteger:
      return cType ? sqlCType::sshort : sqlType::smallint;
    // Takes engine binary and also any type code not listed above.
    default:
      if (cType) return sqlCType::binary;
      return length > shortColumnLimit ? sqlType::longVarBinary : sqlType::varBinary;
  }
}

std::int16_t columnSqlType(const sqlColumnInfo& column, bool cType, bool odbc2) noexcept {
  // Must come before the general map, which has no 64-bit result: a number with subtype 0x20 would
  // come out there as SQL_INTEGER.
  if (column.bigInteger) return cType ? sqlCType::sbigint : sqlType::bigint;
  return sqlTypeOf(column.type, column.subtype, column.length, cType, odbc2);
}

// Works on local copies and assigns the outputs only after a match, which keeps them untouched on
// failure.
bool engineTypeOf(std::int16_t sqlTypeCode, std::int32_t& type, std::uint8_t& subtype) noexcept {
  std::int32_t t = 0;
  std::uint8_t s = 0;
  switch (sqlTypeCode) {
    case sqlType::character:
    case sqlType::varchar:
    case sqlType::longVarChar:
      t = engineType::character;
      s = engineType::anySubtype;
      break;
    case sqlType::integer:
      t = engineType::integer;
      // The subtype stays 0, with neither the byte flag nor decimal places, so sqlTypeOf maps it
      // back to SQL_INTEGER.
      break;
    case sqlType::smallint:
      t = engineType::shortInteger;
      break;
    case sqlType::doubleType:
    case sqlType::numeric:
    case sqlType::decimal:
      t = engineType::number;
      s = engineType::floating;
      break;
    case sqlType::bigint:
      t = engineType::number;
      s = engineType::integralBit;
      break;
    case sqlType::date:
    case sqlType::timestamp:
    case sqlType::typeDate:
    case sqlType::typeTimestamp:
      t = engineType::dateTime;
      // Dates and timestamps share this subtype, so the distinction is lost: sqlTypeOf turns
      // either back into a timestamp.
      s = engineType::anySubtype;
      break;
    case sqlType::time:
    case sqlType::typeTime:
      t = engineType::dateTime;
      s = engineType::timeOnly;
      break;
    case sqlType::bit:
      t = engineType::boolean;
      s = engineType::anySubtype;
      break;
    case sqlType::tinyint:
      t = engineType::integer;
      s = engineType::integralBit;
      break;
    case sqlType::longVarBinary:
    case sqlType::varBinary:
      t = engineType::binary;
      s = engineType::anySubtype;
      break;
    default:
      return false;
  }
  type = t;
  subtype = s;
  return true;
}

bool dateTimeCodeOf(std::int16_t concise, std::int16_t& verbose, std::int16_t& code) noexcept {
  std::int16_t c = 0;
  switch (concise) {
    // Code 9 is also the verbose type, so passing an already verbose type here reads it as a date,
    // code 1.
    case sqlType::date:
    case sqlType::typeDate:
      c = 1;
      break;
    case sqlType::time:
    case sqlType::typeTime:
      c = 2;
      break;
    case sqlType::timestamp:
    case sqlType::typeTimestamp:
      c = 3;
      break;
    default:
      return false;
  }
  verbose = sqlType::datetime;
  code = c;
  return true;
}

std::optional<std::int16_t> conciseDateTimeType(std::int16_t code, bool odbc2) noexcept {
  // The range check keeps the sum below within the three consecutive codes: code 3 gives 91 + 3 -
  // 1 = 93, or 11 with odbc2.
  if (code < 1 || code > 3) return std::nullopt;
  const auto base = odbc2 ? sqlType::date : sqlType::typeDate;
  return static_cast<std::int16_t>(base + code - 1);
}

std::optional<std::int16_t> intervalCType(std::int16_t code) noexcept {
  if (code < 1 || code > lastIntervalCode) return std::nullopt;
  return static_cast<std::int16_t>(sqlCType::firstInterval + code - 1);
}

sqlTypeAttributes sqlTypeAttributesOf(std::int16_t sqlTypeCode, std::int32_t length,
                                      bool odbc2) noexcept {
  sqlTypeAttributes a;  // the SQL_CHAR row, and every type the table does not name
  // Length 0 means unknown, and the engine's limit stands in for it. The transfer octet length
  // below takes the raw length instead, so it stays 0 in that case.
  const std::int32_t binaryLength = length != 0 ? length : maxReportedBinaryLength;
  const std::int32_t charLength = length != 0 ? length : engineMaxCharLength;
  switch (sqlTypeCode) {
    case sqlType::bit:
      a.typeName = "BIT";
      a.transferOctetLength = 1;
      a.columnSize = 1;
      a.searchable = searchableAll;
      break;
    case sqlType::tinyint:
      a.typeName = "TINYINT";
      // Three digits and a sign place; isUnsigned keeps its default of 1, unlike the types set by
      // setSignedInteger.
      a.displaySize = 4;
      a.transferOctetLength = 1;
      a.columnSize = 3;
      a.decimalDigits = 0;
      a.searchable = searchableAll;
      a.radix = 10;
      a.fixedPrecisionScale = 1;
      break;
    case sqlType::longVarBinary:
    case sqlType::varBinary:
      a.typeName = sqlTypeCode == sqlType::longVarBinary ? "LONGVARBINARY" : "VARBINARY";
      a.displaySize = binaryLength;
      a.length = binaryLength;
      a.octetLength = binaryLength;
      a.transferOctetLength = length;
      a.columnSize = length != 0 ? length : sqlType::longVarBinary;
      break;
    case sqlType::longVarChar:
    case sqlType::varchar:
      a.typeName = sqlTypeCode == sqlType::longVarChar ? "LONGVARCHAR" : "VARCHAR";
      a.displaySize = charLength;
      a.length = charLength;
      a.octetLength = charLength;
      a.transferOctetLength = length;
      a.columnSize = charLength;
      a.searchable = searchableAll;
      a.literalPrefix = quote;
      a.caseSensitive = 1;
      break;
    case sqlType::integer:
      setSignedInteger(a, "INTEGER", 4, 10);
      break;
    case sqlType::bigint:
      setSignedInteger(a, "BIGINT", 8, 19);
      break;
    case sqlType::smallint:
      setSignedInteger(a, "SMALLINT", 2, 5);
      break;
    case sqlType::doubleType:
      a.typeName = "REAL";
      a.displaySize = 22;
      a.transferOctetLength = 8;
      a.columnSize = 15;
      a.searchable = searchableAll;
      a.isUnsigned = 0;
      a.radix = 2;
      break;
    case sqlType::date:
    case sqlType::typeDate:
      a.typeName = "DATE";
      a.displaySize = 10;
      a.length = 10;
      a.transferOctetLength = 6;
      a.columnSize = 10;
      a.searchable = searchableAll;
      a.literalPrefix = quote;
      // Both tests are needed, since the case accepts either code whatever the version: 91 leaves
      // the radix absent even with odbc2.
      if (odbc2 && sqlTypeCode == sqlType::date) a.radix = 10;
      break;
    case sqlType::time:
    case sqlType::typeTime:
      a.typeName = "TIME";
      a.displaySize = 8;
      a.length = 8;
      a.transferOctetLength = 6;
      a.columnSize = 8;
      a.decimalDigits = 0;
      a.searchable = searchableAll;
      a.literalPrefix = quote;
      if (odbc2 && sqlTypeCode == sqlType::time) a.radix = 10;
      break;
    case sqlType::timestamp:
    case sqlType::typeTimestamp:
      a.typeName = "TIMESTAMP";
      // Room for yyyy-mm-dd hh:mm:ss without fractional seconds, hence also 0 decimal digits
      // below.
      a.displaySize = 19;
      a.length = 19;
      a.transferOctetLength = 16;
      a.columnSize = 19;
      a.decimalDigits = 0;
      a.searchable = searchableAll;
      a.literalPrefix = quote;
      if (odbc2 && sqlTypeCode == sqlType::timestamp) a.radix = 10;
      break;
    default:  // SQL_BINARY, SQL_CHAR and the types the table does not name
      break;
  }
  return a;
}
