// Statement handles through the exported functions: preparing and the read-only
// refusal, SQLExecDirect, SQLNumParams, cursor names, statement attributes,
// SQLFreeStmt, SQLCloseCursor, SQLCancel, SQLNativeSql, and misuse of handles.
#include <cstring>
#include <string>
#include <vector>

#include "odbc/driver/callframe.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;
using drivertest::sampleFiles;

namespace {

// Compared in full against two different refusals: preparing a statement other than SELECT (HY000)
// and setting SQL_ATTR_SIMULATE_CURSOR (HYC00). A change to the driver's wording must be made here
// too.
const char readOnlyText[] = "The Velun ODBC Driver is read-only";
// Expected together with native error 8802, whereas the driver's own records carry native 0.
const char unknownTableText[] = "Unknown server table name in statement.";

using drivertest::sqlText;

// Gives each test a fresh statement on a connection that is allocated but not open. A test that
// needs the data file calls connect() itself; the others show that preparing, attributes, cursor
// names and descriptors work without one.
class Statements : public drivertest::driverTest {
 protected:
  // The statement handle is made before the connection is opened, and left to the
  // connection when the test ends.
  void SetUp() override {
    driverTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so the check here keeps
    // allocateStatement() from running on a connection that was not made.
    if (HasFatalFailure()) return;
    allocateStatement();
  }
  void TearDown() override { releaseConnection(); }
  void connect() { driverTest::connect(sampleFiles::get().school()); }
  // SQLSetStmtAttr takes the value in the pointer argument itself, so numbers, buffer addresses
  // and descriptor handles all pass through here, each cast to SQLLEN by the caller.
  SQLRETURN set(SQLINTEGER attribute, SQLLEN value) {
    return SQLSetStmtAttr(stmt_, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  drivertest::diag diag() const { return firstDiag(SQL_HANDLE_STMT, stmt_); }
  // Starts from -1, so a call that reports success without writing the count shows up as -1 and
  // not as a plausible 0.
  SQLSMALLINT numParams() const {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_SUCCESS);
    return n;
  }
  // Reaches the driver's object behind the handle, for state the exported functions do not show.
  // The lookup's result is dereferenced at once, so stmt_ must still be live: do not use it after
  // a disconnect.
  odbcStmt& core() const {
    return *static_cast<odbcStmt*>(odbcHandle::live(stmt_, handleKind::statement));
  }
};

// Every statement kind but SELECT is refused at prepare time, by both roads.
TEST_F(Statements, EveryKindButSelectIsReadOnly) {
  // The list mixes searched and positioned updates, lower-case keywords, a qualified table name
  // and a date escape, so the refusal cannot depend on spelling. The first text holds a marker,
  // which makes the later check for 0 parameters meaningful.
  const char* texts[] = {
      "UPDATE t SET a = 1 WHERE b = ?",
      "DELETE FROM t WHERE a = 1",
      "INSERT INTO t (a, b) VALUES (1, 'x')",
      "CREATE TABLE t (a INTEGER)",
      "CREATE INDEX i ON t (a)",
      "ALTER TABLE t ADD a INTEGER",
      "DROP TABLE t",
      "DROP INDEX i",
      "UPDATE t SET a = 1 WHERE CURRENT OF c",
      "EXECUTE lib.proc",
      "update velun.t set a = {d '2000-01-01'}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // One statement handle serves all 22 rounds, so each refusal must also leave the handle fit
    // for the next call.
    for (bool viaDirect : {false, true}) {
      EXPECT_EQ(viaDirect ? direct(text) : prepare(text), SQL_ERROR);
      // Copied before anything else is called: the next function on the handle replaces its
      // diagnostic records, and numParams() below is such a call.
      auto d = diag();
      EXPECT_EQ(d.state, "HY000");
      EXPECT_EQ(d.message, readOnlyText);
      EXPECT_EQ(d.native, 0);  // the driver's own records read native 0
      // Nothing stays prepared.
      EXPECT_EQ(numParams(), 0);
      // HY010, and not the read-only text again, shows that the refused statement was dropped at
      // prepare time and is not kept for execution to refuse.
      EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
      EXPECT_EQ(diag().state, "HY010");
      EXPECT_EQ(diag().message, "There is no prepared SQL statement to execute");
    }
  }
}

TEST_F(Statements, MalformedTextIsASyntaxError) {
  // The last entry is a bare UPDATE. It must give 42000 and not the read-only refusal, so a text
  // has to be a complete statement before its kind is judged.
  const char* texts[] = {
      "SELECT",
      "SELECT a FROM",
      "SELECT a FROM t WHERE",
      "SELECT a FROM t WHERE b = 'x' AND",
      "SELECT FROM t",
      "SELECT a FROM t WHERE b = [][]",  // a marker must be written as ?
      "SELEKT a FROM t",
      "",
      "UPDATE",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    for (bool viaDirect : {false, true}) {
      EXPECT_EQ(viaDirect ? direct(text) : prepare(text), SQL_ERROR);
      auto d = diag();
      EXPECT_EQ(d.state, "42000");
      EXPECT_EQ(d.message, "Syntax error in SQL statement");
      // A text that failed to parse leaves nothing to execute, also when the round before went
      // through SQLExecDirect.
      EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
      EXPECT_EQ(diag().state, "HY010");
    }
  }
}

TEST_F(Statements, SelectPreparesAndCountsMarkersBeforeAnyBinding) {
  // Asking before anything was prepared is no sequence error: the call succeeds and answers 0.
  EXPECT_EQ(numParams(), 0);
  // Four question marks but three markers: one in the select list, one in WHERE and one in HAVING.
  // The fourth stands inside 'it''s ?', where the doubled quote does not end the literal.
  ASSERT_EQ(prepare("SELECT a, ? FROM velun.t WHERE b = ? AND c = 'it''s ?' GROUP BY a HAVING COUNT(*) > ?"), SQL_SUCCESS);
  EXPECT_EQ(numParams(), 3);
  // No parameter is bound: execution asks for them.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  // This test opens no connection, yet the answer is 07002, so the parameters are checked before
  // anything that needs an open data file.
  EXPECT_EQ(diag().state, "07002");
  EXPECT_EQ(diag().message, "Incorrect number of parameters");
  // A failed execution keeps the statement prepared.
  EXPECT_EQ(numParams(), 3);
  // A second prepare replaces the first one whole: the marker count goes from 3 to 0.
  ASSERT_EQ(prepare("SELECT a FROM t WHERE d = {d '1999-12-31'}"), SQL_SUCCESS);
  EXPECT_EQ(numParams(), 0);
  SQLSMALLINT columns = -1;
  // Prepared but not executed, the SELECT answers 0 columns and 0 rows with success, although it
  // names one column. The starting values of -1 prove that both outputs were written.
  EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  SQLLEN rows = -1;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 0);
  // A length instead of SQL_NTS: only the first statement's bytes count.
  const char twice[] = "SELECT a FROM t WHERE b = ?SELECT";
  // The first statement is exactly 27 bytes long and ends with its marker. Reading on to the
  // terminator would take in the second SELECT and spoil the syntax.
  ASSERT_EQ(SQLPrepare(stmt_, sqlText(twice), 27), SQL_SUCCESS);
  EXPECT_EQ(numParams(), 1);
  // SQL_NTS is the one negative length accepted; -7 is refused as a bad length before the text
  // matters.
  EXPECT_EQ(SQLPrepare(stmt_, sqlText(twice), -7), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY090");
  EXPECT_EQ(diag().message, "Invalid string or buffer length");
}

TEST_F(Statements, NoScanLeavesEscapesToTheParser) {
  ASSERT_EQ(set(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON), SQL_SUCCESS);
  // With scanning off the braces reach the parser untranslated, and it rejects them. The same text
  // prepares once scanning is on again, so the setting in force at the prepare decides.
  EXPECT_EQ(prepare("SELECT a FROM t WHERE d = {d '1999-12-31'}"), SQL_ERROR);
  EXPECT_EQ(diag().state, "42000");
  ASSERT_EQ(set(SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF), SQL_SUCCESS);
  EXPECT_EQ(prepare("SELECT a FROM t WHERE d = {d '1999-12-31'}"), SQL_SUCCESS);
}

// A SELECT of a table the data file does not have: "HY000" with native error 8802; a
// direct execution leaves nothing behind, a failed SQLExecute keeps the statement.
TEST_F(Statements, SelectOfAnUnknownTable) {
  connect();
  EXPECT_EQ(direct("SELECT NAME FROM STUDENT"), SQL_ERROR);
  auto d = diag();
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, unknownTableText);
  EXPECT_EQ(d.native, 8802);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY010");

