// QMAIL: the text routines, MailSplit through the plug-in, SMTPSend against an SMTP peer
// (smtp_peer.py, on aiosmtpd) and POP3Recv / POP3Stat against a scripted POP3 peer
// (pop3_peer.py), both on 127.0.0.1; and the plug-in through velunhost with a private
// /etc/services that points "smtp" and "pop3" at those peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "externals/common/entry.h"
#include "externals/common/netsettings.h"
#include "externals/host/host.h"
#include "externals/qmail/mailfunctions.h"
#include "externals/qmail/mailsplit.h"
#include "externals/qmail/mailtext.h"
#include "externals/tests/peerprocess.h"
#include "platform/testsupport/testsupport.h"

using namespace velun::host;
using namespace velun::qmail;
using velun::test::PythonPeer;
using velun::test::TempDir;

namespace {

// Undoes toHex, two digits to a byte: "0d0a" becomes a carriage return and a line feed. The
// condition `i + 1 < hex.size()` leaves out a last digit that has no partner, and empty input
// gives an empty string. std::stoi throws when a pair does not begin with a hex digit, which fails
// the running test.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    // The cast comes before the shift because plain char may be signed: the byte 0xE9 would be
    // negative and index in front of `digits`. As unsigned it gives 14 and 9, hence "e9".
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Binary mode keeps the line ends as given. The stream closes on return, so a peer or a velunhost
// started afterwards reads the whole file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The JSON string value of `key` in one record line of smtp_peer.py (no escapes occur in
// what the tests send), or the raw text of a list.
std::string jsonField(const std::string& line, const std::string& key) {
  // The marker holds the one space after the colon, so the key is found just in that exact
  // spelling. A missing key gives an empty string, which looks the same to a caller as an empty
  // value.
  const std::string marker = "\"" + key + "\": ";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  // A list keeps both brackets and runs to the first ']', so its text must not contain one. The
  // tests compare this raw text, quotes and commas included, with the expected recipients.
  if (line[start] == '[') return line.substr(start, line.find(']', start) - start + 1);
  const std::size_t end = line.find('"', start + 1);
  return line.substr(start + 1, end - start - 1);
}

// One mail as the peer recorded it: the sender and recipients it was told in the SMTP commands,
// apart from what the headers inside `data` say. That is how a blind-copy recipient can be
// checked.
struct Delivered {
  std::string from;
  std::string to;    // the JSON list as text
  std::string data;  // the mail text the peer received
};

// Parses the record file afresh on each call, one mail to a non-empty line, in file order. The
// mail text is stored as hex, so its line breaks and quotes cannot upset the line-by-line reading
// or jsonField.
std::vector<Delivered> deliveries(const std::string& recordFile) {
  std::vector<Delivered> out;
  std::istringstream lines(velun::test::readWholeFile(recordFile));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    out.push_back({jsonField(line, "from"), jsonField(line, "to"), fromHex(jsonField(line, "data"))});
  }
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Each box is followed by "\n", so an empty result means that no box was shown, even one without
// text. An exact comparison therefore needs the "\n" at the end of the expected text.
std::string allBoxes(const Host& host) {
  std::string all;
  for (const auto& box : host.messageBoxes()) all += box + "\n";
  return all;
}

using Body = void (*)(const velun::ext::Call&, ServiceList);

// Runs a mail function body in the host with the service of a local peer.
CallResult runWithService(Host& host, Body body, const char* name, const std::string& service,
                          const std::vector<Arg>& args) {
  // The body is called directly as a function linked into this program, without loading the
  // plug-in. The service list holds a pointer into `service`; callers may pass a temporary, since
  // it lives until the whole call expression has ended.
  return host.callDirect(
      [&](VelunHostCallback cb) {
        const velun::ext::Call call{cb, nullptr, name};
        body(call, {service.c_str()});
      },
      args);
}

// A port of 127.0.0.1 on which nothing listens.
std::string closedPort() {
  // A peer is started just to obtain a port number. The returned string is built before the
  // destructor of `peer` runs, so it stays valid after the peer has stopped.
  PythonPeer peer("echo_peer.py");
  return peer.service();  // the peer is gone when this returns
}

// A mail server on 127.0.0.1 that answers the commands of its script and then stops
// answering, run on a thread of the test for one connection. It records every line it
// receives, whether the client closed the connection, and whether the client had closed
// it whole (not only its sending side, still reading) when it did: a line sent after the
// close is then answered by a reset.
class StallingPeer {
 public:
  // One scripted answer. serve() takes the first step whose command begins the line and does not
  // use it up, so a step answers its command again if it is repeated, and a second step with the
  // same prefix would not be reached.
  struct Step {
    std::string command;  // the line begins with this
    std::string reply;    // sent as it is (with its line ends)
  };
  enum class Stall {
    answering,  // reads on, answers nothing more
    reading,    // stops reading once it has answered DATA
  };

