// Connection and logon; see odbcconn.h.
#include "odbc/driver/odbcconn.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <odbcinst.h>

#include "engine/base/fval.h"
#include "engine/base/msgbox.h"
#include "engine/base/connectionstate.h"
#include "engine/base/sqlsessions.h"
#include "odbc/driver/clienttext.h"
#include "odbc/driver/connstring.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/logondialog.h"
#include "odbc/driver/odbcenv.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/passwordscrambler.h"
#include "odbc/driver/sqlstatement.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/sql/odbctext.h"

namespace {

// Number for the next session's name, shared by all connections of the process. open uses it up
// even when the logon then fails, so names are not repeated by a retry.
std::int32_t sessionCounter = 0;

// Buffer for one value read from the ODBC configuration.
constexpr int profileValueBytes = 256;

std::string textOf(const shortstr& s) { return std::string(s.view()); }

// A value of the data source in the ODBC configuration, blanks trimmed at both ends.
std::string dataSourceValue(const std::string& dsn, const shortstr& key) {
  char buffer[profileValueBytes] = {};
  const std::string keyText = textOf(key);
  const std::string fileName = textOf(texts().odbcIniName);
  (void)SQLGetPrivateProfileString(dsn.c_str(), keyText.c_str(), "", buffer, profileValueBytes,
                                   fileName.c_str());
  // Makes sure the text ends inside the buffer before it is read as a C string.
  buffer[profileValueBytes - 1] = '\0';
  std::string value(buffer);
  const std::size_t first = value.find_first_not_of(' ');
  // An empty or all-blank value ends here; substr with npos as its start would throw.
  if (first == std::string::npos) return {};
  const std::size_t last = value.find_last_not_of(' ');
  // For "  a b " first is 2 and last is 4, so three characters remain: "a b", with the inner blank
  // kept.
  return value.substr(first, last - first + 1);
}

// Lengths are counted in bytes and a value exactly at its limit still fits. The user name and
// password are measured in the engine's set, after conversion.
bool fits(const std::string& dsn, const std::string& path, const std::string& user,
          const std::string& password) {
  return dsn.size() <= dsnLimit && path.size() <= pathLimit && user.size() <= userLimit &&
         password.size() <= passwordLimit;
}

}  // namespace

// Only reads the number; open is what advances it.
std::int32_t nextSessionNumber() noexcept { return sessionCounter; }

namespace {

// Upper case in the engine's Windows ANSI set: ASCII and the Latin-1 letters.
char upperAnsi(char c) noexcept {
  // Through unsigned char, because a signed char would make letters from 0xE0 up negative and they
  // would never match. 0xE9 becomes 0xC9. 0xF7 is the division sign, and 0xFF is left alone
  // because its capital does not lie 32 below it.
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) return static_cast<char>(b - 32);
  return c;
}

bool sameCaseless(std::string_view a, std::string_view b) noexcept {
  // The loop indexes both texts by the length of a, so different lengths must be ruled out first.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAnsi(a[i]) != upperAnsi(b[i])) return false;
  return true;
}

// A value's text in the engine's set; nothing for NULL.
std::optional<std::string> ansiText(fval& value) {
  // NULL and an empty text are kept apart: logon refuses a NULL password outright but compares an
  // empty one.
  if (value.isNull()) return std::nullopt;
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  value.getChars(csAnsi, data, length);
  if (data == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

}  // namespace

// An empty name passes, since all_of holds for no characters; logon tests for that case before
// calling. Bytes from 128 up are accepted as letters of the ANSI set, while blanks and punctuation
// other than the underscore are not.
bool isValidUserName(std::string_view name) noexcept {
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c >= 128;
  });
}

odbcConn::odbcConn(odbcEnv& environment)
    : odbcHandle(handleKind::connection), environment_(&environment) {}

// Statements and descriptors hold on to this connection, so they are destroyed while it and its
// session still exist; the session is closed last.
odbcConn::~odbcConn() {
  statements_.clear();
  descriptors_.clear();
  closeSession();
}

// The connection owns the new statement, newest first. The pointer returned is valid until
// removeStatement, disconnect or the destructor.
odbcStmt* odbcConn::addStatement() {
  statements_.insert(statements_.begin(), memMake<odbcStmt>(*this));
  return statements_.front().get();
}

