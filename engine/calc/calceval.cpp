/*
 * Evaluates a calculation's token stream with a stack of operand levels and a stack of pending
 * operators and functions. calcEvaluate builds a frame, and runLoop repeatedly reads an operand,
 * if there is one, together with the code that follows it. Before a binary operator, separator,
 * closing bracket or end takes effect, calcReduce applies the pending entries that bind at least
 * as tightly. Text and packed streams have their own operand readers but fill the same levels. An
 * error leaves the loop at once, and the frame's destructor then cleans up what is still pending.
 */
#include "engine/calc/calceval.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/base/datetime.h"
#include "engine/base/engineservices.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "engine/calc/calcmath.h"
#include "engine/calc/calctokens.h"
#include "engine/store/datacontext.h"
#include "engine/store/lsttype.h"

calcFrame::calcFrame(std::int32_t wordIn, const frefscope& scopeIn, const std::uint8_t* bytesIn,
                     std::int32_t endIn, bool packedIn)
    : scope(scopeIn), word(wordIn), bytes(bytesIn), end(endIn), packed(packedIn) {}

// A list total left half-way (an error or an exception) puts the list's current line
// back.
calcFrame::~calcFrame() {
  for (int i = 0; i < pendingCount; ++i) {
    calcPending& p = pending[i];
    // The list may have been destroyed while its total was running, so the liveness check must
    // come before the pointer is followed.
    if (p.bound && p.list != nullptr && lsttype::isValid(p.list)) {
      try {
        if (p.list->setlineno(p.savedLine) != 0) {
          // The line existed when the total began; nothing else can be done here.
        }
      } catch (const VLODBCexception& e) {
        // An exception must not leave a destructor, which may itself be running because another
        // exception is unwinding the stack; it is recorded and the remaining entries are still
        // cleaned up.
        keepSwallowedError(e);
      }
    }
    if (p.link != nullptr && p.linkContext != nullptr) {
      p.linkContext->removeLink(p.link);
      p.link = nullptr;
    }
  }
}

// Remembers which field a level's value was fetched from. Null forgets it, as applyPending does
// once a binary operator has replaced the field's value with a computed one. A level outside the
// range is ignored.
void calcFrame::setLevelRef(int level, const fref* ref) {
  if (level < 0 || level >= levelLimit) return;
  if (ref != nullptr) {
    refs[level] = *ref;
    hasRef[level] = true;
  } else {
    refs[level].clear();
    hasRef[level] = false;
  }
}

