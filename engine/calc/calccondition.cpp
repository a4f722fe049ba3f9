/*
 * Wraps a held calculation as a condition term of a search and, when the search's files are given,
 * pairs it with a reading of what the calculation names. Evaluation goes to the held calculation,
 * while the questions about groups and parts are answered from that reading.
 */
#include "engine/calc/calccondition.h"

#include <memory>
#include <utility>

calcConditionTerm::calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens,
                                     std::int32_t length, bool packed)
    : calculation_(scope, tokens, length, packed) {}

calcConditionTerm::calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens,
                                     std::int32_t length, const searchfiles& files)
    : calculation_(scope, tokens, length, false),
      text_(std::make_shared<const calcSearchText>(scope, tokens, length, files)) {}

void calcConditionTerm::evaluate(condrecords& /*records*/, fval& out) {
  calculation_.evaluate(out);
}

bool calcConditionTerm::reads(std::vector<int>& groups) const {
  groups.clear();
  // True with no groups means that nothing is read; false means that what is read is unknown, so
  // the two must not be confused.
  if (constant_) return true;
  if (!text_ || !text_->reads()) return false;
  groups = *text_->reads();
  return true;
}

bool calcConditionTerm::split(dmcondterms& out) const {
  if (!text_ || constant_) return false;
  const frefscope& scope = text_->scope();
  const searchfiles& files = text_->files();
  return text_->split(out, [&](const std::vector<std::uint8_t>& part, bool constant) {
    const auto length = static_cast<std::int32_t>(part.size());
    if (!constant) return std::make_shared<calcConditionTerm>(scope, part.data(), length, files);
    // A literal part is built without the files and so has no text_; constant_ alone makes reads
    // answer true for it and keeps split from dividing it again.
    auto literal = std::make_shared<calcConditionTerm>(scope, part.data(), length, false);
    literal->constant_ = true;
    return literal;
  });
}

condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, bool packed, int code) {
  return condvalue::calc(std::make_shared<calcConditionTerm>(scope, tokens, length, packed),
                         code);
}

condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, const searchfiles& files, int code) {
  return condvalue::calc(std::make_shared<calcConditionTerm>(scope, tokens, length, files), code);
}
