#include "externals/qtcp/reverselookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The threads of look-ups started here and not yet joined. A thread is joined
// (not detached), so that unloading the plug-in waits until every thread has left
// the plug-in's code, not merely until it has handed over its answer.
struct Running {
  std::thread thread;
  std::shared_ptr<Lookup> lookup;
};
std::mutex runningMutex;
std::vector<Running> running;

void runLookup(const std::shared_ptr<Lookup>& lookup, std::uint32_t address) {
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
}

bool finished(Lookup& lookup) {
  const std::lock_guard<std::mutex> lock(lookup.mutex);
  return lookup.finished;
}

// Joins the threads whose look-up has answered (they are about to end).
// Precondition: runningMutex is held.
void joinFinished() {
  for (auto it = running.begin(); it != running.end();) {
    if (finished(*it->lookup)) {
      it->thread.join();
      it = running.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

int reverseLookup(std::uint32_t address, int timeoutMs, std::string& name) {
  name.clear();
  auto lookup = std::make_shared<Lookup>();
  {
    const std::lock_guard<std::mutex> lock(runningMutex);
    joinFinished();
    try {
      running.reserve(running.size() + 1);  // so that adding the started thread cannot throw
      running.push_back(Running{std::thread(runLookup, lookup, address), lookup});
    } catch (const std::system_error&) {
      return ext::net::kWsaNoBuffers;
    } catch (const std::bad_alloc&) {
      return ext::net::kWsaNoBuffers;
    }
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; })) {
    return ext::net::kWsaTimedOut;
  }
  name = lookup->name;
  return lookup->error;
}

void waitForReverseLookups() {
  const std::lock_guard<std::mutex> lock(runningMutex);
  for (auto& r : running) r.thread.join();
  running.clear();
}

}  // namespace velun::qtcp
