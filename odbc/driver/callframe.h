// The call frame of every exported ODBC function.
//
//   1. take the driver's lock (driverLockGuard, driverlock.h); a failed wait answers
//      SQL_ERROR at once, without a record and without a release;
//   2. test the handle: an environment by identity in the list of live environments
//      (odbcEnv::find, which counts a use), every other handle through the registry of
//      live objects and its signature (odbchandle.h); an invalid handle answers
//      SQL_INVALID_HANDLE with no record;
//   3. do the work inside one handler: the driver's exception becomes one "HY000"
//      record on the handle with its message and native error -1, and SQL_ERROR; so
//      does any other exception (its text, or "Unexpected error"), so that nothing
//      crosses the C boundary;
//   4. an engine error the work left latched on the task context is dropped: that
//      context serves every connection of the process, and what one call met (and
//      reported, or passed over) is no later call's;
//   5. the lock is released on every way out.
#pragma once

#include <exception>
#include <utility>

#include <sql.h>

#include "engine/base/errors.h"
#include "engine/base/driverlock.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbchandle.h"
#include "odbc/driver/odbcstmt.h"

#define VLODBC_EXPORT extern "C" __attribute__((visibility("default")))

inline SQLRETURN toSqlReturn(odbcResult r) noexcept { return static_cast<SQLRETURN>(r); }

// Posts what a caught exception says on the handle (when there is one). Never throws.
void postCaughtException(odbcHandle* handle, const std::exception_ptr& caught) noexcept;

// Clears the latch of the current task context's data contexts (step 4). Never throws.
void dropLatchedError() noexcept;

// Runs work() (answering SQLRETURN) with the exception handler of the frame, and
// drops what it left latched.
template <class Work>
SQLRETURN runGuarded(odbcHandle* postOn, Work&& work) noexcept {
  SQLRETURN r = SQL_ERROR;
  try {
    r = std::forward<Work>(work)();
  } catch (...) {
    postCaughtException(postOn, std::current_exception());
  }
  dropLatchedError();
  return r;
}

// The live handle of a class at an address, or null.
template <class H>
H* liveHandle(const void* address) noexcept;

template <>
inline odbcEnv* liveHandle<odbcEnv>(const void* address) noexcept {
  return odbcEnv::find(address);
}
template <>
inline odbcConn* liveHandle<odbcConn>(const void* address) noexcept {
  return static_cast<odbcConn*>(odbcHandle::live(address, handleKind::connection));
}
template <>
inline odbcStmt* liveHandle<odbcStmt>(const void* address) noexcept {
  return static_cast<odbcStmt*>(odbcHandle::live(address, handleKind::statement));
}
template <>
inline odbcDesc* liveHandle<odbcDesc>(const void* address) noexcept {
  return static_cast<odbcDesc*>(odbcHandle::live(address, handleKind::descriptor));
}

// The whole frame for a function of one handle: work(H&) answers SQLRETURN.
template <class H, class Work>
SQLRETURN odbcEntry(const void* address, Work&& work) noexcept {
  driverLockGuard lock;
  if (!lock.locked()) return SQL_ERROR;
  H* h = liveHandle<H>(address);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  return runGuarded(h, [&]() { return work(*h); });
}

// The handle of a diagnostic or transaction call by its type (SQL_HANDLE_ENV through
// the environment list, the others through the registry); null when invalid.
odbcHandle* handleByType(SQLSMALLINT type, const void* address) noexcept;
