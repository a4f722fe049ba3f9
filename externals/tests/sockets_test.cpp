// The socket routines against a Python peer on 127.0.0.1 (line_peer.py, started and
// stopped by the test), and the routines that need no peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "externals/common/netsettings.h"
#include "externals/common/sockets.h"
#include "externals/tests/peerprocess.h"

using namespace velun::ext::net;
using velun::test::PythonPeer;

namespace {

class WithPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0) << "the Python peer did not start";
    velun::ext::setNetworkTimeoutMsForTesting(10000);
  }
  void TearDown() override { velun::ext::reloadNetSettings(); }

  int connectToPeer() { return connectService("127.0.0.1", peer_.service().c_str()); }
  std::string line(int s, bool reset, LineEnd* end = nullptr, std::size_t size = 256) {
    std::string buf(size, '\0');
    const int n = readReplyLine(s, buf.data(), size, reset, replies_, end);
    EXPECT_EQ(static_cast<std::size_t>(n), std::char_traits<char>::length(buf.c_str()));
    return buf.substr(0, static_cast<std::size_t>(n));
  }
  void send(int s, const std::string& text) {
    EXPECT_EQ(sendAll(s, text.data(), text.size()), static_cast<std::int32_t>(text.size()));
  }
  // Opens a control connection to the peer and asks it to connect back to `port` with
  // the CONNECT command's further arguments; the control socket, or -1.
  int askPeerToConnect(int port, const std::string& arguments) {
    const int control = connectToPeer();
    EXPECT_GE(control, 0);
    if (control < 0) return -1;
    EXPECT_EQ(line(control, true), "220 hello");
    send(control, "CONNECT " + std::to_string(port) + " " + arguments + "\r\n");
    return control;
  }

  PythonPeer peer_{"line_peer.py"};
  ReplyBuffer replies_;
};

}  // namespace

