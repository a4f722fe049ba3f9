// Bound result columns and rowsets; see odbcstmt.h.
//
// A fetch takes up to the current ARD's array size rows. Each row's bound columns
// (ARD records 1..count with a data pointer) get the value of the column in the
// record's C type through odbcStmt::getData, the one conversion of a cell; a record
// beyond the result's columns reads as null.
//
// Addresses of row n (from 1) of a record, with the bind offset o (the SQLLEN the
// ARD's bind-offset pointer points at, 0 without one):
//   row-wise (bind type B > 0): data, indicator and length pointers + o + B x (n - 1)
//   column-wise (B = 0):        data pointer + o + element size x (n - 1),
//                               indicator and length pointers + o + sizeof(SQLLEN) x (n - 1)
// The element size is the record's octet length for SQL_C_CHAR, SQL_C_WCHAR and
// SQL_C_BINARY, else the size of the C type's value.
//
// Per row: a null value stores SQL_NULL_DATA through the indicator pointer; without
// one the row gets "22002" (status SQL_ROW_SUCCESS_WITH_INFO). A value the conversion
// refuses makes the row SQL_ROW_ERROR, a warning (such as "01004" for a cut text)
// SQL_ROW_SUCCESS_WITH_INFO; otherwise the length goes through the length pointer and
// 0 through a separate indicator pointer. Every record a row gets carries the row and
// column numbers; in SQLExtendedFetch an "01S01" record comes first for each row
// with records, and row statuses are SQL_ROW_SUCCESS or SQL_ROW_ERROR only.
// Rows the rowset has no row for get SQL_ROW_NOROW.
//
// The fetch answers: SQL_ERROR after an engine error during this cursor's fetches;
// SQL_NO_DATA when no row came; SQL_ERROR when every row came with an error (in
// SQLExtendedFetch SQL_SUCCESS_WITH_INFO); SQL_SUCCESS_WITH_INFO when a row has an
// error or a warning; else SQL_SUCCESS.
#include <cstring>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "odbc/driver/cconvert.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/sqltypes.h"

namespace {

constexpr int engineTextCapacity = 255;

// Bytes one value of a C type takes in a column-wise array; nullopt for a type the
// driver does not convert to. Precondition: cType is not SQL_C_DEFAULT.
std::optional<std::int64_t> elementSize(std::int16_t cType, std::int64_t octetLength) noexcept {
  const cTypeEntry* entry = findCType(cType);
  if (entry == nullptr) return std::nullopt;
  // Interval structures step by their size on this platform.
  if (entry->kind == cKind::interval) return static_cast<std::int64_t>(sizeof(SQL_INTERVAL_STRUCT));
  if (entry->elementSize == 0) return octetLength;
  return entry->elementSize;
}

// Address of row `step` (from 0) of a bound buffer; null stays null.
template <class T>
T* rowAddress(T* base, std::int64_t offset, std::int64_t stride, std::uint64_t step) noexcept {
  if (base == nullptr) return nullptr;
  const auto delta = offset + stride * static_cast<std::int64_t>(step);
  return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(base) + delta);
}

}  // namespace

void odbcStmt::describeResult() {
  odbcDesc& d = ird();
  d.setCount(0);
  const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
  const int columns = std::min<int>(executor_->columnCount(), descRecordLimit);
  for (int n = 1; n <= columns; ++n) {
    const sqlColumnInfo& info = executor_->describeColumn(n);
    const std::int16_t type = columnSqlType(info, false, odbc2);
    d.describeColumn(info.title, info.table, type, info.length);
  }
}

odbcResult odbcStmt::bindColumn(std::int32_t column, std::int16_t cType, void* target,
                                std::int64_t bufferLength, std::int64_t* indicator) {
  if (column < 1 || column > descRecordLimit) {
    postDiag("07009", drivertext::badColumnNumber, nativeException);
    return odbcResult::error;
  }
  odbcDesc& ard = currentArd();
  const auto n = static_cast<std::int16_t>(column);
  if (target == nullptr && n == ard.count()) {
    std::int16_t last = static_cast<std::int16_t>(n - 1);
    while (last > 0 && ard.findRecord(last)->dataPtr == nullptr) --last;
    ard.setCount(last);
    return odbcResult::success;
  }
  if (bufferLength < 0) {
    postDiag("HY090", drivertext::badLength, nativeException);
    return odbcResult::error;
  }
  if (!ard.applyType(n, descTypeField::concise, cType)) {
    postDiag("HY000", drivertext::badRecordType, nativeException);
    return odbcResult::error;
  }
  descRecord& r = ard.record(n);
  r.octetLength = bufferLength;
  r.dataPtr = target;
  r.indicatorPtr = indicator;
  r.octetLengthPtr = indicator;
  return odbcResult::success;
}

odbcResult odbcStmt::fetch() { return fetchRowset(false); }

