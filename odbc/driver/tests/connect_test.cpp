// Connecting, logon and disconnecting through the exported functions, against data
// files made by mkdatafile and a private ODBC configuration.
#include <cstring>
#include <memory>

#include <odbcinst.h>

#include "engine/context/curcontext.h"
#include "engine/base/fref.h"
#include "engine/base/enginestart.h"
#include "odbc/driver/callframe.h"
#include "odbc/driver/connstring.h"
#include "odbc/driver/driverload.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/sqlsession.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;
using drivertest::sampleFiles;

namespace {

// Gives each test its own configuration directory and a fresh environment and connection handle,
// so no test sees another's connection or diagnostics. SetUp must write the ini files and point
// the environment variables at them before the first ODBC call. The tests then connect dbc_
// through driverConnect() or the exported functions and look at the driver's side of the handle
// through conn().
class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = config_.str();
    // VLODBC_LIBRARY is joined to its neighbours as adjacent literals, so it must expand to a
    // string literal. The section name Velun is what the data sources below refer to in their
    // Driver lines.
    drivertest::writeFile(dir + "/odbcinst.ini", "[Velun]\nDriver=" VLODBC_LIBRARY "\n");
    // Each source serves a different case: school has blanks around its path to show trimming,
    // nofile has no path so that connecting lacks information, and withuser supplies a user name
    // the connection string can leave out.
    drivertest::writeFile(dir + "/odbc.ini",
                          "[school]\nDriver=Velun\nDataFilePath=  " + sampleFiles::get().school() +
                              "  \n\n[nofile]\nDriver=Velun\n\n[withuser]\nDriver=Velun\nDataFilePath=" +
                              sampleFiles::get().school() + "\nUsername=fromdsn\n");
    // ODBCSYSINI names the directory that holds odbcinst.ini, while ODBCINI names the user's
    // odbc.ini file itself, so only the second gets a file name.
    sysIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCSYSINI", dir);
    userIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCINI", dir + "/odbc.ini");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // The version is an integer passed in the pointer argument, as ODBC wants for this attribute,
    // and not the address of one.
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // The result is ignored on purpose: a test may never have connected or may have disconnected
    // already, and then this call returns SQL_ERROR. It has to come first because a connection
    // that is still open cannot be freed.
    SQLDisconnect(dbc_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }

  // Connects dbc_ and hands back the completed connection string. The local buffer has a fixed
  // 1024 bytes and bufferLength is only what the driver is told, so a caller may pass less to
  // force truncation but never more. The buffer starts zeroed, so out becomes an empty string when
  // the driver writes nothing, and out and length are set on failure too.
  SQLRETURN driverConnect(const std::string& in, std::string* out = nullptr,
                          SQLSMALLINT bufferLength = 1024, SQLSMALLINT* length = nullptr,
                          SQLUSMALLINT mode = SQL_DRIVER_NOPROMPT) {
    std::vector<SQLCHAR> buffer(1024, 0);
    SQLSMALLINT got = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(in.c_str())),
                                          SQL_NTS, buffer.data(), bufferLength, &got, mode);
    if (out != nullptr) *out = reinterpret_cast<char*>(buffer.data());
    if (length != nullptr) *length = got;
    return rc;
  }

  // Reaches the driver's object behind dbc_ to check state the ODBC interface does not show. The
  // lookup result is dereferenced unchecked, so dbc_ must be an allocated connection handle,
  // though it need not be connected.
  odbcConn& conn() { return *static_cast<odbcConn*>(odbcHandle::live(dbc_, handleKind::connection)); }

  // Declared before the environment overrides because members are destroyed in reverse order: the
  // directory then outlives the variables that point into it.
  velun::test::TempDir config_{"velun-odbc-config-"};
  std::unique_ptr<velun::test::ScopedEnv> sysIni_, userIni_;
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
};

