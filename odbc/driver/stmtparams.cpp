// A statement's parameters and data at execution; see stmtparams.h and odbcstmt.h.
#include "odbc/driver/stmtparams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/base/datetime.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

// The C structures of dates and times, as ODBC lays them out.
struct cDate {
  std::int16_t year;
  std::uint16_t month;
  std::uint16_t day;
};
struct cTime {
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
};
// Six 16-bit fields take 12 bytes, which puts the 32-bit fraction on a 4-byte boundary, so the
// structure has no padding.
struct cTimestamp {
  std::int16_t year;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint32_t fraction;
};
// readAs copies exactly sizeof bytes from the application's buffer, so a padded structure would
// read past the caller's data or shift its fields: 3 * 2 = 6 and 6 * 2 + 4 = 16.
static_assert(sizeof(cDate) == 6 && sizeof(cTime) == 6 && sizeof(cTimestamp) == 16);

// Code, name, kind and byte width. The width picks the read in readCValue for integers and
// floating values; it is 0 where the size comes from the data length or from a structure. Plain
// SQL_C_TINYINT is unsigned here, so the byte 0xFF gives 255, while SQL_C_STINYINT gives -1. The
// array size has to match the rows: a larger one would add zero-filled entries that a search for
// code 0 would find.
constexpr std::array<paramCTypeEntry, 31> paramCTypes{{
    {1, "SQL_C_CHAR", paramCKind::text, 0},
    {-8, "SQL_C_WCHAR", paramCKind::wideText, 0},
    {-2, "SQL_C_BINARY", paramCKind::binary, 0},
    {4, "SQL_C_LONG", paramCKind::signedInt, 4},
    {-16, "SQL_C_SLONG", paramCKind::signedInt, 4},
    {-18, "SQL_C_ULONG", paramCKind::unsignedInt, 4},
    {5, "SQL_C_SHORT", paramCKind::signedInt, 2},
    {-15, "SQL_C_SSHORT", paramCKind::signedInt, 2},
    {-17, "SQL_C_USHORT", paramCKind::unsignedInt, 2},
    {-6, "SQL_C_TINYINT", paramCKind::unsignedInt, 1},
    {-28, "SQL_C_UTINYINT", paramCKind::unsignedInt, 1},
    {-26, "SQL_C_STINYINT", paramCKind::signedInt, 1},
    {-7, "SQL_C_BIT", paramCKind::bit, 1},
    {7, "SQL_C_FLOAT", paramCKind::floating, 4},
    {8, "SQL_C_DOUBLE", paramCKind::floating, 8},
    {9, "SQL_C_DATE", paramCKind::date, 0},
    {91, "SQL_C_TYPE_DATE", paramCKind::date, 0},
    {10, "SQL_C_TIME", paramCKind::time, 0},
    {92, "SQL_C_TYPE_TIME", paramCKind::time, 0},
    {11, "SQL_C_TIMESTAMP", paramCKind::timestamp, 0},
    {93, "SQL_C_TYPE_TIMESTAMP", paramCKind::timestamp, 0},
    {2, "SQL_C_NUMERIC", paramCKind::unsupported, 0},
    {-25, "SQL_C_SBIGINT", paramCKind::signedInt, 8},
    {-27, "SQL_C_UBIGINT", paramCKind::unsignedInt, 8},
    {101, "SQL_C_INTERVAL_YEAR", paramCKind::unsupported, 0},
    {102, "SQL_C_INTERVAL_MONTH", paramCKind::unsupported, 0},
    {103, "SQL_C_INTERVAL_DAY", paramCKind::unsupported, 0},
    {104, "SQL_C_INTERVAL_HOUR", paramCKind::unsupported, 0},
    {105, "SQL_C_INTERVAL_MINUTE", paramCKind::unsupported, 0},
    {106, "SQL_C_INTERVAL_SECOND", paramCKind::unsupported, 0},
    {113, "SQL_C_INTERVAL_MINUTE_TO_SECOND", paramCKind::unsupported, 0},
}};

constexpr std::int16_t sqlWChar = -8;          // SQL_WCHAR
constexpr std::int16_t sqlWVarChar = -9;       // SQL_WVARCHAR
constexpr std::int16_t sqlWLongVarChar = -10;  // SQL_WLONGVARCHAR

// The plain SQL type of a wide character type (clients that speak UTF-16 bind text
// parameters so); other types unchanged.
std::int16_t plainSqlType(std::int16_t code) noexcept {
  // bindParameter passes the SQL type through here before it types the IPD record, so the tests on
  // column size and precision need no wide cases.
  switch (code) {
    case sqlWChar: return sqlType::character;
    case sqlWVarChar: return sqlType::varchar;
    case sqlWLongVarChar: return sqlType::longVarChar;
    default: return code;
  }
}

