// SQL's rule for NULL in every statement, through pyodbc against SQLite on the same
// rows: each comparison operator and its negation (=, <>, <, <=, >, >=, BETWEEN, IN,
// LIKE, IS NULL; NOT before it and the NOT forms) on nullable text, integer, number and
// date fields, indexed and not, with literals, parameters (a NULL one too), another
// column and expressions; joins whose columns hold nulls (by an index, by the
// statement's list of a class without index, and outer joins filtered by WHERE);
// aggregates and ordering. A comparison with a null is unknown: NOT of it is unknown
// too, and only IS [NOT] NULL tests for null.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

// Class T: NR (unique index), then each nullable field twice, once with an index of its
// own (TX, I, N, D) and once without (TXP, IP, NP, DP), holding the same values. Class
// K: KEY (text), KI (integer, indexed) and KJ (integer, no index), the join partners.
// The rows hold nulls, 0, negative numbers, equal values and texts that are prefixes
// of each other.
const char* const description =
    "class T\n"
    "  field NR integer required\n"
    "  field TX character 10\n"
    "  field TXP character 10\n"
    "  field I integer\n"
    "  field IP integer\n"
    "  field N number 2\n"
    "  field NP number 2\n"
    "  field D date\n"
    "  field DP date\n"
    "  index BYNR unique NR\n"
    "  index BYTX TX\n"
    "  index BYI I\n"
    "  index BYN N\n"
    "  index BYD D\n"
    "  rows t.tsv\n"
    "class K\n"
    "  field KEY character 10\n"
    "  field KI integer\n"
    "  field KJ integer\n"
    "  index BYKI KI\n"
    "  rows k.tsv\n";

// NR, text, integer, number, date ("" null); the plain copies hold the same.
const char* const tRows[][5] = {
    {"1", "A", "0", "0.00", "2006-01-01"},      {"2", "AB", "1", "0.50", "2005-12-31"},
    {"3", "B", "5", "5.00", "2010-06-30"},      {"4", "", "", "", ""},
    {"5", "b", "-3", "-2.25", "1999-12-31"},    {"6", "", "5", "", "2006-01-01"},
    {"7", "C", "", "84.53", ""},                {"8", "A", "7", "7.00", "2000-02-29"},
    {"9", "", "0", "0.00", ""},                 {"10", "ZZ", "", "-0.01", "2016-12-31"},
    {"11", "X", "2147483647", "1.99", "2006-01-02"}, {"12", "", "", "", ""},
};

// KEY, KI, KJ.
const char* const kRows[][3] = {
    {"A", "0", "0"}, {"B", "5", "5"}, {"", "", ""}, {"X", "", ""}, {"", "7", "7"}, {"C", "-3", "-3"},
};

