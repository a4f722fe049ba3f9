// The LIKE matcher of searches: a pattern of literal characters, '%' (any run of
// characters, the empty run included) and '_' (exactly one character), compared as
// exact bytes: no case folding and no collation table. The SQL engine calls it
// directly as well.
//
// Rules beyond the usual ones, kept as the engine has them:
// - an empty pattern matches nothing, not even the empty text;
// - the pattern "%" alone matches everything, the empty text included; any other
//   pattern never matches the empty text.
// A pattern is compared whole, however long (as long as the longest text it may
// match): it is never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The compiled pattern's wildcard codes.
inline constexpr char likeAnyRun = '\x01';
inline constexpr char likeAnyOne = '\x02';

// The pattern with '%' as likeAnyRun and '_' as likeAnyOne; with an escape character
// (0 = none) an escaped '%', '_' or escape stays literal and the escape goes. A
// literal byte 1 or 2 in the pattern cannot be told from a wildcard and counts as one.
std::string likeCompilePattern(std::string_view pattern, char escape);

// True when the text matches the pattern.
bool likeMatch(std::string_view pattern, std::string_view text, char escape = 0);

// The literal prefix of a pattern (up to its first wildcard), for index ranges.
std::string likePrefix(std::string_view pattern, char escape = 0);
