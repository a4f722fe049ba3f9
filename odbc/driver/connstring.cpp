// Keyword=value lists; see connstring.h.
#include "odbc/driver/connstring.h"

namespace {

// Splits keyword=value lists into pairs, kept in their given order with duplicates, and looks
// keywords up in the result. Both list forms run through one loop and differ only in what ends a
// segment.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<keyValue> parseKeyValueList(std::string_view text, bool semicolonMode) {
  std::vector<keyValue> out;
  if (semicolonMode) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
  }
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] != '\0' && out.size() < keyValueLimit) {
    std::size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    bool last = false;
    if (semicolonMode) {
      const std::size_t semi = text.find(';', pos);
      if (semi != std::string_view::npos && semi < end) {
        end = semi;
      } else {
        last = true;
      }
    }
    const std::string_view segment = text.substr(pos, end - pos);
    const std::size_t eq = segment.find('=');
    // An empty segment ends the parse too: "A=1;;B=2" yields only A.
    if (eq == std::string_view::npos) break;
    // Later "=" signs stay in the value: "A=b=c" gives the value "b=c".
    out.push_back({std::string(segment.substr(0, eq)), std::string(segment.substr(eq + 1))});
    if (last) break;
    // May lie one past the end of the text; the loop's size test comes first and stops there.
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> lookupKeyValue(const std::vector<keyValue>& list, std::string_view key) {
  for (const keyValue& kv : list)
    if (sameKey(kv.key, key)) return kv.value;
  return std::nullopt;
}