  // Preparing succeeds although the connection is open and the table is missing: table names are
  // looked up at execution, not at prepare.
  ASSERT_EQ(prepare("SELECT NAME FROM STUDENT"), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag().message, unknownTableText);
  EXPECT_TRUE(core().prepared());  // a failed SQLExecute keeps the statement
  EXPECT_FALSE(core().cursorOpen());
}

TEST_F(Statements, CursorStateAnswers) {
  // The two ways to close differ when no cursor is open: SQLCloseCursor reports 24000, while
  // SQLFreeStmt with SQL_CLOSE succeeds quietly.
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_ERROR);
  EXPECT_EQ(diag().state, "24000");
  EXPECT_EQ(diag().message, "Cursor state invalid for requested operation");
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);  // no cursor: no error
  // Cancelling an idle statement succeeds and must not leave it waiting for parameter data.
  EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  EXPECT_FALSE(core().needData);
}

TEST_F(Statements, FreeStmtOptions) {
  // The counts are set directly on the descriptors, with no buffers bound. Each option must clear
  // its own side only: SQL_UNBIND the row descriptor, SQL_RESET_PARAMS both parameter descriptors.
  core().currentArd().setCount(2);
  core().currentApd().setCount(3);
  core().ipd().setCount(3);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(core().currentArd().count(), 0);
  EXPECT_EQ(core().currentApd().count(), 3);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(core().currentApd().count(), 0);
  EXPECT_EQ(core().ipd().count(), 0);
  // SQL_DROP and unknown options change nothing; the statement stays usable.
  ASSERT_EQ(prepare("SELECT a FROM t WHERE b = ?"), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
  // 77 is no option of SQLFreeStmt; it is accepted and ignored. The marker count of 1 below shows
  // that neither this call nor SQL_DROP freed the handle or its prepared text.
  EXPECT_EQ(SQLFreeStmt(stmt_, 77), SQL_SUCCESS);
  EXPECT_EQ(numParams(), 1);
}

// ---- cursor names ----

TEST_F(Statements, DefaultCursorNameAndTruncation) {
  // The default name is SQL_CUR followed by the handle's address as a signed decimal number. Its
  // length varies from run to run, so the checks use expected.size() and no fixed figure.
  const std::string expected = "SQL_CUR" + std::to_string(reinterpret_cast<std::intptr_t>(stmt_));
  SQLCHAR name[300] = {};
  SQLSMALLINT length = -1;
  ASSERT_EQ(SQLGetCursorName(stmt_, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<char*>(name), expected);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size()));

  SQLCHAR small[4] = {'x', 'x', 'x', 'x'};
  // Four bytes hold three characters and the terminator. The reported length is still that of the
  // whole name without terminator, so a caller can size a second buffer from it.
  EXPECT_EQ(SQLGetCursorName(stmt_, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(small), "SQL");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size()));
  EXPECT_EQ(diag().state, "01004");
  // A buffer of 0 bytes: nothing copied, the length reported.
  small[0] = 'x';
  // A zero size counts as a question about the length, not as a truncation: plain success and no
  // 01004. Leaving out both buffer and length is accepted too.
  EXPECT_EQ(SQLGetCursorName(stmt_, small, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(SQLGetCursorName(stmt_, nullptr, 0, nullptr), SQL_SUCCESS);
  // Exactly the length + 1.
  std::vector<SQLCHAR> exact(expected.size() + 1, 'x');
  // The boundary case: one byte less would cut the name, as the terminator needs its place.
  EXPECT_EQ(SQLGetCursorName(stmt_, exact.data(), static_cast<SQLSMALLINT>(exact.size()), &length),
            SQL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<char*>(exact.data()), expected);
}

TEST_F(Statements, SetCursorName) {
  struct Case {
    std::string name;
    SQLSMALLINT length;  // SQL_NTS or a byte count
    SQLRETURN rc;
    const char* state;
  };
  // The order matters, for all rows act on one statement and the checks after the loop read what
  // is left. The last row must be the one refused for its length, and the last accepted name must
  // be "report". The rows also fix the limits: 128 bytes pass and 129 do not, and the reserved
  // prefixes are matched by case, so "sqlcur_lower" passes.
  const Case cases[] = {
      {"SQLCURSOR1", SQL_NTS, SQL_ERROR, "34000"},
      {"SQL_CUR7", SQL_NTS, SQL_ERROR, "34000"},
      {std::string(129, 'c'), 129, SQL_ERROR, "34000"},
      {std::string(200, 'c'), SQL_NTS, SQL_ERROR, "34000"},  // too long, also without a length
      {std::string(128, 'c'), 128, SQL_SUCCESS, ""},
      {"sqlcur_lower", SQL_NTS, SQL_SUCCESS, ""},
      {"report cursor", 6, SQL_SUCCESS, ""},  // "report"
      {"x", -5, SQL_ERROR, "HY090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(SQLSetCursorName(stmt_, sqlText(c.name.c_str()), c.length), c.rc);
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(diag().state, c.state);
    }
  }
  // Still the record of the table's last row, the length of -5.
  EXPECT_EQ(diag().message, "Invalid string or buffer length");
  SQLCHAR name[64] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetCursorName(stmt_, name, sizeof name, &length), SQL_SUCCESS);
  // Six bytes of "report cursor" were taken, and the refused "x" after it did not disturb the
  // stored name.
  EXPECT_STREQ(reinterpret_cast<char*>(name), "report");

  // The bare prefix with nothing after it is reserved as well.
  ASSERT_EQ(SQLSetCursorName(stmt_, sqlText("SQLCUR"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(diag().message, "Cursor name longer than 255 characters, or name starts with SQLCUR/SQL_CUR");

  // The same name on a second statement of the connection.
  SQLHANDLE other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  // Names must be unique within a connection, compared by case: "report" clashes with the first
  // statement's name, "Report" does not.
  EXPECT_EQ(SQLSetCursorName(other, sqlText("report"), SQL_NTS), SQL_ERROR);
  auto d = firstDiag(SQL_HANDLE_STMT, other);
  EXPECT_EQ(d.state, "3C000");
  EXPECT_EQ(d.message, "Duplicate cursor name");
  EXPECT_EQ(SQLSetCursorName(other, sqlText("Report"), SQL_NTS), SQL_SUCCESS);
  // An empty name is stored; asking makes the default again.
  EXPECT_EQ(SQLSetCursorName(stmt_, sqlText(""), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLGetCursorName(stmt_, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)).substr(0, 7), "SQL_CUR");
  // The name refused above is free now, because the first statement gave it up when its own was
  // set to empty.
  EXPECT_EQ(SQLSetCursorName(other, sqlText("report"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

TEST_F(Statements, CursorNameInTheClientsCharacterSet) {
  const char name[] = "Zeugnisse \xC3\xA4\xC3\xB6";  // UTF-8 ä ö
  ASSERT_EQ(SQLSetCursorName(stmt_, sqlText(name), SQL_NTS), SQL_SUCCESS);
  SQLCHAR out[64] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetCursorName(stmt_, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), name);
  // Lengths are counted in bytes: the name has 12 characters but 14 bytes, as each umlaut takes
  // two in UTF-8.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(name)));
}

// ---- statement attributes ----

TEST_F(Statements, SetAttributeTable) {
  // An empty message means that the text is not compared, only the state. For rows expecting plain
  // success, neither is looked at.
  struct Case {
    SQLINTEGER attribute;
    SQLLEN value;
    SQLRETURN rc;
    const char* state;
    const char* message;
  };
  // The rows show four kinds of answer. A known value the driver cannot honour is replaced with
  // 01S02 (a static cursor), an unknown value gives HY024 (cursor type 9), an attribute that
  // cannot be set gives HY092, and an unsupported one HYC00. All rows act on one statement in
  // turn, so a refusal must not hinder the next call.
  const Case cases[] = {
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS, "", ""},
      {SQL_ATTR_CURSOR_SENSITIVITY, 3, SQL_ERROR, "HY024", "Invalid attribute value"},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_SUCCESS, "", ""},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_ERROR, "HYC00", "Driver does not support scrollable cursors"},
      {SQL_ATTR_CURSOR_SCROLLABLE, 5, SQL_ERROR, "HY024", "Invalid attribute value"},
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", ""},
      {SQL_ATTR_MAX_ROWS, 500, SQL_SUCCESS, "", ""},
      {SQL_ATTR_NOSCAN, 2, SQL_ERROR, "HY024", "Invalid attribute value"},
      {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS, "", ""},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_ERROR, "HY092", "Cannot set this attribute"},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS, "", ""},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS_WITH_INFO, "01S02",
       "The option value was changed to a supported value"},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02", ""},
      {SQL_ATTR_CURSOR_TYPE, 9, SQL_ERROR, "HY024", ""},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "", ""},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02", ""},
      {SQL_ATTR_KEYSET_SIZE, 10, SQL_ERROR, "HYC00", "Attribute not supported"},
      {SQL_ROWSET_SIZE, 4, SQL_SUCCESS, "", ""},
      {SQL_ATTR_SIMULATE_CURSOR, 0, SQL_ERROR, "HYC00", readOnlyText},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, SQL_ERROR, "HYC00", "Attribute not supported"},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_ERROR, "HYC00", "Attribute not supported"},
      {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "HY092", "Cannot set this attribute"},
      {SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, SQL_SUCCESS, "", ""},
      {SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE, SQL_ERROR, "HYC00", "Automatic IPD population attribute cannot be set"},
      {SQL_ATTR_FETCH_BOOKMARK_PTR, 0, SQL_ERROR, "HYC00", "Attribute not supported"},
      {SQL_ATTR_PARAMSET_SIZE, 2, SQL_ERROR, "HY000", "Driver does not support binding of arrays of parameters"},
      {SQL_ATTR_PARAMSET_SIZE, 1, SQL_SUCCESS, "", ""},
      {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, "", ""},
      {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY092", ""},
      {SQL_ATTR_IMP_PARAM_DESC, 0, SQL_ERROR, "HY092", ""},
      {SQL_ATTR_METADATA_ID, 7, SQL_SUCCESS, "", ""},
      {12345, 0, SQL_ERROR, "HYC00", "Invalid attribute type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " = " + std::to_string(c.value));
    EXPECT_EQ(set(c.attribute, c.value), c.rc);
    // Success with information is checked here as well, since it too must leave a record.
    if (c.rc != SQL_SUCCESS) {
      auto d = diag();
      EXPECT_EQ(d.state, c.state);
      if (*c.message != '\0') {
        EXPECT_EQ(d.message, c.message);
      }
      EXPECT_EQ(d.native, 0);  // the driver's own records read native 0
    }
  }
}

