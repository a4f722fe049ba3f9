// Receiving with a bound: each wait for data ends at a deadline, on blocking and
// non-blocking sockets alike. Errors use the Windows Sockets numbering of
// externals/common/sockets.h.
#pragma once

#include <chrono>
#include <cstddef>

namespace velun::qhttp {

using Clock = std::chrono::steady_clock;

enum class ReceiveStatus {
  data,      // `count` bytes arrived
  closed,    // the peer closed the connection
  timedOut,  // nothing arrived before the deadline (error 10060)
  failed,    // the receive failed (`error`)
};

struct Received {
  ReceiveStatus status = ReceiveStatus::failed;
  std::size_t count = 0;
  int error = 0;  // socket error number, 0 unless timed out or failed
};

// Waits until data arrives on `socket` or the deadline passes, then takes at most
// `size` bytes without blocking.
Received receiveUntil(int socket, char* buffer, std::size_t size, Clock::time_point deadline);

// Whether `fd` is an open socket. Numbers come from engine procedures: a number that is
// not a socket (a file the runtime has open, say) must never be read, written or closed
// as one.
bool isSocket(int fd);

}  // namespace velun::qhttp