namespace {

constexpr double hugeNumber = calcHugeNumber;

double clampHuge(double x) {
  // NaN has to be tested first: it compares false with both limits and would otherwise be returned
  // unchanged. Infinities are caught by the limits.
  if (std::isnan(x)) return 0;
  if (x > hugeNumber) return hugeNumber;
  if (x < -hugeNumber) return -hugeNumber;
  return x;
}

bool isIntegerType(const fval& v) { return v.type() == ftInteger || v.type() == ftSequence; }

// The operand as a number: integers as they are, everything else through conversion
// to a number (a numeric text becomes its number, anything else 0).
void operandNumber(fval& v, double& x, int& decimals) {
  bool ok = false;
  if (!isIntegerType(v) && v.type() != ftNumber) v.convertTo(ftNumber, noSubtype);
  v.getNumber(x, decimals, ok);
  if (!ok) {
    x = 0;
    decimals = 0;
  }
  // A floating number reports floatingDecimals whatever getNumber gave, so that callers can
  // recognise it and store their result as floating too.
  if (v.type() == ftNumber && v.subtype() == floatingDecimals) decimals = floatingDecimals;
}

int largerDecimals(int a, int b) { return a > b ? a : b; }

// Date arithmetic (+ and - with a date operand); true when it applied.
bool dateArithmetic(int code, cachedfval& left, fval& right) {
  const bool leftDate = left.type() == ftDate;
  const bool rightDate = right.type() == ftDate;
  if (!leftDate && !rightDate) return false;
  shortstr format(compiledFormatCapacity, left.getDateFormat());
  std::uint8_t subtype = left.subtype();
  if (leftDate && rightDate) {
    shortstr joined(compiledFormatCapacity, format);
    // Two dates may carry different formats; the union of their parts gives one format, so both
    // are counted in the same unit before they are added or subtracted.
    dateFormat::setParts(joined,
                         dateFormat::parts(format) | dateFormat::parts(right.getDateFormat()));
    left.setDateFormat(joined);
    if (right.isLarge()) static_cast<cachedfval&>(right).setDateFormat(joined);
    format = joined;
  } else if (rightDate) {
    format = right.getDateFormat();
    subtype = right.subtype();
  }
  double a = 0, b = 0;
  int da = 0, db = 0;
  bool ok = false;
  if (leftDate) {
    daterec d;
    left.getDate(d, left.subtype(), ok);
    a = dateToNumber(d, format);
  } else {
    operandNumber(left, a, da);
  }
  if (rightDate) {
    daterec d;
    right.getDate(d, right.subtype(), ok);
    b = dateToNumber(d, format);
  } else {
    operandNumber(right, b, db);
  }
  double x = code == opAdd ? a + b : a - b;
  constexpr std::uint8_t timeSubtype = 6;
  if (code == opSubtract && leftDate && rightDate && left.subtype() == timeSubtype &&
      right.subtype() == timeSubtype) {
    // The difference of two times is a plain number, not a time: under H:N, 10:30 minus 10:00 is
    // 630 - 600 = 30.
    left.setNumber(x, 0);
    return true;
  }
  // A time plus or minus a number stays within one day, counted in the format's unit
  // (seconds under H:N:S, minutes under H:N).
  const double day = dayInFormatUnits(format);
  if ((leftDate ? left.subtype() : subtype) == timeSubtype && leftDate != rightDate && day > 0) {
    if (std::isfinite(x)) {
      // fmod keeps the sign of x, hence the correction below it. Under H:N a day is 1440: 23:30
      // plus 60 gives 1470 and wraps to 30, which is 00:30; 00:10 minus 20 gives -10 and becomes
      // 1430, which is 23:50.
      x = std::fmod(x, day);
      if (x < 0) x += day;
    } else {
      x = 0;
    }
  }
  daterec out;
  numberToDate(x, format, out);
  const bool own = left.dateFormatValid();
  left.setDate(out, subtype);
  if (own || (leftDate && rightDate)) left.setDateFormat(format);
  return true;
}

}  // namespace

void calcNegate(fval& value) {
  if (value.isNull()) return;
  if (isIntegerType(value)) {
    const std::int32_t v = value.getInteger();
    // The smallest 32-bit integer, -2147483648, has no positive counterpart in 32 bits and
    // negating it would overflow, so the result becomes the number 2147483648 with no decimals.
    if (v == std::numeric_limits<std::int32_t>::min()) {
      value.setNumber(-static_cast<double>(v), 0);
    } else {
      value.setInteger(-v);
    }
    return;
  }
  double x = 0;
  int decimals = 0;
  operandNumber(value, x, decimals);
  value.setNumber(-x, decimals == floatingDecimals ? 255 : decimals);
}

