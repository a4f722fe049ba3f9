#include "engine/calc/calccondition.h"

#include <memory>

calcConditionTerm::calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens,
                                     std::int32_t length, bool packed)
    : calculation_(scope, tokens, length, packed) {}

void calcConditionTerm::evaluate(condrecords& /*records*/, fval& out) {
  calculation_.evaluate(out);
}

condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, bool packed, int code) {
  return condvalue::calc(std::make_shared<calcConditionTerm>(scope, tokens, length, packed),
                         code);
}
