// A number as decimal text. (std::to_string would export libstdc++'s formatting
// templates from the plug-in, which must export nothing but its entry and its table.)
#pragma once

#include <cstdio>
#include <string>

namespace velun::qhttp {

inline std::string decimal(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

}  // namespace velun::qhttp
