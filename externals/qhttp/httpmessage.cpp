/*
 * Reads a message that may still be growing, starting again from its first byte on each call and
 * keeping no state. bodyOffset finds the blank line, headerValue searches the lines before it, and
 * contentLength takes its number from headerValue. The two completeness tests combine these, and
 * the receive loops in client.cpp run them before each receive. The view headerValue returns
 * points into the caller's message, so it must be used or copied before that message changes.
 */
#include "externals/qhttp/httpmessage.h"

#include <limits>

namespace velun::qhttp {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
// The status code is looked for in this many bytes at the start of a response.
constexpr std::size_t kStatusLineScan = 254;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::size_t> bodyOffset(std::string_view message) {
  const std::size_t at = message.find(kBlankLine);
  if (at == std::string_view::npos) return std::nullopt;
  return at + kBlankLine.size();
}

std::optional<std::string_view> headerValue(std::string_view message, std::string_view name) {
  const std::optional<std::size_t> body = bodyOffset(message);
  // The header lines: from the end of the first line up to the blank line.
  const std::string_view head = body ? message.substr(0, *body - kLineEnd.size()) : message;
  std::size_t lineStart = head.find(kLineEnd);
  while (lineStart != std::string_view::npos) {
    lineStart += kLineEnd.size();
    const std::size_t lineEnd = head.find(kLineEnd, lineStart);
    const std::string_view line =
        head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsNoCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return value;
    }
    // On the last line lineEnd is npos, which ends the loop.
    lineStart = lineEnd;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> contentLength(std::string_view message) {
  const std::optional<std::string_view> value = headerValue(message, "Content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : *value) {
    if (!isDigit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a next digit of 5 still
    // fits exactly, while 6 returns kMax.
    if (n > (kMax - digit) / 10) return kMax;
    n = n * 10 + digit;
  }
  return n;
}

bool requestComplete(std::string_view message) {
  const std::optional<std::size_t> body = bodyOffset(message);
  if (!body) return false;
  const std::uint64_t length = contentLength(message).value_or(0);
  // bodyOffset never exceeds the message size, so the subtraction cannot wrap; adding the offset
  // to a length of UINT64_MAX would.
  return message.size() - *body >= length;
}

bool responseComplete(std::string_view message) {
  const std::optional<std::size_t> body = bodyOffset(message);
  if (!body) return false;
  const std::optional<std::uint64_t> length = contentLength(message);
  // Without a length this stays false, so receivePage goes on until the server closes, the wait
  // times out or the size limit is passed.
  return length && message.size() - *body >= *length;
}

int statusCode(std::string_view response) {
  const std::string_view head = response.substr(0, kStatusLineScan);
  const std::string_view firstLine = head.substr(0, head.find(kLineEnd));
  std::size_t at = firstLine.find(' ');
  if (at == std::string_view::npos) return -1;
  while (at < firstLine.size() && firstLine[at] == ' ') ++at;
  if (at >= firstLine.size() || !isDigit(firstLine[at])) return -1;
  int code = 0;
  for (; at < firstLine.size() && isDigit(firstLine[at]); ++at) {
    // Checked before each digit is added, so code never passes 999999 and the int cannot overflow;
    // "1234567" returns -1 at its seventh digit.
    if (code > 99999) return -1;
    code = code * 10 + (firstLine[at] - '0');
  }
  return code;
}

}  // namespace velun::qhttp