bool odbcStmt::nextRow() {
  if (maxRows != 0 && rowNumber >= maxRows) return false;
  std::fill(getDataPosition_.begin(), getDataPosition_.end(), 0);
  rowCurrent_ = false;
  const errnum e = withLatchedError(executor_->fetch());
  if (e == fetchNoMore) return false;
  if (e != 0) {
    fatalFetch_ = true;
    std::vector<diagRecord> records = takeDiagnostics();
    shortstr text(engineTextCapacity);
    errorText(e, nullptr, text);
    postError(text, e.code);
    for (diagRecord& r : takeDiagnostics()) records.push_back(std::move(r));
    replaceDiagnostics(std::move(records));
    return false;
  }
  rowCurrent_ = true;
  ++rowNumber;
  return true;
}

void odbcStmt::appendRowDiag(diagRecord record, std::int32_t row, std::int32_t column, bool extended) {
  std::vector<diagRecord> records = takeDiagnostics();
  if (extended && row != last01S01Row_) {
    last01S01Row_ = row;
    diagRecord marker;
    marker.sqlstate = "01S01";
    marker.native = nativeException;
    marker.row = row;
    marker.column = column;
    records.push_back(std::move(marker));
  }
  record.row = row;
  record.column = column;
  records.push_back(std::move(record));
  replaceDiagnostics(std::move(records));
}

void odbcStmt::transferRow(std::uint64_t row, bool extended, std::uint16_t* status, bool& rowError,
                           bool& rowWarning) {
  const odbcDesc& ard = currentArd();
  const bool rowWise = ard.bindType != 0;
  const std::int64_t offset =
      ard.bindOffsetPtr != nullptr ? *static_cast<const SQLLEN*>(ard.bindOffsetPtr) : 0;
  const auto bindType = static_cast<std::int64_t>(ard.bindType);
  const std::int64_t cellStride = rowWise ? bindType : static_cast<std::int64_t>(sizeof(SQLLEN));
  const std::uint64_t step = row - 1;
  const auto rowNo = static_cast<std::int32_t>(std::min<std::uint64_t>(row, INT32_MAX));
  const bool odbc2 = connection().environment().odbcVersion == odbcVersion2;
  std::uint16_t* rowStatus = status != nullptr ? status + step : nullptr;
  auto note = [&](bool error) {
    if (error) {
      rowError = true;
    } else {
      rowWarning = true;
    }
    if (rowStatus == nullptr) return;
    if (error) {
      *rowStatus = SQL_ROW_ERROR;
    } else if (!extended && *rowStatus != SQL_ROW_ERROR) {
      *rowStatus = SQL_ROW_SUCCESS_WITH_INFO;
    }
  };
  auto rowDiag = [&](const char* state, int textId, std::int32_t column) {
    diagRecord r;
    r.sqlstate = state;
    r.message = driverText(textId);
    r.native = nativeException;
    appendRowDiag(std::move(r), rowNo, column, extended);
  };

  const int resultColumns = executor_->columnCount();
  for (std::int16_t c = 1; c <= ard.count(); ++c) {
    const descRecord& rec = *ard.findRecord(c);
    SQLLEN* ind = rowAddress(rec.indicatorPtr, offset, cellStride, step);
    SQLLEN* len = rowAddress(rec.octetLengthPtr, offset, cellStride, step);
    if (ind != nullptr) *ind = 0;
    // The cell is read once, where the result holds it when it does (a copy is made
    // only when it does not): the null test and the conversion share it.
    std::optional<fval> copy;
    fval* held = c <= resultColumns ? executor_->heldValue(c) : nullptr;
    if (held == nullptr) {
      held = &copy.emplace();
      if (c <= resultColumns) executor_->value(c, *held);
    }
    const bool isNull = c > resultColumns || isSqlNull(*held);
    fval& value = *held;
    if (isNull) {
      if (ind != nullptr) {
        *ind = SQL_NULL_DATA;
      } else if (rec.dataPtr != nullptr || len != nullptr) {
        rowDiag("22002", drivertext::indicatorRequired, c);
        if (!odbc2) note(false);
      }
      continue;
    }
    if (rec.dataPtr == nullptr) continue;
    std::int16_t cType = rec.conciseType;
    if (cType == SQL_C_DEFAULT) {
      const sqlColumnInfo& info = executor_->describeColumn(c);
      cType = columnSqlType(info, true, odbc2);
    }
    // An integer into a 32-bit integer buffer, the commonest binding: written as the
    // conversion below writes it (no range to check, no diagnostic to post).
    if ((cType == SQL_C_SLONG || cType == SQL_C_LONG) && rec.octetLength >= 0 && value.kind() == skInline &&
        (value.type() == ftInteger || value.type() == ftSequence)) {
      const std::int32_t n = value.getInteger();
      std::memcpy(rowAddress(rec.dataPtr, offset, rowWise ? bindType : std::int64_t{sizeof n}, step), &n, sizeof n);
      getDataPosition_[static_cast<std::size_t>(c - 1)] = 0;  // SQLGetData may read it again
      if (len != nullptr) *len = sizeof n;
      continue;
    }
    // ASCII text into a character buffer that holds it whole, the commonest binding of
    // a text column: written as the conversion below writes it (no piece to keep, no
    // diagnostic to post).
    if (cType == SQL_C_CHAR && rec.octetLength > 0) {
      std::int64_t length = 0;
      if (copyFittingAscii(value, rowAddress(rec.dataPtr, offset, rowWise ? bindType : rec.octetLength, step),
                           rec.octetLength, length)) {
        getDataPosition_[static_cast<std::size_t>(c - 1)] = 0;  // SQLGetData may read it again
        if (len != nullptr) *len = static_cast<SQLLEN>(length);
        continue;
      }
    }
    const std::optional<std::int64_t> size = elementSize(cType, rec.octetLength);
    if (!size) {
      rowDiag("07006", drivertext::cannotConvertType, c);
      note(true);
      continue;
    }
    void* target = rowAddress(rec.dataPtr, offset, rowWise ? bindType : *size, step);
    // The records of earlier cells are put aside while the conversion posts (a post
    // replaces the list); with none yet, nothing is moved.
    std::vector<diagRecord> before;
    if (!diagnostics().empty()) before = takeDiagnostics();
    SQLLEN length = 0;
    std::int64_t& position = getDataPosition_[static_cast<std::size_t>(c - 1)];
    position = 0;
    const odbcResult r = rec.octetLength < 0 ? getData(c, cType, target, rec.octetLength, &length)
                                             : convertPresent(c, value, position, cType, target,
                                                              rec.octetLength, &length);
    position = 0;  // SQLGetData may read it again
    if (!diagnostics().empty() || !before.empty()) {
      std::vector<diagRecord> posted = takeDiagnostics();
      replaceDiagnostics(std::move(before));
      for (diagRecord& d : posted) appendRowDiag(std::move(d), rowNo, c, extended);
    }
    if (r == odbcResult::error) {
      note(true);
      continue;
    }
    if (r == odbcResult::successWithInfo) note(false);
    if (len != nullptr) *len = length;
  }
}

