// MailSplit: an RFC 822 style message into a header list and a body variable.
#include <cstdio>
#include <string>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/qmail/mailargs.h"
#include "externals/qmail/maildialogue.h"
#include "externals/qmail/mailfunctions.h"
#include "externals/qmail/mailsplit.h"

namespace velun::qmail {

using namespace velun::ext;

namespace {

constexpr int kHeaderColumns = 2;

// Sets the result to a failure code and reports it.
void fail(const Call& call, int code, const std::string& message) {
  hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(code), call.cb);
  reportWebError(message, code, call.functionName, 0, call.cb);
}

// The values must match the placeholders in type, as 1u does for the %u of QMAIL_TEXT_1200; a text
// longer than the buffer is cut.
std::string format(const char* format, auto... values) {
  char message[kFormattedMessageSize];
  std::snprintf(message, sizeof message, format, values...);
  return message;
}

}  // namespace

// Works in two stages: the arguments are checked and the message is split first, and only then are
// the list and the body variable written, so a badly formed message leaves both untouched. The
// result is 0 during the work, a code after a failure and 1 at the very end.
void mailSplit(const Call& call) {
  hostSetNumber(VELUN_FIELD_RESULT, 0, call.cb);
  if (hostArgCount(call.cb) < 3) {
    fail(call, kErrArgCount, VELUN_TEXT_503);
    return;
  }
  std::string message;
  const Fetch fetched = fetchBlock(argField(1), VELUN_KIND_TEXT_BLOCK, message, call.cb);
  if (fetched == Fetch::noMemory) {
    fail(call, kErrNoMemory, VELUN_TEXT_1010);
    return;
  }
  if (fetched != Fetch::ok || message.empty()) {
    fail(call, kErrMustSupply, format(VELUN_TEXT_504, "RFC 822 style Internet message", 1u));
    return;
  }
  const int listField = argField(2);
  const ArgDescription list = describeArg(listField, call.cb);
  if (!list.answered || list.kind != VELUN_LISTINFO_LIST) {
    fail(call, kErrInvalidArgType, format(VELUN_TEXT_501, "message header list", 2u));
    return;
  }
  double columns = 0;
  hostGetListCell(listField, VELUN_KIND_NUMBER, sizeof columns, "$colcount", &columns, call.cb);
  if (columns != kHeaderColumns) {
    fail(call, kErrListColumns, format(VELUN_TEXT_520, "Message header", 2u, 2u));
    return;
  }
  const ArgDescription body = describeArg(argField(3), call.cb);
  if (!body.answered || body.kind != VELUN_LISTINFO_CHARACTER) {
    fail(call, kErrInvalidArgType, format(VELUN_TEXT_501, "message body", 3u));
    return;
  }
  // The fourth argument is optional, and the count is tested before it is read; when it is left
  // out, MIME headers are not kept.
  const bool keepMime = hostArgCount(call.cb) >= 4 && readNumberArg(call, 4) != 0;

  MailParts parts;
  if (splitMail(message, keepMime, parts) != SplitOutcome::ok) {
    fail(call, kErrBadHeader, format(QMAIL_TEXT_1200, 1u));
    return;
  }
  double linesBefore = 0;
  hostGetListCell(listField, VELUN_KIND_NUMBER, sizeof linesBefore, "$linecount", &linesBefore, call.cb);
  auto line = linesBefore > 0 && linesBefore < 2147483647.0 ? static_cast<std::int64_t>(linesBefore) : 0;
  for (const MailHeader& h : parts.headers) {
    ++line;
    // The append must run first, since the two cells belong to the line it adds. A failure here
    // leaves the lines appended so far in the list and the body variable unwritten.
    if (!hostListOp(VELUN_LISTOP_APPEND, listField, 0, call.cb) ||
        !hostSetListCell(listField, VELUN_KIND_TEXT, "(1," + std::to_string(line) + ")", h.name.c_str(), call.cb) ||
        !hostSetListCell(listField, VELUN_KIND_TEXT, "(2," + std::to_string(line) + ")", h.value.c_str(), call.cb)) {
      fail(call, kErrInvalidValue, format(VELUN_TEXT_505, "message header list", 2u));
      return;
    }
  }
  if (!setBlockValue(argField(3), VELUN_KIND_TEXT_BLOCK, parts.body, call.cb)) {
    fail(call, kErrInvalidValue, format(VELUN_TEXT_505, "message body", 3u));
    return;
  }
  hostSetNumber(VELUN_FIELD_RESULT, 1, call.cb);
}

}  // namespace velun::qmail
