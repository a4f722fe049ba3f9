// The conversion of one value into every C type: a table of cases that names each
// C type of the driver's table at least once, with its range and truncation answers.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/fval.h"
#include "odbc/driver/cconvert.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/sqltypes.h"

namespace {

using maker = std::function<void(fval&)>;

maker integer(std::int32_t v) {
  return [v](fval& f) { f.setInteger(v); };
}
maker number(double v, int decimals) {
  return [v, decimals](fval& f) { f.setNumber(v, decimals); };
}
maker boolean(bool v) {
  return [v](fval& f) { f.setBoolean(v ? boolTrue : boolFalse); };
}
// Text in Windows ANSI.
maker text(std::string ansi) {
  return [ansi](fval& f) { f.setChars(csAnsi, ansi.data(), static_cast<std::int32_t>(ansi.size())); };
}
maker date(int y, int mo, int d, int h = -1, int mi = 0, int s = -1) {
  return [=](fval& f) {
    daterec r;
    r.year = static_cast<std::int16_t>(y);
    r.month = static_cast<std::int8_t>(mo);
    r.day = static_cast<std::int8_t>(d);
    r.hasDate = y != 0 ? 1 : 0;
    if (h >= 0) {
      r.hour = static_cast<std::int8_t>(h);
      r.minute = static_cast<std::int8_t>(mi);
      r.hasTime = 1;
      if (s >= 0) {
        r.second = static_cast<std::int8_t>(s);
        r.hasSeconds = 1;
      }
    }
    f.setDate(r);
  };
}

template <typename T>
std::string bytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string numericBytes(int precision, int scale, bool positive, std::uint64_t magnitude) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = static_cast<SQLCHAR>(precision);
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = positive ? 1 : 0;
  for (std::size_t i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>((magnitude >> (8 * i)) & 0xFF);
  return bytesOf(n);
}

struct Case {
  const char* what;
  maker value;
  std::int16_t cType;
  std::int64_t bufferLength;
  std::int64_t skip;
  convertStatus status;
  std::string bytes;  // the target's first bytes after a success or truncation
  std::int64_t length;
};

const char umlauts[] = "J\xE4ger \xDF";  // "Jäger ß" in Windows ANSI

const Case cases[] = {
    // Text in the client's set, NUL-terminated, cut with the full length.
    {"char text", text(umlauts), SQL_C_CHAR, 32, 0, convertStatus::success,
     std::string("J\xC3\xA4ger \xC3\x9F", 9) + '\0', 9},
    {"char cut", text(umlauts), SQL_C_CHAR, 4, 0, convertStatus::truncated, std::string("J\xC3\xA4\0", 4), 9},
    {"char next piece", text(umlauts), SQL_C_CHAR, 32, 3, convertStatus::success,
     std::string("ger \xC3\x9F", 6) + '\0', 6},
    {"char no room", text("x"), SQL_C_CHAR, 0, 0, convertStatus::badBufferLength, "", 0},
    {"char of integer", integer(-42), SQL_C_CHAR, 8, 0, convertStatus::success, std::string("-42\0", 4), 3},
    {"char of fixed places", number(2.5, 2), SQL_C_CHAR, 8, 0, convertStatus::success, std::string("2.50\0", 5), 4},
    {"char of floating", number(0.1, floatingDecimals), SQL_C_CHAR, 8, 0, convertStatus::success,
     std::string("0.1\0", 4), 3},
    {"char of -0", number(-0.0, floatingDecimals), SQL_C_CHAR, 8, 0, convertStatus::success, std::string("0\0", 2),
     1},
    {"char of a negative rounded to 0", number(-0.001, 2), SQL_C_CHAR, 8, 0, convertStatus::success,
     std::string("0.00\0", 5), 4},
    {"char of boolean", boolean(true), SQL_C_CHAR, 4, 0, convertStatus::success, std::string("1\0", 2), 1},
    {"char of date", date(2026, 5, 6), SQL_C_CHAR, 16, 0, convertStatus::success, std::string("2026-05-06\0", 11), 10},
    {"char of timestamp", date(2026, 5, 6, 7, 8, 9), SQL_C_CHAR, 32, 0, convertStatus::success,
     std::string("2026-05-06 07:08:09\0", 20), 19},
    {"char of time", date(0, 0, 0, 23, 59), SQL_C_CHAR, 16, 0, convertStatus::success, std::string("23:59:00\0", 9), 8},
    {"char of date cut", date(2026, 5, 6), SQL_C_CHAR, 5, 0, convertStatus::truncated, std::string("2026\0", 5), 10},
    {"char of date's rest", date(2026, 5, 6), SQL_C_CHAR, 16, 4, convertStatus::success, std::string("-05-06\0", 7), 6},
    {"char of date, no room", date(2026, 5, 6), SQL_C_CHAR, 0, 0, convertStatus::badBufferLength, "", 0},
    // UTF-16LE text: whole units, a terminating NUL unit.
    {"wide text", text("\xE4" "b"), SQL_C_WCHAR, 16, 0, convertStatus::success, std::string("\xE4\0b\0\0\0", 6), 4},
    {"wide cut", text("abc"), SQL_C_WCHAR, 5, 0, convertStatus::truncated, std::string("a\0\0\0", 4), 6},
    {"wide euro", text("\x80"), SQL_C_WCHAR, 4, 0, convertStatus::success, std::string("\xAC\x20\0\0", 4), 2},
    {"wide no room", text("a"), SQL_C_WCHAR, 1, 0, convertStatus::badBufferLength, "", 0},
    // Bytes, no terminator.
    {"binary of text", text("abc"), SQL_C_BINARY, 3, 0, convertStatus::success, "abc", 3},
    {"binary cut", text("abcd"), SQL_C_BINARY, 2, 0, convertStatus::truncated, "ab", 4},
    {"binary rest", text("abcd"), SQL_C_BINARY, 8, 2, convertStatus::success, "cd", 2},
    // Integers of every size and sign; beyond the range is 22003, never a wrap.
    {"long", integer(70000), SQL_C_LONG, 0, 0, convertStatus::success, bytesOf(std::int32_t{70000}), 4},
    {"slong negative", integer(-5), SQL_C_SLONG, 0, 0, convertStatus::success, bytesOf(std::int32_t{-5}), 4},
    {"slong rounds half away", number(-2.5, 1), SQL_C_SLONG, 0, 0, convertStatus::success, bytesOf(std::int32_t{-3}), 4},
    {"slong too large", number(3e9, floatingDecimals), SQL_C_SLONG, 0, 0, convertStatus::outOfRange, "", 0},
    {"ulong", number(3e9, 0), SQL_C_ULONG, 0, 0, convertStatus::success, bytesOf(std::uint32_t{3000000000U}), 4},
    {"ulong negative", integer(-1), SQL_C_ULONG, 0, 0, convertStatus::outOfRange, "", 0},
    {"short", integer(-32768), SQL_C_SHORT, 0, 0, convertStatus::success, bytesOf(std::int16_t{-32768}), 2},
    {"short of 70000", integer(70000), SQL_C_SHORT, 0, 0, convertStatus::outOfRange, "", 0},
    {"sshort", integer(32767), SQL_C_SSHORT, 0, 0, convertStatus::success, bytesOf(std::int16_t{32767}), 2},
    {"ushort", integer(65535), SQL_C_USHORT, 0, 0, convertStatus::success, bytesOf(std::uint16_t{65535}), 2},
    {"ushort of 65536", integer(65536), SQL_C_USHORT, 0, 0, convertStatus::outOfRange, "", 0},
    {"tinyint", integer(-128), SQL_C_TINYINT, 0, 0, convertStatus::success, bytesOf(std::int8_t{-128}), 1},
    {"stinyint of 128", integer(128), SQL_C_STINYINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"utinyint", integer(255), SQL_C_UTINYINT, 0, 0, convertStatus::success, bytesOf(std::uint8_t{255}), 1},
    {"utinyint of 256", integer(256), SQL_C_UTINYINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"sbigint", number(-1e15, 0), SQL_C_SBIGINT, 0, 0, convertStatus::success,
     bytesOf(std::int64_t{-1000000000000000}), 8},
    {"sbigint too large", number(1e19, floatingDecimals), SQL_C_SBIGINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"ubigint", number(1e19, floatingDecimals), SQL_C_UBIGINT, 0, 0, convertStatus::success,
     bytesOf(std::uint64_t{10000000000000000000ULL}), 8},
    {"ubigint negative", integer(-1), SQL_C_UBIGINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"sbigint of the lowest integer", integer(-2147483647 - 1), SQL_C_SBIGINT, 0, 0, convertStatus::success,
     bytesOf(std::int64_t{-2147483648LL}), 8},
    {"ubigint of the highest integer", integer(2147483647), SQL_C_UBIGINT, 0, 0, convertStatus::success,
     bytesOf(std::uint64_t{2147483647}), 8},
    {"ulong of the highest integer", integer(2147483647), SQL_C_ULONG, 0, 0, convertStatus::success,
     bytesOf(std::uint32_t{2147483647}), 4},
    {"slong of the lowest integer", integer(-2147483647 - 1), SQL_C_SLONG, 0, 0, convertStatus::success,
     bytesOf(std::int32_t{-2147483647 - 1}), 4},
    {"stinyint of -129", integer(-129), SQL_C_STINYINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"utinyint negative", integer(-1), SQL_C_UTINYINT, 0, 0, convertStatus::outOfRange, "", 0},
    {"sshort of -32769", integer(-32769), SQL_C_SSHORT, 0, 0, convertStatus::outOfRange, "", 0},
    {"integer of text", text(" 12 "), SQL_C_SLONG, 0, 0, convertStatus::success, bytesOf(std::int32_t{12}), 4},
    {"integer of a name", text("Otto"), SQL_C_SLONG, 0, 0, convertStatus::notConvertible, "", 0},
    {"integer of boolean", boolean(true), SQL_C_SLONG, 0, 0, convertStatus::success, bytesOf(std::int32_t{1}), 4},
    // Bit: booleans, and numbers 0 and 1.
    {"bit true", boolean(true), SQL_C_BIT, 0, 0, convertStatus::success, bytesOf(std::uint8_t{1}), 1},
    {"bit false", boolean(false), SQL_C_BIT, 0, 0, convertStatus::success, bytesOf(std::uint8_t{0}), 1},
    {"bit of 1", integer(1), SQL_C_BIT, 0, 0, convertStatus::success, bytesOf(std::uint8_t{1}), 1},
    {"bit of 2", integer(2), SQL_C_BIT, 0, 0, convertStatus::outOfRange, "", 0},
    {"bit of a name", text("Otto"), SQL_C_BIT, 0, 0, convertStatus::notConvertible, "", 0},
    // Floating types: fixed places rounded to them, floating numbers as they are.
    {"double of 2 places", number(2.345, 2), SQL_C_DOUBLE, 0, 0, convertStatus::success, bytesOf(2.35), 8},
    {"double floating", number(2.345, floatingDecimals), SQL_C_DOUBLE, 0, 0, convertStatus::success,
     bytesOf(2.345), 8},
    {"double of integer", integer(7), SQL_C_DOUBLE, 0, 0, convertStatus::success, bytesOf(7.0), 8},
    {"double of a name", text("Otto"), SQL_C_DOUBLE, 0, 0, convertStatus::notConvertible, "", 0},
    {"float", number(0.5, floatingDecimals), SQL_C_FLOAT, 0, 0, convertStatus::success, bytesOf(0.5f), 4},
    {"float too large", number(1e300, floatingDecimals), SQL_C_FLOAT, 0, 0, convertStatus::outOfRange, "", 0},
    // Numeric: scale = the value's places.
    {"numeric of places", number(-12.345, 3), SQL_C_NUMERIC, 0, 0, convertStatus::success,
     numericBytes(5, 3, false, 12345), 19},
    {"numeric of integer", integer(255), SQL_C_NUMERIC, 0, 0, convertStatus::success, numericBytes(3, 0, true, 255), 19},
    {"numeric floating", number(0.25, floatingDecimals), SQL_C_NUMERIC, 0, 0, convertStatus::success,
     numericBytes(2, 2, true, 25), 19},
    {"numeric zero", number(0, 2), SQL_C_NUMERIC, 0, 0, convertStatus::success, numericBytes(2, 2, true, 0), 19},
    {"numeric too many digits", number(1e40, floatingDecimals), SQL_C_NUMERIC, 0, 0, convertStatus::outOfRange, "", 0},
    {"numeric of a name", text("Otto"), SQL_C_NUMERIC, 0, 0, convertStatus::notConvertible, "", 0},
    // Dates and times; the parts a value lacks are zeros.
    {"date", date(2015, 4, 12), SQL_C_TYPE_DATE, 0, 0, convertStatus::success,
     bytesOf(SQL_DATE_STRUCT{2015, 4, 12}), 6},
    {"odbc 2 date", date(2015, 4, 12, 10, 30), SQL_C_DATE, 0, 0, convertStatus::success,
     bytesOf(SQL_DATE_STRUCT{2015, 4, 12}), 6},
    {"time", date(2015, 4, 12, 10, 30, 5), SQL_C_TYPE_TIME, 0, 0, convertStatus::success,
     bytesOf(SQL_TIME_STRUCT{10, 30, 5}), 6},
    {"time of a date", date(2015, 4, 12), SQL_C_TIME, 0, 0, convertStatus::success, bytesOf(SQL_TIME_STRUCT{0, 0, 0}),
     6},
    {"timestamp", date(2015, 4, 12, 10, 30), SQL_C_TYPE_TIMESTAMP, 0, 0, convertStatus::success,
     bytesOf(SQL_TIMESTAMP_STRUCT{2015, 4, 12, 10, 30, 0, 0}), 16},
    {"odbc 2 timestamp of a date", date(2015, 4, 12), SQL_C_TIMESTAMP, 0, 0, convertStatus::success,
     bytesOf(SQL_TIMESTAMP_STRUCT{2015, 4, 12, 0, 0, 0, 0}), 16},
    {"date of text", text("2026-05-06"), SQL_C_TYPE_DATE, 0, 0, convertStatus::success,
     bytesOf(SQL_DATE_STRUCT{2026, 5, 6}), 6},
    {"date of a blank text", text(" "), SQL_C_TYPE_DATE, 0, 0, convertStatus::success,
     bytesOf(SQL_DATE_STRUCT{0, 0, 0}), 6},
    {"date of a name", text("Otto"), SQL_C_TYPE_DATE, 0, 0, convertStatus::notConvertible, "", 0},
    // A stored day or time that does not exist (a file written by other means) is
    // refused, never handed over as a struct the client cannot take; 29 February
    // of a leap year is a day.
    {"date of 30 February", date(2026, 2, 30), SQL_C_TYPE_DATE, 0, 0, convertStatus::invalidDateTime, "", 0},
    {"odbc 2 date of 31 April", date(2026, 4, 31), SQL_C_DATE, 0, 0, convertStatus::invalidDateTime, "", 0},
    {"timestamp of 29 February of a common year", date(2026, 2, 29, 8, 15), SQL_C_TYPE_TIMESTAMP, 0, 0,
     convertStatus::invalidDateTime, "", 0},
    {"date of month 13", date(2026, 13, 1), SQL_C_TYPE_DATE, 0, 0, convertStatus::invalidDateTime, "", 0},
    {"time of hour 24", date(0, 0, 0, 24, 0), SQL_C_TYPE_TIME, 0, 0, convertStatus::invalidDateTime, "", 0},
    {"timestamp of minute 60", date(2026, 3, 1, 8, 60), SQL_C_TYPE_TIMESTAMP, 0, 0, convertStatus::invalidDateTime,
     "", 0},
    {"date of 29 February of a leap year", date(2024, 2, 29), SQL_C_TYPE_DATE, 0, 0, convertStatus::success,
     bytesOf(SQL_DATE_STRUCT{2024, 2, 29}), 6},
    // Intervals are known and never converted; other codes are refused.
    {"interval year", integer(1), SQL_C_INTERVAL_YEAR, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval month", integer(1), SQL_C_INTERVAL_MONTH, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval day", integer(1), SQL_C_INTERVAL_DAY, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval hour", integer(1), SQL_C_INTERVAL_HOUR, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval minute", integer(1), SQL_C_INTERVAL_MINUTE, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval second", integer(1), SQL_C_INTERVAL_SECOND, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval year to month", integer(1), SQL_C_INTERVAL_YEAR_TO_MONTH, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval day to hour", integer(1), SQL_C_INTERVAL_DAY_TO_HOUR, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval day to minute", integer(1), SQL_C_INTERVAL_DAY_TO_MINUTE, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval day to second", integer(1), SQL_C_INTERVAL_DAY_TO_SECOND, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval hour to minute", integer(1), SQL_C_INTERVAL_HOUR_TO_MINUTE, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval hour to second", integer(1), SQL_C_INTERVAL_HOUR_TO_SECOND, 0, 0, convertStatus::notConvertible, "", 0},
    {"interval minute to second", integer(1), SQL_C_INTERVAL_MINUTE_TO_SECOND, 0, 0, convertStatus::notConvertible,
     "", 0},
    {"guid", integer(1), SQL_C_GUID, 0, 0, convertStatus::unsupportedType, "", 0},
    {"default unresolved", integer(1), SQL_C_DEFAULT, 0, 0, convertStatus::unsupportedType, "", 0},
};

TEST(CConvert, EveryCaseOfTheTable) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fval value;
    c.value(value);
    constexpr std::size_t canary = 0x5A;
    std::array<unsigned char, 64> target{};
    target.fill(canary);
    const convertOutcome out = convertValue(value, c.cType, target.data(), c.bufferLength, c.skip);
    EXPECT_EQ(static_cast<int>(out.status), static_cast<int>(c.status));
    if (c.status == convertStatus::success || c.status == convertStatus::truncated) {
      EXPECT_EQ(out.length, c.length);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.data()), c.bytes.size()), c.bytes);
    } else {
      // Nothing is written on failure.
      for (unsigned char b : target) ASSERT_EQ(b, canary);
    }
  }
}

