/*
 * Matches text against LIKE patterns byte by byte. likeCompilePattern first turns the wildcards
 * into one-byte codes, and both likeMatch and likePrefix work on that compiled form, so they agree
 * on which characters an escape has made literal. likeMatch settles the empty-pattern and
 * empty-text rules itself before handing over to the matching loop.
 */
#include "engine/store/dmlike.h"

#include <cstddef>

std::string likeCompilePattern(std::string_view pattern, char escape) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape drops out before an ordinary character too; as the last character it has nothing
    // to escape and stays literal.
    if (escape != 0 && c == escape && i + 1 < pattern.size()) {
      out.push_back(pattern[++i]);
    } else if (c == '%') {
      out.push_back(likeAnyRun);
    } else if (c == '_') {
      out.push_back(likeAnyOne);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Classic two-pointer matcher with one back-track point: the last '%' seen. Each '%'
// moves the back-track point forward, so the work is bounded by pattern x text.
bool matchCompiled(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == likeAnyRun) {
      starP = ++pi;
      starT = ti;
    } else if (pi < p.size() && (p[pi] == likeAnyOne || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (starP != std::string_view::npos) {
      // Let the last '%' swallow one more character and retry: "%ab" on "aab" fails at the second
      // 'a', restarts at text index 1 and matches.
      pi = starP;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == likeAnyRun) ++pi;
  return pi == p.size();
}

}  // namespace

bool likeMatch(std::string_view pattern, std::string_view text, char escape) {
  const std::string p = likeCompilePattern(pattern, escape);
  if (p.empty()) return false;
  if (p.size() == 1 && p[0] == likeAnyRun) return true;
  // Needed because matchCompiled would accept "%%" against empty text.
  if (text.empty()) return false;
  return matchCompiled(p, text);
}

std::string likePrefix(std::string_view pattern, char escape) {
  const std::string p = likeCompilePattern(pattern, escape);
  std::string out;
  for (char c : p) {
    if (c == likeAnyRun || c == likeAnyOne) break;
    out.push_back(c);
  }
  return out;
}
