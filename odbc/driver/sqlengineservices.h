// The driver's answers to what the engine asks of the SQL engine
// (engine/base/sqlengineservices.h): SYS(130..139) and SERVER from the SQL sessions
// (sqlsession.h), the SQL-text parameters through the script compiler and printer
// (sqlscript.h), and the container of a session's classes.
//
// The driver's load installs the one object (sqlEngine::service) and its unload takes
// it away again (driverload.cpp).
//
// Not thread-safe: the driver's lock guards every call.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/errors.h"
#include "engine/base/sqlengineservices.h"

namespace sqlEngine {

// The object the driver's load installs.
sqlEngineServices& service() noexcept;

// Registers the file classes of an open data file as the groups of a new library
// named libraryName (kinds 1, 2, ... in slot order, system classes left out): what
// openSessionClasses does, with the library's name given. 0 or the engine's error;
// on an error every group registered so far is removed again and out is empty.
[[nodiscard]] errnum registerSessionClasses(dmfileref& file, const std::string& libraryName,
                                            sessionClasses& out);
// Removes the groups of the classes again (the channel must still be open: without
// one there is nothing left to remove them from) and frees the library. Never throws.
void removeSessionClasses(sessionClasses& classes) noexcept;

}  // namespace sqlEngine
