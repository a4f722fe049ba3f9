/* A C client of the driver through unixODBC's driver manager: rowsets (row-wise and
 * column-wise, bind offsets, row statuses, rows fetched, SQLExtendedFetch), descriptor
 * fields and records, SQLCopyDesc and the refusals. Connects to the data source named
 * by its argument (the sample school data file); prints one line per failed check and
 * "checks passed" at the end when none failed. Exit status 0 only then. */
#include <stdlib.h>

#include "clientcheck.h"

static SQLHENV env = SQL_NULL_HENV;
static SQLHDBC dbc = SQL_NULL_HDBC;

static int has_state(SQLSMALLINT type, SQLHANDLE h, const char* state) {
  struct diag d = first_diag(type, h, 1);
  if (strcmp(d.state, state) == 0) return 1;
  printf("  state %s (%s), expected %s\n", d.state, d.message, state);
  return 0;
}

/* The row and column numbers of diagnostic record n. */
static void row_column(SQLHSTMT stmt, SQLSMALLINT n, SQLLEN* row, SQLINTEGER* column) {
  *row = -99;
  *column = -99;
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, row, 0, NULL);
  SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_COLUMN_NUMBER, column, 0, NULL);
}

static SQLHSTMT new_statement(void) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS);
  return stmt;
}

static SQLRETURN run(SQLHSTMT stmt, const char* sql) {
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
  if (rc != SQL_SUCCESS) printf("  %s: %s\n", sql, first_diag(SQL_HANDLE_STMT, stmt, 1).message);
  return rc;
}

static void set_attr(SQLHSTMT stmt, SQLINTEGER attribute, SQLULEN value) {
  CHECK(SQLSetStmtAttr(stmt, attribute, (SQLPOINTER)value, 0) == SQL_SUCCESS);
}

static SQLHDESC stmt_desc(SQLHSTMT stmt, SQLINTEGER attribute) {
  SQLHDESC desc = SQL_NULL_HDESC;
  CHECK(SQLGetStmtAttr(stmt, attribute, &desc, 0, NULL) == SQL_SUCCESS);
  return desc;
}

static SQLSMALLINT desc_small(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field) {
  SQLSMALLINT v = -99;
  CHECK(SQLGetDescField(desc, rec, field, &v, 0, NULL) == SQL_SUCCESS);
  return v;
}

/* The subjects table has 14 rows: D Deutsch 4, M Mathematik 4, ... */
static const char* subjects = "SELECT FACH, NAME, STUNDEN FROM FAECHER";

/* Column-wise: arrays per column, a rowset of 5 over 14 rows, then one of 4 rows and
 * SQL_ROW_NOROW for the rest, then SQL_NO_DATA with every status SQL_ROW_NOROW. */
