/*
 * Turns calculation text into token bytes in one pass from left to right, keeping the order of the
 * text and building no tree. A run loops over the text and hands each position to the operator or
 * the operand side; both append to one output vector and share a flag telling whether an operand
 * has just ended, plus a stack of open brackets. Names are tried as functions or variables first
 * and as item paths last. The service and the marker variants all go through compileCalc, which
 * limits nesting. On failure the output may hold a partial calculation, so callers have to discard
 * it.
 */
#include "engine/calc/calccompile.h"
#include "engine/calc/notationcompiler.h"
#include "engine/calc/notationparser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/base/enginetexts.h"
#include "engine/base/shortstr.h"
#include "engine/base/strutil.h"
#include "engine/calc/bracketscan.h"
#include "engine/calc/calccompiler.h"
#include "engine/calc/calcfunctionnames.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamcompile.h"
#include "engine/calc/calctokens.h"

namespace {

// The packed-list kind of the parameters of a name-list function; 0 for other codes.
constexpr int rawParameterKind(int code) {
  // The result picks how compileParamList reads the parameters. rawFunction refuses a code that
  // gives 0, so a new name-list function needs an entry here as well as in takesRawOperand.
  if (code >= 87 && code <= 89) return 60;
  if (code == 90) return 61;
  if (code == 100) return 10;
  return 0;
}

// Two characters per operator code, from code 1; a blank second character is not part
// of the operator.
constexpr char operatorTable[] =
    "+ - * / ( ) > < <>= >=<=& | "   // 1..14
    "        , "                      // 15..19
    "          - ";                   // 20..25
// The terminating zero of the literal is left out, so a zero byte in the text matches no operator.
constexpr std::size_t operatorTableLength = sizeof(operatorTable) - 1;

// Written right after the opening tokQuote of a literal that stood in double quotes, so that the
// two literal forms can be told apart in the tokens.
constexpr std::uint8_t doubleQuoteMark = tokSkipAfterQuote;
// Has two uses: as the opening byte compileMarked writes, and, inside an `extra` set, as the
// request that ".." ends a calculation.
constexpr std::uint8_t specialMarker = 31;
// When a bracket closes with 1 to 9 separators still unused, parameters are missing. The
// allowances 99 and 999 stand for open-ended lists, which normally stay far above this limit.
constexpr int maxLevelSeparators = 9;

// State of one open bracket; entry 0 of the stack is the text outside all brackets.
struct level {
  // The function that opened the bracket, or 0 for a plain bracket and for the top level.
  int code = 0;
  // Separators that may still come. It starts at allowedSeparators(code) and counts down, so the
  // number used is the difference between the two.
  int allowed = 0;
  // True while the last operand read at this level is a variable or an item path; literals,
  // numbers and closed brackets reset it.
  bool variable = false;
};

// Parameter separators a function allows.
int allowedSeparators(int code) {
  // The number is one less than the most parameters: a code in `one` takes up to two. A code found
  // in no set gets 0, so a separator inside its brackets is refused.
  static constexpr int one[] = {18,  20,  30,  32,  34,  35,  37,  41,  44,  67,
                                68,  79,  85,  86,  92,  128, 129, 130, 135, 136,
                                137, 138, 142, 144, 152, 159, 161, 165};
  static constexpr int two[] = {22, 24, 40, 80, 132, 133, 134, 139, 141, 143, 154, 155, 164};
  static constexpr int many[] = {21, 33, 38, 43, 69, 70, 71, 84, 101, 102, 103, 160, 162};
  auto in = [code](const auto& set) { return std::find(std::begin(set), std::end(set), code) != std::end(set); };
  if (in(one)) return 1;
  if (in(two)) return 2;
  if (code == 77 || code == 78) return 5;
  if (in(many)) return 99;
  if (code == 157 || code == 158) return 999;
  return 0;
}

// For these functions one unused separator is accepted at the closing bracket. Code 77 allows 5,
// so it closes with 4 or 5 used; code 20 allows 1, so it closes with none or one.
bool mayLeaveOutLast(int code) {
  return code == 20 || code == 35 || code == 77 || code == 78 || code == 79 || code == 92;
}

// Compiles one calculation and is used for a single run. It keeps references to the scope, the
// extra set, the error and the output, so these must outlive it.
class calcCompilerRun {
public:
  calcCompilerRun(const frefscope& scope, const std::uint8_t* text, std::int32_t end,
                  const std::string& extra, compileError& error, std::vector<std::uint8_t>& out)
      : scope_(scope), text_(text), end_(end), extra_(extra), error_(error), out_(out) {
    separator_ = separators().third;
    decimal_ = separators().decimal;
    // Characters that end a word at any depth. "(" is left out because name() has to stop on it
    // separately to recognize a function call.
    base_ = "+-*/><=&|)";
    base_.push_back(static_cast<char>(separator_));
    rangeEnds_ = extra.find(static_cast<char>(specialMarker)) != std::string::npos;
  }

