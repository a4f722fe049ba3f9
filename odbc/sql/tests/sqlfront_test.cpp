// The front end as the statement layer calls it: ODBC text to a parse tree or the
// syntax error, the marker count, the qualifier prefix and the statement kinds the
// statement layer refuses.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "odbc/sql/sqlfront.h"
#include "odbc/sql/sqltreedump.h"

namespace {

class SqlFront : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(charsetLoadTables(), 0); }

  std::string prepare(std::string_view text, bool scanEscapes = true) {
    error = sqlSyntaxError();
    errnum e = sqlPrepareText(text, scanEscapes, prepared, error);
    if (e != 0) return "error " + std::to_string(e.code) + ": " + error.reason;
    return sqlDumpTree(prepared.tree.root());
  }

  sqlPreparedText prepared;
  sqlSyntaxError error;
};

TEST_F(SqlFront, SelectWithMarkersAndEscapes) {
  EXPECT_EQ(prepare("SELECT {fn lower(a)} FROM t WHERE d = {d '1999-12-31'} AND b = ? OR c = ?"),
            "select(items=[expr(fn:low(col:a))] tables=[table(t alias=\"\")] where=or(and(cmp(col:d = '1999-12-31'), "
            "cmp(col:b = ?1)), cmp(col:c = ?2)))");
  EXPECT_EQ(prepared.markerCount, 2);
  EXPECT_EQ(prepared.rewritten, "SELECT lower(a) FROM t WHERE d =  '1999-12-31' AND b = [][] OR c = [][] ");
}

// Function names pass the escape unchanged; only the dialect's function keywords are
// functions.
TEST_F(SqlFront, FunctionEscapeWithAnUnknownName) {
  EXPECT_EQ(prepare("SELECT {fn UCASE(a)} FROM t"), "error 31147: parse error");
  EXPECT_EQ(error.rewritten, "SELECT UCASE(a) FROM t ");
  EXPECT_EQ(error.position, 12u);
}

TEST_F(SqlFront, FunctionEscapeWithAnEngineFunction) {
  EXPECT_EQ(prepare("SELECT {fn upper(a)} FROM t"),
            R"(select(items=[expr(fn:upp(col:a))] tables=[table(t alias="")]))");
}

// Markers are numbered by their place in the text: select list, ON, WHERE, HAVING.
TEST_F(SqlFront, MarkersNumberedByPosition) {
  EXPECT_EQ(prepare("SELECT ? * a FROM {oj t1 INNER JOIN t2 ON t1.a = ?} WHERE b = ? AND '?' = c "
                    "GROUP BY a HAVING SUM(a) > ?"),
            "select(items=[expr(mul(?1, col:a))] tables=[table(t2 alias=\"\"), table(t1 alias=\"\")] "
            "where=and({and(cmp(col:b = ?3), cmp('?' = col:c))}, {cmp(col:t1.a = ?2)}) group=[a] "
            "having=cmp(sum(col:a) > ?4))");
  EXPECT_EQ(prepared.markerCount, 4);
}

// The number of markers is known right after preparation, before any binding.
TEST_F(SqlFront, MarkerCountOfEveryKind) {
  EXPECT_EQ(prepare("SELECT a FROM t"), R"(select(items=[expr(col:a)] tables=[table(t alias="")]))");
  EXPECT_EQ(prepared.markerCount, 0);
  EXPECT_EQ(prepare("INSERT INTO t VALUES (?, 1, ?)"), "insert(t values=[?2, 1, ?1])");
  EXPECT_EQ(prepared.markerCount, 2);
}

TEST_F(SqlFront, SyntaxError) {
  EXPECT_EQ(prepare("SELECT a FROM"), "error 31147: parse error");
  EXPECT_EQ(error.number, errSqlSyntax);
  EXPECT_EQ(error.text, "Syntax error in SQL statement");
  EXPECT_EQ(error.position, 14u);
  EXPECT_EQ(error.rewritten, "SELECT a FROM ");
  EXPECT_TRUE(prepared.tree.empty());
  EXPECT_EQ(prepared.markerCount, 0);

  EXPECT_EQ(prepare("SELECT a FROM t WHERE a = 1e101"), "error 31147: number out of range");
  EXPECT_EQ(prepare("SELECT SUM(*) FROM t"), "error 31147: pBad aggregate argument");
  EXPECT_EQ(prepare(""), "error 31147: parse error");
}

// A failed preparation leaves nothing of an earlier one.
TEST_F(SqlFront, FailureEmptiesTheResult) {
  ASSERT_EQ(prepare("SELECT ? FROM t"), R"(select(items=[expr(?1)] tables=[table(t alias="")]))");
  EXPECT_EQ(prepare("SELECT ? FROM"), "error 31147: parse error");
  EXPECT_TRUE(prepared.tree.empty());
  EXPECT_EQ(prepared.markerCount, 0);
}

// Only "?" is a marker: brackets the client wrote would give the parser a marker the
// count does not know, and are refused.
TEST_F(SqlFront, WrittenMarkerIsRefused) {
  EXPECT_EQ(prepare("SELECT a FROM t WHERE b = [][]"), "error 31147: parameter marker not written as ?");
  EXPECT_TRUE(prepared.tree.empty());
  EXPECT_EQ(prepare("SELECT a FROM t WHERE b = '[][]'"),
            R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=cmp(col:b = '[][]')))");
}

