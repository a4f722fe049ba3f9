#include "externals/common/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "externals/common/netsettings.h"

namespace velun::ext::net {

namespace {

// Per thread, in the static block of thread storage (initial-exec) rather than in one
// allocated on first use: the plug-ins that carry these routines are loaded and
// unloaded at run time, and a block allocated for a library that is gone later trips
// up the leak checker of the test build when it walks the thread's storage.
thread_local int lastError __attribute__((tls_model("initial-exec"))) = 0;

// The address resolveHost gives when there is no host: 0.0.0.0.
constexpr std::uint32_t kNoHost = INADDR_ANY;

using Clock = std::chrono::steady_clock;

// The longest a close waits for the peer after shutting down the sending side.
constexpr int kDrainMs = 250;

// Milliseconds left until `deadline`, at least 0.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

Clock::time_point deadlineFromNow() {
  return Clock::now() + std::chrono::milliseconds(networkTimeoutMs());
}

// Waits for `events` on the socket until the deadline. Returns true when ready; false
// with lastError set (10060 on time-out).
bool waitFor(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{socket, events, 0};
    const int r = ::poll(&p, 1, msLeft(deadline));
    if (r > 0) return true;
    if (r == 0) {
      lastError = kWsaTimedOut;
      return false;
    }
    if (errno != EINTR) {
      lastError = wsaFromErrno(errno);
      return false;
    }
  }
}

// Errors with which accept drops a connection that failed while it was queued (or
// that another caller took first): the queue holds nothing more for this call.
bool isDroppedConnection(int error) {
  switch (error) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool isNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool setNonBlocking(int socket, bool on) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || ::fcntl(socket, F_SETFL, wanted) == 0;
}

// One host look-up for IPv4 stream addresses, run by the C library in its own thread
// so that the caller can stop waiting for it. The look-up reads `name_` and `hints_`
// and writes into `request_` until it ends: an object whose look-up is still running
// must not be destroyed (see abandonLookup).
class HostLookup {
 public:
  explicit HostLookup(const char* name) : name_(name) {
    hints_.ai_family = AF_INET;
    hints_.ai_socktype = SOCK_STREAM;
    request_.ar_name = name_.c_str();
    request_.ar_request = &hints_;
  }
  ~HostLookup() {
    if (request_.ar_result != nullptr) ::freeaddrinfo(request_.ar_result);
  }
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Starts the look-up and waits for it until the deadline. Returns 0 or the look-up's
  // error; EAI_INPROGRESS when it is still running at the deadline and could not be
  // cancelled.
  [[nodiscard]] int run(Clock::time_point deadline) {
    gaicb* list[] = {&request_};
    const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (started != 0) return started;
    const gaicb* const waiting[] = {&request_};
    for (;;) {
      const int state = ::gai_error(&request_);
      if (state != EAI_INPROGRESS) return state;
      const int ms = msLeft(deadline);
      if (ms == 0) break;
      const timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
      ::gai_suspend(waiting, 1, &wait);  // returns on completion, time-out or signal
    }
    if (::gai_cancel(&request_) == EAI_NOTCANCELED) return EAI_INPROGRESS;
    // Cancelled before it began, or ended meanwhile.
    const int state = ::gai_error(&request_);
    return state == EAI_CANCELED ? EAI_INPROGRESS : state;
  }

  [[nodiscard]] bool finished() { return ::gai_error(&request_) != EAI_INPROGRESS; }
  const addrinfo* result() const { return request_.ar_result; }

 private:
  std::string name_;
  addrinfo hints_{};
  gaicb request_{};
};

// Look-ups still running when their caller gave up: kept until they end, and freed when
// another look-up is given up. At unload, those still running are left alone rather than freed under
// the C library's feet.
class AbandonedLookups {
 public:
  AbandonedLookups() = default;
  ~AbandonedLookups() {
    for (auto& lookup : lookups_) {
      if (!lookup->finished()) static_cast<void>(lookup.release());
    }
  }
  AbandonedLookups(const AbandonedLookups&) = delete;
  AbandonedLookups& operator=(const AbandonedLookups&) = delete;