  // Sets `stop` only on success: to the character that ended the calculation, or to the end of the
  // text.
  errnum run(std::int32_t start, std::int32_t& stop) {
    std::int32_t p = start;
    while (p < end_) {
      const std::uint8_t c = text_[p];
      // Tested before blanks and operators, so a character of the extra set ends the calculation
      // even if it is an operator too. With ")" in the set, a top-level ")" stops the run instead
      // of failing as an unmatched bracket. Inside brackets the set has no effect.
      if (depth_ == 0 && endsAtTop(p)) break;
      if (c == ' ') {
        ++p;
        continue;
      }
      const int code = operatorAt(p);
      errnum e = code > 0 ? takeOperator(code, p) : takeOperand(p);
      if (e != 0) return e;
    }
    // With a bracket still open the loop can only have left at the end of the text, so the error
    // points there.
    if (depth_ > 0) return fail(compileErrCloseMissing, end_, end_);
    if (pendingExternal_) out_.push_back(opSeparator);
    stop = p;
    return 0;
  }

private:
  errnum fail(errnum number, std::int32_t start, std::int32_t end) {
    error_.number = number;
    error_.start = start;
    error_.end = end;
    return number;
  }

  // With the range marker in the set, "1..5" stops after the 1: number() asks this through
  // isTerminator before it takes the first point.
  bool endsAtTop(std::int32_t p) const {
    if (extra_.find(static_cast<char>(text_[p])) != std::string::npos) return true;
    return rangeEnds_ && p + 1 < end_ && text_[p] == '.' && text_[p + 1] == '.';
  }
  bool isTerminator(std::int32_t p) const {
    const char c = static_cast<char>(text_[p]);
    if (base_.find(c) != std::string::npos) return true;
    return depth_ == 0 && endsAtTop(p);
  }

  // Whether the notation quote starts at p.
  bool quoteAt(std::int32_t p) const {
    const shortstr& quote = separators().dateSeparators;
    return quote.length() > 0 && p + quote.length() <= end_ &&
           std::memcmp(text_ + p, quote.data(), static_cast<std::size_t>(quote.length())) == 0;
  }

  // The operator code at p (0 for none); the notation quote is no operator.
  int operatorAt(std::int32_t p) const {
    // The quote is tested first, so that one beginning with an operator character still starts an
    // item path.
    if (quoteAt(p)) return 0;
    const std::uint8_t c = text_[p];
    // The separator is configurable and is compared before the table. A "," that is not the
    // separator must not reach the table, where it would match the separator's entry; a blank
    // would match the unused entries.
    if (c == separator_) return opSeparator;
    if (c == ',' || c == ' ') return 0;
    // The first match wins, so "-" gives 2 and never the second "-" at 25, and "<" gives 8.
    // Two-character operators and the negative sign are settled later in takeOperator.
    for (std::size_t i = 0; i < operatorTableLength; i += 2)
      if (static_cast<std::uint8_t>(operatorTable[i]) == c) return static_cast<int>(i / 2 + 1);
    return 0;
  }

