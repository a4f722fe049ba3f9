/* Shared pieces of the C clients of the driver: the failed-check counter and CHECK,
 * which prints one line per failed check, the first diagnostic record of a handle,
 * connecting to a data source and the end of a run ("checks passed" when none failed). One translation unit
 * each: the counter is the program's own. */
#ifndef VELUN_ODBC_TESTS_CLIENT_CLIENTCHECK_H
#define VELUN_ODBC_TESTS_CLIENT_CLIENTCHECK_H

#include <stdio.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

static int failures = 0;

#define CHECK(cond)                                          \
  do {                                                       \
    if (!(cond)) {                                           \
      ++failures;                                            \
      printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond); \
    }                                                        \
  } while (0)

/* Diagnostic record n of a handle: its state and message (empty without one). */
struct diag {
  char state[6];
  char message[512];
  SQLINTEGER native;
};

static inline struct diag first_diag(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n) {
  struct diag d;
  SQLSMALLINT length = 0;
  memset(&d, 0, sizeof d);
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, n, (SQLCHAR*)d.state, &d.native, (SQLCHAR*)d.message,
                                   sizeof d.message, &length)))
    d.state[0] = '\0';
  return d;
}

/* Allocates an ODBC 3 environment and a connection and connects it, without a
 * prompt, to the data source `dsn`; 0 (a line printed) when one of these fails. */
static inline int connect_dsn(const char* dsn, SQLHENV* env, SQLHDBC* dbc) {
  char text[512];
  snprintf(text, sizeof text, "DSN=%s", dsn);
  *env = SQL_NULL_HENV;
  *dbc = SQL_NULL_HDBC;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env) != SQL_SUCCESS ||
      SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc) != SQL_SUCCESS) {
    printf("cannot allocate the handles\n");
    return 0;
  }
  if (!SQL_SUCCEEDED(SQLDriverConnect(*dbc, NULL, (SQLCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    printf("cannot connect: %s\n", first_diag(SQL_HANDLE_DBC, *dbc, 1).message);
    return 0;
  }
  return 1;
}

/* Disconnects and frees the connection and the environment; prints "checks passed"
 * when no check failed. The program's exit status: 0 only then. */
static inline int finish(SQLHENV env, SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (failures == 0) printf("checks passed\n");
  return failures == 0 ? 0 : 1;
}

#endif
