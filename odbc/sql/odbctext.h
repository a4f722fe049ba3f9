// The rewriting of ODBC statement text into the engine's SQL text.
//
// ODBC text arrives with parameter markers, escape clauses in braces and characters
// of the Windows ANSI set (cp1252; the statement layer converts the client's
// character set to it first). One pass turns it into the text the SQL lexer reads
// (sqllex.h):
//
//   character      outside quoted text                 inside quoted text
//   '              written; opens a quoted text         written; a doubled '' is written
//                                                      and stays inside, else it closes
//   ?              "[][]", one more parameter marker    written
//   @              "@@" ("@" with keepAt)               the same
//   {              with scanEscapes an escape clause    written
//                  (below), else written
//   }              closes the innermost open brace:     written
//                  dropped when that brace began an
//                  unwrapped escape, else written
//   128..255       unless keepAt: converted to the engine's own set and written as
//                  "@" and two upper-case hexadecimal digits (inside quotes too)
//   other          written unchanged
//
// After the last character one blank is appended unless the output is empty or ends
// with an apostrophe.
//
// Escape clauses (at a "{" outside quoted text, with scanEscapes): after the brace,
// blanks and line feeds are skipped and the keyword is read up to the next blank,
// line feed or apostrophe.
// - d, t, ts (any case): the brace, the blanks and the keyword are dropped; the pass
//   goes on at the character that ended the keyword (so the literal is written as it
//   stands) and the closing brace is dropped.
// - fn: the text from after the keyword up to the first "(" (or the end), trimmed of
//   blanks, is written with "(" and the pass goes on after the "("; the closing brace
//   is dropped. Bytes of 128 or more and at signs in the name are escaped as above.
// - any other keyword (the outer-join, procedure-call and LIKE-escape clauses among
//   them): the brace is written and the text passes unchanged.
// Escapes nest: every "}" outside quoted text closes the innermost open "{".
//
// SQLNativeSql uses the same pass with scanEscapes and keepAt on; statement
// preparation with keepAt off and scanEscapes unless the statement's no-scan
// attribute is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct odbcRewrite {
  std::string text;
  // Parameter markers found (outside quoted text). 32 bits: the statement layer
  // refuses counts its 16-bit places cannot hold.
  std::int32_t markerCount = 0;
};

class odbcTextRewriter {
 public:
  odbcTextRewriter(bool scanEscapes, bool keepAt) noexcept
      : scanEscapes_(scanEscapes), keepAt_(keepAt) {}

  // The whole pass over text (bytes, not NUL-terminated; NUL bytes are ordinary
  // characters).
  odbcRewrite rewriteOdbcText(std::string_view text) const;

  // At the "{" at `position`: true when it handled the escape; `position` is then
  // where the main pass goes on and the escape's opening part has been written to
  // `out`. False leaves both alone.
  bool tryEscape(std::string_view text, std::size_t& position, std::string& out) const;
  // Writes the function name that starts at `position` (trimmed of blanks) and "(",
  // and moves `position` past the "(" (or to the end).
  void emitFunctionName(std::string_view text, std::size_t& position, std::string& out) const;

 private:
  // Writes one character outside the special cases: at signs and, unless keepAt,
  // bytes of 128 or more escaped.
  void writeChar(unsigned char c, std::string& out) const;

  bool scanEscapes_;
  bool keepAt_;
};

// The text SQLNativeSql returns for a statement (scanEscapes and keepAt on).
std::string odbcNativeSql(std::string_view text);
