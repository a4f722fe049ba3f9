// Texts longer than a short string (255 characters) and than a sort key holds (511 of
// a stored field, 255 of a calculated one), through pyodbc against SQLite on the same
// rows: a literal in every kind of condition is compared whole; ORDER BY orders by
// the whole value, ascending and descending, also where the key cut the values
// equal; DISTINCT gives each value once (plain, lower/upper, with a second column,
// with an ORDER BY); 0 and -0 are one value for DISTINCT as for =, GROUP BY and
// COUNT(DISTINCT); a DISTINCT whose columns hold a unique key of every class, and
// one with a class without such a key.
// And DISTINCT with an ORDER BY column outside the select list is refused as an
// ORDER BY expression outside it is.
#include <string>
#include <utility>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

std::string q(int n) { return std::string(static_cast<std::size_t>(n), 'q'); }

// The rows of the classes (NR, then the other cells), shared by the data file and the
// SQLite copy.
struct longTextRows {
  // M: seven texts that agree in their first 255 or 511 characters.
  std::vector<std::pair<int, std::string>> m{{1, q(600)},       {2, q(600) + "b"}, {3, q(600)},
                                             {4, q(600) + "a"}, {5, q(300) + "b"}, {6, q(300) + "a"},
                                             {7, "short"}};
  // L: texts of 100 to 3,000 characters, some equal, some differing in their last one.
  std::vector<std::pair<int, std::string>> l;
  // D: 51 distinct texts beyond the keys, 17 of them twice, in shuffled order; G a
  // second column of few values.
  std::vector<std::pair<int, std::string>> d;
  std::vector<int> dGroup;
  // W: texts longer than any key, equal in their first 6,000 characters.
  std::vector<std::pair<int, std::string>> w{
      {1, q(6000)}, {2, q(6000) + "b"}, {3, q(6000)}, {4, q(6000) + "a"}, {5, q(5999) + "b"}, {6, q(7000)}};
  // Z: numbers, 0 and -0 among them.
  std::vector<std::pair<int, std::string>> z{{1, "0"}, {2, "-0"}, {3, "1.5"}, {4, "-0"}, {5, "0"}, {6, "-1.5"},
                                             {7, ""}};

  longTextRows() {
    int nr = 0;
    for (const int k : {100, 200, 254, 255, 255, 256, 300, 510, 511, 512, 513, 600, 1000, 2000, 2999, 3000})
      l.emplace_back(++nr, q(k));
    for (const int k : {256, 300, 512, 600, 3000}) l.emplace_back(++nr, q(k - 1) + "r");
    for (const int k : {300, 1000}) l.emplace_back(++nr, q(k - 1) + "a");
    constexpr int distinctTexts = 51;
    constexpr int rows = 68;
    std::vector<int> text(rows);
    for (int j = 0; j < rows; ++j) text[static_cast<std::size_t>((j * 37) % rows)] = j % distinctTexts;
    for (int j = 0; j < rows; ++j) {
      const int i = text[static_cast<std::size_t>(j)];
      std::string t = q(i % 3 == 0 ? 300 : 520);
      t += static_cast<char>('a' + i % 26);
      t += static_cast<char>('a' + i / 26);
      d.emplace_back(j + 1, t);
      dGroup.push_back(i % 4);
    }
  }

  static std::string tsv(const std::vector<std::pair<int, std::string>>& rows, const std::vector<int>* more = nullptr) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += std::to_string(rows[i].first) + "\t" + rows[i].second;
      if (more != nullptr) out += "\t" + std::to_string((*more)[i]);
      out += "\n";
    }
    return out;
  }
};

class longTextFile {
 public:
  static const longTextFile& get() {
    static longTextFile file;
    return file;
  }
  const std::string& path() const { return path_; }
  std::string folder() const { return dir_.str(); }

