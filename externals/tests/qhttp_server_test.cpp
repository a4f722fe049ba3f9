// HTTPServer with an engine procedure (defined by the test) that answers each client
// with HTTPRead, HTTPParse, HTTPHeader, HTTPSend and HTTPClose: curl and wrk as
// clients, slow, silent and malformed clients, a break, a port that cannot be bound.
// The server runs on the test's thread; the clients run as programs or threads beside
// it, and the break poll ends the server when they are done.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "externals/tests/qhttp_server_testing.h"

namespace {

using namespace qhttptest;

// (The settings environment is registered in qhttp_test.cpp.)

TEST_F(Server, AnswersCurl) {
  velun::test::TempDir dir("velun-qhttp-curl-");
  // Started at the first break poll, when the server listens.
  std::unique_ptr<Program> curl;
  runServer([&] {
    if (curl == nullptr) {
      curl = std::make_unique<Program>(
          std::vector<std::string>{"/usr/bin/curl", "-s", "-i", "--max-time", "20",
                                   "http://127.0.0.1:" + std::to_string(port_) + "/a%20b?x=1&y=2"},
          dir.sub("out"));
    }
    return curl->ended();
  });
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(curl->exitCode(), 0);
  const std::string out = readWholeFile(dir.sub("out"));
  EXPECT_TRUE(out.starts_with("HTTP/1.0 200 OK\r\nDate: ")) << out;
  EXPECT_NE(out.find("\r\nServer: VELUN7/7.0\r\nMIME-version: 1.0\r\nContent-length: 18\r\n"
                     "Content-type: text/plain\r\n\r\nhello /a b x=1 y=2"),
            std::string::npos)
      << out;
  EXPECT_EQ(served_, 1);
  EXPECT_EQ(host_.workingMessage().counter, 1);
  EXPECT_EQ(host_.workingMessage().text,
            "VELUN Web Server listening for connections. Number of Web clients served since this server was "
            "initialized:");
  EXPECT_FALSE(host_.workingMessage().open);
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
}

TEST_F(Server, SurvivesWrkWithoutLeakingDescriptors) {
  ASSERT_EQ(access("/usr/bin/wrk", X_OK), 0) << "wrk is not installed";
  velun::test::TempDir dir("velun-qhttp-wrk-");
  const int before = openDescriptors();
  {
    // Started at the first break poll, when the server listens.
    std::unique_ptr<Program> wrk;
    runServer([&] {
      if (wrk == nullptr) {
        wrk = std::make_unique<Program>(
            std::vector<std::string>{"/usr/bin/wrk", "-t2", "-c16", "-d3s", "--timeout", "10s",
                                     "http://127.0.0.1:" + std::to_string(port_) + "/load?n=1"},
            dir.sub("out"));
      }
      return wrk->ended();
    });
    ASSERT_NE(wrk, nullptr);
    EXPECT_EQ(wrk->exitCode(), 0);
  }
  EXPECT_EQ(openDescriptors(), before);
  const std::string out = readWholeFile(dir.sub("out"));
  const std::size_t at = out.find(" requests in ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t start = out.rfind(' ', at - 1);
  const long requests = std::atol(out.c_str() + start + 1);
  EXPECT_GT(requests, 10) << out;
  std::printf("%s", out.c_str());
  EXPECT_GT(served_, 10);
  EXPECT_EQ(host_.workingMessage().counter, served_);
  // The server can be started again at once on the same port.
  host_.clearRecords();
  host_.setBreakAfter(2);
  call("HTTPServer", {Arg::text("serve"), Arg::num(port_)});
  EXPECT_TRUE(host_.messageBoxes().empty()) << lastMessage();
}

TEST_F(Server, CopesWithSlowSilentAndMalformedClients) {
  velun::test::TempDir dir("velun-qhttp-clients-");
  ClientProcess clients(port_, dir,
                        {
                            // Silent: connects and says nothing.
                            {0, [](int) {}},
                            // Slow: one byte every 400 ms, never reaching the blank line in time.
                            {100,
                             [](int s) {
                               const std::string request = "GET /slow HTTP/1.0\r\nHost: h\r\n\r\n";
                               for (char c : request) {
                                 if (send(s, &c, 1, MSG_NOSIGNAL) != 1) break;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
                               }
                             }},
                            // Malformed: a method the server does not take, a broken header,
                            // binary noise.
                            {200, [](int s) { sendQuietly(s, "PUT /x HTTP/1.0\r\n\r\n"); }},
                            {300, [](int s) { sendQuietly(s, "GET /x HTTP/1.0\r\nno colon here\r\n\r\n"); }},
                            {400, [](int s) { sendQuietly(s, std::string("\0\xff\r\n\r\n", 6)); }},
                        });
  // A well-behaved client after all of them is still served.
  std::unique_ptr<Program> curl;
  runServer([&] {
    if (clients.ended() && curl == nullptr) {
      curl = std::make_unique<Program>(
          std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "30",
                                   "http://127.0.0.1:" + std::to_string(port_) + "/after"},
          dir.sub("out"));
    }
    return curl != nullptr && curl->ended();
  });
  EXPECT_EQ(readWholeFile(dir.sub("out")), "hello /after");
  EXPECT_EQ(clients.answer(0), "");
  EXPECT_EQ(clients.answer(1), "");
  EXPECT_EQ(clients.answer(2), "");
  EXPECT_TRUE(clients.answer(3).starts_with("HTTP/1.0 400 SYNTAX ERROR\r\n")) << clients.answer(3);
  EXPECT_EQ(clients.answer(4), "");
  EXPECT_EQ(served_, 6);
  EXPECT_EQ(failedReads_, 4);
  EXPECT_EQ(badRequests_, 1);
  const auto& boxes = host_.messageBoxes();
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "The current command failed because it timed out on the server"), 2);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Unknown header type.  Must be GET, POST, or HEAD"), 2);
}

