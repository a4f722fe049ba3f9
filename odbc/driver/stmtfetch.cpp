// Fetching rows and reading their columns as text; see odbcstmt.h.
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/datetime.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

constexpr std::int64_t positionDone = -1;
constexpr std::int64_t nullData = -1;  // SQL_NULL_DATA
constexpr int textCapacity = 255;

// A value as the text a client reads (UTF-8, clienttext.h); false for null.
bool valueText(fval& value, std::string& out) {
  if (value.isNull()) return false;
  if (value.type() == ftChar) {
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    value.getChars(csAnsi, data, length);
    out = ansiToClient(std::string_view(reinterpret_cast<const char*>(data),
                                        static_cast<std::size_t>(std::max(length, 0))));
    return true;
  }
  shortstr text(textCapacity);
  value.toText(text);
  (void)text.convertCharset(csAnsi);
  out = ansiToClient(std::string_view(reinterpret_cast<const char*>(text.data()),
                                      static_cast<std::size_t>(text.length())));
  return true;
}

// UTF-8 (as ansiToClient makes it) to UTF-16 code units, little-endian bytes.
std::string utf16Bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xF0) {
      cp = b & 0x07U;
      n = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0FU;
      n = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1FU;
      n = 2;
    }
    if (i + n > utf8.size()) n = utf8.size() - i;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace

odbcResult odbcStmt::currentColumnValue(std::int32_t column, fval& value,
                                        std::int64_t*& position) {
  if (!cursorOpen_ || !executor_ || !rowCurrent_) {
    postDiag("24000", drivertext::invalidCursorState, nativeException);
    return odbcResult::error;
  }
  if (column < 1 || column > executor_->columnCount()) {
    postDiag("07009", drivertext::badColumnNumber, nativeException);
    return odbcResult::error;
  }
  position = &getDataPosition_[static_cast<std::size_t>(column - 1)];
  if (*position == positionDone) return odbcResult::noData;
  connection().makeCurrent();
  executor_->value(column, value);
  return odbcResult::success;
}

odbcResult odbcStmt::getFixedData(std::int32_t column, std::int16_t cType, void* target,
                                  std::int64_t* indicator) {
  fval value;
  std::int64_t* at = nullptr;
  if (const odbcResult r = currentColumnValue(column, value, at); r != odbcResult::success)
    return r;
  std::int64_t& position = *at;
  if (value.isNull()) {
    position = positionDone;
    if (indicator == nullptr) {
      postDiag("22002", drivertext::indicatorRequired, nativeException);
      return odbcResult::successWithInfo;
    }
    *indicator = nullData;
    return odbcResult::success;
  }
  if (target == nullptr) {
    postDiag("HY000", drivertext::nullTargetBuffer, nativeException);
    return odbcResult::error;
  }
  bool ok = false;
  std::int64_t size = 0;
  auto store = [&](const auto& v) {
    std::memcpy(target, &v, sizeof v);
    size = static_cast<std::int64_t>(sizeof v);
  };
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      const std::int32_t v = value.toInteger(ok);
      if (ok) store(v);
      break;
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
      const std::int32_t v = value.toInteger(ok);
      ok = ok && v >= INT16_MIN && v <= INT16_MAX;
      if (ok) store(static_cast<std::int16_t>(v));
      break;
    }
    case SQL_C_DOUBLE: {
      double v = 0;
      int decimals = 0;
      value.getNumber(v, decimals, ok);
      if (ok) store(v);
      break;
    }
    case SQL_C_BIT: {
      const std::int16_t state = value.getBoolean(ok);
      if (ok) store(static_cast<std::uint8_t>(state == 2 ? 1 : 0));
      break;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      daterec d;
      value.getDate(d, noSubtype, ok);
      if (!ok) break;
      if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
        SQL_DATE_STRUCT v{};
        if (d.hasDate) v = SQL_DATE_STRUCT{d.year, static_cast<SQLUSMALLINT>(d.month),
                                           static_cast<SQLUSMALLINT>(d.day)};
        store(v);
      } else if (cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME) {
        SQL_TIME_STRUCT v{};
        if (d.hasTime) {
          v = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(d.hour), static_cast<SQLUSMALLINT>(d.minute),
                              static_cast<SQLUSMALLINT>(d.hasSeconds ? d.second : 0)};
        }
        store(v);
      } else {
        SQL_TIMESTAMP_STRUCT v{};
        if (d.hasDate) {
          v.year = d.year;
          v.month = static_cast<SQLUSMALLINT>(d.month);
          v.day = static_cast<SQLUSMALLINT>(d.day);
        }
        if (d.hasTime) {
          v.hour = static_cast<SQLUSMALLINT>(d.hour);
          v.minute = static_cast<SQLUSMALLINT>(d.minute);
          v.second = static_cast<SQLUSMALLINT>(d.hasSeconds ? d.second : 0);
        }
        store(v);
      }
      break;
    }
    default:
      postDiag("07006", drivertext::cannotConvertType, nativeException);
      return odbcResult::error;
  }
  if (!ok) {
    postDiag("22018", drivertext::cannotConvertValue, nativeException);
    return odbcResult::error;
  }
  position = positionDone;
  if (indicator != nullptr) *indicator = size;
  return odbcResult::success;
}

