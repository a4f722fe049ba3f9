/*
 * Turns typed C++ calls into calls of the host's variadic callback, where the compiler cannot
 * convert arguments, so each wrapper fixes their number, order and width itself. Texts first pass
 * through toPascalString into a stack buffer, and small numbers, pairs and buffers are likewise
 * locals whose address is handed over for the length of one call. Results come back as the
 * callback's return value or through an out pointer. No state is kept between calls.
 */
#include "externals/common/hostcalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velun::ext {

// Embedded zeros are copied like other characters, since the length byte and not the terminator
// bounds the text. For 300 characters, n is 254, the copy fills bytes 1 to 254 and the zero lands
// in byte 255, the last of the buffer.
void toPascalString(std::string_view source, unsigned char* dest) {
  const std::size_t n = source.size() < kPascalMaxChars ? source.size() : kPascalMaxChars;
  dest[0] = static_cast<unsigned char>(n);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(dest + 1, source.data(), n);
  dest[n + 1] = 0;
}

// The range tests must come before the cast, because casting an out-of-range double to an integer
// is undefined. NaN needs its own test, as it fails both comparisons. So 3e9 gives 2147483647 and
// -3.9 gives -3.
std::int32_t doubleToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

bool hostStopFlag(VelunHostCallback cb) {
  // Only the low byte carries the flag, so a return of 0x100 counts as not set.
  return (cb(VELUN_CB_STOP_FLAG) & 0xFF) != 0;
}

void hostUpdateWorkingMessage(std::int16_t count, VelunHostCallback cb) {
  cb(VELUN_CB_UPDATE_WORKING_MESSAGE, static_cast<int>(count));
}

void hostCloseWorkingMessage(VelunHostCallback cb) { cb(VELUN_CB_CLOSE_WORKING_MESSAGE); }

void hostOpenWorkingMessage(std::string_view text, VelunHostCallback cb) {
  unsigned char buf[kPascalBufferSize];
  toPascalString(text, buf);
  cb(VELUN_CB_OPEN_WORKING_MESSAGE, 1, 1, 1, 1, static_cast<const unsigned char*>(buf));
}

bool hostBreakRequested(VelunHostCallback cb) {
  return (cb(VELUN_CB_BREAK_REQUESTED) & 0xFF) != 0;
}

void hostYield(VelunHostCallback cb) { cb(VELUN_CB_YIELD); }

void hostMessageBox(std::string_view text, VelunHostCallback cb) {
  unsigned char buf[kPascalBufferSize];
  toPascalString(text, buf);
  cb(VELUN_CB_MESSAGE_BOX, 0, 1, 1, 1, static_cast<const unsigned char*>(buf));
}

std::int16_t hostFindField(std::string_view name, VelunHostCallback cb) {
  unsigned char buf[kPascalBufferSize];
  toPascalString(name, buf);
  return static_cast<std::int16_t>(cb(VELUN_CB_FIND_FIELD, static_cast<const unsigned char*>(buf)));
}

bool hostGetDouble(int field, double* out, VelunHostCallback cb) {
  *out = 0;
  return cb(VELUN_CB_GET_NUMBER, field, out) != 0;
}

std::int32_t hostGetNumber(int field, VelunHostCallback cb) {
  double d = 0;
  // The result can be ignored because hostGetDouble zeroes d before asking the host.
  hostGetDouble(field, &d, cb);
  return doubleToInt32(d);
}

bool hostSetText(int field, int kind, const void* data, VelunHostCallback cb) {
  return cb(VELUN_CB_SET_TEXT, field, kind, data) != 0;
}

bool hostSetNumber(int field, std::int16_t value, VelunHostCallback cb) {
  // The host reads an 8-byte double through the pointer, so the integer is widened first; a double
  // holds it exactly.
  const double d = value;
  return cb(VELUN_CB_SET_NUMBER, field, &d) != 0;
}

bool hostSetNumber32(int field, std::int32_t value, VelunHostCallback cb) {
  const double d = value;
  return cb(VELUN_CB_SET_NUMBER, field, &d) != 0;
}

std::int32_t hostGetValue(int field, int kind, std::int32_t maxLength, void* destination,
                          VelunHostCallback cb) {
  return cb(VELUN_CB_GET_VALUE, field, kind, maxLength, destination);
}

std::int32_t hostGetListCellValue(int list, int columnField, int kind, void* destination,
                                  std::int32_t line, std::int32_t maxLength,
                                  VelunHostCallback cb) {
  // Line and length travel together behind one pointer, which is valid only until the callback
  // returns.
  VelunLinePair pair{line, maxLength};
  return cb(VELUN_CB_GET_LIST_CELL_VALUE, list, columnField, kind, destination, &pair);
}

