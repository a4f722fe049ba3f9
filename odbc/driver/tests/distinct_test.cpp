// DISTINCT through pyodbc against SQLite on the same seeded random rows: one class
// and joins, select columns that hold a unique key of every class, of some classes
// or of none (and a class without any unique index), texts longer than a sort key
// holds that agree in their first hundreds of characters, 0 and -0, NULLs, computed
// columns, an outer join and more columns than a sort key holds; each without ORDER
// BY (compared as sets, no row twice) and with one (compared in order). Without ORDER BY the rows come in the order the
// search finds them, each value's first row: a DISTINCT over one class gives its
// values in the order of a plain SELECT of them.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

namespace {

// The rows of the classes as tab-separated lines (an empty cell is a NULL), shared by
// the data file and the SQLite copy.
struct distinctRows {
  std::string p, n, k;

  explicit distinctRows(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<std::uint32_t>(below)); };
    const std::vector<std::string> names = {"Abel", "Berg", "berg", "Cramer", "Dorn", "Ernst", ""};
    const std::vector<std::string> classes = {"5a", "5b", "6a", "7c", ""};
    // Towns: texts of 300 or 700 characters that agree up to their last one, or short.
    const auto town = [&] {
      switch (pick(6)) {
        case 0: return std::string();
        case 1: return std::string("Greven");
        case 2: return std::string(300, 't') + static_cast<char>('a' + pick(3));
        default: return std::string(700, 't') + static_cast<char>('a' + pick(3));
      }
    };
    constexpr int pupils = 150;
    constexpr int grades = 600;
    for (int nr = 1; nr <= pupils; ++nr)
      p += std::to_string(nr) + "\t" + names[static_cast<std::size_t>(pick(7))] + "\t" + town() + "\t" +
           classes[static_cast<std::size_t>(pick(5))] + "\n";
    const std::vector<std::string> values = {"0", "-0", "1.5", "-1.5", "2", ""};
    const std::vector<std::string> subjects = {"D", "M", "E", "MU", ""};
    for (int nr = 1; nr <= grades; ++nr)
      n += std::to_string(nr) + "\t" + std::to_string(1 + pick(pupils + 10)) + "\t" +
           subjects[static_cast<std::size_t>(pick(5))] + "\t" + values[static_cast<std::size_t>(pick(6))] + "\n";
    // Classes without a unique index: some lines twice.
    for (int i = 0; i < 12; ++i)
      k += classes[static_cast<std::size_t>(pick(4))] + "\t" + std::to_string(5 + pick(3)) + "\n";
  }
};

class distinctFile {
 public:
  static const distinctFile& get() {
    static distinctFile file;
    return file;
  }
  const std::string& path() const { return path_; }
  std::string folder() const { return dir_.str(); }

 private:
  distinctFile() {
    constexpr std::uint32_t seed = 20261216;
    const distinctRows r(seed);
    const std::string description = "class P\n"
                                    "  field NR integer required\n"
                                    "  field NAME character 20\n"
                                    "  field ORT character 800\n"
                                    "  field KL character 4\n"
                                    "  index BYNR unique NR\n"
                                    "  rows p.tsv\n"
                                    "class N\n"
                                    "  field NR integer required\n"
                                    "  field PNR integer\n"
                                    "  field FACH character 4\n"
                                    "  field X number 2\n"
                                    "  index BYNR unique NR\n"
                                    "  index BYPNR PNR\n"
                                    "  rows n.tsv\n"
                                    "class K\n"
                                    "  field KL character 4\n"
                                    "  field STUFE integer\n"
                                    "  index BYKL KL\n"
                                    "  rows k.tsv\n";
    path_ = drivertest::makeDataFile(dir_.str(), "distinct", description,
                                     {{"p.tsv", r.p}, {"n.tsv", r.n}, {"k.tsv", r.k}});
  }
  velun::test::TempDir dir_{"velun-odbc-distinct-data-"};
  std::string path_;
};

// Each statement on the driver and on SQLite (the outer-join escape written plainly
// there). Without ORDER BY: the same rows in any order, none twice, and over one class
// without WHERE in the order of the plain SELECT's first rows of each value; with
// ORDER BY (all select columns sorted by): the same rows in the same order.
// The script: its tables (loaded by drivertest::sqliteRowsLoader), then its checks.
const char* const distinctClientTables = R"PY(import pyodbc, sqlite3, sys
folder = sys.argv[1]
db = sqlite3.connect(':memory:')
tables = {'P': ('p.tsv', [int, str, str, str]), 'N': ('n.tsv', [int, int, str, float]), 'K': ('k.tsv', [str, int])}
columns = {'P': 'NR, NAME, ORT, KL', 'N': 'NR, PNR, FACH, X', 'K': 'KL, STUFE'}
)PY";
const char* const distinctClientChecks = R"PY(c = pyodbc.connect('DSN=distinct')
cur = c.cursor()