odbcResult odbcStmt::fetchRowset(bool extended) {
  if (!cursorOpen_ || !executor_) {
    postDiag("24000", drivertext::invalidCursorState, nativeException);
    return odbcResult::error;
  }
  connection().makeCurrent();
  clearDiagnostics();
  last01S01Row_ = 0;
  const std::uint64_t rows = currentArd().arraySize;
  auto* status = static_cast<std::uint16_t*>(ird().arrayStatusPtr);
  std::uint64_t fetched = 0;
  std::uint64_t errorRows = 0;
  bool anyWarning = false;
  for (std::uint64_t row = 1; row <= rows; ++row) {
    if (!nextRow()) break;
    if (status != nullptr) status[row - 1] = SQL_ROW_SUCCESS;
    bool rowError = false;
    bool rowWarning = false;
    transferRow(row, extended, status, rowError, rowWarning);
    if (rowError) ++errorRows;
    anyWarning = anyWarning || rowWarning;
    ++fetched;
  }
  if (status != nullptr) {
    for (std::uint64_t row = fetched; row < rows; ++row) status[row] = SQL_ROW_NOROW;
  }
  if (ird().rowsProcessedPtr != nullptr) {
    // The client's counter need not be aligned for its type (R's RODBC keeps it so).
    const SQLULEN count = fetched;
    std::memcpy(ird().rowsProcessedPtr, &count, sizeof count);
  }
  if (fatalFetch_) return odbcResult::error;
  if (fetched == 0) return odbcResult::noData;
  if (errorRows == fetched) return extended ? odbcResult::successWithInfo : odbcResult::error;
  if (errorRows > 0 || anyWarning) return odbcResult::successWithInfo;
  return odbcResult::success;
}

odbcResult odbcStmt::extendedFetch(std::uint64_t* rowsFetched, std::uint16_t* rowStatus) {
  if (!cursorOpen_ || !executor_) {
    postDiag("24000", drivertext::invalidCursorState, nativeException);
    return odbcResult::error;
  }
  odbcDesc& ard = currentArd();
  odbcDesc& rowDesc = ird();
  // The descriptors' own settings come back however the fetch ends.
  struct saved {
    odbcDesc& ard;
    odbcDesc& ird;
    std::uint64_t arraySize;
    void* rowsProcessed;
    void* arrayStatus;
    void* bindOffset;
    ~saved() {
      ard.arraySize = arraySize;
      ird.rowsProcessedPtr = rowsProcessed;
      ird.arrayStatusPtr = arrayStatus;
      ard.bindOffsetPtr = bindOffset;
    }
  } keep{ard, rowDesc, ard.arraySize, rowDesc.rowsProcessedPtr, rowDesc.arrayStatusPtr,
         ard.bindOffsetPtr};
  ard.arraySize = rowsetSize;
  rowDesc.rowsProcessedPtr = rowsFetched;
  rowDesc.arrayStatusPtr = rowStatus;
  return fetchRowset(true);
}
