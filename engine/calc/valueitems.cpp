#include "engine/calc/valueitems.h"

#include "engine/base/stubs.h"

namespace notation {

itemOwned makeValueItem(const fval&) { raiseStub("tqiValue::make"); }

itemOwned makeValueRefItem(fval&) { raiseStub("tqiValue::makeRef"); }

itemOwned makeVariableForRef(void*, std::int32_t, std::int32_t) { raiseStub("tqiVar::make"); }

}  // namespace notation