  void add(std::unique_ptr<HostLookup> lookup) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(lookups_, [](const std::unique_ptr<HostLookup>& l) { return l->finished(); });
    lookups_.push_back(std::move(lookup));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<HostLookup>> lookups_;
};

void abandonLookup(std::unique_ptr<HostLookup> lookup) {
  static AbandonedLookups abandoned;
  abandoned.add(std::move(lookup));
}

// Connects with a bounded wait; the socket keeps its blocking mode.
bool connectBounded(int socket, const sockaddr_in& address) {
  const bool wasNonBlocking = isNonBlocking(socket);
  if (!wasNonBlocking && !setNonBlocking(socket, true)) {
    lastError = wsaFromErrno(errno);
    return false;
  }
  bool ok = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    if (waitFor(socket, POLLOUT, deadlineFromNow())) {
      int error = 0;
      socklen_t len = sizeof error;
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error == 0) {
        ok = true;
      } else {
        lastError = wsaFromErrno(error);
      }
    }
  } else {
    lastError = wsaFromErrno(errno);
  }
  if (!wasNonBlocking && !setNonBlocking(socket, false) && ok) {
    lastError = wsaFromErrno(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

int wsaFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return kWsaInterrupted;
    case EBADF: return kWsaBadHandle;
    case EACCES:
    case EPERM: return kWsaAccess;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInvalid;
    case EMFILE:
    case ENFILE: return kWsaTooManyFiles;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return kWsaWouldBlock;
    case EINPROGRESS: return kWsaInProgress;
    case EALREADY: return kWsaAlready;
    case ENOTSOCK: return kWsaNotSocket;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return kWsaMessageSize;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetworkDown;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ENETRESET: return 10052;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET:
    case EPIPE: return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    default: return kWsaInvalid;
  }
}

int wsaFromAddrInfo(int gaiError) {
  switch (gaiError) {
    case 0: return 0;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_NODATA: return kWsaNoData;
    case EAI_MEMORY: return kWsaNoBuffers;
    case EAI_SERVICE: return kWsaServiceNotFound;
    case EAI_SYSTEM: return wsaFromErrno(errno);
    default: return kWsaHostNotFound;
  }
}

int lastSocketError() { return lastError; }
void setLastSocketError(int error) { lastError = error; }

std::uint32_t resolveHost(const char* name) {
  if (name == nullptr || *name == 0) {
    lastError = kWsaHostNotFound;
    return 0;
  }
  in_addr address{};
  if (::inet_pton(AF_INET, name, &address) == 1) {
    // 0.0.0.0 names no host (Linux would connect to this machine).
    if (address.s_addr == kNoHost) lastError = kWsaHostNotFound;
    return address.s_addr;
  }
  auto lookup = std::make_unique<HostLookup>(name);
  const int rc = lookup->run(deadlineFromNow());
  if (rc == EAI_INPROGRESS) {
    lastError = kWsaTimedOut;
    abandonLookup(std::move(lookup));
    return 0;
  }
  if (rc != 0 || lookup->result() == nullptr) {
    lastError = rc != 0 ? wsaFromAddrInfo(rc) : kWsaHostNotFound;
    return 0;
  }
  std::uint32_t found = 0;
  for (const addrinfo* ai = lookup->result(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      found = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  if (found == 0) lastError = kWsaNoData;
  return found;
}

std::uint16_t lookupService(const char* name) {
  if (name == nullptr || *name == 0) {
    lastError = kWsaServiceNotFound;
    return 0;
  }
  if (*name >= '1' && *name <= '9') {
    long port = 0;
    for (const char* p = name; *p >= '0' && *p <= '9'; ++p) {
      port = port * 10 + (*p - '0');
      if (port > 65535) break;
    }
    if (port < 1 || port > 65535) {
      lastError = kWsaServiceNotFound;
      return 0;
    }
    return htons(static_cast<std::uint16_t>(port));
  }
  servent entry{};
  servent* found = nullptr;
  char buffer[4096];
  if (::getservbyname_r(name, nullptr, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    lastError = kWsaServiceNotFound;
    return 0;
  }
  return static_cast<std::uint16_t>(found->s_port);
}

int connectService(const char* host, const char* service) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    lastError = wsaFromErrno(errno);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = resolveHost(host);
  if (address.sin_addr.s_addr == 0) {
    if (lastError == 0) lastError = kWsaHostNotFound;
    const int error = lastError;
    ::close(s);
    lastError = error;
    return -1;
  }
  address.sin_port = lookupService(service);
  if (address.sin_port == 0) {
    ::close(s);
    lastError = kWsaServiceNotFound;
    return -1;
  }
  if (!connectBounded(s, address)) {
    const int error = lastError;
    ::close(s);
    lastError = error;
    return -1;
  }
  return s;
}

int newNonBlockingSocket() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) lastError = wsaFromErrno(errno);
  return s;
}

bool bindPort(int socket, std::uint16_t port) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    lastError = wsaFromErrno(errno);
    return false;
  }
  return true;
}

bool listenSocket(int socket) {
  if (::listen(socket, kListenBacklog) != 0) {
    lastError = wsaFromErrno(errno);
    return false;
  }
  return true;
}

int acceptPoll(int socket) {
  pollfd p{socket, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    lastError = wsaFromErrno(errno);
    return -lastError;
  }
  if (r == 0) {
    lastError = kWsaWouldBlock;
    return -kWsaWouldBlock;
  }
  const int flags = SOCK_CLOEXEC | (isNonBlocking(socket) ? SOCK_NONBLOCK : 0);
  int client;
  do {
    client = ::accept4(socket, nullptr, nullptr, flags);
  } while (client < 0 && errno == EINTR);
  if (client >= 0) return client;
  if (isDroppedConnection(errno)) {
    lastError = wsaFromErrno(errno);
    return -kWsaWouldBlock;
  }
  // The connection stays queued and the listener readable (too many open files, no
  // memory, a bad socket): an error, so that a polling server does not take it for an
  // empty queue and poll again at once.
  lastError = wsaFromErrno(errno);
  return -lastError;
}

