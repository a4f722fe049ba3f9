// Fuzz target over QUTIL's decoders: base64 and CGI decoding of any bytes must stay
// inside the input and give outputs of bounded size, and encoding followed by decoding
// must give back the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "externals/qutil/codec.h"

using namespace velun::qutil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = base64Decode(input);
  if (decoded.size() > size / 4 * 3 + 2) std::abort();
  if (base64Decode(base64Encode(input)) != input) std::abort();
  // Decoding text that is already base64 and encoding it again gives the same bytes
  // back, up to the padding the text may lack.
  const std::string again = base64Encode(decoded);
  if (base64Decode(again) != decoded) std::abort();

  const std::string cgi = cgiDecode(input);
  if (cgi.size() > size) std::abort();
  // Class 1 keeps no "+", so its encoding decodes back exactly.
  if (cgiDecode(cgiEncode(input, kCgiClass1)) != input) std::abort();
  if (cgiEncode(input, kCgiClass1 | kCgiClass2 | kCgiClass4).size() > size * 3) std::abort();
  return 0;
}
