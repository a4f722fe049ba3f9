// Fetching rows and reading their columns in C types (cconvert.h); see odbcstmt.h.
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
#include "odbc/driver/cconvert.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

constexpr std::int64_t positionDone = -1;
constexpr std::int64_t nullData = -1;  // SQL_NULL_DATA
constexpr int textCapacity = 255;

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

const sqlColumnInfo* odbcStmt::resultColumn(int n) const noexcept {
  if (!executor_ || n < 1 || n > executor_->columnCount()) return nullptr;
  return &executor_->describeColumn(n);
}

odbcResult odbcStmt::fetch() {
  if (!cursorOpen_ || !executor_) {
    postDiag("24000", drivertext::invalidCursorState, nativeException);
    return odbcResult::error;
  }
  connection().makeCurrent();
  std::fill(getDataPosition_.begin(), getDataPosition_.end(), 0);
  rowCurrent_ = false;
  const errnum e = executor_->fetch();
  if (e == fetchNoMore) return odbcResult::noData;
  if (e != 0) {
    shortstr text(textCapacity);
    errorText(e, nullptr, text);
    postError(text, static_cast<std::int32_t>(e));
    return odbcResult::error;
  }
  rowCurrent_ = true;
  ++rowNumber;
  return transferBound();
}

odbcResult odbcStmt::getData(std::int32_t column, std::int16_t cType, void* target,
                             std::int64_t bufferLength, std::int64_t* indicator) {
  if (target != nullptr && bufferLength < 0) {
    postDiag("HY090", drivertext::badBufferLength, nativeException);
    return odbcResult::error;
  }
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
  if (cType == cTypeArd) {
    const auto n = static_cast<std::size_t>(column);
    cType = n <= bound_.size() && bound_[n - 1].target != nullptr ? bound_[n - 1].cType : cTypeDefault;
  }
  if (cType == cTypeDefault) {
    const sqlColumnInfo& info = *resultColumn(column);
    const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
    cType = defaultCType(info.type, info.subtype, info.length, odbc2);
  }
  const convertOutcome out = convertValue(value, cType, target, bufferLength, position);
  switch (out.status) {
    case convertStatus::success:
      position = positionDone;
      if (indicator != nullptr) *indicator = out.length;
      return odbcResult::success;
    case convertStatus::truncated:
      position += out.written;
      if (indicator != nullptr) *indicator = out.length;
      postDiag("01004", drivertext::moreDataAvailable, nativeException);
      return odbcResult::successWithInfo;
    case convertStatus::outOfRange:
      postDiag("22003", drivertext::numericOutOfRange, nativeException);
      return odbcResult::error;
    case convertStatus::notConvertible:
      postDiag("22018", drivertext::cannotConvertValue, nativeException);
      return odbcResult::error;
    case convertStatus::badBufferLength:
      postDiag("HY090", drivertext::badBufferLength, nativeException);
      return odbcResult::error;
    case convertStatus::unsupportedType:
      break;
  }
  postDiag("07006", drivertext::cannotConvertType, nativeException);
  return odbcResult::error;
}

odbcResult odbcStmt::getFixedData(std::int32_t column, std::int16_t cType, void* target,
                                  std::int64_t* indicator) {
  return getData(column, cType, target, 0, indicator);
}

odbcResult odbcStmt::bindColumn(std::int32_t column, std::int16_t cType, void* target,
                                std::int64_t bufferLength, std::int64_t* indicator) {
  constexpr std::int32_t columnLimit = 32767;
  if (column < 1 || column > columnLimit) {
    postDiag("07009", drivertext::badColumnNumber, nativeException);
    return odbcResult::error;
  }
  const auto n = static_cast<std::size_t>(column);
  if (target == nullptr && indicator == nullptr) {
    if (n <= bound_.size()) bound_[n - 1] = boundColumn{};
    return odbcResult::success;
  }
  switch (cType) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_DEFAULT:
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_SHORT: case SQL_C_SSHORT:
    case SQL_C_DOUBLE: case SQL_C_BIT:
    case SQL_C_TYPE_DATE: case SQL_C_DATE: case SQL_C_TYPE_TIME: case SQL_C_TIME:
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP:
      break;
    default:
      postDiag("07006", drivertext::cannotConvertType, nativeException);
      return odbcResult::error;
  }
  if (bufferLength < 0) {
    postDiag("HY090", drivertext::badLength, nativeException);
    return odbcResult::error;
  }
  if (bound_.size() < n) bound_.resize(n);
  bound_[n - 1] = boundColumn{cType, target, bufferLength, indicator};
  return odbcResult::success;
}

odbcResult odbcStmt::transferBound() {
  odbcResult result = odbcResult::success;
  for (std::size_t i = 0; i < bound_.size(); ++i) {
    const boundColumn& b = bound_[i];
    if (b.target == nullptr && b.indicator == nullptr) continue;
    const auto column = static_cast<std::int32_t>(i + 1);
    if (column > executor_->columnCount()) {
      postDiag("07009", drivertext::badColumnNumber, nativeException);
      return odbcResult::error;
    }
    const odbcResult r = getData(column, b.cType, b.target, b.bufferLength, b.indicator);
    getDataPosition_[i] = 0;  // SQLGetData may read the column again
    if (r == odbcResult::error) return r;
    if (r == odbcResult::successWithInfo) result = r;
  }
  return result;
}

odbcResult odbcStmt::getCharData(std::int32_t column, char* buffer, std::int64_t bufferLength,
                                 std::int64_t* indicator, bool wide) {
  return getData(column, wide ? SQL_C_WCHAR : SQL_C_CHAR, buffer, bufferLength, indicator);
}
