// The types result columns are described and sorted by, and numbers that are not
// finite, through pyodbc (Debian's python3) against SQLite on the same rows:
// - the date parts dtd, dtm, dtw, dty, dtcy and length, charindex, ascii are integers
//   (described as SQL_INTEGER, read as int, sorted as numbers; ascii takes the
//   position of the character, which the calculation language requires);
// - COUNT and the SUM of integers are big integers that hold a sum beyond 32 bits, AVG
//   a floating number; arithmetic on a boolean gives a number;
// - infinities in a number field compare and sort as numbers, with an index on the
//   field and without, and as a calculation over it does; a NaN is unknown in a
//   condition, skipped by aggregates, sorted below -infinity and read as a NaN.
// The non-finite numbers are written into the data file directly: the file is made
// with finite stand-ins that sort as the values that replace them (so the index stays
// in order), whose bytes are then replaced wherever they are stored.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

// ---- date parts, integer functions, sums and booleans ----

// Class P: NR (unique index), a date, a boolean, an integer and a text. The integers
// of the first 21 rows sum to 45,000,150,000.
const char* const typesDescription =
    "class P\n"
    "  field NR integer required\n"
    "  field D date\n"
    "  field B boolean\n"
    "  field I integer\n"
    "  field T character 20\n"
    "  index BYNR unique NR\n"
    "  rows p.tsv\n";

std::string typesRows() {
  // NR, D, B, I, T.
  const std::array<const char*, 8> dates = {"2001-03-04", "1999-12-25", "2010-10-02", "2005-01-31",
                                            "2003-07-09", "2008-02-29", "2012-09-10", ""};
  const std::array<const char*, 5> texts = {"abc", "banana", "", "Zebra", "cab"};
  std::string rows;
  for (int nr = 1; nr <= 24; ++nr) {
    std::string i = nr <= 20 ? "2142857142" : nr == 21 ? "2143007160" : nr == 22 ? "" : "-5";
    rows += std::to_string(nr) + "\t" + dates[static_cast<std::size_t>(nr) % dates.size()] + "\t" +
            (nr % 3 == 0 ? "true" : "false") + "\t" + i + "\t" + texts[static_cast<std::size_t>(nr) % texts.size()] +
            "\n";
  }
  return rows;
}

// What both clients start with: the data file's folder and the data source from the
// command line, an SQLite database in memory, the connection, and a count of failures.
const char* const clientPrelude = R"PY(import math, pyodbc, sqlite3, sys
folder, source = sys.argv[1], sys.argv[2]
db = sqlite3.connect(':memory:')
c = pyodbc.connect('DSN=' + source)
cur = c.cursor()
failed = 0
def fail(*what):
    global failed
    failed += 1
    print('FAIL', *what)

)PY";

