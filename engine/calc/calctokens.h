// The calculation token stream: its text form (stored with methods, read from data
// files) and its packed form (built from the text form by calcPrecompile and held
// only in memory), the operator codes, the parameter kinds, and the reader that takes
// a text-form stream apart operand by operand.
//
// Text form (bytes):
//   "'" ... "'"          a string literal; a doubled quote stands for one quote; a
//                        byte 1 directly after the opening quote is skipped
//   printable < 0x7e     literal text of an unquoted operand (a number); "." is the
//                        neutral decimal point and becomes the engine's decimal
//                        character
//   0x00..0x20           ends the operand; the byte is the next operator code
//                        (0 ends the calculation)
//   "}" hi lo            a 16-bit operator or function code
//   0x21..0x7a           at the start of an operand, except a quote, "]" and the
//                        bytes "-" to "9" that begin numbers: a function code
//                        written as one byte (stored calculations hold PICK as
//                        "E", MOD as "D"); inside an operand such bytes are its
//                        literal text
//   "{" n name           an event parameter (group 119) by name
//   "|" n name           a constant (group 123) by name
//   0x80 n               column n of group 0
//   0x7e, 0x7f, 0x81+    a field reference in its token form (fref.h)
//   "]"                  end of the calculation
//
// Packed form (kind 37): each operand is one item, followed by the code that ended it
// (a code byte, or "}" and two code bytes); a code byte 0 ends the calculation.
// Multi-byte numbers and pointers are in machine order:
//   "0" len32 bytes      a notation path (the "~" token of the text form)
//   "1" group32 num16    a direct field reference
//   "2" pointer          a literal: an owned value (cachedfval)
//   "3" list line32 col16  a list cell (line 0: the list's current line)
//
// Decision for streams read from a data file: every length-prefixed read is bounded
// by the end of the stream; a truncated or malformed stream ends the calculation with
// error 800 (calcErrMalformed), latched like every other calculation error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"

class fval;
class cachedfval;

// ---- text-form bytes ----
inline constexpr std::uint8_t tokQuote = '\'';
inline constexpr std::uint8_t tokSkipAfterQuote = 1;
inline constexpr std::uint8_t tokLastCodeByte = 0x20;
inline constexpr std::uint8_t tokLongCode = '}';
inline constexpr std::uint8_t tokEventParameter = '{';
inline constexpr std::uint8_t tokConstant = '|';
inline constexpr std::uint8_t tokColumn = 0x80;
inline constexpr std::uint8_t tokNotationPath = 0x7e;
inline constexpr std::uint8_t tokEnd = ']';
inline constexpr std::uint8_t tokDecimalPoint = '.';
inline constexpr std::uint8_t tokOpenCalculation = '[';
inline constexpr std::uint8_t tokLastShortFunction = 'z';  // below the name markers

// Whether a byte at the start of an operand is a function code written as one byte:
// the bytes 0x21 to 0x7a with which no operand form begins. No function has a code
// from "-" (45) to "9" (57): those bytes begin numbers (a sign, a point, digits).
inline bool isShortFunctionCode(std::uint8_t b) {
  const bool numberStart = b >= '-' && b <= '9';
  return b > tokLastCodeByte && b <= tokLastShortFunction && !numberStart && b != tokQuote &&
         b != tokEnd;
}

// Groups reached by name from the text form.
inline constexpr std::int32_t groupEventParameters = 119;
inline constexpr std::int32_t groupConstants = 123;

// ---- packed-form items ----
inline constexpr std::uint8_t packPath = '0';
inline constexpr std::uint8_t packField = '1';
inline constexpr std::uint8_t packLiteral = '2';
inline constexpr std::uint8_t packCell = '3';
inline constexpr int packFieldSize = 1 + 4 + 2;
inline constexpr int packLiteralSize = 1 + static_cast<int>(sizeof(void*));
inline constexpr int packCellSize = 1 + static_cast<int>(sizeof(void*)) + 4 + 2;

// ---- operator codes ----
enum calcOp : int {
  opEnd = 0,
  opAdd = 1,
  opSubtract = 2,
  opMultiply = 3,
  opDivide = 4,
  opOpen = 5,
  opClose = 6,
  opGreater = 7,
  opLess = 8,
  opNotEqual = 9,
  opEqual = 10,
  opNotLess = 11,
  opNotGreater = 12,
  opAnd = 13,
  opOr = 14,
  opFirstFunction = 15,
  opSeparator = 19,
  opNegate = 25,
};

