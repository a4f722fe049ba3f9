// Fuzz target over the notation: the input is an untrusted stored item path (as kept
// in tokenised calculations and records) and, read as text, notation to parse. The
// path is read with the path reader; a path that reads is written again and must read
// back the same; the decoder builds its item chain from it. Every token header of the
// input is also read one by one. The text is parsed, and a chain that parses is
// written and decoded again.
//
// Whatever the bytes, reading must stay inside them: the reader never reads past the
// end it is given, and the only exception is the engine's (a stub of a later layer).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace {

// A calculation is its text up to the terminator.
class scanCompiler : public notation::notationCompiler {
public:
  std::int32_t compileCalc(std::string_view text, std::int32_t position, char terminator,
                           std::string& tokens, std::int32_t& end) override {
    auto p = static_cast<std::size_t>(position);
    while (p < text.size() && text[p] != terminator) ++p;
    tokens.assign(text.substr(static_cast<std::size_t>(position), p - static_cast<std::size_t>(position)));
    end = static_cast<std::int32_t>(p);
    return 0;
  }
  std::int32_t compileParameterList(std::string_view text, std::int32_t position, char terminator,
                                    std::string& packed, std::int32_t& count,
                                    std::int32_t& end) override {
    count = 1;
    return compileCalc(text, position, terminator, packed, end);
  }
};

void decodeAndCheck(const std::uint8_t* bytes, std::int32_t end) {
  std::int32_t position = 0;
  try {
    notation::itemOwned item = notation::decodeTokens(bytes, position, end);
    if (position < 0 || position > end) __builtin_trap();
    if (item) {
      std::string path;
      item->evalPath(path, true, true);
    }
  } catch (const VLODBCexception&) {
    // a custom attribute: a later layer's item class
  }
}

}  // namespace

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

  decodeAndCheck(input.data(), end);

  std::string name(input.begin(), input.end());
  notation::quoteName(name);

  scanCompiler compiler;
  notation::parseRequest request;
  const std::string text(input.begin(), input.end());
  request.text = text;
  request.terminators = ";";
  try {
    notation::parseResult parsed = notation::parse(nullptr, request, compiler);
    if (parsed.error == 0) {
      if (!parsed.item || parsed.end < 0 || parsed.end > end) __builtin_trap();
      std::int32_t length = 0;
      if (parsed.item->toTokens(nullptr, tokenMeasureLimit, length)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        std::int32_t written = 0;
        if (!parsed.item->toTokens(bytes.data(), length, written) || written != length)
          __builtin_trap();
        decodeAndCheck(bytes.data(), written);
      }
    } else if (parsed.item || parsed.errorStart < 0 || parsed.errorEnd > end ||
               parsed.errorStart > parsed.errorEnd) {
      __builtin_trap();
    }
  } catch (const VLODBCexception&) {
    // a custom attribute: a later layer's item class
  }
  return 0;
}
