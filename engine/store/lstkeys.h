// lstkey: a key (dmkey.h) over the columns of an engine list, and building the key of
// one list line. List keys have room for 5120 bytes and segments without presence
// bytes; a column's storage code comes from its type (a character column of subtype 1
// compares in the national order). The collation table is the list's sort table, else
// the rank table of the localisation data, else none (byte order).
//
// Calculated segments (dmkey::addcalcsegment, a calculation's value as the key part)
// are evaluated with the line made the list's current line and the row that field
// access sees (lstrowref.h). A sort spec's field given as a calculation (a parameter
// record, params.h) becomes such a segment: its value is stored in the type the
// calculation asks for, else in the type of its value for line 1 (character and date
// keep theirs, anything else sorts as a floating number).
#pragma once

#include <cstdint>

#include "engine/store/dmkey.h"

class lsttype;
struct sortspec;

class lstkey : public dmkey {
 public:
  // No segments yet (dmkey::forlist with column 0).
  explicit lstkey(const lsttype& list);
  // One segment for column 1..400 of the list (dmkey::forlist); none for another.
  lstkey(lsttype& list, int column, bool casefolded, bool descending);
  // A segment per sort field (dmkey::forsort): the list column that the field's
  // reference names, with the field's case and descending options.
  lstkey(lsttype& list, const sortspec& spec);

  // One more segment for a list column 1..400; the new segment count, 0 when refused.
  int addlistcolumn(lsttype& list, int column, bool casefolded, bool descending);
};

// The option bytes of a sort field that the list sort reads.
inline constexpr int sortFlagDescending = 0;
inline constexpr int sortFlagCaseFolded = 1;

// The collation table list keys use for the list.
const std::uint8_t* listSortTable(const lsttype& list) noexcept;

// Whether the key has a calculated segment.
bool hascalcsegment(const dmkey& key) noexcept;

// Builds the key of list line `line` into out (key.total() bytes). The line is loaded
// for reading (a line loaded for update is written back first); with calculated
// segments it is the current line while they are evaluated.
void buildfromline(const dmkey& key, lsttype& list, std::int32_t line, std::uint8_t* out,
                   bool firstOnly = false, bool allButLast = false);
