/*
 * Takes declaration strings apart and reads and writes the host's request record. The record is
 * handled as raw bytes: numbers are 16 bits with the low byte first, and an answer is a length
 * byte followed by its characters. Where the item and the answer lie depends on the layout
 * variant, which the caller has to pass correctly. The two answering functions fetch the record
 * from the host, then write either the flag or the text for the requested item.
 */
#include "externals/common/declaration.h"

#include <cctype>
#include <cstring>

#include "externals/common/hostcalls.h"

namespace velun::ext {

namespace {

// The answer's length is stored in a single byte, so this is the longest text it can describe.
constexpr std::size_t kMaxAnswer = 255;

// Put together byte by byte, so neither the alignment of `p` nor the machine's byte order matters;
// FF FF reads as -1.
std::int16_t readInt16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void writeInt16(unsigned char* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// Any variant other than the older one is treated as current.
std::size_t answerOffset(int variant) {
  return variant == VELUN_VARIANT_OLDER ? VELUN_REQ_OLD_ANSWER : VELUN_REQ_CUR_ANSWER;
}

}  // namespace

// All checks come before the first assignment to a field, so a refused text leaves `out` empty.
// "HTTPOpen(hostname[,port])=Socket:259712615" splits at the last colon, then at the outer
// parentheses, and what remains between them is "=Socket".
bool parseDeclaration(std::string_view text, Declaration& out) {
  out = Declaration{};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view id = text.substr(colon + 1);
  if (id.empty()) return false;
  for (char c : id) {
    // The cast matters because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const std::string_view head = text.substr(0, colon);
  const std::size_t open = head.find('(');
  const std::size_t close = head.rfind(')');
  if (open == std::string_view::npos || open == 0 || close == std::string_view::npos ||
      close < open) {
    return false;
  }
  const std::string_view rest = head.substr(close + 1);
  if (!rest.empty()) {
    // Between the parentheses and the colon there may be nothing, or an equals sign with at least
    // one character after it; "f(a)=:1" is refused.
    if (rest[0] != '=' || rest.size() < 2) return false;
    out.resultName = std::string(rest.substr(1));
  }
  out.name = std::string(head.substr(0, open));
  out.parameters = std::string(head.substr(open, close - open + 1));
  out.identifier = std::string(id);
  return true;
}

// Unlike parseDeclaration this needs neither a name nor an identifier, only the parentheses.
std::string declarationParameterText(std::string_view declaration) {
  const std::size_t open = declaration.find('(');
  const std::size_t close = declaration.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return std::string(declaration.substr(open, close - open + 1));
}

std::string declarationResultName(std::string_view declaration) {
  const std::size_t eq = declaration.find('=');
  if (eq == std::string_view::npos) return {};
  // The search starts after the equals sign, so colons before it play no part.
  const std::size_t colon = declaration.find(':', eq + 1);
  if (colon == std::string_view::npos) return {};
  return std::string(declaration.substr(eq + 1, colon - eq - 1));
}

std::int16_t requestItem(const VelunRequestRecord& record, int variant) {
  return readInt16(record.bytes +
                   (variant == VELUN_VARIANT_OLDER ? VELUN_REQ_OLD_ITEM : VELUN_REQ_CUR_ITEM));
}

void setRequestItem(VelunRequestRecord& record, int variant, std::int16_t item) {
  writeInt16(record.bytes + (variant == VELUN_VARIANT_OLDER ? VELUN_REQ_OLD_ITEM : VELUN_REQ_CUR_ITEM),
             item);
}

// A longer text is cut without notice: 300 characters store a length of 255. No closing zero is
// written, and bytes behind the answer keep their old content, so readers must go by the length
// byte.
void setRequestAnswer(VelunRequestRecord& record, int variant, std::string_view text,
                      bool notAvailable) {
  const std::size_t at = answerOffset(variant);
  const std::size_t n = text.size() < kMaxAnswer ? text.size() : kMaxAnswer;
  record.bytes[at] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(record.bytes + at + 1, text.data(), n);
  if (variant == VELUN_VARIANT_OLDER) {
    record.bytes[10] = 0;
  } else {
    // Written in both cases, so a mark left from an earlier answer does not survive. The older
    // layout ignores `notAvailable`.
    record.bytes[VELUN_REQ_CUR_NOT_AVAILABLE] = notAvailable ? 1 : 0;
  }
}

std::string requestAnswer(const VelunRequestRecord& record, int variant) {
  const std::size_t at = answerOffset(variant);
  const std::size_t n = record.bytes[at];
  return std::string(reinterpret_cast<const char*>(record.bytes + at + 1), n);
}

// Takes no variant because the byte belongs to the current layout; the result has no meaning for
// an older record.
bool requestNotAvailable(const VelunRequestRecord& record) {
  return record.bytes[VELUN_REQ_CUR_NOT_AVAILABLE] != 0;
}

void setRequestNotAvailable(VelunRequestRecord& record, bool value) {
  record.bytes[VELUN_REQ_CUR_NOT_AVAILABLE] = value ? 1 : 0;
}

// The flag lies at the same offset in both layouts, which is why no variant is needed.
std::int16_t requestFlag(const VelunRequestRecord& record) {
  return readInt16(record.bytes + VELUN_REQ_FLAG);
}

void setRequestFlag(VelunRequestRecord& record, std::int16_t flag) {
  writeInt16(record.bytes + VELUN_REQ_FLAG, flag);
}

void answerDeclaration(int message, std::int16_t flag, const char* resultName,
                       const char* parameterText, VelunHostCallback cb) {
  VelunRequestRecord* record = hostRequestRecord(cb);
  if (record == nullptr) return;
  // The flag message does not depend on the item, so it is settled before the item is read.
  if (message == VELUN_MSG_FLAG) {
    setRequestFlag(*record, flag);
    return;
  }
  const std::int16_t item = requestItem(*record, VELUN_VARIANT_CURRENT);
  if (item == VELUN_REQ_ITEM_PARAMETERS) {
    // A null text is answered as an empty one; an item other than these two leaves the record
    // untouched.
    setRequestAnswer(*record, VELUN_VARIANT_CURRENT, parameterText ? parameterText : "");
  } else if (item == VELUN_REQ_ITEM_RESULT) {
    setRequestAnswer(*record, VELUN_VARIANT_CURRENT, resultName ? resultName : "");
  }
}

void answerDeclarationOlder(int message, std::string_view declaration, VelunHostCallback cb) {
  VelunRequestRecord* record = hostRequestRecord(cb);
  if (record == nullptr) return;
  if (message == VELUN_MSG_FLAG) {
    setRequestFlag(*record, 1);
    return;
  }
  if (message != VELUN_MSG_DESCRIBE) return;
  // Without a colon, find gives npos and the whole declaration is kept.
  // "UUEncode(stream):1531222431" is cut to "UUEncode(stream)" and answered as "Parms: (stream)".
  const std::string_view cut = declaration.substr(0, declaration.find(':'));
  const std::int16_t item = requestItem(*record, VELUN_VARIANT_OLDER);
  if (item == VELUN_REQ_ITEM_PARAMETERS) {
    const std::size_t open = cut.find('(');
    std::string text = "Parms: ";
    // The text runs to the end of the cut, not to the closing parenthesis, so a result name stays
    // in: "Parms: (hostname[,port])=Socket".
    if (open != std::string_view::npos) text.append(cut.substr(open));
    setRequestAnswer(*record, VELUN_VARIANT_OLDER, text);
  } else if (item == VELUN_REQ_ITEM_RESULT) {
    setRequestAnswer(*record, VELUN_VARIANT_OLDER, "Return Code :");
  }
}

}  // namespace velun::ext
