// Keyword=value lists: connection strings and the installer's attribute lists.
//
// parseKeyValueList reads at most 100 pairs:
// - semicolon mode (connection strings): the text ends at its first NUL; each segment
//   runs to the next ";" (or the end, which makes it the last);
// - otherwise (the installer's form): NUL-terminated keyword=value strings ended by an
//   empty string.
// A segment's first "=" splits it into keyword and value, neither trimmed; a segment
// without "=" ends the parse. lookupKeyValue finds the first pair whose keyword equals
// the given one without regard to (ASCII) case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t keyValueLimit = 100;

struct keyValue {
  std::string key;
  std::string value;
};

std::vector<keyValue> parseKeyValueList(std::string_view text, bool semicolonMode);
std::optional<std::string> lookupKeyValue(const std::vector<keyValue>& list, std::string_view key);
