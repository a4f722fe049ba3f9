/*
 * Carries out the engine's socket, name and ping calls: a function reads its arguments through the
 * host callback in the Call, does the network work and puts a number or a text in the result
 * field. Sockets pass to the engine as plain descriptor numbers, and one process-wide set records
 * those handed out. keep adds to it, socketArg accepts only its members, and tcpClose and
 * closeAllSockets remove them. A server goes through tcpSocket, tcpBind, tcpListen and tcpAccept
 * in that order, while tcpConnect yields a connected socket directly. isBlocking and waitReady
 * bound the waits of tcpAccept and tcpReceive on blocking sockets.
 */
#include "externals/qtcp/tcpfunctions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/netsettings.h"
#include "externals/common/sockets.h"
#include "externals/common/weberror.h"
#include "externals/qtcp/icmp.h"
#include "externals/qtcp/ping.h"
#include "externals/qtcp/reverselookup.h"

namespace velun::qtcp {

using namespace velun::ext;
namespace net = velun::ext::net;

namespace {

// Longest texts of the arguments.
constexpr std::size_t kMaxServerText = 255;
constexpr std::size_t kMaxAddressText = 15;
constexpr std::size_t kMaxHostName = 254;
constexpr std::size_t kMaxOwnHostName = 50;
constexpr int kListenBacklog = 5;

// The sockets QTCP made and has not closed.
std::set<int>& openSockets() {
  // Built at the first call and shared by the functions below. A number in the set is a descriptor
  // this module must still close.
  static std::set<int> sockets;
  return sockets;
}

// Keeps a new socket; false (the socket closed, error 10024) when its number does not
// fit the engine's 16-bit numbers.
[[nodiscard]] bool keep(int s) {
  // Descriptor 32768 would reach the engine as -32768 and look like a failure. The socket is
  // closed here, so a caller that gets false has nothing left to release.
  if (s > INT16_MAX) {
    net::closeSocket(s);
    net::setLastSocketError(net::kWsaTooManyFiles);
    return false;
  }
  openSockets().insert(s);
  return true;
}

// The socket of argument `n`, or -1 (with the socket error 10038) when it is not one of
// ours.
int socketArg(const Call& call, unsigned n) {
  std::int16_t number = 0;
  getNumberArg(argField(n), call.functionName, "socket", n, &number, call.cb);
  // The set is what ties a number to QTCP: descriptors the process opened elsewhere are refused,
  // and so is a number already closed, until a new socket kept here receives it again.
  if (number < 0 || openSockets().count(number) == 0) {
    net::setLastSocketError(net::kWsaNotSocket);
    return -1;
  }
  return number;
}

// Only the low 16 bits survive: -10035 passes unchanged, but 40000 would arrive as -25536. Values
// that can exceed 32767 belong in setWideResult.
void setResult(const Call& call, int value) {
  hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(value), call.cb);
}

// A count or a port through the 32-bit path: byte counts above 32767 and the ports the
// system hands out (32768 and up) must not wrap.
void setWideResult(const Call& call, std::int32_t value) { hostSetNumber32(VELUN_FIELD_RESULT, value, call.cb); }

void setResultText(const Call& call, const std::string& text) { setTextValue(VELUN_FIELD_RESULT, text, call.cb); }

// Takes the address in network order, as in_addr holds it. The buffer has room for 15 characters
// and the terminator.
std::string dotted(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// The whole text of argument `n`; false when the host does not answer.
bool textArg(const Call& call, unsigned n, std::string& out) {
  return fetchText(argField(n), out, call.cb) == Fetch::ok;
}

// A required text argument of at most `maxLength` characters: an empty one reports 504,
// a longer one 505 (it is not cut, which could name another host).
bool requiredText(const Call& call, unsigned n, const char* name, std::size_t maxLength, std::string& out) {
  // A host that does not answer is treated like an empty argument and so reports 504 as well. On
  // false the error has already been reported, but the result field is left to the caller.
  if (!textArg(call, n, out)) out.clear();
  if (out.empty()) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, name, n);
    return false;
  }
  if (out.size() > maxLength) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, name, n);
    return false;
  }
  return true;
}

bool exactCount(const Call& call, int count) { return checkArgCount(call.functionName, count, count, call.cb); }