static void column_wise(void) {
  SQLHSTMT stmt = new_statement();
  char fach[5][9];
  SQLLEN fachInd[5];
  SQLINTEGER hours[5];
  SQLLEN hoursInd[5];
  SQLUSMALLINT status[5];
  SQLULEN fetched = 99;
  int total = 0, i, round;
  set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 5);
  set_attr(stmt, SQL_ATTR_ROW_STATUS_PTR, (SQLULEN)status);
  set_attr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, (SQLULEN)&fetched);
  CHECK(SQLBindCol(stmt, 1, SQL_C_CHAR, fach, sizeof fach[0], fachInd) == SQL_SUCCESS);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, hours, 0, hoursInd) == SQL_SUCCESS);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(fetched == 5);
  CHECK(strcmp(fach[0], "D") == 0 && fachInd[0] == 1);
  CHECK(strcmp(fach[1], "M") == 0);
  CHECK(hours[0] == 4 && hoursInd[0] == 4 && hours[1] == 4);
  for (i = 0; i < 5; ++i) CHECK(status[i] == SQL_ROW_SUCCESS);
  total = 5;
  for (round = 0; round < 2; ++round) {
    SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
    CHECK(rc == SQL_SUCCESS);
    total += (int)fetched;
  }
  CHECK(total == 14);
  CHECK(fetched == 4);
  CHECK(status[3] == SQL_ROW_SUCCESS && status[4] == SQL_ROW_NOROW);
  CHECK(SQLFetch(stmt) == SQL_NO_DATA);
  CHECK(fetched == 0);
  for (i = 0; i < 5; ++i) CHECK(status[i] == SQL_ROW_NOROW);
  /* Other orientations are refused. */
  CHECK(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0) == SQL_ERROR);
  CHECK(SQLCloseCursor(stmt) == SQL_SUCCESS);
  /* At most SQL_ATTR_MAX_ROWS rows, even with a larger rowset. */
  set_attr(stmt, SQL_ATTR_MAX_ROWS, 2);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(fetched == 2);
  CHECK(status[1] == SQL_ROW_SUCCESS && status[2] == SQL_ROW_NOROW);
  CHECK(SQLFetch(stmt) == SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* Row-wise: one structure per row, with a bind offset that moves the whole rowset
 * into the second half of the buffer. */
struct subject_row {
  SQLINTEGER hours;
  SQLLEN hoursInd;
  char name[16];
  SQLLEN nameInd;
};

static void row_wise(void) {
  SQLHSTMT stmt = new_statement();
  struct subject_row rows[6];
  SQLUSMALLINT status[3];
  SQLULEN fetched = 0;
  SQLLEN offset = 0;
  memset(rows, 0, sizeof rows);
  set_attr(stmt, SQL_ATTR_ROW_BIND_TYPE, sizeof(struct subject_row));
  set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 3);
  set_attr(stmt, SQL_ATTR_ROW_STATUS_PTR, (SQLULEN)status);
  set_attr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, (SQLULEN)&fetched);
  set_attr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, (SQLULEN)&offset);
  CHECK(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd) == SQL_SUCCESS);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, &rows[0].hours, 0, &rows[0].hoursInd) == SQL_SUCCESS);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(fetched == 3);
  CHECK(strcmp(rows[0].name, "Deutsch") == 0 && rows[0].nameInd == 7 && rows[0].hours == 4);
  CHECK(strcmp(rows[1].name, "Mathematik") == 0 && rows[1].nameInd == 10);
  CHECK(rows[2].nameInd > 0 && rows[2].hoursInd == 4);
  /* With the offset the next rowset lands three rows further on. */
  offset = (SQLLEN)(3 * sizeof(struct subject_row));
  strcpy(rows[0].name, "kept");
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(strcmp(rows[0].name, "kept") == 0);
  CHECK(rows[3].nameInd > 0 && rows[3].hours > 0 && rows[5].hoursInd == 4);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* The bind offset moves column-wise arrays too. */
struct column_set {
  SQLINTEGER hours[2];
  SQLLEN hoursInd[2];
};

static void column_wise_offset(void) {
  SQLHSTMT stmt = new_statement();
  struct column_set sets[2];
  SQLLEN offset = (SQLLEN)sizeof(struct column_set);
  memset(sets, 0, sizeof sets);
  set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 2);
  set_attr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, (SQLULEN)&offset);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, sets[0].hours, 0, sets[0].hoursInd) == SQL_SUCCESS);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(sets[0].hours[0] == 0 && sets[0].hoursInd[0] == 0);
  CHECK(sets[1].hours[0] == 4 && sets[1].hours[1] == 4);
  CHECK(sets[1].hoursInd[0] == 4 && sets[1].hoursInd[1] == 4);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* Row statuses and row records: a cut text warns with its row and column; a null
 * value without an indicator is "22002"; a column beyond the result is null. */