 private:
  longTextFile() {
    const longTextRows r;
    const std::string description = "class M\n"
                                    "  field NR integer required\n"
                                    "  field A character 1000\n"
                                    "  index BYNR unique NR\n"
                                    "  rows m.tsv\n"
                                    "class L\n"
                                    "  field NR integer required\n"
                                    "  field A character 3000\n"
                                    "  index BYNR unique NR\n"
                                    "  rows l.tsv\n"
                                    "class D\n"
                                    "  field NR integer required\n"
                                    "  field A character 600\n"
                                    "  field G integer\n"
                                    "  index BYNR unique NR\n"
                                    "  rows d.tsv\n"
                                    "class W\n"
                                    "  field NR integer required\n"
                                    "  field A character 8000\n"
                                    "  index BYNR unique NR\n"
                                    "  rows w.tsv\n"
                                    "class Z\n"
                                    "  field NR integer required\n"
                                    "  field X number 2\n"
                                    "  index BYNR unique NR\n"
                                    "  rows z.tsv\n";
    path_ = drivertest::makeDataFile(dir_.str(), "longtext", description,
                                     {{"m.tsv", longTextRows::tsv(r.m)},
                                      {"l.tsv", longTextRows::tsv(r.l)},
                                      {"d.tsv", longTextRows::tsv(r.d, &r.dGroup)},
                                      {"w.tsv", longTextRows::tsv(r.w)},
                                      {"z.tsv", longTextRows::tsv(r.z)}});
  }
  velun::test::TempDir dir_{"velun-odbc-longtext-data-"};
  std::string path_;
};

// Every statement on the driver and on SQLite over the same rows (from the row
// files). Unordered results compare as sorted lists; a statement with ORDER BY gives
// the number of its leading columns that are the sort keys: those compare in order
// (rows of equal keys may come in any order), the whole rows as sorted lists.
// The script: its tables (loaded by drivertest::sqliteRowsLoader), then its checks.
const char* const longTextClientTables = R"PY(import pyodbc, sqlite3, sys
folder = sys.argv[1]
db = sqlite3.connect(':memory:')
db.execute('PRAGMA case_sensitive_like = ON')
tables = {'M': ('m.tsv', [int, str]), 'L': ('l.tsv', [int, str]), 'D': ('d.tsv', [int, str, int]),
          'W': ('w.tsv', [int, str]), 'Z': ('z.tsv', [int, float])}
columns = {'M': 'NR, A', 'L': 'NR, A', 'D': 'NR, A, G', 'W': 'NR, A', 'Z': 'NR, X'}
)PY";
const char* const longTextClientChecks = R"PY(c = pyodbc.connect('DSN=longtext')
cur = c.cursor()

def canon(v):
    if isinstance(v, float):
        return round(v, 6) + 0.0
    return v

checked = 0
failed = 0
def short(sql):
    # Long literals shown by their length.
    import re
    return re.sub(r"'(q{20,})([^']*)'", lambda m: "'q*%d%s'" % (len(m.group(1)), m.group(2)), sql)
