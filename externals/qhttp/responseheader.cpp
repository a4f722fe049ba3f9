/*
 * Builds the header by appending to one string, with fixed lines first and the caller's lines
 * after them. Names and values go in unescaped, so a line break inside one would start a new
 * header line; the caller has to rule that out beforehand. The status lookup tells a code out of
 * range from one that merely has no word, which lets the caller reject only the former.
 */
#include "externals/qhttp/responseheader.h"

#include <array>
#include <cstdio>

#include "externals/qhttp/decimal.h"

namespace velun::qhttp {

namespace {

struct StatusEntry {
  int code;
  std::string_view word;
};

// Searched from front to back, so the order is free. The array size must be raised along with a
// new entry, or it does not compile.
constexpr std::array<StatusEntry, 21> kStatusWords{{
    {200, "OK"},           {201, "POST OK"},       {202, "ACCEPTED"},       {203, "PARTIAL"},
    {204, "OK"},           {300, "MULTIPLE"},      {301, "LOCATION"},       {302, "LOCATION"},
    {303, "NOT MODIFIED"}, {400, "SYNTAX ERROR"},  {401, "UNAUTHORIZED"},   {403, "NOT FOUND"},
    {404, "NOT FOUND"},    {405, "NOT ALLOWED"},   {406, "INCOMPATIBLE"},   {410, "NOT AVAILABLE"},
    {500, "INTERNAL ERROR"}, {501, "UNSUPPORTED"}, {502, "GATEWAY ERROR"}, {503, "TOO BUSY"},
    {504, "TIMED OUT"},
}};
constexpr std::string_view kUnknownWord = "UNKNOWN";

constexpr std::array<const char*, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kContentTypeName = "Content-type";
constexpr std::string_view kDefaultContentType = "text/html";

// Changes ASCII letters only, so the comparison does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

void appendLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::optional<std::string_view> statusWord(int code) {
  if (code < kFirstStatusCode || code > kLastStatusCode) return std::nullopt;
  for (const StatusEntry& e : kStatusWords) {
    if (e.code == code) return e.word;
  }
  // In range but not in the table: 304, for example, gives "UNKNOWN", while 199 has already
  // returned nullopt.
  return kUnknownWord;
}

std::string httpDate(std::time_t time) {
  std::tm utc{};
  // gmtime_r fails when the year does not fit its field. The zeroed fields then print as "Sun, 00
  // Jan 1900 00:00:00 GMT".
  if (gmtime_r(&time, &utc) == nullptr) utc = std::tm{};
  // The remainder keeps the index inside the name table whatever the field holds.
  const auto day = static_cast<std::size_t>(utc.tm_wday) % kDayNames.size();
  const auto month = static_cast<std::size_t>(utc.tm_mon) % kMonthNames.size();
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[day], utc.tm_mday,
                kMonthNames[month], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string buildResponseHeader(int code, std::string_view date, std::string_view runtimeVersion,
                                const std::vector<NameValue>& lines) {
  std::string out = "HTTP/1.0 " + decimal(code) + " ";
  out.append(statusWord(code).value_or(kUnknownWord)).append("\r\n");
  appendLine(out, "Date", date);
  out.append("Server: VELUN7/").append(runtimeVersion).append("\r\n");
  appendLine(out, "MIME-version", "1.0");
  bool hasContentType = false;
  for (const NameValue& line : lines) {
    appendLine(out, line.name, line.value);
    // A prefix match, so a longer name beginning with "Content-type" also holds back the default
    // line.
    if (startsWithNoCase(line.name, kContentTypeName)) hasContentType = true;
  }
  // An empty list gets no default: the header then ends right after MIME-version.
  if (!lines.empty() && !hasContentType) appendLine(out, kContentTypeName, kDefaultContentType);
  out.append("\r\n");
  return out;
}

}  // namespace velun::qhttp
