// Connection attributes (SQLSetConnectAttr, SQLGetConnectAttr).
//
// The driver keeps the few attributes it honours and refuses the rest with fixed
// states and texts:
//
//   attribute                      set                              get
//   ASYNC_ENABLE (4)               0; 1: HYC00 31110; other HY024   0
//   ACCESS_MODE (101)              1 (read-only); 0: HYC00 31108    1
//   AUTOCOMMIT (102)               1 or 0 (0 changes nothing: the   1
//                                  driver never writes); other HY024
//   LOGIN_TIMEOUT (103)            stored                           stored
//   TRACE, TRACEFILE, ODBC_CURSORS HYC00 31115                      the same
//   TRANSLATE_LIB, _OPTION,        HYC00 31116                      the same
//   TXN_ISOLATION
//   CURRENT_CATALOG (109)          HYC00 31112                      the same
//   QUIET_MODE (111)               stored (a window: pointer-sized) stored
//   PACKET_SIZE (112)              HYC00 31113                      the same
//   CONNECTION_TIMEOUT (113)       stored                           stored
//   AUTO_IPD (10001)               HYC00 31114                      0
//   METADATA_ID (10014)            value = 1, copied into every     stored
//                                  statement of the connection
//   any other                      HYC00 31117                      the same
//
// Integer answers are written as 32-bit values, the quiet-mode window as a pointer.
#include <sqlext.h>

#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbcconn.h"
#include "odbc/driver/odbcstmt.h"

namespace {

odbcResult refuse(odbcConn& conn, const char* state, int textId) {
  conn.postDiag(state, textId);
  return odbcResult::error;
}

// The refusals shared by set and get: true with the text for those attributes.
bool refusedAlways(std::int32_t attribute, int& textId) {
  switch (attribute) {
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_ODBC_CURSORS:
      textId = drivertext::driverManagerAttribute;
      return true;
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_TXN_ISOLATION:
      textId = drivertext::attributeNotSupported;
      return true;
    case SQL_ATTR_CURRENT_CATALOG:
      textId = drivertext::noCatalogs;
      return true;
    case SQL_ATTR_PACKET_SIZE:
      textId = drivertext::noPacketSize;
      return true;
    default:
      return false;
  }
}

}  // namespace

odbcResult odbcConn::setAttribute(std::int32_t attribute, std::intptr_t value) {
  if (int textId = 0; refusedAlways(attribute, textId)) return refuse(*this, "HYC00", textId);
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
      if (value == SQL_ASYNC_ENABLE_OFF) return odbcResult::success;
      if (value == SQL_ASYNC_ENABLE_ON) return refuse(*this, "HYC00", drivertext::noAsync);
      return refuse(*this, "HY024", drivertext::invalidAttributeValue);
    case SQL_ATTR_ACCESS_MODE:
      if (value == SQL_MODE_READ_ONLY) return odbcResult::success;
      if (value == SQL_MODE_READ_WRITE) return refuse(*this, "HYC00", drivertext::readOnlyDriver);
      return refuse(*this, "HY024", drivertext::invalidAttributeValue);
    case SQL_ATTR_AUTOCOMMIT:
      if (value == SQL_AUTOCOMMIT_ON || value == SQL_AUTOCOMMIT_OFF) return odbcResult::success;
      return refuse(*this, "HY024", drivertext::invalidAttributeValue);
    case SQL_ATTR_LOGIN_TIMEOUT:
      loginTimeout = static_cast<std::uint32_t>(value);
      return odbcResult::success;
    case SQL_ATTR_QUIET_MODE:
      quietModeWindow = value;
      return odbcResult::success;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      connectionTimeout = static_cast<std::uint32_t>(value);
      return odbcResult::success;
    case SQL_ATTR_AUTO_IPD:
      return refuse(*this, "HYC00", drivertext::autoIpdFixed);
    case SQL_ATTR_METADATA_ID:
      metadataId = value == SQL_TRUE ? 1 : 0;
      for (const auto& s : statements()) s->metadataId = metadataId;
      return odbcResult::success;
    default:
      return refuse(*this, "HYC00", drivertext::invalidAttributeType);
  }
}

odbcResult odbcConn::getAttribute(std::int32_t attribute, void* value) {
  if (int textId = 0; refusedAlways(attribute, textId)) return refuse(*this, "HYC00", textId);
  auto put = [&](std::uint32_t v) {
    *static_cast<std::uint32_t*>(value) = v;
    return odbcResult::success;
  };
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
      return put(SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_ACCESS_MODE:
      return put(SQL_MODE_READ_ONLY);
    case SQL_ATTR_AUTOCOMMIT:
      return put(SQL_AUTOCOMMIT_ON);
    case SQL_ATTR_LOGIN_TIMEOUT:
      return put(loginTimeout);
    case SQL_ATTR_QUIET_MODE:
      *static_cast<std::intptr_t*>(value) = quietModeWindow;
      return odbcResult::success;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return put(connectionTimeout);
    case SQL_ATTR_AUTO_IPD:
      return put(0);
    case SQL_ATTR_METADATA_ID:
      return put(metadataId);
    default:
      return refuse(*this, "HYC00", drivertext::invalidAttributeType);
  }
}
