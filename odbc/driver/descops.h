// The work of the descriptor functions, called by the exported shims (api_desc.cpp,
// and SQLColAttribute and SQLDescribeCol in api_fetch.cpp) inside the call frame.
//
// Record fields reach the record through descFieldTable: each identifier names one
// field (several share one) and the width the client reads. Reading a field
// (SQLGetDescField, SQLColAttribute):
//
//   field                               answer
//   LABEL, BASE_COLUMN_NAME, NAME       the column's name
//   LITERAL_PREFIX, LITERAL_SUFFIX      implementation descriptors but the IPD: the text
//   LOCAL_TYPE_NAME, TYPE_NAME          implementation descriptors: the text
//   BASE_TABLE_NAME                     implementation descriptors: the column's class
//   CASE_SENSITIVE                      implementation: 1 for SQL_VARCHAR, SQL_LONGVARCHAR
//   FIXED_PREC_SCALE                    implementation: 1 for SQL_INTEGER, SMALLINT, TINYINT
//   NULLABLE                            implementation: the value (a result column's
//                                       SQL_NULLABLE, else SQL_NULLABLE_UNKNOWN)
//   AUTO_UNIQUE_VALUE                   implementation: SQL_FALSE
//   UPDATABLE                           implementation but the IPD: SQL_ATTR_READONLY
//   DISPLAY_SIZE                        implementation but the IPD: the value
//   SEARCHABLE, UNSIGNED                implementation: the value
//   DATA_PTR, INDICATOR_PTR,            application descriptors: the value
//   OCTET_LENGTH_PTR
//   PARAMETER_TYPE                      SQL_PARAM_INPUT
//   UNNAMED                             SQL_NAMED for a record with a name, else SQL_UNNAMED
//   every other field                   the value
// A field a descriptor kind does not have is "HY000" "Field type being set is
// incompatible with descriptor type" (31141).
//
// Every record is posted with native error -1 on the descriptor (SQLColAttribute and
// SQLDescribeCol: on the statement). Texts are given in the client's set.
#pragma once

#include <cstdint>

#include "odbc/driver/odbcdesc.h"
#include "odbc/driver/odbcstmt.h"

// What a record field holds, and how wide the client reads it.
enum class descField : std::uint8_t {
  columnName, name, tableName, caseSensitive, conciseType, dataPtr, code, intervalPrecision,
  displaySize, fixedPrecScale, indicatorPtr, length, literalPrefix, literalSuffix,
  localTypeName, nullable, octetLength, octetLengthPtr, parameterType, precision, scale,
  searchable, verboseType, typeName, unnamed, isUnsigned, updatable, autoUniqueValue,
};
enum class descWidth : std::uint8_t { text, int16, int32, len, ulen, pointer };

struct descFieldEntry {
  std::int16_t identifier;  // SQL_DESC_*
  descField field;
  descWidth width;
};

// The entry of a record field identifier; null for an identifier that names none.
const descFieldEntry* findDescField(std::int32_t identifier) noexcept;

// SQLGetDescField. Precondition: value is not null.
odbcResult getDescField(odbcDesc& desc, std::int16_t recNumber, std::int16_t identifier, void* value,
                        std::int32_t bufferLength, std::int32_t* stringLength);
// SQLSetDescField: value carries the value itself for the integer fields.
odbcResult setDescField(odbcDesc& desc, std::int16_t recNumber, std::int16_t identifier, void* value);
odbcResult getDescRec(odbcDesc& desc, std::int16_t recNumber, char* name, std::int16_t bufferLength,
                      std::int16_t* stringLength, std::int16_t* type, std::int16_t* subType,
                      std::int64_t* length, std::int16_t* precision, std::int16_t* scale,
                      std::int16_t* nullable);
odbcResult setDescRec(odbcDesc& desc, std::int16_t recNumber, std::int16_t type, std::int16_t subType,
                      std::int64_t length, std::int16_t precision, std::int16_t scale, void* data,
                      std::int64_t* stringLength, std::int64_t* indicator);
// SQLCopyDesc (target null: not a live descriptor); errors are posted on the source.
odbcResult copyDesc(odbcDesc& source, odbcDesc* target);
// SQLColAttribute over the statement's IRD; numbers go through numeric (as SQLLEN).
odbcResult colAttribute(odbcStmt& stmt, std::int32_t column, std::int32_t identifier, void* text,
                        std::int16_t bufferLength, std::int16_t* stringLength, std::int64_t* numeric);
// SQLDescribeCol over the statement's IRD.
odbcResult describeCol(odbcStmt& stmt, std::int32_t column, char* name, std::int16_t bufferLength,
                       std::int16_t* nameLength, std::int16_t* dataType, std::uint64_t* columnSize,
                       std::int16_t* decimalDigits, std::int16_t* nullable);
