// Allocating and freeing handles, environment attributes; see handleops.h.
#include "odbc/driver/handleops.h"

#include <sqlext.h>

#include "odbc/driver/drivertexts.h"

// After destroy the reference is dead, so the caller must not touch env once this has succeeded.
// On error it is still alive and carries the diagnostic.
odbcResult freeEnvironment(odbcEnv& env) {
  if (env.hasConnections()) {
    env.postDiag("HY010", drivertext::envHasConnections);
    return odbcResult::error;
  }
  odbcEnv::destroy(&env);
  return odbcResult::success;
}

odbcResult freeConnection(odbcConn& conn) {
  if (conn.connected()) {
    conn.postDiag("HY010", drivertext::disconnectFirst);
    return odbcResult::error;
  }
  conn.environment().removeConnection(&conn);
  return odbcResult::success;
}

// The connection owns the statement, and taking it off the connection's list destroys it; stmt
// must not be used afterwards.
odbcResult freeStatement(odbcStmt& stmt) {
  stmt.connection().removeStatement(&stmt);
  return odbcResult::success;
}

odbcResult freeDescriptor(odbcDesc& desc) {
  // A descriptor with an owner belongs to a statement and goes with it.
  if (desc.owner() != nullptr) {
    desc.postDiag("HY017", drivertext::implicitDescriptor);
    return odbcResult::error;
  }
  // Any statement of the connection may be using this descriptor, so each is told before it is
  // destroyed; the other order would leave them with a dangling pointer.
  for (const auto& stmt : desc.connection().statements()) stmt->descriptorFreed(&desc);
  desc.connection().removeDescriptor(&desc);
  return odbcResult::success;
}

odbcResult setEnvAttribute(odbcEnv& env, std::int32_t attribute, std::intptr_t value) {
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // The value is judged before the use count, so a bad value gets "HY024" even when the call
      // also comes too late.
      if (value != odbcVersion2 && value != odbcVersion3 && value != odbcVersion380) {
        env.postDiag("HY024", drivertext::invalidAttributeValue);
        return odbcResult::error;
      }
      if (env.useCount != 1) {
        env.postDiag("HY010", drivertext::versionFirst);
        return odbcResult::error;
      }
      // Only 2 or 3 is ever stored, so getEnvAttribute reads 3 after 3.80 was set.
      env.odbcVersion = value == odbcVersion2 ? odbcVersion2 : odbcVersion3;
      return odbcResult::success;
    case SQL_ATTR_OUTPUT_NTS:
      if (value != 0) return odbcResult::success;
      env.postDiag("HYC00", drivertext::cannotSetAttribute);
      return odbcResult::error;
    default:
      env.postDiag("HYC00", drivertext::invalidAttributeType);
      return odbcResult::error;
  }
}

odbcResult getEnvAttribute(odbcEnv& env, std::int32_t attribute, void* value) {
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      *static_cast<std::int32_t*>(value) = env.odbcVersion;
      return odbcResult::success;
    case SQL_ATTR_OUTPUT_NTS:
      *static_cast<std::int32_t*>(value) = SQL_TRUE;
      return odbcResult::success;
    default:
      env.postDiag("HYC00", drivertext::invalidAttributeType);
      return odbcResult::error;
  }
}

odbcResult nullPointerError(odbcHandle& handle) {
  handle.postDiag("HY009", drivertext::nullPointer);
  return odbcResult::error;
}
