#include "externals/qtcp/reverselookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "externals/common/sockets.h"

namespace velun::qtcp {

namespace {

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::string name;
};

// Look-ups whose thread has not ended yet.
std::mutex runningMutex;
std::condition_variable runningDone;
int running = 0;

void runLookup(std::shared_ptr<Lookup> lookup, std::uint32_t address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
  char host[NI_MAXHOST] = {};
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
  {
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->error = rc == 0 ? 0 : ext::net::wsaFromAddrInfo(rc);
    if (rc == 0) lookup->name = host;
    lookup->finished = true;
  }
  lookup->done.notify_all();
  lookup.reset();
  {
    const std::lock_guard<std::mutex> lock(runningMutex);
    --running;
  }
  runningDone.notify_all();
}

}  // namespace

int reverseLookup(std::uint32_t address, int timeoutMs, std::string& name) {
  name.clear();
  auto lookup = std::make_shared<Lookup>();
  {
    const std::lock_guard<std::mutex> lock(runningMutex);
    ++running;
  }
  try {
    std::thread(runLookup, lookup, address).detach();
  } catch (const std::system_error&) {
    const std::lock_guard<std::mutex> lock(runningMutex);
    --running;
    return ext::net::kWsaNoBuffers;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; })) {
    return ext::net::kWsaTimedOut;
  }
  name = lookup->name;
  return lookup->error;
}

void waitForReverseLookups() {
  std::unique_lock<std::mutex> lock(runningMutex);
  runningDone.wait(lock, [] { return running == 0; });
}

}  // namespace velun::qtcp
