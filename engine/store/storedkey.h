// Key bytes of a stored field: one field as a record image holds it, written in the
// form of the storage code a key segment asks for. Both key builders use it, the
// record buffer's (crb::columnkey) and the slot layer's (keys of stored records), so
// that a record gives the same key whichever of them builds it.
//
// A field in another code than the segment's is decoded and written in the
// segment's code through the storage codec (codec.h): a compact integer (code 7,
// code 17, the integer 1 without data) for an integer segment, a date-only or
// time-only value (code 8 or 9) for a date-time segment. Null is not present in any
// code.
#pragma once

#include <cstdint>

// One field as a record image holds it (recimage.h): its storage code (0 for a run of
// default, empty or null columns and for a column without a field, the end marker),
// its form, and the data bytes of the fixed and length-prefixed forms.
struct storedfield {
  int code = 0;
  int form = 0;
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
};

// Writes a stored field in the form of `code`, as index keys take it: an optional
// presence byte (1 a value, 0 null), then the bytes, all cut to `capacity` (the
// presence byte included); out null: only the length. Then:
// - a field of that very code (or variable bytes for a variable code): its bytes;
// - a field in another code: decoded and written in `code` (valueToStorage);
// - empty: zero bytes of the code's width; null: the same with presence byte 0;
//   default (a default header, a run of defaults, no field): null when nullDefault
//   (the column's default is null), else empty.
// False, with nothing written, for a field stored outside the record or a live list:
// the caller reads the value and writes it with valueToStorage.
[[nodiscard]] bool storedFieldToStorage(const storedfield& field, bool nullDefault, int code,
                                        bool presence, std::int32_t capacity,
                                        std::uint8_t* out, std::int32_t& length);

// The integer a field of an integer code holds (codes 4, 6, 7, 17 in their fixed
// form, and the integer 1 without data); false for any other field.
[[nodiscard]] bool storedInteger(const storedfield& field, std::int32_t& value);

// The quick case of storedFieldToStorage without a presence byte: a field stored in
// `code` itself (its bytes), a compact integer for an integer or sequence segment
// (its four bytes), or a date-only or time-only value in its fixed form (code 8 or 9)
// for a date-time segment (the eight bytes the codec writes for its parts), cut to
// `capacity`, into out. False, with nothing written, for any other field (the caller
// converts it).
[[nodiscard]] bool storedKeyBytes(const storedfield& field, int code, int capacity, std::uint8_t* out,
                                  int& length);
