// Integer and number fields compared with values that have more decimal places than
// the field keeps, or lie beyond its range: the comparison holds as it does for the
// exact values. Through pyodbc (literals and parameters; indexed and plain fields; =,
// <>, <, <=, >, >=, BETWEEN, IN; another column, an expression, another class's column
// in a join) against brute force over a small data file's own text files, and the
// rewriting of one comparison into bounds the field can hold.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/storagecodes.h"
#include "odbc/driver/storablebound.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

// The class ZAHLEN of a small data file: NR (integer, unique index), WERT (integer,
// index), STUFE (integer, no index), BETRAG (number with one decimal place), 240 rows.
class exactFile {
 public:
  // The data file is built on the first call and lives in a function-local static, so it is made
  // once per process, and its temporary directory stays until the program ends.
  static const exactFile& get() {
    static exactFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/zahlen.df1"; }
  // These are the lines the data file was loaded from, and the Python script counts over the same
  // file, so the expected counts never pass through the driver.
  std::string rows() const { return dir_.str() + "/zahlen.tsv"; }

 private:
  // Description and rows have to be on disk before the tool runs, since the description only names
  // zahlen.tsv. The failure is reported with EXPECT_EQ because googletest's ASSERT macros return
  // from the function and cannot be used in a constructor.
  exactFile() {
    drivertest::writeFile(dir_.str() + "/zahlen.txt",
                          "class ZAHLEN\n"
                          "  field NR integer required\n"
                          "  field WERT integer\n"
                          "  field STUFE integer\n"
                          "  field BETRAG number 1\n"
                          "  index BYNR unique NR\n"
                          "  index BYWERT WERT\n"
                          "  rows zahlen.tsv\n");
    std::string tsv;
    // Row 1 becomes NR 1, WERT 7 - 30 = -23, STUFE 1, BETRAG 1.7. No cell is empty, which is why
    // the script may expect all rows minus the matching ones for a negated condition; a null here
    // would break that.
    for (int i = 1; i <= 240; ++i) {
      // 37 and 90 share no factor, so 90 successive rows give each tenth from -2.0 to 6.9 once.
      // Literals such as 2.3 and 6 therefore meet equal rows, while 2.25 and -1.35 lie between two
      // storable values.
      const int tenths = (i * 37) % 90 - 20;
      // The sign is written apart from the digits because integer division drops it between -1 and
      // 0: row 15 has tenths 555 % 90 - 20 = -5, and -5 / 10 is 0, which would come out as 0.5
      // instead of -0.5.
      tsv += std::to_string(i) + "\t" + std::to_string((i * 7) % 61 - 30) + "\t" + std::to_string(i % 13) + "\t" +
             (tenths < 0 ? "-" : "") + std::to_string(std::abs(tenths) / 10) + "." +
             std::to_string(std::abs(tenths) % 10) + "\n";
    }
    drivertest::writeFile(rows(), tsv);
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + dir_.str() +
                              "/zahlen.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-exact-data-"};
};

// Each comparison as a literal and as a parameter (a Python float: SQL_DOUBLE), and
// negated, its count of rows against the count over the text file with exact
// decimals; BETWEEN and NOT BETWEEN; IN.
const char* const bruteForce = R"PY(import pyodbc, sys
from decimal import Decimal as D
rows = [line.rstrip('\n').split('\t') for line in open(sys.argv[1], encoding='utf-8')]
columns = {'NR': 0, 'WERT': 1, 'STUFE': 2, 'BETRAG': 3}
ops = {'=': lambda a, b: a == b, '<>': lambda a, b: a != b, '<': lambda a, b: a < b,
       '<=': lambda a, b: a <= b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b}
cases = [
    ('NR', ['120.5', '0.5', '240', '-3.25']),
    ('WERT', ['2.5', '-0.5', '-7.25', '3', '29.99']),
    ('STUFE', ['6.5', '6', '12.001']),
    ('BETRAG', ['2.5', '2.3', '2.25', '-1.35', '6']),
]
c = pyodbc.connect('DSN=zahlen')
cur = c.cursor()
def count(sql, *params):
    cur.execute(sql, *params)
    return cur.fetchone()[0]
failed = 0
checked = 0
def check(name, got, want):
    global failed, checked
    checked += 1
    if got != want:
        failed += 1
        print('FAIL', name, got, want)
for field, literals in cases:
    vs = [D(r[columns[field]]) for r in rows]
    for text in literals:
        v = D(text)
        for op, test in ops.items():
            want = sum(1 for x in vs if test(x, v))
            sql = 'SELECT COUNT(*) FROM ZAHLEN WHERE %s %s ' % (field, op)
            check(sql + text, count(sql + text), want)
            check(sql + '? = ' + text, count(sql + '?', float(text)), want)
            negated = 'SELECT COUNT(*) FROM ZAHLEN WHERE NOT (%s %s %s)' % (field, op, text)
            check(negated, count(negated), len(vs) - want)
    for low, high in [(literals[0], literals[-1]), (literals[-1], literals[0]), (literals[1], literals[0])]:
        lo, hi = D(low), D(high)
        want = sum(1 for x in vs if lo <= x <= hi)
        sql = 'SELECT COUNT(*) FROM ZAHLEN WHERE %s BETWEEN ' % field
        check(sql + low + ' AND ' + high, count(sql + low + ' AND ' + high), want)
        check(sql + '? AND ? = ' + low + ', ' + high, count(sql + '? AND ?', float(low), float(high)), want)
        check(sql + low + ' AND ' + high + ' negated',
              count('SELECT COUNT(*) FROM ZAHLEN WHERE %s NOT BETWEEN %s AND %s' % (field, low, high)),
              len(vs) - want)
    want = sum(1 for x in vs if x in [D(t) for t in literals])
    check(field + ' IN ' + ', '.join(literals),
          count('SELECT COUNT(*) FROM ZAHLEN WHERE %s IN (%s)' % (field, ', '.join(literals))), want)
# Expressions: constant ones (a literal's or a parameter's value in a calculation), and
# ones of another column, compared on each row.
from fractions import Fraction as Q
for op, test in ops.items():
    stufe = [int(r[2]) for r in rows]
    want = sum(1 for x in stufe if test(x, Q(5, 2)))
    check('STUFE %s 2.5 + 0' % op, count('SELECT COUNT(*) FROM ZAHLEN WHERE STUFE %s 2.5 + 0' % op), want)
    check('STUFE %s ? * 1' % op, count('SELECT COUNT(*) FROM ZAHLEN WHERE STUFE %s ? * 1' % op, 2.5), want)
    check('WERT %s NR / 4' % op, count('SELECT COUNT(*) FROM ZAHLEN WHERE WERT %s NR / 4' % op),
          sum(1 for r in rows if test(int(r[1]), Q(int(r[0]), 4))))
# A range of the index with a further condition on the same field, and the rows.
vs = [(int(r[0]), D(r[1])) for r in rows]
check('range of the index', count('SELECT COUNT(*) FROM ZAHLEN WHERE WERT > -9.5 AND WERT < 10.5 AND WERT <> 0.5'),
      sum(1 for _, x in vs if D('-9.5') < x < D('10.5')))
cur.execute('SELECT NR FROM ZAHLEN WHERE WERT >= 27.5 ORDER BY NR')
check('rows of a fractional bound', [r[0] for r in cur.fetchall()], sorted(n for n, x in vs if x >= D('27.5')))
c.close()
print('checked', checked, 'failed', failed)
)PY";

