// Calculated conditions of searches: a calculation (a text-form or packed token
// stream) whose value for the current records is compared with a field, or is itself
// the condition (condvalue::calc, dmcondtree::compare). The calculation reads the
// records through its field references, so the searched files' records must be the
// current ones of the task context when a search evaluates it.
//
// Made without the search's files, a term says nothing of what it reads: the search
// evaluates it at every test, once every file is current, and never folds it. Made
// with them, the calculation (text form) is read for what it names (calcsearchtext.h):
// a term that reads only some of the searched files is tested as soon as they have
// their records, one that reads none is a constant of the search (folded when the
// condition is compiled), and as a condition it splits into its terms, each again a
// calculated condition term.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/ftyp.h"
#include "engine/context/searchfiles.h"
#include "engine/calc/calcheld.h"
#include "engine/calc/calcsearchtext.h"
#include "engine/store/dmcond.h"

class calcConditionTerm final : public dmcondcalc {
public:
  // Keeps its own copy of the calculation (a packed stream is deep-copied).
  calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                    bool packed);
  // A text-form calculation read for what it names in the files of a search.
  calcConditionTerm(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                    const searchfiles& files);
  calcConditionTerm(const calcConditionTerm&) = delete;
  calcConditionTerm& operator=(const calcConditionTerm&) = delete;
  // An error gives the empty value (latched by the evaluator): the comparison fails.
  void evaluate(condrecords& records, fval& out) override;
  bool reads(std::vector<int>& groups) const override;
  bool split(dmcondterms& out) const override;

private:
  calcHeldCalculation calculation_;
  // With the search's files: what the calculation reads, and its terms.
  std::shared_ptr<const calcSearchText> text_;
  // A literal part of a term: it reads nothing.
  bool constant_ = false;
};

// A condition value that is the calculation's, compared in storage code `code`.
condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, bool packed, int code);
// The same for a text-form calculation read for what it names in the search's files.
condvalue calculatedConditionValue(const frefscope& scope, const std::uint8_t* tokens,
                                   std::int32_t length, const searchfiles& files, int code);
