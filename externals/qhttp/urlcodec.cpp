/*
 * Converts text to and from percent escapes, byte by byte and without regard to character
 * encoding. The two encoders differ in how they treat "%": urlEncode escapes each one, while
 * encodeRequestTarget leaves a complete escape alone. All hexadecimal checks go through hexValue,
 * so both letter cases are read, but escapes are written in upper case.
 */
#include "externals/qhttp/urlcodec.h"

namespace velun::qhttp {

namespace {

bool keeps(unsigned char c, UrlClass keep) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
      return true;
    case '+':
      return keep == UrlClass::withPlus || keep == UrlClass::withSlash;
    case '/':
      return keep == UrlClass::withSlash;
    default:
      return false;
  }
}

// The value of a hexadecimal digit, -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The unsigned type matters: a negative char would give a negative index after the shift. Byte
// 0xE9 gives indexes 14 and 9, so "%E9".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

// The characters a request target holds as they are, besides letters and digits.
bool keptInRequestTarget(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/?";
  return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string encodeRequestTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    // A "%" without two hexadecimal digits after it is escaped itself: "a b%20c%" becomes
    // "a%20b%20c%25". Encoding the result again changes nothing.
    const bool beginsEscape =
        c == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0;
    if (keptInRequestTarget(c) || beginsEscape) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string urlEncode(std::string_view text, UrlClass keep) {
  std::string out;
  // Room for the worst case, in which each byte turns into three characters.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps(c, keep)) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string urlDecode(std::string_view text, LineEnds lineEnds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A blank is written by urlEncode as "%20", but "+" is read as one here. A "+" that urlEncode
    // kept therefore comes back as a blank; only "%2B" decodes to a plus.
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter "J". Decoded characters are not looked at again,
      // so "%2541" ends as "%41".
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    // Tested after decoding, so "%0D" and "%0A" are dropped just like raw line ends.
    if (lineEnds == LineEnds::drop && isLineEnd(c)) continue;
    out += c;
  }
  return out;
}

// The result points into the caller's text and must not outlive it. A carriage return does not
// count as a blank.
std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool hasLineBreakOrZero(std::string_view text) {
  // The length 3 is given explicitly because the literal holds a zero byte, at which a view built
  // without it would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace velun::qhttp