  // Listens before it returns, so a client may connect at once, even before the thread accepts.
  // The thread starts in the body and not in the initialiser list because `release_`, `done_`,
  // `mutex_` and `lines_` are declared after `thread_` and must exist before serve() uses them.
  StallingPeer(std::string greeting, std::vector<Step> steps, Stall stall = Stall::answering)
      : greeting_(std::move(greeting)), steps_(std::move(steps)), stall_(stall) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer, so that a peer that stops reading soon stops the sender.
    const int small = 4096;
    // Set on the listener before listen(), because an accepted connection takes its buffer size
    // from there and the receive window is settled while connecting.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address asks for port 0, so the system picks a free one and getsockname() reads it back.
    // If a step fails, `port_` stays 0 and no thread runs.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
      thread_ = std::thread([this] { serve(); });
    }
  }
  // `release_` is set first: a thread held in the Stall::reading pause would otherwise keep join()
  // waiting without end. The listener is closed after the join, since serve() polls it. Without a
  // client the join can take as long as the 30-second poll.
  ~StallingPeer() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  std::string service() const { return std::to_string(port_); }
  // Lets a peer that stopped reading read again, to the end of the connection.
  void release() { release_ = true; }
  // Waits (at most 30 seconds) until the connection has ended.
  bool ended() {
    // 3000 naps of 10 ms make the 30 seconds. serve() sets `done_` as its last act, so after a
    // true result lines(), sawClose() and closedWhole() no longer change. True is also the answer
    // when no client ever connected.
    for (int i = 0; i < 3000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done_;
  }
  // Returns a copy made under the lock, because the serving thread may still be appending.
  std::vector<std::string> lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // This and closedWhole() are settled once ended() has returned true; before that, false may just
  // mean "not yet".
  bool sawClose() const { return sawClose_; }
  bool closedWhole() const { return closedWhole_; }

 private:
  // The whole life of the one connection: greeting, then read, split into lines and answer from
  // the script until the client closes or nothing comes for 30 seconds, then the test for a whole
  // close. It runs on `thread_`, and its results reach the test through the atomics and the locked
  // list.
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    // The limit lets the thread end, and the destructor with it, when the code under test never
    // connects.
    if (poll(&p, 1, 30000) != 1) {
      done_ = true;
      return;
    }
    const int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      done_ = true;
      return;
    }
    sendText(conn, greeting_);
    std::string buffer;
    bool inMailText = false;
    bool stalled = false;
    char chunk[4096];
    for (;;) {
      // The pause is reached after the lines already in `buffer` have been dealt with, and holds
      // off the next recv(), so the client's data piles up. After the release the script is
      // emptied: the peer reads to the end of the connection but answers nothing more, and cannot
      // pause again.
      if (stalled && stall_ == Stall::reading) {
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stalled = false;
        stall_ = Stall::answering;
        steps_.clear();
      }
      pollfd c{conn, POLLIN, 0};
      if (poll(&c, 1, 30000) != 1) break;
      const ssize_t n = recv(conn, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // Zero bytes is the orderly end sent by the client. An error such as a reset leaves
        // `sawClose_` false, and so does the time-out of the poll above.
        sawClose_ = n == 0;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One recv() may bring several lines or part of one. Each complete line is taken off the
      // front, and an unfinished rest waits in `buffer` for the next piece.
      for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        // Lines of the mail text are dropped unrecorded. The lone "." that ends it falls through
        // and is recorded like a command, so a full dialogue reads "DATA", ".", "QUIT" in lines().
        if (inMailText) {
          inMailText = line != ".";
          if (inMailText) continue;
        }
        {
          // The lock covers the append alone, so that lines() is not held up while a reply is
          // being sent.
          const std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        }
        // A line without a matching step is recorded but gets no answer. That is how the scripts
        // here stall: they end before the command that is to time out.
        for (const Step& step : steps_) {
          if (!line.starts_with(step.command)) continue;
          sendText(conn, step.reply);
          // A 354 reply invites the mail text, so what follows is no longer matched against the
          // script until the ".". In the reading mode this is also the moment from which the peer
          // stops receiving.
          if (step.reply.starts_with("354")) {
            inMailText = true;
            stalled = stall_ == Stall::reading;
          }
          break;
        }
      }
    }
    if (sawClose_) {
      // A client that closed the connection whole answers a line sent now with a reset;
      // one that only shut down its sending side reads the line, and no reset comes.
      sendText(conn, "221 bye\r\n");
      // Gives the reset up to 500 × 10 ms, which is 5 seconds, to come back. A client that was
      // only half closed costs this full wait and leaves `closedWhole_` false.
      for (int i = 0; i < 500 && !closedWhole_; ++i) {
        tcp_info info{};
        socklen_t length = sizeof info;
        // After the client's end was read, this socket sits in the close-wait state. A reset moves
        // it to TCP_CLOSE, and the kernel's state can be asked for without reading or writing
        // anything more.
        closedWhole_ = getsockopt(conn, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
        if (!closedWhole_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    close(conn);
    // Must stay last, because ended() takes it as the sign that the other results are final.
    done_ = true;
  }
  // An empty text sends nothing, which is how a peer without a greeting is made. MSG_NOSIGNAL
  // keeps a client that has already gone from ending the test program with SIGPIPE. The result is
  // dropped, as a lost connection shows at the next recv().
  static void sendText(int conn, const std::string& text) {
    if (!text.empty()) static_cast<void>(send(conn, text.data(), text.size(), MSG_NOSIGNAL));
  }

  std::string greeting_;
  std::vector<Step> steps_;
  // Belongs to the serving thread once that has started, which changes it together with `steps_`
  // after a release; neither is locked, so the test must not touch them.
  Stall stall_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> release_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> sawClose_{false};
  std::atomic<bool> closedWhole_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace

// ---- text routines ----

TEST(MailText, ExtractAddress) {
  // Angle brackets win over the text around them, even when the closing one is missing. Without
  // them, a comment in parentheses is dropped before or after the address, and a comment that does
  // not close leaves no address.
  const struct {
    const char* text;
    const char* address;
  } cases[] = {
      {"Joe Bloggs <joe@example.org>", "joe@example.org"},
      {"  <joe@example.org", "joe@example.org"},
      {"joe@example.org   (Joe Bloggs)", "joe@example.org"},
      {"(Joe Bloggs)   joe@example.org", "joe@example.org"},
      {"  joe@example.org", "joe@example.org"},
      {"(no close", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractAddress(c.text), c.address) << c.text;
  EXPECT_EQ(joinAddressList({"a@x.org", "b@y.org"}), "a@x.org,b@y.org");
}

TEST(MailText, DisplayNamesAreQuotedWithTheirQuotesEscaped) {
  // Besides the quotes, a backslash is escaped too: otherwise one at the end of a name would
  // swallow the closing quote. An empty name still gives a pair of quotes.
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"School Office", "\"School Office\""},
      {"Head \"Office\"", "\"Head \\\"Office\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\"", "\"\\\"\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedDisplayName(c.name), c.quoted) << c.name;
}

TEST(MailText, DateHeaderTakesTheZoneFromTheOffset) {
  // The fields are filled by hand and must agree with each other: months count from 0, so 11 is
  // December, and 7 December 2026 is a Monday, weekday 1. The expected text has a two-digit year.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 7;
  t.tm_wday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(formatMailDate(t, 3600), "Mon, 07 Dec 26 09:05:03 +0100");
  EXPECT_EQ(formatMailDate(t, 0), "Mon, 07 Dec 26 09:05:03 +0000");
  // A negative offset with a half hour checks that sign and size are kept apart: -19800 seconds is
  // -0530, while rounding the hours downwards would give -6. The next case, 49500 seconds, is 13
  // hours and 45 minutes.
  EXPECT_EQ(formatMailDate(t, -(5 * 3600 + 30 * 60)), "Mon, 07 Dec 26 09:05:03 -0530");
  EXPECT_EQ(formatMailDate(t, 13 * 3600 + 45 * 60), "Mon, 07 Dec 26 09:05:03 +1345");
}

TEST(MailText, PriorityLines) {
  // Numbers outside 1 to 5, here 7 and -1, fall back to the normal priority.
  const struct {
    int priority;
    const char* line;
  } cases[] = {{1, "X-Priority: 1 (Highest)\r\n"}, {2, "X-Priority: 2 (High)\r\n"}, {3, "X-Priority: 3 (Normal)\r\n"},
               {4, "X-Priority: 4 (Low)\r\n"},     {5, "X-Priority: 5 (Lowest)\r\n"}, {7, "X-Priority: 3 (Normal)\r\n"},
               {-1, "X-Priority: 3 (Normal)\r\n"}};
  for (const auto& c : cases) EXPECT_EQ(priorityLine(c.priority), c.line) << c.priority;
}

TEST(MailText, MailTextEndsEveryLineWithCrLfAndStuffsDots) {
  // A lone carriage return, a lone line feed and the pair each count as one line end. The text is
  // then closed with one more, so a body that already ends in a line feed gains an empty line and
  // an empty body becomes a single "\r\n". A dot is doubled at the start of a line, not in
  // "mid.dle".
  const struct {
    std::string body;
    std::string sent;
  } cases[] = {
      {"one\rtwo\r\nthree", "one\r\ntwo\r\nthree\r\n"},
      {"bare\nline feeds\n", "bare\r\nline feeds\r\n\r\n"},
      {".\r\n.hidden\r\nmid.dle\r\n..two", "..\r\n..hidden\r\nmid.dle\r\n...two\r\n"},
      {"", "\r\n"},
      {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
  };
  // The body is shown in hex on failure, since carriage returns and line feeds would not be
  // visible in the output.
  for (const auto& c : cases) EXPECT_EQ(smtpMailText(c.body), c.sent) << toHex(c.body);
  EXPECT_TRUE(isMimeBody("MiMe-VeRsIoN: 1.0\r\n"));
  EXPECT_FALSE(isMimeBody("MIME-Version 1.0"));
  EXPECT_TRUE(hasLineBreak("a\rb"));
  EXPECT_TRUE(hasLineBreak("a\nb"));
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold just "a". A zero byte counts as a line break here.
  EXPECT_TRUE(hasLineBreak(std::string("a\0b", 3)));
  EXPECT_FALSE(hasLineBreak("plain text"));
}

TEST(MailText, ReplyLines) {
  EXPECT_EQ(parseSmtpReplyLine("250 OK").code, 250);
  EXPECT_FALSE(parseSmtpReplyLine("250 OK").more);
  EXPECT_TRUE(parseSmtpReplyLine("220-first").more);
  // Three digits alone make a valid reply line. What follows them must be a space or, when more
  // lines come, a hyphen, so "250x" is refused.
  EXPECT_TRUE(parseSmtpReplyLine("354").wellFormed);
  EXPECT_FALSE(parseSmtpReplyLine("25 x").wellFormed);
  EXPECT_FALSE(parseSmtpReplyLine("250x").wellFormed);
  EXPECT_FALSE(parseSmtpReplyLine("").wellFormed);

  EXPECT_TRUE(replyText("+OK 2 320").ok);
  EXPECT_EQ(replyText("+OK 2 320").text, "2 320");
  EXPECT_FALSE(replyText("-ERR no such user").ok);
  EXPECT_EQ(replyText("-ERR no such user").text, "no such user");
  EXPECT_EQ(replyText("-ERR").text, "");
  EXPECT_EQ(replyNumbers("2 320", 2), (std::vector<std::int32_t>{2, 320}));
  // Characters that are not digits are skipped in front of a number, and a number too large for 32
  // bits is cut to 2147483647.
  EXPECT_EQ(replyNumbers("x99999999999 5", 2), (std::vector<std::int32_t>{2147483647, 5}));
  // Since a cut number looks just like a true 2147483647, the flag tells them apart: the largest
  // value itself leaves it false, and one more sets it. The POP3 functions need this distinction
  // to refuse a mail count.
  bool beyondRange = false;
  EXPECT_EQ(replyNumbers("2147483647 1", 2, &beyondRange), (std::vector<std::int32_t>{2147483647, 1}));
  EXPECT_FALSE(beyondRange);
  EXPECT_EQ(replyNumbers("1 2147483648", 2, &beyondRange), (std::vector<std::int32_t>{1, 2147483647}));
  EXPECT_TRUE(beyondRange);
  replyNumbers("100000000000000000000", 1, &beyondRange);
  EXPECT_TRUE(beyondRange);
  EXPECT_TRUE(replyNumbers("none", 2).empty());
  // One dot is taken from the front, the reverse of the doubling on sending. A dot elsewhere in
  // the line stays.
  EXPECT_EQ(unstuffLine("..x"), ".x");
  EXPECT_EQ(unstuffLine("x."), "x.");
}

TEST(MailSplitCore, SplitsHeadersAndBody) {
  // The same mail is split both ways. With false, the split stops at the MIME-Version line, which
  // goes into the body with what follows it, so the body can still be read as a MIME text. With
  // true, those lines become headers too and the body starts after the blank line.
  const std::string mime = "Subject: Report\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody line\r\n";
  MailParts parts;
  ASSERT_EQ(splitMail(mime, false, parts), SplitOutcome::ok);
  ASSERT_EQ(parts.headers.size(), 1u);
  EXPECT_EQ(parts.headers[0].name, "Subject");
  EXPECT_EQ(parts.headers[0].value, "Report");
  EXPECT_EQ(parts.body, "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody line\r\n");

  // `parts` is used again on purpose: three headers and not four show that splitMail empties it
  // before it fills it.
  ASSERT_EQ(splitMail(mime, true, parts), SplitOutcome::ok);
  ASSERT_EQ(parts.headers.size(), 3u);
  EXPECT_EQ(parts.headers[1].name, "MIME-Version");
  EXPECT_EQ(parts.headers[2].value, "text/plain");
  EXPECT_EQ(parts.body, "Body line\r\n");

  // A folded header continues its value with the whole next line; a header without
  // text after ":" has an empty value; no blank line means no body.
  ASSERT_EQ(splitMail("To: a@x.org,\r\n b@y.org\r\nX-Empty:\r\n", false, parts), SplitOutcome::ok);
  ASSERT_EQ(parts.headers.size(), 2u);
  // The space between the two addresses is the one that began the folded line; it is kept, and
  // just the line end is removed.
  EXPECT_EQ(parts.headers[0].value, "a@x.org, b@y.org");
  EXPECT_EQ(parts.headers[1].value, "");
  EXPECT_EQ(parts.body, "");
}

TEST(MailSplitCore, BadlyFormedHeaders) {
  const char* cases[] = {
      "Subject Report\r\n\r\nbody",  // no ":"
      "Subject: Report\n\nbody",     // no carriage return
      " folded first\r\n\r\n",       // continuation before any header
      "Subject: x\r\n\n",            // a bare line feed
      "Subject: x",                  // last line without its line end
  };
  for (const char* c : cases) {
    MailParts parts;
    // Filled beforehand so that the checks below prove that a failed split also clears what an
    // earlier call left behind.
    parts.body = "left over";
    EXPECT_EQ(splitMail(c, false, parts), SplitOutcome::badHeader) << c;
    EXPECT_TRUE(parts.headers.empty());
    EXPECT_TRUE(parts.body.empty());
  }
}

// ---- MailSplit through the plug-in ----

class QmailPlugin : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use `qmail_` without
  // checking it.
  void SetUp() override {
    std::string error;
    qmail_ = host_.load(VELUN_QMAIL_PATH, &error);
    ASSERT_NE(qmail_, nullptr) << error;
  }
  Host host_;
  External* qmail_ = nullptr;
};

TEST_F(QmailPlugin, DeclaresItsFunctions) {
  // Fatal, because the checks below index the functions by position up to 4. The order is part of
  // what is tested: a function put in between would shift the expected entries.
  ASSERT_EQ(qmail_->functions().size(), 5u);
  EXPECT_EQ(qmail_->entryName(), "SMTPSend");
  EXPECT_EQ(qmail_->functions()[3].declaration, "MailSplit(message,headerlist,body)=Status:259712800");
  EXPECT_EQ(qmail_->functions()[1].describedParameters, "(Server, Username, Password, List, Delete, Status, MaxReturn)");
  EXPECT_EQ(qmail_->functions()[2].describedResult, "WaitingMsgs");
  const std::int16_t flags[] = {0, 0, 1, 0, 1};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(qmail_->functions()[i].flag, flags[i]) << i;
  EXPECT_FALSE(qmail_->functions()[4].parametersAnswered);
}

TEST_F(QmailPlugin, MailSplitFillsListAndBody) {
  auto list = host_.defineList("headers", {"hname", "hvalue"});
  // The line made beforehand shows that MailSplit appends and does not replace: 1 line plus 2
  // headers gives 3. Cells are addressed by column, then line, both counted from 1.
  list->appendLine();
  *list->cell(1, 1) = Value::text("Kept");
  const std::string message = "From: a@x.org\r\nSubject: Hello\r\n there\r\n\r\nThe body.\r\n";
  const CallResult r = host_.call(*qmail_, "MailSplit", {Arg::text(message), Arg::ref("headers"), Arg::ref("body")});
  EXPECT_EQ(r.result.asNumber(), 1);
  ASSERT_EQ(list->lineCount(), 3u);
  EXPECT_EQ(list->cell(1, 1)->asText(), "Kept");
  EXPECT_EQ(list->cell(1, 2)->asText(), "From");
  EXPECT_EQ(list->cell(2, 2)->asText(), "a@x.org");
  EXPECT_EQ(list->cell(2, 3)->asText(), "Hello there");
  EXPECT_EQ(host_.variable("body")->asText(), "The body.\r\n");
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(QmailPlugin, MailSplitErrorsAreItsResult) {
  host_.defineList("two", {"c1", "c2"});
  host_.defineList("three", {"d1", "d2", "d3"});
  const struct {
    std::vector<Arg> args;
    int result;
    const char* box;
  } cases[] = {
      {{Arg::text("Subject: x\r\n\r\n"), Arg::ref("two")}, 503, "Incorrect number of arguments"},
      {{Arg::text(""), Arg::ref("two"), Arg::ref("body")}, 504, "Must supply a RFC 822 style Internet message (arg 1)"},
      {{Arg::text("Subject: x\r\n\r\n"), Arg::ref("body"), Arg::ref("body")},
       501,
       "Invalid argument type for: message header list (arg 2)"},
      {{Arg::text("Subject: x\r\n\r\n"), Arg::ref("three"), Arg::ref("body")},
       520,
       "Message header list must contain 2 columns (arg 2)"},
      {{Arg::text("Subject: x\r\n\r\n"), Arg::ref("two"), Arg::ref("two")},
       501,
       "Invalid argument type for: message body (arg 3)"},
      {{Arg::text("Subject x\r\n\r\n"), Arg::ref("two"), Arg::ref("body")}, 1200,
       "Badly formed message header (arg 1)"},
  };
  for (const auto& c : cases) {
    host_.clearRecords();
    const CallResult r = host_.call(*qmail_, "MailSplit", c.args);
    EXPECT_EQ(r.result.asNumber(), c.result) << c.box;
    ASSERT_EQ(host_.messageBoxes().size(), 1u) << c.box;
    EXPECT_EQ(host_.messageBoxes()[0], c.box);
  }
  // This covers the badly formed message too: it passes the argument checks and fails in the
  // split, and still adds no line to the list.
  EXPECT_EQ(host_.variable("two")->list->lineCount(), 0u);
}

// ---- SMTPSend against the SMTP peer ----

class SmtpPeer : public ::testing::Test {
 protected:
  // The time-out is set for this process, so TearDown reads the settings again to keep it from
  // reaching later tests. The status procedure takes its text from the host variable "#S1" and not
  // from its arguments, and collects it in order.
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0) << "the SMTP peer did not start (python3-aiosmtpd installed?)";
    velun::ext::setNetworkTimeoutMsForTesting(10000);
    host_.defineProcedure("onStatus", [this](Host& h, const std::vector<Value>&) {
      statuses_.push_back(h.variable("#S1")->asText());
    });
  }
  void TearDown() override { velun::ext::reloadNetSettings(); }

  CallResult send(const std::vector<Arg>& args) { return runWithService(host_, smtpSend, "SMTPSend", peer_.service(), args); }
  std::vector<Delivered> delivered() const { return deliveries(records_); }

  // The order of these members matters. The record path is built from the folder and the peer is
  // started with that path; at the end they go in reverse, so the peer has stopped before its
  // folder is removed.
  TempDir dir_{"velun-qmail-"};
  std::string records_ = dir_.sub("records.jsonl");
  PythonPeer peer_{"smtp_peer.py", {records_}};
  Host host_;
  std::vector<std::string> statuses_;
};

TEST_F(SmtpPeer, DeliversWithDotLinesIntact) {
  auto to = host_.defineList("to", {"address"});
  to->appendLine();
  *to->cell(1, 1) = Value::text("first@example.org");
  to->appendLine();
  *to->cell(1, 2) = Value::text("Second <second@example.org>");
  // Holds the cases that can go wrong on the way: a line with just a dot, which would end the mail
  // early if sent as it is, lines starting with dots, and the three kinds of line end.
  const std::string body = "Dear all,\r\n.\r\n.leading dot\r\n..two dots\nbare line feed\rlone return\r\nend";
  send({Arg::text("127.0.0.1"), Arg::text("sender@example.org"), Arg::ref("to"), Arg::text("Quarterly report"),
        Arg::text(body), Arg::text("copy@example.org"), Arg::text("(Hidden) hidden@example.org"),
        Arg::text("School Office"), Arg::text("onStatus"), Arg::num(1)});
  EXPECT_EQ(allBoxes(host_), "");
  const auto mails = delivered();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "sender@example.org");
  // The recipients are told to the server in the order list, copy, blind copy, each reduced to its
  // bare address. The To header checked below keeps the display name "Second" instead.
  EXPECT_EQ(mails[0].to,
            "[\"first@example.org\", \"second@example.org\", \"copy@example.org\", \"hidden@example.org\"]");
  const std::string& data = mails[0].data;
  EXPECT_EQ(data.rfind("Date: ", 0), 0u) << data;
  EXPECT_TRUE(contains(data, "\r\nX-Priority: 1 (Highest)\r\nFrom: \"School Office\" <sender@example.org>\r\n"
                             "To: first@example.org,Second <second@example.org>\r\nSubject: Quarterly report\r\n"
                             "Cc: <copy@example.org>\r\n\r\n"))
      << data;
  // The hidden recipient was delivered to, as the list above shows, but must not be named in the
  // headers that the others read.
  EXPECT_FALSE(contains(data, "Bcc")) << data;
  // The peer has taken off the doubled dots, so the dots are back as they were in `body`, while
  // the bare line feed and the lone return arrive as full line ends.
  EXPECT_TRUE(contains(data, "\r\n\r\nDear all,\r\n.\r\n.leading dot\r\n..two dots\r\nbare line feed\r\n"
                             "lone return\r\nend\r\n"))
      << data;
  // One status call per reply and per header step.
  ASSERT_GE(statuses_.size(), 13u);
  EXPECT_EQ(statuses_.front().rfind("220 ", 0), 0u);
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "SMTPSend: Header Date sent"), statuses_.end());
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "SMTPSend: End of Header"), statuses_.end());
  EXPECT_EQ(statuses_.back().rfind("221", 0), 0u);
}