// The expected counts use Decimal, while the parameter form sends float(text), the nearest double.
// BETRAG = ? with 2.3 has to find the rows that hold 2.3 although that double is not exactly 2.3,
// and with 2.25 it has to find none. NR BETWEEN -3.25 AND 120.5 must count 120 rows, the same ends
// swapped 0.
TEST(ExactCompare, PyodbcCountsAsBruteForceWithFractionalValues) {
  drivertest::clientConfig config("velun-odbc-exact-");
  // The script connects with DSN=zahlen, so the data source has to be written before it starts.
  config.write(drivertest::dataSource("zahlen", exactFile::get().path()));
  const std::string file = config.folder() + "/exact.py";
  drivertest::writeFile(file, bruteForce);
  const auto r = runCommand(config.env() + "timeout 300 " VLODBC_PYTHON " " + file + " " + exactFile::get().rows());
  EXPECT_EQ(r.status, 0) << r.output;
  // The script exits with 0 even when checks fail, so the whole output is compared. The total is
  // 17 literals * 6 operators * 3 forms = 306, 4 fields * 3 ranges * 3 forms = 36, 4 IN lists, 6
  // operators * 3 expressions = 18 and 2 checks at the end, 366 together. A literal or check added
  // to the script changes this number.
  EXPECT_EQ(r.output, "checked 366 failed 0\n");
}

