// Fuzz target over calculation text: the input is untrusted text typed by a user or
// sent by a client. The first byte chooses the parameter kind (a calculation, a
// bracketed text, a list of calculations, a field list, key tokens, item names), the
// rest is compiled; what compiles is printed back, measured, compiled again from its
// printed form and, for calculations, evaluated.
//
// Whatever the text, compiling must stay inside it and end in tokens or an error
// number whose positions lie within the text; printing and measuring must stay
// inside the tokens; names need an engine (absent here) and end in the engine's
// exception.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcparam.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calcparamprint.h"
#include "engine/calc/calctokens.h"
#include "engine/store/storeservices.h"
#include "fuzz/calcfuzz.h"

namespace {

constexpr int kinds[] = {pkCalculation, pkBracketText, pkDelimitedText, 5, 9, 3, 10, 11, 21, 43, 63};

bool compile(int kind, const std::uint8_t* text, std::int32_t length,
             std::vector<std::uint8_t>& tokens) {
  frefscope scope;
  compileError error;
  errnum e = 0;
  try {
    e = textCompiler::compileParam(scope, kind, text, length, csNative, tokens, error);
  } catch (const VLODBCexception&) {
    return false;  // a name without an engine
  }
  if (e != 0) {
    if (error.start < 0 || error.start > length || error.end < error.start || error.end > length)
      __builtin_trap();
    if (!tokens.empty()) __builtin_trap();
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calcfuzz::installServices();
  if (size < 1 || size > 4096) return 0;
  const int kind = calcfuzz::chosenBy(data, kinds);
  const std::vector<std::uint8_t> text(data + 1, data + size);
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<std::uint8_t> tokens;
  if (!compile(kind, text.data(), length, tokens)) return 0;
  const auto n = static_cast<std::int32_t>(tokens.size());
  frefscope scope;
  bool done = false;
  try {
    const methodText printed = textPrinter::printByKind(scope, kind, tokens.data(), n, done);
    const methodText map = textPrinter::measureByKind(scope, kind, tokens.data(), n);
    if (static_cast<std::int32_t>(map.bytes().size()) != n + 4) __builtin_trap();
    std::vector<std::uint8_t> again;
    const std::vector<std::uint8_t> back(printed.bytes());
    (void)compile(kind, back.data(), static_cast<std::int32_t>(back.size()), again);
    if (kind == pkCalculation) {
      cachedfval v;
      std::int32_t end = n;
      calcEvaluate(0, scope, tokens.data(), 0, end, v, false).ignore();
      if (end < 0 || end > n) __builtin_trap();
    }
  } catch (const VLODBCexception&) {
    // an absent engine part
  }
  return 0;
}
