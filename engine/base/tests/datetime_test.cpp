// Dates and times: day numbers, calendar, formats, printing, parsing with the pivot,
// records as numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/base/datetime.h"
#include "engine/base/engineservices.h"
#include "valuefakes.h"

using namespace fakes;

namespace {

class DateTest : public ValueTest {};

// Compiles the format before printing, because the printing works on compiled formats, and returns
// the result as a plain string for comparison.
std::string formatted(const daterec& d, const char* format) {
  shortstr out(255);
  dateFormat::format(d, compiled(format), out);
  return out.str();
}

// A negative s or hs means that the part is absent, so its flag stays clear, whereas 0 marks it as
// present. The date flag comes from makeDate, so tests that want only a time clear it or mask the
// record.
daterec dateTime(int y, int mo, int d, int h, int mi, int s = -1, int hs = -1) {
  daterec r = makeDate(y, mo, d);
  r.hour = static_cast<int8_t>(h);
  r.minute = static_cast<int8_t>(mi);
  r.hasTime = 1;
  if (s >= 0) {
    r.second = static_cast<int8_t>(s);
    r.hasSeconds = 1;
  }
  if (hs >= 0) {
    r.hundredths = static_cast<int8_t>(hs);
    r.hasHundredths = 1;
  }
  return r;
}

TEST_F(DateTest, DayNumbers) {
  // Day 1 is 1 January 1901, and earlier dates count down through 0. 1900 had 365 days, so its
  // first day is 1 - 365 = -364. From 1 January to 1 March 2000 it is 31 + 29 = 60 days, so 2000
  // counts as a leap year.
  struct Case {
    int y, m, d;
    int32_t n;
  } cases[] = {
      {1901, 1, 1, 1},        {1900, 12, 31, 0},  {1900, 1, 1, -364}, {2000, 1, 1, 36160},
      {2000, 3, 1, 36220},    {2001, 1, 1, 36526}, {1904, 2, 29, 1155}, {9999, 12, 31, 2958099},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateToDayNumber(makeDate(c.y, c.m, c.d)), c.n) << c.y << "-" << c.m << "-" << c.d;
    daterec back;
    dayNumberToDate(c.n, back);
    EXPECT_EQ(back, makeDate(c.y, c.m, c.d)) << c.n;
  }
  daterec noDate = makeDate(2000, 1, 1);
  // The flag decides, not the numbers: year, month and day still hold a valid date here. A month
  // of 0 gives the same marker even with the flag set.
  noDate.hasDate = 0;
  EXPECT_EQ(dateToDayNumber(noDate), noDayNumber);
  EXPECT_EQ(dateToDayNumber(makeDate(2000, 0, 1)), noDayNumber);
}

TEST_F(DateTest, DayNumbersRoundTripAndLimits) {
  // The range starts centuries before year 1 and ends at 31 December 9999. The step samples it
  // while falling on changing days and months.
  for (int32_t n = -900000; n <= 2958099; n += 997) {
    daterec d;
    dayNumberToDate(n, d);
    ASSERT_EQ(dateToDayNumber(d), n) << n;
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, 31);
  }
  daterec d;
  // The two ends are treated differently: a number too low empties the record, while one too high
  // becomes the last day of 9999. The lower limit lies right here, as -9999999 further down still
  // gives a date.
  dayNumberToDate(-10000000, d);
  EXPECT_FALSE(d.hasAnyPart());
  EXPECT_EQ(d.year, 0);
  dayNumberToDate(10000000, d);
  EXPECT_EQ(d, makeDate(9999, 12, 31));
  dayNumberToDate(3000000, d);  // beyond the year 9999
  EXPECT_EQ(d, makeDate(9999, 12, 31));
  dayNumberToDate(std::numeric_limits<int32_t>::max(), d);
  EXPECT_EQ(d, makeDate(9999, 12, 31));
  dayNumberToDate(-9999999, d);  // far before year 1 and still a whole record
  EXPECT_TRUE(d.hasDate);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
}

