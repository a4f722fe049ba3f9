// QHTTP's client functions: HTTPOpen, HTTPPage, HTTPGet, HTTPPost, HTTPSend,
// HTTPRead, HTTPClose and HTTPSplitURL.
//
// Every wait is bounded: a page is received with the network time-out of the settings
// for each wait, a request (HTTPRead) within 5 seconds in all, and both within the
// size limits of httpsettings.h. URLs, URIs and header lines that hold a line break or
// a zero byte are refused (505) rather than sent, so that no text of an engine
// procedure can add lines to a request; so are host names, ports, URLs and list cells
// longer than they may be, rather than cut and used. Any other byte that may not stand
// in a request line (a blank, say) goes out %-encoded.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "externals/common/netsettings.h"
#include "externals/common/sockets.h"
#include "externals/qhttp/decimal.h"
#include "externals/qhttp/arglist.h"
#include "externals/qhttp/callsupport.h"
#include "externals/qhttp/functions.h"
#include "externals/qhttp/httpmessage.h"
#include "externals/qhttp/httpsettings.h"
#include "externals/qhttp/qhttperrors.h"
#include "externals/qhttp/receive.h"
#include "externals/qhttp/urlcodec.h"

namespace velun::qhttp {

namespace {

using namespace velun::ext;
namespace net = velun::ext::net;

constexpr std::string_view kHttpScheme = "http://";
// The longest host name, port text and URL the functions take.
constexpr std::size_t kMaxHostChars = 255;
constexpr std::size_t kMaxPortChars = 5;
constexpr std::size_t kMaxUrlChars = 1024;
// HTTPPage: bytes asked for per receive and the most redirections followed. How much
// a page may hold is the size setting's business alone (httpsettings.h).
constexpr std::size_t kPageReceiveSize = 4092;
constexpr int kMaxRedirections = 10;
// HTTPRead: bytes asked for per receive and the time a request may take to arrive.
constexpr std::size_t kRequestReceiveSize = 16384;
constexpr auto kRequestTime = std::chrono::seconds(5);
constexpr int kRedirectStatus = 302;
constexpr std::string_view kUserAgentLine = "User-Agent: Brennick Software VELUN 7/3.5.1\r\n";

// The socket of the connection the client functions opened last, -1 when none.
int currentSocket = -1;

// Connects to `host` on the port text, or, without one, to the service "httpd" and
// then "http". The socket, or -1 with the socket error available.
int connectTo(const std::string& host, const std::string& portText) {
  if (!portText.empty()) return net::connectService(host.c_str(), portText.c_str());
  const int s = net::connectService(host.c_str(), "httpd");
  return s >= 0 ? s : net::connectService(host.c_str(), "http");
}

std::string_view withoutScheme(std::string_view url) {
  url = trimBlanks(url);
  if (url.starts_with(kHttpScheme)) url.remove_prefix(kHttpScheme.size());
  return url;
}

// The host part of a URL (before the first "/") and its URI (from the "/", or "/").
struct UrlParts {
  std::string_view host;
  std::string_view uri;
};

UrlParts splitUrl(std::string_view url) {
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

// Splits "host:port" into the host and the port text. False when the port text is
// longer than a port can be.
[[nodiscard]] bool splitHostPort(std::string_view hostPart, std::string& host, std::string& portText) {
  const std::size_t colon = hostPart.find(':');
  if (colon == std::string_view::npos) {
    host = hostPart;
    return true;
  }
  host = hostPart.substr(0, colon);
  portText = hostPart.substr(colon + 1);
  return portText.size() <= kMaxPortChars;
}

// Reports an argument that cannot be used as it is (505): a line break or zero byte,
// or more characters than it may have.
void reportInvalidValue(const Call& call, const char* argName, unsigned n) {
  reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, argName, n);
}

// ---- HTTPPage -------------------------------------------------------------------

enum class PageRead { complete, failed };

// Receives a response until the server closes or it is complete. Reports failures.
PageRead receivePage(const Call& call, int s, std::string& page) {
  char buffer[kPageReceiveSize];
  const std::uint64_t limit = maxResponseSize();
  while (!responseComplete(page)) {
    const Received r = receiveUntil(s, buffer, sizeof buffer, Clock::now() + std::chrono::milliseconds(networkTimeoutMs()));
    switch (r.status) {
      case ReceiveStatus::data:
        if (page.size() + r.count > limit) {
          reportWebErrorf(kErrMessageTooLarge, call.functionName, 0, call.cb, QHTTP_TEXT_1175,
                          static_cast<unsigned long long>(limit));
          return PageRead::failed;
        }
        page.append(buffer, r.count);
        break;
      case ReceiveStatus::closed:
        return PageRead::complete;
      case ReceiveStatus::timedOut:
        reportWebError(VELUN_TEXT_1057, kErrTimedOut, call.functionName, -r.error, call.cb);
        return PageRead::failed;
      case ReceiveStatus::failed:
        reportWebError(QHTTP_TEXT_1173, kErrReadHeader, call.functionName, -r.error, call.cb);
        return PageRead::failed;
    }
  }
  return PageRead::complete;
}

// Where the next request of HTTPPage goes.
struct PageTarget {
  std::string host;
  std::string portText;
  std::string uri;
};

}  // namespace

void httpOpen(const Call& call) {
  setResult(call, -1);
  if (!checkArgCount(call.functionName, 1, 2, call.cb)) return;
  std::string host;
  if (!boundedTextArg(call, 1, "Hostname or IP address", kMaxHostChars, true, host)) return;
  std::string port;
  if (hostArgCount(call.cb) == 2 && !boundedTextArg(call, 2, "port", kMaxPortChars, false, port)) return;
  const int s = connectTo(host, port);
  if (s < 0) {
    reportWebError(VELUN_TEXT_1053, kErrConnect, call.functionName, -net::lastSocketError(), call.cb);
    return;
  }
  currentSocket = s;
  setResult(call, static_cast<std::int16_t>(s));
}

namespace {

// The body of HTTPPage: the last response, empty when there is none (after a report,
// or when the server sent nothing).
std::string fetchPage(const Call& call) {
  if (!checkArgCount(call.functionName, 1, 2, call.cb)) return {};
  std::string url;
  if (!boundedTextArg(call, 1, "URL", kMaxUrlChars, true, url)) return {};
  std::string portArg;
  if (hostArgCount(call.cb) == 2 && !boundedTextArg(call, 2, "port", kMaxPortChars, false, portArg)) return {};

  std::string page;
  PageTarget target;
  target.portText = portArg;
  int redirections = 0;
  while (!url.empty()) {
    const std::string_view u = withoutScheme(url);
    if (hasLineBreakOrZero(u)) {
      reportInvalidValue(call, "URL", 1);
      return {};
    }
    if (u.starts_with('/') && !target.host.empty()) {
      // A redirection to a path of the same server.
      target.uri = u;
    } else {
      const UrlParts parts = splitUrl(u);
      // A redirection to another URL names its own port or none.
      if (redirections > 0) target.portText.clear();
      if (!splitHostPort(parts.host, target.host, target.portText)) {
        reportInvalidValue(call, "URL", 1);
        return {};
      }
      target.uri = parts.uri;
    }
    url.clear();

    const int s = connectTo(target.host, target.portText);
    if (s < 0) {
      reportWebError(VELUN_TEXT_1053, kErrConnect, call.functionName, -net::lastSocketError(), call.cb);
      return {};
    }
    const std::string request = "GET " + encodeRequestTarget(target.uri) + " HTTP/1.0\r\nUser-Agent: VELUN7/" +
                                runtimeVersion() + "\r\nAccept: */*\r\n\r\n";
    const std::int32_t sent = net::sendAllOrError(s, request.data(), request.size());
    if (sent <= 0) {
      reportWebErrorf(kErrSendRequestHeader, call.functionName, sent, call.cb, QHTTP_TEXT_1171, "GET");
      net::drainAndClose(s);
      return {};
    }
    page.clear();
    if (receivePage(call, s, page) == PageRead::failed) {
      net::closeSocket(s);
      return {};
    }
    net::drainAndClose(s);

    if (!page.empty() && statusCode(page) == kRedirectStatus) {
      const std::optional<std::string_view> location = headerValue(page, "Location");
      if (location && !location->empty()) {
        if (redirections == kMaxRedirections) {
          reportWebErrorf(kErrTooManyRedirections, call.functionName, 0, call.cb, QHTTP_TEXT_1174,
                          kMaxRedirections, std::string(*location).c_str());
          return {};
        }
        ++redirections;
        url = *location;
      }
    }
  }
  return page;
}

}  // namespace

void httpPage(const Call& call) {
  // The result is a number (-1) unless there is a page: a field that once held a
  // number would keep that type.
  const std::string page = fetchPage(call);
  if (page.empty()) {
    setResult(call, -1);
  } else {
    setBlockValue(VELUN_FIELD_RESULT, VELUN_KIND_TEXT_BLOCK, page, call.cb);
  }
}

namespace {

enum class Method { get, post };

// One piece of a request and the tag its failure names.
struct Piece {
  std::string text;
  const char* tag;  // null: the query text (1172)
};

void sendRequest(const Call& call, Method method) {
  setResult(call, -1);
  if (!checkArgCount(call.functionName, 2, 5, call.cb)) return;
  const int argc = hostArgCount(call.cb);
  std::string hostArg;
  if (!boundedTextArg(call, 1, "domain name", kMaxHostChars, true, hostArg)) return;
  std::string uri;
  if (!boundedTextArg(call, 2, "cgi path", kMaxUrlChars, true, uri)) return;
  if (hasLineBreakOrZero(hostArg)) {
    reportInvalidValue(call, "domain name", 1);
    return;
  }
  if (hasLineBreakOrZero(uri)) {
    reportInvalidValue(call, "cgi path", 2);
    return;
  }
  std::string host;
  std::string portText;
  if (!splitHostPort(hostArg, host, portText)) {
    reportInvalidValue(call, "domain name", 1);
    return;
  }

  const ArgList cgi(argField(3), call.cb);
  const ArgList headers(argField(4), call.cb);
  std::int32_t cgiLines = 0;
  std::int32_t headerLines = 0;
  if (argc >= 3) {
    if (!cgi.isList()) {
      reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "cgi parms list", 3u);
      return;
    }
    cgiLines = cgi.lineCount();
    if (cgiLines > 0 && cgi.columnCount() != 2) {
      reportWebErrorf(kErrListColumns, call.functionName, 0, call.cb, VELUN_TEXT_520, "CGI parameter", 2u, 3u);
      return;
    }
  }
  if (argc >= 4) {
    if (!headers.isList()) {
      reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "header parms list", 4u);
      return;
    }
    headerLines = headers.lineCount();
    if (headerLines > 0 && headers.columnCount() != 2) {
      reportWebErrorf(kErrListColumns, call.functionName, 0, call.cb, VELUN_TEXT_520, "header parameter", 2u, 4u);
      return;
    }
  }
  if (argc == 5 && !boundedTextArg(call, 5, "port", kMaxPortChars, false, portText)) return;
  // With a CGI list that has no lines nothing is sent; without a CGI list at all the
  // request goes out without parameters.
  if (argc >= 3 && cgiLines <= 0) return;

