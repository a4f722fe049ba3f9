/*
 * Carries out calculation functions on the value levels of a calcFrame. A function's arguments lie
 * from its firstLevel up to f.used; calcExecute puts the result in the first of them and, when
 * there was no error, dropAbove clears the rest. Functions that also run at separators go through
 * separatorRun, which folds the arguments into the first level and keeps its state between runs in
 * calcPending. TOTC goes to totcRun, which repeats its expression by resetting f.position and
 * returning -1. Some results also depend on the current channel and context, such as the angle
 * unit or the list variables.
 */
#include "engine/calc/calcfunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/base/charset.h"
#include "engine/context/curcontext.h"
#include "engine/context/varregistry.h"
#include "engine/base/datetime.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/fval.h"
#include "engine/base/sqlscript.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"
#include "engine/calc/calccompiler.h"
#include "engine/calc/calceval.h"
#include "engine/calc/calcmath.h"
#include "engine/calc/calctokens.h"
#include "engine/store/datacontext.h"
#include "engine/store/lsttype.h"

namespace {

constexpr std::uint8_t dateSubtype = 1;
constexpr std::uint8_t timeSubtype = 6;
constexpr int roundLimit = 15;
constexpr int pickLimit = 254;
// Months counted from January of year 0: 10000 years times 12 is the first month after December
// 9999.
constexpr int dimLimit = 120000;
constexpr int textOrdinals = 720;

// The text of a value as bytes, with its set.
std::string textOf(fval& v, std::uint8_t& set) {
  const std::uint8_t* p = nullptr;
  std::int32_t n = 0;
  set = csNative;
  v.getText(p, n, set);
  // The bytes are copied out, so a caller may overwrite v with a changed form of the same text.
  return n > 0 && p != nullptr ? std::string(reinterpret_cast<const char*>(p),
                                             static_cast<std::size_t>(n))
                               : std::string();
}

// Text for use as native characters: ANSI text is converted, while text in another set is returned
// with its bytes as they are.
std::string textOf(fval& v) {
  std::uint8_t set = csNative;
  std::string t = textOf(v, set);
  if (set == csAnsi) return calcTextIn(v, csNative);
  return t;
}

void setText(fval& v, const std::string& text, std::uint8_t set = csNative) {
  v.setChars(set, text.data(), static_cast<std::int32_t>(text.size()));
}

// Reads any value as a number. Types other than integer, sequence, number and date are converted
// in a copy, so v keeps its type. A failed conversion or a NaN gives 0, and a floating number
// reports floatingDecimals.
double numberOf(fval& v, int* decimalsOut = nullptr) {
  double x = 0;
  int decimals = 0;
  bool ok = false;
  if (v.type() != ftInteger && v.type() != ftSequence && v.type() != ftNumber &&
      v.type() != ftDate) {
    fval copy;
    copy.assign(v);
    copy.makeOwned();
    copy.convertTo(ftNumber, noSubtype);
    copy.getNumber(x, decimals, ok);
  } else {
    v.getNumber(x, decimals, ok);
  }
  if (!ok) x = 0;
  if (v.type() == ftNumber && v.subtype() == floatingDecimals) decimals = floatingDecimals;
  if (decimalsOut != nullptr) *decimalsOut = decimals;
  return std::isnan(x) ? 0 : x;
}

// Cuts towards zero and saturates: 2.9 gives 2, -2.9 gives -2, and 3e9 gives 2147483647. The
// limits are tested before the cast because converting an out-of-range double to an integer is
// undefined in C++.
std::int32_t integerOf(fval& v) {
  const double x = numberOf(v);
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// NaN is tested apart because clamp cannot order it; infinities end at plus or minus
// calcHugeNumber.
double clampHuge(double x) {
  if (std::isnan(x)) return 0;
  return std::clamp(x, -calcHugeNumber, calcHugeNumber);
}

// Drops the levels above `keep`.
void dropAbove(calcFrame& f, int keep) {
  // keep is a number of levels, so level keep itself is cleared too: dropAbove(f, first + 1)
  // leaves level first on top. References are cleared with the values, or a later value in the
  // same slot would seem to come from the old field.
  for (int i = keep; i < f.used; ++i) {
    f.levels[i].setEmpty();
    f.setLevelRef(i, nullptr);
  }
  if (f.used > keep) f.used = keep;
}

// ---------------------------------------------------------------------------------
// Case

// CAP's words are runs of identifier characters: letters, digits, "_", the
// apostrophe and every code from 128 (so "o'neil" and "ßa" are one word each).
void changeCase(fval& v, int code) {
  std::uint8_t set = csNative;
  std::string t = textOf(v, set);
  const bitset& wordChars = identifierChars();
  bool inWord = false;
  for (char& ch : t) {
    const auto c = static_cast<std::uint8_t>(ch);
    bool upper = code == fnUpp;
    // A capital is wanted where no word is running; all other letters become lower case, so "nEW
    // yORK" gives "New York". LOW never sets upper.
    if (code == fnCap) upper = !inWord;
    ch = static_cast<char>(charsetMapChar(set, c, upper));
    // The test uses the byte as it was before mapping, and it decides about the next character.
    inWord = wordChars.test(c);
  }
  setText(v, t, set);
}

// ---------------------------------------------------------------------------------
// Dates

bool dateOf(fval& v, daterec& d, std::uint8_t subtype) {
  bool ok = false;
  d.clear();
  // A date value is read under its own subtype; the subtype passed in applies to other types.
  if (v.type() == ftDate) {
    v.getDate(d, v.subtype(), ok);
  } else {
    v.getDate(d, subtype, ok);
  }
  return ok;
}

// Text 720 is a '$'-separated list whose first entry is the general suffix; later entries
// beginning with digits replace the whole ordinal for that day. With "th$1st$2nd", day 2 gives
// "2nd" and day 5 gives "5th".
void ordinalDay(int day, shortstr& out) {
  shortstr table(255, csAnsi);
  loadResString(textOrdinals, table);
  const std::string all(table.view());
  std::string suffix = "th";
  std::string result = std::to_string(day) + suffix;
  std::size_t start = 0;
  bool firstEntry = true;
  while (start <= all.size()) {
    std::size_t stop = all.find('$', start);
    if (stop == std::string::npos) stop = all.size();
    const std::string entry = all.substr(start, stop - start);
    if (firstEntry) {
      result = std::to_string(day) + entry;
      firstEntry = false;
    } else if (!entry.empty()) {
      std::size_t k = 0;
      while (k < entry.size() && entry[k] >= '0' && entry[k] <= '9') ++k;
      // The test for k > 0 comes first because std::stoi throws when given no digits. Comparing
      // the full number keeps an entry for day 1 from matching day 11.
      if (k > 0 && std::stoi(entry.substr(0, k)) == day) result = entry;
    }
    start = stop + 1;
  }
  out.assignBuffer(result.data(), static_cast<int>(result.size()), csAnsi);
}

// The result is an integer that also carries a text, so one value serves as the number 3 and as
// the name of the month. A value that holds no date gives plain 0 without a text.
void datePart(cachedfval& v, int code) {
  daterec d;
  if (!dateOf(v, d, defaultDateSubtype) || !d.hasDate) {
    v.setInteger(0);
    return;
  }
  shortstr text(255, csNative);
  std::int32_t n = 0;
  switch (code) {
    case fnDtd:
      n = d.day;
      if (n != 0) ordinalDay(n, text);
      break;
    case fnDtm:
      n = d.month;
      if (n >= 1 && n <= 12) services().values->localisedItem(locMonthName1 + n - 1, text, false);
      break;
    case fnDty: {
      // The second remainder keeps the result within 0 to 99 for negative years: -5 gives 95. The
      // year 2005 gives 5 with the text "05".
      n = ((d.year % 100) + 100) % 100;
      const std::string t = (n < 10 ? "0" : "") + std::to_string(n);
      text.assignBuffer(t.data(), static_cast<int>(t.size()), csNeutral);
      break;
    }
    case fnDtw: {
      const std::int32_t day = dateToDayNumber(d);
      n = day == noDayNumber ? 0 : weekdayOfDayNumber(day);
      if (n >= 1 && n <= 7) services().values->localisedItem(locDayName1 + n - 1, text, false);
      break;
    }
    default: {  // DTCY
      n = d.year;
      // The sign is set aside while the digits are padded to four: 987 becomes "0987" and -44
      // becomes "-0044". Year 0 gets no text.
      std::string t = std::to_string(n < 0 ? -n : n);
      while (t.size() < 4) t.insert(t.begin(), '0');
      if (n < 0) t.insert(t.begin(), '-');
      if (n != 0) text.assignBuffer(t.data(), static_cast<int>(t.size()), csNeutral);
      break;
    }
  }
  v.setInteger(n);
  v.setCachedString(text);
}

// DAT and TIM.
void toDate(cachedfval& v, fval* formatArg, std::uint8_t subtype) {
  // Text is parsed by the format, a number is converted under it, and a date keeps its parts; the
  // format's mask is then applied to all three. The format comes from the second argument or,
  // without one, from the registry's default for the subtype.
  shortstr format(compiledFormatCapacity, csNative);
  const bool own = formatArg != nullptr;
  if (own) {
    const std::string t = textOf(*formatArg);
    format.assignBuffer(t.data(), static_cast<int>(t.size()), csNative);
    dateFormat::compile(format, false);
  } else {
    format = registryDateFormat(subtype);
  }
  daterec d;
  if (v.type() == ftDate) {
    bool ok = false;
    v.getDate(d, v.subtype(), ok);
  } else if (v.type() == ftChar) {
    const std::string t = textOf(v);
    if (!dateFormat::parse(reinterpret_cast<const std::uint8_t*>(t.data()),
                           static_cast<int>(t.size()), csNative, subtype, format, d)) {
      // Text that does not parse becomes an empty date, not an error.
      d.clear();
    }
  } else {
    numberToDate(numberOf(v), format, d);
  }
  dateFormat::maskDate(d, format);
  v.setDate(d, subtype);
  // A format given by the caller stays with the value; the registry's default is not attached.
  if (own) v.setDateFormat(format);
}

void addMonths(cachedfval& v, std::int32_t n) {
  daterec d;
  // A value that cannot be read as a date is left unchanged.
  if (!dateOf(v, d, defaultDateSubtype)) return;
  const std::uint8_t subtype = v.type() == ftDate ? v.subtype() : defaultDateSubtype;
  // Months since January of year 0, in 64 bits so that a large n cannot overflow. One month after
  // 31 January 2023 is 1 + 1 + 24276 - 1 = 24277, which gives year 2023 and remainder 1, thus
  // February; the day is then cut to 28.
  const std::int64_t count = static_cast<std::int64_t>(n) + d.month + 12LL * d.year - 1;
  // Results outside the calendar are pinned to its ends: 31 December 9999 above, 1 January of year
  // 0 below.
  if (count >= dimLimit) {
    d.year = 9999;
    d.month = 12;
    d.day = 31;
  } else if (count <= 0) {
    d.year = 0;
    d.month = 1;
    d.day = 1;
  } else {
    d.year = static_cast<std::int16_t>(count / 12);
    d.month = static_cast<std::int8_t>(count % 12 + 1);
    const int last = daysInMonth(d.year, d.month);
    if (d.day > last) d.day = static_cast<std::int8_t>(last);
  }
  d.hasDate = 1;
  const bool own = v.dateFormatValid();
  // The value's own format is copied before setDate and put back afterwards, so adding months does
  // not change how the date is shown.
  shortstr format(compiledFormatCapacity, v.getDateFormat());
  v.setDate(d, subtype);
  if (own) v.setDateFormat(format);
}

// ---------------------------------------------------------------------------------
// Mathematical functions

void mathFunction(int code, fval& x, fval* y) {
  // A null in either argument makes the result null; a missing second argument counts as 0.
  if (x.isNull()) return;
  if (y != nullptr && y->isNull()) {
    x.setNull(ftChar, 0);
    return;
  }
  double a = numberOf(x);
  const double b = y != nullptr ? numberOf(*y) : 0;
  varRegistry* r = currentChannel();
  const bool radians = r != nullptr && r->radians != 0;
  constexpr double degree = calcPi / 180;
  // Without a channel, or with its radians flag off, angles are in degrees. SIN(30) is evaluated
  // at 0.5236 and gives 0.5; the inverse functions convert their result instead, so ATAN(1) gives
  // 0.7854 / 0.01745 = 45.
  if (!radians && (code == fnSin || code == fnCos || code == fnTan)) a *= degree;
  double result = evalMathFunction(code, a, b);
  if (!radians && (code == fnAsin || code == fnAcos || code == fnAtan || code == fnAtan2)) {
    result /= degree;
  }
  // 255 marks a floating number for setNumber; other functions here pass it when decimals reach
  // floatingDecimals.
  x.setNumber(clampHuge(result), 255);
}

// ---------------------------------------------------------------------------------
// Separator-run functions

void appendTextOf(fval& to, fval& from) {
  std::uint8_t set = csNative;
  const std::string t = textOf(from, set);
  to.appendChars(reinterpret_cast<const std::uint8_t*>(t.data()),
                 static_cast<std::int32_t>(t.size()), set);
}

void chrInto(std::string& out, fval& code) {
  const double x = numberOf(code);
  // Codes that are not whole or lie outside 0 to 255 add nothing: 65, 66.5 and 67 give "AC".
  if (x >= 0 && x <= 255 && std::floor(x) == x) out.push_back(static_cast<char>(static_cast<int>(x)));
}

// Folds the arguments above the first level into it and drops them, so a long argument list does
// not use up the frame's levels. On the first run, marked by p.runs below 0, the first level still
// holds the raw first argument; afterwards it holds the result so far.
errnum separatorRun(calcFrame& f, calcPending& p, bool atSeparator) {
  const int first = p.firstLevel;
  cachedfval& head = f.levels[first];
  if (f.used <= first) return 0;
  const bool firstRun = p.runs < 0;
  switch (p.code) {
    case fnCon:
    case fnFld:
      // The first argument is turned into text once, so that the others can be appended to it. For
      // FLD this gathers a name, which calcExecute resolves at the closing bracket.
      if (firstRun) {
        std::uint8_t set = csNative;
        const std::string t = textOf(head, set);
        setText(head, t, set);
      }
      for (int i = first + 1; i < f.used; ++i) appendTextOf(head, f.levels[i]);
      break;
    case fnChr: {
      // The codes are ANSI codes: the result so far stays in that set.
      std::string t;
      if (!firstRun) t = calcTextIn(head, csAnsi);
      // On the first run the first level is itself a code and is included; later it holds the
      // characters made so far and is skipped. It is overwritten after the loop because the loop
      // may still have to read it.
      for (int i = firstRun ? first : first + 1; i < f.used; ++i) chrInto(t, f.levels[i]);
      setText(head, t, csAnsi);
      break;
    }
    case fnMin:
    case fnMax:
      for (int i = first + 1; i < f.used; ++i) {
        // Once null, the result stays null: this test also stops later runs. Equal values keep the
        // earlier one.
        if (head.isNull()) break;
        if (f.levels[i].isNull()) {
          head.setNull(ftChar, 0);
          break;
        }
        const int c = f.levels[i].compare(head);
        if ((p.code == fnMin && c < 0) || (p.code == fnMax && c > 0)) head.move(f.levels[i]);
      }
      break;
    case fnPick: {
      int i = first;
      if (firstRun) {
        // p.line and p.savedPosition serve here as the wanted index and the count of values seen.
        // The index starts at 0, so PICK(1,"a","b") sets the first level to empty text, passes
        // over "a" at count 0 and takes "b" at count 1. An index without a value leaves the empty
        // text.
        p.line = integerOf(head);
        p.savedPosition = 0;  // values seen so far
        head.setEmptyString();
        ++i;
      } else {
        ++i;
      }
      for (; i < f.used; ++i) {
        if (p.line >= 0 && p.line <= pickLimit && p.savedPosition == p.line) {
          head.move(f.levels[i]);
        }
        ++p.savedPosition;
      }
      break;
    }
    case fnJst: {
      // A pair is formatted once both of its arguments are there; the running text
      // stays in the first level.
      const int n = f.used - first;
      // p.bound tells whether the first pair has been formatted. With four arguments, the second
      // separator finds two levels and formats them into the first; the closing bracket finds
      // three, the running text and a new pair, and appends that pair's text. An argument without
      // a partner is accepted at a separator but is an error at the closing bracket.
      if (!p.bound) {
        if (n == 2) {
          cachedfval out;
          const errnum e = jstFormat(f.levels[first], f.levels[first + 1], out);
          if (e != 0) return e;
          head.move(out);
          p.bound = true;
          dropAbove(f, first + 1);
        } else if (!atSeparator || n > 2) {
          return errJstOddParameters;
        }
      } else if (n == 3) {
        cachedfval out;
        const errnum e = jstFormat(f.levels[first + 1], f.levels[first + 2], out);
        if (e != 0) return e;
        appendTextOf(head, out);
        dropAbove(f, first + 1);
      } else if (!atSeparator || n > 3) {
        return errJstOddParameters;
      }
      p.runs = static_cast<std::int16_t>(p.runs < 0 ? 0 : p.runs + 1);
      // Returning here bypasses the dropAbove below, which would throw away the first half of a
      // pair still waiting for its partner.
      return 0;
    }
    default:
      break;
  }
  dropAbove(f, first + 1);
  p.runs = static_cast<std::int16_t>(p.runs < 0 ? 0 : p.runs + 1);
  return 0;
}

// ---------------------------------------------------------------------------------
// Lists

// The list an argument names: a list value, or a number 1..8 for #L1..#L8.
lsttype* listOfArgument(fval& v) {
  engineList* l = v.heldList();
  if (l == nullptr && (v.type() == ftInteger || v.type() == ftNumber)) {
    const std::int32_t n = integerOf(v);
    constexpr std::int32_t listVariableGroup = 100;
    constexpr std::int16_t firstListVariable = 231;
    if (n >= 1 && n <= 8 && currentChannel() != nullptr && currentContext() != nullptr) {
      fref ref;
      // Number 3 names field 231 + 3 - 1 = 233 of group 100.
      ref.setDirect(listVariableGroup, static_cast<std::int16_t>(firstListVariable + n - 1));
      if (fval* held = curFieldValuePointer(ref, false)) {
        l = held->type() == ftList ? held->getList({.onlyIfData = true}) : nullptr;
      }
    }
  }
  // Callers get either a list that passes isValid or null, never another kind of list object.
  auto* list = dynamic_cast<lsttype*>(l);
  return list != nullptr && lsttype::isValid(list) ? list : nullptr;
}

// The column of a list that a level names: its remembered reference (a list cell or a
// column of the list buffer), else its number.
bool columnOfLevel(calcFrame& f, int level, std::int32_t& column) {
  // A remembered reference outranks the value: the column argument then names the column by its
  // field, not by what that field contains. A column number below 1 is refused for plain
  // references and numbers.
  if (f.hasRef[level]) {
    engineList* list = nullptr;
    std::int32_t line = 0;
    if (f.refs[level].itemRowRef(list, line, column, false)) return true;
    column = f.refs[level].number();
    return column >= 1;
  }
  column = integerOf(f.levels[level]);
  return column >= 1;
}

// Serves LST and TOT. The list is the first argument and the column is the last one, so
// LST(list,column) reads the current line while LST(list,line,column) names the line between them.
errnum listFunction(calcFrame& f, calcPending& p) {
  const int first = p.firstLevel;
  const int n = f.used - first;
  cachedfval& head = f.levels[first];
  lsttype* list = n >= 2 ? listOfArgument(head) : nullptr;
  if (list == nullptr) return errLstTotNeedsVariable;
  std::int32_t column = 0;
  if (!columnOfLevel(f, f.used - 1, column)) return errLstTotNeedsVariable;
  if (p.code == fnLst) {
    std::int32_t line = n >= 3 ? integerOf(f.levels[first + 1]) : list->currentline();
    // The cell is read into a separate value because head is the argument the list was obtained
    // from. A line outside the list gives an empty text.
    cachedfval out;
    if (line >= 1 && line <= list->linecount()) {
      list->loadline(line, false);
      list->getcolumn(column, out);
      out.makeOwned();
    } else {
      out.setEmptyString();
    }
    head.move(out);
    return 0;
  }
  constexpr std::int32_t selectedCountColumn = 404;
  constexpr int selectedBit = 0;
  double total = 0;
  int decimals = 0;
  for (std::int32_t t = 1; t <= list->linecount(); ++t) {
    // Column 404 is not read as a cell: it counts the lines whose state bit 0 is set.
    if (column == selectedCountColumn) {
      if (list->getlinestate(t, selectedBit)) total += 1;
      continue;
    }
    list->loadline(t, false);
    cachedfval cell;
    list->getcolumn(column, cell);
    int d = 0;
    total += numberOf(cell, &d);
    // A cell that is neither a number nor an integer makes the whole total floating. Otherwise the
    // largest number of decimals is kept, so 1.5 + 2.25 gives two decimals.
    if (cell.type() != ftNumber && cell.type() != ftInteger) d = floatingDecimals;
    decimals = std::max(decimals, d);
  }
  head.setNumber(clampHuge(total), decimals >= floatingDecimals ? 255 : decimals);
  return 0;
}

// TOTC: at the first separator the list is bound and its first line made current; at
// every closing bracket the expression's value is added and, while lines remain, the
// next line made current and the loop sent back to the expression.
errnum totcRun(calcFrame& f, calcPending& p, bool atSeparator) {
  const int first = p.firstLevel;
  if (atSeparator) {
    // The list is bound once; separators after the first change nothing.
    if (p.bound) return 0;
    lsttype* list = listOfArgument(f.levels[first]);
    if (list == nullptr) return errLstTotNeedsVariable;
    p.list = list;
    p.savedLine = list->currentline();
    p.line = 1;
    p.bound = true;
    // This is the point to which the loop is sent back for every further line, so it must be taken
    // at the first separator, before the expression is read.
    p.savedPosition = f.position;
    p.runs = 0;
    // The level that held the list now becomes the running total; the list itself is reached
    // through p.list from here on.
    f.levels[first].setNumber(0, 0);
    dropAbove(f, first + 1);
    if (list->linecount() < 1) {
      p.line = 0;
      return 0;
    }
    if (list->setlineno(1) != 0) return errLstTotNeedsVariable;
    if (dataContext* ctx = currentContext()) {
      contextLink* link = nullptr;
      // When no link can be made, the loop still runs over the list's lines; p.link stays null and
      // the later steps that use it are skipped.
      if (ctx->addLink(list, 0, p.line, link) == 0) {
        p.linkContext = ctx;
        p.link = link;
      }
    }
    return 0;
  }
  if (!p.bound) return errLstTotNeedsVariable;
  lsttype* list = p.list;
  // The expression has been evaluated since the list was last used, so the pointer is checked
  // again before it is used.
  if (!lsttype::isValid(list)) return errLstTotNeedsVariable;
  if (f.used >= first + 2 && p.line >= 1) {
    int dt = 0, de = 0;
    const double t = numberOf(f.levels[first], &dt);
    const double e = numberOf(f.levels[f.used - 1], &de);
    const int d = std::max(dt, de);
    f.levels[first].setNumber(clampHuge(t + e), d >= floatingDecimals ? 255 : d);
  }
  dropAbove(f, first + 1);
  if (p.line >= 1 && p.line < list->linecount()) {
    ++p.line;
    if (list->setlineno(p.line) != 0) return errLstTotNeedsVariable;
    // The link must follow the line, or the expression would be evaluated against the previous
    // one.
    if (p.link != nullptr) p.link->value = p.line;
    f.position = p.savedPosition;
    return static_cast<errnum>(-1);
  }
  if (p.link != nullptr && p.linkContext != nullptr) p.linkContext->removeLink(p.link);
  p.link = nullptr;
  p.bound = false;
  // The list gets back the current line it had before the total.
  if (list->setlineno(p.savedLine) != 0) return errLstTotNeedsVariable;
  return 0;
}

// ---------------------------------------------------------------------------------
// Further functions

void trimText(calcFrame& f, int first, int n) {
  cachedfval& v = f.levels[first];
  std::uint8_t set = csNative;
  std::string t = textOf(v, set);
  bool lead = true, trail = true;
  char c = ' ';
  if (n >= 2) lead = numberOf(f.levels[first + 1]) != 0;
  if (n >= 3) trail = numberOf(f.levels[first + 2]) != 0;
  if (n >= 4) {
    const std::string s = textOf(f.levels[first + 3]);
    if (!s.empty()) c = s[0];
  }
  std::size_t b = 0, e = t.size();
  if (lead) while (b < e && t[b] == c) ++b;
  // The bound e > b stops the loop when the text consists of c alone and the front pass has
  // already consumed it.
  if (trail) while (e > b && t[e - 1] == c) --e;
  setText(v, t.substr(b, e - b), set);
}

// Evaluates the text in the first level and puts the value in its place. A compile error is
// reported and ends the evaluation, and an error of the inner evaluation is passed on; in both
// cases the level keeps its text.
errnum evalFunction(calcFrame& f, int first, bool storeBack) {
  cachedfval& v = f.levels[first];
  std::uint8_t set = csNative;
  const std::string t = textOf(v, set);
  std::vector<std::uint8_t> tokens;
  // A native text starting with byte 1 is a stored token form: the tokens follow the marker and
  // compiling is skipped.
  if (set == csNative && !t.empty() && static_cast<std::uint8_t>(t[0]) == 1) {
    tokens.assign(t.begin() + 1, t.end());
  } else {
    calcCompileError error;
    if (!calcCompiler().compile(f.scope, set, reinterpret_cast<const std::uint8_t*>(t.data()),
                                static_cast<std::int32_t>(t.size()), tokens, error)) {
      calcNotifyCompileError(error);
      return calcErrEval;
    }
    // EVALF writes the compiled form, with its marker byte, back to the variable the text came
    // from, so the next evaluation can use the tokens directly. Without a remembered variable
    // reference nothing is stored.
    if (storeBack && f.hasRef[first] && isVariableGroup(f.refs[first].rawGroup())) {
      cachedfval stored;
      std::string form(1, '\x01');
      form.append(tokens.begin(), tokens.end());
      setText(stored, form, csNative);
      curPutFieldValue(f.refs[first], stored);
    }
  }
  cachedfval result;
  std::int32_t end = static_cast<std::int32_t>(tokens.size());
  const errnum e = calcEvaluate(f.word, f.scope, tokens.data(), 0, end, result, false);
  if (e != 0) return e;
  v.move(result);
  // The level now holds a computed result, so it must no longer pass for the field the text was
  // read from.
  f.setLevelRef(first, nullptr);
  return 0;
}

// The unknown of ANN/ANNA: the argument given as text starting with "?".
errnum annuity(calcFrame& f, int first, int n, bool advance) {
  int unknown = -1, part = 0;
  double a[5] = {};
  for (int i = 0; i < 5 && i < n; ++i) {
    fval& v = f.levels[first + i];
    if (v.type() == ftChar) {
      const std::string t = textOf(v);
      if (!t.empty() && t[0] == '?') {
        unknown = i;
        const auto marks = std::count(t.begin(), t.end(), '?');
        part = i == 2 && marks >= 2 ? static_cast<int>(std::min<long>(marks, 3) - 1) : 0;
        continue;
      }
    }
    a[i] = numberOf(v);
  }
  // With no argument marked as unknown there is nothing to solve, and the result is 0.
  if (unknown < 0) {
    f.levels[first].setNumber(0, 255);
    return 0;
  }
  const int period = n >= 6 ? integerOf(f.levels[first + 5]) : 1;
  varRegistry* r = currentChannel();
  // The solver's starting value comes from the channel, or is 0.05 without one.
  const double start = r != nullptr ? r->solverStart : 0.05;
  const double x = annuitySolve(unknown, a[0], a[1], a[2], a[3], a[4], advance, part, period,
                                start);
  f.levels[first].setNumber(clampHuge(x), 255);
  return 0;
}

}  // namespace

bool isSeparatorRunFunction(int code) {
  // TOTC is listed here but handled by totcRun. Codes 157 and 158 have no case in separatorRun,
  // whose common ending keeps their first argument and drops the others.
  switch (code) {
    case fnCon: case fnFld: case fnJst: case fnChr: case fnPick: case fnMin: case fnMax:
    case fnTotc: case fnSeparatorRun157: case fnSeparatorRun158:
      return true;
    default:
      return false;
  }
}

// Runs one pending function: it checks the frame, supplies an empty argument if there is none,
// lets the separator-run functions fold their arguments, and then computes the result in the first
// level.
errnum calcExecute(calcFrame& f, int index, bool atSeparator) {
  if (index < 0 || index >= f.pendingCount) return calcErrMalformed;
  calcPending& p = f.pending[index];
  const int first = p.firstLevel;
  // calcSlots does not check its index, so this test must come before the first access to a level.
  if (first >= calcFrame::levelLimit) return errCalculationTooComplex;
  if (f.used <= first) {
    // No argument: the function works on an empty first level.
    f.levels[first].setEmpty();
    f.setLevelRef(first, nullptr);
    f.used = first + 1;
    if (p.code == fnTrueRgb) {
      f.levels[first].setInteger(0);
      return 0;
    }
  }
  if (p.code == fnTotc) return totcRun(f, p, atSeparator);
  if (isSeparatorRunFunction(p.code)) {
    const errnum e = separatorRun(f, p, atSeparator);
    // At a separator the work ends here. At the closing bracket control goes on to the switch,
    // where FLD resolves the gathered name; the other folding functions have no case there and
    // keep their folded value.
    if (e != 0 || atSeparator) return e;
  }
  const int n = f.used - first;
  cachedfval& x = f.levels[first];
  fval* y = n >= 2 ? &f.levels[first + 1] : nullptr;
  errnum result = 0;
  switch (p.code) {
    case fnNot:
      if (!x.isNull()) x.setInteger(numberSign(numberOf(x), 0) == 0 ? 1 : 0);
      break;
    case fnAbs:
      if (x.isNull()) break;
      if (x.type() == ftInteger || x.type() == ftSequence) {
        const std::int32_t v = x.getInteger();
        // The smallest integer has no positive counterpart in 32 bits, so its absolute value
        // 2147483648 becomes a number.
        if (v == std::numeric_limits<std::int32_t>::min()) {
          x.setNumber(-static_cast<double>(v), 0);
        } else {
          x.setInteger(v < 0 ? -v : v);
        }
      } else {
        int d = 0;
        const double v = numberOf(x, &d);
        x.setNumber(std::fabs(v), d >= floatingDecimals ? 255 : d);
      }
      break;
    case fnLen: {
      const std::string t = textOf(x);
      // The length is the number of bytes in the text.
      x.setInteger(static_cast<std::int32_t>(t.size()));
      break;
    }
    case fnPos:
      if (y != nullptr) {
        // The first argument is searched for in the second; without a second one the result is 0.
        const int pos = y->findValue(x);
        x.setInteger(pos);
      } else {
        x.setInteger(0);
      }
      break;
    case fnDat:
      if (!x.isNull()) toDate(x, y, dateSubtype);
      break;
    case fnTim:
      if (!x.isNull()) toDate(x, y, timeSubtype);
      break;
    case fnChk: {
      if (n < 3) {
        x.setInteger(0);
        break;
      }
      const bool ok = x.bytesNotBelow(f.levels[first + 1], true) &&
                      x.bytesNotBelow(f.levels[first + 2], false);
      x.setInteger(ok ? 1 : 0);
      break;
    }
    case fnInt:
      if (x.isNull() || x.type() == ftInteger || x.type() == ftSequence) break;
      // Cuts towards zero: -2.7 gives -2. Integers are already whole and keep their type.
      x.setNumber(std::trunc(numberOf(x)), 0);
      break;
    case fnMid: {
      // A missing start means the first character and a missing count means the rest of the text.
      const std::int32_t start = y != nullptr ? integerOf(*y) : 1;
      const std::int32_t count = n >= 3 ? integerOf(f.levels[first + 2])
                                        : std::numeric_limits<std::int32_t>::max();
      x.midChars(start, count);
      break;
    }
    case fnUpp:
    case fnLow:
    case fnCap:
      changeCase(x, p.code);
      break;
    case fnDtd:
    case fnDtm:
    case fnDty:
    case fnDtw:
    case fnDtcy:
      if (!x.isNull()) datePart(x, p.code);
      break;
    case fnPwr: case fnSqr: case fnCmp: case fnExp: case fnLn: case fnLog: case fnSin:
    case fnCos: case fnTan: case fnAsin: case fnAcos: case fnAtan: case fnAtan2: case fnMod:
    case fnFact:
      mathFunction(p.code, x, y);
      break;
    case fnFld: {
      const std::string name = textOf(x);
      fref ref;
      const shortstr text(255, name.data(), static_cast<int>(name.size()), csNative);
      varRegistry* registry = currentChannel();
      if (registry == nullptr || !registry->resolveName(f.scope, text, ref, false)) {
        x.setInteger(0);
        // An unknown name leaves 0 in the level and also reports an error, so the cleanup at the
        // end is skipped.
        result = calcErrFldName;
        break;
      }
      curGetFieldValue(ref, 127, noSubtype, x);
      x.makeOwned();
      // The reference stays with the level, which lets an enclosing function use the field itself:
      // NAM asks for its name, EVALF stores into it, and LST and TOT take a column from it.
      f.setLevelRef(first, &ref);
      break;
    }
    case fnDim:
      if (!x.isNull()) addMonths(x, y != nullptr ? integerOf(*y) : 0);
      break;
    case fnRnd: {
      if (x.isNull()) break;
      int places = y != nullptr ? integerOf(*y) : 0;
      // Places are held within 0 to 15. The result is a text, not a number.
      places = std::clamp(places, 0, roundLimit);
      shortstr out(255, csNeutral);
      numberToText(numberOf(x), places, roundLimit, out);
      x.setString(out);
      break;
    }
    case fnLst:
    case fnTot:
      result = listFunction(f, p);
      break;
    case fnSys: {
      // The query number is read before the level is emptied, because the same level holds the
      // argument and the result. Queries that yield nothing keep the empty text.
      const std::int32_t q = integerOf(x);
      x.setEmptyString();
      if (q >= 11 && q <= 20) {
        if (dmfileref* file = currentChannel() != nullptr ? curDefaultDataFile() : nullptr) {
          // Queries 11 to 20 stand for segments 1 to 10 of the default data file.
          const std::string path = curSegmentPath(file, q - 10, true);
          setText(x, path, csAnsi);
        }
      } else if (q >= 130 && q <= 139) {
        cachedfval out;
        if (sqlSessionInfo(static_cast<std::int16_t>(q), f.scope, out) == 0) x.move(out);
      } else if (!evalSysFunction(q, x)) {
        // Queries the routine knows but answers false for keep the empty text; only
        // unknown ones reach the absent engine routine.
        if (q != 110 && q != 203) raiseStub("dmrEvalsys");
      }
      break;
    }
    case fnAsc: {
      const std::uint8_t* data = nullptr;
      std::int32_t len = 0;
      const std::int32_t pos = y != nullptr ? integerOf(*y) : 1;
      x.getChars(csAnsi, data, len);
      // Positions count from 1 and a position outside the text gives -1: for "AB", position 2
      // gives 66 and position 3 gives -1. The text is taken in the ANSI set, the one CHR writes.
      x.setInteger(pos >= 1 && pos <= len ? data[pos - 1] : -1);
      break;
    }
    case fnNam: {
      // The name the registry knows the field by (the owner library names nothing).
      shortstr name(255, csNative);
      if (f.hasRef[first]) curRefNameText(f.refs[first], name);
      x.setString(name);
      break;
    }
    case fnAnn:
    case fnAnna:
      result = annuity(f, first, n, p.code == fnAnna);
      break;
    case fnServer:
      serverFunction(f.scope, x);
      break;
    case fnEval:
    case fnEvalf:
      result = evalFunction(f, first, p.code == fnEvalf);
      break;
    case fnIsNull:
      x.setInteger(x.isNull() ? 1 : 0);
      break;
    case fnTrim:
      trimText(f, first, n);
      break;
    case fnLookup:
      raiseStub("dmrLookup");
    case fnExternal:
      // An external function number above 0 raises the stub; any other argument gives an empty
      // text.
      if (numberOf(x) > 0) raiseStub("callExtFunction");
      x.setEmptyString();
      break;
    case fnCdif:
      raiseStub("difFormats");
    case fnCundif:
      raiseStub("undifFormats");
    case fnSelectNames:
      raiseStub("tqtrans::EvalSelectNames");
    case fnInsertNames:
      raiseStub("tqtrans::EvalInsertNames");
    case fnUpdateNames:
      raiseStub("tqtrans::EvalUpdateNames");
    case fnCreateNames:
      raiseStub("tqtrans::EvalCreateNames");
    case fnWhereNames:
    case fnWhereNames2:
      raiseStub("tqtrans::EvalWhereNames");
    case fnMouseOver:
      raiseStub("tqfld::evalMouseOver");
    case fnMouseUp:
    case fnMouseDown:
    case fnRMouseUp:
    case fnRMouseDown:
      raiseStub("buttondown");
    case fnRgb:
      raiseStub("VelunPalette::rgbfunction");
    case fnTrueRgb:
      raiseStub("GDIgetRealColor");
    default:
      break;  // the first argument unchanged
  }
  // After an error the argument levels stay as they are.
  if (result == 0) dropAbove(f, first + 1);
  return result;
}

// Returns a copy of the value's text in the character set asked for, or an empty string when there
// is none.
std::string calcTextIn(fval& v, std::uint8_t set) {
  const std::uint8_t* p = nullptr;
  std::int32_t n = 0;
  v.getChars(set, p, n);
  return n > 0 && p != nullptr
             ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}
