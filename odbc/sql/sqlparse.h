// The SQL grammar: parses the text of one statement (after the rewriting of ODBC
// text, odbctext.h) into its parse tree (sqlparsetree.h).
//
// Statements: SELECT (with a join escape form of its FROM clause), CREATE
// TABLE, CREATE INDEX, ALTER TABLE ADD, DROP TABLE, DROP INDEX, INSERT (VALUES or
// SELECT), DELETE, UPDATE (searched and positioned) and a procedure call. A
// statement must be followed by the end of the text.
//
// The parser accepts exactly the driver's grammar, as an LALR(1) parser of it does,
// and builds the records of sqlparsetree.h in the same order. Where a parenthesis
// opens inside a search condition it is a parenthesised condition unless the token
// after its closing parenthesis continues an expression (a comparison operator, an
// arithmetic operator, BETWEEN, NOT, IN, LIKE, IS): the two readings never accept
// the same text, so this is the LALR parser's choice.
//
// The join escape {oj ...} takes INNER JOIN, LEFT [OUTER] JOIN and RIGHT [OUTER]
// JOIN, nested in parentheses or written one after the other (each join then takes
// the joins before it as its left operand). Its classes become the FROM list in the
// order written; each ON condition joins the WHERE condition: an inner join's as it
// is, an outer join's as an outer-join predicate (sqlOuterJoin) naming the optional
// class.
//
// ORDER BY takes a column, the number of a select column (an integer alone) or any
// other expression (sqlOrderItem::expression).
//
// Checks made while building:
// - The optional side of an outer join is one class, not a nested join: "pBad outer
//   join".
// - LIKE and IS test a plain column reference only (no operator, no sign, no
//   parentheses, no function): "pBad column reference".
// - A star argument is accepted only for COUNT; DISTINCT needs a plain column
//   reference: "pBad aggregate argument".
// - Nesting: more than maxNesting parentheses open at once: "parser stack overflow".
//   (This bounds the recursion of the parser and of every walk of the tree.)
// - Other failures: "parse error"; a number beyond the engine's range (sqllex.h):
//   "number out of range".
//
// Parameter markers are numbered from 1 in the order they stand in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "odbc/sql/sqlparsetree.h"

enum class sqlParseResult { accepted = 0, failed = 1 };

// Why a parse failed: the text the parser reports to its error hook and the byte
// offset in the parsed text of the token where it stopped (the text's length at the
// end of the text).
struct sqlParseFailure {
  std::string reason;
  std::size_t position = 0;
};

struct sqlParser {
  // Parentheses open at once.
  static constexpr int maxNesting = 10000;

  // Parses the text into `tree` (any tree it held is freed first). On success the
  // tree holds the statement and its pool; on failure the tree is empty, the pool
  // freed, and `failure` (when given) says why. `parameterCount` (when given)
  // receives the number of parameter markers in the tree.
  [[nodiscard]] static sqlParseResult parse(std::string_view text, sqlParseTree& tree,
                                            sqlParseFailure* failure = nullptr,
                                            int* parameterCount = nullptr);
};
