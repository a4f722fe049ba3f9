// The evaluation loop of calculations: operands are read from a token stream (text
// or packed form, calctokens.h) into a stack of value levels, binary operators are
// applied by precedence, and function codes are handed to calcExecute
// (calcfunctions.cpp).
//
// Precedence (low to high): & and |; the comparisons; + and -; * and /; unary minus.
// Operators of one class are applied left to right. A function code acts as its own
// opening bracket.
//
// Arithmetic rules:
//   + and -   integer + integer stays integer unless it overflows (then a number);
//             dates take date arithmetic under their formats; decimals = the larger
//   * and /   a floating number (decimals 24), clamped to +-1e100; x / 0 gives 1e100
//   compare   fval::compare on the operands as they are; the result is 0 or 1
//   & and |   both / either operand non-zero; 0 or 1
//   unary -   negation; an integer stays integer except the smallest, which becomes a
//             number
//   Operands of the arithmetic and logical operators that are not integers become
//   numbers first (a numeric text becomes its number); a null operand makes the
//   result null (character).
//
// Errors: 1026 "Calculation too complex" for more than 20 value levels or 14 pending
// operators, or evaluations nested more than 32 deep (a stored token form that
// evaluates itself); 800 for a damaged stream (calctokens.h); the functions' own errors. The
// first error of an evaluation is latched in the current data context when there is
// one.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/ftyp.h"
#include "engine/base/fval.h"

class lsttype;
class dataContext;
struct contextLink;

// One pending operator or function.
struct calcPending {
  int code = 0;
  // Functions: the number of separator runs so far (-1 until the function first
  // runs) and the level of the first argument.
  std::int16_t runs = -1;
  std::int32_t position = 0;
  int firstLevel = 0;
  // The line loop of the list total (TOTC).
  lsttype* list = nullptr;
  std::int32_t line = 0;
  std::int32_t savedPosition = 0;
  std::int32_t savedLine = 0;  // the list's current line before the total
  dataContext* linkContext = nullptr;  // the link that binds the list while it runs
  contextLink* link = nullptr;
  bool bound = false;
};

// A fixed number of slots whose values are made on first use, lowest first: most
// evaluations use two or three of a frame's twenty levels, and making and dropping all
// twenty values and references was a large part of a short calculation's cost. A slot
// keeps its address for the frame's life, so references to two slots stay valid while
// a third is made.
template <typename T, int N>
class calcSlots {
public:
  calcSlots() = default;
  ~calcSlots() {
    while (made_ > 0) slot(--made_).~T();
  }
  calcSlots(const calcSlots&) = delete;
  calcSlots& operator=(const calcSlots&) = delete;

  // Precondition: 0 <= i < N.
  T& operator[](int i) {
    while (made_ <= i) {
      new (&storage_[static_cast<std::size_t>(made_)]) T();
      ++made_;
    }
    return slot(i);
  }

private:
  struct alignas(T) raw {
    unsigned char bytes[sizeof(T)];
  };
  T& slot(int i) { return *std::launder(reinterpret_cast<T*>(&storage_[static_cast<std::size_t>(i)])); }
  raw storage_[static_cast<std::size_t>(N)];
  int made_ = 0;
};

// The state of one evaluation.
class calcFrame {
public:
  static constexpr int levelLimit = 20;
  static constexpr int operatorLimit = 14;

  calcFrame(std::int32_t word, const frefscope& scope, const std::uint8_t* bytes,
            std::int32_t end, bool packed);
  ~calcFrame();
  calcFrame(const calcFrame&) = delete;
  calcFrame& operator=(const calcFrame&) = delete;

  calcSlots<cachedfval, levelLimit> levels;
  calcSlots<fref, levelLimit> refs;
  bool hasRef[levelLimit] = {};
  int used = 0;  // levels holding a value
  calcPending pending[operatorLimit];
  int pendingCount = 0;
  frefscope scope;
  std::int32_t word = 0;
  const std::uint8_t* bytes;
  std::int32_t end;
  bool packed;
  std::int32_t position = 0;
  // The reference the next operand's level remembers (FLD, EVALF).
  void setLevelRef(int level, const fref* ref);
};

// Evaluations nested inside one another (EVAL of a stored token form, parameters) are
// bounded: a deeper one ends with 1026.
inline constexpr int calcNestingLimit = 32;

// Evaluates bytes [start, end): on return `end` is where reading stopped and
// `result` holds the value (an empty text after an error). 0 or the error number.
[[nodiscard]] errnum calcEvaluate(std::int32_t word, const frefscope& scope,
                                  const std::uint8_t* bytes, std::int32_t start,
                                  std::int32_t& end, fval& result, bool packed);

// Applies the pending operators that an incoming code does not outrank.
[[nodiscard]] errnum calcReduce(calcFrame& frame, int incoming);

// Runs the function of pending entry `index` over its arguments (at a separator for
// the functions that take their arguments one by one). 0, an error number, or -1:
// the loop continues from frame.position (set by the function).
[[nodiscard]] errnum calcExecute(calcFrame& frame, int index, bool atSeparator);

// Whether a function also runs at every argument separator.
bool isSeparatorRunFunction(int code);

// Binary operator code 1..14 (not 5, 6) on two values; the result replaces left.
void calcApplyOperator(int code, cachedfval& left, fval& right);
// Unary minus in place.
void calcNegate(fval& value);
