// The SQL engine's sessions as the engine sees them: how many there are, the current
// one and its data-access context, and the session mode. The driver installs the
// implementation when it is loaded (installSqlSessionServices).
#pragma once

#include <cstdint>

class sqlSession;
class sqlDamContext;

// The SQL engine's sessions. The driver installs its implementation when it is
// loaded (installSqlSessionServices); the functions of sqlSessions then answer
// through it. Without one, init and release only reset the globals of this file and
// the list stays empty.
class sqlSessionServices {
 public:
  // Clears the session globals (no sessions, none current or active).
  virtual void init() noexcept = 0;
  // Logs off and frees every session and the current data-access context.
  virtual void release() noexcept = 0;
  virtual int sessionCount() noexcept = 0;
  virtual sqlSession* current() noexcept = 0;
  virtual sqlDamContext* currentDam() noexcept = 0;

 protected:
  ~sqlSessionServices() = default;
};

// Installs the sessions' implementation (null: none) and answers the one before. The
// object stays the caller's and must outlive its installation.
sqlSessionServices* installSqlSessionServices(sqlSessionServices* services) noexcept;

namespace sqlSessions {

// Session mode after init.
inline constexpr std::int16_t defaultMode = 2;

// Resets the globals: mode 2, no sessions, no current session, no current DAM
// context. Called by the variable registry's constructor.
void init() noexcept;
// Logs off every open session and frees the session objects. Called first when the
// variable registry is cleared. (No session can be opened before the SQL engine
// exists, so today the list is always empty.)
void release() noexcept;

std::int16_t mode() noexcept;
int sessionCount() noexcept;
sqlSession* current() noexcept;
sqlDamContext* currentDam() noexcept;

}  // namespace sqlSessions
