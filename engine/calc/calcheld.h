// A calculation held by an object of a lower layer (a calculated key segment, a
// calculated search condition): its own copy of a text-form or packed token stream
// and the scope its names were compiled in, evaluated on demand.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/ftyp.h"

class fval;

class calcHeldCalculation {
public:
  // Keeps its own copy of the calculation (a packed stream is deep-copied, a text-form
  // stream packed where it can be).
  calcHeldCalculation(const frefscope& scope, const std::uint8_t* tokens, std::int32_t length,
                      bool packed);
  ~calcHeldCalculation();
  calcHeldCalculation(const calcHeldCalculation&) = delete;
  calcHeldCalculation& operator=(const calcHeldCalculation&) = delete;

  // The calculation's value, owned by `out`; an error gives the empty text (the
  // evaluator has latched it).
  void evaluate(fval& out);

private:
  frefscope scope_;
  std::vector<std::uint8_t> tokens_;
  bool packed_;
};