// The returned string uses the driver's own keywords whatever the caller wrote: UID comes back as
// Username, Driver is added, and the password that was not given appears as an empty value.
TEST_F(Connect, DriverConnectWithAPathReturnsTheFullConnectionString) {
  const std::string path = sampleFiles::get().school();
  std::string out;
  ASSERT_EQ(driverConnect("DataFilePath=" + path + ";UID=anne", &out), SQL_SUCCESS)
      << firstDiag(SQL_HANDLE_DBC, dbc_).message;
  EXPECT_EQ(out, "Driver=VELUN;DataFilePath=" + path + ";Username=anne;Password=;");
  EXPECT_TRUE(conn().connected());
  // This file asks for no logon, so the user name is accepted without a password and the mask
  // holds the special no-login value.
  EXPECT_EQ(conn().accessMask, accessNoLogin);
  // All arguments are null here, yet the answer is 08002 and not 08001: an existing connection is
  // detected before the missing information is.
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, nullptr, 0, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "08002");
  EXPECT_EQ(d.message, "Connection already established for this handle");
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "08003");
}

// A buffer of 10 holds 9 characters and the terminating null, so out is "Driver=VE". The reported
// length is that of the whole string, which lets a caller allocate enough and is why the two
// checks differ. Truncation is only a warning, and the Dsn keyword appears because the connection
// came from a data source.
TEST_F(Connect, ConnectionStringCutToTheBuffer) {
  const std::string path = sampleFiles::get().school();
  const std::string full = "Driver=VELUN;Dsn=school;DataFilePath=" + path + ";Username=;Password=;";
  std::string out;
  SQLSMALLINT length = 0;
  ASSERT_EQ(driverConnect("DSN=school", &out, 10, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(out, full.substr(0, 9));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "01004");
  EXPECT_EQ(d.message, "Truncated returned full connection string");
}

TEST_F(Connect, ConnectThroughADataSource) {
  // User and password are null with length 0, which is enough for a file without a login table.
  ASSERT_EQ(SQLConnect(dbc_, drivertest::sqlText("school"), SQL_NTS, nullptr, 0,
                       nullptr, 0),
            SQL_SUCCESS)
      << firstDiag(SQL_HANDLE_DBC, dbc_).message;
  EXPECT_EQ(conn().path, sampleFiles::get().school()) << "blanks around the value are trimmed";
  char name[32] = {};
  SQLSMALLINT length = 0;
  // The name comes from the SQLConnect argument and is kept with the connection for this query.
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DATA_SOURCE_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "school");
}

TEST_F(Connect, UserFromTheDataSourceWhenTheStringHasNone) {
  std::string out;
  // User is not one of the keywords the driver takes a user name from, so the value "ignored" has
  // no effect and the data source's Username fills the gap. The lower-case dsn shows that keywords
  // match without regard to case.
  ASSERT_EQ(driverConnect("dsn=withuser;User=ignored", &out), SQL_SUCCESS);
  EXPECT_EQ(conn().user, "fromdsn");
  EXPECT_NE(out.find(";Username=fromdsn;"), std::string::npos) << out;
}

// Separates two kinds of failure that share state 08001. Missing or unusable input gives native
// error 0 and the "insufficient or incorrect" text; a path that is accepted but cannot be opened
// as a data file gives the internal-error text with the engine's own positive number. The prompt
// and complete modes fail like the no-prompt mode instead of asking for the missing path.
TEST_F(Connect, MissingOrWrongInformation) {
  struct Case {
    const char* what;
    std::string in;
    SQLUSMALLINT mode;
    const char* state;
    const char* message;
    SQLINTEGER native;  // -1: not checked
  };
  const std::string longPath(300, 'a');
  // In the "Junk" case the path itself is valid, but parsing stops at the segment without '=', so
  // the path is never seen. The long path has 301 characters, a slash and 300 letters.
  const Case cases[] = {
      {"no path", "Dsn=nofile", SQL_DRIVER_NOPROMPT, "08001",
       "Information to establish a connection is insufficient or incorrect", 0},
      {"no path, prompt asked for", "Dsn=nofile", SQL_DRIVER_PROMPT, "08001",
       "Information to establish a connection is insufficient or incorrect", 0},
      {"no path, complete", "", SQL_DRIVER_COMPLETE, "08001",
       "Information to establish a connection is insufficient or incorrect", 0},
      {"path after a segment without =", "Junk;DataFilePath=" + sampleFiles::get().school(),
       SQL_DRIVER_NOPROMPT, "08001", "Information to establish a connection is insufficient or incorrect", 0},
      {"path too long", "DataFilePath=/" + longPath, SQL_DRIVER_NOPROMPT, "08001",
       "Information to establish a connection is insufficient or incorrect", 0},
      {"no such file", "DataFilePath=" + sampleFiles::get().folder() + "/missing.df1", SQL_DRIVER_NOPROMPT,
       "08001", "An internal error occurred which prevented a connection from being established", -1},
      {"not a data file", "DataFilePath=" + sampleFiles::get().folder() + "/login.txt", SQL_DRIVER_NOPROMPT,
       "08001", "An internal error occurred which prevented a connection from being established", -1},
  };
  // All cases run on the same handle, so each also shows that a failed attempt leaves the handle
  // ready for another one and that the first record belongs to the latest call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(driverConnect(c.in, nullptr, 1024, nullptr, c.mode), SQL_ERROR);
    auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.message, c.message);
    if (c.native >= 0) {
      EXPECT_EQ(d.native, c.native);
    } else {
      EXPECT_GT(d.native, 0) << "the engine's error number";
    }
    EXPECT_FALSE(conn().connected());
  }
  // SQLConnect without a data source name has no way to find a path and fails with the same state.
  EXPECT_EQ(SQLConnect(dbc_, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "08001");
}

