/*
 * Sends one ICMP echo and waits for its answer on a socket that lives for a single call. pingHost
 * opens the socket, builds and sends the request, then alternates poll and recvfrom until a
 * datagram passes the address, identifier and sequence tests or the deadline is reached. The kind
 * of socket opened decides two later steps: which identifier the reply must carry and whether an
 * IP header comes before it. The sequence counter is the only state kept between calls.
 */
#include "externals/qtcp/ping.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "externals/common/sockets.h"
#include "externals/qtcp/icmp.h"

namespace velun::qtcp {

namespace net = ext::net;

namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest datagram a raw socket may hand over.
constexpr std::size_t kReceiveBufferSize = 65536;

// Closes the socket when it goes out of scope.
class SocketHolder {
 public:
  explicit SocketHolder(int s) : socket_(s) {}
  ~SocketHolder() {
    // The holder is built from openIcmpSocket's result even when that is -1, so a negative number
    // must be skipped.
    if (socket_ >= 0) ::close(socket_);
  }
  // A copy would close the same descriptor twice.
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;
  int get() const { return socket_; }

 private:
  int socket_;
};

bool isPermissionError(int error) { return error == EACCES || error == EPERM; }

// Opens an ICMP datagram socket, else a raw one.
int openIcmpSocket(PingSocket& kind, PingResult& failure) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s >= 0) {
    kind = PingSocket::datagram;
    return s;
  }
  // Saved at once, because the second socket call may overwrite errno.
  const int datagramError = errno;
  s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s >= 0) {
    kind = PingSocket::raw;
    return s;
  }
  const int rawError = errno;
  // Both attempts must be refused for permission: EPROTONOSUPPORT followed by EPERM gives
  // noSocket.
  failure.outcome = isPermissionError(datagramError) && isPermissionError(rawError) ? PingOutcome::notPermitted
                                                                                    : PingOutcome::noSocket;
  // A permission refusal of the raw socket says little, so the datagram error is reported then:
  // EPROTONOSUPPORT with EPERM reports the former, EACCES with EMFILE the latter.
  failure.socketError = net::wsaFromErrno(isPermissionError(rawError) ? datagramError : rawError);
  return -1;
}

std::uint16_t nextSequence() {
  // Lives across calls, so a late reply to the previous ping fails the sequence test. Starts at 1
  // and wraps from 65535 to 0.
  static std::uint16_t sequence = 0;
  return ++sequence;
}

std::uint32_t tickCountMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) & 0xFFFFFFFFu);
}

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Fractions are cut: 0.9 ms left gives 0, which pingHost takes as expired.
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PingResult pingHost(std::uint32_t address, int size, int timeoutMs) {
  PingResult result;
  const SocketHolder holder(openIcmpSocket(result.socket, result));
  const int s = holder.get();
  if (s < 0) return result;

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  // A raw socket carries our own identifier; a datagram socket gets the port the system
  // binds it to as identifier, which the system puts in and checks itself.
  std::uint16_t identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  const std::uint16_t sequence = nextSequence();
  const std::string request = buildEchoRequest(identifier, sequence, size, tickCountMs());

  const auto sent = Clock::now();
  const ssize_t n = ::sendto(s, request.data(), request.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (n != static_cast<ssize_t>(request.size())) {
    result.outcome = PingOutcome::sendFailed;
    result.socketError = n < 0 ? net::wsaFromErrno(errno) : net::kWsaMessageSize;
    return result;
  }
  ReplyFraming framing = ReplyFraming::withIpHeader;
  if (result.socket == PingSocket::datagram) {
    framing = ReplyFraming::icmpOnly;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Asked after sendto, since an unbound socket has no port before it sends.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) identifier = ntohs(local.sin_port);
  }

  std::vector<char> buffer(kReceiveBufferSize);
  // The deadline is fixed once, so unrelated datagrams cannot prolong the wait.
  const auto deadline = sent + std::chrono::milliseconds(timeoutMs < 1 ? 1 : timeoutMs);
  for (;;) {
    const int wait = msLeft(deadline);
    if (wait == 0) {
      result.outcome = PingOutcome::timedOut;
      result.socketError = net::kWsaTimedOut;
      return result;
    }
    pollfd p{s, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      result.outcome = PingOutcome::receiveFailed;
      result.socketError = net::wsaFromErrno(errno);
      return result;
    }
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT keeps the call from blocking past the deadline if the datagram poll announced
    // is gone.
    const ssize_t got = ::recvfrom(s, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      result.outcome = PingOutcome::receiveFailed;
      result.socketError = net::wsaFromErrno(errno);
      return result;
    }
    const std::string_view datagram(buffer.data(), static_cast<std::size_t>(got));
    if (from.sin_addr.s_addr != address) continue;
    if (!isEchoReply(datagram, framing, identifier, sequence, address)) continue;
    result.outcome = PingOutcome::replied;
    // Cut to whole milliseconds, so 0 is a valid round trip.
    result.milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
    return result;
  }
}

}  // namespace velun::qtcp
