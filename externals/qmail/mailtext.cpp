/*
 * Converts mail text between forms without touching a socket or the host: addresses, names, dates
 * and bodies on the way out, reply lines on the way in. The functions share no changing state, so
 * no order of calls is needed among them. smtpMailText doubles a leading dot and unstuffLine takes
 * one off, so the two mirror each other on that point.
 */
#include "externals/qmail/mailtext.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velun::qmail {

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kMimeVersion = "mime-version:";
constexpr long kSecondsPerHour = 3600;
constexpr long kSecondsPerMinute = 60;

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Angle brackets win over parentheses: "Ann <a@b>" gives "a@b", and without ">" the rest is taken.
// A comment in parentheses may stand on either side: in "a@b (Ann)" the "@" comes before the "(",
// so the front is kept; in "(Ann) a@b" the part after ")" is.
std::string extractAddress(std::string_view text) {
  text = trimLeft(text);
  const std::size_t open = text.find('<');
  if (open != std::string_view::npos) {
    const std::string_view rest = text.substr(open + 1);
    const std::size_t close = rest.find('>');
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
  }
  const std::size_t paren = text.find('(');
  if (paren != std::string_view::npos) {
    const std::size_t at = text.find('@');
    if (at != std::string_view::npos && at < paren) return std::string(trimRight(text.substr(0, paren)));
    const std::size_t close = text.find(')', paren);
    if (close == std::string_view::npos) return {};
    return std::string(trimLeft(text.substr(close + 1)));
  }
  return std::string(text);
}

std::string joinAddressList(const std::vector<std::string>& addresses) {
  std::string out;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ',';
    out += addresses[i];
  }
  return out;
}

std::string quotedDisplayName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string formatMailDate(const std::tm& local, long gmtOffsetSeconds) {
  // Out-of-range fields fall back to index 0, so the table lookups below stay inside their arrays.
  const int wday = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  const long absOffset = gmtOffsetSeconds < 0 ? -gmtOffsetSeconds : gmtOffsetSeconds;
  // Hours and minutes become decimal digits: 19800 seconds give 5 * 100 + 30 = 530, printed as
  // +0530. The sign is set aside first, so -12600 gives -330, printed as -0330.
  long zone = absOffset / kSecondsPerHour * 100 + absOffset % kSecondsPerHour / kSecondsPerMinute;
  if (gmtOffsetSeconds < 0) zone = -zone;
  // Two digits: tm_year 124 gives 2024 and then 24. The second step keeps the result from being
  // negative.
  const int year = ((local.tm_year + 1900) % 100 + 100) % 100;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %2.2i %s %2.2i %2.2i:%2.2i:%2.2i %+4.4li", kDayNames[wday],
                local.tm_mday, kMonthNames[mon], year, local.tm_hour, local.tm_min, local.tm_sec, zone);
  return buf;
}

std::string mailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatMailDate(local, local.tm_gmtoff);
}

std::string priorityLine(int priority) {
  switch (priority) {
    case 1: return "X-Priority: 1 (Highest)\r\n";
    case 2: return "X-Priority: 2 (High)\r\n";
    case 4: return "X-Priority: 4 (Low)\r\n";
    case 5: return "X-Priority: 5 (Lowest)\r\n";
    default: return "X-Priority: 3 (Normal)\r\n";
  }
}

bool hasLineBreak(std::string_view text) {
  // The length is given because the set holds a zero byte, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isMimeBody(std::string_view body) {
  if (body.size() < kMimeVersion.size()) return false;
  for (std::size_t i = 0; i < kMimeVersion.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(body[i])) != kMimeVersion[i]) return false;
  }
  return true;
}

std::string smtpMailText(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 16 + 4);
  bool lineStart = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      // Takes a CR LF pair as one break; a lone CR or LF becomes CR LF as well.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    // SMTP ends the mail at a line holding one dot, so a leading dot is doubled: "a\n.b" becomes
    // "a\r\n..b\r\n".
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  out += "\r\n";
  return out;
}

SmtpReplyLine parseSmtpReplyLine(std::string_view line) {
  SmtpReplyLine r;
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return r;
  // A bare "250" passes as a last line; "2500" does not.
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return r;
  r.wellFormed = true;
  r.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  r.more = line.size() > 3 && line[3] == '-';
  return r;
}

Pop3Reply replyText(std::string_view line) {
  Pop3Reply r;
  r.ok = line.empty() || line.front() != '-';
  const std::size_t skip = r.ok ? 4 : 5;  // "+OK " or "-ERR "
  if (line.size() > skip) r.text = std::string(line.substr(skip));
  return r;
}

std::vector<std::int32_t> replyNumbers(std::string_view text, std::size_t most, bool* beyondRange) {
  std::vector<std::int32_t> numbers;
  if (beyondRange != nullptr) *beyondRange = false;
  std::size_t i = 0;
  while (i < text.size() && numbers.size() < most) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    std::int64_t value = 0;
    while (i < text.size() && isDigit(text[i])) {
      // Stops growing once past the 32-bit maximum, so the 64-bit value cannot overflow however
      // many digits follow.
      if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
      value = std::numeric_limits<std::int32_t>::max();
      if (beyondRange != nullptr) *beyondRange = true;
    }
    numbers.push_back(static_cast<std::int32_t>(value));
  }
  return numbers;
}

// Takes off one dot, so "..b" gives ".b". A line holding just "." becomes empty here, so a caller
// that looks for it must test before this call.
std::string_view unstuffLine(std::string_view line) {
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  return line;
}

}  // namespace velun::qmail
