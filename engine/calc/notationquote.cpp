#include "engine/calc/notationquote.h"

#include <cstddef>
#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"

namespace notation {

namespace {

constexpr char quoteFallback[] = "//";

bool isNameCharacter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128 || (c >= '0' && c <= '9') ||
         c == '#' || c == '$' || c == '%' || c == '?' || c == '_';
}

}  // namespace

bool isPlainName(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return true;
  if (text[0] == '$') return false;
  const bool numeric = text[0] >= '0' && text[0] <= '9';
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == ' ') {
      if (i == 0 || i + 1 == n) return false;
      continue;
    }
    if (numeric ? !(c >= '0' && c <= '9') : !isNameCharacter(c)) return false;
  }
  return true;
}

std::string notationQuote() {
  const shortstr& q = separators().dateSeparators;
  if (q.length() == 0) return quoteFallback;
  return std::string(reinterpret_cast<const char*>(q.data()), static_cast<std::size_t>(q.length()));
}

void quoteName(std::string& text) {
  if (isPlainName(text)) return;
  const std::string quote = notationQuote();
  text = quote + text + quote;
}

}  // namespace notation
