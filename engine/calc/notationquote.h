// Quoting of notation names. A name that is not a plain notation name is written
// between notation quotes (the text of text 712 from its fifth character, "//").
//
// Plain: a name the parser reads back as the same name when it stands unquoted.
// Every character is a letter A-Z or a-z, a byte of 128 or more, a digit, '#', '$',
// '%', '?', '_', or a blank that is neither first nor last; the first character is
// neither '$' (an attribute name) nor a digit (a number, or no name at all). The empty
// name is not plain: unquoted it is no item.
//
// A quoted name whose text would end the quote early (it holds the quote, or ends with
// the start of one) or that begins with byte 31 is written with the strict quote,
// quote + byte 31 on both sides, which closes only at quote + byte 31.
#pragma once

#include <string>
#include <string_view>

namespace notation {

[[nodiscard]] bool isPlainName(std::string_view text);

// The notation quote: the characters of text 712 from the fifth on.
[[nodiscard]] std::string notationQuote();

// `text` between notation quotes, plain or not.
[[nodiscard]] std::string quotedName(std::string_view text);

// When `text` is not plain it becomes quotedName(text).
void quoteName(std::string& text);

}  // namespace notation
