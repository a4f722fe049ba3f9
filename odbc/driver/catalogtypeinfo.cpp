// The type information result; see catalogtypeinfo.h.
#include "odbc/driver/catalogtypeinfo.h"

#include <array>
#include <string_view>

#include "engine/base/charset.h"
#include "odbc/driver/sqltypes.h"

namespace {

// The columns, by number.
enum typeInfoColumn : int {
  // Numbering starts at 1 because the setters and sortBy take 1-based columns. The order must
  // match the columns array below: addTypeInfoColumns adds columns purely by position, so moving
  // an entry in one list alone would put values under the wrong title.
  colTypeName = 1,
  colDataType,
  colColumnSize,
  colLiteralPrefix,
  colLiteralSuffix,
  colCreateParams,
  colNullable,
  colCaseSensitive,
  colSearchable,
  colUnsigned,
  colFixedPrecScale,
  colAutoUnique,
  colLocalTypeName,
  colMinimumScale,
  colMaximumScale,
  colSqlDataType,
  colDatetimeSub,
  colNumPrecRadix,
  colIntervalPrecision,
};

struct columnSpec {
  std::string_view name;
  catalogColumnKind kind;
};

// The kind fixes which setter addTypeInfoRow may use on the column: setText for text, setNumber
// for both integer kinds.
constexpr std::array<columnSpec, typeInfoColumnCount> columns{{
    {"TYPE_NAME", catalogColumnKind::text},
    {"DATA_TYPE", catalogColumnKind::shortInteger},
    {"COLUMN_SIZE", catalogColumnKind::integer},
    {"LITERAL_PREFIX", catalogColumnKind::text},
    {"LITERAL_SUFFIX", catalogColumnKind::text},
    {"CREATE_PARAMS", catalogColumnKind::text},
    {"NULLABLE", catalogColumnKind::shortInteger},
    {"CASE_SENSITIVE", catalogColumnKind::shortInteger},
    {"SEARCHABLE", catalogColumnKind::shortInteger},
    {"UNSIGNED_ATTRIBUTE", catalogColumnKind::shortInteger},
    {"FIXED_PREC_SCALE", catalogColumnKind::shortInteger},
    {"AUTO_UNIQUE_VALUE", catalogColumnKind::shortInteger},
    {"LOCAL_TYPE_NAME", catalogColumnKind::text},
    {"MINIMUM_SCALE", catalogColumnKind::shortInteger},
    {"MAXIMUM_SCALE", catalogColumnKind::shortInteger},
    {"SQL_DATA_TYPE", catalogColumnKind::shortInteger},
    {"SQL_DATETIME_SUB", catalogColumnKind::shortInteger},
    {"NUM_PREC_RADIX", catalogColumnKind::integer},
    {"INTERVAL_PRECISION", catalogColumnKind::shortInteger},
}};

// The types with a row, in the order they are added.
constexpr std::array<std::int16_t, 14> rowTypes{
    sqlType::character, sqlType::varchar, sqlType::longVarChar, sqlType::integer,
    sqlType::smallint,  sqlType::tinyint, sqlType::doubleType,  sqlType::bit,
    sqlType::typeDate,  sqlType::typeTime, sqlType::typeTimestamp, sqlType::binary,
    sqlType::varBinary, sqlType::longVarBinary};
// The ODBC 2 date-time types, added for all types in ODBC 2.
constexpr std::array<std::int16_t, 3> odbc2RowTypes{sqlType::date, sqlType::time, sqlType::timestamp};

// SQL_NULLABLE_UNKNOWN.
constexpr std::int32_t nullableUnknown = 2;
// A column size reported although negative: "unknown" of the binary types.
constexpr std::int32_t unknownBinarySize = -4;

}  // namespace

// Searches rowTypes only, so the ODBC 2 codes 9, 10 and 11 are refused when asked for singly, even
// though an ODBC 2 request for all types returns their rows.
bool typeInfoTakes(std::int16_t dataType) noexcept {
  if (dataType == sqlType::allTypes) return true;
  for (const std::int16_t t : rowTypes) {
    if (t == dataType) return true;
  }
  return false;
}

void addTypeInfoColumns(catalogResult& result) {
  // Must run before the first addTypeInfoRow, as a result takes columns only while it has no rows.
  for (const columnSpec& c : columns) result.addColumn(c.name, c.kind);
}

// Relies on addRow starting with all cells NULL: an attribute the type lacks is simply not set, so
// every skipped branch below leaves NULL.
void addTypeInfoRow(catalogResult& result, std::int16_t t, bool odbc2) {
  const sqlTypeAttributes a = sqlTypeAttributesOf(t, 0, odbc2);
  const std::size_t row = result.addRow();
  // A type without a name gets an empty text here, not NULL.
  const std::string_view name = a.typeName.value_or("");
  result.setText(row, colTypeName, name, csAnsi);
  result.setNumber(row, colDataType, t);
  // Of the negative sizes only -4 is passed on; -1, for example, leaves COLUMN_SIZE NULL.
  if (a.columnSize && (*a.columnSize >= 0 || *a.columnSize == unknownBinarySize)) {
    result.setNumber(row, colColumnSize, *a.columnSize);
  }
  if (a.literalPrefix) {
    result.setText(row, colLiteralPrefix, *a.literalPrefix, csAnsi);
    // The prefix also serves as the suffix, so both cells are set or both stay NULL.
    result.setText(row, colLiteralSuffix, *a.literalPrefix, csAnsi);
  }
  result.setNumber(row, colNullable, nullableUnknown);
  result.setNumber(row, colCaseSensitive, t == sqlType::varchar || t == sqlType::longVarChar ? 1 : 0);
  result.setNumber(row, colSearchable, a.searchable);
  result.setNumber(row, colUnsigned, a.isUnsigned);
  result.setNumber(row, colFixedPrecScale, a.fixedPrecisionScale);
  result.setNumber(row, colAutoUnique, 0);
  // One digit count fills both scales, so minimum and maximum are equal whenever present.
  if (a.decimalDigits) {
    result.setNumber(row, colMinimumScale, *a.decimalDigits);
    result.setNumber(row, colMaximumScale, *a.decimalDigits);
  }
  std::int16_t verbose = 0;
  std::int16_t code = 0;
  const bool dateTime = dateTimeCodeOf(t, verbose, code);
  // Types that are not date-time repeat DATA_TYPE here, and their SQL_DATETIME_SUB is 0 rather
  // than NULL.
  result.setNumber(row, colSqlDataType, dateTime ? verbose : t);
  result.setNumber(row, colDatetimeSub, dateTime ? code : 0);
  if (a.radix) result.setNumber(row, colNumPrecRadix, *a.radix);
  // CREATE_PARAMS, LOCAL_TYPE_NAME and INTERVAL_PRECISION stay NULL.
}

// A type that typeInfoTakes refuses yields a result with all its columns but no rows.
std::unique_ptr<catalogResult> buildTypeInfo(std::int16_t dataType, bool odbc2) {
  auto result = std::make_unique<catalogResult>();
  addTypeInfoColumns(*result);
  for (const std::int16_t t : rowTypes) {
    if (dataType == sqlType::allTypes || dataType == t) addTypeInfoRow(*result, t, odbc2);
  }
  if (dataType == sqlType::allTypes && odbc2) {
    for (const std::int16_t t : odbc2RowTypes) addTypeInfoRow(*result, t, odbc2);
  }
  // Sorting has to follow the last added row. For all types in ODBC 2 it moves 9, 10 and 11 from
  // the end to between 8 and 12, and the result starts at -7.
  result->sortBy({colDataType});
  return result;
}
