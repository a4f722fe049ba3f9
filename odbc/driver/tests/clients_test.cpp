// The driver library inside real clients: unixODBC's odbcinst and isql, and Debian's
// Python with pyodbc, each in a private ODBC configuration (ODBCSYSINI and ODBCINI in
// a scratch folder). A sanitized driver needs the sanitizer runtime preloaded into
// these programs, which were built without it.
#include <unistd.h>

#include <iterator>
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// Runs installed ODBC programs as shell commands and judges the driver by their exit status and
// printed text. Each test starts with a configuration of two data sources, one on the sample file
// and one on a missing file, and then composes a command from it. The isql tests put the
// environment before the program and feed statements through standard input. The pyodbc tests hand
// over a whole Python script and run the command that comes back.
class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing here creates missing.df1, so a connection to "broken" has to fail. The tests use
    // both names literally, as isql arguments and in DSN=.
    config_.write(drivertest::dataSource("school", sampleFiles::get().school()) + "\n" +
                  drivertest::dataSource("broken", config_.folder() + "/missing.df1"));
  }
  // The environment every client runs in: nothing of the caller's; the scratch folder
  // is its home.
  std::string env() const { return config_.env(); }
  std::string python(const std::string& script) const { return config_.python(script); }

  // GoogleTest builds a new fixture for each test, so every test writes its own configuration.
  drivertest::clientConfig config_{"velun-odbc-clients-"};
};

TEST_F(Clients, OdbcinstListsTheDriver) {
  auto r = runCommand(env() + "odbcinst -q -d");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[Velun]"), std::string::npos) << r.output;
}

TEST_F(Clients, IsqlConnectsAndQuits) {
  // The environment stands after the pipe so that it applies to isql and not to echo. The piped
  // "quit" ends the prompt, and timeout turns a hang into a non-zero status.
  auto r = runCommand("echo quit | " + env() + "timeout 60 isql -v school");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Connected!"), std::string::npos) << r.output;
}

TEST_F(Clients, IsqlReportsABadDataFilePath) {
  auto r = runCommand("echo quit | " + env() + "timeout 60 isql -v broken");
  // A client stopped by timeout would also exit non-zero, so the state and the message below are
  // what prove a refusal.
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[08001]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("An internal error occurred which prevented a connection from being established"),
            std::string::npos)
      << r.output;
}

TEST_F(Clients, PyodbcConnectsTwiceAndAnswersInformation) {
  // The loop connects twice in one process, so the second round shows that closing the first
  // connection left the driver usable. The connection without a data source names the driver and
  // the file itself. The path goes unescaped into a Python literal, so it must hold no quote,
  // backslash or semicolon.
  const std::string script =
      "import pyodbc\n"
      "for i in range(2):\n"
      "    c = pyodbc.connect('DSN=school')\n"
      "    print('dbms', c.getinfo(pyodbc.SQL_DBMS_NAME))\n"
      "    print('driver', c.getinfo(pyodbc.SQL_DRIVER_NAME))\n"
      "    print('database', c.getinfo(pyodbc.SQL_DATABASE_NAME))\n"
      "    c.close()\n"
      "c = pyodbc.connect('DRIVER={Velun};DataFilePath=" + sampleFiles::get().school() + ";UID=anne;PWD=x')\n"
      "print('dsnless', c.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY))\n"
      "c.close()\n"
      "try:\n"
      "    pyodbc.connect('DSN=broken')\n"
      "except pyodbc.Error as e:\n"
      "    print('refused', e.args[0])\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "dbms VELUN\ndriver libvlodbc32.so\ndatabase " + sampleFiles::get().school() +
                "\ndbms VELUN\ndriver libvlodbc32.so\ndatabase " + sampleFiles::get().school() +
                "\ndsnless True\nrefused 08001\n");
}

// The statements every client may send. Only SELECT is read.
const char* const writingStatements[] = {
    "UPDATE STUDENT SET NAME = 'x'",
    "DELETE FROM STUDENT WHERE ID = 1",
    "INSERT INTO STUDENT (ID, NAME) VALUES (7, 'x')",
    "CREATE TABLE T2 (A INTEGER)",
    "ALTER TABLE STUDENT ADD B INTEGER",
    "DROP TABLE STUDENT",
};

