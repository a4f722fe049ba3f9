// What the engine (values, storage, calculations) relies on of the SQL engine and ODBC
// interface: start and stop, the driver's lock, the connection state it reads, the SQL
// session globals, the per-task SQL state, and the calculation functions and SQL-text
// parameters that the SQL engine answers.
//
// This file declares those services for the engine and gives each the least
// implementation that is true today:
// - engineStart/engineStop run the start and stop steps of the layers that exist;
//   each later layer adds its own steps here in the documented order.
// - The lock, the connection words, the session globals and the per-task state are
//   complete.
// - The operations that need an SQL session or the SQL compiler (sqlSessionInfo,
//   serverFunction, sqlScript::compile, sqlScript::columnNameList,
//   openSessionClasses) answer through the SQL engine's object
//   (sqlengineservices.h), which the driver installs when it is loaded; while none is
//   installed they raise the missing-layer error (stubs.h) naming themselves: none of them
//   pretends to have done its work.
//
// The driver's lock: one recursive mutex for the whole driver. Every exported ODBC
// function holds it for the length of its work (driverLockGuard), so that the engine's
// current words, caches and tables are used by one request at a time; the engine takes
// no lock of its own. Recursive, because an entry point may reach another entry point
// of the same driver on the same thread (a driver manager calling back, a catalog
// function running a query).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"

class ExtList;
class tqappfile;
class tqappfileStd;
class dmfileref;
class fval;
class methodText;
struct frefscope;

// ---------------------------------------------------------------------------------
// Start, stop and the boundary

// Called once when the driver is loaded, before any connection. Steps, in order:
//   the conversion and case tables (charsetLoadTables; its result is not looked at),
//   the word-separator and identifier sets, the separators of texts 712 and 660, the
//   empty externals list.
// After the tables it makes the localisation object, puts the settings store in
// registry mode, sets the data file's user-slot number to 451 and reads the
// localisation data (falling back to the built-in texts). Later layers add the
// channel before the localisation data and the notation tables after it.
// engineStart installs no services of its own: the later layers' services
// (engineservices.h) are installed before it, so that the localisation data is read
// through the installed object factory (the store's: installStoreServices).
//
// The channel (the variable registry, engine/context) is opened after the user
// slot number and before the localisation data, through the engineChannel that the
// context layer installs (installContextServices); without one there is no channel.
// A channel that cannot be opened is shown with msgOk and ends the start; the error is
// recorded (engineStartError) so that every later entry point can answer with it.
void engineStart();
// Called once when the driver is unloaded: undoes engineStart (localisation data
// closed, channel closed, externals list freed).
void engineStop() noexcept;
// The error of the last engineStart (0: it succeeded, or no start yet).
errnum engineStartError() noexcept;

// How the start reaches the channel of the layer above.
class engineChannel {
 public:
  // Opens the channel: 0 or the error.
  virtual errnum openChannel() = 0;
  // Closes it (nothing when none is open). Never throws.
  virtual void closeChannel() noexcept = 0;

 protected:
  ~engineChannel() = default;
};
// Installs the channel's opener (null: none); answers the one installed before.
engineChannel* installEngineChannel(engineChannel* channel) noexcept;
// The externals list made by engineStart; null outside start..stop.
ExtList* externalsList() noexcept;

// The driver's lock.
std::recursive_mutex& driverLock() noexcept;

// Holds the driver's lock for its lifetime. An entry point whose wait fails
// (locked() false) answers SQL_ERROR at once, without a diagnostic and without a
// release.
class driverLockGuard {
 public:
  driverLockGuard() noexcept;
  ~driverLockGuard();
  driverLockGuard(const driverLockGuard&) = delete;
  driverLockGuard& operator=(const driverLockGuard&) = delete;
  bool locked() const noexcept { return locked_; }

 private:
  bool locked_ = false;
};

// The owner window of the driver's dialogs, set by the data-source setup and logon
// dialogs; null until one has run. Message boxes go to the sink (msgbox.h) and do not
// use it.
extern void* mainWindow;

