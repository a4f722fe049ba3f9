// Parameters from a real client: Debian's Python with pyodbc (text as SQL_C_WCHAR,
// numbers, dates, booleans and None) against the driver in a private ODBC
// configuration, over a small data file with umlauts, apostrophes and empty fields.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

class ParamsClients : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = config_.folder();
    drivertest::writeFile(dir + "/people.txt",
                          "class LEUTE\n"
                          "  field NR integer required\n"
                          "  field NAME character 40\n"
                          "  field ORT character 40\n"
                          "  field PUNKTE number\n"
                          "  field GEBOREN date\n"
                          "  field AKTIV boolean\n"
                          "  index BYNR unique NR\n"
                          "  index BYNAME NAME\n"
                          "  rows people.tsv\n");
    // Windows ANSI in the data file (mkdatafile reads UTF-8 text).
    drivertest::writeFile(dir + "/people.tsv",
                          "1\tO'Brien\tK\xC3\xB6ln\t1.5\t2010-01-02\ttrue\n"
                          "2\tM\xC3\xBCller\tD\xC3\xBCsseldorf\t2\t2011-03-04\tfalse\n"
                          "3\tD'Angelo\tK\xC3\xB6ln\t3.25\t2012-05-06\ttrue\n"
                          "4\tZo\xC3\xAB\t\t4\t2013-07-08\ttrue\n"
                          "5\t\tBonn\t\t2014-09-10\tfalse\n"
                          "6\tMayer\tM\xC3\xBCnchen\t6\t2010-01-02\ttrue\n");
    const auto made = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + dir + "/people.df1 " + dir +
                                 "/people.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    config_.write(drivertest::dataSource("people", dir + "/people.df1"));
  }

  // The environment every client runs in: nothing of the caller's.
  std::string env() const { return config_.env() + "timeout 120 "; }
  std::string python(const std::string& script) const { return config_.python(script); }

  drivertest::clientConfig config_{"velun-odbc-params-"};
};

// The start of each pyodbc script: run(statement, parameters...) prints the sorted
// NR of the rows, or the SQLSTATE and the driver's message.
const std::string pyodbcRunner =
      "import datetime, pyodbc\n"
      "c = pyodbc.connect('DSN=people')\n"
      "cur = c.cursor()\n"
      "def run(sql, *params):\n"
      "    try:\n"
      "        rows = cur.execute(sql, *params).fetchall()\n"
      "        print(sorted(r[0] for r in rows))\n"
      "    except pyodbc.Error as e:\n"
      "        if '] ' in e.args[-1]:\n"
      "            print(e.args[0], e.args[1].split('] ', 1)[1].split(' (')[0])\n"
      "        else:\n"
      "            print(e.args[0])\n";

// Each statement with its parameters, and the NR of the rows it returns.
TEST_F(ParamsClients, PyodbcBindsMarkersInTextOrder) {
  const std::string script =
      pyodbcRunner +
      "run('SELECT NR FROM LEUTE WHERE NR BETWEEN ? AND ?', 2, 4)\n"
      "run('SELECT NR FROM LEUTE WHERE NR = ?', 3)\n"
      "run('SELECT NR FROM LEUTE WHERE NR = ?', 5)\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ?', \"O'Brien\")\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ?', 'M\\u00fcller')\n"
      "run('SELECT NR FROM LEUTE WHERE ORT = ?', 'K\\u00f6ln')\n"
      // The grammar takes no markers in a LIKE pattern or an IN list.
      "run('SELECT NR FROM LEUTE WHERE NAME LIKE ?', \"D'%\")\n"
      "run('SELECT NR FROM LEUTE WHERE NR IN (?, ?)', 6, 1)\n"
      "run('SELECT NR FROM LEUTE WHERE NR = ? OR NR = ?', 6, 1)\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ? OR NAME = ?', 'Zo\\u00eb', \"D'Angelo\")\n"
      "run('SELECT NR FROM LEUTE WHERE NR > ? AND ORT = ? AND PUNKTE < ?', 1, 'K\\u00f6ln', 5)\n"
      "run('SELECT NR FROM LEUTE WHERE ? < NR AND NR < ?', 2, 5)\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ? OR ORT = ?', 'Mayer', 'Bonn')\n"
      "run('SELECT NR FROM LEUTE WHERE PUNKTE > ?', 3.0)\n"
      "run('SELECT NR FROM LEUTE WHERE GEBOREN = ?', datetime.date(2010, 1, 2))\n"
      "run('SELECT NR FROM LEUTE WHERE AKTIV = ?', False)\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ?', 'x' * 300)\n"
      // A NULL parameter meets nothing, not even an empty field, the one IS NULL finds.
      "run('SELECT NR FROM LEUTE WHERE ORT = ?', None)\n"
      "run('SELECT NR FROM LEUTE WHERE ORT IS NULL')\n"
      "run('SELECT NR FROM LEUTE WHERE NR = ? OR ORT = ?', None, 'Bonn')\n"
      // The parameters' number must match the markers'.
      "run('SELECT NR FROM LEUTE WHERE NR = ? AND NAME = ?', 1)\n"
      "c.close()\n";
  const auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "[2, 3, 4]\n"
            "[3]\n"
            "[5]\n"
            "[1]\n"
            "[2]\n"
            "[1, 3]\n"
            "42000 Syntax error in SQL statement\n"
            "42000 Syntax error in SQL statement\n"
            "[1, 6]\n"
            "[3, 4]\n"
            "[3]\n"
            "[3, 4]\n"
            "[5, 6]\n"
            "[3, 4, 6]\n"
            "[1, 6]\n"
            "[2, 5]\n"
            "[]\n"
            "[]\n"
            "[4]\n"
            "[5]\n"
            "The SQL contains 2 parameter markers, but 1 parameters were supplied\n");
}

