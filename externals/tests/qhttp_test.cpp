// QHTTP's functions called through the host: taking requests apart, response headers,
// splitting pages and URLs, reading and sending on a socket pair, and the client
// functions against a Python web peer on 127.0.0.1 (http_peer.py), also through the
// velunhost command.
#include <sys/socket.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "externals/tests/qhttp_testing.h"

namespace {

using namespace qhttptest;

// Initialising this constant registers the settings environment before main starts, so it is in
// place for the tests of the whole program, those in qhttp_server_test.cpp included. A second
// registration there would set the environment up twice. GoogleTest owns the object and deletes
// it; the pointer is kept just to have something to initialise.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// The exact line HTTPGet and HTTPPost put into a request; the echo tests compare whole requests
// against it. HTTPPage sends a different one, beginning "User-Agent: VELUN7/", as
// RequestTargetsGoOutEncoded checks.
const std::string kUserAgent = "User-Agent: Brennick Software VELUN 7/3.5.1\r\n";

// Whether text is an HTTP date in its fixed-length form: "Tue, 15 Dec 2026 06:09:15 GMT".
bool isHttpDate(const std::string& text) {
  const char* const form = "%a, %d %b %Y %H:%M:%S GMT";
  std::tm parts{};
  // A null return on a mismatch and an early stop before trailing text both differ from the end of
  // the string, so one comparison rejects both. tm_year counts from 1900: 2026 is held as 126.
  const char* end = ::strptime(text.c_str(), form, &parts);
  if (end != text.c_str() + text.size() || parts.tm_year + 1900 < 2000 || parts.tm_year + 1900 > 2999) return false;
  char again[64] = {};
  // strptime is lenient, so the parsed date is written out again and must give the same text.
  // "Tue, 5 Dec 2026 06:09:15 GMT" parses, but comes back with "05", 29 characters against 28, and
  // is refused.
  return std::strftime(again, sizeof again, form, &parts) == text.size() && text == again;
}

// ---- HTTPParse ------------------------------------------------------------------

class Parse : public WithQhttp {
 protected:
  void SetUp() override {
    WithQhttp::SetUp();
    list("hdr", {"hname", "hvalue"});
    list("cgi", {"cname", "cvalue"});
  }
  // Passes all six arguments, so the outcome lands in the variables method, version and url and in
  // the lists hdr and cgi, which must exist with two columns. Tests read them back with text() and
  // lines().
  CallResult parse(const std::string& message) {
    return call("HTTPParse", {Arg::text(message), Arg::ref("hdr"), Arg::ref("method"), Arg::ref("version"),
                              Arg::ref("url"), Arg::ref("cgi")});
  }
};

// The path is percent-decoded and cut at the question mark; the rest is split at "&" and "=" into
// the CGI list. So "/a%20b?x=1&y=2" gives the URL "/a b" and two field lines.
TEST_F(Parse, TakesAGetRequestApart) {
  const CallResult r = parse("GET /a%20b?x=1&y=2 HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.result.asNumber(), 0);
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
  EXPECT_EQ(text("method"), "GET");
  EXPECT_EQ(text("url"), "/a b");
  EXPECT_EQ(text("version"), "HTTP/1.0");
  EXPECT_EQ(lines("hdr"), (std::vector<std::vector<std::string>>{{"Host", "h"}}));
  EXPECT_EQ(lines("cgi"), (std::vector<std::vector<std::string>>{{"x", "1"}, {"y", "2"}}));
}

TEST_F(Parse, AppendsAfterExistingLines) {
  list("hdr", {"hname", "hvalue"}, {{"Old", "line"}});
  list("cgi", {"cname", "cvalue"}, {{"old", "1"}});
  // A query of two numbers with a comma and no "=" is stored under the fixed names x and y, so
  // "12,34" becomes x=12 and y=34. Both lists start with a line, which shows that parsing appends
  // and does not clear; a caller that reuses a list has to empty it, as the server fixture does.
  parse("GET /?12,34 HTTP/1.0\r\nA: 1\r\n\r\n");
  EXPECT_EQ(lines("hdr"), (std::vector<std::vector<std::string>>{{"Old", "line"}, {"A", "1"}}));
  EXPECT_EQ(lines("cgi"), (std::vector<std::vector<std::string>>{{"old", "1"}, {"x", "12"}, {"y", "34"}}));
}

TEST_F(Parse, KeepsZeroBytesOfFieldValues) {
  // For a POST the fields come from the body after the blank line. "%00" becomes a real zero byte
  // inside the value, so the expected text is built with its length of 3; a plain literal would
  // end after "a". A field with nothing after "=" still gets its line.
  parse("POST /f HTTP/1.0\r\n\r\nv=a%00b&e=");
  const auto got = lines("cgi");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][1], std::string("a\0b", 3));
  EXPECT_EQ(got[1][0], "e");
  EXPECT_EQ(got[1][1], "");
}

