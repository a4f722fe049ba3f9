// The method-text printer: tokenised calculations and parameters back into text, the
// inverse of the compiler (calccompile.h).
//
// Every printer writes into a methodText (calcmethodtext.h), printing or measuring.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/calc/calcmethodtext.h"

namespace textPrinter {

// Prints the calculation in data[start, end); on return end is where printing stopped
// (the calculation's end byte, "]" or 0, or the data's end).
void printCalc(methodText& out, const frefscope& scope, const std::uint8_t* data,
               std::int32_t start, std::int32_t& end);
// Prints one reference token at `position`; next is where the token ends.
void printReference(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t position, std::int32_t end, std::int32_t& next);
// Text with calculations after "[" (printBracketed) or byte 31 (printMarked).
void printBracketed(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t start, std::int32_t& end);
void printMarked(methodText& out, const frefscope& scope, const std::uint8_t* data,
                 std::int32_t start, std::int32_t& end);

// The text of a whole calculation (kinds 1 and 28), for people and tests.
std::string calcText(const frefscope& scope, const std::uint8_t* data, std::int32_t length);

}  // namespace textPrinter