// Grades and pupils: N (NNR integer, unique index; NOTE integer, index; PUNKTE number
// with 2 decimals, nullable, no index) and S (SNR integer, index; SJ the same without
// index). PUNKTE lies near the numbers (84.53 beside 85, 3.5 between two grades, whole
// numbers equal to NNR), and NNR holds the ends of the integer range.
class gradeFile {
 public:
  static const gradeFile& get() {
    static gradeFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/grades.df1"; }
  std::string folder() const { return dir_.str(); }

 private:
  // Both classes go into one data file so that a join can compare them. In S the same numbers
  // stand in SNR and SJ, with an index on SNR alone, so both must give equal counts however the
  // join finds its rows.
  gradeFile() {
    drivertest::writeFile(folder() + "/grades.txt",
                          "class N\n"
                          "  field NNR integer required\n"
                          "  field NOTE integer\n"
                          "  field PUNKTE number 2\n"
                          "  index BYNNR unique NNR\n"
                          "  index BYNOTE NOTE\n"
                          "  rows n.tsv\n"
                          "class S\n"
                          "  field SNR integer\n"
                          "  field SJ integer\n"
                          "  index BYSNR SNR\n"
                          "  rows s.tsv\n");
    std::string n;
    for (int i = 1; i <= 90; ++i) {
      // Case 1 would give row 85 the value 85.00, truly equal to its NNR. BYNNR is unique, so the
      // loop has to leave the number out for the row written by hand.
      if (i == 85) continue;  // given below
      // NOTE runs from -1 to 5. The negative grade matters for the .50 rows: row 14 has NOTE -1
      // and PUNKTE -1.50, below the grade, while row 2 has NOTE 1 and PUNKTE 1.50, above it.
      const int note = i % 7 - 1;
      std::string punkte;
      // Rows 1 to 6 get 1.00, 1.50, an empty cell, 3.00, 1.01 and 5.53. The kinds repeat every 6
      // rows and NOTE every 7, so their pairing repeats only after 42 rows.
      switch (i % 6) {
        case 0: punkte = std::to_string(i - 1) + ".53"; break;  // just below NNR, as 84.53 beside 85
        case 1: punkte = std::to_string(i) + ".00"; break;      // equal to NNR
        case 2: punkte = std::to_string(note) + ".50"; break;   // between two grades
        case 3: punkte = ""; break;                              // null
        case 4: punkte = std::to_string(note) + ".00"; break;   // equal to NOTE
        default: punkte = std::to_string(i / 3) + ".01"; break;
      }
      n += std::to_string(i) + "\t" + std::to_string(note) + "\t" + punkte + "\n";
    }
    // Rounded to a whole number 84.53 would be 85, and this row would match NNR = PUNKTE; compared
    // exactly it does not.
    n += "85\t2\t84.53\n";
    // Counted in hundredths 2147483647.00 is 214748364700, far more than 32 bits hold, and yet it
    // has to compare as equal to this row's NNR.
    n += "2147483647\t5\t2147483647.00\n";
    n += "-2147483647\t-5\t-0.50\n";
    n += "0\t0\t0.49\n";
    drivertest::writeFile(folder() + "/n.tsv", n);
    std::string s;
    // The odd numbers from -3 to 95 give 50 rows. 85 is among them, so a join on S.SNR = N.PUNKTE
    // would pair it with 84.53 if that value were rounded.
    for (int i = -3; i <= 95; i += 2) s += std::to_string(i) + "\t" + std::to_string(i) + "\n";
    // The line with nothing but a tab is a row with a null in both fields. An inner join has to
    // drop it for every operator, <> included.
    s += "\t\n2147483647\t2147483647\n";
    drivertest::writeFile(folder() + "/s.tsv", s);
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + folder() +
                              "/grades.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-exact-grades-"};
};

// Each condition on the driver against its value on every row with exact numbers
// (Fractions), unknown (None) for a null, as SQL answers it.
const char* const exactColumns = R"PY(import pyodbc, sys
from fractions import Fraction as Q
from decimal import Decimal as D
folder = sys.argv[1]
def cells(name):
    return [line.rstrip('\n').split('\t') for line in open(folder + '/' + name, encoding='utf-8')]
num = lambda t: None if t == '' else Q(D(t))
N = [dict(NNR=num(r[0]), NOTE=num(r[1]), PUNKTE=num(r[2])) for r in cells('n.tsv')]
S = [dict(SNR=num(r[0]), SJ=num(r[1])) for r in cells('s.tsv')]
ops = {'=': lambda a, b: a == b, '<>': lambda a, b: a != b, '<': lambda a, b: a < b,
       '<=': lambda a, b: a <= b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b}
def cmp(op, a, b):
    return None if a is None or b is None else ops[op](a, b)
c = pyodbc.connect('DSN=grades')
cur = c.cursor()
checked = 0
failed = 0
def check(sql, want, *params):
    global checked, failed
    checked += 1
    try:
        cur.execute(sql, *params)
        got = cur.fetchone()[0]
    except pyodbc.Error as e:
        got = 'error ' + str(e)
    if got != want:
        failed += 1
        print('FAIL', sql, params, 'driver', got, 'exact', want)
def count(rows, test):
    return sum(1 for r in rows if test(r) is True)
half = Q(1, 2)
for op in ops:
    # A column against a column of more decimals, written either way round, and two
    # integer columns (compared as the integers their records hold: negative ones,
    # 0, 1 and 2^31 - 1 among them).
    for a, b in (('NNR', 'PUNKTE'), ('NOTE', 'PUNKTE'), ('NOTE', 'NNR')):
        want = count(N, lambda r: cmp(op, r[a], r[b]))
        check('SELECT COUNT(*) FROM N WHERE %s %s %s' % (a, op, b), want)
        mirrored = {'<': '>', '>': '<', '<=': '>=', '>=': '<='}.get(op, op)
        check('SELECT COUNT(*) FROM N WHERE %s %s %s' % (b, mirrored, a), want)
        check('SELECT COUNT(*) FROM N WHERE NOT (%s %s %s)' % (a, op, b),
              count(N, lambda r: None if cmp(op, r[a], r[b]) is None else not cmp(op, r[a], r[b])))
        check('SELECT COUNT(*) FROM N WHERE %s %s %s + 0' % (a, op, b), want)
    # The rows of a plain SELECT of two integer columns compared (read by the find
    # cursor rather than counted by the search plan), either way round.
    for a, b in (('NOTE', 'NNR'), ('NNR', 'NOTE')):
        cur.execute('SELECT NNR FROM N WHERE %s %s %s' % (a, op, b))
        got = sorted(r[0] for r in cur.fetchall())
        want = sorted(int(r['NNR']) for r in N if cmp(op, r[a], r[b]) is True)
        checked += 1
        if got != want:
            failed += 1
            print('FAIL rows of %s %s %s' % (a, op, b), got, want)
    # An expression of more decimals.
    want = count(N, lambda r: cmp(op, r['NNR'], r['NOTE'] * half))
    check('SELECT COUNT(*) FROM N WHERE NNR %s NOTE * 0.5' % op, want)
    check('SELECT COUNT(*) FROM N WHERE NOTE %s NOTE * 0.5 + 0.25' % op,
          count(N, lambda r: cmp(op, r['NOTE'], r['NOTE'] * half + Q(1, 4))))
    check('SELECT COUNT(*) FROM N WHERE NOTE %s ? * PUNKTE' % op,
          count(N, lambda r: cmp(op, r['NOTE'], None if r['PUNKTE'] is None else Q(D('0.1')) * r['PUNKTE'])),
          0.1)
    # Joins: the other class's column of more decimals, by an index (SNR), by the
    # statement's list (SJ), in the escape, and the integer column as the other side.
    for f in ('SNR', 'SJ'):
        want = sum(1 for s in S for n in N if cmp(op, s[f], n['PUNKTE']) is True)
        check('SELECT COUNT(*) FROM N, S WHERE S.%s %s N.PUNKTE' % (f, op), want)
        check('SELECT COUNT(*) FROM S, N WHERE S.%s %s N.PUNKTE' % (f, op), want)
        check('SELECT COUNT(*) FROM N, S WHERE S.%s %s N.PUNKTE + 0' % (f, op), want)
        check('SELECT COUNT(*) FROM N, S WHERE S.%s %s N.NOTE * 0.5' % (f, op),
              sum(1 for s in S for n in N if cmp(op, s[f], n['NOTE'] * half) is True))
        check('SELECT COUNT(*) FROM N, S WHERE S.%s %s N.NOTE' % (f, op),
              sum(1 for s in S for n in N if cmp(op, s[f], n['NOTE']) is True))
        check('SELECT COUNT(*) FROM S, N WHERE N.NNR %s S.%s * 0.5' % (op, f),
              sum(1 for s in S for n in N if cmp(op, n['NNR'], None if s[f] is None else s[f] * half) is True))
for f in ('SNR', 'SJ'):
    check('SELECT COUNT(*) FROM {oj N INNER JOIN S ON S.%s = N.PUNKTE}' % f,
          sum(1 for s in S for n in N if cmp('=', s[f], n['PUNKTE']) is True))
    check('SELECT COUNT(*) FROM {oj N LEFT OUTER JOIN S ON S.%s = N.PUNKTE}' % f,
          sum(max(1, sum(1 for s in S if cmp('=', s[f], n['PUNKTE']) is True)) for n in N))
cur.execute('SELECT NNR, PUNKTE FROM N WHERE NNR = PUNKTE ORDER BY NNR')
got = [(r[0], float(r[1])) for r in cur.fetchall()]
want = sorted((int(r['NNR']), float(r['PUNKTE'])) for r in N if cmp('=', r['NNR'], r['PUNKTE']))
checked += 1
if got != want:
    failed += 1
    print('FAIL rows of NNR = PUNKTE', got, want)
# Integer literals of 2^31 and more, and below -2^31: numbers beyond the range; and
# fractions just inside its ends, beside the rows that hold 2147483647 and -2147483647.
big = {'2147483648': Q(2 ** 31), '2147483647.5': Q(2 ** 31) - half, '10000000000': Q(10 ** 10),
       '-2147483649': Q(-2 ** 31 - 1), '-2147483648': Q(-2 ** 31), '-10000000000': Q(-10 ** 10),
       '2147483646.5': Q(2 ** 31 - 2) + half, '2147483646.999': Q(2147483646999, 1000),
       '-2147483646.5': Q(-2 ** 31 + 2) - half, '-2147483647.25': Q(-2147483647) - Q(1, 4)}
for text, v in big.items():
    for op in ops:
        for f in ('NNR', 'NOTE'):
            want = count(N, lambda r: cmp(op, r[f], v))
            check('SELECT COUNT(*) FROM N WHERE %s %s %s' % (f, op, text), want)
            check('SELECT COUNT(*) FROM N WHERE NOT (%s %s %s)' % (f, op, text), len(N) - want)
            check('SELECT COUNT(*) FROM N WHERE %s + 0 %s %s' % (f, op, text), want)
        if text.lstrip('-').isdigit():
            check('SELECT COUNT(*) FROM N WHERE NNR %s ?' % op, count(N, lambda r: cmp(op, r['NNR'], v)), int(text))
check('SELECT COUNT(*) FROM N WHERE NNR BETWEEN 0 AND 2147483648', count(N, lambda r: 0 <= r['NNR']))
check('SELECT COUNT(*) FROM N WHERE NNR NOT BETWEEN -2147483649 AND 2147483648', 0)
check('SELECT COUNT(*) FROM N WHERE NNR IN (2147483648, 5, 2147483647)', 2)
check('SELECT COUNT(*) FROM N WHERE NNR + 2147483648 > 2147483648', count(N, lambda r: r['NNR'] > 0))
c.close()
print('checked', checked, 'failed', failed)
)PY";

