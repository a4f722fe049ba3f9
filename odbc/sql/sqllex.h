// The SQL lexer: turns the text of one statement into the tokens of the grammar
// (sqlparse.h).
//
// Input contract: the text comes from the rewriting of ODBC text (odbctext.h):
// parameter markers outside quoted text are "[][]", every byte of 128 or more is an
// at sign and two upper-case hexadecimal digits, every at sign is "@@". The lexer
// decodes these escapes in the values of identifiers, number-sign names and quoted
// texts. Bytes outside the contract (128 or more, NUL) never end or corrupt the scan:
// outside a quoted text each is skipped as one character.
//
// Matching is longest-match: at each position every pattern is tried and the longest
// match wins; of two matches of equal length the earlier pattern of the token table
// wins (keywords, then operators, numbers, identifiers, number-sign names,
// punctuation, quoted texts, the parameter marker, and last the skipped characters).
// So "1e5" is a real number and "1e5a" an identifier, "12" an integer and "12a" an
// identifier, "selected" an identifier and "select" a keyword.
// - Keywords are matched without regard to case; the words of a keyword of several
//   words are separated by one or more spaces (a tab or a line break between them
//   makes separate words).
// - A quoted text is an apostrophe, bytes other than apostrophe and line feed, and an
//   apostrophe. A quoted text directly followed by an apostrophe continues with the
//   next quoted text as the same token; a token with continuations has each doubled
//   apostrophe reduced to one ('it''s' gives 'it's'). When the continuation does not
//   complete, the whole token is dropped and only its last apostrophe is skipped. The
//   value keeps the outer apostrophes.
// - Skipped without a token: ";", runs of blanks and tabs, the line feed and every
//   other single character that begins no token. Skipped characters are not written
//   anywhere.
// - Numbers: an integer literal must fit a signed 32-bit integer, and the exponent of
//   a real literal may not exceed 100 either way (the engine's range); a literal
//   beyond that ends the scan with sqlLexOutOfRange, which fails the parse.
// - Tokens have no length limit of their own: a token is bounded by the text.
//
// One lexer object scans one text; it is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "odbc/sql/sqlparsetree.h"

