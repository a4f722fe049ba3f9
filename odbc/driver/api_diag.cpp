// Exported: SQLGetDiagRec, SQLGetDiagField.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/diagops.h"

// Works on a handle of any type handleByType resolves, so it does by hand what odbcEntry does for
// a fixed type: lock, look up, then run the body guarded.
VLODBC_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                              SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                              SQLINTEGER* NativeErrorPtr, SQLCHAR* MessageText,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr) {
  driverLockGuard lock;
  // No handle has been resolved yet, so there is nowhere to post a diagnostic and the bare code is
  // all the caller gets.
  if (!lock.locked()) return SQL_ERROR;
  odbcHandle* h = handleByType(HandleType, Handle);
  // Must come before the guarded body, which dereferences h.
  if (h == nullptr) return SQL_INVALID_HANDLE;
  // Reading the records posts nothing, not even about a failure of its own.
  return runGuarded(nullptr, [&] {
    return toSqlReturn(getDiagRec(*h, RecNumber, reinterpret_cast<char*>(Sqlstate), NativeErrorPtr,
                                  reinterpret_cast<char*>(MessageText), BufferLength,
                                  TextLengthPtr));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                                SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                                SQLPOINTER DiagInfoPtr, SQLSMALLINT BufferLength,
                                                SQLSMALLINT* StringLengthPtr) {
  // The lock comes before the lookup and is held until the function returns, so it also covers the
  // reading of the field.
  driverLockGuard lock;
  if (!lock.locked()) return SQL_ERROR;
  odbcHandle* h = handleByType(HandleType, Handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  // The null stands where a handle to post on would go, for the same reason as in SQLGetDiagRec:
  // reading must not alter the records being read.
  return runGuarded(nullptr, [&] {
    return toSqlReturn(
        getDiagField(*h, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength, StringLengthPtr));
  });
}
