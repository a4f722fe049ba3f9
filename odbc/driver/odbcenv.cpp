// The environment handle; see odbcenv.h.
#include "odbc/driver/odbcenv.h"

#include <algorithm>

#include "odbc/driver/odbcconn.h"

namespace {

// The live environments, newest first. Never destroyed: environments still open when
// the driver is unloaded are not freed.
std::vector<memPtr<odbcEnv>>& environments() {
  // Built on first use and held by a pointer that is not deleted, so no static destructor runs
  // over the environments at exit.
  static auto* list = new std::vector<memPtr<odbcEnv>>();
  return *list;
}

}  // namespace

odbcEnv::odbcEnv() : odbcHandle(handleKind::environment) {}

// Connections are removed from the front, newest first, in the destructor's body, while the
// environment's members still exist for them to reach through environment().
odbcEnv::~odbcEnv() {
  // Each connection goes (statements, descriptors and session with it).
  while (!connections_.empty()) connections_.erase(connections_.begin());
}

odbcEnv* odbcEnv::create() {
  auto& list = environments();
  list.insert(list.begin(), memMake<odbcEnv>());
  return list.front().get();
}

odbcEnv* odbcEnv::find(const void* address) noexcept {
  if (address == nullptr) return nullptr;
  for (auto& e : environments()) {
    if (e.get() == address) {
      // Counted before the caller acts, so the first call that names a new environment sees 1. Use
      // isLive where a lookup must not count.
      ++e->useCount;
      return e.get();
    }
  }
  return nullptr;
}

bool odbcEnv::isLive(const void* address) noexcept {
  if (address == nullptr) return false;
  const auto& list = environments();
  return std::any_of(list.begin(), list.end(), [&](const memPtr<odbcEnv>& e) { return e.get() == address; });
}

void odbcEnv::destroy(odbcEnv* env) noexcept {
  auto& list = environments();
  auto it = std::find_if(list.begin(), list.end(), [&](const memPtr<odbcEnv>& e) { return e.get() == env; });
  // An address that is not in the list is ignored; otherwise erasing the owner runs the destructor
  // above.
  if (it != list.end()) list.erase(it);
}

std::size_t odbcEnv::liveCount() noexcept { return environments().size(); }

odbcConn* odbcEnv::addConnection() {
  // The connection keeps a pointer to this environment, which owns it and so outlives it.
  connections_.insert(connections_.begin(), memMake<odbcConn>(*this));
  return connections_.front().get();
}

void odbcEnv::removeConnection(odbcConn* conn) noexcept {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const memPtr<odbcConn>& c) { return c.get() == conn; });
  if (it != connections_.end()) connections_.erase(it);
}
