// Conversion of one engine value into a C buffer; see cconvert.h.
#include "odbc/driver/cconvert.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/strutil.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/sqltypes.h"

namespace {

constexpr std::int32_t numericSize = 19;   // sizeof(SQL_NUMERIC_STRUCT)
constexpr std::int32_t dateSize = 6;       // sizeof(SQL_DATE_STRUCT), SQL_TIME_STRUCT
constexpr std::int32_t timestampSize = 16;  // sizeof(SQL_TIMESTAMP_STRUCT)
constexpr std::int32_t intervalSize = 26;   // sizeof(SQL_INTERVAL_STRUCT) as laid out by the Windows headers
constexpr int maxNumericDigits = 38;        // what the 128-bit magnitude holds
constexpr int numericPositive = 1;          // SQL_NUMERIC_STRUCT sign: 1 positive, 0 negative
constexpr int roundTripDigits = 17;         // significant digits that give any double back
constexpr int textCapacity = 255;

static_assert(sizeof(SQL_NUMERIC_STRUCT) == numericSize);
static_assert(sizeof(SQL_DATE_STRUCT) == dateSize && sizeof(SQL_TIME_STRUCT) == dateSize);
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == timestampSize);

constexpr cTypeEntry table[] = {
    {SQL_C_CHAR, "SQL_C_CHAR", cKind::text, 0, 0},
    {SQL_C_WCHAR, "SQL_C_WCHAR", cKind::wideText, 0, 0},
    {SQL_C_BINARY, "SQL_C_BINARY", cKind::binary, 0, 0},
    {SQL_C_NUMERIC, "SQL_C_NUMERIC", cKind::numeric, numericSize, 0},
    {SQL_C_LONG, "SQL_C_LONG", cKind::signedInt, 4, 32},
    {SQL_C_SLONG, "SQL_C_SLONG", cKind::signedInt, 4, 32},
    {SQL_C_ULONG, "SQL_C_ULONG", cKind::unsignedInt, 4, 32},
    {SQL_C_SHORT, "SQL_C_SHORT", cKind::signedInt, 2, 16},
    {SQL_C_SSHORT, "SQL_C_SSHORT", cKind::signedInt, 2, 16},
    {SQL_C_USHORT, "SQL_C_USHORT", cKind::unsignedInt, 2, 16},
    {SQL_C_TINYINT, "SQL_C_TINYINT", cKind::signedInt, 1, 8},
    {SQL_C_STINYINT, "SQL_C_STINYINT", cKind::signedInt, 1, 8},
    {SQL_C_UTINYINT, "SQL_C_UTINYINT", cKind::unsignedInt, 1, 8},
    {SQL_C_SBIGINT, "SQL_C_SBIGINT", cKind::signedInt, 8, 64},
    {SQL_C_UBIGINT, "SQL_C_UBIGINT", cKind::unsignedInt, 8, 64},
    {SQL_C_BIT, "SQL_C_BIT", cKind::bit, 1, 0},
    {SQL_C_FLOAT, "SQL_C_FLOAT", cKind::floating, 4, 32},
    {SQL_C_DOUBLE, "SQL_C_DOUBLE", cKind::floating, 8, 64},
    {SQL_C_DATE, "SQL_C_DATE", cKind::date, dateSize, 0},
    {SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE", cKind::date, dateSize, 0},
    {SQL_C_TIME, "SQL_C_TIME", cKind::time, dateSize, 0},
    {SQL_C_TYPE_TIME, "SQL_C_TYPE_TIME", cKind::time, dateSize, 0},
    {SQL_C_TIMESTAMP, "SQL_C_TIMESTAMP", cKind::timestamp, timestampSize, 0},
    {SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", cKind::timestamp, timestampSize, 0},
    {SQL_C_INTERVAL_YEAR, "SQL_C_INTERVAL_YEAR", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_MONTH, "SQL_C_INTERVAL_MONTH", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_DAY, "SQL_C_INTERVAL_DAY", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_HOUR, "SQL_C_INTERVAL_HOUR", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_MINUTE, "SQL_C_INTERVAL_MINUTE", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_SECOND, "SQL_C_INTERVAL_SECOND", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, "SQL_C_INTERVAL_YEAR_TO_MONTH", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_DAY_TO_HOUR, "SQL_C_INTERVAL_DAY_TO_HOUR", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, "SQL_C_INTERVAL_DAY_TO_MINUTE", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_DAY_TO_SECOND, "SQL_C_INTERVAL_DAY_TO_SECOND", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, "SQL_C_INTERVAL_HOUR_TO_MINUTE", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, "SQL_C_INTERVAL_HOUR_TO_SECOND", cKind::interval, intervalSize, 0},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, "SQL_C_INTERVAL_MINUTE_TO_SECOND", cKind::interval, intervalSize, 0},
};

// ---- text forms --------------------------------------------------------------------

// A double in the fewest significant digits that read back as the same double.
std::string shortestNumber(double v) {
  std::array<char, 64> b{};
  for (int digits = 15; digits <= roundTripDigits; ++digits) {
    std::snprintf(b.data(), b.size(), "%.*g", digits, v);
    if (std::strtod(b.data(), nullptr) == v) break;
  }
  return b.data();
}

// Whole numbers below this in magnitude print as their digits in either form.
constexpr double wholeDigitsLimit = 1e15;

// Places below 1 that a number of fixed places is shown with; floating numbers have
// none fixed.
bool fixedPlaces(int decimals) { return decimals != floatingDecimals; }

// A number's text: fixed places as they are, floating numbers without exponent
// where that stays short (what clients' number parsers all read).
std::string numberText(double v, int decimals) {
  std::array<char, 400> b{};
  if (!std::isfinite(v)) return shortestNumber(v);
  if (v == 0) v = 0;  // -0 (0 times a negative number) is 0
  // A whole number of fewer than 16 digits without fixed places below 1: both forms
  // below print its digits alone (the floating one needs no exponent below 10^15 and
  // reads back exactly), so they are written straight, as every integer column
  // fetched as text passes here.
  if ((decimals == 0 || !fixedPlaces(decimals)) && std::fabs(v) < wholeDigitsLimit &&
      std::trunc(v) == v) {
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(),
                                       static_cast<std::int64_t>(v));
    return std::string(digits.data(), written.ptr);
  }
  if (fixedPlaces(decimals)) {
    std::snprintf(b.data(), b.size(), "%.*f", decimals, v);
    std::string text = b.data();
    // A small negative number rounded to nothing is 0, not "-0.00".
    if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
  }
  return shortestNumber(v);
}

