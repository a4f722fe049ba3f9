// The independent answers a brute-force filter checks the searches against (the search
// tests and the search benchmark): a comparison's outcome from a three-way result, and
// LIKE as plain recursion over pattern and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/store/dmcond.h"

namespace condbrute {

// -1, 0 or 1 as a is less than, equal to or greater than b.
inline int cmp3(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Whether the comparison op holds for the three-way result r (see cmp3); false for an
// operator that is no comparison.
inline bool holds(condop op, int r) {
  switch (op) {
    case condop::equal: return r == 0;
    case condop::notEqual: return r != 0;
    case condop::less: return r < 0;
    case condop::lessEqual: return r <= 0;
    case condop::greater: return r > 0;
    case condop::greaterEqual: return r >= 0;
    default: return false;
  }
}

// Whether the pattern from p[i] ("%" any run, "_" one character) matches the text
// from t[j].
inline bool likeRef(const std::string& p, std::size_t i, const std::string& t, std::size_t j) {
  if (i == p.size()) return j == t.size();
  if (p[i] == '%') {
    for (std::size_t k = j; k <= t.size(); ++k)
      if (likeRef(p, i + 1, t, k)) return true;
    return false;
  }
  if (j == t.size() || (p[i] != '_' && p[i] != t[j])) return false;
  return likeRef(p, i + 1, t, j + 1);
}

}  // namespace condbrute
