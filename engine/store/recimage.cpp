/*
 * Writes, measures and walks the fields of a record image held as raw bytes. fieldExtent is the
 * shared step: validateImage and imageExtent skip the prefix, then use it to hop from header to
 * header until the end marker. It relies on readFieldLength for length-prefixed fields, and both
 * take the count of bytes left so that a cut-off length is refused before it is read.
 */
#include "engine/store/recimage.h"

#include "engine/base/byteorder.h"
#include "engine/base/storagecodes.h"

namespace {

// Length bytes of a form-4 field.

}  // namespace

// The limits must match those in writeVariableHeader, since callers reserve room by this result: n
// = 253 gives 2, 254 gives 4, 65536 gives 6.
int variableHeaderSize(std::int64_t n) {
  if (n <= lengthByteShort) return 2;
  if (n <= 0xFFFF) return 4;
  return 6;
}

int writeVariableHeader(int code, std::int64_t n, std::uint8_t* out) {
  out[0] = fieldHeader(code, formVariable);
  if (n <= lengthByteShort) {
    out[1] = static_cast<std::uint8_t>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    out[1] = lengthMark16;
    putBE16(static_cast<std::uint16_t>(n), out + 2);
    return 4;
  }
  out[1] = lengthMark32;
  putBE32(static_cast<std::uint32_t>(n), out + 2);
  return 6;
}

bool readFieldLength(const std::uint8_t* p, std::int64_t avail, int& headerSize,
                     std::int64_t& length) {
  headerSize = 0;
  length = 0;
  if (avail < 2) return false;
  std::uint8_t b = p[1];
  if (b <= lengthByteShort) {
    headerSize = 2;
    length = b;
    return true;
  }
  if (b == lengthMark16) {
    if (avail < 4) return false;
    headerSize = 4;
    length = getBE16(p + 2);
    return true;
  }
  // Only the mark 255 gets this far, so the length takes four bytes.
  if (avail < 6) return false;
  headerSize = 6;
  length = getBE32(p + 2);
  return true;
}

int fixedDataWidth(int code) { return storageWidth(code); }

bool fieldExtent(const std::uint8_t* p, std::int64_t avail, std::int64_t& size) {
  size = 0;
  if (avail < 1) return false;
  std::uint8_t h = p[0];
  // Code 0 is settled here and in the run test below, so the switch sees only real storage codes.
  if (isEndHeader(h)) {
    size = 1;
    return true;
  }
  if (isRunHeader(h)) {
    size = 2;
    return avail >= 2;
  }
  switch (fieldForm(h)) {
    case formFixed:
      size = 1 + fixedDataWidth(fieldCode(h));
      break;
    case formVariable: {
      int hs = 0;
      std::int64_t n = 0;
      if (!readFieldLength(p, avail, hs, n)) return false;
      // Summed in 64 bits because n can be close to 4 GiB; the final comparison with avail then
      // rejects it without wrapping.
      size = hs + n;
      break;
    }
    case formOutside:
      size = 1 + outsidePointerSize;
      break;
    case formLiveList:
      size = 1 + liveListDataSize;
      break;
    default:  // forms 0, 1, 2, 6 carry no data
      size = 1;
      break;
  }
  return size <= avail;
}

errnum validateImage(const std::uint8_t* p, std::int64_t length, bool allowLivePointers) {
  if (p == nullptr || length < imageMinimalLength) return errBadPointer;
  // A prefix length reaching past the image skips the loop and ends in the error below.
  std::int64_t off = static_cast<std::int64_t>(p[0]) + 1;
  // Every field must leave room behind it for at least the end marker; the loop
  // ends at the end marker, and each step advances, so it is bounded by length.
  while (off < length) {
    std::uint8_t h = p[off];
    if (isEndHeader(h)) return 0;
    std::int64_t size = 0;
    if (!fieldExtent(p + off, length - off, size)) return errBadPointer;
    // The count byte is readable here because fieldExtent has already required two bytes.
    if (isRunHeader(h) && p[off + 1] == 0) return errBadPointer;
    if (fieldCode(h) != 0 && fieldForm(h) == formLiveList && !allowLivePointers)
      return errBadPointer;
    off += size;
  }
  return errBadPointer;  // no end marker inside the image
}

std::int64_t imageExtent(const std::uint8_t* p, std::int64_t length) {
  if (p == nullptr || length < 1) return length;
  std::int64_t off = static_cast<std::int64_t>(p[0]) + 1;
  while (off < length) {
    if (isEndHeader(p[off])) return off + 1;
    std::int64_t size = 0;
    if (!fieldExtent(p + off, length - off, size)) return length;
    off += size;
  }
  return length;
}

std::int32_t imageSystemValue(const std::uint8_t* p, std::int64_t length, int k) {
  if (p == nullptr || length < 1 || k < 1) return 0;
  std::int64_t prefix = p[0];
  std::int64_t at = 1 + 4 * static_cast<std::int64_t>(k - 1);
  // For k = 2 the value lies at bytes 5-8, so the prefix must be at least 8 and the image at least
  // 9 bytes long.
  if (4 * static_cast<std::int64_t>(k) > prefix || at + 4 > length) return 0;
  return static_cast<std::int32_t>(getBE32(p + at));
}
