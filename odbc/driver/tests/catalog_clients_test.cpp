// The catalog functions inside real clients: unixODBC's isql ("help" and "help
// CLASS") and Debian's Python with pyodbc (tables, columns, statistics, getTypeInfo),
// each in a private ODBC configuration with the sanitizer runtime preloaded.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// Runs isql and Python with pyodbc as separate processes against the driver and compares what they
// print with the known contents of the sample files. The fixture writes a private configuration
// with two data sources, "school" and "login", before each test. The isql tests feed it a command
// file and search its squeezed output for single rows, while the pyodbc test compares the whole
// output.
class CatalogClients : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.write(drivertest::dataSource("school", sampleFiles::get().school()) + "\n" +
                  drivertest::dataSource("login", sampleFiles::get().withLogin()));
  }
  std::string env() const { return config_.env(); }
  std::string python(const std::string& script) const { return config_.python(script); }

  drivertest::clientConfig config_{"velun-odbc-catalog-clients-"};
};

// isql pads every cell to the column's display size: runs of blanks become one.
std::string squeezed(const std::string& text) {
  // Only blanks are joined; line ends stay, so a search text may span two lines. "| FACH    |"
  // becomes "| FACH |", and an empty cell of any width becomes "| |".
  std::string out;
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

TEST_F(CatalogClients, IsqlHelpListsTheClassesAndTheirColumns) {
  drivertest::writeFile(config_.folder() + "/help.sql", "help\nhelp FAECHER\nquit\n");
  // `timeout` ends a client that hangs after 60 seconds with a non-zero status, which the next
  // check reports.
  auto r = runCommand(env() + "timeout 60 isql -v -3 school < " + config_.folder() + "/help.sql");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string out = squeezed(r.output);
  for (const char* table : {"FAECHER", "KLASSEN", "NOTEN", "SCHUELER"}) {
    EXPECT_NE(out.find(std::string("| | VELUN | ") + table + " | TABLE | |"), std::string::npos) << table << out;
  }
  EXPECT_NE(out.find("SQLRowCount returns 4\n4 rows fetched"), std::string::npos) << out;
  // The cells follow the column order of SQLColumns. FACH is text, so it has an octet length (8)
  // but no decimal digits or radix; STUNDEN below is an integer and has 0 and 10 there, but no
  // octet length.
  EXPECT_NE(out.find("| | VELUN | FAECHER | FACH | 12 | VARCHAR | 8 | 8 | | | 2 | | | 12 | | 8 | 1 | NO |"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("| | VELUN | FAECHER | STUNDEN | 4 | INTEGER | 10 | 4 | 0 | 10 | 2 | | | 4 | | | 3 | YES |"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SQLRowCount returns 3\n3 rows fetched"), std::string::npos) << out;
  EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
}

TEST_F(CatalogClients, IsqlHelpLeavesOutTheLoginTable) {
  drivertest::writeFile(config_.folder() + "/help.sql", "help\nhelp ODBCUSERS\nquit\n");
  auto r = runCommand(env() + "timeout 60 isql -v -3 login ANNE secret < " + config_.folder() + "/help.sql");
  EXPECT_EQ(r.status, 0) << r.output;
  // The data file holds only the login table: neither call has a row.
  const std::string out = squeezed(r.output);
  EXPECT_EQ(out.find("| ODBCUSERS |"), std::string::npos) << out;
  EXPECT_EQ(out.find("ODBCPASSWORD"), std::string::npos) << out;
  // The prompt right after the count ties the text to a finished command with no rows.
  const std::string none = "SQLRowCount returns 0\nSQL> ";
  const std::size_t first = out.find(none);
  ASSERT_NE(first, std::string::npos) << out;
  // Searching again from one character past the first match demands a second empty result, so both
  // `help` and `help ODBCUSERS` must have come back without rows.
  EXPECT_NE(out.find(none, first + 1), std::string::npos) << out;
  EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
}

TEST_F(CatalogClients, PyodbcReadsTablesColumnsStatisticsAndTypes) {
  // Each print gives one line of the expected output. BYSCHUELER covers two columns and so gives
  // two rows, numbered 1 and 2; with unique=True only BYNR is left. The refused SQL_DECIMAL prints
  // just the SQLSTATE, so the wording of the error is not part of the check.
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=school')\n"
      "cur = c.cursor()\n"
      "print([tuple(r) for r in cur.tables()])\n"
      "print([(r.table_name, r.column_name, r.data_type, r.type_name, r.column_size, r.ordinal_position,\n"
      "        r.is_nullable) for r in cur.columns(table='KLASSEN')])\n"
      "print([(r.non_unique, r.index_name, r.ordinal_position, r.column_name)\n"
      "       for r in cur.statistics('NOTEN')])\n"
      "print([(r.non_unique, r.index_name) for r in cur.statistics('NOTEN', unique=True)])\n"
      "types = cur.getTypeInfo().fetchall()\n"
      "print(len(types), [t.data_type for t in types])\n"
      "print([tuple(t) for t in cur.getTypeInfo(pyodbc.SQL_DOUBLE)])\n"
      "try:\n"
      "    cur.getTypeInfo(pyodbc.SQL_DECIMAL)\n"
      "except pyodbc.Error as e:\n"
      "    print(e.args[0])\n"
      "c.close()\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  // The comparison takes in everything the command printed, so an extra line or a different row
  // order fails as well.
  EXPECT_EQ(r.output,
            "[(None, 'VELUN', 'FAECHER', 'TABLE', None), (None, 'VELUN', 'KLASSEN', 'TABLE', None), "
            "(None, 'VELUN', 'NOTEN', 'TABLE', None), (None, 'VELUN', 'SCHUELER', 'TABLE', None)]\n"
            "[('KLASSEN', 'KLASSE', 12, 'VARCHAR', 4, 1, 'NO'), ('KLASSEN', 'STUFE', 4, 'INTEGER', 10, 2, 'YES'), "
            "('KLASSEN', 'LEHRER', 12, 'VARCHAR', 40, 3, 'YES'), ('KLASSEN', 'RAUM', 12, 'VARCHAR', 8, 4, 'YES')]\n"
            "[(0, 'BYNR', 1, 'NR'), (1, 'BYSCHUELER', 1, 'SCHUELER'), (1, 'BYSCHUELER', 2, 'FACH')]\n"
            "[(0, 'BYNR')]\n"
            "14 [-7, -6, -4, -3, -2, -1, 1, 4, 5, 8, 12, 91, 92, 93]\n"
            "[('REAL', 8, 15, None, None, None, 2, 0, 3, 0, 0, 0, None, None, None, 8, 0, 2, None)]\n"
            "HYC00\n");
}

}  // namespace
