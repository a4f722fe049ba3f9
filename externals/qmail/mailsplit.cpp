/*
 * Cuts a message in one pass into name and value pairs and the remaining body. Each line is sorted
 * by its first character, and the loop stops at the blank line or at an unwanted MIME header. The
 * parts are gathered in a local object and moved to out at the end, so a failure midway leaves out
 * empty.
 */
#include "externals/qmail/mailsplit.h"

#include <cctype>

namespace velun::qmail {

namespace {

constexpr std::string_view kMimeVersionName = "mime-version";

// Tested by ASCII ranges, so the locale has no say and a line that starts with a byte of 128 or
// more is a continuation.
bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

SplitOutcome splitMail(std::string_view message, bool keepMimeHeaders, MailParts& out) {
  out = MailParts{};
  MailParts parts;
  std::size_t pos = 0;
  std::size_t bodyStart = message.size();
  while (pos < message.size()) {
    const std::size_t lineFeed = message.find('\n', pos);
    const std::size_t next = lineFeed == std::string_view::npos ? message.size() : lineFeed + 1;
    const std::string_view line =
        message.substr(pos, (lineFeed == std::string_view::npos ? message.size() : lineFeed) - pos);
    if (line.empty()) return SplitOutcome::badHeader;  // a bare line feed
    if (line.front() == '\r') {  // the blank line
      bodyStart = next;
      break;
    }
    const std::size_t cr = line.find('\r');
    if (cr == std::string_view::npos) return SplitOutcome::badHeader;
    const std::string_view content = line.substr(0, cr);
    if (isLetterOrDigit(line.front())) {
      const std::size_t colon = content.find(':');
      if (colon == std::string_view::npos) return SplitOutcome::badHeader;
      const std::string_view name = content.substr(0, colon);
      if (!keepMimeHeaders && equalsNoCase(name, kMimeVersionName)) {
        bodyStart = pos;
        break;
      }
      // Skips the colon and the one character after it without looking at that character: in
      // "Subject: Hi" the colon is at 7 and the value starts at 9. For "X:" the start, 3, lies
      // past the end and the value is empty.
      const std::size_t valueStart = colon + 2;
      parts.headers.push_back(MailHeader{
          std::string(name),
          valueStart < content.size() ? std::string(content.substr(valueStart)) : std::string()});
    } else {
      if (parts.headers.empty()) return SplitOutcome::badHeader;
      parts.headers.back().value += content;
    }
    pos = next;
  }
  parts.body = std::string(message.substr(bodyStart));
  out = std::move(parts);
  return SplitOutcome::ok;
}

}  // namespace velun::qmail
