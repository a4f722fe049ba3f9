/* The driver against SQLite's ODBC driver, both through unixODBC with a private
 * configuration (ODBCSYSINI in a scratch folder).
 *
 *   odbc_bench [ROWS] [BIGROWS] [FOLDER]
 *
 * Loads ROWS rows (default 1,000,000) of six columns into a data file (mkdatafile)
 * and into an SQLite database, fetches every row of "SELECT * FROM POSTEN" with bound
 * columns through both drivers, then measures the peak resident memory of a process
 * that fetches an unsorted "SELECT *" over BIGROWS rows (default 2,400,000) through
 * our driver, and times 10,000 point lookups by a parameter on the indexed NR column
 * ("SELECT ... WHERE NR = ?" prepared once, executed per value) through both drivers.
 * Then "SELECT K, COUNT(*), SUM(V) FROM T GROUP BY K" over ROWS rows of two integer
 * columns (1,000 groups) through both drivers. Prints the peak memory and, last:
 * "ratio fetch A lookup B group C" (our rows, lookups or rows grouped per second
 * divided by SQLite's). Without FOLDER a scratch folder under /tmp is used and removed
 * at the end. A data file holds about 2,400,000 such rows at most, so that is the
 * default of BIGROWS. */
#define _GNU_SOURCE
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define SQLITE_DRIVER "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void die(const char* what) {
  fprintf(stderr, "odbc_bench: %s\n", what);
  exit(1);
}

static void row_values(long n, char* name, char* first, double* amount, int* year, int* month, int* day,
                       int* active) {
  snprintf(name, 32, "Name %07ld", (n * 7919) % 1000003);
  snprintf(first, 24, "Vorname %ld", n % 977);
  *amount = (double)(n % 100000) / 100.0;
  *year = 1990 + (int)(n % 30);
  *month = 1 + (int)(n % 12);
  *day = 1 + (int)(n % 28);
  *active = (int)(n % 2);
}

/* The data file: a description and a TSV, then mkdatafile. */
static void make_datafile(const char* folder, const char* file, long rows) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s.tsv", folder, file);
  FILE* tsv = fopen(path, "w");
  if (tsv == NULL) die("cannot write the rows");
  for (long n = 1; n <= rows; ++n) {
    char name[32], first[24];
    double amount;
    int y, m, d, a;
    row_values(n, name, first, &amount, &y, &m, &d, &a);
    fprintf(tsv, "%ld\t%s\t%s\t%.2f\t%04d-%02d-%02d\t%s\n", n, name, first, amount, y, m, d,
            a ? "true" : "false");
  }
  fclose(tsv);
  snprintf(path, sizeof path, "%s/%s.txt", folder, file);
  FILE* txt = fopen(path, "w");
  if (txt == NULL) die("cannot write the description");
  fprintf(txt,
          "class POSTEN\n  field NR integer required\n  field NAME character 30\n"
          "  field VORNAME character 20\n  field BETRAG number\n  field DATUM date\n"
          "  field AKTIV boolean\n  index BYNR unique NR\n  rows %s.tsv\n",
          file);
  fclose(txt);
  char command[4096];
  snprintf(command, sizeof command, "'%s' --replace '%s/%s.df1' '%s/%s.txt' >/dev/null", BENCH_MKDATAFILE,
           folder, file, folder, file);
  if (system(command) != 0) die("mkdatafile failed");
}

