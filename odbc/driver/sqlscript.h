// SQL command scripts: SQL text with engine items embedded, compiled into chunks that
// keep the literal SQL and the compiled engine parts apart, and printed back.
//
// Embedded items:
//   [calculation]        a calculation ("[[" is a literal "[[")
//   @[name]              a bound field, by its name
//   name(...)            a call of a names function (selectnames, insertnames,
//                        updatenames, createnames, wherenames; text 3352)
//   <name arguments>     the macro form of a names-function call
// Quoted SQL text stays literal, except calculations in square brackets inside it.
// A "<" that starts no macro stays literal (so comparisons such as a < b do).
//
// A script is a sequence of chunks: a tag byte, a big-endian 16-bit length, then that
// many bytes.
//
//   | tag | from          | payload                                              |
//   |-----|---------------|------------------------------------------------------|
//   | 35  | literal text  | the characters (at most 32767 per chunk)             |
//   | 0   | [calculation] | the calculation's tokens (engine/calc/calccompile.h)  |
//   | 33  | @[name]       | the field reference's tokens (fref::toTokens)         |
//   | 34  | <macro>       | the tokens of the names-function call the macro makes |
//   | 1   | name(...)     | the tokens of the names-function call                 |
//
// The printer writes chunks back as text: literals as they are, calculations in
// square brackets, bound fields as "@[" name "]", calls as calculations and macros as
// "<" name " " arguments ">" (the arguments without their quotes, each parameter
// separator a blank). Chunks of other tags are skipped by their length.
//
// Macros: the name must open the macro (after blanks); the arguments of selectnames,
// insertnames, updatenames and createnames are the characters after the name up to
// the next ">". Those of wherenames are blank-separated words up to the engine's
// fourth separator: leading comparison words (text 3340) are quoted and followed by
// the parameter separator, and from the first other word on the characters up to ">"
// follow unchanged.
//
// Positions are offsets into the text; an error's range is [errorStart, errorEnd).
// Evaluating the names functions is not part of this driver.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/calc/calcmethodtext.h"

enum class scriptTag : std::uint8_t {
  calculation = 0,
  namesCall = 1,
  bind = 33,
  macro = 34,
  literal = 35,
};

inline constexpr std::int32_t scriptChunkHeader = 3;
inline constexpr std::int32_t scriptChunkLimit = 32767;
inline constexpr std::int32_t scriptMacroLookahead = 80;
inline constexpr std::int32_t scriptBindTokenLimit = 256;

inline constexpr errnum scriptErrCloseMissing = 809;   // ") missing"
inline constexpr errnum scriptErrQuote = 810;          // "Quote missing"
inline constexpr errnum scriptErrBracket = 831;        // "Missing ] "
inline constexpr errnum scriptErrBindName = 835;       // a reference that cannot be encoded
inline constexpr errnum scriptErrMacro = 841;          // no known macro
inline constexpr errnum scriptErrTooLong = 8730;       // a literal piece too long

// The text list of the names functions and of the comparison words.
inline constexpr int namesFunctionsText = 3352;
inline constexpr int comparisonWordsText = 3340;

// How the printer writes.
enum class scriptPrintMode : int { text = 0, measure = 1 };

class sqlScriptText {
 public:
  // Compiles text[start, end) into chunks appended to out. With stop characters the
  // end becomes the first of them (and is written back). 0 or the error with its
  // range; out then holds the chunks written before it.
  [[nodiscard]] static errnum compile(const frefscope& context, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end, const char* stops,
                                      std::int32_t& errorStart, std::int32_t& errorEnd,
                                      std::vector<std::uint8_t>& out);

  // The sub-compilers: position is at "[", "@[", "<", or the word before "(" (with
  // paren the "(" itself); on success it is moved past what was compiled.
  [[nodiscard]] static errnum compileBracket(const frefscope& context, const std::uint8_t* text,
                                             std::int32_t& position, std::int32_t end,
                                             std::int32_t& errorStart, std::int32_t& errorEnd,
                                             std::vector<std::uint8_t>& out);
  [[nodiscard]] static errnum compileBind(const frefscope& context, const std::uint8_t* text,
                                          std::int32_t& position, std::int32_t end,
                                          std::int32_t& errorStart, std::int32_t& errorEnd,
                                          std::vector<std::uint8_t>& out);
  // A macro that is not one answers scriptErrMacro and writes nothing, or writes the
  // "<" itself when no ">" follows; compile keeps the "<" literal in both cases.
  [[nodiscard]] static errnum compileMacro(const frefscope& context, const std::uint8_t* text,
                                           std::int32_t& position, std::int32_t end,
                                           std::int32_t& errorStart, std::int32_t& errorEnd,
                                           std::vector<std::uint8_t>& out);
  [[nodiscard]] static errnum compileNamesCall(const frefscope& context, const std::uint8_t* text,
                                               std::int32_t& position, std::int32_t paren,
                                               std::int32_t end, std::int32_t& errorStart,
                                               std::int32_t& errorEnd,
                                               std::vector<std::uint8_t>& out);

  // Appends the chunks of script[start, end) to out: their text (mode text, out
  // printing) or the token map (mode measure, out measuring). A chunk whose length
  // runs past end stops the printing. Answers the position where it stopped: end,
  // or the start of the first chunk that did not fit.
  static std::int32_t print(scriptPrintMode mode, const frefscope& context,
                            const std::uint8_t* script, std::int32_t start, std::int32_t end,
                            methodText& out);
};
