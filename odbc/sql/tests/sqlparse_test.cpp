// The grammar: a table of statements of every form the dialect has, each with the
// dump of its parse tree (sqltreedump.h: lists are dumped head first, so in reverse
// order of writing), and a table of texts that fail with the parser's exact reason.
#include <gtest/gtest.h>

#include <string>

#include "odbc/sql/sqlparse.h"
#include "odbc/sql/sqltreedump.h"

namespace {

// Runs SQL text directly through sqlParser::parse and judges the outcome as text: an accepted tree
// is flattened by sqlDumpTree and matched with a literal, a refused one is matched by reason and
// position. Two tables feed parameterized suites, while the separate tests cover marker counts,
// number limits, nesting, long chains, reuse of a tree and the parse pool. The caller owns the
// sqlParseTree and passes it in; a failed parse has to leave it empty, even when it held an
// earlier statement. No preparation step runs first, so the texts use the spelling the parser
// itself reads.
struct treeCase {
  // Markers are written [][] here, not ?. The lexer skips a ? outside quotes, so a row using it
  // would lose its marker before the grammar saw it.
  const char* text;
  // Matched character for character, blanks included. A clause missing from the statement is
  // missing from the dump too. Curly brackets stand for a parenthesised condition, paren(...) for
  // a parenthesised expression: ((b + 1) * 2 > 3) gives {cmp(mul(paren(add(col:b, 1)), 2) > 3)}.
  const char* dump;
};

// Joins fold into where= with the later condition first: ON t1.a = t2.a followed by WHERE t1.b = 1
// gives and({WHERE}, {ON}), while a lone ON stands without brackets. Marker numbers still follow
// the text, so ?3 can be dumped before ?2. In outer(t2#1, ...) the place counts from 0 in written
// order, so a RIGHT JOIN names t1#0. For columns, c= is 1 for NULL, 2 for NOT NULL, 4 for NOT NULL
// WITH DEFAULT, and 3 for NULL WITH DEFAULT or when nothing is said.
const treeCase treeCases[] = {
    // SELECT: items, quantifiers, tables and aliases.
    {"SELECT * FROM t", R"(select(items=[star] tables=[table(t alias="")]))"},
    {"SELECT a, b FROM t1, t2",
     R"(select(items=[expr(col:b), expr(col:a)] tables=[table(t2 alias=""), table(t1 alias="")]))"},
    {"SELECT t.* FROM t x", R"(select(items=[star(t)] tables=[table(t alias="x")]))"},
    {"SELECT a.b.* FROM a.b", R"(select(items=[star(a.b)] tables=[table(a.b alias="")]))"},
    {"SELECT ALL a FROM t AS x", R"(select(quant=all items=[expr(col:a)] tables=[table(t alias="x")]))"},
    {"select distinct a from t", R"(select(quant=distinct items=[expr(col:a)] tables=[table(t alias="")]))"},
    {"SELECT a FROM t AS WHERE a = 1",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=cmp(col:a = 1)))"},
    {"SELECT a FROM t;", R"(select(items=[expr(col:a)] tables=[table(t alias="")]))"},
    // Expressions: chains lean left, signs, literals, names, markers.
    {"SELECT a - b + c, a * b / c, -a, +1.5 FROM t",
     "select(items=[expr(pos(1.5)), expr(neg(col:a)), expr(div(mul(col:a, col:b), col:c)), "
     "expr(add(sub(col:a, col:b), col:c))] tables=[table(t alias=\"\")])"},
    {"SELECT 'it''s', #x, [][], own.t.c, a.#b FROM t",
     "select(items=[expr(col:a.#b), expr(col:own.t.c), expr(?1), expr(col:#x), expr('it's')] "
     "tables=[table(t alias=\"\")])"},
    {"SELECT (a + 1) * 2, 7, 2.5e3 FROM t",
     "select(items=[expr(2500), expr(7), expr(mul(paren(add(col:a, 1)), 2))] tables=[table(t alias=\"\")])"},
    // Function keywords carry the engine's function names; arguments reversed.
    {"SELECT upper(name), substr(a, 1, 2), atan2(x, y), log(x), log10(x) FROM t",
     "select(items=[expr(fn:log(col:x)), expr(fn:ln(col:x)), expr(fn:atan2(col:y, col:x)), "
     "expr(fn:mid(2, 1, col:a)), expr(fn:upp(col:name))] tables=[table(t alias=\"\")])"},
    // Aggregates: COUNT(*) kind 2, DISTINCT column kind 3, otherwise kind 4.
    {"SELECT COUNT(*), COUNT(DISTINCT a), COUNT(ALL a), COUNT(a), AVG(a+1), MAX(a), MIN(a), SUM(a) FROM t",
     "select(items=[expr(sum(col:a)), expr(min(col:a)), expr(max(col:a)), expr(avg(add(col:a, 1))), "
     "expr(count(col:a)), expr(count(col:a)), expr(count(distinct col:a)), expr(count(*))] "
     "tables=[table(t alias=\"\")])"},
    {"SELECT COUNT(DISTINCT *) FROM t", R"(select(items=[expr(count(*))] tables=[table(t alias="")]))"},
    // Conditions: AND binds tighter than OR; every comparison operator.
    {"SELECT a FROM t WHERE a = 1 OR b = 2 AND c = 3",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=or(cmp(col:a = 1), and(cmp(col:b = 2), cmp(col:c = 3)))))"},
    {"SELECT a FROM t WHERE NOT (a < 1 OR b > 2) AND c <> 3 AND d != 4 AND e >= 5 AND f <= 6 AND g *= h AND i =* j",
     "select(items=[expr(col:a)] tables=[table(t alias=\"\")] where=and(and(and(and(and(and("
     "not({or(cmp(col:a < 1), cmp(col:b > 2))}), cmp(col:c <> 3)), cmp(col:d <> 4)), cmp(col:e >= 5)), "
     "cmp(col:f <= 6)), cmp(col:g *= col:h)), cmp(col:i =* col:j)))"},
    // A parenthesis is a condition unless an expression goes on after it.
    {"SELECT a FROM t WHERE (a) = 1 AND ((b + 1) * 2 > 3)",
     "select(items=[expr(col:a)] tables=[table(t alias=\"\")] where=and(cmp(paren(col:a) = 1), "
     "{cmp(mul(paren(add(col:b, 1)), 2) > 3)}))"},
    {"SELECT a FROM t WHERE ((a = 1))",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where={{cmp(col:a = 1)}}))"},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN 3 AND 4",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(between(col:a, 1, 2), not-between(col:b, 3, 4))))"},
    {"SELECT a FROM t WHERE a IN (1, -2, 'x') AND b NOT IN (+3)",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(in(col:a, ['x', -2, 1]), not-in(col:b, [3]))))"},
    {"SELECT a FROM t WHERE a LIKE 'x%' AND b NOT LIKE 'y' AND c LIKE -1",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(and(like(a, 'x%'), not-like(b, 'y')), like(c, -1))))"},
    {"SELECT a FROM t WHERE a IS NULL AND b IS  NOT   NULL",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(isnull(a), isnotnull(b))))"},
    {"SELECT a FROM t WHERE CHILD OF p AND PARENT OF q AND NOT CHILD OF o.r AND NOT PARENT OF s",
     "select(items=[expr(col:a)] tables=[table(t alias=\"\")] where=and(and(and(child(p), parent(q)), "
     "not-child(o.r)), not-parent(s)))"},
    // Grouping, ordering (a column number becomes its decimal text), FOR UPDATE.
    {"SELECT a FROM t GROUP BY a, t.b HAVING COUNT(*) > 1 ORDER BY a, 2 DESC, c ASC FOR UPDATE",
     "select(items=[expr(col:a)] tables=[table(t alias=\"\")] group=[t.b, a] having=cmp(count(*) > 1) "
     "order=[c asc, 2 desc, a] forupdate)"},
    {"SELECT a FROM t ORDER BY 2 DESC", R"(select(items=[expr(col:a)] tables=[table(t alias="")] order=[2 desc]))"},
    // The outer-join escape: tables of the join tree, ON conditions before WHERE.
    {"SELECT a FROM {oj t1 INNER JOIN t2 ON t1.a = t2.a} WHERE t1.b = 1",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=and({cmp(col:t1.b = 1)}, {cmp(col:t1.a = col:t2.a)}))"},
    {"SELECT a FROM {  oj (t1 x INNER JOIN t2 ON x.a = t2.a) INNER JOIN t3 ON t2.b = t3.b}",
     "select(items=[expr(col:a)] tables=[table(t3 alias=\"\"), table(t2 alias=\"\"), table(t1 alias=\"x\")] "
     "where=and({cmp(col:t2.b = col:t3.b)}, {cmp(col:x.a = col:t2.a)}))"},
    {"SELECT a FROM {oj t1 INNER JOIN t2 ON t1.a = t2.a}",
     R"(select(items=[expr(col:a)] tables=[table(t2 alias=""), table(t1 alias="")] where=cmp(col:t1.a = col:t2.a)))"},
    // Joins written one after the other take the joins before as their left operand.
    {"SELECT a FROM {oj t1 INNER JOIN t2 ON a = b INNER JOIN t3 ON c = d}",
     "select(items=[expr(col:a)] tables=[table(t3 alias=\"\"), table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=and({cmp(col:c = col:d)}, {cmp(col:a = col:b)}))"},
    // Outer joins: the ON condition becomes an outer-join predicate naming the optional
    // class (its alias when it has one) and its place in the FROM order.
    {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=outer(t2#1, cmp(col:t1.a = col:t2.a)))"},
    {"SELECT a FROM {oj t1 x LEFT JOIN t2 y ON x.a = y.a AND y.b > 1} WHERE y.c IS NULL",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"y\"), table(t1 alias=\"x\")] "
     "where=and({isnull(y.c)}, {outer(y#1, and(cmp(col:x.a = col:y.a), cmp(col:y.b > 1)))}))"},
    {"SELECT a FROM {oj t1 RIGHT outer  JOIN t2 ON t1.a = t2.a}",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=outer(t1#0, cmp(col:t1.a = col:t2.a)))"},
    {"SELECT a FROM {oj t1 right join t2 ON t1.a = t2.a}",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=outer(t1#0, cmp(col:t1.a = col:t2.a)))"},
    {"SELECT a FROM {oj (t1 LEFT JOIN t2 ON t1.a = t2.a) LEFT OUTER JOIN t3 ON t2.b = t3.b}",
     "select(items=[expr(col:a)] tables=[table(t3 alias=\"\"), table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=and({outer(t3#2, cmp(col:t2.b = col:t3.b))}, {outer(t2#1, cmp(col:t1.a = col:t2.a))}))"},
    {"SELECT a FROM {oj t1 LEFT JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t2.b = t3.b INNER JOIN t4 ON t4.c = t1.c}",
     "select(items=[expr(col:a)] tables=[table(t4 alias=\"\"), table(t3 alias=\"\"), table(t2 alias=\"\"), "
     "table(t1 alias=\"\")] where=and({cmp(col:t4.c = col:t1.c)}, {and({outer(t3#2, cmp(col:t2.b = col:t3.b))}, "
     "{outer(t2#1, cmp(col:t1.a = col:t2.a))})}))"},
    {"SELECT a FROM {oj t3 RIGHT JOIN (t1 INNER JOIN t2 ON t1.a = t2.a) ON t2.b = t3.b}",
     "select(items=[expr(col:a)] tables=[table(t2 alias=\"\"), table(t1 alias=\"\"), table(t3 alias=\"\")] "
     "where=and({outer(t3#0, cmp(col:t2.b = col:t3.b))}, {cmp(col:t1.a = col:t2.a)}))"},
    // ORDER BY expressions; an integer alone is a column number, a plain column its text.
    {"SELECT a FROM t ORDER BY a + 1 DESC, 2, upper(b), -c, (d), 3 * e ASC",
     "select(items=[expr(col:a)] tables=[table(t alias=\"\")] "
     "order=[mul(3, col:e) asc, paren(col:d), neg(col:c), fn:upp(col:b), 2, add(col:a, 1) desc])"},
    {"SELECT a FROM t ORDER BY 1 + a, 2.5",
     R"(select(items=[expr(col:a)] tables=[table(t alias="")] order=[2.5, add(1, col:a)]))"},
    // Parameter markers are numbered by their place in the text wherever they stand.
    {"SELECT [][] + a FROM {oj t1 INNER JOIN t2 ON t1.a = [][]} WHERE b = [][] GROUP BY a HAVING SUM(a) > [][]",
     "select(items=[expr(add(?1, col:a))] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
     "where=and({cmp(col:b = ?3)}, {cmp(col:t1.a = ?2)}) group=[a] having=cmp(sum(col:a) > ?4))"},
    // Statements that are parsed and then refused by the statement layer.
    {"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(20) NULL, c CHAR(5) NULL WITH DEFAULT, "
     "d NATIONAL CHARACTER VARYING(7) NOT NULL WITH DEFAULT, e BIT, UNIQUE (a, b)) CONNECTIONS (p, o.q)",
     "createtable(t elements=[unique[b, a], e type(2) c=3, d type(5 len=7) c=4, c type(5 len=5) c=3, "
     "b type(5 len=20) c=1, a type(1) c=2] connections=[o.q, p])"},
    {"CREATE TABLE t (a NATIONAL CHAR VARYING(1), b NCHAR VARYING(2), c DATE, d DATE(1900..1999), "
     "e DATE(1980..2079), f DATE(2000..2099), g TIME, h TIMESTAMP)",
     "createtable(t elements=[h type(17) c=3, g type(6) c=3, f type(11) c=3, e type(7) c=3, d type(3) c=3, "
     "c type(7) c=3, b type(5 len=2) c=3, a type(5 len=1) c=3])"},
    {"CREATE TABLE t (a TINYINT, b SMALLINT, c INT, d DECIMAL(10, 2), e NUMERIC(5,1), f FLOAT(8), g FLOAT, "
     "h REAL, i PICTURE, j VARBINARY, k LONG VARBINARY, l LIST, m SEQUENCE, n OBJECT, o dec(1,0), #p integer)",
     "createtable(t elements=[#p type(1) c=3, o type(9) c=3, n type(37) c=3, m type(24) c=3, l type(16) c=3, "
     "k type(15) c=3, j type(15) c=3, i type(14) c=3, h type(9 scale=24) c=3, g type(9 scale=24) c=3, "
     "f type(9 scale=24) c=3, e type(9 scale=1) c=3, d type(9 scale=2) c=3, c type(1) c=3, b type(10) c=3, "
     "a type(12) c=3])"},
    {"CREATE CASE SENSITIVE UNIQUE INDEX i ON o.t (a ASC, b)", "createindex(case unique i on o.t [b, a asc])"},
    {"CREATE INDEX i ON t (a)", "createindex(i on t [a])"},
    {"ALTER TABLE t ADD a INTEGER", "altertable(t add [a type(1)])"},
    {"ALTER TABLE t ADD (a INTEGER, b DATE)", "altertable(t addlist [b type(7), a type(1)])"},
    {"DROP TABLE o.t", "droptable(o.t)"},
    {"DROP INDEX i", "dropindex(i)"},
    {"DELETE FROM t WHERE a = 1", "delete(t where=cmp(col:a = 1))"},
    {"DELETE FROM t", "delete(t)"},
    {"INSERT INTO t VALUES (1, -2.5, 'x', NULL, [][], +3)", "insert(t values=[3, ?1, NULL, 'x', -2.5, 1])"},
    {"INSERT INTO t (a, b) SELECT c, d FROM u",
     R"(insert(t columns=[b, a] select(items=[expr(col:d), expr(col:c)] tables=[table(u alias="")])))"},
    {"UPDATE t SET a = 1, b = NULL, c = c + 1 WHERE d = 2", "update(t set=[c=add(col:c, 1), b=NULL, a=1] where=cmp(col:d = 2))"},
    {"UPDATE t SET a = [][] WHERE CURRENT OF cur", "updatecursor(t set=[a=?1] cursor=cur)"},
    {"UPDATE t SET a = 1", "update(t set=[a=1])"},
    {"EXECUTE lib/12 (1, 'a') WITH RETURN VALUE r", "call(lib/12 args=['a', 1] return=r)"},
    {"lib.proc", "call(lib.proc)"},
    {"exec lib.proc(x)", "call(lib.proc args=[col:x])"},
};

// Holds no state: each row becomes a test of its own with a fresh fixture, so one failing
// statement does not hide the rows after it.
class GrammarTable : public testing::TestWithParam<treeCase> {};

TEST_P(GrammarTable, BuildsTheTree) {
  sqlParseTree tree;
  sqlParseFailure failure;
  // Fatal on purpose: a refused text leaves no tree to compare, so the reason and offset are
  // printed instead of a second, misleading mismatch.
  ASSERT_EQ(sqlParser::parse(GetParam().text, tree, &failure), sqlParseResult::accepted)
      << failure.reason << " at " << failure.position;
  EXPECT_EQ(sqlDumpTree(tree.root()), GetParam().dump);
}

// Tests are named by row index from 0, so SELECT * FROM t is
// Statements/GrammarTable.BuildsTheTree/0. A row inserted in the middle renumbers those after it,
// which matters to anyone filtering by name.
INSTANTIATE_TEST_SUITE_P(Statements, GrammarTable, testing::ValuesIn(treeCases));

// Checks only the kind stored at the root, not the tree below it. The two UPDATE rows show that
// WHERE CURRENT OF alone turns a searched update into a positioned one.
TEST(Grammar, StatementKinds) {
  // The text l.p counts as a procedure call because a bare qualified name is one, without EXECUTE.
  // A single name is not enough: errorCases refuses foo at its end.
  const struct {
    const char* text;
    sqlStatementKind kind;
  } kinds[] = {
      {"CREATE TABLE t (a INT)", sqlStatementKind::createTable},
      {"CREATE INDEX i ON t (a)", sqlStatementKind::createIndex},
      {"DELETE FROM t", sqlStatementKind::deleteRows},
      {"DROP INDEX i", sqlStatementKind::dropIndex},
      {"DROP TABLE t", sqlStatementKind::dropTable},
      {"INSERT INTO t VALUES (1)", sqlStatementKind::insert},
      {"SELECT a FROM t", sqlStatementKind::select},
      {"UPDATE t SET a = 1", sqlStatementKind::updateSearched},
      {"ALTER TABLE t ADD a INT", sqlStatementKind::alterTable},
      {"l.p", sqlStatementKind::procedureCall},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c", sqlStatementKind::updatePositioned},
  };
  for (const auto& k : kinds) {
    // Declared inside the loop so that each statement starts from an empty tree and no kind can be
    // left over from the row before.
    sqlParseTree tree;
    // Has to stop the test on failure, because the next lines dereference root(), which has a
    // statement only after an accepted parse.
    ASSERT_EQ(sqlParser::parse(k.text, tree), sqlParseResult::accepted) << k.text;
    EXPECT_EQ(tree.root()->kind, k.kind) << k.text;
    EXPECT_EQ(static_cast<int>(tree.root()->kind), static_cast<int>(k.kind));
  }
  // Pins the numeric value as well as the name. Adding or reordering enumerators so that select
  // moves fails here, whereas the rows above would still pass, being compared by name.
  EXPECT_EQ(static_cast<int>(sqlStatementKind::select), 7);
}

struct errorCase {
  const char* text;
  // The whole text is compared, so any change of wording in the parser, including the leading p of
  // the pBad reasons, has to be made here too.
  const char* reason;
  // Offset from 0 of the token at which the parser gave up, or the text length when it ran out:
  // the y in "SELECT a FROM t x y" is at 18. Checks made once a construct is complete report the
  // token after it, so SUM(*) fails at 14, where FROM starts, not at the star at 11. A bad outer
  // join is reported at its LEFT or RIGHT.
  std::size_t position;
};

// Several rows hang on how the lexer cuts the text. Only blanks may join GROUP and BY into one
// token, so with a tab GROUP becomes an alias and BY at 22 is the error. DATE accepts just the
// year ranges that are single tokens, and 1900..1998 is none, so it fails at 23. An out-of-range
// number gives its own reason even where no number could stand, as in "FROM t 1e999". In (a = 1) =
// 2 the second = makes the parenthesis an expression, so the inner = at 25 is refused.
const errorCase errorCases[] = {
    {"", "parse error", 0},
    {"   \t\n ", "parse error", 6},
    {"SELECT a FROM t x y", "parse error", 18},
    {"SELECT a FROM t WHERE", "parse error", 21},
    {"SELECT a.b.c.* FROM t", "parse error", 13},
    {"SELECT a FROM t WHERE (a = 1) = 2", "parse error", 25},
    {"SELECT a FROM t WHERE a IS NOT\tNULL", "parse error", 27},
    {"SELECT a FROM t GROUP\tBY a", "parse error", 22},  // GROUP is the alias
    {"SELECT a FROM t WHERE a = 1)", "parse error", 27},
    {"SELECT a FROM t WHERE (a = 1", "parse error", 28},
    // The optional side of an outer join is one class; a join needs its ON.
    {"SELECT a FROM {oj t1 LEFT OUTER JOIN (t2 INNER JOIN t3 ON b = c) ON a = b}", "pBad outer join", 21},
    {"SELECT a FROM {oj (t1 INNER JOIN t2 ON a = b) RIGHT JOIN t3 ON a = c}", "pBad outer join", 46},
    {"SELECT a FROM {oj t1 LEFT OUTER JOIN t2}", "parse error", 39},
    {"SELECT a FROM {oj t1 FULL OUTER JOIN t2 ON a = b}", "parse error", 26},
    {"SELECT a FROM {oj t1 LEFT  OUTER\tJOIN t2 ON a = b}", "parse error", 27},  // LEFT is t1's alias
    {"SELECT a FROM t LEFT JOIN u ON a = b", "parse error", 16},
    {"SELECT a FROM t ORDER BY", "parse error", 24},
    {"SELECT a FROM t ORDER BY a +", "parse error", 28},
    {"SELECT - - a FROM t", "parse error", 9},
    {"SELECT a FROM t WHERE NOT NOT a = 1", "parse error", 26},
    {"CREATE TABLE t (a DECIMAL)", "parse error", 25},
    {"CREATE TABLE t (a DATE(1900..1998))", "parse error", 23},
    {"foo", "parse error", 3},
    // LIKE and IS test a plain column only.
    {"SELECT a FROM t WHERE a + 1 LIKE 'x'", "pBad column reference", 36},
    {"SELECT a FROM t WHERE -a IS NULL", "pBad column reference", 32},
    {"SELECT a FROM t WHERE (a) IS NULL", "pBad column reference", 33},
    {"SELECT a FROM t WHERE upper(a) LIKE 'x'", "pBad column reference", 39},
    {"SELECT a FROM t WHERE 1 IS NULL", "pBad column reference", 31},
    // A star only for COUNT; DISTINCT only over a plain column.
    {"SELECT SUM(*) FROM t", "pBad aggregate argument", 14},
    {"SELECT COUNT(DISTINCT a+1) FROM t", "pBad aggregate argument", 27},
    {"SELECT MAX(DISTINCT -a) FROM t", "pBad aggregate argument", 24},
    // Numbers beyond the engine's range are refused, not read as 0.
    {"SELECT a FROM t WHERE 1e101 = a", "number out of range", 22},
    {"SELECT a FROM t WHERE 1.5E-101 = a", "number out of range", 22},
    {"SELECT 1 FROM t 1e999", "number out of range", 16},
};

class GrammarErrors : public testing::TestWithParam<errorCase> {};

// Checks all outputs of a failed parse together: result, emptied tree, marker count, reason and
// position.
TEST_P(GrammarErrors, FailWithTheReason) {
  sqlParseTree tree;
  sqlParseFailure failure;
  // Starts at a value no count can have, so the 0 expected below proves that parse wrote it on
  // failure and did not just leave it alone.
  int markers = -1;
  // If a text is accepted by surprise, the message shows the tree it was read as, which tells
  // which rule let it through.
  ASSERT_EQ(sqlParser::parse(GetParam().text, tree, &failure, &markers), sqlParseResult::failed)
      << sqlDumpTree(tree.root());
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(markers, 0);
  EXPECT_EQ(failure.reason, GetParam().reason);
  EXPECT_EQ(failure.position, GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Texts, GrammarErrors, testing::ValuesIn(errorCases));

// The accepted side of the limits: exponents of 100 and -100 pass here, while errorCases refuses
// 1e101 and 1.5E-101. One tree serves all three parses, each replacing what the last one left.
TEST(Grammar, NumbersAtTheEdgeOfTheRange) {
  sqlParseTree tree;
  ASSERT_EQ(sqlParser::parse("SELECT 1e100, 1e-100, 2147483647 FROM t", tree), sqlParseResult::accepted);
  EXPECT_EQ(sqlDumpTree(tree.root()),
            R"(select(items=[expr(2147483647), expr(1e-100), expr(1e+100)] tables=[table(t alias="")]))");
  // An integer literal beyond 32 bits is a number wherever a number may stand.
  ASSERT_EQ(sqlParser::parse("SELECT a FROM t WHERE 99999999999 = a AND a < 2147483648 AND a > -2147483649", tree),
            sqlParseResult::accepted);
  // In an expression the minus is a node of its own, so the lexer sees 2147483649 without a sign
  // and the dump reads neg(2147483649). As 2147483647 is the last integer, all three literals here
  // are read as real numbers.
  EXPECT_EQ(sqlDumpTree(tree.root()),
            R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(and(cmp(99999999999 = col:a), )"
            R"(cmp(col:a < 2147483648)), cmp(col:a > neg(2147483649)))))");
  // One that no number holds is refused.
  sqlParseFailure failure;
  // Four hundred nines exceed the largest double, about 1.8e308. The parse has to fail rather than
  // carry an infinity into the comparison.
  ASSERT_EQ(sqlParser::parse("SELECT a FROM t WHERE " + std::string(400, '9') + " = a", tree, &failure),
            sqlParseResult::failed);
  EXPECT_EQ(failure.reason, "number out of range");
}

TEST(Grammar, ParameterCount) {
  sqlParseTree tree;
  int markers = -1;
  // The failure argument may be null while the count is still delivered. The 1 in the IN list is a
  // literal, so only the two [][] are counted.
  ASSERT_EQ(sqlParser::parse("SELECT a FROM t WHERE a = [][] AND b IN (1) OR c = [][]", tree, nullptr,
                             &markers),
            sqlParseResult::accepted);
  EXPECT_EQ(markers, 2);
}

// Wraps inner in depth pairs of parentheses: nested(2, "a") gives ((a)). Whether expressions or
// conditions nest depends on inner, "a" or "a = 1".
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '(') + inner + std::string(depth, ')');
}

// Parentheses nest up to the parser's stack of 10,000 entries, deeper fails; a deep
// text is parsed on a stack of its own, so the caller's stack size does not matter.
TEST(Grammar, Nesting) {
  // Converted once to std::size_t because it serves both as a string length and in the comparison
  // with the failure position.
  const auto limit = static_cast<std::size_t>(sqlParser::maxNesting);
  sqlParseTree tree;
  sqlParseFailure failure;
  // Both nests go exactly to the limit, one of expressions and one of conditions. That both pass
  // in one statement shows that closing parentheses give their depth back, so the limit is on
  // depth and not on the total.
  std::string ok = "SELECT " + nested(limit, "a") + " FROM t WHERE " + nested(limit, "a = 1");
  ASSERT_EQ(sqlParser::parse(ok, tree, &failure), sqlParseResult::accepted) << failure.reason;
  std::string dump = sqlDumpTree(tree.root());
  // The dump cuts deep nesting short with three dots, so the test looks for that fragment instead
  // of the full text.
  EXPECT_NE(dump.find("paren(paren(paren(..."), std::string::npos) << dump.substr(0, 200);

  // One pair more than allowed, with the same tree passed again while it still holds the accepted
  // statement.
  std::string deep = "SELECT " + nested(limit + 1, "a") + " FROM t";
  ASSERT_EQ(sqlParser::parse(deep, tree, &failure), sqlParseResult::failed);
  EXPECT_EQ(failure.reason, "parser stack overflow");
  // "SELECT " takes 7 characters, so the parentheses start at offset 7 and the first one too many
  // is at 7 + limit. With a limit of 3, the fourth would be at 10.
  EXPECT_EQ(failure.position, 7 + limit);
  // Shows that running out of stack clears the tree like any other failure, here one that held the
  // previous statement.
  EXPECT_TRUE(tree.empty());
}

// Long chains do not nest: they are built and dumped with loops.
TEST(Grammar, LongChains) {
  std::string text = "SELECT a";
  std::string where = " FROM t WHERE a = 1";
  // Every turn adds one term to the sum and one OR branch of two comparisons, ending with 50,001
  // terms, 50,001 branches and 100,001 comparisons. Chains lean left, so code that recursed along
  // them would go tens of thousands of calls deep.
  for (int i = 0; i < 50000; ++i) {
    text += " + a";
    where += " OR a = 1 AND b = 2";
  }
  sqlParseTree tree;
  ASSERT_EQ(sqlParser::parse(text + where, tree), sqlParseResult::accepted);
  // Only completion matters: reaching a non-empty dump means that neither the parse nor the dump
  // exhausted the stack. The content is not compared.
  EXPECT_FALSE(sqlDumpTree(tree.root()).empty());
}

TEST(Grammar, ParsingAgainFreesTheOldTree) {
  // Shared by all the steps on purpose: after each parse it must reflect that parse alone, whether
  // the one before was accepted or refused.
  sqlParseTree tree;
  ASSERT_EQ(sqlParser::parse("SELECT a FROM t", tree), sqlParseResult::accepted);
  // Fails after a success, so an empty tree afterwards proves that the earlier SELECT was dropped
  // and not kept as a stale result.
  ASSERT_EQ(sqlParser::parse("SELECT", tree), sqlParseResult::failed);
  EXPECT_TRUE(tree.empty());
  ASSERT_EQ(sqlParser::parse("DROP INDEX i", tree), sqlParseResult::accepted);
  EXPECT_EQ(sqlDumpTree(tree.root()), "dropindex(i)");
  // Empties the tree without another parse, the way for a caller to let go of a statement early.
  tree.reset();
  EXPECT_TRUE(tree.empty());
}

// Follows the block count through allocation, removal, move and release. The steps build on each
// other, so a change to one shifts the counts expected after it.
TEST(ParsePool, BlocksAreZeroedAndRemovable) {
  sqlParsePool pool;
  auto* a = static_cast<unsigned char*>(pool.allocate(64));
  // Checks every byte of the fresh block, since code that fills only some fields of a block
  // depends on the others reading as zero.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 0);
  void* b = pool.allocate(8);
  // The copy takes a block of its own, the third. Its length is 3 and leaves out the terminating
  // zero at chars[3], so the text works both as a view and as a C string.
  sqlText t = pool.copyText("abc");
  EXPECT_EQ(pool.blockCount(), 3u);
  EXPECT_EQ(t.view(), "abc");
  EXPECT_EQ(t.chars[3], '\0');
  // Takes out the middle block by its address; the blocks on either side stay, so the count goes
  // from 3 to 2.
  pool.remove(b);
  EXPECT_EQ(pool.blockCount(), 2u);
  int notInPool = 0;
  // An address the pool did not hand out has to be ignored. This one is a local variable, which
  // must not be freed.
  pool.remove(&notInPool);
  EXPECT_EQ(pool.blockCount(), 2u);
  // Ownership passes over whole: the new pool has both blocks and the old one reports 0. Otherwise
  // two pools would hold the same blocks and could free them twice.
  sqlParsePool moved(std::move(pool));
  EXPECT_EQ(moved.blockCount(), 2u);
  EXPECT_EQ(pool.blockCount(), 0u);
  // From here on the pointers a and t must not be used, as the blocks behind them are gone.
  moved.freeAll();
  EXPECT_EQ(moved.blockCount(), 0u);
}

}  // namespace
