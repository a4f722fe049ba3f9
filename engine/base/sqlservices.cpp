// Services of the SQL engine that the engine relies on; see sqlservices.h.
#include "engine/base/sqlservices.h"
#include "engine/base/sqlengineservices.h"

#include "engine/base/msgbox.h"

#include <system_error>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/locdata.h"
#include "engine/base/memory.h"
#include "engine/base/strutil.h"
#include "engine/base/stubs.h"

// ---------------------------------------------------------------------------------
// Start, stop and the boundary

namespace {
// Starts and stops the engine's global services and links the engine to the SQL layer above it
// through replaceable pointers. engineStart builds the shared objects and opens the channel, and
// engineStop takes them down again. Session queries go to the installed session services and fall
// back to a local record without them, while calculation and SQL-text calls need the installed
// engine object and raise an error otherwise. Row blocks are kept apart from these globals, in
// lists owned by each sqlTaskState.
ExtList* externals = nullptr;
}  // namespace

namespace {
engineChannel* channelOpener = nullptr;
// Cleared at the beginning of each engineStart and set only when the channel does not open.
errnum startError = 0;
}  // namespace

// Swaps the pointer only; no channel is opened or closed here. engineStop closes whichever channel
// is installed at that moment.
engineChannel* installEngineChannel(engineChannel* channel) noexcept {
  engineChannel* before = channelOpener;
  channelOpener = channel;
  return before;
}

errnum engineStartError() noexcept { return startError; }

void engineStart() {
  startError = 0;
  charsetLoadTables();
  initWordSeparators();
  initCharClasses();
  loadSeparators();
  // Created only when none is set, so a repeated start keeps the existing object; engineStop frees
  // whichever one is set by then.
  if (localisation() == nullptr) setLocalisation(memNew<LOCdata>());
  configRegistryMode() = true;
  dataFileUserSlots() = 451;
  if (externals == nullptr) externals = memNew<ExtList>();
  if (channelOpener != nullptr) {
    if (const errnum e = channelOpener->openChannel(); e != 0) {
      startError = e;
      (void)msgOk(e);
      // Leaves before the localisation data is loaded. The objects created above stay in place
      // until engineStop, and callers learn of the failure through engineStartError.
      return;
    }
  }
  // The engine goes on with the built-in texts when the localisation data cannot be
  // read, so the result is not a reason to stop.
  (void)localisation()->load();
}

void engineStop() noexcept {
  if (LOCdata* loc = localisation()) {
    loc->close();
    // The global pointer is cleared before the object is freed, so localisation() cannot hand out
    // a deleted object.
    setLocalisation(nullptr);
    memDelete(loc);
  }
  // Called whenever a channel is installed, also after openChannel returned an error, so a channel
  // has to accept closing in that state.
  if (channelOpener != nullptr) channelOpener->closeChannel();
  memDelete(externals);
  // The null makes the next engineStart build a new list.
  externals = nullptr;
}

ExtList* externalsList() noexcept { return externals; }

std::recursive_mutex& driverLock() noexcept {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  // Being recursive, it lets the thread that holds it lock again, with one unlock due for each
  // lock.
  static std::recursive_mutex lock;
  return lock;
}

// lock() can throw std::system_error, which must not leave a noexcept constructor or the program
// would terminate. The outcome is kept in locked_, so that the destructor unlocks only a lock that
// was really taken.
driverLockGuard::driverLockGuard() noexcept {
  try {
    driverLock().lock();
    locked_ = true;
  } catch (const std::system_error&) {
    locked_ = false;
  }
}

driverLockGuard::~driverLockGuard() {
  if (locked_) driverLock().unlock();
}

void* mainWindow = nullptr;

// ---------------------------------------------------------------------------------
// Connection state

tqappfile* connectionLibrary = nullptr;
std::uint32_t connectionAccessMask = 0;

namespace {
sqlEngineServices* installedEngine = nullptr;
}  // namespace

sqlEngineServices* installSqlEngineServices(sqlEngineServices* services) noexcept {
  sqlEngineServices* before = installedEngine;
  installedEngine = services;
  return before;
}

sqlEngineServices* installedSqlEngine() noexcept { return installedEngine; }

