/*
 * Caches the network time-out in milliseconds, so that later queries need no look-up in the
 * settings store.
 */
#include "externals/common/netsettings.h"

#include "platform/settings/settings.h"

namespace velun::ext {

namespace {

constexpr int kMaxTimeoutSeconds = 86400;

bool loaded = false;
int timeoutMs = kDefaultNetworkTimeoutSeconds * 1000;

int readTimeoutSeconds() {
  const std::int64_t v = velun::settings::store().getInt("Externals", "NetworkTimeout",
                                                          kDefaultNetworkTimeoutSeconds);
  // Checked before narrowing to int; the upper bound also keeps the milliseconds at most
  // 86,400,000, which fits.
  if (v < 1 || v > kMaxTimeoutSeconds) return kDefaultNetworkTimeoutSeconds;
  return static_cast<int>(v);
}

}  // namespace

void reloadNetSettings() {
  timeoutMs = readTimeoutSeconds() * 1000;
  loaded = true;
}

int networkTimeoutMs() {
  if (!loaded) reloadNetSettings();
  return timeoutMs;
}

void setNetworkTimeoutMsForTesting(int ms) {
  timeoutMs = ms < 1 ? 1 : ms;
  // Otherwise a first networkTimeoutMs() would load the stored value over this one.
  loaded = true;
}

}  // namespace velun::ext
