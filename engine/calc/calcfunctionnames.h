// The function-name table: the name of each calculation function code (0 to 499) and
// the code of a name. The table is built on first need: 16 buckets chosen by the low
// four bits of the name's first character, each holding the codes of its names in
// code order. Code 84 is the numbered external function ("X" and a number), which
// has no name of its own.
//
// Not thread-safe: the table is process-wide; the driver serialises all calls.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int calcFunctionCodeLimit = 499;
inline constexpr int calcExternalFunction = 84;

namespace functionNames {

// The name of a function code: false and an empty text for codes outside 0..499 or
// without a name; the name in lower case unless keepCase is set.
bool functionName(int code, std::string& out, bool keepCase);
// The code of a (case-insensitive) name; "X" followed by a whole number of at least 0
// gives code 84 with that number. False when the name is no function.
bool functionCode(const std::string& name, int& code, std::int64_t& number);
// Builds the table (done on first need) and frees it again.
void buildFunctionTable();
void freeFunctionTable() noexcept;

}  // namespace functionNames
