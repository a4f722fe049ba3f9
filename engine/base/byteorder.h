// Byte order of stored numbers and the packed record pointer.
//
// Every multi-byte integer that the engine stores (data file, record images, keys,
// list images, definitions) is big-endian, whatever the processor. The functions
// below write and read such numbers at any alignment.
//
// Record pointer in memory (recptr):
//   segment   signed 16 bits   segment number 1..15; 0 = no pointer (only this field
//                              is tested for "no pointer")
//   position  signed 16 bits   byte in the block, or entry number in a record block,
//                              0..511
//   block     signed 32 bits   block number in the segment, 0..2^19-1
//
// Packed record pointer (4 bytes in the file); the data file's header chooses the form
// with its pointer byte-order flag f:
//   f == 0:  bytes 0-1  block bits 0-15, little-endian
//            bytes 2-3  little-endian 16-bit value
//                       (block bits 16-18 << 13) | (segment << 9) | position
//   f != 0:  bytes 0-1  block bits 0-15, big-endian
//            bytes 2-3  big-endian 16-bit value
//                       (position << 7) | (block bits 16-18 << 4) | segment
// So a packed pointer carries segment 4 bits, block 19 bits and position 9 bits.
// Example: segment 3, position 5, block 0x12345 packs as 45 23 05 26 (f == 0) and as
// 23 45 02 93 (f != 0).
//
// Packing keeps only the bits the packed form has room for: block bits above 18,
// position bits above 8 and segment bits above 3 are dropped in both forms, so one
// field can never spill into another.
//
// Pure functions without state or failure.
#pragma once

#include <cstdint>

struct recptr {
  std::int16_t segment = 0;
  std::int16_t position = 0;
  std::int32_t block = 0;

  bool isNull() const noexcept { return segment == 0; }
  friend bool operator==(const recptr&, const recptr&) = default;
};

// Field widths of the packed form.
inline constexpr std::int32_t recptrSegmentMask = 0xF;     // 4 bits
inline constexpr std::int32_t recptrPositionMask = 0x1FF;  // 9 bits
inline constexpr std::int32_t recptrBlockMask = 0x7FFFF;   // 19 bits
inline constexpr int recptrPackedSize = 4;

// Stores v big-endian (high byte first) at dst; no alignment needed. Inline: every
// record, key and block read goes through them.
inline void putBE16(std::uint16_t v, void* dst) noexcept {
  auto* d = static_cast<std::uint8_t*>(dst);
  d[0] = static_cast<std::uint8_t>(v >> 8);
  d[1] = static_cast<std::uint8_t>(v);
}
inline void putBE32(std::uint32_t v, void* dst) noexcept {
  auto* d = static_cast<std::uint8_t*>(dst);
  d[0] = static_cast<std::uint8_t>(v >> 24);
  d[1] = static_cast<std::uint8_t>(v >> 16);
  d[2] = static_cast<std::uint8_t>(v >> 8);
  d[3] = static_cast<std::uint8_t>(v);
}
// Reads a big-endian number at src; no alignment needed.
inline std::uint16_t getBE16(const void* src) noexcept {
  const auto* s = static_cast<const std::uint8_t*>(src);
  return static_cast<std::uint16_t>((s[0] << 8) | s[1]);
}
inline std::uint32_t getBE32(const void* src) noexcept {
  const auto* s = static_cast<const std::uint8_t*>(src);
  return (std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) | (std::uint32_t{s[2]} << 8) |
         std::uint32_t{s[3]};
}

// Exchanges the two bytes / reverses the four bytes at p.
void swap16InPlace(void* p) noexcept;
void swap32InPlace(void* p) noexcept;

// Copies 8 bytes at any alignment: words[0] from bytes 0-3, words[1] from bytes 4-7
// (each word in the host's order, as a plain memory copy).
void getUnaligned8(const void* src, std::uint32_t (&words)[2]) noexcept;
void putUnaligned8(const std::uint32_t (&words)[2], void* dst) noexcept;

// Returns its argument unchanged.
constexpr std::uint16_t identity16(std::uint16_t v) noexcept { return v; }

// Unpacks the 4 packed bytes (as stored in the file) by the form of flag f. (Inline:
// a walk over an index or a record block decodes several a record.)
inline recptr recptrDecode(int f, const std::uint8_t* packed) noexcept {
  recptr r;
  if (f == 0) {
    const auto low = static_cast<std::uint16_t>(packed[0] | (packed[1] << 8));
    const auto word = static_cast<std::uint16_t>(packed[2] | (packed[3] << 8));
    r.position = static_cast<std::int16_t>(word & recptrPositionMask);
    r.segment = static_cast<std::int16_t>((word >> 9) & recptrSegmentMask);
    r.block = static_cast<std::int32_t>(low) | (static_cast<std::int32_t>((word >> 13) & 0x7) << 16);
  } else {
    const std::uint16_t low = getBE16(packed);
    const std::uint16_t word = getBE16(packed + 2);
    r.segment = static_cast<std::int16_t>(word & recptrSegmentMask);
    r.block = static_cast<std::int32_t>(low) | (static_cast<std::int32_t>((word >> 4) & 0x7) << 16);
    r.position = static_cast<std::int16_t>((word >> 7) & recptrPositionMask);
  }
  return r;
}
// Packs segment, position and block into 4 bytes at dst by the form of flag f.
void recptrEncode(int f, std::int32_t segment, std::int32_t position, std::int32_t block,
                  std::uint8_t* dst) noexcept;
inline void recptrEncode(int f, const recptr& p, std::uint8_t* dst) noexcept {
  recptrEncode(f, p.segment, p.position, p.block, dst);
}
