/*
 * Turns a failure into one procedure call for the host to run, or into a message box when no such
 * call can be made. reportWebErrorf formats the text and passes it to reportWebError, which asks
 * the host for the procedure name at each report, lets buildErrorCall check it and assemble the
 * call, and then has the host execute the result. Nothing is kept between reports, so a changed
 * WEBDEVERROR counts from the next one on.
 */
#include "externals/common/weberror.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "externals/common/hostcalls.h"

namespace velun::ext {

std::string neutraliseForCall(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"') {
      c = '\'';
    } else if (b == '\\') {
      c = '/';
    } else if (b < 32 || b == 127) {
      c = ' ';
    }
  }
  return out;
}

bool isErrorProcedureName(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    const bool digit = ch >= '0' && ch <= '9';
    if (!letter && !digit && ch != '_' && ch != '.') return false;
  }
  return true;
}

bool buildErrorCall(std::string_view procedure, std::string_view message, int code,
                    std::string_view functionName, int socketError, std::string& out) {
  if (!isErrorProcedureName(procedure)) return false;
  // Everything but the message: proc("" ,code,"fn",err)
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "\",%i,\"", code);
  char tail[32];
  std::snprintf(tail, sizeof tail, "\",%i)", socketError);
  const std::string fn = neutraliseForCall(functionName.substr(0, 64));
  // With procedure "Err", code 5, function "get" and socket error 0 this is 3 + 2 + 5 + 3 + 4 =
  // 17, which leaves 237 of the 254 characters for the message.
  const std::size_t fixed =
      procedure.size() + 2 /* (" */ + std::strlen(numbers) + fn.size() + std::strlen(tail);
  if (fixed > kPascalMaxChars) return false;
  // Each replacement is one byte for one byte, so the size compared below is also the size the
  // message takes up in the call.
  std::string msg = neutraliseForCall(message);
  if (msg.size() > kPascalMaxChars - fixed) msg.resize(kPascalMaxChars - fixed);
  out.clear();
  out.reserve(kPascalMaxChars);
  out.append(procedure).append("(\"").append(msg).append(numbers).append(fn).append(tail);
  return true;
}

std::string errorProcedureName(VelunHostCallback cb) {
  VelunVariableRecord record{};
  const std::size_t n = std::strlen(kErrorProcVariable);
  record.nameLength = static_cast<unsigned char>(n);
  std::memcpy(record.name, kErrorProcVariable, n + 1);
  record.operation = VELUN_VAR_READ;
  record.value = nullptr;
  hostVariable(&record, cb);
  if (record.answer != VELUN_ANSWER_OK || record.value == nullptr) return {};
  // The host's text is zero-terminated; a procedure name is never longer than what a
  // length-prefixed text carries.
  return std::string(record.value, strnlen(record.value, kPascalMaxChars));
}

void reportWebError(std::string_view message, int code, std::string_view functionName,
                    int socketError, VelunHostCallback cb) {
  if (message.empty()) return;
  try {
    const std::string procedure = errorProcedureName(cb);
    std::string call;
    if (!procedure.empty() &&
        buildErrorCall(procedure, message, code, functionName, socketError, call)) {
      // Once the call is handed over the report counts as done: no box follows, whatever the host
      // makes of it.
      hostExecute(call, cb);
      return;
    }
  } catch (...) {
    // Out of memory while building the call: fall back to the message box, which needs
    // no allocation.
  }
  hostMessageBox(message, cb);
}

void reportWebErrorf(int code, std::string_view functionName, int socketError,
                     VelunHostCallback cb, const char* format, ...) {
  char buffer[kFormattedMessageSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Negative means a formatting error. A cut message gives a count above the buffer size, which is
  // why n is not used as a length.
  if (n < 0) return;
  reportWebError(buffer, code, functionName, socketError, cb);
}

}  // namespace velun::ext
