// Empty answers of QHTTP's HTTPServer under many clients at once: QHTTP loaded into
// libvelunhost with an engine procedure that answers as a web application would
// (HTTPRead, HTTPHeader, HTTPSend, HTTPClose), and a child process whose CLIENTS
// threads send REQUESTS requests in all, each on a connection of its own, and count
// the answers that came back empty. A full listen queue drops a client's request
// silently (externals/common/sockets.h); the request then arrives only after the
// client's resend back-off, and HTTPRead may give up on it first.
//
//   httpserver_load_bench [CLIENTS [REQUESTS]]     (default 50 100000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "externals/host/host.h"
#include "externals/tests/loopback.h"

namespace {

using velun::host::Arg;
using velun::host::Host;
using velun::host::Value;

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

enum class Answer { whole, empty, failed };

// One request on a connection of its own; how its answer came, and after how long.
Answer request(int port, double& seconds) {
  const auto start = Clock::now();
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return Answer::failed;
  }
  static const std::string kRequest = "GET /load HTTP/1.0\r\nHost: h\r\n\r\n";
  if (send(s, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size())) {
    close(s);
    return Answer::failed;
  }
  std::size_t got = 0;
  char buffer[4096];
  const auto deadline = start + std::chrono::seconds(120);
  bool closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t r = recv(s, buffer, sizeof buffer, 0);
    if (r <= 0) {
      closed = r == 0;
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  close(s);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (got > 0) return Answer::whole;
  return closed ? Answer::empty : Answer::failed;
}

void waitForServer(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The child: the clients, then a summary line; exit 0 when no answer was empty.
int runClients(int port, int clients, long requests) {
  waitForServer(port);
  std::atomic<long> next{0};
  std::mutex mutex;
  long whole = 0;
  long failed = 0;
  std::vector<double> emptyAfter;
  double slowest = 0;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < requests) {
        double seconds = 0;
        const Answer answer = request(port, seconds);
        const std::lock_guard<std::mutex> lock(mutex);
        slowest = std::max(slowest, seconds);
        if (answer == Answer::whole) ++whole;
        if (answer == Answer::failed) ++failed;
        if (answer == Answer::empty) emptyAfter.push_back(seconds);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%8d %10ld %10ld %8ld %8zu %9.2f s %9.1f s\n", clients, requests, whole, failed, emptyAfter.size(),
              slowest, total);
  for (double s : emptyAfter) std::printf("    an empty answer after %.1f s\n", s);
  std::fflush(stdout);
  return emptyAfter.empty() && failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
  const long requests = argc > 2 ? std::atol(argv[2]) : 100000;
  if (clients < 1 || clients > 1000 || requests < 1 || requests > 100000000) {
    std::fprintf(stderr, "usage: %s [CLIENTS [REQUESTS]]   (clients 1 to 1000)\n", argv[0]);
    return 2;
  }
  Host host;
  std::string error;
  velun::host::External* qhttp = host.load(BENCH_QHTTP, &error);
  if (qhttp == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", BENCH_QHTTP, error.c_str());
    return 1;
  }
  host.defineProcedure("serve", [&](Host& h, const std::vector<Value>& args) {
    const double s = args.empty() ? -1 : args[0].asNumber();
    if (h.call(*qhttp, "HTTPRead", {Arg::num(s), Arg::ref("msg")}).result.asNumber() >= 0) {
      const std::string body = "hello";
      auto reply = h.defineList("reph", {"rn", "rv"});
      reply->lines.clear();
      reply->appendLine();
      *reply->cell(1, 1) = Value::text("Content-length");
      *reply->cell(2, 1) = Value::text(std::to_string(body.size()));
      h.call(*qhttp, "HTTPHeader", {Arg::num(s), Arg::num(200), Arg::ref("reph")});
      h.call(*qhttp, "HTTPSend", {Arg::num(s), Arg::text(body)});
    }
    h.call(*qhttp, "HTTPClose", {Arg::num(s)});
  });

  std::printf("HTTPServer, one client at a time, CLIENTS clients sending REQUESTS requests in all\n");
  std::printf("%8s %10s %10s %8s %8s %11s %11s\n", "CLIENTS", "REQUESTS", "answered", "failed", "empty", "slowest",
              "all took");
  const int port = velun::test::freeLoopbackPort();
  std::fflush(stdout);  // the child must not print the parent's buffer again
  const pid_t child = fork();
  if (child == 0) _exit(runClients(port, clients, requests));
  int status = 0;
  bool done = false;
  host.breakHook = [&] {
    if (!done && waitpid(child, &status, WNOHANG) == child) done = true;
    return done;
  };
  host.call(*qhttp, "HTTPServer", {Arg::text("serve"), Arg::num(port)});
  if (!done) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  host.unload(qhttp);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