const sqlColumnInfo* odbcStmt::resultColumn(int n) const noexcept {
  if (!executor_ || n < 1 || n > executor_->columnCount()) return nullptr;
  return &executor_->describeColumn(n);
}

odbcResult odbcStmt::getData(std::int32_t column, std::int16_t cType, void* target,
                             std::int64_t bufferLength, std::int64_t* indicator) {
  const bool wide = cType == SQL_C_WCHAR;
  bool asText = cType == SQL_C_CHAR || wide;
  if (cType == SQL_C_DEFAULT) {
    const sqlColumnInfo* info = resultColumn(column);
    asText = info != nullptr && info->type == engineType::character;
    if (!asText && info != nullptr) {
      const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
      cType = sqlTypeOf(info->type, info->subtype, info->length, true, odbc2);
    }
  }
  if (asText) return getCharData(column, static_cast<char*>(target), bufferLength, indicator, wide);
  return getFixedData(column, cType, target, indicator);
}

odbcResult odbcStmt::getCharData(std::int32_t column, char* buffer, std::int64_t bufferLength,
                                 std::int64_t* indicator, bool wide) {
  fval value;
  std::int64_t* at = nullptr;
  if (const odbcResult r = currentColumnValue(column, value, at); r != odbcResult::success)
    return r;
  std::int64_t& position = *at;
  std::string text;
  if (!valueText(value, text)) {
    position = positionDone;
    if (indicator == nullptr) {
      postDiag("22002", drivertext::indicatorRequired, nativeException);
      return odbcResult::successWithInfo;
    }
    *indicator = nullData;
    return odbcResult::success;
  }
  if (buffer == nullptr) {
    postDiag("HY000", drivertext::nullTargetBuffer, nativeException);
    return odbcResult::error;
  }
  if (bufferLength <= 0) {
    postDiag("HY090", drivertext::badBufferLength, nativeException);
    return odbcResult::error;
  }
  if (wide) text = utf16Bytes(text);
  // The terminator and the unit: one byte, or one UTF-16 unit of two.
  const std::size_t unit = wide ? 2 : 1;
  if (bufferLength < static_cast<std::int64_t>(unit)) {
    postDiag("HY090", drivertext::badBufferLength, nativeException);
    return odbcResult::error;
  }
  const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(position, static_cast<std::int64_t>(text.size())));
  const std::size_t rest = text.size() - skip;
  const std::size_t room = (static_cast<std::size_t>(bufferLength) / unit - 1) * unit;
  const std::size_t copied = std::min(rest, room);
  std::memcpy(buffer, text.data() + skip, copied);
  std::memset(buffer + copied, 0, unit);
  if (indicator != nullptr) *indicator = static_cast<std::int64_t>(rest);
  if (copied < rest) {
    position = static_cast<std::int64_t>(skip + copied);
    postDiag("01004", drivertext::moreDataAvailable, nativeException);
    return odbcResult::successWithInfo;
  }
  position = positionDone;
  return odbcResult::success;
}
