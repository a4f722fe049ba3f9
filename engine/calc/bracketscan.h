// Finding where a bracket of calculation text closes: brackets inside a quoted text
// (' or ") do not count.
#pragma once

#include <cstdint>

namespace calcscan {

// Where a scan for the closing bracket ended.
struct closeFound {
  std::int32_t close = -1;  // the position of the matching ")"; -1 when there is none
  bool inQuote = false;     // without one: the text ended inside a quoted text
};

// The ")" matching the "(" at `open` in text[open, end). Precondition: open < end and
// text[open] is "(".
[[nodiscard]] inline closeFound matchingClose(const std::uint8_t* text, std::int32_t open, std::int32_t end) {
  closeFound found;
  int depth = 1;
  std::uint8_t quote = 0;
  for (std::int32_t i = open + 1; i < end; ++i) {
    const std::uint8_t c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      found.close = i;
      return found;
    }
  }
  found.inQuote = quote != 0;
  return found;
}

}  // namespace calcscan
