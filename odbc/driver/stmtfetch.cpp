// Fetching rows and reading their columns as text; see odbcstmt.h.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcstmt.h"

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

}  // namespace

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
  return odbcResult::success;
}

odbcResult odbcStmt::getCharData(std::int32_t column, char* buffer, std::int64_t bufferLength,
                                 std::int64_t* indicator) {
  if (!cursorOpen_ || !executor_ || !rowCurrent_) {
    postDiag("24000", drivertext::invalidCursorState, nativeException);
    return odbcResult::error;
  }
  if (column < 1 || column > executor_->columnCount()) {
    postDiag("07009", drivertext::badColumnNumber, nativeException);
    return odbcResult::error;
  }
  std::int64_t& position = getDataPosition_[static_cast<std::size_t>(column - 1)];
  if (position == positionDone) return odbcResult::noData;
  connection().makeCurrent();
  fval value;
  executor_->value(column, value);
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
  const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(position, static_cast<std::int64_t>(text.size())));
  const std::size_t rest = text.size() - skip;
  const std::size_t room = static_cast<std::size_t>(bufferLength - 1);
  const std::size_t copied = std::min(rest, room);
  std::memcpy(buffer, text.data() + skip, copied);
  buffer[copied] = '\0';
  if (indicator != nullptr) *indicator = static_cast<std::int64_t>(rest);
  if (copied < rest) {
    position = static_cast<std::int64_t>(skip + copied);
    postDiag("01004", drivertext::moreDataAvailable, nativeException);
    return odbcResult::successWithInfo;
  }
  position = positionDone;
  return odbcResult::success;
}