// ---- parameter kinds ----
enum paramKind : int {
  pkBracketText = 0,
  pkCalculation = 1,
  pkReference = 2,
  pkItemListFirst = 3,
  pkItemListLast = 11,
  pkDelimitedText = 14,
  pkPlainText = 16,
  pkPrintedText = 21,
  pkCalculation28 = 28,
  pkPacked = 37,
  pkItemList60 = 60,
  pkItemList65 = 65,
  pkQuoteItem = 63,
  pkItemCount = 127,
  pkItemSelect = 128,
};
// Every packed item list kind, the quoted-item list 63 included.
inline bool isPackedListKind(int kind) {
  return (kind >= pkItemListFirst && kind <= pkItemListLast) ||
         (kind >= pkItemList60 && kind <= pkItemList65);
}
inline bool isItemListKind(int kind) {
  return (kind >= pkItemListFirst && kind <= pkItemListLast) ||
         (kind >= pkItemList60 && kind <= pkItemList65 && kind != pkQuoteItem);
}

// Error numbers of calculations.
inline constexpr errnum calcErrMalformed = 800;   // "Invalid operator": a damaged stream
inline constexpr errnum calcErrJstWidth = 844;
inline constexpr errnum calcErrFldName = 1040;
inline constexpr errnum calcErrEval = 1261;

// Functions whose next operand is raw text (one piece, not split at operators).
inline bool takesRawOperand(int code) { return (code >= 87 && code <= 91) || code == 100; }

// One operand of a text-form stream and the code that ends it.
struct textOperand {
  enum class form {
    none,       // no operand: the code follows directly
    string,     // a quoted string (text holds it with quotes undone)
    literal,    // unquoted literal text (text holds it, "." localised)
    reference,  // a field reference token (ref), bytes [refStart, refStart + refLength)
    variable,   // a name of group `group` in text
    column,     // column `column` of group 0
  };
  form kind = form::none;
  std::string text;
  fref ref;  // a reference operand, decoded in the reader's scope
  std::int32_t refStart = 0;
  std::int32_t refLength = 0;
  std::int32_t group = 0;
  std::int32_t column = 0;
  int code = opEnd;
  std::int32_t codeStart = 0;  // the code's first byte (its end when the stream ends)
};

// Reads a text-form stream [position, end) of `bytes` operand by operand; every read
// stays within the stream.
class textReader {
public:
  textReader(const std::uint8_t* bytes, std::int32_t position, std::int32_t end)
      : bytes_(bytes), position_(position), end_(end) {}
  // The next operand and its code; 0 or calcErrMalformed. With raw, the operand runs
  // to the next code byte below 0x20 as literal text.
  [[nodiscard]] errnum next(const frefscope& scope, textOperand& out, bool raw);
  std::int32_t position() const { return position_; }
  void setPosition(std::int32_t p) { position_ = p; }

private:
  // The code at the position; at the start of an operand a short function code too.
  [[nodiscard]] errnum readCode(textOperand& out, bool operandStart = false);
  const std::uint8_t* bytes_;
  std::int32_t position_;
  std::int32_t end_;
};

// The number of a name in group 119 (event parameters) or 123 (constants) as the
// current task defines the group; false when the task cannot supply the group or the
// group has no such name.
bool calcNameNumber(const frefscope& scope, std::int32_t group, const std::string& name,
                    std::int16_t& number);

// Reads the operator code at `position` of a packed stream ("}" hi lo, or one byte);
// false when the stream ends first.
bool readPackedCode(const std::uint8_t* bytes, std::int32_t end, std::int32_t& position,
                    int& code);

// ---- precompiling, copying and freeing ----
// Text form (kind 1) → packed form (kind 37) appended to `out`: literals become "2"
// items holding owned values, references "1" items (or "3" list cells when
// listCells is set and the reference names one), notation paths "0" items. False
// when there is nothing to gain (a lone reference token of at most 2 bytes) or the
// stream does not read; a kind-0 text without "[" is copied as it is (kind 16).
// Packed item lists (calcitemlist.h) are not precompiled here: false.
bool calcPrecompile(const frefscope& scope, int kind, const std::uint8_t* bytes,
                    std::int32_t length, int& outKind, std::vector<std::uint8_t>& out,
                    bool listCells);
// With precompile asked and calcPrecompile succeeding its result in a new block;
// otherwise a copy of the raw bytes with the kind kept.
void expandTextParam(bool precompile, const frefscope& scope, int kind,
                     const std::uint8_t* bytes, std::int32_t length, int& outKind,
                     memPtr<std::uint8_t>& outBlock, std::int32_t& outLength, bool listCells);
// Releases the values of the "2" items of a packed stream (kind 37); frees nothing
// else. Other kinds hold nothing.
void valueFreeData(std::uint8_t* data, int kind, std::int32_t length) noexcept;
// The deep copy: every "2" item of the copy holds its own copy of the value.
memPtr<std::uint8_t> valueCopyData(int kind, const std::uint8_t* data, std::int32_t length);

// The value held by the "2" item at `position` (the tag byte) of a packed stream.
cachedfval* packedLiteral(const std::uint8_t* data, std::int32_t position);
