// The work of SQLAllocHandle, SQLFreeHandle and the environment attributes, called by
// the exported shims (api_handles.cpp) inside the call frame.
//
// Freeing: an environment only when it has no connections ("HY010", 31123); a
// connection only when it is not connected ("HY010", 31124); an implicit descriptor
// never ("HY017", 31125).
//
// Environment attributes: SQL_ATTR_ODBC_VERSION is set only by the first call after
// the allocation that names the environment (its use count is 1; else "HY010",
// 31128), to 2 or 3 (3.80 is taken as 3; other values "HY024", 31109);
// SQL_ATTR_OUTPUT_NTS takes any non-zero value (0: "HYC00", 31129) and reads 1; other
// attributes are refused ("HYC00", 31117).
#pragma once

#include <cstdint>

#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"

odbcResult freeEnvironment(odbcEnv& env);
odbcResult freeConnection(odbcConn& conn);
odbcResult freeStatement(odbcStmt& stmt);
odbcResult freeDescriptor(odbcDesc& desc);

odbcResult setEnvAttribute(odbcEnv& env, std::int32_t attribute, std::intptr_t value);
// Precondition: value is not null.
odbcResult getEnvAttribute(odbcEnv& env, std::int32_t attribute, void* value);

// Posts "HY009" (text 31190) on the handle; answers error.
odbcResult nullPointerError(odbcHandle& handle);
