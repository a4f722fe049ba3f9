// dmreach: rough estimates of how many records of a file a comparison reaches, from
// the file's record count and its indexes alone (no statistics of the values are
// kept). A search plan orders its files by them (dmjoinorder.h), and both a plan and
// the single-file cursor choose the index to scan a file by with them (dmranges.h
// chooseindex), so that neither choice depends on the order the conditions are
// written in.
//
// The share of a file's records that a comparison with one value keeps:
//
// | comparison                          | share                                  |
// |-------------------------------------|----------------------------------------|
// | = on a field a unique index keys    | one record                             |
// | = on a yes/no field                 | 1/2 (the field holds one of two values) |
// | = on any other field                | 1/10                                   |
// | IS NULL, LIKE, begins with          | 1/10                                   |
// | <, <=, >, >=, contains              | 1/3                                    |
// | any other                           | 9/10                                   |
//
// An equality of two files' fields reaches one record of a file whose field a unique
// index keys; else, when the other file's field is unique, the file's records divided
// by the other's; else the larger file's records divided by the smaller's.
//
// Pure computation over the slots' counts; not thread-safe.
#pragma once

#include "engine/store/dmcond.h"

class dmslot;

namespace dmreach {

// Whether the file has a unique index whose key is the field alone.
bool uniquefield(dmslot& slot, int field);
// The share of `records` records that comparison c with one value keeps (the table
// above); unique: c's field is keyed by a unique index.
double constantshare(const condnode& c, bool unique, double records);
// The records of the file that comparison c of its field with one value known before
// the scan (a constant, a parameter) reaches.
double constantreach(dmslot& slot, const condnode& c);
// The records of file a that one value of b's field reaches through an equality of
// a's fieldA with it (at least one).
double equalityreach(dmslot& a, int fieldA, dmslot& b, int fieldB);

}  // namespace dmreach