// Erasing the entry destroys the statement. A pointer that is not in the list is ignored.
void odbcConn::removeStatement(odbcStmt* stmt) noexcept {
  auto it = std::find_if(statements_.begin(), statements_.end(),
                         [&](const memPtr<odbcStmt>& s) { return s.get() == stmt; });
  if (it != statements_.end()) statements_.erase(it);
}

// The null owner marks a descriptor the client allocated itself, the kind freeDescriptor agrees to
// free.
odbcDesc* odbcConn::addDescriptor() {
  descriptors_.insert(descriptors_.begin(), memMake<odbcDesc>(*this, nullptr, descRole::application));
  return descriptors_.front().get();
}

void odbcConn::removeDescriptor(odbcDesc* desc) noexcept {
  auto it = std::find_if(descriptors_.begin(), descriptors_.end(),
                         [&](const memPtr<odbcDesc>& d) { return d.get() == desc; });
  if (it != descriptors_.end()) descriptors_.erase(it);
}

void odbcConn::rewriteOdbcText(std::string_view text, std::string& output,
                               std::int32_t& markerCount, bool scanEscapes, bool keepAt) const {
  odbcRewrite r = odbcTextRewriter(scanEscapes, keepAt).rewriteOdbcText(text);
  output = std::move(r.text);
  markerCount = r.markerCount;
}

// The path is passed empty on purpose: connect then reads it from the data source. Without a
// window there is no dialog, so missing information ends in an error.
odbcResult odbcConn::connectDsn(const std::string& dsnIn, const std::string& userIn,
                                const std::string& passwordIn) {
  if (connected()) {
    postDiag("08002", drivertext::alreadyConnected);
    return odbcResult::error;
  }
  if (dsnIn.empty()) {
    postDiag("08001", drivertext::connectInfoInsufficient);
    return odbcResult::error;
  }
  return connect(dsnIn, std::string(), userIn, passwordIn, completion::noPrompt, nullptr, nullptr);
}

odbcResult odbcConn::driverConnect(const std::string& in, completion mode, void* window, std::string* output) {
  if (connected()) {
    postDiag("08002", drivertext::alreadyConnected);
    return odbcResult::error;
  }
  const driverTexts& t = texts();
  const std::vector<keyValue> pairs = parseKeyValueList(in, true);
  // The driver's own key is looked up first and the standard one, such as UID, only when that is
  // absent. A key found in neither form gives an empty text, which connect may fill from the data
  // source.
  auto value = [&](const shortstr& key, const char* standard) {
    if (auto v = lookupKeyValue(pairs, key.view())) return *v;
    if (standard != nullptr) {
      if (auto v = lookupKeyValue(pairs, standard)) return *v;
    }
    return std::string();
  };
  return connect(value(t.keyDsn, nullptr), value(t.keyDataFilePath, nullptr),
                 value(t.keyUsername, "UID"), value(t.keyPassword, "PWD"), mode, window, output);
}

// Keeps the reason of a refusal for openProblem, from which the logon dialog takes its message.
// The message box appears only when prompting is true.
void odbcConn::noteRefusal(bool prompting, int textId) {
  openProblem_ = textId;
  if (prompting) (void)msgOk(textId, true);
}

namespace {

// OK in the logon dialog: the entered values become the connection's, then open and
// logon.
class connectionLogon final : public logonAttempt {
 public:
  explicit connectionLogon(odbcConn& conn) : conn_(conn) {}
  result attempt(const std::string& user, const std::string& password, const std::string& path) override {
    // The entered values replace the connection's even if the attempt fails; the next OK
    // overwrites them again.
    conn_.user = clientToAnsi(user);
    conn_.password = clientToAnsi(password);
    conn_.path = path;
    // connect checked the lengths before the dialog opened, so a path entered in it has to be
    // checked here.
    if (conn_.path.size() > pathLimit) return result{openMissing, drivertext::specifyDataFile, logonControl::selectFile};
    openField field = openField::none;
    const int r = conn_.open(false, field);
    // The user name is the default focus, which covers both a refused user name and a result that
    // names no field.
    logonControl focus = logonControl::user;
    if (field == openField::password) focus = logonControl::password;
    if (field == openField::dataFile) focus = logonControl::selectFile;
    return result{r, conn_.openProblem(), focus};
  }

