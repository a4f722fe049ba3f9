// The work of SQLGetDiagRec and SQLGetDiagField, called by the exported shims
// (api_diag.cpp). They read a handle's records and post nothing about themselves: an
// unknown field gives error, a missing record noData, a cut text successWithInfo.
// Messages go out in the client's set.
//
// Fields: header fields (SQL_DIAG_NUMBER; for statements only SQL_DIAG_ROW_COUNT,
// _CURSOR_ROW_COUNT, _DYNAMIC_FUNCTION, _DYNAMIC_FUNCTION_CODE) answer for any record
// number; record fields need 1 <= number <= the number of records. Native error -1
// (a caught exception) reads as 0; a row number 0 as -2 (unknown), a column number 0
// as -1. SQL_DIAG_ROW_COUNT, _CURSOR_ROW_COUNT and _ROW_NUMBER are pointer-sized
// (SQLLEN) like the driver manager reads them; the other numbers 32-bit.
#pragma once

#include <cstdint>
#include <string_view>

#include "odbc/driver/odbcconn.h"

odbcResult getDiagRec(odbcHandle& handle, std::int16_t record, char* sqlstate,
                      std::int32_t* native, char* message, std::int16_t bufferLength,
                      std::int16_t* textLength);
odbcResult getDiagField(odbcHandle& handle, std::int16_t record, std::int16_t identifier,
                        void* info, std::int16_t bufferLength, std::int16_t* stringLength);

// The origin texts of a state: class "ODBC 3.0" for "IM..." states, else "ISO 9075";
// subclass "ODBC 3.0" for the 42 states ODBC defines itself.
std::string_view classOrigin(std::string_view sqlstate) noexcept;
std::string_view subclassOrigin(std::string_view sqlstate) noexcept;
