// HTTPServer against clients that hold their connections open, with a network time-out
// far longer than this test may run: a close that waited for such a client to close
// would hold every client after it, one at a time, for that long.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "externals/tests/qhttp_server_testing.h"

namespace {

using namespace qhttptest;

// Ten minutes: no wait of the plug-in that runs into it ends within the test.
constexpr int kPatientTimeoutSeconds = 600;
const auto* const kSettings =
    ::testing::AddGlobalTestEnvironment(new SettingsEnvironment(kPatientTimeoutSeconds));

// The longest a client holds its connection waiting for curl to be served.
constexpr auto kMostHolding = std::chrono::seconds(60);
constexpr const char* kHeldToTheEnd = "held until curl was served";

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Holds the connection until `servedMarker` exists, at most kMostHolding; writes whether
// it held to the end into `outcome`.
void holdUntilServed(const std::string& servedMarker, const std::string& outcome) {
  const auto limit = std::chrono::steady_clock::now() + kMostHolding;
  while (!exists(servedMarker) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writeFile(outcome, exists(servedMarker) ? kHeldToTheEnd : "gave up before curl was served");
}

TEST_F(Server, ClientsThatHoldTheirConnectionsDoNotHoldTheServer) {
  velun::test::TempDir dir("velun-qhttp-hold-");
  const std::string served = dir.sub("curl-served");
  const auto ready = [&](int i) { return dir.sub("ready" + std::to_string(i)); };
  const auto held = [&](int i) { return dir.sub("held" + std::to_string(i)); };
  ClientProcess clients(port_, dir,
                        {
                            // Connects and says nothing.
                            {0,
                             [&](int) {
                               writeFile(ready(0), "");
                               holdUntilServed(served, held(0));
                             }},
                            // Reads its answer whole, then stays without closing.
                            {100,
                             [&](int s) {
                               sendQuietly(s, "GET /idle HTTP/1.0\r\n\r\n");
                               // The server ends its side after the answer.
                               writeFile(dir.sub("idle-answer"), readAll(s, 30));
                               writeFile(ready(1), "");
                               holdUntilServed(served, held(1));
                             }},
                            // Sends its request and never reads the answer while it holds.
                            {200,
                             [&](int s) {
                               sendQuietly(s, "GET /unread HTTP/1.0\r\n\r\n");
                               writeFile(ready(2), "");
                               holdUntilServed(served, held(2));
                             }},
                        });
  // curl comes after all three; once it has its answer the clients may let go.
  std::unique_ptr<Program> curl;
  runServer([&] {
    if (curl == nullptr && exists(ready(0)) && exists(ready(1)) && exists(ready(2))) {
      curl = std::make_unique<Program>(
          std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "120",
                                   "http://127.0.0.1:" + std::to_string(port_) + "/after"},
          dir.sub("out"));
    }
    if (curl != nullptr && curl->ended() && !exists(served)) writeFile(served, "");
    return clients.ended();
  });
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(curl->exitCode(), 0);
  EXPECT_EQ(readWholeFile(dir.sub("out")), "hello /after");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readWholeFile(held(i)), kHeldToTheEnd) << "client " << i;
  EXPECT_TRUE(readWholeFile(dir.sub("idle-answer")).ends_with("\r\n\r\nhello /idle"))
      << readWholeFile(dir.sub("idle-answer"));
  // The answer the third client never read while it held is there whole.
  EXPECT_TRUE(clients.answer(2).starts_with("HTTP/1.0 200 OK\r\n")) << clients.answer(2);
  EXPECT_TRUE(clients.answer(2).ends_with("\r\n\r\nhello /unread")) << clients.answer(2);
  EXPECT_EQ(clients.answer(0), "");
  EXPECT_EQ(served_, 4);
  EXPECT_EQ(failedReads_, 1);
  EXPECT_EQ(host_.messageBoxes(),
            std::vector<std::string>{"The current command failed because it timed out on the server"});
}

}  // namespace
