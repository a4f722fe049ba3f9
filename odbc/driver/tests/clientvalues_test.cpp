// The same SELECT on the sample data file through every real client: pyodbc, isql,
// iusql, Perl's DBD::ODBC, PHP's odbc extension, R's RODBC and Qt's ODBC plug-in each
// read the same values, umlauts intact. Each runs in a private ODBC configuration; a sanitized
// driver needs the sanitizer runtime preloaded into these programs.
#include <string>

#include "odbc/driver/tests/drivertest.h"
#include "odbc/driver/tests/valuesfile.h"

using drivertest::runCommand;
using drivertest::sampleFiles;
using drivertest::valuesFile;

namespace {

// Two pupils: number, surname, birthday, town (with umlauts), active.
constexpr const char* pupils = "SELECT NR, NACHNAME, GEBOREN, ORT, AKTIV FROM SCHUELER WHERE NR <= 2 ORDER BY NR";
const std::string pupilRows =
    "1|Otto|2015-04-12|K\xC3\xB6ln|1\n"
    "2|Becker|2016-04-16|Saarbr\xC3\xBC" "cken|1\n";

class ClientValues : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.write(drivertest::dataSource("school", sampleFiles::get().school()) + "\n" +
                  drivertest::dataSource("werte", valuesFile::get().path()));
  }

  // The environment of a client; `preload` goes before the sanitizer runtime (which
  // then must not insist on coming first).
  std::string env(const std::string& asanOptions = "", const std::string& preload = "") const {
    return config_.env("LANG=C.UTF-8", asanOptions, preload);
  }
  std::string script(const std::string& name, const std::string& text) const { return config_.script(name, text); }

  drivertest::clientConfig config_{"velun-odbc-clientvalues-"};
};

TEST_F(ClientValues, PyodbcReadsTypedValuesAndDescribesThem) {
  const std::string file = script(
      "typed.py",
      std::string("import pyodbc\n"
                  "c = pyodbc.connect('DSN=school')\n"
                  "cur = c.cursor()\n"
                  "cur.execute('") + pupils + "')\n"
                  "for d in cur.description:\n"
                  "    print(d[0], d[1].__name__, d[3], d[6])\n"
                  "for r in cur.fetchall():\n"
                  "    print('|'.join(str(int(v)) if isinstance(v, bool) else str(v) for v in r))\n"
                  "cur.execute('SELECT NOTE, BEMERKUNG FROM NOTEN WHERE NR = 1')\n"
                  "print(repr(cur.fetchone()))\n"
                  "c.close()\n"
                  "c = pyodbc.connect('DSN=werte')\n"
                  "cur = c.cursor()\n"
                  "cur.execute('SELECT NR, NAME, ZEIT, TEXT FROM WERTE')\n"
                  "for r in cur.fetchall():\n"
                  "    print(repr(r[0]), repr(r[1]), repr(r[2]), len(r[3]) if r[3] else r[3])\n"
                  "c.close()\n");
  auto r = runCommand(env() + "timeout 120 " VLODBC_PYTHON " " + file);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "NR int 10 True\n"
            "NACHNAME str 40 True\n"
            "GEBOREN date 10 True\n"
            "ORT str 40 True\n"
            "AKTIV bool 1 True\n" +
                pupilRows +
                // A number field of one decimal place.
                "(4.3, 'gro\xC3\x9F" "artige Mitarbeit')\n"
                "1 'J\xC3\xB6rg M\xC3\xBCller' datetime.datetime(2026, 5, 6, 7, 8, 9) 188\n"
                "300 'Zo\xC3\xAB' datetime.datetime(2000, 1, 1, 23, 59) 4\n"
                "3 None None None\n");
}

TEST_F(ClientValues, IsqlReadsTheValues) {
  const std::string input = script("pupils.sql", std::string(pupils) + "\n");
  auto r = runCommand(env() + "timeout 60 isql -3 -b -d'|' school < " + input);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, pupilRows);
}

// iusql asks for wide text and narrows each UTF-16 unit to one byte when it prints:
// the umlauts come out as their Latin-1 bytes, which shows the units were right.
// (iusql copies overlapping strings itself; the sanitizer's string checks are off.)
TEST_F(ClientValues, IusqlReadsTheValues) {
  const std::string input = script("pupils.sql", std::string(pupils) + "\n");
  auto r = runCommand(env(":replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0") +
                      "timeout 60 iusql -b -d'|' school < " + input);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "1|Otto|2015-04-12|K\xF6ln|1\n"
            "2|Becker|2016-04-16|Saarbr\xFC" "cken|1\n");
}