TEST_F(SmtpPeer, MimeBodyCarriesItsOwnHeaders) {
  // Written in lower case to show that the header is recognised in this form. No blank line may
  // follow Subject in the expected text: it would turn the body's own headers into plain text.
  const std::string body = "mime-version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
  send({Arg::text("127.0.0.1"), Arg::text("sender@example.org"), Arg::text("to@example.org"), Arg::text("S"),
        Arg::text(body)});
  EXPECT_EQ(allBoxes(host_), "");
  const auto mails = delivered();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(contains(mails[0].data, "X-Priority: 3 (Normal)\r\nFrom: <sender@example.org>\r\nTo: <to@example.org>\r\n"
                                      "Subject: S\r\nmime-version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello\r\n"))
      << mails[0].data;
}

TEST_F(SmtpPeer, RefusalsAreReportedWithTheServersReply) {
  // The server can refuse at two points, at a recipient and after the whole mail text. Each has
  // its own message, and both must say that nothing was sent and give the server's reply.
  send({Arg::text("127.0.0.1"), Arg::text("sender@example.org"), Arg::text("refused@example.org"), Arg::text("S"),
        Arg::text("body")});
  EXPECT_TRUE(contains(allBoxes(host_), "the failed tag was 'RCPT TO'.  Mail was not sent.  The server answered: "
                                        "550 5.1.1 No such user"))
      << allBoxes(host_);
  host_.clearRecords();
  send({Arg::text("127.0.0.1"), Arg::text("rejected@example.org"), Arg::text("to@example.org"), Arg::text("S"),
        Arg::text("body")});
  EXPECT_EQ(allBoxes(host_),
            "Error sending the mail text to the server.  Mail was not sent.  The server answered: 554 5.6.0 Rejected\n");
  EXPECT_TRUE(delivered().empty());
}

