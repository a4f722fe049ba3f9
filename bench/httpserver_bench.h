// What the HTTPServer benchmarks share: QHTTP's HTTPServer run inside libvelunhost
// with an engine procedure "serve" that answers each client as a web application
// would (HTTPRead, HTTPParse, HTTPHeader, HTTPSend "hello <url>", HTTPClose), until
// the child process that plays the clients has ended.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "externals/host/host.h"

namespace velun::bench {

inline sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits until the server listens: a connection that is accepted and closed at once
// costs the server no read time (the procedure sees its end at once).
inline void waitForServer(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What one request got back.
struct Answer {
  bool sent = false;        // connected and sent the request
  std::size_t bytes = 0;    // bytes of the answer
  bool closed = false;      // the server closed the connection (else the wait ended)
  double seconds = 0;       // from the connect to the end of the answer
};

// One request for `path` on a connection of its own: connect, send, read to the close,
// at most `limitSeconds` in all.
inline Answer request(int port, const std::string& path, int limitSeconds) {
  Answer answer;
  const auto start = std::chrono::steady_clock::now();
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  const std::string text = "GET " + path + " HTTP/1.0\r\nHost: h\r\n\r\n";
  answer.sent = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  char buffer[4096];
  const auto deadline = start + std::chrono::seconds(limitSeconds);
  while (answer.sent) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t r = recv(s, buffer, sizeof buffer, 0);
    if (r <= 0) {
      answer.closed = r == 0;
      break;
    }
    answer.bytes += static_cast<std::size_t>(r);
  }
  close(s);
  answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return answer;
}

// Defines the engine procedure "serve(socket)" that answers one client.
inline void defineServeProcedure(host::Host& host, host::External& qhttp) {
  using host::Arg;
  using host::Value;
  host.defineProcedure("serve", [&qhttp](host::Host& h, const std::vector<Value>& args) {
    const double s = args.empty() ? -1 : args[0].asNumber();
    if (h.call(qhttp, "HTTPRead", {Arg::num(s), Arg::ref("msg")}).result.asNumber() >= 0) {
      h.defineList("reqh", {"hn", "hv"});
      h.defineList("reqc", {"cn", "cv"});
      h.call(qhttp, "HTTPParse", {Arg::ref("msg"), Arg::ref("reqh"), Arg::ref("method"), Arg::ref("version"),
                                  Arg::ref("url"), Arg::ref("reqc")});
      const std::string body = "hello " + h.variable("url")->asText();
      auto reply = h.defineList("reph", {"rn", "rv"});
      reply->lines.clear();
      reply->appendLine();
      *reply->cell(1, 1) = Value::text("Content-length");
      *reply->cell(2, 1) = Value::text(std::to_string(body.size()));
      h.call(qhttp, "HTTPHeader", {Arg::num(s), Arg::num(200), Arg::ref("reph")});
      h.call(qhttp, "HTTPSend", {Arg::num(s), Arg::text(body)});
    }
    h.call(qhttp, "HTTPClose", {Arg::num(s)});
  });
}

// Loads QHTTP (BENCH_QHTTP, set by the build) into the host and defines "serve"; null,
// with the reason printed, when it does not load.
inline host::External* loadServer(host::Host& host) {
  std::string error;
  host::External* qhttp = host.load(BENCH_QHTTP, &error);
  if (qhttp == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", BENCH_QHTTP, error.c_str());
    return nullptr;
  }
  defineServeProcedure(host, *qhttp);
  return qhttp;
}

// Runs HTTPServer with "serve" on the port until the child has ended (a break once it
// has); the child's wait status.
inline int serveUntilChildEnds(host::Host& host, host::External& qhttp, pid_t child, int port) {
  int status = 0;
  bool done = false;
  host.breakHook = [&] {
    if (!done && waitpid(child, &status, WNOHANG) == child) done = true;
    return done;
  };
  host.call(qhttp, "HTTPServer", {host::Arg::text("serve"), host::Arg::num(port)});
  if (!done) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  host.breakHook = nullptr;
  return status;
}

}  // namespace velun::bench
