/* The driver against SQLite's ODBC driver, both through unixODBC with a private
 * configuration (ODBCSYSINI in a scratch folder).
 *
 *   odbc_bench [ROWS] [BIGROWS] [FOLDER]
 *
 * Loads ROWS rows (default 1,000,000) of six columns into a data file (mkdatafile)
 * and into an SQLite database, fetches every row of "SELECT * FROM POSTEN" with bound
 * columns through both drivers, then measures the peak resident memory of a process
 * that fetches an unsorted "SELECT *" over BIGROWS rows (default 10,000,000, a data
 * file of several segments) through our driver, and times 10,000 point lookups by a
 * parameter on the indexed NR column ("SELECT ... WHERE NR = ?" prepared once,
 * executed per value) through both drivers, in four rounds that alternate them.
 * Then "SELECT K, COUNT(*), SUM(V) FROM T GROUP BY K" over ROWS rows of two integer
 * columns (1,000 groups) through both drivers. Then a join without indexes: 2,000 pupils and 30,000 grades, neither join
 * column indexed in either store, joined whole ("WHERE P.NR = G.PNR") and for one
 * pupil at a time ("... AND P.NR = n"), the answers checked equal. Then readers at
 * once: "SELECT NAME FROM POSTEN" fetched whole by one process alone, then by two and
 * by four processes at the same time (each its own connection), through both drivers.
 * Then the joins of a school with the sample school file's indexes (40 classes, 2,000
 * pupils, 30,000 grades in both stores): three classes joined by INNER JOINs written in
 * two orders, the same in WHERE, a filtered one, the same as LEFT joins, and two
 * classes compared across beside their join; each the fastest of five runs, the
 * answers checked equal. Then a school ten times as large (20,000 pupils, 300,000
 * grades): the join of grades, pupils and subjects filtered on the pupils' town and
 * the subjects' HAUPTFACH with its two equalities in either order (the fastest of five
 * runs each), and four joins of two to four classes in every order of FROM and of
 * their conditions (the fastest of three runs of each order), each order's answer
 * checked against SQLite's: the best and the worst order against SQLite's time; and on
 * the same school "SELECT DISTINCT NOTE, NNR FROM NOTEN WHERE NOTE <> SNR", whose
 * columns hold the grades' unique key.
 * Prints the peak memory and, last: "ratio fetch A lookup B group C join D readers2 E
 * readers4 F keep2 G keep4 H join3 I join3b J join3where K join3filtered L join3left M
 * joincompare N bigjoin1 O bigjoin2 P bigorders Q distinct R" (our rows, lookups, rows grouped or
 * joins per second divided by SQLite's; D is the lower of the two unindexed joins'
 * ratios; E and F the slowest reader's rows per second among two or four at once, ours
 * divided by SQLite's; G and H what our slowest reader among two or four keeps of one
 * reader alone divided by what SQLite's keeps (four readers on two cores keep half of
 * one alone at best, whichever the driver: the keeps themselves are on the line
 * before); I to N SQLite's time of each school join divided by ours; O and P the
 * same for the large school's join in its two orders; Q the lowest of SQLite's time
 * divided by our slowest order's, over the joins tried in every order; R SQLite's time
 * of the DISTINCT divided by ours). Without FOLDER
 * a scratch folder under /tmp is used and removed at the end. */
#define _GNU_SOURCE
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* FOLDER/NAME+EXTENSION made empty for writing. */
static FILE* create_in(const char* folder, const char* name, const char* extension) {
  char path[1100];
  if (snprintf(path, sizeof path, "%s/%s%s", folder, name, extension) >= (int)sizeof path)
    die("the folder name is too long");
  FILE* f = fopen(path, "w");
  if (f == NULL) {
    fprintf(stderr, "odbc_bench: cannot write %s\n", path);
    exit(1);
  }
  return f;
}

/* mkdatafile FOLDER/NAME.df1 from the description FOLDER/NAME.txt. */
static void run_mkdatafile(const char* folder, const char* name) {
  char command[4096];
  snprintf(command, sizeof command, "'%s' --replace '%s/%s.df1' '%s/%s.txt' >/dev/null", BENCH_MKDATAFILE, folder,
           name, folder, name);
  if (system(command) != 0) die("mkdatafile failed");
}

/* The data file: a description and a TSV, then mkdatafile. */
static void make_datafile(const char* folder, const char* file, long rows) {
  FILE* tsv = create_in(folder, file, ".tsv");
  for (long n = 1; n <= rows; ++n) {
    char name[32], first[24];
    double amount;
    int y, m, d, a;
    row_values(n, name, first, &amount, &y, &m, &d, &a);
    fprintf(tsv, "%ld\t%s\t%s\t%.2f\t%04d-%02d-%02d\t%s\n", n, name, first, amount, y, m, d,
            a ? "true" : "false");
  }
  fclose(tsv);
  FILE* txt = create_in(folder, file, ".txt");
  fprintf(txt,
          "class POSTEN\n  field NR integer required\n  field NAME character 30\n"
          "  field VORNAME character 20\n  field BETRAG number\n  field DATUM date\n"
          "  field AKTIV boolean\n  index BYNR unique NR\n  rows %s.tsv\n",
          file);
  fclose(txt);
  run_mkdatafile(folder, file);
}

/* One row of a prepared INSERT. */
static void sqlite_insert(sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) die("sqlite insert");
  sqlite3_reset(st);
}

/* The loading transaction committed, the database closed. */
static void sqlite_commit(sqlite3* db, sqlite3_stmt* st) {
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  sqlite3_close(db);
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
    sqlite_insert(st);
  }
  sqlite_commit(db, st);
}

/* A connection with one statement handle; connecting dies with the driver's message. */
struct session {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
};

static void session_open(struct session* s, const char* connection) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s->env);
  SQLSetEnvAttr(s->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, s->env, &s->dbc);
  SQLRETURN rc =
      SQLDriverConnect(s->dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_DBC, s->dbc, 1, state, &native, text, sizeof text, &len);
    fprintf(stderr, "odbc_bench: connect %s: %s %s\n", connection, state, text);
    exit(1);
  }
  SQLAllocHandle(SQL_HANDLE_STMT, s->dbc, &s->stmt);
}

static void session_close(struct session* s) {
  SQLFreeHandle(SQL_HANDLE_STMT, s->stmt);
  SQLDisconnect(s->dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, s->dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, s->env);
}

/* The grouping's class: K = n mod 1,000, V = n mod 97. */
#define GROUPS 1000
static void make_group_datafile(const char* folder, long rows) {
  FILE* tsv = create_in(folder, "t.tsv", "");
  for (long n = 1; n <= rows; ++n) fprintf(tsv, "%ld\t%ld\t%ld\n", n, n % GROUPS, n % 97);
  fclose(tsv);
  FILE* txt = create_in(folder, "t.txt", "");
  fprintf(txt, "class T\n  field NR integer required\n  field K integer\n  field V integer\n"
               "  index BYNR unique NR\n  rows t.tsv\n");
  fclose(txt);
  run_mkdatafile(folder, "t");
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
    sqlite_insert(st);
  }
  sqlite_commit(db, st);
}

