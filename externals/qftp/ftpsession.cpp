/*
 * Runs the socket side of an FTP client over a fixed table of slots, with control, listening and
 * accepted data connections sharing the same slot handling. Command replies take one path:
 * sendCommand empties the slot's input and writes the line, then waitReply draws lines from
 * readLine until one settles the outcome. A transfer calls openDataPort first, sends its own
 * command, then polls acceptData and waitEither until the server connects. Failures are mostly
 * left in the shared status_, which callers read after a bare slot number or result code.
 */
#include "externals/qftp/ftpsession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "externals/common/hostcalls.h"
#include "externals/common/netsettings.h"
#include "externals/common/sockets.h"

namespace velun::qftp {

namespace net = velun::ext::net;

namespace {

// The most bytes sendCommand throws away before a command (a server that keeps
// talking cannot hold the client in the discard loop).
constexpr std::size_t kMaxDiscardBytes = std::size_t{1} << 20;
// Number of ports in the data-port range: the bind loop tries each at most once.
constexpr int kDataPortRange = kLastDataPort - kFirstDataPort + 1;
// The listening socket of a transfer waits for one connection.
constexpr int kDataListenBacklog = 1;

// Returns poll's result: positive when ready, 0 on time-out, negative on failure. A signal
// restarts the poll with the full waitMs, so interruptions can lengthen the wait.
int pollOne(int socket, short events, int waitMs) {
  for (;;) {
    pollfd p{socket, events, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Asking for the family as well as the call's success keeps callers from reading sin_addr out of
// an address that is not IPv4.
bool addressOf(int socket, bool peer, sockaddr_in& out) {
  socklen_t length = sizeof out;
  std::memset(&out, 0, sizeof out);
  const int r = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&out), &length)
                     : ::getsockname(socket, reinterpret_cast<sockaddr*>(&out), &length);
  return r == 0 && out.sin_family == AF_INET;
}

// Connects a non-blocking socket, waiting at most the network time-out. 0, or the
// socket error number.
int connectBounded(int socket, const sockaddr_in& address) {
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
  // carries on in the background, so both cases go on to the poll.
  if (errno != EINPROGRESS && errno != EINTR) return net::wsaFromErrno(errno);
  const int r = pollOne(socket, POLLOUT, velun::ext::networkTimeoutMs());
  if (r == 0) return net::kWsaTimedOut;
  if (r < 0) return net::wsaFromErrno(errno);
  // A writable socket means that the attempt has ended, not that it succeeded; SO_ERROR holds the
  // real outcome.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return net::wsaFromErrno(errno);
  return error == 0 ? 0 : net::wsaFromErrno(error);
}

}  // namespace

// An empty code matches nothing. Without that test the default code2 of waitReply would match
// every line.
bool beginsWith(std::string_view line, std::string_view code) {
  return !code.empty() && line.substr(0, code.size()) == code;
}

// The fourth character separates a final line from a continuation: "550 No file" passes, "550-No
// file" does not. The length test comes first because line[3] is read.
bool isFinalErrorReply(std::string_view line) {
  return line.size() >= 4 && (line[0] == '4' || line[0] == '5') && line[3] == ' ';
}

bool isFinalSuccessReply(std::string_view line) {
  return line.size() >= 4 && line[0] == '2' && line[3] == ' ';
}

FtpSession::FtpSession(int portCounter) : portCounter_(portCounter) {}

FtpSession::~FtpSession() { closeAll(); }

int FtpSession::allocSlot(SlotUse use) {
  for (int n = 0; n < kSlotCount; ++n) {
    Slot& s = slot(n);
    if (s.use != SlotUse::free) continue;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) break;
    // The slot is reset and marked only once the socket exists, so a failed socket call leaves it
    // free.
    s = Slot{};
    s.use = use;
    s.socket = socket;
    return n;
  }
  status_ = kStatusNoSlot;
  return kNoSlot;
}

// Accepts kNoSlot and slots already free, so cleanup code can call it unconditionally. The reset
// clears buffered bytes and the transfer type too, so the next user of the slot inherits nothing.
void FtpSession::closeSlot(int n) {
  if (n < 0 || n >= kSlotCount) return;
  Slot& s = slot(n);
  if (s.socket >= 0) ::close(s.socket);
  s = Slot{};
}

void FtpSession::closeAll() {
  for (int n = 0; n < kSlotCount; ++n) closeSlot(n);
}

bool FtpSession::isControlSlot(int n) const {
  return n >= 0 && n < kSlotCount && slots_[static_cast<std::size_t>(n)].use == SlotUse::control &&
         slots_[static_cast<std::size_t>(n)].socket >= 0;
}

int FtpSession::slotsInUse() const {
  int used = 0;
  for (const Slot& s : slots_) used += s.use != SlotUse::free ? 1 : 0;
  return used;
}

int FtpSession::connectSlot(const char* host, std::uint16_t port, int* socketError) {
  *socketError = 0;
  // The slot is taken before the host is resolved, so every failure below has to give it back.
  const int n = allocSlot(SlotUse::control);
  if (n == kNoSlot) return kNoSlot;
  const std::uint32_t address = host != nullptr && host[0] != 0 ? net::resolveHost(host) : 0;
  if (address == 0) {
    *socketError = -(host != nullptr && host[0] != 0 ? net::lastSocketError() : net::kWsaHostNotFound);
    closeSlot(n);
    status_ = kStatusHostUnknown;
    return kNoSlot;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  const int error = connectBounded(slot(n).socket, peer);
  if (error != 0) {
    *socketError = -error;
    closeSlot(n);
    status_ = kStatusConnectFailed;
    return kNoSlot;
  }
  status_ = kStatusOk;
  return n;
}

// Bytes left after a line end stay in the slot's buffer for the next call, so callers must not
// assume that an idle socket means no more lines.
int FtpSession::readLine(int n, char* buffer, std::size_t size, int firstWaitMs) {
  Slot& s = slot(n);
  if (buffer == nullptr) {
    // Throw away what has arrived, without waiting.
    s.position = s.count = 0;
    // A pending line feed is forgotten along with the buffer; otherwise the flag would act on the
    // next unrelated input.
    s.afterCarriageReturn = false;
    unsigned char scratch[4096];
    for (std::size_t total = 0; total < kMaxDiscardBytes;) {
      const ssize_t r = ::recv(s.socket, scratch, sizeof scratch, MSG_DONTWAIT);
      if (r <= 0) break;
      total += static_cast<std::size_t>(r);
    }
    return 0;
  }
  if (size == 0) return 0;
  std::size_t stored = 0;
  buffer[0] = 0;
  for (;;) {
    // A full buffer ends the line early: with size 1024, 1023 characters are returned and the rest
    // arrives as the next line.
    if (stored + 1 >= size) {
      buffer[stored] = 0;
      return static_cast<int>(stored);
    }
    if (s.position >= s.count) {
      // Even with firstWaitMs 0 a call can block, once a line has begun and its remainder is still
      // on the way.
      const int waitMs = stored == 0 ? firstWaitMs : velun::ext::networkTimeoutMs();
      const int ready = pollOne(s.socket, POLLIN, waitMs);
      if (ready == 0) return kLineTimedOut;
      if (ready < 0) return kLineFailed;
      const ssize_t r = ::recv(s.socket, s.buffer.data(), s.buffer.size(), MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kLineTimedOut;
        net::setLastSocketError(net::wsaFromErrno(errno));
        return kLineFailed;
      }
      // Text received before the close is handed out as a last line; the next call then finds
      // nothing stored and returns kLineClosed.
      if (r == 0) {
        buffer[stored] = 0;
        return stored > 0 ? static_cast<int>(stored) : kLineClosed;
      }
      s.position = 0;
      s.count = static_cast<std::size_t>(r);
    }
    const unsigned char c = s.buffer[s.position++];
    // For "a\r\nb\r\n" the first call returns "a" at the carriage return, and the next call skips
    // the line feed before storing "b". Skipping it late avoids waiting for a line feed that may
    // not come.
    if (s.afterCarriageReturn) {
      s.afterCarriageReturn = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      s.afterCarriageReturn = c == '\r';
      buffer[stored] = 0;
      return static_cast<int>(stored);
    }
    buffer[stored++] = static_cast<char>(c);
  }
}

int FtpSession::waitReply(int n, std::string_view code, std::string_view code2) {
  char line[kLineBufferSize];
  // Lines that are not the reply asked for do not keep the wait going: the whole wait
  // ends after the network time-out.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(velun::ext::networkTimeoutMs());
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int r = left > 0 ? readLine(n, line, sizeof line, static_cast<int>(left)) : kLineTimedOut;
    if (r < 0) {
      replyLine_.clear();
      status_ = r == kLineTimedOut ? kStatusServerError : kStatusConnectionLost;
      return r;
    }
    replyLine_.assign(line, static_cast<std::size_t>(r));
    // The wanted codes are tested before the error codes, so a caller may wait for an error code
    // as its success. "200-" does not match "200 ", so the loop reads on to the final line.
    if (beginsWith(replyLine_, code) || beginsWith(replyLine_, code2)) {
      status_ = kStatusOk;
      return kReplyMatched;
    }
    if (beginsWith(replyLine_, "450 ") || beginsWith(replyLine_, "550 ")) {
      status_ = kStatusNotFound;
      return kReplyNotFound;
    }
    if (isFinalErrorReply(replyLine_)) {
      status_ = kStatusServerError;
      return kReplyRefused;
    }
  }
}

bool FtpSession::sendWithDeadline(int n, const void* data, std::size_t length) {
  if (length == 0) return true;
  // The sent count is compared as a 32-bit signed number, so a longer buffer could not be checked.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  return net::sendAll(slot(n).socket, data, length) == static_cast<std::int32_t>(length);
}

bool FtpSession::sendCommand(int n, std::string_view text, int* socketError) {
  // Late replies to an earlier command are dropped here, so that waitReply does not take them for
  // the answer to this one. Replies still wanted must be read before sending.
  readLine(n, nullptr, 0, 0);
  std::string line(text);
  line += "\r\n";
  const bool ok = sendWithDeadline(n, line.data(), line.size());
  if (socketError != nullptr) *socketError = ok ? 0 : -net::lastSocketError();
  return ok;
}

int FtpSession::openDataPort(int controlSlot) {
  sockaddr_in own{};
  if (!addressOf(slot(controlSlot).socket, false, own)) {
    status_ = kStatusOwnHostUnknown;
    return kNoSlot;
  }
  const int n = allocSlot(SlotUse::listening);
  if (n == kNoSlot) return kNoSlot;
  const int socket = slot(n).socket;
  int port = nextDataPort(portCounter_);
  bool bound = false;
  for (int tries = 0; tries < kDataPortRange; ++tries) {
    // Recorded before the bind, so a port that fails is passed over by the next transfer as well.
    // From 4999 the next port tried is 1024.
    portCounter_ = port;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
      bound = true;
      break;
    }
    // Another port helps only when this one is taken; other errors end the search.
    if (errno != EADDRINUSE) break;
    port = nextDataPort(port);
  }
  if (!bound || ::listen(socket, kDataListenBacklog) != 0) {
    closeSlot(n);
    status_ = kStatusListenFailed;
    return kNoSlot;
  }
  // The address is in network byte order, so its bytes in memory are already in the order PORT
  // needs. The port is split into high and low byte: 1025 becomes 4,1.
  const auto* a = reinterpret_cast<const unsigned char*>(&own.sin_addr.s_addr);
  char command[64];
  std::snprintf(command, sizeof command, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], port >> 8,
                port & 0xFF);
  if (!sendCommand(controlSlot, command)) {
    closeSlot(n);
    status_ = kStatusConnectionLost;
    return kNoSlot;
  }
  // The socket is listening before PORT goes out, so the server may connect at any moment after
  // it. On a refusal, waitReply has already set the status.
  if (waitReply(controlSlot, "200 ") != kReplyMatched) {
    closeSlot(n);
    return kNoSlot;
  }
  return n;
}

