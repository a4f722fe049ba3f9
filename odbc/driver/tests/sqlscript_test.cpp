// SQL command scripts: the chunks compiled from SQL text with embedded engine items,
// the text printed back from them, and the compile errors with their ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/fref.h"
#include "engine/calc/calccompile.h"
#include "odbc/driver/sqlscript.h"

namespace {

// The bytes are not copied, so the string has to outlive the compile call that reads them.
const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The outcome of one compile. The end goes in as the text's length and comes out as the place
// where compiling stopped; the error range consists of offsets into the source text, not into the
// script.
struct compiled {
  errnum error = 0;
  std::int32_t end = 0;
  std::int32_t errorStart = 0;
  std::int32_t errorEnd = 0;
  std::vector<std::uint8_t> script;
};

// Errors are returned and not asserted, so the same helper serves the tests that expect success
// and those that expect a failure.
compiled compileText(const std::string& text, const char* stops = nullptr) {
  compiled c;
  frefscope scope;
  c.end = static_cast<std::int32_t>(text.size());
  c.error = sqlScriptText::compile(scope, bytesOf(text), 0, c.end, stops, c.errorStart, c.errorEnd, c.script);
  return c;
}

// Nothing reports damage here: chunks that cannot be printed are simply absent from the text,
// which the tests on damaged scripts rely on.
std::string printed(const std::vector<std::uint8_t>& script) {
  methodText out;
  frefscope scope;
  sqlScriptText::print(scriptPrintMode::text, scope, script.data(), 0, static_cast<std::int32_t>(script.size()),
                       out);
  return out.text();
}

// The chunks as (tag, payload) pairs.
struct chunk {
  int tag;
  std::string payload;
  // The memberwise comparison lets whole vectors of chunks be compared in one check.
  bool operator==(const chunk&) const = default;
};

// Reads the chunk layout independently of the printer, so a mistake shared by compiler and printer
// still shows up here.
std::vector<chunk> chunksOf(const std::vector<std::uint8_t>& script) {
  std::vector<chunk> out;
  std::size_t p = 0;
  while (p + 3 <= script.size()) {
    // The length is two bytes, high byte first, and does not count the three header bytes. For
    // example, 35, 0, 2 announces two payload bytes, so the next chunk begins 3 + 2 = 5 bytes
    // further on.
    const std::size_t length = (static_cast<std::size_t>(script[p + 1]) << 8) | script[p + 2];
    EXPECT_LE(p + 3 + length, script.size());
    out.push_back({script[p], std::string(script.begin() + static_cast<std::ptrdiff_t>(p + 3),
                                          script.begin() + static_cast<std::ptrdiff_t>(p + 3 + length))});
    p += 3 + length;
  }
  // The loop ends when fewer than three bytes remain; this check fails if a piece of a header is
  // left over.
  EXPECT_EQ(p, script.size());
  return out;
}

// The tags are converted to int so that they compare directly with the tag read from a script
// byte.
constexpr int L = static_cast<int>(scriptTag::literal);
constexpr int C = static_cast<int>(scriptTag::calculation);
constexpr int N = static_cast<int>(scriptTag::namesCall);
constexpr int M = static_cast<int>(scriptTag::macro);
constexpr int B = static_cast<int>(scriptTag::bind);

// The tags of the chunks, with the literal chunks' text.
std::vector<chunk> shapeOf(const std::vector<std::uint8_t>& script) {
  // Payloads other than literals hold compiled bytes that the cases do not spell out. They are
  // blanked here, and their content is checked by printing the script back.
  std::vector<chunk> out = chunksOf(script);
  for (chunk& c : out)
    if (c.tag != L) c.payload.clear();
  return out;
}

TEST(SqlScript, CompilesAndPrintsBack) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<chunk> shape;
    std::string printedText;
  };
  // Neighbouring literals are not merged: "a < b" gives three chunks, because the scanner stops at
  // the angle bracket to look for a macro. Printing normalizes calls and macros: the blank before
  // a call's parenthesis goes, "and" becomes "AND". A macro that fails to compile falls back to
  // literal pieces and is no error.
  const Case cases[] = {
      {"plain SQL is one literal", "SELECT NAME FROM PUPILS WHERE AGE = 7", {{L, "SELECT NAME FROM PUPILS WHERE AGE = 7"}},
       "SELECT NAME FROM PUPILS WHERE AGE = 7"},
      {"a comparison stays literal", "a < b", {{L, "a "}, {L, "<"}, {L, " b"}}, "a < b"},
      {"a calculation", "SELECT [1+2] FROM T", {{L, "SELECT "}, {C, ""}, {L, " FROM T"}}, "SELECT [1+2] FROM T"},
      {"a calculation inside quotes", "WHERE N = 'x[1+2]z'",
       {{L, "WHERE N = "}, {L, "'x"}, {C, ""}, {L, "z'"}}, "WHERE N = 'x[1+2]z'"},
      {"a double bracket stays literal", "a [[b", {{L, "a "}, {L, "[["}, {L, "b"}}, "a [[b"},
      {"a quoted text", "WHERE N = 'a<b(c'", {{L, "WHERE N = "}, {L, "'a<b(c'"}}, "WHERE N = 'a<b(c'"},
      {"an at sign alone", "x@y", {{L, "x"}, {L, "@"}, {L, "y"}}, "x@y"},
      {"a function that is no names function", "SELECT count(x) FROM T",
       {{L, "SELECT "}, {L, "count("}, {L, "x) FROM T"}}, "SELECT count(x) FROM T"},
      {"a bracket after an operator", "a = (1)", {{L, "a ="}, {L, " ("}, {L, "1)"}}, "a = (1)"},
      {"a names-function call", "SELECT selectnames(#1,#2) FROM PUPILS",
       {{L, "SELECT "}, {N, ""}, {L, " FROM PUPILS"}}, "SELECT selectnames(#1,#2) FROM PUPILS"},
      {"a names call with blanks before its parenthesis", "INSERT INTO T insertnames (#1)",
       {{L, "INSERT INTO T "}, {N, ""}}, "INSERT INTO T insertnames(#1)"},
      {"a macro", "SELECT <selectnames #1,#2> FROM T", {{L, "SELECT "}, {M, ""}, {L, " FROM T"}},
       "SELECT <selectnames #1 #2> FROM T"},
      {"a macro of lower-case letters", "< createnames #3>", {{M, ""}}, "<createnames #3>"},
      {"a wherenames macro with comparison words", "WHERE <wherenames and = #1>", {{L, "WHERE "}, {M, ""}},
       "WHERE <wherenames AND = #1>"},
      {"a macro that does not compile stays literal", "a <selectnames 'x'> b",
       {{L, "a "}, {L, "<"}, {L, "selectnames "}, {L, "'x'"}, {L, "> b"}}, "a <selectnames 'x'> b"},
      {"an unknown macro stays literal", "a <b> c", {{L, "a "}, {L, "<"}, {L, "b> c"}}, "a <b> c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const compiled r = compileText(c.text);
    ASSERT_EQ(r.error, 0) << r.errorStart << ".." << r.errorEnd;
    // Both checks are needed: different splits into literals print the same text, and the shape
    // alone says nothing about the compiled payloads.
    EXPECT_EQ(shapeOf(r.script), c.shape);
    EXPECT_EQ(printed(r.script), c.printedText);
  }
}

