// The socket routines against a Python peer on 127.0.0.1 (line_peer.py, started and
// stopped by the test), and the routines that need no peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "externals/common/netsettings.h"
#include "externals/common/sockets.h"

using namespace velun::ext::net;

namespace {

// The Python peer: started with Debian's interpreter, stopped at the end of the test.
class PythonPeer {
 public:
  PythonPeer() {
    const char* dir = std::getenv("VELUN_TEST_SOURCE_DIR");
    if (dir == nullptr) return;
    const std::string script = std::string(dir) + "/line_peer.py";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      char* const argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve("/usr/bin/python3", argv, envp);
      _exit(127);
    }
    close(out[1]);
    // The first line is the port; wait at most 10 seconds for it.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PythonPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  int port() const { return port_; }
  std::string service() const { return std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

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

  PythonPeer peer_;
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
  EXPECT_EQ(end, LineEnd::complete);
  EXPECT_EQ(line(s, false, &end, 256), std::string(151, 'L'));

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
  // Draining a connection whose peer never closes ends after the time-out too.
  EXPECT_EQ(drainAndClose(s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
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

TEST(Sockets, AcceptPollNeverWaits) {
  const int listener = newNonBlockingSocket();
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(listenSocket(listener));
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(acceptPoll(listener), -kWsaWouldBlock);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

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
  // A non-blocking socket stops at the first send that would block.
  const std::string block(1 << 20, 'b');
  std::int32_t sent = 0;
  for (int i = 0; i < 64; ++i) {
    sent = sendAll(accepted, block.data(), block.size());
    if (sent < static_cast<std::int32_t>(block.size())) break;
  }
  EXPECT_LT(sent, static_cast<std::int32_t>(block.size()));
  EXPECT_EQ(lastSocketError(), kWsaWouldBlock);

  closeSocket(client);
  EXPECT_EQ(drainAndClose(accepted), 0);
  EXPECT_EQ(drainAndClose(listener), 0);
  EXPECT_EQ(drainAndClose(-1), -1);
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
