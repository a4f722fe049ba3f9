// Statement attributes (SQLSetStmtAttr, SQLGetStmtAttr).
//
// The cursor is forward-only and read-only; the driver keeps the few settings it
// honours, hands the descriptor fields through to the statement's current
// descriptors and refuses the rest with fixed states and texts:
//
//   attribute                     set                                  get
//   CURSOR_SENSITIVITY (-2)       0, 1, 2 stored; other HY024 31109    stored
//   CURSOR_SCROLLABLE (-1)        0; 1: HYC00 31165; other HY024       0
//   QUERY_TIMEOUT (0)             accepted, ignored                    0
//   MAX_ROWS (1)                  stored                               stored
//   NOSCAN (2)                    0, 1 stored; other HY024             stored
//   MAX_LENGTH (3)                accepted, ignored                    0
//   ASYNC_ENABLE (4)              HY092 31129                          0
//   ROW_BIND_TYPE (5)             current ARD's bind type              the same
//   CURSOR_TYPE (6)               0; 1..3: 01S02 31133 (info); other   0
//                                 HY024
//   CONCURRENCY (7)               1; other: 01S02 31133 (info)         1
//   KEYSET_SIZE (8)               HYC00 31116                          0
//   ROWSET_SIZE (9)               stored                               stored
//   SIMULATE_CURSOR (10)          HYC00 31108                          the same
//   RETRIEVE_DATA, USE_BOOKMARKS  HYC00 31116                          the same
//   ROW_NUMBER (14)               HY092 31129                          rows delivered
//   ENABLE_AUTO_IPD (15)          0; other HYC00 31114                 0
//   FETCH_BOOKMARK_PTR (16)       HYC00 31116                          0
//   PARAM_BIND_OFFSET_PTR,        current APD's bind-offset pointer,   the same
//   PARAM_BIND_TYPE,              bind type, array-status pointer
//   PARAM_OPERATION_PTR (17-19)
//   PARAM_STATUS_PTR,             IPD's array-status and rows-         the same
//   PARAMS_PROCESSED_PTR (20, 21) processed pointers
//   PARAMSET_SIZE (22)            at most 1 (signed): current APD's    the same
//                                 array size; else HY000 31167
//   ROW_BIND_OFFSET_PTR,          current ARD's bind-offset pointer,   the same
//   ROW_OPERATION_PTR,            array-status pointer, array size
//   ROW_ARRAY_SIZE (23, 24, 27)
//   ROW_STATUS_PTR,               IRD's array-status and rows-         the same
//   ROWS_FETCHED_PTR (25, 26)     processed pointers
//   APP_ROW_DESC, APP_PARAM_DESC  see setAppDescriptor                 current ARD, APD
//   IMP_ROW_DESC, IMP_PARAM_DESC  HY092 31129                          IRD, IPD
//   METADATA_ID (10014)           value != 0                           0 or 1
//   any other                     HYC00 31117                          the same
//
// Every refusal is SQL_ERROR except "01S02". Answers are written in the width a
// 64-bit client reads: pointers and descriptor handles as pointers, the four
// attributes of type SQLUINTEGER (CURSOR_SENSITIVITY, CURSOR_SCROLLABLE,
// ENABLE_AUTO_IPD, METADATA_ID) as 32-bit values, every other number as a 64-bit
// SQLULEN; the width goes to the string-length argument.
#include <cstring>

#include <sqlext.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcstmt.h"

namespace {

odbcResult refuse(odbcHandle& h, const char* state, int textId) {
  h.postDiag(state, textId, nativeException);
  return odbcResult::error;
}

odbcResult changed(odbcHandle& h) {
  h.postDiag("01S02", drivertext::optionValueChanged, nativeException);
  return odbcResult::successWithInfo;
}

// The refusals shared by set and get: true with state and text for those attributes.
bool refusedAlways(std::int32_t attribute, int& textId) {
  switch (attribute) {
    case SQL_ATTR_SIMULATE_CURSOR:
      textId = drivertext::readOnlyDriver;
      return true;
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
      textId = drivertext::attributeNotSupported;
      return true;
    default:
      return false;
  }
}

void* asPointer(std::intptr_t value) noexcept { return reinterpret_cast<void*>(value); }
std::uint64_t asUnsigned(std::intptr_t value) noexcept { return static_cast<std::uint64_t>(value); }

template <class T>
std::int32_t store(void* out, T value) {
  std::memcpy(out, &value, sizeof value);
  return static_cast<std::int32_t>(sizeof value);
}

}  // namespace

