// The message files of the folder-backed mail provider: any bytes read as a message
// file, written out again and read back give the same file (reading normalises once,
// then nothing changes), and nothing reads out of bounds on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "externals/qmapi/provider/folderstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velun::mapiprovider;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = formatMessageFile(parseMessageFile(input));
  const std::string twice = formatMessageFile(parseMessageFile(once));
  if (once != twice) std::abort();
  for (const std::string& name : parseMessageFile(input).attachments) {
    if (!isValidAttachmentName(name)) std::abort();
  }
  return 0;
}
