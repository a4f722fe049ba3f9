// Dates and times: the date record of date/time values, the engine's day numbers, the
// calendar functions, the date-format language and its compiled form, formatting a
// record as text, parsing text into a record, and records as numbers.
//
// Date record (daterec), 12 bytes:
//   bytes 0-1  year, signed 16-bit
//   byte  2    month 1..12 (0 = none; negative = not set, only while parsing)
//   byte  3    day 1..31
//   byte  4    hour 0..23
//   byte  5    minute 0..59
//   byte  6    second 0..59
//   byte  7    hundredths 0..99
//   byte  8    date part present (year, month, day)       1/0
//   byte  9    time part present (hours and minutes)      1/0
//   byte  10   seconds present                            1/0
//   byte  11   hundredths present                         1/0
// Records come from stored data too, so nothing here trusts a month or day: every
// table that a month indexes is reached only after a range check.
//
// Day number: signed 32-bit count of days, proleptic Gregorian; 1 = 1 January 1901,
// 0 = 31 December 1900, 36160 = 1 January 2000. noDayNumber (-10000000) means no date.
//
// Date-format codes: 20 one-byte codes 1..20. Their letters come from texts
// 16009..16028 (text 16008 + code; for code 1 the part up to and including "~" is
// dropped; each cut at the first blank or "="). Default letters:
//   1 Y year, two digits         11 H hour 0-23, two digits
//   2 y year, all digits         12 h hour 1-12 (0 and 12 print 12)
//   3 C century, two digits      13 N minutes, two digits
//   4 M month number, two digits 14 S seconds, two digits
//   5 m month abbreviation       15 s hundredths, two digits
//   6 n month name               16 A AM/PM
//   7 D day (two digits only     17 V day-name abbreviation
//       when the format has M)   18 E day of the year, three digits
//   8 d day with ordinal suffix  19 G week of the year: "wy-" and two digits
//   9 W day of week, 1 = Monday  20 F week of the month: "wm-" and one digit
//  10 w day name
//
// Compiled format: a shortstr of capacity 80 in set 1:
//   the format text with every code letter replaced by its code byte (1..20), cut to
//   70 characters; then one parts byte; then the marker byte 1.
//   Parts byte bits: 0 hundredths, 1 seconds, 2 minutes, 3 hours, 4 day, 5 month,
//   6 year. Bytes above 20 are literal text.
//   A format whose text ends in four digits (and has at least one character before
//   them) carries a pivot year for two-digit years; the digits are never printed.
//
// Decisions where the rules leave a case open:
// - E, G and F of a record without a date part print "000", "wy-00" and "wm-0".
// - A month outside 1..12 in a record prints as absent ("000") for the month names
//   (m, n); M prints its number as it is; the day of the year counts such a month
//   as 1 or 12.
// - The week of the year takes the year's first Sunday from the weekday of
//   1 January, also in leap years.
// - The parser refuses texts longer than 255 bytes. It keeps ten numbers; a number
//   beyond them counts as a number left over, so it is never silently dropped.
// - A number that is not finite converts to a record without any part.
// - Parsing: when the format has a day code that no number filled and the year was
//   read as one four-digit number, its last two digits become the day and its first
//   two the year (taken as a two-digit year with the pivot); otherwise, when the
//   month came from a number, that number becomes the day and the month is taken
//   from today.
//
// Not thread-safe: the code letters and compiled registry formats are process-wide
// caches; the driver serialises all calls.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

struct daterec {
  std::int16_t year = 0;
  std::int8_t month = 0;
  std::int8_t day = 0;
  std::int8_t hour = 0;
  std::int8_t minute = 0;
  std::int8_t second = 0;
  std::int8_t hundredths = 0;
  std::uint8_t hasDate = 0;
  std::uint8_t hasTime = 0;
  std::uint8_t hasSeconds = 0;
  std::uint8_t hasHundredths = 0;

  void clear() { *this = daterec(); }
  bool hasAnyPart() const { return hasDate || hasTime || hasSeconds || hasHundredths; }
  friend bool operator==(const daterec&, const daterec&) = default;
};
static_assert(sizeof(daterec) == 12, "the date record is 12 bytes");

inline constexpr std::int32_t noDayNumber = -10000000;

// Date-format codes.
enum dateCode : std::uint8_t {
  dcYear2 = 1, dcYear = 2, dcCentury = 3, dcMonth = 4, dcMonthAbbrev = 5, dcMonthName = 6,
  dcDay = 7, dcDayOrdinal = 8, dcWeekday = 9, dcDayName = 10, dcHour = 11, dcHour12 = 12,
  dcMinute = 13, dcSecond = 14, dcHundredths = 15, dcAmPm = 16, dcDayAbbrev = 17,
  dcDayOfYear = 18, dcWeekOfYear = 19, dcWeekOfMonth = 20,
};
inline constexpr int dateCodeCount = 20;

