/*
 * Wraps a held calculation as a key segment: evaluate runs it to produce the segment's value, and
 * addCalculatedSegment builds such a segment and passes it to the key by shared pointer.
 */
#include "engine/calc/calckeys.h"

#include <memory>

calcKeySegment::calcKeySegment(const frefscope& scope, const std::uint8_t* tokens,
                               std::int32_t length, bool packed)
    : calculation_(scope, tokens, length, packed) {}

void calcKeySegment::evaluate(fval& out) {
  calculation_.evaluate(out);
}

int addCalculatedSegment(dmkey& key, const frefscope& scope, const std::uint8_t* tokens,
                         std::int32_t length, bool packed, int code, int segmentLength,
                         dmsegmentform form) {
  return key.addcalcsegment(std::make_shared<calcKeySegment>(scope, tokens, length, packed), code,
                            segmentLength, form);
}
