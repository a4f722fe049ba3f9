// The lexer: a table of texts and the tokens they give (code, and the value where the
// token has one), the escapes, the number values and the edges of the scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "odbc/sql/sqllex.h"

namespace {

// The tokens of a text as "code" or "code:value", separated by blanks; a negative end
// code is written as "end:-2".
std::string tokens(std::string_view text) {
  sqlParsePool pool;
  sqlLexer lexer(text, pool);
  std::string out;
  for (;;) {
    sqlToken t;
    int code = lexer.lex(t);
    if (code <= 0) {
      if (code < 0) out += (out.empty() ? "" : " ") + std::string("end:") + std::to_string(code);
      return out;
    }
    if (!out.empty()) out += " ";
    out += std::to_string(code);
    if (code == sqlTok::intNum) {
      out += ":" + std::to_string(t.integer);
    } else if (code == sqlTok::realNum) {
      char buf[40];
      std::snprintf(buf, sizeof buf, ":%.17g", t.real);
      out += buf;
    } else if (!t.text.isNull()) {
      out += ":";
      for (char ch : t.text.view()) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c < 127) {
          out.push_back(ch);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
      }
    }
  }
}

struct lexCase {
  const char* text;
  const char* tokens;
};

const lexCase lexCases[] = {
    // Keywords in any case; identifiers keep theirs.
    {"SELECT select SeLeCt Selected", "297 297 297 390:Selected"},
    {"group by  group   by", "325 325"},
    {"group\tby", "390:group 390:by"},
    {"group\nby", "390:group 390:by"},
    {"order by order or", "301 390:order 275"},
    {"not null not  child  of not parent of child of parent of not", "284 321 320 316 317 288"},
    {"with default with ret return value exec execute", "318 270 271 271 272 273 273"},
    {"alter table create table create delete from insert into drop index drop table",
     "258 279 266 281 263 285 286"},
    {"where current of where for update case sensitive", "282 283 323 269"},
    {"int integer dec decimal numeric float real bit tinyint smallint", "332 332 350 350 350 333 349 334 330 331"},
    {"varchar char character nchar national varying long varbinary", "335 352 347 346 265 348 351 341"},
    {"date time timestamp picture list object sequence", "337 338 336 339 340 353 342"},
    {"connections index between values unique distinct all from update set add",
     "264 293 291 295 267 299 298 300 276 261 262"},
    {"having and like is in on as asc desc", "326 292 289 287 290 277 315 278 296"},
    {"avg max min sum count", "385 386 387 388 389"},
    // NULL keeps the text as written.
    {"NuLL", "280:NuLL"},
    // Function keywords and the engine functions they name.
    {"charindex chr initcap length lower substr substring string upper todate",
     "354:pos 355:chr 356:cap 357:len 358:low 360:mid 360:mid 360:con 361:upp 362:dat"},
    {"dim dtcy dtd dtm dtw dty abs acos ascii asin atan atn2 atan2",
     "363:dim 364:dtcy 365:dtd 366:dtm 367:dtw 368:dty 369:abs 370:acos 371:asc 372:asin 374:atan "
     "355:atan2 355:atan2"},
    {"cos exp log log10 mod power round sin sqrt tan",
     "375:cos 376:exp 378:ln 377:log 379:mod 380:pwr 381:rnd 382:sin 383:sqr 384:tan"},
    // Operators and punctuation.
    {"a<>b a!=b", "390:a 310 390:b 390:a 310 390:b"},
    {"< > = >= <= *= =* ( ) } , + - * / .", "307 308 309 311 312 313 314 302 260 329 259 304 305 306 294 268"},
    {"x.y", "390:x 268 390:y"},
    {"{oj {   oj {OJ { x", "327 327 327 390:x"},
    {"inner join INNER   JOIN inner", "328 328 390:inner"},
    {"left join LEFT OUTER  JOIN right join Right Outer Join left leftover", "392 392 393 393 390:left 390:leftover"},
    {"[][] [x] [ ]", "324 390:x"},
    // Numbers: numbers win ties with identifiers, the longer match wins.
    {"12 12a 1e5 1e5a 1a", "391:12 390:12a 322:100000 390:1e5a 390:1a"},
    {"1.5 .5 7. 2.5e3 1.e2 .e5 4E-2", "322:1.5 322:0.5 322:7 322:2500 322:100 322:0 322:0.040000000000000001"},
    {"1900..1999 1980..2079 2000..2099 1900.", "343 344 345 322:1900"},
    {"1234567890.5 2147483647", "322:1234567890.5 391:2147483647"},
    {"1e100", "322:1e+100"},
    // Names.
    {"_a a_1 #x #a@41 # #_", "390:_a 390:a_1 274:#x 274:#aA 274:# 274:# 390:_"},
    {"a@E4b @@x x@", "390:a\\xE4b 390:@x 390:x@"},
    // Quoted texts: continuations, doubled apostrophes, escapes.
    {"'abc' 'it''s' '''a' ''", "319:'abc' 319:'it's' 319:''a' 319:''"},
    {"'a''b'", "319:'a'b'"},
    // Four apostrophes are the text of one apostrophe, six the text of two.
    {"'''' ''''''", "319:''' 319:''''"},
    {"'x@E4@@y' 'a;b\tc'", "319:'x\\xE4@y' 319:'a;b\\x09c'"},
    {"'abc\ndef'", "390:abc 390:def"},
    {"x 'a'' y", "390:x 390:y"},
    {"'a''", ""},
    // Skipped: ";", blanks, tabs, line feeds and every character that begins no token.
    {"; ;\t\n a", "390:a"},
    {"!\"$%&:?\\^`|~'{]\x01\x1F\x7F", ""},
};