static void row_statuses(void) {
  SQLHSTMT stmt = new_statement();
  char name[2][6];
  SQLLEN nameInd[2];
  SQLINTEGER extra[2];
  SQLUSMALLINT status[2];
  SQLLEN row = 0;
  SQLINTEGER column = 0;
  set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 2);
  set_attr(stmt, SQL_ATTR_ROW_STATUS_PTR, (SQLULEN)status);
  CHECK(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name[0], nameInd) == SQL_SUCCESS);
  CHECK(run(stmt, "SELECT NAME FROM FAECHER") == SQL_SUCCESS);
  /* "Deutsch" and "Mathematik" do not fit 6 bytes. */
  CHECK(SQLFetch(stmt) == SQL_SUCCESS_WITH_INFO);
  CHECK(strcmp(name[0], "Deuts") == 0 && nameInd[0] == 7);
  CHECK(strcmp(name[1], "Mathe") == 0 && nameInd[1] == 10);
  CHECK(status[0] == SQL_ROW_SUCCESS_WITH_INFO && status[1] == SQL_ROW_SUCCESS_WITH_INFO);
  CHECK(has_state(SQL_HANDLE_STMT, stmt, "01004"));
  row_column(stmt, 1, &row, &column);
  CHECK(row == 1 && column == 1);
  row_column(stmt, 2, &row, &column);
  CHECK(row == 2 && column == 1);
  CHECK(SQLCloseCursor(stmt) == SQL_SUCCESS);

  /* Column 2 of a one-column result, without an indicator. */
  CHECK(SQLFreeStmt(stmt, SQL_UNBIND) == SQL_SUCCESS);
  CHECK(SQLBindCol(stmt, 2, SQL_C_SLONG, extra, 0, NULL) == SQL_SUCCESS);
  CHECK(run(stmt, "SELECT FACH FROM FAECHER") == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS_WITH_INFO);
  CHECK(status[0] == SQL_ROW_SUCCESS_WITH_INFO);
  CHECK(has_state(SQL_HANDLE_STMT, stmt, "22002"));
  row_column(stmt, 1, &row, &column);
  CHECK(row == 1 && column == 2);
  CHECK(SQLCloseCursor(stmt) == SQL_SUCCESS);
  /* With an indicator it is SQL_NULL_DATA. */
  CHECK(SQLBindCol(stmt, 2, SQL_C_SLONG, extra, 0, nameInd) == SQL_SUCCESS);
  CHECK(run(stmt, "SELECT FACH FROM FAECHER") == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(nameInd[0] == SQL_NULL_DATA && nameInd[1] == SQL_NULL_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* Unbinding the last bound column drops the unbound records behind it. */
static void unbinding(void) {
  SQLHSTMT stmt = new_statement();
  SQLHDESC ard = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLINTEGER a = 0, c = 0;
  SQLLEN ind = 0;
  CHECK(desc_small(ard, 0, SQL_DESC_COUNT) == 0);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, &c, 0, &ind) == SQL_SUCCESS);
  CHECK(desc_small(ard, 0, SQL_DESC_COUNT) == 3);
  CHECK(desc_small(ard, 1, SQL_DESC_CONCISE_TYPE) == SQL_C_DEFAULT);
  CHECK(desc_small(ard, 2, SQL_DESC_TYPE) == SQL_C_DEFAULT);
  CHECK(SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ind) == SQL_SUCCESS);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, NULL, 0, NULL) == SQL_SUCCESS);
  CHECK(desc_small(ard, 0, SQL_DESC_COUNT) == 1);
  /* A type no conversion knows is refused (by the driver manager first). */
  CHECK(SQLBindCol(stmt, 1, 1234, &a, 0, &ind) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_STMT, stmt, "HY003"));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* SQLExtendedFetch takes SQL_ROWSET_SIZE rows and its own count and statuses; the
 * statement's row-array size is as before afterwards. */
static void extended_fetch(void) {
  SQLHSTMT stmt = new_statement();
  SQLINTEGER hours[4];
  SQLLEN ind[4];
  SQLULEN count = 0, arraySize = 0;
  SQLUSMALLINT status[4] = {9, 9, 9, 9};
  CHECK(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, (SQLPOINTER)4, 0) == SQL_SUCCESS);
  CHECK(SQLBindCol(stmt, 3, SQL_C_SLONG, hours, 0, ind) == SQL_SUCCESS);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status) == SQL_SUCCESS);
  CHECK(count == 4);
  CHECK(status[0] == SQL_ROW_SUCCESS && status[3] == SQL_ROW_SUCCESS);
  CHECK(hours[3] > 0 && ind[3] == 4);
  CHECK(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &arraySize, 0, NULL) == SQL_SUCCESS);
  CHECK(arraySize == 1);
  CHECK(SQLExtendedFetch(stmt, SQL_FETCH_FIRST, 0, &count, status) == SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* The type fields of application and implementation records stay consistent. */
static void type_fields(void) {
  SQLHSTMT stmt = new_statement();
  SQLHDESC ard = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC ipd = stmt_desc(stmt, SQL_ATTR_IMP_PARAM_DESC);
  SQLULEN length = 0;
  CHECK(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_TYPE_TIMESTAMP, 0) == SQL_SUCCESS);
  CHECK(desc_small(ard, 1, SQL_DESC_TYPE) == SQL_DATETIME);
  CHECK(desc_small(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE) == SQL_CODE_TIMESTAMP);
  CHECK(SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_DATETIME, 0) == SQL_SUCCESS);
  CHECK(SQLSetDescField(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, (SQLPOINTER)SQL_CODE_TIME, 0) == SQL_SUCCESS);
  CHECK(desc_small(ard, 1, SQL_DESC_CONCISE_TYPE) == SQL_C_TYPE_TIME);
  CHECK(SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0) == SQL_SUCCESS);
  CHECK(SQLGetDescField(ard, 2, SQL_DESC_LENGTH, &length, 0, NULL) == SQL_SUCCESS);
  CHECK(length == 1);
  /* SQL_DATE is no C type; as an SQL type it is a date. */
  CHECK(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_DATE, 0) == SQL_ERROR);
  CHECK(strstr(first_diag(SQL_HANDLE_DESC, ard, 1).message, "Error setting descriptor record type field") != NULL);
  CHECK(desc_small(ard, 1, SQL_DESC_CONCISE_TYPE) == SQL_C_TYPE_TIME);
  CHECK(SQLSetDescField(ipd, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_DATE, 0) == SQL_SUCCESS);
  CHECK(desc_small(ipd, 1, SQL_DESC_TYPE) == SQL_DATETIME);
  CHECK(desc_small(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE) == SQL_CODE_DATE);
  /* The parameter type is always input. */
  CHECK(SQLSetDescField(ipd, 1, SQL_DESC_PARAMETER_TYPE, (SQLPOINTER)SQL_PARAM_OUTPUT, 0) ==
        SQL_SUCCESS_WITH_INFO);
  CHECK(has_state(SQL_HANDLE_DESC, ipd, "01S02"));
  CHECK(desc_small(ipd, 1, SQL_DESC_PARAMETER_TYPE) == SQL_PARAM_INPUT);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* The implementation row descriptor describes the result. */
