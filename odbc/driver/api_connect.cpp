// Exported: SQLConnect, SQLDriverConnect, SQLDisconnect, SQLEndTran.
#include <cstring>

#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"

namespace {

// Maps the ODBC number to the driver's enum. SQL_DRIVER_NOPROMPT has no case of its own: it shares
// the default with unknown numbers, so an unexpected value can never lead to a prompting mode.
completion completionOf(SQLUSMALLINT mode) {
  switch (mode) {
    case SQL_DRIVER_COMPLETE:
      return completion::complete;
    case SQL_DRIVER_PROMPT:
      return completion::prompt;
    case SQL_DRIVER_COMPLETE_REQUIRED:
      return completion::completeRequired;
    default:
      return completion::noPrompt;
  }
}

// Posts the diagnostic and returns the error in one step, so that a caller can leave with a single
// return. Both connect functions use it when takeOdbcString rejects an argument, before any
// connection attempt.
odbcResult refuseArguments(odbcConn& conn) {
  conn.postDiag("08001", drivertext::connectInfoInsufficient);
  return odbcResult::error;
}

// The output connection string: its full length, and the text cut to the buffer
// ("01004", text 31121) when it does not fit.
odbcResult returnConnectionString(odbcConn& conn, const std::string& text, SQLCHAR* out,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* lengthPtr) {
  // Set before the buffer is looked at, so the caller learns the full length even when the text is
  // cut or no buffer was given. The terminator is not counted. SQLSMALLINT ends at 32767, so a
  // text of 40000 characters is reported as 32767.
  if (lengthPtr != nullptr)
    *lengthPtr = static_cast<SQLSMALLINT>(text.size() > 32767 ? 32767 : text.size());
  // Without a buffer nothing can be cut, so this is plain success with no diagnostic.
  if (out == nullptr) return odbcResult::success;
  // A negative length becomes 0 here; cast directly to size_t it would turn into a huge room.
  const std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) : 0;
  // The extra 1 is for the terminator: 10 characters need a room of 11, and a room of exactly 10
  // already counts as truncation.
  if (text.size() + 1 <= room) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return odbcResult::success;
  }
  // With a room of 10, 9 characters are copied and the terminator goes to index 9. A room of 0
  // must skip this, since room - 1 would wrap around; the warning below is still posted.
  if (room >= 1) {
    std::memcpy(out, text.data(), room - 1);
    out[room - 1] = '\0';
  }
  conn.postDiag("01004", drivertext::connectStringTruncated);
  return odbcResult::successWithInfo;
}

}  // namespace

VLODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName,
                                           SQLSMALLINT NameLength1, SQLCHAR* UserName,
                                           SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                           SQLSMALLINT NameLength3) {
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    std::string dsn, user, password;
    // The strings are taken in order and the first failure ends the chain. connectDsn is reached
    // only when all three were taken.
    if (!takeOdbcString(ServerName, NameLength1, dsn) || !takeOdbcString(UserName, NameLength2, user) ||
        !takeOdbcString(Authentication, NameLength3, password))
      return toSqlReturn(refuseArguments(conn));
    return toSqlReturn(conn.connectDsn(dsn, user, password));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                                 SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                                 SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                                 SQLSMALLINT* StringLength2Ptr,
                                                 SQLUSMALLINT DriverCompletion) {
  return odbcEntry<odbcConn>(ConnectionHandle, [&](odbcConn& conn) {
    std::string in;
    if (!takeOdbcString(InConnectionString, StringLength1, in)) return toSqlReturn(refuseArguments(conn));
    std::string out;
    // An unknown DriverCompletion ends up as noPrompt, and so also loses its window handle below.
    const completion mode = completionOf(DriverCompletion);
    // The window only where prompting is allowed.
    void* window = mode != completion::noPrompt ? static_cast<void*>(WindowHandle) : nullptr;
    const odbcResult r = conn.driverConnect(in, mode, window, &out);
    if (r != odbcResult::success) return toSqlReturn(r);
    // The connect call has succeeded by now, so a short buffer only turns success into success
    // with info.
    return toSqlReturn(
        returnConnectionString(conn, out, OutConnectionString, BufferLength, StringLength2Ptr));
  });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  return odbcEntry<odbcConn>(ConnectionHandle,
                             [&](odbcConn& conn) { return toSqlReturn(conn.disconnect()); });
}

VLODBC_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                           SQLSMALLINT CompletionType) {
  (void)CompletionType;  // the driver never changes data: commit and rollback are the same
  // HandleType is known only at run time, so the typed odbcEntry does not fit. The lock is taken
  // here instead, and before the handle is looked up.
  driverLockGuard lock;
  if (!lock.locked()) return SQL_ERROR;
  // Checking the handle is all the work there is: one that resolves gives success, and no method
  // is called on it.
  return handleByType(HandleType, Handle) != nullptr ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