// The script takes the folder as its argument because it needs both n.tsv and s.tsv. It counts a
// row when the condition is True, not when it is unknown, so a null drops out of a condition and
// of its negation alike: NNR = PUNKTE and NOT (NNR = PUNKTE) together cover 78 of the 93 rows, the
// other 15 having no PUNKTE.
TEST(ExactCompare, ColumnsExpressionsJoinsAndBigLiteralsAsExactValues) {
  drivertest::clientConfig config("velun-odbc-exact-columns-");
  config.write(drivertest::dataSource("grades", gradeFile::get().path()));
  drivertest::expectClientChecksPass(config, "columns.py", exactColumns, gradeFile::get().folder(), 300);
}

// The statements of the report, through isql: 85 does not equal 84.53, the two ways of
// writing one comparison agree, and an integer literal of 2^31 is a number.
TEST(ExactCompare, IsqlAnswersTheReportedStatements) {
  drivertest::clientConfig config("velun-odbc-exact-isql-");
  config.write(drivertest::dataSource("grades", gradeFile::get().path()));
  // isql reads one statement per line, so their order is the order of the numbers expected below.
  // The last two split the class at 2147483648, and their counts have to add up to all 93 rows.
  const std::string input = config.script("in.sql",
                                          "SELECT COUNT(*) FROM N WHERE NNR = PUNKTE AND NNR = 85\n"
                                          "SELECT COUNT(*) FROM N WHERE NOTE < PUNKTE\n"
                                          "SELECT COUNT(*) FROM N WHERE PUNKTE > NOTE\n"
                                          "SELECT COUNT(*) FROM N WHERE NNR <= NOTE * 0.5 AND NNR < 3\n"
                                          "SELECT COUNT(*) FROM N WHERE NNR < 2147483648\n"
                                          "SELECT COUNT(*) FROM N WHERE NNR >= 2147483648\n");
  const auto r = runCommand(config.env() + "timeout 120 isql -b -d, grades < " + input);
  // The 60 rows are 15 of the .53 kind, 14 of those equal to NNR, 13 of the .50 kind (rows 14 and
  // 56 hold -1.50 under grade -1), 14 of the .01 kind (row 5 holds 1.01 under grade 4) and the 4
  // written by hand. A change to the generated rows means counting again.
  ASSERT_EQ(r.status, 0) << r.output;
  // NOTE < PUNKTE for 60 rows of 93, written either way round; NNR 1 and 2 have NOTE
  // 0 and 1: 1 <= 0 and 2 <= 0.5 do not hold; NNR 0 and -2147483647 are below 3 too,
  // with NOTE 0 and -5: 0 <= 0 holds, -2147483647 <= -2.5 too.
  EXPECT_EQ(r.output, "0\n60\n60\n2\n93\n0\n") << r.output;
}

