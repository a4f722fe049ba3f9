// Descriptors and rowsets. The C client (tests/client/rowsets.c) runs through
// unixODBC's driver manager in a private configuration; the answers the driver
// manager gives itself before the driver sees a call (SQLCopyDesc, unknown C types)
// are tested here against the driver's own functions.
#include <cstring>
#include <string>

#include "odbc/driver/descops.h"
#include "odbc/driver/odbchandle.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;
using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// ODBC passes integer attributes and field values in the pointer argument itself, so the number is
// cast and never dereferenced.
SQLPOINTER asValue(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// The client must both exit with 0 and print its closing text, so one that stops early with status
// 0 still fails the test. The timeout turns a hanging client into a nonzero status.
TEST(DescriptorClient, RowsetsAndDescriptorsThroughTheDriverManager) {
  const drivertest::clientConfig config("velun-odbc-desc-");
  config.write(drivertest::dataSource("school", sampleFiles::get().school()));
  const auto r = runCommand(config.env() + "timeout 120 " VLODBC_ROWSETS_CLIENT " school");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
}

class Descriptors : public drivertest::statementTest {
 protected:
  // Fetches one of the descriptors that belong to the statement. The caller must not free it, and
  // it is valid only as long as the statement is.
  SQLHDESC desc(SQLINTEGER attribute) {
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt_, attribute, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }
  // Reaches the driver's own statement object behind the handle, which lets a test read the row
  // and column numbers kept in its diagnostic records. This works because the fixture's handles
  // come from the driver directly and not from a driver manager.
  odbcStmt& core() { return *static_cast<odbcStmt*>(odbcHandle::live(stmt_, handleKind::statement)); }
};

// The order matters: the refusal for an unprepared statement has to be tested before the SELECT
// below gives the IRD its columns. The source of a copy is the first argument, and the errors are
// read from that handle.
TEST_F(Descriptors, CopyDescRefusals) {
  SQLHDESC own = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &own), SQL_SUCCESS);
  SQLHDESC ird = desc(SQL_ATTR_IMP_ROW_DESC);
  // Into an IRD: "HY016" on the source.
  EXPECT_EQ(SQLCopyDesc(own, ird), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DESC, own).state, "HY016");
  EXPECT_EQ(firstDiag(SQL_HANDLE_DESC, own).message,
            "(SQLCopyDesc) Cannot copy to an implementation row descriptor");
  // From the IRD of a statement with nothing prepared: "HY007".
  EXPECT_EQ(SQLCopyDesc(ird, own), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DESC, ird).state, "HY007");
  // A target that is no descriptor: "HY000" "Invalid handle".
  EXPECT_EQ(SQLCopyDesc(own, stmt_), SQL_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_DESC, own).message, "Invalid handle");
  // Prepared, the IRD is copied (its header fields too).
  ASSERT_EQ(direct("SELECT FACH, NAME FROM FAECHER"), SQL_SUCCESS);
  EXPECT_EQ(SQLCopyDesc(ird, own), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  // The SELECT list has two columns, so the copied header count is 2 and record 2 carries the name
  // of the second column, NAME.
  ASSERT_EQ(SQLGetDescField(own, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  char name[16] = {};
  ASSERT_EQ(SQLGetDescField(own, 2, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "NAME");
  // This descriptor was allocated explicitly on the connection, so the test has to free it itself.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, own), SQL_SUCCESS);
}

TEST_F(Descriptors, BindColRefusesAnUnknownType) {
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLBindCol(stmt_, 1, 1234, &v, 0, &ind), SQL_ERROR);
  const auto d = firstDiag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Error setting descriptor record type field");
  // SQL_C_WCHAR is taken wherever SQL_C_CHAR is.
  EXPECT_EQ(SQLBindCol(stmt_, 1, SQL_C_WCHAR, &v, sizeof v, &ind), SQL_SUCCESS);
}

// Every refusal of SQLSetDescField and SQLGetDescField with its state and text.
TEST_F(Descriptors, FieldRefusals) {
  // Executing first gives the IRD two records. The case that reads record 3 needs that count to be
  // beyond the end, and the one that reads record 1 with an unknown field needs the record to
  // exist.
  ASSERT_EQ(direct("SELECT FACH, NAME FROM FAECHER"), SQL_SUCCESS);
  SQLHDESC ard = desc(SQL_ATTR_APP_ROW_DESC);
  SQLHDESC apd = desc(SQL_ATTR_APP_PARAM_DESC);
  SQLHDESC ird = desc(SQL_ATTR_IMP_ROW_DESC);
  SQLHDESC ipd = desc(SQL_ATTR_IMP_PARAM_DESC);
  // One refused call: set chooses between SQLSetDescField and SQLGetDescField, and value is used
  // only when setting. The last two members are the expected SQLSTATE and message.
  struct Case {
    const char* what;
    SQLHDESC desc;
    bool set;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLLEN value;
    const char* state;
    const char* text;
  };
  // Record 0 addresses the header, so SQL_DESC_COUNT or SQL_DESC_ARRAY_SIZE there is judged by
  // descriptor kind, while SQL_DESC_PRECISION, a record field, gives "07009". The untyped data
  // pointer case depends on record 1 of the ARD still having no type: nothing is bound in this
  // test, and the earlier sets on that record are refused. A new case that succeeds on it should
  // go after that one.
  const Case cases[] = {
      {"IRD count", ird, true, 0, SQL_DESC_COUNT, 1, "HY016", "Cannot set count for implementation row descriptor"},
      {"alloc type", ard, true, 0, SQL_DESC_ALLOC_TYPE, 2, "HY000", "Cannot set the alloc type of a descriptor"},
      {"IRD array size", ird, true, 0, SQL_DESC_ARRAY_SIZE, 2, "HY000", "Field not supported for this descriptor type"},
      {"ARD rows processed", ard, true, 0, SQL_DESC_ROWS_PROCESSED_PTR, 0, "HY000",
       "Field not supported for this descriptor type"},
      {"APD array size", apd, true, 0, SQL_DESC_ARRAY_SIZE, 2, "HY000",
       "Driver does not support binding of arrays of parameters"},
      {"IPD record 0", ipd, true, 0, SQL_DESC_PRECISION, 1, "07009", "Invalid descriptor index"},
      {"APD record 0", apd, true, 0, SQL_DESC_PRECISION, 1, "07009", "Invalid descriptor index"},
      {"negative record", ard, true, -1, SQL_DESC_PRECISION, 1, "07009", "Invalid descriptor index"},
      {"unknown field", ard, true, 1, 9999, 1, "HY091", "Invalid or unsupported descriptor field identifier"},
      {"read-only name", ard, true, 1, SQL_DESC_NAME, 0, "HY000", "Field is read-only"},
      {"read-only nullable", ird, true, 1, SQL_DESC_NULLABLE, 1, "HY000", "Field is read-only"},
      {"IRD type", ird, true, 1, SQL_DESC_TYPE, SQL_INTEGER, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"IRD data pointer", ird, true, 1, SQL_DESC_DATA_PTR, 0, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"IPD indicator", ipd, true, 1, SQL_DESC_INDICATOR_PTR, 0, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"ARD parameter type", ard, true, 1, SQL_DESC_PARAMETER_TYPE, 1, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"untyped data pointer", ard, true, 1, SQL_DESC_DATA_PTR, 8, "HY000", "Cannot set this attribute"},
      {"ARD interval C type 9", ard, true, 1, SQL_DESC_CONCISE_TYPE, SQL_DATE, "HY000",
       "Error setting descriptor record type field"},
      {"ARD code without date-time", ard, true, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 2, "HY000",
       "Error setting descriptor record type field"},
      {"IPD interval", ipd, true, 1, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_YEAR, "HY000",
       "Error setting descriptor record type field"},
      {"get beyond count", ird, false, 3, SQL_DESC_TYPE, 0, "07009", "Invalid descriptor index"},
      {"get unknown field", ird, false, 1, 9999, 0, "HY091", "Invalid or unsupported descriptor field identifier"},
      {"ARD nullable", ard, false, 0, SQL_DESC_NULLABLE, 0, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"IRD data pointer read", ird, false, 1, SQL_DESC_DATA_PTR, 0, "HY000",
       "Field type being set is incompatible with descriptor type"},
      {"IRD bind type", ird, false, 0, SQL_DESC_BIND_TYPE, 0, "HY000", "Field not supported for this descriptor type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLRETURN rc = SQL_SUCCESS;
    if (c.set) {
      rc = SQLSetDescField(c.desc, c.record, c.field, asValue(c.value), 0);
    } else {
      // The buffer only has to be large enough for whatever field is asked for; its content is not
      // looked at, since each call is expected to fail.
      char buffer[64];
      rc = SQLGetDescField(c.desc, c.record, c.field, buffer, sizeof buffer, nullptr);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    // The same few descriptors serve many cases, so this also shows that a call replaces the
    // records of the one before: a leftover record would come first and carry the wrong state or
    // text.
    const auto d = firstDiag(SQL_HANDLE_DESC, c.desc);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.message, c.text);
    EXPECT_EQ(d.native, 0);  // the driver's own records report no native error
  }
}

// The widths a 64-bit client reads: pointers and lengths pointer-sized.
TEST_F(Descriptors, HeaderAndRecordWidths) {
  // The header fields are set through statement attributes and read back through the ARD, which
  // shows that both names reach the same value.
  SQLHDESC ard = desc(SQL_ATTR_APP_ROW_DESC);
  SQLLEN offset = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, asValue(7), 0), SQL_SUCCESS);
  SQLPOINTER p = nullptr;
  SQLINTEGER length = 0;
  // A buffer length of 0 is passed for these fixed-size fields, yet the value arrives, and the
  // returned length is the size of the pointer.
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(p, &offset);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sizeof p));
  // The variable must be a SQLULEN, because the driver writes the full pointer-sized width and a
  // narrower one would be overrun.
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  SQLLEN ind = 0;
  char buffer[8];
  // SQLBindCol fills record 2 of the ARD: its last argument becomes the indicator pointer and the
  // buffer size, 8, becomes the octet length, as the reads below check.
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, buffer, sizeof buffer, &ind), SQL_SUCCESS);
  SQLLEN* indicator = nullptr;
  ASSERT_EQ(SQLGetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &indicator, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(indicator, &ind);
  SQLLEN octets = 0;
  ASSERT_EQ(SQLGetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(octets, 8);
  // A record set through SQLSetDescRec reads back through SQLGetDescRec.
  ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 0, buffer, &ind, &ind),
            SQL_SUCCESS);
  SQLSMALLINT type = 0, sub = 0, concise = 0;
  SQLLEN recLength = 0;
  // Outputs the caller does not want may be null, here the name, precision, scale and nullability.
  ASSERT_EQ(SQLGetDescRec(ard, 1, nullptr, 0, nullptr, &type, &sub, &recLength, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(sub, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(recLength, 16);
  ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr), SQL_SUCCESS);
  // The concise type was never set directly; it follows from the verbose type and its subcode.
  // SQL_DATETIME is 9 and SQL_CODE_TIMESTAMP is 3, which together give 93.
  EXPECT_EQ(concise, SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(SQLSetDescRec(desc(SQL_ATTR_IMP_ROW_DESC), 1, SQL_CHAR, 0, 1, 0, 0, nullptr, nullptr, nullptr),
            SQL_ERROR);
}

// A row whose bound column fails is an error for a one-row rowset; in
// SQLExtendedFetch it is a warning, and each row's records start with "01S01".
TEST_F(Descriptors, RowErrorsInARowset) {
  // Binding is by column, so row i of a rowset goes to hours[i], ind[i] and status[i]. The arrays
  // have three elements because the largest rowset below is three rows; raising that size means
  // enlarging them too.
  SQLINTEGER hours[3] = {};
  SQLLEN ind[3] = {};
  SQLUSMALLINT status[3] = {};
  // Text that is no number does not convert.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, hours, 0, ind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT NAME FROM FAECHER"), SQL_SUCCESS);
  // The rowset size is still its default of 1, so the one failing row is the whole rowset and the
  // fetch itself returns an error.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(status[0], SQL_ROW_ERROR);
  EXPECT_EQ(firstDiag(SQL_HANDLE_STMT, stmt_).state, "22018");
  // The cursor has to be closed before the statement can be executed again, even though its only
  // fetch failed.
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // Numbers convert: every row of the rowset succeeds.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, hours, 0, ind), SQL_SUCCESS);
  // The size stays at 3 for the rest of the test, and the checks at the end rely on it.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, asValue(3), 0), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT STUNDEN FROM FAECHER"), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // In SQLExtendedFetch every row with records starts with "01S01".
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ROWSET_SIZE, asValue(2), 0), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT NAME FROM FAECHER"), SQL_SUCCESS);
  SQLULEN count = 0;
  SQLUSMALLINT rowStatus[2] = {};
  // This call takes its row count from SQL_ROWSET_SIZE, 2, and not from the row array size of 3.
  // Column 1 is still bound as an integer, so both names fail to convert, yet the result is only a
  // warning and the failures show in rowStatus.
  EXPECT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &count, rowStatus), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(rowStatus[0], SQL_ROW_ERROR);
  // This refers to the statement's live records, so they must be checked before the next ODBC call
  // on the handle, which may clear them.
  const auto& records = core().diagnostics();
  // Two failing rows give two records each: indexes 0 and 1 belong to row 1, indexes 2 and 3 to
  // row 2. Rows and columns are counted from 1.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].sqlstate, "01S01");
  EXPECT_EQ(records[0].row, 1);
  EXPECT_EQ(records[1].sqlstate, "22018");
  EXPECT_EQ(records[1].row, 1);
  EXPECT_EQ(records[1].column, 1);
  EXPECT_EQ(records[2].sqlstate, "01S01");
  EXPECT_EQ(records[3].row, 2);
  // The rows-fetched pointer and array size of the statement are as before.
  SQLULEN arraySize = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &arraySize, 0, nullptr), SQL_SUCCESS);
  // The extended fetch used its own size, count and status array, and must leave the attributes
  // that SQLFetch uses as they were set above.
  EXPECT_EQ(arraySize, 3u);
  SQLPOINTER statusPtr = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, &statusPtr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(statusPtr, status);
}

