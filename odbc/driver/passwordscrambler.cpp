// Scrambled passwords; see passwordscrambler.h.
#include "odbc/driver/passwordscrambler.h"

#include <cstdint>

#include "engine/base/config.h"
#include "engine/base/shortstr.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr int noDigit = -1;

// Accepts upper-case digits too, although scramblePassword writes lower case. The failure value -1
// lies outside the digit range 0 to 15.
int digitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return noDigit;
}

}  // namespace

// With key bytes 01 02, the password bytes 61 62 63 become 62 64 64, written "626464": the third
// byte meets the first key byte again.
std::string scramblePassword(std::string_view password, std::string_view key) {
  std::string out;
  if (key.empty()) return out;
  out.reserve(password.size() * 2);
  std::size_t k = 0;
  for (const char b : password) {
    // Both bytes go through uint8_t because char may be signed. The outer cast keeps the low 8
    // bits, so FF plus 02 gives 01.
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
    // One bad digit discards the bytes already decoded, so a caller never gets part of a password.
    if (high == noDigit || low == noDigit) return std::string();
    const auto sum = static_cast<unsigned>((high << 4) | low);
    // The unsigned subtraction wraps just as the addition did: 01 minus 02 gives FF again.
    const auto c = static_cast<std::uint8_t>(sum - static_cast<std::uint8_t>(key[k]));
    k = (k + 1) % key.size();
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string scrambleKey() {
  char buffer[64] = {};
  std::uint16_t type = regSz;
  const shortstr section(255, scrambleKeySection, csAnsi);
  const shortstr name(255, scrambleKeyName, csAnsi);
  const std::int32_t n = configStore::regRead(section, name, type, buffer, sizeof buffer, false);
  // Guarantees an end for the string_view below, which measures the text up to its first zero
  // byte.
  buffer[sizeof buffer - 1] = '\0';
  const std::string_view key(buffer);
  // An overlong key is replaced by the default, not cut to the limit. The 64-byte buffer leaves
  // room to see that a key passes 15 characters.
  if (n <= 0 || type != regSz || key.empty() || key.size() > scrambleKeyLimit)
    return std::string(defaultScrambleKey);
  return std::string(key);
}

std::string scramblePassword(std::string_view password) {
  return scramblePassword(password, scrambleKey());
}

std::string unscramblePassword(std::string_view stored) {
  return unscramblePassword(stored, scrambleKey());
}

std::string storedPasswordForm(std::string_view password) {
  return storedPasswordMark + scramblePassword(password);
}

std::string plainPassword(std::string_view value) {
  // The first character alone decides. Marked text that fails to decode gives an empty password,
  // not the text itself.
  if (!value.empty() && value.front() == storedPasswordMark) return unscramblePassword(value.substr(1));
  return std::string(value);
}
