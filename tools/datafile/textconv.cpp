// Text conversion of the data-file tools; see textconv.h.
#include "tools/datafile/textconv.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "engine/base/charset.h"

namespace {

// The bytes of the UTF-8 sequence that `lead` starts (1 for a byte that starts none).
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool utf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The input bytes one character takes that cannot be converted: in UTF-8 the lead
// byte with the continuation bytes of its sequence that follow it; in any other
// encoding the one byte (a byte 0x80-0xBF there is a character of its own).
std::size_t unconvertibleLength(const char* from, const char* src, std::size_t srcLeft) {
  if (strcasecmp(from, "UTF-8") != 0 && strcasecmp(from, "UTF8") != 0) return 1;
  const std::size_t wanted = std::min(utf8SequenceLength(static_cast<unsigned char>(src[0])), srcLeft);
  std::size_t n = 1;
  while (n < wanted && utf8Continuation(static_cast<unsigned char>(src[n]))) ++n;
  return n;
}

std::string convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  std::vector<char> buf(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // Not representable or malformed: one '?' for the character's bytes.
      out.push_back('?');
      const std::size_t skip = unconvertibleLength(from, src, srcLeft);
      src += skip;
      srcLeft -= skip;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string engineTextFrom(const std::string& text, const char* codeset) {
  std::string ansi = convert("CP1252", codeset, text);
  convbuf scratch;
  const std::uint8_t* out = nullptr;
  int length = 0;
  charsetConvert(csAnsi, reinterpret_cast<const std::uint8_t*>(ansi.data()),
                 static_cast<int>(ansi.size()), csNative, &out, &length, scratch);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

std::string engineTextTo(const std::string& engine, const char* codeset) {
  convbuf scratch;
  const std::uint8_t* out = nullptr;
  int length = 0;
  charsetConvert(csNative, reinterpret_cast<const std::uint8_t*>(engine.data()),
                 static_cast<int>(engine.size()), csAnsi, &out, &length, scratch);
  return convert(codeset, "CP1252",
                 std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length)));
}

std::string toEngineText(const std::string& utf8) { return engineTextFrom(utf8, "UTF-8"); }

std::string fromEngineText(const std::string& engine) { return engineTextTo(engine, "UTF-8"); }
