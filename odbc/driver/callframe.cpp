// The call frame; see callframe.h.
#include "odbc/driver/callframe.h"

#include <sqlext.h>

#include "engine/context/curcontext.h"
#include "engine/context/taskinst.h"
#include "engine/store/datacontext.h"

// The current and the default data context may differ, and an error may sit on either, so both are
// cleared. With no task context there is nothing to clear.
void dropLatchedError() noexcept {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr) return;
  if (tc->current != nullptr) tc->current->clearError();
  if (tc->defaultContext != nullptr) tc->defaultContext->clearError();
}

void postCaughtException(odbcHandle* handle, const std::exception_ptr& caught) noexcept {
  if (handle == nullptr) return;
  // The inner try sorts the exception by type. The outer one catches a failure while the record is
  // being built, since an exception leaving a noexcept function would end the process.
  try {
    try {
      std::rethrow_exception(caught);
    } catch (const VLODBCexception& e) {
      handle->postError(e.message(), nativeException);
    } catch (const std::exception& e) {
      // The text is limited to 255 characters, the capacity given to the short string.
      handle->postError(shortstr(255, e.what(), csAnsi), nativeException);
    } catch (...) {
      shortstr text;
      errorText(errUnexpected, nullptr, text);
      handle->postError(text, nativeException);
    }
  } catch (...) {
    // Not even the record could be made: the caller still gets SQL_ERROR.
  }
}

// An unknown type gives null, just like a dead handle.
odbcHandle* handleByType(SQLSMALLINT type, const void* address) noexcept {
  switch (type) {
    case SQL_HANDLE_ENV:
      return liveHandle<odbcEnv>(address);
    case SQL_HANDLE_DBC:
      return liveHandle<odbcConn>(address);
    case SQL_HANDLE_STMT:
      return liveHandle<odbcStmt>(address);
    case SQL_HANDLE_DESC:
      return liveHandle<odbcDesc>(address);
    default:
      return nullptr;
  }
}
