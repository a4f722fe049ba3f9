// Starting the data-file layer for a tool and opening a data file with it: the steps
// mkdatafile and lsdatafile share.
#pragma once

#include <memory>
#include <string>

#include "engine/base/errors.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"

// Loads the character tables, plugs in the slot layer and makes the data-file
// manager. `e` is 0 on success, else the manager's error (the manager is then
// unusable).
std::unique_ptr<dmmanager> startStore(errnum& e);

// Opens the data file at `path` single-user; read-only opens write nothing.
errnum openDataFile(dmmanager& manager, const std::string& path, bool readOnly, dmfile*& file);
