// What idle connections cost a request to QHTTP's HTTPServer, which serves one client
// at a time: QHTTP loaded into libvelunhost with an engine procedure that answers as a
// web application would (HTTPRead, HTTPParse, HTTPHeader, HTTPSend, HTTPClose), and a
// child process that opens IDLE connections that never send anything, then makes one
// real request and measures how long its answer takes. Each idle connection holds the
// server for HTTPRead's limit before the next client is taken.
//
//   httpserver_idle_bench [IDLE...]     (default 0 1 4 10)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "externals/host/host.h"
#include "externals/tests/loopback.h"

namespace {

using velun::host::Arg;
using velun::host::Host;
using velun::host::Value;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connection that is opened and then says nothing (the connect is not waited for:
// beyond the listen backlog the kernel holds it back).
int idleConnection(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = loopback(port);
  (void)connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// One real request: connect (trying again while the server is not yet listening), send,
// read to the close. The seconds from the first connect of the request to its answer,
// or -1 when no answer came within `limitSeconds`.
double timedRequest(int port, int limitSeconds) {
  const auto start = std::chrono::steady_clock::now();
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  const std::string request = "GET /real HTTP/1.0\r\nHost: h\r\n\r\n";
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(s);
    return -1;
  }
  std::size_t got = 0;
  char buffer[4096];
  const auto deadline = start + std::chrono::seconds(limitSeconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t r = recv(s, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(s);
  if (got == 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until the server listens: a connection that is accepted and closed at once
// costs the server no read time (the procedure sees its end at once).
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> runs;
  for (int i = 1; i < argc; ++i) runs.push_back(std::atoi(argv[i]));
  if (runs.empty()) runs = {0, 1, 4, 10};
  for (int n : runs) {
    if (n < 0 || n > 1000) {
      std::fprintf(stderr, "usage: %s [IDLE...]   (each 0 to 1000)\n", argv[0]);
      return 2;
    }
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
      h.defineList("reqh", {"hn", "hv"});
      h.defineList("reqc", {"cn", "cv"});
      h.call(*qhttp, "HTTPParse", {Arg::ref("msg"), Arg::ref("reqh"), Arg::ref("method"), Arg::ref("version"),
                                   Arg::ref("url"), Arg::ref("reqc")});
      const std::string body = "hello " + h.variable("url")->asText();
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

  std::printf("HTTPServer, one client at a time: a request sent after IDLE silent connections\n");
  std::printf("%6s %14s %22s\n", "IDLE", "answer after", "per idle connection");
  int failures = 0;
  for (int idle : runs) {
    const int port = velun::test::freeLoopbackPort();
    std::fflush(stdout);  // the child must not print the parent's buffer again
    const pid_t child = fork();
    if (child == 0) {
      waitForServer(port);
      std::vector<int> sockets;
      for (int i = 0; i < idle; ++i) sockets.push_back(idleConnection(port));
      const double seconds = timedRequest(port, 10 * idle + 60);
      for (int s : sockets) close(s);
      if (seconds < 0) {
        std::printf("%6d %14s\n", idle, "no answer");
      } else if (idle == 0) {
        std::printf("%6d %12.3f s %22s\n", idle, seconds, "-");
      } else {
        std::printf("%6d %12.3f s %20.3f s\n", idle, seconds, seconds / idle);
      }
      std::fflush(stdout);
      _exit(seconds < 0 ? 1 : 0);
    }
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  host.unload(qhttp);
  return failures == 0 ? 0 : 1;
}