TEST_F(Statements, GetAttributeReadsBack) {
  // Several of these values do not come back as set. The timeout of 30 is accepted but reads 0,
  // the lock concurrency reads as read-only, and the metadata flag 7 reads as 1.
  ASSERT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 30), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(set(SQL_ATTR_MAX_ROWS, 500), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_METADATA_ID, 7), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 20), SQL_SUCCESS);
  SQLULEN processed = 0;
  // The address itself is the attribute's value and must read back unchanged. This test fetches
  // nothing, so the counter is not written.
  ASSERT_EQ(set(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLLEN>(&processed)), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_PARAM_BIND_TYPE, 24), SQL_SUCCESS);

  // The width is the number of bytes the driver reports as written. The figure 8 for counts and
  // pointers assumes a 64-bit build.
  struct Case {
    SQLINTEGER attribute;
    SQLULEN value;
    SQLINTEGER width;
  };
  // Four attributes are 32 bits wide, the others 64. SQL_ROWSET_SIZE stays 1 although
  // SQL_ATTR_ROW_ARRAY_SIZE was set to 20: the two are kept apart.
  const Case cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 0, 8},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, 8},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 8},
      {SQL_ATTR_MAX_ROWS, 500, 8},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, 8},
      {SQL_ATTR_ROW_ARRAY_SIZE, 20, 8},
      {SQL_ATTR_PARAMSET_SIZE, 1, 8},
      {SQL_ATTR_PARAM_BIND_TYPE, 24, 8},
      {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, 8},
      {SQL_ROWSET_SIZE, 1, 8},
      {SQL_ATTR_ROW_NUMBER, 0, 8},
      {SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&processed), 8},
      {SQL_ATTR_ROW_STATUS_PTR, 0, 8},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, 4},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, 4},
      {SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, 4},
      {SQL_ATTR_METADATA_ID, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Poisoned, so that a value written too narrow shows.
    unsigned char buffer[16];
    std::memset(buffer, 0xAB, sizeof buffer);
    SQLINTEGER width = -1;
    ASSERT_EQ(SQLGetStmtAttr(stmt_, c.attribute, buffer, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(width, c.width);
    // The value is read at its expected width; reading a 32-bit one as 64 bits would mix in the
    // filler bytes behind it.
    if (c.width == 8) {
      SQLULEN v = 0;
      std::memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
    } else {
      SQLUINTEGER v = 0;
      std::memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(buffer[4], 0xAB);  // nothing beyond the 32 bits
    }
  }
  // Three refusals of reading: an unsupported attribute, an unknown one, and a supported one with
  // nowhere to put the value.
  SQLULEN v = 0;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_SIMULATE_CURSOR, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(diag().state, "HYC00");
  EXPECT_EQ(SQLGetStmtAttr(stmt_, 12345, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(diag().message, "Invalid attribute type");
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY009");
}

TEST_F(Statements, DescriptorAttributes) {
  SQLHANDLE ard = nullptr, apd = nullptr, ird = nullptr, ipd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
  // A handle is the address of the driver's object, so the four handles can be compared directly
  // with the statement's own descriptors.
  EXPECT_EQ(ard, &core().descriptor(odbcStmt::implicitDesc::appRow));
  EXPECT_EQ(apd, &core().descriptor(odbcStmt::implicitDesc::appParam));
  EXPECT_EQ(ird, &core().ird());
  EXPECT_EQ(ipd, &core().ipd());

  // An application's descriptor becomes current and falls back when it is freed.
  SQLHANDLE own = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &own), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(own)), SQL_SUCCESS);
  // Written while the application's descriptor is current, so the 5 is stored there and not in the
  // statement. After that descriptor is freed, the implicit one answers with its untouched size of
  // 1.
  ASSERT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 5), SQL_SUCCESS);
  SQLHANDLE now = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &now, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(now, own);
  // Freeing a descriptor must also release it from the statement that uses it; otherwise the next
  // query would return a dead handle.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, own), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &now, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(now, ard);
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 1u);

  // A null value makes the implicit one current again.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &own), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<SQLLEN>(own)), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_APP_PARAM_DESC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &now, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(now, apd);

  // Not a descriptor, one of another statement, the wrong implicit one, another
  // connection, an array of parameters.
  int notAHandle = 0;
  // The bad handle is an attribute value here, not the statement itself, so the answer is an error
  // with a record and not SQL_INVALID_HANDLE. A live handle of the wrong kind, below, is treated
  // alike.
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(&notAHandle)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY024");
  EXPECT_EQ(diag().message, "Invalid handle");
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(stmt_)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY024");
  SQLHANDLE other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  SQLHANDLE otherArd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &otherArd, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(otherArd)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY017");
  EXPECT_EQ(diag().message, "Cannot use an implicit descriptor from another statement");
  // Even the statement's own implicit row descriptor may not serve for parameters; it is accepted
  // only in its own role, as the last call of this group shows.
  EXPECT_EQ(set(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<SQLLEN>(ard)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY017");
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(ard)), SQL_SUCCESS);

  SQLHANDLE dbc2 = nullptr, foreign = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc2), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreign), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(foreign)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY024");
  EXPECT_EQ(diag().message, "The descriptor must be for the same connection as the statement");
  // The foreign descriptor is not freed first: releasing its connection must succeed while it
  // still exists.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc2), SQL_SUCCESS);

  // The array size is set directly on the object left over from above. With a size of 2 it is
  // refused for parameters, as arrays of them are not supported, but accepted for rows, where it
  // means two rows a fetch.
  static_cast<odbcDesc*>(odbcHandle::live(own, handleKind::descriptor))->arraySize = 2;
  EXPECT_EQ(set(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<SQLLEN>(own)), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY000");
  EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<SQLLEN>(own)), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