// A whole number is written as its digits without the formatted output; its text
// equals what the formatted forms give (fixed places: "%.*f" without a sign on a
// zero; floating: the fewest of 15..17 significant digits that read back), for whole
// numbers on both sides of the digits' limit and for numbers that are not whole.
TEST(CConvert, WholeNumbersReadAsTheFormattedText) {
  const auto fixedForm = [](double v, int decimals) {
    std::array<char, 400> b{};
    std::snprintf(b.data(), b.size(), "%.*f", decimals, v == 0 ? 0.0 : v);
    std::string t = b.data();
    if (t.front() == '-' && t.find_first_not_of("0.", 1) == std::string::npos) t.erase(0, 1);
    return t;
  };
  const auto floatingForm = [](double v) {
    std::array<char, 64> b{};
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(b.data(), b.size(), "%.*g", digits, v == 0 ? 0.0 : v);
      if (std::strtod(b.data(), nullptr) == v) break;
    }
    return std::string(b.data());
  };
  const double values[] = {0.0, -0.0, 1, -1, 7, 10, 99999, -2147483648.0, 2147483647.0,
                           123456789012345.0, 999999999999999.0, -999999999999999.0, 1e15, -1e15,
                           1e15 + 2, 9007199254740992.0, -9007199254740992.0, 1e20, 1e300, 0.5,
                           -0.5, 2.5, -0.4, 1.25, 123456.000001, 1e-300};
  for (const double v : values) {
    SCOPED_TRACE(v);
    struct Form {
      maker value;
      std::string expected;
    };
    std::vector<Form> forms = {{number(v, 0), fixedForm(v, 0)},
                               {number(v, 2), fixedForm(v, 2)},
                               {number(v, floatingDecimals), floatingForm(v)}};
    if (v == std::trunc(v) && std::fabs(v) <= 2147483647.0)
      forms.push_back({integer(static_cast<std::int32_t>(v)), fixedForm(v, 0)});
    for (const Form& f : forms) {
      fval value;
      f.value(value);
      std::array<char, 400> target{};
      const convertOutcome out =
          convertValue(value, SQL_C_CHAR, target.data(), static_cast<std::int64_t>(target.size()), 0);
      ASSERT_EQ(static_cast<int>(out.status), static_cast<int>(convertStatus::success));
      EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(out.length)), f.expected);
    }
  }
}

