// SQLGetInfo: the answers of a read-only, forward-only, single-catalog data source,
// from one table (getinfo.cpp). Every answer is the same whether or not the
// connection is connected; the data-source name and the data file's path are those
// the connection holds.
//
// Character answers go out through copyOutString16 (truncation: "01004", text 31121,
// SQL_SUCCESS_WITH_INFO); integer answers are written as 16-bit or 32-bit values and
// their size (2 or 4) is reported. Types the table does not hold, and those the
// driver manager answers, are refused with "HYC00" (text 31118).
#pragma once

#include <cstdint>

#include "odbc/driver/odbcconn.h"

// How an information type is answered.
enum class infoKind : std::uint8_t {
  text,          // a fixed text
  textId,        // a text of the string table
  dataSource,    // the connection's data-source name
  databaseName,  // the connection's data-file path
  driverFile,    // the driver module's file name
  word16,        // a 16-bit number
  word32,        // a 32-bit number
};

struct infoEntry {
  std::uint16_t type;
  infoKind kind;
  std::uint32_t number;  // word16, word32, textId
  const char* text;      // text
};

// The table's entry for a type; null for a type the driver refuses.
const infoEntry* findInfo(std::uint16_t type) noexcept;

// Precondition: a value pointer is given for integer answers (the shim checks it).
odbcResult getInfo(odbcConn& conn, std::uint16_t type, void* value, std::int16_t bufferLength,
                   std::int16_t* lengthPtr);