  std::string query;
  for (std::int32_t i = 1; i <= cgiLines; ++i) {
    std::string name;
    std::string value;
    if (!cgi.cell(1, i, name) || !cgi.cell(2, i, value)) {
      reportInvalidValue(call, "cgi parms list", 3);
      return;
    }
    if (name.empty()) {
      reportWebErrorf(kErrMissingValue, call.functionName, 0, call.cb, QHTTP_TEXT_1160, "attribute name", "CGI");
      return;
    }
    if (i > 1) query += '&';
    query += urlEncode(name, UrlClass::letters) + "=" + urlEncode(value, UrlClass::letters);
  }
  std::vector<Piece> headerPieces;
  for (std::int32_t i = 1; i <= headerLines; ++i) {
    std::string name;
    std::string value;
    if (!headers.cell(1, i, name) || !headers.cell(2, i, value)) {
      reportInvalidValue(call, "header parms list", 4);
      return;
    }
    if (name.empty()) {
      reportWebErrorf(kErrMissingValue, call.functionName, 0, call.cb, QHTTP_TEXT_1160, "attribute name", "header");
      return;
    }
    if (hasLineBreakOrZero(name) || hasLineBreakOrZero(value)) {
      reportInvalidValue(call, "header parms list", 4);
      return;
    }
    headerPieces.push_back({name + ": " + value + "\r\n", "CRLF"});
  }

