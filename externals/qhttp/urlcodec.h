// URL encoding and decoding of QHTTP, and the blank trimming of URLs.
//
// Encoding keeps the characters of a class and writes every other byte as "%" and two
// upper-case hexadecimal digits. Control characters and bytes of 128 or more are always
// encoded. The classes:
//
//   class (mask)          characters kept as they are
//   letters (1)           * - . 0-9 @ A-Z _ a-z
//   withPlus (2)          letters and +
//   withSlash (4)         withPlus and /
#pragma once

#include <string>
#include <string_view>

namespace velun::qhttp {

enum class UrlClass { letters = 1, withPlus = 2, withSlash = 4 };

// `text` encoded: the characters of `keep` as they are, every other byte as "%XX".
std::string urlEncode(std::string_view text, UrlClass keep);

// `target` as it may stand in a request line: letters, digits, the characters
// - . _ ~ ! $ & ' ( ) * + , ; = : @ / ? and a "%" that begins a "%XX" escape are kept;
// every other byte (a blank, a control character, a byte of 128 or more, a lone "%",
// " # < > [ \ ] ^ ` { | }) is written as "%XX", so that no text can split or end the
// request line.
std::string encodeRequestTarget(std::string_view target);

// Whether urlDecode drops carriage returns and line feeds.
enum class LineEnds { keep, drop };

// `text` decoded: "+" becomes a blank, "%" and two hexadecimal digits (either case)
// become that byte, a "%" not followed by two hexadecimal digits stays as it is. With
// LineEnds::drop carriage returns and line feeds (also decoded ones) are left out.
std::string urlDecode(std::string_view text, LineEnds lineEnds);

// `text` without blanks, tabs and line feeds at either end.
std::string_view trimBlanks(std::string_view text);

// Whether `text` holds a carriage return, a line feed or a zero byte: such a text must
// never become part of a request or response line.
bool hasLineBreakOrZero(std::string_view text);

}  // namespace velun::qhttp
