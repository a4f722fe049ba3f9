// The driver's reading of connection strings and installer attribute lists: any bytes,
// in both forms, then the keyword look-ups the connection makes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "odbc/driver/connstring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool semicolonMode : {true, false}) {
    const auto pairs = parseKeyValueList(text, semicolonMode);
    if (pairs.size() > keyValueLimit) __builtin_trap();
    for (const char* key : {"Dsn", "DataFilePath", "Username", "Password", "UID", "PWD"})
      (void)lookupKeyValue(pairs, key);
  }
  return 0;
}