TEST(CConvert, TheCasesNameEveryCTypeOfTheTable) {
  std::set<std::int16_t> named;
  for (const Case& c : cases) named.insert(c.cType);
  for (const cTypeEntry& e : cTypeTable()) {
    EXPECT_TRUE(named.count(e.code)) << e.name;
    EXPECT_EQ(findCType(e.code), &e) << e.name;
  }
  EXPECT_EQ(findCType(SQL_C_DEFAULT), nullptr);
  EXPECT_EQ(findCType(SQL_C_GUID), nullptr);
  EXPECT_EQ(findCType(SQL_ARD_TYPE), nullptr);
}

// Pieces of one text put together give the whole text; every piece but the last is
// a truncation whose length counts what is still to come.
TEST(CConvert, PiecesMakeTheWholeText) {
  for (const std::int16_t cType : {std::int16_t{SQL_C_CHAR}, std::int16_t{SQL_C_WCHAR}}) {
    SCOPED_TRACE(cType);
    fval value;
    const std::string ansi = "Gr\xFC\xDF" "e aus K\xF6ln und \x80";
    value.setChars(csAnsi, ansi.data(), static_cast<std::int32_t>(ansi.size()));
    const std::string whole = cType == SQL_C_CHAR ? ansiToClient(ansi) : utf8ToUtf16le(ansiToClient(ansi));
    std::string got;
    std::int64_t skip = 0;
    std::array<char, 7> piece{};
    for (int guard = 0; guard < 100; ++guard) {
      const convertOutcome out = convertValue(value, cType, piece.data(), static_cast<std::int64_t>(piece.size()), skip);
      ASSERT_TRUE(out.status == convertStatus::success || out.status == convertStatus::truncated);
      EXPECT_EQ(out.length, static_cast<std::int64_t>(whole.size()) - skip);
      got.append(piece.data(), static_cast<std::size_t>(out.written));
      skip += out.written;
      if (out.status == convertStatus::success) break;
    }
    EXPECT_EQ(got, whole);
  }
}