// Each case connects to a file with a login table. Admission also fixes the access mask, taken per
// user: -1, all bits set, for anne and 3 for Bernd. Every refusal gives the same state and
// message, so the caller cannot tell an unknown user from a wrong password, a null password or a
// null mask.
TEST_F(Connect, ALoginTableAdmitsOnlyTheRightUserAndPassword) {
  const std::string path = sampleFiles::get().withLogin();
  struct Case {
    const char* credentials;
    bool admitted;
    std::int32_t mask;  // when admitted
  };
  const Case cases[] = {
      {"UID=anne;PWD=secret", true, -1},
      {"UID=ANNE;PWD=SECRET", true, -1},          // passwords without regard to case
      {"UID=anne;PWD=~beb9a5bfb0c8", true, -1},   // the stored form logs on too
      {"UID=Bernd;PWD=geheim", true, 3},          // a lower-case row is found upper-cased
      {"UID=anne;PWD=wrong", false, 0},
      {"UID=anne;PWD=", false, 0},
      {"UID=anne;PWD=~zz", false, 0},              // not a stored form
      {"UID=nobody;PWD=secret", false, 0},
      {"UID=carla;PWD=", false, 0},                // NULL password
      {"UID=dora;PWD=x", false, 0},                // NULL access mask
      {"UID=anne' OR 'a'='a;PWD=secret", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    const SQLRETURN rc = driverConnect("DataFilePath=" + path + ";" + c.credentials);
    if (c.admitted) {
      ASSERT_EQ(rc, SQL_SUCCESS) << firstDiag(SQL_HANDLE_DBC, dbc_).message;
      EXPECT_EQ(conn().accessMask, c.mask);
      // Without this the next case would be refused with 08002, since the handle would still be
      // connected.
      EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      const auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(d.state, "08001");
      EXPECT_EQ(d.message, "Information to establish a connection is insufficient or incorrect");
      EXPECT_FALSE(conn().connected());
      // A refused logon leaves no session at all, unlike a normal disconnect, after which the
      // session object stays on the connection.
      EXPECT_EQ(conn().session, nullptr) << "the failed logon closed its session";
    }
  }
  // A missing user name is told apart before the table is read.
  EXPECT_EQ(driverConnect("DataFilePath=" + path), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).message,
            "Information to establish a connection is insufficient or incorrect");
  // A blank makes a user name invalid, while letters outside ASCII, digits and the underscore are
  // allowed. The name is in the ANSI code page, where \xe4 is a single letter.
  EXPECT_FALSE(isValidUserName("a b"));
  EXPECT_TRUE(isValidUserName("\xe4nne_1"));
}