static void result_description(void) {
  SQLHSTMT stmt = new_statement();
  SQLHDESC ird = stmt_desc(stmt, SQL_ATTR_IMP_ROW_DESC);
  char text[64];
  SQLSMALLINT textLength = 0, type = 0, subType = 0, precision = 0, scale = 0, nullable = 0;
  SQLLEN number = 0, length = 0;
  SQLINTEGER stringLength = 0;
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(desc_small(ird, 0, SQL_DESC_COUNT) == 3);
  CHECK(desc_small(ird, 2, SQL_DESC_CONCISE_TYPE) == SQL_VARCHAR);
  CHECK(desc_small(ird, 2, SQL_DESC_NULLABLE) == SQL_NULLABLE);
  CHECK(SQLGetDescField(ird, 2, SQL_DESC_NAME, text, sizeof text, &stringLength) == SQL_SUCCESS);
  CHECK(strcmp(text, "NAME") == 0 && stringLength == 4);
  CHECK(SQLGetDescField(ird, 2, SQL_DESC_LABEL, text, sizeof text, NULL) == SQL_SUCCESS);
  CHECK(strcmp(text, "NAME") == 0);
  CHECK(SQLGetDescField(ird, 2, SQL_DESC_TYPE_NAME, text, sizeof text, NULL) == SQL_SUCCESS);
  CHECK(strcmp(text, "VARCHAR") == 0);
  CHECK(SQLGetDescField(ird, 2, SQL_DESC_OCTET_LENGTH, &length, 0, NULL) == SQL_SUCCESS);
  CHECK(length == 40);
  CHECK(SQLGetDescRec(ird, 3, (SQLCHAR*)text, sizeof text, &textLength, &type, &subType, &length, &precision,
                      &scale, &nullable) == SQL_SUCCESS);
  CHECK(strcmp(text, "STUNDEN") == 0 && textLength == 7 && type == SQL_INTEGER && subType == 0);
  CHECK(nullable == SQL_NULLABLE);
  CHECK(SQLGetDescRec(ird, 4, (SQLCHAR*)text, sizeof text, NULL, &type, NULL, NULL, NULL, NULL, NULL) ==
        SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, ird, "07009"));
  /* SQLColAttribute and SQLDescribeCol read the same. */
  CHECK(SQLColAttribute(stmt, 1, SQL_DESC_BASE_TABLE_NAME, text, sizeof text, &textLength, NULL) ==
        SQL_SUCCESS);
  CHECK(strcmp(text, "FAECHER") == 0);
  number = 7;
  CHECK(SQLColAttribute(stmt, 1, SQL_DESC_AUTO_UNIQUE_VALUE, NULL, 0, NULL, &number) == SQL_SUCCESS);
  CHECK(number == SQL_FALSE);
  CHECK(SQLColAttribute(stmt, 2, SQL_DESC_NAME, text, sizeof text, &textLength, NULL) == SQL_SUCCESS);
  CHECK(strcmp(text, "NAME") == 0);
  CHECK(SQLColAttribute(stmt, 2, SQL_DESC_OCTET_LENGTH_PTR, NULL, 0, NULL, &number) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_STMT, stmt, "HY091"));
  CHECK(SQLColAttribute(stmt, 4, SQL_DESC_TYPE, NULL, 0, NULL, &number) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_STMT, stmt, "07009"));
  {
    SQLULEN size = 0;
    CHECK(SQLDescribeCol(stmt, 3, (SQLCHAR*)text, sizeof text, &textLength, &type, &size, &scale, &nullable) ==
          SQL_SUCCESS);
    CHECK(type == SQL_INTEGER && size == 10 && nullable == SQL_NULLABLE);
  }
  /* The IRD is read-only where the application is concerned. */
  CHECK(SQLSetDescField(ird, 0, SQL_DESC_COUNT, (SQLPOINTER)1, 0) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, ird, "HY016"));
  CHECK(SQLSetDescField(ird, 1, SQL_DESC_NAME, (SQLPOINTER) "X", SQL_NTS) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, ird, "HY000"));
  CHECK(SQLSetDescField(ird, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_INTEGER, 0) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, ird, "HY000"));
  CHECK(SQLGetDescField(ird, 0, SQL_DESC_ARRAY_SIZE, &length, 0, NULL) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, ird, "HY000"));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* Descriptors the application allocates: made current, bound through SQLSetDescRec,
 * copied, freed. */
