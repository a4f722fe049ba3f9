// Calculated conditions of searches: a calculation (a text-form or packed token
// stream) whose value for the current records is compared with a field, or is itself
// the condition (condvalue::calc, dmcondtree::compare). The calculation reads the
// records through its field references, so the searched files' records must be the
// current ones of the task context when a search evaluates it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/ftyp.h"
#include "engine/calc/calcheld.h"
#include "engine/store/dmcond.h"

class calcConditionTerm final : public dmcondcalc {
public:
  // Keeps its own copy of the calculation (a packed stream is deep-copied).
  calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                    bool packed);
  calcConditionTerm(const calcConditionTerm&) = delete;
  calcConditionTerm& operator=(const calcConditionTerm&) = delete;
  // An error gives the empty value (latched by the evaluator): the comparison fails.
  void evaluate(condrecords& records, fval& out) override;

private:
  calcHeldCalculation calculation_;
};

// A condition value that is the calculation's, compared in storage code `code`.
condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, bool packed, int code);
