#include "engine/calc/calcprint.h"

#include <algorithm>

#include "engine/context/curcontext.h"
#include "engine/base/shortstr.h"
#include "engine/base/enginestart.h"
#include "engine/base/stubs.h"
#include "engine/base/strutil.h"
#include "engine/calc/calccompile.h"
#include "engine/calc/calcfunctionnames.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calcparamprint.h"
#include "engine/calc/calctokens.h"
#include "engine/calc/notationitem.h"
#include "engine/calc/notationparser.h"
#include "engine/calc/notationquote.h"
#include "engine/calc/notationtokens.h"

namespace {

// Raw parameter lists print as lists of calculations in brackets.
constexpr int rawListPrintKind = 3;

// The longest number of a numbered external function.
constexpr std::int32_t externalNumberDigits = 15;

// The name the externals list gives the numbered external function whose decimal
// number is digits[0, length); false when there is no list, no number or no name.
bool externalCommandName(const std::uint8_t* digits, std::int32_t length, std::string& name) {
  const ExtList* list = externalsList();
  if (list == nullptr || length < 1 || length > externalNumberDigits) return false;
  std::int64_t id = 0;
  for (std::int32_t i = 0; i < length; ++i) id = id * 10 + (digits[i] - '0');
  return list->commandName(id, name) && !name.empty();
}

constexpr std::uint8_t specialMarker = 31;
constexpr char unknownReference[] = "#???";

// The texts of the operator codes 1 to 25 (two characters each; a blank second
// character is not printed).
const char* operatorText(int code) {
  static constexpr const char* texts[] = {
      "",  "+", "-", "*", "/", "(", ")", ">", "<", "<>", "=", ">=", "<=", "&", "|",
      "",  "",  "",  "",  ",", "",  "",  "",  "",  "",   "-"};
  return code >= 0 && code <= opNegate ? texts[code] : "";
}

void printOperator(methodText& out, int code) {
  if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
  else out.append(operatorText(code), pieceKind::punctuation);
}

void printFunction(methodText& out, int code, std::int32_t tokenBytes) {
  if (out.isMeasuring()) {
    out.reserve(tokenBytes, pieceKind::function);
    return;
  }
  std::string name;
  (void)functionNames::functionName(code, name, false);
  out.append(name, pieceKind::function);
  out.append("(", pieceKind::punctuation);
}

// Whether a calculation text that begins with `path` reads its first word as
// something other than the path's first name. The compiler takes the text up to "("
// or an operator as one word: followed by "(" it is a function when it names one;
// otherwise a variable when the scope resolves it; a word too long to be a name is
// refused. Any other word leaves the text to the notation.
bool firstWordMisreads(const std::string& path, const frefscope& scope) {
  std::string terminators = "+-*/><=&|)";
  terminators.push_back(static_cast<char>(separators().third));
  std::size_t stop = 0;
  while (stop < path.size() && path[stop] != '(' && terminators.find(path[stop]) == std::string::npos)
    ++stop;
  std::size_t first = 0;
  std::size_t last = stop;
  while (last > first && path[last - 1] == ' ') --last;
  while (first < last && path[first] == ' ') ++first;
  const std::string word = path.substr(first, last - first);
  if (word.empty()) return false;
  if (static_cast<std::int32_t>(word.size()) > compileMaxWord) return true;
  if (stop < path.size() && path[stop] == '(') {
    int code = 0;
    std::int64_t number = 0;
    return functionNames::functionCode(word, code, number);
  }
  fref ref;
  const shortstr name(compileMaxWord, word.data(), static_cast<int>(word.size()), csNative);
  return curResolveName(scope, name, ref) && !ref.isEmpty();
}

// The text of a notation path as a calculation reads it back: its first name quoted
// when the plain form would read as a function, a variable or no name.
std::string calcPathText(const notation::notationItem& item, const frefscope& scope) {
  std::string path;
  item.evalPath(path, false, true);
  if (firstWordMisreads(path, scope)) path = item.pathWithFirstNameQuoted();
  return path;
}

// Whether the printed text `before` and the text `next` would make a notation quote
// across the join: `1/` then `//a//` reads `1///a//`, whose quote starts at the
// operator. A blank between them keeps them apart.
bool joinMakesQuote(const std::vector<std::uint8_t>& before, const std::string& next) {
  const std::string quote = notation::notationQuote();
  if (quote.size() < 2 || before.empty() || next.empty()) return false;
  const std::size_t tailLength = std::min(before.size(), quote.size() - 1);
  std::string join(before.end() - static_cast<std::ptrdiff_t>(tailLength), before.end());
  join += next.substr(0, quote.size() - 1);
  const std::size_t found = join.find(quote);
  return found != std::string::npos && found < tailLength;
}

}  // namespace

