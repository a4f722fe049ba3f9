/*
 * Decides whether a name can stand bare in a notation and otherwise wraps it in quotes. quoteName
 * leaves plain names alone and passes the rest to quotedName, which prefers the ordinary quote and
 * turns to the strict one when the ordinary would be misread.
 */
#include "engine/calc/notationquote.h"

#include <cstddef>
#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"

namespace notation {

namespace {

constexpr char quoteFallback[] = "//";
// After the quote: a quote that closes only at quote + this byte.
constexpr char strictMark = 31;

bool isNameCharacter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128 || (c >= '0' && c <= '9') ||
         c == '#' || c == '$' || c == '%' || c == '?' || c == '_';
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Whether `quote` + text + `quote` reads back as text: the first closing quote found
// after the opening one is the last one.
bool closesAtTheEnd(std::string_view text, const std::string& quote) {
  // With the quote // and the text a/ the joined string is a///, where the quote is found at 1 and
  // not at 2, so the ordinary quote will not do.
  const std::string inside = std::string(text) + quote;
  return inside.find(quote) == text.size();
}

}  // namespace

bool isPlainName(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return false;
  const auto first = static_cast<std::uint8_t>(text[0]);
  // Both kinds pass isNameCharacter below, so the first character needs its own test.
  if (first == '$' || isDigit(first)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == ' ') {
      if (i == 0 || i + 1 == n) return false;
      continue;
    }
    if (!isNameCharacter(c)) return false;
  }
  return true;
}

std::string notationQuote() {
  const shortstr& q = separators().dateSeparators;
  if (q.length() == 0) return quoteFallback;
  return std::string(reinterpret_cast<const char*>(q.data()), static_cast<std::size_t>(q.length()));
}

std::string quotedName(std::string_view text) {
  const std::string quote = notationQuote();
  // Behind an ordinary quote a leading byte 31 would read as part of a strict opening quote.
  const bool beginsStrict = !text.empty() && text[0] == strictMark;
  if (!beginsStrict && closesAtTheEnd(text, quote)) return quote + std::string(text) + quote;
  const std::string strict = quote + strictMark;
  return strict + std::string(text) + strict;
}

void quoteName(std::string& text) {
  if (isPlainName(text)) return;
  text = quotedName(text);
}

}  // namespace notation
