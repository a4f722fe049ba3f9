// GROUP BY, HAVING and the aggregate functions: the rule errors and the result's
// description through the exported functions against the sample school data file, and
// the answers through pyodbc (Debian's python3) over a data file with NULLs and an
// empty class, each compared with the same question answered by brute force.
#include <string>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// The tests on this fixture share one statement handle, stmt_, and run each query with direct().
// Each new query needs the cursor of the previous one closed first, because ODBC refuses to
// execute on a statement whose cursor is still open.
class Group : public drivertest::statementTest {
 protected:
  // Every row: its columns as text joined by '|' ("<null>" for null).
  std::vector<std::string> rows() {
    // The rows are read before the cursor is closed, since closing discards whatever has not been
    // fetched. The result is therefore used up by one call, and the next direct() can run on the
    // same handle.
    std::vector<std::string> out = drivertest::fetchAllText(stmt_);
    SQLCloseCursor(stmt_);
    return out;
  }
};

// Each statement must be refused by direct() itself, before a fetch. A refused statement opens no
// cursor, so the loop runs case after case on one handle without closing anything. The statement
// that succeeds comes last for the same reason.
TEST_F(Group, RuleErrorsAtExecution) {
  struct Case {
    const char* statement;
    SQLINTEGER native;
    // Only a part of the diagnostic text: it is searched for anywhere in the message, so a prefix
    // in front of it does not matter.
    const char* message;
  };
  // The cases for 8846 put an ungrouped column in each place where one can stand: the select list,
  // a function's argument, the star, ORDER BY and HAVING, there also behind a valid aggregate
  // condition. Faults in GROUP BY and in a DISTINCT argument are expected with the numbers and
  // wording of ORDER BY, so a change to those messages shows here too. The limit on GROUP BY
  // columns is checked from both sides: ten give 8808 and the nine after the loop pass.
  const Case cases[] = {
      {"SELECT NACHNAME, COUNT(*) FROM SCHUELER", 8846, "Single column in statement without GROUP BY"},
      {"SELECT ORT, COUNT(*) FROM SCHUELER GROUP BY KLASSE", 8846, "Single column in statement without GROUP BY"},
      {"SELECT upper(ORT) FROM SCHUELER GROUP BY KLASSE", 8846, "Single column in statement without GROUP BY"},
      {"SELECT * FROM SCHUELER GROUP BY KLASSE", 8846, "Single column in statement without GROUP BY"},
      {"SELECT KLASSE FROM SCHUELER GROUP BY KLASSE ORDER BY ORT", 8846,
       "Single column in statement without GROUP BY"},
      {"SELECT KLASSE FROM SCHUELER GROUP BY KLASSE HAVING ORT = 'x'", 8846,
       "Single column in statement without GROUP BY"},
      {"SELECT KLASSE FROM SCHUELER GROUP BY KLASSE HAVING COUNT(*) > 1 AND ORT = 'x'", 8846,
       "Single column in statement without GROUP BY"},
      {"SELECT COUNT(DISTINCT KLASSE), COUNT(DISTINCT ORT) FROM SCHUELER", 8847,
       "Only one DISTINCT aggregate function per statement allowed."},
      {"SELECT COUNT(DISTINCT ORT) FROM SCHUELER GROUP BY KLASSE", 8849,
       "Bad statement combination. GROUP BY and DISTINCT aggregate."},
      {"SELECT COUNT(DISTINCT NOPE) FROM SCHUELER", 8809, "Unknown column in order by clause."},
      {"SELECT COUNT(DISTINCT FAECHER.STUNDEN) FROM SCHUELER", 8819, "Order by Column not in select table(s)."},
      {"SELECT KLASSE FROM SCHUELER GROUP BY NOPE", 8809, "Unknown column in order by clause."},
      {"SELECT KLASSE FROM SCHUELER GROUP BY FAECHER.STUNDEN", 8819, "Order by Column not in select table(s)."},
      {"SELECT KLASSE FROM SCHUELER GROUP BY NR, NR, NR, NR, NR, NR, NR, NR, NR, NR", 8808,
       "Too many fields in order by clause."},
      {"SELECT KLASSE, COUNT(*) FROM SCHUELER GROUP BY KLASSE ORDER BY 3", 8809,
       "Unknown column in order by clause."},
      {"SELECT SUM(MAX(NR)) FROM SCHUELER", 8845, "Nested group function without GROUP BY"},
      {"SELECT NR FROM SCHUELER WHERE COUNT(*) > 1", 8806, "Invalid Scalar expression."},
      {"SELECT SUM(NOPE) FROM SCHUELER", 8816, "Unknown column in scalar expression."},
      // A group is not tested with LIKE where its aggregates are.
      {"SELECT KLASSE FROM SCHUELER GROUP BY KLASSE HAVING KLASSE LIKE '5%' OR COUNT(*) > 1", 8807,
       "Unable to evaluate predicate."},
  };
  for (const Case& c : cases) {
    // Adds the statement to every failure reported in this turn of the loop; without it the
    // failures of different cases could not be told apart.
    SCOPED_TRACE(c.statement);
    // Fatal, unlike the checks below: if the statement were accepted there would be no error to
    // read, and its open cursor would spoil the cases that follow. A wrong number or text only
    // marks its own case and the loop goes on.
    ASSERT_EQ(direct(c.statement), SQL_ERROR);
    const auto d = diag();
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.native, c.native);
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
  }
  // Nine GROUP BY columns are accepted.
  EXPECT_EQ(direct("SELECT COUNT(*) FROM SCHUELER GROUP BY NR, NR, NR, NR, NR, NR, NR, NR, NR"), SQL_SUCCESS)
      << diag().message;
}