// The decimal places of the storage codes that keep numbers exactly to a place.
TEST(StorableBound, DecimalsOfTheStorageCodes) {
  struct codeCase {
    int code;
    std::optional<int> decimals;
  };
  // Two families count their places from a base code: scBCDFirst + 3 has 3 places and
  // scOffsetInteger + 2 has 2. An empty result is not the same as 0, which is the answer for whole
  // numbers.
  const codeCase cases[] = {
      {scInteger, 0},      {scSequence, 0},      {scByte, 0},      {scShortInteger, 0},
      {scOffsetInteger, 0}, {scHundredths, 2},   {scBCDFirst, 0},  {scBCDFirst + 3, 3},
      {scOffsetInteger + 2, 2}, {scDouble, std::nullopt}, {scText, std::nullopt}, {scDate, std::nullopt},
  };
  for (const codeCase& c : cases) EXPECT_EQ(storedDecimals(c.code), c.decimals) << "code " << c.code;
}

// Each comparison with a value the field cannot hold, as the bounds it becomes.
TEST(StorableBound, ComparisonsBecomeBoundsTheFieldHolds) {
  // When second is condop::always, secondValue and join are placeholders that are not compared
  // unless a second bound turns up unexpectedly.
  struct boundCase {
    condop op;
    double value;
    int decimals;
    // Expected: the first bound, and the second with its join (none: condop::always).
    condop first;
    double firstValue;
    condop second;
    double secondValue;
    conditem join;
  };
  const condop none = condop::always;
  // Upper bounds are rounded down and lower bounds up, and the new operator takes in the bound
  // itself. For negative numbers down means away from zero, so < -7.25 becomes <= -8. With 2
  // decimals 2.345 is 234.5 hundredths, which gives >= 2.35 or <= 2.34. = 2.5 turns into >= 3 AND
  // <= 2, which no number meets, and <> 2.5 into <= 2 OR >= 3, which every whole number meets.
  const boundCase cases[] = {
      {condop::greater, 2.5, 0, condop::greaterEqual, 3, none, 0, conditem::andJoin},
      {condop::greaterEqual, 2.5, 0, condop::greaterEqual, 3, none, 0, conditem::andJoin},
      {condop::less, 2.5, 0, condop::lessEqual, 2, none, 0, conditem::andJoin},
      {condop::lessEqual, 2.5, 0, condop::lessEqual, 2, none, 0, conditem::andJoin},
      {condop::equal, 2.5, 0, condop::greaterEqual, 3, condop::lessEqual, 2, conditem::andJoin},
      {condop::notEqual, 2.5, 0, condop::lessEqual, 2, condop::greaterEqual, 3, conditem::orJoin},
      {condop::greater, -0.5, 0, condop::greaterEqual, 0, none, 0, conditem::andJoin},
      {condop::less, -7.25, 0, condop::lessEqual, -8, none, 0, conditem::andJoin},
      {condop::greater, 2.345, 2, condop::greaterEqual, 2.35, none, 0, conditem::andJoin},
      {condop::lessEqual, 2.345, 2, condop::lessEqual, 2.34, none, 0, conditem::andJoin},
      {condop::greater, 2.25, 1, condop::greaterEqual, 2.3, none, 0, conditem::andJoin},
      // Near the ends of an integer field's range a fraction still counts.
      {condop::lessEqual, 2147483646.999, 0, condop::lessEqual, 2147483646, none, 0, conditem::andJoin},
      {condop::greater, 2147483646.5, 0, condop::greaterEqual, 2147483647, none, 0, conditem::andJoin},
      {condop::equal, 2147483646.999, 0, condop::greaterEqual, 2147483647, condop::lessEqual, 2147483646,
       conditem::andJoin},
      {condop::less, -2147483647.5, 0, condop::lessEqual, -2147483648, none, 0, conditem::andJoin},
      {condop::greater, 21474836.465, 2, condop::greaterEqual, 21474836.47, none, 0, conditem::andJoin},
  };
  for (const boundCase& c : cases) {
    // No range is passed, so the decimal places alone count here, and < -2147483647.5 reaches
    // -2147483648 by rounding.
    const std::optional<storableComparison> form = storableForm(c.op, c.value, c.decimals);
    // The lines below read through form, so a missing result has to end the test; the cases after
    // it are not run then.
    ASSERT_TRUE(form.has_value()) << c.value;
    EXPECT_EQ(form->first.op, c.first) << c.value;
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, enough for a bound like 2.35 that comes
    // out of a division. Near 2147483647 that is about a millionth, so a bound off by one is still
    // caught.
    EXPECT_DOUBLE_EQ(form->first.value, c.firstValue) << c.value;
    EXPECT_EQ(form->second.has_value(), c.second != none) << c.value;
    if (form->second.has_value()) {
      EXPECT_EQ(form->second->op, c.second) << c.value;
      EXPECT_DOUBLE_EQ(form->second->value, c.secondValue) << c.value;
      EXPECT_EQ(form->join, c.join) << c.value;
    }
  }
}

