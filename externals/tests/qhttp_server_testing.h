// What the tests of HTTPServer share: the server fixture with its engine procedure,
// and clients run in a child process of their own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "externals/tests/qhttp_testing.h"

namespace qhttptest {

// The longest a server test lets the server run before it breaks by itself.
constexpr auto kServerLimit = std::chrono::seconds(90);

class Server : public WithQhttp {
 protected:
  void SetUp() override {
    WithQhttp::SetUp();
    port_ = freePort();
    ASSERT_GT(port_, 0);
    host_.defineProcedure("serve", [this](Host& h, const std::vector<Value>& args) { serve(h, args); });
  }

  // The engine procedure: reads the request, answers "hello <URL> <fields>" or 400 for
  // a request it cannot take apart, and closes.
  void serve(Host& h, const std::vector<Value>& args) {
    ++served_;
    const double s = args.empty() ? -1 : args[0].asNumber();
    if (h.call(*ext_, "HTTPRead", {Arg::num(s), Arg::ref("msg")}).result.asNumber() < 0) {
      ++failedReads_;
      clients_.push_back("(no request)");
      h.call(*ext_, "HTTPClose", {Arg::num(s)});
      return;
    }
    auto headers = h.defineList("reqh", {"hn", "hv"});
    headers->lines.clear();
    auto fields = h.defineList("reqc", {"cn", "cv"});
    fields->lines.clear();
    const std::size_t boxes = h.messageBoxes().size();
    h.call(*ext_, "HTTPParse", {Arg::ref("msg"), Arg::ref("reqh"), Arg::ref("method"), Arg::ref("version"),
                                 Arg::ref("url"), Arg::ref("reqc")});
    const bool parsed = h.messageBoxes().size() == boxes;
    clients_.push_back(parsed ? text("url") : "(bad request)");
    std::string body;
    if (parsed) {
      body = "hello " + text("url");
      for (const auto& line : fields->lines) body += " " + line[0].asText() + "=" + line[1].asText();
    } else {
      body = "bad request";
      ++badRequests_;
    }
    auto reply = h.defineList("reph", {"rn", "rv"});
    reply->lines.clear();
    reply->appendLine();
    *reply->cell(1, 1) = Value::text("Content-length");
    *reply->cell(2, 1) = Value::text(std::to_string(body.size()));
    reply->appendLine();
    *reply->cell(1, 2) = Value::text("Content-type");
    *reply->cell(2, 2) = Value::text("text/plain");
    if (h.call(*ext_, "HTTPHeader", {Arg::num(s), Arg::num(parsed ? 200 : 400), Arg::ref("reph")}).result.asNumber() > 0) {
      h.call(*ext_, "HTTPSend", {Arg::num(s), Arg::text(body)});
      h.call(*ext_, "HTTPClose", {Arg::num(s)});
    }
  }

  // Runs the server until `done` says so (asked at every break poll), or until the
  // limit passes.
  CallResult runServer(const std::function<bool()>& done, const std::string& procedure = "serve") {
    const auto limit = std::chrono::steady_clock::now() + kServerLimit;
    host_.breakHook = [&] { return done() || std::chrono::steady_clock::now() > limit; };
    const CallResult r = call("HTTPServer", {Arg::text(procedure), Arg::num(port_)});
    host_.breakHook = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now(), limit) << "the server had to be stopped by the limit";
    return r;
  }

  int port_ = 0;
  int served_ = 0;
  int failedReads_ = 0;
  int badRequests_ = 0;
  // Each client the procedure got, in order: the URL it asked for, "(no request)"
  // when HTTPRead failed, "(bad request)" when HTTPParse did.
  std::vector<std::string> clients_;
};

// The clients of one test, run in a child process (threads of their own there), each
// writing what it got back into a file of `dir`: the server's process keeps no threads
// of its own.
class ClientProcess {
 public:
  using Talk = std::function<void(int socket)>;
  struct Client {
    int delayMs;
    Talk talk;
  };

  ClientProcess(int port, const velun::test::TempDir& dir, std::vector<Client> clients) : dir_(dir) {
    pid_ = fork();
    if (pid_ != 0) return;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(clients[i].delayMs));
        const int s = connectLocal(port, 5000);
        std::string answer = "(no connection)";
        if (s >= 0) {
          clients[i].talk(s);
          answer = readAll(s, 30);
          close(s);
        }
        std::ofstream(dir_.sub("answer" + std::to_string(i)), std::ios::binary) << answer;
      });
    }
    for (std::thread& t : threads) t.join();
    _exit(0);
  }
  ~ClientProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool ended() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return ended_ || pid_ <= 0;
  }
  std::string answer(std::size_t i) const { return readWholeFile(dir_.sub("answer" + std::to_string(i))); }

 private:
  const velun::test::TempDir& dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Sends the text whole; gives up quietly (the client's answer tells).
inline void sendQuietly(int s, const std::string& text) { (void)send(s, text.data(), text.size(), MSG_NOSIGNAL); }

}  // namespace qhttptest