/* SELECT K, COUNT(*), SUM(V) ... GROUP BY K with bound columns: the groups fetched;
 * the counts and sums added up into *rows and *sum. */
static long group_all(const char* connection, long* rows, double* sum) {
  struct session session;
  session_open(&session, connection);
  SQLHSTMT stmt = session.stmt;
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
  session_close(&session);
  return groups;
}

/* The peak resident memory of this process in kB (VmHWM), 0 when unknown. */
static long peak_kilobytes(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, status) != NULL)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  fclose(status);
  return kb;
}

/* Every row of SELECT * with six bound columns: the rows fetched. */
static long fetch_all(const char* connection) {
  struct session session;
  session_open(&session, connection);
  SQLHSTMT stmt = session.stmt;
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
  session_close(&session);
  return rows;
}

/* Point lookups: LOOKUPS values of NR spread over 1..rows, each SQLExecute of one
 * prepared statement with the value bound as a parameter; every lookup must find its
 * one row. Answers the seconds they took (the session's opening and the prepare not
 * counted). */
#define LOOKUPS 10000
static double lookups(const char* connection, long rows) {
  struct session session;
  session_open(&session, connection);
  SQLHSTMT stmt = session.stmt;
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
  const double seconds = now() - start;
  session_close(&session);
  return seconds;
}

/* A round of lookups takes a fifth of a second, so a change in the machine's load
 * between ours and SQLite's would decide their ratio: the drivers take turns over
 * LOOKUP_ROUNDS rounds in the order ours, SQLite, SQLite, ours, ... (each round a
 * session of its own, so each starts with a cold cache) and each driver's rate is
 * its lookups over its time in all rounds. */
#define LOOKUP_ROUNDS 4
static void lookup_rates(const char* ours, const char* theirs, long rows, double* oursRate,
                         double* theirsRate) {
  double oursSeconds = 0, theirsSeconds = 0;
  for (int round = 0; round < LOOKUP_ROUNDS; ++round) {
    if (round % 2 == 0) {
      oursSeconds += lookups(ours, rows);
      theirsSeconds += lookups(theirs, rows);
    } else {
      theirsSeconds += lookups(theirs, rows);
      oursSeconds += lookups(ours, rows);
    }
  }
  *oursRate = (double)LOOKUPS * LOOKUP_ROUNDS / oursSeconds;
  *theirsRate = (double)LOOKUPS * LOOKUP_ROUNDS / theirsSeconds;
}

/* The join's classes: pupils P (NR 1..PUPILS, NAME) and grades G (NR, PNR the pupil's
 * number, NOTE), no index on P.NR or G.PNR in either store. */
#define PUPILS 2000
#define GRADES 30000
#define ONE_PUPIL_QUERIES 200
static long grade_pupil(long n) { return (n * 7) % PUPILS + 1; }
static long grade_note(long n) { return n % 6 + 1; }

static void make_join_datafile(const char* folder) {
  FILE* tsv = create_in(folder, "p.tsv", "");
  for (long n = 1; n <= PUPILS; ++n) fprintf(tsv, "%ld\tPupil %04ld\n", n, n);
  fclose(tsv);
  tsv = create_in(folder, "g.tsv", "");
  for (long n = 1; n <= GRADES; ++n) fprintf(tsv, "%ld\t%ld\t%ld\n", n, grade_pupil(n), grade_note(n));
  fclose(tsv);
  FILE* txt = create_in(folder, "school.txt", "");
  fprintf(txt, "class P\n  field NR integer\n  field NAME character 30\n  rows p.tsv\n"
               "class G\n  field NR integer\n  field PNR integer\n  field NOTE integer\n  rows g.tsv\n");
  fclose(txt);
  run_mkdatafile(folder, "school");
}

static void make_join_sqlite(const char* path) {
  sqlite3* db = NULL;
  unlink(path);
  if (sqlite3_open(path, &db) != SQLITE_OK) die("sqlite open");
  sqlite3_exec(db, "CREATE TABLE P (NR INTEGER, NAME VARCHAR(30)); CREATE TABLE G (NR INTEGER, PNR INTEGER, "
               "NOTE INTEGER); BEGIN", NULL, NULL, NULL);
  sqlite3_stmt* st = NULL;
  sqlite3_prepare_v2(db, "INSERT INTO P VALUES (?,?)", -1, &st, NULL);
  for (long n = 1; n <= PUPILS; ++n) {
    char name[32];
    snprintf(name, sizeof name, "Pupil %04ld", n);
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    sqlite_insert(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO G VALUES (?,?,?)", -1, &st, NULL);
  for (long n = 1; n <= GRADES; ++n) {
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_int64(st, 2, grade_pupil(n));
    sqlite3_bind_int64(st, 3, grade_note(n));
    sqlite_insert(st);
  }
  sqlite_commit(db, st);
}

/* What a join answered: its rows and a digest of their values (independent of their
 * order). */
struct join_answer {
  long rows;
  long digest;
};

static void join_query(SQLHSTMT stmt, const char* sql, struct join_answer* answer) {
  SQLINTEGER nr = 0, note = 0;
  char name[32];
  SQLLEN ind[3];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &nr, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_SLONG, &note, 0, &ind[2]);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &len);
    fprintf(stderr, "odbc_bench: join: %s %s\n", state, text);
    exit(1);
  }
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++answer->rows;
    answer->digest += (long)nr * 7 + note + (long)strlen(name) * 1000003L;
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
}

/* The whole join once, then ONE_PUPIL_QUERIES joins of one pupil each; the rates in
 * rows per second and queries per second. */
static void joins(const char* connection, struct join_answer* all, struct join_answer* one, double* allRate,
                  double* oneRate) {
  struct session session;
  session_open(&session, connection);
  SQLHSTMT stmt = session.stmt;
  memset(all, 0, sizeof *all);
  memset(one, 0, sizeof *one);
  double t = now();
  join_query(stmt, "SELECT P.NR, P.NAME, G.NOTE FROM P, G WHERE P.NR = G.PNR", all);
  *allRate = (double)all->rows / (now() - t);
  t = now();
  for (long i = 0; i < ONE_PUPIL_QUERIES; ++i) {
    char sql[160];
    snprintf(sql, sizeof sql, "SELECT P.NR, P.NAME, G.NOTE FROM P, G WHERE P.NR = G.PNR AND P.NR = %ld",
             1 + (i * 997) % PUPILS);
    join_query(stmt, sql, one);
  }
  *oneRate = ONE_PUPIL_QUERIES / (now() - t);
  session_close(&session);
}