  errnum takeOperator(int code, std::int32_t& p) {
    const std::int32_t at = p;
    ++p;
    // Two comparison characters in a row must form an entry of the table: "<" then "=" becomes
    // code 12, while "=>" matches nothing and is an error. A blank between them prevents the
    // joining.
    if (code >= opGreater && code <= opNotGreater && p < end_ &&
        (text_[p] == '>' || text_[p] == '<' || text_[p] == '=')) {
      int pair = 0;
      for (int k = opGreater; k <= opNotGreater; ++k) {
        const char* entry = operatorTable + (k - 1) * 2;
        if (static_cast<std::uint8_t>(entry[0]) == text_[at] &&
            static_cast<std::uint8_t>(entry[1]) == text_[p])
          pair = k;
      }
      if (pair == 0) return fail(compileErrOperator, at, p + 1);
      code = pair;
      ++p;
    }
    // The number of an external function is written as digits, so a separator must divide it from
    // the first parameter, or a numeric parameter would run into it. An immediate ")" needs none.
    if (pendingExternal_) {
      if (code != opClose) out_.push_back(opSeparator);
      pendingExternal_ = false;
    }
    // A "-" with no operand before it is a sign: "5--3" gives subtract, then negate. This has to
    // happen before the switch, whose default branch demands a preceding operand.
    if (code == opSubtract && !operandPrecedes_) code = opNegate;
    level& top = levels_[static_cast<std::size_t>(depth_)];
    switch (code) {
      case opClose: {
        if (depth_ == 0) return fail(compileErrClose, at, p);
        const int left = top.allowed;
        // Recovers the separators used from the countdown: a function allowing 99 with 96 left has
        // used 3.
        const int used = allowedSeparators(top.code) - left;
        // Codes 75, 83, 40 and 41 need a variable or item path as the last operand before the
        // bracket. Code 38 needs an even number of parameters, so 3 separators pass and 2 fail.
        // These codes, like 80, skip the check for too few parameters.
        if (top.code == 75 || top.code == 83) {
          if (!top.variable) return fail(compileErrNamVariable, at, p);
        } else if (top.code == 38) {
          if ((used + 1) % 2 != 0) return fail(compileErrJstEven, at, p);
        } else if (top.code == 40 || top.code == 41) {
          if (!top.variable) return fail(compileErrListVariable, at, p);
        } else if (top.code == 80) {
        } else if (mayLeaveOutLast(top.code) && left <= 1) {
        } else if (left >= 1 && left <= maxLevelSeparators) {
          return fail(compileErrTooFew, at, p);
        }
        --depth_;
        // The closed bracket is now an operand of the enclosing level, and not a variable. With
        // code 75, a parameter "(a)" in its own brackets is therefore refused although "a" alone
        // is accepted.
        levels_[static_cast<std::size_t>(depth_)].variable = false;
        break;
      }
      case opOpen:
        if (operandPrecedes_) return fail(compileErrOperatorMissing, at, p);
        // The stack has compileMaxDepth + 1 entries, so this test must come before the increment
        // to keep the index in range. function() makes the same test.
        if (depth_ >= compileMaxDepth) return fail(compileErrDepth, at, p);
        // A fresh level allows no separators, so a separator inside a plain bracket is an error
        // even when the bracket stands in a function's parameter.
        levels_[static_cast<std::size_t>(++depth_)] = level{};
        break;
      case opSeparator:
        if (!operandPrecedes_) return fail(compileErrOperatorMissing, at, p);
        if (depth_ == 0 || top.allowed == 0) return fail(compileErrSeparator, at, p);
        --top.allowed;
        break;
      case opNegate:
        break;
      default:
        if (!operandPrecedes_) return fail(compileErrOperatorMissing, at, p);
        break;
    }
    out_.push_back(static_cast<std::uint8_t>(code));
    // A closed bracket counts as an operand; after any other operator the next operand, sign or
    // "(" may follow.
    operandPrecedes_ = code == opClose;
    return 0;
  }

  // Chooses by the first character alone. Two operands in a row, as in "1 2", are refused at the
  // second one.
  errnum takeOperand(std::int32_t& p) {
    if (pendingExternal_) {
      out_.push_back(opSeparator);
      pendingExternal_ = false;
    }
    if (operandPrecedes_) return fail(compileErrOperatorMissing, p, p + 1);
    const std::uint8_t c = text_[p];
    errnum e = 0;
    if (c == '\'' || c == '"') e = literal(p);
    else if ((c >= '0' && c <= '9') || c == '.' || c == decimal_) e = number(p);
    else e = name(p);
    return e;
  }

