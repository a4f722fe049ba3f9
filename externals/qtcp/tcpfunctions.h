// The bodies of QTCP's functions, and the sockets they made.
//
// A socket is handed to the engine as its number. Only sockets that QTCP made
// (TCPConnect, TCPSocket, TCPAccept) and has not closed are taken back: any other
// number is answered as "not a socket" (10038) without touching the descriptor, so that
// a wrong number cannot close or read a file of the program. The sockets still open at
// unload are closed.
#pragma once

#include "externals/common/entry.h"

namespace velun::qtcp {

// Error codes of QTCP beyond errortexts.h: the status an ICMP echo that got no reply in
// time gives, negated, as its result.
constexpr int kIcmpRequestTimedOut = 11010;
// Data sizes and time-out of TCPPing when not given.
constexpr int kDefaultPingSize = 256;
constexpr int kDefaultPingTimeoutMs = 3000;
// TCPReceive reads at most this many bytes at a time, and at most kMaxReceive in one call
// (the rest stays waiting for the next call).
constexpr int kReceiveChunk = 2043;
constexpr int kMaxReceive = 16 * 1024 * 1024;

void tcpConnect(const ext::Call& call);
void tcpAddr2Name(const ext::Call& call);
void tcpBind(const ext::Call& call);
void tcpBlock(const ext::Call& call);
void tcpClose(const ext::Call& call);
void tcpAccept(const ext::Call& call);
void tcpGetMyAddr(const ext::Call& call);
void tcpGetMyPort(const ext::Call& call);
void tcpGetRemoteAddr(const ext::Call& call);
void tcpListen(const ext::Call& call);
void tcpName2Addr(const ext::Call& call);
void tcpPing(const ext::Call& call);
void tcpReceive(const ext::Call& call);
void tcpSend(const ext::Call& call);
void tcpSocket(const ext::Call& call);

// Closes every socket still open (at unload).
void closeAllSockets();

}  // namespace velun::qtcp