class nullFile {
 public:
  static const nullFile& get() {
    static nullFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/nulls.df1"; }
  std::string folder() const { return dir_.str(); }

 private:
  nullFile() {
    std::string t;
    for (const auto& r : tRows)
      t += std::string(r[0]) + "\t" + r[1] + "\t" + r[1] + "\t" + r[2] + "\t" + r[2] + "\t" + r[3] + "\t" + r[3] +
           "\t" + r[4] + "\t" + r[4] + "\n";
    std::string k;
    for (const auto& r : kRows) k += std::string(r[0]) + "\t" + r[1] + "\t" + r[2] + "\n";
    drivertest::writeFile(folder() + "/t.tsv", t);
    drivertest::writeFile(folder() + "/k.tsv", k);
    drivertest::writeFile(folder() + "/nulls.txt", description);
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + folder() +
                              "/nulls.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-nulls-data-"};
};

// The client: every statement on the driver and, translated, on SQLite over the same
// rows (from the row files); the rows compared as sorted lists, or in order where the
// statement orders them.
const char* const nullClient = R"PY(import datetime, decimal, pyodbc, sqlite3, sys
folder = sys.argv[1]
def cells(name):
    return [line.rstrip('\n').split('\t') for line in open(folder + '/' + name, encoding='utf-8')]
db = sqlite3.connect(':memory:')
db.execute('CREATE TABLE T (NR INTEGER, TX TEXT, TXP TEXT, I INTEGER, IP INTEGER, N REAL, NP REAL, D TEXT, DP TEXT)')
db.execute('CREATE TABLE K (KEY TEXT, KI INTEGER, KJ INTEGER)')
kinds = {'T': [int, str, str, int, int, float, float, str, str], 'K': [str, int, int]}
for table, name in (('T', 't.tsv'), ('K', 'k.tsv')):
    for row in cells(name):
        values = [None if c == '' else kind(c) for c, kind in zip(row, kinds[table])]
        db.execute('INSERT INTO %s VALUES (%s)' % (table, ', '.join('?' * len(values))), values)
c = pyodbc.connect('DSN=nulls')
cur = c.cursor()

def canon(v):
    if v is None:
        return None
    if isinstance(v, (datetime.date, datetime.datetime)):
        return v.strftime('%Y-%m-%d')
    if isinstance(v, (float, decimal.Decimal)):
        return round(float(v), 6)
    return v

def lite(sql):
    # The driver's date literals are SQLite's texts.
    while "{d '" in sql:
        start = sql.index("{d '")
        end = sql.index("'}", start)
        sql = sql[:start] + "'" + sql[start + 4:end] + "'" + sql[end + 2:]
    return sql.replace('{oj ', '').replace('}', '')

checked = 0
failed = 0
def check(sql, params=(), ordered=False):
    global checked, failed
    checked += 1
    try:
        cur.execute(sql, *params)
        got = [tuple(canon(v) for v in r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        got = 'error ' + str(e)
    liteParams = [p.isoformat() if isinstance(p, datetime.date) else p for p in params]
    want = [tuple(canon(v) for v in r) for r in db.execute(lite(sql), liteParams).fetchall()]
    if not ordered and isinstance(got, list):
        key = lambda r: tuple((x is not None, x) for x in r)
        got.sort(key=key)
        want.sort(key=key)
    if got != want:
        failed += 1
        print('FAIL', sql, params, 'driver', got, 'sqlite', want)

fields = {
    'text': (['TX', 'TXP'], ["'A'", "'B'", "'b'", "''"], ("'A'", "'B'"), "'A%'"),
    'integer': (['I', 'IP'], ['0', '5', '-3', '2147483647'], ('0', '5'), None),
    'number': (['N', 'NP'], ['0', '0.5', '84.53', '-0.01'], ('-1', '5'), None),
    'date': (['D', 'DP'], ["{d '2006-01-01'}", "{d '2000-02-29'}"], ("{d '2000-01-01'}", "{d '2010-06-30'}"), None),
}
ops = ['=', '<>', '<', '<=', '>', '>=']
params = {'text': ['A', None], 'integer': [5, None], 'number': [0.5, None],
          'date': [datetime.date(2006, 1, 1), None]}
for kind, (names, literals, (low, high), pattern) in fields.items():
    for f in names:
        q = 'SELECT NR FROM T WHERE '
        for op in ops:
            for v in literals:
                check(q + '%s %s %s' % (f, op, v))
                check(q + 'NOT (%s %s %s)' % (f, op, v))
                check(q + '%s %s %s OR NR = 1' % (f, op, v))
                check(q + 'NOT (%s %s %s AND NR > 3)' % (f, op, v))
            for p in params[kind]:
                check(q + '%s %s ?' % (f, op), (p,))
                check(q + 'NOT (%s %s ?)' % (f, op), (p,))
        for neg in ('', 'NOT '):
            check(q + '%s %sBETWEEN %s AND %s' % (f, neg, low, high))
            check(q + '%sIN (%s)' % (f + ' ' + neg, ', '.join(literals[:2])))
            check(q + '%s IS %sNULL' % (f, neg))
        check(q + 'NOT (%s BETWEEN %s AND %s)' % (f, low, high))
        check(q + 'NOT (%s IN (%s))' % (f, ', '.join(literals[:2])))
        check(q + 'NOT (%s IS NULL)' % f)
        check(q + 'NOT (NOT (%s = %s))' % (f, literals[0]))
        if pattern:
            for neg in ('', 'NOT '):
                check(q + '%s %sLIKE %s' % (f, neg, pattern))
            check(q + 'NOT (%s LIKE %s)' % (f, pattern))
        # Ordering: nulls first ascending, last descending.
        check('SELECT %s FROM T ORDER BY %s' % (f, f), ordered=True)
        check('SELECT %s FROM T ORDER BY %s DESC' % (f, f), ordered=True)
        check('SELECT COUNT(*), COUNT(%s), MIN(%s), MAX(%s) FROM T' % (f, f, f))
    # A column against a column and expressions, each holding nulls.
    a, b = names
    for op in ops:
        check('SELECT NR FROM T WHERE %s %s %s' % (a, op, b))
        check('SELECT NR FROM T WHERE NOT (%s %s %s)' % (b, op, a))
        if kind in ('integer', 'number'):
            check('SELECT NR FROM T WHERE %s %s %s + 0' % (a, op, b))
            check('SELECT NR FROM T WHERE NOT (%s + 1 %s %s + 1)' % (a, op, b))
            check('SELECT NR FROM T WHERE NOT (%s %s I * 1)' % (a, op))
for op in ops:
    check('SELECT NR FROM T WHERE I %s N' % op)
    check('SELECT NR FROM T WHERE NOT (N %s IP)' % op)
check('SELECT SUM(N), AVG(N), COUNT(DISTINCT TX) FROM T')
check('SELECT SUM(I), AVG(IP) FROM T WHERE NR < 11')
# Expressions over a null column are null: comparing them is unknown, negated too.
for neg in ('', 'NOT '):
    check('SELECT NR FROM T WHERE %s(TX >= upper(TXP))' % neg)
    check('SELECT NR FROM T WHERE %s(lower(TX) < TXP)' % neg)
    check('SELECT NR FROM T WHERE %s(length(TX) > 1)' % neg)
    check('SELECT NR FROM T WHERE %s(I * 2 BETWEEN 0 AND NP)' % neg)
    check('SELECT NR FROM T WHERE %s(I + 0 IN (0, 5))' % neg)
# The values of expressions over a null column, an outer join's empty row among them:
# NULL, also in aggregates (which skip them) and in the order (first ascending).
check('SELECT NR, I * 2, upper(TX), length(TXP), N + I, lower(TX) FROM T')
check('SELECT NR, I * 2, upper(TX), N + I FROM T WHERE NR > 1')
check('SELECT NR, length(TXP), NP - IP FROM T WHERE IP IS NULL OR NR > 3')
check('SELECT T.NR, K.KI * 0.5, upper(K.KEY), K.KJ - T.I FROM {oj T LEFT OUTER JOIN K ON T.TX = K.KEY}')
check('SELECT COUNT(I + 0), AVG(N * 2), SUM(IP * 1), COUNT(upper(TX)), MIN(length(TX)) FROM T WHERE NR < 11')
check('SELECT COUNT(K.KI + 0), COUNT(*) FROM {oj T LEFT OUTER JOIN K ON T.TX = K.KEY}')
check('SELECT I * 2 FROM T ORDER BY 1', ordered=True)
check('SELECT I * 2 FROM T ORDER BY 1 DESC', ordered=True)
check('SELECT K.KI + 1 FROM {oj T LEFT OUTER JOIN K ON T.I = K.KI} ORDER BY 1', ordered=True)
check('SELECT NR FROM T WHERE I = 5 AND NOT (TX = \'B\')')
check('SELECT NR FROM T WHERE NOT (I = 5 OR TX = \'B\')')
# Joins: nulls never meet, whichever side is read first, by an index (KI, TX, I), by
# the statement's list of a class without index (KJ, TXP, IP) and in the escape.
for tf, kf in (('TX', 'KEY'), ('TXP', 'KEY'), ('I', 'KI'), ('IP', 'KI'), ('I', 'KJ'), ('IP', 'KJ')):
    check('SELECT T.NR, K.KEY, K.KI FROM T, K WHERE T.%s = K.%s' % (tf, kf))
    check('SELECT T.NR, K.KEY, K.KI FROM K, T WHERE K.%s = T.%s' % (kf, tf))
    check('SELECT T.NR, K.KEY, K.KI FROM {oj T INNER JOIN K ON T.%s = K.%s}' % (tf, kf))
    check('SELECT T.NR, K.KEY, K.KI FROM T, K WHERE T.%s <> K.%s' % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s}' % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s} WHERE K.KI <> 5' % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s} WHERE NOT (K.KI = 5)' % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s} WHERE K.KI NOT IN (0, 5)' % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s} WHERE K.KI NOT BETWEEN 1 AND 6'
          % (tf, kf))
    check('SELECT T.NR, K.KEY FROM {oj T LEFT OUTER JOIN K ON T.%s = K.%s} WHERE K.KEY IS NULL' % (tf, kf))
    # The empty row's columns inside expressions and compared with another class's.
    on = '{oj T LEFT OUTER JOIN K ON T.%s = K.%s}' % (tf, kf)
    for neg in ('', 'NOT '):
        check('SELECT T.NR, K.KEY FROM %s WHERE %s(K.KEY >= T.TX)' % (on, neg))
        check('SELECT T.NR, K.KEY FROM %s WHERE %s(upper(K.KEY) < T.TXP)' % (on, neg))
        check('SELECT T.NR, K.KEY FROM %s WHERE %s(K.KI + 1 > T.I)' % (on, neg))
        check('SELECT T.NR, K.KEY FROM %s WHERE %s(T.IP <= K.KJ)' % (on, neg))
