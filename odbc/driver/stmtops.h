// The work of the exported statement functions that goes beyond one call of the
// statement (odbcstmt.h): taking the caller's text, converting between the client's
// character set and Windows ANSI, and copying text out. Called by the shims
// (api_stmt.cpp) inside the call frame.
#pragma once

#include <cstdint>

#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcstmt.h"

// SQLPrepare / SQLExecDirect: "24000" (31144) with an open cursor; a length that is
// negative and not SQL_NTS is "HY090" (31191); otherwise the text (client set) goes
// to prepare or execDirect in Windows ANSI.
odbcResult prepareText(odbcStmt& stmt, const unsigned char* text, std::int64_t length);
odbcResult execDirectText(odbcStmt& stmt, const unsigned char* text, std::int64_t length);
// SQLExecute: "24000" (31144) with an open cursor, else execute.
odbcResult executePrepared(odbcStmt& stmt);
// SQLCloseCursor: "24000" (31144) without an open cursor.
odbcResult closeCursorChecked(odbcStmt& stmt);

// SQLSetCursorName: the name in the client's set (SQL_NTS allowed); "HY090" for a bad
// length.
odbcResult setCursorNameText(odbcStmt& stmt, const unsigned char* name, std::int64_t length);
// SQLGetCursorName: the name copied out (copyOutString16); "01004" (31121) on the
// statement and success-with-info when it was cut.
odbcResult getCursorNameText(odbcStmt& stmt, char* buffer, std::int16_t bufferLength,
                             std::int16_t* lengthPtr);

// SQLNativeSql: the text rewritten with escapes unwrapped and "@" and characters above
// 127 kept, copied out (copyOutString); "01004" (31121) and success-with-info when it
// was cut; "HY090" for a bad length.
odbcResult nativeSql(odbcConn& conn, const unsigned char* text, std::int64_t length, char* buffer,
                     std::int32_t bufferLength, std::int32_t* lengthPtr);
