/*
 * Waits with poll and then reads with a non-blocking recv, so the deadline bounds the wait
 * whatever mode the socket is in. Interruptions and false wake-ups go round the loop again with
 * the time still left.
 */
#include "externals/qhttp/receive.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "externals/common/sockets.h"

namespace velun::qhttp {

namespace {

// Never negative, because poll takes a negative timeout as no limit. A rest under one millisecond
// counts as 0, with which poll still reports data already waiting.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

Received failure(ReceiveStatus status, int error) {
  velun::ext::net::setLastSocketError(error);
  return Received{status, 0, error};
}

}  // namespace

Received receiveUntil(int socket, char* buffer, std::size_t size, Clock::time_point deadline) {
  using namespace velun::ext::net;
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    const int r = ::poll(&p, 1, msLeft(deadline));
    if (r == 0) return failure(ReceiveStatus::timedOut, kWsaTimedOut);
    if (r < 0) {
      if (errno == EINTR) continue;
      return failure(ReceiveStatus::failed, wsaFromErrno(errno));
    }
    if ((p.revents & POLLNVAL) != 0) return failure(ReceiveStatus::failed, kWsaNotSocket);
    const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
    if (n > 0) return Received{ReceiveStatus::data, static_cast<std::size_t>(n), 0};
    if (n == 0) return Received{ReceiveStatus::closed, 0, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      // Without this check, a socket that keeps reporting readiness but has nothing to read could
      // hold the loop past the deadline.
      if (msLeft(deadline) == 0) return failure(ReceiveStatus::timedOut, kWsaTimedOut);
      continue;
    }
    return failure(ReceiveStatus::failed, wsaFromErrno(errno));
  }
}

bool isSocket(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace velun::qhttp
