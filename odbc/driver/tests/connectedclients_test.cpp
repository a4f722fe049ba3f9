// CHILD OF and PARENT OF over the sample school file, whose grades (NOTEN) are
// connected to their pupils (SCHUELER), through Debian's Python with pyodbc: every
// answer is compared with the pairs a brute force over both classes finds (a grade
// belongs to the pupil whose NR its SCHUELER field holds, as mkdatafile connected
// them). The narrowed joins let the plan walk the grades by their connection index.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

class ConnectedClients : public ::testing::Test {
 protected:
  void SetUp() override { config_.write(drivertest::dataSource("school", sampleFiles::get().school())); }
  std::string python(const std::string& script) const { return config_.python(script); }

  drivertest::clientConfig config_{"velun-odbc-connected-"};
};

TEST_F(ConnectedClients, ChildOfAndParentOfAnswerAsBruteForce) {
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=school')\n"
      "cur = c.cursor()\n"
      "cur.execute('SELECT NR, SCHUELER FROM NOTEN')\n"
      "grades = [tuple(r) for r in cur.fetchall()]\n"
      "cur.execute('SELECT NR FROM SCHUELER')\n"
      "pupils = [r[0] for r in cur.fetchall()]\n"
      "def brute(keep, connected=True):\n"
      "    return sorted((g, p) for g, of in grades for p in pupils\n"
      "                  if (of == p) == connected and keep(g, p))\n"
      "every = lambda g, p: True\n"
      "cases = [\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE CHILD OF SCHUELER', brute(every)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM SCHUELER, NOTEN WHERE PARENT OF NOTEN', brute(every)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE PARENT OF NOTEN', brute(every)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM SCHUELER, NOTEN WHERE SCHUELER.NR BETWEEN 100 AND 120 '\n"
      "   'AND CHILD OF SCHUELER', brute(lambda g, p: 100 <= p <= 120)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE NOTEN.SCHUELER = SCHUELER.NR '\n"
      "   'AND SCHUELER.NR BETWEEN 100 AND 120 AND CHILD OF SCHUELER', brute(lambda g, p: 100 <= p <= 120)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE PARENT OF NOTEN AND SCHUELER.NR = 7',\n"
      "   brute(lambda g, p: p == 7)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE NOTEN.NR <= 30 AND CHILD OF SCHUELER',\n"
      "   brute(lambda g, p: g <= 30)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM NOTEN, SCHUELER WHERE NOTEN.NR <= 30 AND SCHUELER.NR <= 40 '\n"
      "   'AND NOT CHILD OF SCHUELER', brute(lambda g, p: g <= 30 and p <= 40, False)),\n"
      "  ('SELECT NOTEN.NR, SCHUELER.NR FROM SCHUELER, NOTEN WHERE NOTEN.NR <= 30 AND SCHUELER.NR <= 40 '\n"
      "   'AND NOT PARENT OF NOTEN', brute(lambda g, p: g <= 30 and p <= 40, False)),\n"
      "]\n"
      "for sql, want in cases:\n"
      "    cur.execute(sql)\n"
      "    got = sorted(tuple(r) for r in cur.fetchall())\n"
      "    print(len(got), got == want)\n"
      "cur.execute('SELECT DISTINCT SCHUELER.NR FROM SCHUELER, NOTEN WHERE PARENT OF NOTEN')\n"
      "got = sorted(r[0] for r in cur.fetchall())\n"
      "print(len(got), got == sorted(set(p for g, p in brute(every))))\n"
      "try:\n"
      "    cur.execute('SELECT SCHUELER.NR FROM SCHUELER, NOTEN WHERE CHILD OF NOTEN')\n"
      "    print('no error')\n"
      "except pyodbc.Error as e:\n"
      "    print(e.args[0], '8807' in str(e))\n"
      "c.close()\n";
  auto r = runCommand(python(script));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "6000 True\n6000 True\n6000 True\n94 True\n94 True\n4 True\n30 True\n1199 True\n1199 True\n"
            "1191 True\nHY000 True\n");
}

}  // namespace
