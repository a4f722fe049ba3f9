#include "engine/calc/calcheld.h"

#include "engine/base/fval.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calctokens.h"

calcHeldCalculation::calcHeldCalculation(const frefscope& scope, const std::uint8_t* tokens,
                                         std::int32_t length, bool packed)
    : scope_(scope), packed_(packed) {
  if (length <= 0 || tokens == nullptr) return;
  if (packed) {
    memPtr<std::uint8_t> copy = valueCopyData(pkPacked, tokens, length);
    tokens_.assign(copy.get(), copy.get() + length);
    return;
  }
  // A text-form stream is packed once here: evaluated as text, every evaluation would
  // read its literals and names again (a condition is evaluated for every record).
  // One that does not pack is kept and evaluated as text.
  int kind = 0;
  std::vector<std::uint8_t> precompiled;
  if (calcPrecompile(scope, pkCalculation, tokens, length, kind, precompiled, false) && kind == pkPacked) {
    tokens_ = std::move(precompiled);
    packed_ = true;
    return;
  }
  tokens_.assign(tokens, tokens + length);
}

calcHeldCalculation::~calcHeldCalculation() {
  if (packed_ && !tokens_.empty()) {
    valueFreeData(tokens_.data(), pkPacked, static_cast<std::int32_t>(tokens_.size()));
  }
}

void calcHeldCalculation::evaluate(fval& out) {
  cachedfval v;
  auto end = static_cast<std::int32_t>(tokens_.size());
  if (calcEvaluate(0, scope_, tokens_.data(), 0, end, v, packed_) != 0) {
    out.setEmptyString();
    return;
  }
  out.move(v);
  out.makeOwned();
}
