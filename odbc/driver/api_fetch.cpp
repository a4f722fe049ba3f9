// Exported: SQLFetch, SQLGetData, SQLBindCol, SQLDescribeCol, SQLColAttribute.
//
// SQLGetData converts to the C types of cconvert.h (odbcStmt::getData).
// SQLDescribeCol and SQLColAttribute report every column as nullable (an empty
// field reads as NULL) with the column size of the type map. SQLColAttribute answers the fields a
// result column is described by (name, label, types, lengths, display size,
// nullable, searchable, unsigned, case sensitive, type name, literal prefix and
// suffix) and "HY091" for others.
#include <sqlext.h>

#include <string>

#include "odbc/driver/callframe.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/copyout.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

struct describedColumn {
  std::string name;
  std::int16_t sqlType = 0;
  sqlTypeAttributes attributes;
};

// Column n of the statement's result described, or false with "07009" posted.
bool describe(odbcStmt& stmt, int n, describedColumn& out) {
  const sqlColumnInfo* info = stmt.resultColumn(n);
  if (info == nullptr) {
    stmt.postDiag("07009", drivertext::invalidDescriptorIndex, nativeException);
    return false;
  }
  const bool odbc2 = stmt.connection().environment().odbcVersion == odbcVersion2;
  out.name = ansiToClient(info->title);
  out.sqlType = sqlTypeOf(info->type, info->subtype, info->length, false, odbc2);
  out.attributes = sqlTypeAttributesOf(out.sqlType, info->length, odbc2);
  return true;
}

SQLRETURN textAttribute(odbcStmt& stmt, std::string_view text, SQLPOINTER buffer,
                        SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  bool truncated = false;
  copyOutString16(text, static_cast<char*>(buffer), bufferLength, length, truncated, &stmt);
  return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

VLODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) { return toSqlReturn(stmt.fetch()); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                           SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(stmt.getData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                           SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(stmt.bindColumn(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                                               SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                               SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                                               SQLSMALLINT* Nullable) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    describedColumn c;
    if (!describe(stmt, ColumnNumber, c)) return SQL_ERROR;
    bool truncated = false;
    copyOutString16(c.name, reinterpret_cast<char*>(ColumnName), BufferLength, NameLength, truncated,
                    &stmt);
    if (DataType != nullptr) *DataType = c.sqlType;
    if (ColumnSize != nullptr)
      *ColumnSize = static_cast<SQLULEN>(c.attributes.columnSize.value_or(c.attributes.length));
    if (DecimalDigits != nullptr) *DecimalDigits = c.attributes.decimalDigits.value_or(0);
    if (Nullable != nullptr) *Nullable = SQL_NULLABLE;
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                SQLUSMALLINT FieldIdentifier,
                                                SQLPOINTER CharacterAttribute,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                SQLLEN* NumericAttribute) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    if (FieldIdentifier == SQL_DESC_COUNT) {
      if (NumericAttribute != nullptr) *NumericAttribute = stmt.resultColumns();
      return SQL_SUCCESS;
    }
    describedColumn c;
    if (!describe(stmt, ColumnNumber, c)) return SQL_ERROR;
    const sqlTypeAttributes& a = c.attributes;
    SQLLEN number = 0;
    switch (FieldIdentifier) {
      case SQL_DESC_NAME:
      case SQL_DESC_LABEL:
      case SQL_DESC_BASE_COLUMN_NAME:
        return textAttribute(stmt, c.name, CharacterAttribute, BufferLength, StringLength);
      case SQL_DESC_TYPE_NAME:
        return textAttribute(stmt, a.typeName.value_or(""), CharacterAttribute, BufferLength,
                             StringLength);
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX:
        return textAttribute(stmt, a.literalPrefix.value_or(""), CharacterAttribute, BufferLength,
                             StringLength);
      case SQL_DESC_CONCISE_TYPE:
      case SQL_DESC_TYPE:
        number = c.sqlType;
        break;
      case SQL_DESC_DISPLAY_SIZE:
        number = a.displaySize;
        break;
      case SQL_DESC_LENGTH:
      case SQL_COLUMN_LENGTH:
        number = a.length;
        break;
      case SQL_DESC_OCTET_LENGTH:
        number = a.octetLength;
        break;
      case SQL_DESC_NULLABLE:
        number = SQL_NULLABLE;
        break;
      case SQL_DESC_SEARCHABLE:
        number = a.searchable;
        break;
      case SQL_DESC_UNSIGNED:
        number = a.isUnsigned;
        break;
      case SQL_DESC_CASE_SENSITIVE:
        number = a.caseSensitive;
        break;
      default:
        stmt.postDiag("HY091", drivertext::invalidDescriptorField, nativeException);
        return SQL_ERROR;
    }
    if (NumericAttribute != nullptr) *NumericAttribute = number;
    return SQL_SUCCESS;
  });
}
