// Dates and times: calendar, the date-format language, formatting, parsing and
// records as numbers. See datetime.h for the record, the formats and the decisions.
#include "engine/base/datetime.h"

#include <cmath>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ossvc.h"
#include "engine/base/strutil.h"

namespace {

// Turns date records into text and numbers and back, under formats written in a small letter
// language. A format is compiled first: code letters become single bytes, followed by a byte of
// the parts used and a marker byte; viewOf does this on the fly for uncompiled formats. Parsing
// normalises the text, scans its numbers and words, lets the format's codes take them in order,
// completes what is missing and only then fills the record. The code letters and the compiled
// registry formats are process-wide caches filled on first use; dateFormatsChanged drops only the
// latter.
constexpr int firstCodeText = 16008;  // text of code c is 16008 + c
// Entry c - 1 is the fallback for code c, used when the resource text yields no letters.
constexpr const char* defaultLetters[dateCodeCount] = {
    "Y", "y", "C", "M", "m", "n", "D", "d", "W", "w",
    "H", "h", "N", "S", "s", "A", "V", "E", "G", "F"};

struct codeLetterTable {
  bool loaded = false;
  shortstr letters[dateCodeCount];
  codeLetterTable() {
    for (auto& s : letters) s.init(15);
  }
};

codeLetterTable& letterTable() {
  static codeLetterTable table;
  return table;
}

bool validMonth(int m) { return m >= 1 && m <= 12; }

// Days of the months of a year whose February has `february` days.
int monthLength(int month, int february) {
  // The index is not checked, so the month must be 1 to 12; callers test, clamp or loop within
  // that range. February is answered before the lookup, because its length depends on the year.
  static const char table[] = "C@CBCBCCBCBC";  // character code minus 36
  if (month == 2) return february;
  return table[month - 1] - 36;
}

bool isLeapGregorian(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

void appendText(shortstr& out, const char* text) { out.appendCString(text, csNative); }

void appendNumber(shortstr& out, int value, int minDigits) {
  shortstr digits(15);
  integerToText(value, digits);
  // Pads with zeros but never cuts: 7 with two digits gives "07", 123 stays "123".
  for (int k = digits.length(); k < minDigits; ++k) out.appendChar('0', csNative);
  digits.markCharset(csNative);
  out.append(digits);
}

void appendItem(shortstr& out, int item) {
  shortstr text(255);
  services().values->localisedItem(item, text, false);
  text.convertCharset(csNative);
  out.append(text);
}

// The ordinal suffix of a day from text 720: what follows "$" and the day's digits up
// to the next "$", else the text before the first "$".
void appendOrdinalSuffix(shortstr& out, int day) {
  // With a text such as "th$1st$2nd", day 2 looks for "$2" and yields "nd", while day 4 finds no
  // entry and yields the leading "th".
  shortstr suffixes(255);
  loadResStringCs(txtOrdinalSuffixes, suffixes, csNative);
  shortstr key(15);
  integerToText(day, key);
  key.markCharset(csNative);
  key.insertChar('$', 1, csNative);
  const int n = suffixes.length();
  const uint8_t* s = suffixes.data();
  int from = -1;
  // pos counts from 1; the bound keeps the comparison inside the text.
  for (int pos = 1; pos + key.length() - 1 <= n; ++pos) {
    if (std::memcmp(s + pos - 1, key.data(), static_cast<std::size_t>(key.length())) != 0) continue;
    const int after = pos - 1 + key.length();  // 0-based index behind the digits
    if (after < n && s[after] >= '0' && s[after] <= '9') continue;  // "$1" inside "$11"
    from = after;
    break;
  }
  int start = from < 0 ? 0 : from;
  int end = start;
  while (end < n && s[end] != '$') ++end;
  out.appendBuffer(s + start, end - start, csNative);
}

struct compiledView {
  // Points into the format or the scratch string without copying, so both must outlive the view
  // and stay unchanged while it is used.
  const uint8_t* text = nullptr;  // the format text without the two trailing bytes
  int length = 0;
  uint8_t parts = 0;
};

// A view of a compiled format; formats that are not compiled are compiled into
// `scratch` first.
compiledView viewOf(const shortstr& format, shortstr& scratch) {
  // The caller's format is never altered: compiling takes place in the scratch copy, which the
  // caller owns because the returned view may point into it.
  const shortstr* f = &format;
  if (!dateFormat::isCompiled(format)) {
    scratch.initCopy(compiledFormatCapacity, format);
    dateFormat::compile(scratch, false);
    f = &scratch;
  }
  compiledView v;
  v.text = f->data();
  v.length = f->length() >= 2 ? f->length() - 2 : 0;
  v.parts = f->length() >= 2 ? f->data()[f->length() - 2] : 0;
  return v;
}

// The bounds are inclusive, so a call for a family of codes, such as all month forms, relies on
// their numbers being adjacent.
bool formatHasCode(const compiledView& v, int lo, int hi) {
  for (int k = 0; k < v.length; ++k)
    if (v.text[k] >= lo && v.text[k] <= hi) return true;
  return false;
}

// Four trailing digits of the format text that follow at least one other character.
bool trailingPivot(const compiledView& v, int& pivot) {
  // A format of four digits alone is literal text and not a pivot, hence the minimum of five
  // characters.
  if (v.length < 5) return false;
  int value = 0;
  for (int k = v.length - 4; k < v.length; ++k) {
    const uint8_t c = v.text[k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pivot = value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Calendar

std::int32_t dateToDayNumber(const daterec& d) {
  // January and February count as months 13 and 14 of the year before, so that a leap day falls at
  // the end of the counted year. Day 1 is 1 January 1901: y = 1900 and m = 13 give 428 + 693975 +
  // 1 - 694403 = 1.
  if (!d.hasDate || d.month == 0) return noDayNumber;
  const int c = d.month < 3 ? 1 : 0;
  const int32_t y = d.year - c;
  const int32_t m = d.month + 12 * c;
  const int32_t n = ((m + 1) * 306) / 10 + (y * 1461) / 4 + d.day - 694403;
  // Takes out the leap days that the plain four-year rule adds in century years not divisible by
  // 400. For y from 1900 to 2099 the term is -15 + 15 = 0; from 2100 it is -1, and for 1800 to
  // 1899 it is +1.
  return n + ((y / -100 - 1) * 3) / 4 + 15;
}

int daysInMonth(int year, int month) {
  if (!validMonth(month)) return 0;
  return monthLength(month, isLeapGregorian(year) ? 29 : 28);
}

// An invalid month is refused too, because daysInMonth answers 0 for it and no day can then fit.
bool isCalendarDate(int year, int month, int day) {
  return day >= 1 && day <= daysInMonth(year, month);
}

bool isClockTime(int hour, int minute, int second) {
  constexpr int hoursInDay = 24;
  constexpr int minutesInHour = 60;
  constexpr int secondsInMinute = 60;
  return hour >= 0 && hour < hoursInDay && minute >= 0 && minute < minutesInHour && second >= 0 &&
         second < secondsInMinute;
}

// Parts flagged as absent are not checked, so a record with no flags set passes, and a stale
// second does no harm while hasSeconds is 0.
bool isRealDateTime(const daterec& d) {
  constexpr int hundredthsInSecond = 100;
  if (d.hasDate && !isCalendarDate(d.year, d.month, d.day)) return false;
  if (d.hasTime && !isClockTime(d.hour, d.minute, d.hasSeconds ? d.second : 0)) return false;
  return !d.hasHundredths || (d.hundredths >= 0 && d.hundredths < hundredthsInSecond);
}

int dayOfYear(const daterec& d) {
  // The month is clamped to keep monthLength inside its table. 1 March 2023 gives 31 + 28 + 1 =
  // 60.
  int m = d.month < 1 ? 1 : (d.month > 12 ? 12 : d.month);
  const int february = d.year % 4 == 0 ? 29 : 28;
  int n = 0;
  for (int k = 1; k < m; ++k) n += monthLength(k, february);
  return n + d.day;
}

// Reads the year from the record and writes month and day only on success. In 2023, n = 60 becomes
// 29 after January and 1 after February, which is 1 March; 366 runs past December and answers
// false with the record unchanged.
bool dayOfYearToDate(daterec& d, int n) {
  if (n < 1) return false;
  const int february = d.year % 4 == 0 ? 29 : 28;
  for (int m = 1; m <= 12; ++m) {
    const int len = monthLength(m, february);
    if (n <= len) {
      d.month = static_cast<int8_t>(m);
      d.day = static_cast<int8_t>(n);
      return true;
    }
    n -= len;
  }
  return false;
}

int weekOfYear(const daterec& d) {
  // f: the day of the year of the year's first Sunday, from the weekday of 1 January.
  // (The engine's closed formula ((y/4)*23 + 3) mod 7 - (y mod 4) + 6 gives this for
  // common years only; in leap years it is one day early.)
  daterec first = d;
  first.month = 1;
  first.day = 1;
  // Without the flag dateToDayNumber would answer noDayNumber instead of the day of 1 January.
  first.hasDate = 1;
  const int w = weekdayOfDayNumber(dateToDayNumber(first));  // 1 = Monday .. 7 = Sunday
  // In a year that begins on a Friday w is 5, so the first Sunday is 3 January. The first two days
  // are week 1; 3 January gives (3 - 3) / 7 + 1 = 1, raised to 2 for the short week before it.
  const int f = w == 7 ? 1 : 8 - w;
  const int n = dayOfYear(d);
  if (n < f) return 1;
  int week = (n - f) / 7 + 1;
  if (f > 1 && f < 7) ++week;
  return week;
}

// The difference between two week-of-year numbers, counted from 1: if the 1st lies in week 1 and
// the given day in week 2, the answer is 2.
int weekOfMonth(const daterec& d) {
  daterec first = d;
  first.day = 1;
  return weekOfYear(d) - weekOfYear(first) + 1;
}

// Inverts dateToDayNumber by estimating the year and month and correcting each against real day
// numbers. Counts below -9999999 leave a cleared record without a date; counts past the end of
// year 9999 give 31 December 9999.
void dayNumberToDate(std::int32_t n, daterec& d) {
  d.clear();
  if (n < -9999999) return;
  d.hasDate = 1;
  if (n >= 10000000) {
    d.year = 9999;
    d.month = 12;
    d.day = 31;
    return;
  }
  daterec probe;
  probe.hasDate = 1;
  auto dayNumberOf = [&probe](int y, int m, int day) {
    probe.year = static_cast<int16_t>(y);
    probe.month = static_cast<int8_t>(m);
    probe.day = static_cast<int8_t>(day);
    return dateToDayNumber(probe);
  };
  // Day 36219 gives 2920876 / 1461 = 1999; as 31 December 1999 is day 36159, the second loop moves
  // on to 2000.
  int y = (4 * n + 2776000) / 1461;
  // The estimate is at most a year off; both loops are bounded by the year range.
  while (y > -32767 && dayNumberOf(y - 1, 12, 31) >= n) --y;
  while (y < 9999 && dayNumberOf(y, 12, 31) < n) ++y;
  if (y > 9999 || dayNumberOf(y, 12, 31) < n) {  // beyond the last year
    d.year = 9999;
    d.month = 12;
    d.day = 31;
    return;
  }
  const int32_t yearEnd = dayNumberOf(y, 12, 31);
  // No month is longer than 31 days, so this guess is never too early and the loop below only has
  // to step back. Day 36219 lies 306 days before the end of 2000: -306 / 31 + 12 = 3, but 1 March
  // is day 36220, so the month becomes 2 and the day 29.
  int m = (n - yearEnd) / 31 + 12;
  if (m < 1) m = 1;
  if (m > 12) m = 12;
  while (m > 1 && dayNumberOf(y, m, 1) > n) --m;
  const int32_t first = dayNumberOf(y, m, 1);
  int day = n - first + 1;
  if (day < 1) day = 1;
  if (day > 31) day = 31;
  d.year = static_cast<int16_t>(y);
  d.month = static_cast<int8_t>(m);
  d.day = static_cast<int8_t>(day);
}

int weekdayOfDayNumber(std::int32_t n) {
  if (n >= 10000000) return 1;
  // 420 is a multiple of 7 and leaves the weekday unchanged. Day 0 gives 1, a Monday, and day 1
  // gives 2. The remainder is negative only for counts below -420, where adding 8 maps -6..-1 to
  // 2..7.
  int r = (n + 420) % 7;
  return r < 0 ? r + 8 : r + 1;
}

// Compares whole words in one character set and in upper case, so a shortened or longer spelling
// does not match. month is 0 whenever the answer is false.
bool monthFromName(int firstItem, const shortstr& word, int& month) {
  month = 0;
  if (word.empty()) return false;
  shortstr w(255, word);
  w.convertCharset(csNative);
  w.toUpper();
  for (int k = 0; k < 12; ++k) {
    shortstr item(255);
    services().values->localisedItem(firstItem + k, item, false);
    item.convertCharset(csNative);
    item.toUpper();
    // An empty localised item is passed over, and the first of several equal names wins.
    if (!item.empty() && item.compare(w) == 0) {
      month = k + 1;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Code letters

void loadDateCodeLetters() {
  codeLetterTable& t = letterTable();
  for (int c = 1; c <= dateCodeCount; ++c) {
    shortstr text(255);
    loadResString(firstCodeText + c, text);
    if (c == 1) {
      // The text of code 1 may carry a prefix ending in "~", which is removed together with the
      // tilde.
      const int tilde = text.findChar('~', csAnsi);
      if (tilde > 0) text.remove(1, tilde);
    }
    // The letters end before the first blank or "=", so a text like "Y = year" would yield "Y". A
    // text that starts with either yields nothing, and the default letter is used.
    int cut = text.length();
    for (int k = 1; k <= text.length(); ++k) {
      if (text.at(k) == ' ' || text.at(k) == '=') {
        cut = k - 1;
        break;
      }
    }
    text.setLength(cut);
    text.convertCharset(csNative);
    shortstr& letter = t.letters[c - 1];
    if (text.empty())
      letter.assignCString(defaultLetters[c - 1], csNative);
    else
      letter.assign(text);
  }
  t.loaded = true;
}

// Loads the table on first use. A code out of range gets the entry of code 1, so the reference is
// valid for any argument.
const shortstr& dateCodeLetters(int code) {
  codeLetterTable& t = letterTable();
  if (!t.loaded) loadDateCodeLetters();
  if (code < 1 || code > dateCodeCount) code = 1;
  return t.letters[code - 1];
}

std::uint8_t dateCodeParts(int code) {
  switch (code) {
    case dcYear2: case dcYear: case dcCentury: return partYear;
    case dcMonth: case dcMonthAbbrev: case dcMonthName: return partMonth;
    case dcDay: case dcDayOrdinal: return partDay;
    // A weekday, a day of the year or a week can only be worked out from the full date, so these
    // codes claim day, month and year together.
    case dcWeekday: case dcDayName: case dcDayAbbrev: case dcDayOfYear: case dcWeekOfYear:
    case dcWeekOfMonth:
      return partDay | partMonth | partYear;
    case dcHour: case dcHour12: return partHours;
    case dcMinute: return partMinutes;
    case dcSecond: return partSeconds;
    case dcHundredths: return partHundredths;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------
// dateFormat

bool dateFormat::isCompiled(const shortstr& format) {
  return format.length() >= 2 && format.at(format.length()) == compiledMarker;
}

std::uint8_t dateFormat::parts(const shortstr& format) {
  return isCompiled(format) ? format.at(format.length() - 1) : 0;
}

// Overwrites the byte just before the marker; a format that is not compiled is left as it is.
void dateFormat::setParts(shortstr& format, std::uint8_t p) {
  if (isCompiled(format)) format.data()[format.length() - 2] = p;
}

// With restore set, turns the code bytes back into the current letters and drops the two trailing
// bytes. Otherwise compiles in place. Both directions do nothing when the format is already in the
// wanted form, so repeated calls are harmless.
void dateFormat::compile(shortstr& format, bool restore) {
  if (restore) {
    if (!isCompiled(format)) return;
    shortstr text(255, format.data(), format.length() - 2, csNative);
    shortstr out(255, csNative);
    for (int k = 1; k <= text.length(); ++k) {
      const uint8_t c = text.at(k);
      if (c >= 1 && c <= dateCodeCount)
        out.append(dateCodeLetters(c));
      else
        out.appendChar(c, csNative);
    }
    format.assign(out);
    return;
  }
  if (isCompiled(format)) return;
  shortstr text(255, format);
  text.convertCharset(csNative);
  uint8_t p = 0;
  // Codes are replaced in numeric order at every place their letters occur, so a code letter
  // inside literal text becomes a code as well. p gathers the parts of the codes found.
  for (int c = 1; c <= dateCodeCount; ++c) {
    const shortstr& letter = dateCodeLetters(c);
    if (letter.empty()) continue;
    int pos;
    while ((pos = text.find(letter)) > 0) {
      text.remove(pos, letter.length());
      text.insertChar(static_cast<uint8_t>(c), pos, csNative);
      p |= dateCodeParts(c);
    }
  }
  // Leaves room for the parts byte and the marker. If the text filled the whole capacity, the
  // marker would be lost and isCompiled would no longer recognise the format.
  int limit = compiledTextLimit;
  if (limit > format.capacity() - 2) limit = format.capacity() - 2;
  if (limit < 0) limit = 0;
  if (text.length() > limit) text.setLength(limit);
  text.markCharset(csNative);
  format.assign(text);
  format.appendChar(p, csNative);
  format.appendChar(compiledMarker, csNative);
}

bool dateFormat::pivotOf(const shortstr& format, int& pivot) {
  shortstr scratch(compiledFormatCapacity);
  return trailingPivot(viewOf(format, scratch), pivot);
}

// Resets whatever the format does not show, so that records differing only in hidden parts become
// equal. Under a month-and-year format 17 May 2020 becomes 1 May 2020: a hidden day or month is
// set to 1 while a date remains, and to 0 when none does.
void dateFormat::maskDate(daterec& d, const shortstr& format) {
  shortstr scratch(compiledFormatCapacity);
  const uint8_t p = viewOf(format, scratch).parts;
  if (!(p & partHundredths)) {
    d.hundredths = 0;
    d.hasHundredths = 0;
  }
  if (!(p & partSeconds)) {
    d.second = 0;
    d.hasSeconds = 0;
  }
  if (!(p & partMinutes)) d.minute = 0;
  if (!(p & partHours)) {
    d.hour = 0;
    // Hours and minutes share one flag, so it goes only when the format has neither.
    if (!(p & partMinutes)) d.hasTime = 0;
  }
  if (!(p & partDay)) {
    // This must come before the day and month are reset, because both look at hasDate to choose
    // between 1 and 0.
    if (!(p & partMonth) && !(p & partYear)) d.hasDate = 0;
    d.day = d.hasDate ? 1 : 0;
  }
  if (!(p & partMonth)) d.month = d.hasDate ? 1 : 0;
  if (!(p & partYear)) d.year = 0;
}

void dateFormat::format(const daterec& d, const shortstr& format, shortstr& out) {
  shortstr scratch(compiledFormatCapacity);
  const compiledView v = viewOf(format, scratch);
  int length = v.length;
  int pivot;
  // A pivot year at the end of the format serves only for reading; it is not printed, nor are the
  // blanks before it.
  if (trailingPivot(v, pivot)) {
    length -= 4;
    while (length > 0 && v.text[length - 1] == ' ') --length;
  }
  // Decides the width of the day: two digits beside a numeric month, as in "05", one otherwise.
  const bool hasMonthCode = formatHasCode(v, dcMonth, dcMonth);
  const bool date = d.hasDate != 0;
  const int hour = d.hasTime ? d.hour : 0;
  const int minute = d.hasTime ? d.minute : 0;
  // Becomes true once a code prints a value the record really has. If none does, the result is
  // empty rather than a row of zeros.
  bool printedPresent = false;
  shortstr text(255, csNative);
  for (int k = 0; k < length; ++k) {
    const uint8_t c = v.text[k];
    if (c < 1 || c > dateCodeCount) {
      text.appendChar(c, csNative);
      continue;
    }
    switch (c) {
      case dcYear2:
        if (date) appendNumber(text, std::abs(d.year % 100), 2); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcYear:
        if (date) appendNumber(text, d.year, 1); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcCentury:
        if (date) appendNumber(text, d.year / 100, 2); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcMonth:
        if (date) appendNumber(text, d.month, 2); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcMonthAbbrev:
      case dcMonthName:
        if (date && validMonth(d.month))
          appendItem(text, (c == dcMonthAbbrev ? locMonthAbbrev1 : locMonthName1) + d.month - 1);
        else
          appendText(text, "000");
        printedPresent |= date;
        break;
      case dcDay:
        if (date) appendNumber(text, d.day, hasMonthCode ? 2 : 1); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcDayOrdinal:
        if (date) {
          appendNumber(text, d.day, 1);
          appendOrdinalSuffix(text, d.day);
        } else {
          appendText(text, "00");
        }
        printedPresent |= date;
        break;
      case dcWeekday:
      case dcDayName:
      case dcDayAbbrev:
        if (date) {
          const int w = weekdayOfDayNumber(dateToDayNumber(d));
          if (c == dcWeekday)
            appendNumber(text, w, 1);
          else
            appendItem(text, (c == dcDayName ? locDayName1 : locDayAbbrev1) + w - 1);
        } else {
          appendText(text, "00");
        }
        printedPresent |= date;
        break;
      case dcHour:
        appendNumber(text, hour, 2);
        printedPresent |= d.hasTime != 0;
        break;
      case dcHour12:
        // Hours 0 and 12 both print as 12, and 13 prints as 1.
        appendNumber(text, hour % 12 == 0 ? 12 : hour % 12, 1);
        printedPresent |= d.hasTime != 0;
        break;
      case dcMinute:
        appendNumber(text, minute, 2);
        printedPresent |= d.hasTime != 0;
        break;
      case dcAmPm:
        // Does not count as a present value, so a format holding nothing but this code and literal
        // text prints nothing.
        appendItem(text, hour < 12 ? locAm : locPm);
        break;
      case dcSecond:
        appendNumber(text, d.hasSeconds ? d.second : 0, 2);
        printedPresent |= d.hasSeconds != 0;
        break;
      case dcHundredths:
        appendNumber(text, d.hasHundredths ? d.hundredths : 0, 2);
        printedPresent |= d.hasHundredths != 0;
        break;
      case dcDayOfYear:
        if (date) appendNumber(text, dayOfYear(d), 3); else appendText(text, "000");
        printedPresent |= date;
        break;
      case dcWeekOfYear:
        // When the format has this code, scanText skips the same prefix, which is upper-cased by
        // then, so printed text can be read back.
        appendText(text, "wy-");
        if (date) appendNumber(text, weekOfYear(d), 2); else appendText(text, "00");
        printedPresent |= date;
        break;
      case dcWeekOfMonth:
        appendText(text, "wm-");
        if (date) appendNumber(text, weekOfMonth(d), 1); else appendText(text, "0");
        printedPresent |= date;
        break;
      default:
        break;
    }
  }
  if (!printedPresent) text.setLength(0);
  out.assign(text);
}

namespace {

struct parsedNumber {
  int value = 0;
  // Set when more digits of the same run follow this pair; it lets takeParts join 19 and 95 into
  // 1995.
  bool digitFollows = false;
  bool used = false;
};

constexpr int maxNumbers = 10;
constexpr int maxWord = 80;
// Zero is a real hour, minute or second, so a part not yet taken needs a value of its own.
constexpr int unsetPart = -1;

// Takes the first unused number within lo..hi; -1 when there is none.
int takeNumber(parsedNumber* nums, int count, int lo, int hi) {
  // Goes through the numbers in text order but skips those out of range. If the month is asked
  // first in "31/12", 31 does not fit 1 to 12, so 12 is taken and 31 stays free for the day.
  for (int k = 0; k < count; ++k) {
    if (!nums[k].used && nums[k].value >= lo && nums[k].value <= hi) {
      nums[k].used = true;
      return k;
    }
  }
  return -1;
}

int twoDigitYear(int h, int pivot) {
  const int base = pivot % 100;
  // Places the two digits in the hundred years that start at the pivot. With 1980, 85 gives 1985,
  // and 20, being below 80, gives 2020.
  return h + pivot - base + (h < base ? 100 : 0);
}

// The codes of a format that change how a text is read.
struct formatCodes {
  bool month = false;
  bool day = false;
  bool dayOfYear = false;   // E: three digits are a day of the year
  bool weekOfYear = false;  // G: "WY-" is skipped
  bool weekOfMonth = false; // F: "WM-" is skipped
};

formatCodes codesOf(const compiledView& v) {
  formatCodes codes;
  codes.month = formatHasCode(v, dcMonth, dcMonthName);
  codes.day = formatHasCode(v, dcDay, dcDayOrdinal);
  codes.dayOfYear = formatHasCode(v, dcDayOfYear, dcDayOfYear);
  codes.weekOfYear = formatHasCode(v, dcWeekOfYear, dcWeekOfYear);
  codes.weekOfMonth = formatHasCode(v, dcWeekOfMonth, dcWeekOfMonth);
  return codes;
}

// What the text holds: its numbers (one or two digits each), a month name, a day of
// the year, and the AM or PM word.
struct scannedText {
  parsedNumber nums[maxNumbers];
  int count = 0;
  bool overflow = false;  // more numbers than room: counts as a number left over
  int monthWord = 0;
  int dayOfYear = 0;
  bool am = false;
  bool pm = false;
};

// The parts of the date and time the format's codes took (unsetPart: none).
struct dateParts {
  int year = unsetPart, month = unsetPart, day = unsetPart;
  int hour = unsetPart, minute = unsetPart, second = unsetPart, hundredths = unsetPart;
  // completeParts needs this to split the year again when the day found no number.
  bool yearJoined = false;       // the year was read from two numbers
  // Lets completeParts give the number to the day instead when the text held only one.
  bool monthFromNumber = false;  // the month was a number, not a name
  bool tookDate = false, tookTime = false, tookSeconds = false, tookHundredths = false;

  bool anyMissing() const {
    return year == unsetPart || month == unsetPart || day == unsetPart || hour == unsetPart ||
           minute == unsetPart || second == unsetPart || hundredths == unsetPart;
  }
};

// The current date and time, asked of the environment once and only when needed.
class lazyNow {
 public:
  // One reading serves the whole parse, so parts filled from it cannot come from different
  // moments, as could happen around midnight.
  const daterec& get() {
    if (!have_) {
      services().values->currentDateTime(now_);
      have_ = true;
    }
    return now_;
  }

 private:
  daterec now_;
  bool have_ = false;
};

// The input in set 1, upper-cased, with one blank beyond its end; false when it
// cannot be converted. `text` has room for maxParseLength + 1 bytes.
bool normalisedText(const std::uint8_t* input, int inputLength, std::uint8_t charset,
                    std::uint8_t* text) {
  if (inputLength > 0) std::memcpy(text, input, static_cast<size_t>(inputLength));
  if (charset != csNative && inputLength > 0) {
    uint8_t* converted = nullptr;
    int convertedLength = 0;
    if (!charsetConvert(charset, text, inputLength, csNative, &converted, &convertedLength,
                        nullptr, true))
      return false;
  }
  charsetMapBuffer(csNative, text, inputLength, true);
  // The blank ends the last run of digits or letters within the buffer; parse counts it in the
  // length it passes to scanText.
  text[inputLength] = ' ';
  return true;
}

// Whether `word` is the localised AM or PM word (item `item`).
bool isLocalisedWord(int item, const shortstr& word) {
  shortstr text(255);
  services().values->localisedItem(item, text, false);
  text.convertCharset(csNative);
  text.toUpper();
  return !text.empty() && text.compare(word) == 0;
}

// Reads the numbers and words of text[0, n).
void scanText(const std::uint8_t* text, int n, const formatCodes& codes, scannedText& out) {
  // Only the first word that is not a month name is compared with the AM and PM words; later words
  // are ignored.
  bool triedAmPm = false;
  for (int i = 0; i < n;) {
    const uint8_t c = text[i];
    if (c >= '0' && c <= '9') {
      int j = i;
      while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
      // A run of exactly three digits goes to the day of the year and not to the number list, so
      // no other code can take it.
      if (codes.dayOfYear && j - i == 3) {
        out.dayOfYear = (text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
        i = j;
        continue;
      }
      // Digit runs are cut into pairs from the left: "19951231" gives 19, 95, 12 and 31, and "123"
      // gives 12 and 3.
      for (int k = i; k < j; k += 2) {
        int value = text[k] - '0';
        if (k + 1 < j) value = value * 10 + (text[k + 1] - '0');
        if (out.count < maxNumbers) {
          out.nums[out.count].value = value;
          out.nums[out.count].digitFollows = k + 2 < j;
          ++out.count;
        } else {
          out.overflow = true;
        }
      }
      i = j;
      continue;
    }
    // Read as an ordinary word, the prefix would use up the single AM/PM attempt.
    if ((codes.weekOfYear || codes.weekOfMonth) && i + 3 <= n && c == 'W' && text[i + 2] == '-' &&
        ((codes.weekOfYear && text[i + 1] == 'Y') || (codes.weekOfMonth && text[i + 1] == 'M'))) {
      i += 3;
      continue;
    }
    if (isAlphaChar(c, csNative)) {
      int j = i;
      while (j < n && isAlphaChar(text[j], csNative)) ++j;
      const int len = j - i < maxWord ? j - i : maxWord;
      shortstr word(255, text + i, len, csNative);
      int m;
      if (monthFromName(locMonthAbbrev1, word, m) || monthFromName(locMonthName1, word, m)) {
        // The first month name in the text counts; later ones are dropped.
        if (out.monthWord == 0) out.monthWord = m;
      } else if (!triedAmPm) {
        triedAmPm = true;
        if (isLocalisedWord(locAm, word)) out.am = true;
        if (isLocalisedWord(locPm, word)) out.pm = true;
      }
      i = j;
      continue;
    }
    ++i;
  }
}

// The format's codes in order take their numbers of the text.
void takeParts(const compiledView& v, const formatCodes& codes, int inputLength, int pivot,
               scannedText& scan, dateParts& parts) {
  // Short inputs are taken as two-digit groups: "951231" is year 95, month 12, day 31, not the
  // year 9512. Four characters with a month or day code, such as "1295", are likewise two separate
  // numbers.
  const bool noJoin = (inputLength == 6 && codes.month && codes.day) ||
                      (inputLength == 4 && (codes.month || codes.day));
  // A part still unset takes the first free number in lo..hi, and marks what it took.
  auto takePart = [&](int& part, int lo, int hi, bool& took) {
    // A code that occurs twice in the format takes a number only the first time.
    if (part != unsetPart) return;
    const int at = takeNumber(scan.nums, scan.count, lo, hi);
    if (at < 0) return;
    part = scan.nums[at].value;
    took = true;
  };
  for (int k = 0; k < v.length; ++k) {
    const uint8_t c = v.text[k];
    int idx;
    switch (c) {
      case dcYear2:
      case dcYear: {
        if (parts.year != unsetPart) break;
        // The year takes a number only when there are enough for the day and a numeric month as
        // well. "31/12" under a day-month-year format has two numbers where three are needed, so
        // the year stays open and completeParts uses the current one.
        const int needed = 1 + (codes.day ? 1 : 0) + (codes.month && !scan.monthWord ? 1 : 0);
        if (scan.count < needed) break;
        idx = takeNumber(scan.nums, scan.count, 0, 99);
        if (idx < 0) break;
        // The next pair must come from the same digit run and still be free: "1995" gives 19 * 100
        // + 95. Otherwise the single number is placed by the pivot.
        if (scan.nums[idx].digitFollows && !noJoin && idx + 1 < scan.count &&
            !scan.nums[idx + 1].used) {
          scan.nums[idx + 1].used = true;
          parts.year = scan.nums[idx].value * 100 + scan.nums[idx + 1].value;
          parts.yearJoined = true;
        } else {
          parts.year = twoDigitYear(scan.nums[idx].value, pivot);
        }
        parts.tookDate = true;
        break;
      }
      case dcMonth:
      case dcMonthAbbrev:
      case dcMonthName:
        if (parts.month != unsetPart) break;
        // A month name takes precedence over numbers and uses none of them up.
        if (scan.monthWord) {
          parts.month = scan.monthWord;
        } else if ((idx = takeNumber(scan.nums, scan.count, 1, 12)) >= 0) {
          parts.month = scan.nums[idx].value;
          parts.monthFromNumber = true;
        } else {
          break;
        }
        parts.tookDate = true;
        break;
      case dcDay:
      case dcDayOrdinal:
        takePart(parts.day, 1, 31, parts.tookDate);
        break;
      case dcHour:
      case dcHour12:
        takePart(parts.hour, 0, 23, parts.tookTime);
        break;
      case dcMinute:
        takePart(parts.minute, 0, 59, parts.tookTime);
        break;
      case dcSecond:
        takePart(parts.second, 0, 59, parts.tookSeconds);
        break;
      case dcHundredths:
        takePart(parts.hundredths, 0, 99, parts.tookHundredths);
        break;
      default:
        break;  // C, W, w, A, V, E, G, F and literal text take no number
    }
  }
}

// Fills the parts the codes left open: from a day of the year, from now (with E, G or
// F), then the defaults. False when the text is not a date of the format: a number
// left over while a part is missing, a day of the year or a day of the month that
// does not exist.
bool completeParts(const formatCodes& codes, const scannedText& scan, int pivot, lazyNow& now,
                   dateParts& parts) {
  if (scan.dayOfYear > 0 &&
      (parts.year == unsetPart || parts.month == unsetPart || parts.day == unsetPart)) {
    daterec probe;
    // A missing year, or year 0, means the current year. "2023 060" with year and day-of-year
    // codes becomes 1 March 2023.
    probe.year = static_cast<int16_t>(parts.year == unsetPart || parts.year == 0 ? now.get().year
                                                                               : parts.year);
    if (!dayOfYearToDate(probe, scan.dayOfYear)) return false;
    parts.year = probe.year;
    parts.month = probe.month;
    parts.day = probe.day;
    parts.tookDate = true;
  }
  // After this no part is open, so numbers left over no longer fail the parse. The filled values
  // reach the record only where the matching took flag is set.
  if (codes.dayOfYear || codes.weekOfYear || codes.weekOfMonth) {
    const daterec& t = now.get();
    if (parts.year == unsetPart) parts.year = t.year;
    if (parts.month == unsetPart) parts.month = t.month;
    if (parts.day == unsetPart) parts.day = t.day;
    if (parts.hour == unsetPart) parts.hour = t.hour;
    if (parts.minute == unsetPart) parts.minute = t.minute;
    if (parts.second == unsetPart) parts.second = t.second;
    if (parts.hundredths == unsetPart) parts.hundredths = t.hundredths;
  }
  // Must be worked out before the defaults below are filled in; afterwards nothing would count as
  // missing, and texts with surplus numbers would pass.
  const bool partMissing = parts.anyMissing();
  if (scan.overflow && partMissing) return false;
  for (int k = 0; k < scan.count; ++k)
    if (!scan.nums[k].used && partMissing) return false;

  if (parts.tookDate) {
    if (parts.day == 0) parts.day = 1;
    if (parts.month == 0) parts.month = 1;
    if (parts.day == unsetPart && codes.day) {
      // Under a year-month-day format "2011 12" is first joined as 2011, and the month takes 12.
      // With no number left for the day, 11 becomes the day and 20 the year, which is 2020 with
      // pivot 1980.
      if (parts.yearJoined) {
        parts.day = parts.year % 100;
        parts.year = twoDigitYear(parts.year / 100, pivot);
      } else if (parts.monthFromNumber) {
        // "5" alone under a month-day-year format was taken as the month; it becomes the 5th, and
        // month and year come from the current date.
        parts.day = parts.month;
        parts.month = unsetPart;
      }
    }
    if (parts.day == unsetPart) parts.day = 1;
    if (parts.year == unsetPart) parts.year = now.get().year;
    if (parts.month == unsetPart) parts.month = now.get().month;
    // Runs last, once year and month are known, because the length of February depends on the
    // year.
    if (parts.day < 1 || parts.day > daysInMonth(parts.year, parts.month)) return false;
  }
  if (parts.hour == unsetPart) parts.hour = 0;
  if (parts.minute == unsetPart) parts.minute = 0;
  if (parts.second == unsetPart) parts.second = 0;
  if (parts.hundredths == unsetPart) parts.hundredths = 0;
  // 12 AM becomes hour 0 and 1 PM becomes 13, while 12 PM stays 12.
  if (scan.am && parts.hour > 11) parts.hour -= 12;
  if (scan.pm && parts.hour < 12) parts.hour += 12;
  return true;
}

// The parts the text gave into the record, with their presence flags.
void storeParts(const dateParts& parts, daterec& out) {
  // Only groups that took something from the text are written; the others keep the cleared state
  // parse gave them. Hours and minutes share a flag, so "10" read as an hour also stores a minute.
  if (parts.tookDate) {
    out.year = static_cast<int16_t>(parts.year);
    out.month = static_cast<int8_t>(parts.month);
    out.day = static_cast<int8_t>(parts.day);
    out.hasDate = 1;
  }
  if (parts.tookTime) {
    out.hour = static_cast<int8_t>(parts.hour);
    out.minute = static_cast<int8_t>(parts.minute);
    out.hasTime = 1;
  }
  if (parts.tookSeconds) {
    out.second = static_cast<int8_t>(parts.second);
    out.hasSeconds = 1;
  }
  if (parts.tookHundredths) {
    out.hundredths = static_cast<int8_t>(parts.hundredths);
    out.hasHundredths = 1;
  }
}

}  // namespace

int pivotYear(int subtype, const shortstr& format) {
  // The value 255 stands for subtype 4 here, and just the low three bits decide. Subtypes 0 to 2
  // have fixed pivots; the others use the format's trailing year, then the library's century base,
  // and finally 1980.
  if (subtype == 255) subtype = 4;
  switch (subtype & 7) {
    case 0: return 1900;
    case 1: return 1980;
    case 2: return 2000;
    default: break;
  }
  int pivot;
  if (dateFormat::pivotOf(format, pivot)) return pivot;
  const int base = services().values->libraryCenturyBase();
  return base > 0 ? base : 1980;
}

bool dateFormat::parse(const std::uint8_t* input, int inputLength, std::uint8_t charset,
                       int subtype, const shortstr& format, daterec& out) {
  // The record is cleared first and written only by storeParts at the end, so a failed parse
  // leaves it empty. Empty input succeeds with an empty record.
  out.clear();
  if (inputLength < 0 || inputLength > maxParseLength || (inputLength > 0 && !input))
    return false;
  uint8_t text[maxParseLength + 1];
  if (!normalisedText(input, inputLength, charset, text)) return false;

  shortstr scratch(compiledFormatCapacity);
  const compiledView v = viewOf(format, scratch);
  const formatCodes codes = codesOf(v);
  const int pivot = pivotYear(subtype, format);

  scannedText scan;
  scanText(text, inputLength + 1, codes, scan);
  dateParts parts;
  takeParts(v, codes, inputLength, pivot, scan, parts);
  lazyNow now;
  if (!completeParts(codes, scan, pivot, now, parts)) return false;
  storeParts(parts, out);
  return true;
}

// ---------------------------------------------------------------------------------
// Records as numbers

namespace {

// i: the lowest part bit (none: 4); j: the highest part bit at or above i (none: 6).
void partRange(uint8_t parts, int& i, int& j) {
  // Without any parts the range is day to year, so a format without codes counts whole days.
  i = 4;
  j = 6;
  if (parts == 0) return;
  for (int b = 0; b <= 7; ++b)
    if (parts & (1 << b)) {
      i = b;
      break;
    }
  for (int b = 7; b >= i; --b)
    if (parts & (1 << b)) {
      j = b;
      break;
    }
}

constexpr double unitsPerDay[4] = {8640000.0, 86400.0, 1440.0, 24.0};  // by i = 0..3

}  // namespace

double dateToNumber(const daterec& d, const shortstr& format) {
  shortstr scratch(compiledFormatCapacity);
  int i, j;
  partRange(viewOf(format, scratch).parts, i, j);
  double date = 0;
  // A format of time parts only ignores the date, and a record without a date contributes 0.
  if (j > 3 && d.month != 0 && d.hasDate) {
    // The finest part sets the unit. May 2020 under a month-and-year format is 2020 * 12 + 4 =
    // 24244 months; year-only formats count years, and others count days.
    if (i == 5)
      date = static_cast<double>(d.year) * 12 + d.month - 1;
    else if (i == 6)
      date = d.year;
    else
      date = dateToDayNumber(d);
  }
  if (i >= 4) return date;
  const int top = j < 3 ? j : 3;
  double e = 0;
  // Builds the time from the coarsest part down, in units of the finest. 10:30 under hours and
  // minutes is 10 * 60 + 30 = 630; with a date of day 2 the result is 1440 * 2 + 630 = 3510.
  for (int part = top; part >= i; --part) {
    switch (part) {
      case 3: e = d.hour; break;
      case 2: e = e * 60 + d.minute; break;
      case 1: e = e * 60 + d.second; break;
      case 0: e = e * 100 + d.hundredths; break;
      default: break;
    }
  }
  return date != 0 ? unitsPerDay[i] * date + e : e;
}

double dayInFormatUnits(const shortstr& format) {
  shortstr scratch(compiledFormatCapacity);
  int i, j;
  partRange(viewOf(format, scratch).parts, i, j);
  // Zero tells the caller that the format has no time part, so its unit is a day or longer.
  return i < 4 ? unitsPerDay[i] : 0;
}

void numberToDate(double x, const shortstr& format, daterec& out) {
  out.clear();
  // Infinity and NaN leave the record empty; they could not be split into parts or cast.
  if (!std::isfinite(x)) return;
  shortstr scratch(compiledFormatCapacity);
  int i, j;
  partRange(viewOf(format, scratch).parts, i, j);
  // Whole units only, counted toward zero (-1.5 is -1 unit); the remainders below are
  // then taken with floor, so a negative count borrows from the next part and every
  // part is non-negative.
  // Beyond 1e15 units no date or time changes any more (the last day number times
  // the finest unit is below 1e14), and below 2^53 every step here is exact.
  if (x > 1e15) x = 1e15;
  if (x < -1e15) x = -1e15;
  double count = std::trunc(x);
  static const int radix[4] = {100, 60, 60, 24};
  // Starts at the format's finest part and always goes up to the hours, so that count ends as
  // whole days. In minutes, -1 gives minute 59 and carries -1, which gives hour 23 and day -1.
  for (int part = i; part <= 3; ++part) {
    const double r = count - std::floor(count / radix[part]) * radix[part];
    count = std::floor(count / radix[part]);
    const int8_t value = static_cast<int8_t>(r);
    switch (part) {
      case 0: out.hundredths = value; out.hasHundredths = 1; break;
      case 1: out.second = value; out.hasSeconds = 1; break;
      case 2: out.minute = value; out.hasTime = 1; break;
      case 3: out.hour = value; out.hasTime = 1; break;
      default: break;
    }
  }
  // Whole days are dropped when the format has no date: 1500 minutes under hours and minutes gives
  // 01:00.
  if (j < 4) return;
  if (i == 5 || i == 6) {
    // Reverses the month count of dateToNumber: 24244 gives the year 2020 and month 4 + 1 = 5. The
    // floor keeps the month within 1 to 12 for negative counts as well.
    double year = i == 5 ? std::floor(count / 12) : count;
    int month = i == 5 ? static_cast<int>(count - std::floor(count / 12) * 12) + 1 : 1;
    // Keeps the year within the record's 16-bit field before the cast.
    if (year >= 10000) year = 9999;
    if (year < -32767) year = -32767;
    out.year = static_cast<int16_t>(year);
    out.month = static_cast<int8_t>(month);
    out.day = 1;
    out.hasDate = 1;
    return;
  }
  // A separate record is needed because dayNumberToDate clears its target, which would wipe the
  // time parts already set in out.
  daterec date;
  // Prevents overflow in the cast. The limits lie just outside the range dayNumberToDate converts,
  // so a huge count gives the last date and a hugely negative one gives no date.
  const double clamped = count < -10000000.0 ? -10000000.0 : (count > 10000000.0 ? 10000000.0 : count);
  dayNumberToDate(static_cast<int32_t>(clamped), date);
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.hasDate = date.hasDate;
}

// ---------------------------------------------------------------------------------
// Registry formats

namespace {

struct registryFormatCache {
  bool valid[4] = {false, false, false, false};
  shortstr compiled[4];
  registryFormatCache() {
    for (auto& s : compiled) s.init(compiledFormatCapacity);
  }
};

registryFormatCache& formatCache() {
  static registryFormatCache cache;
  return cache;
}

}  // namespace

// Must be called when the display formats change, also through a channel opening or closing; until
// then registryDateFormat keeps giving the old ones. The texts are fetched again at the next
// request.
void dateFormatsChanged() {
  for (bool& v : formatCache().valid) v = false;
}

const shortstr& registryDateFormat(int subtype) {
  if (subtype == 255) subtype = 4;
  int which;
  // Only the low three bits count, after 255 has been turned into 4. Subtypes 3, 4 and 5 share the
  // date-time format.
  switch (subtype & 7) {
    case 0: case 1: case 2: which = fmtDate; break;
    case 6: which = fmtTime; break;
    case 7: which = fmtLongDateTime; break;
    default: which = fmtDateTime; break;
  }
  registryFormatCache& cache = formatCache();
  // The reference returned points into the cache, so its content can change at the first request
  // after dateFormatsChanged; a caller that needs it longer must copy it.
  if (!cache.valid[which]) {
    shortstr text(255);
    services().values->displayFormat(which, text);
    cache.compiled[which].initCopy(compiledFormatCapacity, text);
    dateFormat::compile(cache.compiled[which], false);
    cache.valid[which] = true;
  }
  return cache.compiled[which];
}