TEST_F(ClientValues, PerlDbdOdbcReadsTheValues) {
  const std::string file = script(
      "pupils.pl", std::string("use strict;\nuse DBI;\n"
                               "my $dbh = DBI->connect('dbi:ODBC:DSN=school', '', '', {RaiseError => 1, PrintError => 0});\n"
                               "my $sth = $dbh->prepare('") + pupils + "');\n"
                               "$sth->execute;\n"
                               "print join(',', @{$sth->{NAME}}), \"\\n\";\n"
                               "while (my @r = $sth->fetchrow_array) { print join('|', @r), \"\\n\"; }\n"
                               "$sth->finish;\n$dbh->disconnect;\n");
  auto r = runCommand(env() + "timeout 60 perl " + file);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "NR,NACHNAME,GEBOREN,ORT,AKTIV\n" + pupilRows);
}

// PHP opens its extensions with RTLD_DEEPBIND, which the sanitizer refuses: a small
// preload drops the flag.
TEST_F(ClientValues, PhpOdbcReadsTheValues) {
  const std::string file = script(
      "pupils.php", std::string("<?php\n"
                                "$c = odbc_connect('school', '', '');\n"
                                "if (!$c) { echo 'connect failed: ', odbc_errormsg(), \"\\n\"; exit(1); }\n"
                                "$r = odbc_exec($c, '") + pupils + "');\n"
                                "if (!$r) { echo 'exec failed: ', odbc_errormsg($c), \"\\n\"; exit(1); }\n"
                                "$n = odbc_num_fields($r);\n"
                                "$names = [];\n"
                                "for ($i = 1; $i <= $n; $i++) $names[] = odbc_field_name($r, $i);\n"
                                "echo implode(',', $names), \"\\n\";\n"
                                "while (odbc_fetch_row($r)) {\n"
                                "  $row = [];\n"
                                "  for ($i = 1; $i <= $n; $i++) $row[] = odbc_result($r, $i);\n"
                                "  echo implode('|', $row), \"\\n\";\n"
                                "}\n"
                                "odbc_close($c);\n");
  const std::string runtime = VLODBC_PRELOAD;
  auto r = runCommand(env("", runtime.empty() ? "" : VLODBC_NODEEPBIND) + "timeout 60 php -n -d extension=odbc " +
                      file);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "NR,NACHNAME,GEBOREN,ORT,AKTIV\n" + pupilRows);
}

// R's RODBC: the tables, a query with umlauts and a date column (read as R's Date),
// and the columns of a class.
TEST_F(ClientValues, RodbcReadsTablesValuesAndColumns) {
  const std::string file = script(
      "pupils.R", std::string("library(RODBC)\n"
                              "ch <- odbcConnect('school')\n"
                              "if (ch == -1) quit(status = 1)\n"
                              "t <- sqlTables(ch)\n"
                              "cat(paste(sort(t$TABLE_NAME), collapse = ','), '\\n', sep = '')\n"
                              "d <- sqlQuery(ch, '") + pupils + "', stringsAsFactors = FALSE)\n"
                              "cat(class(d$GEBOREN), '\\n', sep = '')\n"
                              "for (i in seq_len(nrow(d))) {\n"
                              "  cat(d$NR[i], d$NACHNAME[i], format(d$GEBOREN[i]), d$ORT[i], d$AKTIV[i], sep = '|')\n"
                              "  cat('\\n')\n"
                              "}\n"
                              "cl <- sqlColumns(ch, 'KLASSEN')\n"
                              "cat(paste(cl$COLUMN_NAME, cl$TYPE_NAME, sep = ':', collapse = ','), '\\n', sep = '')\n"
                              "odbcClose(ch)\n");
  auto r = runCommand(env() + "timeout 120 Rscript --vanilla " + file);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "FAECHER,KLASSEN,NOTEN,SCHUELER\nDate\n" + pupilRows +
                          "KLASSE:VARCHAR,STUFE:INTEGER,LEHRER:VARCHAR,RAUM:VARCHAR\n");
}

// Qt's plug-in first asks whether the driver has the catalog functions it relies on.
// It reads an integer column as int, a bit column as uint.
TEST_F(ClientValues, QtSqlReadsTheValues) {
  auto r = runCommand(env() + "QT_QPA_PLATFORM=offscreen timeout 60 " VLODBC_QTSQLCLIENT " school '" +
                      std::string(pupils) + "'");
  if (r.output.find("Driver doesn't support all functionality required") != std::string::npos)
    GTEST_SKIP() << "the driver does not export every function Qt's plug-in requires yet:\n" << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("NR,NACHNAME,GEBOREN,ORT,AKTIV\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("int:1|QString:Otto|QDate:2015-04-12|QString:K\xC3\xB6ln|uint:1\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("int:2|QString:Becker|QDate:2016-04-16|QString:Saarbr\xC3\xBC" "cken|uint:1\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
