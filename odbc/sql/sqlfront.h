// The SQL front end as the statement layer calls it: from the ODBC text of a
// statement to its parse tree, or to the syntax error.
//
//   sqlPreparedText prepared;
//   sqlSyntaxError error;
//   if (sqlPrepareText(text, scanEscapes, prepared, error) != 0) -> "42000", error
//   prepared.tree.root()->kind != sqlStatementKind::select    -> refused (read-only)
//   prepared.markerCount                                      -> SQLNumParams
//
// Steps: the ODBC text is rewritten (odbctext.h, keepAt off), the result parsed
// (sqlparse.h); for a SELECT the qualifier prefix is dropped from its table names.
// Every failure is the one syntax error errSqlSyntax (31147, "Syntax error in SQL
// statement"), with the reason and the byte offset in the rewritten text where the
// parser stopped.
//
// Parameter markers: their number is counted by the rewriting and must equal the
// markers the parser found (a "[][]" written by the client is not a marker and is
// refused); markers are numbered 1..markerCount by their position in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/errors.h"
#include "odbc/sql/sqlparsetree.h"

// "Syntax error in SQL statement" (SQLSTATE 42000 at the ODBC boundary).
inline constexpr errnum errSqlSyntax = 31147;

// Most parameter markers a statement may hold (the statement's count is 16-bit).
inline constexpr std::int32_t maxParameterMarkers = INT16_MAX;

struct sqlSyntaxError {
  errnum number = 0;
  std::string text;      // the string-table text of number
  std::string reason;    // what the parser reported ("parse error", ...)
  std::size_t position = 0;  // byte offset in `rewritten`
  std::string rewritten;     // the text that was parsed
};

struct sqlPreparedText {
  std::string rewritten;  // the engine's SQL text the tree was parsed from
  sqlParseTree tree;
  std::int16_t markerCount = 0;
};

// ODBC text (Windows ANSI bytes) to a parse tree. 0, or errSqlSyntax with `error`
// filled (and `out` emptied). May raise the out-of-memory error.
[[nodiscard]] errnum sqlPrepareText(std::string_view odbcText, bool scanEscapes,
                                    sqlPreparedText& out, sqlSyntaxError& error);

// Drops the qualifier and the point after it from the front of every table name of
// a SELECT ("Velun.T" reads table T; "XVelun.T" is left alone). The qualifier is
// matched without regard to case. Other statement kinds are left alone.
void sqlDropQualifier(sqlStatementNode& statement, std::string_view qualifier);

// The qualifier of table names: string-table text 31007.
std::string sqlQualifierName();
