// The SQL engine's installed object; see sqlengineservices.h.
#include "engine/base/sqlengineservices.h"

namespace {
sqlEngineServices* installedEngine = nullptr;
}  // namespace

sqlEngineServices* installSqlEngineServices(sqlEngineServices* services) noexcept {
  sqlEngineServices* before = installedEngine;
  installedEngine = services;
  return before;
}

sqlEngineServices* installedSqlEngine() noexcept { return installedEngine; }
