// A field kept with a fixed number of decimal places (an integer field: none)
// compared with a value that has more places. Writing the value in the field's form
// would round it and change the comparison (an integer field "> 2.5" would read as
// "> 3"), so such a comparison is made with the neighbouring values the field holds
// instead, lo and hi (for 2.5 in an integer field: 2 and 3):
//
//   x > v, x >= v    x >= hi
//   x < v, x <= v    x <= lo
//   x = v            x >= hi AND x <= lo   (holds for no value)
//   x <> v           x <= lo OR x >= hi
//
// Fields kept as doubles, texts and dates compare as written.
//
// A value beyond the range such a field holds (2147483648 against an integer field)
// would be cut to the range's end when written in the field's form; it is compared
// with that end instead, in the direction that keeps the comparison's meaning:
//
//   v above the highest h:  x < v, x <= v, x <> v   x <= h   (every value)
//                           x > v, x >= v, x = v    x > h    (no value)
//   v below the lowest l:   x > v, x >= v, x <> v   x >= l
//                           x < v, x <= v, x = v    x < l
#pragma once

#include <optional>

#include "engine/store/dmcond.h"

// The decimal places a storage code (storagecodes.h) keeps a number with: integers 0,
// hundredths 2, BCD and offset numbers their places; none for doubles and for codes
// that hold no number.
std::optional<int> storedDecimals(int code) noexcept;

// One comparison of the field with a value it holds exactly.
struct storableBound {
  condop op = condop::equal;
  double value = 0;
};

// The comparison made of values the field holds: the first bound, and a second one
// joined to it by `join`.
struct storableComparison {
  storableBound first;
  std::optional<storableBound> second;
  conditem join = conditem::andJoin;
};

// The lowest and highest value a storage code keeps a number as, for the codes of
// whole numbers and hundredths; none for others.
struct storableRange {
  double lowest = 0;
  double highest = 0;
};
std::optional<storableRange> storedRange(int code) noexcept;

// The comparison `field op value` for a field kept with `decimals` places, when the
// value has more places than that or lies outside `range`; nullopt when the value fits
// (it is then compared as it is) or op is not one of =, <>, <, <=, >, >=.
std::optional<storableComparison> storableForm(condop op, double value, int decimals,
                                               std::optional<storableRange> range = std::nullopt) noexcept;
