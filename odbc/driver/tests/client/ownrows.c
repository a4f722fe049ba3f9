/* A C client of the driver through unixODBC's driver manager: every statement reads
 * the columns of the row it fetched, whatever other statements over the same class
 * do in between: two statements of one connection with their fetches and
 * SQLGetData calls interleaved, and threads with connections of their own running
 * the same statements at once. Connects to the data source named by its argument
 * (the sample school data file); prints one line per failed check and "checks
 * passed" at the end when none failed. Exit status 0 only then. */
#include <pthread.h>
#include <stdlib.h>

#include "clientcheck.h"

static SQLHENV env = SQL_NULL_HENV;
static SQLHDBC dbc = SQL_NULL_HDBC;
static const char* dsn = "";

/* The statements: over one class with a condition, an ordering, DISTINCT, computed
 * columns and a join; each yields three columns. */
static const char* const statements[] = {
    "SELECT NR, NACHNAME, VORNAME FROM SCHUELER WHERE NR > 1150",
    "SELECT NR, NACHNAME, VORNAME FROM SCHUELER WHERE NR > 1140 ORDER BY NR",
    "SELECT NR, NACHNAME, VORNAME FROM SCHUELER WHERE KLASSE < '5c' ORDER BY NACHNAME DESC, NR",
    "SELECT DISTINCT NR, NACHNAME, KLASSE FROM SCHUELER WHERE NR < 60",
    "SELECT NR, upper(NACHNAME), NR * 2 FROM SCHUELER WHERE KLASSE >= '9e'",
    "SELECT NOTEN.NR, SCHUELER.NACHNAME, NOTEN.FACH FROM SCHUELER, NOTEN "
    "WHERE SCHUELER.NR = NOTEN.SCHUELER AND SCHUELER.NR < 12",
};
enum { statement_count = sizeof statements / sizeof statements[0], columns = 3 };

/* A result: its rows as text, the three columns joined by '|'. */
struct rows {
  char** line;
  int count;
  int capacity;
};

static void add_line(struct rows* r, const char* text) {
  if (r->count == r->capacity) {
    r->capacity = r->capacity == 0 ? 256 : r->capacity * 2;
    r->line = realloc(r->line, (size_t)r->capacity * sizeof *r->line);
    if (r->line == NULL) abort();
  }
  r->line[r->count] = strdup(text);
  if (r->line[r->count] == NULL) abort();
  ++r->count;
}

static void free_rows(struct rows* r) {
  int i;
  for (i = 0; i < r->count; ++i) free(r->line[i]);
  free(r->line);
  memset(r, 0, sizeof *r);
}

/* The current row of a statement read column by column with SQLGetData; 0 when a
 * call failed. */
static int read_row(SQLHSTMT stmt, char* out, size_t size) {
  SQLUSMALLINT c;
  out[0] = '\0';
  for (c = 1; c <= columns; ++c) {
    char value[128];
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &length))) return 0;
    if (length == SQL_NULL_DATA) strcpy(value, "<null>");
    if (c > 1) strncat(out, "|", size - strlen(out) - 1);
    strncat(out, value, size - strlen(out) - 1);
  }
  return 1;
}

/* Runs the statement on a connection and reads every row; 0 when a call failed. */
static int run_all(SQLHDBC on, const char* sql, struct rows* out) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc;
  char line[512];
  int ok = 1;
  if (SQLAllocHandle(SQL_HANDLE_STMT, on, &stmt) != SQL_SUCCESS) return 0;
  if (SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS) != SQL_SUCCESS) {
    printf("  %s: %s\n", sql, first_diag(SQL_HANDLE_STMT, stmt, 1).message);
    ok = 0;
  }
  while (ok && (rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    ok = read_row(stmt, line, sizeof line);
    if (ok) add_line(out, line);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

/* The answers of every statement run alone. */
static struct rows alone[statement_count];

/* Two statements of one connection run the same SELECT; the second fetches two rows
 * for each of the first's, and each reads its row only after the other fetched. */
static void interleaved_on_one_connection(void) {
  int s;
  for (s = 0; s < statement_count; ++s) {
    SQLHSTMT first = SQL_NULL_HSTMT, second = SQL_NULL_HSTMT;
    const struct rows* want = &alone[s];
    char line[512];
    int row = 0, wrong = 0;
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first) == SQL_SUCCESS);
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second) == SQL_SUCCESS);
    CHECK(SQLExecDirect(first, (SQLCHAR*)statements[s], SQL_NTS) == SQL_SUCCESS);
    CHECK(SQLExecDirect(second, (SQLCHAR*)statements[s], SQL_NTS) == SQL_SUCCESS);
    for (row = 0; 2 * row + 1 < want->count; ++row) {
      CHECK(SQLFetch(first) == SQL_SUCCESS);
      CHECK(SQLFetch(second) == SQL_SUCCESS);
      CHECK(read_row(second, line, sizeof line));
      if (strcmp(line, want->line[2 * row]) != 0) ++wrong;
      CHECK(SQLFetch(second) == SQL_SUCCESS);
      CHECK(read_row(first, line, sizeof line));
      if (strcmp(line, want->line[row]) != 0) ++wrong;
      CHECK(read_row(second, line, sizeof line));
      if (strcmp(line, want->line[2 * row + 1]) != 0) ++wrong;
    }
    if (wrong != 0) printf("  %d wrong values: %s\n", wrong, statements[s]);
    CHECK(wrong == 0);
    CHECK(row > 2);
    SQLFreeHandle(SQL_HANDLE_STMT, first);
    SQLFreeHandle(SQL_HANDLE_STMT, second);
  }
}

