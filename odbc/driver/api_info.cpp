// Exported: SQLSetConnectAttr, SQLGetConnectAttr, SQLGetInfo.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/getinfo.h"
#include "odbc/driver/handleops.h"

VLODBC_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                  SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  (void)StringLength;  // every attribute the driver keeps is a number passed in ValuePtr
  // The cast goes through std::intptr_t, which is as wide as a pointer, so no bits are lost before
  // setAttribute gets the number.
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    return toSqlReturn(conn.setAttribute(Attribute, reinterpret_cast<std::intptr_t>(ValuePtr)));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                  SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                                  SQLINTEGER* StringLengthPtr) {
  (void)BufferLength;
  (void)StringLengthPtr;
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    // The value is written through ValuePtr, so a null one is refused with a diagnostic on the
    // connection.
    if (ValuePtr == nullptr) return toSqlReturn(nullPointerError(conn));
    return toSqlReturn(conn.getAttribute(Attribute, ValuePtr));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                           SQLPOINTER InfoValuePtr, SQLSMALLINT BufferLength,
                                           SQLSMALLINT* StringLengthPtr) {
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    // Null for an information type that is not in the table. Then number is false and getInfo gets
    // the call and answers for the unknown type.
    const infoEntry* e = findInfo(InfoType);
    const bool number = e != nullptr && (e->kind == infoKind::word16 || e->kind == infoKind::word32);
    // A 16 or 32 bit item has nothing to give without a place to store it, so null is an error.
    // For the other kinds a null buffer goes on to getInfo, since a caller may want just the
    // length through StringLengthPtr.
    if (number && InfoValuePtr == nullptr) return toSqlReturn(nullPointerError(conn));
    return toSqlReturn(getInfo(conn, InfoType, InfoValuePtr, BufferLength, StringLengthPtr));
  });
}
