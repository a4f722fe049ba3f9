// Fuzz target over the notation token form: the input is an untrusted stored item
// path (as kept in tokenised calculations and records). It is read with the path
// reader; a path that reads is written again and must read back the same, and every
// token header of the input is also read one by one.
//
// Whatever the bytes, reading must stay inside them: the reader never reads past the
// end it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  // A copy of exactly the input's length, so that a read past it is caught.
  const std::vector<std::uint8_t> input(data, data + size);
  const auto end = static_cast<std::int32_t>(input.size());

  std::vector<notation::decodedToken> tokens;
  std::int32_t position = 0;
  if (notation::readPath(input.data(), position, end, tokens) == notation::decodeOutcome::done) {
    if (position < 0 || position > end || tokens.empty()) __builtin_trap();
    std::vector<std::uint8_t> again;
    if (!notation::writePath(tokens, again)) __builtin_trap();
    std::vector<notation::decodedToken> back;
    std::int32_t p2 = 0;
    if (notation::readPath(again.data(), p2, static_cast<std::int32_t>(again.size()), back) !=
            notation::decodeOutcome::done ||
        back.size() != tokens.size() || p2 != static_cast<std::int32_t>(again.size()))
      __builtin_trap();
    for (std::size_t i = 0; i < back.size(); ++i)
      if (back[i].kind != tokens[i].kind || back[i].data != tokens[i].data) __builtin_trap();
  }

  std::int32_t p = 0;
  notation::tokenHeader header;
  while (p < end && notation::readTokenHeader(input.data(), p, end, header)) {
    if (header.dataPosition + header.dataLength > end || p > end) __builtin_trap();
  }

  std::string name(input.begin(), input.end());
  notation::quoteName(name);
  return 0;
}
