// listcondition: a search condition as the list layer evaluates it on one line.
//
// The condition layer implements it over its condition trees; the list's search,
// filter and cursor evaluate it with the line made the row that field access sees
// (lstrowref.h) and the list's current line set to it.
#pragma once

#include "engine/base/errors.h"

class lsttype;

class listcondition {
 public:
  virtual ~listcondition() = default;
  // 0 the line matches, 1 it does not; any other value is an error, already latched
  // in the current data context when it is 27.
  [[nodiscard]] virtual errnum evaluate(lsttype& list, std::int32_t line) = 0;
};
