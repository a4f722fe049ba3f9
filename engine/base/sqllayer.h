// The SQL engine as one layer of the engine runtime (engine/calc/engineruntime.h): its
// sessions and its answers to the engine. The driver derives from it; a tool without
// the SQL engine builds its runtime with withoutSqlEngine, and the operations that need
// one then raise the missing-layer error (stubs.h).
#pragma once

class sqlSessionServices;
class sqlEngineServices;

class sqlLayer {
 public:
  virtual sqlSessionServices& sessions() noexcept = 0;
  virtual sqlEngineServices& engine() noexcept = 0;
  // Logs off and frees every session (the first step of the runtime's stop).
  virtual void releaseSessions() noexcept = 0;

 protected:
  ~sqlLayer() = default;
};

// Says that a runtime has no SQL engine.
struct withoutSqlEngine {};
