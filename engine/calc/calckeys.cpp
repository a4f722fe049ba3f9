#include "engine/calc/calckeys.h"

#include <cstring>

#include "engine/base/fval.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calctokens.h"

calcKeySegment::calcKeySegment(const frefscope& scope, const std::uint8_t* tokens,
                               std::int32_t length, bool packed)
    : scope_(scope), packed_(packed) {
  if (length <= 0 || tokens == nullptr) return;
  if (packed) {
    memPtr<std::uint8_t> copy = valueCopyData(pkPacked, tokens, length);
    tokens_.assign(copy.get(), copy.get() + length);
  } else {
    tokens_.assign(tokens, tokens + length);
  }
}

calcKeySegment::~calcKeySegment() {
  if (packed_ && !tokens_.empty()) {
    valueFreeData(tokens_.data(), pkPacked, static_cast<std::int32_t>(tokens_.size()));
  }
}

void calcKeySegment::evaluate(fval& out) {
  cachedfval v;
  std::int32_t end = static_cast<std::int32_t>(tokens_.size());
  if (calcEvaluate(0, scope_, tokens_.data(), 0, end, v, packed_) != 0) {
    out.setEmptyString();
    return;
  }
  out.move(v);
  out.makeOwned();
}

int addCalculatedSegment(dmkey& key, const frefscope& scope, const std::uint8_t* tokens,
                         std::int32_t length, bool packed, int code, int segmentLength,
                         bool casefolded, bool descending, bool nopresence) {
  return key.addcalcsegment(std::make_shared<calcKeySegment>(scope, tokens, length, packed),
                            code, segmentLength, casefolded, descending, nopresence);
}