TEST_F(SmtpPeer, BadArgumentsSendNothing) {
  host_.defineList("empty", {"address"});
  auto bad = host_.defineList("bad", {"address"});
  bad->appendLine();
  *bad->cell(1, 1) = Value::text("");
  const std::string port = peer_.service();
  // Several cases put a line break or zero byte into a value. Passed on, a line break in the
  // subject would start a header of its own, and one in the sender address a second RCPT TO
  // command, so such values must be refused and not shortened.
  const struct {
    std::vector<Arg> args;
    const char* box;
  } cases[] = {
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org")}, "Incorrect number of arguments"},
      {{Arg::text(""), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S")}, "Must supply a SMTP server (arg 1)"},
      {{Arg::text("127.0.0.1"), Arg::text(""), Arg::text("t@x.org"), Arg::text("S")},
       "Must supply a Mail sender address (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text(""), Arg::text("S")},
       "Must supply a mail recipient address (arg 3)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::num(5), Arg::text("S")},
       "Invalid argument type for: recipient address (arg 3)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::ref("empty"), Arg::text("S")},
       "Recipient list or name is empty"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::ref("bad"), Arg::text("S")}, "Recipient list or name is empty"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S\r\nBcc: evil@x.org")},
       "Invalid value for mail subject (arg 4)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org>\r\nRCPT TO:<evil@x.org"), Arg::text("t@x.org"), Arg::text("S")},
       "Invalid value for Mail sender address (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S"), Arg::text("b"),
        Arg::text("c@x.org\n"), Arg::text(""), Arg::text("Name")},
       "Invalid value for mail CC recipient address (arg 6)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S"), Arg::text("b"),
        Arg::text(""), Arg::text(""), Arg::text(std::string("Na\0me", 5))},
       "Invalid value for mail sender name (arg 8)"},
      {{Arg::text("127.0.0.1"), Arg::text(std::string(256, 'a')), Arg::text("t@x.org"), Arg::text("S")},
       "Invalid value for Mail sender address (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S"), Arg::text("b"),
        Arg::text(""), Arg::text(""), Arg::text(""), Arg::text(std::string(96, 'p'))},
       "Invalid value for status procedure (arg 9)"},
      // The status procedure is run by its name: a plain name only, as the error procedure.
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S"), Arg::text("b"),
        Arg::text(""), Arg::text(""), Arg::text(""), Arg::text("evil(\"x\")")},
       "Invalid value for status procedure (arg 9)"},
      {{Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S"), Arg::text("b"),
        Arg::text(""), Arg::text(""), Arg::text(""), Arg::text("on Status")},
       "Invalid value for status procedure (arg 9)"},
  };
  for (const auto& c : cases) {
    host_.clearRecords();
    send(c.args);
    EXPECT_EQ(allBoxes(host_), std::string(c.box) + "\n");
    // No procedure may have been run for a refused call. The front() in the message is evaluated
    // just when the check fails, and then there is an entry to show.
    EXPECT_TRUE(host_.executions().empty()) << host_.executions().front().text;
  }
  EXPECT_TRUE(delivered().empty());
}