// The ban holds even for anne, who is logged on with every mask bit set, and for the column
// written plainly, qualified by its table or in lower case. The refusal comes as a diagnostic on
// the statement, which stays usable for the query after the loop.
TEST_F(Connect, ClientStatementsCannotReadThePasswords) {
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().withLogin() + ";UID=anne;PWD=secret"),
            SQL_SUCCESS);
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  for (const char* text : {"SELECT ODBCPASSWORD FROM ODBCUSERS", "SELECT ODBCUSERS.ODBCPASSWORD FROM ODBCUSERS",
                           "SELECT odbcusername, odbcpassword FROM odbcusers"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(stmt, drivertest::sqlText(text), SQL_NTS), SQL_ERROR);
    const auto d = firstDiag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.native, 31192);
    EXPECT_EQ(d.message, "Passwords of the login table cannot be read");
  }
  // "*" leaves the column out.
  ASSERT_EQ(SQLExecDirect(stmt, drivertest::sqlText("SELECT * FROM ODBCUSERS"), SQL_NTS),
            SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  // Counting the columns shows that the password is really absent from the result and not merely
  // returned empty.
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Session names are CHAN_ and a running number. nextSessionNumber() only reads the counter and
// connecting advances it: if it returns 7, the two connects are CHAN_7 and CHAN_8 and the counter
// then reads 9. Comparing against the first reading keeps the test independent of connections made
// by earlier tests.
TEST_F(Connect, EachOpenUsesANewSessionName) {
  const std::string in = "DataFilePath=" + sampleFiles::get().school();
  const std::int32_t first = nextSessionNumber();
  ASSERT_EQ(driverConnect(in), SQL_SUCCESS);
  ASSERT_NE(conn().session, nullptr);
  EXPECT_EQ(conn().session->name.str(), "CHAN_" + std::to_string(first));
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // So a non-null session does not mean the connection is open; connected() has to be asked for
  // that.
  EXPECT_NE(conn().session, nullptr) << "the session stays until the next connect";
  ASSERT_EQ(driverConnect(in), SQL_SUCCESS);
  EXPECT_EQ(conn().session->name.str(), "CHAN_" + std::to_string(first + 1));
  EXPECT_EQ(nextSessionNumber(), first + 2);
  // The connection's session name is the records' connection name.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_PACKET_SIZE, nullptr, 0), SQL_ERROR);
  char name[32] = {};
  SQLSMALLINT length = 0;
  // The attribute call above is made to fail just to leave a record on the connection. Its
  // connection name must be that of the current, second session.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(name), "CHAN_" + std::to_string(first + 1));
}

// Closing one connection must not close the file under the other. The refused SQLFreeHandle shows
// that the second is still connected after the first has gone, and the last connect shows that the
// file can be opened again once both are closed.
TEST_F(Connect, TwoConnectionsShareOneDataFile) {
  SQLHANDLE second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &second), SQL_SUCCESS);
  const std::string in = "DataFilePath=" + sampleFiles::get().school();
  ASSERT_EQ(driverConnect(in), SQL_SUCCESS);
  ASSERT_EQ(SQLDriverConnect(second, nullptr, drivertest::sqlText(in.c_str()), SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // The other connection's file stays open: it can be closed and opened again.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, second).message, "You must disconnect before freeing a connection handle");
  EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  ASSERT_EQ(driverConnect(in), SQL_SUCCESS);
}

// Connecting registers the data file's classes as groups of the session's library,
// so that SQL names resolve through the engine; disconnecting removes them.
TEST_F(Connect, TheDataFileClassesResolveByName) {
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().school()), SQL_SUCCESS);
  // The name lookups below take no connection argument, so this connection has to be made the
  // current one first.
  conn().makeCurrent();
  // This reference is used again after the disconnect, which works because the session and its
  // context stay until the next connect. It must not be used after that, which is why the
  // reconnect further down fetches a new one.
  dataFileSource& source = *conn().session->context->dataFile;
  ASSERT_NE(source.library(), nullptr);
  EXPECT_EQ(source.classCount(), 4);
  frefscope scope;
  // Names are looked up within this library, so the scope is only useful while the connection that
  // registered the classes is open.
  scope.owner = source.library();
  fref nachname;
  ASSERT_TRUE(curResolveFieldName(scope, shortstr(255, "SCHUELER.NACHNAME", csAnsi), nachname));
  // The raw number identifies the field within its class and the raw group identifies the class,
  // so the two fields must differ in group. The failed lookups after them cover an unknown field
  // in a known class and an unknown class.
  EXPECT_EQ(nachname.rawNumber(), 2);
  fref stunden;
  ASSERT_TRUE(curResolveFieldName(scope, shortstr(255, "FAECHER.STUNDEN", csAnsi), stunden));
  EXPECT_EQ(stunden.rawNumber(), 3);
  EXPECT_NE(stunden.rawGroup(), nachname.rawGroup());
  fref none;
  EXPECT_FALSE(curResolveFieldName(scope, shortstr(255, "SCHUELER.NIX", csAnsi), none));
  EXPECT_FALSE(curResolveFieldName(scope, shortstr(255, "NOCLASS.NR", csAnsi), none));

  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // Disconnecting clears both the library and the class count, so nothing of the old registration
  // is left for the next connect to collide with.
  EXPECT_EQ(source.library(), nullptr);
  EXPECT_EQ(source.classCount(), 0);
  // Connecting again registers them afresh.
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().school()), SQL_SUCCESS);
  conn().makeCurrent();
  dataFileSource& again = *conn().session->context->dataFile;
  frefscope scope2;
  // A new scope is needed because the first one still holds the library that the disconnect
  // removed.
  scope2.owner = again.library();
  ASSERT_TRUE(curResolveFieldName(scope2, shortstr(255, "SCHUELER.NACHNAME", csAnsi), nachname));
}

