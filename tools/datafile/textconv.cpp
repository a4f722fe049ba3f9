// Text conversion of the data-file tools; see textconv.h.
#include "tools/datafile/textconv.h"

#include <iconv.h>

#include <cstdint>
#include <vector>

#include "engine/base/charset.h"

namespace {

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
    if (r == static_cast<size_t>(-1)) {
      // Not representable or malformed: one '?' and skip one input byte (UTF-8
      // continuation bytes are skipped with it).
      out.push_back('?');
      ++src;
      --srcLeft;
      while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
        ++src;
        --srcLeft;
      }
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
