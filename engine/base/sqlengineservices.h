// What the SQL engine answers for the engine layers beneath it: the session
// information of SYS(130..139), the calculation function SERVER, the compiler and
// printer of SQL-text parameters (command parameter kind 32), and the container of a
// session's classes.
//
// The SQL engine sits above the engine and the engine does not link it: the SQL
// engine derives from sqlEngineServices and installs its object when the driver is
// loaded (installSqlEngineServices), and takes it away again when the driver is
// unloaded. The engine's entry points (sqlSessionInfo, serverFunction,
// sqlScript::compile and sqlScript::columnNameList in sqlscript.h, openSessionClasses
// in connectionstate.h) answer through the installed object; while none is installed
// each of them raises the stub error (stubs.h) naming itself.
//
// Not thread-safe: the driver's lock guards the installation like every other global.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/connectionstate.h"

class dmfileref;
class fval;
class methodText;
struct frefscope;

class sqlEngineServices {
 public:
  // SYS(code) for code 130..139, read under the scope: 0 when `out` was set, 1 for any
  // other code (out then keeps only its character type).
  virtual std::int16_t sessionInfo(std::int16_t code, const frefscope& scope, fval& out) = 0;
  // SERVER(value): the value's keyword in, the answer out.
  virtual void server(const frefscope& scope, fval& value) = 0;
  // Compiles the SQL text text[start, end) into script chunks appended to out; with
  // stop characters (null: none) the end becomes the first of them and is written
  // back. 0, or the error with its range [errorStart, errorEnd) in the text.
  [[nodiscard]] virtual errnum compileScript(const frefscope& scope, const std::uint8_t* text,
                                             std::int32_t start, std::int32_t& end,
                                             const char* stops, std::int32_t& errorStart,
                                             std::int32_t& errorEnd,
                                             std::vector<std::uint8_t>& out) = 0;
  // Prints the script chunks of data[start, end) back to text into out, or, with
  // measure (out measuring), only advances out over them; end becomes the position
  // where the printing stopped.
  virtual void printScript(bool measure, const frefscope& scope, const std::uint8_t* data,
                           std::int32_t start, std::int32_t& end, methodText& out) = 0;
  // After a data file was opened for a session: the new container library of its
  // classes, with every file class registered as one of its groups. 0 or the error;
  // on an error nothing stays registered and out is empty.
  [[nodiscard]] virtual errnum openSessionClasses(dmfileref& file, sessionClasses& out) = 0;

 protected:
  ~sqlEngineServices() = default;
};

// Installs the SQL engine's object (null: none) and answers the one installed before.
// The object stays the caller's and must outlive its installation.
sqlEngineServices* installSqlEngineServices(sqlEngineServices* services) noexcept;
// The installed object; null while none is.
sqlEngineServices* installedSqlEngine() noexcept;

// Installs an object for the guard's life and puts back the one installed before.
class scopedSqlEngineServices {
 public:
  explicit scopedSqlEngineServices(sqlEngineServices* services) noexcept
      : previous_(installSqlEngineServices(services)) {}
  ~scopedSqlEngineServices() { (void)installSqlEngineServices(previous_); }
  scopedSqlEngineServices(const scopedSqlEngineServices&) = delete;
  scopedSqlEngineServices& operator=(const scopedSqlEngineServices&) = delete;

 private:
  sqlEngineServices* previous_;
};