// SQL types whose column size is the IPD record's length.
bool sizedByLength(std::int16_t code) noexcept {
  // For types outside this list bindParameter leaves the record's length alone; the double type
  // puts its column size into the precision instead.
  switch (code) {
    case sqlType::longVarChar:
    case sqlType::varBinary:
    case sqlType::longVarBinary:
    case sqlType::character:
    case sqlType::date:
    case sqlType::time:
    case sqlType::timestamp:
    case sqlType::varchar:
    case sqlType::typeDate:
    case sqlType::typeTime:
    case sqlType::typeTimestamp:
      return true;
    default:
      return false;
  }
}

// Covers the ODBC 2 codes and the ODBC 3 codes as two ranges, which relies on date, time and
// timestamp being consecutive in each.
bool isDateTimeType(std::int16_t code) noexcept {
  return (code >= sqlType::date && code <= sqlType::timestamp) ||
         (code >= sqlType::typeDate && code <= sqlType::typeTimestamp);
}

// Copies bytes instead of dereferencing, because an application's pointer need not be aligned for
// T. The pointer must not be null and must have sizeof(T) readable bytes.
template <class T>
T readAs(const void* data) noexcept {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Low byte of a 16-bit date or time field.
std::int8_t lowByte(std::uint16_t v) noexcept { return static_cast<std::int8_t>(v & 0xFFU); }

// The largest whole number an engine number (a double) holds exactly: 2^53.
constexpr std::int64_t exactWholeBits = 53;
// 9007199254740992. Above it neighbouring doubles are 2 apart, so 2^53 + 1 could not be told from
// 2^53.
constexpr std::int64_t exactWholeMax = std::int64_t{1} << exactWholeBits;
constexpr double exactWholeLimit = static_cast<double>(exactWholeMax);

// An integer value, or a number with no places beyond the 32-bit range.
void setWhole(fval& out, std::int64_t v) {
  // For example 2147483647 stays an integer, while an unsigned 4000000000 becomes a number with 0
  // places. The cast to double is exact for 32-bit input; 64-bit input has to pass setWhole64
  // first.
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    out.setInteger(static_cast<std::int32_t>(v));
  } else {
    out.setNumber(static_cast<double>(v), 0);
  }
}

// Whether a text value is a well-formed number beyond every number's range
// ("1E+400"): out of range rather than no number at all.
bool numberTextOverflows(fval& value) {
  if (value.type() != ftChar) return false;
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  std::uint8_t charset = 0;
  value.getText(data, length, charset);
  if (data == nullptr || length <= 0) return false;
  // strtod needs a terminated string, and getText gives a pointer with a length, so the text is
  // copied.
  const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  const auto digit = text.find_first_of("0123456789");
  // Demanding a digit and only number characters keeps out words that strtod reads by itself:
  // "inf" has no digit, and the "x" of a hexadecimal number is not in the set.
  if (digit == std::string::npos || text.find_first_not_of("0123456789+-.eE ") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must have been consumed and the result must be infinite. "1E+400" meets both;
  // "1-2" stops at the minus sign and counts as no number.
  return end == text.c_str() + text.size() && std::isinf(v);
}

// A 64-bit whole number: outOfRange beyond what a number holds exactly.
convertStatus setWhole64(fval& out, std::int64_t v) {
  // Both limits are included: 9007199254740992 and its negative pass, and one step further out is
  // refused.
  if (v > exactWholeMax || v < -exactWholeMax) return convertStatus::outOfRange;
  setWhole(out, v);
  return convertStatus::success;
}

}  // namespace

std::span<const paramCTypeEntry> paramCTypeTable() noexcept { return paramCTypes; }

