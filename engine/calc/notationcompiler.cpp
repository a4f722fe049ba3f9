#include "engine/calc/notationcompiler.h"

namespace notation {

namespace {
constexpr std::int32_t errInvalidOperator = 800;
}  // namespace

std::int32_t calcNotationCompiler::compileCalc(std::string_view, std::int32_t position, char,
                                               std::string& tokens, std::int32_t& end) {
  tokens.clear();
  end = position;
  return errInvalidOperator;
}

std::int32_t calcNotationCompiler::compileParameterList(std::string_view, std::int32_t position,
                                                        char, std::string& packed,
                                                        std::int32_t& count, std::int32_t& end) {
  packed.clear();
  count = 0;
  end = position;
  return errInvalidOperator;
}

}  // namespace notation