  // Writes the text between two tokQuote bytes. A doubled quote stands for one quote character:
  // 'it''s' keeps the pair as two tokQuote bytes, while "a""b" is written with a single double
  // quote between a and b.
  errnum literal(std::int32_t& p) {
    const std::int32_t at = p;
    const std::uint8_t quote = text_[p++];
    const bool doubled = quote == '"';
    out_.push_back(tokQuote);
    if (doubled) out_.push_back(doubleQuoteMark);
    for (;;) {
      if (p >= end_) return fail(compileErrQuote, at, end_);
      const std::uint8_t c = text_[p++];
      if (c == quote) {
        if (p < end_ && text_[p] == quote) {
          ++p;
          if (doubled) {
            out_.push_back(quote);
          } else {
            out_.push_back(tokQuote);
            out_.push_back(tokQuote);
          }
          continue;
        }
        break;
      }
      // Inside a double-quoted text a tokQuote byte is ordinary content and is doubled, so that a
      // reader does not take it for the end of the literal.
      if (doubled && c == tokQuote) out_.push_back(tokQuote);
      out_.push_back(c);
    }
    out_.push_back(tokQuote);
    levels_[static_cast<std::size_t>(depth_)].variable = false;
    operandPrecedes_ = true;
    return 0;
  }

  // Writes the number as text in neutral form: the decimal sign becomes "." and "E" becomes "e".
  // With "," as the decimal sign, "1,5E3" is written as "1.5e3".
  errnum number(std::int32_t& p) {
    const std::int32_t at = p;
    std::string text;
    while (p < end_ && text_[p] != ' ') {
      const std::uint8_t c = text_[p];
      // "+" and "-" are terminators, so without this exception "1E-5" would break off after the
      // "E".
      const bool signOfExponent = (c == '+' || c == '-') && !text.empty() && text.back() == 'e';
      if (!signOfExponent && isTerminator(p)) break;
      if (c == decimal_) text.push_back('.');
      else if (c == 'E') text.push_back('e');
      else text.push_back(static_cast<char>(c));
      ++p;
      // Checked while reading, so the text handed to inNumberRange fits its short string.
      if (static_cast<std::int32_t>(text.size()) > compileMaxWord)
        return fail(compileErrNumber, at, p);
    }
    if (!readsAsNumber(text) || !inNumberRange(text)) return fail(compileErrNumber, at, p);
    out_.insert(out_.end(), text.begin(), text.end());
    levels_[static_cast<std::size_t>(depth_)].variable = false;
    operandPrecedes_ = true;
    return 0;
  }

  // Digits with at most one ".", at least one digit, then an optional exponent.
  static bool readsAsNumber(const std::string& t) {
    // "5." and ".5" pass, but "." has no digit and fails, as do "1e" and "1e+", which lack
    // exponent digits.
    std::size_t i = 0;
    int digits = 0;
    bool point = false;
    for (; i < t.size() && t[i] != 'e'; ++i) {
      if (t[i] >= '0' && t[i] <= '9') ++digits;
      else if (t[i] == '.' && !point) point = true;
      else return false;
    }
    if (digits == 0) return false;
    if (i == t.size()) return true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  }

  // Whether the number reader takes the text: exponents beyond 100 either way are
  // out of the engine's range (the evaluator would read such a number as 0).
  static bool inNumberRange(const std::string& t) {
    double x = 0;
    int decimals = 0;
    return textToNumber(shortstr(compileMaxWord, t.data(), static_cast<int>(t.size()), csNeutral),
                        x, decimals);
  }