TEST(CConvert, DefaultTypesFollowTheTypeMap) {
  struct DefaultCase {
    std::int32_t type;
    std::uint8_t subtype;
    bool odbc2;
    std::int16_t expected;
  };
  const DefaultCase defaults[] = {
      {engineType::character, 0, false, SQL_C_CHAR},
      {engineType::integer, 0, false, SQL_C_SLONG},
      {engineType::number, floatingDecimals, false, SQL_C_DOUBLE},
      {engineType::boolean, 0, false, SQL_C_BIT},
      {engineType::dateTime, 1, false, SQL_C_TYPE_DATE},
      {engineType::dateTime, 1, true, SQL_C_DATE},
      {engineType::dateTime, 4, false, SQL_C_TYPE_TIMESTAMP},
      {engineType::shortInteger, 0, false, SQL_C_SSHORT},
      {engineType::binary, 0, false, SQL_C_BINARY},
  };
  for (const DefaultCase& d : defaults) {
    SCOPED_TRACE(d.expected);
    EXPECT_EQ(defaultCType(d.type, d.subtype, 0, d.odbc2), d.expected);
  }
}

// Every Windows ANSI byte becomes one UTF-16 unit in the client's wide text, the
// one the conversion through the client's set gives.
TEST(ClientText, EveryAnsiByteIsTheUnitOfTheGeneralConversion) {
  const std::array<std::uint16_t, 256>& units = ansiWideUnits();
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string wide = utf8ToUtf16le(ansiToClient(std::string(1, static_cast<char>(byte))));
    ASSERT_EQ(wide.size(), 2U);
    EXPECT_EQ(units[static_cast<std::size_t>(byte)],
              static_cast<std::uint16_t>(static_cast<unsigned char>(wide[0]) | (static_cast<unsigned char>(wide[1]) << 8)));
  }
  EXPECT_EQ(units[0xE4], 0x00E4);  // ä
  EXPECT_EQ(units[0x80], 0x20AC);  // the euro sign
  EXPECT_EQ(units[0x81], 0x0081);  // undefined in cp1252: the C1 control of that number
}

