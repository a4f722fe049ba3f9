#include "externals/common/netsettings.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace velun::ext {

namespace {

constexpr int kMaxTimeoutSeconds = 86400;
// The settings file is small; a line longer than this is not a setting of ours.
constexpr std::size_t kMaxLine = 4096;
constexpr int kMaxLines = 100000;

bool loaded = false;
int timeoutMs = kDefaultNetworkTimeoutSeconds * 1000;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int readTimeoutSeconds() {
  std::ifstream in(settingsFolder() + "/settings.ini");
  if (!in) return kDefaultNetworkTimeoutSeconds;
  std::string line;
  bool inSection = false;
  int result = kDefaultNetworkTimeoutSeconds;
  for (int count = 0; count < kMaxLines && std::getline(in, line); ++count) {
    if (line.size() > kMaxLine) continue;
    const std::string_view s = trim(line);
    if (s.empty() || s.front() == ';' || s.front() == '#') continue;
    if (s.front() == '[') {
      const std::size_t close = s.find(']');
      inSection = close != std::string_view::npos && equalsNoCase(trim(s.substr(1, close - 1)), "Externals");
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(s.substr(0, eq)), "NetworkTimeout")) continue;
    const std::string value(trim(s.substr(eq + 1)));
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (end != value.c_str() && *end == 0 && v >= 1 && v <= kMaxTimeoutSeconds) {
      result = static_cast<int>(v);
    } else {
      result = kDefaultNetworkTimeoutSeconds;
    }
  }
  return result;
}

}  // namespace

std::string settingsFolder() {
  if (const char* dir = std::getenv("VELUN_CONFIG_DIR"); dir != nullptr && *dir != 0) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != 0) {
    return std::string(xdg) + "/velun";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/velun";
}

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
  loaded = true;
}

}  // namespace velun::ext
