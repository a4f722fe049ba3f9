// Handles, environment attributes and diagnostic records through the exported
// functions (the driver's core is linked into the test).
#include <cstring>
#include <functional>
#include <vector>

#include "odbc/driver/callframe.h"
#include "odbc/driver/diagops.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;

namespace {

// Calls the driver's exported ODBC functions as an application would and checks the return code,
// the values written and the diagnostic record left on the handle. The fixture supplies an
// environment with its version set and a connection that is not connected, so a plain
// SQLDisconnect is a ready way to provoke an error. A failing call is usually followed by
// firstDiag on the same handle, which must come before the next failure there, since a newer
// record replaces the older one. Tests of the version attribute allocate their own environments,
// because the fixture has already used up the one chance to set it. Some tests use
// odbcHandle::live to reach the driver's object behind a handle.
class Handles : public ::testing::Test {
 protected:
  // The version must be set before the connection is allocated: any earlier use of the environment
  // makes setting it fail with HY010. The number travels in the pointer argument itself, not in
  // memory it points to.
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  // GoogleTest runs this even when an ASSERT in SetUp failed, so the connection may still be null.
  // The result of SQLDisconnect is ignored because it is an error on a connection that was never
  // opened. The environment goes last, as it cannot be freed while it has a connection.
  void TearDown() override {
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
};

// The second call passes the same value as the first and is still refused, so it is the repetition
// that counts, not a change of version. The refusal leaves the stored 3 in place.
TEST(Environment, VersionIsSetOnlyByTheFirstCallAfterTheAllocation) {
  SQLHANDLE env = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            SQL_SUCCESS);
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_ENV, env);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.message, "Must set ODBC Version attribute before using environment handle in another API call");
  SQLINTEGER version = 0;
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(Environment, VersionAfterAnotherCallFails) {
  SQLHANDLE env = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  // Starts at -1 so that the 0 expected below must have been written by the driver. That 0 is what
  // an environment without a version reports.
  SQLINTEGER version = -1;
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, 0);
  // The read above already counts as using the environment, so even the first attempt to set the
  // version comes too late.
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env).state, "HY010");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(Environment, VersionValues) {
  // One value to set and what must follow: stored is what a later read reports, which stays 0
  // after a refusal. The state is compared only in rows that expect SQL_ERROR.
  struct Case {
    SQLINTEGER value;
    SQLRETURN rc;
    SQLINTEGER stored;
    const char* state;
  };
  const Case cases[] = {
      {SQL_OV_ODBC2, SQL_SUCCESS, 2, ""},
      {SQL_OV_ODBC3, SQL_SUCCESS, 3, ""},
      {SQL_OV_ODBC3_80, SQL_SUCCESS, 3, ""},  // taken as 3
      {4, SQL_ERROR, 0, "HY024"},
      {0, SQL_ERROR, 0, "HY024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each row needs a fresh environment, since a version set by one row would make the next row
    // fail with HY010 instead of its own result.
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // The cast through SQLLEN widens the 32-bit value to pointer size before it becomes a pointer.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(c.value)), 0),
              c.rc);
    if (c.rc == SQL_ERROR) {
      auto d = firstDiag(SQL_HANDLE_ENV, env);
      EXPECT_EQ(d.state, c.state);
      EXPECT_EQ(d.message, "Invalid attribute value");
    }
    SQLINTEGER version = -1;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, c.stored);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

TEST_F(Handles, OutputNtsAndUnknownEnvironmentAttributes) {
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // The null pointer stands for the value 0, which is SQL_FALSE. Turning the attribute off is
  // refused, and the read further down still gives 1.
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, nullptr, 0), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HYC00");
  EXPECT_EQ(d.message, "Cannot set this attribute");
  SQLINTEGER value = 0;
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  // An attribute the driver does not let the caller set gets another message than a known
  // attribute with an unsupported value, as above.
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env_).message, "Invalid attribute type");
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env_).state, "HYC00");
  // The attribute is readable, so the error comes from the missing output pointer: HY009, not
  // HYC00.
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env_).state, "HY009");
}