/* A worker thread: its own environment and connection, `runs` runs of the
 * statements from `first` on (one after another, round the list), each compared with
 * the answer alone. */
struct worker {
  pthread_t thread;
  pthread_barrier_t* start;
  int first;
  int runs;
  int wrong_runs;
  int failed_calls;
};

static void* work(void* arg) {
  struct worker* w = arg;
  SQLHENV e = SQL_NULL_HENV;
  SQLHDBC c = SQL_NULL_HDBC;
  int run;
  if (!connect_dsn(dsn, &e, &c)) {
    ++w->failed_calls;
    pthread_barrier_wait(w->start);
    return NULL;
  }
  pthread_barrier_wait(w->start);
  for (run = 0; run < w->runs; ++run) {
    const int s = (w->first + run) % statement_count;
    struct rows got = {0};
    int i, same;
    if (!run_all(c, statements[s], &got)) ++w->failed_calls;
    same = got.count == alone[s].count;
    for (i = 0; same && i < got.count; ++i) same = strcmp(got.line[i], alone[s].line[i]) == 0;
    if (!same) ++w->wrong_runs;
    free_rows(&got);
  }
  SQLDisconnect(c);
  SQLFreeHandle(SQL_HANDLE_DBC, c);
  SQLFreeHandle(SQL_HANDLE_ENV, e);
  return NULL;
}

/* `threads` threads with connections of their own, started together, each running
 * `runs` statements: every run answers as the statement alone. With `same` every
 * thread runs the sorted and filtered statement (number 1) only,
 * else thread t starts at statement t and goes round the list. */
static void threads_at_once(int threads, int runs, int same) {
  struct worker w[8];
  pthread_barrier_t start;
  int t, wrong = 0, failed = 0;
  if (threads > 8) threads = 8;
  pthread_barrier_init(&start, NULL, (unsigned)threads);
  for (t = 0; t < threads; ++t) {
    memset(&w[t], 0, sizeof w[t]);
    w[t].start = &start;
    w[t].first = same ? 1 : t;
    w[t].runs = runs;
  }
  for (t = 0; t < threads; ++t) CHECK(pthread_create(&w[t].thread, NULL, work, &w[t]) == 0);
  for (t = 0; t < threads; ++t) {
    pthread_join(w[t].thread, NULL);
    wrong += w[t].wrong_runs;
    failed += w[t].failed_calls;
  }
  pthread_barrier_destroy(&start);
  if (wrong != 0 || failed != 0)
    printf("  %d threads x %d runs: %d runs differ, %d failed\n", threads, runs, wrong, failed);
  CHECK(wrong == 0);
  CHECK(failed == 0);
}

int main(int argc, char** argv) {
  int s;
  if (argc < 2) {
    fprintf(stderr, "usage: %s DSN\n", argv[0]);
    return 2;
  }
  dsn = argv[1];
  if (!connect_dsn(dsn, &env, &dbc)) return 2;
  for (s = 0; s < statement_count; ++s) {
    CHECK(run_all(dbc, statements[s], &alone[s]));
    CHECK(alone[s].count > 10);
  }
  interleaved_on_one_connection();
  threads_at_once(4, 5, 1);
  threads_at_once(8, 20, 0);
  for (s = 0; s < statement_count; ++s) free_rows(&alone[s]);
  return finish(env, dbc);
}
