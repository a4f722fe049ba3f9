// Copying text to an ODBC output buffer.
//
// copyOutString and copyOutString16 (the second with 16-bit buffer and length, for
// SQLGetInfo): the text (up to its first NUL) and a NUL when it fits (length + 1 <=
// bufferLength); otherwise, when the buffer holds at least one byte, the first
// bufferLength - 1 bytes and a NUL, the truncated flag set and "01004" (text 31121)
// posted on the connection, native -1. The text's full length is stored through the
// length pointer when there is one. A null buffer receives nothing and truncates
// nothing.
//
// copyOutText is the diagnostic functions' form: the same copy with a 16-bit length,
// answering 1 (SQL_SUCCESS_WITH_INFO) whenever the text and its NUL do not fit a given
// buffer (a buffer of 0 bytes too: nothing is written into it) and posting nothing.
#pragma once

#include <cstdint>
#include <string_view>

class odbcHandle;

// A length too large for a 16-bit length field is reported as the largest one.
inline constexpr std::int32_t maxReportedLength16 = 32767;

void copyOutString(std::string_view text, char* buffer, std::int32_t bufferLength,
                   std::int32_t* lengthPtr, bool& truncated, odbcHandle* connection);
void copyOutString16(std::string_view text, char* buffer, std::int16_t bufferLength,
                     std::int16_t* lengthPtr, bool& truncated, odbcHandle* connection);
[[nodiscard]] int copyOutText(std::string_view text, char* buffer, std::int32_t bufferLength,
                              std::int16_t* lengthPtr);