namespace textPrinter {

void printReference(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t position, std::int32_t end, std::int32_t& next) {
  const std::uint8_t b = data[position];
  if (b == tokEventParameter || b == tokConstant) {
    std::int32_t n = position + 1 < end ? data[position + 1] : 0;
    n = std::min(n, std::max(end - position - 2, 0));
    next = position + 2 + n;
    if (out.isMeasuring()) out.reserve(next - position, pieceKind::reference);
    else out.append(data + position + 2, n, pieceKind::reference);
    return;
  }
  fref ref;
  std::int32_t p = position;
  const bool ok = ref.fromTokens(scope, data, end, p) && !ref.isEmpty();
  next = p > position ? p : end;
  if (out.isMeasuring()) {
    out.reserve(next - position, pieceKind::reference);
    return;
  }
  if (!ok) {
    out.append(unknownReference, pieceKind::reference);
    return;
  }
  if (b == notation::pathMark) {
    // A name the notation reads: its item path, as the notation parser reads it back.
    std::int32_t at = position;
    const notation::itemOwned item = notation::decodeTokens(data, at, end);
    const std::string path = item ? calcPathText(*item, scope) : std::string();
    if (path.empty()) {
      out.append(unknownReference, pieceKind::reference);
      return;
    }
    if (joinMakesQuote(out.bytes(), path)) out.append(" ", pieceKind::punctuation);
    out.append(path, pieceKind::reference);
    return;
  }
  shortstr name;
  curRefNameText(ref, name);
  out.append(name.data(), name.length(), pieceKind::reference);
}

void printCalc(methodText& out, const frefscope& scope, const std::uint8_t* data,
               std::int32_t start, std::int32_t& end) {
  const std::int32_t limit = end;
  std::int32_t p = start;
  const std::uint8_t decimal = separators().decimal;
  while (p < limit) {
    const std::uint8_t b = data[p];
    if (b == tokQuote) {
      // A literal: the quote it was written with, a doubled quote as written.
      const std::int32_t at = p++;
      const bool doubled = p < limit && data[p] == tokSkipAfterQuote;
      if (doubled) ++p;
      const std::uint8_t quote = doubled ? '"' : '\'';
      std::string text(1, static_cast<char>(quote));
      while (p < limit) {
        const std::uint8_t c = data[p++];
        if (c == tokQuote) {
          if (p < limit && data[p] == tokQuote) {
            ++p;
            text += doubled ? "'" : "''";
            continue;
          }
          break;
        }
        if (doubled && c == '"') text += "\"\"";
        else text.push_back(static_cast<char>(c));
      }
      text.push_back(static_cast<char>(quote));
      if (out.isMeasuring()) out.reserve(p - at, pieceKind::literal);
      else out.append(text, pieceKind::literal);
      continue;
    }
    if (b == tokEnd) break;
    if (b <= tokLastCodeByte || b == tokLongCode || isShortFunctionCode(b)) {
      int code = b;
      std::int32_t width = 1;
      if (b == tokLongCode) {
        if (p + 3 > limit) {
          p = limit;
          break;
        }
        code = (data[p + 1] << 8) | data[p + 2];
        width = 3;
      }
      if (code == opEnd) break;
      p += width;
      if ((code > opEnd && code < opFirstFunction) || code == opSeparator || code == opNegate) {
        printOperator(out, code);
      } else if (code == calcExternalFunction) {
        const std::int32_t at = p;
        while (p < limit && data[p] >= '0' && data[p] <= '9') ++p;
        if (out.isMeasuring()) {
          out.reserve(width + p - at, pieceKind::function);
        } else {
          std::string name;
          if (!externalCommandName(data + at, p - at, name)) {
            name = "X";
            name.append(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(p - at));
          }
          out.append(name, pieceKind::function);
          out.append("(", pieceKind::punctuation);
        }
        if (p < limit && data[p] == opSeparator) {
          ++p;
          if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
        }
      } else if (takesRawOperand(code)) {
        printFunction(out, code, width);
        // The raw parameter list, then the closing bracket.
        std::int32_t listEnd = p + itemList::rawLength(data, p, limit);
        listEnd = std::min(listEnd, limit);
        printParamList(out, scope, rawListPrintKind, data, p, listEnd);
        p = listEnd;
        if (p < limit && data[p] == opClose) {
          ++p;
          if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
          else out.append(")", pieceKind::punctuation);
        } else if (!out.isMeasuring()) {
          out.append(")", pieceKind::punctuation);
        }
      } else {
        printFunction(out, code, width);
      }
      continue;
    }
    if (b >= tokNotationPath || b == tokEventParameter || b == tokConstant) {
      std::int32_t next = p;
      printReference(out, scope, data, p, limit, next);
      p = std::max(next, p + 1);
      continue;
    }
    // Unquoted operand text (a number).
    const std::int32_t at = p;
    std::string text;
    while (p < limit && data[p] > tokLastCodeByte && data[p] != tokEnd && data[p] != tokQuote &&
           data[p] < tokEventParameter) {
      text.push_back(static_cast<char>(data[p] == tokDecimalPoint ? decimal : data[p]));
      ++p;
    }
    if (p == at) ++p;  // a byte no form starts with: skipped
    if (out.isMeasuring()) out.reserve(p - at, pieceKind::literal);
    else out.append(text, pieceKind::literal);
  }
  end = std::min(p, limit);
}

namespace {

void printWithMarker(std::uint8_t open, methodText& out, const frefscope& scope,
                     const std::uint8_t* data, std::int32_t start, std::int32_t& end) {
  const std::int32_t limit = end;
  std::int32_t p = start;
  while (p < limit) {
    const std::int32_t at = p;
    while (p < limit && data[p] != open) ++p;
    if (p > at) {
      if (out.isMeasuring()) out.reserve(p - at, pieceKind::literal);
      else out.append(data + at, p - at, pieceKind::literal);
    }
    if (p >= limit) break;
    ++p;
    if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
    else out.append("[", pieceKind::punctuation);
    if (p < limit && data[p] == tokOpenCalculation) {
      ++p;
      if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
      else out.append("[", pieceKind::punctuation);
      continue;
    }
    std::int32_t stop = limit;
    printCalc(out, scope, data, p, stop);
    p = stop;
    if (p < limit) ++p;  // the end byte
    if (out.isMeasuring()) out.reserve(1, pieceKind::punctuation);
    else out.append("]", pieceKind::punctuation);
  }
  end = p;
}

}  // namespace

void printBracketed(methodText& out, const frefscope& scope, const std::uint8_t* data,
                    std::int32_t start, std::int32_t& end) {
  printWithMarker(tokOpenCalculation, out, scope, data, start, end);
}

void printMarked(methodText& out, const frefscope& scope, const std::uint8_t* data,
                 std::int32_t start, std::int32_t& end) {
  printWithMarker(specialMarker, out, scope, data, start, end);
}

std::string calcText(const frefscope& scope, const std::uint8_t* data, std::int32_t length) {
  methodText out;
  std::int32_t end = length;
  if (data != nullptr && length > 0) printCalc(out, scope, data, 0, end);
  return out.text();
}

}  // namespace textPrinter
