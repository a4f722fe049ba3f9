// SQL sessions: the engine's named contexts for SQL work.
//
// Each ODBC connection owns one session (odbcconn.h), named "CHAN_" and a running
// number. A session owns a data-access context (sqlDamContext, also called
// damContext), which holds the open data file and its class list; the session holds
// the field references and values that SQL text and row transfers bind, a cached
// value, its settings and its work blocks.
//
// The engine keeps all sessions in one list (newest first, doubly linked) and works
// through three global pointers: the current session, the active session (the one
// whose context is in use; null between operations) and the current data-access
// context. The list owns its sessions; a session owns its context (destroyed when the
// session is closed or logged off).
//
// The session service (installed by the driver's load, sqlsessions.h) answers the
// engine's session questions through this file; the two calculation functions
// (sessionInformation, sessionServerFunction) reach the engine through the SQL
// engine's services (sqlengineservices.h).
//
// Not thread-safe: the driver's lock guards every global here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/diskfile.h"
#include "engine/base/errors.h"
#include "engine/base/fref.h"
#include "engine/base/fval.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlsessions.h"
#include "odbc/driver/datafilesource.h"

// Codes of sqlSession::logOn.
inline constexpr int sessionNameInvalid = -8728;  // empty or longer than 15 characters
inline constexpr int sessionNameBadChar = -8731;  // not an identifier starting at 'A'
inline constexpr int sessionNoContext = -3;       // the new session got no context
inline constexpr int sessionNameLimit = 15;

// Engine errors of the sessions.
inline constexpr errnum errSessionName = 8728;
inline constexpr errnum errSessionChars = 8731;
inline constexpr errnum errUserCancel = 8748;

// The data-access context.
class sqlDamContext {
 public:
  sqlDamContext();
  ~sqlDamContext();
  sqlDamContext(const sqlDamContext&) = delete;
  sqlDamContext& operator=(const sqlDamContext&) = delete;

  std::uint8_t serverFlag = 0;          // never set: no external data-access module
  std::uint8_t stateBytes[2] = {0, 1};
  std::int32_t position = 0;
  shortstr texts[3] = {shortstr(255), shortstr(255), shortstr(255)};
  const void* moduleInfo = nullptr;     // never set in this driver
  std::int16_t lastReturnCode = 0;      // the latest mapped return code
  shortstr shortName{15};
  std::uint8_t charset = csNative;      // the set of text exchanged through the context
  std::unique_ptr<dataFileSource> dataFile;  // the open data file (class list)
};
using damContext = sqlDamContext;

// An entry of a session's value table: a field reference and 8 bytes of state.
struct sessionValueEntry {
  fref ref;
  std::uint8_t state[8] = {};
};

// A value table: a count and 400 entries.
struct sessionValueTable {
  static constexpr int capacity = 400;
  std::int16_t count = 0;
  sessionValueEntry entries[capacity];
};

// An entry of the bind list: a field reference and a value.
struct sessionBindEntry {
  fref ref;
  std::int32_t value = 0;
};

// A block of memory for rows and values: more than 2048 bytes come from a growable
// block, smaller ones from memAlloc.
class workBlock {
 public:
  static constexpr std::int32_t largeThreshold = 2048;
  workBlock() = default;
  ~workBlock() { release(); }
  workBlock(const workBlock&) = delete;
  workBlock& operator=(const workBlock&) = delete;

  // Clears the block, then obtains size bytes; size becomes what was obtained (0 when
  // nothing could be had). Precondition: size >= 0.
  void allocate(std::int32_t& size);
  // The block's bytes; null when nothing is allocated.
  std::uint8_t* pointer() noexcept;
  void release() noexcept;

  bool large() const noexcept { return large_; }
  std::int32_t size() const noexcept { return size_; }

 private:
  memhandle block_;
  std::int32_t offset_ = 0;
  memPtr<std::uint8_t> small_;
  bool large_ = false;
  bool allocated_ = false;
  std::int32_t size_ = 0;
};