  const char* methodTag = method == Method::post ? "POST" : "GET";
  const std::string target = encodeRequestTarget(uri);
  std::vector<Piece> pieces;
  if (method == Method::post) {
    pieces.push_back({"POST " + target + " HTTP/1.0\r\n", methodTag});
  } else if (query.empty()) {
    pieces.push_back({"GET " + target + " HTTP/1.0\r\n", methodTag});
  } else {
    pieces.push_back({"GET " + target + "?" + query + " HTTP/1.0\r\n", methodTag});
  }
  for (Piece& p : headerPieces) pieces.push_back(std::move(p));
  pieces.push_back({"Accept: */*\r\n", "Accept"});
  pieces.push_back({std::string(kUserAgentLine), "User-Agent"});
  // The server's own name and port, as the server needs them to pick the site.
  pieces.push_back({"Host: " + host + (portText.empty() ? "" : ":" + portText) + "\r\n", "Host"});
  if (method == Method::post) {
    pieces.push_back({"Content-type: application/x-www-form-urlencoded\r\n", "Content-type"});
    pieces.push_back({"Content-length: " + decimal(static_cast<long long>(query.size())) + "\r\n\r\n", "Content-length"});
    if (!query.empty()) pieces.push_back({query, nullptr});
  }
  pieces.push_back({"\r\n\r\n", "CRLF"});

