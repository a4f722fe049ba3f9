// The checks of a data file beyond the records and indexes of its classes (which
// dmslot::checkstructure walks): what the header and the structures of the first
// open promise.
//   - the header's free-block count equals the blocks on the free lists (header and
//     segment lists, each block marked free) plus the never-used blocks;
//   - the user-slot chain holds only user-slot blocks (kind 0xFD) and ends;
//   - the sort-order block is one (kind 0xFC) whose table maps 0 to 0 and 1-255 to
//     a permutation of 1-255;
//   - an index's key description (HI5) fits its class: the current format, 1 to 9
//     segments inside the stored bytes, each of a non-zero length on a field of the
//     class (or the sequence number or a system value), adding up to the index's key
//     length.
// Each damage found is described in one line of `problems`; the blocks are read
// straight from disk, so a read-only open serves. The answer is 0 or the error of a
// read that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"

class dmfile;

[[nodiscard]] errnum checkfileheader(dmfile& file, std::vector<std::string>& problems);

// The key description check of one index; `fieldCount` is the number of fields of
// the class (below 0 when unknown: fields are then not checked against it), and
// `keyLength` the index's key length from its header. Empty when sound, else the
// damage.
std::string checkkeydescription(const std::vector<std::uint8_t>& description, int keyLength,
                                int fieldCount);
