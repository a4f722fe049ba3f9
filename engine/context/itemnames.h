// Engine item names and data-type names.
//
// Item n (1..1767) is text 31000 + n of the string table: an optional prefix ending in
// "~" (dropped), then fields separated by ":": the name, the numeric code (decimal
// digits with an optional "-"), the value text, possibly more. Items above 1767 belong
// to external components, of which the driver has none: they are empty. The driver's
// string table holds no item texts of the engine (its texts from 31001 on are its
// own), so in the driver these look-ups see the driver's texts or nothing.
//
// Data-type names are texts 22100 + t (t 0..50): the name, then the subtypes, each
// ended by "$"; a part before "$$" is a prefix that the stripping form removes. The
// driver's table holds none of them either.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

inline constexpr int itemCount = 1767;
inline constexpr int itemTextBase = 31000;
inline constexpr int typeNameBase = 22100;
inline constexpr int typeNameLast = 50;

namespace itemNames {
// Text 31000 + n without its "~" prefix (empty for n outside 1..1767).
void text(int n, shortstr& out);
// The text before the first ":".
void name(int n, shortstr& out);
// The number after the first ":" (0 without ":", -999 for an empty text).
std::int32_t code(int n);
// The third field (between the second and third ":"; empty without a second ":").
void valueText(int n, shortstr& out);
bool findByCode(int low, int high, std::int32_t code, int& n);
bool findByValueText(int low, int high, const shortstr& text, int& n);
// The first item 1..1767 whose name equals the name ignoring case.
bool find(const shortstr& name, int& n);
// The next item after n whose name equals (exact) or begins with the name.
bool findNext(const shortstr& name, int& n, bool exact);
bool exists(int n);
int next(int n);
void trimmedText(int n, shortstr& out);
}  // namespace itemNames

// Text 22100 + t in set 3; with strip cut after "$$"; then cut before the first "$".
void typeName(int type, shortstr& out, bool strip);

// Walks the listed types and their subtypes in the engine's order.
class typeIter {
 public:
  // The next subtype of the current type, else the next type (with listedOnly, one
  // that is listed) that has a text; false at the end.
  bool next(shortstr& out, bool listedOnly);
  bool isListed() const { return (type_ >= 1 && type_ <= 4) || (type_ >= 10 && type_ <= 29); }
  int type() const { return type_; }
  int subtype() const { return subtype_; }

 private:
  int position_ = -1;  // index into the order
  int type_ = 0;
  int subtype_ = 0;
};

inline bool typeCodeIs20s(int type) { return type >= 20 && type <= 29; }
inline bool typeCodeIsStorable(int type) {
  return (type >= 1 && type <= 4) || (type >= 10 && type <= 15) || (type >= 19 && type <= 21) ||
         (type >= 23 && type <= 29);
}

class memhandle;
// The index-th entry (1-based) of a packed block of (kind, length, data) entries; an
// entry of kind 13 gives its type byte, subtype byte and the rest into the handle.
// False when the index is past the entries (or an entry does not fit the block).
bool typedFieldFromBlock(int& index, const std::uint8_t* block, std::int32_t length,
                         std::uint8_t& subtype, memhandle& out);
