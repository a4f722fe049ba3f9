// Reading diagnostic records; see diagops.h.
#include "odbc/driver/diagops.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <sqlext.h>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/copyout.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqlsession.h"

namespace {

// The states whose subclass is attributed to ODBC. subclassOrigin compares whole states, so any
// state not listed here is answered as ISO.
constexpr const char* odbcSubclassStates[] = {
    "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02",
    "25S01", "25S02", "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22",
    "HY095", "HY097", "HY098", "HY099", "HY100", "HY101", "HY105", "HY107", "HY109",
    "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002", "IM003", "IM004", "IM005",
    "IM006", "IM007", "IM008", "IM010", "IM011", "IM012",
};
// Guards against a lost comma: two adjacent literals would silently join into one ten-character
// entry, and the count would drop to 41. Adding a state means changing this number too.
static_assert(std::size(odbcSubclassStates) == 42);

// Views of string literals, so classOrigin and subclassOrigin can return them without any lifetime
// concern.
constexpr std::string_view originOdbc = "ODBC 3.0";
constexpr std::string_view originIso = "ISO 9075";

// The connection a handle belongs to (itself for a connection); null for an
// environment.
odbcConn* connectionOf(odbcHandle& h) {
  // kind() is what makes each downcast valid. Callers must handle the null that an environment
  // gives.
  switch (h.kind()) {
    case handleKind::connection:
      return static_cast<odbcConn*>(&h);
    case handleKind::statement:
      return &static_cast<odbcStmt&>(h).connection();
    case handleKind::descriptor:
      return &static_cast<odbcDesc&>(h).connection();
    case handleKind::environment:
      break;
  }
  return nullptr;
}

// copyOutText answers 1 when the text and its NUL do not fit; this turns that into successWithInfo
// and posts nothing, so reading diagnostics does not add to them.
odbcResult textField(std::string_view text, void* info, std::int16_t bufferLength,
                     std::int16_t* stringLength) {
  return copyOutText(text, static_cast<char*>(info), bufferLength, stringLength) == 1
             ? odbcResult::successWithInfo
             : odbcResult::success;
}

// The caller names T explicitly, because it sets how many bytes are written at info: 4 for
// std::int32_t, the platform's size for SQLLEN.
template <class T>
odbcResult numberField(T number, void* info) {
  if (info == nullptr) return odbcResult::error;
  *static_cast<T*>(info) = number;
  return odbcResult::success;
}

}  // namespace

std::string_view classOrigin(std::string_view sqlstate) noexcept {
  // Only the two class characters count: "IM002" is ODBC, while "42S02" is ISO here although
  // subclassOrigin calls it ODBC.
  return sqlstate.substr(0, 2) == "IM" ? originOdbc : originIso;
}

std::string_view subclassOrigin(std::string_view sqlstate) noexcept {
  for (const char* s : odbcSubclassStates)
    if (sqlstate == s) return originOdbc;
  return originIso;
}

odbcResult getDiagRec(odbcHandle& handle, std::int16_t record, char* sqlstate,
                      std::int32_t* native, char* message, std::int16_t bufferLength,
                      std::int16_t* textLength) {
  const auto& records = handle.diagnostics();
  // Records are numbered from 1. The sign is tested before the cast, since a negative number would
  // turn into a huge unsigned one. Running past the end is noData, which tells a looping client to
  // stop.
  if (record <= 0 || static_cast<std::size_t>(record) > records.size()) return odbcResult::noData;
  const diagRecord& r = records[static_cast<std::size_t>(record - 1)];
  if (sqlstate != nullptr) {
    // Starts as "00000" so that a short state is padded, "HY" becoming "HY000", and a long one is
    // cut at five. Six bytes are always written, so the client's buffer must hold them.
    char state[6] = {'0', '0', '0', '0', '0', '\0'};
    std::memcpy(state, r.sqlstate.data(), std::min<std::size_t>(r.sqlstate.size(), 5));
    std::memcpy(sqlstate, state, sizeof state);
  }
  odbcResult result = odbcResult::success;
  if (message != nullptr && copyOutText(ansiToClient(r.message), message, bufferLength, textLength) == 1)
    result = odbcResult::successWithInfo;
  // nativeException is the driver's internal mark for its own errors; clients see 0 instead, here
  // and in SQL_DIAG_NATIVE.
  if (native != nullptr) *native = r.native == nativeException ? 0 : r.native;
  return result;
}

