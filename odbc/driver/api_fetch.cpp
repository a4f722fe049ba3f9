// Exported: SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLGetData, SQLBindCol,
// SQLDescribeCol, SQLColAttribute.
//
// The cursor is forward-only: SQLFetchScroll and SQLExtendedFetch take only
// SQL_FETCH_NEXT ("HYC00" otherwise). SQLGetData converts to the C types of
// cconvert.h (odbcStmt::getData). SQLDescribeCol and SQLColAttribute read the
// implementation row descriptor (descops.h): every column is nullable (an empty
// field reads as NULL), with the column size of the type map.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/descops.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcstmt.h"

namespace {

// Refuses every orientation but SQL_FETCH_NEXT; true when refused (posted).
bool refusedOrientation(odbcStmt& stmt, SQLUSMALLINT orientation) {
  // The value is compared as unsigned. Any value other than SQL_FETCH_NEXT, including one that was
  // negative before a cast, falls through to the refusal.
  if (orientation == SQL_FETCH_NEXT) return false;
  stmt.postDiag("HYC00", drivertext::nextRowsetOnly, nativeException);
  return true;
}

}  // namespace

// The lambda gets the statement as a reference because odbcEntry has already taken the lock and
// found the live handle, so no null test is needed here.
VLODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) { return toSqlReturn(stmt.fetch()); });
}

// FetchOrientation is signed here and unsigned in SQLExtendedFetch, so it is cast to share one
// test. The cast cannot turn a wrong value into SQL_FETCH_NEXT: -1 becomes 65535, which is
// refused.
VLODBC_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                               SQLLEN FetchOffset) {
  (void)FetchOffset;  // only the next rowset is fetched
  // The return type is spelled out because SQL_ERROR is an int constant while toSqlReturn gives
  // SQLRETURN. With two different types to deduce from, the lambda would not compile.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // The diagnostic is already on the statement, so the refusal returns before fetchRowset is
    // reached.
    if (refusedOrientation(stmt, static_cast<SQLUSMALLINT>(FetchOrientation))) return SQL_ERROR;
    return toSqlReturn(stmt.fetchRowset(false));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation,
                                                 SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                                 SQLUSMALLINT* RowStatusArray) {
  (void)FetchOffset;
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // A refused call leaves before extendedFetch, so RowCountPtr and RowStatusArray are not
    // written.
    if (refusedOrientation(stmt, FetchOrientation)) return SQL_ERROR;
    return toSqlReturn(stmt.extendedFetch(RowCountPtr, RowStatusArray));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                           SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  // No argument is tested here. Column number, buffer and length pointer go on as given, and
  // odbcStmt::getData decides how to treat a null or a bad number.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(stmt.getData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                           SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  // A binding names caller memory that later fetches fill, so the buffer and the length pointer
  // must stay valid after this call returns, until the column is bound again or unbound.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(stmt.bindColumn(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                                               SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                               SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                                               SQLSMALLINT* Nullable) {
  // ODBC declares names as SQLCHAR, an unsigned char, while describeCol takes char. The cast
  // changes the pointer's type and no byte of the buffer.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(describeCol(stmt, ColumnNumber, reinterpret_cast<char*>(ColumnName), BufferLength,
                                   NameLength, DataType, ColumnSize, DecimalDigits, Nullable));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                SQLUSMALLINT FieldIdentifier,
                                                SQLPOINTER CharacterAttribute,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                SQLLEN* NumericAttribute) {
  // Text and numeric fields share this one call, so both kinds of output are passed on and the
  // choice by FieldIdentifier is left to colAttribute.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(colAttribute(stmt, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                    StringLength, NumericAttribute));
  });
}