// ---- SQLNativeSql ----

TEST_F(Statements, NativeSql) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The blanks are part of the expected text. A marker becomes "[][] ", a date escape leaves an
  // extra blank before its literal, and a blank is appended unless the text is empty or ends in a
  // string literal. The outer join escape keeps its braces.
  const Case cases[] = {
      {"SELECT a FROM t WHERE b = ?", "SELECT a FROM t WHERE b = [][] "},
      {"WHERE d = {d '1999-12-31'}", "WHERE d =  '1999-12-31'"},
      {"{fn UCASE(name)}", "UCASE(name) "},
      {"'it''s ?'", "'it''s ?'"},
      {"a@b '@'", "a@b '@'"},  // keepAt: at signs and bytes above 127 stay
      {"SELECT \xC3\xA4 FROM t", "SELECT \xC3\xA4 FROM t "},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} "},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    SQLCHAR out[256] = {};
    SQLINTEGER length = -1;
    // Translation belongs to the connection, not to a statement, and works here although that
    // connection is not open.
    ASSERT_EQ(SQLNativeSql(dbc_, sqlText(c.in), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(out), c.out);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(c.out)));
  }
}

TEST_F(Statements, NativeSqlCutToTheBuffer) {
  // "SELECT a " is ten characters with the blank appended: "SELECT  a" + " ".
  const char* in = "SELECT  a";
  SQLCHAR out[16];
  std::memset(out, 'x', sizeof out);
  SQLINTEGER length = -1;
  // Five bytes take "SELE" and the terminator, and the untouched out[5] shows that nothing was
  // written past them. The length is that of the full translation: nine characters of input and
  // the appended blank.
  EXPECT_EQ(SQLNativeSql(dbc_, sqlText(in), SQL_NTS, out, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELE");
  EXPECT_EQ(out[5], 'x');
  EXPECT_EQ(length, 10);
  auto d = firstDiag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "01004");
  // Eleven bytes are just enough, ten characters and the terminator.
  EXPECT_EQ(SQLNativeSql(dbc_, sqlText(in), SQL_NTS, out, 11, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT  a ");
  // An explicit length; a bad one.
  EXPECT_EQ(SQLNativeSql(dbc_, sqlText(in), 6, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT ");
  EXPECT_EQ(SQLNativeSql(dbc_, sqlText(in), -9, out, sizeof out, &length), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DBC, dbc_).state, "HY090");
}

// ---- misuse of handles ----

TEST_F(Statements, BadHandlesNeverCrash) {
  SQLHANDLE freed = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &freed), SQL_SUCCESS);
  ASSERT_EQ(prepare("SELECT a FROM t"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(freed, sqlText("SELECT a FROM t WHERE b = ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, freed), SQL_SUCCESS);
  int stack = 0;
  SQLHANDLE desc = nullptr;
  SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &desc, 0, nullptr);
  // A null, a freed statement, live handles of three other kinds and an address that was no handle
  // at all. Allocate no statement between the free above and the loop: it could get the same
  // address and make the freed handle valid again.
  const std::vector<SQLHANDLE> bad = {nullptr, freed, dbc_, env_, desc, &stack};
  for (SQLHANDLE h : bad) {
    SQLCHAR text[32] = {};
    SQLSMALLINT n16 = 0;
    SQLLEN n = 0;
    SQLULEN value = 0;
    EXPECT_EQ(SQLPrepare(h, sqlText("SELECT a FROM t"), SQL_NTS), SQL_INVALID_HANDLE);
    // On a live statement this text gives the read-only error; here the handle must be judged
    // before the text.
    EXPECT_EQ(SQLExecDirect(h, sqlText("DROP TABLE t"), SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLExecute(h), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLNumParams(h, &n16), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLNumResultCols(h, &n16), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLRowCount(h, &n), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCancel(h), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCloseCursor(h), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeStmt(h, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetCursorName(h, text, sizeof text, &n16), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLSetCursorName(h, sqlText("c"), SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetStmtAttr(h, SQL_ATTR_MAX_ROWS, &value, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLSetStmtAttr(h, SQL_ATTR_MAX_ROWS, nullptr, 0), SQL_INVALID_HANDLE);
    // Freeing under the wrong kind must leave the object alone: the connection and the environment
    // are in this list and are still needed afterwards.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_INVALID_HANDLE);
  }
  // SQLNativeSql expects a connection, so here the live statement is a wrong handle and dbc_ is
  // left out.
  for (SQLHANDLE h : {static_cast<SQLHANDLE>(nullptr), stmt_, env_, desc, static_cast<SQLHANDLE>(&stack)}) {
    SQLCHAR out[8];
    EXPECT_EQ(SQLNativeSql(h, sqlText("SELECT"), SQL_NTS, out, sizeof out, nullptr), SQL_INVALID_HANDLE);
  }
  // Null arguments on a live handle.
  EXPECT_EQ(SQLPrepare(stmt_, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(diag().state, "42000");
  EXPECT_EQ(SQLNumParams(stmt_, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLSetCursorName(stmt_, nullptr, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLNativeSql(dbc_, nullptr, SQL_NTS, nullptr, 0, nullptr), SQL_SUCCESS);
}

// Disconnecting destroys the statements; a later call on one is refused.
TEST_F(Statements, StatementsGoWithTheConnection) {
  connect();
  // STUDENT is not in the data file, which does not matter, as the statement is not executed.
  ASSERT_EQ(prepare("SELECT NAME FROM STUDENT WHERE ID = ?"), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  SQLSMALLINT n = 0;
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_INVALID_HANDLE);
  // The disconnect has already destroyed the statement, so freeing it again must be refused and
  // not touch released memory.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_INVALID_HANDLE);
}

}  // namespace
