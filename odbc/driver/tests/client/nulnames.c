/* A C client of the driver through unixODBC's driver manager: text arguments given
 * with a length that counts their closing NUL (as Qt's SQL module gives catalog
 * names) end at that NUL, in the ANSI and the wide functions: catalog names and
 * table types, statement text, cursor names, connection strings and data-source
 * names. Connects to the data source named by its argument (the sample school data
 * file); prints one line per failed check and "checks passed" at the end when none
 * failed. Exit status 0 only then. */
#include <stdlib.h>

#include "clientcheck.h"

static SQLHENV env = SQL_NULL_HENV;
static SQLHDBC dbc = SQL_NULL_HDBC;
static const char* dsn = "";

/* Wide text of an ASCII text (at most 63 characters). */
struct wide {
  SQLWCHAR text[64];
};

static struct wide widen(const char* ascii) {
  struct wide w;
  size_t i;
  memset(&w, 0, sizeof w);
  for (i = 0; ascii[i] != '\0' && i + 1 < sizeof w.text / sizeof w.text[0]; ++i) w.text[i] = (SQLWCHAR)ascii[i];
  return w;
}

/* The length of a text with its closing NUL. */
static SQLSMALLINT with_nul(const char* text) { return (SQLSMALLINT)(strlen(text) + 1); }

static SQLHSTMT new_statement(void) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS);
  return stmt;
}

/* Every row of the open result, the first `columns` columns as text joined by '|',
 * rows by '\n', into out; the number of rows, -1 when a call failed. The statement is
 * closed afterwards. */
static int rows_text(SQLHSTMT stmt, SQLRETURN opened, int columns, char* out, size_t size) {
  int rows = 0;
  out[0] = '\0';
  if (opened != SQL_SUCCESS) {
    printf("  %s\n", first_diag(SQL_HANDLE_STMT, stmt, 1).message);
    return -1;
  }
  while (SQLFetch(stmt) == SQL_SUCCESS) {
    int c;
    for (c = 1; c <= columns; ++c) {
      char value[128];
      SQLLEN length = 0;
      if (!SQL_SUCCEEDED(SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_CHAR, value, sizeof value, &length))) return -1;
      if (length == SQL_NULL_DATA) strcpy(value, "<null>");
      strncat(out, c > 1 ? "|" : "", size - strlen(out) - 1);
      strncat(out, value, size - strlen(out) - 1);
    }
    strncat(out, "\n", size - strlen(out) - 1);
    ++rows;
  }
  SQLCloseCursor(stmt);
  return rows;
}

/* SQLTables with the type list "TABLE" counted with its NUL (length 6) lists what
 * SQL_NTS lists, the table name given so too; the wide function likewise. */
