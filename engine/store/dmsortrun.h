// Sorting the entries of a search result: positions 0..n-1 of an order vector are
// arranged by a three-way comparison of the entries they name. Until the list
// layer's sort algorithm is shared, the standard library's sort is used.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/base/errors.h"

template <class Cmp>
[[nodiscard]] errnum runEntrySort(std::vector<std::int32_t>& order, Cmp&& cmp, bool /*poll*/) {
  std::sort(order.begin(), order.end(),
            [&](std::int32_t a, std::int32_t b) { return cmp(a, b) < 0; });
  return 0;
}