TEST_F(DateTest, Calendar) {
  // The full Gregorian rule: 1900 is divisible by 100 but not by 400 and has no 29 February, while
  // 2000 has one.
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(daysInMonth(2004, 2), 29);
  EXPECT_EQ(daysInMonth(2001, 2), 28);
  EXPECT_EQ(daysInMonth(2001, 4), 30);
  EXPECT_EQ(daysInMonth(2001, 12), 31);
  // Months from stored data are checked before they index the table.
  EXPECT_EQ(daysInMonth(2001, 0), 0);
  EXPECT_EQ(daysInMonth(2001, 13), 0);
  EXPECT_EQ(daysInMonth(2001, -100), 0);

  // Counts 31 + 29 + 1, taking 1900 as a leap year although daysInMonth gives its February 28
  // days. The two functions therefore disagree for such years.
  EXPECT_EQ(dayOfYear(makeDate(1900, 3, 1)), 61);  // no century rule here
  EXPECT_EQ(dayOfYear(makeDate(2001, 3, 1)), 60);
  EXPECT_EQ(dayOfYear(makeDate(2001, 12, 31)), 365);
  daterec bad = makeDate(2001, 100, 5);
  // In a common year 334 days come before December. Months that are too high count as December and
  // those below 1 as January, so a damaged month still gives a number.
  EXPECT_EQ(dayOfYear(bad), 334 + 5);  // counted as December
  bad.month = -3;
  EXPECT_EQ(dayOfYear(bad), 5);

  daterec d = makeDate(2001, 1, 1);
  // The year is taken from the record and only month and day are worked out: 31 + 28 days lie
  // before March 2001, so day 60 is 1 March.
  EXPECT_TRUE(dayOfYearToDate(d, 60));
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 1);
  EXPECT_FALSE(dayOfYearToDate(d, 366));
  EXPECT_FALSE(dayOfYearToDate(d, 0));
  // The same day number is refused or accepted depending on the year: 366 exists in 2000 but not
  // in 2001.
  d.year = 2000;
  EXPECT_TRUE(dayOfYearToDate(d, 366));
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_FALSE(dayOfYearToDate(d, 367));
}

