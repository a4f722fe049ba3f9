// The current connection and the container of a session's classes; see
// connectionstate.h.
#include "engine/base/connectionstate.h"

#include "engine/base/sqlengineservices.h"
#include "engine/base/stubs.h"

connectionState& currentConnection() noexcept {
  static connectionState state;
  return state;
}

errnum openSessionClasses(dmfileref& file, sessionClasses& out) {
  sqlEngineServices* engine = installedSqlEngine();
  if (engine == nullptr) raiseLayerMissing("openSessionClasses");
  return engine->openSessionClasses(file, out);
}
