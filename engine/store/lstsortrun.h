// The one sorting algorithm of the engine's in-memory sorts: list lines (lstsort.cpp)
// and the entries of a sorted search result (dmresult.cpp) run the same partitioning
// and insertion steps with the same comparisons, so equal inputs give equal orders.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/base/errors.h"
#include "engine/base/ossvc.h"
#include "engine/base/stubs.h"

namespace lstsortrun {

// Partitioning keeps at most this many pending segments: the shorter part is always
// processed first, so the stack never holds more than log2(count) of them.
constexpr int sortStackDepth = 30;
// Segments of at most this many lines are left to the insertion pass.
constexpr std::int32_t sortInsertionRun = 10;
// Every so many comparison steps the break poll is asked.
constexpr int sortPollEvery = 64;
constexpr int sortProgressFrom = 500;
constexpr int sortProgressDivisor = 100;
constexpr std::int32_t sortPollTicks = 20;

}  // namespace lstsortrun

// The one sorting algorithm. Access gives, over positions 1..count:
//   cmp(i, j)       key at i against key at j: 1, 0, -1
//   setpivot(i)     the pivot becomes the key at i (as it is now)
//   cmppivot(i)     key at i against the pivot
//   exchange(i, j)  the lines (or entries) at i and j change places
//   rotate(s, p)    the line at p moves to s (s < p), s..p-1 move up by one
// Answers 0, or 3 when the user break poll says so.
template <class Access>
[[nodiscard]] errnum runlistsort(Access& a, std::int32_t count, bool poll) {
  std::uint16_t steps = 0;
  bool broken = false;
  auto step = [&]() {
    ++steps;
    if (steps % lstsortrun::sortPollEvery == 0) {
      if (steps > lstsortrun::sortProgressFrom) {
        if (workingMessageIsOpen()) workingMessageProgress(steps / lstsortrun::sortProgressDivisor, 0);
        steps = static_cast<std::uint16_t>(steps % lstsortrun::sortProgressDivisor);
      }
      if (pollUserBreak(poll, lstsortrun::sortPollTicks, 0)) broken = true;
    }
  };
  struct segment {
    std::int32_t lo, hi;
  };
  segment stack[lstsortrun::sortStackDepth];
  int depth = 0;
  stack[depth++] = {1, count};
  while (depth > 0 && !broken) {
    segment s = stack[--depth];
    std::int32_t lo = s.lo, hi = s.hi;
    while (lo + lstsortrun::sortInsertionRun - 1 < hi && !broken) {
      const std::int32_t q = (hi - lo) / 4;
      std::int32_t pa = lo + q, pb = lo + 2 * q;
      const std::int32_t pc = lo + 3 * q;
      step();
      if (a.cmp(pa, pb) > 0) std::swap(pa, pb);
      std::int32_t pivot;
      step();
      if (a.cmp(pc, pa) < 0) {
        pivot = pa;
      } else {
        step();
        pivot = a.cmp(pc, pb) < 0 ? pc : pb;
      }
      a.setpivot(pivot);
      std::int32_t i = lo, j = hi;
      for (;;) {
        while (i <= hi) {
          step();
          if (a.cmppivot(i) >= 0) break;
          ++i;
        }
        while (j >= lo) {
          step();
          if (a.cmppivot(j) <= 0) break;
          --j;
        }
        if (j < i) break;
        if (i != j) a.exchange(i, j);
        ++i;
        --j;
        if (j < i) break;
      }
      if (broken) break;
      // The longer part waits on the stack; the shorter one is processed next.
      if (j - lo < hi - i) {
        if (depth < lstsortrun::sortStackDepth) stack[depth++] = {i, hi};
        hi = j;
      } else {
        if (depth < lstsortrun::sortStackDepth) stack[depth++] = {lo, j};
        lo = i;
      }
    }
  }
  if (broken) return stUserBreak;
  // Straight insertion finishes the order.
  for (std::int32_t p = 2; p <= count && !broken; ++p) {
    a.setpivot(p);
    std::int32_t s = p;
    while (s > 1) {
      step();
      if (a.cmppivot(s - 1) <= 0) break;
      --s;
    }
    if (s < p) a.rotate(s, p);
  }
  return broken ? stUserBreak : errnum{0};
}
