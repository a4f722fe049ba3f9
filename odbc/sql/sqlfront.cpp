/*
 * Prepares a statement in stages: rewrite the text, parse it, compare the two marker counts, then
 * strip the qualifier from table names. Earlier results are cleared first, and each refusal goes
 * through one helper that fills the error and returns its number.
 */
#include "odbc/sql/sqlfront.h"

#include "engine/base/enginetexts.h"
#include "odbc/sql/odbctext.h"
#include "odbc/sql/sqlparse.h"

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only ASCII letters are folded; other bytes must match exactly.
    auto a = static_cast<unsigned char>(text[i]);
    auto b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

errnum syntaxError(sqlSyntaxError& error, std::string reason, std::size_t position,
                   std::string rewritten) {
  error.number = errSqlSyntax;
  const char* t = engineText(errSqlSyntax.code);
  error.text = t != nullptr ? t : "";
  error.reason = std::move(reason);
  error.position = position;
  error.rewritten = std::move(rewritten);
  return errSqlSyntax;
}

}  // namespace

std::string sqlQualifierName() {
  const char* t = engineText(txtQualifierName);
  return t != nullptr ? t : "";
}

void sqlDropQualifier(sqlStatementNode& statement, std::string_view qualifier) {
  if (statement.kind != sqlStatementKind::select || statement.select == nullptr) return;
  // The point belongs to the prefix, so "VelunX.T" does not match. "Velun." is 6 long, so
  // "Velun.T" goes from length 7 to 1.
  std::string prefix(qualifier);
  prefix.push_back('.');
  for (sqlTableRef* t = statement.select->tables; t != nullptr; t = t->next) {
    if (!startsWithIgnoringCase(t->name.view(), prefix)) continue;
    // The shortened name is the tail of the pool text (still NUL-terminated).
    t->name.chars += prefix.size();
    t->name.length -= static_cast<std::uint32_t>(prefix.size());
  }
}

errnum sqlPrepareText(std::string_view odbcText, bool scanEscapes, sqlPreparedText& out,
                      sqlSyntaxError& error) {
  out.tree.reset();
  out.markerCount = 0;
  error = sqlSyntaxError();
  odbcRewrite rewritten = odbcTextRewriter(scanEscapes, false).rewriteOdbcText(odbcText);
  out.rewritten = std::move(rewritten.text);
  // Must come before the narrowing to 16 bits below: 32767 markers pass, 32768 are refused.
  if (rewritten.markerCount > maxParameterMarkers)
    return syntaxError(error, "too many parameter markers", 0, out.rewritten);

  sqlParseFailure failure;
  int parsedMarkers = 0;
  if (sqlParser::parse(out.rewritten, out.tree, &failure, &parsedMarkers) !=
      sqlParseResult::accepted)
    return syntaxError(error, failure.reason, failure.position, out.rewritten);
  // For a client text holding "[][]" and no ?, the rewriting counts 0 and the parser 1. The parse
  // itself succeeded, so the tree has to be dropped here.
  if (parsedMarkers != rewritten.markerCount) {
    out.tree.reset();
    return syntaxError(error, "parameter marker not written as ?", 0, out.rewritten);
  }
  out.markerCount = static_cast<std::int16_t>(rewritten.markerCount);
  // Runs last because root() is needed, and only an accepted parse gets this far.
  sqlDropQualifier(*out.tree.root(), sqlQualifierName());
  return 0;
}