// This computer's own host name, at most `maxLength` characters; empty when unknown.
std::string ownHostName(std::size_t maxLength) {
  // One byte more than gethostname is told about: it stays zero, so the name is terminated even if
  // the system cuts it.
  char name[kMaxHostName + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string s(name);
  // A name over the limit counts as unknown; a cut one could resolve to another computer.
  if (s.size() > maxLength) return {};
  return s;
}

// Binds the socket to `port` (network order) on every local address. Binding needs this
// computer's own name to be known, as it always has.
bool bindLocal(int s, std::uint16_t port) {
  const std::string own = ownHostName(kMaxOwnHostName);
  // The resolved address is only tested against 0 and then dropped. The port is turned back
  // because bindPort is given host order: the callers hold it in network order.
  return !own.empty() && net::resolveHost(own.c_str()) != 0 && net::bindPort(s, ntohs(port));
}

bool isBlocking(int s) {
  const int flags = ::fcntl(s, F_GETFL);
  // A failing fcntl counts as non-blocking, so the callers skip the wait and let the next socket
  // call report the error.
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Waits up to the network time-out for `events` on a blocking socket; true when ready.
bool waitReady(int s, short events) {
  pollfd p{s, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, networkTimeoutMs());
  } while (r < 0 && errno == EINTR);
  if (r == 0) net::setLastSocketError(net::kWsaTimedOut);
  if (r < 0) net::setLastSocketError(net::wsaFromErrno(errno));
  // Ready also covers a hang-up or a socket error, which poll reports unasked. True therefore
  // means that the next call has something to answer, not that it will succeed.
  return r > 0;
}

}  // namespace

void tcpConnect(const Call& call) {
  // A failure leaves -1, never a number that could be taken for a socket.
  setResult(call, -1);
  std::string server, service;
  if (!requiredText(call, 1, "hostname", kMaxServerText, server)) return;
  if (!requiredText(call, 2, "service name", kMaxServerText, service)) return;
  const int s = net::connectService(server.c_str(), service.c_str());
  // If keep refuses the socket it has closed it and set the error, so both failures share one
  // report.
  if (s < 0 || !keep(s)) {
    reportWebError(VELUN_TEXT_1053, kErrConnect, call.functionName, -net::lastSocketError(), call.cb);
    setResult(call, -1);
    return;
  }
  setResult(call, s);
}

void tcpAddr2Name(const Call& call) {
  if (!exactCount(call, 1)) return;
  std::string text;
  if (!requiredText(call, 1, "IP address", kMaxAddressText, text)) return;
  in_addr address{};
  // Only the full four-part decimal form passes: "10.1" is refused here without any look-up.
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
    setResult(call, -net::kWsaInvalid);
    return;
  }
  std::string name;
  // After a time-out the helper thread may still be running; closeAllSockets waits for it before
  // the module goes.
  const int error = reverseLookup(address.s_addr, networkTimeoutMs(), name);
  if (error != 0) {
    setResult(call, -error);
    return;
  }
  setResultText(call, name);
}

void tcpBind(const Call& call) {
  if (!exactCount(call, 2)) {
    setResult(call, kErrArgCount);
    return;
  }
  // A bad socket is not answered yet: the port argument is still examined, so its errors are
  // reported too, and the -1 follows at the end.
  const int s = socketArg(call, 1);
  const ArgDescription d = describeArg(argField(2), call.cb);
  if (!d.answered) {
    setResult(call, 0);  // the host's answer
    return;
  }
  std::uint16_t port = 0;  // network order
  // The kind of the value picks the reading: text is looked up as a service name, a number is the
  // port itself. Both branches leave the port in network order.
  if (d.kind == VELUN_LISTINFO_CHARACTER) {
    std::string service;
    textArg(call, 2, service);
    port = net::lookupService(service.c_str());
    if (port == 0) {
      reportWebErrorf(kErrNoService, call.functionName, -net::lastSocketError(), call.cb, VELUN_TEXT_1051,
                      service.c_str());
    }
  } else if (d.kind == VELUN_LISTINFO_BOOLEAN || d.kind == VELUN_LISTINFO_NUMBER ||
             d.kind == VELUN_LISTINFO_INTEGER) {
    std::int16_t number = 0;
    getNumberArg(argField(2), call.functionName, "port", 2, &number, call.cb);
    // The cast reads the 16 bits as unsigned, so -25536 stands for port 40000.
    port = htons(static_cast<std::uint16_t>(number));
  } else {
    // A value of another kind answers 1, which differs from both success (0) and a failed bind
    // (-1).
    setResult(call, 1);
    return;
  }
  setResult(call, s >= 0 && bindLocal(s, port) ? 0 : -1);
}

void tcpBlock(const Call& call) {
  if (!exactCount(call, 2)) return;
  const int s = socketArg(call, 1);
  std::int16_t option = 0;
  getNumberArg(argField(2), call.functionName, "option", 2, &option, call.cb);
  // Non-zero switches blocking off. The mode stays with the descriptor, where isBlocking reads it
  // back for tcpAccept and tcpReceive.
  int on = option != 0 ? 1 : 0;
  if (s < 0 || ::ioctl(s, FIONBIO, &on) != 0) {
    setResult(call, -1);
    return;
  }
  setResult(call, 0);
}

