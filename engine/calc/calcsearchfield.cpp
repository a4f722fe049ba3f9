#include "engine/calc/calcsearchfield.h"

#include <memory>
#include <utility>

#include "engine/context/curcontext.h"
#include "engine/base/fval.h"

calcSearchField::calcSearchField(const frefscope& scope, const std::uint8_t* tokens,
                                 std::int32_t length, bool packed,
                                 std::optional<std::vector<int>> reads, const fref& target)
    : calculation_(scope, tokens, length, packed), reads_(std::move(reads)) {
  target_.assign(target);
}

calcSearchField::calcSearchField(const frefscope& scope, const std::uint8_t* tokens,
                                 std::int32_t length, const searchfiles& files)
    : calculation_(scope, tokens, length, false),
      text_(std::make_shared<const calcSearchText>(scope, tokens, length, files)) {
  reads_ = text_->reads();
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

bool calcSearchField::split(dmcondterms& out) const {
  if (!text_) return false;
  const frefscope& scope = text_->scope();
  const searchfiles& files = text_->files();
  return text_->split(out, [&](const std::vector<std::uint8_t>& part, bool constant) {
    const auto length = static_cast<std::int32_t>(part.size());
    if (constant)
      return std::make_shared<calcSearchField>(scope, part.data(), length, false, std::vector<int>{});
    return std::make_shared<calcSearchField>(scope, part.data(), length, files);
  });
}
