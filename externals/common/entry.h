// The entry-function frame of the externals of the current variant (QHTTP, QMAIL,
// QFTP, QTCP, QUTIL): load, call, unload, describe and flag messages, dispatched from a
// table of functions. Each plug-in defines its table and, with
// VELUN_DEFINE_EXTERNAL_ENTRY, its exported declaration table and entry function, which
// only forwards to runEntry.
//
//   message 0 (load)     sets the loaded flag, then runs the module's load hook
//   message 1 (call)     asks the host which function; for a known number copies its name
//                        into the module state and runs its body. Ignored while the
//                        module is not loaded when the module asks for that. An unknown
//                        number does nothing.
//   message 2 (unload)   runs the module's unload hook, clears the loaded flag
//   message 3 (describe) answers the parameter text or the result name from the table;
//                        a function without answers (null texts) gets none
//   message 4 (flag)     answers the function's flag
//
// No exception leaves runEntry: a body that runs out of memory reports 1010.
#pragma once

#include <cstddef>
#include <cstdint>

#include "externals/common/hostabi.h"

namespace velun::ext {

// What a function body gets.
struct Call {
  VelunHostCallback cb;
  void** instanceSlot;
  const char* functionName;  // the name being called, for error reports
};

struct FunctionEntry {
  const char* name;             // exactly the name of the function's declaration
  void (*body)(const Call&);    // null: the function only records its name
  std::int16_t flag;            // answer to message 4
  const char* resultName;       // answer to item 6; null together with parameterText:
  const char* parameterText;    // answer to item 5;  no answer at all
};

struct ModuleState {
  bool loaded = false;
  char functionName[64] = {};
};

struct ExternalModule {
  const FunctionEntry* functions;
  std::size_t functionCount;
  bool ignoreCallsUntilLoaded;
  void (*onLoad)(void** instanceSlot, VelunHostCallback cb);    // may be null
  void (*onUnload)(void** instanceSlot, VelunHostCallback cb);  // may be null
};

std::intptr_t runEntry(const ExternalModule& module, ModuleState& state, std::int32_t message,
                       void** instanceSlot, VelunHostCallback cb);

// The marker of a plug-in of the current variant: "7CMD", then the string id of its
// first declaration (1, low byte first), padded with zeros.
inline constexpr unsigned char kCurrentVariantMarker[16] = {'7', 'C', 'M', 'D', 1, 0};

}  // namespace velun::ext

// Defines, at global scope and once per plug-in, the two symbols the host looks up:
// `velunExternalInfo` (current variant, first string id 1, the declaration texts
// `declarations`, an array of const char*, and kCurrentVariantMarker) and the exported
// entry function `entryName`, which only forwards to runEntry with `module` and its
// `state`. A macro, because the entry function is a C symbol named after the plug-in's
// first function. `declarations`, `module` and `state` are names visible at global
// scope (qualified where they live in a named namespace).
#define VELUN_DEFINE_EXTERNAL_ENTRY(entryName, declarations, module, state)                               \
  extern "C" {                                                                                          \
  VELUN_EXPORT extern const VelunExternalInfo velunExternalInfo;                                        \
  const VelunExternalInfo velunExternalInfo = {                                                         \
      VELUN_EXTERNAL_ABI_VERSION,                                                                       \
      VELUN_VARIANT_CURRENT,                                                                            \
      1,                                                                                                \
      #entryName,                                                                                       \
      sizeof(declarations) / sizeof((declarations)[0]),                                                 \
      declarations,                                                                                     \
      ::velun::ext::kCurrentVariantMarker,                                                              \
      sizeof ::velun::ext::kCurrentVariantMarker,                                                       \
  };                                                                                                    \
  VELUN_EXPORT std::intptr_t entryName(std::int32_t message, void** instanceSlot, std::intptr_t,        \
                                       std::intptr_t, std::intptr_t, VelunHostCallback callback) {      \
    return ::velun::ext::runEntry(module, state, message, instanceSlot, callback);                      \
  }                                                                                                     \
  }
