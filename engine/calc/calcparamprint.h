// The printers of command parameters: packed item lists (calcitemlist.h) and the
// item forms they hold, each parameter kind, and whole command parameters, printing
// or measuring (calcmethodtext.h). The inverse of calcparamcompile.h.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/fref.h"
#include "engine/calc/calcmethodtext.h"

namespace textPrinter {

// A packed item list of `kind` (3..11, 60..65) in data[start, end).
void printParamList(methodText& out, const frefscope& scope, int kind, const std::uint8_t* data,
                    std::int32_t start, std::int32_t& end);
// One item of kind `kind` in data[start, end).
void printParam(methodText& out, const frefscope& scope, int kind, const std::uint8_t* data,
                std::int32_t start, std::int32_t& end);
// A field spec (item kind 12).
void printFieldSpec(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t start, std::int32_t end);
// A whole command parameter: printing into an emptied buffer (done is false for kinds
// that print nothing), or measuring into a zero-filled map of the data's length + 4.
methodText printByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                       std::int32_t length, bool& done);
methodText measureByKind(const frefscope& scope, int kind, const std::uint8_t* data,
                         std::int32_t length);

}  // namespace textPrinter
