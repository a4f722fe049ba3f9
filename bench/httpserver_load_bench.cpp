// Empty answers of QHTTP's HTTPServer under many clients at once: QHTTP loaded into
// libvelunhost with an engine procedure that answers as a web application would
// (bench/httpserver_bench.h), and a child process whose CLIENTS threads send
// REQUESTS requests in all, each on a connection of its own, and count the answers
// that came back empty. A full listen queue drops a client's request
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

#include "bench/httpserver_bench.h"
#include "externals/host/host.h"
#include "externals/tests/loopback.h"

namespace {

using velun::bench::waitForServer;
using velun::host::Host;

using Clock = std::chrono::steady_clock;

// How long one request may wait for its answer.
constexpr int kRequestLimitSeconds = 120;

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
        const velun::bench::Answer answer = velun::bench::request(port, "/load", kRequestLimitSeconds);
        const std::lock_guard<std::mutex> lock(mutex);
        slowest = std::max(slowest, answer.seconds);
        if (answer.bytes > 0) {
          ++whole;
        } else if (answer.sent && answer.closed) {
          emptyAfter.push_back(answer.seconds);
        } else {
          ++failed;
        }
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
  velun::host::External* qhttp = velun::bench::loadServer(host);
  if (qhttp == nullptr) return 1;

  std::printf("HTTPServer, one client at a time, CLIENTS clients sending REQUESTS requests in all\n");
  std::printf("%8s %10s %10s %8s %8s %11s %11s\n", "CLIENTS", "REQUESTS", "answered", "failed", "empty", "slowest",
              "all took");
  const int port = velun::test::freeLoopbackPort();
  std::fflush(stdout);  // the child must not print the parent's buffer again
  const pid_t child = fork();
  if (child == 0) _exit(runClients(port, clients, requests));
  const int status = velun::bench::serveUntilChildEnds(host, *qhttp, child, port);
  host.unload(qhttp);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