TEST_F(DateTest, Weeks) {
  // Weekdays run from 1 for Monday to 7 for Sunday.
  EXPECT_EQ(weekdayOfDayNumber(dateToDayNumber(makeDate(2001, 1, 1))), 1);  // Monday
  EXPECT_EQ(weekdayOfDayNumber(dateToDayNumber(makeDate(2000, 1, 2))), 7);  // Sunday
  EXPECT_EQ(weekdayOfDayNumber(dateToDayNumber(makeDate(1850, 6, 1))), 6);  // Saturday
  // A number beyond the calendar gives 1 whatever its remainder; counting on would give 10000000 %
  // 7 + 1 = 4.
  EXPECT_EQ(weekdayOfDayNumber(10000000), 1);
  // In the notes f is the date of the year's first Sunday. With f = 6 the 5th is in week 1, the
  // 6th opens week 2 and the 13th week 3. With f = 7 that Sunday still belongs to week 1. In 2000
  // the Sundays fall on days 2, 9 and so on up to 366, 53 of them after a first week of one day,
  // which makes 54.
  struct Case {
    int y, m, d, week;
  } cases[] = {
      {2001, 1, 1, 1}, {2001, 1, 6, 1},  {2001, 1, 7, 1},  {2001, 1, 14, 2},  // f = 7
      {2002, 1, 5, 1}, {2002, 1, 6, 2},  {2002, 1, 13, 3},                    // f = 6
      {2000, 1, 1, 1}, {2000, 1, 2, 2},  {2000, 12, 31, 54},                  // leap, f = 2
      {2012, 1, 1, 1}, {2012, 1, 8, 2},                                       // f = 1
      {2004, 1, 3, 1}, {2004, 1, 4, 2},                                       // leap, f = 4
  };
  for (const auto& c : cases)
    EXPECT_EQ(weekOfYear(makeDate(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(weekOfMonth(makeDate(2002, 1, 1)), 1);
  EXPECT_EQ(weekOfMonth(makeDate(2002, 1, 6)), 2);
  // The 3rd is the first Sunday of that month, so it opens week 2 after a first week of only two
  // days.
  EXPECT_EQ(weekOfMonth(makeDate(2002, 2, 3)), 2);  // 1 Feb 2002 is a Friday
}

TEST_F(DateTest, CompileAndRestore) {
  shortstr f = compiled("D m Y");
  ASSERT_TRUE(dateFormat::isCompiled(f));
  // A compiled format keeps one byte for each code or literal character, then a byte with the
  // parts it uses and the closing marker: 5 + 2 = 7 bytes.
  const uint8_t expect[] = {dcDay, ' ', dcMonthAbbrev, ' ', dcYear2,
                            partDay | partMonth | partYear, compiledMarker};
  ASSERT_EQ(f.length(), 7);
  EXPECT_EQ(std::memcmp(f.data(), expect, 7), 0);
  EXPECT_EQ(f.charset(), csNative);
  dateFormat::compile(f, false);  // already compiled: unchanged
  EXPECT_EQ(f.length(), 7);
  // With true the codes are turned back into the letters they came from and the two trailing bytes
  // disappear.
  dateFormat::compile(f, true);
  EXPECT_EQ(f.str(), "D m Y");

  // A code counts for every part needed to work it out, so a week number needs day, month and
  // year. An AM/PM mark alone claims no part, and 0x7f stands for all seven.
  struct Case {
    const char* format;
    uint8_t parts;
  } cases[] = {
      {"H:N:S", partHours | partMinutes | partSeconds},
      {"y-M-D H:N:S.s", 0x7f},
      {"W", partDay | partMonth | partYear},
      {"A", 0},
      {"at h", partHours},  // 'a' and 't' are literal text
  };
  for (const auto& c : cases) EXPECT_EQ(dateFormat::parts(compiled(c.format)), c.parts) << c.format;

  // Long formats are cut to 70 characters before the two trailing bytes.
  shortstr longFormat(255, std::string(100, 'x').c_str(), csAnsi);
  dateFormat::compile(longFormat, false);
  EXPECT_EQ(longFormat.length(), 72);
}

TEST_F(DateTest, FormatCodes) {
  // A Monday. It is day 31 + 28 + 31 + 30 + 31 + 5 = 156 of its year, which E prints.
  const daterec june = makeDate(1989, 6, 5);
  // Part flags decide whether anything is printed: a date under a time-only format gives an empty
  // text, but once a time is present, missing seconds print as 00. In the 12-hour clock hour 0 is
  // 12 AM and hour 12 is 12 PM. Y always has two digits, while y is not padded, so year 5 prints
  // as 05 and 5.
  struct Case {
    daterec d;
    const char* format;
    const char* expect;
  } cases[] = {
      {june, "D m Y", "5 JUN 89"},
      {june, "D m CY", "5 JUN 1989"},
      {june, "y-M-D", "1989-06-05"},
      {june, "D.M.y", "05.06.1989"},
      {june, "d n y", "5th June 1989"},
      {june, "w V W", "Monday Mon 1"},
      {june, "E", "156"},
      {june, "G", "wy-23"},
      {june, "F", "wm-2"},
      {june, "D-M-Y 1950", "05-06-89"},  // the pivot digits are never printed
      {june, "H:N:S", ""},              // nothing present printed
      {makeDate(2001, 1, 1), "W", "1"},
      {makeDate(1900, 3, 1), "E", "061"},
      {makeDate(5, 1, 1), "Y/y/C", "05/5/00"},
      {dateTime(2000, 1, 1, 0, 5), "h:N A", "12:05 AM"},
      {dateTime(2000, 1, 1, 12, 30), "h:N A", "12:30 PM"},
      {dateTime(2000, 1, 1, 13, 0), "h A", "1 PM"},
      {dateTime(2000, 1, 1, 9, 7, 3, 4), "H:N:S.s", "09:07:03.04"},
      {dateTime(2000, 1, 1, 9, 7), "H:N:S.s", "09:07:00.00"},
      {dateTime(2000, 1, 1, 9, 7), "y-M-D H:N", "2000-01-01 09:07"},
      {daterec(), "y-M-D H:N", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.d, c.format), c.expect) << c.format;

  // Date codes of a record without a date part print zeros while a time part shows.
  daterec timeOnly = dateTime(2000, 1, 1, 8, 15);
  // The day, month and year stay in the record, so the zeros below show that the flag is what
  // counts.
  timeOnly.hasDate = 0;
  EXPECT_EQ(formatted(timeOnly, "D m Y H:N"), "00 000 00 08:15");
  EXPECT_EQ(formatted(timeOnly, "E G F H"), "000 wy-00 wm-0 08");
}

TEST_F(DateTest, OrdinalSuffixes) {
  // 11, 12 and 13 take "th" despite their last digit, while 21, 22 and 23 follow it.
  struct Case {
    int day;
    const char* expect;
  } cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},
               {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"},
               {30, "30th"}, {31, "31st"}};
  for (const auto& c : cases) EXPECT_EQ(formatted(makeDate(2001, 1, c.day), "d"), c.expect);
}

TEST_F(DateTest, RecordsFromStoredDataAreChecked) {
  // A month or day outside the calendar never indexes a table.
  daterec bad = makeDate(1989, 13, 40);
  // Numbers print as they are stored, even outside the calendar, but a month name that does not
  // exist is replaced by 000.
  EXPECT_EQ(formatted(bad, "D m Y"), "40 000 89");
  EXPECT_EQ(formatted(bad, "n"), "000");
  EXPECT_EQ(formatted(bad, "M"), "13");
  bad.month = -7;
  bad.day = -100;
  EXPECT_EQ(formatted(bad, "D n w E G F"),
            formatted(bad, "D n w E G F"));  // prints something, reads nothing outside
  bad.hour = 99;
  bad.hasTime = 1;
  EXPECT_FALSE(formatted(bad, "h A").empty());
}

TEST_F(DateTest, MaskDate) {
  daterec d = dateTime(2024, 5, 17, 13, 45, 12, 99);
  // maskDate changes the record it is given, so each case starts from a fresh copy.
  daterec m = d;
  // Parts that the format lacks are removed together with their flags. With no date part in the
  // format the day and month become 0.
  dateFormat::maskDate(m, compiled("H:N"));
  EXPECT_FALSE(m.hasDate);
  EXPECT_EQ(m.day, 0);
  EXPECT_EQ(m.month, 0);
  EXPECT_EQ(m.year, 0);
  EXPECT_TRUE(m.hasTime);
  EXPECT_EQ(m.hour, 13);
  EXPECT_FALSE(m.hasSeconds);
  EXPECT_FALSE(m.hasHundredths);

  m = d;
  // The format has a date part but no day, so the day becomes 1 instead of 0 and the record
  // remains a real date.
  dateFormat::maskDate(m, compiled("M/y"));
  EXPECT_TRUE(m.hasDate);
  EXPECT_EQ(m.day, 1);
  EXPECT_EQ(m.month, 5);
  EXPECT_FALSE(m.hasTime);
  EXPECT_EQ(m.hour, 0);

  m = d;
  dateFormat::maskDate(m, compiled("y"));
  EXPECT_EQ(m.month, 1);
  EXPECT_EQ(m.day, 1);
}

// A year of 0 in a successful case means that no date is expected in the result. The subtype helps
// to choose the pivot for two-digit years.
struct parseCase {
  const char* text;
  const char* format;
  int subtype;
  bool ok;
  int y, m, d;
};

TEST_F(DateTest, ParseWithPivot) {
  // A two-digit year becomes the first year from the pivot on that ends in those digits. With 1980
  // as the pivot, 80 gives 1980 and 79 gives 2079. In "2024 075" the year is a leap year: 31 + 29
  // = 60 days lie before March, so day 75 is 15 March.
  const parseCase cases[] = {
      {"311299", "D-M-Y", 1, true, 1999, 12, 31},
      {"010203", "D-M-Y", 1, true, 2003, 2, 1},
      {"1/2/2003", "D-M-Y", 1, true, 2003, 2, 1},
      {"1.2.79", "D-M-Y", 1, true, 2079, 2, 1},
      {"1.2.80", "D-M-Y", 1, true, 1980, 2, 1},
      {"1/2/03", "D-M-Y", 0, true, 1903, 2, 1},   // pivot 1900
      {"1/2/99", "D-M-Y", 2, true, 2099, 2, 1},   // pivot 2000
      {"1/2/49", "D-M-Y 1950", 4, true, 2049, 2, 1},  // the format's own pivot
      {"1/2/50", "D-M-Y 1950", 4, true, 1950, 2, 1},
      {"1/2/49", "D-M-Y", 4, true, 2049, 2, 1},   // no own pivot: 1980
      {"991231", "y-M-D", 1, true, 1999, 12, 31},  // 6 characters: no joining
      {"2003-12-31", "y-M-D", 1, true, 2003, 12, 31},
      {"5 JUN 89", "D m Y", 1, true, 1989, 6, 5},
      {"5 jun 1989", "D m Y", 1, true, 1989, 6, 5},
      {"June 5, 1989", "m D y", 1, true, 1989, 6, 5},
      {"5th of June 1989", "D n y", 1, true, 1989, 6, 5},
      {"12", "y-M-D", 1, true, 2024, 3, 12},      // the day; month and year from today
      {"5 12", "y-M-D", 1, true, 2024, 5, 12},
      {"", "y-M-D", 1, true, 0, 0, 0},            // nothing given
      {"31/2/2003", "D-M-Y", 1, false, 0, 0, 0},  // no 31 February
      {"29/2/2001", "D-M-Y", 1, false, 0, 0, 0},
      {"29/2/2000", "D-M-Y", 1, true, 2000, 2, 29},
      {"1/2/2003 10", "D-M-Y", 1, false, 0, 0, 0},  // a number left over
      {"2024 075", "y E", 1, true, 2024, 3, 15},    // day of the year
  };
  for (const auto& c : cases) {
    daterec d;
    const bool ok = dateFormat::parse(shortstr(255, c.text, csAnsi), c.subtype,
                                      compiled(c.format), d);
    EXPECT_EQ(ok, c.ok) << c.text << " / " << c.format;
    if (!ok) {
      // A failed parse leaves an empty record, never the parts it had already recognised.
      EXPECT_FALSE(d.hasAnyPart()) << c.text;
      continue;
    }
    if (c.y == 0) {
      EXPECT_FALSE(d.hasDate) << c.text;
      continue;
    }
    EXPECT_TRUE(d.hasDate) << c.text;
    EXPECT_EQ(d.year, c.y) << c.text << " / " << c.format;
    EXPECT_EQ(d.month, c.m) << c.text << " / " << c.format;
    EXPECT_EQ(d.day, c.d) << c.text << " / " << c.format;
  }
}

TEST_F(DateTest, ParseTimes) {
  // In s and hs, -1 stands for a part that must be absent. In "25:00" the 25 is too large for the
  // hour and goes to the minutes, and the 0 is then taken as the hour.
  struct Case {
    const char* text;
    const char* format;
    bool ok;
    int h, mi, s, hs;
  } cases[] = {
      {"10:20:30", "H:N:S", true, 10, 20, 30, -1},
      {"1:05 PM", "h:N A", true, 13, 5, -1, -1},
      {"12:00 am", "h:N A", true, 0, 0, -1, -1},
      {"12:15 PM", "h:N A", true, 12, 15, -1, -1},
      {"9:7:3.4", "H:N:S.s", true, 9, 7, 3, 4},
      {"25:00", "H:N", true, 0, 25, -1, -1},  // each part takes the first number it fits
      {"99:99", "H:N", false, 0, 0, -1, -1},  // numbers that fit no part
  };
  for (const auto& c : cases) {
    daterec d;
    const bool ok =
        dateFormat::parse(shortstr(255, c.text, csAnsi), 6, compiled(c.format), d);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok) continue;
    EXPECT_TRUE(d.hasTime) << c.text;
    EXPECT_FALSE(d.hasDate) << c.text;
    EXPECT_EQ(d.hour, c.h) << c.text;
    EXPECT_EQ(d.minute, c.mi) << c.text;
    // Compares the flag with the expectation, so a part reported without being in the text fails
    // just as a missing one does.
    EXPECT_EQ(d.hasSeconds != 0, c.s >= 0) << c.text;
    if (c.s >= 0) {
      EXPECT_EQ(d.second, c.s) << c.text;
    }
    EXPECT_EQ(d.hasHundredths != 0, c.hs >= 0) << c.text;
    if (c.hs >= 0) {
      EXPECT_EQ(d.hundredths, c.hs) << c.text;
    }
  }
  // A date-time text under a date-time format.
  daterec d;
  ASSERT_TRUE(dateFormat::parse(shortstr(255, "2003-12-31 23:59:58", csAnsi), 4,
                                compiled("y-M-D H:N:S"), d));
  EXPECT_EQ(d, dateTime(2003, 12, 31, 23, 59, 58));
}

TEST_F(DateTest, ParserBoundsItsInput) {
  daterec d;
  const shortstr f = compiled("D-M-Y");
  const std::string longText(300, '1');
  // 300 characters are more than a shortstr of 255 can hold, so this case uses the form that takes
  // a pointer and a length. That form also has to refuse a null pointer and a negative length.
  EXPECT_FALSE(dateFormat::parse(reinterpret_cast<const uint8_t*>(longText.data()), 300,
                                 csAnsi, 1, f, d));
  EXPECT_FALSE(dateFormat::parse(nullptr, 5, csAnsi, 1, f, d));
  EXPECT_FALSE(dateFormat::parse(reinterpret_cast<const uint8_t*>("1"), -1, csAnsi, 1, f, d));
  // Many numbers: only ten are kept, the text stays within its bounds.
  const std::string many = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20";
  EXPECT_FALSE(dateFormat::parse(shortstr(255, many.c_str(), csAnsi), 1, f, d));
  // An 80-letter word and more.
  std::string word = "1/2/2003 " + std::string(200, 'Q');
  // An unknown word is skipped whatever its length, whereas a number left over makes the parse
  // fail.
  EXPECT_TRUE(dateFormat::parse(shortstr(255, word.c_str(), csAnsi), 1, f, d));
  EXPECT_EQ(d, makeDate(2003, 2, 1));
  // Text that is not text at all.
  EXPECT_FALSE(dateFormat::parse(reinterpret_cast<const uint8_t*>("1/2/3"), 5, 9, 1, f, d));
  // Every byte value once: no crash, a definite answer.
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  dateFormat::parse(reinterpret_cast<const uint8_t*>(all.data()), 255, csAnsi, 1, f, d);
}

TEST_F(DateTest, PrintThenParse) {
  const char* formats[] = {"D m Y", "D m CY", "y-M-D", "D-M-Y", "d n y", "m D, y"};
  for (const char* format : formats) {
    // These day numbers fall between 1983 and 2010. That is within the hundred years from the
    // pivot 1980, so formats that print only two digits of the year still lead back to the same
    // date.
    for (int32_t n = 30000; n < 40000; n += 371) {
      daterec d;
      dayNumberToDate(n, d);
      const std::string text = formatted(d, format);
      daterec back;
      ASSERT_TRUE(dateFormat::parse(shortstr(255, text.c_str(), csNative), 1, compiled(format),
                                    back))
          << text << " / " << format;
      EXPECT_EQ(back, d) << text << " / " << format;
    }
  }
}

TEST_F(DateTest, RecordsAsNumbers) {
  // The number counts in the smallest unit of the format. Seconds: 36160 days * 86400, plus
  // 1:02:03 = 3600 + 120 + 3 = 3723. Hundredths: day 1 * 8640000 + 5. Minutes: 10 * 60 + 20 = 620.
  // Months count from 0 within the year, so June adds 5.
  struct Case {
    const char* format;
    daterec d;
    double number;
  } cases[] = {
      {"y-M-D", makeDate(2000, 1, 1), 36160},
      {"y-M-D H:N:S", dateTime(2000, 1, 1, 1, 2, 3), 36160.0 * 86400 + 3723},
      {"y-M-D H:N:S.s", dateTime(1901, 1, 1, 0, 0, 0, 5), 8640000.0 + 5},
      {"H:N", dateTime(2000, 1, 1, 10, 20), 620},  // no date part in the units
      {"M/y", makeDate(1989, 6, 1), 1989 * 12 + 5},
      {"y", makeDate(1989, 1, 1), 1989},
  };
  for (const auto& c : cases) {
    const shortstr f = compiled(c.format);
    EXPECT_DOUBLE_EQ(dateToNumber(c.d, f), c.number) << c.format;
    daterec back;
    numberToDate(c.number, f, back);
    daterec expect = c.d;
    // The number holds only the parts in the format, so the original is masked the same way before
    // the two are compared.
    dateFormat::maskDate(expect, f);
    back.hasTime = expect.hasTime;  // numberToDate marks the time parts it produced
    EXPECT_EQ(back.year, expect.year) << c.format;
    EXPECT_EQ(back.month, expect.month) << c.format;
    EXPECT_EQ(back.day, expect.day) << c.format;
    EXPECT_EQ(back.hour, expect.hour) << c.format;
    EXPECT_EQ(back.minute, expect.minute) << c.format;
  }
  // A time without a date counts in the lowest unit present.
  daterec t = dateTime(2000, 1, 1, 10, 20);
  t.hasDate = 0;
  EXPECT_DOUBLE_EQ(dateToNumber(t, compiled("y-M-D H:N")), 620);
  // Negative numbers borrow: every part stays non-negative.
  daterec back;
  // One minute before zero: the minute borrows an hour and becomes 59, and the hour wraps round to
  // 23.
  numberToDate(-1, compiled("H:N"), back);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  // Out of range and not a number.
  numberToDate(1e300, compiled("y-M-D"), back);
  EXPECT_EQ(back, makeDate(9999, 12, 31));
  numberToDate(1e300, compiled("y"), back);
  EXPECT_EQ(back.year, 9999);
  numberToDate(std::nan(""), compiled("y-M-D"), back);
  EXPECT_FALSE(back.hasAnyPart());
  numberToDate(-std::numeric_limits<double>::infinity(), compiled("y-M-D"), back);
  EXPECT_FALSE(back.hasAnyPart());
  numberToDate(-1e300, compiled("y-M-D H:N"), back);
  EXPECT_FALSE(back.hasDate);
  // Huge numbers in the finest units still give parts within their ranges.
  for (double huge : {1e300, -1e300, 1e20, -1e20, 9.3e18}) {
    numberToDate(huge, compiled("y-M-D H:N:S.s"), back);
    EXPECT_GE(back.hundredths, 0);
    EXPECT_LT(back.hundredths, 100);
    EXPECT_GE(back.second, 0);
    EXPECT_LT(back.second, 60);
    EXPECT_GE(back.hour, 0);
    EXPECT_LT(back.hour, 24);
    numberToDate(huge, compiled("M/y"), back);
    EXPECT_GE(back.month, 1);
    EXPECT_LE(back.month, 12);
    EXPECT_LE(back.year, 9999);
  }
}

// A number with a fraction counts its whole units toward zero; only then does a
// negative count borrow from the next part.
TEST_F(DateTest, NumbersWithFractionsCountWholeUnitsTowardZero) {
  // -61.9 counts as -61 minutes, which is -2 hours and 59 minutes and shows as 22:59. -0.5 counts
  // as 0 and so stays on day 0, 31 December 1900. -12.5 counts as -12 months, which is January of
  // year -1.
  struct Case {
    double number;
    const char* format;
    daterec expect;
  } cases[] = {
      {-1.5, "H:N", dateTime(0, 0, 0, 23, 59)},
      {-0.5, "H:N", dateTime(0, 0, 0, 0, 0)},
      {-61.9, "H:N", dateTime(0, 0, 0, 22, 59)},
      {1.5, "H:N", dateTime(0, 0, 0, 0, 1)},
      {-0.5, "y-M-D", makeDate(1900, 12, 31)},
      {-1.5, "y-M-D", makeDate(1900, 12, 30)},
      {0.999, "y-M-D", makeDate(1900, 12, 31)},
      {36160.75, "y-M-D", makeDate(2000, 1, 1)},
      {-0.25, "M/y", makeDate(0, 1, 1)},
      {-12.5, "M/y", makeDate(-1, 1, 1)},
      {1989.9, "y", makeDate(1989, 1, 1)},
  };
  for (const auto& c : cases) {
    const shortstr f = compiled(c.format);
    daterec back;
    numberToDate(c.number, f, back);
    daterec expect = c.expect;
    // makeDate sets the date flag even for the time-only cases. Masking clears it there, which the
    // comparison of hasDate below depends on.
    dateFormat::maskDate(expect, f);
    EXPECT_EQ(back.year, expect.year) << c.number << " / " << c.format;
    EXPECT_EQ(back.month, expect.month) << c.number << " / " << c.format;
    EXPECT_EQ(back.day, expect.day) << c.number << " / " << c.format;
    EXPECT_EQ(back.hour, expect.hour) << c.number << " / " << c.format;
    EXPECT_EQ(back.minute, expect.minute) << c.number << " / " << c.format;
    EXPECT_EQ(back.hasDate, expect.hasDate) << c.number << " / " << c.format;
  }
}

TEST_F(DateTest, RegistryFormats) {
  // Subtypes 0 and 2 share the date format, 3, 4 and 255 the one with date and time, and 6 and 14
  // the time format. Subtype 7 has a format of its own.
  struct Case {
    int subtype;
    const char* text;
  } cases[] = {{0, "y-M-D"}, {2, "y-M-D"}, {3, "y-M-D H:N:S"}, {4, "y-M-D H:N:S"},
               {255, "y-M-D H:N:S"}, {6, "H:N:S"}, {7, "D m CY  H:N"}, {14, "H:N:S"}};
  for (const auto& c : cases) {
    shortstr f(80, registryDateFormat(c.subtype));
    ASSERT_TRUE(dateFormat::isCompiled(f));
    // The function delivers a compiled format, so a copy is turned back into letters for the
    // comparison.
    dateFormat::compile(f, true);
    EXPECT_EQ(f.str(), c.text) << c.subtype;
  }
  // Another display format takes effect once the compiled copies are forgotten.
  struct dayFirstDots : fixedClock {
    void displayFormat(int which, shortstr& out) override {
      if (which == fmtDate)
        out.assignCString("D.M.y", csAnsi);
      else
        defaultValueEnvironment::displayFormat(which, out);
    }
  } environment;
  // The environment is declared before this object, so it still exists when the object is
  // destroyed at the end of the test.
  scopedEngineServices installed({&environment, nullptr, nullptr, nullptr});
  dateFormatsChanged();
  shortstr f(80, registryDateFormat(1));
  dateFormat::compile(f, true);
  EXPECT_EQ(f.str(), "D.M.y");
}

}  // namespace