// Token codes.
namespace sqlTok {
inline constexpr int end = 0;
inline constexpr int alterTable = 258;
inline constexpr int comma = 259;
inline constexpr int rparen = 260;
inline constexpr int set = 261;
inline constexpr int add = 262;
inline constexpr int insertInto = 263;
inline constexpr int connections = 264;
inline constexpr int national = 265;
inline constexpr int create = 266;
inline constexpr int unique = 267;
inline constexpr int dot = 268;
inline constexpr int caseSensitive = 269;
inline constexpr int with = 270;
inline constexpr int returnKw = 271;
inline constexpr int value = 272;
inline constexpr int execute = 273;
inline constexpr int hashName = 274;
inline constexpr int orKw = 275;
inline constexpr int update = 276;
inline constexpr int on = 277;
inline constexpr int asc = 278;
inline constexpr int createTable = 279;
inline constexpr int null = 280;
inline constexpr int deleteFrom = 281;
inline constexpr int whereCurrentOf = 282;
inline constexpr int where = 283;
inline constexpr int notNull = 284;
inline constexpr int dropIndex = 285;
inline constexpr int dropTable = 286;
inline constexpr int is = 287;
inline constexpr int notKw = 288;
inline constexpr int like = 289;
inline constexpr int in = 290;
inline constexpr int between = 291;
inline constexpr int andKw = 292;
inline constexpr int index = 293;
inline constexpr int slash = 294;
inline constexpr int values = 295;
inline constexpr int desc = 296;
inline constexpr int select = 297;
inline constexpr int all = 298;
inline constexpr int distinct = 299;
inline constexpr int from = 300;
inline constexpr int orderBy = 301;
inline constexpr int lparen = 302;
inline constexpr int plus = 304;
inline constexpr int minus = 305;
inline constexpr int star = 306;
inline constexpr int lt = 307;
inline constexpr int gt = 308;
inline constexpr int eq = 309;
inline constexpr int ne = 310;
inline constexpr int ge = 311;
inline constexpr int le = 312;
inline constexpr int starEq = 313;
inline constexpr int eqStar = 314;
inline constexpr int as = 315;
inline constexpr int childOf = 316;
inline constexpr int parentOf = 317;
inline constexpr int withDefault = 318;
inline constexpr int quoted = 319;
inline constexpr int notParentOf = 320;
inline constexpr int notChildOf = 321;
inline constexpr int realNum = 322;
inline constexpr int forUpdate = 323;
inline constexpr int param = 324;
inline constexpr int groupBy = 325;
inline constexpr int having = 326;
inline constexpr int ojOpen = 327;
inline constexpr int innerJoin = 328;
inline constexpr int rbrace = 329;
inline constexpr int tinyint = 330;
inline constexpr int smallint = 331;
inline constexpr int integer = 332;
inline constexpr int floatKw = 333;
inline constexpr int bit = 334;
inline constexpr int varchar = 335;
inline constexpr int timestamp = 336;
inline constexpr int date = 337;
inline constexpr int time = 338;
inline constexpr int picture = 339;
inline constexpr int list = 340;
inline constexpr int varbinary = 341;
inline constexpr int sequence = 342;
inline constexpr int century1900 = 343;
inline constexpr int century1980 = 344;
inline constexpr int century2000 = 345;
inline constexpr int nchar = 346;
inline constexpr int character = 347;
inline constexpr int varying = 348;
inline constexpr int real = 349;
inline constexpr int decimal = 350;
inline constexpr int longKw = 351;
inline constexpr int charKw = 352;
inline constexpr int object = 353;
inline constexpr int firstFunction = 354;  // function keywords 354..384
inline constexpr int lastFunction = 384;
inline constexpr int avg = 385;
inline constexpr int max = 386;
inline constexpr int min = 387;
inline constexpr int sum = 388;
inline constexpr int count = 389;
inline constexpr int ident = 390;
inline constexpr int intNum = 391;
// The outer joins of the escape: LEFT [OUTER] JOIN, RIGHT [OUTER] JOIN.
inline constexpr int leftJoin = 392;
inline constexpr int rightJoin = 393;

inline bool isFunction(int code) { return code >= firstFunction && code <= lastFunction; }
inline bool isAggregate(int code) { return code >= avg && code <= count; }
}  // namespace sqlTok

// Ends of the token stream other than the end of the text.
inline constexpr int sqlLexOutOfRange = -2;  // a number beyond the engine's range

// One token: its code, where it starts in the text and how long it is, and its value.
struct sqlToken {
  int code = sqlTok::end;
  std::size_t position = 0;
  std::size_t length = 0;
  // Identifiers, number-sign names and quoted texts: the decoded text; NULL: the
  // matched text as written; function keywords: the engine function's name.
  sqlText text;
  std::int32_t integer = 0;  // integer literals
  double real = 0;           // real literals
};

class sqlLexer {
 public:
  // The text must outlive the lexer; token texts are allocated from the pool.
  sqlLexer(std::string_view text, sqlParsePool& pool) noexcept : text_(text), pool_(pool) {}

  // The next token: its code (258..393), 0 at the end of the text (and on every later
  // call), or sqlLexOutOfRange (and on every later call).
  int lex(sqlToken& out);

  // Where the scan stands (the byte after the last token).
  std::size_t position() const noexcept { return pos_; }

 private:
  std::string_view text_;
  sqlParsePool& pool_;
  std::size_t pos_ = 0;
  int stopped_ = 0;  // the code every later call returns once the stream ended
};

// The escape decoding of identifiers, number-sign names and quoted texts: "@@" is one
// at sign, "@" and two characters is the byte of those two hexadecimal digits (upper
// case; a character above '9' counts as its code minus 55), everything else is
// copied. An at sign with fewer than two characters after it is copied as it is.
sqlText sqlDecodeEscapes(std::string_view text, sqlParsePool& pool);
