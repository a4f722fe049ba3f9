// Fuzz target over SQL command scripts: the input is SQL text with embedded engine
// items as a user types it. The first byte chooses the stop characters (none, ";" or
// ")"), the rest is compiled; what compiles is printed back and measured, and the
// printed text is compiled again. Random bytes are printed as a script too.
//
// Whatever the text, compiling must end in chunks or an error number whose range lies
// within the text, every chunk's length must stay inside the script, and printing and
// measuring must stay inside the script; names need an engine (absent here) and end
// in the engine's exception.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/calc/calcparam.h"
#include "engine/store/storeservices.h"
#include "fuzz/calcfuzz.h"
#include "odbc/driver/sqlscript.h"

namespace {

constexpr const char* stopSets[] = {nullptr, ";", ")"};

bool compile(const std::vector<std::uint8_t>& text, const char* stops, std::vector<std::uint8_t>& script) {
  frefscope scope;
  auto end = static_cast<std::int32_t>(text.size());
  std::int32_t errorStart = 0, errorEnd = 0;
  errnum e = 0;
  try {
    e = sqlScriptText::compile(scope, text.data(), 0, end, stops, errorStart, errorEnd, script);
  } catch (const VLODBCexception&) {
    return false;  // a name without an engine
  }
  if (end < 0 || end > static_cast<std::int32_t>(text.size())) __builtin_trap();
  if (e != 0) {
    if (errorStart < 0 || errorEnd < errorStart || errorEnd > static_cast<std::int32_t>(text.size()))
      __builtin_trap();
    return false;
  }
  std::size_t p = 0;
  while (p < script.size()) {
    if (p + scriptChunkHeader > script.size()) __builtin_trap();
    p += scriptChunkHeader + ((static_cast<std::size_t>(script[p + 1]) << 8) | script[p + 2]);
  }
  if (p != script.size()) __builtin_trap();
  return true;
}

void printBoth(const std::vector<std::uint8_t>& script, methodText& printed) {
  frefscope scope;
  const auto n = static_cast<std::int32_t>(script.size());
  sqlScriptText::print(scriptPrintMode::text, scope, script.data(), 0, n, printed);
  methodText map = methodText::measuring(n);
  sqlScriptText::print(scriptPrintMode::measure, scope, script.data(), 0, n, map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calcfuzz::installServices();
  if (size < 1 || size > 4096) return 0;
  const char* stops = calcfuzz::chosenBy(data, stopSets);
  const std::vector<std::uint8_t> text(data + 1, data + size);
  try {
    methodText raw;
    printBoth(text, raw);  // any bytes as a script
    std::vector<std::uint8_t> script;
    if (!compile(text, stops, script)) return 0;
    methodText printed;
    printBoth(script, printed);
    std::vector<std::uint8_t> again;
    (void)compile(printed.bytes(), stops, again);
  } catch (const VLODBCexception&) {
    // an absent engine part
  }
  return 0;
}