// Runs a client (the prelude and `body`) on the data source `source` over the data
// file at `path` in `folder`; expects it to end with "failed 0" and no failure.
void runClient(const std::string& source, const std::string& path, const std::string& folder, const char* body) {
  drivertest::clientConfig config("velun-odbc-resulttypes-");
  config.write(drivertest::dataSource(source, path));
  const auto r = runCommand(config.env() + "timeout 300 " VLODBC_PYTHON " " +
                            config.script(source + "client.py", std::string(clientPrelude) + body) + " " + folder +
                            " " + source);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("failed 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

const char* const typesClient = R"PY(db.execute('CREATE TABLE P (NR INTEGER, D TEXT, B INTEGER, I INTEGER, T TEXT)')
for line in open(folder + '/p.tsv', encoding='utf-8'):
    nr, d, b, i, t = line.rstrip('\n').split('\t')
    db.execute('INSERT INTO P VALUES (?, ?, ?, ?, ?)',
               (int(nr), d or None, 1 if b == 'true' else 0, int(i) if i else None, t or None))

def canon(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, float):
        return round(v, 6)
    return v

def check(sql, lite=None, ordered=False):
    try:
        cur.execute(sql)
        got = [tuple(canon(v) for v in r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        fail(sql, 'error', e)
        return
    want = [tuple(canon(v) for v in r) for r in db.execute(lite or sql).fetchall()]
    if not ordered:
        key = lambda r: tuple((x is not None, x) for x in r)
        got.sort(key=key)
        want.sort(key=key)
    if got != want:
        fail(sql, 'driver', got[:8], 'sqlite', want[:8])

def described(sql, types):
    try:
        cur.execute(sql)
        cur.fetchall()
    except pyodbc.Error as e:
        fail(sql, 'error', e)
        return
    got = [d[1] for d in cur.description]
    if got != types:
        fail(sql, 'described as', got, 'not', types)

def part(fmt):
    return "CAST(strftime('%s', D) AS INTEGER)" % fmt

# The date parts and the integer functions: described, read and sorted as integers.
described('SELECT dtd(D), dtm(D), dtw(D), dty(D), dtcy(D), length(T), charindex(\'a\', T), ascii(T, 1) FROM P',
          [int] * 8)
weekday = "((CAST(strftime('%w', D) AS INTEGER) + 6) % 7 + 1)"
check('SELECT NR, dtd(D), dtm(D), dtw(D), dty(D), dtcy(D) FROM P',
      'SELECT NR, %s, %s, %s, %s %% 100, %s FROM P' % (part('%d'), part('%m'), weekday, part('%Y'), part('%Y')))
check('SELECT NR, length(T), charindex(\'a\', T), ascii(T, 1) FROM P',
      'SELECT NR, length(T), instr(T, \'a\'), unicode(T) FROM P')
# Birthdays in calendar order; the parts ascending and descending.
check('SELECT NR FROM P ORDER BY dtm(D), dtd(D), NR',
      'SELECT NR FROM P ORDER BY %s, %s, NR' % (part('%m'), part('%d')), ordered=True)
check('SELECT NR, dtd(D) FROM P ORDER BY 2 DESC, NR',
      'SELECT NR, %s FROM P ORDER BY 2 DESC, NR' % part('%d'), ordered=True)
check('SELECT NR FROM P ORDER BY dtw(D), NR', 'SELECT NR FROM P ORDER BY %s, NR' % weekday, ordered=True)
check('SELECT DISTINCT dtm(D) FROM P', 'SELECT DISTINCT %s FROM P' % part('%m'))
check('SELECT NR FROM P WHERE dtm(D) > 9', 'SELECT NR FROM P WHERE %s > 9' % part('%m'))
check('SELECT NR FROM P ORDER BY length(T) DESC, NR', ordered=True)

# Counts and sums of integers are big integers: 45,000,150,000 arrives whole.
described('SELECT SUM(I), COUNT(*), COUNT(I), AVG(I) FROM P', [int, int, int, float])
check('SELECT SUM(I) FROM P WHERE NR <= 21')
cur.execute('SELECT SUM(I) FROM P WHERE NR <= 21')
total = cur.fetchone()[0]
if total != 45000150000 or not isinstance(total, int):
    fail('the sum of 21 rows', repr(total))
check('SELECT SUM(I), COUNT(*), COUNT(I), AVG(I) FROM P')
check('SELECT B, SUM(I), COUNT(*) FROM P GROUP BY B')
check('SELECT SUM(I) * 2, SUM(NR) FROM P')
check('SELECT SUM(B), COUNT(DISTINCT I) FROM P')

# Arithmetic on a boolean gives a number.
described('SELECT B + 7, B * 2, 7 + B FROM P', [float, float, float])
check('SELECT DISTINCT B + 7 FROM P')
check('SELECT NR, B * 2, 1 - B FROM P')
check('SELECT NR FROM P ORDER BY B + 0, NR', ordered=True)
check('SELECT NR FROM P WHERE B + 7 > 7.5')
c.close()
print('failed', failed)
)PY";

class typesFile {
 public:
  static const typesFile& get() {
    static typesFile file;
    return file;
  }
  std::string path() const { return path_; }
  std::string folder() const { return dir_.str(); }

 private:
  typesFile() { path_ = drivertest::makeDataFile(folder(), "types", typesDescription, {{"p.tsv", typesRows()}}); }
  velun::test::TempDir dir_{"velun-odbc-types-data-"};
  std::string path_;
};

TEST(ResultTypes, DatePartsSumsAndBooleansAnswerAsSqlite) {
  runClient("types", typesFile::get().path(), typesFile::get().folder(), typesClient);
}

// ---- numbers that are not finite ----

// Class N: NR (unique index), X (a number with an index of its own) and XP (the same
// values, no index).
const char* const nonFiniteDescription =
    "class N\n"
    "  field NR integer required\n"
    "  field X number 2\n"
    "  field XP number 2\n"
    "  index BYNR unique NR\n"
    "  index BYX X\n"
    "  rows n.tsv\n";

// The stand-ins and the values that replace them; each stand-in sorts among the
// others and the finite values as its replacement does (a NaN below -infinity).
struct standIn {
  const char* cell;
  double stored;
  double replacement;
};
const standIn standIns[] = {
    {"-3e300", -3e300, std::numeric_limits<double>::quiet_NaN()},
    {"-2e300", -2e300, -std::numeric_limits<double>::infinity()},
    {"2e300", 2e300, std::numeric_limits<double>::infinity()},
};

// NR and X (XP the same); "" null.
const char* const nonFiniteRows[][2] = {
    {"1", "0"},  {"2", "2e300"}, {"3", "-2e300"}, {"4", "-3e300"}, {"5", "5"},   {"6", "-7"},
    {"7", ""},   {"8", "2e300"}, {"9", "1.25"},   {"10", "-2e300"}, {"11", "-3e300"}, {"12", "-0.5"},
};

std::array<char, 8> littleEndian(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  std::array<char, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(bits >> (8 * i));
  return out;
}

// Replaces every stored stand-in in the file's bytes; the number of replacements.
int replaceStandIns(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  int replaced = 0;
  for (const standIn& s : standIns) {
    const std::array<char, 8> from = littleEndian(s.stored);
    const std::array<char, 8> to = littleEndian(s.replacement);
    const std::string_view needle(from.data(), from.size());
    for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
      std::memcpy(bytes.data() + at, to.data(), to.size());
      ++replaced;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return replaced;
}

class nonFiniteFile {
 public:
  static const nonFiniteFile& get() {
    static nonFiniteFile file;
    return file;
  }
  std::string path() const { return path_; }
  std::string folder() const { return dir_.str(); }
  int replaced() const { return replaced_; }

 private:
  nonFiniteFile() {
    std::string rows;
    for (const auto& r : nonFiniteRows) rows += std::string(r[0]) + "\t" + r[1] + "\t" + r[1] + "\n";
    path_ = drivertest::makeDataFile(folder(), "nonfinite", nonFiniteDescription, {{"n.tsv", rows}});
    replaced_ = replaceStandIns(path_);
  }
  velun::test::TempDir dir_{"velun-odbc-nonfinite-data-"};
  std::string path_;
  int replaced_ = 0;
};

// SQLite holds the infinities; it stores a NaN as NULL, which answers every condition,
// ordering and aggregate as the driver's rule for a NaN does (the rows compared by
// their values where NULL and NaN sort differently, a NaN read as NULL).
const char* const nonFiniteClient = R"PY(db.execute('CREATE TABLE N (NR INTEGER, X REAL, XP REAL)')
stand = {'-3e300': float('nan'), '-2e300': float('-inf'), '2e300': float('inf')}
for line in open(folder + '/n.tsv', encoding='utf-8'):
    nr, x, xp = line.rstrip('\n').split('\t')
    v = None if x == '' else stand.get(x, float(x))
    db.execute('INSERT INTO N VALUES (?, ?, ?)', (int(nr), v, v))
checked = 0

def canon(v):
    if isinstance(v, float):
        return None if math.isnan(v) else round(v, 6)
    return v

def driver(sql):
    try:
        cur.execute(sql)
        return [tuple(canon(v) for v in r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        return 'error %s' % e

def check(sql, ordered=False, same=None):
    global checked
    checked += 1
    got = driver(sql)
    want = [tuple(canon(v) for v in r) for r in db.execute(sql).fetchall()]
    if not ordered and isinstance(got, list):
        key = lambda r: tuple((x is not None, x) for x in r)
        got.sort(key=key)
        want.sort(key=key)
    if got != want:
        fail(sql, 'driver', got, 'sqlite', want)
    # The same question another way (a calculation instead of the field): the same rows.
    if same is not None:
        other = driver(same)
        if isinstance(other, list) and not ordered:
            other.sort(key=lambda r: tuple((x is not None, x) for x in r))
        if other != got:
            fail(same, 'gives', other, 'while', sql, 'gives', got)

ops = ['=', '<>', '<', '<=', '>', '>=']
values = ['0', '5', '-7', '1.25', '1e50', '-1e50']
for f in ('X', 'XP'):
    q = 'SELECT NR FROM N WHERE '
    for op in ops:
        for v in values:
            check(q + '%s %s %s' % (f, op, v))
            check(q + 'NOT (%s %s %s)' % (f, op, v))
    for neg in ('', 'NOT '):
        check(q + '%s %sBETWEEN -1 AND 1e50' % (f, neg))
        check(q + '%s %sIN (0, 5, -7)' % (f, neg))
        # IS NULL tests for NULL alone (SQLite holds the NaN rows 4 and 11 as NULL).
        check(q + '%s IS %sNULL AND NR <> 4 AND NR <> 11' % (f, neg))
    if driver(q + '%s IS NULL' % f) != [(7,)] or driver(q + '%s IS NOT NULL AND NR > 10' % f) != [(11,), (12,)]:
        fail(f, 'IS NULL holds for a NaN')
    # An index range and a calculation give the same rows (a NaN is 0 in a calculation:
    # the comparisons below leave 0 out, as they leave out a NaN).
    for op, v in (('>', '0'), ('<', '0'), ('>=', '1'), ('<=', '-1'), ('>', '1e50'), ('<', '-1e50'), ('>', '-1e50')):
        cond = '%s %s %s' % (f, op, v)
        if op == '>' and v == '-1e50':
            check(q + cond + ' AND NR <> 4 AND NR <> 11', same=q + '%s * 1 %s %s AND NR <> 4 AND NR <> 11' % (f, op, v))
        else:
            check(q + cond, same=q + '%s * 1 %s %s' % (f, op, v))
    # Ordered: -infinity lowest, +infinity highest; the values compared (a NaN, read as
    # NULL here, sorts below -infinity, a NULL below it).
    for d in ('', ' DESC'):
        check('SELECT %s FROM N ORDER BY %s%s' % (f, f, d), ordered=True)
        check('SELECT %s FROM N WHERE %s > -1e50 ORDER BY %s%s' % (f, f, f, d), ordered=True)
        check('SELECT %s FROM N WHERE %s < 1 ORDER BY %s%s' % (f, f, f, d), ordered=True)
        check('SELECT NR FROM N WHERE %s > -1e50 ORDER BY %s%s, NR' % (f, f, d), ordered=True)
    check('SELECT COUNT(%s), MIN(%s), MAX(%s), COUNT(*) FROM N' % (f, f, f))
    check('SELECT SUM(%s), AVG(%s) FROM N WHERE NR IN (1, 2, 4, 5, 11)' % (f, f))
    check('SELECT SUM(%s), MIN(%s) FROM N WHERE NR IN (3, 4, 6)' % (f, f))
check('SELECT NR FROM N WHERE X = XP')
check('SELECT NR FROM N WHERE NOT (X >= XP)')
# A NaN reads as a NaN.
cur.execute('SELECT X, XP FROM N WHERE NR = 4')
row = cur.fetchone()
if not (isinstance(row[0], float) and math.isnan(row[0]) and math.isnan(row[1])):
    fail('a NaN reads as', row)
cur.execute('SELECT X FROM N WHERE NR = 2 OR NR = 3 ORDER BY X')
if [r[0] for r in cur.fetchall()] != [float('-inf'), float('inf')]:
    fail('the infinities read as themselves')
c.close()
print('checked', checked, 'failed', failed)
)PY";

TEST(NonFiniteNumbers, CompareAndSortAsNumbersAsSqlite) {
  const nonFiniteFile& file = nonFiniteFile::get();
  // Each of the 6 stand-in cells in X and XP, and the 6 in X's index.
  ASSERT_EQ(file.replaced(), 18);
  runClient("nonfinite", file.path(), file.folder(), nonFiniteClient);
}

}  // namespace