odbcResult odbcStmt::setAttribute(std::int32_t attribute, std::intptr_t value) {
  int textId = 0;
  if (refusedAlways(attribute, textId)) return refuse(*this, "HYC00", textId);
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (value != SQL_UNSPECIFIED && value != SQL_INSENSITIVE && value != SQL_SENSITIVE)
        return refuse(*this, "HY024", drivertext::invalidAttributeValue);
      cursorSensitivity = static_cast<std::int32_t>(value);
      return odbcResult::success;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (value == SQL_NONSCROLLABLE) return odbcResult::success;
      if (value == SQL_SCROLLABLE) return refuse(*this, "HYC00", drivertext::noScrollableCursors);
      return refuse(*this, "HY024", drivertext::invalidAttributeValue);
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_LENGTH:
      return odbcResult::success;
    case SQL_ATTR_MAX_ROWS:
      maxRows = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_NOSCAN:
      if (value != SQL_NOSCAN_OFF && value != SQL_NOSCAN_ON)
        return refuse(*this, "HY024", drivertext::invalidAttributeValue);
      noScan = static_cast<std::int32_t>(value);
      return odbcResult::success;
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ROW_NUMBER:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      return refuse(*this, "HY092", drivertext::cannotSetAttribute);
    case SQL_ATTR_ROW_BIND_TYPE:
      currentArd().bindType = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_CURSOR_TYPE:
      if (value == SQL_CURSOR_FORWARD_ONLY) return odbcResult::success;
      if (value == SQL_CURSOR_KEYSET_DRIVEN || value == SQL_CURSOR_DYNAMIC ||
          value == SQL_CURSOR_STATIC)
        return changed(*this);
      return refuse(*this, "HY024", drivertext::invalidAttributeValue);
    case SQL_ATTR_CONCURRENCY:
      if (asUnsigned(value) == readOnlyConcurrency) return odbcResult::success;
      return changed(*this);
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      return refuse(*this, "HYC00", drivertext::attributeNotSupported);
    case SQL_ROWSET_SIZE:
      rowsetSize = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      if (value == SQL_FALSE) return odbcResult::success;
      return refuse(*this, "HYC00", drivertext::autoIpdFixed);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      currentApd().bindOffsetPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_PARAM_BIND_TYPE:
      currentApd().bindType = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      currentApd().arrayStatusPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_PARAM_STATUS_PTR:
      ipd().arrayStatusPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      ipd().rowsProcessedPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_PARAMSET_SIZE:
      if (value > 1) return refuse(*this, "HY000", drivertext::noParameterArrays);
      currentApd().arraySize = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      currentArd().bindOffsetPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_ROW_OPERATION_PTR:
      currentArd().arrayStatusPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_ROW_STATUS_PTR:
      ird().arrayStatusPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      ird().rowsProcessedPtr = asPointer(value);
      return odbcResult::success;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      currentArd().arraySize = asUnsigned(value);
      return odbcResult::success;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
      return setAppDescriptor(attribute, value);
    case SQL_ATTR_METADATA_ID:
      metadataId = value != 0 ? 1 : 0;
      return odbcResult::success;
    default:
      return refuse(*this, "HYC00", drivertext::invalidAttributeType);
  }
}

// SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, tested in this order: null makes the
// implicit descriptor current again; a value that is no live descriptor is "HY024"
// (31130); an implicit descriptor is taken only when it is this statement's own of
// the same kind ("HY017", 31132); an application's descriptor of another connection
// is "HY024" (31131); a parameter descriptor with an array size above 1 is "HY000"
// (31167).
odbcResult odbcStmt::setAppDescriptor(std::int32_t attribute, std::intptr_t value) {
  const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
  odbcDesc& own = descriptor(rows ? implicitDesc::appRow : implicitDesc::appParam);
  odbcDesc*& current = rows ? currentArd_ : currentApd_;
  if (value == 0) {
    current = &own;
    return odbcResult::success;
  }
  odbcDesc* desc = liveHandle<odbcDesc>(asPointer(value));
  if (desc == nullptr) return refuse(*this, "HY024", drivertext::invalidHandle);
  if (desc->owner() != nullptr) {
    if (desc != &own) return refuse(*this, "HY017", drivertext::foreignImplicitDescriptor);
    current = desc;
    return odbcResult::success;
  }
  if (&desc->connection() != &connection())
    return refuse(*this, "HY024", drivertext::descriptorOfOtherConnection);
  if (!rows && desc->arraySize > 1) return refuse(*this, "HY000", drivertext::noParameterArrays);
  current = desc;
  return odbcResult::success;
}