// SQLGetData with SQL_ARD_TYPE takes the type of the column's ARD record.
TEST_F(Descriptors, GetDataTakesTheArdType) {
  SQLHDESC ard = desc(SQL_ATTR_APP_ROW_DESC);
  // Only the type of record 3 is set, with no data pointer, so the column is not bound: SQLFetch
  // delivers nothing for it and the value is left for SQLGetData.
  ASSERT_EQ(SQLSetDescField(ard, 3, SQL_DESC_CONCISE_TYPE, asValue(SQL_C_DOUBLE), 0), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT FACH, NAME, STUNDEN FROM FAECHER"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  double hours = 0;
  SQLLEN length = 0;
  // A buffer length of 0 is enough because SQL_C_DOUBLE has a fixed size; the length that comes
  // back is that size, 8 bytes.
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_ARD_TYPE, &hours, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(hours, 4.0);
  EXPECT_EQ(length, static_cast<SQLLEN>(sizeof hours));
}

// The table is for record fields. Header fields are not in it: SQL_DESC_COUNT is not found here,
// although SQLGetDescField answers it in the copy test above.
TEST_F(Descriptors, FieldTableNamesEveryIdentifierOnce) {
  const SQLSMALLINT identifiers[] = {
      SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_NAME, SQL_DESC_BASE_TABLE_NAME,
      SQL_DESC_CASE_SENSITIVE, SQL_DESC_CONCISE_TYPE, SQL_DESC_DATA_PTR, SQL_DESC_DATETIME_INTERVAL_CODE,
      SQL_DESC_DATETIME_INTERVAL_PRECISION, SQL_DESC_DISPLAY_SIZE, SQL_DESC_FIXED_PREC_SCALE,
      SQL_DESC_INDICATOR_PTR, SQL_DESC_LENGTH, SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX,
      SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_NULLABLE, SQL_DESC_OCTET_LENGTH, SQL_DESC_OCTET_LENGTH_PTR,
      SQL_DESC_PARAMETER_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_SEARCHABLE, SQL_DESC_TYPE,
      SQL_DESC_TYPE_NAME, SQL_DESC_UNNAMED, SQL_DESC_UNSIGNED, SQL_DESC_UPDATABLE,
      SQL_DESC_AUTO_UNIQUE_VALUE};
  for (SQLSMALLINT id : identifiers) {
    SCOPED_TRACE(id);
    const descFieldEntry* e = findDescField(id);
    ASSERT_NE(e, nullptr);
    // Comparing the identifier catches a look-up that returns some other entry, which the null
    // check alone would let pass.
    EXPECT_EQ(e->identifier, id);
  }
  EXPECT_EQ(findDescField(SQL_DESC_NUM_PREC_RADIX), nullptr);
  EXPECT_EQ(findDescField(SQL_DESC_COUNT), nullptr);
}

}  // namespace
