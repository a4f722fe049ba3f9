// cp1252 byte strings.
//
// Stored text of the report-card data set and of the student-file application's
// text exports is Windows ANSI, taken as code page 1252. It is held as a plain
// std::string of bytes (`Bytes`): one byte per character, NUL allowed anywhere.
// Conversion to UTF-8 happens only where text meets a person (messages, the dump
// program) and from UTF-8 where a person's text is stored.
#pragma once

#include <string>
#include <string_view>

namespace velun::fileio {

/// A cp1252 byte string; may hold NUL bytes.
using Bytes = std::string;

/// cp1252 to UTF-8. The five bytes that cp1252 leaves undefined (0x81, 0x8D, 0x8F,
/// 0x90, 0x9D) map to the C1 control characters of the same number, so that the
/// conversion never loses a byte and `utf8ToCp1252` gives the bytes back.
std::string cp1252ToUtf8(std::string_view bytes);

/// UTF-8 to cp1252. A character that cp1252 cannot hold, and each byte of a
/// malformed UTF-8 sequence, becomes `replacement` ('?' by default).
Bytes utf8ToCp1252(std::string_view utf8, char replacement = '?');

/// True for the five bytes cp1252 does not define.
bool cp1252Undefined(unsigned char c);

}  // namespace velun::fileio
