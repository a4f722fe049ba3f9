// Calculated key segments: a calculation (a text-form or packed token stream) whose
// value for the current record is a key segment (dmkey::addcalcsegment), for the
// sorts of lists and search results and for keys that order records by a computed
// value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/ftyp.h"
#include "engine/calc/calcheld.h"
#include "engine/store/dmkey.h"

class calcKeySegment final : public dmkeycalc {
public:
  // Keeps its own copy of the calculation (a packed stream is deep-copied).
  calcKeySegment(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                 bool packed);
  calcKeySegment(const calcKeySegment&) = delete;
  calcKeySegment& operator=(const calcKeySegment&) = delete;
  void evaluate(fval& out) override;

private:
  calcHeldCalculation calculation_;
};

// Adds a calculated segment to a key: the new segment count, 0 when refused.
int addCalculatedSegment(dmkey& key, const frefscope& scope, const std::uint8_t* tokens,
                         std::int32_t length, bool packed, int code, int segmentLength,
                         dmsegmentform form);