 private:
  odbcConn& conn_;
};

}  // namespace

// Runs the dialog with the connection's values converted back to client text. shown tells connect
// whether the result means anything: when it is false nothing was posted and connect decides how
// to go on.
odbcResult odbcConn::logonDialog(void* window, completion mode, bool& shown) {
  logonForm form;
  form.user = ansiToClient(user);
  // A leading '~' marks a scrambled password. The mark is cut off and the rest unscrambled,
  // because the form takes the password in clear.
  form.password = !password.empty() && password.front() == '~'
                      ? ansiToClient(unscramblePassword(std::string_view(password).substr(1)))
                      : ansiToClient(password);
  form.path = path;
  form.required = mode == completion::completeRequired;
  connectionLogon attempt(*this);
  const logonEnd end = logonDialogWindow().run(window, form, attempt);
  shown = end.outcome != logonOutcome::notShown;
  switch (end.outcome) {
    case logonOutcome::connected: return odbcResult::success;
    // Cancel is not an error, so no diagnostic is posted.
    case logonOutcome::cancelled: return odbcResult::noData;
    case logonOutcome::failed: postDiag("08001", drivertext::connectInternalError, end.error); return odbcResult::error;
    case logonOutcome::notShown: break;
  }
  return odbcResult::error;
}

// Gathers the values, opens the data file with or without the dialog, and turns the outcome into a
// diagnostic. The returned string gets its driver and data-source part first and the rest only on
// success, so after an error it is incomplete.
odbcResult odbcConn::connect(const std::string& dsnIn, const std::string& pathIn,
                             const std::string& userIn, const std::string& passwordIn,
                             completion mode, void* window, std::string* output) {
  const driverTexts& t = texts();
  dsn = dsnIn;
  if (output != nullptr) {
    *output = textOf(t.keyDriver) + "=" + ansiToClient(textOf(t.driverName)) + ";";
    if (!dsn.empty()) *output += textOf(t.keyDsn) + "=" + dsn + ";";
  }
  (void)SQLSetConfigMode(ODBC_BOTH_DSN);
  std::string clientUser = userIn;
  std::string clientPassword = passwordIn;
  path = pathIn;
  // Values given by the caller win; the data source fills only those left empty. With a DSN and a
  // user name given, just the path and the password are read from the configuration.
  if (!dsn.empty() && path.empty()) path = dataSourceValue(dsn, t.keyDataFilePath);
  if (!dsn.empty() && clientUser.empty()) clientUser = dataSourceValue(dsn, t.keyUsername);
  if (!dsn.empty() && clientPassword.empty())
    clientPassword = dataSourceValue(dsn, t.keyPassword);
  user = clientToAnsi(clientUser);
  password = clientToAnsi(clientPassword);
  // Checked after the data source has been read, since a configured value can be too long as well.
  if (!fits(dsn, path, user, password)) {
    postDiag("08001", drivertext::connectInfoInsufficient);
    return odbcResult::error;
  }

  // The dialog only where the client allows prompting and gives a window; PROMPT
  // shows it at once, the completing modes when something is missing or wrong.
  const bool mayPrompt = mode != completion::noPrompt && window != nullptr;
  openField field = openField::none;
  // PROMPT counts as missing information without trying to open, which leads straight to the
  // dialog. The other modes try first with what they have.
  int r = mayPrompt && mode == completion::prompt ? openMissing : open(false, field);
  // Only missing or wrong logon information brings up the dialog; an engine error, such as a file
  // that cannot be opened, goes past it to the diagnostics below.
  if (r == openMissing && mayPrompt) {
    bool shown = false;
    const odbcResult d = logonDialog(window, mode, shown);
    // Cancel or a failure is passed on as it is; for a failure logonDialog has already posted the
    // diagnostic.
    if (shown && d != odbcResult::success) return d;
    if (shown) {
      // The attempt made by OK has already opened the file and logged on. Calling open again would
      // close that session.
      r = openDone;
    } else if (mode == completion::prompt) {
      r = open(false, field);  // headless after all
    }
  }
  if (r == openMissing) {
    postDiag("08001", drivertext::connectInfoInsufficient);
    return odbcResult::error;
  }
  if (r != openDone) {
    postDiag("08001", drivertext::connectInternalError, r);
    return odbcResult::error;
  }
  if (output != nullptr) {
    // The scrambled form of a password belongs to the data-source setup; a password
    // in clear is never written into the returned string.
    const std::string storedPassword =
        !password.empty() && password.front() == '~' ? ansiToClient(password) : std::string();
    *output += textOf(t.keyDataFilePath) + "=" + path + ";" + textOf(t.keyUsername) + "=" +
               ansiToClient(user) + ";" + textOf(t.keyPassword) + "=" + storedPassword + ";";
  }
  return odbcResult::success;
}

