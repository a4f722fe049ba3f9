// Scrambled passwords; see passwordscrambler.h.
#include "odbc/driver/passwordscrambler.h"

#include <cstdint>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr int noDigit = -1;

int digitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return noDigit;
}

}  // namespace

std::string scramblePassword(std::string_view password, std::string_view key) {
  std::string out;
  if (key.empty()) return out;
  out.reserve(password.size() * 2);
  std::size_t k = 0;
  for (const char b : password) {
    const auto c = static_cast<std::uint8_t>(static_cast<unsigned>(static_cast<std::uint8_t>(b)) +
                                             static_cast<std::uint8_t>(key[k]));
    k = (k + 1) % key.size();
    out.push_back(hexDigits[c >> 4]);
    out.push_back(hexDigits[c & 0x0F]);
  }
  return out;
}

std::string unscramblePassword(std::string_view stored, std::string_view key) {
  std::string out;
  if (key.empty() || stored.size() % 2 != 0) return out;
  out.reserve(stored.size() / 2);
  std::size_t k = 0;
  for (std::size_t i = 0; i < stored.size(); i += 2) {
    const int high = digitValue(stored[i]);
    const int low = digitValue(stored[i + 1]);
    if (high == noDigit || low == noDigit) return std::string();
    const auto sum = static_cast<unsigned>((high << 4) | low);
    const auto c = static_cast<std::uint8_t>(sum - static_cast<std::uint8_t>(key[k]));
    k = (k + 1) % key.size();
    out.push_back(static_cast<char>(c));
  }
  return out;
}
