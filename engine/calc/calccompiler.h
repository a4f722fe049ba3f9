// The seam to the calculation compiler (text → text-form tokens), which EVAL and
// EVALF need. The compiler belongs to a later layer; until it installs itself the
// default answers every text with error 1261 and the message "calculation text
// cannot be compiled by the driver", so that EVAL of plain text fails loudly rather
// than pretending to have run.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"

struct calcCompileError {
  std::int32_t position = 0;
  std::int32_t length = 0;
  errnum number = 0;
  shortstr message{255, csAnsi};
};

class calcTextCompiler {
public:
  // Compiles text (of set `charset`) into a text-form token stream; false and the
  // error when the text is not a calculation.
  virtual bool compile(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                       std::int32_t length, std::vector<std::uint8_t>& tokens,
                       calcCompileError& error) = 0;

protected:
  ~calcTextCompiler() = default;
};

// The compiler in use (the default until one is installed).
calcTextCompiler& calcCompiler() noexcept;
// Installs a compiler (null: the default again); answers the one installed before.
// The object stays the caller's and must outlive its installation.
calcTextCompiler* installCalcCompiler(calcTextCompiler* compiler) noexcept;

// The notification of a compile error: its position, a colon, its length, a colon
// and its message become the current error text (errors.h).
void calcNotifyCompileError(const calcCompileError& error);