// SQL_C_WCHAR writes a value's text straight into the client's buffer. Every call,
// whole or in pieces of any buffer, at any start, must answer what the text built as
// a whole (the value's client text as UTF-16LE) and cut as a piece gives: the same
// bytes, terminator, status, length and count written.
TEST(CConvert, WideTextInPlaceIsTheWholeTextCutAsAPiece) {
  ASSERT_EQ(charsetLoadTables(), 0);  // the engine's own set differs from Windows ANSI
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  const std::string accented = "Gr\xFC\xDF" "e aus K\xF6ln, \xC4rger \x80 \x81";
  auto inSet = [](std::uint8_t set, std::string bytes) -> maker {
    return [set, bytes](fval& f) { f.setChars(set, bytes.data(), static_cast<std::int32_t>(bytes.size())); };
  };
  // A record's text, as a read-ahead holds it: borrowed from a string.
  shortstr borrowed(255, "Bad T\xF6lz", csNative);
  struct WideCase {
    const char* what;
    maker value;
  };
  const WideCase wideCases[] = {
      {"ANSI umlauts", text(accented)},
      {"native umlauts", inSet(csNative, accented)},
      {"neutral text", inSet(csNeutral, "12-34 abc")},
      {"every byte, ANSI", inSet(csAnsi, allBytes)},
      {"every byte, native", inSet(csNative, allBytes)},
      {"a NUL inside", inSet(csAnsi, std::string("a\0b", 3))},
      {"empty text", text("")},
      {"one character", text("\xE9")},
      {"long text", inSet(csNative, std::string(300, '\xF6') + "end")},
      {"borrowed string", [&](fval& f) { f.borrowString(borrowed, 0); }},
      {"integer", integer(-1234567)},
      {"number of places", number(-12.5, 2)},
      {"floating number", number(0.1, floatingDecimals)},
      {"boolean", boolean(true)},
      {"date", date(2026, 5, 6)},
      {"time", date(0, 0, 0, 8, 15, 30)},
      {"date and time", date(1999, 12, 31, 23, 59, 58)},
  };
  const std::int64_t buffers[] = {2, 3, 4, 5, 7, 8, 21, 64, 4096};
  for (const WideCase& c : wideCases) {
    SCOPED_TRACE(c.what);
    std::string whole;
    {
      fval general;
      c.value(general);
      ASSERT_FALSE(isSqlNull(general));
      whole = utf8ToUtf16le(clientTextOf(general));
    }
    for (const std::int64_t bufferLength : buffers) {
      SCOPED_TRACE(bufferLength);
      std::vector<std::int64_t> skips{0, 1, 3, static_cast<std::int64_t>(whole.size()) - 1,
                                      static_cast<std::int64_t>(whole.size()), static_cast<std::int64_t>(whole.size()) + 5};
      for (const std::int64_t skip : skips) {
        if (skip < 0) continue;
        SCOPED_TRACE(skip);
        fval value;
        c.value(value);
        std::vector<char> got(static_cast<std::size_t>(bufferLength) + 8, '\x55');
        std::vector<char> expected(got);
        const convertOutcome out = convertValue(value, SQL_C_WCHAR, got.data(), bufferLength, skip);
        // The piece of the whole text, as copyPiece cuts it.
        const auto from = static_cast<std::size_t>(std::min<std::int64_t>(skip, static_cast<std::int64_t>(whole.size())));
        const std::size_t rest = whole.size() - from;
        const auto room = static_cast<std::size_t>((bufferLength / 2 - 1) * 2);
        const std::size_t copied = std::min(rest, room);
        std::memcpy(expected.data(), whole.data() + from, copied);
        expected[copied] = 0;
        expected[copied + 1] = 0;
        EXPECT_EQ(out.status, copied < rest ? convertStatus::truncated : convertStatus::success);
        EXPECT_EQ(out.length, static_cast<std::int64_t>(rest));
        EXPECT_EQ(out.written, static_cast<std::int64_t>(copied));
        EXPECT_EQ(got, expected);
      }
      // Read in pieces from the start (a buffer with room for a unit besides the
      // terminator), the pieces make the whole text.
      if (bufferLength >= 4) {
        fval value;
        c.value(value);
        std::string pieces;
        std::int64_t skip = 0;
        std::vector<char> piece(static_cast<std::size_t>(bufferLength));
        for (int guard = 0; guard < 1000; ++guard) {
          const convertOutcome out = convertValue(value, SQL_C_WCHAR, piece.data(), bufferLength, skip);
          ASSERT_TRUE(out.status == convertStatus::success || out.status == convertStatus::truncated);
          pieces.append(piece.data(), static_cast<std::size_t>(out.written));
          skip += out.written;
          if (out.status == convertStatus::success) break;
        }
        EXPECT_EQ(pieces, whole);
      }
    }
    // No room for the terminator.
    for (const std::int64_t tooShort : {std::int64_t{0}, std::int64_t{1}}) {
      fval value;
      c.value(value);
      char one[4] = {'x', 'x', 'x', 'x'};
      EXPECT_EQ(convertValue(value, SQL_C_WCHAR, one, tooShort, 0).status, convertStatus::badBufferLength);
      EXPECT_EQ(one[0], 'x');
    }
  }
}