static void make_sqlite(const char* path, long rows) {
  sqlite3* db = NULL;
  unlink(path);
  if (sqlite3_open(path, &db) != SQLITE_OK) die("sqlite open");
  sqlite3_exec(db,
               "CREATE TABLE POSTEN (NR INTEGER PRIMARY KEY, NAME VARCHAR(30), VORNAME VARCHAR(20), "
               "BETRAG DOUBLE, DATUM DATE, AKTIV INTEGER); BEGIN",
               NULL, NULL, NULL);
  sqlite3_stmt* st = NULL;
  sqlite3_prepare_v2(db, "INSERT INTO POSTEN VALUES (?,?,?,?,?,?)", -1, &st, NULL);
  for (long n = 1; n <= rows; ++n) {
    char name[32], first[24], date[16];
    double amount;
    int y, m, d, a;
    row_values(n, name, first, &amount, &y, &m, &d, &a);
    snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, first, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, amount);
    sqlite3_bind_text(st, 5, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 6, a);
    if (sqlite3_step(st) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  sqlite3_close(db);
}

/* The grouping's class: K = n mod 1,000, V = n mod 97. */
#define GROUPS 1000
static void make_group_datafile(const char* folder, long rows) {
  char path[1024];
  if (snprintf(path, sizeof path, "%s/t.tsv", folder) >= (int)sizeof path) die("the folder name is too long");
  FILE* tsv = fopen(path, "w");
  if (tsv == NULL) die("cannot write the rows");
  for (long n = 1; n <= rows; ++n) fprintf(tsv, "%ld\t%ld\t%ld\n", n, n % GROUPS, n % 97);
  fclose(tsv);
  if (snprintf(path, sizeof path, "%s/t.txt", folder) >= (int)sizeof path) die("the folder name is too long");
  FILE* txt = fopen(path, "w");
  if (txt == NULL) die("cannot write the description");
  fprintf(txt, "class T\n  field NR integer required\n  field K integer\n  field V integer\n"
               "  index BYNR unique NR\n  rows t.tsv\n");
  fclose(txt);
  char command[4096];
  snprintf(command, sizeof command, "'%s' --replace '%s/t.df1' '%s/t.txt' >/dev/null", BENCH_MKDATAFILE, folder,
           folder);
  if (system(command) != 0) die("mkdatafile failed");
}

static void make_group_sqlite(const char* path, long rows) {
  sqlite3* db = NULL;
  unlink(path);
  if (sqlite3_open(path, &db) != SQLITE_OK) die("sqlite open");
  sqlite3_exec(db, "CREATE TABLE T (NR INTEGER PRIMARY KEY, K INTEGER, V INTEGER); BEGIN", NULL, NULL, NULL);
  sqlite3_stmt* st = NULL;
  sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?,?,?)", -1, &st, NULL);
  for (long n = 1; n <= rows; ++n) {
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_int64(st, 2, n % GROUPS);
    sqlite3_bind_int64(st, 3, n % 97);
    if (sqlite3_step(st) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  sqlite3_close(db);
}

/* SELECT K, COUNT(*), SUM(V) ... GROUP BY K with bound columns: the groups fetched;
 * the counts and sums added up into *rows and *sum. */
static long group_all(const char* connection, long* rows, double* sum) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL,
                                      SQL_DRIVER_NOPROMPT)))
    die("connect for the grouping");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLINTEGER k = 0, count = 0;
  double total = 0;
  SQLLEN ind[3];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &count, 0, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_DOUBLE, &total, 0, &ind[2]);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT K, COUNT(*), SUM(V) FROM T GROUP BY K", SQL_NTS))) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &len);
    fprintf(stderr, "odbc_bench: group %s: %s %s\n", connection, state, text);
    exit(1);
  }
  long groups = 0;
  *rows = 0;
  *sum = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++groups;
    *rows += count;
    *sum += total;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return groups;
}

/* Every row of SELECT * with six bound columns: the rows fetched. */
static long fetch_all(const char* connection) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &len);
    fprintf(stderr, "odbc_bench: connect %s: %s %s\n", connection, state, text);
    exit(1);
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLINTEGER nr = 0, active = 0;
  char name[32], first[24];
  double amount = 0;
  SQL_DATE_STRUCT date;
  SQLLEN ind[6];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &nr, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_CHAR, first, sizeof first, &ind[2]);
  SQLBindCol(stmt, 4, SQL_C_DOUBLE, &amount, 0, &ind[3]);
  SQLBindCol(stmt, 5, SQL_C_TYPE_DATE, &date, 0, &ind[4]);
  SQLBindCol(stmt, 6, SQL_C_SLONG, &active, 0, &ind[5]);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM POSTEN", SQL_NTS))) die("select");
  long rows = 0;
  long check = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++rows;
    check += nr;
  }
  if (check <= 0 && rows > 0) die("no values");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows;
}

/* Point lookups: LOOKUPS values of NR spread over 1..rows, each SQLExecute of one
 * prepared statement with the value bound as a parameter; every lookup must find its
 * one row. Answers the lookups per second. */
#define LOOKUPS 10000
static double lookups(const char* connection, long rows) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
    die("lookup connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (!SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"SELECT NR, NAME FROM POSTEN WHERE NR = ?", SQL_NTS)))
    die("lookup prepare");
  SQLINTEGER key = 0, nr = 0;
  SQLLEN keyInd = 0, ind[2];
  char name[32];
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd);
  SQLBindCol(stmt, 1, SQL_C_SLONG, &nr, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
  const double start = now();
  for (long i = 0; i < LOOKUPS; ++i) {
    key = (SQLINTEGER)(1 + (i * 7919) % rows);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc)) {
      SQLCHAR state[6], text[512];
      SQLINTEGER native;
      SQLSMALLINT len;
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &len);
      fprintf(stderr, "odbc_bench: lookup %s: %s %s\n", connection, state, text);
      exit(1);
    }
    long found = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      if (nr != key) die("a lookup returned another row");
      ++found;
    }
    if (found != 1) die("a lookup did not find its one row");
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  const double rate = LOOKUPS / (now() - start);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rate;
}