errnum openSessionClasses(dmfileref& file, sessionClasses& out) {
  if (installedEngine == nullptr) raiseLayerMissing("openSessionClasses");
  return installedEngine->openSessionClasses(file, out);
}

// ---------------------------------------------------------------------------------
// SQL session globals

namespace {

// The local record that answers when no session services are installed. It does not own its
// sessions: clearing the vector drops the pointers and frees nothing.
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

// The installed services release first, while the local record is still intact. The mode is left
// as it is; only init sets it back to the default.
void release() noexcept {
  if (installedSessions != nullptr) installedSessions->release();
  sessionGlobals& g = sessions();
  g.sessions.clear();
  g.current = nullptr;
  g.currentDam = nullptr;
}

// Read from the local record even when session services are installed, unlike the three queries
// that follow.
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

// ---------------------------------------------------------------------------------
// Per-task SQL state

sqlTaskState::sqlTaskState() = default;

sqlTaskState::~sqlTaskState() { clearAll(); }

// Turns a list type into its slot 0..2 in heads_, by its place in rowListTypes; -1 marks an
// unknown type, which callers must check before indexing.
int sqlTaskState::listIndex(int type) noexcept {
  for (int i = 0; i < 3; ++i)
    if (rowListTypes[i] == type) return i;
  return -1;
}

void sqlTaskState::clearAll() noexcept {
  for (int type : rowListTypes) clearList(type);
}

void sqlTaskState::clearList(int type) noexcept {
  const int i = listIndex(type);
  if (i < 0) return;
  sqlRowBlock* b = heads_[i];
  while (b != nullptr) {
    // The link is read before the block is freed, since it lies inside that block.
    sqlRowBlock* next = b->next;
    memFree(b);
    b = next;
  }
  heads_[i] = nullptr;
}

// Header and data share one allocation: a size of 100 takes sizeof(sqlRowBlock) + 100 bytes, and a
// size of 0 just the header. The block stays owned by this object and is freed by clearList, so
// callers must not free it or use it after that. An unknown type or a negative size gives null.
sqlRowBlock* sqlTaskState::appendBlock(int type, std::int32_t size) {
  const int i = listIndex(type);
  if (i < 0 || size < 0) return nullptr;
  auto* b = static_cast<sqlRowBlock*>(memAlloc(sizeof(sqlRowBlock) + static_cast<std::size_t>(size)));
  b->next = nullptr;
  b->size = size;
  // Walks the links themselves rather than the blocks, so an empty list needs no special case: the
  // new block then goes straight into heads_. Adding at the tail keeps the blocks in the order
  // they were appended.
  sqlRowBlock** link = &heads_[i];
  while (*link != nullptr) link = &(*link)->next;
  *link = b;
  return b;
}

// Null stands both for an empty list and for an unknown type.
sqlRowBlock* sqlTaskState::firstBlock(int type) const noexcept {
  const int i = listIndex(type);
  return i < 0 ? nullptr : heads_[i];
}

// ---------------------------------------------------------------------------------
// Calculation functions and SQL-text parameters (supplied by the SQL engine)

std::int16_t sqlSessionInfo(std::int16_t code, const frefscope& scope, fval& out) {
  if (installedEngine == nullptr) raiseLayerMissing("sqlSessionInfo");
  return installedEngine->sessionInfo(code, scope, out);
}

void serverFunction(const frefscope& scope, fval& value) {
  if (installedEngine == nullptr) raiseLayerMissing("serverFunction");
  installedEngine->server(scope, value);
}

errnum sqlScript::compile(const frefscope& scope, const std::uint8_t* text, std::int32_t start,
                          std::int32_t& end, const char* extraTerminators, std::int32_t& errorStart,
                          std::int32_t& errorEnd, std::vector<std::uint8_t>& out) {
  if (installedEngine == nullptr) raiseLayerMissing("sqlScript::compile");
  return installedEngine->compileScript(scope, text, start, end, extraTerminators, errorStart,
                                        errorEnd, out);
}

void sqlScript::columnNameList(bool measure, const frefscope& scope, const std::uint8_t* data,
                               std::int32_t start, std::int32_t& end, methodText& out) {
  if (installedEngine == nullptr) raiseLayerMissing("sqlScript::columnNameList");
  installedEngine->printScript(measure, scope, data, start, end, out);
}
