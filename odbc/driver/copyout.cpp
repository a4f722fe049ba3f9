// Copying text to ODBC output buffers; see copyout.h.
#include "odbc/driver/copyout.h"

#include <cstring>

#include "odbc/driver/drivertexts.h"
#include "odbc/driver/odbchandle.h"

namespace {

// Copies text into caller-supplied ODBC buffers, cut to fit and NUL-terminated, and reports its
// full length. The three public functions first end the text at its first NUL and share
// copyFitting; they differ in the width of the length and in how a cut is told.
std::string_view upToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Copies what fits; true when the text was cut.
bool copyFitting(std::string_view text, char* buffer, std::int64_t bufferLength) {
  // A null buffer is no truncation, so a caller can ask for the length alone.
  if (buffer == nullptr) return false;
  const auto n = static_cast<std::int64_t>(text.size());
  if (n + 1 <= bufferLength) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return false;
  }
  // Without room for the terminator nothing is written, and no cut is reported.
  if (bufferLength < 1) return false;
  // One byte is kept for the NUL: "hello" into 5 bytes gives "hell".
  const auto kept = static_cast<std::size_t>(bufferLength - 1);
  std::memcpy(buffer, text.data(), kept);
  buffer[kept] = '\0';
  return true;
}

std::int16_t length16(std::size_t n) {
  // Capped before the narrowing, which could otherwise turn a long length negative.
  return static_cast<std::int16_t>(n > static_cast<std::size_t>(maxReportedLength16)
                                       ? maxReportedLength16
                                       : static_cast<std::int32_t>(n));
}

void noteTruncation(bool& truncated, odbcHandle* connection) {
  // Only ever set, never cleared: the caller initialises the flag and can share it between several
  // copies.
  truncated = true;
  if (connection != nullptr)
    connection->postDiag("01004", drivertext::connectStringTruncated, nativeException);
}

}  // namespace

void copyOutString(std::string_view text, char* buffer, std::int32_t bufferLength,
                   std::int32_t* lengthPtr, bool& truncated, odbcHandle* connection) {
  text = upToNul(text);
  if (copyFitting(text, buffer, bufferLength)) noteTruncation(truncated, connection);
  if (lengthPtr != nullptr) *lengthPtr = static_cast<std::int32_t>(text.size());
}

void copyOutString16(std::string_view text, char* buffer, std::int16_t bufferLength,
                     std::int16_t* lengthPtr, bool& truncated, odbcHandle* connection) {
  text = upToNul(text);
  if (copyFitting(text, buffer, bufferLength)) noteTruncation(truncated, connection);
  if (lengthPtr != nullptr) *lengthPtr = length16(text.size());
}

int copyOutText(std::string_view text, char* buffer, std::int32_t bufferLength,
                std::int16_t* lengthPtr) {
  text = upToNul(text);
  if (lengthPtr != nullptr) *lengthPtr = length16(text.size());
  (void)copyFitting(text, buffer, bufferLength);
  // Also a buffer of no bytes at all is a truncation here.
  const bool cut = buffer != nullptr && static_cast<std::int64_t>(text.size()) + 1 > bufferLength;
  // Decided apart from copyFitting, which answers false for a length below 1: "abc" into 0 bytes
  // gives 1, into a null buffer 0.
  return cut ? 1 : 0;
}
