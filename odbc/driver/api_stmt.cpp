// Exported: SQLPrepare, SQLExecute, SQLExecDirect, SQLNumParams, SQLNumResultCols,
// SQLRowCount, SQLCancel, SQLCloseCursor, SQLFreeStmt, SQLGetCursorName,
// SQLSetCursorName, SQLGetStmtAttr, SQLSetStmtAttr, SQLNativeSql.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/handleops.h"
#include "odbc/driver/stmtops.h"

VLODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                           SQLINTEGER TextLength) {
  // Text and length travel together untouched, so prepareText is the one place that decides what
  // the length means, including the ODBC marker for null-terminated text.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(prepareText(stmt, StatementText, TextLength));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  // Takes no text: it runs what an earlier SQLPrepare left in the statement, so the two calls must
  // come in that order on the same handle.
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(executePrepared(stmt)); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                              SQLINTEGER TextLength) {
  // Prepares and runs in one call, so unlike SQLExecute it needs no earlier SQLPrepare.
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(execDirectText(stmt, StatementText, TextLength));
  });
}

// Parameter markers of the prepared statement, counted before any binding.
VLODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // A null output pointer is not an error here. The count is dropped and the call still
    // succeeds, as in SQLNumResultCols and SQLRowCount.
    if (ParameterCountPtr != nullptr) *ParameterCountPtr = stmt.paramCount();
    return SQL_SUCCESS;
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // The count is the number of records in the implementation row descriptor, the same number
    // that openCatalog compares with the width it expects.
    if (ColumnCountPtr != nullptr) *ColumnCountPtr = stmt.ird().count();
    return SQL_SUCCESS;
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // Reads the number stored in the statement and computes nothing, so it reflects whatever last
    // set rowCount.
    if (RowCountPtr != nullptr) *RowCountPtr = stmt.rowCount;
    return SQL_SUCCESS;
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) -> SQLRETURN {
    // Cancelling ends a pending request for parameter data by clearing the flag. Nothing else in
    // the statement is changed here: an open cursor, the prepared text and the bindings stay.
    stmt.needData = false;
    return SQL_SUCCESS;
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  // Goes through closeCursorChecked and not straight to the closeCursor that openCatalog uses, so
  // an answer other than success can reach the caller.
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(closeCursorChecked(stmt)); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  // Option is passed on unread, so freeStmt alone tells the kinds of release apart and answers for
  // an unknown one.
  return odbcEntry<odbcStmt>(StatementHandle,
                             [&](odbcStmt& stmt) { return toSqlReturn(stmt.freeStmt(Option)); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    // BufferLength and NameLengthPtr go along with the buffer, so fitting the name into the space
    // and reporting its length are left to getCursorNameText.
    return toSqlReturn(getCursorNameText(stmt, reinterpret_cast<char*>(CursorName), BufferLength,
                                         NameLengthPtr));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT NameLength) {
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    return toSqlReturn(setCursorNameText(stmt, CursorName, NameLength));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                               SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                               SQLINTEGER* StringLengthPtr) {
  (void)BufferLength;  // every value has its fixed width
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    // Tested before the call because getAttribute writes through this pointer.
    if (ValuePtr == nullptr) return toSqlReturn(nullPointerError(stmt));
    std::int32_t size = 0;
    // The attribute reports its own width in size. That width is copied out only on plain success,
    // so after a failure StringLengthPtr keeps what the caller had in it.
    const odbcResult r = stmt.getAttribute(Attribute, ValuePtr, size);
    if (r == odbcResult::success && StringLengthPtr != nullptr) *StringLengthPtr = size;
    return toSqlReturn(r);
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                               SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  (void)StringLength;  // every attribute is a number or a pointer passed in ValuePtr
  return odbcEntry<odbcStmt>(StatementHandle, [&](odbcStmt& stmt) {
    // Some attributes are addresses, such as an array the driver fills during a fetch.
    // std::intptr_t holds a full pointer, so one integer argument serves for both kinds.
    return toSqlReturn(stmt.setAttribute(Attribute, reinterpret_cast<std::intptr_t>(ValuePtr)));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText,
                                             SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                                             SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
  // Runs on a connection, since translating text needs no statement. TextLength1 measures the
  // input, BufferLength the room for the output, and TextLength2Ptr receives the length.
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    return toSqlReturn(nativeSql(conn, InStatementText, TextLength1,
                                 reinterpret_cast<char*>(OutStatementText), BufferLength,
                                 TextLength2Ptr));
  });
}
