// The calculation compiler as the notation parser reaches it: bracketed calculations
// inside names and the parameter lists of items, compiled in one scope.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/fref.h"
#include "engine/calc/notationparser.h"

namespace notation {

class calcNotationCompiler final : public notationCompiler {
public:
  explicit calcNotationCompiler(const frefscope& scope) : scope_(scope) {}
  [[nodiscard]] std::int32_t compileCalc(std::string_view text, std::int32_t position,
                                         char terminator, std::string& tokens,
                                         std::int32_t& end) override;
  [[nodiscard]] std::int32_t compileParameterList(std::string_view text, std::int32_t position,
                                                  char terminator, std::string& packed,
                                                  std::int32_t& count,
                                                  std::int32_t& end) override;

private:
  frefscope scope_;
};

}  // namespace notation