// n (0..99, clamped) as two digits at out; written by hand, as every date fetched as
// text passes here.
char* twoDigits(int n, char* out) {
  const int v = std::clamp(n, 0, 99);
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

// The longest text of a date (dateChars).
constexpr std::size_t longestDateText = sizeof "YYYY-MM-DD hh:mm:ss" - 1;

// "YYYY-MM-DD", "hh:mm:ss" or both with a space between, written at buf (room for
// longestDateText); the number of characters. A date column of a big result is
// converted for every row.
std::size_t dateChars(const daterec& d, char* buf) {
  char* p = buf;
  if (d.hasDate) {
    const int year = std::clamp<int>(d.year, 0, 9999);
    p = twoDigits(year / 100, p);
    p = twoDigits(year % 100, p);
    *p++ = '-';
    p = twoDigits(d.month, p);
    *p++ = '-';
    p = twoDigits(d.day, p);
  }
  if (d.hasTime) {
    if (p != buf) *p++ = ' ';
    p = twoDigits(d.hour, p);
    *p++ = ':';
    p = twoDigits(d.minute, p);
    *p++ = ':';
    p = twoDigits(d.hasSeconds ? d.second : 0, p);
  }
  return static_cast<std::size_t>(p - buf);
}

std::string dateText(const daterec& d) {
  char buf[longestDateText];
  return std::string(buf, dateChars(d, buf));
}

// A date value's text written at buf (room for longestDateText); nothing for any other
// value or a date that does not read as one.
std::optional<std::string_view> dateValueChars(fval& value, char* buf) {
  if (value.type() != ftDate) return std::nullopt;
  daterec d;
  bool ok = false;
  value.getDate(d, noSubtype, ok);
  if (!ok) return std::nullopt;
  return std::string_view(buf, dateChars(d, buf));
}

// The value's text in Windows ANSI.
std::string ansiText(fval& value) {
  bool ok = false;
  switch (value.type()) {
    case ftChar: {
      const std::uint8_t* data = nullptr;
      std::int32_t length = 0;
      value.getChars(csAnsi, data, length);
      return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(length, 0)));
    }
    case ftInteger:
    case ftSequence:
    case ftItemCode:
    case ftNumber: {
      double v = 0;
      int decimals = 0;
      value.getNumber(v, decimals, ok);
      if (ok) return numberText(v, decimals);
      break;
    }
    case ftBoolean: {
      const std::int16_t state = value.getBoolean(ok);
      return state == boolTrue ? "1" : "0";
    }
    case ftDate: {
      daterec d;
      value.getDate(d, noSubtype, ok);
      if (ok) return dateText(d);
      break;
    }
    default:
      break;
  }
  shortstr text(textCapacity);
  value.toText(text);
  (void)text.convertCharset(csAnsi);
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.length()));
}