  const int s = connectTo(host, portText);
  if (s < 0) {
    reportWebError(VELUN_TEXT_1053, kErrConnect, call.functionName, -net::lastSocketError(), call.cb);
    return;
  }
  currentSocket = s;
  setResult(call, static_cast<std::int16_t>(s));
  for (const Piece& p : pieces) {
    const std::int32_t sent = net::sendAllOrError(s, p.text.data(), p.text.size());
    if (sent > 0) continue;
    if (p.tag == nullptr) {
      reportWebError(QHTTP_TEXT_1172, kErrSendContent, call.functionName, sent, call.cb);
    } else {
      reportWebErrorf(kErrSendRequestHeader, call.functionName, sent, call.cb, QHTTP_TEXT_1171, p.tag);
    }
    net::drainAndClose(s);
    currentSocket = -1;
    setResult(call, -1);
    return;
  }
}

}  // namespace

void httpGet(const Call& call) { sendRequest(call, Method::get); }

void httpPost(const Call& call) { sendRequest(call, Method::post); }

void httpSend(const Call& call) {
  if (!checkArgCount(call.functionName, 2, kAnyArgCount, call.cb)) return;
  const int s = numberArg(call, 1);
  std::string data;
  const Fetch f = fetchTextOrBinary(argField(2), data, call.cb);
  if (f == Fetch::noMemory) {
    reportWebError(VELUN_TEXT_1010, kErrNoMemory, call.functionName, 0, call.cb);
    setLengthResult(call, -1);
    return;
  }
  if (f == Fetch::noValue) {
    reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 2u);
    setLengthResult(call, -1);
    return;
  }
  if (!isSocket(s)) {
    net::setLastSocketError(net::kWsaNotSocket);
    setLengthResult(call, -net::kWsaNotSocket);
    return;
  }
  setLengthResult(call, net::sendAllOrError(s, data.data(), data.size()));
}

