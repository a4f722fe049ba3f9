// Integer and number fields compared with values that have more decimal places than
// the field keeps: the comparison holds as it does for the exact values. Through
// pyodbc (literals and parameters; indexed and plain fields; =, <>, <, <=, >, >=,
// BETWEEN, IN) against brute force over a small data file's own text file, and the
// rewriting of one comparison into bounds the field can hold.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/base/storagecodes.h"
#include "odbc/driver/storablebound.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

// The class ZAHLEN of a small data file: NR (integer, unique index), WERT (integer,
// index), STUFE (integer, no index), BETRAG (number with one decimal place), 240 rows.
class exactFile {
 public:
  static const exactFile& get() {
    static exactFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/zahlen.df1"; }
  std::string rows() const { return dir_.str() + "/zahlen.tsv"; }

 private:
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
    for (int i = 1; i <= 240; ++i) {
      const int tenths = (i * 37) % 90 - 20;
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

TEST(ExactCompare, PyodbcCountsAsBruteForceWithFractionalValues) {
  drivertest::clientConfig config("velun-odbc-exact-");
  config.write(drivertest::dataSource("zahlen", exactFile::get().path()));
  const std::string file = config.folder() + "/exact.py";
  drivertest::writeFile(file, bruteForce);
  const auto r = runCommand(config.env() + "timeout 300 " VLODBC_PYTHON " " + file + " " + exactFile::get().rows());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "checked 366 failed 0\n");
}

// The decimal places of the storage codes that keep numbers exactly to a place.
TEST(StorableBound, DecimalsOfTheStorageCodes) {
  struct codeCase {
    int code;
    std::optional<int> decimals;
  };
  const codeCase cases[] = {
      {scInteger, 0},      {scSequence, 0},      {scByte, 0},      {scShortInteger, 0},
      {scOffsetInteger, 0}, {scHundredths, 2},   {scBCDFirst, 0},  {scBCDFirst + 3, 3},
      {scOffsetInteger + 2, 2}, {scDouble, std::nullopt}, {scText, std::nullopt}, {scDate, std::nullopt},
  };
  for (const codeCase& c : cases) EXPECT_EQ(storedDecimals(c.code), c.decimals) << "code " << c.code;
}

// Each comparison with a value the field cannot hold, as the bounds it becomes.
TEST(StorableBound, ComparisonsBecomeBoundsTheFieldHolds) {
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
  };
  for (const boundCase& c : cases) {
    const std::optional<storableComparison> form = storableForm(c.op, c.value, c.decimals);
    ASSERT_TRUE(form.has_value()) << c.value;
    EXPECT_EQ(form->first.op, c.first) << c.value;
    EXPECT_DOUBLE_EQ(form->first.value, c.firstValue) << c.value;
    EXPECT_EQ(form->second.has_value(), c.second != none) << c.value;
    if (form->second.has_value()) {
      EXPECT_EQ(form->second->op, c.second) << c.value;
      EXPECT_DOUBLE_EQ(form->second->value, c.secondValue) << c.value;
      EXPECT_EQ(form->join, c.join) << c.value;
    }
  }
}

// Values the field holds, and comparisons that are no ordering, stay as written.
TEST(StorableBound, FittingValuesStayAsWritten) {
  EXPECT_FALSE(storableForm(condop::greater, 3, 0).has_value());
  EXPECT_FALSE(storableForm(condop::equal, -12, 0).has_value());
  EXPECT_FALSE(storableForm(condop::greater, 2.3, 1).has_value());
  EXPECT_FALSE(storableForm(condop::equal, 0.29, 2).has_value());  // 28.999... hundredths
  EXPECT_FALSE(storableForm(condop::less, 600.01, 2).has_value());
  EXPECT_FALSE(storableForm(condop::like, 2.5, 0).has_value());
  EXPECT_FALSE(storableForm(condop::greater, std::nan(""), 0).has_value());
}

}  // namespace
