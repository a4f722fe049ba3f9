/*
 * Keeps both size limits in memory: the first call of either getter loads the two together, and
 * later calls return the stored numbers.
 */
#include "externals/qhttp/httpsettings.h"

#include "platform/settings/settings.h"

namespace velun::qhttp {

namespace {

constexpr std::int64_t kSmallestLimit = 1024;
constexpr std::int64_t kLargestLimit = 1ll << 30;

bool loaded = false;
std::uint64_t responseLimit = kDefaultMaxResponseSize;
std::uint64_t requestLimit = kDefaultMaxRequestSize;

std::uint64_t readLimit(const char* key, std::uint64_t fallback) {
  const std::int64_t v =
      velun::settings::store().getInt("Externals", key, static_cast<std::int64_t>(fallback));
  // An out-of-range value is replaced, not clamped: 512 gives the default, not 1024. Negative
  // numbers also stop here, before the unsigned cast could make them huge.
  if (v < kSmallestLimit || v > kLargestLimit) return fallback;
  return static_cast<std::uint64_t>(v);
}

void loadOnce() {
  if (!loaded) reloadHttpSettings();
}

}  // namespace

void reloadHttpSettings() {
  responseLimit = readLimit("HTTPMaxResponseSize", kDefaultMaxResponseSize);
  requestLimit = readLimit("HTTPMaxRequestSize", kDefaultMaxRequestSize);
  loaded = true;
}

std::uint64_t maxResponseSize() {
  loadOnce();
  return responseLimit;
}

std::uint64_t maxRequestSize() {
  loadOnce();
  return requestLimit;
}

}  // namespace velun::qhttp