TEST_F(SqlFront, MarkerLimit) {
  std::string items = "?";
  for (int i = 1; i < maxParameterMarkers; ++i) items += ",?";
  ASSERT_EQ(sqlPrepareText("SELECT " + items + " FROM t", true, prepared, error), 0) << error.reason;
  EXPECT_EQ(prepared.markerCount, maxParameterMarkers);
  EXPECT_EQ(prepare("SELECT " + items + ",? FROM t"), "error 31147: too many parameter markers");
}

TEST_F(SqlFront, WithoutEscapeScanning) {
  EXPECT_EQ(prepare("SELECT a FROM t WHERE d = {d '1999-12-31'}", false), "error 31147: parse error");
  EXPECT_EQ(prepare("SELECT a FROM {oj t1 INNER JOIN t2 ON t1.a = t2.a}", false),
            R"(select(items=[expr(col:a)] tables=[table(t2 alias=""), table(t1 alias="")] where=cmp(col:t1.a = col:t2.a)))");
}

// The qualifier (text 31007) and a point are dropped from SELECT table names, without
// regard to case; a name that only contains it further on keeps it.
TEST_F(SqlFront, QualifierPrefix) {
  ASSERT_EQ(std::string(engineText(txtQualifierName)), "VELUN");
  EXPECT_EQ(prepare("SELECT a FROM VELUN.T, velun.u, Velun.V x, XVELUN.W, w.VELUN, VELUN"),
            "select(items=[expr(col:a)] tables=[table(VELUN alias=\"\"), table(w.VELUN alias=\"\"), "
            "table(XVELUN.W alias=\"\"), table(V alias=\"x\"), table(u alias=\"\"), table(T alias=\"\")])");
  const sqlTableRef* last = prepared.tree.root()->select->tables->next->next->next->next->next;
  EXPECT_EQ(last->name.chars[last->name.length], '\0');
  EXPECT_EQ(prepare("SELECT a FROM {oj vElUn.t1 INNER JOIN Velun.t2 ON t1.a = t2.a}"),
            R"(select(items=[expr(col:a)] tables=[table(t2 alias=""), table(t1 alias="")] where=cmp(col:t1.a = col:t2.a)))");
  // Other statements are refused as they are.
  EXPECT_EQ(prepare("DELETE FROM Velun.T"), "delete(Velun.T)");
}

TEST_F(SqlFront, DropQualifierWithAnotherQualifier) {
  ASSERT_EQ(prepare("SELECT a FROM abc.T, ABCD.u"), R"(select(items=[expr(col:a)] tables=[table(ABCD.u alias=""), table(abc.T alias="")]))");
  sqlDropQualifier(*prepared.tree.root(), "ABC");
  EXPECT_EQ(sqlDumpTree(prepared.tree.root()),
            R"(select(items=[expr(col:a)] tables=[table(ABCD.u alias=""), table(T alias="")]))");
}

// Every kind but SELECT parses; the statement layer refuses it as read-only.
TEST_F(SqlFront, KindsTheStatementLayerRefuses) {
  const struct {
    const char* text;
    sqlStatementKind kind;
  } kinds[] = {
      {"UPDATE t SET a = ?", sqlStatementKind::updateSearched},
      {"DELETE FROM t WHERE a = ?", sqlStatementKind::deleteRows},
      {"INSERT INTO t VALUES (?)", sqlStatementKind::insert},
      {"CREATE TABLE t (a INTEGER)", sqlStatementKind::createTable},
      {"CREATE UNIQUE INDEX i ON t (a)", sqlStatementKind::createIndex},
      {"ALTER TABLE t ADD b DATE", sqlStatementKind::alterTable},
      {"DROP TABLE t", sqlStatementKind::dropTable},
      {"DROP INDEX i", sqlStatementKind::dropIndex},
  };
  for (const auto& k : kinds) {
    ASSERT_EQ(sqlPrepareText(k.text, true, prepared, error), 0) << k.text << ": " << error.reason;
    EXPECT_EQ(prepared.tree.root()->kind, k.kind) << k.text;
  }
}

// Bytes above 127 reach the tree as the engine's own codes.
TEST_F(SqlFront, BytesAbove127InNamesAndTexts) {
  unsigned char native = ansiToNativeTable().mapChar(0xE4);
  ASSERT_EQ(sqlPrepareText("SELECT \xE4x FROM t WHERE a = 'b\xE4@'", true, prepared, error), 0);
  const sqlSelectNode* s = prepared.tree.root()->select;
  EXPECT_EQ(s->items->expression->term->factor->primary->literal->text.view(),
            std::string(1, static_cast<char>(native)) + "x");
  const sqlComparison* c = s->condition->right->right->primary->predicate->comparison;
  EXPECT_EQ(c->right->term->factor->primary->literal->text.view(),
            "'b" + std::string(1, static_cast<char>(native)) + "@'");
}

TEST_F(SqlFront, QuotedTextsWithContinuationAndDoubledQuotes) {
  EXPECT_EQ(prepare("SELECT a FROM t WHERE a = 'it''s' AND b = ''''"),
            R"(select(items=[expr(col:a)] tables=[table(t alias="")] where=and(cmp(col:a = 'it's'), cmp(col:b = '''))))");
}

}  // namespace
