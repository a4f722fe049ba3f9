/*
 * Passes the notation parser's text to the textual calculation compiler and turns the outcome into
 * the parser's terms: packed bytes in a string, a position and an error code, 0 meaning success.
 */
#include "engine/calc/notationcompiler.h"

#include <vector>

#include "engine/calc/calccompile.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamcompile.h"

namespace notation {

namespace {

// Parameters of a notation item: a packed item list of calculations.
constexpr int parameterListKind = 9;

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::int32_t calcNotationCompiler::compileCalc(std::string_view text, std::int32_t position,
                                               char terminator, std::string& tokens,
                                               std::int32_t& end) {
  tokens.clear();
  std::vector<std::uint8_t> out;
  compileError error;
  // The text's length goes into the compile call as its end; if compiling fails, the position of
  // the error replaces it.
  end = static_cast<std::int32_t>(text.size());
  const errnum e = textCompiler::compileCalc(scope_, bytesOf(text), position, end,
                                             std::string(1, terminator), error, out);
  if (e != 0) {
    // From here end tells where the error starts, and tokens stays empty because it was cleared
    // before compiling.
    end = error.start;
    return e.code;
  }
  tokens.assign(out.begin(), out.end());
  return 0;
}

std::int32_t calcNotationCompiler::compileParameterList(std::string_view text, std::int32_t position,
                                                        char terminator, std::string& packed,
                                                        std::int32_t& count, std::int32_t& end) {
  packed.clear();
  count = 0;
  std::vector<std::uint8_t> out;
  compileError error;
  end = static_cast<std::int32_t>(text.size());
  const errnum e = textCompiler::compileParamList(scope_, parameterListKind, bytesOf(text), position, end,
                                    std::string(1, terminator), error, out);
  if (e != 0) {
    end = error.start;
    return e.code;
  }
  // The count is read from the packed bytes themselves, so it agrees with the list handed back; on
  // failure it stays 0 with packed empty.
  count = itemList::count(out.data(), static_cast<std::int32_t>(out.size()));
  packed.assign(out.begin(), out.end());
  return 0;
}

}  // namespace notation