// Returns null for a code that is not in the table; convertParameter reports that in the same way
// as a listed but unsupported type.
const paramCTypeEntry* findParamCType(std::int16_t code) noexcept {
  for (const paramCTypeEntry& e : paramCTypes) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// True for the kinds whose size varies. They are the ones that putData may deliver in several
// calls and whose buffer length bindParameter records. An unknown code gives false.
bool paramTakesPieces(std::int16_t cType) noexcept {
  const paramCTypeEntry* e = findParamCType(cType);
  return e != nullptr &&
         (e->kind == paramCKind::text || e->kind == paramCKind::wideText || e->kind == paramCKind::binary);
}

// Works out the byte count of a value. A limit of 0 or less means that the buffer size is unknown,
// and the search for the terminator is then unbounded. False means a negative length that has no
// meaning for the kind.
bool paramDataLength(paramCKind kind, const void* data, std::int64_t length, std::int64_t limit,
                     std::int64_t& out) noexcept {
  out = 0;
  switch (kind) {
    case paramCKind::text:
      if (length == paramLengthNts) {
        const char* p = static_cast<const char*>(data);
        // With a known buffer size an unterminated text ends at the limit, and the search does not
        // run past the buffer.
        out = static_cast<std::int64_t>(limit > 0 ? ::strnlen(p, static_cast<std::size_t>(limit)) : std::strlen(p));
        return true;
      }
      break;
    case paramCKind::wideText:
      if (length == paramLengthNts) {
        const auto* p = static_cast<const unsigned char*>(data);
        // Counts bytes in steps of one 16-bit unit, and both bytes must be zero to end the text,
        // since "A" is 41 00. Requiring n + 1 < limit keeps the whole unit inside the buffer: with
        // a limit of 5 the units at 0 and 2 are tested and the count stops at 4 at the latest.
        std::int64_t n = 0;
        while ((limit <= 0 || n + 1 < limit) && (p[n] != 0 || p[n + 1] != 0)) n += 2;
        out = n;
        return true;
      }
      break;
    case paramCKind::binary:
      break;
    default:
      // Fixed-size kinds take their size from the type, so the given length is ignored and out
      // stays 0.
      return true;
  }
  if (length < 0) return false;
  out = length;
  return true;
}

// Turns the C value into an engine value by its C type alone; fitting it to the parameter's SQL
// type is left to toEngineType. The length matters for text, wide text and binary only, and
// callers pass 0 for the rest.
convertStatus readCValue(const paramCTypeEntry& type, const void* data, std::int64_t length, fval& out) {
  // Has to come before the narrowing below, which would otherwise cut a large length to a wrong
  // 32-bit one.
  if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return convertStatus::badBufferLength;
  const auto n = static_cast<std::int32_t>(length);
  switch (type.kind) {
    case paramCKind::text: {
      const std::string ansi = clientToAnsi(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(n)));
      out.setChars(csAnsi, ansi.data(), static_cast<std::int32_t>(ansi.size()));
      return convertStatus::success;
    }
    case paramCKind::wideText: {
      // The wide text goes through UTF-8 so that clientToAnsi serves both text kinds. The result
      // can differ in length from the input, so its own size is stored and not n.
      const std::string ansi =
          clientToAnsi(utf16leToUtf8(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(n))));
      out.setChars(csAnsi, ansi.data(), static_cast<std::int32_t>(ansi.size()));
      return convertStatus::success;
    }
    case paramCKind::binary:
      // The bytes are stored under the ANSI character set without conversion, so zero bytes and
      // bytes above 127 arrive unchanged.
      out.setChars(csAnsi, data, n);
      return convertStatus::success;
    case paramCKind::signedInt:
      switch (type.bytes) {
        case 1: setWhole(out, readAs<std::int8_t>(data)); break;
        case 2: setWhole(out, readAs<std::int16_t>(data)); break;
        case 4: setWhole(out, readAs<std::int32_t>(data)); break;
        // Of the signed widths only eight bytes can fail, since smaller ones always fit a double
        // exactly.
        default: return setWhole64(out, readAs<std::int64_t>(data));
      }
      return convertStatus::success;
    case paramCKind::unsignedInt:
      switch (type.bytes) {
        case 1: setWhole(out, readAs<std::uint8_t>(data)); break;
        case 2: setWhole(out, readAs<std::uint16_t>(data)); break;
        case 4: setWhole(out, readAs<std::uint32_t>(data)); break;
        default: {
          const auto v = readAs<std::uint64_t>(data);
          // Tested before the cast, which would make large values negative: 2^64 - 1 would become
          // -1 and pass the range test in setWhole64.
          if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return convertStatus::outOfRange;
          }
          return setWhole64(out, static_cast<std::int64_t>(v));
        }
      }
      return convertStatus::success;

    case paramCKind::bit:
      out.setInteger(readAs<std::uint8_t>(data) != 0 ? 1 : 0);
      return convertStatus::success;
    case paramCKind::floating: {
      const double v = type.bytes == 4 ? static_cast<double>(readAs<float>(data)) : readAs<double>(data);
      // Infinity and NaN are refused as not convertible ("22018"), not as out of range.
      if (!std::isfinite(v)) return convertStatus::notConvertible;
      out.setNumber(v, floatingDecimals);
      return convertStatus::success;
    }
    case paramCKind::date: {
      const cDate c = readAs<cDate>(data);
      daterec d;
      d.year = c.year;
      d.month = lowByte(c.month);
      d.day = lowByte(c.day);
      if (!isCalendarDate(d.year, d.month, d.day)) return convertStatus::notConvertible;
      d.hasDate = 1;
      out.setDate(d);
      return convertStatus::success;
    }
    case paramCKind::time: {
      const cTime c = readAs<cTime>(data);
      daterec d;
      d.hour = lowByte(c.hour);
      d.minute = lowByte(c.minute);
      d.second = lowByte(c.second);
      // The engine's fields are signed bytes, so an hour of 200 is held as a negative number; the
      // casts back to unsigned let the check see 200 again and refuse it.
      if (!isClockTime(static_cast<std::uint8_t>(d.hour), static_cast<std::uint8_t>(d.minute),
                       static_cast<std::uint8_t>(d.second))) {
        return convertStatus::notConvertible;
      }
      d.hasTime = 1;
      d.hasSeconds = 1;
      // The timeOnly subtype and the flags mark a value without a date part, unlike a timestamp,
      // which sets hasDate as well.
      out.setDate(d, engineType::timeOnly);
      return convertStatus::success;
    }
    case paramCKind::timestamp: {
      const cTimestamp c = readAs<cTimestamp>(data);
      daterec d;
      d.year = c.year;
      d.month = lowByte(c.month);
      d.day = lowByte(c.day);
      d.hour = lowByte(c.hour);
      d.minute = lowByte(c.minute);
      d.second = lowByte(c.second);
      if (!isCalendarDate(d.year, d.month, d.day) ||
          !isClockTime(static_cast<std::uint8_t>(d.hour), static_cast<std::uint8_t>(d.minute),
                       static_cast<std::uint8_t>(d.second))) {
        return convertStatus::notConvertible;
      }
      d.hasDate = 1;
      d.hasTime = 1;
      d.hasSeconds = 1;
      out.setDate(d);
      return convertStatus::success;
    }
    case paramCKind::unsupported:
      return convertStatus::unsupportedType;
  }
  return convertStatus::unsupportedType;
}