TEST_F(Parse, ReportsEachFailure) {
  struct Case {
    std::string message;
    std::string box;
    // How many lines the header list holds after the failure: header lines parsed before the bad
    // one stay in the list, so a caller can't take a filled list as a sign of success.
    std::size_t headerLines;
  };
  // The messages separate text too poor to be a request from longer text that lacks a version. In
  // the sixth case "A: 1" is stored before "no colon" fails, hence 1; in the seventh the very
  // first header line is a continuation with nothing to continue, hence 0. The last has no blank
  // line, so its header is kept but no fields can be found.
  const std::vector<Case> cases = {
      {"PUT /x HTTP/1.0\r\n\r\n", "Unknown header type.  Must be GET, POST, or HEAD", 0},
      {"GET /", "Must supply a HTTP/1.0 message (arg 1)", 0},
      {"GET               ", "Must supply a HTTP/1.0 message (arg 1)", 0},
      {"GET /abcdefghijklmnop", "Must supply a valid HTTP/1.0 message (arg 1)", 0},
      {"GET /a%00 HTTP/1.0\r\n\r\n", "Invalid value for URL (arg 1)", 0},
      {"GET / HTTP/1.0\r\nA: 1\r\nno colon\r\n\r\n", "Badly formed header fields (arg 1)", 1},
      {"GET / HTTP/1.0\r\n continued\r\n\r\n", "Badly formed header fields (arg 1)", 0},
      {"POST /f HTTP/1.0\r\nA: 1\r\n", "Badly formed header, no POST fields found", 1},
  };
  for (const Case& c : cases) {
    // A fresh list and cleared records for each case, because parsing appends: without them the
    // line count and the last message could come from the case before.
    list("hdr", {"hname", "hvalue"});
    host_.clearRecords();
    const CallResult r = parse(c.message);
    // The result is 0 on these failures just as on success, so the message box is what tells them
    // apart. The server fixture's serve() depends on this when it compares the number of boxes
    // before and after HTTPParse.
    EXPECT_EQ(r.result.asNumber(), 0) << c.message;
    EXPECT_EQ(lastMessage(), c.box) << c.message;
    EXPECT_EQ(lines("hdr").size(), c.headerLines) << c.message;
  }
}

TEST_F(Parse, ChecksItsArguments) {
  // A wrong number of arguments is the one failure here checked to give 503, unlike a bad message,
  // which gives 0.
  EXPECT_EQ(call("HTTPParse", {Arg::text("GET / HTTP/1.0\r\n\r\n"), Arg::ref("hdr"), Arg::ref("m")}).result.asNumber(),
            503);
  EXPECT_EQ(lastMessage(), "Incorrect number of arguments");
  list("three", {"a", "b", "c"});
  call("HTTPParse", {Arg::text("GET / HTTP/1.0\r\n\r\n"), Arg::ref("three"), Arg::ref("m"), Arg::ref("v")});
  EXPECT_EQ(lastMessage(), "header list must contain 2 columns (arg 2)");
  call("HTTPParse", {Arg::text("GET / HTTP/1.0\r\n\r\n"), Arg::text("no list"), Arg::ref("m"), Arg::ref("v")});
  EXPECT_EQ(lastMessage(), "Invalid argument type for: header list (arg 2)");
  // A variable that already holds a number is refused as an output, while names not yet set, such
  // as m4 and v4 below, are accepted and filled with text.
  host_.setVariable("num", Value::num(1));
  call("HTTPParse", {Arg::text("GET / HTTP/1.0\r\n\r\n"), Arg::ref("hdr"), Arg::ref("num"), Arg::ref("v")});
  EXPECT_EQ(lastMessage(), "Invalid argument type for: method variable (arg 3)");
  call("HTTPParse", {Arg::text("GET / HTTP/1.0\r\n\r\n"), Arg::ref("hdr"), Arg::ref("m"), Arg::ref("v"),
                     Arg::ref("u"), Arg::ref("three")});
  EXPECT_EQ(lastMessage(), "CGI header list must contain 2 columns (arg 6)");
  // With four arguments there is no URL and no CGI list to write.
  host_.clearRecords();
  call("HTTPParse", {Arg::text("GET /p?a=1 HTTP/1.0\r\n\r\n"), Arg::ref("hdr"), Arg::ref("m4"), Arg::ref("v4")});
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
  EXPECT_EQ(text("m4"), "GET");
  EXPECT_EQ(text("v4"), "HTTP/1.0");
}

// ---- HTTPHeader, HTTPSend, HTTPRead, HTTPClose on a socket pair ---------------------

