// The rewriting of ODBC text: a table of texts and what statement preparation (keepAt
// off) and SQLNativeSql (keepAt on) make of them, the escape clauses and the markers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/charset.h"
#include "odbc/sql/odbctext.h"

namespace {

class OdbcText : public testing::Test {
 protected:
  // The expected codes of high bytes come from these tables, so they must be loaded before a test
  // runs. OdbcTextTable inherits this function as a suite of its own, so in a full run the load is
  // called again and has to return 0 each time.
  static void SetUpTestSuite() { ASSERT_EQ(charsetLoadTables(), 0); }
};

struct rewriteCase {
  const char* text;
  const char* prepared;  // scanEscapes on, keepAt off
  int markers;
  const char* native;    // scanEscapes on, keepAt on
};

const rewriteCase rewriteCases[] = {
    {"", "", 0, ""},
    {"SELECT a FROM t WHERE b = ?", "SELECT a FROM t WHERE b = [][] ", 1, "SELECT a FROM t WHERE b = [][] "},
    {"WHERE d = {d '1999-12-31'}", "WHERE d =  '1999-12-31'", 0, "WHERE d =  '1999-12-31'"},
    {"{fn UCASE(name)}", "UCASE(name) ", 0, "UCASE(name) "},
    {"'it''s ?'", "'it''s ?'", 0, "'it''s ?'"},
    {"??", "[][][][] ", 2, "[][][][] "},
    {"a = ? AND b = '?' AND c = ?", "a = [][] AND b = '?' AND c = [][] ", 2, "a = [][] AND b = '?' AND c = [][] "},
    {"'a@b' @c", "'a@@b' @@c ", 0, "'a@b' @c "},
    {"'{x}' {oj a INNER JOIN b ON a.x = b.x}", "'{x}' {oj a INNER JOIN b ON a.x = b.x} ", 0,
     "'{x}' {oj a INNER JOIN b ON a.x = b.x} "},
    {"{call p(1)} {escape '\\'}", "{call p(1)} {escape '\\'} ", 0, "{call p(1)} {escape '\\'} "},
    {"{t '10:00:00'} {ts '2000-01-01 00:00:00'} {TS'x'} { \n d 'y'}",
     " '10:00:00'  '2000-01-01 00:00:00' 'x'  'y'", 0, " '10:00:00'  '2000-01-01 00:00:00' 'x'  'y'"},
    {"{FN  length ( a )}", "length( a ) ", 0, "length( a ) "},
    // Escapes nest: each "}" closes the innermost "{".
    {"{fn UCASE({fn LCASE(x)})}", "UCASE(LCASE(x)) ", 0, "UCASE(LCASE(x)) "},
    {"{oj a INNER JOIN b ON {fn UCASE(a.x)} = b.y}", "{oj a INNER JOIN b ON UCASE(a.x) = b.y} ", 0,
     "{oj a INNER JOIN b ON UCASE(a.x) = b.y} "},
    {"a } b", "a } b ", 0, "a } b "},
    {"{", "{ ", 0, "{ "},
    {"{fn", "( ", 0, "( "},
    {"{fn x", "x( ", 0, "x( "},
    {"{d", "", 0, ""},
    // An unclosed quote keeps what follows inside it.
    {"'abc ? {fn x(", "'abc ? {fn x( ", 0, "'abc ? {fn x( "},
};

class OdbcTextTable : public OdbcText, public testing::WithParamInterface<rewriteCase> {};

// The texts are passed as C strings, which end at the first NUL, so input holding NUL bytes needs
// a test of its own.
TEST_P(OdbcTextTable, Rewrites) {
  const rewriteCase& c = GetParam();
  odbcRewrite prepared = odbcTextRewriter(true, false).rewriteOdbcText(c.text);
  EXPECT_EQ(prepared.text, c.prepared);
  EXPECT_EQ(prepared.markerCount, c.markers);
  EXPECT_EQ(odbcNativeSql(c.text), c.native);
}

// The test names carry the index of the row, so a row inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Texts, OdbcTextTable, testing::ValuesIn(rewriteCases));

// The marker inside the braces is still replaced and counted: switching escape scanning off
// affects the braces only.
TEST_F(OdbcText, WithoutEscapeScanningBracesStay) {
  odbcRewrite r = odbcTextRewriter(false, false).rewriteOdbcText("{fn UCASE(?)} {d 'x'}");
  EXPECT_EQ(r.text, "{fn UCASE([][])} {d 'x'} ");
  EXPECT_EQ(r.markerCount, 1);
}

// Bytes of 128 and more become "@" and the two upper-case hexadecimal digits of their
// code in the engine's set, inside quotes too; with keepAt they stay.
TEST_F(OdbcText, BytesAbove127) {
  unsigned char native = ansiToNativeTable().mapChar(0xE4);
  ASSERT_NE(native, 0xE4);  // the tables are loaded
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", native);
  std::string escaped = std::string("@") + hex;
  // A \x escape in a literal takes in every hexadecimal digit that follows, so the character after
  // \xE4 must not be one; here it is a blank or an apostrophe.
  odbcRewrite r = odbcTextRewriter(true, false).rewriteOdbcText("SELECT \xE4 FROM t WHERE a = '\xE4'");
  EXPECT_EQ(r.text, "SELECT " + escaped + " FROM t WHERE a = '" + escaped + "'");
  for (char c : r.text) EXPECT_LT(static_cast<unsigned char>(c), 128);
  EXPECT_EQ(odbcNativeSql("SELECT \xE4"), "SELECT \xE4 ");
  // In a function name too.
  EXPECT_EQ(odbcTextRewriter(true, false).rewriteOdbcText("{fn \xE4(x)}").text, escaped + "(x) ");
}

TEST_F(OdbcText, EveryHighByteIsEscaped) {
  std::string all;
  for (int c = 128; c < 256; ++c) all.push_back(static_cast<char>(c));
  odbcRewrite r = odbcTextRewriter(true, false).rewriteOdbcText(all);
  // Three characters for each of the 128 bytes and the closing blank make 385. A wrong size stops
  // the test here, before substr could be given a start beyond the end.
  ASSERT_EQ(r.text.size(), 128u * 3 + 1);
  for (std::size_t i = 0; i < 128; ++i) {
    unsigned char native = ansiToNativeTable().mapChar(static_cast<unsigned char>(128 + i));
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", native);
    EXPECT_EQ(r.text.substr(i * 3, 3), std::string("@") + hex);
  }
}

TEST_F(OdbcText, NulBytesAreOrdinaryCharacters) {
  // The explicit lengths keep the NUL: 3 bytes go in, and 7 come out, namely a, the NUL, four
  // brackets and the blank.
  odbcRewrite r = odbcTextRewriter(true, false).rewriteOdbcText(std::string_view("a\0?", 3));
  EXPECT_EQ(r.text, std::string("a\0[][] ", 7));
  EXPECT_EQ(r.markerCount, 1);
}

TEST_F(OdbcText, TryEscapeAndFunctionNames) {
  odbcTextRewriter rewriter(true, false);
  std::string out;
  std::size_t at = 0;
  // A clause that is not rewritten must leave both the position and the output untouched, so the
  // caller can go on from the same brace.
  EXPECT_FALSE(rewriter.tryEscape("{oj a}", at, out));
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(rewriter.tryEscape("{ d '1'}", at, out));
  // Position 3 is just behind the d, so the blank before the quote is still to be copied. That is
  // why the date row of the table has two blanks after the equals sign.
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(out, "");
  at = 0;
  EXPECT_TRUE(rewriter.tryEscape("{fn  pos (a)}", at, out));
  EXPECT_EQ(out, "pos(");
  // Position 10 is the a: the blanks around the name and the opening parenthesis at 9 are
  // consumed, and the parenthesis is already in the output.
  EXPECT_EQ(at, 10u);
  out.clear();
  // Only blanks remain from position 2, so the name is empty; the parenthesis is written all the
  // same and the position moves to the end, 4.
  at = 2;
  rewriter.emitFunctionName("x   ", at, out);
  EXPECT_EQ(out, "(");
  EXPECT_EQ(at, 4u);
}

}  // namespace