TEST(ClientText, Utf16OfEveryWidth) {
  EXPECT_EQ(utf8ToUtf16le("a\xC3\xA4\xE2\x82\xAC"), std::string("a\0\xE4\0\xAC\x20", 6));
  // Beyond the basic plane: a surrogate pair.
  EXPECT_EQ(utf8ToUtf16le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
  // Malformed: a lone continuation byte and a cut sequence become U+FFFD.
  EXPECT_EQ(utf8ToUtf16le("\x80" "a\xC3"), std::string("\xFD\xFF" "a\0\xFD\xFF", 6));
}

}  // namespace

TEST(CConvert, NullValuesAndEmptyDatesReachClientsAsNull) {
  struct NullCase {
    const char* what;
    maker make;  // null: a null value
    bool sqlNull;
  };
  const NullCase cases[] = {
      {"null", nullptr, true},
      {"empty date", date(0, 0, 0), true},
      {"date", date(2026, 5, 6), false},
      {"time only", date(0, 0, 0, 8, 15), false},
      {"empty text", text(""), false},
      {"zero", number(0, 0), false},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.what);
    fval v;
    if (c.make) {
      c.make(v);
    } else {
      v.setNull(ftDate, 1);
    }
    EXPECT_EQ(isSqlNull(v), c.sqlNull);
  }
}