  // Reads up to "(" or a terminator; inner blanks stay part of the name and outer ones are
  // trimmed. A following "(" makes it a function call, otherwise a variable is looked up, and what
  // does not resolve is tried as an item path.
  errnum name(std::int32_t& p) {
    const std::int32_t at = p;
    while (p < end_ && text_[p] != '(' && !isTerminator(p)) ++p;
    std::int32_t first = at;
    std::int32_t last = p;
    while (last > first && text_[last - 1] == ' ') --last;
    while (first < last && text_[first] == ' ') ++first;
    const std::string word(reinterpret_cast<const char*>(text_) + first,
                           static_cast<std::size_t>(last - first));
    if (static_cast<std::int32_t>(word.size()) > compileMaxWord)
      return fail(compileErrName, at, p);
    // Decided before the variable lookup, so a variable sharing a function's name does not hide
    // the function.
    if (p < end_ && text_[p] == '(') return function(word, at, p);
    fref ref;
    shortstr n(compileMaxWord, word.data(), static_cast<int>(word.size()), csNative);
    if (word.empty()) {
      // A quoted item path ends no name before it starts.
      if (quoteAt(at)) return notationName(at, p);
      return fail(compileErrName, at, last);
    }
    if (!curResolveName(scope_, n, ref) || ref.isEmpty()) return notationName(at, p);
    std::array<std::uint8_t, compileMaxRefTokens> tokens{};
    std::int32_t length = 0;
    if (!ref.toTokens(compileMaxRefTokens, tokens.data(), length) || length <= 0)
      return fail(compileErrName, at, last);
    out_.insert(out_.end(), tokens.begin(), tokens.begin() + length);
    levels_[static_cast<std::size_t>(depth_)].variable = true;
    operandPrecedes_ = true;
    return 0;
  }

  // A name that is neither a variable nor a function is an item path: the notation
  // parser reads it from `at` (up to the top-level terminators at depth 0, the base set
  // inside brackets) and its token path is written as the operand.
  errnum notationName(std::int32_t at, std::int32_t& p) {
    // The same stop set as isTerminator uses, handed over as data because the parser finds the end
    // of the path itself. At depth 0 the extra set has to be included, or a path could run past
    // the end of the calculation.
    std::string terminators = base_;
    if (depth_ == 0) terminators += extra_;
    notation::parseRequest request;
    // The view starts at the beginning of the whole text, so the parser's end and error positions
    // can be used here without shifting.
    request.text = std::string_view(reinterpret_cast<const char*>(text_),
                                    static_cast<std::size_t>(end_));
    request.start = at;
    request.end = end_;
    request.terminators = terminators;
    notation::calcNotationCompiler compiler(scope_);
    notation::parseResult parsed = notation::parse(nullptr, request, compiler);
    if (parsed.error != 0) {
      if (!parsed.errorText.empty())
        currentErrorText().assign(shortstr(255, parsed.errorText.c_str(), csAnsi));
      return fail(parsed.error, parsed.errorStart, parsed.errorEnd);
    }
    std::int32_t length = 0;
    // The first call has no buffer and only measures; the second writes into a vector of that
    // size. An item that yields no tokens is an error, since an operand must not be empty.
    if (!parsed.item || !parsed.item->toTokens(nullptr, tokenMeasureLimit, length) || length <= 0)
      return fail(compileErrName, at, parsed.end);
    std::vector<std::uint8_t> tokens(static_cast<std::size_t>(length));
    std::int32_t written = 0;
    if (!parsed.item->toTokens(tokens.data(), length, written))
      return fail(compileErrName, at, parsed.end);
    out_.insert(out_.end(), tokens.begin(), tokens.begin() + written);
    levels_[static_cast<std::size_t>(depth_)].variable = true;
    operandPrecedes_ = true;
    // The parser's end replaces the position name() had reached, because a path may go on beyond
    // the "(" where that scan stopped.
    p = parsed.end;
    return 0;
  }

  errnum function(const std::string& word, std::int32_t at, std::int32_t& p) {
    int code = 0;
    std::int64_t external = 0;
    // An unknown word before "(" may still be an item path with brackets, so it is read again from
    // its start.
    if (!functionNames::functionCode(word, code, external)) return notationName(at, p);
    if (takesRawOperand(code)) return rawFunction(code, at, p);
    if (depth_ >= compileMaxDepth) return fail(compileErrDepth, at, p + 1);
    // No token is written for the "(": the function code implies it, and only the closing bracket
    // appears in the output.
    ++p;  // the "("
    if (code <= tokLastCodeByte) {
      out_.push_back(static_cast<std::uint8_t>(code));
    } else {
      // A code too large for one byte follows a marker as high byte, then low byte; 300 would be
      // written as 1 and 44.
      out_.push_back(tokLongCode);
      out_.push_back(static_cast<std::uint8_t>((code >> 8) & 0xff));
      out_.push_back(static_cast<std::uint8_t>(code & 0xff));
    }
    if (code == calcExternalFunction) {
      const std::string digits = std::to_string(external);
      out_.insert(out_.end(), digits.begin(), digits.end());
      pendingExternal_ = true;
    }
    levels_[static_cast<std::size_t>(++depth_)] = level{code, allowedSeparators(code), false};
    operandPrecedes_ = false;
    return 0;
  }

