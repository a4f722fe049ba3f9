#include "engine/calc/evalcontext.h"

#include <utility>

#include "engine/calc/notationitem.h"

namespace notation {

namespace {
constexpr std::int32_t typeCharacter = 21;
}  // namespace

void evalContext::setParameterValues(std::vector<std::unique_ptr<fval>> values) {
  values_ = std::move(values);
  single_ = nullptr;
  parameterLength_ = -static_cast<std::int32_t>(values_.size());
  if (parameterLength_ == 0) parameterLength_ = emptyParameterList;
}

void evalContext::setEmptyParameterList() {
  values_.clear();
  single_ = nullptr;
  parameterLength_ = emptyParameterList;
}

void evalContext::setSingleParameter(const fval& value) {
  values_.clear();
  single_ = &value;
  parameterLength_ = -1;
}

std::int32_t evalContext::parameterCount() const {
  if (parameterLength_ == emptyParameterList) return 0;
  return parameterLength_ < 0 ? -parameterLength_ : 0;
}

bool evalContext::parameterValue(std::int32_t k, fval& out) const {
  if (k >= 1 && k <= parameterCount()) {
    const fval* v = single_ != nullptr ? single_ : values_[static_cast<std::size_t>(k - 1)].get();
    if (v != nullptr) {
      out.assign(*v);
      out.makeOwned();
      return true;
    }
  }
  out.setNull(typeCharacter, 0);
  return false;
}

std::int32_t evalContext::parameterInteger(std::int32_t k) const {
  fval v;
  if (!parameterValue(k, v)) return 0;
  bool ok = false;
  const std::int32_t n = v.toInteger(ok);
  return ok ? n : 0;
}

bool evalContext::isVariableContext() const {
  return variableFlag_ || (start_ != nullptr && start_->isBelowVariable());
}

bool evalContext::setVariableFlag(bool value) { return std::exchange(variableFlag_, value); }

}  // namespace notation