// Starts a session, opens the data file in it and logs on. Answers openDone, openMissing with the
// field at fault, or an engine error code; the connected flag is set only after all three steps.
int odbcConn::open(bool prompting, openField& field) {
  field = openField::none;
  openProblem_ = 0;
  if (path.empty()) {
    noteRefusal(prompting, drivertext::specifyDataFile);
    field = openField::dataFile;
    return openMissing;
  }
  // A session can be left over from a disconnect or a failed file open, neither of which closes
  // it.
  closeSession();
  shortstr name(sessionNameLimit, csAnsi);
  // The first session of the process is named CHAN_0, the next CHAN_1.
  name.assignCString(("CHAN_" + std::to_string(sessionCounter)).c_str(), csAnsi);
  ++sessionCounter;

  // The session current at this moment is marked active for the logon, and the mark is taken back
  // if the logon fails.
  if (sqlSession* current = sqlSessions::currentSession()) current->setActive(true);
  if (const int e = sqlSession::logOn(name); e != 0) {
    if (sqlSession* current = sqlSessions::currentSession()) current->setActive(false);
    return e;
  }
  // A successful logOn leaves the new session as the current one, which is where the connection
  // picks it up.
  session = sqlSessions::currentSession();
  if (session == nullptr || session->context == nullptr || !session->context->dataFile) {
    return errUnexpected.code;
  }
  if (const errnum e = session->context->dataFile->open(path); e != 0) {
    session->setActive(false);
    return e.code;
  }
  session->setActive(false);
  const int r = logon(prompting, field);
  if (r == openDone) {
    flags = static_cast<std::uint8_t>(flags | flagConnected);
    return openDone;
  }
  // The failed session is made current before its file is closed, and the file is closed before
  // the session that holds it.
  makeCurrent();
  if (session != nullptr && session->context != nullptr) session->context->dataFile->close();
  closeSession();
  return r;
}

// Decides who may use the opened file and with which access mask. Refusals the user can correct
// answer openMissing and name the field, so the dialog can ask again; everything else is an engine
// error.
int odbcConn::logon(bool prompting, openField& field) {
  // Full access while the login table is read, since makeCurrent passes this mask on. It is
  // replaced below once the outcome is known.
  accessMask = accessAll;
  std::vector<std::string> classes;
  if (session == nullptr || session->context == nullptr) return errLogonUnexpected.code;
  if (const errnum e = session->context->dataFile->classNames(classes); e != 0) {
    noteRefusal(prompting, drivertext::logonUnexpected);
    return errLogonUnexpected.code;
  }
  // Only the class name is folded, so loginTableName must be in upper case. The sizes are compared
  // first because std::equal reads as many characters of the constant as the class name has.
  const bool hasLoginTable = std::any_of(classes.begin(), classes.end(), [](const std::string& c) {
    return c.size() == std::strlen(loginTableName) &&
           std::equal(c.begin(), c.end(), loginTableName, [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b;
           });
  });
  // A file without a login table admits everyone: the user name and password are not looked at and
  // may be empty.
  if (!hasLoginTable) {
    accessMask = accessNoLogin;
    return openDone;
  }
  if (user.empty()) {
    noteRefusal(prompting, drivertext::enterUserName);
    field = openField::userName;
    return openMissing;
  }
  if (!isValidUserName(user)) {
    noteRefusal(prompting, drivertext::badUserNameChars);
    field = openField::userName;
    return openMissing;
  }
  // The user's row: the login table read record by record and the name compared here;
  // the user's text never becomes part of a statement.
  for (char& c : user) c = upperAnsi(c);
  // Makes this session's library and the full mask current before the table is read.
  makeCurrent();
  const loginRow row = findLoginRow(user);
  if (row.status != loginFound) {
    noteRefusal(prompting, row.status == loginUnknownUser ? drivertext::unknownUserName
                                                                  : drivertext::logonUnexpected);
    // An unreadable table is an engine error, as another user name would not help; an unknown name
    // may be entered again.
    if (row.status != loginUnknownUser) return errLogonUnexpected.code;
    field = openField::userName;
    return openMissing;
  }
  // A NULL password or access mask admits nobody.
  if (!row.password || !row.mask) {
    noteRefusal(prompting, drivertext::invalidPassword);
    field = openField::password;
    return openMissing;
  }
  // The given password is unscrambled only when it carries the '~' mark; the stored one always is
  // and has no mark to strip.
  const std::string given = !password.empty() && password.front() == '~'
                                ? unscramblePassword(std::string_view(password).substr(1))
                                : password;
  const std::string stored = unscramblePassword(*row.password);
  // Upper and lower case count as equal, accented letters included: "Secret" matches "SECRET".
  if (!sameCaseless(given, stored)) {
    noteRefusal(prompting, drivertext::invalidPassword);
    field = openField::password;
    return openMissing;
  }
  accessMask = *row.mask;
  return openDone;
}