bool hostGetListNumber(int list, int field, double* out, VelunHostCallback cb) {
  *out = 0;
  return cb(VELUN_CB_GET_LIST_NUMBER, list, static_cast<std::int32_t>(0), field, out) != 0;
}

bool hostSetListCellText(int list, std::int32_t line, int columnField, int kind,
                         const void* data, VelunHostCallback cb) {
  return cb(VELUN_CB_SET_LIST_CELL_TEXT, list, line, columnField, kind, data) != 0;
}

bool hostSetListCellNumber(int list, std::int32_t line, int columnField, double value,
                           VelunHostCallback cb) {
  return cb(VELUN_CB_SET_LIST_CELL_NUMBER, list, line, columnField, &value) != 0;
}

bool hostListOp(int operation, int list, std::int32_t data, VelunHostCallback cb) {
  return cb(VELUN_CB_LIST_OP, operation, list, data) != 0;
}

// A call text over 254 characters is cut before the host sees it, losing its closing parenthesis,
// so long arguments are better passed through fields.
bool hostExecute(std::string_view callText, VelunHostCallback cb) {
  unsigned char buf[kPascalBufferSize];
  toPascalString(callText, buf);
  return cb(VELUN_CB_EXECUTE, static_cast<const unsigned char*>(buf), 0) != 0;
}

std::int16_t hostGetListInfo(VelunListInfoRecord* record, VelunHostCallback cb) {
  return static_cast<std::int16_t>(cb(VELUN_CB_GET_LIST_INFO, record));
}

// After a read, record->value points into host memory that the next callback may invalidate, so
// copy the text before using another wrapper.
std::int16_t hostVariable(VelunVariableRecord* record, VelunHostCallback cb) {
  return static_cast<std::int16_t>(cb(VELUN_CB_VARIABLE, record));
}

std::int16_t hostFunctionNumber(VelunHostCallback cb) {
  std::int16_t n = 0;
  cb(VELUN_CB_FUNCTION_NUMBER, &n);
  return n;
}

VelunRequestRecord* hostRequestRecord(VelunHostCallback cb) {
  // Stays null if the host writes nothing, so callers must test the result.
  VelunRequestRecord* record = nullptr;
  cb(VELUN_CB_REQUEST_RECORD, &record);
  return record;
}

bool hostGetColumnNames(int listOrField, char* buffer, std::size_t size, VelunHostCallback cb) {
  if (size == 0) return false;
  buffer[0] = 0;
  // The host writes at most 95 characters and a zero into a buffer of 96.
  char local[96] = {};
  const bool ok = cb(VELUN_CB_GET_COLUMN_NAMES, listOrField, 96, local) != 0;
  local[sizeof local - 1] = 0;
  // Cuts to the caller's size, possibly within a name: with size 10, at most 9 characters and a
  // zero. The result still reports only the host's answer, not the cut.
  const std::size_t n = std::min(std::strlen(local), size - 1);
  std::memcpy(buffer, local, n);
  buffer[n] = 0;
  return ok;
}

bool hostCalculate(std::string_view calculation, int field, VelunHostCallback cb) {
  unsigned char buf[kPascalBufferSize];
  toPascalString(calculation, buf);
  return cb(VELUN_CB_CALCULATE, static_cast<const unsigned char*>(buf), field) != 0;
}

std::int32_t hostGetListCell(int list, int kind, std::int32_t maxLength, std::string_view cellName,
                             void* destination, VelunHostCallback cb) {
  unsigned char name[kPascalBufferSize];
  toPascalString(cellName, name);
  VelunCellPair pair{name, destination};
  return cb(VELUN_CB_GET_LIST_CELL, list, kind, maxLength, &pair);
}

bool hostSetListCell(int list, int kind, std::string_view cellName, const void* data,
                     VelunHostCallback cb) {
  unsigned char name[kPascalBufferSize];
  toPascalString(cellName, name);
  // The pair type is shared with the reading call and so has a non-const data pointer; here the
  // host only copies from it.
  VelunCellPair pair{name, const_cast<void*>(data)};
  return cb(VELUN_CB_SET_LIST_CELL, list, kind, &pair) != 0;
}

void hostGetArgInfo(VelunArgInfoRecord* record, VelunHostCallback cb) {
  cb(VELUN_CB_GET_ARG_INFO, record);
}

}  // namespace velun::ext