odbcResult odbcStmt::getAttribute(std::int32_t attribute, void* value, std::int32_t& sizeOut) {
  int textId = 0;
  if (refusedAlways(attribute, textId)) return refuse(*this, "HYC00", textId);
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
      sizeOut = store(value, static_cast<std::uint32_t>(cursorSensitivity));
      return odbcResult::success;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      sizeOut = store(value, static_cast<std::uint32_t>(SQL_NONSCROLLABLE));
      return odbcResult::success;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      sizeOut = store(value, static_cast<std::uint32_t>(SQL_FALSE));
      return odbcResult::success;
    case SQL_ATTR_METADATA_ID:
      sizeOut = store(value, static_cast<std::uint32_t>(metadataId != 0 ? 1 : 0));
      return odbcResult::success;
    case SQL_ATTR_QUERY_TIMEOUT:
      sizeOut = store(value, queryTimeout);
      return odbcResult::success;
    case SQL_ATTR_MAX_ROWS:
      sizeOut = store(value, maxRows);
      return odbcResult::success;
    case SQL_ATTR_NOSCAN:
      sizeOut = store(value, static_cast<std::uint64_t>(noScan));
      return odbcResult::success;
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_KEYSET_SIZE:
      sizeOut = store(value, std::uint64_t{0});
      return odbcResult::success;
    case SQL_ATTR_ROW_BIND_TYPE:
      sizeOut = store(value, currentArd().bindType);
      return odbcResult::success;
    case SQL_ATTR_CURSOR_TYPE:
      sizeOut = store(value, forwardOnlyCursor);
      return odbcResult::success;
    case SQL_ATTR_CONCURRENCY:
      sizeOut = store(value, readOnlyConcurrency);
      return odbcResult::success;
    case SQL_ROWSET_SIZE:
      sizeOut = store(value, rowsetSize);
      return odbcResult::success;
    case SQL_ATTR_ROW_NUMBER:
      sizeOut = store(value, rowNumber);
      return odbcResult::success;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      sizeOut = store(value, static_cast<void*>(nullptr));
      return odbcResult::success;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      sizeOut = store(value, currentApd().bindOffsetPtr);
      return odbcResult::success;
    case SQL_ATTR_PARAM_BIND_TYPE:
      sizeOut = store(value, currentApd().bindType);
      return odbcResult::success;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      sizeOut = store(value, currentApd().arrayStatusPtr);
      return odbcResult::success;
    case SQL_ATTR_PARAM_STATUS_PTR:
      sizeOut = store(value, ipd().arrayStatusPtr);
      return odbcResult::success;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      sizeOut = store(value, ipd().rowsProcessedPtr);
      return odbcResult::success;
    case SQL_ATTR_PARAMSET_SIZE:
      sizeOut = store(value, currentApd().arraySize);
      return odbcResult::success;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      sizeOut = store(value, currentArd().bindOffsetPtr);
      return odbcResult::success;
    case SQL_ATTR_ROW_OPERATION_PTR:
      sizeOut = store(value, currentArd().arrayStatusPtr);
      return odbcResult::success;
    case SQL_ATTR_ROW_STATUS_PTR:
      sizeOut = store(value, ird().arrayStatusPtr);
      return odbcResult::success;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      sizeOut = store(value, ird().rowsProcessedPtr);
      return odbcResult::success;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      sizeOut = store(value, currentArd().arraySize);
      return odbcResult::success;
    case SQL_ATTR_APP_ROW_DESC:
      sizeOut = store(value, asOdbcHandle(&currentArd()));
      return odbcResult::success;
    case SQL_ATTR_APP_PARAM_DESC:
      sizeOut = store(value, asOdbcHandle(&currentApd()));
      return odbcResult::success;
    case SQL_ATTR_IMP_ROW_DESC:
      sizeOut = store(value, asOdbcHandle(&ird()));
      return odbcResult::success;
    case SQL_ATTR_IMP_PARAM_DESC:
      sizeOut = store(value, asOdbcHandle(&ipd()));
      return odbcResult::success;
    default:
      return refuse(*this, "HYC00", drivertext::invalidAttributeType);
  }
}
