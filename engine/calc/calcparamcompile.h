// Command parameters compiled from text: each parameter kind (calctokens.h) into its
// tokenised form, packed item lists (calcitemlist.h) included, with the item forms
// they hold: field specs, type items, attribute pairs, key tokens and item
// names.
//
// Field spec (item kind 12), as written:
//   ["$" option]  option 26 hi lo (a length), 29 "/N", 30 "/NN" or 31 "/Q"
//   type          22 "-" (leave out), 23 "^", 24 a range, 25 a literal name (length
//                 byte and text), 27 an operator word in single quotes, else 2
//   body          the field's reference token; a range has two; type 27 its word
//
// Operator words (text 3340) are allowed in the field lists of kinds 10, 60 and 61.
// Engine items 900 to 1049 name the codes of item-name lists (kind 43).
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/calc/calccompile.h"

inline constexpr errnum compileErrSameFile = 818;
inline constexpr errnum compileErrLength = 820;
inline constexpr errnum compileErrNotAField = 821;
inline constexpr errnum compileErrKeyToken = 824;
inline constexpr errnum compileErrKeyOrName = 825;
inline constexpr errnum compileErrRangeField = 833;
inline constexpr errnum compileErrOperatorWord = 838;
inline constexpr errnum compileErrOption = 839;
inline constexpr errnum compileErrNoType = 22055;
inline constexpr errnum compileErrValueNeeded = 22056;
inline constexpr errnum compileErrNoValue = 22057;
inline constexpr errnum compileErrAfterQuote = 22058;
inline constexpr errnum compileErrTypeForm = 22064;
inline constexpr errnum compileErrAndMissing = 22068;
inline constexpr errnum compileErrTwoItems = 22069;

// Field-spec bytes.
inline constexpr std::uint8_t specOption = '$';
inline constexpr std::uint8_t specLeaveOut = 22;
inline constexpr std::uint8_t specCaret = 23;
inline constexpr std::uint8_t specRange = 24;
inline constexpr std::uint8_t specLiteralName = 25;
inline constexpr std::uint8_t specLength = 26;
inline constexpr std::uint8_t specWord = 27;
inline constexpr std::uint8_t specN = 29;
inline constexpr std::uint8_t specNN = 30;
inline constexpr std::uint8_t specQ = 31;
inline constexpr std::uint8_t specField = 2;

// Parameter kinds only this layer names.
inline constexpr int itemNamesKind = 43;
// SQL text with engine items: compiled and printed by the SQL engine
// (sqlScript, engine/base/sqlscript.h).
inline constexpr int sqlScriptKind = 32;

// Key-token parameter (kind 21) headers.
inline constexpr std::uint8_t keyHeaderTokens = 0;
inline constexpr std::uint8_t keyHeaderCalculation = 1;

// Item-name lists (kind 43): items looked up among these engine items.
inline constexpr int itemNameFirst = 900;
inline constexpr int itemNameLast = 1049;
inline constexpr std::int32_t itemNameCodeLimit = 31999;

struct fieldSpecRules {
  bool operatorWords = false;
  bool allowQ = false;
  bool allowN = false;
};

namespace textCompiler {

// One command parameter of `kind` from text (of set `charset`) into `out` (emptied
// first, and emptied again on an error). 0 or the error with its positions.
[[nodiscard]] errnum compileParam(const frefscope& scope, int kind, const std::uint8_t* text,
                                  std::int32_t length, std::uint8_t charset,
                                  std::vector<std::uint8_t>& out, compileError& error);

// A packed item list of `kind` (3..11, 60..65; other kinds and empty text give
// nothing) from text[start, end); end becomes where it stopped.
[[nodiscard]] errnum compileParamList(const frefscope& scope, int kind, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end,
                                      const std::string& extra, compileError& error,
                                      std::vector<std::uint8_t>& out);

// One field spec from text[start, end) (the data of a kind-12 item).
[[nodiscard]] errnum compileFieldSpec(const frefscope& scope, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end,
                                      const std::string& extra, const fieldSpecRules& rules,
                                      compileError& error, std::vector<std::uint8_t>& out);

// Key tokens (kind 21): 21, 0 and two bytes per token; or 21, 1 and a calculation.
[[nodiscard]] errnum compileKeyTokens(const frefscope& scope, const std::uint8_t* text,
                                      std::int32_t length, compileError& error,
                                      std::vector<std::uint8_t>& out);

// Item names (kind 43): per word a length byte and the text, or 0 and a 16-bit code.
[[nodiscard]] errnum compileItemNames(const std::uint8_t* text, std::int32_t length,
                                      std::vector<std::uint8_t>& out);

// The position of the operator word in text 3340 (from 1); 0 when none.
int operatorWordNumber(const std::string& word);

}  // namespace textCompiler