// isql in ODBC 3 mode (-3): with ODBC 2 behaviour the driver manager reports the
// old states (S1000 for HY000).
TEST_F(Clients, IsqlGetsTheReadOnlyAnswerForEveryWritingStatement) {
  std::string input;
  for (const char* s : writingStatements) input += std::string(s) + "\n";
  // The unfinished SELECT must give a syntax error instead of the read-only answer, and it shows
  // that the session still works after the refusals.
  input += "SELECT NAME FROM\nquit\n";
  drivertest::writeFile(config_.folder() + "/input.sql", input);
  auto r = runCommand(env() + "timeout 60 isql -v -3 school < " + config_.folder() + "/input.sql");
  // isql ends with 0 even though every statement failed, so the failures can only be seen in the
  // text.
  EXPECT_EQ(r.status, 0) << r.output;
  std::size_t count = 0;
  const std::string readOnly = "[HY000]The Velun ODBC Driver is read-only";
  for (std::size_t at = r.output.find(readOnly); at != std::string::npos;
       at = r.output.find(readOnly, at + 1))
    ++count;
  // Six writing statements must give exactly six answers; a seventh would mean that the unfinished
  // SELECT was taken for a writing one.
  EXPECT_EQ(count, std::size(writingStatements)) << r.output;
  EXPECT_NE(r.output.find("[42000]Syntax error in SQL statement"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
}

TEST_F(Clients, PyodbcGetsTheReadOnlyAnswerAndCountsMarkers) {
  // Builds a Python list literal. The entries are in double quotes because the SQL contains single
  // ones, so a statement added to the array must hold no double quote or backslash.
  std::string statements = "[";
  for (const char* s : writingStatements) statements += "\"" + std::string(s) + "\", ";
  statements += "\"SELECT NAME FROM\", \"SELECT NAME FROM STUDENT\"]";
  // The two splits cut the message down to its text: from "[42000] Syntax error in SQL statement
  // (...)" the first drops everything through "] " and the second everything from " (". A
  // statement that succeeds prints a "ran" line, which breaks the comparison. The parameter tuples
  // hold one and three values for two markers, so both calls must fail.
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=school')\n"
      "cur = c.cursor()\n"
      "for s in " + statements + ":\n"
      "    try:\n"
      "        cur.execute(s)\n"
      "        print('ran', s)\n"
      "    except pyodbc.Error as e:\n"
      "        print(e.args[0], e.args[1].split('] ', 1)[1].split(' (')[0])\n"
      "for params in [(1,), (1, 2, 3)]:\n"
      "    try:\n"
      "        cur.execute('SELECT NAME FROM STUDENT WHERE ID = ? AND NAME = ?', *params)\n"
      "    except pyodbc.ProgrammingError as e:\n"
      "        print(e.args[0])\n"
      "c.close()\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  std::string expected;
  for (std::size_t i = 0; i < std::size(writingStatements); ++i)
    expected += "HY000 The Velun ODBC Driver is read-only\n";
  // The complete SELECT finds no STUDENT table, yet the writing statements on the same name were
  // answered as read-only and not as an unknown table.
  expected +=
      "42000 Syntax error in SQL statement\n"
      "HY000 Unknown server table name in statement.\n"
      "The SQL contains 2 parameter markers, but 1 parameters were supplied\n"
      "The SQL contains 2 parameter markers, but 3 parameters were supplied\n";
  EXPECT_EQ(r.output, expected);
}

}  // namespace

TEST_F(Clients, IsqlPrintsTheRowsOfASelect) {
  // The failing SELECT comes second, so its error must appear after a complete result in the same
  // session.
  drivertest::writeFile(config_.folder() + "/select.sql",
                        "SELECT FACH, NAME, STUNDEN FROM FAECHER\nSELECT NR FROM NIXDA\nquit\n");
  auto r = runCommand(env() + "timeout 60 isql -v -3 school < " + config_.folder() + "/select.sql");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("| FACH"), std::string::npos) << r.output;
  // The match includes isql's padding, D filled up to eight characters, so a change in the column
  // size reported for FACH breaks it.
  EXPECT_NE(r.output.find("| D       | Deutsch"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("| M       | Mathematik"), std::string::npos) << r.output;
  // The driver gives -1 as the row count of a SELECT; the 14 below is isql's own count of fetched
  // rows.
  EXPECT_NE(r.output.find("SQLRowCount returns -1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("14 rows fetched"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[HY000]Unknown server table name in statement."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
}

TEST_F(Clients, PyodbcReadsRowsAsText) {
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=school')\n"
      "cur = c.cursor()\n"
      "cur.execute('SELECT KLASSE, STUFE, LEHRER, RAUM FROM KLASSEN')\n"
      "print([d[0] for d in cur.description])\n"
      "print(cur.rowcount)\n"
      "rows = cur.fetchall()\n"
      "print(len(rows), list(rows[0]))\n"
      "try:\n"
      "    cur.execute('SELECT NR FROM NIXDA')\n"
      "except pyodbc.Error as e:\n"
      "    print(e.args[0], '(8802)' in e.args[1])\n"
      "c.close()\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  // The 5 without quotes shows that STUFE arrives as an integer while the other columns are text.
  // The bytes C3 A4 are the UTF-8 form of the umlaut.
  EXPECT_EQ(r.output,
            "['KLASSE', 'STUFE', 'LEHRER', 'RAUM']\n-1\n48 ['5a', 5, 'Herr J\xC3\xA4ger', 'R501']\nHY000 True\n");
}

// pyodbc reads a SELECT with a condition and an ordering.
TEST_F(Clients, PyodbcSelectsWithWhereAndOrderBy) {
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=school')\n"
      "cur = c.cursor()\n"
      "cur.execute(\"SELECT FACH, STUNDEN FROM FAECHER WHERE STUNDEN BETWEEN 3 AND 4 AND "
      "FACH NOT IN ('SP') AND NAME LIKE '%e%' ORDER BY 2 DESC, FACH\")\n"
      "for row in cur.fetchall():\n"
      "    print(row[0], row[1])\n"
      "cur.execute(\"SELECT NR FROM SCHUELER WHERE NACHNAME = 'Sommer' OR NR < 2 ORDER BY NR DESC\")\n"
      "print([r[0] for r in cur.fetchall()])\n"
      "c.close()\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  // ORDER BY 2 sorts by STUNDEN, and FACH settles the tie between D and M at 4. In the second list
  // 1 comes in through NR < 2, while 3 can only come through the surname. 1095 stands before 933,
  // which a comparison as text would reverse.
  EXPECT_EQ(r.output,
            "D 4\nM 4\nL 3\n[1095, 1043, 933, 750, 617, 594, 562, 476, 450, 425, 397, 3, 1]\n");
}