TEST(SqlScript, ChunkBytes) {
  const compiled r = compileText("ab[1]");
  ASSERT_EQ(r.error, 0);
  // Bytes 6 and 7 are read below, so at least eight must exist: five for the literal "ab" and
  // three for the calculation's header, whose tag is 0.
  ASSERT_GE(r.script.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(r.script.begin(), r.script.begin() + 6),
            (std::vector<std::uint8_t>{35, 0, 2, 'a', 'b', 0}));
  EXPECT_EQ(r.script[6], 0);  // big-endian length
  // The low length byte alone holds the payload's size, as the calculation [1] compiles to far
  // fewer than 256 bytes. The eight bytes before the payload are subtracted.
  EXPECT_EQ(r.script[7], r.script.size() - 8);
}

TEST(SqlScript, ErrorsWithTheirRanges) {
  struct Case {
    const char* name;
    std::string text;
    errnum error;
    std::int32_t start;
    std::int32_t end;
  };
  // A range runs from where the unfinished item begins to the end of the text. For a bound field
  // that is the at sign at 4, not the bracket at 5. An open quote inside a names call is reported
  // as a quote error but with the call's start. In the last row the apostrophe lies within
  // complete double quotes, so what is missing is the parenthesis.
  const Case cases[] = {
      {"a bracket without its end", "SELECT [1+2 FROM T", scriptErrBracket, 7, 18},
      {"a bound field without its end", "x = @[name", scriptErrBracket, 4, 10},
      {"a quote without its end", "WHERE N = 'abc", scriptErrQuote, 10, 14},
      {"a double quote without its end", "WHERE N = \"abc", scriptErrQuote, 10, 14},
      {"a names call without its parenthesis", "SELECT selectnames( FROM T", scriptErrCloseMissing, 7, 26},
      {"a names call with an open quote", "selectnames('a)", scriptErrQuote, 0, 15},
      {"a bracket inside quotes without its end", "'a[1'", scriptErrBracket, 2, 5},
      {"a quoted parenthesis closes no names call", "selectnames(#1,')'", scriptErrCloseMissing, 0, 18},
      {"a quoted quote of the other kind", "selectnames(\"'\"", scriptErrCloseMissing, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const compiled r = compileText(c.text);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.errorStart, c.start);
    EXPECT_EQ(r.errorEnd, c.end);
  }
  // A calculation that does not compile reports the calculation compiler's error
  // inside the brackets.
  const compiled bad = compileText("x [1+*2] y");
  EXPECT_NE(bad.error, 0);
  // The bracket stands at 2 and its content "1+*2" covers offsets 3 to 7 with the end excluded, so
  // the reported range must be relative to the whole text, not to the calculation.
  EXPECT_GE(bad.errorStart, 3);
  EXPECT_LE(bad.errorEnd, 7);
  // Item paths nested in a bracket's calculation, each holding a calculation in
  // brackets of its own: refused at the seventeenth compile within another, never
  // compiled on until the stack runs out.
  std::string deep = "SELECT [1+";
  for (int i = 0; i < 80; ++i) deep += "a[";
  // All 80 inner brackets and the outer one are closed, so the depth is the error found and not a
  // missing bracket.
  deep += "1" + std::string(80, ']') + "] FROM T";
  const compiled nested = compileText(deep);
  EXPECT_EQ(nested.error, compileErrDepth);
  const std::int32_t afterSixteenth = 10 + 2 * compileMaxNesting;  // "SELECT [1+" and 16 "a["
  // Start and end are equal: the error marks a point, 10 + 2 * 16 = 42, and no stretch of text.
  EXPECT_EQ(nested.errorStart, afterSixteenth);
  EXPECT_EQ(nested.errorEnd, afterSixteenth);
}