// Whether every byte is ASCII. The text sets map the codes below 128 to themselves,
// so such bytes read the same in Windows ANSI, UTF-8 and the engine's sets.
bool plainAscii(std::string_view text) {
  // Eight bytes at a time (every fetched text cell is tested): a byte of 0x80 or more
  // sets the top bit of its byte in the or of the words.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t bits = 0;
  for (; n >= sizeof bits; p += sizeof bits, n -= sizeof bits) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    bits |= word;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
  return (bits & 0x8080808080808080u) == 0;
}

// A character value's bytes when every one is ASCII (they need no conversion into
// Windows ANSI); nullopt for any other value.
std::optional<std::string_view> asciiChars(fval& value) {
  if (value.type() != ftChar || !charsetIsText(value.charset())) return std::nullopt;
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  value.charData(data, length);
  if (length <= 0 || data == nullptr) return std::string_view();
  const std::string_view text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  if (!plainAscii(text)) return std::nullopt;
  return text;
}

// ---- the kinds ---------------------------------------------------------------------

convertOutcome fail(convertStatus s) { return convertOutcome{s, 0, 0}; }

// Bytes `data` from `skip` on into a buffer of bufferLength bytes, with a terminator
// of `unit` bytes when unit > 0.
convertOutcome copyPiece(std::string_view data, std::int64_t skip, void* target, std::int64_t bufferLength,
                         std::size_t unit) {
  if (bufferLength < static_cast<std::int64_t>(unit)) return fail(convertStatus::badBufferLength);
  const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(skip, 0, static_cast<std::int64_t>(data.size())));
  const std::size_t rest = data.size() - from;
  const auto capacity = static_cast<std::size_t>(bufferLength);
  // Whole units only, leaving room for the terminator.
  const std::size_t room = unit == 0 ? capacity : (capacity / unit - 1) * unit;
  const std::size_t copied = std::min(rest, room);
  auto* out = static_cast<char*>(target);
  if (copied > 0) std::memcpy(out, data.data() + from, copied);
  if (unit > 0) std::memset(out + copied, 0, unit);
  return convertOutcome{copied < rest ? convertStatus::truncated : convertStatus::success,
                        static_cast<std::int64_t>(rest), static_cast<std::int64_t>(copied)};
}

