// Connections between file classes as a data file stores them.
//
// A class (slot) may be connected to up to 12 other classes: each of its records
// holds, as system value k + 1 (k = 1..12), the sequence number of the record of the
// k-th connected class it belongs to (a grade names its pupil's record), 0 for none.
// The slot header holds per connection the number of the connected slot (dmformat.h,
// shConnections), -1 while it is to be resolved by name; the k-th connected class's
// name is the k-th name string of the slot's stored definition (fmtdef::namestring).
// A slot made from a definition with connected class names starts with -1 entries and
// one index per connection value (system value k + 1, then the sequence number).
#pragma once

#include <string>
#include <vector>

#include <cstdint>

// The connected class names of a stored definition (at most 12, in connection order);
// none for a definition that cannot be read.
std::vector<std::string> connectedClassNames(const std::vector<std::uint8_t>& definition);
