/*
 * Walks through the request with offsets into the text, each step starting where the one before
 * ended. Every part goes into the result as soon as it is read, so a failure leaves the earlier
 * parts in place. The URL, names and values are cut out first and decoded afterwards, so an
 * escaped separator such as "%26" stays data. The query of a GET and the body of a POST end in the
 * same field parser.
 */
#include "externals/qhttp/requestparse.h"

#include "externals/qhttp/urlcodec.h"

namespace velun::qhttp {

namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// Reads the header lines from `at`. Returns the offset after the empty line ending
// them, or npos when they ended without one; sets the error on a bad line.
std::size_t readHeaderLines(std::string_view message, std::size_t at, ParsedRequest& out) {
  for (;;) {
    const std::size_t lf = message.find('\n', at);
    // A line without a line feed, or ended by a line feed alone, ends the header lines.
    if (lf == std::string_view::npos || lf == at || message[lf - 1] != '\r') return std::string_view::npos;
    const std::string_view line = message.substr(at, lf - 1 - at);
    at = lf + 1;
    if (line.empty()) return at;
    if (line.front() == ' ') {
      if (out.headers.empty()) {
        out.error = RequestError::badHeaderLine;
        return std::string_view::npos;
      }
      // Only the one leading blank is removed and nothing is put in its place: "X: one" followed
      // by " two" gives "onetwo".
      out.headers.back().value += urlDecode(line.substr(1), LineEnds::drop);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out.error = RequestError::badHeaderLine;
      return std::string_view::npos;
    }
    std::size_t valueStart = colon + 1;
    // At most one blank after the colon is dropped. For "Name:" valueStart equals the line's size,
    // which substr accepts, giving an empty value.
    if (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    out.headers.push_back({urlDecode(line.substr(0, colon), LineEnds::drop),
                           urlDecode(line.substr(valueStart), LineEnds::drop)});
  }
}

}  // namespace

ParsedRequest parseRequest(std::string_view message) {
  ParsedRequest out;
  const bool post = message.starts_with(kPost);
  if (!post && !message.starts_with(kGet)) {
    out.error = RequestError::notGetOrPost;
    return out;
  }
  out.hasMethod = true;
  out.method = post ? kPost : kGet;

  std::size_t at = post ? kPost.size() : kGet.size();
  while (at < message.size() && message[at] == ' ') ++at;
  if (at >= message.size()) {
    out.error = RequestError::noRequestLine;
    return out;
  }
  // Only a GET ends its URL at "?"; in a POST the "?" and what follows it stay part of the URL.
  std::size_t urlEnd = post ? message.find(' ', at) : message.find_first_of(" ?", at);
  if (urlEnd == std::string_view::npos) {
    out.error = RequestError::notValid;
    return out;
  }
  std::string url = urlDecode(message.substr(at, urlEnd - at), LineEnds::drop);
  // Checked after decoding, since "%00" becomes a zero byte only there, and before hasUrl is set,
  // so such a URL is not handed on.
  if (url.find('\0') != std::string::npos) {
    out.error = RequestError::zeroInUrl;
    return out;
  }
  out.hasUrl = true;
  out.url = std::move(url);

  std::string_view query;
  if (message[urlEnd] == '?') {
    const std::size_t queryEnd = message.find(' ', urlEnd + 1);
    if (queryEnd == std::string_view::npos) {
      out.error = RequestError::notValid;
      return out;
    }
    // For "GET /a?x=1 HTTP/1.0" urlEnd is 6 and queryEnd 10, so the query is the 3 characters from
    // 7, "x=1", and the version starts at 11. The query stays encoded until parseCgiList has split
    // it.
    query = message.substr(urlEnd + 1, queryEnd - urlEnd - 1);
    urlEnd = queryEnd;
  }

  const std::size_t versionStart = urlEnd + 1;
  const std::size_t lf = message.find('\n', versionStart);
  if (lf == std::string_view::npos) {
    out.error = RequestError::notValid;
    return out;
  }
  std::string_view version = message.substr(versionStart, lf - versionStart);
  if (!version.empty() && version.back() == '\r') version.remove_suffix(1);
  out.hasVersion = true;
  out.version = version;

  const std::size_t bodyStart = readHeaderLines(message, lf + 1, out);
  // Has to come before the look at bodyStart, which is npos for a bad header line too; a POST
  // would otherwise report noPostFields for it. For a GET, npos without an error is accepted.
  if (out.error != RequestError::none) return out;

  std::string_view fields = query;
  if (post) {
    if (bodyStart == std::string_view::npos) {
      out.error = RequestError::noPostFields;
      return out;
    }
    fields = message.substr(bodyStart);
  }
  if (!fields.empty()) out.cgi = parseCgiList(fields);
  return out;
}

std::vector<NameValue> parseCgiList(std::string_view text) {
  std::vector<NameValue> out;
  // For "10,20" the digit runs end at 2 and 5, giving x "10" and y "20". Text after the second run
  // is ignored, and "10," gives an empty y.
  const std::size_t firstDigitsEnd = skipDigits(text, 0);
  if (firstDigitsEnd > 0 && firstDigitsEnd < text.size() && text[firstDigitsEnd] == ',') {
    const std::size_t secondEnd = skipDigits(text, firstDigitsEnd + 1);
    out.push_back({"x", std::string(text.substr(0, firstDigitsEnd))});
    out.push_back({"y", std::string(text.substr(firstDigitsEnd + 1, secondEnd - firstDigitsEnd - 1))});
    return out;
  }
  std::size_t at = 0;
  for (;;) {
    const std::size_t amp = text.find('&', at);
    const std::string_view piece = text.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      // The first "=" separates, so "a=b=c" gives the value "b=c". Line ends are kept because a
      // form value may span lines. Repeated names stay separate pairs, in the order of the text.
      out.push_back({urlDecode(piece.substr(0, eq), LineEnds::keep), urlDecode(piece.substr(eq + 1), LineEnds::keep)});
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return out;
}

}  // namespace velun::qhttp