// Leaves the result in left. The order of the tests matters: a null on either side makes the
// result null, even for comparisons and logical operators, then come comparisons, dates, pure
// integers and finally everything else as doubles.
void calcApplyOperator(int code, cachedfval& left, fval& right) {
  if (left.isNull() || right.isNull()) {
    left.setNull(ftChar, 0);
    return;
  }
  // The range test relies on the six comparison codes being contiguous, from opGreater to
  // opNotGreater.
  if (code >= opGreater && code <= opNotGreater) {
    const int c = left.compare(right);
    bool r = false;
    switch (code) {
      case opGreater: r = c > 0; break;
      case opLess: r = c < 0; break;
      case opNotEqual: r = c != 0; break;
      case opEqual: r = c == 0; break;
      case opNotLess: r = !(c < 0); break;
      default: r = !(c > 0); break;
    }
    left.setInteger(r ? 1 : 0);
    return;
  }
  if ((code == opAdd || code == opSubtract) && dateArithmetic(code, left, right)) return;
  if ((code == opAdd || code == opSubtract) && isIntegerType(left) && isIntegerType(right)) {
    // The sum is formed in 64 bits, where two 32-bit operands cannot overflow. 2147483647 + 1 does
    // not fit an integer and is stored as the number 2147483648 instead of wrapping round.
    const std::int64_t a = left.getInteger(), b = right.getInteger();
    const std::int64_t r = code == opAdd ? a + b : a - b;
    if (r >= std::numeric_limits<std::int32_t>::min() &&
        r <= std::numeric_limits<std::int32_t>::max()) {
      left.setInteger(static_cast<std::int32_t>(r));
    } else {
      left.setNumber(static_cast<double>(r), 0);
    }
    return;
  }
  double a = 0, b = 0;
  int da = 0, db = 0;
  operandNumber(left, a, da);
  operandNumber(right, b, db);
  switch (code) {
    case opAdd:
    case opSubtract: {
      // A sum keeps the larger count of decimals, so one and two decimals give two. If either
      // operand is floating, the result is floating as well.
      const int d = largerDecimals(da, db);
      const double r = code == opAdd ? a + b : a - b;
      left.setNumber(r, d >= floatingDecimals ? 255 : d);
      return;
    }
    case opMultiply:
      left.setNumber(clampHuge(a * b), 255);
      return;
    case opDivide:
      // Division by zero is not an error: it gives hugeNumber whatever the dividend is, its sign
      // included. Other quotients are clamped to the same range.
      left.setNumber(b == 0 ? hugeNumber : clampHuge(a / b), 255);
      return;
    case opAnd:
      // Both operands have already been evaluated at this point, so there is no short circuit.
      // Each one's truth comes from its sign at its own number of decimals.
      left.setInteger(numberSign(a, da) != 0 && numberSign(b, db) != 0 ? 1 : 0);
      return;
    case opOr:
      left.setInteger(numberSign(a, da) != 0 || numberSign(b, db) != 0 ? 1 : 0);
      return;
    default:
      return;
  }
}

namespace {

// The set of pending codes that an incoming code reduces.
bool reducesSet(int incoming, int pendingCode, bool& hasSet) {
  hasSet = true;
  const bool additive = pendingCode == opAdd || pendingCode == opSubtract;
  const bool multiplicative = pendingCode == opMultiply || pendingCode == opDivide;
  const bool comparison = pendingCode >= opGreater && pendingCode <= opNotGreater;
  const bool logical = pendingCode == opAnd || pendingCode == opOr;
  switch (incoming) {
    case opAdd:
    case opSubtract:
      return additive || multiplicative || pendingCode == opNegate;
    case opMultiply:
    case opDivide:
      return multiplicative || pendingCode == opNegate;
    case opGreater:
    case opLess:
    case opNotEqual:
    case opEqual:
    case opNotLess:
    case opNotGreater:
      return additive || multiplicative || comparison || pendingCode == opNegate;
    case opAnd:
    case opOr:
    // Brackets and functions are not in this set, so a separator finishes the current parameter's
    // operators and stops at the function that the parameter belongs to.
    case opSeparator:
      return additive || multiplicative || comparison || logical || pendingCode == opNegate;
    case opOpen:
    case opNegate:
      return false;
    default:
      // The remaining codes, such as the closing bracket and the end, have no set and reduce
      // whatever is pending; only the stop flag of applyPending halts them early.
      hasSet = false;
      return true;
  }
}

// Applies pending entry `index` (the top one); true when the entry is removed.
errnum applyPending(calcFrame& frame, int incoming, bool& stop) {
  calcPending& top = frame.pending[frame.pendingCount - 1];
  stop = false;
  if (top.code == opOpen) {
    --frame.pendingCount;
    // A closing bracket stops at the bracket it matches. The end does not stop here, so it also
    // removes brackets that are still open.
    stop = incoming == opClose;
    return 0;
  }
  if (top.code < opFirstFunction) {
    if (frame.used < 2) return calcErrMalformed;
    // The lower level is the left operand and receives the result. The upper level is emptied and
    // given up, and both lose their field references because neither holds a field's value any
    // longer.
    calcApplyOperator(top.code, frame.levels[frame.used - 2], frame.levels[frame.used - 1]);
    frame.levels[frame.used - 1].setEmpty();
    frame.setLevelRef(frame.used - 1, nullptr);
    frame.setLevelRef(frame.used - 2, nullptr);
    --frame.used;
    --frame.pendingCount;
    return 0;
  }
  if (top.code == opNegate) {
    if (frame.used < 1) return calcErrMalformed;
    calcNegate(frame.levels[frame.used - 1]);
    --frame.pendingCount;
    return 0;
  }
  const errnum e = calcExecute(frame, frame.pendingCount - 1, false);
  if (e == static_cast<errnum>(-1)) {
    stop = true;  // the function loops: it stays pending
    return e;
  }
  if (e != 0) return e;
  --frame.pendingCount;
  // A function's code also stands for its opening bracket, so the closing bracket that runs the
  // function is used up by it and must not reduce anything further out.
  stop = incoming == opClose;
  return 0;
}

}  // namespace