// Second half of a conversion: fits a value from readCValue to the engine type of the parameter.
// Ranges are checked before convertTo, so that a number too large is reported as out of range and
// not as unconvertible.
convertStatus toEngineType(fval& value, std::int32_t type, std::uint8_t subtype) {
  if (value.isNull()) {
    // A NULL needs no range check and only takes on the target type.
    value.setNull(type, subtype);
    return convertStatus::success;
  }
  switch (type) {
    case engineType::integer:
    case engineType::sequence:
    case engineType::shortInteger:
    case engineType::number: {
      double v = 0;
      int places = 0;
      bool ok = false;
      value.getNumber(v, places, ok);
      // Tells two failures apart: "abc" is not convertible ("22018"), while "1E+400" is a number
      // out of range ("22003").
      if (!ok) return numberTextOverflows(value) ? convertStatus::outOfRange : convertStatus::notConvertible;
      if (!std::isfinite(v)) return convertStatus::outOfRange;
      // An integral number (SQL_BIGINT) holds whole numbers exactly up to 2^53.
      if (type == engineType::number && subtype == engineType::integralBit && std::abs(std::round(v)) > exactWholeLimit) {
        return convertStatus::outOfRange;
      }
      if (type != engineType::number) {
        // Starts with the 32-bit range and narrows it: a short integer gets -32768..32767, and an
        // integer or sequence whose subtype has the integral bit gets 0..255.
        double low = std::numeric_limits<std::int32_t>::min();
        double high = std::numeric_limits<std::int32_t>::max();
        if (type == engineType::shortInteger) {
          low = std::numeric_limits<std::int16_t>::min();
          high = std::numeric_limits<std::int16_t>::max();
        } else if (subtype != engineType::anySubtype && (subtype & engineType::integralBit) != 0) {
          low = 0;
          high = std::numeric_limits<std::uint8_t>::max();
        }
        // The rounded value is what must fit: for a short integer 32767.4 passes as 32767, while
        // 32767.5 rounds to 32768 and is refused.
        const double rounded = std::round(v);
        if (rounded < low || rounded > high) return convertStatus::outOfRange;
        // A short integer is held as an integer value of its range.
        if (type == engineType::shortInteger) {
          return value.convertTo(ftInteger, 0) ? convertStatus::success : convertStatus::notConvertible;
        }
      }
      break;
    }
    case engineType::boolean: {
      // Only asks whether the value can be read as a boolean; the conversion itself is done by
      // convertTo below.
      bool ok = false;
      (void)value.getBoolean(ok);
      if (!ok) return convertStatus::notConvertible;
      break;
    }
    default:
      break;
  }
  return value.convertTo(type, subtype) ? convertStatus::success : convertStatus::notConvertible;
}

