// QTCP: the ICMP messages of the ping, and the plug-in's functions in the host against
// an echo peer (echo_peer.py) and against sockets of the test itself, all on 127.0.0.1;
// TCPPing of 127.0.0.1 where this machine allows ICMP sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "externals/common/netsettings.h"
#include "externals/host/host.h"
#include "externals/qtcp/icmp.h"
#include "externals/qtcp/tcpfunctions.h"
#include "externals/tests/loopback.h"
#include "externals/tests/peerprocess.h"
#include "platform/testsupport/testsupport.h"

using namespace velun::host;
using namespace velun::qtcp;
using velun::test::PythonPeer;

namespace {

// Checks QTCP at three levels. The Icmp tests build and judge ping messages as plain byte strings,
// with no socket involved. The QtcpPlugin tests load the plug-in into a host in this process and
// call its functions by name, so a socket number it returns can also be examined with system
// calls, and its complaints are read from the host's recorded message boxes. The QtcpCommand tests
// run the velunhost program and parse what it prints. Tests that need a ping to go out first ask
// icmpNotAllowed() and skip with its reason.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// The checksum as it lies in memory.
std::string checksumBytes(const std::string& data) {
  const std::uint16_t sum = icmpChecksum(data.data(), data.size());
  // The two bytes are copied without htons, so the expected values below hold on machines of
  // either byte order.
  return std::string(reinterpret_cast<const char*>(&sum), 2);
}

// Why this machine allows no ICMP socket to the test, or empty when it allows one.
std::string icmpNotAllowed() {
  std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
  // Starts as an empty range that no group fits, and it stays so when the file cannot be opened.
  long low = 1, high = 0;
  range >> low >> high;
  const long gid = static_cast<long>(getgid());
  if (range && low <= gid && gid <= high) return {};
  // A process outside the group range can still ping through a raw socket if it has the right to
  // one, so that is tried before giving up.
  const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (raw >= 0) {
    ::close(raw);
    return {};
  }
  return "ICMP sockets are not allowed here: group " + std::to_string(gid) +
         " is outside /proc/sys/net/ipv4/ping_group_range (" + std::to_string(low) + " " + std::to_string(high) +
         ") and raw sockets need CAP_NET_RAW";
}

// A port of 127.0.0.1 that was free a moment ago.
int freePort() { return velun::test::freeLoopbackPort(); }

// A blocking client socket of the test connected to 127.0.0.1:port, or -1.
int connectTo(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

// ---- ICMP messages ----

TEST(Icmp, ChecksumInMemoryOrder) {
  // The odd last byte is padded with a zero: 0xFFFF + 0x0100 = 0x100FF, the carry folds in to
  // 0x0100, and its complement is FE FF.
  EXPECT_EQ(checksumBytes(bytes({0xFF, 0xFF, 0x01})), bytes({0xFE, 0xFF}));
  EXPECT_EQ(checksumBytes(bytes({0x08, 0x00, 0x00, 0x00})), bytes({0xF7, 0xFF}));
  // No data sums to 0, whose complement is all ones.
  EXPECT_EQ(checksumBytes(""), bytes({0xFF, 0xFF}));
}

TEST(Icmp, EchoRequestLayout) {
  const std::string request = buildEchoRequest(0x1234, 0x0102, 256, 0x0A0B0C0D);
  // The size argument counts only the data after the 8-byte ICMP header: 256 + 8 = 264.
  ASSERT_EQ(request.size(), 264u);
  EXPECT_EQ(request.substr(0, 2), bytes({8, 0}));
  // Identifier and sequence number go out high byte first.
  EXPECT_EQ(request.substr(4, 4), bytes({0x12, 0x34, 0x01, 0x02}));
  // The last argument takes the first 4 data bytes, low byte first, unlike the header fields. The
  // other 252 bytes are zero.
  EXPECT_EQ(request.substr(8, 4), bytes({0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(request.substr(12), std::string(252, '\0'));
  // A correct checksum makes the whole message sum to all ones.
  EXPECT_EQ(icmpChecksum(request.data(), request.size()), 0);
  // 12 bytes are the header plus 4, so the smallest size has room for exactly that value.
  EXPECT_EQ(buildEchoRequest(1, 1, kMinPingSize, 0).size(), 12u);
}

TEST(Icmp, OnlyOurEchoReplyCounts) {
  std::string reply = buildEchoRequest(7, 9, 8, 0);
  // Only the type changes and the checksum is still that of the request, so the reply accepted
  // below shows that isEchoReply does not judge by the checksum.
  reply[0] = 0;  // echo reply
  const std::uint32_t from = htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(isEchoReply(reply, ReplyFraming::icmpOnly, 7, 9, from));
  EXPECT_FALSE(isEchoReply(reply, ReplyFraming::icmpOnly, 8, 9, from));   // another identifier
  EXPECT_FALSE(isEchoReply(reply, ReplyFraming::icmpOnly, 7, 10, from));  // another sequence
  EXPECT_FALSE(isEchoReply(buildEchoRequest(7, 9, 8, 0), ReplyFraming::icmpOnly, 7, 9, from));  // a request
  // Seven bytes are one short of an ICMP header.
  EXPECT_FALSE(isEchoReply(reply.substr(0, 7), ReplyFraming::icmpOnly, 7, 9, from));

  std::string ip(20, '\0');
  // Version 4 with a header length of 5 words of 4 bytes, which is the 20 bytes of this string.
  // The sender's address lies at offset 12.
  ip[0] = 0x45;
  std::memcpy(ip.data() + 12, &from, 4);
  EXPECT_TRUE(isEchoReply(ip + reply, ReplyFraming::withIpHeader, 7, 9, from));
  EXPECT_FALSE(isEchoReply(ip + reply, ReplyFraming::withIpHeader, 7, 9, htonl(0x0A000001)));  // another sender
  std::string longHeader = ip;
  longHeader[0] = 0x4F;  // a 60-byte header that the datagram does not hold
  // The datagram has 20 + 8 = 28 bytes, so a reader that trusted the length of 60 would run past
  // its end.
  EXPECT_FALSE(isEchoReply(longHeader + reply.substr(0, 8), ReplyFraming::withIpHeader, 7, 9, from));
  std::string shortHeader = ip;
  // The low four bits count words: 4 * 4 = 16 bytes, below the minimum for IPv4.
  shortHeader[0] = 0x44;  // less than 20 bytes of header
  EXPECT_FALSE(isEchoReply(shortHeader + reply, ReplyFraming::withIpHeader, 7, 9, from));
  // First a header cut one byte short, then a whole header with no ICMP message behind it.
  EXPECT_FALSE(isEchoReply(ip.substr(0, 19), ReplyFraming::withIpHeader, 7, 9, from));
  EXPECT_FALSE(isEchoReply(ip, ReplyFraming::withIpHeader, 7, 9, from));
}

// ---- the plug-in ----

class QtcpPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    qtcp_ = host_.load(VELUN_QTCP_PATH, &error);
    ASSERT_NE(qtcp_, nullptr) << error;
    // Each test starts with 5000 ms, and TearDown reloads the network settings so that later tests
    // do not inherit this value.
    velun::ext::setNetworkTimeoutMsForTesting(5000);
  }
  void TearDown() override { velun::ext::reloadNetSettings(); }

  CallResult call(const char* function, const std::vector<Arg>& args = {}) {
    return host_.call(*qtcp_, function, args);
  }
  // Drops everything but the numeric result. Message boxes stay recorded in host_ and add up over
  // several calls until clearRecords().
  double number(const char* function, const std::vector<Arg>& args = {}) { return call(function, args).result.asNumber(); }

  Host host_;
  External* qtcp_ = nullptr;
};

TEST_F(QtcpPlugin, DeclaresItsFunctions) {
  // The checks below pick functions by index, so the order of the declarations matters as well as
  // their number; 15 is the last index.
  ASSERT_EQ(qtcp_->functions().size(), 16u);
  EXPECT_EQ(qtcp_->entryName(), "TCPConnect");
  EXPECT_EQ(qtcp_->functions()[11].declaration, "TCPPing(Server[,Size[,Timeout]])=milliSeconds:259712760");
  EXPECT_EQ(qtcp_->functions()[5].describedParameters, "(LISTENABLESocket)");
  EXPECT_EQ(qtcp_->functions()[12].describedResult, "receivedCharCount");
  for (const auto& f : qtcp_->functions()) EXPECT_EQ(f.flag, 1) << f.name;
  EXPECT_FALSE(qtcp_->functions()[15].parametersAnswered);
}

TEST_F(QtcpPlugin, TalksToAnEchoPeer) {
  PythonPeer peer("echo_peer.py");
  ASSERT_GT(peer.port(), 0);
  const double s = number("TCPConnect", {Arg::text("127.0.0.1"), Arg::text(peer.service())});
  ASSERT_GE(s, 0) << host_.messageBoxes().size();
  EXPECT_EQ(call("TCPGetRemoteAddr", {Arg::num(s)}).result.asText(), "127.0.0.1");
  EXPECT_EQ(number("TCPSend", {Arg::num(s), Arg::text("hello, echo")}), 11);
  // The variable must exist before the call, and its kind settles how the data is stored: text
  // here, binary further down.
  host_.setVariable("buffer", Value::text(""));
  EXPECT_EQ(number("TCPReceive", {Arg::num(s), Arg::ref("buffer")}), 11);
  EXPECT_EQ(host_.variable("buffer")->asText(), "hello, echo");

  // Binary data, with a zero byte, into a binary buffer.
  const std::string binary("\x00\x01\xFF", 3);
  EXPECT_EQ(number("TCPSend", {Arg::num(s), Arg::binary(binary)}), 3);
  host_.setVariable("bin", Value::binary(""));
  EXPECT_EQ(number("TCPReceive", {Arg::num(s), Arg::ref("bin")}), 3);
  EXPECT_EQ(host_.variable("bin")->kind, Kind::binary);
  EXPECT_EQ(host_.variable("bin")->bytes, binary);

  EXPECT_EQ(number("TCPClose", {Arg::num(s)}), 0);
  // Closing makes the plug-in forget the socket, so a second close is refused instead of reaching
  // a descriptor that may since belong to something else.
  EXPECT_EQ(number("TCPClose", {Arg::num(s)}), -1);  // no longer ours
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(QtcpPlugin, CountsAndPortsAboveSixteenBitsDoNotWrap) {
  PythonPeer peer("echo_peer.py");
  ASSERT_GT(peer.port(), 0);
  const double s = number("TCPConnect", {Arg::text("127.0.0.1"), Arg::text(peer.service())});
  ASSERT_GE(s, 0) << host_.messageBoxes().size();
  // The system hands out local ports from 32768 up.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The number returned by TCPConnect is the descriptor itself, so the system can be asked
  // directly for the port that TCPGetMyPort should report.
  ASSERT_EQ(getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &length), 0);
  // The comparison only proves something for a port above 32767: in a signed 16-bit number, port
  // 40000 would turn into -25536.
  ASSERT_GT(ntohs(local.sin_port), 32767);
  EXPECT_EQ(number("TCPGetMyPort", {Arg::num(s)}), ntohs(local.sin_port));

  std::string data(40000, 'a');
  // The running alphabet makes most lost or swapped pieces visible, which a single repeated letter
  // would hide.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(number("TCPSend", {Arg::num(s), Arg::text(data)}), 40000);
  std::string echoed;
  // The echo may come back in pieces, so they are collected until all 40000 bytes are there. The
  // 500 rounds, with 10 ms of sleep after each empty one, end the loop if data goes missing.
  for (int i = 0; i < 500 && echoed.size() < data.size(); ++i) {
    host_.setVariable("buffer", Value::text(""));
    if (number("TCPReceive", {Arg::num(s), Arg::ref("buffer")}) > 0) {
      echoed += host_.variable("buffer")->asText();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(echoed, data);
  EXPECT_EQ(number("TCPClose", {Arg::num(s)}), 0);
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(QtcpPlugin, ListensAndAccepts) {
  const int port = freePort();
  const double listener = number("TCPSocket");
  ASSERT_GE(listener, 0);
  EXPECT_EQ(number("TCPBind", {Arg::num(listener), Arg::text(std::to_string(port))}), 0);
  EXPECT_EQ(number("TCPGetMyPort", {Arg::num(listener)}), port);
  EXPECT_EQ(number("TCPListen", {Arg::num(listener)}), 0);
  // Nothing waiting: the would-block answer, at once.
  EXPECT_EQ(number("TCPAccept", {Arg::num(listener)}), -10035);

  const int client = connectTo(port);
  ASSERT_GE(client, 0);
  double accepted = -10035;
  // Polls for about a second at most, since accept does not wait. Any answer other than
  // would-block ends the loop, so a real error reaches the check below at once.
  for (int i = 0; i < 100 && accepted == -10035; ++i) {
    accepted = number("TCPAccept", {Arg::num(listener)});
    if (accepted == -10035) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(call("TCPGetRemoteAddr", {Arg::num(accepted)}).result.asText(), "127.0.0.1");

  // Exactly one chunk waiting on a non-blocking socket: the second receive finds
  // nothing and ends the data.
  const std::string chunk(kReceiveChunk, 'c');
  ASSERT_EQ(::send(client, chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
  // The receive does not wait for data still on its way, so the whole chunk must have arrived
  // before the call or the count would come out smaller.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host_.setVariable("buffer", Value::text(""));
  EXPECT_EQ(number("TCPReceive", {Arg::num(accepted), Arg::ref("buffer")}), kReceiveChunk);
  EXPECT_EQ(host_.variable("buffer")->asText(), chunk);
  // Nothing more waiting: the first receive fails and leaves the buffer as it was.
  EXPECT_EQ(number("TCPReceive", {Arg::num(accepted), Arg::ref("buffer")}), -1);
  EXPECT_EQ(host_.variable("buffer")->asText(), chunk);

  // More than one chunk comes in one call.
  const std::string more(5000, 'm');
  ASSERT_EQ(::send(client, more.data(), more.size(), 0), static_cast<ssize_t>(more.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(number("TCPReceive", {Arg::num(accepted), Arg::ref("buffer")}), 5000);
  // The buffer still held the earlier chunk before this call, so equality also shows that received
  // data replaces the old content and is not appended.
  EXPECT_EQ(host_.variable("buffer")->asText(), more);

  ::close(client);
  EXPECT_EQ(number("TCPClose", {Arg::num(accepted)}), 0);
  EXPECT_EQ(number("TCPClose", {Arg::num(listener)}), 0);
}

TEST_F(QtcpPlugin, BindsByTextOrNumberAndUnknownServicesToAnyPort) {
  const int port = freePort();
  const double byNumber = number("TCPSocket");
  EXPECT_EQ(number("TCPBind", {Arg::num(byNumber), Arg::num(port)}), 0);
  EXPECT_EQ(static_cast<std::uint16_t>(number("TCPGetMyPort", {Arg::num(byNumber)})), port);
  EXPECT_EQ(number("TCPClose", {Arg::num(byNumber)}), 0);

  const double unknown = number("TCPSocket");
  // An unknown service does not make the bind fail: it returns 0, reports the name in one message
  // box and leaves the choice of port to the system.
  EXPECT_EQ(number("TCPBind", {Arg::num(unknown), Arg::text("no-such-service-here")}), 0);
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0], "Unable to locate the required service on the server: no-such-service-here");
  EXPECT_NE(number("TCPGetMyPort", {Arg::num(unknown)}), 0);  // the system chose one
  EXPECT_EQ(number("TCPClose", {Arg::num(unknown)}), 0);
}

TEST_F(QtcpPlugin, ArgumentChecks) {
  // With an argument missing the answer is 503 although 3 is no socket of QTCP, so the count is
  // judged before the socket number.
  EXPECT_EQ(number("TCPBind", {Arg::num(3)}), 503);
  EXPECT_EQ(number("TCPSend", {Arg::num(3)}), 503);
  // The checks below compare the whole list of boxes, so the records of the calls before must go
  // first.
  host_.clearRecords();
  call("TCPListen");
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Incorrect number of arguments"});
  host_.clearRecords();
  const double s = number("TCPSocket");
  host_.defineList("l", {"c"});
  // A list cannot take the data. This refusal returns 0, not -1, so only the message box tells it
  // from a receive of nothing.
  EXPECT_EQ(number("TCPReceive", {Arg::num(s), Arg::ref("l")}), 0);
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Invalid argument type for: receive buffer (arg 2)"});
  host_.clearRecords();
  EXPECT_EQ(number("TCPConnect", {Arg::text(""), Arg::text("80")}), -1);
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Must supply a hostname (arg 1)"});
  host_.clearRecords();
  // A name too long is refused, not cut to another name.
  EXPECT_EQ(number("TCPConnect", {Arg::text(std::string(300, 'h')), Arg::text("80")}), -1);
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Invalid value for hostname (arg 1)"});
  host_.clearRecords();
  // At 19 characters this is longer than any dotted IPv4 address, which has at most 15.
  call("TCPAddr2Name", {Arg::text("127.0.0.1.127.0.0.1")});
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Invalid value for IP address (arg 1)"});
  EXPECT_EQ(number("TCPClose", {Arg::num(s)}), 0);
}

TEST_F(QtcpPlugin, OnlyItsOwnSocketsAreTouched) {
  // A descriptor of the program that QTCP did not make: refused, and left open.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(number("TCPClose", {Arg::num(fd)}), -1);
  // The refusals differ by function: 0 from TCPSend, -1 from TCPClose and TCPListen, and another
  // negative number from TCPGetRemoteAddr.
  EXPECT_EQ(number("TCPSend", {Arg::num(fd), Arg::text("x")}), 0);
  EXPECT_EQ(number("TCPListen", {Arg::num(fd)}), -1);
  EXPECT_EQ(number("TCPGetRemoteAddr", {Arg::num(fd)}), -10038);
  EXPECT_EQ(number("TCPClose", {Arg::num(-1)}), -1);
  // A closed descriptor would give -1 here, so this value shows that the file is still open with
  // its flag unchanged.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
}

TEST_F(QtcpPlugin, UnloadClosesItsSockets) {
  const double s = number("TCPSocket");
  ASSERT_GE(s, 0);
  // Kept as a plain descriptor because after the unload only the system can still be asked about
  // it.
  const int fd = static_cast<int>(s);
  EXPECT_GE(::fcntl(fd, F_GETFD), 0);
  host_.unload(qtcp_);
  // The pointer must not be used once the host has unloaded the plug-in.
  qtcp_ = nullptr;
  // Nothing is opened by the test between the unload and this line, so the freed number should not
  // have been handed out again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(QtcpPlugin, NamesAndAddresses) {
  EXPECT_EQ(call("TCPName2Addr", {Arg::text("localhost")}).result.asText(), "127.0.0.1");
  EXPECT_EQ(call("TCPName2Addr", {Arg::text("10.1.2.3")}).result.asText(), "10.1.2.3");
  EXPECT_EQ(call("TCPAddr2Name", {Arg::text("127.0.0.1")}).result.asText(), "localhost");
  // Short enough for an address, but 999 does not fit in a byte, so the answer is a negative
  // number in place of a name.
  EXPECT_EQ(number("TCPAddr2Name", {Arg::text("999.1.1.1")}), -10022);
  const std::string mine = call("TCPGetMyAddr").result.asText();
  in_addr a{};
  // The address depends on the machine, so only its form is checked.
  EXPECT_EQ(inet_pton(AF_INET, mine.c_str(), &a), 1) << mine;
  host_.clearRecords();
  call("TCPName2Addr", {Arg::text("")});
  EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{"Must supply a hostname (arg 1)"});
}

TEST_F(QtcpPlugin, PingChecksItsArguments) {
  // The sizes probe both limits: 3 is one below the minimum of 4, and kMaxPingSize + 1 is one
  // above the maximum. 70000 would shrink to 4464 if it were cut to 16 bits, so it must be judged
  // at full width.
  const struct {
    std::vector<Arg> args;
    const char* box;
  } cases[] = {
      {{}, "Incorrect number of arguments"},
      {{Arg::text("")}, "Must supply a hostname or IP address (arg 1)"},
      {{Arg::text("127.0.0.1"), Arg::num(3)}, "Invalid value for size (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::num(-5)}, "Invalid value for size (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::num(kMaxPingSize + 1)}, "Invalid value for size (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::num(70000)}, "Invalid value for size (arg 2)"},
      {{Arg::text("no-such-host.invalid")}, "Invalid hostname (arg 1)"},
  };
  for (const auto& c : cases) {
    host_.clearRecords();
    const CallResult r = call("TCPPing", c.args);
    EXPECT_EQ(host_.messageBoxes(), std::vector<std::string>{c.box});
    // For the call without arguments only the message box is checked, not the result.
    if (!c.args.empty()) {
      EXPECT_EQ(r.result.asNumber(), -1) << c.box;
    }
  }
}

TEST_F(QtcpPlugin, PingsTheLoopback) {
  const std::string why = icmpNotAllowed();
  if (!why.empty()) GTEST_SKIP() << why;
  const double ms = number("TCPPing", {Arg::text("127.0.0.1")});
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(host_.messageBoxes().empty()) << host_.messageBoxes().front();
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 3000);
  // Both limits themselves are accepted: the largest size here, with a host name and a timeout,
  // and the smallest below.
  EXPECT_GE(number("TCPPing", {Arg::text("localhost"), Arg::num(kMaxPingSize), Arg::num(2000)}), 0);
  EXPECT_GE(number("TCPPing", {Arg::text("127.0.0.1"), Arg::num(kMinPingSize)}), 0);
}

// A network of its own whose loopback is up but answers no echo request: the ping times
// out with its error and a negative result.
TEST(QtcpCommand, PingWithoutReplyTimesOut) {
  const std::string why = icmpNotAllowed();
  if (!why.empty()) GTEST_SKIP() << why;
  velun::test::TempDir dir("velun-qtcp-cmd-");
  const auto setup = [] {
    // This must come first. The steps below change the loopback and a network setting of the
    // namespace the process is in, which without it would be the machine's own.
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    if (up) {
      // The flags were read just before, so that adding IFF_UP leaves the others as they are.
      lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
      up = ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    }
    if (s >= 0) ::close(s);
    std::ofstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    ignore << "1\n";
    // Closing flushes the text, so a refused write shows in good() below. Otherwise it would
    // surface only in the destructor, after the result was formed.
    ignore.close();
    return up && ignore.good();
  };
  const auto started = std::chrono::steady_clock::now();
  // The arguments after the host are the size 64 and the timeout 300, in the order that the
  // function declares.
  const auto run = velun::test::runVelunhostWith(
      VELUNHOST_PATH, {VELUN_QTCP_PATH, "TCPPing", "127.0.0.1", "n:64", "n:300"}, dir.sub("out"), setup);
  if (run.noNamespace) GTEST_SKIP() << "no network namespace of its own here";
  // The message and the result say that the wait timed out; the bound only guards
  // against a wait without end (the command's own start takes a while on a busy machine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 0);
  const std::string box = "message box: \"The current command failed because it timed out on the server\"\nresult: ";
  // The output has to start with the message box, and what follows "result: " is then read as the
  // number.
  ASSERT_EQ(run.out.rfind(box, 0), 0u) << run.out;
  EXPECT_EQ(std::stod(run.out.substr(box.size())), -11010) << run.out;
}

TEST(QtcpCommand, PingThroughVelunhost) {
  const std::string why = icmpNotAllowed();
  if (!why.empty()) GTEST_SKIP() << why;
  velun::test::TempDir dir("velun-qtcp-cmd-");
  const auto run = velun::test::runVelunhost(VELUNHOST_PATH, {VELUN_QTCP_PATH, "TCPPing", "127.0.0.1"}, dir.sub("out"));
  EXPECT_EQ(run.exitCode, 0);
  const std::string prefix = "result: ";
  // Output that starts with the result also shows that no message box was printed ahead of it.
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  EXPECT_GE(std::stoi(run.out.substr(prefix.size())), 0) << run.out;
}
