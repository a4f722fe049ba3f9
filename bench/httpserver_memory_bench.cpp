// The resident memory of HTTPServer over many requests: QHTTP loaded into
// libvelunhost, an engine procedure that answers each client as a web application
// would (HTTPRead, HTTPParse, HTTPHeader, HTTPSend, HTTPClose), and clients in a child
// process that make REQUESTS requests one after the other on CLIENTS connections at a
// time. The server's resident size (VmRSS of /proc/self/status) is printed every
// SAMPLE requests; growth that goes on with the number of requests is a leak.
//
//   httpserver_memory_bench [REQUESTS] [SAMPLE] [CLIENTS]    (defaults 200000 10000 4)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "externals/host/host.h"
#include "externals/tests/loopback.h"

namespace {

using velun::host::Arg;
using velun::host::Host;
using velun::host::Value;

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// One request: connect (trying again while the server is not yet listening), send,
// read to the close. True when an answer came.
bool oneRequest(int port, long n) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const std::string request = "GET /bench/page?n=" + std::to_string(n) + "&x=y HTTP/1.0\r\nHost: h\r\n\r\n";
    bool answered = send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::size_t got = 0;
    char buffer[4096];
    for (;;) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) break;
      const ssize_t r = recv(s, buffer, sizeof buffer, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    close(s);
    return answered && got > 0;
  }
  return false;
}

// The clients: `requests` in all, on `clients` connections at a time. Exits the process.
[[noreturn]] void runClients(int port, long requests, int clients) {
  std::atomic<long> next{0};
  std::atomic<long> failed{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (long n = next++; n < requests; n = next++) {
        if (!oneRequest(port, n)) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed > 0) std::fprintf(stderr, "%ld requests got no answer\n", failed.load());
  _exit(failed > 0 ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 200000;
  const long sample = argc > 2 ? std::atol(argv[2]) : 10000;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 4;
  if (requests <= 0 || sample <= 0 || clients <= 0) {
    std::fprintf(stderr, "usage: %s [REQUESTS] [SAMPLE] [CLIENTS]\n", argv[0]);
    return 2;
  }
  Host host;
  std::string error;
  velun::host::External* qhttp = host.load(BENCH_QHTTP, &error);
  if (qhttp == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", BENCH_QHTTP, error.c_str());
    return 1;
  }
  const int port = velun::test::freeLoopbackPort();

  long served = 0;
  std::vector<std::pair<long, long>> samples;
  host.defineProcedure("serve", [&](Host& h, const std::vector<Value>& args) {
    const double s = args.empty() ? -1 : args[0].asNumber();
    if (h.call(*qhttp, "HTTPRead", {Arg::num(s), Arg::ref("msg")}).result.asNumber() >= 0) {
      auto headers = h.defineList("reqh", {"hn", "hv"});
      auto fields = h.defineList("reqc", {"cn", "cv"});
      h.call(*qhttp, "HTTPParse", {Arg::ref("msg"), Arg::ref("reqh"), Arg::ref("method"), Arg::ref("version"),
                                   Arg::ref("url"), Arg::ref("reqc")});
      std::string body = "hello ";
      body += h.variable("url")->asText();
      for (const auto& line : fields->lines) body.append(" ").append(line[0].asText()).append("=").append(line[1].asText());
      auto reply = h.defineList("reph", {"rn", "rv"});
      reply->appendLine();
      *reply->cell(1, 1) = Value::text("Content-length");
      *reply->cell(2, 1) = Value::text(std::to_string(body.size()));
      h.call(*qhttp, "HTTPHeader", {Arg::num(s), Arg::num(200), Arg::ref("reph")});
      h.call(*qhttp, "HTTPSend", {Arg::num(s), Arg::text(body)});
    }
    h.call(*qhttp, "HTTPClose", {Arg::num(s)});
    if (++served % sample == 0) samples.emplace_back(served, residentKiB());
  });

  const pid_t child = fork();
  if (child == 0) runClients(port, requests, clients);
  int status = 0;
  bool clientsDone = false;
  host.breakHook = [&] {
    if (!clientsDone && waitpid(child, &status, WNOHANG) == child) clientsDone = true;
    return clientsDone;
  };
  const auto start = std::chrono::steady_clock::now();
  const long before = residentKiB();
  host.call(*qhttp, "HTTPServer", {Arg::text("serve"), Arg::num(port)});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!clientsDone) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }

  std::printf("HTTPServer, %ld requests on %d connections at a time, %.1f s (%.0f requests/s)\n", served, clients,
              seconds, static_cast<double>(served) / seconds);
  std::printf("%10s %12s\n", "requests", "VmRSS KiB");
  std::printf("%10d %12ld\n", 0, before);
  for (const auto& [n, kib] : samples) std::printf("%10ld %12ld\n", n, kib);
  if (samples.size() >= 3) {
    // From the second sample on, past the warm-up.
    const auto& first = samples[1];
    const auto& last = samples.back();
    std::printf("growth after %ld requests: %ld KiB over %ld requests (%.1f bytes a request)\n", first.first,
                last.second - first.second, last.first - first.first,
                1024.0 * static_cast<double>(last.second - first.second) /
                    static_cast<double>(last.first - first.first));
  }
  std::printf("message boxes recorded: %zu, procedure calls recorded: %zu\n", host.messageBoxes().size(),
              host.executions().size());
  host.unload(qhttp);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