void tcpClose(const Call& call) {
  const int s = socketArg(call, 1);
  if (s < 0) {
    setResult(call, -1);
    return;
  }
  // Forgotten before the close and whatever the close answers, so the number is refused from here
  // on.
  openSockets().erase(s);
  setResult(call, net::drainAndClose(s));
}

void tcpAccept(const Call& call) {
  if (!exactCount(call, 1)) return;
  const int s = socketArg(call, 1);
  if (s < 0) {
    setResult(call, -1);
    return;
  }
  // A blocking socket waits for a client, at most the network time-out; a non-blocking
  // one answers at once.
  if (isBlocking(s) && !waitReady(s, POLLIN)) {
    setResult(call, -1);
    return;
  }
  const int client = net::acceptPoll(s);
  if (client >= 0) {
    // The client joins the set like any other socket and needs its own tcpClose. If its number is
    // too large, keep has closed it and the answer is -1.
    setResult(call, keep(client) ? client : -1);
  } else {
    // Only "nobody waiting" keeps its own number, so that a polling script can tell it from a real
    // failure; the other errors become -1.
    setResult(call, client == -net::kWsaWouldBlock ? client : -1);
  }
}

void tcpGetMyAddr(const Call& call) {
  const std::string own = ownHostName(kMaxHostName);
  // Address 0 stands for both an unknown own name and a failed look-up.
  const std::uint32_t address = own.empty() ? 0 : net::resolveHost(own.c_str());
  if (address == 0) {
    setResult(call, -1);
    return;
  }
  setResultText(call, dotted(address));
}

void tcpGetMyPort(const Call& call) {
  if (!exactCount(call, 1)) return;
  const int s = socketArg(call, 1);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (s < 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    setResult(call, -1);
    return;
  }
  // Sent wide so that port 40000 does not come back as -25536. A socket not yet bound gives port
  // 0.
  setWideResult(call, ntohs(local.sin_port));
}

void tcpGetRemoteAddr(const Call& call) {
  if (!exactCount(call, 1)) return;
  const int s = socketArg(call, 1);
  if (s < 0) {
    setResult(call, -net::kWsaNotSocket);
    return;
  }
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // A socket without a peer fails here with ENOTCONN, and the script gets the negated WSA number
  // of that error.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    setResult(call, -net::wsaFromErrno(errno));
    return;
  }
  setResultText(call, dotted(peer.sin_addr.s_addr));
}

void tcpListen(const Call& call) {
  if (!exactCount(call, 1)) return;
  const int s = socketArg(call, 1);
  setResult(call, s >= 0 && ::listen(s, kListenBacklog) == 0 ? 0 : -1);
}

void tcpName2Addr(const Call& call) {
  if (!exactCount(call, 1)) return;
  std::string name;
  if (!requiredText(call, 1, "hostname", kMaxHostName, name)) return;
  const std::uint32_t address = net::resolveHost(name.c_str());
  if (address == 0) {
    setResult(call, -net::lastSocketError());
    return;
  }
  setResultText(call, dotted(address));
}

void tcpPing(const Call& call) {
  // Up to 255 arguments are let through, but only the first three are read.
  if (!checkArgCount(call.functionName, 1, 255, call.cb)) return;
  const int count = hostArgCount(call.cb);
  std::string server;
  if (!requiredText(call, 1, "hostname or IP address", kMaxServerText, server)) {
    setResult(call, -1);
    return;
  }
  int size = kDefaultPingSize;
  int timeoutMs = kDefaultPingTimeoutMs;
  std::int16_t number = 0;
  // The size is read whole, not as 16 bits: it may be up to kMaxPingSize.
  if (count >= 2) size = hostGetNumber(argField(2), call.cb);
  if (count >= 3) {
    getNumberArg(argField(3), call.functionName, "timeout", 3, &number, call.cb);
    // No time-out of its own: the network time-out of the settings.
    timeoutMs = number > 0 ? number : networkTimeoutMs();
  }
  // The hostname is checked before the size, as the original did.
  const std::uint32_t address = net::resolveHost(server.c_str());
  if (address == 0) {
    reportWebErrorf(kErrInvalid, call.functionName, 0, call.cb, VELUN_TEXT_1012, "hostname", 1u);
    setResult(call, -1);
    return;
  }
  if (size < kMinPingSize || size > kMaxPingSize) {
    reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "size", 2u);
    setResult(call, -1);
    return;
  }
  const PingResult r = pingHost(address, size, timeoutMs);
  // No default case: an outcome added to PingOutcome needs its own case here, or the result field
  // is never set.
  switch (r.outcome) {
    case PingOutcome::replied:
      setResult(call, r.milliseconds);
      return;
    case PingOutcome::timedOut:
      reportWebError(VELUN_TEXT_1057, kErrTimedOut, call.functionName, -r.socketError, call.cb);
      // The report carries the socket's time-out error, while the script receives the ICMP number
      // -11010.
      setResult(call, -kIcmpRequestTimedOut);
      return;
    case PingOutcome::notPermitted:
      reportWebError(VELUN_TEXT_1052
                     ": ICMP sockets are not permitted here (neither an ICMP datagram socket, see "
                     "net.ipv4.ping_group_range, nor a raw socket, which needs CAP_NET_RAW)",
                     kErrCommunications, call.functionName, -r.socketError, call.cb);
      setResult(call, -r.socketError);
      return;
    case PingOutcome::noSocket:
      reportWebError(VELUN_TEXT_1052, kErrCommunications, call.functionName, -r.socketError, call.cb);
      setResult(call, -r.socketError);
      return;
    case PingOutcome::sendFailed:
      reportWebError(VELUN_TEXT_1055, kErrSend, call.functionName, -r.socketError, call.cb);
      setResult(call, -r.socketError);
      return;
    case PingOutcome::receiveFailed:
      reportWebError(VELUN_TEXT_1054, kErrReceive, call.functionName, -r.socketError, call.cb);
      setResult(call, -r.socketError);
      return;
  }
}