// The result is described straight after execution, with no row fetched. COUNT and the sum of an
// integer column are expected as big integers and an average as a double, while MAX keeps the type
// of its argument, here a date. The title of a calculated column is its text from the statement.
TEST_F(Group, DescribesTheResultColumns) {
  ASSERT_EQ(direct("SELECT KLASSE, COUNT(*), SUM(NR), AVG(NR), MAX(GEBOREN) FROM SCHUELER GROUP BY KLASSE"),
            SQL_SUCCESS)
      << diag().message;
  struct Column {
    const char* title;
    SQLSMALLINT type;
  };
  // In the order of the select list, since column n is compared with entry n - 1.
  const Column expected[] = {{"KLASSE", SQL_VARCHAR},
                             {"COUNT(*)", SQL_BIGINT},
                             {"SUM(NR)", SQL_BIGINT},
                             {"AVG(NR)", SQL_DOUBLE},
                             {"MAX(GEBOREN)", SQL_TYPE_DATE}};
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  // Fatal because the loop below runs to a fixed 5 and indexes the table with it. A column added
  // to the statement needs an entry in the table and both numbers raised.
  ASSERT_EQ(count, 5);
  // ODBC counts result columns from 1, and column 0 is the bookmark column, hence the n - 1 when
  // reading the table.
  for (SQLUSMALLINT n = 1; n <= 5; ++n) {
    // SQLDescribeCol ends the name with a null byte within the given size, which the string
    // comparison below relies on. The size counts characters, and sizeof gives that because
    // SQLCHAR is one byte wide.
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    // Size, digits and nullability are fetched but not compared; only title and type are held
    // fixed by this test.
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, n, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), expected[n - 1].title);
    EXPECT_EQ(type, expected[n - 1].type) << expected[n - 1].title;
  }
  // An aggregate over DISTINCT values says so in its title.
  for (const auto& [statement, title] : {std::pair{"SELECT COUNT(DISTINCT KLASSE) FROM SCHUELER", "COUNT(DISTINCT KLASSE)"},
                                         std::pair{"SELECT SUM(DISTINCT NR) FROM SCHUELER", "SUM(DISTINCT NR)"}}) {
    // Closes the cursor of the statement before: on the first turn that of the five-column query
    // above, on the second that of the first DISTINCT query.
    SQLCloseCursor(stmt_);
    ASSERT_EQ(direct(statement), SQL_SUCCESS) << diag().message;
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    // ODBC lets a caller pass null for the outputs it does not want; only the title matters here.
    ASSERT_EQ(SQLDescribeCol(stmt_, 1, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), title);
  }
}

