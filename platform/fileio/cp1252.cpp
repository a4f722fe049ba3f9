/*
 * Converts text between cp1252 bytes and UTF-8. Both directions rest on the table kHigh: codePoint
 * indexes it to widen a byte, and byteFor searches it to narrow a character again. Every byte has
 * a code point, so the way to UTF-8 cannot fail; the way back puts in the replacement where a
 * sequence is malformed or a character has no byte.
 */
#include "platform/fileio/cp1252.h"

#include <cstdint>

namespace velun::fileio {
namespace {

// Code points of bytes 0x80..0x9F; the undefined bytes keep their own number.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t codePoint(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80];
  return c;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes are the most needed, since no value in kHigh reaches 0x10000: byte 0x80 becomes
    // 0x20AC and then E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int byteFor(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // 0x20AC sits at index 0 and gives 0x80; U+0080 is not in the table and gives -1.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

}  // namespace

bool cp1252Undefined(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

std::string cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) appendUtf8(out, codePoint(static_cast<unsigned char>(ch)));
  return out;
}

Bytes utf8ToCp1252(std::string_view s, char replacement) {
  Bytes out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out += replacement; ++i; continue; }
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // Skips just the lead byte, so that the bytes after it are read afresh: C3 41 gives the
    // replacement and then "A".
    if (!ok) { out += replacement; ++i; continue; }
    int b = byteFor(cp);
    out += b < 0 ? replacement : static_cast<char>(b);
    i += len;
  }
  return out;
}

}  // namespace velun::fileio