class rowBufferSet;

class sqlSession {
 public:
  sqlSession();
  ~sqlSession();
  sqlSession(const sqlSession&) = delete;
  sqlSession& operator=(const sqlSession&) = delete;

  // Logs on under a name (upper-cased): a session of that name becomes current, else a
  // new one is made, given a context and pushed on the list. 0 or one of the codes
  // above; on failure the session current before stays current.
  [[nodiscard]] static int logOn(const shortstr& name);
  // On: this session becomes the active one and its context the current context
  // (only while a session is current). Off (or no current session): none is.
  void setActive(bool on) noexcept;

  void resetState() noexcept;
  void closeOutput() noexcept;
  void clearBindList() noexcept;
  // Copies bind entry n (from 1) out; false when there is none.
  bool getBindEntry(int n, fref& out) const;
  // Clears a value table's entries (null: the session's own) and its count.
  void clearValueTable(sessionValueTable* table) noexcept;
  // Clears and frees the session's row buffer set, sets the option bytes to 1, clears
  // the bind list and frees the work blocks.
  void releaseRowBuffers() noexcept;
  void freeWorkBlocks() noexcept;
  // A new work block at the end of the chain, owned by the session.
  workBlock& addWorkBlock();

  // Character values go from the context's set into the engine's own set 1.
  void textToEngine(fval& value) const;
  // Text from set 1 into the context's set, through the session's scratch buffer;
  // the converted text and its length.
  const std::uint8_t* textFromEngine(const std::uint8_t* text, std::int32_t length,
                                     std::int32_t& outLength);

  shortstr name{sessionNameLimit, csAnsi};
  sqlSession* previous = nullptr;
  sqlSession* next = nullptr;
  sqlDamContext* context = nullptr;  // owned; destroyed by closeSession / logOff
  void* workPointer = nullptr;
  memPtr<sessionValueTable> valueTable;
  std::vector<sessionBindEntry> bindList;
  std::uint8_t busyFlags[2] = {0, 0};
  std::int32_t counters[2] = {0, 0};
  cachedfval cachedValue;
  diskfile output;
  std::uint8_t newFlag = 1;
  std::vector<fval> referenceArray;
  std::vector<std::unique_ptr<workBlock>> workBlocks;
  shortstr settingNames[3] = {shortstr(15), shortstr(15), shortstr(15)};
  std::uint8_t thousandsChar = 0;
  std::uint8_t decimalChar = 0;
  std::uint8_t optionBytes[3] = {1, 1, 1};
  memPtr<sessionValueTable> secondValueTable;
  std::unique_ptr<rowBufferSet> rowBuffers;  // the session's own row buffer set

 private:
  std::vector<std::uint8_t> scratch_;
};

namespace sqlSessions {

// The globals.
sqlSession* sessionList() noexcept;
sqlSession* currentSession() noexcept;
sqlSession* activeSession() noexcept;
sqlDamContext* currentDamContext() noexcept;
// Sets the current session, and with it the active session and context (the
// connection's makeCurrent).
void makeCurrent(sqlSession* session) noexcept;

// Logs off and frees every session with its context.
void logOff() noexcept;
// Unlinks a session from the list and destroys it with its context.
void closeSession(sqlSession* session) noexcept;
// Teardown: logOff, then whatever is still reachable, then the current context.
void releaseAll() noexcept;

// The service object the load installs (sqlsessions.h).
sqlSessionServices& service() noexcept;

}  // namespace sqlSessions

// Maps a data-access return code to an engine error number (see sqlsession.cpp); the
// context, when given, keeps the result as its last return code.
errnum mapDamReturnCode(sqlDamContext* context, std::int32_t code);

// SYS(130..139) and SERVER(keyword) (sqlengineservices.h).
std::int16_t sessionInformation(std::int16_t code, const frefscope& scope, fval& out);
void sessionServerFunction(const frefscope& scope, fval& value);
