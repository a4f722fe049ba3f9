// Exported: SQLAllocHandle, SQLFreeHandle, SQLGetEnvAttr, SQLSetEnvAttr.
#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/handleops.h"

VLODBC_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                               SQLHANDLE* OutputHandlePtr) {
  // The class of the input handle depends on HandleType, so odbcEntry, which needs the class at
  // compile time, does not fit. The lock, the handle test and the guarded work are done by hand in
  // the same order.
  driverLockGuard lock;
  if (!lock.locked()) return SQL_ERROR;
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      // No handle to post on: a null output pointer is only an error.
      if (OutputHandlePtr == nullptr) return SQL_ERROR;
      // An environment has no parent to carry a record, so null is passed and an exception from
      // create() gives a bare SQL_ERROR. The output is assigned after create() returns, so a throw
      // leaves it unchanged.
      return runGuarded(nullptr, [&]() -> SQLRETURN {
        *OutputHandlePtr = asOdbcHandle(odbcEnv::create());
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_DBC: {
      // The parent is tested before the output pointer, because the null pointer diagnostic needs
      // a live environment to be posted on.
      odbcEnv* env = liveHandle<odbcEnv>(InputHandle);
      if (env == nullptr) return SQL_INVALID_HANDLE;
      return runGuarded(env, [&]() -> SQLRETURN {
        if (OutputHandlePtr == nullptr) return toSqlReturn(nullPointerError(*env));
        *OutputHandlePtr = asOdbcHandle(env->addConnection());
        return SQL_SUCCESS;
      });
    }
    case SQL_HANDLE_STMT: {
      // A statement is made by its connection, so the input handle must be a live connection. An
      // environment or statement address does not pass this lookup and answers SQL_INVALID_HANDLE.
      odbcConn* conn = liveHandle<odbcConn>(InputHandle);
      if (conn == nullptr) return SQL_INVALID_HANDLE;
      return runGuarded(conn, [&]() -> SQLRETURN {
        if (OutputHandlePtr == nullptr) return toSqlReturn(nullPointerError(*conn));
        *OutputHandlePtr = asOdbcHandle(conn->addStatement());
        return SQL_SUCCESS;
      });
    }
    case SQL_HANDLE_DESC: {
      // Descriptors allocated by the application hang on a connection, not on a statement, so the
      // parent lookup is the same as for SQL_HANDLE_STMT.
      odbcConn* conn = liveHandle<odbcConn>(InputHandle);
      if (conn == nullptr) return SQL_INVALID_HANDLE;
      return runGuarded(conn, [&]() -> SQLRETURN {
        if (OutputHandlePtr == nullptr) return toSqlReturn(nullPointerError(*conn));
        *OutputHandlePtr = asOdbcHandle(conn->addDescriptor());
        return SQL_SUCCESS;
      });
    }
    default:
      return SQL_INVALID_HANDLE;
  }
}

VLODBC_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  driverLockGuard lock;
  if (!lock.locked()) return SQL_ERROR;
  // An exception while freeing answers SQL_ERROR and posts nothing.
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      // Null is passed to runGuarded in place of h, because h may already be destroyed when an
      // exception arrives and a record must not be posted on it. The latch is cleared through the
      // task context, so that step does not need the handle either.
      if (odbcEnv* h = liveHandle<odbcEnv>(Handle))
        return runGuarded(nullptr, [&] { return toSqlReturn(freeEnvironment(*h)); });
      return SQL_INVALID_HANDLE;
    case SQL_HANDLE_DBC:
      if (odbcConn* h = liveHandle<odbcConn>(Handle))
        return runGuarded(nullptr, [&] { return toSqlReturn(freeConnection(*h)); });
      return SQL_INVALID_HANDLE;
    case SQL_HANDLE_STMT:
      if (odbcStmt* h = liveHandle<odbcStmt>(Handle))
        return runGuarded(nullptr, [&] { return toSqlReturn(freeStatement(*h)); });
      return SQL_INVALID_HANDLE;
    case SQL_HANDLE_DESC:
      if (odbcDesc* h = liveHandle<odbcDesc>(Handle))
        return runGuarded(nullptr, [&] { return toSqlReturn(freeDescriptor(*h)); });
      return SQL_INVALID_HANDLE;
    default:
      return SQL_INVALID_HANDLE;
  }
}

// The pointer argument carries the number itself and is not dereferenced. A caller setting ODBC
// version 3 passes the value 3 cast to a pointer, and setEnvAttribute receives 3.
VLODBC_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                              SQLPOINTER ValuePtr, SQLINTEGER StringLength) {
  (void)StringLength;  // every attribute here is an integer passed in ValuePtr itself
  return odbcEntry<odbcEnv>(EnvironmentHandle, [&](odbcEnv& env) {
    return toSqlReturn(setEnvAttribute(env, Attribute, reinterpret_cast<std::intptr_t>(ValuePtr)));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                              SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                              SQLINTEGER* StringLengthPtr) {
  (void)BufferLength;
  (void)StringLengthPtr;
  return odbcEntry<odbcEnv>(EnvironmentHandle, [&](odbcEnv& env) {
    // Here ValuePtr is a real address to write to, unlike in SQLSetEnvAttr, so null is refused
    // before getEnvAttribute sees it.
    if (ValuePtr == nullptr) return toSqlReturn(nullPointerError(env));
    return toSqlReturn(getEnvAttribute(env, Attribute, ValuePtr));
  });
}