class SocketPair : public WithQhttp {
 protected:
  void SetUp() override {
    WithQhttp::SetUp();
    // A connected pair stands in for a client connection: the functions get one end as their
    // socket number and the test plays the client on the other. If this assertion fails the test
    // body is skipped but TearDown still runs, which is why the descriptors start at -1.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    for (int fd : fds_) {
      // An end already closed by the function under test must be set to -1 first, or its number,
      // perhaps reused by then, would be closed a second time.
      if (fd >= 0) close(fd);
    }
    WithQhttp::TearDown();
  }
  int ours() const { return fds_[0]; }
  int peer() const { return fds_[1]; }
  // What has arrived at the peer's end so far.
  std::string received() {
    std::string out;
    char buf[4096];
    // MSG_DONTWAIT makes recv return -1 once nothing is left, so the loop ends while the
    // connection is still open. That suits calls that have returned already; bytes still to be
    // sent by another thread would be missed.
    ssize_t n;
    while ((n = recv(peer(), buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, HeaderWithoutLines) {
  list("rh", {"n", "v"});
  const CallResult r = call("HTTPHeader", {Arg::num(ours()), Arg::num(404), Arg::ref("rh")});
  const std::string sent = received();
  // HTTPHeader returns the number of bytes it sent, the closing blank line included.
  EXPECT_EQ(r.result.asNumber(), static_cast<double>(sent.size()));
  const std::string statusLine = "HTTP/1.0 404 NOT FOUND\r\nDate: ";
  const std::string afterDate = "\r\nServer: VELUN7/7.0\r\nMIME-version: 1.0\r\n\r\n";
  // The length of a date such as "Tue, 15 Dec 2026 06:09:15 GMT". As the date varies, the response
  // is checked in three pieces around it, and the total length is asserted first because substr
  // throws when its start lies beyond the end.
  const std::size_t dateLength = 29;
  ASSERT_EQ(sent.size(), statusLine.size() + dateLength + afterDate.size()) << sent;
  EXPECT_EQ(sent.substr(0, statusLine.size()), statusLine);
  EXPECT_TRUE(isHttpDate(sent.substr(statusLine.size(), dateLength))) << sent;
  EXPECT_EQ(sent.substr(statusLine.size() + dateLength), afterDate);
}

TEST_F(SocketPair, HeaderWithLinesSendsThemAll) {
  std::vector<std::vector<std::string>> rows;
  // The 100 lines take 26,290 bytes: 10 of 262 and 90 of 263, counting the colon, space and line
  // end. The values have 250 characters, since one of 256 is refused, as HeaderRefusals shows.
  for (int i = 0; i < 100; ++i) rows.push_back({"X-Line-" + std::to_string(i), std::string(250, 'v')});
  list("rh", {"n", "v"}, rows);
  const CallResult r = call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("rh")});
  std::string sent;
  // Collects as many bytes as the call claims to have sent; an empty read ends the loop, so a
  // claim that is too high fails the comparison below instead of looping on. Reading starts after
  // the call has returned on this same thread, so the whole response has to fit in the pair's
  // buffer.
  while (sent.size() < static_cast<std::size_t>(r.result.asNumber())) {
    const std::string more = readAll(peer(), 1);
    if (more.empty()) break;
    sent += more;
  }
  EXPECT_GT(r.result.asNumber(), 25000);
  EXPECT_EQ(static_cast<double>(sent.size()), r.result.asNumber());
  // With lines in the list but no content type among them, "Content-type: text/html" is added at
  // the end. An empty list gets no such line, as the test above shows.
  EXPECT_NE(sent.find("X-Line-99: " + std::string(250, 'v') + "\r\nContent-type: text/html\r\n\r\n"),
            std::string::npos);
}

// Each refusal returns -1, and the header must be checked as a whole before a byte is written: the
// single look at the peer's end after the refusals on this socket expects nothing at all to have
// arrived.
TEST_F(SocketPair, HeaderRefusals) {
  list("rh", {"n", "v"});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(700), Arg::ref("rh")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for HTTP status code (arg 2)");
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(199), Arg::ref("rh")}).result.asNumber(), -1);
  // A header line that would split the response.
  list("rh", {"n", "v"}, {{"Set-Cookie", "a\r\n\r\n<script>"}});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("rh")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for Header list (arg 3)");
  list("rh", {"n", "v"}, {{"X-Long", std::string(256, 'v')}});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("rh")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for Header list (arg 3)");
  // The line break is now in the name column, which needs the same check as the value column.
  list("rh", {"n\nX", "v"}, {{"n\nInjected", "v"}});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("rh")}).result.asNumber(), -1);
  // A zero byte would cut the value short: refused rather than cut.
  list("rh", {"n", "v"}, {{"Content-length", std::string("10\0", 3) + "000"}});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("rh")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for Header list (arg 3)");
  list("r3", {"a", "b", "c"}, {{"1", "2", "3"}});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::ref("r3")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "header list must contain 2 columns (arg 3)");
  EXPECT_EQ(call("HTTPHeader", {Arg::num(ours()), Arg::num(200), Arg::text("x")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid argument type for: Header list (arg 3)");
  EXPECT_EQ(received(), "");
  // A number that is not a socket is never written to.
  list("rh", {"n", "v"});
  EXPECT_EQ(call("HTTPHeader", {Arg::num(0), Arg::num(200), Arg::ref("rh")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Error sending the response header from the server, the failing tag was 'All'.");
}

TEST_F(SocketPair, SendTextAndBinary) {
  EXPECT_EQ(call("HTTPSend", {Arg::num(ours()), Arg::text("hello")}).result.asNumber(), 5);
  EXPECT_EQ(call("HTTPSend", {Arg::num(ours()), Arg::binary(std::string("\0\xff", 2))}).result.asNumber(), 2);
  // The 5 bytes of text and the 2 binary bytes arrive back to back with nothing added between
  // them, 7 in all, and the zero byte doesn't end the data.
  EXPECT_EQ(received(), std::string("hello\0\xff", 7));
  // The failure value here is not -1 as in the other functions, so a caller has to test for a
  // negative result.
  EXPECT_EQ(call("HTTPSend", {Arg::num(0), Arg::text("x")}).result.asNumber(), -10038);
  host_.clearRecords();
  call("HTTPSend", {Arg::num(ours())});
  EXPECT_EQ(lastMessage(), "Incorrect number of arguments");
}

TEST_F(SocketPair, ReadsARequest) {
  const std::string request = "POST /f HTTP/1.0\r\nContent-length: 7\r\n\r\na=1&b=2";
  // The first 20 bytes end inside the header, after "Co" of "Content-length", so HTTPRead has to
  // keep waiting. The rest comes from a thread because the call blocks this one. The peer stays
  // open, so the read must end by the announced 7 body bytes, giving 46 bytes in all.
  sendText(peer(), request.substr(0, 20));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sendText(peer(), request.substr(20));
  });
  const CallResult r = call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")});
  rest.join();
  EXPECT_EQ(r.result.asNumber(), static_cast<double>(request.size()));
  EXPECT_EQ(text("msg"), request);
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
}

TEST_F(SocketPair, ReadRefusals) {
  // An old value is put in first to show that a failed read empties the variable, so a caller
  // doesn't go on to parse the request before.
  host_.setVariable("msg", Value::text("old"));
  sendText(peer(), "PUT /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Unknown header type.  Must be GET, POST, or HEAD");
  EXPECT_EQ(text("msg"), "");

  sendText(peer(), "HEAD / HTTP/1.0\r\n\r\n");
  // Exactly the 19 bytes of the HEAD request: the refused PUT on the same socket was taken off it
  // completely and doesn't run into the next message.
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")}).result.asNumber(), 19);

  host_.setVariable("n", Value::num(1));
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("n")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid argument type for: Receive buffer (arg 2)");

  // Larger than the limit of the settings.
  std::thread flood([&] {
    // A header that doesn't end, built from 19 bytes and chunks of 8,192 until it passes the limit
    // by 10,000: ten chunks, 81,939 bytes, for the limit of 65,536. A thread sends it because send
    // may block until the other side reads. It comes last in the test, as unread bytes may stay in
    // the socket.
    const std::string chunk(8192, 'h');
    std::string all = "GET / HTTP/1.0\r\nX: ";
    while (all.size() < static_cast<std::size_t>(kMaxRequestSize) + 10000) all += chunk;
    send(peer(), all.data(), all.size(), MSG_NOSIGNAL);
  });
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")}).result.asNumber(), -1);
  flood.join();
  EXPECT_EQ(lastMessage(), "The message is larger than the limit of 65536 bytes set in the settings");
}

TEST_F(SocketPair, ReadEndsWhenTheClientCloses) {
  sendText(peer(), "GET / HTTP/1.0\r\n");
  // Ends the sending direction alone, so the read sees the end of the stream in mid-header while
  // the descriptor stays open for TearDown. The message differs from that of a timeout.
  shutdown(peer(), SHUT_WR);
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Error occurred while reading the HTML header from the client");
}

TEST_F(SocketPair, ReadOfASilentClientTimesOutAfterFiveSeconds) {
  // Part of a header arrives before the silence, so the time limit has to hold for a request
  // already begun, not just for a client that sends nothing.
  sendText(peer(), "GET / HTTP/1.0\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("HTTPRead", {Arg::num(ours()), Arg::ref("msg")}).result.asNumber(), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lastMessage(), "The current command failed because it timed out on the server");
  // 100 ms below the five seconds, to allow for clock and timer rounding.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  // Only a guard against a wait without end: the message says how the read ended.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(SocketPair, CloseTakesOnlySockets) {
  EXPECT_EQ(call("HTTPClose", {}).result.asNumber(), 503);
  EXPECT_EQ(lastMessage(), "Incorrect number of arguments");
  // Standard input is not a socket: it stays open.
  EXPECT_EQ(call("HTTPClose", {Arg::num(0)}).result.asNumber(), -1);
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  shutdown(peer(), SHUT_WR);
  EXPECT_EQ(call("HTTPClose", {Arg::num(ours())}).result.asNumber(), 0);
  // fcntl fails once the descriptor is closed, which proves that HTTPClose released it. Then the
  // fixture's copy is set to -1 so that TearDown doesn't close the number again.
  EXPECT_EQ(fcntl(ours(), F_GETFD), -1);
  fds_[0] = -1;
}

// ---- HTTPSplitHTML and HTTPSplitURL -----------------------------------------------

TEST_F(WithQhttp, SplitHtml) {
  list("tags", {"open", "txt", "close"});
  // Everything up to the first blank line is skipped as header; line ends may be "\n" or "\r\n".
  // Each piece becomes a line of its own with one of the three columns filled: opening tag, text
  // or closing tag. The "y" after the last tag gives no line.
  EXPECT_EQ(call("HTTPSplitHTML", {Arg::text("H\n\n<b>x</b>y"), Arg::ref("tags")}).result.asNumber(), 1);
  EXPECT_EQ(lines("tags"), (std::vector<std::vector<std::string>>{{"<b>", "", ""}, {"", "x", ""}, {"", "", "</b>"}}));

  list("tags", {"open", "txt", "close"});
  EXPECT_EQ(call("HTTPSplitHTML", {Arg::text("H\r\n\r\n<p>a<b"), Arg::ref("tags")}).result.asNumber(), 0);
  EXPECT_EQ(lastMessage(), "Mis-matched tag brackets");
  // "<p>" and "a" were stored before the unclosed "<b" was met, so a result of 0 can still leave
  // lines in the list.
  EXPECT_EQ(lines("tags").size(), 2u);
  EXPECT_EQ(call("HTTPSplitHTML", {Arg::text("H\r\n<b>"), Arg::ref("tags")}).result.asNumber(), 0);
  EXPECT_EQ(lastMessage(), "Unable to determine end of header");
  call("HTTPSplitHTML", {Arg::text(""), Arg::ref("tags")});
  EXPECT_EQ(lastMessage(), "Must supply a HTML text (arg 1)");
  list("two", {"a", "b"});
  call("HTTPSplitHTML", {Arg::text("H\n\n<b>"), Arg::ref("two")});
  EXPECT_EQ(lastMessage(), "HTML parse list must contain 3 columns (arg 2)");
  call("HTTPSplitHTML", {Arg::text("H\n\n<b>"), Arg::text("x")});
  EXPECT_EQ(lastMessage(), "Invalid argument type for: HTML parse list (arg 2)");
}

TEST_F(WithQhttp, SplitUrl) {
  struct Case {
    std::string url;
    std::string host;
    std::string uri;
  };
  const std::vector<Case> cases = {
      {"http://h/x", "h", "/x"},
      {"h", "h", "/"},
      {"  http://h:8080/a/b?c=d \n", "h:8080", "/a/b?c=d"},
      {"HTTP://h/x", "HTTP:", "//h/x"},
  };
  for (const Case& c : cases) {
    call("HTTPSplitURL", {Arg::text(c.url), Arg::ref("host"), Arg::ref("uri")});
    EXPECT_EQ(text("host"), c.host) << c.url;
    EXPECT_EQ(text("uri"), c.uri) << c.url;
  }
  EXPECT_EQ(call("HTTPSplitURL", {Arg::text("h"), Arg::ref("host")}).result.asNumber(), 503);
  call("HTTPSplitURL", {Arg::text(""), Arg::ref("host"), Arg::ref("uri")});
  EXPECT_EQ(lastMessage(), "Must supply a URL (arg 1)");
  // A line break inside the URL is refused, whereas the one at the end of the third case above is
  // trimmed away.
  call("HTTPSplitURL", {Arg::text("h/x\r\ny"), Arg::ref("host"), Arg::ref("uri")});
  EXPECT_EQ(lastMessage(), "Invalid value for URL (arg 1)");
}

TEST_F(WithQhttp, DeclarationsAndFlags) {
  const auto& functions = ext_->functions();
  ASSERT_EQ(functions.size(), 13u);
  EXPECT_EQ(ext_->entryName(), "HTTPParse");
  EXPECT_EQ(functions[0].declaration, "HTTPParse(message,headerlist,method,version,URL,cgilist)=Status:259712625");
  EXPECT_EQ(functions[12].declaration, "HTTPUnload():259712699");
  for (const auto& f : functions) {
    // The functions by number whose flag must be 0; the others must answer 1. A function added or
    // renumbered has to be placed here as well as in the count of 13.
    const bool server = f.number == 1 || f.number == 3 || f.number == 10 || f.number == 11 || f.number == 12;
    EXPECT_TRUE(f.flagAnswered) << f.name;
    EXPECT_EQ(f.flag, server ? 0 : 1) << f.name;
    // Number 13, HTTPUnload, answers neither the question about its parameters nor the one about
    // its result, so the comparisons below don't apply to it.
    if (f.number == 13) {
      EXPECT_FALSE(f.parametersAnswered);
      EXPECT_FALSE(f.resultAnswered);
      continue;
    }
    EXPECT_EQ(f.describedParameters, f.parameters) << f.name;
    const std::string result = f.resultName.empty() ? "" : f.resultName + ":";
    EXPECT_EQ(f.describedResult, result) << f.name;
  }
}

TEST_F(WithQhttp, UnloadAndUnknownNumbersDoNothing) {
  const CallResult r = call("HTTPUnload", {});
  EXPECT_TRUE(r.called);
  EXPECT_FALSE(r.resultSet);
  // One past the last of the 13 functions: an unknown number must leave the result unset, as
  // HTTPUnload does.
  const CallResult unknown = host_.callNumber(*ext_, 14, {});
  EXPECT_FALSE(unknown.resultSet);
}

// ---- the client functions against the Python peer ------------------------------

class Client : public WithQhttp {
 protected:
  void SetUp() override {
    WithQhttp::SetUp();
    // The peer is a member, so it is constructed before SetUp runs, and each test has its own. A
    // failed assertion here skips the test body, which would otherwise build its URLs from a
    // useless port.
    ASSERT_GT(peer_.port(), 0) << "the Python peer did not start";
  }
  // On success the result is the response as text, status line and headers included; on failure it
  // is the number -1 with a message box. An error status from the peer counts as success, as the
  // 404 in the next test but one shows.
  CallResult page(const std::string& url) { return call("HTTPPage", {Arg::text(url)}); }
  std::string port() const { return std::to_string(peer_.port()); }

  HttpPeer peer_;
};

TEST_F(Client, PageWithContentLength) {
  const CallResult r = page(peer_.base() + "/page");
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
  EXPECT_TRUE(r.result.asText().starts_with("HTTP/1.0 200 OK\r\n")) << r.result.asText();
  EXPECT_TRUE(r.result.asText().ends_with("\r\n\r\nhello page")) << r.result.asText();
}

TEST_F(Client, PageOfABareHostWithAPortArgument) {
  const CallResult r = call("HTTPPage", {Arg::text("127.0.0.1"), Arg::text(port())});
  // The peer answers "/" with 404.
  EXPECT_TRUE(r.result.asText().starts_with("HTTP/1.0 404")) << r.result.asText();
}

TEST_F(Client, PageWithoutContentLengthIsReadToTheClose) {
  // With no announced length, the end of the connection marks the end of the page, so a pause
  // between two parts must not be taken for the end.
  const CallResult r = page(peer_.base() + "/noclen");
  EXPECT_TRUE(r.result.asText().ends_with("\r\n\r\nfirst part, second part")) << r.result.asText();
}

TEST_F(Client, RedirectionsAreFollowed) {
  for (const char* path : {"/redirect", "/relative"}) {
    const CallResult r = page(peer_.base() + path);
    EXPECT_TRUE(r.result.asText().starts_with("HTTP/1.0 200 OK")) << path << ": " << r.result.asText();
    EXPECT_TRUE(r.result.asText().ends_with("hello page")) << path;
  }
  // A 302 that names no target can't be followed; the response itself is returned, without a
  // message.
  const CallResult without = page(peer_.base() + "/nolocation");
  EXPECT_TRUE(without.result.asText().starts_with("HTTP/1.0 302 Found")) << without.result.asText();
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
}

TEST_F(Client, RedirectionsHaveABound) {
  const CallResult r = page(peer_.base() + "/loop");
  EXPECT_EQ(r.result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Too many redirections: more than 10, the last one to '/loop' was not followed");
}

TEST_F(Client, PageFailures) {
  // Pages have a size limit of their own, 2,097,152 bytes, apart from the 65,536 that HTTPRead
  // applies to requests.
  EXPECT_EQ(page(peer_.base() + "/big").result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "The message is larger than the limit of 2097152 bytes set in the settings");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(page(peer_.base() + "/slow").result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "The current command failed because it timed out on the server");
  // The message says that the wait timed out (the peer closes after 10 seconds); the
  // bound only guards against a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kNetworkTimeoutSeconds + 30));

  // No server listens on a port just found free, so the connection is refused at once and gets its
  // own message instead of a timeout.
  EXPECT_EQ(page("http://127.0.0.1:" + std::to_string(freePort()) + "/").result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Error establishing a connection with the server");

  // Nothing is cut and used: a URL, port or host longer than it may be is refused.
  EXPECT_EQ(page(peer_.base() + "/" + std::string(1100, 'p')).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for URL (arg 1)");
  EXPECT_EQ(page("http://127.0.0.1:123456/").result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for URL (arg 1)");
  EXPECT_EQ(call("HTTPPage", {Arg::text("127.0.0.1/"), Arg::text("123456")}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for port (arg 2)");
  EXPECT_EQ(call("HTTPOpen", {Arg::text(std::string(256, 'h'))}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for Hostname or IP address (arg 1)");

  // Left in place, the line break would end the request line and turn the rest of the URL into a
  // header of its own.
  EXPECT_EQ(page(peer_.base() + "/page\r\nX-Injected: 1").result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Invalid value for URL (arg 1)");
  call("HTTPPage", {Arg::text("")});
  EXPECT_EQ(lastMessage(), "Must supply a URL (arg 1)");
}

TEST_F(Client, PageOfManySmallReceivesIsBoundedOnlyByItsSize) {
  // 12,000 pieces, more receives than a count could allow, far below the size setting.
  const CallResult r = page(peer_.base() + "/trickle");
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
  // The body is 12,000 times 16, or 192,000 bytes, less than a tenth of the 2,097,152 allowed.
  // Comparing the whole text also shows that no piece was lost or doubled.
  EXPECT_EQ(r.result.asText(), "HTTP/1.0 200 OK\r\n\r\n" + std::string(12000 * 16, 't'));
}

TEST_F(Client, RequestTargetsGoOutEncoded) {
  // Spaces, quotes, angle brackets and bytes above 127 are percent-encoded, in the path and in the
  // query alike. An escape already there is kept, so "%41" is not encoded twice, while a lone "%"
  // becomes "%25".
  const struct {
    std::string uri;
    std::string target;
  } cases[] = {
      {"/echo x", "/echo%20x"},
      {"/echo/a b?c=d e", "/echo/a%20b?c=d%20e"},
      {"/echo/\"<\xe4>\"", "/echo/%22%3C%E4%3E%22"},
      {"/echo/%41%", "/echo/%41%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    host_.clearRecords();
    const CallResult got = call("HTTPGet", {Arg::text("127.0.0.1:" + port()), Arg::text(c.uri)});
    ASSERT_GE(got.result.asNumber(), 0) << lastMessage();
    // HTTPRead accepts requests, not responses; it works here because the peer's /echo sends the
    // request back as it came, so the answer starts with GET or POST. The socket returned by
    // HTTPGet belongs to the caller, who has to close it.
    call("HTTPRead", {Arg::num(got.result.asNumber()), Arg::ref("msg")});
    EXPECT_TRUE(text("msg").starts_with("GET " + c.target + " HTTP/1.0\r\nAccept: */*\r\n")) << text("msg");
    call("HTTPClose", {Arg::num(got.result.asNumber())});

    const CallResult fetched = page(peer_.base() + c.uri);
    EXPECT_TRUE(fetched.result.asText().starts_with("GET " + c.target + " HTTP/1.0\r\nUser-Agent: VELUN7/"))
        << fetched.result.asText();
    EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
  }
  // The query built from a CGI list follows the encoded path.
  list("cgi", {"n", "v"}, {{"a b", "1"}});
  const CallResult r = call("HTTPGet", {Arg::text("127.0.0.1:" + port()), Arg::text("/echo x"), Arg::ref("cgi")});
  ASSERT_GE(r.result.asNumber(), 0) << lastMessage();
  call("HTTPRead", {Arg::num(r.result.asNumber()), Arg::ref("msg")});
  EXPECT_TRUE(text("msg").starts_with("GET /echo%20x?a%20b=1 HTTP/1.0\r\n")) << text("msg");
  call("HTTPClose", {Arg::num(r.result.asNumber())});
}

TEST_F(Client, GetSendsItsRequestLine) {
  list("cgi", {"n", "v"}, {{"a b", "1+1"}});
  list("hdr", {"n", "v"}, {{"X-One", "1"}});
  const CallResult r = call("HTTPGet", {Arg::text("127.0.0.1:" + port()), Arg::text("/echo"), Arg::ref("cgi"),
                                        Arg::ref("hdr")});
  ASSERT_GE(r.result.asNumber(), 0) << lastMessage();
  const double s = r.result.asNumber();
  const CallResult read = call("HTTPRead", {Arg::num(s), Arg::ref("msg")});
  // The caller's headers come before the fixed ones. The plus sign goes out as "%2B", since a bare
  // "+" in a query is commonly read as a space. Another line end follows the blank line that
  // closes the header, and HTTPRead returns it too.
  EXPECT_EQ(text("msg"), "GET /echo?a%20b=1%2B1 HTTP/1.0\r\nX-One: 1\r\nAccept: */*\r\n" + kUserAgent +
                             "Host: 127.0.0.1:" + port() + "\r\n\r\n\r\n");
  EXPECT_EQ(read.result.asNumber(), static_cast<double>(text("msg").size()));
  EXPECT_EQ(call("HTTPClose", {Arg::num(s)}).result.asNumber(), 0);
}

TEST_F(Client, PostSendsItsFields) {
  list("cgi", {"n", "v"}, {{"x", "1"}, {"y", "a&b"}});
  list("nohdr", {"n", "v"});
  const CallResult r = call("HTTPPost", {Arg::text("127.0.0.1"), Arg::text("/echo"), Arg::ref("cgi"),
                                         Arg::ref("nohdr"), Arg::text(port())});
  ASSERT_GE(r.result.asNumber(), 0) << lastMessage();
  call("HTTPRead", {Arg::num(r.result.asNumber()), Arg::ref("msg")});
  // The body "x=1&y=a%26b" has 11 bytes after encoding, which is the length announced; the two
  // line ends behind it are not counted. The "&" inside the value is encoded so that it doesn't
  // start a third field.
  EXPECT_EQ(text("msg"), "POST /echo HTTP/1.0\r\nAccept: */*\r\n" + kUserAgent + "Host: 127.0.0.1:" + port() +
                             "\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: 11\r\n\r\n"
                             "x=1&y=a%26b\r\n\r\n");
  call("HTTPClose", {Arg::num(r.result.asNumber())});
}

TEST_F(Client, GetWithoutAListSendsNoParameters) {
  const CallResult r = call("HTTPGet", {Arg::text("127.0.0.1:" + port()), Arg::text("/echo/p")});
  ASSERT_GE(r.result.asNumber(), 0) << lastMessage();
  call("HTTPRead", {Arg::num(r.result.asNumber()), Arg::ref("msg")});
  EXPECT_TRUE(text("msg").starts_with("GET /echo/p HTTP/1.0\r\nAccept: */*\r\n")) << text("msg");
  call("HTTPClose", {Arg::num(r.result.asNumber())});
}

TEST_F(Client, GetAndPostRefusals) {
  const std::string host = "127.0.0.1:" + port();
  list("empty", {"n", "v"});
  // An empty list fails with -1 and without a message, unlike a list left out, which the test
  // above shows to be fine.
  EXPECT_EQ(call("HTTPGet", {Arg::text(host), Arg::text("/echo"), Arg::ref("empty")}).result.asNumber(), -1);
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();

  struct Case {
    std::vector<std::vector<std::string>> cgi;
    std::vector<std::vector<std::string>> headers;
    std::string uri;
    std::string box;
  };
  // Each case breaks one rule and is valid otherwise, so the message can be tied to it. The
  // explicit length 9 in the last one keeps the zero byte and the text after it in the value.
  const std::vector<Case> cases = {
      {{{"", "1"}}, {}, "/echo", "Missing value for attribute name in CGI list"},
      {{{"a", "1"}}, {{"", "v"}}, "/echo", "Missing value for attribute name in header list"},
      {{{"a", "1"}}, {{"X", "v\r\nEvil: 1"}}, "/echo", "Invalid value for header parms list (arg 4)"},
      {{{"a", "1"}}, {}, "/echo HTTP/1.0\r\nEvil: 1", "Invalid value for cgi path (arg 2)"},
      {{{"a", std::string(256, 'v')}}, {}, "/echo", "Invalid value for cgi parms list (arg 3)"},
      {{{"a", "1"}}, {{"X", std::string(256, 'v')}}, "/echo", "Invalid value for header parms list (arg 4)"},
      {{{"a", "1"}}, {{"X", std::string("v\0Evil: 1", 9)}}, "/echo", "Invalid value for header parms list (arg 4)"},
  };
  for (const Case& c : cases) {
    list("cgi", {"n", "v"}, c.cgi);
    list("hdr", {"n", "v"}, c.headers);
    host_.clearRecords();
    EXPECT_EQ(call("HTTPPost", {Arg::text(host), Arg::text(c.uri), Arg::ref("cgi"), Arg::ref("hdr")})
                  .result.asNumber(),
              -1)
        << c.box;
    EXPECT_EQ(lastMessage(), c.box);
  }
  list("three", {"a", "b", "c"}, {{"1", "2", "3"}});
  call("HTTPGet", {Arg::text(host), Arg::text("/echo"), Arg::ref("three")});
  EXPECT_EQ(lastMessage(), "CGI parameter list must contain 2 columns (arg 3)");
  call("HTTPGet", {Arg::text(host), Arg::text("/echo"), Arg::text("x")});
  EXPECT_EQ(lastMessage(), "Invalid argument type for: cgi parms list (arg 3)");
  call("HTTPGet", {Arg::text(""), Arg::text("/echo")});
  EXPECT_EQ(lastMessage(), "Must supply a domain name (arg 1)");
  call("HTTPGet", {Arg::text(host), Arg::text("")});
  EXPECT_EQ(lastMessage(), "Must supply a cgi path (arg 2)");
  call("HTTPGet", {Arg::text(host)});
  EXPECT_EQ(lastMessage(), "Incorrect number of arguments");
  call("HTTPGet", {Arg::text("127.0.0.1:" + std::to_string(freePort())), Arg::text("/")});
  EXPECT_EQ(lastMessage(), "Error establishing a connection with the server");
}

TEST_F(Client, OpenSendAndClose) {
  const CallResult r = call("HTTPOpen", {Arg::text("127.0.0.1"), Arg::text(port())});
  ASSERT_GE(r.result.asNumber(), 0) << lastMessage();
  const double s = r.result.asNumber();
  const std::string request = "GET /page HTTP/1.0\r\n\r\n";
  EXPECT_EQ(call("HTTPSend", {Arg::num(s), Arg::text(request)}).result.asNumber(),
            static_cast<double>(request.size()));
  // The socket is closed without reading the peer's answer, and that must still count as a clean
  // close.
  EXPECT_EQ(call("HTTPClose", {Arg::num(s)}).result.asNumber(), 0);
  call("HTTPOpen", {Arg::text("")});
  EXPECT_EQ(lastMessage(), "Must supply a Hostname or IP address (arg 1)");
  EXPECT_EQ(call("HTTPOpen", {Arg::text("127.0.0.1"), Arg::text(std::to_string(freePort()))}).result.asNumber(), -1);
  EXPECT_EQ(lastMessage(), "Error establishing a connection with the server");
}

TEST_F(Client, ThroughTheVelunhostCommand) {
  velun::test::TempDir dir("velun-qhttp-cmd-");
  Program run({VELUNHOST_PATH, VELUN_QHTTP_PATH, "HTTPPage", peer_.base() + "/redirect"}, dir.sub("out"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!run.ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 0);
  const std::string out = readWholeFile(dir.sub("out"));
  // The command prints the result with its line ends escaped, so the doubled backslashes here
  // match a visible backslash and letter in the output, not real line breaks.
  EXPECT_NE(out.find("result: \"HTTP/1.0 200 OK\\r\\nContent-Length: 10\\r\\n\\r\\nhello page\""), std::string::npos)
      << out;
}

}  // namespace
