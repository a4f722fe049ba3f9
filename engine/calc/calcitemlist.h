// Packed item lists: the byte form of a parameter made of several parts (a list of
// calculations, field specifications or names).
//
//   offset 0   1 byte    number of items (0 to 255)
//   offset 1   ...       the items, one after another
//
// Item (multi-byte numbers big-endian):
//   kind    1 byte     bit 7 clear: the item kind (0..127), a 1-byte length follows;
//                      bit 7 set: the kind is the low 7 bits, a 2-byte length follows
//   length  1 or 2     number of data bytes
//   prefix  0 or 1     only for the first item of a list read with the prefix option:
//                      one byte before the data, not counted in the length
//   data    length
//
// Reading is defensive: a count or length that does not fit the string ends the walk
// or shortens the item, without an error. Writing never wraps the count past 255 nor
// cuts a length past 65535: such an append or replace is refused (itemListFull,
// itemTooLong) and the list stays as it was.
//
// Raw-text parameter (inside a calculation, after the functions 87 to 90 and 100): a
// count byte, then per part one byte, a length byte and that many text bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"

inline constexpr std::uint8_t itemLongLength = 0x80;   // kind bit: a 2-byte length follows
inline constexpr std::uint8_t itemKindMask = 0x7f;
inline constexpr std::int32_t itemShortLimit = 255;    // longest 1-byte length
inline constexpr std::int32_t itemLongLimit = 65535;   // longest 2-byte length
inline constexpr std::int32_t itemCountLimit = 255;
inline constexpr std::int32_t itemSingleTextLimit = 250;

// Item kinds written by the compiler (beside the parameter kinds 0, 1, 2 and 28).
inline constexpr std::uint8_t itemFieldSpec = 12;
inline constexpr std::uint8_t itemTypedParam = 13;
inline constexpr std::uint8_t itemAttributePair = 44;

// Refusals of the writers ("Invalid parameter after '/'" is not one of them: these are
// the list's own limits).
inline constexpr errnum itemListFull = 8132;   // a 256th item
inline constexpr errnum itemTooLong = 8132;    // an item of more than 65535 bytes

struct itemFound {
  std::uint8_t kind = 0;
  std::int32_t offset = 0;  // of the data
  std::int32_t length = 0;
  std::int32_t headerOffset = 0;
  bool longHeader = false;
};

namespace itemList {

// The first byte; 0 for a missing or empty string.
int count(const std::uint8_t* data, std::int32_t length);
// Item n (1 <= n <= count): true with its kind, data offset and length; otherwise
// false with offset and length 0.
bool find(int n, const std::uint8_t* data, std::int32_t length, itemFound& out,
          bool prefix = false);
// Appends an item (an empty list first gets its count byte 0); itemListFull or
// itemTooLong without a change.
[[nodiscard]] errnum append(std::uint8_t kind, const std::uint8_t* data, std::int32_t length,
                            std::vector<std::uint8_t>& list);
// Replaces item n's header and data; the 2-byte length form is used when the new
// length exceeds 255 or the old item already had it. A kind-12 item whose data is a
// literal name (first byte 25) gets its name length (second byte) set. 822 when item
// n does not exist, itemTooLong for more than 65535 bytes.
[[nodiscard]] errnum replace(int n, std::uint8_t kind, const std::uint8_t* data,
                             std::int32_t length, std::vector<std::uint8_t>& list,
                             bool prefix = false);
// Removes item n; false when it does not exist.
bool remove(int n, std::vector<std::uint8_t>& list, bool prefix = false);
// The length of a raw-text parameter starting at `position` (its count byte): 1 plus,
// for each part that lies before `end`, its length byte plus 2.
std::int32_t rawLength(const std::uint8_t* data, std::int32_t position, std::int32_t end);
// Attribute pair data (item kind 44): two 16-bit numbers and a text; a non-empty text
// makes the second number count as 0. False when fewer than 4 bytes.
bool decodeAttributePair(const std::uint8_t* data, std::int32_t length, int& first,
                         int& second, std::string& text);
// A list of one kind-13 item holding a, b and the text (at most 250 bytes; longer
// text is refused with itemTooLong).
[[nodiscard]] errnum makeSingle(std::uint8_t a, std::uint8_t b, const std::uint8_t* text,
                                std::int32_t length, std::vector<std::uint8_t>& list);

}  // namespace itemList
