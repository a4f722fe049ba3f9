// Comparisons with values the field holds; see storablebound.h.
#include "odbc/driver/storablebound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/storagecodes.h"

namespace {

// A scaled value this close to a whole number, relative to its size, is that number:
// the decimal text of a value the field holds need not give the exact double, and
// scaling it adds a rounding of its own (together at most one unit in the last place
// of the scaled value). A wider tolerance took 2147483646.5 against an integer field
// for 2147483647.
constexpr double wholeTolerance = 4 * std::numeric_limits<double>::epsilon();

}  // namespace

std::optional<int> storedDecimals(int code) noexcept {
  switch (code) {
    case scInteger:
    case scSequence:
    case scByte:
    case scShortInteger:
    case scOffsetInteger:
      return 0;
    case scHundredths:
      return 2;
    default:
      break;
  }
  if (isBCDCode(code)) return bcdDecimals(code);
  if (isOffsetCode(code)) return offsetDecimals(code);
  return std::nullopt;
}

std::optional<storableRange> storedRange(int code) noexcept {
  switch (code) {
    case scInteger:
    case scSequence:
      return storableRange{-2147483648.0, 2147483647.0};
    case scShortInteger:
      return storableRange{-32767.0, 32767.0};
    case scByte:
      return storableRange{0.0, 255.0};
    case scHundredths:
      return storableRange{-21474836.47, 21474836.47};
    default:
      return std::nullopt;
  }
}

namespace {

// `field op value` for a value beyond the range's end (see storablebound.h).
std::optional<storableComparison> beyondRange(condop op, double value, const storableRange& range) noexcept {
  const bool above = value > range.highest;
  const double end = above ? range.highest : range.lowest;
  const condop every = above ? condop::lessEqual : condop::greaterEqual;
  const condop none = above ? condop::greater : condop::less;
  storableComparison out;
  switch (op) {
    case condop::notEqual:
      out.first = {every, end};
      return out;
    case condop::equal:
      out.first = {none, end};
      return out;
    case condop::less:
    case condop::lessEqual:
      out.first = {above ? every : none, end};
      return out;
    case condop::greater:
    case condop::greaterEqual:
      out.first = {above ? none : every, end};
      return out;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<storableComparison> storableForm(condop op, double value, int decimals,
                                               std::optional<storableRange> range) noexcept {
  if (!std::isfinite(value) || decimals < 0) return std::nullopt;
  if (range.has_value() && (value > range->highest || value < range->lowest)) return beyondRange(op, value, *range);
  const double scale = std::pow(10.0, decimals);
  const double scaled = value * scale;
  if (std::fabs(scaled - std::nearbyint(scaled)) <= wholeTolerance * std::max(1.0, std::fabs(scaled))) {
    return std::nullopt;
  }
  const double lo = std::floor(scaled) / scale;
  const double hi = std::ceil(scaled) / scale;
  storableComparison out;
  switch (op) {
    case condop::greater:
    case condop::greaterEqual:
      out.first = {condop::greaterEqual, hi};
      return out;
    case condop::less:
    case condop::lessEqual:
      out.first = {condop::lessEqual, lo};
      return out;
    case condop::equal:
      out.first = {condop::greaterEqual, hi};
      out.second = storableBound{condop::lessEqual, lo};
      out.join = conditem::andJoin;
      return out;
    case condop::notEqual:
      out.first = {condop::lessEqual, lo};
      out.second = storableBound{condop::greaterEqual, hi};
      out.join = conditem::orJoin;
      return out;
    default:
      return std::nullopt;
  }
}