// One client at a time, by design: clients that connect and say nothing are served
// first, in the order they came, each until HTTPRead gives up on it (its 5 seconds),
// and a real request that came after them waits for all of them.
TEST_F(Server, IdleClientsAreServedInTurnBeforeALaterRequest) {
  constexpr int kIdle = 2;
  velun::test::TempDir dir("velun-qhttp-idle-");
  std::vector<int> idle;
  std::unique_ptr<Program> curl;
  // At the first break poll the server listens: the idle clients connect, then curl.
  runServer([&] {
    if (curl == nullptr) {
      for (int i = 0; i < kIdle; ++i) idle.push_back(connectLocal(port_, 5000));
      curl = std::make_unique<Program>(
          std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "60",
                                   "http://127.0.0.1:" + std::to_string(port_) + "/real"},
          dir.sub("out"));
    }
    return curl->ended();
  });
  for (int s : idle) {
    EXPECT_GE(s, 0);
    if (s >= 0) close(s);
  }
  EXPECT_EQ(readWholeFile(dir.sub("out")), "hello /real");
  EXPECT_EQ(clients_, (std::vector<std::string>{"(no request)", "(no request)", "/real"}));
  const auto& boxes = host_.messageBoxes();
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "The current command failed because it timed out on the server"),
            kIdle);
}

TEST_F(Server, StopsOnABreak) {
  host_.setBreakAfter(3);
  const auto start = std::chrono::steady_clock::now();
  call("HTTPServer", {Arg::text("serve"), Arg::num(port_)});
  // The count of break polls tells that the server stopped at the third; the bound only
  // guards against a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(host_.breakPolls(), 3);
  EXPECT_GE(host_.yields(), 3);
  EXPECT_FALSE(host_.workingMessage().open);
  EXPECT_EQ(host_.workingMessage().timesOpened, 1);
  // The port is free again.
  const int again = connectLocal(port_);
  EXPECT_LT(again, 0);
  if (again >= 0) close(again);
}

TEST_F(Server, ClosesAClientTheRuntimeCannotHandTo) {
  std::atomic<bool> done{false};
  std::string answer = "not read";
  std::thread client([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int s = connectLocal(port_, 5000);
    if (s >= 0) {
      sendText(s, "GET / HTTP/1.0\r\n\r\n");
      answer = readAll(s, 10);
      close(s);
    }
    done = true;
  });
  runServer([&] { return done.load(); }, "noSuchProcedure");
  client.join();
  EXPECT_EQ(answer, "");
  ASSERT_FALSE(host_.executions().empty());
  EXPECT_TRUE(host_.executions().back().text.starts_with("noSuchProcedure(")) << host_.executions().back().text;
  EXPECT_FALSE(host_.executions().back().ran);
}

TEST_F(Server, ReturnsWhenThePortIsTaken) {
  const int before = openDescriptors();
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  call("HTTPServer", {Arg::text("serve"), Arg::num(port_)});
  close(taken);
  EXPECT_EQ(lastMessage(), "Error establishing communications with server");
  EXPECT_EQ(host_.breakPolls(), 0);
  EXPECT_EQ(host_.workingMessage().timesOpened, 0);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Server, RefusesProcedureNamesThatAreNotPlainNames) {
  struct Case {
    std::string name;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"", "Must supply a webproc (arg 1)"},
      {"serve);evil(", "Invalid value for webproc (arg 1)"},
      {"a b", "Invalid value for webproc (arg 1)"},
      {std::string(250, 'p'), "Invalid value for webproc (arg 1)"},
  };
  for (const Case& c : cases) {
    host_.clearRecords();
    call("HTTPServer", {Arg::text(c.name), Arg::num(port_)});
    EXPECT_EQ(lastMessage(), c.box) << c.name;
    EXPECT_EQ(host_.breakPolls(), 0);
  }
  call("HTTPServer", {});
  EXPECT_EQ(lastMessage(), "Incorrect number of arguments");
}

TEST_F(Server, ThroughTheVelunhostCommand) {
  velun::test::TempDir dir("velun-qhttp-cmd-");
  Program run({VELUNHOST_PATH, "-b", "5", VELUN_QHTTP_PATH, "HTTPServer", "serve", "n:" + std::to_string(port_)},
              dir.sub("out"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!run.ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 0) << readWholeFile(dir.sub("out"));
}

}  // namespace
