// The result of SQLGetTypeInfo: one row per SQL type the driver knows, from the
// attribute rules of sqltypes.h (length 0).
//
// Columns (ODBC 3): TYPE_NAME, DATA_TYPE, COLUMN_SIZE, LITERAL_PREFIX, LITERAL_SUFFIX,
// CREATE_PARAMS, NULLABLE, CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE,
// FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME, MINIMUM_SCALE, MAXIMUM_SCALE,
// SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX, INTERVAL_PRECISION; texts are
// VARCHAR (1, 4, 5, 6, 13), COLUMN_SIZE and NUM_PREC_RADIX INTEGER, the rest SMALLINT.
//
// Rows, in this order before sorting by DATA_TYPE: 1, 12, -1, 4, 5, -6, 8, -7, 91, 92,
// 93, -2, -3, -4, and in ODBC 2 (all types asked for) 9, 10, 11 after them.
#pragma once

#include <cstdint>
#include <memory>

#include "odbc/driver/catalogresult.h"

inline constexpr int typeInfoColumnCount = 19;

// Whether SQLGetTypeInfo takes the type: SQL_ALL_TYPES (0) or one of the types with a
// row (the ODBC 3 date-time codes only).
bool typeInfoTakes(std::int16_t dataType) noexcept;

// Gives the result its 19 columns.
void addTypeInfoColumns(catalogResult& result);
// Appends the row of SQL type t.
void addTypeInfoRow(catalogResult& result, std::int16_t t, bool odbc2);

// The whole sorted result for a type typeInfoTakes accepts.
std::unique_ptr<catalogResult> buildTypeInfo(std::int16_t dataType, bool odbc2);