void tcpReceive(const Call& call) {
  // Set first, so that a wrong argument count or buffer type answers 0, whereas socket failures
  // answer -1.
  setWideResult(call, 0);
  if (!checkArgCount(call.functionName, 2, 255, call.cb)) return;
  // Checked before anything is read: bytes taken off the socket could not be put back if the
  // buffer then proved unusable.
  const std::int16_t type = argDataType(argField(2), call.cb);
  if (type != VELUN_TYPE_CHARACTER && type != VELUN_TYPE_BINARY) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "receive buffer", 2u);
    return;
  }
  const int s = socketArg(call, 1);
  if (s < 0) {
    setWideResult(call, -1);
    return;
  }
  // A blocking socket waits for the first bytes, at most the network time-out.
  if (isBlocking(s) && !waitReady(s, POLLIN)) {
    setWideResult(call, -1);
    return;
  }
  std::string data;
  char chunk[kReceiveChunk + 5];
  bool first = true;
  for (;;) {
    ssize_t n;
    do {
      // Without MSG_DONTWAIT a blocking socket would hang in a later round, once the waiting bytes
      // are used up.
      n = ::recv(s, chunk, kReceiveChunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      net::setLastSocketError(net::wsaFromErrno(errno));
      // An error counts only on the first read. Later it usually means that nothing more is
      // waiting, and the bytes already collected must still be delivered.
      if (first) {
        setWideResult(call, -1);
        return;
      }
      break;
    }
    first = false;
    data.append(chunk, static_cast<std::size_t>(n));
    // A short chunk ends the loop: two full chunks and then 100 bytes give 2 * kReceiveChunk +
    // 100. A closed peer reads as 0 bytes and ends it too, with result 0 if nothing came before.
    // The limit is tested after appending, so it stops further reads but does not cut the data.
    if (n != kReceiveChunk || data.size() >= static_cast<std::size_t>(kMaxReceive)) break;
  }
  setBlockValue(argField(2), type == VELUN_TYPE_CHARACTER ? VELUN_KIND_TEXT_BLOCK : VELUN_KIND_BINARY_BLOCK, data,
                call.cb);
  setWideResult(call, static_cast<std::int32_t>(data.size()));
}

void tcpSend(const Call& call) {
  if (!checkArgCount(call.functionName, 2, 255, call.cb)) {
    setResult(call, kErrArgCount);
    return;
  }
  const int s = socketArg(call, 1);
  std::string data;
  const Fetch f = fetchTextOrBinary(argField(2), data, call.cb);
  if (f == Fetch::noMemory) {
    reportWebError(VELUN_TEXT_1010, kErrNoMemory, call.functionName, 0, call.cb);
    setResult(call, 0);
    return;
  }
  // An unusable socket or unanswered data counts as 0 bytes sent, not as -1.
  if (s < 0 || f != Fetch::ok) {
    setResult(call, 0);
    return;
  }
  setWideResult(call, net::sendAll(s, data.data(), data.size()));
}

void tcpSocket(const Call& call) {
  const int s = net::newNonBlockingSocket();
  if (s < 0 || !keep(s)) {
    reportWebError(VELUN_TEXT_1053, kErrConnect, call.functionName, -net::lastSocketError(), call.cb);
    setResult(call, -1);
    return;
  }
  setResult(call, s);
}

// Runs when the module is unloaded. The set is emptied only after the loop, since erasing inside
// it would invalidate the iterator. The wait for look-up threads comes last and can last as long
// as the resolver takes; their code must not disappear while they run.
void closeAllSockets() {
  for (const int s : openSockets()) net::closeSocket(s);
  openSockets().clear();
  waitForReverseLookups();
}

}  // namespace velun::qtcp