std::int32_t sendAll(int socket, const void* data, std::size_t length) {
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    lastError = kWsaMessageSize;
    return 0;
  }
  const auto* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  // Every socket, blocking or not, waits for room with poll and then sends what fits
  // without blocking. One deadline covers the whole send, so that a peer that takes a
  // little now and then cannot hold the caller beyond the time-out.
  const auto deadline = deadlineFromNow();
  while (sent < length) {
    if (!waitFor(socket, POLLOUT, deadline)) break;
    const ssize_t n = ::send(socket, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      lastError = wsaFromErrno(errno);
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<std::int32_t>(sent);
}

std::int32_t sendAllOrError(int socket, const void* data, std::size_t length) {
  const std::int32_t sent = sendAll(socket, data, length);
  if (static_cast<std::size_t>(sent) == length) return sent;
  return -lastError;
}

int drainAndClose(int socket) {
  if (socket < 0) {
    lastError = kWsaNotSocket;
    return -1;
  }
  // A listening socket or one that never connected has nothing to drain.
  int listening = 0;
  socklen_t len = sizeof listening;
  const bool isListening =
      ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0;
  const bool connected = !isListening && ::shutdown(socket, SHUT_WR) == 0;
  if (connected) {
    // What the peer has sent and still sends within a short moment is read, so that the
    // close does not answer it with a reset that could cut off what we sent; a peer
    // that neither sends nor closes is not waited for any longer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(kDrainMs, networkTimeoutMs()));
    char scratch[4096];
    for (;;) {
      if (!waitFor(socket, POLLIN, deadline)) break;
      const ssize_t n = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (msLeft(deadline) == 0) break;
        continue;
      }
      break;
    }
  }
  if (::close(socket) != 0) {
    lastError = wsaFromErrno(errno);
    return -1;
  }
  return 0;
}

bool sendWithoutWaiting(int socket, const void* data, std::size_t length) {
  ssize_t n;
  do {
    n = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    lastError = wsaFromErrno(errno);
    return false;
  }
  if (static_cast<std::size_t>(n) != length) {
    lastError = kWsaWouldBlock;
    return false;
  }
  return true;
}

void closeSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

namespace {

// Receives into the empty reply buffer, waiting at most the network time-out. Returns
// true when bytes arrived; otherwise false with `how` saying why.
bool fillReplyBuffer(int socket, ReplyBuffer& rb, LineEnd& how) {
  rb.position = 0;
  const auto deadline = deadlineFromNow();
  for (;;) {
    if (!waitFor(socket, POLLIN, deadline)) {
      how = LineEnd::failed;
      return false;
    }
    const ssize_t n = ::recv(socket, rb.data, ReplyBuffer::kSize, MSG_DONTWAIT);
    if (n > 0) {
      rb.count = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      how = LineEnd::closed;
      return false;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (msLeft(deadline) == 0) {
        lastError = kWsaTimedOut;
        how = LineEnd::failed;
        return false;
      }
      continue;
    }
    lastError = wsaFromErrno(errno);
    how = LineEnd::failed;
    return false;
  }
}

}  // namespace

int readReplyLine(int socket, char* buffer, std::size_t size, bool reset, ReplyBuffer& rb,
                  LineEnd* end) {
  if (reset) {
    rb.position = 0;
    rb.count = 0;
  }
  LineEnd how = LineEnd::complete;
  std::size_t stored = 0;
  if (size == 0) {
    if (end) *end = how;
    return 0;
  }
  for (;;) {
    if (rb.count == 0 && !fillReplyBuffer(socket, rb, how)) break;
    const unsigned char c = rb.data[rb.position];
    if (rb.afterCarriageReturn) {
      // The line feed of a carriage return and line feed that came apart.
      rb.afterCarriageReturn = false;
      if (c == '\n') {
        ++rb.position;
        --rb.count;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      ++rb.position;
      --rb.count;
      if (c == '\r') {
        if (rb.count == 0) {
          rb.afterCarriageReturn = true;
        } else if (rb.data[rb.position] == '\n') {
          ++rb.position;
          --rb.count;
        }
      }
      break;
    }
    // The buffer is full and the next character is not a line end: it stays for the
    // next call.
    if (stored + 1 == size) {
      how = LineEnd::cut;
      break;
    }
    ++rb.position;
    --rb.count;
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = 0;
  if (end) *end = how;
  return static_cast<int>(stored);
}

}  // namespace velun::ext::net
