// The calculation compiler: calculation text into the text-form token stream
// (calctokens.h), and the texts with calculations in square brackets. The printer
// (calcprint.h) is its inverse.
//
// Terminators: the base set "+-*/><=&|)" and the calculation's parameter separator
// (third engine separator); at bracket depth 0 also the caller's extra characters
// (for example "]" for a calculation inside square brackets).
//
// Bracket stack: at most 8 levels; each holds the function code (0 for a plain
// bracket), the number of parameter separators still allowed and whether the last
// operand was a variable.
//
// Names: a name followed by "(" is a function (calcfunctionnames.h); any other name
// is resolved in the scope and written as its field-reference token. A name that is
// not found (and a function name that is not known) is read as an item path by the
// notation parser and written as its notation token path; the parser's errors are the
// compile's.
//
// Function codes up to 0x20 are written as one byte, higher ones as "}" and the
// 16-bit code; the evaluator and the printer also read the one-byte form of higher
// codes that stored calculations may hold (calctokens.h).
//
// Numbers: digits with at most one point and an optional exponent that the number
// reader takes (at most 100 either way); anything else is error 806.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"

// Compile errors (engine texts).
inline constexpr errnum compileErrOperator = 800;       // "Invalid operator"
inline constexpr errnum compileErrSeparator = 801;      // ", in wrong place"
inline constexpr errnum compileErrOperatorMissing = 803;
inline constexpr errnum compileErrDepth = 805;          // "Too many levels of brackets"
inline constexpr errnum compileErrNumber = 806;         // "Invalid number or string"
inline constexpr errnum compileErrClose = 807;          // "Invalid position for )"
inline constexpr errnum compileErrTooFew = 808;         // "Function with too few parameters"
inline constexpr errnum compileErrCloseMissing = 809;   // ") missing"
inline constexpr errnum compileErrQuote = 810;          // "Quote missing"
inline constexpr errnum compileErrListVariable = 815;
inline constexpr errnum compileErrJstEven = 816;
inline constexpr errnum compileErrNamVariable = 817;
inline constexpr errnum compileErrName = 822;           // "Unrecognized variable name"
inline constexpr errnum compileErrNoCalculation = 826;  // the raw-list functions

inline constexpr int compileMaxDepth = 8;
// Calculations compiled within calculations: an item path may hold a calculation in
// square brackets, whose item paths may hold more. Each level takes a compile of its
// own, so their nesting is bounded too ("Too many levels of brackets").
inline constexpr int compileMaxNesting = 16;
inline constexpr std::int32_t compileMaxWord = 255;
inline constexpr std::int32_t compileMaxRefTokens = 80;

// Where a compile error lies: [start, end) of the text.
struct compileError {
  errnum number = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
};

namespace textCompiler {

// Compiles the calculation in text[start, end) and appends its tokens (without an end
// byte) to out. On success end becomes where compiling stopped: a character of
// `extra` at depth 0, or the text's end. 0 or the error (with its positions).
[[nodiscard]] errnum compileCalc(const frefscope& scope, const std::uint8_t* text,
                                 std::int32_t start, std::int32_t& end, const std::string& extra,
                                 compileError& error, std::vector<std::uint8_t>& out);

// Text with calculations in square brackets: "[" calculation "]", "[[" a literal
// bracket. Text up to a character of `extra` (end moved there).
[[nodiscard]] errnum compileBracketed(const frefscope& scope, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end,
                                      const std::string& extra, compileError& error,
                                      std::vector<std::uint8_t>& out);
// The same with byte 31 in place of the opening "[".
[[nodiscard]] errnum compileMarked(const frefscope& scope, const std::uint8_t* text,
                                   std::int32_t start, std::int32_t& end,
                                   const std::string& extra, compileError& error,
                                   std::vector<std::uint8_t>& out);

// The compiler behind EVAL and EVALF (calccompiler.h): installed by
// installCalcCompilerService for the engine's life.
void installCalcCompilerService() noexcept;
void uninstallCalcCompilerService() noexcept;

}  // namespace textCompiler
