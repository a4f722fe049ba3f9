// QHTTP's server functions: HTTPParse, HTTPHeader, HTTPServer and HTTPSplitHTML.
//
// HTTPServer serves one client at a time: it waits for a connection with poll (a short
// slice, so that a break is seen at once), hands each client's socket to the engine
// procedure and goes round again. The procedure owns the socket; when the runtime
// cannot run the procedure the server closes the socket itself. A client cannot hold
// the server longer than the bounded waits of HTTPRead and HTTPClose; a client that
// connects and says nothing holds it for HTTPRead's 5 seconds, and every request that
// came after it waits that long. On a network the server belongs behind a proxy that
// hands it only whole requests (externals/README.md has the measured cost).
#include <poll.h>

#include <ctime>
#include <string>
#include <vector>

#include "externals/common/sockets.h"
#include "externals/qhttp/decimal.h"
#include "externals/qhttp/arglist.h"
#include "externals/qhttp/callsupport.h"
#include "externals/qhttp/functions.h"
#include "externals/qhttp/htmlsplit.h"
#include "externals/qhttp/qhttperrors.h"
#include "externals/qhttp/receive.h"
#include "externals/qhttp/requestparse.h"
#include "externals/qhttp/responseheader.h"
#include "externals/qhttp/urlcodec.h"

namespace velun::qhttp {

namespace {

using namespace velun::ext;
namespace net = velun::ext::net;

// A message shorter than this cannot be a request.
constexpr std::size_t kShortestRequest = 14;
constexpr std::uint16_t kDefaultPort = 80;
// How long the server waits for a client before it polls the break and yields.
constexpr int kServerSliceMs = 100;
constexpr const char* kListeningText =
    "VELUN Web Server listening for connections. Number of Web clients served since this server was "
    "initialized:";
// The call text "name(socket)" must reach the runtime whole: room for the socket number.
constexpr std::size_t kMaxProcedureName = kPascalMaxChars - 8;

void reportListType(const Call& call, const char* what, unsigned n) {
  reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, what, n);
}

void reportListColumns(const Call& call, const char* what, unsigned columns, unsigned n) {
  reportWebErrorf(kErrListColumns, call.functionName, 0, call.cb, VELUN_TEXT_520, what, columns, n);
}

// Checks argument n as a list of `columns` columns. Reports and returns false otherwise.
bool checkListArg(const Call& call, unsigned n, unsigned columns, const char* typeName, const char* columnName) {
  switch (ArgList(argField(n), call.cb).check(columns)) {
    case ListCheck::ok:
      return true;
    case ListCheck::notAList:
      reportListType(call, typeName, n);
      return false;
    case ListCheck::wrongColumns:
      reportListColumns(call, columnName, columns, n);
      return false;
  }
  return false;
}

// Appends the pairs to a two-column list after its existing lines: the name in column 1
// and, when not empty, the value in column 2.
void appendPairs(const ArgList& list, const std::vector<NameValue>& pairs, bool writeEmptyValues) {
  for (const NameValue& p : pairs) {
    const std::int32_t line = list.appendLine();
    if (line <= 0) return;
    list.setCell(1, line, p.name);
    if (writeEmptyValues || !p.value.empty()) list.setCell(2, line, p.value);
  }
}

void reportParseError(const Call& call, RequestError error) {
  switch (error) {
    case RequestError::none:
      return;
    case RequestError::notGetOrPost:
      reportWebError(QHTTP_TEXT_1150, kErrUnknownHeaderType, call.functionName, 0, call.cb);
      return;
    case RequestError::noRequestLine:
      reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "HTTP/1.0 message", 1u);
      return;
    case RequestError::notValid:
      reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "valid HTTP/1.0 message", 1u);
      return;
    case RequestError::zeroInUrl:
      reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "URL", 1u);
      return;
    case RequestError::badHeaderLine:
      reportWebError(QHTTP_TEXT_1152, kErrBadHeaderFields, call.functionName, 0, call.cb);
      return;
    case RequestError::noPostFields:
      reportWebError(QHTTP_TEXT_1153, kErrNoPostFields, call.functionName, 0, call.cb);
      return;
  }
}

}  // namespace

void httpParse(const Call& call) {
  setResult(call, 0);
  const int argc = hostArgCount(call.cb);
  if (argc < 4) {
    reportWebError(VELUN_TEXT_503, kErrArgCount, call.functionName, 0, call.cb);
    setResult(call, kErrArgCount);
    return;
  }
  std::string message;
  if (!fetchTextArg(call, 1, message)) return;
  if (message.size() < kShortestRequest) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "HTTP/1.0 message", 1u);
    return;
  }
  if (!checkListArg(call, 2, 2, "header list", "header")) return;
  static constexpr const char* kVariableNames[] = {"method variable", "version variable", "URL"};
  for (unsigned n = 3; n <= 5 && static_cast<int>(n) <= argc; ++n) {
    if (notCharacter(call, n)) {
      reportListType(call, kVariableNames[n - 3], n);
      return;
    }
  }
  const bool hasCgiList = argc >= 6;
  if (hasCgiList && !checkListArg(call, 6, 2, "cgi list", "CGI header")) return;

  const ParsedRequest request = parseRequest(message);
  // What was read before a failure is written all the same.
  if (request.hasMethod) setTextValue(argField(3), request.method, call.cb);
  if (request.hasUrl && argc >= 5) setTextValue(argField(5), request.url, call.cb);
  if (request.hasVersion) setTextValue(argField(4), request.version, call.cb);
  appendPairs(ArgList(argField(2), call.cb), request.headers, true);
  if (hasCgiList) appendPairs(ArgList(argField(6), call.cb), request.cgi, false);
  reportParseError(call, request.error);
}