TEST_F(Handles, FreeingInTheWrongOrderFails) {
  // A refused free must leave the handle alive: its record is read next, and TearDown still has to
  // free it.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.message, "Cannot free environment handle until all of its connection handles have been freed");

  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  // live() checks the handle against the kind asked for, and the cast to the statement type relies
  // on that. The object is needed to get at one of the statement's implicit descriptors.
  auto* s = static_cast<odbcStmt*>(odbcHandle::live(stmt, handleKind::statement));
  ASSERT_NE(s, nullptr);
  SQLHANDLE implicit = asOdbcHandle(&s->descriptor(odbcStmt::implicitDesc::appRow));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit), SQL_ERROR);
  d = firstDiag(SQL_HANDLE_DESC, implicit);
  EXPECT_EQ(d.state, "HY017");
  EXPECT_EQ(d.message, "Cannot free automatically allocated descriptor handle");

  // A descriptor the application allocated itself may be freed, unlike the implicit one above.
  SQLHANDLE desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  // The statement's implicit descriptors went with it.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit), SQL_INVALID_HANDLE);
}

// Misuse never crashes and never leaves a record anywhere.
TEST_F(Handles, MisuseTable) {
  // The stale handles are prepared before the table. No row is expected to allocate anything, so
  // neither freed address can become valid again as a new handle.
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLHANDLE freedStmt = stmt;
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  SQLHANDLE freedEnv = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &freedEnv), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, freedEnv), SQL_SUCCESS);
  int onTheStack = 0x48444243;  // the connection's signature, but no handle
  std::vector<char> heap(64, 'x');
  SQLHANDLE out = nullptr;
  SQLINTEGER value = 0;
  SQLSMALLINT length = 0;
  char text[64];

  struct Case {
    const char* what;
    SQLRETURN got;
  };
  // The calls run here, in the order written, while the array is being filled; the loop below only
  // compares their results. A crash would therefore happen in this initializer, before any row's
  // name is printed.
  const Case cases[] = {
      {"alloc dbc on null env", SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &out)},
      {"alloc dbc on a connection", SQLAllocHandle(SQL_HANDLE_DBC, dbc_, &out)},
      {"alloc stmt on an environment", SQLAllocHandle(SQL_HANDLE_STMT, env_, &out)},
      {"alloc stmt on a freed statement", SQLAllocHandle(SQL_HANDLE_STMT, freedStmt, &out)},
      {"alloc of type 5", SQLAllocHandle(5, env_, &out)},
      {"alloc dbc on a freed env", SQLAllocHandle(SQL_HANDLE_DBC, freedEnv, &out)},
      {"free null env", SQLFreeHandle(SQL_HANDLE_ENV, nullptr)},
      {"free null dbc", SQLFreeHandle(SQL_HANDLE_DBC, nullptr)},
      {"free statement twice", SQLFreeHandle(SQL_HANDLE_STMT, freedStmt)},
      {"free environment twice", SQLFreeHandle(SQL_HANDLE_ENV, freedEnv)},
      {"free connection as statement", SQLFreeHandle(SQL_HANDLE_STMT, dbc_)},
      {"free environment as connection", SQLFreeHandle(SQL_HANDLE_DBC, env_)},
      {"free stack memory", SQLFreeHandle(SQL_HANDLE_DBC, &onTheStack)},
      {"free heap memory", SQLFreeHandle(SQL_HANDLE_DESC, heap.data())},
      {"free of type 9", SQLFreeHandle(9, dbc_)},
      {"connect on a freed statement", SQLConnect(freedStmt, nullptr, 0, nullptr, 0, nullptr, 0)},
      {"connect on an environment", SQLConnect(env_, nullptr, 0, nullptr, 0, nullptr, 0)},
      {"disconnect null", SQLDisconnect(nullptr)},
      {"info on stack memory", SQLGetInfo(&onTheStack, SQL_DBMS_NAME, text, sizeof text, &length)},
      {"attribute of a freed env", SQLGetEnvAttr(freedEnv, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr)},
      {"connect attribute of an env", SQLGetConnectAttr(env_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr)},
      {"diag of a freed statement", SQLGetDiagRec(SQL_HANDLE_STMT, freedStmt, 1, nullptr, nullptr, nullptr, 0, nullptr)},
      {"diag of wrong type", SQLGetDiagRec(SQL_HANDLE_ENV, dbc_, 1, nullptr, nullptr, nullptr, 0, nullptr)},
      {"diag field of type 7", SQLGetDiagField(7, dbc_, 1, SQL_DIAG_SQLSTATE, text, sizeof text, &length)},
      {"end tran on null", SQLEndTran(SQL_HANDLE_DBC, nullptr, SQL_COMMIT)},
      {"end tran on a freed env", SQLEndTran(SQL_HANDLE_ENV, freedEnv, SQL_COMMIT)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, SQL_INVALID_HANDLE) << c.what;
  // The refused allocations all share this output, so one check shows that none of them handed out
  // a handle.
  EXPECT_EQ(out, nullptr);
  // Both live handles were passed above as the wrong kind; neither may have picked up a record
  // from that.
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env_).rc, SQL_NO_DATA);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).rc, SQL_NO_DATA);
}