/* Readers at once: each a process of its own (this program again, with --reader)
 * with its own connection. It connects, says "ready", waits for a line on its input,
 * then fetches every row of READERS_SQL into one bound column and reports "ROWS
 * SECONDS". */
#define READERS_SQL "SELECT NAME FROM POSTEN"
#define MAX_READERS 4

static int reader_run(const char* connection) {
  struct session session;
  session_open(&session, connection);
  char name[40];
  SQLLEN ind = 0;
  SQLBindCol(session.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind);
  printf("ready\n");
  fflush(stdout);
  char go[16];
  if (fgets(go, sizeof go, stdin) == NULL) return 1;
  const double start = now();
  if (!SQL_SUCCEEDED(SQLExecDirect(session.stmt, (SQLCHAR*)READERS_SQL, SQL_NTS))) return 1;
  long rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(session.stmt))) ++rows;
  printf("%ld %.6f\n", rows, now() - start);
  fflush(stdout);
  session_close(&session);
  return 0;
}

/* `readers` processes run READERS_SQL at the same time over the connection's file,
 * each fetching `rows` rows; answers the rows per second of the slowest. */
static double readers_at_once(const char* program, const char* connection, int readers, long rows) {
  pid_t pids[MAX_READERS];
  FILE* to[MAX_READERS];
  FILE* from[MAX_READERS];
  fflush(stdout);
  for (int i = 0; i < readers; ++i) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
    pids[i] = fork();
    if (pids[i] < 0) die("fork");
    if (pids[i] == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", program, "--reader", connection, (char*)NULL);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to[i] = fdopen(in[1], "w");
    from[i] = fdopen(out[0], "r");
    if (to[i] == NULL || from[i] == NULL) die("fdopen");
  }
  char line[128];
  for (int i = 0; i < readers; ++i)
    if (fgets(line, sizeof line, from[i]) == NULL || strcmp(line, "ready\n") != 0) die("a reader did not connect");
  for (int i = 0; i < readers; ++i) {
    fputs("go\n", to[i]);
    fflush(to[i]);
  }
  double slowest = 0;
  for (int i = 0; i < readers; ++i) {
    long got = 0;
    double seconds = 0;
    if (fgets(line, sizeof line, from[i]) == NULL || sscanf(line, "%ld %lf", &got, &seconds) != 2 || got != rows ||
        seconds <= 0)
      die("a reader failed");
    const double rate = (double)got / seconds;
    if (i == 0 || rate < slowest) slowest = rate;
    fclose(to[i]);
    fclose(from[i]);
    int status = 0;
    if (waitpid(pids[i], &status, 0) != pids[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die("a reader ended badly");
  }
  return slowest;
}

/* One reader alone, two and four at once through each driver: rows per second of the
 * slowest reader of each, the best of READER_ROUNDS rounds. A round runs each count
 * through both drivers in turn (ours first in even rounds, SQLite's in odd ones), so
 * that a moment when the machine is slow falls on both drivers and on all counts. */
#define READER_ROUNDS 3
struct readers_rates {
  double alone, two, four;
};

static void keep_best(struct readers_rates* best, int count, double rate) {
  double* at = count == 1 ? &best->alone : count == 2 ? &best->two : &best->four;
  if (rate > *at) *at = rate;
}

static void readers(const char* program, const char* ours, const char* theirs, long rows,
                    struct readers_rates* oursBest, struct readers_rates* theirsBest) {
  static const int counts[] = {1, 2, 4};
  oursBest->alone = oursBest->two = oursBest->four = 0;
  *theirsBest = *oursBest;
  for (int round = 0; round < READER_ROUNDS; ++round) {
    for (int i = 0; i < 3; ++i) {
      const int count = counts[i];
      if (round % 2 == 0) {
        keep_best(oursBest, count, readers_at_once(program, ours, count, rows));
        keep_best(theirsBest, count, readers_at_once(program, theirs, count, rows));
      } else {
        keep_best(theirsBest, count, readers_at_once(program, theirs, count, rows));
        keep_best(oursBest, count, readers_at_once(program, ours, count, rows));
      }
    }
  }
}

/* The school: KLASSEN (40), FAECHER (17), SCHUELER (2,000), NOTEN (30,000), with the
 * sample school file's indexes in both stores (a unique one on each class's first
 * field; SCHUELER's NAME and KLASSE; NOTEN's SNR, FACH and DATUM). Nulls where the
 * fields allow them: a pupil without a class, a class without a room or level, some
 * pupils of a class KLASSEN lacks, some grades of no pupil. Every pupil has a birth
 * date: the comparison with it then means the same under either rule for nulls. */
#define SCHOOL_CLASSES 40
#define SCHOOL_PUPILS 2000
#define SCHOOL_GRADES 30000
#define SCHOOL_SUBJECTS 17
/* The large school: ten times the pupils and grades. */
#define SCHOOL_SCALE 10
static const char* const schoolSubjects[SCHOOL_SUBJECTS] = {"D", "M", "E", "F", "L", "BIO", "CH", "PH", "MU",
                                                            "KU", "SP", "GE", "EK", "REL", "ETH", "INF", "S"};
static const char* const schoolFirstNames[] = {"Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta",
                                               "Hannah", "Ida", "Jonas", "Karl", "Lena", "Mia", "Noah"};
#define SCHOOL_TOWNS 7
static const char* const schoolTowns[SCHOOL_TOWNS] = {"Ulm", "Berlin", "Hamburg", "Essen", "Bonn", "Aachen", "Greven"};

/* The size of a school: its pupils and grades. */
struct school_size {
  long pupils, grades;
};

struct school_rng {
  unsigned long state;
};
static long school_below(struct school_rng* r, long n) {
  r->state = r->state * 6364136223846793005UL + 1442695040888963407UL;
  return (long)((r->state >> 33) % (unsigned long)n);
}
static void school_class_name(int i, char* out) { snprintf(out, 8, "%d%c", 5 + i / 5, 'A' + i % 5); }
/* A date within [from, from + span) days of 1 January of `year` as YYYY-MM-DD (months
 * of 28 days: enough for the bench). */
static void school_date(long day, int year, char* out) {
  snprintf(out, 16, "%04d-%02d-%02d", year + (int)(day / 336), 1 + (int)(day % 336 / 28), 1 + (int)(day % 28));
}

struct school_pupil {
  char name[32], first[24], klasse[8], gebdat[16], ort[32];
  int sex, bus;
};
struct school_grade {
  long snr;
  int fach, note;
  long hundredths; /* PUNKTE; -1: null */
  char datum[16];
  char art[2];
};

/* Row n (1-based) of each class, the same for both stores. */
static void school_pupil_row(long n, struct school_pupil* p) {
  struct school_rng r = {(unsigned long)n * 2654435761UL + 17};
  snprintf(p->name, sizeof p->name, "Name%04ld", school_below(&r, 1500));
  snprintf(p->first, sizeof p->first, "%s", schoolFirstNames[school_below(&r, 14)]);
  const long roll = school_below(&r, 100);
  if (roll < 4) p->klasse[0] = 0;
  else if (roll < 6) snprintf(p->klasse, sizeof p->klasse, "X9");
  else school_class_name((int)school_below(&r, SCHOOL_CLASSES), p->klasse);
  school_date(school_below(&r, 3360), 2005, p->gebdat);
  p->sex = (int)school_below(&r, 3);
  if (school_below(&r, 10) == 0) p->ort[0] = 0;
  else snprintf(p->ort, sizeof p->ort, "%s", schoolTowns[school_below(&r, SCHOOL_TOWNS)]);
  p->bus = school_below(&r, 10) < 3;
}
static void school_grade_row(long n, long pupils, struct school_grade* g) {
  struct school_rng r = {(unsigned long)n * 40503UL + 99};
  g->snr = school_below(&r, 100) == 0 ? 9999999 : 1 + school_below(&r, pupils);
  g->fach = (int)school_below(&r, SCHOOL_SUBJECTS);
  g->note = 1 + (int)school_below(&r, 6);
  g->hundredths = school_below(&r, 100) < 8 ? -1 : (6 - g->note) * 1500 + school_below(&r, 1500);
  school_date(school_below(&r, 700), 2023, g->datum);
  g->art[0] = "SMKE"[school_below(&r, 4)];
  g->art[1] = 0;
}
static int school_stufe(int i) { return i % 13 == 3 ? -1 : 5 + i / 5; } /* -1: null */
static void school_room(int i, char* out) {
  if (i % 5 == 2) out[0] = 0;
  else if (i % 4 == 1) school_class_name((i + 3) % SCHOOL_CLASSES, out);
  else snprintf(out, 8, "R%d", 100 + i);
}

static void make_school_datafile(const char* folder, const char* name, struct school_size size) {
  FILE* f = create_in(folder, "klassen.tsv", "");
  for (int i = 0; i < SCHOOL_CLASSES; ++i) {
    char name[8], room[8];
    school_class_name(i, name);
    school_room(i, room);
    if (school_stufe(i) < 0) fprintf(f, "%s\tLehrer %d\t%s\t\n", name, i % 15, room);
    else fprintf(f, "%s\tLehrer %d\t%s\t%d\n", name, i % 15, room, school_stufe(i));
  }
  fclose(f);
  f = create_in(folder, "faecher.tsv", "");
  for (int i = 0; i < SCHOOL_SUBJECTS; ++i)
    fprintf(f, "%s\tFach %s\t%s\t%d\n", schoolSubjects[i], schoolSubjects[i], i < 4 ? "true" : "false", 1 + i % 5);
  fclose(f);
  f = create_in(folder, "schueler.tsv", "");
  for (long n = 1; n <= size.pupils; ++n) {
    struct school_pupil p;
    school_pupil_row(n, &p);
    fprintf(f, "%ld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", n, p.name, p.first, p.klasse, p.gebdat, p.sex == 2 ? "" : (p.sex ? "w" : "m"),
            p.ort, p.bus ? "true" : "false");
  }
  fclose(f);
  f = create_in(folder, "noten.tsv", "");
  for (long n = 1; n <= size.grades; ++n) {
    struct school_grade g;
    school_grade_row(n, size.pupils, &g);
    char punkte[24] = "";
    if (g.hundredths >= 0) snprintf(punkte, sizeof punkte, "%ld.%02ld", g.hundredths / 100, g.hundredths % 100);
    fprintf(f, "%ld\t%ld\t%s\t%d\t%s\t%s\t%s\n", n, g.snr, schoolSubjects[g.fach], g.note, punkte, g.datum, g.art);
  }
  fclose(f);
  f = create_in(folder, name, ".txt");
  fprintf(f, "class KLASSEN\n  field KLASSE character 4 required\n  field LEHRER character 30\n"
             "  field RAUM character 6\n  field STUFE integer\n  index BYKLASSE unique KLASSE\n  rows klassen.tsv\n"
             "class FAECHER\n  field FACH character 4 required\n  field BEZEICHNUNG character 30\n"
             "  field HAUPTFACH boolean\n  field STUNDEN integer\n  index BYFACH unique FACH\n  rows faecher.tsv\n"
             "class SCHUELER\n  field SNR integer required\n  field NAME character 30\n  field VORNAME character 20\n"
             "  field KLASSE character 4\n  field GEBDAT date\n  field GESCHLECHT character 1\n"
             "  field ORT character 30\n  field FAHRSCHUELER boolean\n  index BYSNR unique SNR\n"
             "  index BYNAME NAME\n  index BYKLASSE KLASSE\n  rows schueler.tsv\n"
             "class NOTEN\n  field NNR integer required\n  field SNR integer required\n  field FACH character 4\n"
             "  field NOTE integer\n  field PUNKTE number 2\n  field DATUM date\n  field ART character 1\n"
             "  index BYNNR unique NNR\n  index BYSNR SNR\n  index BYFACH FACH\n  index BYDATUM DATUM\n"
             "  rows noten.tsv\n");
  fclose(f);
  run_mkdatafile(folder, name);
}

static void bind_text_or_null(sqlite3_stmt* st, int column, const char* text) {
  if (text[0] == 0) sqlite3_bind_null(st, column);
  else sqlite3_bind_text(st, column, text, -1, SQLITE_TRANSIENT);
}

static void make_school_sqlite(const char* path, struct school_size size) {
  sqlite3* db = NULL;
  unlink(path);
  if (sqlite3_open(path, &db) != SQLITE_OK) die("sqlite open");
  sqlite3_exec(db,
               "CREATE TABLE KLASSEN (KLASSE VARCHAR(4) NOT NULL, LEHRER VARCHAR(30), RAUM VARCHAR(6), STUFE INTEGER);"
               "CREATE UNIQUE INDEX K_BYKLASSE ON KLASSEN (KLASSE);"
               "CREATE TABLE FAECHER (FACH VARCHAR(4) NOT NULL, BEZEICHNUNG VARCHAR(30), HAUPTFACH INTEGER, "
               "STUNDEN INTEGER); CREATE UNIQUE INDEX F_BYFACH ON FAECHER (FACH);"
               "CREATE TABLE SCHUELER (SNR INTEGER NOT NULL, NAME VARCHAR(30), VORNAME VARCHAR(20), KLASSE VARCHAR(4), "
               "GEBDAT DATE, GESCHLECHT VARCHAR(1), ORT VARCHAR(30), FAHRSCHUELER INTEGER);"
               "CREATE UNIQUE INDEX S_BYSNR ON SCHUELER (SNR); CREATE INDEX S_BYNAME ON SCHUELER (NAME);"
               "CREATE INDEX S_BYKLASSE ON SCHUELER (KLASSE);"
               "CREATE TABLE NOTEN (NNR INTEGER NOT NULL, SNR INTEGER NOT NULL, FACH VARCHAR(4), NOTE INTEGER, "
               "PUNKTE DOUBLE, DATUM DATE, ART VARCHAR(1)); CREATE UNIQUE INDEX N_BYNNR ON NOTEN (NNR);"
               "CREATE INDEX N_BYSNR ON NOTEN (SNR); CREATE INDEX N_BYFACH ON NOTEN (FACH);"
               "CREATE INDEX N_BYDATUM ON NOTEN (DATUM); BEGIN",
               NULL, NULL, NULL);
  sqlite3_stmt* st = NULL;
  sqlite3_prepare_v2(db, "INSERT INTO KLASSEN VALUES (?,?,?,?)", -1, &st, NULL);
  for (int i = 0; i < SCHOOL_CLASSES; ++i) {
    char name[8], room[8], teacher[16];
    school_class_name(i, name);
    school_room(i, room);
    snprintf(teacher, sizeof teacher, "Lehrer %d", i % 15);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, teacher, -1, SQLITE_TRANSIENT);
    bind_text_or_null(st, 3, room);
    if (school_stufe(i) < 0) sqlite3_bind_null(st, 4);
    else sqlite3_bind_int(st, 4, school_stufe(i));
    sqlite_insert(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO FAECHER VALUES (?,?,?,?)", -1, &st, NULL);
  for (int i = 0; i < SCHOOL_SUBJECTS; ++i) {
    char name[16];
    snprintf(name, sizeof name, "Fach %s", schoolSubjects[i]);
    sqlite3_bind_text(st, 1, schoolSubjects[i], -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, i < 4);
    sqlite3_bind_int(st, 4, 1 + i % 5);
    sqlite_insert(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO SCHUELER VALUES (?,?,?,?,?,?,?,?)", -1, &st, NULL);
  for (long n = 1; n <= size.pupils; ++n) {
    struct school_pupil p;
    school_pupil_row(n, &p);
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_text(st, 2, p.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, p.first, -1, SQLITE_TRANSIENT);
    bind_text_or_null(st, 4, p.klasse);
    bind_text_or_null(st, 5, p.gebdat);
    bind_text_or_null(st, 6, p.sex == 2 ? "" : (p.sex ? "w" : "m"));
    bind_text_or_null(st, 7, p.ort);
    sqlite3_bind_int(st, 8, p.bus);
    sqlite_insert(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO NOTEN VALUES (?,?,?,?,?,?,?)", -1, &st, NULL);
  for (long n = 1; n <= size.grades; ++n) {
    struct school_grade g;
    school_grade_row(n, size.pupils, &g);
    sqlite3_bind_int64(st, 1, n);
    sqlite3_bind_int64(st, 2, g.snr);
    sqlite3_bind_text(st, 3, schoolSubjects[g.fach], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, g.note);
    if (g.hundredths < 0) sqlite3_bind_null(st, 5);
    else sqlite3_bind_double(st, 5, (double)g.hundredths / 100.0);
    sqlite3_bind_text(st, 6, g.datum, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, g.art, -1, SQLITE_TRANSIENT);
    sqlite_insert(st);
  }
  sqlite_commit(db, st);
}

/* The school's joins, each in our dialect (the outer-join escape) and in SQLite's
 * (the same join written plainly); three columns each: an integer, an integer and a
 * text. */
struct school_join {
  const char* label;
  const char* ours;
  const char* theirs;
};
#define SCHOOL_JOINS 6
static const struct school_join schoolJoins[SCHOOL_JOINS] = {
    {"3 classes INNER, KLASSEN first",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE "
     "INNER JOIN NOTEN n ON s.SNR = n.SNR}",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE "
     "INNER JOIN NOTEN n ON s.SNR = n.SNR"},
    {"3 classes INNER, NOTEN first",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR "
     "INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE}",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR "
     "INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE"},
    {"3 classes in WHERE",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM NOTEN n, KLASSEN k, SCHUELER s WHERE n.SNR = s.SNR AND k.KLASSE = s.KLASSE",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM NOTEN n, KLASSEN k, SCHUELER s WHERE n.SNR = s.SNR AND k.KLASSE = s.KLASSE"},
    {"3 classes in WHERE, filtered",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM SCHUELER s, KLASSEN k, NOTEN n WHERE s.KLASSE = k.KLASSE "
     "AND s.SNR = n.SNR AND k.STUFE = 7 AND n.FACH = 'M'",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM SCHUELER s, KLASSEN k, NOTEN n WHERE s.KLASSE = k.KLASSE "
     "AND s.SNR = n.SNR AND k.STUFE = 7 AND n.FACH = 'M'"},
    {"3 classes LEFT",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM {oj SCHUELER s LEFT OUTER JOIN KLASSEN k ON s.KLASSE = k.KLASSE "
     "LEFT OUTER JOIN NOTEN n ON s.SNR = n.SNR}",
     "SELECT k.STUFE, s.SNR, n.DATUM FROM SCHUELER s LEFT OUTER JOIN KLASSEN k ON s.KLASSE = k.KLASSE "
     "LEFT OUTER JOIN NOTEN n ON s.SNR = n.SNR"},
    {"2 classes compared across",
     "SELECT n.NNR, s.SNR, n.DATUM FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR} WHERE n.DATUM > s.GEBDAT",
     "SELECT n.NNR, s.SNR, n.DATUM FROM SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR WHERE n.DATUM > s.GEBDAT"},
};

/* One school join through a connection: its rows and a digest of their values
 * (independent of their order); the seconds in *seconds. */
static void school_query(SQLHSTMT stmt, const char* sql, struct join_answer* answer, double* seconds) {
  SQLINTEGER a = 0, b = 0;
  char text[32];
  SQLLEN ind[3];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &b, 0, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_CHAR, text, sizeof text, &ind[2]);
  memset(answer, 0, sizeof *answer);
  const double t = now();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) {
    SQLCHAR state[6], message[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &len);
    fprintf(stderr, "odbc_bench: %s: %s %s\n", sql, state, message);
    exit(1);
  }
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++answer->rows;
    long digest = (ind[0] == SQL_NULL_DATA ? 7 : (long)a * 31) + (ind[1] == SQL_NULL_DATA ? 11 : (long)b * 1009);
    if (ind[2] != SQL_NULL_DATA)
      for (const char* c = text; *c != 0; ++c) digest = digest * 3 + *c;
    answer->digest += digest;
  }
  *seconds = now() - t;
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLFreeStmt(stmt, SQL_UNBIND);
}

/* Each school join through both drivers, the fastest of five runs each, the answers
 * checked equal; ratios[i] = SQLite's seconds / ours. */
#define SCHOOL_RUNS 5
static void school_joins(const char* ours, const char* theirs, double* ratios) {
  struct session us, them;
  session_open(&us, ours);
  session_open(&them, theirs);
  for (int i = 0; i < SCHOOL_JOINS; ++i) {
    double bestOurs = 1e30, bestTheirs = 1e30;
    struct join_answer a, b;
    for (int run = 0; run < SCHOOL_RUNS; ++run) {
      double seconds = 0;
      school_query(us.stmt, schoolJoins[i].ours, &a, &seconds);
      if (seconds < bestOurs) bestOurs = seconds;
      school_query(them.stmt, schoolJoins[i].theirs, &b, &seconds);
      if (seconds < bestTheirs) bestTheirs = seconds;
    }
    if (a.rows != b.rows || a.digest != b.digest) {
      fprintf(stderr, "odbc_bench: %s: ours %ld rows, SQLite %ld rows (or other values)\n", schoolJoins[i].label,
              a.rows, b.rows);
      exit(1);
    }
    ratios[i] = bestTheirs / bestOurs;
    printf("school join %-32s %6ld rows  ours %.3f s  SQLite %.3f s  ratio %.2f\n", schoolJoins[i].label, a.rows,
           bestOurs, bestTheirs, ratios[i]);
  }
  session_close(&us);
  session_close(&them);
}

/* DISTINCT over a large result: on the large school (300,000 grades of 20,000
 * pupils; NNR unique), "SELECT DISTINCT NOTE, NNR FROM NOTEN WHERE NOTE <> SNR",
 * whose columns hold the class's unique key. */
#define DISTINCT_RUNS 3
#define DISTINCT_SQL "SELECT DISTINCT NOTE, NNR FROM NOTEN WHERE NOTE <> SNR"

/* The DISTINCT once through a connection: its rows and an order-free digest; the
 * seconds in *seconds. */
static void distinct_query(SQLHSTMT stmt, struct join_answer* answer, double* seconds) {
  SQLINTEGER note = 0, nnr = 0;
  SQLLEN ind[2];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &note, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &nnr, 0, &ind[1]);
  memset(answer, 0, sizeof *answer);
  const double t = now();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)DISTINCT_SQL, SQL_NTS))) die("the DISTINCT failed");
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++answer->rows;
    answer->digest += (long)nnr * 7 + note;
  }
  *seconds = now() - t;
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLFreeStmt(stmt, SQL_UNBIND);
}