  // A name-list function: its code, its parameters up to the matching ")" as a packed
  // list in the raw form, and the closing bracket. p is at the "(" and ends after ")".
  errnum rawFunction(int code, std::int32_t at, std::int32_t& p) {
    // The whole parameter text is handled in one go, so this path pushes no level and counts no
    // separators.
    const int kind = rawParameterKind(code);
    if (kind == 0) return fail(compileErrNoCalculation, at, p);
    const std::int32_t open = p++;
    const calcscan::closeFound found = calcscan::matchingClose(text_, open, end_);
    // The error range runs from the "(" to the end of the text and tells an unclosed quote from a
    // missing bracket.
    if (found.close < 0) return fail(found.inQuote ? compileErrQuote : compileErrCloseMissing, open, end_);
    const std::int32_t close = found.close;
    std::vector<std::uint8_t> list;
    std::int32_t listEnd = close;
    if (const errnum e = textCompiler::compileParamList(scope_, kind, text_, p, listEnd,
                                                        std::string(), error_, list);
        e != 0)
      return e;
    // An empty list is still written, as a single 0 byte, so that a list always stands between the
    // code and the closing bracket.
    if (list.empty()) list.push_back(0);
    // The raw form has 1-byte lengths only.
    if (itemList::rawLength(list.data(), 0, static_cast<std::int32_t>(list.size())) !=
        static_cast<std::int32_t>(list.size()))
      return fail(compileErrNoCalculation, p, close);
    // Unlike function(), this uses the three-byte form whatever the size of the code: 87 is
    // written as 0 and 87 after the marker.
    out_.push_back(tokLongCode);
    out_.push_back(static_cast<std::uint8_t>((code >> 8) & 0xff));
    out_.push_back(static_cast<std::uint8_t>(code & 0xff));
    out_.insert(out_.end(), list.begin(), list.end());
    out_.push_back(static_cast<std::uint8_t>(opClose));
    p = close + 1;
    operandPrecedes_ = true;
    return 0;
  }