// Checks how aggregates behave when no row qualifies, then a grouped join and the end of a one-row
// result. Each result but the last is read with rows(), which also frees the handle for the next
// query.
TEST_F(Group, RowsOfTheSample) {
  // Without GROUP BY over no rows: one row, COUNT 0 and the others NULL.
  ASSERT_EQ(direct("SELECT COUNT(*), COUNT(NR), SUM(NR), MIN(NACHNAME) FROM SCHUELER WHERE NR < 0"), SQL_SUCCESS)
      << diag().message;
  // One line with four columns: both counts are 0, while SUM and MIN have no value to work on and
  // give NULL.
  EXPECT_EQ(rows(), (std::vector<std::string>{"0|0|<null>|<null>"}));
  // With GROUP BY over no rows: none.
  ASSERT_EQ(direct("SELECT KLASSE, COUNT(*) FROM SCHUELER WHERE NR < 0 GROUP BY KLASSE"), SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  // Grouped over a join, ordered by a count.
  ASSERT_EQ(direct("SELECT FAECHER.FACH, COUNT(*) FROM FAECHER, NOTEN WHERE FAECHER.FACH = NOTEN.FACH "
                   "AND NOTEN.SCHUELER < 3 GROUP BY FAECHER.FACH ORDER BY 2 DESC, 1"),
            SQL_SUCCESS)
      << diag().message;
  // ORDER BY names the result columns by position, the count first and the subject among equal
  // counts. Only the presence of rows is checked here; the counts of a grouped join are compared
  // with brute force in the sample script.
  const std::vector<std::string> joined = rows();
  ASSERT_FALSE(joined.empty());
  // A fetch after the last line answers no data again.
  ASSERT_EQ(direct("SELECT COUNT(*) FROM KLASSEN"), SQL_SUCCESS);
  // Fetched by hand and not with rows(), because rows() closes the cursor and a fetch without a
  // cursor is an error, not SQL_NO_DATA. The third fetch shows that the end of the result is a
  // lasting state.
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

// The brute-force side reads the same rows from the TSV the data file was made from.
const char* const bruteForce = R"PY(import pyodbc, sys
rows = []
for line in open(sys.argv[1], encoding='utf-8'):
    f = line.rstrip('\n').split('\t')
    rows.append(dict(NR=int(f[0]), K=int(f[1]), G=f[2] or None, V=int(f[3]) if f[3] else None,
                     S=f[4] or None, D=f[5] or None))
c = pyodbc.connect('DSN=g')
cur = c.cursor()
def q(sql, *params):
    cur.execute(sql, *params)
    return [tuple(str(v) if hasattr(v, 'isoformat') else v for v in r) for r in cur.fetchall()]
def check(name, got, want):
    print('ok' if got == want else 'FAIL', name, '' if got == want else (got[:6], want[:6], len(got), len(want)))
def nn(vals):
    return [v for v in vals if v is not None]
def agg(rs):
    v = nn(r['V'] for r in rs)
    return (len(rs), len(v), sum(v) if v else None, sum(v) / len(v) if v else None, min(v) if v else None,
            max(v) if v else None)
def nullfirst(v):
    return (v is not None, v if v is not None else '')
def groups(keyf, rs):
    out = {}
    for r in rs:
        out.setdefault(keyf(r), []).append(r)
    return out

check('empty class, aggregates', q("SELECT COUNT(*), COUNT(V), SUM(V), AVG(V), MIN(V), MAX(V) FROM E"),
      [(0, 0, None, None, None, None)])
check('empty class, grouped', q("SELECT K, COUNT(*), SUM(V) FROM E GROUP BY K"), [])
check('every aggregate', q("SELECT COUNT(*), COUNT(V), SUM(V), AVG(V), MIN(V), MAX(V), MIN(S), MAX(S), "
                           "MIN(D), MAX(D) FROM T"),
      [agg(rows) + (min(nn(r['S'] for r in rows)), max(nn(r['S'] for r in rows)),
                    min(nn(r['D'] for r in rows)), max(nn(r['D'] for r in rows)))])
check('count distinct', q("SELECT COUNT(DISTINCT S) FROM T WHERE NR > 3"),
      [(len(set(nn(r['S'] for r in rows if r['NR'] > 3))),)])
g = groups(lambda r: r['K'], rows)
check('group by one column', q("SELECT K, COUNT(*), COUNT(V), SUM(V), AVG(V), MIN(V), MAX(V) FROM T GROUP BY K"),
      [(k,) + agg(g[k]) for k in sorted(g)])
g = groups(lambda r: (r['G'], r['K']), rows)
check('group by two columns, one not shown',
      q("SELECT K, COUNT(*), MAX(S) FROM T GROUP BY G, K"),
      [(k[1], len(g[k]), max(nn(r['S'] for r in g[k]), default=None))
       for k in sorted(g, key=lambda k: (nullfirst(k[0]), k[1]))])
g = groups(lambda r: r['G'], rows)
g0 = g
check('having on aggregates',
      q("SELECT G, COUNT(*), SUM(V) FROM T GROUP BY G HAVING SUM(V) > 60 AND COUNT(*) >= 2"),
      [(k, len(g[k]), agg(g[k])[2]) for k in sorted(g, key=nullfirst)
       if agg(g[k])[2] is not None and agg(g[k])[2] > 60 and len(g[k]) >= 2])
check('having on a group column with an apostrophe',
      q("SELECT G, COUNT(*) FROM T GROUP BY G HAVING G = 'o''x'"),
      [("o'x", len(g["o'x"]))])
check('group values with an apostrophe in a calculation',
      q("SELECT upper(G), COUNT(*) FROM T WHERE G IS NOT NULL GROUP BY G"),
      [(k.upper(), len(g[k])) for k in sorted(k for k in g if k is not None)])
check('having with or, not and in',
      q("SELECT G FROM T GROUP BY G HAVING NOT (COUNT(*) IN (1, 2)) OR G IS NULL"),
      [(k,) for k in sorted(g, key=nullfirst) if len(g[k]) not in (1, 2) or k is None])
g = groups(lambda r: r['K'], rows)
check('calculation over aggregates, ordered by it',
      q("SELECT K, SUM(V) * 2 + COUNT(*) FROM T GROUP BY K ORDER BY 2 DESC, 1"),
      sorted(((k, float(agg(g[k])[2] * 2 + len(g[k]))) for k in g), key=lambda r: (-r[1], r[0])))
check('where with or, then having on a group column',
      q("SELECT K, COUNT(*) FROM T WHERE K = 1 OR K = 2 GROUP BY K HAVING K = 2"), [(2, len(g[2]))])
check('markers in where and having, in text order',
      q("SELECT G, COUNT(*) FROM T WHERE K > ? GROUP BY G HAVING COUNT(*) > ? AND G <> ?", 0, 2, "o'x"),
      [(k, n) for k, n in sorted(((k, sum(1 for r in g0[k] if r['K'] > 0)) for k in g0), key=lambda e: nullfirst(e[0]))
       if n > 2 and k is not None and k != "o'x"])
check('a marker in having on a group column',
      q("SELECT G, COUNT(*) FROM T WHERE NR > ? GROUP BY G HAVING G = ?", 10, "o'x"),
      [("o'x", sum(1 for r in g0["o'x"] if r['NR'] > 10))])
check('distinct lines', q("SELECT DISTINCT COUNT(*) FROM T GROUP BY K ORDER BY 1"),
      sorted({(len(g[k]),) for k in g}))
# Plain fields are read straight from the records, texts through the record buffers:
# both in one statement, grouped by a number holding NULLs.
g = groups(lambda r: r['V'], rows)
check('by a number holding NULLs, with texts and dates',
      q("SELECT V, COUNT(*), SUM(K), MIN(S), MAX(D), MAX(NR) FROM T GROUP BY V"),
      [(v, len(g[v]), sum(r['K'] for r in g[v]), min(nn(r['S'] for r in g[v]), default=None),
        max(nn(r['D'] for r in g[v]), default=None), max(r['NR'] for r in g[v])) for v in sorted(g, key=nullfirst)])
g = groups(lambda r: r['K'], rows)
check('a calculated argument beside plain ones',
      q("SELECT K, SUM(V * 2), SUM(V), MIN(NR + 1) FROM T GROUP BY K"),
      [(k, float(sum(nn(r['V'] for r in g[k])) * 2), sum(nn(r['V'] for r in g[k])), min(r['NR'] for r in g[k]) + 1)
       for k in sorted(g)])
# W: integers in every stored form (zero, one, byte, short, four bytes at the limits).
# A sum beyond 32 bits arrives whole, as the big integer the column is described as,
# and through a calculation, which is a number column.
W = []
for line in open(sys.argv[2], encoding='utf-8'):
    f = line.rstrip('\n').split('\t')
    W.append(dict(NR=int(f[0]), G=int(f[1]), B=int(f[2]) if f[2] else None))
def num(v):
    return float(v) if isinstance(v, (int, float)) and v is not None else v
g = groups(lambda r: r['G'], W)
want = []
for k in sorted(g):
    b = nn(r['B'] for r in g[k])
    want.append((k, len(g[k]), len(b), float(sum(b)), sum(b) / len(b), min(b), max(b)))
check('integers at their limits', [tuple(num(v) for v in r) for r in
      q("SELECT G, COUNT(*), COUNT(B), SUM(B) * 1, AVG(B), MIN(B), MAX(B) FROM W GROUP BY G")],
      [tuple(num(v) for v in r) for r in want])
check('sums of integers beyond 32 bits', q("SELECT G, SUM(B), COUNT(B) FROM W GROUP BY G"),
      [(k, sum(nn(r['B'] for r in g[k])) if nn(r['B'] for r in g[k]) else None, len(nn(r['B'] for r in g[k])))
       for k in sorted(g)])
g = groups(lambda r: r['B'], W)
check('by integers in every form', q("SELECT B, COUNT(*), SUM(NR) FROM W GROUP BY B"),
      [(b, len(g[b]), sum(r['NR'] for r in g[b])) for b in sorted(g, key=nullfirst)])
# Grouped by the column it sums and counts (the group's value and the aggregates from
# one column, NULL among them), and summed without MIN or MAX beside it.
check('by integers, summing and counting the same column',
      [tuple(num(v) for v in r) for r in q("SELECT B, COUNT(B), SUM(B) * 1, AVG(B), COUNT(*) FROM W GROUP BY B")],
      [tuple(num(v) for v in r) for r in
       [(b, len(nn(r['B'] for r in g[b])), float(sum(nn(r['B'] for r in g[b]))) if b is not None else None,
         b, len(g[b])) for b in sorted(g, key=nullfirst)]])
g = groups(lambda r: r['G'], W)
check('integers in every form summed alone',
      [tuple(num(v) for v in r) for r in q("SELECT G, SUM(B) * 1, COUNT(B), AVG(B) FROM W GROUP BY G")],
      [tuple(num(v) for v in r) for r in
       [(k, float(sum(nn(r['B'] for r in g[k]))), len(nn(r['B'] for r in g[k])),
         sum(nn(r['B'] for r in g[k])) / len(nn(r['B'] for r in g[k]))) for k in sorted(g)]])
b = nn(r['B'] for r in W)
check('a sum beyond 32 bits without GROUP BY', [tuple(num(v) for v in r) for r in q("SELECT SUM(B) * 1, COUNT(*) FROM W")],
      [(float(sum(b)), float(len(W)))])
c.close()
)PY";

// Over the sample: more rows than one read batch, and a join.
const char* const bruteForceSample = R"PY(import pyodbc, sys
S = sys.argv[1]
def load(name):
    out = []
    for line in open(S + '/' + name, encoding='utf-8'):
        if not line.startswith('#'):
            out.append(line.rstrip('\n').split('\t'))
    return out
P, N = load('schueler.tsv'), load('noten.tsv')
c = pyodbc.connect('DSN=school')
cur = c.cursor()
def q(sql):
    cur.execute(sql)
    return [tuple(round(v, 6) if isinstance(v, float) else str(v) if hasattr(v, 'isoformat') else v for v in r)
            for r in cur.fetchall()]
def check(name, got, want):
    print('ok' if got == want else 'FAIL', name, '' if got == want else (got[:6], want[:6], len(got), len(want)))
g = {}
for n in N:
    g.setdefault(n[2], []).append(n)
check('every grade by subject',
      q("SELECT FACH, COUNT(*), AVG(NOTE), MIN(DATUM), MAX(NR) FROM NOTEN GROUP BY FACH"),
      [(f, len(g[f]), round(sum(float(n[3]) for n in g[f]) / len(g[f]), 6), min(n[4] for n in g[f]),
        max(int(n[0]) for n in g[f])) for f in sorted(g)])
klasse = {p[0]: p[3] for p in P}
k = {}
for n in N:
    if n[1] in klasse:
        k[klasse[n[1]]] = k.get(klasse[n[1]], 0) + 1
check('grades by class over a join',
      q("SELECT SCHUELER.KLASSE, COUNT(*) FROM SCHUELER, NOTEN WHERE SCHUELER.NR = NOTEN.SCHUELER "
        "GROUP BY SCHUELER.KLASSE"),
      sorted(k.items()))
c.close()
)PY";

