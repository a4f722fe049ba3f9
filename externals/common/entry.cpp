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

void runCall(const ExternalModule& module, ModuleState& state, void** instanceSlot,
             VelunHostCallback cb) {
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

}  // namespace

std::intptr_t runEntry(const ExternalModule& module, ModuleState& state, std::int32_t message,
                       void** instanceSlot, VelunHostCallback cb) {
  if (cb == nullptr) return 0;
  const auto msg = static_cast<std::int16_t>(static_cast<std::uint16_t>(message & 0xFFFF));
  try {
    switch (msg) {
      case VELUN_MSG_LOAD:
        state.loaded = true;
        if (module.onLoad) module.onLoad(instanceSlot, cb);
        break;
      case VELUN_MSG_CALL:
        if (module.ignoreCallsUntilLoaded && !state.loaded) break;
        runCall(module, state, instanceSlot, cb);
        break;
      case VELUN_MSG_UNLOAD:
        if (module.onUnload) module.onUnload(instanceSlot, cb);
        state.loaded = false;
        break;
      case VELUN_MSG_DESCRIBE:
      case VELUN_MSG_FLAG: {
        const FunctionEntry* fn = lookup(module, hostFunctionNumber(cb));
        if (fn == nullptr) break;
        if (msg == VELUN_MSG_DESCRIBE && fn->resultName == nullptr && fn->parameterText == nullptr) {
          break;
        }
        answerDeclaration(msg, fn->flag, fn->resultName, fn->parameterText, cb);
        break;
      }
      default:
        break;
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace velun::ext