// ---------------------------------------------------------------------------------
// Connection state read by the engine

// The library of the connection that the SQL engine has made current; null while
// none is.
extern tqappfile* connectionLibrary;
// Field access bits the current connection's user may see; 0 while none is current.
extern std::uint32_t connectionAccessMask;

// The container of a session's classes: a library with no library file of its own,
// and the number of the data file's classes registered as its groups (kinds 1 to
// classCount, in slot order). The library is the holder's; its groups must be removed
// (by the SQL engine that registered them) before it goes.
struct sessionClasses {
  std::unique_ptr<tqappfileStd> library;
  std::int32_t classCount = 0;
};

// After opening a data file for a session: creates the container library of the
// session's classes and registers the data file's file classes with the variable
// registry. 0 or the error (nothing then stays registered and out is empty).
[[nodiscard]] errnum openSessionClasses(dmfileref& file, sessionClasses& out);

// ---------------------------------------------------------------------------------
// SQL session globals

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

// ---------------------------------------------------------------------------------
// Per-task SQL state

// One block of result rows; `size` payload bytes follow the header.
struct sqlRowBlock {
  sqlRowBlock* next;
  std::int32_t size;
};

// The SQL state of one task context, owned by it (allocated with memNew).
class sqlTaskState {
 public:
  // Result-row lists, by type.
  static constexpr int rowListTypes[] = {1, 2, 4};

  sqlTaskState();
  ~sqlTaskState();
  sqlTaskState(const sqlTaskState&) = delete;
  sqlTaskState& operator=(const sqlTaskState&) = delete;

  // Frees the three lists of result-row blocks (types 1, 2 and 4, in that order).
  void clearAll() noexcept;
  // Frees one list; an unknown type does nothing.
  void clearList(int type) noexcept;
  // Appends a zeroed block of `size` payload bytes to the list of the type and returns
  // it; raises the out-of-memory error when it cannot be had. Precondition: the type
  // is one of rowListTypes and size >= 0.
  sqlRowBlock* appendBlock(int type, std::int32_t size);
  // The first block of a list; null when it is empty or the type unknown.
  sqlRowBlock* firstBlock(int type) const noexcept;

  shortstr text1{shortstr::maxCapacity};
  shortstr text2{shortstr::maxCapacity};
  std::int32_t counter1 = 0;
  std::int32_t counter2 = 0;
  std::uint32_t flags = 0;

 private:
  static int listIndex(int type) noexcept;
  sqlRowBlock* heads_[3] = {nullptr, nullptr, nullptr};
};

// ---------------------------------------------------------------------------------
// Calculation functions and SQL-text parameters answered by the SQL engine
// (through its installed object, sqlengineservices.h)

// SYS(130..139): an item of the current SQL session's information block. Result 0
// when the value was set, 1 for any other code.
std::int16_t sqlSessionInfo(std::int16_t code, const frefscope& scope, fval& out);

// SERVER(text): keywords of texts 8710-8713 ("PATH", "CONNECT", "FILE", "DAM").
void serverFunction(const frefscope& scope, fval& value);

// Parameters of command parameter kind 32: an SQL statement that holds engine items.
struct sqlScript {
  // Compiles text[start, end) into script chunks appended to out. With extra
  // terminators (null: none) the end becomes the first of them; on success end holds
  // where compiling stopped. 0, or an engine error number with the error's range
  // [errorStart, errorEnd) in the text.
  [[nodiscard]] static errnum compile(const frefscope& scope, const std::uint8_t* text,
                                      std::int32_t start, std::int32_t& end,
                                      const char* extraTerminators, std::int32_t& errorStart,
                                      std::int32_t& errorEnd, std::vector<std::uint8_t>& out);
  // Prints a compiled parameter data[start, end) back to text, chunk by chunk, into
  // out (or, with measure and out measuring, only advances out); end becomes where the
  // printing stopped.
  static void columnNameList(bool measure, const frefscope& scope, const std::uint8_t* data,
                             std::int32_t start, std::int32_t& end, methodText& out);
};
