// Small helpers shared by the bodies of QHTTP's functions.
#pragma once

#include <cstdint>
#include <string>

#include "externals/common/args.h"
#include "externals/common/entry.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"

namespace velun::qhttp {

// The upper bound of checkArgCount for a function without one: the most arguments a
// call can carry.
constexpr int kAnyArgCount = 255;

// A numeric result through the engine's 16-bit path (sockets, status values).
inline void setResult(const velun::ext::Call& call, std::int16_t value) {
  velun::ext::hostSetNumber(VELUN_FIELD_RESULT, value, call.cb);
}

// A length through the 32-bit path, so that lengths above 32767 do not wrap.
inline void setLengthResult(const velun::ext::Call& call, std::int32_t value) {
  velun::ext::hostSetNumber32(VELUN_FIELD_RESULT, value, call.cb);
}

// The 16-bit number of argument n (a socket, a status code, a port).
inline std::int16_t numberArg(const velun::ext::Call& call, unsigned n) {
  std::int16_t value = 0;
  (void)velun::ext::getNumberArg(velun::ext::argField(n), call.functionName, "", n, &value, call.cb);
  return value;
}

// Fetches argument n whole through a text block. Reports 502 or 1010 and returns false
// on failure.
inline bool fetchTextArg(const velun::ext::Call& call, unsigned n, std::string& out) {
  return velun::ext::fetchArgBlock(call, n, VELUN_KIND_TEXT_BLOCK, out);
}

// Argument n as text of at most `maxChars` characters into `out`. Reports and returns
// false when it cannot be fetched, when it is empty and `required` (504) or when it is
// longer (505): a name, URL or port is never cut and used.
inline bool boundedTextArg(const velun::ext::Call& call, unsigned n, const char* argName, std::size_t maxChars,
                           bool required, std::string& out) {
  using namespace velun::ext;
  if (!fetchTextArg(call, n, out)) return false;
  if (required && out.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, argName, n);
    return false;
  }
  if (out.size() > maxChars) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, argName, n);
    return false;
  }
  return true;
}

// Whether argument n is something other than a character variable, as far as the host
// can tell (an argument the host cannot describe passes).
inline bool notCharacter(const velun::ext::Call& call, unsigned n) {
  const velun::ext::ArgDescription d = velun::ext::describeArg(velun::ext::argField(n), call.cb);
  return d.answered && d.kind != VELUN_LISTINFO_CHARACTER;
}

}  // namespace velun::qhttp
