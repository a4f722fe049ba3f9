// The SQL engine's sessions as the engine sees them; see sqlsessions.h.
#include "engine/base/sqlsessions.h"

#include <vector>

namespace {

// Holds a local copy of the session globals and forwards to the installed services object when
// there is one. The session count, current session and current DAM context then come from that
// object, while the mode is read from the local copy in either case. init resets the local copy
// before it calls the object; release calls the object first and clears the copy afterwards.
struct sessionGlobals {
  std::int16_t mode = sqlSessions::defaultMode;
  std::vector<sqlSession*> sessions;  // never filled before the SQL engine exists
  sqlSession* current = nullptr;
  sqlDamContext* currentDam = nullptr;
};

sessionGlobals& sessions() {
  static sessionGlobals g;
  return g;
}

sqlSessionServices* installedSessions = nullptr;

}  // namespace

sqlSessionServices* installSqlSessionServices(sqlSessionServices* services) noexcept {
  sqlSessionServices* before = installedSessions;
  installedSessions = services;
  return before;
}

namespace sqlSessions {

void init() noexcept {
  sessionGlobals& g = sessions();
  g.mode = defaultMode;
  g.sessions.clear();
  g.current = nullptr;
  g.currentDam = nullptr;
  if (installedSessions != nullptr) installedSessions->init();
}

// Leaves the mode as it is; init is what puts it back to defaultMode.
void release() noexcept {
  if (installedSessions != nullptr) installedSessions->release();
  sessionGlobals& g = sessions();
  g.sessions.clear();
  g.current = nullptr;
  g.currentDam = nullptr;
}

std::int16_t mode() noexcept { return sessions().mode; }
int sessionCount() noexcept {
  if (installedSessions != nullptr) return installedSessions->sessionCount();
  return static_cast<int>(sessions().sessions.size());
}
sqlSession* current() noexcept {
  return installedSessions != nullptr ? installedSessions->current() : sessions().current;
}
sqlDamContext* currentDam() noexcept {
  return installedSessions != nullptr ? installedSessions->currentDam() : sessions().currentDam;
}

}  // namespace sqlSessions