stmtParameterSet::stmtParameterSet(int markers) : markers_(static_cast<std::size_t>(markers)) {}

// Empties the markers in place so that the set can serve another execution with the same number of
// parameters. Leftover pieces must go too, or they would end up in front of the next data.
void stmtParameterSet::reset() {
  for (marker& m : markers_) {
    m.type = ftEmpty;
    m.subtype = noSubtype;
    m.state = paramState::present;
    m.value->setTypeEmpty(ftEmpty, noSubtype);
    m.pieces.clear();
  }
}

// Takes a number counted from 1, while the markers are indexed from 0. A NULL is built from the
// marker's type and the stored value is ignored.
errnum stmtParameterSet::value(int n, fval& out) const {
  const marker& m = at(n - 1);
  if (m.state == paramState::null) {
    out.setNull(m.type, m.subtype);
    return 0;
  }
  out.assign(*m.value);
  // Gives out data of its own, because the marker's value is overwritten when the next execution
  // reuses the set.
  out.makeOwned();
  return 0;
}

// ---------------------------------------------------------------------------------
// The statement's side

odbcResult odbcStmt::bindParameter(std::int16_t n, std::int16_t cType, std::int16_t sqlTypeCode,
                                   std::uint64_t columnSize, std::int16_t decimalDigits, void* value,
                                   std::int64_t bufferLength, std::int64_t* lengthOrIndicator) {
  // The application's side (C type and pointers) goes into the current APD and the SQL side into
  // the IPD.
  odbcDesc& apd = currentApd();
  odbcDesc& imp = ipd();
  // Remembered before the descriptors grow, so that a refusal can undo the growth: a refused
  // parameter 3 on an APD with one record leaves it with one record. Only the counts are put back,
  // not fields already written.
  const std::int16_t apdCount = apd.count();
  const std::int16_t ipdCount = imp.count();
  auto fail = [&](odbcResult r) {
    apd.setCount(apdCount);
    imp.setCount(ipdCount);
    return r;
  };
  // The count only grows here; setting it to n regardless would drop the higher records when
  // parameter 1 is bound after parameter 3.
  if (apd.count() < n) apd.setCount(n);
  if (imp.count() < n) imp.setCount(n);
  // The descriptors' refusals are the statement's records.
  auto refused = [&](int textId) {
    postDiag("HY000", textId, nativeException);
    return fail(odbcResult::error);
  };
  if (!apd.applyType(n, descTypeField::concise, cType)) return refused(drivertext::badRecordType);
  descRecord& app = apd.record(n);
  if (!app.typeSet) return refused(drivertext::cannotSetAttribute);
  app.dataPtr = value;
  if (paramTakesPieces(cType)) app.octetLength = bufferLength;
  // One argument serves as length and as indicator, but the descriptor keeps two pointers and
  // bindParameters reads each for its own purpose.
  app.octetLengthPtr = lengthOrIndicator;
  app.indicatorPtr = lengthOrIndicator;
  const std::int16_t plain = plainSqlType(sqlTypeCode);
  if (!imp.applyType(n, descTypeField::concise, plain)) return refused(drivertext::badRecordType);
  descRecord& impl = imp.record(n);
  if (sizedByLength(plain)) impl.length = columnSize;
  if (plain == sqlType::doubleType) {
    // Capped before the narrowing to 16 bits: a column size of 100000 is stored as 32767 and does
    // not wrap round.
    impl.precision = static_cast<std::int16_t>(std::min<std::uint64_t>(columnSize, std::numeric_limits<std::int16_t>::max()));
  }
  if (isDateTimeType(plain)) impl.precision = decimalDigits;
  return odbcResult::success;
}

// Always returns false, so that a failed conversion can be reported and returned in one statement.
// Statuses without a case of their own, notConvertible among them, become "22018".
bool odbcStmt::postConvertFailure(convertStatus status) {
  switch (status) {
    case convertStatus::unsupportedType:
      postDiag("07006", drivertext::cannotConvertType, nativeException);
      break;
    case convertStatus::outOfRange:
      postDiag("22003", drivertext::numericOutOfRange, nativeException);
      break;
    case convertStatus::badBufferLength:
      postDiag("HY090", drivertext::badBufferLength, nativeException);
      break;
    default:
      postDiag("22018", drivertext::cannotConvertValue, nativeException);
      break;
  }
  return false;
}