// Builds a data file from generated TSV rows and lets a Python script query it through pyodbc in a
// child process. The script reads the same TSV, so both sides start from one source. Its printed
// lines are the only way results come back to the test.
class GroupClients : public ::testing::Test {
 protected:
  // Runs before each test, so the sample test builds the small data file as well, though its
  // script opens only the school source.
  void SetUp() override {
    const std::string dir = config_.folder();
    // T: numbers, texts and dates with NULLs (empty cells); E: no rows.
    std::string tsv;
    // The empty entry becomes an empty cell, which the script reads as NULL. The index (n * 3) % 5
    // reaches all five entries: row 1 takes entry 3 and has no G, row 4 takes entry 2, the one
    // with the apostrophe. Over 61 rows the NULL group gets 13 rows and the others 12 each.
    const char* const names[] = {"a", "b", "o'x", "", "c"};
    // Capitals and small letters are mixed on purpose of the comparison: Python orders by code
    // point, so over all rows MIN(S) must be Beta and not alpha, and MAX(S) gamma. Every text
    // occurs, and row 3 is the first without one.
    const char* const texts[] = {"Zeta", "alpha", "Beta", "", "gamma", "delta"};
    // 61 leaves a remainder of 1 when divided by 4, so the groups by K differ in size: K = 1 has
    // 16 rows, the others 15.
    for (int n = 1; n <= 61; ++n) {
      // The cells must stand in the order of the fields of class T and of the script's f[0] to
      // f[5]. Row 1 has K 1, no G, V 27, S delta and D 2011-02-11.
      tsv += std::to_string(n) + '\t' + std::to_string(n % 4) + '\t' + names[(n * 3) % 5] + '\t';
      // V runs from -10 (row 41) to 30 (row 31) and is missing in every seventh row. It repeats
      // after 41 rows, so rows 2 and 43 both hold 23 and grouping by V gets groups of more than
      // one row. The tab is added outside the condition, otherwise a missing value would shift the
      // later cells.
      if (n % 7 != 0) tsv += std::to_string((n * 37) % 41 - 10);
      tsv += '\t';
      tsv += texts[(n * 5) % 6];
      tsv += '\t';
      // Each part keeps a fixed width: the years run from 2010 to 2022, the months from 2 to 9 and
      // the days from 10 to 19. The dates are thus valid, and comparing them as text, as the
      // script does, gives the order of time.
      if (n % 9 != 0) tsv += "20" + std::to_string(10 + n % 13) + "-0" + std::to_string(1 + n % 9) + "-1" +
                             std::to_string(n % 10);
      tsv += '\n';
    }
    // The description below names this file without a folder, so both are written to the same one.
    drivertest::writeFile(dir + "/t.tsv", tsv);
    // W: integers at the limits of 32 bits, zero, one, short and byte forms, NULL.
    drivertest::writeFile(dir + "/w.tsv",
                          "1\t1\t2147483647\n2\t1\t2147483647\n3\t1\t300\n4\t2\t-2147483647\n"
                          "5\t2\t-2147483647\n6\t2\t0\n7\t2\t\n8\t3\t1\n9\t3\t0\n10\t3\t200\n"
                          "11\t3\t-32768\n12\t1\t70000\n");
    // The fields follow the column order of the TSV files. E has no rows line and stays empty, but
    // has the K and V that the empty-class queries name. V is a number field and B an integer
    // field, so sums are tested over both kinds.
    drivertest::writeFile(dir + "/g.txt",
                          "class T\n  field NR integer required\n  field K integer\n  field G character 10\n"
                          "  field V number\n  field S character 20\n  field D date\n  index BYNR unique NR\n"
                          "  rows t.tsv\n\n"
                          "class E\n  field NR integer required\n  field K integer\n  field V number\n"
                          "  index BYNR unique NR\n\n"
                          "class W\n  field NR integer required\n  field G integer\n  field B integer\n"
                          "  index BYNR unique NR\n  rows w.tsv\n");
    const std::string mk = VLODBC_MKDATAFILE;
    auto r = runCommand(mk + " --replace " + dir + "/g.df1 " + dir + "/g.txt");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no script runs against a
    // data file that was not built.
    ASSERT_EQ(r.status, 0) << r.output;
    // The source names must match the scripts, which connect with DSN=g and DSN=school.
    config_.write(drivertest::dataSource("g", dir + "/g.df1") + "\n" +
                  drivertest::dataSource("school", sampleFiles::get().school()));
  }
  // Put directly in front of the command by both tests, which add no space between, so that the
  // child process finds the configuration written in SetUp.
  std::string env() const { return config_.env(); }