// A value beyond the range of the field's code is compared with the range's end, in
// the direction that keeps the comparison's meaning (every value or none).
TEST(StorableBound, ValuesBeyondTheRangeBecomeItsEnds) {
  struct rangeCase {
    int code;
    condop op;
    double value;
    condop first;
    double firstValue;
  };
  const double top = 2147483647.0;
  const double bottom = -2147483648.0;
  // Above the range <, <= and <> hold for every stored number and become <= top, while >, >= and =
  // hold for none and become > top; below it the same is mirrored at the bottom. >= 2147483647.5
  // belongs here too, since the next whole number, 2147483648, no longer fits. For hundredths the
  // end is 2147483647 / 100 = 21474836.47.
  const rangeCase cases[] = {
      {scInteger, condop::less, 2147483648.0, condop::lessEqual, top},
      {scInteger, condop::lessEqual, 1e10, condop::lessEqual, top},
      {scInteger, condop::notEqual, 2147483648.0, condop::lessEqual, top},
      {scInteger, condop::greater, 2147483648.0, condop::greater, top},
      {scInteger, condop::greaterEqual, 2147483647.5, condop::greater, top},
      {scInteger, condop::equal, 2147483648.0, condop::greater, top},
      {scInteger, condop::greater, -2147483649.0, condop::greaterEqual, bottom},
      {scInteger, condop::notEqual, -1e10, condop::greaterEqual, bottom},
      {scInteger, condop::less, -2147483649.0, condop::less, bottom},
      {scInteger, condop::equal, -2147483648.5, condop::less, bottom},
      {scByte, condop::greater, 300, condop::greater, 255},
      {scByte, condop::greaterEqual, -1, condop::greaterEqual, 0},
      {scShortInteger, condop::less, 40000, condop::lessEqual, 32767},
      {scHundredths, condop::lessEqual, 3e7, condop::lessEqual, 21474836.47},
  };
  for (const rangeCase& c : cases) {
    const std::optional<int> places = storedDecimals(c.code);
    ASSERT_TRUE(places.has_value()) << c.code;
    const std::optional<storableComparison> form = storableForm(c.op, c.value, *places, storedRange(c.code));
    ASSERT_TRUE(form.has_value()) << c.value;
    EXPECT_EQ(form->first.op, c.first) << c.value;
    EXPECT_DOUBLE_EQ(form->first.value, c.firstValue) << c.value;
    // Rounding alone would turn = -2147483648.5 into two bounds, >= -2147483648 and <=
    // -2147483649, the second of them out of range. With the range given a single bound has to
    // come out.
    EXPECT_FALSE(form->second.has_value()) << c.value;
  }
  // The ends themselves fit; codes without a range (doubles, texts) have none.
  EXPECT_FALSE(storableForm(condop::less, top, 0, storedRange(scInteger)).has_value());
  // -2147483648 is itself a value of the field, so > bottom leaves out that one number and must
  // not turn into >= bottom.
  EXPECT_FALSE(storableForm(condop::greater, bottom, 0, storedRange(scInteger)).has_value());
  EXPECT_FALSE(storedRange(scDouble).has_value());
  EXPECT_FALSE(storedRange(scText).has_value());
}

