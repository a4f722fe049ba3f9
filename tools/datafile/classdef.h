// The engine's stored class definition (fmtdef) of a described class, and the field
// names read back from one: mkdatafile stores the definition with each class so that
// every program of the engine sees the fields' names and types; lsdatafile names the
// columns from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datafile/classdesc.h"

// The stored definition of the class (empty when it cannot be made).
std::vector<std::uint8_t> definitionBlob(const classdesc& c);
// The fields of a stored definition: names (UTF-8) and their types written as a
// description would ("character 40", "integer", ..., with " required"); false when
// the bytes are no definition.
bool definitionFields(const std::vector<std::uint8_t>& blob, std::vector<std::string>& names,
                      std::vector<std::string>& types);
