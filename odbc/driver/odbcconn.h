// The connection handle: joins an ODBC connection to one data file.
//
// A connection gathers the data-source name, the data file's path, the user name and
// the password (from the caller, else from the data source's values in the ODBC
// configuration), opens an SQL session under a fresh name ("CHAN_" and a running
// number, sqlsession.h), opens the data file in that session's data-access context
// and checks the user, which gives the connection its access mask.
//
// States: allocated (not connected, no session), connected (session, data file open),
// disconnected (data file closed, statements gone, the session still held until the
// next connect or the connection's end), destroyed (session closed).
//
// Text: the data-source name and the path are kept as the client gave them (the path
// is a file name); the user name and the password are kept in Windows ANSI, the
// engine's set. Values longer than their field (data-source name and path 255, user
// name and password 80 bytes) are refused, not cut.
//
// Prompting (SQLDriverConnect): the logon dialog (logondialog.h) asks for the user
// name, the password and the data file when the client allows it (SQL_DRIVER_PROMPT
// at once; COMPLETE and COMPLETE_REQUIRED when information is missing or wrong), gives
// a window, and the process runs a Qt application; Cancel answers SQL_NO_DATA.
// Anywhere else the connection is headless: missing information is "08001".
//
// The login table: a data file that holds the class ODBCUSERS (found among the file's
// classes, not through the catalog) requires a user whose password it checks. The
// table's records are read one by one and the upper-cased user name compared in the
// driver, so the user's text never becomes part of a statement. An unknown user, a
// wrong password and a row whose password or access mask is NULL are refused
// ("08001"); a table that cannot be read gives the logon error (503). A data file
// without the table admits any user with access mask 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "odbc/driver/odbchandle.h"

class odbcEnv;
class odbcStmt;
class odbcDesc;
class sqlSession;

// Field limits, in bytes.
inline constexpr std::size_t dsnLimit = 255;
inline constexpr std::size_t pathLimit = 255;
inline constexpr std::size_t userLimit = 80;
inline constexpr std::size_t passwordLimit = 80;

// The result of open and logon.
inline constexpr int openDone = 0;
inline constexpr int openMissing = 1;  // information missing or wrong; see openField

// Which field was missing or wrong.
enum class openField { none = 0, userName = 1, password = 2, dataFile = 3 };

// Access mask of a data file without a login table, and "everything".
inline constexpr std::int32_t accessNoLogin = 1;
inline constexpr std::int32_t accessAll = -1;

// The engine error of a logon that could not be checked.
inline constexpr errnum errLogonUnexpected = 503;

// The login table's class name.
inline constexpr char loginTableName[] = "ODBCUSERS";

// Results of the connection's core operations (the ODBC return codes).
enum class odbcResult : std::int16_t {
  success = 0,
  successWithInfo = 1,
  needData = 99,
  noData = 100,
  error = -1,
};

// Driver-completion values as the connection takes them.
enum class completion : std::uint16_t { noPrompt = 0, complete = 1, prompt = 2, completeRequired = 3 };

class odbcConn final : public odbcHandle {
 public:
  explicit odbcConn(odbcEnv& environment);
  ~odbcConn() override;

  odbcEnv& environment() const noexcept { return *environment_; }

  // ---- statements and descriptors ----
  odbcStmt* addStatement();
  void removeStatement(odbcStmt* stmt) noexcept;
  odbcDesc* addDescriptor();
  void removeDescriptor(odbcDesc* desc) noexcept;
  const std::vector<memPtr<odbcStmt>>& statements() const noexcept { return statements_; }
  const std::vector<memPtr<odbcDesc>>& descriptors() const noexcept { return descriptors_; }

  // ---- connecting ----
  // SQLConnect: the data-source name (client text), user name and password (client
  // text).
  odbcResult connectDsn(const std::string& dsn, const std::string& user,
                        const std::string& password);
  // SQLDriverConnect: the connection string (client text); output, when given, gets
  // the complete connection string.
  // window: the client's window (null: none given, or no prompting allowed).
  odbcResult driverConnect(const std::string& in, completion mode, void* window, std::string* output);
  // Gathers what is missing from the configuration, opens and logs on, prompting as
  // the mode and window allow. On success the output (when given) holds the
  // connection string; noData when the logon dialog was cancelled.
  odbcResult connect(const std::string& dsn, const std::string& path, const std::string& user,
                     const std::string& password, completion mode, void* window, std::string* output);
  // 0 (open and logged on), openMissing (field says which, openProblem the message),
  // or an engine error.
  int open(bool prompting, openField& field);
  // The login check: 0, openMissing (field: user name or password) or 503.
  int logon(bool prompting, openField& field);
  // The text id of the message the last open or logon had for its refusal (0: none).
  int openProblem() const noexcept { return openProblem_; }
  // The login table's row of the user (upper-cased).
  enum loginStatus { loginFound, loginUnknownUser, loginUnreadable };
  struct loginRow {
    loginStatus status = loginUnreadable;
    std::optional<std::string> password;  // stored (scrambled) form; nothing: NULL
    std::optional<std::int32_t> mask;     // nothing: NULL
  };
  loginRow findLoginRow(const std::string& upperUser);
  odbcResult disconnect();
  // Closes the session (its context and data file with it); then makeCurrent.
  void closeSession() noexcept;
  // Makes this connection's session, context, access mask and class library the
  // engine's current ones.
  void makeCurrent() noexcept;

  bool connected() const noexcept { return (flags & flagConnected) != 0; }

  // ---- attributes and information (connattr.cpp, getinfo.cpp) ----
  odbcResult setAttribute(std::int32_t attribute, std::intptr_t value);
  // Writes the attribute through value; false is never answered for a null value: the
  // caller checks it.
  odbcResult getAttribute(std::int32_t attribute, void* value);

  // ---- ODBC text ----
  // The connection's rewriting of ODBC text (Windows ANSI, length in bytes, NUL an
  // ordinary character) into the engine's SQL text (odbc/sql/odbctext.h): parameter
  // markers become "[][]" and are counted into markerCount; scanEscapes unwraps the
  // escape clauses; keepAt keeps "@" and characters above 127 as they are (the form
  // SQLNativeSql returns). Statement preparation uses keepAt off.
  void rewriteOdbcText(std::string_view text, std::string& output, std::int32_t& markerCount,
                       bool scanEscapes, bool keepAt) const;

  // ---- fields ----
  std::string dsn;       // client text
  std::string path;      // client text (a file name)
  std::string user;      // Windows ANSI
  std::string password;  // Windows ANSI
  sqlSession* session = nullptr;  // the session list's; closed by closeSession
  std::uint32_t connectionTimeout = 0;
  std::uint32_t loginTimeout = 0;
  std::intptr_t quietModeWindow = 0;
  std::int32_t accessMask = 0;
  std::uint8_t metadataId = 0;
  static constexpr std::uint8_t flagConnected = 1;
  std::uint8_t flags = 0;

 private:
  // Notes the refusal's message; shows it in the engine's message box when prompting.
  void noteRefusal(bool prompting, int textId);
  // The logon dialog for this connection: connected, cancelled, failed or not shown.
  odbcResult logonDialog(void* window, completion mode, bool& shown);

  odbcEnv* environment_;
  int openProblem_ = 0;
  std::vector<memPtr<odbcStmt>> statements_;   // newest first
  std::vector<memPtr<odbcDesc>> descriptors_;  // newest first
};

// The session-name counter: the number the next open will use.
std::int32_t nextSessionNumber() noexcept;

// A user name of letters, digits, "_" and characters 128 and above (Windows ANSI).
bool isValidUserName(std::string_view name) noexcept;
