// The environment handle.
//
// All live environments form one process-wide list (newest first) that owns them. An
// environment is found by pointer identity in that list (find), never by reading the
// address it is given; each find counts one use, and the ODBC version can be set only
// by the first call after the allocation that names the environment.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/memory.h"
#include "odbc/driver/odbchandle.h"

class odbcConn;

// ODBC versions the environment takes; 3.80 is taken as 3.
inline constexpr std::int32_t odbcVersion2 = 2;
inline constexpr std::int32_t odbcVersion3 = 3;
inline constexpr std::int32_t odbcVersion380 = 380;

class odbcEnv final : public odbcHandle {
 public:
  odbcEnv();
  ~odbcEnv() override;

  // A new environment at the front of the list.
  static odbcEnv* create();
  // The environment at this address, counting one use; null when it is none.
  static odbcEnv* find(const void* address) noexcept;
  // The same without counting (for tests and the list's own use).
  static bool isLive(const void* address) noexcept;
  // Destroys an environment of the list (its connections with it).
  static void destroy(odbcEnv* env) noexcept;
  static std::size_t liveCount() noexcept;

  // A new connection at the front of the environment's list.
  odbcConn* addConnection();
  // Destroys one of its connections; nothing when it is not one of them.
  void removeConnection(odbcConn* conn) noexcept;
  bool hasConnections() const noexcept { return !connections_.empty(); }

  std::int32_t useCount = 0;
  std::int32_t odbcVersion = 0;  // 0 until set

 private:
  std::vector<memPtr<odbcConn>> connections_;  // newest first
};