class LexerTable : public testing::TestWithParam<lexCase> {};

TEST_P(LexerTable, Tokens) { EXPECT_EQ(tokens(GetParam().text), GetParam().tokens) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(Texts, LexerTable, testing::ValuesIn(lexCases));

// Bytes outside the input contract are skipped outside quotes, kept inside.
TEST(Lexer, BytesOutsideTheContract) {
  EXPECT_EQ(tokens(std::string_view("a\x80\0b '\xE4\0'", 10)), "390:a 390:b 319:'\\xE4\\x00'");
}

// An integer literal beyond 32 bits is a number, as the same digits with ".0" are;
// 2147483647 is the last integer.
TEST(Lexer, IntegersBeyond32BitsAreNumbers) {
  EXPECT_EQ(tokens("2147483647 2147483648 4294967296 12345678901"),
            "391:2147483647 322:2147483648 322:4294967296 322:12345678901");
  EXPECT_EQ(tokens("NR < 2147483648"), tokens("NR < 2147483648.0"));
  // So large that no number holds it: the scan ends, as for a real literal.
  EXPECT_EQ(tokens(std::string(400, '9')), "end:-2");
}

TEST(Lexer, NumbersBeyondTheRangeEndTheScan) {
  EXPECT_EQ(tokens("a 1e101 b"), "390:a end:-2");
  EXPECT_EQ(tokens("1E-101"), "end:-2");
  EXPECT_EQ(tokens("1e99999999999999999999"), "end:-2");
  EXPECT_EQ(tokens(std::string(400, '9') + ".0"), "end:-2");
  // A number that merely underflows is a very small number or 0, not an error.
  EXPECT_EQ(tokens("0." + std::string(400, '0') + "1"), "322:0");

  sqlParsePool pool;
  sqlLexer lexer("1e101", pool);
  sqlToken t;
  EXPECT_EQ(lexer.lex(t), sqlLexOutOfRange);
  EXPECT_EQ(lexer.lex(t), sqlLexOutOfRange);
}

// A decimal number is the double nearest to its text, as the same text read as a
// stored value gives it: 2.3 compares equal to a field holding 2.3.
TEST(Lexer, DecimalNumbersAreTheNearestDouble) {
  for (const char* text : {"2.3", "4.3", "0.1", "1.7", "123.456", "0.0000001", "99999.99", "2.5e-3", "12e-2"}) {
    sqlParsePool pool;
    sqlLexer lexer(text, pool);
    sqlToken t;
    ASSERT_EQ(lexer.lex(t), sqlTok::realNum) << text;
    EXPECT_EQ(t.real, std::strtod(text, nullptr)) << text;
  }
}

TEST(Lexer, EndIsRepeated) {
  sqlParsePool pool;
  sqlLexer lexer("a", pool);
  sqlToken t;
  EXPECT_EQ(lexer.lex(t), sqlTok::ident);
  EXPECT_EQ(t.position, 0u);
  EXPECT_EQ(t.length, 1u);
  EXPECT_EQ(lexer.lex(t), sqlTok::end);
  EXPECT_EQ(lexer.lex(t), sqlTok::end);
}

TEST(Lexer, PositionsAndLengths) {
  sqlParsePool pool;
  sqlLexer lexer("  group  by 'a''b'", pool);
  sqlToken t;
  ASSERT_EQ(lexer.lex(t), sqlTok::groupBy);
  EXPECT_EQ(t.position, 2u);
  EXPECT_EQ(t.length, 9u);
  ASSERT_EQ(lexer.lex(t), sqlTok::quoted);
  EXPECT_EQ(t.position, 12u);
  EXPECT_EQ(t.length, 6u);
}

// Tokens of 511 characters scan wherever they stand; longer ones are accepted too.
TEST(Lexer, LongTokens) {
  for (std::size_t lead : {std::size_t{0}, std::size_t{1}, std::size_t{500}, std::size_t{1000}}) {
    std::string name(511, 'n');
    std::string text = std::string(lead, ' ') + name + " x";
    EXPECT_EQ(tokens(text), "390:" + name + " 390:x") << lead;
  }
  std::string quoted = "'" + std::string(3000, 'q') + "''" + std::string(10, 'r') + "'";
  EXPECT_EQ(tokens(quoted), "319:'" + std::string(3000, 'q') + "'" + std::string(10, 'r') + "'");
  EXPECT_EQ(tokens("group" + std::string(2000, ' ') + "by"), "325");
}

// Skipped characters are not copied anywhere.
TEST(Lexer, WritesNothingToStandardOutput) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(tokens("!?$%&\n[x]{;'\x01"), "390:x");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Lexer, EscapeDecoding) {
  sqlParsePool pool;
  EXPECT_EQ(sqlDecodeEscapes("@@", pool).view(), "@");
  EXPECT_EQ(sqlDecodeEscapes("@41@61", pool).view(), "Aa");
  EXPECT_EQ(sqlDecodeEscapes("@00", pool).view(), std::string_view("\0", 1));
  EXPECT_EQ(sqlDecodeEscapes("a@4", pool).view(), "a@4");
  EXPECT_EQ(sqlDecodeEscapes("@", pool).view(), "@");
  EXPECT_EQ(sqlDecodeEscapes("", pool).view(), "");
}

}  // namespace