// Disconnecting frees the connection's statements, so an application may still hold a stale
// handle. Such a handle must be recognised and answered with SQL_INVALID_HANDLE, even when asked
// for diagnostics. The connection handle itself stays valid: a second disconnect is an ordinary
// error, and the DBMS name can be read without a connection.
TEST_F(Connect, CallsAfterDisconnect) {
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().school()), SQL_SUCCESS);
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // The statement went with the disconnect.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  char text[16];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
}

// No rows are changed here, so only the return codes are checked: commit and rollback both
// succeed, on a connection as well as on the whole environment.
TEST_F(Connect, EndTranSucceedsForBothCompletions) {
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().school()), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS);
  // The handle is live but of another kind than the call says, and that counts as invalid.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, env_, SQL_COMMIT), SQL_INVALID_HANDLE);
}

// The driver converts in both directions. The two bytes c3 b6 become the single byte f6 inside, so
// the name is 5 bytes long for the client and 4 in the connection; code comparing lengths must
// know which form it holds.
TEST_F(Connect, ClientTextIsUtf8) {
  std::string out;
  ASSERT_EQ(driverConnect("DataFilePath=" + sampleFiles::get().school() + ";UID=J\xc3\xb6rg", &out), SQL_SUCCESS);
  EXPECT_EQ(conn().user, "J\xf6rg") << "kept in Windows ANSI";
  EXPECT_NE(out.find("Username=J\xc3\xb6rg;"), std::string::npos) << "returned in UTF-8";
}

// The second argument selects the form: true for a connection string split at semicolons, false
// for the installer's list split at null characters. Parsing never reports an error, it just
// stops, so later pairs can be missing without notice.
TEST(ConnectionStrings, Parsing) {
  // Each segment is split at its first '=', so the path keeps its own and reads "/x=y". The double
  // semicolon makes an empty segment, and Username after it is lost.
  auto l = parseKeyValueList("DSN=a;dataFilePath=/x=y;;Username=u", true);
  ASSERT_EQ(l.size(), 2u) << "an empty segment has no '=' and ends the parse";
  EXPECT_EQ(*lookupKeyValue(l, "dsn"), "a");
  EXPECT_EQ(*lookupKeyValue(l, "DATAFILEPATH"), "/x=y");
  EXPECT_FALSE(lookupKeyValue(l, "Username"));
  l = parseKeyValueList(" K = v ;K=second", true);
  // Blanks belong to the keyword as well, so " K " and "K" are two different keywords and the
  // lookup of "k" passes over the first pair and gives "second".
  EXPECT_EQ(*lookupKeyValue(l, " K "), " v ") << "nothing is trimmed";
  EXPECT_EQ(*lookupKeyValue(l, "k"), "second") << "the first pair with the keyword wins";
  std::string many;
  // Builds 101 pairs, K0 to K100. Those beyond keyValueLimit are dropped silently, K100 among
  // them.
  for (int i = 0; i < 101; ++i) many += "K" + std::to_string(i) + "=" + std::to_string(i) + ";";
  l = parseKeyValueList(many, true);
  EXPECT_EQ(l.size(), keyValueLimit);
  EXPECT_FALSE(lookupKeyValue(l, "K100"));
  // The length must be given because a string built from the bare literal would end at the first
  // null. The 24 characters run to the null after "Later=c", and the double null before it ends
  // the list, leaving two pairs.
  const std::string installerForm("DSN=a\0Driver=b\0\0Later=c\0", 24);
  l = parseKeyValueList(installerForm, false);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].value, "b");
  EXPECT_TRUE(parseKeyValueList("", true).empty());
  EXPECT_EQ(parseKeyValueList("A=1\0B=2", true).size(), 1u);
}

