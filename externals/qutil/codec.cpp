/*
 * Turns bytes into base64 or percent-encoded text and back. Base64 encoding reads the alphabet
 * string, decoding reads a table derived from it at compile time, and CGI encoding looks each byte
 * up in a table of class bits; CGI decoding needs only hexValue. Bytes are made unsigned before
 * they index a table or are shifted, because char may be signed and a byte of 128 or above would
 * turn negative. The tables are constant, so calls share no changing state.
 */
#include "externals/qutil/codec.h"

#include <array>
#include <cstdint>

namespace velun::qutil {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> t{};
  // Zero is the value of "A", so a byte outside the alphabet needs a mark of its own.
  for (auto& v : t) v = kNotBase64;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> kDecode = makeDecodeTable();

// Class bits of each printable character (classes are nested: class 1 characters are
// in classes 2 and 4 as well, "+" in 2 and 4).
constexpr std::array<unsigned char, 256> makeCgiTable() {
  std::array<unsigned char, 256> t{};
  const unsigned char all = kCgiClass1 | kCgiClass2 | kCgiClass4;
  for (std::size_t c = '0'; c <= '9'; ++c) t[c] = all;
  for (std::size_t c = 'A'; c <= 'Z'; ++c) t[c] = all;
  for (std::size_t c = 'a'; c <= 'z'; ++c) t[c] = all;
  t['*'] = t['-'] = t['.'] = t['_'] = all;
  t['+'] = kCgiClass2 | kCgiClass4;
  t['/'] = kCgiClass4;
  return t;
}
constexpr std::array<unsigned char, 256> kCgiClass = makeCgiTable();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte at `i` as an unsigned number, ready to be shifted into a group.
std::uint32_t byteAt(std::string_view data, std::size_t i) {
  return static_cast<unsigned char>(data[i]);
}

}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (byteAt(data, i) << 16) | (byteAt(data, i + 1) << 8) | byteAt(data, i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    // The byte takes the top of a 24-bit group, so the second character is filled up with zero
    // bits: "M" (77) gives 19 and 16, which is "TQ==".
    const std::uint32_t v = byteAt(data, i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (byteAt(data, i) << 16) | (byteAt(data, i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < text.size() && kDecode[static_cast<unsigned char>(text[end])] != kNotBase64) ++end;
  const std::size_t count = end - start;
  std::string out;
  out.reserve(count / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = start; i < end; ++i) {
    // At most 6 bits wait between rounds, so the mask drops only bits already written. For "TQ"
    // the value is 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 it gives 77, "M".
    acc = ((acc << 6) | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])])) & 0xFFFFFFu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A single character left after the last full group carries 6 bits, less than a byte:
  // the loop has produced nothing for it, as the standard rule asks.
  return out;
}

std::string cgiEncode(std::string_view text, unsigned mask) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A byte with no class bits fails this test under every mask, so it is always encoded.
    if ((kCgiClass[c] & mask) != 0) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string cgiDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // Both digits lie inside the text here; a "%4" at the end falls through unchanged. "%2B"
      // gives 2 * 16 + 11 = 43, a "+", which stays one because the output is not scanned again.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velun::qutil
