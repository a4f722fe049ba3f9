#include "externals/common/entry.h"

#include <cstring>
#include <new>

#include "externals/common/declaration.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"

namespace velun::ext {

namespace {

const FunctionEntry* lookup(const ExternalModule& module, std::int16_t number) {
  if (number < 1 || static_cast<std::size_t>(number) > module.functionCount) return nullptr;
  return &module.functions[number - 1];
}

// Message 0: the module counts as loaded from here on.
void loadModule(const ExternalModule& module, ModuleState& state, void** instanceSlot,
                VelunHostCallback cb) {
  state.loaded = true;
  if (module.onLoad) module.onLoad(instanceSlot, cb);
}

// Message 1: runs the body of the function the host names.
void runCall(const ExternalModule& module, ModuleState& state, void** instanceSlot,
             VelunHostCallback cb) {
  if (module.ignoreCallsUntilLoaded && !state.loaded) return;
  const FunctionEntry* fn = lookup(module, hostFunctionNumber(cb));
  if (fn == nullptr) return;
  const std::size_t n = strnlen(fn->name, sizeof state.functionName - 1);
  std::memcpy(state.functionName, fn->name, n);
  state.functionName[n] = 0;
  if (fn->body == nullptr) return;
  const Call call{cb, instanceSlot, state.functionName};
  try {
    fn->body(call);
  } catch (const std::bad_alloc&) {
    reportWebError(VELUN_TEXT_1010, kErrNoMemory, state.functionName, 0, cb);
  } catch (...) {
    // A body never throws anything else; nothing must cross the C boundary regardless.
  }
}

// Message 2.
void unloadModule(const ExternalModule& module, ModuleState& state, void** instanceSlot,
                  VelunHostCallback cb) {
  if (module.onUnload) module.onUnload(instanceSlot, cb);
  state.loaded = false;
}

// Messages 3 and 4: the declaration texts and the flag of the function the host names.
void describeFunction(const ExternalModule& module, std::int16_t message, VelunHostCallback cb) {
  const FunctionEntry* fn = lookup(module, hostFunctionNumber(cb));
  if (fn == nullptr) return;
  if (message == VELUN_MSG_DESCRIBE && fn->resultName == nullptr && fn->parameterText == nullptr) return;
  answerDeclaration(message, fn->flag, fn->resultName, fn->parameterText, cb);
}

}  // namespace

std::intptr_t runEntry(const ExternalModule& module, ModuleState& state, std::int32_t message,
                       void** instanceSlot, VelunHostCallback cb) {
  if (cb == nullptr) return 0;
  // Only the low 16 bits of the message count, read as a signed number.
  const auto msg = static_cast<std::int16_t>(static_cast<std::uint16_t>(message & 0xFFFF));
  try {
    switch (msg) {
      case VELUN_MSG_LOAD: loadModule(module, state, instanceSlot, cb); break;
      case VELUN_MSG_CALL: runCall(module, state, instanceSlot, cb); break;
      case VELUN_MSG_UNLOAD: unloadModule(module, state, instanceSlot, cb); break;
      case VELUN_MSG_DESCRIBE:
      case VELUN_MSG_FLAG: describeFunction(module, msg, cb); break;
      default: break;
    }
  } catch (...) {
    // Nothing crosses the C boundary; the return value carries nothing either way.
  }
  return 0;
}

}  // namespace velun::ext
