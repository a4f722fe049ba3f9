// Text at the ODBC boundary; see clienttext.h.
#include "odbc/driver/clienttext.h"

#include <cstdint>
#include <cstring>

#include <sql.h>

#include "platform/fileio/cp1252.h"

// Converts text between the client's UTF-8, the engine's cp1252 and UTF-16LE, and takes in ODBC
// string arguments. The UTF-16 functions work on strings of raw bytes, low byte first, and go
// through single code points. Malformed input never stops them: it becomes U+FFFD and decoding
// goes on behind it. The table of wide units is derived from the other conversions, so it cannot
// disagree with them.
std::string clientToAnsi(std::string_view client) { return velun::fileio::utf8ToCp1252(client); }

std::string ansiToClient(std::string_view ansi) { return velun::fileio::cp1252ToUtf8(ansi); }

bool takeOdbcString(const unsigned char* text, long length, std::string& out) {
  out.clear();
  // Tested before the length, so a null text is accepted as empty even with a negative length.
  if (text == nullptr) return true;
  const char* p = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) {
    out.assign(p);
    return true;
  }
  if (length < 0) return false;
  // A length that counts the closing NUL (as some clients give it): the text ends
  // there, as it would have with SQL_NTS.
  const auto given = static_cast<std::size_t>(length);
  // The search stays within the given length, as the text need not be terminated: "abc" and its
  // NUL given as 4 bytes yield "abc", and a length of 0 yields an empty text.
  const void* nul = std::memchr(p, '\0', given);
  out.assign(p, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : given);
  return true;
}

namespace {

constexpr std::uint32_t replacementCharacter = 0xFFFD;
constexpr std::uint32_t firstSupplementary = 0x10000;
constexpr std::uint32_t lastCodePoint = 0x10FFFF;
constexpr std::uint32_t highSurrogate = 0xD800;
constexpr std::uint32_t lowSurrogate = 0xDC00;

// The code point of the UTF-8 sequence at text[i], advancing i; U+FFFD for a
// malformed one (one byte skipped).
std::uint32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // The smallest code point that needs a sequence of this length. A smaller result is an overlong
  // form: C0 80 decodes to 0, below 0x80, and is refused.
  std::uint32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0U) == 0xC0) {
    n = 1;
    cp = lead & 0x1FU;
    least = 0x80;
  } else if ((lead & 0xF0U) == 0xE0) {
    n = 2;
    cp = lead & 0x0FU;
    least = 0x800;
  } else if ((lead & 0xF8U) == 0xF0) {
    n = 3;
    cp = lead & 0x07U;
    least = firstSupplementary;
  } else {
    ++i;
    return replacementCharacter;
  }
  // i + n is the index of the last byte needed, so this check keeps the loop below inside the
  // text.
  if (i + n >= text.size()) {  // the sequence runs past the end
    ++i;
    return replacementCharacter;
  }
  for (std::size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0U) != 0x80) {
      // Steps over the lead byte only, so the byte that broke the sequence is read again as a
      // start: E2 41 gives U+FFFD and then "A".
      ++i;
      return replacementCharacter;
    }
    cp = (cp << 6) | (c & 0x3FU);
  }
  // The whole sequence is consumed before its value is judged, so an overlong form or an encoded
  // surrogate gives one U+FFFD and not one for each byte.
  i += n + 1;
  if (cp < least || cp > lastCodePoint || (cp >= highSurrogate && cp < 0xE000)) return replacementCharacter;
  return cp;
}

}  // namespace

std::string utf8ToUtf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFFU));
    out.push_back(static_cast<char>((u >> 8) & 0xFFU));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= firstSupplementary) {
      // A pair carries 20 bits, ten in each unit: U+1F600 less 0x10000 is 0xF600, which gives D83D
      // and DE00.
      cp -= firstSupplementary;
      unit(highSurrogate + (cp >> 10));
      unit(lowSurrogate + (cp & 0x3FFU));
    } else {
      unit(cp);
    }
  }
  return out;
}

const std::array<std::uint16_t, 256>& ansiWideUnits() {
  // A static local, so the table is built once, on the first call, and concurrent first calls wait
  // for it.
  static const std::array<std::uint16_t, 256> units = [] {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
      // Byte 0x80, the euro sign, becomes the wide bytes AC 20 and so the unit 0x20AC.
      const std::string wide = utf8ToUtf16le(ansiToClient(std::string(1, static_cast<char>(byte))));
      // One unit each (cp1252 has nothing beyond the basic plane); anything else
      // would be the replacement character, which no byte gives.
      table[byte] = wide.size() == 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(wide[0]) |
                                                                   (static_cast<unsigned char>(wide[1]) << 8))
                                     : static_cast<std::uint16_t>(replacementCharacter);
    }
    return table;
  }();
  return units;
}

std::string utf16leToUtf8(std::string_view utf16le) {
  std::string out;
  out.reserve(utf16le.size());
  auto put = [&out](std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0U | (cp >> 6)));
      out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else if (cp < firstSupplementary) {
      out.push_back(static_cast<char>(0xE0U | (cp >> 12)));
      out.push_back(static_cast<char>(0x80U | ((cp >> 6) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else {
      out.push_back(static_cast<char>(0xF0U | (cp >> 18)));
      out.push_back(static_cast<char>(0x80U | ((cp >> 12) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | ((cp >> 6) & 0x3FU)));
      out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    }
  };
  auto unitAt = [&utf16le](std::size_t i) -> std::uint32_t {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into
    // the upper bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(utf16le[i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(utf16le[i + 1])) << 8);
  };
  constexpr std::uint32_t surrogateEnd = 0xE000;
  std::size_t i = 0;
  // Needs two bytes left, as unitAt reads both without a check of its own.
  while (i + 1 < utf16le.size()) {
    const std::uint32_t u = unitAt(i);
    i += 2;
    if (u >= highSurrogate && u < lowSurrogate) {
      if (i + 1 < utf16le.size()) {
        const std::uint32_t low = unitAt(i);
        if (low >= lowSurrogate && low < surrogateEnd) {
          i += 2;
          // Undoes the split of utf8ToUtf16le: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          put(firstSupplementary + ((u - highSurrogate) << 10) + (low - lowSurrogate));
          continue;
        }
      }
      // Only the high surrogate has been consumed here; the unit after it is decoded on its own in
      // the next round, so D83D 0041 gives U+FFFD and "A".
      put(replacementCharacter);
    } else if (u >= lowSurrogate && u < surrogateEnd) {
      put(replacementCharacter);
    } else {
      put(u);
    }
  }
  if (i < utf16le.size()) put(replacementCharacter);
  return out;
}
