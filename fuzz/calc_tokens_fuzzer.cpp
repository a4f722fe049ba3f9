// Fuzz target over calculation token streams: the input is an untrusted text-form
// stream (as stored with a data file's methods). It is evaluated as it is, then
// precompiled into the packed form, copied, evaluated in both packed copies, and freed.
//
// Whatever the bytes, reading must stay inside them and end in a value, an error
// number or the engine's exception (a VLODBCexception of an absent engine part), and
// every literal the precompiler made must be freed exactly once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/calctokens.h"
#include "engine/store/storeservices.h"
#include "fuzz/calcfuzz.h"

namespace {

void evaluate(const std::uint8_t* bytes, std::int32_t length, bool packed) {
  frefscope scope;
  cachedfval v;
  std::int32_t end = length;
  try {
    calcEvaluate(0, scope, bytes, 0, end, v, packed).ignore();
  } catch (const VLODBCexception&) {
    // an absent engine part (a reference without an open channel, a stub)
  }
  if (end < 0 || end > length) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calcfuzz::installServices();
  if (size > 4096) return 0;
  const auto length = static_cast<std::int32_t>(size);
  const std::vector<std::uint8_t> input(data, data + size);
  evaluate(input.data(), length, false);

  std::vector<std::uint8_t> packed;
  int kind = 0;
  frefscope scope;
  bool made = false;
  try {
    made = calcPrecompile(scope, pkCalculation, input.data(), length, kind, packed, false);
  } catch (const VLODBCexception&) {
    made = false;
  }
  if (!made) return 0;
  const auto n = static_cast<std::int32_t>(packed.size());
  memPtr<std::uint8_t> copy = valueCopyData(kind, packed.data(), n);
  evaluate(packed.data(), n, true);
  evaluate(copy.get(), n, true);
  valueFreeData(copy.get(), kind, n);
  valueFreeData(packed.data(), kind, n);
  return 0;
}