  // GoogleTest creates a new fixture object for each test, so each has its own configuration and
  // folder.
  drivertest::clientConfig config_{"velun-odbc-group-"};
};

// The script compares whole lists, so row order counts too: without ORDER BY the groups must come
// sorted by the grouped columns, NULL first. As an example, the group o'x covers rows 4, 9, 14 and
// so on to 59; with NR > 10 the first two drop out and the expected count is 10.
TEST_F(GroupClients, PyodbcAnswersAsBruteForce) {
  const std::string file = config_.folder() + "/brute.py";
  drivertest::writeFile(file, bruteForce);
  // The script takes t.tsv as its first argument and w.tsv as its second. A hanging query is ended
  // after 300 seconds, and timeout then returns a nonzero status.
  auto r = runCommand(env() + "timeout 300 " VLODBC_PYTHON " " + file + " " + config_.folder() + "/t.tsv " +
                      config_.folder() + "/w.tsv");
  // Covers an exception in Python or the time limit. A failed comparison only prints FAIL and
  // leaves the status at 0, so the output check below is the one that finds wrong answers.
  EXPECT_EQ(r.status, 0) << r.output;
  // One line per check, in the order the script runs them; a check added there needs its line
  // here. The space before each line break comes from print, which still separates the empty last
  // argument. A failed check prints up to six rows from each side and both lengths instead.
  EXPECT_EQ(r.output,
            "ok empty class, aggregates \nok empty class, grouped \nok every aggregate \nok count distinct \n"
            "ok group by one column \nok group by two columns, one not shown \nok having on aggregates \n"
            "ok having on a group column with an apostrophe \n"
            "ok group values with an apostrophe in a calculation \nok having with or, not and in \n"
            "ok calculation over aggregates, ordered by it \n"
            "ok where with or, then having on a group column \n"
            "ok markers in where and having, in text order \nok a marker in having on a group column \n"
            "ok distinct lines \nok by a number holding NULLs, with texts and dates \n"
            "ok a calculated argument beside plain ones \nok integers at their limits \n"
            "ok sums of integers beyond 32 bits \nok by integers in every form \nok by integers, summing and counting the same column \n"
            "ok integers in every form summed alone \nok a sum beyond 32 bits without GROUP BY \n");
}

// The expected answers come from schueler.tsv and noten.tsv, skipping lines that begin with #, so
// the school data file must hold the same rows. Floating-point values are rounded to six places on
// both sides, because adding in a different order can change the last digits. For the join the
// script counts only grades whose pupil exists, as the join condition does.
TEST_F(GroupClients, PyodbcAnswersAsBruteForceOverTheSample) {
  const std::string file = config_.folder() + "/sample.py";
  drivertest::writeFile(file, bruteForceSample);
  // The only argument is the folder of the sample TSV files; the script adds the file names
  // itself.
  auto r = runCommand(env() + "timeout 300 " VLODBC_PYTHON " " + file + " " VLODBC_SAMPLE_DIR);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ok every grade by subject \nok grades by class over a join \n");
}

}  // namespace