static void tables(void) {
  SQLHSTMT stmt = new_statement();
  static char plain[4096], counted[4096];
  struct wide type = widen("TABLE"), name = widen("SCHUELER"), pattern = widen("%");
  int n = rows_text(stmt, SQLTables(stmt, NULL, 0, NULL, 0, NULL, 0, (SQLCHAR*)"TABLE", SQL_NTS), 4, plain,
                    sizeof plain);
  CHECK(n == 4);
  CHECK(rows_text(stmt, SQLTables(stmt, NULL, 0, NULL, 0, NULL, 0, (SQLCHAR*)"TABLE", 6), 4, counted,
                  sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"%", 2, (SQLCHAR*)"TABLE", 6), 4, counted,
                  sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLTablesW(stmt, NULL, 0, NULL, 0, NULL, 0, type.text, 6), 4, counted, sizeof counted) ==
        n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLTablesW(stmt, NULL, 0, NULL, 0, pattern.text, 2, type.text, 6), 4, counted,
                  sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  /* One table by its name counted with the NUL. */
  CHECK(rows_text(stmt, SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", 9, (SQLCHAR*)"TABLE", 6), 3,
                  counted, sizeof counted) == 1);
  CHECK(strcmp(counted, "<null>|VELUN|SCHUELER\n") == 0);
  CHECK(rows_text(stmt, SQLTablesW(stmt, NULL, 0, NULL, 0, name.text, 9, type.text, 6), 3, counted,
                  sizeof counted) == 1);
  CHECK(strcmp(counted, "<null>|VELUN|SCHUELER\n") == 0);
  /* An empty catalog name counted with its NUL is an empty name, not a catalog. */
  CHECK(rows_text(stmt, SQLTables(stmt, (SQLCHAR*)"", 1, NULL, 0, (SQLCHAR*)"SCHUELER", 9, NULL, 0), 3, counted,
                  sizeof counted) == 1);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* SQLColumns, SQLStatistics and SQLSpecialColumns with "SCHUELER" of length 9 answer
 * as with SQL_NTS. */
static void other_catalog_functions(void) {
  SQLHSTMT stmt = new_statement();
  static char plain[8192], counted[8192];
  struct wide name = widen("SCHUELER"), column = widen("NR");
  int n = rows_text(stmt, SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", SQL_NTS, NULL, 0), 5, plain,
                    sizeof plain);
  CHECK(n == 7);
  CHECK(rows_text(stmt, SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", 9, NULL, 0), 5, counted,
                  sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLColumnsW(stmt, NULL, 0, NULL, 0, name.text, 9, NULL, 0), 5, counted, sizeof counted) ==
        n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", 9, (SQLCHAR*)"NR", 3), 4,
                  counted, sizeof counted) == 1);
  CHECK(rows_text(stmt, SQLColumnsW(stmt, NULL, 0, NULL, 0, name.text, 9, column.text, 3), 4, counted,
                  sizeof counted) == 1);
  CHECK(strcmp(counted, "<null>|VELUN|SCHUELER|NR\n") == 0);

  n = rows_text(stmt, SQLStatistics(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", SQL_NTS, SQL_INDEX_ALL, 0), 9,
                plain, sizeof plain);
  CHECK(n > 0);
  CHECK(rows_text(stmt, SQLStatistics(stmt, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", 9, SQL_INDEX_ALL, 0), 9,
                  counted, sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  CHECK(rows_text(stmt, SQLStatisticsW(stmt, NULL, 0, NULL, 0, name.text, 9, SQL_INDEX_ALL, 0), 9, counted,
                  sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);

  n = rows_text(stmt,
                SQLSpecialColumns(stmt, SQL_BEST_ROWID, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", SQL_NTS,
                                  SQL_SCOPE_SESSION, SQL_NULLABLE),
                2, plain, sizeof plain);
  CHECK(n == 1);
  CHECK(rows_text(stmt,
                  SQLSpecialColumns(stmt, SQL_BEST_ROWID, NULL, 0, NULL, 0, (SQLCHAR*)"SCHUELER", 9,
                                    SQL_SCOPE_SESSION, SQL_NULLABLE),
                  2, counted, sizeof counted) == n);
  CHECK(strcmp(plain, counted) == 0);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* Statement text and cursor names counted with their NUL. */
static void statement_text(void) {
  SQLHSTMT stmt = new_statement();
  static char got[1024];
  const char* sql = "SELECT FACH FROM FAECHER WHERE STUNDEN > 3";
  struct wide wsql = widen(sql);
  struct wide wcursor = widen("LISTE");
  char name[32];
  SQLSMALLINT length = 0;
  const int n = rows_text(stmt, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), 1, got, sizeof got);
  CHECK(n > 0);
  CHECK(rows_text(stmt, SQLExecDirect(stmt, (SQLCHAR*)sql, with_nul(sql)), 1, got, sizeof got) == n);
  CHECK(SQLPrepare(stmt, (SQLCHAR*)sql, with_nul(sql)) == SQL_SUCCESS);
  CHECK(rows_text(stmt, SQLExecute(stmt), 1, got, sizeof got) == n);
  CHECK(rows_text(stmt, SQLExecDirectW(stmt, wsql.text, with_nul(sql)), 1, got, sizeof got) == n);
  CHECK(SQLPrepareW(stmt, wsql.text, with_nul(sql)) == SQL_SUCCESS);
  CHECK(rows_text(stmt, SQLExecute(stmt), 1, got, sizeof got) == n);

  CHECK(SQLSetCursorName(stmt, (SQLCHAR*)"AUSWAHL", with_nul("AUSWAHL")) == SQL_SUCCESS);
  CHECK(SQLGetCursorName(stmt, (SQLCHAR*)name, sizeof name, &length) == SQL_SUCCESS);
  CHECK(strcmp(name, "AUSWAHL") == 0 && length == 7);
  CHECK(SQLSetCursorNameW(stmt, wcursor.text, 6) == SQL_SUCCESS);
  CHECK(SQLGetCursorName(stmt, (SQLCHAR*)name, sizeof name, &length) == SQL_SUCCESS);
  CHECK(strcmp(name, "LISTE") == 0 && length == 5);

  {
    char native[256], counted[256];
    SQLINTEGER nativeLength = 0, countedLength = 0;
    CHECK(SQLNativeSql(dbc, (SQLCHAR*)sql, SQL_NTS, (SQLCHAR*)native, sizeof native, &nativeLength) ==
          SQL_SUCCESS);
    CHECK(SQLNativeSql(dbc, (SQLCHAR*)sql, with_nul(sql), (SQLCHAR*)counted, sizeof counted, &countedLength) ==
          SQL_SUCCESS);
    CHECK(countedLength == nativeLength && strcmp(native, counted) == 0);
    CHECK(memchr(counted, '\0', (size_t)countedLength) == NULL);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

/* A connection string and a data-source name counted with their NUL connect. */
static void connecting(void) {
  char text[300];
  struct wide wtext;
  SQLHDBC other = SQL_NULL_HDBC;
  snprintf(text, sizeof text, "DSN=%s", dsn);
  wtext = widen(text);
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &other) == SQL_SUCCESS);
  CHECK(SQLDriverConnect(other, NULL, (SQLCHAR*)text, with_nul(text), NULL, 0, NULL, SQL_DRIVER_NOPROMPT) ==
        SQL_SUCCESS);
  CHECK(SQLDisconnect(other) == SQL_SUCCESS);
  CHECK(SQLDriverConnectW(other, NULL, wtext.text, with_nul(text), NULL, 0, NULL, SQL_DRIVER_NOPROMPT) ==
        SQL_SUCCESS);
  CHECK(SQLDisconnect(other) == SQL_SUCCESS);
  CHECK(SQLConnect(other, (SQLCHAR*)dsn, with_nul(dsn), (SQLCHAR*)"", 1, (SQLCHAR*)"", 1) == SQL_SUCCESS);
  CHECK(SQLDisconnect(other) == SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DSN\n", argv[0]);
    return 2;
  }
  dsn = argv[1];
  if (!connect_dsn(dsn, &env, &dbc)) return 2;
  tables();
  other_catalog_functions();
  statement_text();
  connecting();
  return finish(env, dbc);
}