odbcResult odbcStmt::bindParameters() {
  odbcDesc& apd = currentApd();
  const odbcDesc& imp = ipd();
  // The set of the execution before takes this one's values.
  if (params_ != nullptr && params_->count() == paramCount_) {
    params_->reset();
  } else {
    params_ = std::make_unique<stmtParameterSet>(paramCount_);
  }
  // Without this paramData would resume its search at the parameter where an earlier execution
  // stopped.
  dataAtExec_ = dataAtExecState{};
  const std::int64_t offset = apd.bindOffsetPtr != nullptr ? readAs<std::int64_t>(apd.bindOffsetPtr) : 0;
  auto shifted = [offset](auto* p) {
    using T = decltype(p);
    // Adds the offset as bytes, whatever the pointer's type, and leaves null pointers null so that
    // the tests for absent buffers still work. The offset is read anew at each execution.
    return p == nullptr ? p : reinterpret_cast<T>(reinterpret_cast<std::intptr_t>(p) + offset);
  };
  odbcResult result = odbcResult::success;
  for (std::int16_t n = 1; n <= apd.count(); ++n) {
    const descRecord& app = apd.record(n);
    const void* data = shifted(app.dataPtr);
    const std::int64_t* length = shifted(app.octetLengthPtr);
    const std::int64_t* indicator = shifted(app.indicatorPtr);
    if (n > paramCount_) {
      // A record beyond the last marker is tolerated only if it carries no value; one with data,
      // or with any other length, means more parameters than the text has.
      if (data == nullptr && (length == nullptr || *length == paramNullData || *length == paramDataAtExec)) continue;
      postDiag("07002", drivertext::wrongParameterCount, nativeException);
      return odbcResult::error;
    }
    const descRecord* impl = imp.findRecord(n);
    std::int32_t type = 0;
    std::uint8_t subtype = 0;
    if (impl == nullptr || !engineTypeOf(impl->conciseType, type, subtype)) {
      postDiag("22018", drivertext::cannotConvertValue, nativeException);
      return odbcResult::error;
    }
    stmtParameterSet::marker& m = params_->at(n - 1);
    m.type = type;
    m.subtype = subtype;
    // The type is set before the value is looked at, because NULL and postponed parameters leave
    // the loop body early and value() needs the type for a NULL.
    m.value->setTypeEmpty(type, subtype);
    // Comes before the data checks, so a NULL parameter needs no data pointer.
    if (indicator != nullptr && *indicator == paramNullData) {
      m.state = paramState::null;
      continue;
    }
    m.state = paramState::present;
    const bool atExec = length != nullptr && isDataAtExec(*length);
    if (data == nullptr && !atExec) {
      // A null pointer with length 0 is an empty text or binary value; the marker keeps the empty
      // value set above.
      if (paramTakesPieces(app.conciseType) && length != nullptr && *length == 0) continue;
      postDiag("HY090", drivertext::badBufferLength, nativeException);
      return odbcResult::error;
    }
    if (atExec) {
      m.state = paramState::waitingForData;
      // The loop goes on instead of returning, so that the other bound values are converted now,
      // while their buffers are valid, and an error in a later parameter still takes precedence.
      result = odbcResult::needData;
      continue;
    }
    if (!convertParameter(app.conciseType, type, subtype, data, length, app.octetLength, n, false)) {
      return odbcResult::error;
    }
  }
  return result;
}

