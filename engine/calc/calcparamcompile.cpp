/*
 * Turns the source text of a command parameter into the bytes its kind stores, or reports an error
 * number with the text range it concerns. compileParam is the entry: it converts the text to the
 * native character set and picks a compiler by kind. Packed-list kinds go to compileParamList,
 * which cuts the text into items, hands each to a helper such as calcItem, typeItem or
 * compileFieldSpec, and collects them in a local list that reaches the caller only when every item
 * compiled. Helpers pass one compileError along and return nonzero at the first failure, so
 * callers stop there.
 */
#include "engine/calc/calcparamcompile.h"

#include <algorithm>
#include <cctype>

#include "engine/base/charset.h"
#include "engine/context/itemnames.h"
#include "engine/base/enginetexts.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlscript.h"
#include "engine/base/strutil.h"
#include "engine/calc/calcitemlist.h"
#include "engine/calc/calctokens.h"

namespace {

// Added to the stop characters of a field specification, so a reference also ends at this byte.
constexpr std::uint8_t markerByte = 31;
constexpr int operatorWordsText = 3340;
// Both limits are inclusive: only references whose group lies in 1..99 may take part in a field
// range.
constexpr std::int32_t firstFileGroup = 1;
constexpr std::int32_t lastFileGroup = 99;
// The largest length that fits the two bytes written after specLength.
constexpr std::int32_t lengthOptionLimit = 65535;

// Option words of kind-63 lists, tried in this order.
struct optionWord {
  const char* word;
  // Byte put in front of the item's bracketed text; appendQuoteWord maps the same four bytes back
  // to words when printing.
  std::uint8_t option;
};
constexpr optionWord optionWords[] = {
    {"OPEN", '('}, {"QUOTED", '\''}, {"CLOSE", ')'}, {"ALL", '*'}};

// Fetched from the current separators at each use rather than held in a constant, so splitting
// follows whatever separators() answers at that moment.
std::uint8_t parameterSeparator() { return separators().third; }

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 would give where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Fills the error and hands the number back, so a caller can record and return a failure in one
// statement.
errnum fail(compileError& error, errnum number, std::int32_t start, std::int32_t end) {
  error.number = number;
  error.start = start;
  error.end = end;
  return number;
}

// The end of the item that starts at p: the next parameter separator (or character of
// `extra`) outside quotes and brackets.
std::int32_t itemEnd(const std::uint8_t* text, std::int32_t p, std::int32_t end,
                     const std::string& extra) {
  // One depth counter serves both round and square brackets. With a comma as separator, "F(1,2),B"
  // gives 6: the comma at 3 is met at depth 1 and skipped, the one at 6 at depth 0.
  int depth = 0;
  std::uint8_t quote = 0;
  for (; p < end; ++p) {
    const std::uint8_t c = text[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    // A doubled quote inside a quoted text closes and reopens it at once, so it needs no special
    // case. A closing bracket at depth 0 is not counted and falls through to the stop test, which
    // lets `extra` name ")" as a stop.
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(' || c == '[') ++depth;
    else if ((c == ')' || c == ']') && depth > 0) --depth;
    else if (depth == 0 && (c == parameterSeparator() ||
                            extra.find(static_cast<char>(c)) != std::string::npos))
      break;
  }
  // Equals `end` when no stop was found, also when a quote or bracket is left open; callers
  // compare with `end` to tell the two apart.
  return p;
}

// The "(" matching a ")" at `close`, found from the end with quotes respected; -1.
std::int32_t matchingOpen(const std::uint8_t* text, std::int32_t start, std::int32_t close) {
  // The scan begins on the ")" itself, which raises depth to 1. In "A(B(1))" with close 6, the ")"
  // at 5 makes it 2, the "(" at 3 brings it to 1 and the "(" at 1 to 0, so 1 is returned. Square
  // brackets are not counted here, unlike in itemEnd.
  int depth = 0;
  std::uint8_t quote = 0;
  for (std::int32_t p = close; p >= start; --p) {
    const std::uint8_t c = text[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == ')') ++depth;
    else if (c == '(' && --depth == 0) return p;
  }
  return -1;
}

// Whether tokens are exactly one field-reference token.
bool isOneReference(const frefscope& scope, const std::vector<std::uint8_t>& tokens, fref& ref) {
  // The first byte is a cheap filter. The decisive test is that reading one reference uses up all
  // the tokens: a reference followed by an operator leaves p short of n and counts as a
  // calculation.
  if (tokens.empty() || tokens[0] < frefNotationMarker) return false;
  std::int32_t p = 0;
  const std::int32_t n = static_cast<std::int32_t>(tokens.size());
  return ref.fromTokens(scope, tokens.data(), n, p) && p == n;
}

// Strips spaces only, not tabs, and never goes below `start`; a blank text gives `start`, which
// callers read as empty.
std::int32_t trimEnd(const std::uint8_t* text, std::int32_t start, std::int32_t end) {
  while (end > start && text[end - 1] == ' ') --end;
  return end;
}

std::int32_t skipBlanks(const std::uint8_t* text, std::int32_t p, std::int32_t end) {
  while (p < end && text[p] == ' ') ++p;
  return p;
}

// A refusal by the list itself, not by the item's compiler, is reported against the item's whole
// source range.
errnum appendItem(std::uint8_t kind, const std::vector<std::uint8_t>& data,
                  std::vector<std::uint8_t>& list, compileError& error, std::int32_t start,
                  std::int32_t end) {
  const errnum e =
      itemList::append(kind, data.data(), static_cast<std::int32_t>(data.size()), list);
  return e == 0 ? errnum{0} : fail(error, e, start, end);
}

// A calculation item: kind 2 when it is one reference, else `kind`.
errnum calcItem(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                std::int32_t end, bool referenceOnly, compileError& error,
                std::vector<std::uint8_t>& list) {
  // The item is compiled as a calculation in either case, and its kind is decided afterwards from
  // the tokens. With referenceOnly a calculation that is more than one reference is refused.
  std::vector<std::uint8_t> tokens;
  std::int32_t stop = end;
  if (const errnum e = textCompiler::compileCalc(scope, text, start, stop, std::string(), error,
                                                 tokens);
      e != 0)
    return e;
  fref ref;
  const bool single = isOneReference(scope, tokens, ref);
  if (referenceOnly && !single) return fail(error, compileErrNotAField, start, end);
  return appendItem(static_cast<std::uint8_t>(single ? pkReference : pkCalculation), tokens, list,
                    error, start, end);
}

errnum bracketedItem(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                     std::int32_t end, compileError& error, std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> tokens;
  std::int32_t stop = end;
  if (const errnum e = textCompiler::compileBracketed(scope, text, start, stop, std::string(),
                                                      error, tokens);
      e != 0)
    return e;
  return appendItem(static_cast<std::uint8_t>(pkBracketText), tokens, list, error, start, end);
}

// The option word of a kind-63 first item: removed from `part`, its option returned
// (0 for none).
std::uint8_t takeOptionWord(std::string& part) {
  // The search runs on an uppercase copy of equal length, so positions found there are valid in
  // `part`, whose own case is kept.
  const std::string up = upper(part);
  for (const optionWord& w : optionWords) {
    for (std::size_t slash = up.find('/'); slash != std::string::npos;
         slash = up.find('/', slash + 1)) {
      // Blanks may stand between the slash and the word. "Name / quoted" has its slash at 5 and
      // the word at 7, so 8 characters are erased from 5 and "Name " remains; the caller trims the
      // blank.
      std::size_t p = slash + 1;
      while (p < up.size() && up[p] == ' ') ++p;
      const std::string word = w.word;
      if (up.compare(p, word.size(), word) == 0) {
        part.erase(slash, p + word.size() - slash);
        return w.option;
      }
    }
  }
  return 0;
}

errnum attributePair(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                     std::int32_t end, compileError& error, std::vector<std::uint8_t>& list) {
  end = trimEnd(text, start, end);
  const bool bracketed = std::find(text + start, text + end, '[') != text + end;
  if (bracketed || end == start) return bracketedItem(scope, text, start, end, error, list);
  // The single-attribute table belongs to the notation layer: no name is recognised,
  // the text is kept.
  std::vector<std::uint8_t> data{0, 0, 0, 0};
  // The kept text follows four zero bytes, which hold the places in front of it.
  data.insert(data.end(), text + start, text + end);
  return appendItem(itemAttributePair, data, list, error, start, end);
}

bool isFileGroup(std::int32_t group) { return group >= firstFileGroup && group <= lastFileGroup; }

// A type item (items of kind-7 lists).
errnum typeItem(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                std::int32_t end, compileError& error, std::vector<std::uint8_t>& list) {
  start = skipBlanks(text, start, end);
  const std::string item = upper(std::string(text + start, text + end));
  typeIter types;
  shortstr name;
  int code = -1;
  std::size_t nameLength = 0;
  // A type is recognised when its name begins the item, without regard to case, and the first
  // match in the iterator's order wins. Empty names are passed over, since they would match every
  // item.
  while (types.next(name, false)) {
    const std::string n = upper(name.str());
    if (!n.empty() && item.compare(0, n.size(), n) == 0) {
      code = types.type();
      nameLength = n.size();
      break;
    }
  }
  if (code < 0) return fail(error, compileErrNoType, start, end);
  const std::int32_t valueStart =
      skipBlanks(text, start + static_cast<std::int32_t>(nameLength), end);
  // Item layout: the type code, then 0 when there is no value, or pkBracketText followed by the
  // compiled value.
  std::vector<std::uint8_t> data{static_cast<std::uint8_t>(code), 0};
  const bool hasValue = valueStart < trimEnd(text, valueStart, end);
  // A storable type must come with a value and any other type must come without one; blanks alone
  // count as no value.
  if (typeCodeIsStorable(code) && !hasValue) return fail(error, compileErrValueNeeded, start, end);
  if (!typeCodeIsStorable(code) && hasValue) return fail(error, compileErrNoValue, valueStart, end);
  if (hasValue) {
    std::vector<std::uint8_t> value;
    std::int32_t stop = trimEnd(text, valueStart, end);
    if (const errnum e = textCompiler::compileBracketed(scope, text, valueStart, stop,
                                                        std::string(), error, value);
        e != 0)
      return e;
    data[1] = static_cast<std::uint8_t>(pkBracketText);
    data.insert(data.end(), value.begin(), value.end());
  }
  return appendItem(itemTypedParam, data, list, error, start, end);
}

}  // namespace

namespace textCompiler {

// Position of a word in the "$"-separated engine text, counted from 1: in "A$B$C" the word "C"
// gives 3. 0 means unknown, and also covers a missing text or an empty word. The comparison is
// exact, so callers pass uppercase.
int operatorWordNumber(const std::string& word) {
  const char* words = engineText(operatorWordsText);
  if (words == nullptr || word.empty()) return 0;
  const std::string all = words;
  int k = 1;
  std::size_t p = 0;
  for (;;) {
    const std::size_t dollar = all.find('$', p);
    const std::string w = all.substr(p, dollar == std::string::npos ? std::string::npos : dollar - p);
    if (w == word) return k;
    if (dollar == std::string::npos) return 0;
    p = dollar + 1;
    ++k;
  }
}

// Reads one specification in the order prefix, reference or quoted word, range, option. `out` and
// `end` are touched only on success, so a failed call leaves both as they were.
errnum compileFieldSpec(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                        std::int32_t& end, const std::string& extra, const fieldSpecRules& rules,
                        compileError& error, std::vector<std::uint8_t>& out) {
  // The calculation compiler has to stop at these characters; otherwise the slash of "X/N" could
  // be taken into the calculation instead of being left for the option step.
  std::string stops = "-/^";
  stops.push_back(static_cast<char>(markerByte));
  stops += extra;
  std::int32_t p = skipBlanks(text, start, end);
  std::uint8_t type = specField;
  if (p < end && text[p] == '^') {
    type = specCaret;
    ++p;
  } else if (p < end && text[p] == '-') {
    type = specLeaveOut;
    ++p;
  }
  bool rangeFromStart = false;
  if (p + 1 < end && text[p] == '.' && text[p + 1] == '.') {
    rangeFromStart = true;
    type = specRange;
    p += 2;
  }
  p = skipBlanks(text, p, end);
  std::vector<std::uint8_t> body;
  fref first;
  if (p < end && (text[p] == '\'' || text[p] == '"') && rules.operatorWords) {
    const std::uint8_t quote = text[p];
    const std::int32_t at = p++;
    std::string word;
    while (p < end && text[p] != quote) {
      // Blanks inside the quotes are dropped, so a word may be written with spaces and still
      // match.
      if (text[p] != ' ') word.push_back(static_cast<char>(text[p]));
      ++p;
    }
    if (p >= end) return fail(error, compileErrQuote, at, end);
    ++p;
    word = upper(word);
    if (operatorWordNumber(word) == 0) return fail(error, compileErrOperatorWord, at, p);
    type = specWord;
    // The word is stored as uppercase text between single quotes, whichever quote the source used;
    // its number serves only as a check.
    body.push_back('\'');
    body.insert(body.end(), word.begin(), word.end());
    body.push_back('\'');
  } else {
    const std::int32_t at = p;
    std::int32_t stop = end;
    std::vector<std::uint8_t> tokens;
    if (const errnum e = compileCalc(scope, text, p, stop, stops, error, tokens); e != 0) return e;
    if (!isOneReference(scope, tokens, first)) return fail(error, compileErrName, at, stop);
    body = tokens;
    p = stop;
    // A range runs over the fields of a file, so its endpoint has to belong to a file group.
    if (rangeFromStart && !isFileGroup(first.rawGroup()))
      return fail(error, compileErrRangeField, at, stop);
  }
  p = skipBlanks(text, p, end);
  if (type != specWord && p + 1 < end && text[p] == '.' && text[p + 1] == '.') {
    const std::int32_t at = p;
    p = skipBlanks(text, p + 2, end);
    type = specRange;
    // Nothing usable after ".." means a range with a single endpoint: the body keeps just the
    // first reference, which must then be in a file group.
    if (p < end && stops.find(static_cast<char>(text[p])) == std::string::npos &&
        text[p] != parameterSeparator()) {
      std::int32_t stop = end;
      std::vector<std::uint8_t> tokens;
      if (const errnum e = compileCalc(scope, text, p, stop, stops, error, tokens); e != 0)
        return e;
      fref second;
      if (!isOneReference(scope, tokens, second)) return fail(error, compileErrName, p, stop);
      if (!isFileGroup(first.rawGroup()) || !isFileGroup(second.rawGroup()))
        return fail(error, compileErrRangeField, at, stop);
      // Each endpoint was checked for a file group just before; here both must name the same one.
      if (first.rawGroup() != second.rawGroup()) return fail(error, compileErrSameFile, at, stop);
      body.insert(body.end(), tokens.begin(), tokens.end());
      p = stop;
    } else if (!isFileGroup(first.rawGroup())) {
      return fail(error, compileErrRangeField, at, p);
    }
  }
  p = skipBlanks(text, p, end);
  std::vector<std::uint8_t> option;
  if (p < end && text[p] == '/') {
    const std::int32_t at = p++;
    p = skipBlanks(text, p, end);
    if (p < end && text[p] >= '0' && text[p] <= '9') {
      std::int32_t n = 0;
      while (p < end && text[p] >= '0' && text[p] <= '9') {
        n = n * 10 + (text[p] - '0');
        // Tested after each digit, so n stays small enough that the next multiplication cannot
        // overflow, however many digits follow.
        if (n > lengthOptionLimit) return fail(error, compileErrLength, at, p + 1);
        ++p;
      }
      if (n < 1) return fail(error, compileErrLength, at, p);
      // High byte first: "/300" gives specLength, 1, 44. Zero has been refused just above.
      option = {specLength, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xff)};
    } else {
      std::string word;
      while (p < end && std::isalpha(text[p]) != 0) word.push_back(static_cast<char>(std::toupper(text[p++])));
      if (word == "N" && rules.allowN) option = {specN};
      else if (word == "NN" && rules.allowN) option = {specNN};
      else if (word == "Q" && rules.allowQ) option = {specQ};
      else return fail(error, compileErrOption, at, p);
    }
  }
  // The option is written before the type although it stands last in the source. "X/300" becomes
  // specOption, specLength, 1, 44, specField and then the tokens of X.
  if (!option.empty()) {
    out.push_back(specOption);
    out.insert(out.end(), option.begin(), option.end());
  }
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  end = p;
  return 0;
}

// Splits the text into an optional first item and a list, by kind, and then compiles both. A kind
// that is no packed list, a null text or an empty range succeeds and adds nothing to `out`.
errnum compileParamList(const frefscope& scope, int kind, const std::uint8_t* text,
                        std::int32_t start, std::int32_t& end, const std::string& extra,
                        compileError& error, std::vector<std::uint8_t>& out) {
  error = compileError{};
  if (!isPackedListKind(kind) || text == nullptr || start >= end) return 0;
  // Starts as a single zero byte, the empty list that appendItem extends. Working on a local list
  // keeps half-built items out of `out` when a later one fails.
  std::vector<std::uint8_t> list{0};
  // For these kinds every item belongs to the list and there is no separate first item.
  const bool wholeList = kind == 3 || kind == 7 || kind == 9 || kind == 10 || kind == 11 ||
                         kind == 60 || kind == 61 || kind == 64;
  std::int32_t listStart = start;
  std::int32_t listEnd = end;
  std::int32_t firstStart = start;
  std::int32_t firstEnd = start;
  bool hasFirst = false;
  const std::int32_t last = trimEnd(text, start, end);
  // The whole text is the first item, separators included, and the list stays empty.
  if (kind == 8) {
    hasFirst = true;
    firstEnd = end;
    listStart = listEnd = end;
  } else if (kind == 62) {
    const std::int32_t p = skipBlanks(text, start, end);
    // The outer brackets are dropped only when they belong together: "(A,B)" becomes "A,B",
    // whereas in "(A),(B)" the last bracket matches the one at 4, not 0, and the text stays whole.
    if (p < last && text[p] == '(' && text[last - 1] == ')' && matchingOpen(text, p, last - 1) == p) {
      listStart = p + 1;
      listEnd = last - 1;
    }
  } else if (!wholeList) {
    hasFirst = true;
    // Two spellings are accepted. "A(B,C)" finds its "(" at 1, giving the first item "A" and the
    // list "B,C"; without a closing bracket at the end, "A,B,C" is cut at its first separator
    // instead.
    const std::int32_t open = last > start && text[last - 1] == ')'
                                  ? matchingOpen(text, start, last - 1) : -1;
    if (open >= 0) {
      firstEnd = open;
      listStart = open + 1;
      listEnd = last - 1;
    } else {
      firstEnd = itemEnd(text, start, end, extra);
      listStart = firstEnd < end ? firstEnd + 1 : end;
    }
  }
  if (hasFirst) {
    errnum e = 0;
    switch (kind) {
      case 4:
        e = bracketedItem(scope, text, firstStart, trimEnd(text, firstStart, firstEnd), error, list);
        break;
      case 63: {
        // Worked on as a copy, because removing the option word changes the text.
        std::string part(text + firstStart, text + firstEnd);
        const std::uint8_t option = takeOptionWord(part);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        std::vector<std::uint8_t> tokens;
        std::int32_t stop = static_cast<std::int32_t>(part.size());
        e = compileBracketed(scope, reinterpret_cast<const std::uint8_t*>(part.data()), 0, stop,
                             std::string(), error, tokens);
        if (e != 0) {
          // Positions were counted from the start of the copy; adding firstStart turns them back
          // into positions in the parameter text.
          error.start += firstStart;
          error.end += firstStart;
          break;
        }
        // An item without an option word gets the same byte as "/QUOTED", so the quote byte is
        // present in front of every kind-63 first item.
        tokens.insert(tokens.begin(), option != 0 ? option : '\'');
        e = appendItem(static_cast<std::uint8_t>(pkQuoteItem), tokens, list, error, firstStart,
                       firstEnd);
        break;
      }
      case 65:
        e = attributePair(scope, text, firstStart, firstEnd, error, list);
        break;
      default:
        e = calcItem(scope, text, firstStart, firstEnd, false, error, list);
        break;
    }
    if (e != 0) return e;
  }
  // Filled by position, so the order must follow the members of fieldSpecRules. Kind 10 sets all
  // three, 60 the first two, 61 the first and third, and other kinds none.
  const fieldSpecRules rules{kind == 10 || kind == 60 || kind == 61,
                             kind == 10 || kind == 60, kind == 10 || kind == 61};
  std::int32_t p = listStart;
  while (p < listEnd) {
    std::int32_t stop = itemEnd(text, p, listEnd, extra);
    errnum e = 0;
    // True when the item ended at a character of `extra` rather than at a separator.
    bool stopsList = stop < listEnd && text[stop] != parameterSeparator();
    if (kind == 3 || kind == 10 || kind == 60 || kind == 61) {
      std::vector<std::uint8_t> spec;
      std::int32_t specEnd = stop;
      e = compileFieldSpec(scope, text, p, specEnd, extra, rules, error, spec);
      if (e == 0) e = appendItem(itemFieldSpec, spec, list, error, p, stop);
    } else if (kind == 7) {
      e = typeItem(scope, text, p, stop, error, list);
    } else if (kind == 64) {
      e = bracketedItem(scope, text, p, stop, error, list);
    } else {
      e = calcItem(scope, text, p, stop, kind == 6, error, list);
      // Among the calculation lists only kind 9 ends at an `extra` character; in the others such a
      // character merely separates two items.
      stopsList = stopsList && kind == 9;
    }
    if (e != 0) return e;
    if (stopsList) {
      listEnd = stop;
      break;
    }
    // Steps over the separator. A separator at the very end therefore adds no empty item, while
    // two in a row do hand an empty range to the item compiler.
    p = stop < listEnd ? stop + 1 : stop;
  }
  out.insert(out.end(), list.begin(), list.end());
  // After an early stop this leaves `end` on the stopping character, so the caller can go on from
  // there.
  if (listEnd < end && kind != 8) end = std::max(listEnd, p);
  return 0;
}

errnum compileKeyTokens(const frefscope& scope, const std::uint8_t* text, std::int32_t length,
                        compileError& error, std::vector<std::uint8_t>& out) {
  // Two header bytes, then two bytes per key word. They are gathered apart from `out`, since the
  // first word may still turn the text into a calculation.
  std::vector<std::uint8_t> tokens{static_cast<std::uint8_t>(pkPrintedText), keyHeaderTokens};
  std::int32_t p = skipBlanks(text, 0, length);
  bool firstWord = true;
  while (p < length) {
    std::int32_t q = p;
    while (q < length && text[q] != ' ') ++q;
    shortstr word(shortstr::maxCapacity, text + p, std::min(q - p, shortstr::maxCapacity), csNative);
    std::uint8_t token[2] = {0, 0};
    // The length is tested as well because the short string holds only the first maxCapacity
    // bytes, and a cut-off word must not pass for a key.
    if (q - p > shortstr::maxCapacity || !parseKeyToken(word, token)) {
      // Only the first word can switch to a calculation; once one key has been read, an unknown
      // word is an error.
      if (!firstWord) return fail(error, compileErrKeyToken, p, q);
      // Not a key: the whole text is a calculation.
      out = {static_cast<std::uint8_t>(pkPrintedText), keyHeaderCalculation};
      std::int32_t stop = length;
      std::string extra(1, static_cast<char>(parameterSeparator()));
      const errnum e = compileCalc(scope, text, 0, stop, extra, error, out);
      // A failure inside the first word may mean a mistyped key as well as a wrong name, so the
      // number is replaced by one covering both.
      if (e != 0 && error.start >= p && error.start < q) error.number = compileErrKeyOrName;
      return e != 0 ? error.number : errnum{0};
    }
    tokens.push_back(token[0]);
    tokens.push_back(token[1]);
    firstWord = false;
    p = skipBlanks(text, q, length);
  }
  out = tokens;
  return 0;
}

// Writes each name as an entry, with separators between entries. `out` must arrive empty, as
// compileParam ensures, because a separator is written whenever it already holds something. Empty
// names are skipped together with their separator.
errnum compileItemNames(const std::uint8_t* text, std::int32_t length,
                        std::vector<std::uint8_t>& out) {
  std::int32_t p = 0;
  while (p <= length) {
    std::int32_t q = p;
    while (q < length && text[q] != parameterSeparator()) ++q;
    const std::int32_t first = skipBlanks(text, p, q);
    const std::int32_t last = trimEnd(text, first, q);
    const std::string word(text + first, text + last);
    if (!word.empty()) {
      if (!out.empty()) out.push_back(parameterSeparator());
      int item = 0;
      std::int32_t code = -1;
      shortstr w(shortstr::maxCapacity, word.data(),
                 std::min(static_cast<int>(word.size()), shortstr::maxCapacity), csNative);
      if (itemNames::findByValueText(itemNameFirst, itemNameLast, w, item)) {
        code = itemNames::code(item);
      } else if (word.size() <= 5 &&
                 std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        code = std::stoi(word);
        if (code < 1 || code > itemNameCodeLimit) code = -1;
      }
      if (code >= 0) {
        // A leading 0 marks a code, while text entries start with their length. Code 300 would
        // give 0, 1, 44, and 44 is also a comma, so entries have to be walked by their first byte
        // rather than split at separators.
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>((code >> 8) & 0xff));
        out.push_back(static_cast<std::uint8_t>(code & 0xff));
      } else {
        const std::size_t n = std::min(word.size(), static_cast<std::size_t>(itemShortLimit));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), word.begin(), word.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    p = q + 1;
  }
  return 0;
}

// Null or empty text is a success with an empty result. Kinds without a case of their own go to
// compileParamList, which gives an empty result for those that are not packed lists.
errnum compileParam(const frefscope& scope, int kind, const std::uint8_t* text,
                    std::int32_t length, std::uint8_t charset, std::vector<std::uint8_t>& out,
                    compileError& error) {
  out.clear();
  error = compileError{};
  if (text == nullptr || length <= 0) return 0;
  // Declared outside the conversion so that it outlives `source`, which may point into it while
  // the kinds are compiled.
  convbuf scratch;
  const std::uint8_t* source = text;
  int n = length;
  if (charset != csNative && charset != csNeutral)
    (void)charsetConvert(charset, text, length, csNative, &source, &n, scratch);
  // From here on lengths and error positions count bytes of the converted text, which can differ
  // from those of the caller's text.
  std::int32_t end = n;
  errnum e = 0;
  switch (kind) {
    case pkBracketText: e = compileBracketed(scope, source, 0, end, std::string(), error, out); break;
    case pkCalculation:
    case pkCalculation28: e = compileCalc(scope, source, 0, end, std::string(), error, out); break;
    case pkReference: break;
    case pkDelimitedText: e = compileMarked(scope, source, 0, end, std::string(), error, out); break;
    case pkPlainText: out.assign(source, source + n); break;
    case pkPrintedText: e = compileKeyTokens(scope, source, n, error, out); break;
    case itemNamesKind: e = compileItemNames(source, n, out); break;
    case sqlScriptKind: {
      // The SQL engine compiles SQL text (through the services it installs).
      std::int32_t errorStart = 0;
      std::int32_t errorEnd = 0;
      e = sqlScript::compile(scope, source, 0, end, nullptr, errorStart, errorEnd, out);
      if (e != 0) e = fail(error, e, errorStart, errorEnd);
      break;
    }
    default: e = compileParamList(scope, kind, source, 0, end, std::string(), error, out); break;
  }
  // Some compilers write to `out` before they fail; clearing it keeps partial bytes from the
  // caller.
  if (e != 0) out.clear();
  return e;
}

}  // namespace textCompiler
