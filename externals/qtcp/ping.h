// One ICMP echo (ping) to an IPv4 address.
//
// The echo goes out through an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP), which
// Linux allows to the groups in /proc/sys/net/ipv4/ping_group_range; when that is not
// allowed, through a raw ICMP socket (which needs CAP_NET_RAW); when neither is allowed
// the ping fails with PingOutcome::notPermitted. Only an echo reply from the target with
// our identifier and sequence counts; anything else that arrives is passed over until
// the time-out.
#pragma once

#include <cstdint>

namespace velun::qtcp {

enum class PingOutcome {
  replied,
  timedOut,
  notPermitted,   // neither kind of ICMP socket may be opened
  noSocket,       // an ICMP socket could not be opened for another reason
  sendFailed,
  receiveFailed,
};

// Which socket carried the echo.
enum class PingSocket { none, datagram, raw };

struct PingResult {
  PingOutcome outcome = PingOutcome::noSocket;
  int milliseconds = 0;  // the round trip, when replied
  int socketError = 0;   // WSA numbering, when failed
  PingSocket socket = PingSocket::none;
};

// Pings `address` (network order) with `size` data bytes (kMinPingSize to kMaxPingSize)
// and waits at most `timeoutMs` (at least 1) for the reply.
PingResult pingHost(std::uint32_t address, int size, int timeoutMs);

}  // namespace velun::qtcp