int main(int argc, char** argv) {
  /* The peak-memory run: a fresh program (nothing inherited) that only fetches. */
  if (argc == 4 && strcmp(argv[1], "--fetch-only") == 0) return fetch_all(argv[2]) == atol(argv[3]) ? 0 : 1;
  const long rows = argc > 1 ? atol(argv[1]) : 1000000;
  const long bigRows = argc > 2 ? atol(argv[2]) : 2400000;
  char folder[1024];
  if (argc > 3) {
    snprintf(folder, sizeof folder, "%s", argv[3]);
  } else {
    snprintf(folder, sizeof folder, "/tmp/odbc-bench-XXXXXX");
    if (mkdtemp(folder) == NULL) die("mkdtemp");
  }
  if (rows <= 0 || bigRows <= 0) die("ROWS and BIGROWS must be positive");

  /* The private ODBC configuration. */
  char path[1200];
  snprintf(path, sizeof path, "%s/odbcinst.ini", folder);
  FILE* ini = fopen(path, "w");
  if (ini == NULL) die("odbcinst.ini");
  fprintf(ini, "[Velun]\nDriver=%s\n\n[SQLite3]\nDriver=%s\n", BENCH_DRIVER, SQLITE_DRIVER);
  fclose(ini);
  snprintf(path, sizeof path, "%s/odbc.ini", folder);
  fclose(fopen(path, "w"));
  setenv("ODBCSYSINI", folder, 1);
  setenv("ODBCINI", path, 1);

  double t = now();
  make_datafile(folder, "posten", rows);
  printf("load data file   %ld rows  %.2f s\n", rows, now() - t);
  char sqlitePath[1200];
  snprintf(sqlitePath, sizeof sqlitePath, "%s/posten.sqlite", folder);
  t = now();
  make_sqlite(sqlitePath, rows);
  printf("load SQLite      %ld rows  %.2f s\n", rows, now() - t);

  char ours[1400], theirs[1400];
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/posten.df1", folder);
  snprintf(theirs, sizeof theirs, "Driver=SQLite3;Database=%s", sqlitePath);
  t = now();
  long got = fetch_all(ours);
  const double oursRate = (double)got / (now() - t);
  if (got != rows) die("our driver returned another number of rows");
  t = now();
  got = fetch_all(theirs);
  const double theirsRate = (double)got / (now() - t);
  if (got != rows) die("SQLite returned another number of rows");
  printf("fetch (bound, SELECT *)  ours %.0f rows/s  SQLite %.0f rows/s\n", oursRate, theirsRate);
  const double oursLookups = lookups(ours, rows);
  const double theirsLookups = lookups(theirs, rows);
  printf("lookup (parameter, indexed NR)  ours %.0f lookups/s  SQLite %.0f lookups/s\n", oursLookups,
         theirsLookups);

  /* Grouping: 1,000 groups over the rows. */
  t = now();
  make_group_datafile(folder, rows);
  char groupSqlite[1200];
  snprintf(groupSqlite, sizeof groupSqlite, "%s/t.sqlite", folder);
  make_group_sqlite(groupSqlite, rows);
  printf("load grouping    %ld rows  %.2f s\n", rows, now() - t);
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/t.df1", folder);
  snprintf(theirs, sizeof theirs, "Driver=SQLite3;Database=%s", groupSqlite);
  long oursRows = 0, theirsRows = 0;
  double oursSum = 0, theirsSum = 0;
  t = now();
  long groups = group_all(ours, &oursRows, &oursSum);
  const double oursGroupRate = (double)rows / (now() - t);
  if (groups != (rows < GROUPS ? rows : GROUPS) || oursRows != rows) die("our driver grouped otherwise");
  t = now();
  groups = group_all(theirs, &theirsRows, &theirsSum);
  const double theirsGroupRate = (double)rows / (now() - t);
  if (theirsRows != rows || theirsSum != oursSum) die("SQLite grouped otherwise");
  printf("group (GROUP BY K, %ld groups)  ours %.0f rows/s  SQLite %.0f rows/s\n", groups, oursGroupRate,
         theirsGroupRate);

  /* Peak memory: a process of its own fetches every row of the big file. */
  if (bigRows != rows) {
    t = now();
    make_datafile(folder, "big", bigRows);
    printf("load data file   %ld rows  %.2f s\n", bigRows, now() - t);
  }
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/%s.df1", folder, bigRows != rows ? "big" : "posten");
  fflush(stdout);
  char count[32];
  snprintf(count, sizeof count, "%ld", bigRows);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", argv[0], "--fetch-only", ours, count, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the big SELECT failed");
  printf("peak memory of the unsorted SELECT * over %ld rows: %.1f MB\n", bigRows,
         (double)usage.ru_maxrss / 1024.0);
  printf("ratio fetch %.2f lookup %.2f group %.2f\n", oursRate / theirsRate, oursLookups / theirsLookups,
         oursGroupRate / theirsGroupRate);
  if (argc <= 3) {  /* the scratch folder goes again */
    char command[1200];
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    if (system(command) != 0) fprintf(stderr, "odbc_bench: %s is left\n", folder);
  }
  return 0;
}