TEST(SqlScript, LiteralPiecesHaveALimit) {
  // The largest literal that fits has 32767 bytes; with its three header bytes the script has
  // 32770.
  const compiled fits = compileText(std::string(32767, 'a'));
  EXPECT_EQ(fits.error, 0);
  EXPECT_EQ(fits.script.size(), 32770u);
  // One byte more is refused. The range covers the literal piece alone, 0 to 32768, and not the
  // calculation after it.
  const compiled over = compileText(std::string(32768, 'a') + "[1]");
  EXPECT_EQ(over.error, scriptErrTooLong);
  EXPECT_EQ(over.errorStart, 0);
  EXPECT_EQ(over.errorEnd, 32768);
}

TEST(SqlScript, StopCharactersEndTheText) {
  const compiled r = compileText("SELECT [1] FROM T;DROP", ";");
  ASSERT_EQ(r.error, 0);
  // The end is the offset of the semicolon, which is itself left uncompiled: "SELECT " has 7
  // characters, "[1]" 3 and " FROM T" 7.
  EXPECT_EQ(r.end, 17);
  EXPECT_EQ(printed(r.script), "SELECT [1] FROM T");
  const compiled empty = compileText("");
  EXPECT_EQ(empty.error, 0);
  // An empty text gives no chunk at all, not a literal of length 0.
  EXPECT_TRUE(empty.script.empty());
}

TEST(SqlScript, BoundFields) {
  const compiled r = compileText("WHERE N = @[#1]");
  ASSERT_EQ(r.error, 0) << r.errorStart << ".." << r.errorEnd;
  const std::vector<chunk> shape = shapeOf(r.script);
  // The text before the at sign is one literal and the bound field the second chunk; the size must
  // hold before shape[1] is read.
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_EQ(shape[1].tag, B);
  EXPECT_EQ(printed(r.script), "WHERE N = @[#1]");
}

TEST(SqlScript, DamagedScriptsStopPrinting) {
  const compiled r = compileText("abc[1]def");
  ASSERT_EQ(r.error, 0);
  // The last chunk still claims the three bytes of "def" but has two. It is dropped whole, not
  // printed as "de".
  std::vector<std::uint8_t> cut(r.script.begin(), r.script.end() - 1);
  EXPECT_EQ(printed(cut), "abc[1]");
  // An unknown tag with a length that fits is stepped over, so the literal after it is still
  // printed. A length that does not fit ends the printing, as there is no way to find the next
  // chunk.
  std::vector<std::uint8_t> unknown = {99, 0, 1, 'x', 35, 0, 1, 'y'};
  EXPECT_EQ(printed(unknown), "y");
  // Two bytes are too few for a header, so no length may be read from them.
  std::vector<std::uint8_t> header = {35, 0};
  EXPECT_EQ(printed(header), "");
}

TEST(SqlScript, MeasuringCoversEveryByte) {
  const compiled r = compileText("ab[1+2]c");
  ASSERT_EQ(r.error, 0);
  methodText map = methodText::measuring(static_cast<std::int32_t>(r.script.size()));
  frefscope scope;
  sqlScriptText::print(scriptPrintMode::measure, scope, r.script.data(), 0,
                       static_cast<std::int32_t>(r.script.size()), map);
  // In measure mode the position counts script bytes, headers included, and not the eight
  // characters of the printed text.
  EXPECT_EQ(map.position(), static_cast<std::int32_t>(r.script.size()));
}

}  // namespace
