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

#include "bench/httpserver_bench.h"
#include "externals/host/host.h"
#include "externals/tests/loopback.h"

namespace {

using velun::bench::loopback;
using velun::bench::waitForServer;
using velun::host::Host;

// A connection that is opened and then says nothing (the connect is not waited for:
// beyond the listen backlog the kernel holds it back).
int idleConnection(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = loopback(port);
  (void)connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// One real request: the seconds from its connect to its answer, or -1 when no answer
// came within `limitSeconds`.
double timedRequest(int port, int limitSeconds) {
  const velun::bench::Answer answer = velun::bench::request(port, "/real", limitSeconds);
  return answer.bytes > 0 ? answer.seconds : -1;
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
  velun::host::External* qhttp = velun::bench::loadServer(host);
  if (qhttp == nullptr) return 1;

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
    const int status = velun::bench::serveUntilChildEnds(host, *qhttp, child, port);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  host.unload(qhttp);
  return failures == 0 ? 0 : 1;
}