// A fetch copies ASCII text that fits its character buffer without the general
// conversion (copyFittingAscii). Where it answers, it must write what convertValue
// writes; it must answer for every ASCII text that fits with its terminator, and
// leave everything else, a byte of 0x80 or more at any place of the text among
// them, to the conversion.
TEST(CConvert, FittingAsciiTextIsWhatTheConversionWrites) {
  ASSERT_EQ(charsetLoadTables(), 0);
  struct AsciiCase {
    std::string what;
    maker value;
    bool ascii;  // character text of ASCII bytes alone
    std::size_t length;
  };
  std::vector<AsciiCase> cases;
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>('a' + i));
    cases.push_back({"ascii " + std::to_string(n), text(plain), true, n});
    for (std::size_t at = 0; at < n; ++at) {
      for (const char high : {'\x80', '\xE4', '\xFF'}) {
        std::string mixed = plain;
        mixed[at] = high;
        cases.push_back({"byte " + std::to_string(static_cast<unsigned char>(high)) + " at " + std::to_string(at) +
                             " of " + std::to_string(n),
                         text(mixed), false, 0});
      }
    }
  }
  shortstr borrowed(255, "Bad Tolz", csNative);
  cases.push_back({"borrowed string", [&](fval& f) { f.borrowString(borrowed, 0); }, true, 8});
  cases.push_back({"a NUL inside", text(std::string("a\0b", 3)), true, 3});
  cases.push_back({"integer", integer(-1234567), false, 0});
  cases.push_back({"date", date(2026, 5, 6), false, 0});
  for (const AsciiCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::int64_t bufferLength : {std::int64_t{1}, std::int64_t{2}, std::int64_t{9}, std::int64_t{16},
                                            std::int64_t{21}, std::int64_t{22}, std::int64_t{64}}) {
      SCOPED_TRACE(bufferLength);
      fval fast, general;
      c.value(fast);
      c.value(general);
      std::vector<char> got(static_cast<std::size_t>(bufferLength) + 4, '\x55');
      std::vector<char> expected(got);
      std::int64_t length = -1;
      const bool answered = copyFittingAscii(fast, got.data(), bufferLength, length);
      EXPECT_EQ(answered, c.ascii && static_cast<std::int64_t>(c.length) < bufferLength);
      if (!answered) {
        EXPECT_EQ(got, expected);  // nothing written
        continue;
      }
      const convertOutcome out = convertValue(general, SQL_C_CHAR, expected.data(), bufferLength, 0);
      EXPECT_EQ(out.status, convertStatus::success);
      EXPECT_EQ(length, out.length);
      EXPECT_EQ(got, expected);
    }
  }
}