namespace {

// Reads one request from `s` into `message`. Reports failures.
bool readRequest(const Call& call, int s, std::string& message) {
  const Clock::time_point deadline = Clock::now() + kRequestTime;
  const std::uint64_t limit = maxRequestSize();
  std::string buffer(kRequestReceiveSize, '\0');
  while (!requestComplete(message)) {
    const Received r = receiveUntil(s, buffer.data(), buffer.size(), deadline);
    switch (r.status) {
      case ReceiveStatus::data:
        if (message.size() + r.count > limit) {
          reportWebErrorf(kErrMessageTooLarge, call.functionName, 0, call.cb, QHTTP_TEXT_1175,
                          static_cast<unsigned long long>(limit));
          return false;
        }
        message.append(buffer.data(), r.count);
        break;
      case ReceiveStatus::closed:
        // The client closed before its request was whole.
        reportWebError(QHTTP_TEXT_1173, kErrReadHeader, call.functionName, -net::kWsaConnectionReset, call.cb);
        return false;
      case ReceiveStatus::timedOut:
        reportWebError(VELUN_TEXT_1057, kErrTimedOut, call.functionName, -r.error, call.cb);
        return false;
      case ReceiveStatus::failed:
        reportWebError(QHTTP_TEXT_1173, kErrReadHeader, call.functionName, -r.error, call.cb);
        return false;
    }
  }
  if (!message.starts_with("POST") && !message.starts_with("GET") && !message.starts_with("HEAD")) {
    reportWebError(QHTTP_TEXT_1150, kErrUnknownHeaderType, call.functionName, 0, call.cb);
    return false;
  }
  return true;
}

}  // namespace

void httpRead(const Call& call) {
  if (!checkArgCount(call.functionName, 2, 2, call.cb)) return;
  std::string message;
  bool ok = false;
  if (notCharacter(call, 2)) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "Receive buffer", 2u);
  } else {
    ok = readRequest(call, numberArg(call, 1), message);
  }
  if (ok && message.size() <= static_cast<std::size_t>(INT32_MAX) &&
      setBlockValue(argField(2), VELUN_KIND_TEXT_BLOCK, message, call.cb)) {
    setLengthResult(call, static_cast<std::int32_t>(message.size()));
    return;
  }
  setTextValue(argField(2), "", call.cb);
  setLengthResult(call, -1);
}

void httpClose(const Call& call) {
  if (hostArgCount(call.cb) < 1) {
    reportWebError(VELUN_TEXT_503, kErrArgCount, call.functionName, 0, call.cb);
    setResult(call, kErrArgCount);
    return;
  }
  const int s = numberArg(call, 1);
  if (!isSocket(s)) {
    net::setLastSocketError(net::kWsaNotSocket);
    setResult(call, -1);
    return;
  }
  if (s == currentSocket) currentSocket = -1;
  setResult(call, static_cast<std::int16_t>(net::drainAndClose(s)));
}

void httpSplitUrl(const Call& call) {
  if (hostArgCount(call.cb) < 3) {
    reportWebError(VELUN_TEXT_503, kErrArgCount, call.functionName, 0, call.cb);
    setResult(call, kErrArgCount);
    return;
  }
  std::string url;
  if (!fetchTextArg(call, 1, url)) return;
  const std::string_view u = withoutScheme(url);
  if (u.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "URL", 1u);
    return;
  }
  if (hasLineBreakOrZero(u)) {
    reportInvalidValue(call, "URL", 1);
    return;
  }
  const UrlParts parts = splitUrl(u);
  setTextValue(argField(2), parts.host, call.cb);
  setTextValue(argField(3), parts.uri, call.cb);
}

}  // namespace velun::qhttp