// Serves bound values (appending false), which are converted completely, and data from putData
// (appending true), which is collected or read here and fitted to its SQL type later by
// completePending.
bool odbcStmt::convertParameter(std::int16_t cType, std::int32_t type, std::uint8_t subtype, const void* data,
                                const std::int64_t* length, std::int64_t bufferLength, int n, bool appending) {
  // Resolved first, since the table lookup and the test for pieces need a concrete C type.
  if (cType == cTypeDefault) {
    cType = defaultCType(type, subtype, 0, connection().environment().odbcVersion == odbcVersion2);
  }
  const paramCTypeEntry* entry = findParamCType(cType);
  if (entry == nullptr || entry->kind == paramCKind::unsupported) return postConvertFailure(convertStatus::unsupportedType);
  stmtParameterSet::marker& m = params_->at(n - 1);
  const bool pieces = paramTakesPieces(cType);
  // A text or binary value without a length is NUL-terminated text, or the whole
  // buffer of bytes.
  std::int64_t given = paramLengthNts;
  if (length != nullptr) {
    given = *length;
  } else if (entry->kind == paramCKind::binary) {
    given = bufferLength;
  }
  std::int64_t bytes = 0;
  if (pieces && !paramDataLength(entry->kind, data, given, appending ? 0 : bufferLength, bytes)) {
    return postConvertFailure(convertStatus::badBufferLength);
  }
  if (appending) {
    // Kept for completePending, which runs from the next paramData call and no longer has these
    // arguments.
    dataAtExec_.pendingType = type;
    dataAtExec_.pendingSubtype = subtype;
    dataAtExec_.pendingCType = cType;
    if (pieces) {
      // Compares with the room that is left, so the sum cannot overflow; the collected total stays
      // within the 32-bit length that readCValue accepts.
      if (bytes > std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(m.pieces.size())) {
        return postConvertFailure(convertStatus::badBufferLength);
      }
      // Pieces are joined as raw bytes and converted only at the end, since a number or a UTF-16
      // unit may be split between calls: "12" and "34" have to become 1234.
      m.pieces.append(static_cast<const char*>(data), static_cast<std::size_t>(bytes));
      return true;
    }
    // A fixed-size value arrives in one call, so it can be read at once.
    const convertStatus s = readCValue(*entry, data, bytes, *m.value);
    return s == convertStatus::success || postConvertFailure(s);
  }
  if (const convertStatus s = readCValue(*entry, data, bytes, *m.value); s != convertStatus::success) {
    return postConvertFailure(s);
  }
  if (const convertStatus s = toEngineType(*m.value, type, subtype); s != convertStatus::success) {
    return postConvertFailure(s);
  }
  return true;
}

bool odbcStmt::completePending() {
  // Nothing is pending before the first parameter has been asked for, or when the application sent
  // no data for the current one; both count as success.
  if (dataAtExec_.current < 1 || dataAtExec_.pendingType == noPendingType) return true;
  stmtParameterSet::marker& m = params_->at(dataAtExec_.current - 1);
  const std::int32_t type = dataAtExec_.pendingType;
  const std::uint8_t subtype = dataAtExec_.pendingSubtype;
  // Cleared before the conversion, so that the same data is not converted a second time, even
  // after a failure.
  dataAtExec_.pendingType = noPendingType;
  if (m.state == paramState::null) return true;
  if (paramTakesPieces(dataAtExec_.pendingCType)) {
    // Cannot be null here, because paramTakesPieces is true only for codes found in the table.
    const paramCTypeEntry* entry = findParamCType(dataAtExec_.pendingCType);
    const std::string data = std::move(m.pieces);
    // A string that was moved from has unspecified contents, so it is emptied explicitly.
    m.pieces.clear();
    if (const convertStatus s = readCValue(*entry, data.data(), static_cast<std::int64_t>(data.size()), *m.value);
        s != convertStatus::success) {
      return postConvertFailure(s);
    }
  }
  if (const convertStatus s = toEngineType(*m.value, type, subtype); s != convertStatus::success) {
    return postConvertFailure(s);
  }
  return true;
}

odbcResult odbcStmt::describeParam(int n, paramDescription& out) {
  const sqlStatementNode* root = parseTree_.root();
  if (root == nullptr || root->select == nullptr) {
    postDiag("HY010", drivertext::nothingPrepared, nativeException);
    return odbcResult::error;
  }
  if (n < 1 || n > paramCount()) {
    postDiag("07009", drivertext::invalidDescriptorIndex, nativeException);
    return odbcResult::error;
  }
  connection().makeCurrent();
  const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
  sqlColumnInfo column;
  // The answer for a marker that cannot be matched to a column: varchar with length 0.
  std::int16_t type = sqlType::varchar;
  std::int32_t length = 0;
  if (sqlStatement::markerColumnType(*root->select, classLibrary(), n, column)) {
    type = sqlTypeOf(column.type, column.subtype, column.length, false, odbc2);
    length = column.length;
  }
  const sqlTypeAttributes a = sqlTypeAttributesOf(type, length, odbc2);
  out.sqlType = type;
  // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned number.
  out.columnSize = static_cast<std::uint64_t>(std::max<std::int32_t>(a.columnSize.value_or(a.length), 0));
  out.decimalDigits = a.decimalDigits.value_or(0);
  out.nullable = paramNullableUnknown;
  return odbcResult::success;
}

