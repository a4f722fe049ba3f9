// The encoders and decoders of QUTIL: base64 (named "UU" in the engine's function
// names) and the percent-encoding of CGI text. Pure functions over byte strings; they
// never read outside their input.
#pragma once

#include <string>
#include <string_view>

namespace velun::qutil {

// Base64 of RFC 2045 ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" padding) as one line
// without line breaks: (n + 2) / 3 * 4 characters for n bytes.
std::string base64Encode(std::string_view data);

// Decodes base64 text. Leading blanks and tabs are skipped; the base64 characters run
// up to the first character outside the alphabet ("=", a line end, the end of the
// text). Each group of four characters gives three bytes; a last group of two or three
// characters gives one or two bytes; a single character left over gives nothing.
std::string base64Decode(std::string_view text);

// Classes of characters that CGI encoding keeps as they are (printable characters
// only; control characters and bytes of 128 and above are always encoded):
//   class 1: * - . 0-9 A-Z _ a-z
//   class 2: class 1 and +
//   class 4: class 2 and /
// A mask keeps the characters of every class whose bit it has that a character belongs
// to: mask 3 keeps class 2 (letters, digits, * + - . _).
enum CgiClassMask : unsigned {
  kCgiClass1 = 1,
  kCgiClass2 = 2,
  kCgiClass4 = 4,
};

// Percent-encodes every byte the mask does not keep as "%" and two upper-case
// hexadecimal digits.
std::string cgiEncode(std::string_view text, unsigned mask);

// Decodes CGI text: "+" becomes a blank, "%" followed by two hexadecimal digits (either
// case) becomes that byte, a "%" without two hexadecimal digits stays as it is.
std::string cgiDecode(std::string_view text);

}  // namespace velun::qutil