// Goes through unloading and loading twice, with a full connect and disconnect each time, because
// state left behind by the first round would show only in the second. Every handle is freed before
// the next detach, and the loop ends attached so that the checks below and later tests have a
// working driver.
TEST(DriverLoad, LoadsAgainAfterAnUnload) {
  ASSERT_TRUE(driverAttached());
  EXPECT_EQ(driverStartError(), 0);
  EXPECT_EQ(driverModuleFileName().empty(), false);
  for (int i = 0; i < 2; ++i) {
    driverDetach();
    EXPECT_FALSE(driverAttached());
    driverAttach();
    ASSERT_TRUE(driverAttached());
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = "DataFilePath=" + sampleFiles::get().school();
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, drivertest::sqlText(in.c_str()), SQL_NTS,
                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  // Read after the last reload, so the texts must have been set up again.
  EXPECT_EQ(texts().keyDataFilePath.str(), "DataFilePath");
  EXPECT_NE(resourceInstance(true), nullptr);
  EXPECT_EQ(resourceInstance(false), nullptr);
}

}  // namespace

// The setup entries take no lock and never fail on odd arguments.
extern "C" {
// Declared here with C linkage so that the calls bind to the unmangled names of the setup entries.
BOOL INSTAPI ConfigDriver(HWND, WORD, LPCSTR, LPCSTR, LPSTR, WORD, WORD*);
BOOL INSTAPI ConfigTranslator(HWND, DWORD*);
BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR);
}

namespace {

// The message "keep" and the values 7 and 3 are markers: they must be unchanged afterwards, which
// shows that the entries write nothing to their output arguments. The second calls pass null and
// zero throughout, which must succeed as well.
TEST(SetupEntries, ConfigDriverAndTranslatorDoNothingAndSucceed) {
  char message[8] = "keep";
  WORD out = 7;
  EXPECT_TRUE(ConfigDriver(nullptr, ODBC_INSTALL_DRIVER, "Velun", "x=y\0", message, sizeof message, &out));
  EXPECT_TRUE(ConfigDriver(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_STREQ(message, "keep");
  EXPECT_EQ(out, 7);
  DWORD option = 3;
  EXPECT_TRUE(ConfigTranslator(nullptr, &option));
  EXPECT_TRUE(ConfigTranslator(nullptr, nullptr));
  EXPECT_EQ(option, 3u);
}

}  // namespace

namespace {

// Without the engine's channel (as after a failed start) a connect attempt ends in a
// record on the connection, never in a crash.
TEST(DriverLoad, WithoutTheChannelConnectingFailsWithARecord) {
  SQLHANDLE env = nullptr, dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  engineStop();  // the channel goes
  const std::string in = "DataFilePath=" + sampleFiles::get().school();
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, drivertest::sqlText(in.c_str()), SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_FALSE(d.message.empty());
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // A new load starts the engine again.
  driverDetach();
  // Brings the engine back for tests that run later in the same process; the detach has to come
  // first so that this counts as a new load.
  driverAttach();
  EXPECT_EQ(driverStartError(), 0);
}

}  // namespace