// Text bytes as the client's wide text from `skip` on into a buffer of bufferLength
// bytes, terminated by a NUL unit: each byte taken into Windows ANSI through
// `toAnsi` (a byte map; null when the bytes are Windows ANSI already), then one
// UTF-16 unit (ansiWideUnits). What copyPiece gives for the UTF-16LE text of those
// bytes, written straight into the buffer without building the text first.
convertOutcome widePiece(std::string_view bytes, const std::uint8_t* toAnsi, std::int64_t skip, void* target,
                         std::int64_t bufferLength) {
  constexpr std::size_t unit = 2;
  if (bufferLength < static_cast<std::int64_t>(unit)) return fail(convertStatus::badBufferLength);
  const std::size_t size = bytes.size() * unit;
  const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(skip, 0, static_cast<std::int64_t>(size)));
  const std::size_t rest = size - from;
  const std::size_t room = (static_cast<std::size_t>(bufferLength) / unit - 1) * unit;
  const std::size_t copied = std::min(rest, room);
  const std::array<std::uint16_t, 256>& units = ansiWideUnits();
  auto* out = static_cast<unsigned char*>(target);
  const std::size_t end = from + copied;
  for (std::size_t i = from; i < end;) {
    const auto byte = static_cast<unsigned char>(bytes[i / unit]);
    const std::uint16_t u = units[toAnsi != nullptr ? toAnsi[byte] : byte];
    if (i % unit == 0 && i + 1 < end) {
      out[0] = static_cast<unsigned char>(u & 0xFFU);
      out[1] = static_cast<unsigned char>(u >> 8);
      out += unit;
      i += unit;
    } else {
      // A piece that starts or ends inside a unit: the one byte of it.
      *out++ = static_cast<unsigned char>(i % unit == 0 ? (u & 0xFFU) : (u >> 8));
      ++i;
    }
  }
  out[0] = 0;
  out[1] = 0;
  return convertOutcome{copied < rest ? convertStatus::truncated : convertStatus::success,
                        static_cast<std::int64_t>(rest), static_cast<std::int64_t>(copied)};
}

// The value as the client's wide text: its Windows ANSI text widened. A character
// value's bytes are taken into Windows ANSI byte by byte as getChars(csAnsi) would
// convert them (the engine's set through its table when the table is in use; the
// other text sets are Windows ANSI byte for byte, and bytes of no text set stay as
// they are), the value unchanged; a date's text is written in place; other values
// go through their text.
convertOutcome wideText(fval& value, std::int64_t skip, void* target, std::int64_t bufferLength) {
  if (value.type() == ftChar) {
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    value.charData(data, length);
    if (data == nullptr || length <= 0) return widePiece(std::string_view(), nullptr, skip, target, bufferLength);
    const charConvTable& nativeToAnsi = nativeToAnsiTable();
    const std::uint8_t* toAnsi = value.charset() == csNative && nativeToAnsi.enabled ? nativeToAnsi.map : nullptr;
    return widePiece(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)), toAnsi,
                     skip, target, bufferLength);
  }
  char text[longestDateText];
  if (const std::optional<std::string_view> date = dateValueChars(value, text)) {
    return widePiece(*date, nullptr, skip, target, bufferLength);
  }
  return widePiece(ansiText(value), nullptr, skip, target, bufferLength);
}