void httpHeader(const Call& call) {
  setLengthResult(call, -1);
  if (!checkArgCount(call.functionName, 3, 3, call.cb)) return;
  const int s = numberArg(call, 1);
  const int status = numberArg(call, 2);
  const ArgList list(argField(3), call.cb);
  if (!list.isList()) {
    reportListType(call, "Header list", 3);
    return;
  }
  if (!statusWord(status)) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "HTTP status code", 2u);
    return;
  }
  const std::int32_t lines = list.lineCount();
  if (lines > 0 && list.columnCount() != 2) {
    reportListColumns(call, "header", 2, 3);
    return;
  }
  std::vector<NameValue> headerLines;
  for (std::int32_t i = 1; i <= lines; ++i) {
    NameValue line;
    const bool whole = list.cell(1, i, line.name) && list.cell(2, i, line.value);
    if (!whole || hasLineBreakOrZero(line.name) || hasLineBreakOrZero(line.value)) {
      reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "Header list", 3u);
      return;
    }
    headerLines.push_back(std::move(line));
  }
  const std::string header = buildResponseHeader(status, httpDate(std::time(nullptr)), runtimeVersion(), headerLines);
  if (!isSocket(s)) {
    reportWebErrorf(kErrSendResponseHeader, call.functionName, -net::kWsaNotSocket, call.cb, QHTTP_TEXT_1170, "All");
    return;
  }
  const std::int32_t sent = net::sendAllOrError(s, header.data(), header.size());
  if (sent <= 0) {
    reportWebErrorf(kErrSendResponseHeader, call.functionName, sent, call.cb, QHTTP_TEXT_1170, "All");
    net::drainAndClose(s);
    return;
  }
  setLengthResult(call, sent);
}

namespace {

// Waits at most one slice for a connection on the listening socket (or, after a
// failed accept, just one slice).
void waitOneSlice(int listening) {
  pollfd p{listening, POLLIN, 0};
  (void)::poll(&p, 1, kServerSliceMs);
}

void pauseOneSlice() { (void)::poll(nullptr, 0, kServerSliceMs); }

}  // namespace

void httpServer(const Call& call) {
  if (!checkArgCount(call.functionName, 1, 2, call.cb)) return;
  std::string procedure;
  if (!fetchTextArg(call, 1, procedure)) return;
  if (procedure.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "webproc", 1u);
    return;
  }
  // The name goes in front of a call text the runtime runs: a plain name only.
  if (!isErrorProcedureName(procedure) || procedure.size() > kMaxProcedureName) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "webproc", 1u);
    return;
  }
  const std::uint16_t port =
      hostArgCount(call.cb) == 2 ? static_cast<std::uint16_t>(numberArg(call, 2)) : kDefaultPort;

  const int listening = net::newNonBlockingSocket();
  if (listening < 0) {
    reportWebError(VELUN_TEXT_1052, kErrCommunications, call.functionName, -net::lastSocketError(), call.cb);
    return;
  }
  if (!net::bindPort(listening, port) || !net::listenSocket(listening)) {
    reportWebError(VELUN_TEXT_1052, kErrCommunications, call.functionName, -net::lastSocketError(), call.cb);
    net::closeSocket(listening);
    return;
  }
  hostOpenWorkingMessage(kListeningText, call.cb);
  int notHandedOver = -1;
  for (;;) {
    waitOneSlice(listening);
    const int client = net::acceptPoll(listening);
    const bool breakRequested = hostBreakRequested(call.cb);
    hostYield(call.cb);
    if (client < 0) {
      if (breakRequested) break;
      // A failing accept (no descriptors left, say) leaves the connection waiting:
      // wait a slice rather than try again at once.
      if (client != -net::kWsaWouldBlock) pauseOneSlice();
      continue;
    }
    if (breakRequested) {
      notHandedOver = client;
      break;
    }
    if (!hostExecute(procedure + "(" + decimal(client) + ")", call.cb)) net::closeSocket(client);
    const bool stop = hostStopFlag(call.cb);
    hostUpdateWorkingMessage(1, call.cb);
    hostYield(call.cb);
    if (hostBreakRequested(call.cb) && !stop) break;
  }
  if (notHandedOver >= 0) net::closeSocket(notHandedOver);
  net::drainAndClose(listening);
  hostCloseWorkingMessage(call.cb);
}

void httpSplitHtml(const Call& call) {
  setResult(call, 0);
  if (!checkArgCount(call.functionName, 2, kAnyArgCount, call.cb)) return;
  std::string page;
  if (!fetchTextArg(call, 1, page)) return;
  if (page.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "HTML text", 1u);
    return;
  }
  if (!checkListArg(call, 2, 3, "HTML parse list", "HTML parse")) return;
  const HtmlSplit split = splitHtml(page);
  const ArgList list(argField(2), call.cb);
  for (const HtmlItem& item : split.items) {
    const std::int32_t line = list.appendLine();
    if (line <= 0) break;
    list.setCell(static_cast<int>(item.column), line, item.text);
  }
  switch (split.error) {
    case HtmlSplitError::none:
      setResult(call, 1);
      return;
    case HtmlSplitError::noHeaderEnd:
      reportWebError(QHTTP_TEXT_1154, kErrNoHeaderEnd, call.functionName, 0, call.cb);
      return;
    case HtmlSplitError::unmatchedBracket:
      reportWebError(QHTTP_TEXT_1161, kErrTagBrackets, call.functionName, 0, call.cb);
      return;
  }
}

}  // namespace velun::qhttp
