/*
 * Reads the arguments of a mail function from the host into C++ values and reports texts and
 * recipients that break a rule. readTextArg asks for the length, fetches the text and passes it to
 * checkText; readRecipients branches on the kind the host describes, handing plain text to
 * readTextArg and walking a list cell by cell. A false return means the report has already been
 * made, so the caller can simply stop.
 */
#include "externals/qmail/mailargs.h"

#include <cstring>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostabi.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/qmail/maildialogue.h"
#include "externals/qmail/mailtext.h"

namespace velun::qmail {

using namespace velun::ext;

namespace {

bool followsRule(std::string_view text, TextRule rule) {
  switch (rule) {
    case TextRule::any: return true;
    case TextRule::singleLine: return !hasLineBreak(text);
    case TextRule::procedureName: return text.empty() || isErrorProcedureName(text);
  }
  return false;
}

bool checkText(const Call& call, unsigned n, const char* name, std::size_t maxLength, TextRule rule,
               std::string_view text) {
  if (text.size() > maxLength || !followsRule(text, rule)) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, name, n);
    return false;
  }
  return true;
}

}  // namespace

bool readTextArg(const Call& call, unsigned n, const char* name, std::size_t maxLength, bool required,
                 TextRule rule, std::string& out) {
  out.clear();
  const int field = argField(n);
  std::uint32_t length = 0;
  if (!valueLength(field, &length, call.cb)) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, n);
    return false;
  }
  // The announced length is checked before the fetch, so an oversized text is refused without
  // being copied.
  if (length > maxLength) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, name, n);
    return false;
  }
  if (fetchBlock(field, VELUN_KIND_TEXT_BLOCK, out, call.cb) != Fetch::ok) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, n);
    return false;
  }
  // The fetched text is measured again here, since its size need not equal the length announced
  // above.
  if (!checkText(call, n, name, maxLength, rule, out)) return false;
  if (required && out.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, name, n);
    return false;
  }
  return true;
}

int readNumberArg(const Call& call, unsigned n) {
  std::int16_t value = 0;
  getNumberArg(argField(n), call.functionName, "", n, &value, call.cb);
  return value;
}

bool readRecipients(const Call& call, unsigned n, const char* typeName, const char* requiredName,
                    Recipients& out) {
  out = Recipients{};
  const int field = argField(n);
  const ArgDescription d = describeArg(field, call.cb);
  if (!d.answered) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, n);
    return false;
  }
  // Text leaves isList false, and a null requiredName lets an empty text through, which present()
  // then shows as no recipient.
  if (d.kind == VELUN_LISTINFO_CHARACTER) {
    return readTextArg(call, n, requiredName != nullptr ? requiredName : typeName, kMaxTextArg,
                       requiredName != nullptr, TextRule::singleLine, out.text);
  }
  if (d.kind != VELUN_LISTINFO_LIST) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, typeName, n);
    return false;
  }
  out.isList = true;
  double lineCount = 0;
  hostGetListCell(field, VELUN_KIND_NUMBER, sizeof lineCount, "$linecount", &lineCount, call.cb);
  // The negated comparison also catches NaN, which would pass a plain test for less than zero; the
  // cast below needs a number in range.
  if (!(lineCount >= 0) || lineCount > static_cast<double>(kMaxRecipients)) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, typeName, n);
    return false;
  }
  const auto lines = static_cast<std::size_t>(lineCount);
  for (std::size_t i = 1; i <= lines; ++i) {
    // One character more than an address may have, to see a longer one.
    char cell[kMaxTextArg + 2] = {};
    hostGetListCell(field, VELUN_KIND_TEXT, static_cast<std::int32_t>(sizeof cell),
                    "(1," + std::to_string(i) + ")", cell, call.cb);
    // The cell holds 257 bytes: 255 allowed characters, one extra and the terminator. A longer
    // address that fills it is measured as 256 characters and refused by checkText instead of
    // being taken cut short.
    cell[sizeof cell - 1] = 0;
    const std::string_view address(cell, strnlen(cell, sizeof cell - 1));
    // One empty line fails the whole list; out then still holds the addresses before it, so its
    // content counts only after a true return.
    if (address.empty()) {
      reportWebError(QMAIL_TEXT_1201, kErrRecipientEmpty, call.functionName, 0, call.cb);
      return false;
    }
    if (!checkText(call, n, typeName, kMaxTextArg, TextRule::singleLine, address)) return false;
    out.lines.emplace_back(address);
  }
  return true;
}

}  // namespace velun::qmail
