// Statement functions' argument handling; see stmtops.h.
#include "odbc/driver/stmtops.h"

#include <string>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/copyout.h"
#include "odbc/driver/drivertexts.h"

namespace {

// Returns the error code as well as posting the record, so that a caller can refuse in a single
// return statement.
odbcResult refuse(odbcHandle& h, const char* state, int textId) {
  h.postDiag(state, textId, nativeException);
  return odbcResult::error;
}

// The caller's text in Windows ANSI; false (with "HY090" posted) for a bad length.
bool takeAnsi(odbcHandle& h, const unsigned char* text, std::int64_t length, std::string& out) {
  std::string client;
  // The length is checked while the text is taken; out is written only after that succeeds, so a
  // refused text leaves it unchanged.
  if (!takeOdbcString(text, static_cast<long>(length), client)) {
    refuse(h, "HY090", drivertext::badLength);
    return false;
  }
  out = clientToAnsi(client);
  return true;
}

}  // namespace

// The cursor is tested before the text is looked at, so a call with both an open cursor and a bad
// length posts "24000" alone.
odbcResult prepareText(odbcStmt& stmt, const unsigned char* text, std::int64_t length) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  std::string ansi;
  if (!takeAnsi(stmt, text, length, ansi)) return odbcResult::error;
  return stmt.prepare(ansi);
}

odbcResult execDirectText(odbcStmt& stmt, const unsigned char* text, std::int64_t length) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  std::string ansi;
  if (!takeAnsi(stmt, text, length, ansi)) return odbcResult::error;
  return stmt.execDirect(ansi);
}

odbcResult executePrepared(odbcStmt& stmt) {
  if (stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  return stmt.execute();
}

odbcResult closeCursorChecked(odbcStmt& stmt) {
  if (!stmt.cursorOpen()) return refuse(stmt, "24000", drivertext::invalidCursorState);
  stmt.closeCursor();
  return odbcResult::success;
}

odbcResult setCursorNameText(odbcStmt& stmt, const unsigned char* name, std::int64_t length) {
  std::string ansi;
  if (!takeAnsi(stmt, name, length, ansi)) return odbcResult::error;
  return stmt.setCursorName(ansi);
}

odbcResult getCursorNameText(odbcStmt& stmt, char* buffer, std::int16_t bufferLength,
                             std::int16_t* lengthPtr) {
  // The name carries its length, so the string is built from pointer and length and no terminator
  // is relied on.
  const shortstr& name = stmt.cursorName();
  const std::string ansi(reinterpret_cast<const char*>(name.data()),
                         static_cast<std::size_t>(name.length()));
  bool truncated = false;
  // The copy is made in the client's character set, so the length and any truncation refer to the
  // converted text and not to the ANSI name.
  copyOutString16(ansiToClient(ansi), buffer, bufferLength, lengthPtr, truncated, &stmt);
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}

// Works on a connection and needs no statement, so the diagnostics, the one for a bad length
// included, go to the connection.
odbcResult nativeSql(odbcConn& conn, const unsigned char* text, std::int64_t length, char* buffer,
                     std::int32_t bufferLength, std::int32_t* lengthPtr) {
  std::string ansi;
  if (!takeAnsi(conn, text, length, ansi)) return odbcResult::error;
  std::string rewritten;
  // Filled because rewriteOdbcText reports the marker count; nothing here uses it.
  std::int32_t markers = 0;
  conn.rewriteOdbcText(ansi, rewritten, markers, true, true);
  bool truncated = false;
  copyOutString(ansiToClient(rewritten), buffer, bufferLength, lengthPtr, truncated, &conn);
  return truncated ? odbcResult::successWithInfo : odbcResult::success;
}