// Each call first completes the parameter asked for before, then looks for the next one that waits
// for data. When none is left it opens the cursor and returns that result, so errors of the
// execution itself surface here.
odbcResult odbcStmt::paramData(void** valuePtr) {
  if (!needData) {
    postDiag("HY010", drivertext::notInNeedData, nativeException);
    return odbcResult::error;
  }
  odbcResult r = odbcResult::error;
  if (paramCount_ == 0 || params_ == nullptr) {
    postDiag("HY000", drivertext::paramDataInternal, nativeException);
  } else if (dataAtExec_.asked == 0 || completePending()) {
    r = odbcResult::success;
    // asked is the number of the last parameter requested and therefore the index of the one after
    // it: after parameter 2 the search starts at index 2, which is parameter 3.
    for (int k = dataAtExec_.asked; k < params_->count(); ++k) {
      stmtParameterSet::marker& m = params_->at(k);
      if (m.state != paramState::waitingForData) continue;
      dataAtExec_.current = k + 1;
      dataAtExec_.pieces = 0;
      dataAtExec_.pendingType = noPendingType;
      // No longer waiting, even though no data has come yet; putData may still turn it into a
      // NULL.
      m.state = paramState::present;
      m.pieces.clear();
      const descRecord* app = currentApd().findRecord(k + 1);
      // Hands back the pointer from the binding, by which the application recognises the parameter
      // that is wanted.
      if (valuePtr != nullptr) *valuePtr = app != nullptr ? app->dataPtr : nullptr;
      dataAtExec_.asked = k + 1;
      return odbcResult::needData;
    }
    r = openCursor();
  }
  // Reached when every value is in or something failed. Either way the exchange is over, and a
  // further paramData or putData gets "HY010".
  needData = false;
  // A failed direct execution leaves nothing prepared.
  if (r == odbcResult::error && executedDirect_) {
    executedDirect_ = false;
    reset();
  }
  return r;
}

odbcResult odbcStmt::putData(const void* data, std::int64_t lengthOrIndicator) {
  if (!needData || params_ == nullptr || dataAtExec_.current < 1) {
    postDiag("HY010", drivertext::notInNeedData, nativeException);
    return odbcResult::error;
  }
  // A failed piece ends the whole exchange, not just this parameter, with the same clean-up for
  // direct execution as in paramData.
  auto failed = [this]() {
    needData = false;
    if (executedDirect_) {
      executedDirect_ = false;
      reset();
    }
    return odbcResult::error;
  };
  // Cleared first, so that a NULL or a refused piece leaves nothing for completePending to
  // convert.
  dataAtExec_.pendingType = noPendingType;
  ++dataAtExec_.pieces;
  const int n = dataAtExec_.current;
  stmtParameterSet::marker& m = params_->at(n - 1);
  if (lengthOrIndicator == paramNullData) {
    // NULL is accepted only as the first and sole piece: after data it is refused here, and data
    // after a NULL is refused by the test further down.
    if (dataAtExec_.pieces == 1) {
      m.state = paramState::null;
      return odbcResult::success;
    }
    postDiag("HY020", drivertext::concatenateNull, nativeException);
    return failed();
  }
  const descRecord* app = currentApd().findRecord(n);
  const std::int16_t cType = app != nullptr ? app->conciseType : cTypeDefault;
  // A second call is allowed only for text and binary data that has not been set to NULL; the two
  // violations get different states.
  if (dataAtExec_.pieces > 1 && (!paramTakesPieces(cType) || m.state == paramState::null)) {
    if (m.state == paramState::null) {
      postDiag("HY020", drivertext::concatenateNull, nativeException);
    } else {
      postDiag("HY019", drivertext::piecesCharOrBinary, nativeException);
    }
    return failed();
  }
  const descRecord* impl = ipd().findRecord(n);
  std::int32_t type = 0;
  std::uint8_t subtype = 0;
  if (impl == nullptr || !engineTypeOf(impl->conciseType, type, subtype)) {
    postDiag("22018", drivertext::cannotConvertValue, nativeException);
    return failed();
  }
  if (data == nullptr) {
    if (lengthOrIndicator == 0 && paramTakesPieces(cType)) {
      // An empty piece adds no bytes but still records the types, so that completePending produces
      // an empty value if nothing else follows.
      dataAtExec_.pendingType = type;
      dataAtExec_.pendingSubtype = subtype;
      dataAtExec_.pendingCType = cType;
      return odbcResult::success;
    }
    postDiag("HY009", drivertext::nullPointer, nativeException);
    return failed();
  }
  if (!convertParameter(cType, type, subtype, data, &lengthOrIndicator, 0, n, true)) return failed();
  return odbcResult::success;
}
