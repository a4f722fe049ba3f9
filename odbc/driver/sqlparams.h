// The values of a statement's parameter markers ("?") for one execution, as the
// executor reads them: engine values, numbered 1.. in the order the markers stand in
// the statement's text. The statement layer makes them from the application's bound
// parameters; the executor never writes them into calculation text.
#pragma once

#include "engine/base/errors.h"
#include "engine/base/fval.h"

class sqlParameterSource {
 public:
  virtual ~sqlParameterSource() = default;

  // Markers the values are given for.
  virtual int count() const noexcept = 0;
  // Marker n's value into out (a null value for SQL NULL): 0, or an engine error
  // when the bound value cannot be read or converted.
  // Precondition: 1 <= n <= count().
  [[nodiscard]] virtual errnum value(int n, fval& out) const = 0;
};