// Parts byte bits of a compiled format.
enum : std::uint8_t {
  partHundredths = 1 << 0, partSeconds = 1 << 1, partMinutes = 1 << 2, partHours = 1 << 3,
  partDay = 1 << 4, partMonth = 1 << 5, partYear = 1 << 6,
};
inline constexpr std::uint8_t compiledMarker = 1;
inline constexpr int compiledFormatCapacity = 80;
inline constexpr int compiledTextLimit = 70;
inline constexpr int maxParseLength = 255;

// ---------------------------------------------------------------------------------
// Calendar

// Day number of the record; noDayNumber when the date flag is clear or month is 0.
std::int32_t dateToDayNumber(const daterec& d);
// 28..31; 0 for a month outside 1..12.
int daysInMonth(int year, int month);
// Whether the day exists in the calendar: month 1..12 and day 1..its length
// (29 February only in leap years). Any year is taken.
bool isCalendarDate(int year, int month, int day);
// Whether the time is one of a day's: hour 0..23, minute and second 0..59.
bool isClockTime(int hour, int minute, int second);
// Whether every part the record holds exists: its date a calendar date, its time a
// clock time, its hundredths 0..99. A record read from a file may hold any bytes.
bool isRealDateTime(const daterec& d);
// 1..366: the days of the months before the record's plus its day, February counting
// 29 days in every year divisible by 4. Months outside 1..12 count as 12 or 1.
int dayOfYear(const daterec& d);
// Sets month and day of d from day-of-year n (same February rule); false when n is
// below 1 or beyond the year.
bool dayOfYearToDate(daterec& d, int n);
// Weeks start on Sunday: week 1 runs up to the day before the year's first Sunday
// (f); from f on, week (n - f) / 7 + 1, one more when 1 < f < 7.
int weekOfYear(const daterec& d);
// weekOfYear of the date - weekOfYear of the first of its month + 1.
int weekOfMonth(const daterec& d);
// Year, month, day from a day number, date flag set; below -9999999 a zeroed record,
// from 10000000 on 31 December 9999.
void dayNumberToDate(std::int32_t n, daterec& d);
// Day of week 1..7 (1 = Monday) of a day number; 1 from 10000000 on.
int weekdayOfDayNumber(std::int32_t n);
// Looks the word (upper-case, set 1) up among the twelve localisation items from
// `firstItem` (27 abbreviations or 39 names), ignoring case. True and the month
// 1..12 when it is one of them.
bool monthFromName(int firstItem, const shortstr& word, int& month);

// ---------------------------------------------------------------------------------
// The date-format language

// The 20 code letters, read from the string table on first use.
const shortstr& dateCodeLetters(int code);
// Reads the letters again (the data-file manager does so at its start).
void loadDateCodeLetters();
// The parts (bits above) that a code needs.
std::uint8_t dateCodeParts(int code);

class dateFormat {
public:
  // restore false: compiles the format text in place (a format already ending in the
  // marker is left as it is); restore true: turns a compiled format back into text.
  static void compile(shortstr& format, bool restore);
  static bool isCompiled(const shortstr& format);
  // The parts byte of a compiled format (0 when it is not compiled).
  static std::uint8_t parts(const shortstr& format);
  // Replaces the parts byte of a compiled format.
  static void setParts(shortstr& format, std::uint8_t parts);
  // Clears the parts of d that the compiled format does not hold.
  static void maskDate(daterec& d, const shortstr& format);
  // The record as text under a compiled format; out in set 1.
  static void format(const daterec& d, const shortstr& format, shortstr& out);
  // Reads text (length bytes of set `charset`) under a compiled format and the date
  // subtype (its pivot rule). False and a zeroed record when the text is not a date.
  static bool parse(const std::uint8_t* text, int length, std::uint8_t charset, int subtype,
                    const shortstr& format, daterec& out);
  static bool parse(const shortstr& text, int subtype, const shortstr& format, daterec& out) {
    return parse(text.data(), text.length(), text.charset(), subtype, format, out);
  }
  // The pivot year that the format text carries in its last four digits; false when
  // it carries none.
  static bool pivotOf(const shortstr& format, int& pivot);
};

// The record as a number in the units of the compiled format's parts.
double dateToNumber(const daterec& d, const shortstr& format);
// The inverse of dateToNumber.
void numberToDate(double x, const shortstr& format, daterec& out);
// One day in the units dateToNumber counts in under the format: 8640000 hundredths,
// 86400 seconds, 1440 minutes or 24 hours; 0 when the format counts no time part.
double dayInFormatUnits(const shortstr& format);

// The compiled display format of a date subtype (subtype & 7; 255 counts as 4):
// 0-2 the date format, 6 the time format, 7 the long date-time format, 3-5 the
// date-time format (after asking the application library for one of its own).
// Compiled on first use; dateFormatsChanged() forgets the compiled copies.
const shortstr& registryDateFormat(int subtype);
void dateFormatsChanged();

// The pivot year of a date subtype and a compiled format: (subtype & 7) 0 → 1900,
// 1 → 1980, 2 → 2000; otherwise the format's own pivot, else the library's century
// base when positive, else 1980. 255 counts as 4.
int pivotYear(int subtype, const shortstr& format);
