// Size limits of QHTTP, from the settings store (platform/settings), section
// [Externals], in bytes:
//
//     [Externals]
//     HTTPMaxResponseSize=67108864   ; a page HTTPPage collects (default 64 MiB)
//     HTTPMaxRequestSize=1048576     ; a request HTTPRead collects (default 1 MiB)
//
// Values outside 1024 to 1 GiB fall back to the default. Read once, on first use;
// reloadHttpSettings() reads them again. A message that grows past its limit is
// reported (1175) and not returned.
#pragma once

#include <cstdint>

namespace velun::qhttp {

constexpr std::uint64_t kDefaultMaxResponseSize = 64ull << 20;
constexpr std::uint64_t kDefaultMaxRequestSize = 1ull << 20;

std::uint64_t maxResponseSize();
std::uint64_t maxRequestSize();
void reloadHttpSettings();

}  // namespace velun::qhttp
