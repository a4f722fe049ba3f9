// Fuzz target over QMAIL's message splitting (MailSplit) and the mail text routines:
// any bytes must split without reading outside the input, with a header list and a body
// that together never hold more than the input, and the SMTP mail text of any body must
// end every line with CR LF and carry no line that is a lone ".".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "externals/qmail/mailsplit.h"
#include "externals/qmail/mailtext.h"

using namespace velun::qmail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses whether MIME headers are kept.
  const bool keepMime = (data[0] & 1) != 0;
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

  MailParts parts;
  if (splitMail(message, keepMime, parts) == SplitOutcome::ok) {
    std::size_t total = parts.body.size();
    for (const MailHeader& h : parts.headers) {
      if (h.name.empty() || h.name.find(':') != std::string::npos) std::abort();
      total += h.name.size() + h.value.size();
    }
    if (total > message.size()) std::abort();
    if (message.substr(message.size() - parts.body.size()) != parts.body) std::abort();
  } else if (!parts.headers.empty() || !parts.body.empty()) {
    std::abort();
  }

  const std::string text = smtpMailText(message);
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) std::abort();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) std::abort();
  }
  if (text.rfind(".\r\n", 0) == 0 || text.find("\r\n.\r\n") != std::string::npos) std::abort();

  static_cast<void>(extractAddress(message));
  static_cast<void>(replyNumbers(message, 2));
  static_cast<void>(parseSmtpReplyLine(message));
  return 0;
}
