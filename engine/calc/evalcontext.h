// The evaluation context of a notation attribute: the item at which the evaluation
// started, the wanted type and length of the result, a flag byte, the variable flag
// and the call's parameters.
//
// Parameters: a parameter length of -n means n values already evaluated (held here);
// -999 means a parameter list was given that holds no parameters; 0 means none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/fval.h"

namespace notation {

class notationItem;

inline constexpr std::int32_t typeAsItComes = 127;
inline constexpr std::int32_t emptyParameterList = -999;

class evalContext {
public:
  explicit evalContext(notationItem* start) : start_(start) {}

  notationItem* startItem() const { return start_; }
  void setStartItem(notationItem* item) { start_ = item; }

  std::int32_t wantedType = typeAsItComes;
  std::int16_t wantedLength = 255;
  std::uint8_t flag = 1;

  // The parameters as evaluated values (taken over).
  void setParameterValues(std::vector<std::unique_ptr<fval>> values);
  // A parameter list without parameters.
  void setEmptyParameterList();
  // One value borrowed as the single parameter (parameter count -1).
  void setSingleParameter(const fval& value);

  // -999 gives 0, -n gives n.
  [[nodiscard]] std::int32_t parameterCount() const;
  [[nodiscard]] bool hasParameters() const { return parameterLength_ != 0; }
  // A copy of parameter k (1..count); otherwise a null character value and false.
  bool parameterValue(std::int32_t k, fval& out) const;
  // Parameter k as an integer; 0 when missing or not a number.
  [[nodiscard]] std::int32_t parameterInteger(std::int32_t k) const;

  // The variable flag is set, or the start item lies below a variable item.
  [[nodiscard]] bool isVariableContext() const;
  // Sets the variable flag; returns the previous value.
  bool setVariableFlag(bool value);

private:
  notationItem* start_;
  std::vector<std::unique_ptr<fval>> values_;
  const fval* single_ = nullptr;
  std::int32_t parameterLength_ = 0;
  bool variableFlag_ = false;
};

}  // namespace notation
