// Socket routines shared by the network externals, over BSD sockets.
//
// All sockets are IPv4 TCP stream sockets. A socket is the file descriptor, held by the
// engine as a number; -1 means none. Addresses are 32-bit IPv4 addresses in network
// order.
//
// Errors use the numbering the engine applications know (the Windows Sockets numbers:
// 10035 would block, 10054 connection reset, 10060 timed out, 10061 refused, 11001
// host not found, ...): wsaFromErrno maps the system's errno. The error of the last
// failing step stays available through lastSocketError(), per thread.
//
// Differences from blocking Windows sockets, on purpose:
//   - Nothing raises SIGPIPE: every send passes MSG_NOSIGNAL; a send to a closed peer
//     fails with 10054.
//   - No wait is unbounded: looking up a host, connecting, sending and waiting for a
//     reply line each end after the network time-out of the settings (netsettings.h)
//     with error 10060; for a send the time-out covers the whole buffer, not each part
//     of it. Draining before a close waits a quarter of a second at most.
//   - A socket accepted from a non-blocking listening socket is non-blocking too, as
//     on Windows (Linux would not carry the mode over); sending on it still waits for
//     room as on a blocking socket.
//   - Sockets are close-on-exec; listening sockets allow the address to be reused, so a
//     server can be started again at once on the same port.
//   - The port of lookupService must lie between 1 and 65535 (a larger number is
//     unknown rather than cut to 16 bits).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace velun::ext::net {

// Error numbers (Windows Sockets numbering).
enum : int {
  kWsaInterrupted = 10004,
  kWsaBadHandle = 10009,
  kWsaAccess = 10013,
  kWsaFault = 10014,
  kWsaInvalid = 10022,
  kWsaTooManyFiles = 10024,
  kWsaWouldBlock = 10035,
  kWsaInProgress = 10036,
  kWsaAlready = 10037,
  kWsaNotSocket = 10038,
  kWsaMessageSize = 10040,
  kWsaAddressInUse = 10048,
  kWsaAddressNotAvailable = 10049,
  kWsaNetworkDown = 10050,
  kWsaNetworkUnreachable = 10051,
  kWsaConnectionAborted = 10053,
  kWsaConnectionReset = 10054,
  kWsaNoBuffers = 10055,
  kWsaIsConnected = 10056,
  kWsaNotConnected = 10057,
  kWsaShutdown = 10058,
  kWsaTimedOut = 10060,
  kWsaConnectionRefused = 10061,
  kWsaHostUnreachable = 10065,
  kWsaServiceNotFound = 10109,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The error number of a system errno value; values without a counterpart map to 10022
// (invalid argument).
int wsaFromErrno(int error);
// The error number of a getaddrinfo failure.
int wsaFromAddrInfo(int gaiError);

int lastSocketError();
void setLastSocketError(int error);

// Host name or dotted quad to an address in network order. An empty name gives 0; a
// dotted quad is converted directly ("255.255.255.255" is the broadcast address, and
// "0.0.0.0" gives 0 as a host that is not found); any other name goes through the
// system's host look-up, waiting at most the network time-out, and gives its first
// IPv4 address, or 0 when there is none. Whenever the result is 0, lastSocketError
// says why (11001 for no such host, 10060 when the look-up did not end in time).
std::uint32_t resolveHost(const char* name);

// Service name or port to a port in network order, 0 when unknown. A name starting with
// a digit 1 to 9 is a decimal port (1 to 65535; anything after the digits is ignored);
// any other name (also one starting with 0) is looked up in the system's service table.
std::uint16_t lookupService(const char* name);

// Creates a stream socket, resolves the host, looks up the service and connects
// (waiting at most the network time-out). Returns the connected, blocking socket, or -1
// with lastSocketError set after closing the socket.
int connectService(const char* host, const char* service);

// A stream socket in non-blocking mode, or -1.
int newNonBlockingSocket();

// Binds the socket to `port` (host order) on every local address.
bool bindPort(int socket, std::uint16_t port);

// The listen backlog: as many waiting connections as the system allows (it caps the
// number at net.core.somaxconn). On Linux a full accept queue does not refuse a
// client: it drops the client's last handshake packet and the request sent behind
// it, the client believes it is connected and sends the request again only after its
// back-off, by then many seconds apart. A server that took such a connection may see
// its request only after HTTPRead's 5 seconds have run out, and the client then
// gets an empty answer (under 50 clients at a time and a backlog of 10 this happened
// to about one request in 100,000, 13 to 23 seconds after it was sent). A queue
// longer than the clients that can wait never fills.
inline constexpr int kListenBacklog = SOMAXCONN;

// Listens with a backlog of kListenBacklog.
bool listenSocket(int socket);

// Accepts a waiting connection without waiting: the new socket; -10035 when no
// connection is waiting (also when the waiting one failed before it was taken); or the
// negated error number when the accept fails and the connection stays waiting (-10024
// for too many open files).
int acceptPoll(int socket);

// Sends the whole buffer. Stops at the first failing send and returns the bytes sent
// before it (0 when the first send fails). Waits for room to send, on a blocking or a
// non-blocking socket alike, at most the network time-out for the whole buffer (then
// error 10060).
std::int32_t sendAll(int socket, const void* data, std::size_t length);

// As sendAll, but returns the length when every byte went out, else the negated error
// number.
std::int32_t sendAllOrError(int socket, const void* data, std::size_t length);

// Shuts the sending direction, reads and discards what the peer has sent and still
// sends until it closes, an error occurs or a quarter of a second passes (at most the
// network time-out), then closes the socket: a peer that neither sends nor closes does
// not hold the caller. A listening socket, or one that is not connected, is closed at
// once. Returns 0, or -1 when the close failed.
int drainAndClose(int socket);

// One send of the whole buffer that never waits: true when every byte went out at once
// (else lastSocketError says why; 10035 when there was no room for all of it). For the
// last words to a peer that stopped answering.
bool sendWithoutWaiting(int socket, const void* data, std::size_t length);

// Closes a socket without draining (sockets that never connected, or whose peer
// stopped answering).
void closeSocket(int socket);

// Receive buffer of readReplyLine: bytes received but not yet taken.
struct ReplyBuffer {
  static constexpr std::size_t kSize = 80;
  unsigned char data[kSize] = {};
  std::size_t position = 0;
  std::size_t count = 0;
  // The last line ended with a carriage return that was the last byte received: a line
  // feed coming first in the next receive belongs to that line end.
  bool afterCarriageReturn = false;
};

// How a line read ended.
enum class LineEnd {
  complete,  // a line end was read
  cut,       // the buffer was full before the line ended; the rest comes next
  closed,    // the peer closed the connection
  failed,    // a receive failed (lastSocketError says why; 10060 for a time-out)
};

// Reads one line of a reply: the characters up to a line end, zero-terminated, at most
// size-1 characters. A line ends at a carriage return and line feed, a line feed alone
// or a carriage return alone; the line end is consumed and not stored. When size-1
// characters are stored and the next character is not a line end (the call waits for
// it), the line is cut: the rest is read by the next call. With `reset` set the buffer
// is emptied first; otherwise bytes left over from the previous line are used first. A
// closed connection, a failed receive or the network time-out ends the line with the
// characters stored so far. Returns the number of characters stored; `end` (optional)
// says how the line ended.
int readReplyLine(int socket, char* buffer, std::size_t size, bool reset, ReplyBuffer& replyBuffer,
                  LineEnd* end = nullptr);

}  // namespace velun::ext::net