// A handle is checked on every call, and the check of the same handle call after
// call is the cheap one: a handle used a moment ago and then freed, or used as a
// handle of another kind, is still refused.
TEST_F(Handles, AHandleUsedAMomentAgoIsRefusedOnceFreedOrOfAnotherKind) {
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLULEN rows = 0;
  SQLINTEGER value = 0;
  // Holds a call to make later, not a result, so the loop runs each step and reports it by name.
  struct Step {
    const char* what;
    std::function<SQLRETURN()> call;
    SQLRETURN expected;
  };
  // The order matters. The statement is used twice, refused as two other kinds, then accepted
  // again, which shows that a refusal does not spoil a valid handle. Only then is it freed and
  // tried through several functions. The last step shows that the connection outlives its
  // statement.
  const Step steps[] = {
      {"statement attribute", [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr); },
       SQL_SUCCESS},
      {"again", [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr); }, SQL_SUCCESS},
      {"the statement as a connection",
       [&] { return SQLGetConnectAttr(stmt, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr); }, SQL_INVALID_HANDLE},
      {"the statement as a descriptor",
       [&] { return SQLGetDescField(stmt, 0, SQL_DESC_COUNT, &value, 0, nullptr); }, SQL_INVALID_HANDLE},
      {"the statement once more", [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr); },
       SQL_SUCCESS},
      {"freed", [&] { return SQLFreeHandle(SQL_HANDLE_STMT, stmt); }, SQL_SUCCESS},
      {"attribute of the freed statement",
       [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr); }, SQL_INVALID_HANDLE},
      {"fetch on the freed statement", [&] { return SQLFetch(stmt); }, SQL_INVALID_HANDLE},
      {"data of the freed statement",
       [&] { return SQLGetData(stmt, 1, SQL_C_LONG, &value, 0, nullptr); }, SQL_INVALID_HANDLE},
      {"freed twice", [&] { return SQLFreeHandle(SQL_HANDLE_STMT, stmt); }, SQL_INVALID_HANDLE},
      {"the connection still", [&] { return SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr); },
       SQL_SUCCESS},
  };
  for (const Step& s : steps) EXPECT_EQ(s.call(), s.expected) << s.what;
}

TEST_F(Handles, NullOutputPointers) {
  // There is no parent handle here to carry a record, so only the return code can be checked. The
  // two allocations below post HY009 on the parent they were given.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_ENV, env_).state, "HY009");
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, nullptr), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "HY009");
  EXPECT_EQ(d.message, "Invalid use of null pointer");
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_MAX_IDENTIFIER_LEN, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "HY009");
  // A text answer may be asked for its length only.
  SQLSMALLINT length = 0;
  // The length counts characters without the NUL: an ODBC version has the form ##.##, which makes
  // 5. The SQLGetDiagRec below relies on the record of the earlier failure surviving this success.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_ODBC_VER, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 5);
  // Every output of the diagnostic functions may be left out.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  // Here the null pointer stands where the requested value itself should go, and that is an error.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_ERROR);
}

TEST_F(Handles, OneRecordPerHandleAndTheLatestWins) {
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "08003");
  EXPECT_EQ(d.message, "(SQLDisconnect) No connection to disconnect");
  // A second failure of another kind: its HYC00 must replace the 08003 above, not join it as
  // record 2.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0),
            SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "HYC00");
  // Five characters of SQLSTATE and the NUL.
  SQLCHAR state[6];
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 2, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 0, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLINTEGER number = 0;
  // Record 0 is the header, which SQLGetDiagField can read although SQLGetDiagRec finds nothing
  // there. The count is 1 after two failures.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 1);
  // Reading a record leaves it there.
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "HYC00");
}

