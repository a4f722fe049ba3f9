// Lists of names the notation answers with: the names of engine items and the names a
// library holds of one kind. Both are lists of kind 2 (a text and a 32-bit value per
// line) that the value receives and owns.
#pragma once

#include <cstdint>

class fval;
class tqappfile;

namespace notation {

// One line per engine item number first..last whose item name is not empty: the name
// and the number. Raises the list layer's error when the list cannot be made.
void itemNamesList(std::int32_t first, std::int32_t last, fval& out);

// For an open library the names its name iteration gives for `kind`, one line each
// with value 0 (that iteration is not carried by this system: the stub error); for
// anything else an empty list.
void libraryNamesList(const tqappfile* library, std::int32_t kind, fval& out);

}  // namespace notation