static void application_descriptors(void) {
  SQLHSTMT stmt = new_statement();
  SQLHSTMT idle = new_statement();
  SQLHDESC own = SQL_NULL_HDESC, copy = SQL_NULL_HDESC, current = SQL_NULL_HDESC;
  SQLHDESC implicitArd = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC apd = stmt_desc(stmt, SQL_ATTR_APP_PARAM_DESC);
  SQLINTEGER hours = 0;
  SQLLEN ind = 0, bufferLength = 0;
  SQLSMALLINT alloc = 0;
  int dummy = 0;
  CHECK(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &own) == SQL_SUCCESS);
  CHECK(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &copy) == SQL_SUCCESS);
  CHECK(SQLGetDescField(own, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, NULL) == SQL_SUCCESS);
  CHECK(alloc == SQL_DESC_ALLOC_USER);
  CHECK(SQLSetDescField(own, 0, SQL_DESC_ALLOC_TYPE, (SQLPOINTER)SQL_DESC_ALLOC_AUTO, 0) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, own, "HY000"));
  /* A data pointer needs a type first. */
  CHECK(SQLSetDescField(own, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0) == SQL_SUCCESS);
  CHECK(SQLSetDescField(own, 1, SQL_DESC_DATA_PTR, &dummy, 0) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, own, "HY000"));
  CHECK(SQLSetDescRec(own, 3, SQL_C_SLONG, 0, sizeof hours, 0, 0, &hours, &ind, &ind) == SQL_SUCCESS);
  CHECK(SQLGetDescField(own, 3, SQL_DESC_OCTET_LENGTH, &bufferLength, 0, NULL) == SQL_SUCCESS);
  CHECK(bufferLength == (SQLLEN)sizeof hours);
  set_attr(stmt, SQL_ATTR_APP_ROW_DESC, (SQLULEN)own);
  CHECK(run(stmt, subjects) == SQL_SUCCESS);
  CHECK(SQLFetch(stmt) == SQL_SUCCESS);
  CHECK(hours == 4 && ind == 4);
  /* A copy of the IRD describes the same columns. */
  CHECK(SQLCopyDesc(stmt_desc(stmt, SQL_ATTR_IMP_ROW_DESC), copy) == SQL_SUCCESS);
  CHECK(desc_small(copy, 0, SQL_DESC_COUNT) == 3);
  CHECK(desc_small(copy, 2, SQL_DESC_CONCISE_TYPE) == SQL_VARCHAR);
  /* Nothing is copied into an IRD; an idle statement's IRD is not copied (the driver
   * manager answers these itself; the driver's own answers are tested in-process). */
  CHECK(SQLCopyDesc(own, stmt_desc(stmt, SQL_ATTR_IMP_ROW_DESC)) == SQL_ERROR);

  CHECK(SQLCopyDesc(stmt_desc(idle, SQL_ATTR_IMP_ROW_DESC), copy) == SQL_ERROR);
  /* Parameter arrays are not taken. */
  CHECK(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)2, 0) == SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_DESC, apd, "HY000"));
  /* Freeing the current ARD makes the implicit one current again. */
  CHECK(SQLCloseCursor(stmt) == SQL_SUCCESS);
  CHECK(SQLFreeHandle(SQL_HANDLE_DESC, own) == SQL_SUCCESS);
  current = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
  CHECK(current == implicitArd);
  CHECK(SQLFreeHandle(SQL_HANDLE_DESC, copy) == SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, idle);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DSN\n", argv[0]);
    return 2;
  }
  if (!connect_dsn(argv[1], &env, &dbc)) return 2;
  column_wise();
  row_wise();
  column_wise_offset();
  row_statuses();
  unbinding();
  extended_fetch();
  type_fields();
  result_description();
  application_descriptors();
  return finish(env, dbc);
}
