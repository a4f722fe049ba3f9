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

// Stands in a column's position slot once its value has been delivered in full or reported as
// NULL; until then the slot grows by the count written.
constexpr std::int64_t positionDone = -1;
constexpr std::int64_t nullData = -1;  // SQL_NULL_DATA
constexpr int textCapacity = 255;

}  // namespace

// Prefers the value the executor already holds and fills copy only when there is none. The result
// may therefore refer to copy, which has to live as long as the result is used.
fval& odbcStmt::columnValue(std::int32_t column, fval& copy) {
  if (fval* held = executor_->heldValue(column)) return *held;
  executor_->value(column, copy);
  return copy;
}

// Checks the cursor state first, because the column test already needs the executor. On success
// value points at the executor's value or at copy, and position points at the column's own slot in
// getDataPosition_, so the conversion updates the slot in place.
odbcResult odbcStmt::currentColumnValue(std::int32_t column, fval& copy, fval*& value,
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
  // A further read of a finished column ends here as "no data", without a diagnostic.
  if (*position == positionDone) return odbcResult::noData;
  connection().makeCurrent();
  value = &columnValue(column, copy);
  return odbcResult::success;
}

// Null without an executor or for a column outside 1..columnCount. convertPresent dereferences the
// result untested, because currentColumnValue has already applied the same bounds.
const sqlColumnInfo* odbcStmt::resultColumn(int n) const noexcept {
  if (!executor_ || n < 1 || n > executor_->columnCount()) return nullptr;
  return &executor_->describeColumn(n);
}

odbcResult odbcStmt::getData(std::int32_t column, std::int16_t cType, void* target,
                             std::int64_t bufferLength, std::int64_t* indicator) {
  // A null target passes this test: a NULL column needs only the indicator, and convertPresent
  // refuses the null target once there is a value to write.
  if (target != nullptr && bufferLength < 0) {
    postDiag("HY090", drivertext::badBufferLength, nativeException);
    return odbcResult::error;
  }
  // Declared here, not in currentColumnValue, because value may point at it until convertColumn
  // returns.
  fval copy;
  fval* value = nullptr;
  std::int64_t* at = nullptr;
  if (const odbcResult r = currentColumnValue(column, copy, value, at); r != odbcResult::success)
    return r;
  return convertColumn(column, *value, *at, cType, target, bufferLength, indicator);
}

odbcResult odbcStmt::convertColumn(std::int32_t column, fval& value, std::int64_t& position,
                                   std::int16_t cType, void* target, std::int64_t bufferLength,
                                   std::int64_t* indicator) {
  if (isSqlNull(value)) {
    // Set before the indicator is tested, so that a NULL read without an indicator counts as
    // delivered too and the next read gives "no data" instead of the same warning.
    position = positionDone;
    if (indicator == nullptr) {
      postDiag("22002", drivertext::indicatorRequired, nativeException);
      return odbcResult::successWithInfo;
    }
    *indicator = nullData;
    return odbcResult::success;
  }
  return convertPresent(column, value, position, cType, target, bufferLength, indicator);
}

odbcResult odbcStmt::convertPresent(std::int32_t column, fval& value, std::int64_t& position,
                                    std::int16_t cType, void* target, std::int64_t bufferLength,
                                    std::int64_t* indicator) {
  if (target == nullptr) {
    postDiag("HY000", drivertext::nullTargetBuffer, nativeException);
    return odbcResult::error;
  }
  // The order of the two steps matters: the ARD lookup can itself end in cTypeDefault, when no
  // record is bound or its type is not set, and the next step then derives the type from the
  // column.
  if (cType == cTypeArd) {
    const descRecord* bound = currentArd().findRecord(column);
    cType = bound != nullptr && bound->typeSet ? bound->conciseType : cTypeDefault;
  }
  if (cType == cTypeDefault) {
    const sqlColumnInfo& info = *resultColumn(column);
    const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
    cType = columnSqlType(info, true, odbc2);
  }
  const convertOutcome out = convertValue(value, cType, target, bufferLength, position);
  switch (out.status) {
    case convertStatus::success:
      position = positionDone;
      if (indicator != nullptr) *indicator = out.length;
      return odbcResult::success;
    case convertStatus::truncated:
      // Moves on by what was written, so that the next call continues there: after pieces of 9 and
      // 9 the position is 18. The error cases below leave the position as it is and do not mark
      // the column as delivered.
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
    case convertStatus::invalidDateTime:
      postDiag("22007", drivertext::invalidDateTimeValue, nativeException);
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

// Passes 0 as the buffer length, which getData accepts because only negative lengths are refused.
odbcResult odbcStmt::getFixedData(std::int32_t column, std::int16_t cType, void* target,
                                  std::int64_t* indicator) {
  return getData(column, cType, target, 0, indicator);
}

odbcResult odbcStmt::getCharData(std::int32_t column, char* buffer, std::int64_t bufferLength,
                                 std::int64_t* indicator, bool wide) {
  return getData(column, wide ? SQL_C_WCHAR : SQL_C_CHAR, buffer, bufferLength, indicator);
}