def canon(v):
    if isinstance(v, float):
        return round(v, 6) + 0.0
    if isinstance(v, str) and len(v) > 20:
        return '%s*%d' % (v[:1], len(v)) + v[-1:]
    return v

def fetch(sql):
    cur.execute(sql)
    return [tuple(canon(v) for v in r) for r in cur.fetchall()]

checked = 0
failed = 0
def fail(*what):
    global failed
    failed += 1
    print('FAIL', *what)
def check(sql, ordered=False, found=False):
    global checked
    checked += 1
    try:
        got = fetch(sql)
    except pyodbc.Error as e:
        fail(sql, 'error', e)
        return
    plain = sql.replace('{oj ', '').replace('}', '')
    want = [tuple(canon(v) for v in r) for r in db.execute(plain).fetchall()]
    key = lambda r: tuple((x is not None, x) for x in r)
    if len(set(got)) != len(got):
        fail(sql, 'a row twice', got)
    elif ordered and got != want:
        fail(sql, 'driver', got, 'sqlite', want)
    elif sorted(got, key=key) != sorted(want, key=key):
        fail(sql, 'driver', sorted(got, key=key), 'sqlite', sorted(want, key=key))
    if found:
        first = []
        for r in fetch(sql.replace('DISTINCT ', '')):
            if r not in first:
                first.append(r)
        if got != first:
            fail(sql, 'not in the order found', got, first)

statements = [
    # One class: no unique key among the columns, long texts, NULLs, letter case.
    ('NAME', 'P', ''), ('ORT', 'P', ''), ('NAME, ORT', 'P', ''), ('KL, NAME', 'P', ''),
    ('upper(NAME)', 'P', ''), ('ORT', 'P', "WHERE KL <> '5a'"),
    # The unique key among the columns.
    ('NR, NAME', 'P', ''), ('ORT, NR', 'P', "WHERE NAME > 'B'"),
    # 0 and -0, NULLs; computed.
    ('X', 'N', ''), ('FACH, X', 'N', ''), ('X * 1', 'N', ''), ('X', 'N', 'WHERE X <> PNR'),
    # A class without a unique index.
    ('KL, STUFE', 'K', ''), ('STUFE', 'K', ''),
    # Joins: the keys of both classes, of one, of none.
    ('p.NR, n.NR', 'P p, N n', 'WHERE p.NR = n.PNR'),
    ('p.NR, n.FACH', 'P p, N n', 'WHERE p.NR = n.PNR'),
    ('p.NAME, n.FACH', 'P p, N n', 'WHERE p.NR = n.PNR'),
    ('p.ORT, n.X', 'P p, N n', "WHERE p.NR = n.PNR AND n.FACH <> 'M'"),
    ('k.STUFE, p.ORT', 'K k, P p', 'WHERE k.KL = p.KL'),
    ('k.KL, p.NR', 'K k, P p', 'WHERE k.KL = p.KL'),
    ('p.NR, n.FACH', '{oj P p LEFT OUTER JOIN N n ON p.NR = n.PNR}', ''),
    ('p.KL, n.X', '{oj P p LEFT OUTER JOIN N n ON p.NR = n.PNR}', ''),
    # More columns than a sort key has segments, the last ones telling rows apart that
    # agree in the first nine: each value once all the same.
    ('KL, NAME, KL, NAME, KL, NAME, KL, NAME, KL, ORT', 'P', ''),
    ('n.FACH, n.X, p.KL, n.FACH, n.X, p.KL, n.FACH, n.X, p.KL, p.NAME, p.ORT', 'P p, N n', 'WHERE p.NR = n.PNR'),
]
for columns, classes, where in statements:
    sql = ('SELECT DISTINCT %s FROM %s %s' % (columns, classes, where)).strip()
    check(sql, found=(',' not in classes and 'oj' not in classes and where == ''))
    places = range(1, columns.count(',') + 2)
    if len(places) > 9:
        # ORDER BY takes nine keys at most: sorted by the first, the rows as a set.
        check(sql + ' ORDER BY 1')
        continue
    check(sql + ' ORDER BY ' + ', '.join(str(n) for n in places), ordered=True)
    check(sql + ' ORDER BY ' + ', '.join('%d DESC' % n for n in reversed(places)), ordered=True)
c.close()
print('checked', checked, 'failed', failed)
)PY";

TEST(Distinct, AnswersAsSqliteWithAndWithoutOrderBy) {
  drivertest::clientConfig config("velun-odbc-distinct-");
  config.write(drivertest::dataSource("distinct", distinctFile::get().path()));
  const std::string script = std::string(distinctClientTables) + drivertest::sqliteRowsLoader + distinctClientChecks;
  drivertest::expectClientChecksPass(config, "distinct.py", script, distinctFile::get().folder(), 600);
}

}  // namespace
