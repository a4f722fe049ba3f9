// A one-line text of a parse tree, for tests, the fuzz target and diagnostics.
//
// Every record is written with its fields; lists are written in the order they are
// held (head first, so the element written last in the statement comes first):
//   select(quant=distinct items=[...] tables=[...] where=... group=... order=[...] forupdate)
//   table(name alias="x")          items: star  star(t)  expr(...)
// Expressions: add(L, R), sub(L, R), mul(L, R), div(L, R), neg(X), pos(X),
// paren(X), numbers as %.17g, quoted texts with their apostrophes, columns as
// col:name, parameter markers as ?n, fn:name(args), count(*), avg(distinct col:a),
// sum(expr). Conditions: or(L, R), and(L, R), not(X), {X} for a parenthesised
// condition, and predicates cmp(L < R), between(X, lo, hi), in(X, [literals]),
// like(col, pattern), isnull(col), isnotnull(col), child(t), parent(t), each with a
// leading "not-" when negated. Bytes outside 32..126 are written as \xHH.
// Expressions and conditions nested deeper than sqlDumpMaxDepth are written as
// "...", so that writing a tree needs a bounded stack.
#pragma once

#include <string>

#include "odbc/sql/sqlparsetree.h"

inline constexpr int sqlDumpMaxDepth = 200;

std::string sqlDumpTree(const sqlStatementNode* root);
