// The method-text buffer every printer appends to (and the SQL engine's statement
// printer and compiler write into).
//
// In printing mode the pieces' texts are appended. In measuring mode nothing is
// printed: the buffer becomes a map of the token bytes themselves, zero-filled, where
// each piece advances the position by the number of token bytes it occupies and, when
// its kind differs from the previous piece's, stores its kind at its first position.
// The search code uses the map to tell references, function codes, literals and item
// headers apart inside tokenised parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kinds of pieces.
enum class pieceKind : std::uint8_t {
  literal = 1,
  reference = 2,
  function = 4,
  punctuation = 5,
  compilerName = 6,
  scriptChunk = 9,
  shortLength = 10,
  longLength = 11,
  start = 20,
  finish = 21,
};

class methodText {
public:
  // Printing mode, empty.
  methodText() = default;
  // Measuring mode over `tokenLength` token bytes: a zero-filled map with room for
  // the tokens plus 4.
  static methodText measuring(std::int32_t tokenLength);

  bool isMeasuring() const { return measuring_; }
  // Printing: appends the bytes (set 1 or 3 as they are).
  void append(const std::uint8_t* data, std::int32_t length, pieceKind kind);
  void append(const std::string& text, pieceKind kind);
  // Measuring: advances over `length` token bytes of a piece of `kind`.
  void reserve(std::int32_t length, pieceKind kind);

  // The printed text, or the map.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
  std::int32_t position() const { return position_; }

private:
  void noteKind(pieceKind kind);
  std::vector<std::uint8_t> bytes_;
  bool measuring_ = false;
  std::int32_t position_ = 0;
  pieceKind last_ = pieceKind::start;
  bool haveLast_ = false;
};