  const frefscope& scope_;
  const std::uint8_t* text_;
  std::int32_t end_;
  const std::string& extra_;
  compileError& error_;
  std::vector<std::uint8_t>& out_;
  std::string base_;
  std::uint8_t separator_ = ',';
  std::uint8_t decimal_ = '.';
  bool rangeEnds_ = false;
  // Only entries 0 to depth_ are in use; an entry is overwritten whenever its bracket opens.
  std::array<level, compileMaxDepth + 1> levels_{};
  int depth_ = 0;
  bool operandPrecedes_ = false;
  bool pendingExternal_ = false;
};

// Copies plain text through and compiles each calculation embedded in it. `end` is the limit on
// entry and, on success, the place where copying stopped: an extra character or the limit itself.
// On failure it keeps its value.
errnum compileWithMarker(std::uint8_t open, const frefscope& scope, const std::uint8_t* text,
                         std::int32_t start, std::int32_t& end, const std::string& extra,
                         compileError& error, std::vector<std::uint8_t>& out) {
  // An embedded calculation may stop at its closing bracket or at an extra character; the second
  // case is told apart below and refused.
  std::string inner = "]";
  inner += extra;
  std::int32_t p = start;
  while (p < end) {
    const std::uint8_t c = text[p];
    if (extra.find(static_cast<char>(c)) != std::string::npos) {
      end = p;
      return 0;
    }
    ++p;
    if (c != tokOpenCalculation) {
      out.push_back(c);
      continue;
    }
    out.push_back(open);
    // A doubled opening character stands for the character itself: the marker and then the
    // character are written, and no calculation is compiled.
    if (p < end && text[p] == tokOpenCalculation) {
      out.push_back(tokOpenCalculation);
      ++p;
      continue;
    }
    std::int32_t stop = end;
    if (const errnum e = textCompiler::compileCalc(scope, text, p, stop, inner, error, out); e != 0)
      return e;
    // The calculation must have stopped on its own end character. Running into the end of the text
    // or an extra character gives error 831, from the opening character to the stop.
    if (stop >= end || text[stop] != tokEnd) {
      error = compileError{831, p - 1, stop};
      return error.number;
    }
    out.push_back(tokEnd);
    p = stop + 1;
  }
  end = p;
  return 0;
}

// Has no fields; the state of a compile lives in a calcCompilerRun, and this class only converts
// the text and the error.
class compilerService final : public calcTextCompiler {
public:
  bool compile(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
               std::int32_t length, std::vector<std::uint8_t>& tokens,
               calcCompileError& error) override {
    tokens.clear();
    // Declared for the whole method because `source` may point into it after the conversion.
    convbuf scratch;
    const std::uint8_t* source = text;
    int sourceLength = length;
    if (charset != csNative && charset != csNeutral)
      (void)charsetConvert(charset, text, length, csNative, &source, &sourceLength, scratch);
    compileError e;
    std::int32_t end = sourceLength;
    // With an empty extra set nothing ends the calculation early, so success means the whole text
    // was compiled and `end` need not be looked at.
    const errnum n = textCompiler::compileCalc(scope, source, 0, end, std::string(), e, tokens);
    if (n != 0) {
      tokens.clear();
      error.number = n;
      // Position and length count in the text after conversion to the native character set.
      error.position = e.start;
      error.length = e.end - e.start;
      const char* message = engineText(n.code);
      error.message.assignCString(message != nullptr ? message : "", csAnsi);
      return false;
    }
    return true;
  }
};

compilerService theCompiler;

// The compiles under way on this thread, one within another (see compileMaxNesting).
class nestedCompile {
public:
  nestedCompile() noexcept { ++running; }
  ~nestedCompile() { --running; }
  nestedCompile(const nestedCompile&) = delete;
  nestedCompile& operator=(const nestedCompile&) = delete;
  // The constructor has already counted this compile, so exactly compileMaxNesting may be under
  // way and the next one is refused.
  bool tooDeep() const noexcept { return running > compileMaxNesting; }

private:
  static thread_local int running;
};

// One counter per thread, so compiles on other threads do not use up the limit.
thread_local int nestedCompile::running = 0;

}  // namespace

namespace textCompiler {

errnum compileCalc(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                   std::int32_t& end, const std::string& extra, compileError& error,
                   std::vector<std::uint8_t>& out) {
  // Appends to `out` without clearing it. Empty or null text succeeds with nothing written and
  // `end` set to `start`.
  error = compileError{};
  if (text == nullptr || start >= end) {
    end = start;
    return 0;
  }
  // Must be a named object: its destructor lowers the counter on every return, including the
  // refusal just below.
  const nestedCompile nesting;
  if (nesting.tooDeep()) {
    error = compileError{compileErrDepth, start, start};
    return compileErrDepth;
  }
  calcCompilerRun run(scope, text, end, extra, error, out);
  std::int32_t stop = end;
  const errnum e = run.run(start, stop);
  if (e == 0) end = stop;
  return e;
}

errnum compileBracketed(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                        std::int32_t& end, const std::string& extra, compileError& error,
                        std::vector<std::uint8_t>& out) {
  // Reset here because text without any embedded calculation never reaches compileCalc, which
  // would otherwise clear an old error.
  error = compileError{};
  return compileWithMarker(tokOpenCalculation, scope, text, start, end, extra, error, out);
}

// Reads the same input as compileBracketed; the two differ only in the byte written where a
// calculation opens.
errnum compileMarked(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                     std::int32_t& end, const std::string& extra, compileError& error,
                     std::vector<std::uint8_t>& out) {
  error = compileError{};
  return compileWithMarker(specialMarker, scope, text, start, end, extra, error, out);
}

// Registers a pointer to the one static service object, so nothing is allocated or handed over;
// uninstalling puts null in its place.
void installCalcCompilerService() noexcept { installCalcCompiler(&theCompiler); }
void uninstallCalcCompilerService() noexcept { installCalcCompiler(nullptr); }

}  // namespace textCompiler