std::string binaryBytes(fval& value) {
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  if (value.type() == ftChar)
    value.getChars(csAnsi, data, length);
  else
    value.charData(data, length);
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

template <typename T>
void put(void* target, T v) {
  std::memcpy(target, &v, sizeof v);
}

// An integer into the client's integer type: exact, as the number below would be.
convertOutcome integerToInteger(std::int64_t n, const cTypeEntry& e, void* target) {
  const int bits = std::clamp(e.bits, 8, 64);
  if (e.kind == cKind::signedInt) {
    if (bits < 64) {
      const std::int64_t half = std::int64_t{1} << (bits - 1);
      if (n < -half || n >= half) return fail(convertStatus::outOfRange);
    }
    switch (bits) {
      case 8: put(target, static_cast<std::int8_t>(n)); break;
      case 16: put(target, static_cast<std::int16_t>(n)); break;
      case 32: put(target, static_cast<std::int32_t>(n)); break;
      default: put(target, n); break;
    }
  } else {
    if (n < 0 || (bits < 64 && n >= (std::int64_t{1} << bits))) return fail(convertStatus::outOfRange);
    const auto u = static_cast<std::uint64_t>(n);
    switch (bits) {
      case 8: put(target, static_cast<std::uint8_t>(u)); break;
      case 16: put(target, static_cast<std::uint16_t>(u)); break;
      case 32: put(target, static_cast<std::uint32_t>(u)); break;
      default: put(target, u); break;
    }
  }
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

convertOutcome toInteger(fval& value, const cTypeEntry& e, void* target) {
  // An integer value is its own number (getNumber reads it so, exactly): no double.
  if (value.type() == ftInteger || value.type() == ftSequence)
    return integerToInteger(value.getInteger(), e, target);
  double v = 0;
  int decimals = 0;
  bool ok = false;
  value.getNumber(v, decimals, ok);
  if (!ok || std::isnan(v)) return fail(convertStatus::notConvertible);
  const double r = std::round(v);  // halves away from zero
  // 2^(bits-1) and 2^bits, exact in a double (bits is 8 to 64).
  const double half = static_cast<double>(std::uint64_t{1} << std::clamp(e.bits - 1, 0, 63));
  const double whole = 2.0 * half;
  if (e.kind == cKind::signedInt) {
    if (r < -half || r >= half) return fail(convertStatus::outOfRange);
    const auto n = static_cast<std::int64_t>(r);
    switch (e.bits) {
      case 8: put(target, static_cast<std::int8_t>(n)); break;
      case 16: put(target, static_cast<std::int16_t>(n)); break;
      case 32: put(target, static_cast<std::int32_t>(n)); break;
      default: put(target, n); break;
    }
  } else {
    if (r < 0 || r >= whole) return fail(convertStatus::outOfRange);
    const auto n = static_cast<std::uint64_t>(r);
    switch (e.bits) {
      case 8: put(target, static_cast<std::uint8_t>(n)); break;
      case 16: put(target, static_cast<std::uint16_t>(n)); break;
      case 32: put(target, static_cast<std::uint32_t>(n)); break;
      default: put(target, n); break;
    }
  }
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

bool numericValue(fval& value) {
  return value.type() == ftNumber || value.type() == ftInteger || value.type() == ftSequence ||
         value.type() == ftItemCode;
}

convertOutcome toBit(fval& value, const cTypeEntry& e, void* target) {
  bool ok = false;
  std::uint8_t bit = 0;
  if (numericValue(value)) {
    double v = 0;
    int decimals = 0;
    value.getNumber(v, decimals, ok);
    if (!ok || std::isnan(v)) return fail(convertStatus::notConvertible);
    if (v < 0 || v >= 2) return fail(convertStatus::outOfRange);
    bit = v >= 1 ? 1 : 0;
  } else {
    const std::int16_t state = value.getBoolean(ok);
    if (!ok) return fail(convertStatus::notConvertible);
    bit = state == boolTrue ? 1 : 0;
  }
  put(target, bit);
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

convertOutcome toFloating(fval& value, const cTypeEntry& e, void* target) {
  double v = 0;
  int decimals = 0;
  bool ok = false;
  value.getNumber(v, decimals, ok);
  if (!ok) return fail(convertStatus::notConvertible);
  v = roundedToPlaces(v, decimals);
  if (e.bits == 32) {
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return fail(convertStatus::outOfRange);
    put(target, static_cast<float>(v));
  } else {
    put(target, v);
  }
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

// The places a number keeps: its fixed places, or for a floating number as many as
// its shortest exact form shows.
int numericScale(double v, int decimals) {
  if (fixedPlaces(decimals)) return std::clamp(decimals, 0, maxNumericDigits);
  const std::string text = shortestNumber(v);
  const std::size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
  const std::size_t point = mantissa.find('.');
  const int fraction = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  return std::clamp(fraction - exponent, 0, maxNumericDigits);
}

convertOutcome toNumeric(fval& value, const cTypeEntry& e, void* target) {
  double v = 0;
  int decimals = 0;
  bool ok = false;
  value.getNumber(v, decimals, ok);
  if (!ok || std::isnan(v)) return fail(convertStatus::notConvertible);
  if (!std::isfinite(v)) return fail(convertStatus::outOfRange);
  const int scale = numericScale(v, decimals);
  std::array<char, 400> b{};
  const int n = std::snprintf(b.data(), b.size(), "%.*f", scale, v);
  if (n <= 0 || static_cast<std::size_t>(n) >= b.size()) return fail(convertStatus::outOfRange);
  unsigned __int128 magnitude = 0;
  int digits = 0;
  for (int i = 0; i < n; ++i) {
    const char c = b[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') continue;
    if (digits == 0 && c == '0') continue;  // leading zeros
    if (++digits > maxNumericDigits) return fail(convertStatus::outOfRange);
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  }
  SQL_NUMERIC_STRUCT out{};
  out.precision = static_cast<SQLCHAR>(std::clamp(std::max(digits, scale), 1, maxNumericDigits));
  out.scale = static_cast<SQLSCHAR>(scale);
  out.sign = static_cast<SQLCHAR>(magnitude != 0 && b[0] == '-' ? 0 : numericPositive);
  for (std::size_t i = 0; i < sizeof out.val; ++i) {
    out.val[i] = static_cast<SQLCHAR>(magnitude & 0xFFU);
    magnitude >>= 8;
  }
  std::memcpy(target, &out, sizeof out);
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

bool blankText(fval& value) {
  const std::string text = ansiText(value);
  return text.find_first_not_of(" \t") == std::string::npos;
}

SQLUSMALLINT part(int v) { return static_cast<SQLUSMALLINT>(std::max(v, 0)); }

convertOutcome toDateTime(fval& value, const cTypeEntry& e, void* target) {
  daterec d;
  bool ok = false;
  value.getDate(d, noSubtype, ok);
  if (!ok) return fail(convertStatus::notConvertible);
  // The engine reads a text without a date in it as an empty date; only a blank
  // text is one.
  if (value.type() == ftChar && !d.hasAnyPart() && !blankText(value)) return fail(convertStatus::notConvertible);
  if (!isRealDateTime(d)) return fail(convertStatus::invalidDateTime);
  const SQLUSMALLINT second = part(d.hasSeconds ? d.second : 0);
  switch (e.kind) {
    case cKind::date: {
      SQL_DATE_STRUCT v{};
      if (d.hasDate) v = SQL_DATE_STRUCT{d.year, part(d.month), part(d.day)};
      put(target, v);
      break;
    }
    case cKind::time: {
      SQL_TIME_STRUCT v{};
      if (d.hasTime) v = SQL_TIME_STRUCT{part(d.hour), part(d.minute), second};
      put(target, v);
      break;
    }
    default: {
      SQL_TIMESTAMP_STRUCT v{};
      if (d.hasDate) {
        v.year = d.year;
        v.month = part(d.month);
        v.day = part(d.day);
      }
      if (d.hasTime) {
        v.hour = part(d.hour);
        v.minute = part(d.minute);
        v.second = second;
      }
      put(target, v);
      break;
    }
  }
  return convertOutcome{convertStatus::success, e.elementSize, 0};
}

}  // namespace

std::span<const cTypeEntry> cTypeTable() noexcept { return table; }

namespace {

// The table's entries by code: every C type code lies in -128..127; the place in the
// table plus 1, 0 for none. Every cell of a fetched row asks for its entry.
constexpr int codeBias = 128;
using cTypePlaces = std::array<std::uint8_t, 2 * codeBias>;
constexpr cTypePlaces placesOf() {
  cTypePlaces places{};
  for (std::size_t i = 0; i < std::size(table); ++i)
    places[static_cast<std::size_t>(table[i].code + codeBias)] = static_cast<std::uint8_t>(i + 1);
  return places;
}
constexpr cTypePlaces places = placesOf();
static_assert(std::size(table) < 255, "the places fit a byte");

}  // namespace

const cTypeEntry* findCType(std::int16_t code) noexcept {
  if (code < -codeBias || code >= codeBias) return nullptr;
  const std::uint8_t place = places[static_cast<std::size_t>(code + codeBias)];
  return place == 0 ? nullptr : &table[place - 1];
}

std::int16_t defaultCType(std::int32_t type, std::uint8_t subtype, std::int32_t length, bool odbc2) noexcept {
  if (type == engineType::character) return SQL_C_CHAR;
  return sqlTypeOf(type, subtype, length, true, odbc2);
}

std::string clientTextOf(fval& value) { return ansiToClient(ansiText(value)); }

bool isNotANumber(fval& value) {
  if (value.type() != ftNumber || value.isNull()) return false;
  double v = 0;
  int decimals = 0;
  bool ok = false;
  value.getNumber(v, decimals, ok);
  return ok && std::isnan(v);
}

bool isSqlNull(fval& value) {
  if (value.isNull()) return true;
  if (value.type() != ftDate) return false;
  daterec d;
  bool ok = false;
  value.getDate(d, noSubtype, ok);
  return ok && !d.hasAnyPart();
}

bool copyFittingAscii(fval& value, void* target, std::int64_t bufferLength, std::int64_t& length) {
  const std::optional<std::string_view> ascii = asciiChars(value);
  if (!ascii || static_cast<std::int64_t>(ascii->size()) >= bufferLength) return false;
  auto* out = static_cast<char*>(target);
  if (!ascii->empty()) std::memcpy(out, ascii->data(), ascii->size());
  out[ascii->size()] = '\0';
  length = static_cast<std::int64_t>(ascii->size());
  return true;
}

convertOutcome convertValue(fval& value, std::int16_t cType, void* target, std::int64_t bufferLength,
                            std::int64_t skip) {
  const cTypeEntry* e = findCType(cType);
  if (e == nullptr) return fail(convertStatus::unsupportedType);
  switch (e->kind) {
    case cKind::text: {
      // Text of plain ASCII reads the same in Windows ANSI and UTF-8: it is copied
      // from the value without building the client's text first.
      if (const std::optional<std::string_view> ascii = asciiChars(value)) {
        return copyPiece(*ascii, skip, target, bufferLength, 1);
      }
      // So does the text of a number or a date, which is all ASCII; a date's is
      // written in place.
      char text[longestDateText];
      if (const std::optional<std::string_view> date = dateValueChars(value, text)) {
        return copyPiece(*date, skip, target, bufferLength, 1);
      }
      std::string ansi = ansiText(value);
      if (plainAscii(ansi)) return copyPiece(ansi, skip, target, bufferLength, 1);
      return copyPiece(ansiToClient(ansi), skip, target, bufferLength, 1);
    }
    case cKind::wideText:
      return wideText(value, skip, target, bufferLength);
    case cKind::binary:
      return copyPiece(binaryBytes(value), skip, target, bufferLength, 0);
    case cKind::signedInt:
    case cKind::unsignedInt:
      return toInteger(value, *e, target);
    case cKind::bit:
      return toBit(value, *e, target);
    case cKind::floating:
      return toFloating(value, *e, target);
    case cKind::numeric:
      return toNumeric(value, *e, target);
    case cKind::date:
    case cKind::time:
    case cKind::timestamp:
      return toDateTime(value, *e, target);
    case cKind::interval:
      return fail(convertStatus::notConvertible);
  }
  return fail(convertStatus::unsupportedType);
}