def check(sql, params=(), keys=0):
    global checked, failed
    checked += 1
    try:
        cur.execute(sql, *params)
        got = [tuple(canon(v) for v in r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        got = 'error ' + str(e)
    want = [tuple(canon(v) for v in r) for r in db.execute(sql, params).fetchall()]
    same = isinstance(got, list)
    if same and keys:
        same = [r[:keys] for r in got] == [r[:keys] for r in want]
    if same:
        key = lambda r: tuple((x is not None, x) for x in r)
        same = sorted(got, key=key) == sorted(want, key=key)
    if not same:
        failed += 1
        show = lambda rows: rows if isinstance(rows, str) else [tuple(
            'q*%d%s' % (len(x.rstrip('abr')), x[len(x.rstrip('abr')):]) if isinstance(x, str) and len(x) > 20 else x
            for x in r) for r in rows]
        print('FAIL', short(sql), 'driver', show(got), 'sqlite', show(want))

q = lambda n: 'q' * n
# 1. Literals longer than 255 characters in conditions, compared whole.
for n in (256, 300, 511, 512, 513, 600, 1000, 3000):
    for lit in (q(n - 1) + 'r', q(n), q(n - 1) + 'a'):
        s = "'%s'" % lit
        for op in ('=', '<>', '<', '>', '<=', '>='):
            check('SELECT NR FROM L WHERE A %s %s' % (op, s))
            check('SELECT NR FROM L WHERE %s %s A' % (s, op))
            check('SELECT NR FROM L WHERE NOT (A %s %s)' % (op, s))
        check('SELECT NR FROM L WHERE A = ?', (lit,))
        check("SELECT NR FROM L WHERE A BETWEEN '%s' AND %s" % (q(n - 1), s))
        check("SELECT NR FROM L WHERE A NOT BETWEEN %s AND '%s'" % (s, q(n) + 'z'))
        check("SELECT NR FROM L WHERE A LIKE %s" % s)
        check("SELECT NR FROM L WHERE A LIKE '%s%%'" % lit)
        check("SELECT NR FROM L WHERE A LIKE '%s_'" % lit[:-1])
        check("SELECT NR FROM L WHERE A NOT LIKE '%s%%'" % lit)
        check("SELECT NR FROM L WHERE A IN (%s, 'short')" % s)
        check("SELECT NR FROM L WHERE A NOT IN (%s, 'short')" % s)
        check("SELECT NR FROM L WHERE lower(A) = %s" % s)
        check("SELECT NR FROM L WHERE lower(A) IN (%s, 'x')" % s)
        check("SELECT NR FROM L WHERE upper(A) < upper(%s)" % s)
        check('SELECT NR FROM L WHERE lower(A) = ?', (lit,))
        check("SELECT A, COUNT(*) FROM L GROUP BY A HAVING A = %s" % s)
        check("SELECT A, COUNT(*) FROM L GROUP BY A HAVING A >= %s" % s)
for lit in (q(6000) + 'a', q(6000), q(5999) + 'b'):
    for op in ('=', '<>', '<', '>='):
        check("SELECT NR FROM W WHERE A %s '%s'" % (op, lit))
    check("SELECT NR FROM W WHERE A LIKE '%s%%'" % lit)
for n in (301, 601):
    check("SELECT NR FROM M WHERE A = '%s'" % (q(n - 1) + 'a'))
    check("SELECT NR FROM M WHERE A > '%s'" % (q(n - 1) + 'a'))
# 2. ORDER BY a text longer than its sort key, ascending and descending.
for t in ('M', 'L', 'D', 'W'):
    check('SELECT A, NR FROM %s ORDER BY A' % t, keys=1)
    check('SELECT A, NR FROM %s ORDER BY A DESC' % t, keys=1)
    check('SELECT NR FROM %s ORDER BY A, NR' % t, keys=1)
    check('SELECT NR FROM %s ORDER BY A DESC, NR' % t, keys=1)
    check('SELECT NR FROM %s ORDER BY A, NR DESC' % t, keys=1)
    check('SELECT NR FROM %s WHERE NR > 2 ORDER BY A DESC, NR DESC' % t, keys=1)
    check('SELECT lower(A), NR FROM %s ORDER BY lower(A)' % t, keys=1)
    check('SELECT upper(A), NR FROM %s ORDER BY 1 DESC' % t, keys=1)
    check('SELECT NR FROM %s ORDER BY lower(A), NR' % t, keys=1)
    check('SELECT NR FROM %s ORDER BY upper(A) DESC, NR DESC' % t, keys=1)
    check('SELECT NR, A FROM %s WHERE NR > 1 ORDER BY A, NR' % t, keys=2)
check('SELECT NR FROM M WHERE NR > 4 ORDER BY lower(A)', keys=1)
check('SELECT G, A, NR FROM D ORDER BY G, A', keys=2)
check('SELECT G, A, NR FROM D ORDER BY G DESC, A DESC', keys=2)
check('SELECT M.A, M.NR, L.NR FROM M, L WHERE M.NR = L.NR ORDER BY M.A, M.NR', keys=2)
check('SELECT A, COUNT(*) FROM D GROUP BY A ORDER BY A DESC', keys=1)
# 3. DISTINCT over texts longer than the key, and 0 against -0.
for t in ('M', 'L', 'D', 'W'):
    check('SELECT DISTINCT A FROM %s' % t)
    check('SELECT DISTINCT lower(A) FROM %s' % t)
    check('SELECT DISTINCT upper(A) FROM %s' % t)
    check('SELECT DISTINCT A FROM %s ORDER BY A DESC' % t, keys=1)
    check('SELECT DISTINCT A, NR - NR FROM %s' % t)
    check('SELECT COUNT(DISTINCT A) FROM %s' % t)
    check('SELECT A, COUNT(*) FROM %s GROUP BY A' % t)
check('SELECT DISTINCT A, G FROM D')
check('SELECT DISTINCT G, A FROM D')
check('SELECT DISTINCT G, A FROM D ORDER BY G DESC', keys=1)
check('SELECT DISTINCT A, G FROM D WHERE G > 0 ORDER BY A', keys=1)
check('SELECT DISTINCT lower(A), G FROM D')
check('SELECT DISTINCT M.A FROM M, L WHERE M.NR = L.NR')
# A unique key of every class among the columns, and one class without.
check('SELECT DISTINCT NR, A FROM D')
check('SELECT DISTINCT A, NR FROM D ORDER BY A DESC', keys=1)
check('SELECT DISTINCT M.NR, L.NR FROM M, L')
check('SELECT DISTINCT M.NR, L.A FROM M, L')
check('SELECT DISTINCT M.NR, D.G FROM M, D WHERE M.NR = D.G')
check('SELECT DISTINCT X FROM Z')
check('SELECT DISTINCT X FROM Z ORDER BY X DESC', keys=1)
check('SELECT DISTINCT X * 1 FROM Z')
check('SELECT COUNT(DISTINCT X) FROM Z')
check('SELECT X, COUNT(*) FROM Z GROUP BY X')
check('SELECT NR FROM Z WHERE X = 0')
c.close()
print('checked', checked, 'failed', failed)
)PY";

TEST(LongText, ConditionsOrderAndDistinctAnswerAsSqlite) {
  drivertest::clientConfig config("velun-odbc-longtext-");
  config.write(drivertest::dataSource("longtext", longTextFile::get().path()));
  const std::string script = std::string(longTextClientTables) + drivertest::sqliteRowsLoader + longTextClientChecks;
  drivertest::expectClientChecksPass(config, "longtext.py", script, longTextFile::get().folder(), 600);
}

class DistinctOrder : public drivertest::statementTest {};

// DISTINCT keeps equal rows together only when every sorted value is a select column:
// an ORDER BY column outside the select list is refused as an expression is.
TEST_F(DistinctOrder, ColumnOutsideTheSelectListIsRefused) {
  for (const char* refused : {"SELECT DISTINCT NOTE FROM NOTEN WHERE NR < 8 ORDER BY NR",
                              "SELECT DISTINCT NOTE FROM NOTEN ORDER BY NR DESC",
                              "SELECT DISTINCT NOTE, FACH FROM NOTEN ORDER BY FACH, SCHUELER",
                              "SELECT DISTINCT NOTE FROM NOTEN WHERE NR < 8 ORDER BY NR + 0"}) {
    EXPECT_EQ(direct(refused), SQL_ERROR) << refused;
    EXPECT_EQ(diag().native, 8809) << refused << ": " << diag().message;
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  // A select column, by its name or place, orders DISTINCT rows.
  EXPECT_EQ(rows("SELECT DISTINCT NOTE FROM NOTEN WHERE NR < 8 ORDER BY NOTE DESC"),
            rows("SELECT DISTINCT NOTE FROM NOTEN WHERE NR < 8 ORDER BY 1 DESC"));
  const std::vector<std::string> pairs = rows("SELECT DISTINCT NOTE, NR FROM NOTEN WHERE NR < 8 ORDER BY NR");
  ASSERT_EQ(pairs.size(), 7u);
  EXPECT_EQ(pairs.front().substr(pairs.front().find('|')), "|1");
}

}  // namespace
