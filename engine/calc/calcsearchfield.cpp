#include "engine/calc/calcsearchfield.h"

#include <utility>

#include "engine/base/context/curcontext.h"
#include "engine/base/fval.h"

calcSearchField::calcSearchField(const frefscope& scope, const std::uint8_t* tokens,
                                 std::int32_t length, bool packed,
                                 std::optional<std::vector<int>> reads, const fref& target)
    : calculation_(scope, tokens, length, packed), reads_(std::move(reads)) {
  target_.assign(target);
}

void calcSearchField::evaluate(condrecords& /*records*/, fval& out) {
  calculation_.evaluate(out);
  if (target_.isEmpty()) return;
  // The stored copy is the target's own: the caller keeps `out`.
  cachedfval stored;
  stored.assign(out);
  stored.makeOwned();
  curPutFieldValue(target_, stored);
}

bool calcSearchField::reads(std::vector<int>& groups) const {
  groups.clear();
  if (!reads_) return false;
  groups = *reads_;
  return true;
}
