// Quoting of notation names. A name that is not a plain notation name is written
// between notation quotes (the text of text 712 from its fifth character, "//").
//
// Plain: every character is a letter A-Z or a-z, a byte of 128 or more, a digit,
// '#', '$', '%', '?', '_', or a blank that is neither first nor last; '$' may not be
// first; a text that begins with a digit is plain only when every other character is
// a digit or an inner blank. The empty text has no character that breaks the rule and
// stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace notation {

[[nodiscard]] bool isPlainName(std::string_view text);

// The notation quote: the characters of text 712 from the fifth on.
[[nodiscard]] std::string notationQuote();

// When `text` is not plain it becomes quote + text + quote.
void quoteName(std::string& text);

}  // namespace notation