/* The DISTINCT through both drivers on the large school, the fastest of
 * DISTINCT_RUNS runs each, the answers checked equal; SQLite's seconds / ours. */
static double distinct_bench(const char* ours, const char* theirs) {
  struct session us, them;
  session_open(&us, ours);
  session_open(&them, theirs);
  double bestOurs = 1e30, bestTheirs = 1e30;
  struct join_answer a, b;
  for (int run = 0; run < DISTINCT_RUNS; ++run) {
    double seconds = 0;
    distinct_query(us.stmt, &a, &seconds);
    if (seconds < bestOurs) bestOurs = seconds;
    distinct_query(them.stmt, &b, &seconds);
    if (seconds < bestTheirs) bestTheirs = seconds;
  }
  session_close(&us);
  session_close(&them);
  if (a.rows != b.rows || a.digest != b.digest) {
    fprintf(stderr, "odbc_bench: DISTINCT: ours %ld rows, SQLite %ld rows (or other values)\n", a.rows, b.rows);
    exit(1);
  }
  printf("distinct (%s)  %ld rows  ours %.3f s  SQLite %.3f s\n", DISTINCT_SQL, a.rows, bestOurs, bestTheirs);
  return bestTheirs / bestOurs;
}

/* The large school's join of three classes, two of them filtered, in two orders of
 * its equalities; written the same in both dialects. */