TEST_F(Handles, MessageTextTruncation) {
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  const std::string full = "(SQLDisconnect) No connection to disconnect";
  char text[10];
  // The filler makes it visible which bytes the driver wrote.
  std::memset(text, '#', sizeof text);
  SQLSMALLINT length = 0;
  SQLCHAR state[6];
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, reinterpret_cast<SQLCHAR*>(text), 10, &length),
            SQL_SUCCESS_WITH_INFO);
  // A buffer of 10 bytes holds 9 characters and the NUL, so the text is cut to "(SQLDisco". The
  // length still reports all 43 characters, from which a caller can size a second attempt.
  EXPECT_EQ(std::string(text), full.substr(0, 9));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, reinterpret_cast<SQLCHAR*>(text), 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text[0], '#') << "a buffer of 0 bytes gets no NUL";
  // Reading posted nothing.
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "08003");
}

TEST_F(Handles, AnExceptionBecomesOneHY000RecordWithNativeZero) {
  auto* conn = static_cast<odbcConn*>(odbcHandle::live(dbc_, handleKind::connection));
  ASSERT_NE(conn, nullptr);
  // The return type is spelled out because the body has no return statement and would otherwise be
  // deduced as void. The error number 1109 shows up only through its message; the native code
  // stays 0.
  const SQLRETURN rc = runGuarded(conn, []() -> SQLRETURN { raiseError(1109); });
  EXPECT_EQ(rc, SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Insufficient memory available");
  EXPECT_EQ(d.native, 0);
  // Starts at 7 so that the 0 must come from the driver.
  SQLINTEGER native = 7;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 0);
  // Also an exception of the standard library stays inside.
  EXPECT_EQ(runGuarded(conn, []() -> SQLRETURN { throw std::bad_alloc(); }), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "HY000");
}

TEST_F(Handles, DiagnosticFields) {
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  auto* s = static_cast<odbcStmt*>(odbcHandle::live(stmt, handleKind::statement));
  ASSERT_NE(s, nullptr);
  // The record is posted directly, which gives known values to read back: the 12 comes out as the
  // native code below, and the row count set next as a header field.
  s->postDiag("01S00", 0, 12);
  s->rowCount = 5;
  char text[32] = {};
  SQLSMALLINT length = 0;
  // The row number and row count are written as SQLLEN, the column number and native code as
  // SQLINTEGER, so each read needs the variable of its own width.
  SQLLEN wide = 0;
  SQLINTEGER narrow = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "01S00");
  // The two origins of one state can differ: in 01S00 the class 01 comes from the ISO standard and
  // the subclass S00 from ODBC.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "ODBC 3.0");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "ISO 9075");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &wide, 0, nullptr), SQL_SUCCESS);
  // In ODBC's constants -2 is a row number that is unknown, while the -1 below means that no
  // column number applies.
  EXPECT_EQ(wide, -2);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &narrow, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow, -1);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &wide, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(wide, 5);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &narrow, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow, 12);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_SQLSTATE, text, sizeof text, &length), SQL_NO_DATA);
  // The return code belongs to the header, so asking for it in record 1 is an error even though
  // that record exists.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_RETURNCODE, &narrow, 0, nullptr), SQL_ERROR);
  // Statement-only fields on a connection.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  // The failed SQLDisconnect has just given the connection a record, so these errors come from the
  // kind of handle and not from a missing record.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_ROW_COUNT, &wide, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_ROW_NUMBER, &wide, 0, nullptr), SQL_ERROR);
  // A connection without a session has no connection name.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST(DiagOrigins, ClassAndSubclass) {
  struct Case {
    const char* state;
    const char* classOrigin;
    const char* subclassOrigin;
  };
  // The class origin follows the first two characters: IM gives ODBC, the others here ISO. The
  // subclass origin cannot be derived that way: IM002 and IM009 share a class but differ in it, as
  // do HY000 and HYT01.
  const Case cases[] = {
      {"IM002", "ODBC 3.0", "ODBC 3.0"}, {"HY000", "ISO 9075", "ISO 9075"},
      {"01S00", "ISO 9075", "ODBC 3.0"}, {"IM012", "ODBC 3.0", "ODBC 3.0"},
      {"IM009", "ODBC 3.0", "ISO 9075"}, {"HYT01", "ISO 9075", "ODBC 3.0"},
      {"08001", "ISO 9075", "ISO 9075"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classOrigin(c.state), c.classOrigin) << c.state;
    EXPECT_EQ(subclassOrigin(c.state), c.subclassOrigin) << c.state;
  }
}

}  // namespace
