// Load and unload of the driver library.
//
// The library's ELF constructor and destructor take the place of the load and unload
// handler, so that the driver starts when unixODBC (or the ODBC installer) loads it and
// stops when it is unloaded; unixODBC unloads the driver when its last connection is
// freed and loads it again for the next one, so both run any number of times in one
// process. Load, in order:
//   1. the engine runtime (engine/calc/engineruntime.h): the services of the
//      data-file layer, the context layer, the calculation layer and the SQL engine
//      with its sessions; the engine's main task instance;
//   2. the engine's start (engineStart: tables, sets, the channel, localisation):
//      when the channel cannot be opened the error is shown in the engine's message
//      box (the sink: it never blocks) and the start stops there; the load itself
//      never fails, and every data-file open answers with the start's error;
//   3. the nine text globals (drivertexts.h).
// The driver's lock (driverLock, driverlock.h) is a static recursive mutex and lives
// as long as the library. Unload destroys the runtime: it closes the sessions, stops
// the engine (the channel with it), removes the main task instance and takes the
// layers out.
// Handles still open at unload are not freed. When the process ends with the driver
// still loaded, the teardown is left to the end of the process (the library's static
// objects are gone by the time its unload handler runs then).
#pragma once

#include <string>

#include "engine/base/errors.h"

// The load and unload steps (called by the ELF constructor and destructor; the tests
// call them to go through a second load). Neither throws.
void driverAttach() noexcept;
void driverDetach() noexcept;

// Whether the driver is loaded (between attach and detach).
bool driverAttached() noexcept;
// The error that stopped the last start (0 when it went through).
errnum driverStartError() noexcept;

// The path of the driver's own module file (dladdr); empty when it cannot be told.
std::string driverModulePath();
// The file name of the module: the path after its last "/".
std::string driverModuleFileName();

// The module handle dialogs and resources would come from: the library's own handle
// when asked with a non-zero flag, else null.
void* resourceInstance(bool flag) noexcept;