c.close()
print('checked', checked, 'failed', failed)
)PY";

TEST(NullRule, EveryOperatorAndItsNegationAnswerAsSqlite) {
  drivertest::clientConfig config("velun-odbc-nulls-");
  config.write(drivertest::dataSource("nulls", nullFile::get().path()));
  drivertest::expectClientChecksPass(config, "nulls.py", nullClient, nullFile::get().folder(), 300);
}

// Through isql, as a shell user types them: the statements the driver answered with
// rows that hold a null before.
TEST(NullRule, IsqlCountsAsSql) {
  drivertest::clientConfig config("velun-odbc-nulls-isql-");
  config.write(drivertest::dataSource("nulls", nullFile::get().path()));
  const std::string input = config.script("in.sql",
                                          "SELECT COUNT(*) FROM T WHERE I <= 5\n"
                                          "SELECT COUNT(*) FROM T WHERE TX <> 'A'\n"
                                          "SELECT COUNT(*) FROM T WHERE NOT (TX = 'A')\n"
                                          "SELECT COUNT(*) FROM T WHERE TX NOT LIKE 'A'\n"
                                          "SELECT COUNT(*) FROM T WHERE D < {d '2006-01-01'}\n"
                                          "SELECT COUNT(*) FROM T, K WHERE T.TX = K.KEY\n"
                                          "SELECT COUNT(*) FROM T WHERE I NOT IN (0, 1)\n");
  const auto r = runCommand(config.env() + "timeout 120 isql -b -d, nulls < " + input);
  ASSERT_EQ(r.status, 0) << r.output;
  // I <= 5: 0, 1, 5, -3, 5, 0 (no null); TX <> 'A': AB, B, b, C, ZZ, X; the same
  // negated; NOT LIKE 'A' the same; D before 2006: 2005-12-31, 1999-12-31, 2000-02-29;
  // T.TX = K.KEY: A twice with K's A, B, X, C (the nulls of both meet nothing); I NOT
  // IN (0, 1): 5, -3, 5, 7, 2147483647.
  EXPECT_EQ(r.output, "6\n6\n6\n6\n3\n5\n5\n") << r.output;
}

}  // namespace