// pyodbc binds a Decimal as SQL_NUMERIC (or SQL_DECIMAL) and an integer beyond 32 bits
// as SQL_BIGINT: both become the engine's number; what a number cannot hold exactly
// is "22003". With SQLDescribeParam there, pyodbc describes each marker first and
// binds None by the type it is told.
TEST_F(ParamsClients, PyodbcDecimalsAndBigIntegers) {
  const std::string script =
      pyodbcRunner +
      "from decimal import Decimal\n"
      "run('SELECT NR FROM LEUTE WHERE PUNKTE BETWEEN ? AND ?', Decimal('1.5'), Decimal('4.3'))\n"
      "run('SELECT NR FROM LEUTE WHERE PUNKTE = ?', Decimal('3.25'))\n"
      "run('SELECT NR FROM LEUTE WHERE PUNKTE > ?', Decimal('2.5'))\n"
      "run('SELECT NR FROM LEUTE WHERE NR < ?', 2**31)\n"
      "run('SELECT NR FROM LEUTE WHERE NR > ?', -2**40)\n"
      "run('SELECT NR FROM LEUTE WHERE NR BETWEEN ? AND ?', -2**40, 2**31)\n"
      "run('SELECT NR FROM LEUTE WHERE NR < ?', 2**60)\n"
      "run('SELECT NR FROM LEUTE WHERE PUNKTE < ?', Decimal('1E+400'))\n"
      // Every kind of value once more, each marker described first (NULL meets nothing).
      "run('SELECT NR FROM LEUTE WHERE ORT = ? OR NR = ?', None, None)\n"
      "run('SELECT NR FROM LEUTE WHERE NAME = ? AND NR = ? AND PUNKTE = ? AND GEBOREN = ?', "
      "'M\\u00fcller', 2, 2.0, datetime.date(2011, 3, 4))\n"
      "c.close()\n";
  const auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "[1, 2, 3, 4]\n"
            "[3]\n"
            "[3, 4, 6]\n"
            "[1, 2, 3, 4, 5, 6]\n"
            "[1, 2, 3, 4, 5, 6]\n"
            "[1, 2, 3, 4, 5, 6]\n"
            "22003 Numeric value out of range\n"
            "22003 Numeric value out of range\n"
            "[]\n"
            "[2]\n");
}

// PHP's odbc_prepare describes every marker (SQLDescribeParam); odbc_execute then
// binds text, integers and dates by the types it was told.
TEST_F(ParamsClients, PhpPreparesAndExecutesWithParameters) {
  const std::string file = config_.script(
      "params.php",
      "<?php\n"
      "$c = odbc_connect('people', '', '');\n"
      "if (!$c) { echo 'connect failed: ', odbc_errormsg(), \"\\n\"; exit(1); }\n"
      "function run($c, $sql, $params) {\n"
      "  $s = odbc_prepare($c, $sql);\n"
      "  if (!$s) { echo 'prepare failed: ', odbc_error($c), ' ', odbc_errormsg($c), \"\\n\"; return; }\n"
      "  if (!odbc_execute($s, $params)) { echo 'execute failed: ', odbc_error($c), \"\\n\"; return; }\n"
      "  $nrs = [];\n"
      "  while (odbc_fetch_row($s)) $nrs[] = odbc_result($s, 1);\n"
      "  sort($nrs);\n"
      "  echo implode(',', $nrs), \"\\n\";\n"
      "}\n"
      "run($c, 'SELECT NR FROM LEUTE WHERE ORT = ?', ['K\xC3\xB6ln']);\n"
      "run($c, 'SELECT NR FROM LEUTE WHERE NAME = ?', [\"O'Brien\"]);\n"
      "run($c, 'SELECT NR FROM LEUTE WHERE NR > ? AND NR < ?', [2, 5]);\n"
      "run($c, 'SELECT NR FROM LEUTE WHERE GEBOREN = ?', ['2010-01-02']);\n"
      "run($c, 'SELECT NR FROM LEUTE WHERE GEBOREN > ? AND ORT = ?', ['2011-01-01', 'K\xC3\xB6ln']);\n"
      "odbc_close($c);\n");
  const std::string runtime = VLODBC_PRELOAD;
  const auto r = runCommand(config_.env("LANG=C.UTF-8", "", runtime.empty() ? "" : VLODBC_NODEEPBIND) +
                            "timeout 60 php -n -d extension=odbc " + file);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1,3\n1\n3,4\n1,6\n3\n");
}

// A C program through unixODBC: bound values, data at execution in pieces, the
// refusals and SQLParamOptions.
TEST_F(ParamsClients, CClientPutsDataAtExecution) {
  const auto r = runCommand(env() + VLODBC_DATAATEXEC_CLIENT " people");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
}

}  // namespace
