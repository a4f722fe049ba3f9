// The calculation functions and SQL-text parameters that the SQL engine answers for the
// engine: SYS(130..139), SERVER, and command parameters that hold an SQL statement
// (compiled and printed back). Each answers through the SQL engine's installed object
// (sqlengineservices.h); while none is installed it raises the missing-layer error
// (stubs.h) naming itself: none of them pretends to have done its work.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"

class fval;
class methodText;
struct frefscope;

// SYS(130..139): an item of the current SQL session's information block. Result 0
// when the value was set, 1 for any other code.
std::int16_t sqlSessionInfo(std::int16_t code, const frefscope& scope, fval& out);

// SERVER(text): keywords of texts 8710-8713 ("PATH", "CONNECT", "FILE", "DAM").
void serverFunction(const frefscope& scope, fval& value);

// Parameters of command parameter kind 32: an SQL statement that holds engine items.
struct sqlScript {
  // Compiles text[start, end) into script chunks appended to out. With extra
  // terminators (null: none) the end becomes the first of them; on success end holds
  // where compiling stopped. 0, or an engine error number with the error's range
  // [errorStart, errorEnd) in the text.
  [[nodiscard]] static errnum compile(const frefscope& scope, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end,
                                      const char* extraTerminators, std::int32_t& errorStart,
                                      std::int32_t& errorEnd, std::vector<std::uint8_t>& out);
  // Prints a compiled parameter data[start, end) back to text, chunk by chunk, into
  // out (or, with measure and out measuring, only advances out); end becomes where the
  // printing stopped.
  static void columnNameList(bool measure, const frefscope& scope, const std::uint8_t* data,
                             std::int32_t start, std::int32_t& end, methodText& out);
};