// Values the field holds, and comparisons that are no ordering, stay as written.
TEST(StorableBound, FittingValuesStayAsWritten) {
  EXPECT_FALSE(storableForm(condop::greater, 3, 0).has_value());
  EXPECT_FALSE(storableForm(condop::equal, -12, 0).has_value());
  // 2.3 has no exact double, yet it is a storable number with one decimal place, so a tiny binary
  // remainder must not count as a further decimal.
  EXPECT_FALSE(storableForm(condop::greater, 2.3, 1).has_value());
  EXPECT_FALSE(storableForm(condop::equal, 0.29, 2).has_value());  // 28.999... hundredths
  EXPECT_FALSE(storableForm(condop::less, 600.01, 2).has_value());
  EXPECT_FALSE(storableForm(condop::lessEqual, 21474836.47, 2).has_value());
  EXPECT_FALSE(storableForm(condop::greater, -21474836.47, 2).has_value());
  EXPECT_FALSE(storableForm(condop::equal, 2147483647.0, 0).has_value());
  // Scaled by 1000 this is 123456789123, more than 32 bits hold. Without a range that is no
  // obstacle, so the value has to count as fitting.
  EXPECT_FALSE(storableForm(condop::equal, 123456789.123, 3).has_value());
  EXPECT_FALSE(storableForm(condop::like, 2.5, 0).has_value());
  // A NaN has no storable number next to it above or below, so there is no bound to give.
  EXPECT_FALSE(storableForm(condop::greater, std::nan(""), 0).has_value());
}

}  // namespace