// Reads the login table from the start until the name matches; upperUser must already be in upper
// case. The first match wins and later rows of the same name are not read.
odbcConn::loginRow odbcConn::findLoginRow(const std::string& upperUser) {
  loginRow out;
  // Set in advance so that every early return reports an unreadable table; only a match or a
  // complete pass changes it.
  out.status = loginUnreadable;
  tqappfile* library = session != nullptr && session->context != nullptr &&
                               session->context->dataFile
                           ? session->context->dataFile->library()
                           : nullptr;
  std::unique_ptr<sqlStatement> users;
  if (sqlStatement::prepareLoginRead(library, users) != 0) return out;
  for (;;) {
    const errnum e = users->fetch();
    // The end of the table is also a non-zero result, so it must be tested before the general
    // error.
    if (e == fetchNoMore) break;
    if (e != 0) return out;
    fval name;
    users->value(1, name);
    std::optional<std::string> text = ansiText(name);
    // A row whose name is NULL can match nobody.
    if (!text) continue;
    for (char& c : *text) c = upperAnsi(c);
    if (*text != upperUser) continue;
    fval pass;
    users->value(2, pass);
    out.password = ansiText(pass);
    fval mask;
    users->value(3, mask);
    if (!mask.isNull()) {
      bool ok = false;
      const std::int32_t m = mask.toInteger(ok);
      // A mask that is NULL or does not convert to an integer stays unset, and logon then refuses
      // the user.
      if (ok) out.mask = m;
    }
    out.status = loginFound;
    return out;
  }
  out.status = loginUnknownUser;
  return out;
}

// Closes the data file and drops the statements and descriptors, but keeps the session; the next
// open or the destructor closes it.
odbcResult odbcConn::disconnect() {
  if (!connected()) {
    postDiag("08003", drivertext::nothingToDisconnect);
    return odbcResult::error;
  }
  // Another connection's session may be current, so this one is selected before its file is
  // closed.
  makeCurrent();
  if (session != nullptr && session->context != nullptr) session->context->dataFile->close();
  statements_.clear();
  descriptors_.clear();
  flags = static_cast<std::uint8_t>(flags & ~flagConnected);
  return odbcResult::success;
}

// May be called repeatedly: the pointer is cleared after closing, so a second call closes nothing.
void odbcConn::closeSession() noexcept {
  if (session != nullptr) {
    sqlSessions::closeSession(session);
    session = nullptr;
  }
  // Also runs without a session, so that no library and an access mask of 0 become current instead
  // of those of the closed session.
  makeCurrent();
}

// Must run before work on this connection's file, because the current session, library and access
// mask are shared by all connections.
void odbcConn::makeCurrent() noexcept {
  sqlSessions::makeCurrent(session);
  // The library of the session's classes: names of the connection resolve in it.
  currentConnection().makeCurrent(
      session != nullptr && session->context != nullptr && session->context->dataFile
          ? session->context->dataFile->library()
          : nullptr,
      session != nullptr ? static_cast<std::uint32_t>(accessMask) : 0u);
}
