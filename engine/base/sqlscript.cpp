// Calculation functions and SQL-text parameters answered by the SQL engine; see
// sqlscript.h.
#include "engine/base/sqlscript.h"

#include "engine/base/sqlengineservices.h"
#include "engine/base/stubs.h"

// Forwards four engine calls to the installed object of the SQL engine. Each function fetches the
// pointer anew, raises the missing-layer error under its own name when it is null, and otherwise
// passes its arguments through unchanged. Nothing is kept between calls, so an object installed or
// taken away takes effect at the next call.
std::int16_t sqlSessionInfo(std::int16_t code, const frefscope& scope, fval& out) {
  sqlEngineServices* engine = installedSqlEngine();
  if (engine == nullptr) raiseLayerMissing("sqlSessionInfo");
  return engine->sessionInfo(code, scope, out);
}

void serverFunction(const frefscope& scope, fval& value) {
  sqlEngineServices* engine = installedSqlEngine();
  if (engine == nullptr) raiseLayerMissing("serverFunction");
  engine->server(scope, value);
}

errnum sqlScript::compile(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                          std::int32_t& end, const char* extraTerminators, std::int32_t& errorStart,
                          std::int32_t& errorEnd, std::vector<std::uint8_t>& out) {
  sqlEngineServices* engine = installedSqlEngine();
  if (engine == nullptr) raiseLayerMissing("sqlScript::compile");
  // The end, the error range and the output vector go by reference, so the engine's object writes
  // straight into the caller's variables.
  return engine->compileScript(scope, text, start, end, extraTerminators, errorStart, errorEnd,
                               out);
}

void sqlScript::columnNameList(bool measure, const frefscope& scope, const std::uint8_t* data,
                               std::int32_t start, std::int32_t& end, methodText& out) {
  sqlEngineServices* engine = installedSqlEngine();
  if (engine == nullptr) raiseLayerMissing("sqlScript::columnNameList");
  engine->printScript(measure, scope, data, start, end, out);
}
