/* A C client of the driver through unixODBC's driver manager: parameters bound with
 * SQLBindParameter, data at execution in pieces (SQLParamData, SQLPutData), the
 * refusals, and SQLParamOptions. Connects to the data source named by its argument
 * (the class LEUTE of paramsclients_test.cpp); prints one line per failed check and
 * "checks passed" at the end when none failed. Exit status 0 only then. */
#include "clientcheck.h"

/* The SQLSTATE of a statement's first diagnostic record ("" without one). */
static const char* state_of(SQLHSTMT stmt) {
  static struct diag d;
  d = first_diag(SQL_HANDLE_STMT, stmt, 1);
  return d.state;
}

/* The NR of every row of the open cursor, summed; the cursor is closed. */
static long sum_of_rows(SQLHSTMT stmt, int* rows) {
  SQLINTEGER nr = 0;
  SQLLEN ind = 0;
  long sum = 0;
  *rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &nr, 0, &ind))) sum += nr;
    ++*rows;
  }
  SQLCloseCursor(stmt);
  return sum;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, 0))) {
    printf("FAIL connect\n");
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  int rows = 0;

  /* One set of parameters only. */
  SQLULEN processed = 0;
  CHECK(SQLParamOptions(stmt, 1, &processed) == SQL_SUCCESS);
  CHECK(SQLParamOptions(stmt, 2, &processed) == SQL_ERROR);
  CHECK(strcmp(state_of(stmt), "HY000") == 0);
  CHECK(SQLParamOptions(stmt, 1, &processed) == SQL_SUCCESS);

  /* Bound values: an integer and a text with an umlaut. */
  CHECK(SQLPrepare(stmt, (SQLCHAR*)"SELECT NR FROM LEUTE WHERE NR > ? AND ORT = ?", SQL_NTS) == SQL_SUCCESS);
  SQLINTEGER low = 1;
  char town[] = "K\xC3\xB6ln";
  SQLLEN nts = SQL_NTS;
  CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, NULL) == SQL_SUCCESS);
  CHECK(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, town, 0, &nts) == SQL_SUCCESS);
  CHECK(SQLExecute(stmt) == SQL_SUCCESS);
  CHECK(sum_of_rows(stmt, &rows) == 3 && rows == 1);
  CHECK(processed == 1);
  low = 0;
  CHECK(SQLExecute(stmt) == SQL_SUCCESS);
  CHECK(sum_of_rows(stmt, &rows) == 4 && rows == 2);

  /* Both at execution: the name with an apostrophe in three pieces, the town in two
   * that split its UTF-8 "ö". */
  CHECK(SQLPrepare(stmt, (SQLCHAR*)"SELECT NR FROM LEUTE WHERE NAME = ? AND ORT = ?", SQL_NTS) == SQL_SUCCESS);
  SQLLEN atExec1 = SQL_DATA_AT_EXEC;
  SQLLEN atExec2 = SQL_LEN_DATA_AT_EXEC(6);
  int token1 = 1, token2 = 2;
  CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, &token1, 0, &atExec1) ==
        SQL_SUCCESS);
  CHECK(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, &token2, 0, &atExec2) ==
        SQL_SUCCESS);
  CHECK(SQLExecute(stmt) == SQL_NEED_DATA);
  SQLPOINTER token = NULL;
  CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA);
  CHECK(token == &token1);
  CHECK(SQLPutData(stmt, "O'", SQL_NTS) == SQL_SUCCESS);
  CHECK(SQLPutData(stmt, "Bri", 3) == SQL_SUCCESS);
  CHECK(SQLPutData(stmt, "en", SQL_NTS) == SQL_SUCCESS);
  CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA);
  CHECK(token == &token2);
  CHECK(SQLPutData(stmt, "K\xC3", 2) == SQL_SUCCESS);
  CHECK(SQLPutData(stmt, "\xB6ln", 3) == SQL_SUCCESS);
  CHECK(SQLParamData(stmt, &token) == SQL_SUCCESS);
  CHECK(sum_of_rows(stmt, &rows) == 1 && rows == 1);

  /* NULL after a piece (the driver manager refuses it itself); after a failed
   * SQLPutData the driver manager wants SQLCancel. */
  CHECK(SQLExecute(stmt) == SQL_NEED_DATA);
  CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA);
  CHECK(SQLPutData(stmt, "O'", SQL_NTS) == SQL_SUCCESS);
  CHECK(SQLPutData(stmt, NULL, SQL_NULL_DATA) == SQL_ERROR);
  CHECK(strcmp(state_of(stmt), "HY020") == 0 || strcmp(state_of(stmt), "HY011") == 0);
  CHECK(SQLCancel(stmt) == SQL_SUCCESS);

  /* A second piece of a number. */
  CHECK(SQLPrepare(stmt, (SQLCHAR*)"SELECT NR FROM LEUTE WHERE NR = ?", SQL_NTS) == SQL_SUCCESS);
  SQLINTEGER six = 6;
  CHECK(SQLFreeStmt(stmt, SQL_RESET_PARAMS) == SQL_SUCCESS);
  CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token1, 0, &atExec1) ==
        SQL_SUCCESS);
  CHECK(SQLExecute(stmt) == SQL_NEED_DATA);
  CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA);
  CHECK(SQLPutData(stmt, &six, 0) == SQL_SUCCESS);
  CHECK(SQLPutData(stmt, &six, 0) == SQL_ERROR);
  CHECK(strcmp(state_of(stmt), "HY019") == 0);
  CHECK(SQLCancel(stmt) == SQL_SUCCESS);
  /* A single piece works. */
  CHECK(SQLExecute(stmt) == SQL_NEED_DATA);
  CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA);
  CHECK(SQLPutData(stmt, &six, 0) == SQL_SUCCESS);
  CHECK(SQLParamData(stmt, &token) == SQL_SUCCESS);
  CHECK(sum_of_rows(stmt, &rows) == 6 && rows == 1);

  /* Refusals of the binding. */
  CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &six, 0, NULL) == SQL_ERROR);
  CHECK(strcmp(state_of(stmt), "HY105") == 0);
  SQL_NUMERIC_STRUCT numeric;
  memset(&numeric, 0, sizeof numeric);
  CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_INTEGER, 0, 0, &numeric, 0, NULL) ==
        SQL_SUCCESS);
  CHECK(SQLExecute(stmt) == SQL_ERROR);
  CHECK(strcmp(state_of(stmt), "07006") == 0);

  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return finish(env, dbc);
}
