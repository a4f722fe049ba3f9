// Sorting the entries of a search result with the engine's one in-memory sort
// (lstsortrun.h): positions 1..n of an order vector (entry numbers) are arranged by a
// three-way comparison of the entries they name.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/lstsortrun.h"

template <class Cmp>
[[nodiscard]] errnum runEntrySort(std::vector<std::int32_t>& order, Cmp&& cmp, bool poll) {
  struct access {
    std::vector<std::int32_t>& order;
    Cmp& compare;
    std::int32_t pivot = 0;
    std::int32_t at(std::int32_t i) const { return order[static_cast<std::size_t>(i - 1)]; }
    int cmp(std::int32_t i, std::int32_t j) { return compare(at(i), at(j)); }
    void setpivot(std::int32_t i) { pivot = at(i); }
    int cmppivot(std::int32_t i) { return compare(at(i), pivot); }
    void exchange(std::int32_t i, std::int32_t j) {
      std::swap(order[static_cast<std::size_t>(i - 1)], order[static_cast<std::size_t>(j - 1)]);
    }
    void rotate(std::int32_t s, std::int32_t p) {
      const std::int32_t moving = at(p);
      for (std::int32_t k = p; k > s; --k)
        order[static_cast<std::size_t>(k - 1)] = order[static_cast<std::size_t>(k - 2)];
      order[static_cast<std::size_t>(s - 1)] = moving;
    }
  } a{order, cmp};
  return runlistsort(a, static_cast<std::int32_t>(order.size()), poll);
}
