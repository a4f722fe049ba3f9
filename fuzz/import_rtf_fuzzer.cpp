// Fuzz target: the import program's rich-text converter over any bytes.
//
// Checks beyond the sanitizers: a refused document gives no text, and the plain
// text is never longer than the document (every construct gives at most as many
// bytes as it takes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/lib/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const velun::ostrel::RtfText r = velun::ostrel::rtfToPlainText(in);
  if (r.status != velun::ostrel::RtfStatus::ok && !r.text.empty()) std::abort();
  if (r.text.size() > in.size()) std::abort();
  return 0;
}
