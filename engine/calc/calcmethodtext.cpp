/*
 * Gathers printed text, or in measuring mode a map of piece kinds. Appending while measuring adds
 * no bytes; reserve moves the position through the fixed-size map.
 */
#include "engine/calc/calcmethodtext.h"

#include <algorithm>

methodText methodText::measuring(std::int32_t tokenLength) {
  methodText b;
  b.measuring_ = true;
  b.bytes_.assign(static_cast<std::size_t>(std::max(tokenLength, 0)) + 4, 0);
  return b;
}

void methodText::noteKind(pieceKind kind) {
  // Forgetting the last kind makes the next reserved piece leave a mark even if its kind is
  // unchanged.
  if (kind == pieceKind::start) haveLast_ = false;
}

void methodText::append(const std::uint8_t* data, std::int32_t length, pieceKind kind) {
  noteKind(kind);
  if (measuring_ || data == nullptr || length <= 0) return;
  bytes_.insert(bytes_.end(), data, data + length);
  position_ = static_cast<std::int32_t>(bytes_.size());
}

void methodText::append(const std::string& text, pieceKind kind) {
  append(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()),
         kind);
}

void methodText::reserve(std::int32_t length, pieceKind kind) {
  if (kind == pieceKind::start) {
    haveLast_ = false;
  } else if (!haveLast_ || kind != last_) {
    // The position may run past the map, so a mark beyond its end is dropped.
    if (position_ >= 0 && position_ < static_cast<std::int32_t>(bytes_.size()))
      bytes_[static_cast<std::size_t>(position_)] = static_cast<std::uint8_t>(kind);
    last_ = kind;
    haveLast_ = true;
  }
  position_ += std::max(length, 0);
}