TEST_F(SmtpPeer, DisplayNameIsQuotedWhole) {
  send({Arg::text("127.0.0.1"), Arg::text("sender@example.org"), Arg::text("to@example.org"), Arg::text("S"),
        Arg::text("body"), Arg::text(""), Arg::text(""), Arg::text("Head \"Office\" \\ A, <x@evil.org>")});
  EXPECT_EQ(allBoxes(host_), "");
  const auto mails = delivered();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(contains(mails[0].data, "\r\nFrom: \"Head \\\"Office\\\" \\\\ A, <x@evil.org>\" <sender@example.org>\r\n"))
      << mails[0].data;
}

TEST_F(SmtpPeer, NoServerIsAConnectionError) {
  runWithService(host_, smtpSend, "SMTPSend", closedPort(),
                 {Arg::text("127.0.0.1"), Arg::text("s@x.org"), Arg::text("t@x.org"), Arg::text("S")});
  EXPECT_EQ(allBoxes(host_), "Error establishing a connection with the server\n");
}

// ---- POP3Recv and POP3Stat against the scripted POP3 peer ----

class Pop3Peer : public ::testing::Test {
 protected:
  // Static, because mailbox() needs it while `peer_` is still being constructed; the tests compare
  // what was fetched with the same texts. The first mail holds a lone "." as a line, which must
  // not be taken for the end of the mail.
  static std::vector<std::string> mails() {
    return {
        "From: a@x.org\r\nSubject: one\r\n\r\nFirst mail.\r\n.leading dot\r\n.\r\n",
        // Lines longer than the reader's pieces, and one exactly as long as a piece.
        "Subject: two\r\n\r\n" + std::string(300, 'x') + "\r\n" + std::string(95, 'z') + "\r\nshort\r\n",
        "Subject: three\r\n\r\n" + std::string(5000, 'y') + "\r\n",
    };
  }
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0) << "the POP3 peer did not start";
    velun::ext::setNetworkTimeoutMsForTesting(10000);
  }
  void TearDown() override { velun::ext::reloadNetSettings(); }

  // Writes a JSON list of hex strings, which need no escaping, and returns its path. A size above
  // 1 means that something already follows the "[", so a comma is due. The file is complete before
  // the path is returned and the peer reads it.
  static std::string mailbox(const TempDir& dir) {
    std::string json = "[";
    for (const std::string& m : mails()) json += (json.size() > 1 ? ", \"" : "\"") + toHex(m) + "\"";
    writeFile(dir.sub("mailbox.json"), json + "]");
    return dir.sub("mailbox.json");
  }

  CallResult recv(const std::vector<Arg>& args) { return runWithService(host_, pop3Recv, "POP3Recv", peer_.service(), args); }
  CallResult stat(const std::vector<Arg>& args) { return runWithService(host_, pop3Stat, "POP3Stat", peer_.service(), args); }
  std::string log() const { return velun::test::readWholeFile(log_); }

  // Declared in the order of use: `peer_` needs the folder and the log path when it is
  // constructed, and is stopped before the folder goes.
  TempDir dir_{"velun-pop3-"};
  std::string log_ = dir_.sub("log");
  PythonPeer peer_{"pop3_peer.py", {mailbox(dir_), log_}};
  Host host_;
};