odbcResult getDiagField(odbcHandle& handle, std::int16_t record, std::int16_t identifier,
                        void* info, std::int16_t bufferLength, std::int16_t* stringLength) {
  const auto& records = handle.diagnostics();
  // Must be tested before any cast to odbcStmt below; for other handles the statement-only fields
  // answer error.
  const bool isStatement = handle.kind() == handleKind::statement;
  // Header fields.
  switch (identifier) {
    case SQL_DIAG_NUMBER:
      // Header fields ignore record, so they can be read even when there are no records.
      return numberField<std::int32_t>(static_cast<std::int32_t>(records.size()), info);
    case SQL_DIAG_ROW_COUNT:
      if (!isStatement) return odbcResult::error;
      return numberField<SQLLEN>(static_cast<SQLLEN>(static_cast<odbcStmt&>(handle).rowCount), info);
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (!isStatement) return odbcResult::error;
      // Cursor row count and the dynamic function fields are fixed answers: 0, an empty text and
      // code 0.
      return numberField<SQLLEN>(0, info);
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (!isStatement) return odbcResult::error;
      return textField("", info, bufferLength, stringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (!isStatement) return odbcResult::error;
      return numberField<std::int32_t>(0, info);
    default:
      break;
  }
  // Record fields.
  switch (identifier) {
    // Identifiers are sifted before the record number, so an unknown one is an error even where a
    // known one would get noData.
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
      break;
    default:
      return odbcResult::error;
  }
  if (record <= 0 || static_cast<std::size_t>(record) > records.size()) return odbcResult::noData;
  const diagRecord& r = records[static_cast<std::size_t>(record - 1)];
  odbcConn* conn = connectionOf(handle);
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
      return textField(r.sqlstate, info, bufferLength, stringLength);
    case SQL_DIAG_NATIVE:
      return numberField<std::int32_t>(r.native == nativeException ? 0 : r.native, info);
    case SQL_DIAG_MESSAGE_TEXT:
      return textField(ansiToClient(r.message), info, bufferLength, stringLength);
    case SQL_DIAG_CLASS_ORIGIN:
      return textField(classOrigin(r.sqlstate), info, bufferLength, stringLength);
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return textField(subclassOrigin(r.sqlstate), info, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME: {
      std::string name;
      // Without a connection or session the name stays empty, and the call still succeeds with an
      // empty text.
      if (conn != nullptr && conn->session != nullptr)
        name = ansiToClient(conn->session->name.view());
      return textField(name, info, bufferLength, stringLength);
    }
    case SQL_DIAG_SERVER_NAME:
      // The conditional yields a temporary string that lives until the call returns, long enough
      // for the view textField takes of it.
      return textField(conn != nullptr ? conn->dsn : std::string(), info, bufferLength,
                       stringLength);
    case SQL_DIAG_ROW_NUMBER:
      if (!isStatement) return odbcResult::error;
      // Zero in a record means that no row was noted, so the client gets SQL_ROW_NUMBER_UNKNOWN.
      // The column below follows the same convention.
      return numberField<SQLLEN>(r.row == 0 ? SQL_ROW_NUMBER_UNKNOWN : r.row, info);
    case SQL_DIAG_COLUMN_NUMBER:
      if (!isStatement) return odbcResult::error;
      return numberField<std::int32_t>(r.column == 0 ? SQL_NO_COLUMN_NUMBER : r.column, info);
    default:
      return odbcResult::error;
  }
}
