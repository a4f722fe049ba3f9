// Byte order and record pointers; see byteorder.h.
#include "engine/base/byteorder.h"

#include <cstring>
#include <utility>

void swap16InPlace(void* p) noexcept {
  auto* b = static_cast<std::uint8_t*>(p);
  std::swap(b[0], b[1]);
}

// Exchanging the outer pair and then the inner pair reverses the order, so a second call restores
// the value.
void swap32InPlace(void* p) noexcept {
  auto* b = static_cast<std::uint8_t*>(p);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
}

void getUnaligned8(const void* src, std::uint32_t (&words)[2]) noexcept {
  // memcpy avoids dereferencing a word pointer that may be misaligned.
  std::memcpy(words, src, sizeof words);
}

void putUnaligned8(const std::uint32_t (&words)[2], void* dst) noexcept {
  std::memcpy(dst, words, sizeof words);
}

namespace {

// Shifts pick the bytes by value, so the result is the same on every host.
void putLE16(std::uint16_t v, std::uint8_t* d) {
  d[0] = static_cast<std::uint8_t>(v);
  d[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void recptrEncode(int f, std::int32_t segment, std::int32_t position, std::int32_t block,
                  std::uint8_t* dst) noexcept {
  // Masking before the shifts keeps an oversized field out of its neighbours; segment 17 packs as
  // 1.
  const auto seg = static_cast<std::uint32_t>(segment) & recptrSegmentMask;
  const auto pos = static_cast<std::uint32_t>(position) & recptrPositionMask;
  const auto blk = static_cast<std::uint32_t>(block) & recptrBlockMask;
  const auto low = static_cast<std::uint16_t>(blk & 0xFFFF);
  const std::uint32_t high = blk >> 16;  // 3 bits
  if (f == 0) {
    putLE16(low, dst);
    // Segment 3, position 5, block 0x12345: 0x2000 | 0x600 | 5 = 0x2605, stored as 05 26.
    putLE16(static_cast<std::uint16_t>((high << 13) | (seg << 9) | pos), dst + 2);
  } else {
    putBE16(low, dst);
    // The same pointer gives 0x280 | 0x10 | 3 = 0x293, stored as 02 93.
    putBE16(static_cast<std::uint16_t>((pos << 7) | (high << 4) | seg), dst + 2);
  }
}
