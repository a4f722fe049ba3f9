/*
 * Copies a notation token path into a method text and splits calculated names so that their
 * embedded calculations are printed as text. printTokens checks the path header and steps through
 * the counted tokens; printCalculatedName takes over for the data of a calculated name. Both write
 * through emit, which reserves while the text is being measured and appends otherwise, so one walk
 * serves both passes.
 */
#include "engine/calc/notationprint.h"

#include "engine/calc/calcprint.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace notation {

namespace {

void emit(methodText& out, const std::uint8_t* data, std::int32_t length, pieceKind kind) {
  if (length <= 0) return;
  if (out.isMeasuring()) out.reserve(length, kind);
  else out.append(data, length, kind);
}

// The data of a calculated name: plain text as it is, each embedded calculation (after
// a byte 1, up to its ']') printed as calculation text.
void printCalculatedName(methodText& out, const frefscope& scope, const std::uint8_t* bytes,
                         std::int32_t start, std::int32_t end) {
  const std::string quote = notationQuote();
  std::int32_t p = start;
  // For the data a, b, 1, a calculation, ], c the first round emits ab, the mark, the calculation
  // and the bracket; the second emits c.
  while (p < end) {
    std::int32_t plain = p;
    while (plain < end && bytes[plain] != static_cast<std::uint8_t>(bracketMark)) ++plain;
    emit(out, bytes + p, plain - p, pieceKind::literal);
    if (plain >= end) break;
    emit(out, bytes + plain, 1, pieceKind::punctuation);  // the mark
    p = plain + 1;
    // A quote right after the mark belongs to the name's text.
    const auto q = static_cast<std::int32_t>(quote.size());
    if (q > 0 && p + q <= end && std::string_view(reinterpret_cast<const char*>(bytes + p),
                                                  static_cast<std::size_t>(q)) == quote) {
      emit(out, bytes + p, q, pieceKind::literal);
      p += q;
    }
    std::int32_t calcEnd = end;
    textPrinter::printCalc(out, scope, bytes, p, calcEnd);
    // A stop position before p would send the walk backwards. As p is already past the mark, every
    // round advances by at least one byte.
    if (calcEnd <= p) calcEnd = p;
    p = calcEnd;
    if (p < end && bytes[p] == ']') {
      emit(out, bytes + p, 1, pieceKind::punctuation);
      ++p;
    }
  }
}

}  // namespace

bool printTokens(methodText& out, const frefscope& scope, const std::uint8_t* bytes,
                 std::int32_t& position, std::int32_t end) {
  if (bytes == nullptr || position < 0 || position + pathHeaderLength > end ||
      bytes[position] != pathMark)
    return false;
  const std::int32_t count = bytes[position + 2];
  emit(out, bytes + position, pathHeaderLength, pieceKind::reference);
  std::int32_t p = position + pathHeaderLength;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t tokenStart = p;
    tokenHeader header;
    // On failure the path header and the earlier tokens are already in out, so a caller that gets
    // false is left with partial output.
    if (!readTokenHeader(bytes, p, end, header)) {
      position = tokenStart;
      return false;
    }
    if (header.kind != static_cast<std::uint8_t>(tokenKind::calculatedName)) {
      emit(out, bytes + tokenStart, p - tokenStart, pieceKind::reference);
      continue;
    }
    emit(out, bytes + tokenStart, header.dataPosition - tokenStart, pieceKind::reference);
    printCalculatedName(out, scope, bytes, header.dataPosition,
                        header.dataPosition + header.dataLength);
  }
  position = p;
  return true;
}

}  // namespace notation