int FtpSession::acceptData(int listeningSlot, int controlSlot) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const int socket = ::accept4(slot(listeningSlot).socket, reinterpret_cast<sockaddr*>(&from), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
  // The listening socket does not block, so this is the usual result while the server has not
  // connected yet; status_ stays as it was.
  if (socket < 0) return kNoSlot;
  sockaddr_in server{};
  if (!addressOf(slot(controlSlot).socket, true, server) || from.sin_family != AF_INET ||
      from.sin_addr.s_addr != server.sin_addr.s_addr) {
    // Not the server: refused, and the wait goes on.
    ::close(socket);
    return kNoSlot;
  }
  // allocSlot is not used here because it would create a socket of its own, while accept4 has
  // already supplied one.
  for (int n = 0; n < kSlotCount; ++n) {
    Slot& s = slot(n);
    if (s.use != SlotUse::free) continue;
    s = Slot{};
    s.use = SlotUse::data;
    s.socket = socket;
    return n;
  }
  ::close(socket);
  status_ = kStatusNoSlot;
  return kAcceptNoSlot;
}

void FtpSession::waitEither(int slotA, int slotB, int ms) {
  pollfd p[2];
  nfds_t count = 0;
  for (const int n : {slotA, slotB}) {
    if (n < 0 || n >= kSlotCount || slot(n).socket < 0) continue;
    // Bytes already buffered need no wait.
    if (slot(n).position < slot(n).count) return;
    p[count++] = pollfd{slot(n).socket, POLLIN, 0};
  }
  // With no socket to watch, it returns at once instead of sleeping for ms.
  if (count == 0) return;
  while (::poll(p, count, ms) < 0 && errno == EINTR) {
  }
}

bool FtpSession::progress(int controlSlot, std::int64_t a, std::int64_t b, VelunHostCallback cb) {
  // The yield happens on every call, even when the procedure is not due.
  velun::ext::hostYield(cb);
  if (progressProc_.empty() || Clock::now() < nextProgress_) return true;
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, " (%d,%lld,%lld)", controlSlot, static_cast<long long>(a),
                static_cast<long long>(b));
  const std::string text = progressProc_ + numbers;
  velun::ext::hostExecute(text, cb);
  // Counted from the end of the procedure, so a slow one still leaves a full interval before it
  // runs again.
  nextProgress_ = Clock::now() + std::chrono::milliseconds(kProgressIntervalMs);
  return velun::ext::hostStopFlag(cb);
}

}  // namespace velun::qftp
