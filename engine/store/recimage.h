// Record image: the packed, self-describing byte form of one row. Every record of a
// file class, every line of an engine list and every row held in a record buffer
// (crb.h) is one. This header holds the grammar and the checks on raw bytes; the
// record buffer reads and writes columns through them.
//
// Image of length L (the buffer keeps L itself; the memory behind may be larger):
//
//   offset   size   content
//   0        1      P: length of the prefix area (0..255)
//   1        P      prefix: big-endian 32-bit system values; value k at 1 + 4(k-1),
//                   value 1 is the record's sequence number
//   P+1      ...    the fields of columns 1, 2, 3, ... each starting with a header h
//   ...      1      end marker (0xE0); columns from here on have no field
//
// The minimal image is 00 E0.
//
// Field header h: storage code t = h & 0x1F, form f = h >> 5.
//
//   t = 0, f = 0..2   default run: the next byte c (1..255) counts columns; the
//                     header stands for c consecutive columns, all of form f
//                     (0 default, 1 empty, 2 null)                       2 bytes
//   t = 0, f = 3..7   end marker, written as 0xE0                        1 byte
//   t != 0, f = 0     the default of the column's type                   1 byte
//           f = 1     empty value                                        1 byte
//           f = 2     null                                               1 byte
//           f = 3     fixed width: storageWidth(t) data bytes            1 + width
//           f = 4     length-prefixed: byte b; b <= 253: n = b;
//                     b = 254: BE16 n follows; b = 255: BE32 n follows;
//                     then n data bytes                          2+n, 4+n or 6+n
//           f = 5     stored outside the record: 4-byte packed record
//                     pointer to the value's chunk chain                 5 bytes
//           f = 6     the integer 1                                      1 byte
//           f = 7     live list: byte 0, then a native pointer to an engine
//                     list held in memory                                6 bytes
//
// Columns never overlap: the columns of a default run all refer to the run's header;
// every column after the end marker refers to the end marker.
//
// Trust. An image read from a data file, from a list image or from a stored value is
// untrusted input: validateImage() walks it once and refuses (damaged-record error,
// errBadPointer 1010) any field whose length runs past the image, a default run whose
// count is 0 or whose count byte is missing, an image without an end marker inside
// its length, and the live-list form. Only images that a record buffer built in memory
// itself may hold live lists (the pointer form); even then a pointer is used only
// when the liveness registry still knows the list (lsttype::isValid).
//
// Decision on the live-list form: the pointer occupies 8 bytes on a 64-bit host, so
// a form-7 field is 1 + 1 + sizeof(void*) bytes here; it never leaves the process
// (a list or record that is stored first turns every such field into its stored
// form), so the width is free to follow the host.
//
// Pure functions on bytes; no state.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"

inline constexpr std::uint8_t imageEndMarker = 0xE0;
inline constexpr int imageMinimalLength = 2;
inline constexpr int imageMaxPrefix = 255;
inline constexpr int imageRunMaxCount = 255;

// Field forms (bits 5-7 of a field header).
enum : int {
  formDefault = 0,
  formEmpty = 1,
  formNull = 2,
  formFixed = 3,
  formVariable = 4,
  formOutside = 5,
  formOne = 6,
  formLiveList = 7,
};

inline constexpr int outsidePointerSize = 4;
inline constexpr int livePointerSize = static_cast<int>(sizeof(void*));
// Data bytes of a form-7 field: the zero byte and the pointer.
inline constexpr int liveListDataSize = 1 + livePointerSize;

// Bits 0-4 of a field header: the storage code; bits 5-7: the form.
inline constexpr int fieldCodeMask = 0x1F;
inline constexpr int fieldFormShift = 5;
constexpr int fieldCode(std::uint8_t h) { return h & fieldCodeMask; }
constexpr int fieldForm(std::uint8_t h) { return h >> fieldFormShift; }
constexpr std::uint8_t fieldHeader(int code, int form) {
  return static_cast<std::uint8_t>((code & fieldCodeMask) | (form << fieldFormShift));
}
// A header with code 0 and form 0..2 opens a default run; 0 and 3..7 is the end.
constexpr bool isRunHeader(std::uint8_t h) { return fieldCode(h) == 0 && fieldForm(h) <= 2; }
constexpr bool isEndHeader(std::uint8_t h) { return fieldCode(h) == 0 && fieldForm(h) >= 3; }

// The length byte of a form-4 field: the length itself up to lengthByteShort, else
// a BE16 (lengthMark16) or BE32 (lengthMark32) length follows.
inline constexpr int lengthByteShort = 253;
inline constexpr std::uint8_t lengthMark16 = 254;
inline constexpr std::uint8_t lengthMark32 = 255;

// Header size of a form-4 field holding n data bytes: 2, 4 or 6 (header included).
int variableHeaderSize(std::int64_t n);
// Writes the header of a form-4 field (code | 0x80 and the length bytes) at out;
// returns its size. Precondition: out has variableHeaderSize(n) bytes.
int writeVariableHeader(int code, std::int64_t n, std::uint8_t* out);

// For the form-4 field whose header is at p, with `avail` bytes readable from p: the
// header size (2, 4 or 6, field header included) and the data length n. False when
// the length bytes themselves lie beyond avail. n may still exceed what is readable:
// the caller checks headerSize + n against its bounds.
bool readFieldLength(const std::uint8_t* p, std::int64_t avail, int& headerSize,
                     std::int64_t& length);

// The whole size of the field at p (header and data): a default run 2, the end
// marker 1, others by form. False when the field does not fit in avail bytes.
bool fieldExtent(const std::uint8_t* p, std::int64_t avail, std::int64_t& size);

// Data bytes that follow the header of a form-3 field of code t.
int fixedDataWidth(int code);

// Checks an untrusted image of `length` bytes (see the header comment). Returns 0 or
// errBadPointer. allowLivePointers is true only for images a record buffer built in
// memory itself.
errnum validateImage(const std::uint8_t* p, std::int64_t length, bool allowLivePointers);

// The length of the image at p up to and including its end marker, for images that
// lie in a larger place (fixed-width list rows); `length` when no end marker is found.
std::int64_t imageExtent(const std::uint8_t* p, std::int64_t length);

// The prefix area of an image: system value k (1-based) or 0 when the prefix is too
// short or the image has no bytes.
std::int32_t imageSystemValue(const std::uint8_t* p, std::int64_t length, int k);