TEST_F(WithPeer, ExchangesLines) {
  const int s = connectToPeer();
  ASSERT_GE(s, 0) << "error " << lastSocketError();
  LineEnd end;
  EXPECT_EQ(line(s, true, &end), "220 hello");
  EXPECT_EQ(end, LineEnd::complete);

  // Two lines in one receive: the second comes from the buffered bytes.
  send(s, "TWO\r\n");
  EXPECT_EQ(line(s, true), "250 first");
  EXPECT_EQ(line(s, false), "250 second");

  // A line longer than the buffer comes in pieces of size - 1 characters.
  const std::string longText(200, 'L');
  send(s, "ECHO " + longText + "\r\n");
  EXPECT_EQ(line(s, true, &end, 50), std::string(49, 'L'));
  EXPECT_EQ(end, LineEnd::cut);
  EXPECT_EQ(line(s, false, &end, 256), std::string(151, 'L'));
  EXPECT_EQ(end, LineEnd::complete);

  EXPECT_EQ(sendAllOrError(s, "QUIT\r\n", 6), 6);
  EXPECT_EQ(line(s, true), "221 bye");
  EXPECT_EQ(line(s, false, &end), "");
  EXPECT_EQ(end, LineEnd::closed);
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, ConnectsByHostName) {
  const int s = connectService("localhost", peer_.service().c_str());
  ASSERT_GE(s, 0) << "error " << lastSocketError();
  EXPECT_EQ(line(s, true), "220 hello");
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, PeerClosingMidLineEndsTheLine) {
  const int s = connectToPeer();
  ASSERT_GE(s, 0);
  line(s, true);
  send(s, "HALF\r\n");
  LineEnd end;
  EXPECT_EQ(line(s, true, &end), "partial");
  EXPECT_EQ(end, LineEnd::closed);
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, SilentPeerTimesOut) {
  velun::ext::setNetworkTimeoutMsForTesting(300);
  const int s = connectToPeer();
  ASSERT_GE(s, 0);
  line(s, true);
  send(s, "SILENT\r\n");
  const auto start = std::chrono::steady_clock::now();
  LineEnd end;
  EXPECT_EQ(line(s, true, &end), "");
  EXPECT_EQ(end, LineEnd::failed);
  EXPECT_EQ(lastSocketError(), kWsaTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(drainAndClose(s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(WithPeer, ClosingDoesNotWaitForAPeerThatNeverCloses) {
  // With a time-out longer than the test may run, a close that waited for this peer to
  // close would hang here.
  velun::ext::setNetworkTimeoutMsForTesting(600000);
  const int s = connectToPeer();
  ASSERT_GE(s, 0);
  line(s, true);
  send(s, "SILENT\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drainAndClose(s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(WithPeer, SendingToAClosedPeerFailsWithoutSignal) {
  const int s = connectToPeer();
  ASSERT_GE(s, 0);
  line(s, true);
  send(s, "CLOSE\r\n");
  LineEnd end;
  line(s, true, &end);
  EXPECT_EQ(end, LineEnd::closed);
  // The first sends may still be taken by the kernel; the connection is reset soon.
  const std::string block(65536, 'x');
  std::int32_t result = 0;
  for (int i = 0; i < 50 && result >= 0; ++i) result = sendAllOrError(s, block.data(), block.size());
  EXPECT_EQ(result, -kWsaConnectionReset);
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, DrainReadsWhatThePeerStillSends) {
  const int s = connectToPeer();
  ASSERT_GE(s, 0);
  line(s, true);
  send(s, "TAIL 200000\r\n");
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST(Sockets, ConnectFailuresKeepTheirError) {
  // A port that nobody listens on: bind one, note it, close it.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  close(probe);

  EXPECT_EQ(connectService("127.0.0.1", port.c_str()), -1);
  EXPECT_EQ(lastSocketError(), kWsaConnectionRefused);
  EXPECT_EQ(connectService("127.0.0.1", "080"), -1);  // not a port, no such service
  EXPECT_EQ(lastSocketError(), kWsaServiceNotFound);
  EXPECT_EQ(connectService("", "80"), -1);
  EXPECT_EQ(lastSocketError(), kWsaHostNotFound);
}

TEST(Sockets, ResolveHostAndLookupService) {
  EXPECT_EQ(resolveHost(""), 0u);
  EXPECT_EQ(resolveHost(nullptr), 0u);
  EXPECT_EQ(resolveHost("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(resolveHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(resolveHost("localhost"), htonl(INADDR_LOOPBACK));

  EXPECT_EQ(lookupService("80"), htons(80));
  EXPECT_EQ(lookupService("8080abc"), htons(8080));
  EXPECT_EQ(lookupService("080"), 0);
  EXPECT_EQ(lookupService("65535"), htons(65535));
  EXPECT_EQ(lookupService("65536"), 0);
  EXPECT_EQ(lookupService("99999999999999999999"), 0);
  EXPECT_EQ(lookupService(""), 0);
  EXPECT_EQ(lookupService("http"), htons(80));
  EXPECT_EQ(lookupService("smtp"), htons(25));
  EXPECT_EQ(lookupService("no-such-service-here"), 0);
}

namespace {

// A non-blocking socket listening on a free port of 127.0.0.1, or -1; `a` gets its
// address family and host.
int loopbackListener(sockaddr_in& a) {
  const int listener = newNonBlockingSocket();
  if (listener < 0) return -1;
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !listenSocket(listener)) {
    closeSocket(listener);
    return -1;
  }
  return listener;
}

}  // namespace

TEST(Sockets, AcceptPollNeverWaits) {
  sockaddr_in a{};
  const int listener = loopbackListener(a);
  ASSERT_GE(listener, 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(acceptPoll(listener), -kWsaWouldBlock);
  // Far less than any wait; the bound only guards against one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  const int client = connectService("127.0.0.1", std::to_string(ntohs(a.sin_port)).c_str());
  ASSERT_GE(client, 0);
  int accepted = -1;
  for (int i = 0; i < 100 && accepted < 0; ++i) {
    accepted = acceptPoll(listener);
    if (accepted < 0) usleep(10000);
  }
  ASSERT_GE(accepted, 0);
  // The accepted socket is non-blocking like its listening socket.
  EXPECT_NE(fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
  // The client's socket is blocking, as connectService leaves it.
  EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);

  const char hello[] = "hi\r\n";
  EXPECT_EQ(sendAll(client, hello, 4), 4);
  ReplyBuffer rb;
  char buf[16];
  EXPECT_EQ(readReplyLine(accepted, buf, sizeof buf, true, rb), 2);
  EXPECT_STREQ(buf, "hi");
  // Sending on the non-blocking socket waits for room as on a blocking one: to a client
  // that never reads, it ends after the time-out.
  velun::ext::setNetworkTimeoutMsForTesting(300);
  const std::string block(1 << 20, 'b');
  std::int32_t sent = 0;
  const auto sending = std::chrono::steady_clock::now();
  for (int i = 0; i < 64; ++i) {
    sent = sendAll(accepted, block.data(), block.size());
    if (sent < static_cast<std::int32_t>(block.size())) break;
  }
  EXPECT_LT(sent, static_cast<std::int32_t>(block.size()));
  EXPECT_EQ(lastSocketError(), kWsaTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - sending, std::chrono::seconds(5));
  velun::ext::reloadNetSettings();

  closeSocket(client);
  EXPECT_EQ(drainAndClose(accepted), 0);
  EXPECT_EQ(drainAndClose(listener), 0);
  EXPECT_EQ(drainAndClose(-1), -1);
}

// The accept queue holds more connections than a busy server's clients (50 and more
// at a time): a full queue drops a client's request silently (sockets.h).
TEST(Sockets, TheListenQueueHoldsManyClients) {
  sockaddr_in a{};
  const int listener = loopbackListener(a);
  ASSERT_GE(listener, 0);
  // For a listening socket the kernel reports its backlog as tcpi_sacked.
  tcp_info info{};
  socklen_t len = sizeof info;
  ASSERT_EQ(getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  EXPECT_GE(info.tcpi_sacked, 128u);
  closeSocket(listener);
}

TEST(Sockets, BindPortOnAFreshSocket) {
  const int s = newNonBlockingSocket();
  ASSERT_GE(s, 0);
  EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(bindPort(s, 0));
  EXPECT_FALSE(bindPort(s, 0));  // already bound
  EXPECT_EQ(lastSocketError(), kWsaInvalid);
  closeSocket(s);
}

TEST(Sockets, ErrnoMapsToTheWindowsSocketsNumbers) {
  EXPECT_EQ(wsaFromErrno(EAGAIN), 10035);
  EXPECT_EQ(wsaFromErrno(EWOULDBLOCK), 10035);
  EXPECT_EQ(wsaFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(wsaFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(wsaFromErrno(EPIPE), 10054);
  EXPECT_EQ(wsaFromErrno(ETIMEDOUT), 10060);
  EXPECT_EQ(wsaFromErrno(EADDRINUSE), 10048);
  EXPECT_EQ(wsaFromErrno(EINTR), 10004);
  EXPECT_EQ(wsaFromErrno(ENOTSOCK), 10038);
  EXPECT_EQ(wsaFromErrno(EHOSTUNREACH), 10065);
  EXPECT_EQ(wsaFromErrno(0), 0);
}

namespace {

// A non-blocking listening socket on a free port of 127.0.0.1, as a polling server
// makes one.
class Listener {
 public:
  Listener() : socket_(newNonBlockingSocket()) {
    if (socket_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !listenSocket(socket_) ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { closeSocket(socket_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int socket() const { return socket_; }
  int port() const { return port_; }

  // Polls acceptPoll for at most five seconds while it says that nothing is waiting.
  int acceptWithin() const {
    int accepted = -kWsaWouldBlock;
    for (int i = 0; i < 500 && accepted == -kWsaWouldBlock; ++i) {
      accepted = acceptPoll(socket_);
      if (accepted == -kWsaWouldBlock) usleep(10000);
    }
    return accepted;
  }

 private:
  int socket_;
  int port_ = 0;
};

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

}  // namespace

TEST_F(WithPeer, ResolvingTheNullAddressFailsWithItsOwnError) {
  // Linux would take 0.0.0.0 for this machine and reach the peer; the address is no host.
  for (const int previous : std::initializer_list<int>{0, kWsaConnectionRefused, kWsaTimedOut}) {
    SCOPED_TRACE(previous);
    setLastSocketError(previous);
    EXPECT_EQ(resolveHost("0.0.0.0"), 0u);
    EXPECT_EQ(lastSocketError(), kWsaHostNotFound);
    setLastSocketError(previous);
    EXPECT_EQ(connectService("0.0.0.0", peer_.service().c_str()), -1);
    EXPECT_EQ(lastSocketError(), kWsaHostNotFound);
  }
}

TEST_F(WithPeer, ALineEndsAtCarriageReturnOrLineFeed) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"bare line feed", {"RAW " + hex("first\nsecond\r\n")}, {"first", "second"}},
      {"empty lines", {"RAW " + hex("a\n\nb\r\n\r\n")}, {"a", "", "b", ""}},
      {"lone carriage return", {"RAW " + hex("x\ry\r\n")}, {"x", "y"}},
      {"carriage return, then line feed", {"RAW " + hex("x\r\r\ny\n")}, {"x", "", "y"}},
      {"line feed arriving later", {"RAW " + hex("one\r"), "PAUSE 300", "RAW " + hex("\ntwo\r\n")},
       {"one", "two"}},
      {"line feed first in a later receive", {"RAW " + hex("one\r\n"), "PAUSE 300", "RAW " + hex("\ntwo\r\n")},
       {"one", "", "two"}},
  };
  const int s = connectToPeer();
  ASSERT_GE(s, 0) << "error " << lastSocketError();
  EXPECT_EQ(line(s, true), "220 hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string commands;
    for (const std::string& command : c.commands) commands += command + "\r\n";
    // A line after the case's lines shows that nothing was left over or made up.
    send(s, commands + "ECHO done\r\n");
    LineEnd end;
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(line(s, false, &end), expected);
      EXPECT_EQ(end, LineEnd::complete);
    }
    EXPECT_EQ(line(s, false, &end), "done");
    EXPECT_EQ(end, LineEnd::complete);
  }
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, ALineCutByAFullBufferIsReportedAsCut) {
  struct Piece {
    std::string text;
    LineEnd end;
  };
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<Piece> pieces;  // read with a buffer of 50 bytes
  };
  const std::string fits(49, 'L');
  const Case cases[] = {
      {"line that just fits", {"ECHO " + fits}, {{fits, LineEnd::complete}}},
      {"line end arriving later", {"RAW " + hex(fits), "PAUSE 300", "RAW " + hex("\r\n")},
       {{fits, LineEnd::complete}}},
      {"line one longer", {"ECHO " + fits + "M"}, {{fits, LineEnd::cut}, {"M", LineEnd::complete}}},
      {"line of three buffers",
       {"ECHO " + fits + fits + "MM"},
       {{fits, LineEnd::cut}, {fits, LineEnd::cut}, {"MM", LineEnd::complete}}},
  };
  const int s = connectToPeer();
  ASSERT_GE(s, 0) << "error " << lastSocketError();
  EXPECT_EQ(line(s, true), "220 hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string commands;
    for (const std::string& command : c.commands) commands += command + "\r\n";
    send(s, commands + "ECHO done\r\n");
    LineEnd end;
    for (const Piece& piece : c.pieces) {
      EXPECT_EQ(line(s, false, &end, 50), piece.text);
      EXPECT_EQ(end, piece.end);
    }
    EXPECT_EQ(line(s, false, &end, 50), "done");
    EXPECT_EQ(end, LineEnd::complete);
  }
  EXPECT_EQ(drainAndClose(s), 0);
}

TEST_F(WithPeer, SendingOnAnAcceptedSocketWaitsForTheReader) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  // The peer connects to the listener and starts reading after half a second.
  const int control = askPeerToConnect(listener.port(), "500");
  ASSERT_GE(control, 0);
  const int accepted = listener.acceptWithin();
  ASSERT_GE(accepted, 0) << "error " << -accepted;

  const std::string data(4 << 20, 'd');
  EXPECT_EQ(sendAll(accepted, data.data(), data.size()), static_cast<std::int32_t>(data.size()))
      << "error " << lastSocketError();
  EXPECT_EQ(drainAndClose(accepted), 0);
  EXPECT_EQ(line(control, true), "received " + std::to_string(data.size()));
  EXPECT_EQ(drainAndClose(control), 0);
}

TEST_F(WithPeer, TheSendTimeOutCoversTheWholeSend) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  // The peer reads at most 64 KiB every 10 milliseconds, for longer than this test runs:
  // every single wait for room is short, and the whole 64 MiB would take the peer some
  // ten seconds, far longer than the time-out. A time-out for each wait alone would let
  // the send go on to its end.
  const int control = askPeerToConnect(listener.port(), "0 65536 10 50000");
  ASSERT_GE(control, 0);
  const int accepted = listener.acceptWithin();
  ASSERT_GE(accepted, 0) << "error " << -accepted;

  velun::ext::setNetworkTimeoutMsForTesting(400);
  const std::string data(64 << 20, 'd');
  const std::int32_t sent = sendAll(accepted, data.data(), data.size());
  const int error = lastSocketError();
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<std::int32_t>(data.size()));
  // The peer was still reading: the send ended by its time-out, not by the peer.
  EXPECT_EQ(error, kWsaTimedOut);
  closeSocket(accepted);
  // Every byte the send counted reached the peer, and no more.
  velun::ext::setNetworkTimeoutMsForTesting(30000);
  EXPECT_EQ(line(control, true), "received " + std::to_string(sent));
  EXPECT_EQ(drainAndClose(control), 0);
}

TEST_F(WithPeer, AFailedAcceptIsAnErrorNotAnEmptyQueue) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const int control = askPeerToConnect(listener.port(), "0");
  ASSERT_GE(control, 0);
  pollfd p{listener.socket(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);

  // Use up every file descriptor the process may open, then accept.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd = dup(listener.socket()); fd >= 0; fd = dup(listener.socket())) filler.push_back(fd);
  const int exhausted = errno;
  const int first = acceptPoll(listener.socket());
  const int firstError = lastSocketError();
  const int again = acceptPoll(listener.socket());
  for (const int fd : filler) close(fd);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(exhausted, EMFILE);
  EXPECT_EQ(first, -kWsaTooManyFiles);
  EXPECT_EQ(firstError, kWsaTooManyFiles);
  EXPECT_EQ(again, -kWsaTooManyFiles);
  // The connection is still waiting and is taken once descriptors are free.
  const int accepted = acceptPoll(listener.socket());
  ASSERT_GE(accepted, 0) << "error " << -accepted;
  EXPECT_EQ(drainAndClose(accepted), 0);
  EXPECT_EQ(line(control, true), "received 0");
  EXPECT_EQ(acceptPoll(listener.socket()), -kWsaWouldBlock);
  EXPECT_EQ(drainAndClose(control), 0);
}

TEST(Sockets, HostLookUpEndsAfterTheNetworkTimeOut) {
  // A name server on 127.0.0.1 that never answers, made this machine's name server for a
  // child process only (its own mount namespace, where the resolver's configuration is
  // replaced). Needs root, as does the server's port 53.
  PythonPeer resolver("silent_resolver.py");
  if (resolver.port() != 53) GTEST_SKIP() << "port 53 of 127.0.0.1 cannot be bound here";
  char conf[] = "/tmp/velun-resolv-XXXXXX";
  const int fd = mkstemp(conf);
  ASSERT_GE(fd, 0);
  const std::string text = "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  struct Report {
    int status = 0;  // 0 done, 1 no namespace
    std::uint32_t address = 0;
    int error = 0;
    long long milliseconds = 0;
  };
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    Report report;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      report.status = 1;
    } else {
      velun::ext::setNetworkTimeoutMsForTesting(300);
      setLastSocketError(0);
      const auto start = std::chrono::steady_clock::now();
      report.address = resolveHost("nobody.velun.test");
      report.error = lastSocketError();
      report.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    }
    const ssize_t written = write(pipeFds[1], &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(pipeFds[1]);
  Report report;
  const ssize_t got = read(pipeFds[0], &report, sizeof report);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  unlink(conf);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  if (report.status == 1) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(report.address, 0u);
  EXPECT_EQ(report.error, kWsaTimedOut);
  // The error says that our time-out ended the wait (the resolver giving up would be
  // 11002); the upper bound only guards against a wait without end.
  EXPECT_GE(report.milliseconds, 250);
  EXPECT_LT(report.milliseconds, 20000);
}