// Applies pending entries from the top down until one binds less tightly than the incoming code or
// a closing bracket has found its partner. The result -1 is no error: a function wants another
// round and is still pending.
errnum calcReduce(calcFrame& frame, int incoming) {
  while (frame.pendingCount > 0) {
    const int code = frame.pending[frame.pendingCount - 1].code;
    bool hasSet = true;
    const bool inSet = reducesSet(incoming, code, hasSet);
    if (hasSet && !inSet) return 0;
    bool stop = false;
    const errnum e = applyPending(frame, incoming, stop);
    if (e != 0) return e;
    if (stop) return 0;
  }
  return 0;
}

namespace {

// Fetches a field's value into a level.
void fetchField(calcFrame& frame, int level, const fref& ref) {
  cachedfval& v = frame.levels[level];
  curGetFieldValue(ref, 127, noSubtype, v);
  v.makeOwned();
  frame.setLevelRef(level, &ref);
}

// `l` may be stale (a packed stream outlives nothing it names): it is used only when
// the liveness registry still knows a list there.
void fetchCell(cachedfval& v, lsttype* l, std::int32_t line, std::int16_t column) {
  if (l == nullptr || !lsttype::isValid(l)) {
    v.setEmptyString();
    return;
  }
  const std::int32_t t = line == 0 ? l->currentline() : line;
  if (t < 1 || t > l->linecount()) {
    v.setEmptyString();
    return;
  }
  l->loadline(t, false);
  l->getcolumn(column, v);
  v.makeOwned();
}

template <class T>
T readAt(const std::uint8_t* p) {
  T v;
  // Values lie in the byte stream at any offset, so they are copied out; reading through a cast
  // pointer could be misaligned. T must be trivially copyable.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads one packed operand into the next level; `filled` tells whether there was one.
errnum readPackedOperand(calcFrame& frame, bool& filled, int& code) {
  filled = false;
  std::int32_t& p = frame.position;
  if (p >= frame.end) {
    // Running out of bytes acts as an end code, which makes calcReduce apply everything still
    // pending.
    code = opEnd;
    return 0;
  }
  const std::uint8_t tag = frame.bytes[p];
  const std::int32_t left = frame.end - p;
  if (tag == packPath || tag == packField || tag == packLiteral || tag == packCell) {
    if (frame.used >= calcFrame::levelLimit) return errCalculationTooComplex;
    const int level = frame.used;
    cachedfval& v = frame.levels[level];
    v.setEmpty();
    frame.setLevelRef(level, nullptr);
    switch (tag) {
      case packPath: {
        if (left < 5) return calcErrMalformed;
        const auto n = readAt<std::int32_t>(frame.bytes + p + 1);
        // The path has a five-byte head, the tag and a 32-bit length. Comparing n with left - 5
        // avoids the overflow that 5 + n could have: with 12 bytes left, n may be at most 7.
        if (n < 0 || n > left - 5) return calcErrMalformed;
        fref ref;
        std::int32_t q = 0;
        ref.scope = frame.scope;
        if (!ref.fromTokens(frame.scope, frame.bytes + p + 5, n, q)) return calcErrMalformed;
        p += 5 + n;
        frame.used = level + 1;
        fetchField(frame, level, ref);
        break;
      }
      case packField: {
        if (left < packFieldSize) return calcErrMalformed;
        fref ref;
        ref.scope = frame.scope;
        ref.setDirect(readAt<std::int32_t>(frame.bytes + p + 1),
                      readAt<std::int16_t>(frame.bytes + p + 5));
        p += packFieldSize;
        frame.used = level + 1;
        fetchField(frame, level, ref);
        break;
      }
      case packLiteral: {
        if (left < packLiteralSize) return calcErrMalformed;
        const cachedfval* literal = packedLiteral(frame.bytes, p);
        p += packLiteralSize;
        if (literal != nullptr) {
          v.assign(*literal);
          v.makeOwned();
        } else {
          v.setEmptyString();
        }
        frame.used = level + 1;
        break;
      }
      default: {
        if (left < packCellSize) return calcErrMalformed;
        // The stream holds the list's address itself, so it has meaning only within this process.
        // With 8-byte pointers the line lies at offset 9 and the column at offset 13.
        auto* list = readAt<lsttype*>(frame.bytes + p + 1);
        const auto line = readAt<std::int32_t>(frame.bytes + p + 1 + sizeof(void*));
        const auto column = readAt<std::int16_t>(frame.bytes + p + 5 + sizeof(void*));
        p += packCellSize;
        frame.used = level + 1;
        fetchCell(v, list, line, column);
        break;
      }
    }
    filled = true;
  }
  // An operand is followed by its code in the same call. A byte that is no operand tag is read
  // here directly, with filled still false, as for an opening bracket or a function.
  if (!readPackedCode(frame.bytes, frame.end, p, code)) return calcErrMalformed;
  return 0;
}

// Reads one text-form operand into the next level.
errnum readTextOperand(calcFrame& frame, bool raw, bool& filled, int& code) {
  filled = false;
  textReader reader(frame.bytes, frame.position, frame.end);
  textOperand operand;
  const errnum e = reader.next(frame.scope, operand, raw);
  if (e != 0) return e;
  // The position is taken over only after a successful read, so after a reader error it still
  // marks where this operand began.
  frame.position = reader.position();
  code = operand.code;
  if (operand.kind == textOperand::form::none) return 0;
  if (frame.used >= calcFrame::levelLimit) return errCalculationTooComplex;
  const int level = frame.used;
  cachedfval& v = frame.levels[level];
  v.setEmpty();
  frame.setLevelRef(level, nullptr);
  frame.used = level + 1;
  filled = true;
  switch (operand.kind) {
    case textOperand::form::string:
      v.setChars(csNative, operand.text.data(), static_cast<std::int32_t>(operand.text.size()));
      return 0;
    case textOperand::form::literal:
      v.setChars(csNative, operand.text.data(), static_cast<std::int32_t>(operand.text.size()));
      // Unlike a quoted string, a literal is then offered for conversion to a number; the string
      // form above stays text even when it consists of digits.
      v.numberFromText();
      return 0;
    case textOperand::form::column: {
      fref ref;
      ref.scope = frame.scope;
      ref.setDirect(0, static_cast<std::int16_t>(operand.column));
      fetchField(frame, level, ref);
      return 0;
    }
    case textOperand::form::variable: {
      // A group the task cannot supply, or a name it does not have, ends the
      // calculation.
      std::int16_t number = 0;
      if (!calcNameNumber(frame.scope, operand.group, operand.text, number)) {
        return errUnknownVariable;
      }
      fref ref;
      ref.scope = frame.scope;
      ref.setDirect(operand.group, number);
      fetchField(frame, level, ref);
      return 0;
    }
    case textOperand::form::reference: {
      engineList* list = nullptr;
      std::int32_t line = 0, column = 0;
      if (operand.ref.itemRowRef(list, line, column, false)) {
        // A reference to a list cell is read from the list directly and leaves the level without a
        // field reference. If the engineList is not an lsttype, the cast gives null and fetchCell
        // answers an empty string.
        fetchCell(v, dynamic_cast<lsttype*>(list), line, static_cast<std::int16_t>(column));
        return 0;
      }
      fetchField(frame, level, operand.ref);
      return 0;
    }
    default:
      return 0;
  }
}

errnum pushPending(calcFrame& frame, int code) {
  if (frame.pendingCount >= calcFrame::operatorLimit) return errCalculationTooComplex;
  calcPending& p = frame.pending[frame.pendingCount++];
  // Slots are reused, so the whole entry is reset; a list or link left from an earlier use would
  // otherwise be cleaned up again by the frame's destructor.
  p = calcPending{};
  p.code = code;
  // The position is the one just past the code, and firstLevel is the level that the entry's first
  // operand will take.
  p.position = frame.position;
  p.firstLevel = frame.used;
  return 0;
}

// For 2*(3+4), 2 is read and * is pushed, then the bracket, then 3 and +. After 4 the closing
// bracket reduces + to 7 and removes the bracket. The next read finds only the end, which reduces
// * to 14.
errnum runLoop(calcFrame& frame) {
  bool raw = false;
  for (;;) {
    bool filled = false;
    int code = opEnd;
    errnum e = frame.packed ? readPackedOperand(frame, filled, code)
                            : readTextOperand(frame, raw, filled, code);
    if (e != 0) return e;
    raw = false;
    // Functions and negation come before their operand, so they are pushed without reducing
    // anything; so is an opening bracket. The separator needs its own test because its code is not
    // below opFirstFunction.
    if (code < opFirstFunction || code == opSeparator) {
      if (code != opOpen) {
        const int incoming = code;
        e = calcReduce(frame, incoming);
        if (e == static_cast<errnum>(-1)) continue;  // a list total evaluates again
        if (e != 0) return e;
        if (code == opEnd) return 0;
        // The bracket's value already sits in its level, so the next read is expected to bring
        // just the code after the bracket.
        if (code == opClose) continue;
        if (code == opSeparator) {
          if (frame.pendingCount > 0) {
            const int top = frame.pendingCount - 1;
            // Most parameters simply pile up in the levels until the closing bracket runs the
            // function. Functions of this kind are also run at each separator; there -1 just means
            // carry on reading at frame.position.
            if (frame.pending[top].code >= opFirstFunction &&
                isSeparatorRunFunction(frame.pending[top].code)) {
              e = calcExecute(frame, top, true);
              if (e == static_cast<errnum>(-1)) e = 0;
              if (e != 0) return e;
            }
          }
          continue;
        }
      }
    }
    e = pushPending(frame, code);
    if (e != 0) return e;
    // The flag holds for the next operand only and matters just to the text reader; it is cleared
    // after every successful read.
    raw = takesRawOperand(code);
  }
}

}  // namespace

namespace {

// Evaluations nested through EVAL and parameters: a stored token form may name
// itself, so the depth is bounded.
int nestedEvaluations = 0;

// Counts an evaluation for as long as the object lives, so the count is also lowered on early
// returns and exceptions. The guard includes itself: calcNestingLimit evaluations may be active at
// once, and one more is refused.
class nestingGuard {
public:
  nestingGuard() { ++nestedEvaluations; }
  ~nestingGuard() { --nestedEvaluations; }
  nestingGuard(const nestingGuard&) = delete;
  nestingGuard& operator=(const nestingGuard&) = delete;
  bool tooDeep() const { return nestedEvaluations > calcNestingLimit; }
};

}  // namespace

errnum calcEvaluate(std::int32_t word, const frefscope& scope, const std::uint8_t* bytes,
                    std::int32_t start, std::int32_t& end, fval& result, bool packed) {
  result.setEmpty();
  const nestingGuard nesting;
  if (nesting.tooDeep()) {
    result.setEmptyString();
    if (dataContext* ctx = currentContext()) ctx->setError(errCalculationTooComplex);
    return errCalculationTooComplex;
  }
  if (bytes == nullptr || start < 0 || end < start) {
    result.setEmptyString();
    return calcErrMalformed;
  }
  // Each nested evaluation has a frame of its own; on the heap these frames do not use up the
  // stack during deep nesting.
  auto frame = std::make_unique<calcFrame>(word, scope, bytes, end, packed);
  frame->position = start;
  errnum e = runLoop(*frame);
  // A calculation without any operand succeeds and gives an empty string.
  if (e == 0 && frame->used < 1) frame->levels[0].setEmptyString();
  // Set before the error is looked at, so the caller learns where reading stopped on failure too.
  // The two early returns above leave end unchanged.
  end = frame->position;
  if (e != 0) {
    result.setEmptyString();
    if (dataContext* ctx = currentContext()) ctx->setError(e);
    return e;
  }
  result.move(frame->levels[0]);
  result.makeOwned();
  return 0;
}