#define GREVEN_SELECT "SELECT COUNT(*), MIN(n.NNR), MAX(n.DATUM) FROM NOTEN n, SCHUELER s, FAECHER f WHERE "
static const char* const grevenJoins[2] = {
    GREVEN_SELECT "f.HAUPTFACH = 1 AND s.ORT = 'Greven' AND f.FACH = n.FACH AND n.SNR = s.SNR",
    GREVEN_SELECT "f.HAUPTFACH = 1 AND s.ORT = 'Greven' AND n.SNR = s.SNR AND f.FACH = n.FACH",
};

/* The fastest of `runs` runs of one statement; its answer in *answer. */
static double fastest(SQLHSTMT stmt, const char* sql, int runs, struct join_answer* answer) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    double seconds = 0;
    school_query(stmt, sql, answer, &seconds);
    if (seconds < best) best = seconds;
  }
  return best;
}

/* The next permutation of a[0..n-1] in lexical order; 0 after the last (a sorted again). */
static int next_order(int* a, int n) {
  int i = n - 2;
  while (i >= 0 && a[i] >= a[i + 1]) --i;
  int lo = i + 1, hi = n - 1;
  if (i >= 0) {
    int j = n - 1;
    while (a[j] <= a[i]) --j;
    const int t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
  for (; lo < hi; ++lo, --hi) {
    const int t = a[lo];
    a[lo] = a[hi];
    a[hi] = t;
  }
  return i >= 0;
}

/* A join tried in every order of FROM and of its conditions. With everyPair every
 * FROM order goes with every condition order; else each condition order with the
 * next FROM order, round and round. */
#define MAX_ORDER_ITEMS 6
struct order_join {
  const char* label;
  int classes;
  const char* from[MAX_ORDER_ITEMS];
  int conditions;
  const char* where[MAX_ORDER_ITEMS];
  int everyPair;
};
#define ORDER_JOINS 4
static const struct order_join orderJoins[ORDER_JOINS] = {
    {"3 classes, filters on two", 3, {"NOTEN n", "SCHUELER s", "FAECHER f"}, 4,
     {"f.HAUPTFACH = 1", "s.ORT = 'Greven'", "f.FACH = n.FACH", "n.SNR = s.SNR"}, 1},
    {"2 classes, filters on both", 2, {"NOTEN n", "SCHUELER s"}, 3,
     {"n.FACH = 'MU'", "s.SNR = n.SNR", "s.ORT = 'Greven'"}, 1},
    {"3 classes, filters on three", 3, {"NOTEN n", "SCHUELER s", "FAECHER f"}, 5,
     {"f.HAUPTFACH = 1", "s.ORT = 'Greven'", "n.NOTE <= 2", "n.FACH = f.FACH", "s.SNR = n.SNR"}, 0},
    {"4 classes, filters on two", 4, {"NOTEN n", "SCHUELER s", "FAECHER f", "KLASSEN k"}, 5,
     {"k.KLASSE = s.KLASSE", "n.SNR = s.SNR", "f.FACH = n.FACH", "k.STUFE = 7", "f.HAUPTFACH = 1"}, 0},
};
#define ORDER_RUNS 3
/* The slowest order is timed again, the fastest of this many runs more, until the
 * slowest is one timed so: on a shared machine a stretch of other work as long as an
 * order's three runs makes that order the slowest whatever its plan. SQLite's time
 * gets the same runs more. */
#define ORDER_RECHECK_RUNS 10
#define MAX_ORDERS 144

static void order_statement(const struct order_join* j, const int* from, const int* where, char* out, size_t size) {
  size_t at = (size_t)snprintf(out, size, "SELECT COUNT(*), MIN(n.NNR), MAX(n.DATUM) FROM ");
  for (int i = 0; i < j->classes && at < size; ++i)
    at += (size_t)snprintf(out + at, size - at, "%s%s", i > 0 ? ", " : "", j->from[from[i]]);
  for (int i = 0; i < j->conditions && at < size; ++i)
    at += (size_t)snprintf(out + at, size - at, "%s%s", i > 0 ? " AND " : " WHERE ", j->where[where[i]]);
}

/* An order of our driver timed as fastest() does, its answer checked against
 * SQLite's `want`. */
static double fastest_checked(SQLHSTMT stmt, const char* sql, int runs, const struct join_answer* want) {
  struct join_answer got;
  const double best = fastest(stmt, sql, runs, &got);
  if (got.rows != want->rows || got.digest != want->digest) {
    fprintf(stderr, "odbc_bench: %s: another answer than SQLite's\n", sql);
    exit(1);
  }
  return best;
}

/* Each join of orderJoins in its orders on the large school: the fastest of
 * ORDER_RUNS runs of each order, every answer checked against SQLite's, the slowest
 * order timed again (ORDER_RECHECK_RUNS) until the slowest is one timed again; prints
 * the best and worst order against SQLite's time and whether the worst order stays
 * within twice the best plus 10 ms and within twice SQLite's. *worstRatio: the lowest
 * of SQLite's time divided by the worst order's. */
static void join_orders(const char* ours, const char* theirs, double* worstRatio) {
  struct session us, them;
  session_open(&us, ours);
  session_open(&them, theirs);
  *worstRatio = 1e30;
  static char orderSql[MAX_ORDERS][1024];
  static double orderSeconds[MAX_ORDERS];
  static int orderRechecked[MAX_ORDERS];
  for (int k = 0; k < ORDER_JOINS; ++k) {
    const struct order_join* j = &orderJoins[k];
    int from[MAX_ORDER_ITEMS], where[MAX_ORDER_ITEMS];
    for (int i = 0; i < MAX_ORDER_ITEMS; ++i) from[i] = where[i] = i;
    char written[1024];
    order_statement(j, from, where, written, sizeof written);
    struct join_answer want;
    double sqlite = fastest(them.stmt, written, ORDER_RUNS, &want);
    long orders = 0;
    int more = 1;
    while (more) {
      if (orders == MAX_ORDERS) die("join orders: more orders than MAX_ORDERS");
      order_statement(j, from, where, orderSql[orders], sizeof orderSql[orders]);
      orderSeconds[orders] = fastest_checked(us.stmt, orderSql[orders], ORDER_RUNS, &want);
      orderRechecked[orders] = 0;
      ++orders;
      if (j->everyPair) {
        if (!next_order(where, j->conditions)) more = next_order(from, j->classes);
      } else {
        next_order(from, j->classes);
        more = next_order(where, j->conditions);
      }
    }
    long slowest = 0;
    for (;;) {
      slowest = 0;
      for (long i = 1; i < orders; ++i)
        if (orderSeconds[i] > orderSeconds[slowest]) slowest = i;
      if (orderRechecked[slowest]) break;
      const double again = fastest_checked(us.stmt, orderSql[slowest], ORDER_RECHECK_RUNS, &want);
      if (again < orderSeconds[slowest]) orderSeconds[slowest] = again;
      orderRechecked[slowest] = 1;
    }
    struct join_answer sqliteRecheck;
    const double sqliteAgain = fastest(them.stmt, written, ORDER_RECHECK_RUNS, &sqliteRecheck);
    if (sqliteAgain < sqlite) sqlite = sqliteAgain;
    double best = 1e30;
    for (long i = 0; i < orders; ++i)
      if (orderSeconds[i] < best) best = orderSeconds[i];
    const double worst = orderSeconds[slowest];
    const int withinBest = worst <= 2 * best + 0.010, withinSqlite = worst <= 2 * sqlite;
    printf("join orders %-28s %4ld orders  ours best %.4f s worst %.4f s  SQLite %.4f s  "
           "worst <= 2 x best + 10 ms: %s  worst <= 2 x SQLite: %s\n",
           j->label, orders, best, worst, sqlite, withinBest ? "yes" : "NO", withinSqlite ? "yes" : "NO");
    if (!withinBest || !withinSqlite) printf("  slowest: %s\n", orderSql[slowest]);
    if (sqlite / worst < *worstRatio) *worstRatio = sqlite / worst;
  }
  session_close(&us);
  session_close(&them);
}

int main(int argc, char** argv) {
  /* The peak-memory run: a fresh program (nothing inherited) that only fetches. */
  if (argc == 4 && strcmp(argv[1], "--fetch-only") == 0) {
    if (fetch_all(argv[2]) != atol(argv[3])) return 1;
    printf("%ld\n", peak_kilobytes());
    return 0;
  }
  /* One reader of the readers' measure. */
  if (argc == 3 && strcmp(argv[1], "--reader") == 0) return reader_run(argv[2]);
  const long rows = argc > 1 ? atol(argv[1]) : 1000000;
  const long bigRows = argc > 2 ? atol(argv[2]) : 10000000;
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
  FILE* ini = create_in(folder, "odbcinst.ini", "");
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
  double oursLookups = 0, theirsLookups = 0;
  lookup_rates(ours, theirs, rows, &oursLookups, &theirsLookups);
  printf("lookup (parameter, indexed NR)  ours %.0f lookups/s  SQLite %.0f lookups/s\n", oursLookups,
         theirsLookups);

  /* Readers at once on one file. */
  struct readers_rates oursReaders, theirsReaders;
  readers(argv[0], ours, theirs, rows, &oursReaders, &theirsReaders);
  printf("readers (%s, the slowest of each)  ours alone %.0f, 2 at once %.0f, 4 at once %.0f rows/s  "
         "SQLite alone %.0f, 2 at once %.0f, 4 at once %.0f rows/s\n",
         READERS_SQL, oursReaders.alone, oursReaders.two, oursReaders.four, theirsReaders.alone, theirsReaders.two,
         theirsReaders.four);
  printf("readers keep of one alone  ours 2: %.2f 4: %.2f  SQLite 2: %.2f 4: %.2f\n",
         oursReaders.two / oursReaders.alone, oursReaders.four / oursReaders.alone,
         theirsReaders.two / theirsReaders.alone, theirsReaders.four / theirsReaders.alone);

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

  /* A join without indexes. */
  t = now();
  make_join_datafile(folder);
  char joinSqlite[1200];
  snprintf(joinSqlite, sizeof joinSqlite, "%s/school.sqlite", folder);
  make_join_sqlite(joinSqlite);
  printf("load join        %d pupils, %d grades  %.2f s\n", PUPILS, GRADES, now() - t);
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/school.df1", folder);
  snprintf(theirs, sizeof theirs, "Driver=SQLite3;Database=%s", joinSqlite);
  struct join_answer oursAll, oursOne, theirsAll, theirsOne;
  double oursJoinRate = 0, oursOneRate = 0, theirsJoinRate = 0, theirsOneRate = 0;
  joins(ours, &oursAll, &oursOne, &oursJoinRate, &oursOneRate);
  joins(theirs, &theirsAll, &theirsOne, &theirsJoinRate, &theirsOneRate);
  if (oursAll.rows != GRADES || oursAll.rows != theirsAll.rows || oursAll.digest != theirsAll.digest)
    die("the drivers joined otherwise");
  if (oursOne.rows != theirsOne.rows || oursOne.digest != theirsOne.digest || oursOne.rows == 0)
    die("the drivers joined one pupil otherwise");
  printf("join (no index, %d x %d)  ours %.0f rows/s  SQLite %.0f rows/s\n", PUPILS, GRADES, oursJoinRate,
         theirsJoinRate);
  printf("join of one pupil (no index)  ours %.1f queries/s  SQLite %.1f queries/s\n", oursOneRate, theirsOneRate);
  const double joinAllRatio = oursJoinRate / theirsJoinRate, joinOneRatio = oursOneRate / theirsOneRate;

  /* The school's joins with indexes, in several written forms. */
  t = now();
  const struct school_size sampleSize = {SCHOOL_PUPILS, SCHOOL_GRADES};
  make_school_datafile(folder, "schule", sampleSize);
  char schoolSqlite[1200];
  snprintf(schoolSqlite, sizeof schoolSqlite, "%s/schule.sqlite", folder);
  make_school_sqlite(schoolSqlite, sampleSize);
  printf("load school      %d classes, %d pupils, %d grades  %.2f s\n", SCHOOL_CLASSES, SCHOOL_PUPILS, SCHOOL_GRADES,
         now() - t);
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/schule.df1", folder);
  snprintf(theirs, sizeof theirs, "Driver=SQLite3;Database=%s", schoolSqlite);
  double schoolRatios[SCHOOL_JOINS];
  school_joins(ours, theirs, schoolRatios);

  /* The large school: the join of two filtered classes in both orders of its
   * equalities, then joins in every order of FROM and of their conditions. */
  t = now();
  const struct school_size largeSize = {SCHOOL_PUPILS * SCHOOL_SCALE, SCHOOL_GRADES * SCHOOL_SCALE};
  make_school_datafile(folder, "schulegross", largeSize);
  snprintf(schoolSqlite, sizeof schoolSqlite, "%s/schulegross.sqlite", folder);
  make_school_sqlite(schoolSqlite, largeSize);
  printf("load large school  %d classes, %ld pupils, %ld grades  %.2f s\n", SCHOOL_CLASSES, largeSize.pupils,
         largeSize.grades, now() - t);
  snprintf(ours, sizeof ours, "Driver=Velun;DataFilePath=%s/schulegross.df1", folder);
  snprintf(theirs, sizeof theirs, "Driver=SQLite3;Database=%s", schoolSqlite);
  double grevenRatios[2];
  {
    struct session us, them;
    session_open(&us, ours);
    session_open(&them, theirs);
    for (int i = 0; i < 2; ++i) {
      struct join_answer a, b;
      const double oursTime = fastest(us.stmt, grevenJoins[i], SCHOOL_RUNS, &a);
      const double theirsTime = fastest(them.stmt, grevenJoins[i], SCHOOL_RUNS, &b);
      if (a.rows != b.rows || a.digest != b.digest) die("the drivers answered the large school's join otherwise");
      grevenRatios[i] = theirsTime / oursTime;
      printf("large school join, equalities in order %d  ours %.4f s  SQLite %.4f s  ratio %.2f\n", i + 1, oursTime,
             theirsTime, grevenRatios[i]);
    }
    session_close(&us);
    session_close(&them);
  }
  double ordersWorst = 0;
  join_orders(ours, theirs, &ordersWorst);
  /* DISTINCT over 300,000 rows. */
  const double distinctRatio = distinct_bench(ours, theirs);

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
  /* The child tells its own peak (VmHWM) through a pipe: the rusage of a child would
   * also count the memory of this process, which it shared until its exec. */
  int pipeFds[2];
  if (pipe(pipeFds) != 0) die("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execl("/proc/self/exe", argv[0], "--fetch-only", ours, count, (char*)NULL);
    _exit(127);
  }
  close(pipeFds[1]);
  char peak[64] = {0};
  FILE* fromChild = fdopen(pipeFds[0], "r");
  if (fromChild == NULL || fgets(peak, sizeof peak, fromChild) == NULL) peak[0] = 0;
  if (fromChild != NULL) fclose(fromChild);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || atol(peak) <= 0)
    die("the big SELECT failed");
  printf("peak memory of the unsorted SELECT * over %ld rows: %.1f MB\n", bigRows, (double)atol(peak) / 1024.0);
  printf("ratio fetch %.2f lookup %.2f group %.2f join %.2f readers2 %.2f readers4 %.2f keep2 %.2f keep4 %.2f "
         "join3 %.2f join3b %.2f join3where %.2f join3filtered %.2f join3left %.2f joincompare %.2f "
         "bigjoin1 %.2f bigjoin2 %.2f bigorders %.2f distinct %.2f\n",
         oursRate / theirsRate, oursLookups / theirsLookups, oursGroupRate / theirsGroupRate,
         joinAllRatio < joinOneRatio ? joinAllRatio : joinOneRatio, oursReaders.two / theirsReaders.two,
         oursReaders.four / theirsReaders.four,
         (oursReaders.two / oursReaders.alone) / (theirsReaders.two / theirsReaders.alone),
         (oursReaders.four / oursReaders.alone) / (theirsReaders.four / theirsReaders.alone), schoolRatios[0],
         schoolRatios[1], schoolRatios[2], schoolRatios[3], schoolRatios[4], schoolRatios[5], grevenRatios[0],
         grevenRatios[1], ordersWorst, distinctRatio);
  if (argc <= 3) {  /* the scratch folder goes again */
    char command[1200];
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    if (system(command) != 0) fprintf(stderr, "odbc_bench: %s is left\n", folder);
  }
  return 0;
}