TEST_F(Pop3Peer, FetchesEveryMailWhole) {
  auto list = host_.defineList("mails", {"mailtext"});
  list->appendLine();
  *list->cell(1, 1) = Value::text("already here");
  recv({Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret"), Arg::ref("mails"), Arg::num(1)});
  EXPECT_EQ(allBoxes(host_), "");
  ASSERT_EQ(list->lineCount(), 4u);
  EXPECT_EQ(list->cell(1, 1)->asText(), "already here");
  // The first line is the one that was there before, so mail `i`, counted from 0, stands in line
  // `i + 2`.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list->cell(1, static_cast<long>(i + 2))->asText(), mails()[i]) << i;
  const std::string commands = log();
  // DELE follows its own RETR before the next mail is asked for, so a fetch that breaks off has
  // marked no mail that it has not fetched.
  EXPECT_TRUE(contains(commands, "STAT\nLIST 1\nRETR 1\nDELE 1\nLIST 2\nRETR 2\nDELE 2\nLIST 3\nRETR 3\nDELE 3\nQUIT\n"))
      << commands;
}

TEST_F(Pop3Peer, StopsAtTheMostMailsAndKeepsThemWithoutDelete) {
  host_.defineList("mails", {"mailtext"});
  // The seventh argument, 2, limits the fetch to two of the three mails. The log then shows that
  // the third was not even asked for, and that a delete argument of 0 sends no DELE.
  recv({Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret"), Arg::ref("mails"), Arg::num(0),
        Arg::text(""), Arg::num(2)});
  EXPECT_EQ(allBoxes(host_), "");
  EXPECT_EQ(host_.variable("mails")->list->lineCount(), 2u);
  EXPECT_FALSE(contains(log(), "DELE"));
  EXPECT_FALSE(contains(log(), "RETR 3"));
}

TEST_F(Pop3Peer, StatCountsTheWaitingMails) {
  const CallResult r = stat({Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret")});
  EXPECT_EQ(allBoxes(host_), "");
  EXPECT_EQ(r.result.asNumber(), 3);
  EXPECT_TRUE(contains(log(), "STAT\nQUIT\n"));
}

// A mail count beyond what a count holds is an error, never a fetch of a wrong number
// of mails; a count beyond 32767 is given whole.
TEST_F(Pop3Peer, MailCountsBeyondTheRange) {
  host_.defineList("mails", {"mailtext"});
  recv({Arg::text("127.0.0.1"), Arg::text("hugecount"), Arg::text("secret"), Arg::ref("mails")});
  EXPECT_EQ(allBoxes(host_),
            "Error fetching mail from the POP3 server: the mail count in the answer to 'STAT' is too large.  No mail "
            "was fetched.  The server answered: +OK 100000000000000000000 5503\n");
  EXPECT_EQ(host_.variable("mails")->list->lineCount(), 0u);
  // The session is still ended with QUIT, and neither LIST nor RETR comes between.
  EXPECT_TRUE(log().ends_with("STAT\nQUIT\n")) << log();
  host_.clearRecords();
  CallResult r = stat({Arg::text("127.0.0.1"), Arg::text("hugecount"), Arg::text("secret")});
  // -1 stands for a failed count, which 0 could not, as an empty mailbox has no mails either.
  EXPECT_EQ(r.result.asNumber(), -1);
  EXPECT_EQ(allBoxes(host_),
            "Error counting the mails on the POP3 server: the mail count in the answer to 'STAT' is too large.  The "
            "server answered: +OK 100000000000000000000 5503\n");
  host_.clearRecords();
  r = stat({Arg::text("127.0.0.1"), Arg::text("manymails"), Arg::text("secret")});
  EXPECT_EQ(allBoxes(host_), "");
  EXPECT_EQ(r.result.asNumber(), 40000);
}

TEST_F(Pop3Peer, FailuresEndTheRetrievalCleanly) {
  // What was fetched before a failure stays in the list: "noquit" fails at the very end and keeps
  // all 3 mails, while the others fail before the first is complete.
  const struct {
    const char* user;
    const char* password;
    std::size_t mailsKept;
    const char* box;
  } cases[] = {
      {"nobody", "secret", 0, "Either the UserID or the Password is incorrect.\n"},
      {"alice", "wrong", 0, "Either the UserID or the Password is incorrect.\n"},
      {"shortlived", "secret", 0, "Error while receiving response from server\n"},
      {"noretr", "secret", 0,
       "Error fetching mail from the POP3 server: the server refused 'RETR 1'.  0 of 3 mails fetched.  The server "
       "answered: -ERR no such message\n"},
      {"noquit", "secret", 3,
       "Error fetching mail from the POP3 server: 'QUIT' got no answer.  3 of 3 mails fetched.\n"},
  };
  for (const auto& c : cases) {
    host_.clearRecords();
    host_.defineList("mails", {"mailtext"});
    const auto started = std::chrono::steady_clock::now();
    recv({Arg::text("127.0.0.1"), Arg::text(c.user), Arg::text(c.password), Arg::ref("mails")});
    // 8 seconds is less than the 10-second time-out set in SetUp, so the check passes only when no
    // wait was left to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.user;
    EXPECT_EQ(allBoxes(host_), c.box) << c.user;
    EXPECT_EQ(host_.variable("mails")->list->lineCount(), c.mailsKept) << c.user;
  }
  host_.clearRecords();
  const CallResult r = stat({Arg::text("127.0.0.1"), Arg::text("nobody"), Arg::text("secret")});
  EXPECT_EQ(r.result.asNumber(), -1);
  EXPECT_EQ(allBoxes(host_), "Either the UserID or the Password is incorrect.\n");
}

// A refusal of STAT, LIST, RETR or DELE is told as a failed fetch, with the command,
// the server's answer and how far the fetch had come; never as a mail not sent. The
// code stays 1210, which callers test.
TEST_F(Pop3Peer, RefusalsAreToldInTheWordsOfAFetch) {
  // `report` is the error procedure's arguments joined with "|": message, code, function name and
  // a last number. In the "nodele" case the second mail was stored before its DELE was refused,
  // hence 2 fetched but 1 marked.
  const struct {
    const char* user;
    bool deleteAfter;
    std::size_t mailsKept;
    const char* report;
    const char* lastCommands;  // the end of the peer's log
  } cases[] = {
      {"nostat", false, 0,
       "Error fetching mail from the POP3 server: the server refused 'STAT'.  No mail was fetched.  The server "
       "answered: -ERR mailbox locked|1210|POP3Recv|0",
       "STAT\nQUIT\n"},
      {"nolist", false, 1,
       "Error fetching mail from the POP3 server: the server refused 'LIST 2'.  1 of 3 mails fetched.  The server "
       "answered: -ERR no such message|1210|POP3Recv|0",
       "LIST 1\nRETR 1\nLIST 2\nQUIT\n"},
      {"noretr", true, 0,
       "Error fetching mail from the POP3 server: the server refused 'RETR 1'.  0 of 3 mails fetched, 0 marked for "
       "deletion.  The server answered: -ERR no such message|1210|POP3Recv|0",
       "LIST 1\nRETR 1\nQUIT\n"},
      {"nodele", true, 2,
       "Error fetching mail from the POP3 server: the server refused 'DELE 2'.  2 of 3 mails fetched, 1 marked for "
       "deletion.  The server answered: -ERR cannot delete|1210|POP3Recv|0",
       "DELE 1\nLIST 2\nRETR 2\nDELE 2\nQUIT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // A folder, host and peer for each case, so that the log and the list hold the traces of one
    // session.
    const TempDir run("velun-pop3-refusal-");
    std::vector<std::string> reports;
    Host host;
    // With this variable set, errors go to the named procedure and not to a message box, which
    // gives the test the code and function name besides the text.
    host.setVariable("WEBDEVERROR", Value::text("onError"));
    host.defineProcedure("onError", [&](Host&, const std::vector<Value>& args) {
      std::string report;
      for (const Value& v : args) {
        report += report.empty() ? "" : "|";
        report += v.kind == Kind::number ? std::to_string(static_cast<long long>(v.asNumber())) : v.asText();
      }
      reports.push_back(report);
    });
    host.defineList("mails", {"mailtext"});
    const std::string log = run.sub("log");
    PythonPeer peer{"pop3_peer.py", {mailbox(run), log}};
    ASSERT_GT(peer.port(), 0);
    runWithService(host, pop3Recv, "POP3Recv", peer.service(),
                   {Arg::text("127.0.0.1"), Arg::text(c.user), Arg::text("secret"), Arg::ref("mails"),
                    Arg::num(c.deleteAfter ? 1 : 0)});
    // Comparing the whole vector also proves that there was exactly one report, with no second one
    // from the QUIT that follows.
    EXPECT_EQ(reports, std::vector<std::string>{c.report});
    EXPECT_EQ(host.variable("mails")->list->lineCount(), c.mailsKept);
    const std::string commands = velun::test::readWholeFile(log);
    EXPECT_TRUE(commands.ends_with(c.lastCommands)) << commands;
  }
  // POP3Stat says it was counting.
  host_.clearRecords();
  const CallResult r = stat({Arg::text("127.0.0.1"), Arg::text("nostat"), Arg::text("secret")});
  EXPECT_EQ(r.result.asNumber(), -1);
  EXPECT_EQ(allBoxes(host_),
            "Error counting the mails on the POP3 server: the server refused 'STAT'.  The server answered: -ERR "
            "mailbox locked\n");
}

TEST_F(Pop3Peer, BadArguments) {
  host_.defineList("mails", {"mailtext"});
  const struct {
    std::vector<Arg> args;
    const char* box;
  } cases[] = {
      {{Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret")}, "Incorrect number of arguments"},
      {{Arg::text("127.0.0.1"), Arg::text(""), Arg::text("secret"), Arg::ref("mails")}, "Must supply a user name (arg 2)"},
      {{Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text(""), Arg::ref("mails")}, "Must supply a password (arg 3)"},
      {{Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("x\r\nDELE 1"), Arg::ref("mails")},
       "Invalid value for password (arg 3)"},
      {{Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret"), Arg::text("not a list")},
       "Invalid argument type for: mail list (arg 4)"},
      {{Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret"), Arg::ref("mails"), Arg::num(0),
        Arg::text("evil(\"x\")")},
       "Invalid value for status procedure (arg 6)"},
  };
  for (const auto& c : cases) {
    host_.clearRecords();
    recv(c.args);
    EXPECT_EQ(allBoxes(host_), std::string(c.box) + "\n");
  }
  // The peer saw no command from any of the cases, so the arguments are checked before a login is
  // tried.
  EXPECT_EQ(log(), "");
}

// ---- servers that stop answering ----

// The first wait of each call ends after ten seconds; the error procedure then makes every
// later wait far longer than the call may still take, so that a wait after the time-out
// (for QUIT's reply, or for the server to close) would show.
class MailTimeOut : public ::testing::Test {
 protected:
  // Long enough for the answering part of a script on a busy machine.
  static constexpr int kFirstWaitMs = 10000;
  // Three times `kMostAfterReport`: a single further wait at this length takes the call past the
  // 20 seconds allowed.
  static constexpr int kLaterWaitMs = 60000;
  static constexpr auto kMostAfterReport = std::chrono::seconds(20);

  void SetUp() override {
    velun::ext::setNetworkTimeoutMsForTesting(kFirstWaitMs);
    host_.setVariable("WEBDEVERROR", Value::text("onError"));
    // Runs inside the call under test, at the moment of the report. Recording the time and
    // lengthening the time-out here separates the one wait that is expected from any wait during
    // the clean-up after it.
    host_.defineProcedure("onError", [this](Host&, const std::vector<Value>& args) {
      std::string report;
      for (const Value& v : args) {
        report += report.empty() ? "" : "|";
        report += v.kind == Kind::number ? std::to_string(static_cast<long long>(v.asNumber())) : v.asText();
      }
      reports_.push_back(report);
      reportedAt_ = std::chrono::steady_clock::now();
      velun::ext::setNetworkTimeoutMsForTesting(kLaterWaitMs);
    });
  }
  void TearDown() override { velun::ext::reloadNetSettings(); }

  // Runs the call against the peer and checks that it reported the time-out alone and
  // waited for nothing after it.
  void expectTimeOut(Body body, const char* name, StallingPeer& peer, const std::vector<Arg>& args) {
    // Needed when a test makes more than one call: the error procedure of the one before has left
    // the time-out at 60 seconds.
    velun::ext::setNetworkTimeoutMsForTesting(kFirstWaitMs);
    reports_.clear();
    runWithService(host_, body, name, peer.service(), args);
    // Taken straight after the call, so that the checks and their output do not count towards the
    // measured time.
    const auto returned = std::chrono::steady_clock::now();
    // Fatal, as the next line reads `reports_[0]`. It also rules out a second report, for instance
    // from a failed QUIT.
    ASSERT_EQ(reports_.size(), 1u) << allBoxes(host_);
    EXPECT_EQ(reports_[0],
              std::string("The current command failed because it timed out on the server|1057|") + name + "|-10060");
    EXPECT_LT(returned - reportedAt_, kMostAfterReport) << "the call went on waiting after the time-out";
    EXPECT_TRUE(host_.messageBoxes().empty()) << allBoxes(host_);
  }

  Host host_;
  std::vector<std::string> reports_;
  std::chrono::steady_clock::time_point reportedAt_;
};

// After a time-out QUIT goes out without waiting for its reply, and the connection is
// closed whole at once.
void expectQuitAndClose(StallingPeer& peer, const std::string& lastCommand) {
  // Waits first, because the peer's results are settled only at its end. The size check then
  // protects the look at the last two lines.
  ASSERT_TRUE(peer.ended());
  const std::vector<std::string> lines = peer.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], lastCommand);
  EXPECT_EQ(lines.back(), "QUIT");
  EXPECT_TRUE(peer.sawClose());
  EXPECT_TRUE(peer.closedWhole()) << "the connection was only half closed after the time-out";
}

// Answers up to the invitation to send the mail text. The "." and QUIT have no step, so the client
// waits in vain after the mail text.
const std::vector<StallingPeer::Step> kSmtpUpToData = {
    {"HELO", "250 peer.velun.test\r\n"}, {"RSET", "250 OK\r\n"}, {"MAIL FROM", "250 OK\r\n"},
    {"RCPT TO", "250 OK\r\n"},           {"DATA", "354 Go ahead\r\n"},
};

std::vector<Arg> smtpArgs(const std::string& body) {
  return {Arg::text("127.0.0.1"), Arg::text("sender@example.org"), Arg::text("to@example.org"), Arg::text("S"),
          Arg::text(body)};
}

TEST_F(MailTimeOut, SmtpServerThatSaysNothing) {
  // Without a greeting the first wait already runs out. QUIT is still sent, as the one line the
  // peer receives.
  StallingPeer peer("", {});
  expectTimeOut(smtpSend, "SMTPSend", peer, smtpArgs("body"));
  ASSERT_TRUE(peer.ended());
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"QUIT"});
  EXPECT_TRUE(peer.sawClose());
  EXPECT_TRUE(peer.closedWhole());
}

TEST_F(MailTimeOut, SmtpServerThatNeverAnswersTheMailText) {
  StallingPeer peer("220 peer.velun.test\r\n", kSmtpUpToData);
  expectTimeOut(smtpSend, "SMTPSend", peer, smtpArgs("line one\r\nline two"));
  // The lone "." was the last thing sent before the time-out, so the mail text itself had gone out
  // whole.
  expectQuitAndClose(peer, ".");
}

TEST_F(MailTimeOut, SmtpServerThatStopsReadingTheMailText) {
  StallingPeer peer("220 peer.velun.test\r\n", kSmtpUpToData, StallingPeer::Stall::reading);
  std::string body;
  // 80000 lines of 100 bytes are 8,000,000 bytes, against a receive buffer requested at 4096, so
  // the sender's own buffer fills as well and the time-out strikes while sending.
  for (int i = 0; i < 80000; ++i) body += std::string(98, 'x') + "\r\n";
  expectTimeOut(smtpSend, "SMTPSend", peer, smtpArgs(body));
  // Without this the peer would not read on to the client's close, and ended() would give up after
  // its 30 seconds.
  peer.release();
  ASSERT_TRUE(peer.ended());
  // The mail text never ended: no "." reached the server.
  ASSERT_FALSE(peer.lines().empty()) << reports_[0] << " close seen " << peer.sawClose();
  // The peer drops mail lines until it meets a ".", so "DATA" as the last recorded line shows that
  // none came. A QUIT sent now would have been taken for mail text by a real server too.
  EXPECT_EQ(peer.lines().back(), "DATA");
  EXPECT_TRUE(peer.sawClose());
  EXPECT_TRUE(peer.closedWhole());
}

TEST_F(MailTimeOut, Pop3ServerThatSaysNothing) {
  for (const char* name : {"POP3Recv", "POP3Stat"}) {
    SCOPED_TRACE(name);
    StallingPeer peer("", {});
    host_.defineList("mails", {"mailtext"});
    // POP3Recv needs the list as its fourth argument, which POP3Stat does not take; the rest of
    // the check is the same for both.
    const bool recv = std::string(name) == "POP3Recv";
    std::vector<Arg> args = {Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret")};
    if (recv) args.push_back(Arg::ref("mails"));
    expectTimeOut(recv ? pop3Recv : pop3Stat, name, peer, args);
    ASSERT_TRUE(peer.ended());
    EXPECT_EQ(peer.lines(), std::vector<std::string>{"QUIT"});
    EXPECT_TRUE(peer.closedWhole());
  }
}

TEST_F(MailTimeOut, Pop3ServerThatStallsInTheMiddleOfAMail) {
  // The answer to RETR begins a mail but has no closing "." line, so the client has part of the
  // text when the wait runs out.
  StallingPeer peer("+OK ready\r\n", {{"USER", "+OK\r\n"},
                                       {"PASS", "+OK\r\n"},
                                       {"STAT", "+OK 1 120\r\n"},
                                       {"LIST", "+OK 1 120\r\n"},
                                       {"RETR", "+OK message follows\r\nSubject: x\r\n\r\nfirst line\r\n"}});
  auto mails = host_.defineList("mails", {"mailtext"});
  expectTimeOut(pop3Recv, "POP3Recv", peer,
                {Arg::text("127.0.0.1"), Arg::text("alice"), Arg::text("secret"), Arg::ref("mails")});
  expectQuitAndClose(peer, "RETR 1");
  // The part already received is thrown away: a cut-off mail must not look like a whole one in the
  // list.
  EXPECT_EQ(mails->lineCount(), 0u);
}

// ---- the plug-in through velunhost, its services pointed at the peers ----

TEST(QmailCommand, SendsAndFetchesThroughVelunhost) {
  TempDir dir("velun-qmail-cmd-");
  const std::string records = dir.sub("records.jsonl");
  PythonPeer smtp("smtp_peer.py", {records});
  ASSERT_GT(smtp.port(), 0);
  writeFile(dir.sub("mailbox.json"), "[\"" + toHex("Subject: hi\r\n\r\n.dot line\r\n") + "\"]");
  PythonPeer pop3("pop3_peer.py", {dir.sub("mailbox.json"), dir.sub("log")});
  ASSERT_GT(pop3.port(), 0);
  // Written once both peers run, since their ports are known only then. The plug-in has no
  // argument for a port, so this file is what leads it to the peers.
  writeFile(dir.sub("services"), "smtp " + smtp.service() + "/tcp\npop3 " + pop3.service() + "/tcp\n");
  writeFile(dir.sub("body.txt"), "Line one\r\n.\r\n.dot line\r\n");

  auto run = velun::test::runVelunhost(VELUNHOST_PATH,
                                       {VELUN_QMAIL_PATH, "SMTPSend", "127.0.0.1", "sender@example.org",
                                        "to@example.org", "Subject", "@t:" + dir.sub("body.txt")},
                                       dir.sub("out"), dir.sub("services"));
  // The first run decides: where the private services file cannot be put in place, the later runs
  // could not reach the peers either, and the test is skipped, not failed.
  if (run.noNamespace) GTEST_SKIP() << "no private mount namespace here for /etc/services";
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_FALSE(contains(run.out, "message box")) << run.out;
  const auto mails = deliveries(records);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(contains(mails[0].data, "\r\n\r\nLine one\r\n.\r\n.dot line\r\n")) << mails[0].data;

  run = velun::test::runVelunhost(
      VELUNHOST_PATH, {VELUN_QMAIL_PATH, "POP3Recv", "127.0.0.1", "alice", "secret", "l:mailtext"}, dir.sub("out"),
      dir.sub("services"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The list was passed by reference, so velunhost prints it after the call. The mail's dot line
  // has come through the sending and fetching with its single dot.
  EXPECT_TRUE(contains(run.out, "arg 4: list (mailtext) 1 lines\n    1: \"Subject: hi\\r\\n\\r\\n.dot line\\r\\n\""))
      << run.out;

  run = velun::test::runVelunhost(VELUNHOST_PATH, {VELUN_QMAIL_PATH, "POP3Stat", "127.0.0.1", "alice", "secret"},
                                  dir.sub("out"), dir.sub("services"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "result: 1\n")) << run.out;

  // A refused login ends cleanly, with its message.
  run = velun::test::runVelunhost(VELUNHOST_PATH,
                                  {VELUN_QMAIL_PATH, "POP3Recv", "127.0.0.1", "nobody", "secret", "l:mailtext"},
                                  dir.sub("out"), dir.sub("services"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "message box: \"Either the UserID or the Password is incorrect.\"")) << run.out;
  // The list is not printed, so the refused login left it without a result.
  EXPECT_FALSE(contains(run.out, "arg 4:")) << run.out;
}

TEST(QmailCommand, SplitsThroughVelunhost) {
  TempDir dir("velun-qmail-cmd-");
  writeFile(dir.sub("message"), "Subject: Marks\r\nX-Class: 7b\r\n\r\nThe body.\r\n");
  // No services file is given, as splitting a message needs no network and so no peer.
  const auto run = velun::test::runVelunhost(
      VELUNHOST_PATH, {VELUN_QMAIL_PATH, "MailSplit", "@t:" + dir.sub("message"), "l:name,value", "v:body"},
      dir.sub("out"));
  EXPECT_EQ(run.exitCode, 0);
  // The output is compared whole, so an extra line such as a message box would fail the test as
  // well.
  EXPECT_EQ(run.out,
            "result: 1\n"
            "arg 2: list (name,value) 2 lines\n"
            "    1: \"Subject\" \"Marks\"\n"
            "    2: \"X-Class\" \"7b\"\n"
            "arg 3: \"The body.\\r\\n\"\n");
}
