/* Shared pieces of the C clients of the driver: the failed-check counter and CHECK,
 * which prints one line per failed check, the first diagnostic record of a handle,
 * and the end of a run ("checks passed" when none failed). One translation unit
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
