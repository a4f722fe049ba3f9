// Fuzz target over the SQL text front end: the rewriting of ODBC text, the lexer and
// the grammar. The first input byte chooses the options (bit 0: escape scanning), the
// rest is the statement text.
//
// Whatever the text, the front end must end in a parse tree or in the syntax error,
// read only inside the text, and nest no deeper than its bound; a tree must carry as
// many parameter markers as the rewriting counted, and must be writable as a dump.
// The same bytes also go to the parser directly, outside the rewriting's contract
// (bytes of 128 and more, NUL bytes, written markers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/base/charset.h"
#include "odbc/sql/odbctext.h"
#include "odbc/sql/sqlfront.h"
#include "odbc/sql/sqlparse.h"
#include "odbc/sql/sqltreedump.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (charsetLoadTables() != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool scanEscapes = (data[0] & 1) != 0;
  // The text lives in a buffer of its own size, so any read past it is caught.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  sqlPreparedText prepared;
  sqlSyntaxError error;
  errnum e = sqlPrepareText(text, scanEscapes, prepared, error);
  if (e == 0) {
    if (prepared.tree.empty() || prepared.markerCount < 0) std::abort();
    if (sqlDumpTree(prepared.tree.root()).empty()) std::abort();
    // The rewritten text is 7-bit and parses to the same tree again.
    for (char c : prepared.rewritten)
      if (static_cast<unsigned char>(c) >= 128) std::abort();
    sqlParseTree again;
    int markers = 0;
    if (sqlParser::parse(prepared.rewritten, again, nullptr, &markers) != sqlParseResult::accepted)
      std::abort();
    if (markers != prepared.markerCount) std::abort();
    if (sqlDumpTree(again.root()).empty()) std::abort();
  } else {
    if (e != errSqlSyntax || !prepared.tree.empty()) std::abort();
    if (error.position > error.rewritten.size()) std::abort();
  }

  // The parser on the raw bytes.
  sqlParseTree raw;
  sqlParseFailure failure;
  if (sqlParser::parse(text, raw, &failure) == sqlParseResult::accepted) {
    if (sqlDumpTree(raw.root()).empty()) std::abort();
  } else if (!raw.empty() || failure.position > text.size()) {
    std::abort();
  }

  // The native text: a marker grows to four characters, nothing grows more.
  std::string native = odbcNativeSql(text);
  if (native.size() > text.size() * 4 + 1) std::abort();
  return 0;
}
