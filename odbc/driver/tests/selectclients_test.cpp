// SELECT through pyodbc (Debian's python3) against the sample data file, each result
// compared with the same question answered by brute force over the sample's own text
// files: joins by condition and by the outer-join escape, DISTINCT, ORDER BY several
// columns and directions with column numbers, computed columns and scalar functions,
// calculated conditions; hostile statements get a clear error.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// The start of each script: the sample's text files (K, P, F, N) and a cursor.
const std::string samplePrelude = R"PY(import pyodbc, sys
S = sys.argv[1]
def load(name):
    out = []
    for line in open(S + '/' + name, encoding='utf-8'):
        if not line.startswith('#'):
            out.append(line.rstrip('\n').split('\t'))
    return out
K, P, F, N = load('klassen.tsv'), load('schueler.tsv'), load('faecher.tsv'), load('noten.tsv')
c = pyodbc.connect('DSN=school')
cur = c.cursor()
)PY";

// The prelude must stay defined above this string, because strings at namespace scope are built in
// order of definition, and its final newline lets def start a line. q keeps the order of the rows,
// so checks of ORDER BY compare the lists as they come and the others sort both sides. For KLASSE
// DESC the sort key negates each character code and appends 1: '5a' gives (-53, -97, 1) and '5'
// gives (-53, 1), so the longer text comes first, as descending order wants. Dates turn into
// negative numbers, 2010-05-03 into -20100503, which puts later ones first.
const std::string bruteForce = samplePrelude + R"PY(def q(sql):
    cur.execute(sql)
    return [tuple(r) for r in cur.fetchall()]
def check(name, got, want):
    print('ok' if got == want else 'FAIL', name, '' if got == want else (got[:5], want[:5], len(got), len(want)))

check('join by where',
      sorted(q("SELECT SCHUELER.NR, SCHUELER.NACHNAME, NOTEN.FACH FROM SCHUELER, NOTEN "
               "WHERE SCHUELER.NR = NOTEN.SCHUELER AND SCHUELER.NR < 30")),
      sorted((int(p[0]), p[1], n[2]) for p in P for n in N if p[0] == n[1] and int(p[0]) < 30))
check('join by oj escape',
      sorted(q("SELECT s.NR, n.NR FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.NR = n.SCHUELER} "
               "WHERE n.FACH = 'MU' AND s.KLASSE = '5a'")),
      sorted((int(p[0]), int(n[0])) for p in P for n in N if p[0] == n[1] and n[2] == 'MU' and p[3] == '5a'))
got = q("SELECT DISTINCT KLASSE, ORT FROM SCHUELER WHERE NR < 200 ORDER BY KLASSE")
check('distinct', (sorted(got), len(set(got)) == len(got), [g[0] for g in got] == sorted(g[0] for g in got)),
      (sorted({(p[3], p[5]) for p in P if int(p[0]) < 200}), True, True))
check('order by several columns and a column number',
      q("SELECT KLASSE, NR, ORT FROM SCHUELER WHERE NR < 300 ORDER BY KLASSE DESC, 2"),
      sorted(((p[3], int(p[0]), p[5]) for p in P if int(p[0]) < 300), key=lambda r: (tuple(-ord(ch) for ch in r[0]) + (1,), r[1])))
check('order by date descending then number',
      [(str(r[0]), r[1]) for r in q("SELECT GEBOREN, NR FROM SCHUELER WHERE NR < 300 ORDER BY GEBOREN DESC, NR")],
      sorted(((p[4], int(p[0])) for p in P if int(p[0]) < 300), key=lambda r: (-int(r[0].replace('-', '')), r[1])))
rows = q("SELECT NR, NR * 2 + 1, upper(NACHNAME), length(NACHNAME), substring(ORT, 1, 3), lower(VORNAME) "
         "FROM SCHUELER WHERE NR <= 100")
want = [(int(p[0]), int(p[0]) * 2 + 1.0, p[1].upper() if p[1].isascii() else None, float(len(p[1])), p[5][:3],
         p[2].lower() if p[2].isascii() else None) for p in P if int(p[0]) <= 100]
check('computed columns and scalar functions',
      [(r[0], r[1], r[2] if w[2] is not None else None, r[3], r[4], r[5] if w[5] is not None else None)
       for r, w in zip(rows, want)], want)
check('calculated condition',
      sorted(q("SELECT FACH FROM FAECHER WHERE STUNDEN * 10 > length(NAME) * 4")),
      sorted((f[0],) for f in F if int(f[2]) * 10 > len(f[1]) * 4))
check('column compared with an expression of columns',
      sorted(q("SELECT NR FROM NOTEN WHERE NR < SCHUELER / 10 AND NR < 500")),
      sorted((int(n[0]),) for n in N if int(n[0]) < int(n[1]) / 10 and int(n[0]) < 500))
check('hostile text stays text', q("SELECT NR FROM SCHUELER WHERE NACHNAME = 'x'' OR ''1''=''1'"), [])
for sql, state in [("SELECT NR FROM NIXDA", "HY000"), ("SELECT upper(NR FROM SCHUELER", "42000"),
                   ("SELECT NR FROM SCHUELER WHERE NR = NOPE", "HY000"),
                   ("SELECT NR FROM SCHUELER s WHERE SCHUELER.NR = 1", "HY000")]:
    try:
        cur.execute(sql)
        print('FAIL no error', sql)
    except pyodbc.Error as e:
        print('ok' if e.args[0] == state else 'FAIL', 'error', state)
c.close()
)PY";

// Outer joins of the escape, each answered by brute force: every row of the kept
// class joined with the rows of the optional class that meet the ON condition, or
// once with NULLs where none does; WHERE then filters the joined rows.
const std::string outerJoins = samplePrelude + R"PY(def q(sql):
    cur.execute(sql)
    return sorted((tuple(r) for r in cur.fetchall()), key=repr)
def left(rows, others, on, width):
    out = []
    for r in rows:
        matched = [r + o for o in others if on(r, o)]
        out.extend(matched if matched else [r + (None,) * width])
    return out
def check(name, got, want):
    want = sorted(want, key=repr)
    print('ok' if got == want else 'FAIL', name, '' if got == want else (got[:5], want[:5], len(got), len(want)))
pupils = [(int(p[0]), p[3], p[5]) for p in P]
classes = [(k[0], int(k[1]), k[2], k[3]) for k in K]
grades = [(int(n[0]), int(n[1]), n[2]) for n in N]
subjects = [(f[0], f[1]) for f in F]

check('left outer join, a condition on the optional class in ON',
      q("SELECT s.NR, k.KLASSE, k.STUFE FROM {oj SCHUELER s LEFT OUTER JOIN KLASSEN k "
        "ON s.KLASSE = k.KLASSE AND k.STUFE > 9} WHERE s.NR < 300"),
      [(r[0], r[3], r[4]) for r in left([p for p in pupils if p[0] < 300], classes,
                                        lambda p, k: p[1] == k[0] and k[1] > 9, 4)])
check('left join, WHERE filters the joined rows: pupils without a music grade',
      q("SELECT s.NR, n.NR FROM {oj SCHUELER s LEFT JOIN NOTEN n ON s.NR = n.SCHUELER AND n.FACH = 'MU'} "
        "WHERE n.NR IS NULL AND s.NR < 400"),
      [(r[0], r[3]) for r in left([p for p in pupils if p[0] < 400], grades,
                                  lambda p, n: p[0] == n[1] and n[2] == 'MU', 3) if r[3] is None])
check('left join, WHERE on a column of the optional class',
      q("SELECT s.NR, k.LEHRER FROM {oj SCHUELER s LEFT JOIN KLASSEN k ON s.KLASSE = k.KLASSE AND k.STUFE = 7} "
        "WHERE k.LEHRER LIKE 'Herr%' OR s.NR < 20"),
      [(r[0], r[5]) for r in left(pupils, classes, lambda p, k: p[1] == k[0] and k[1] == 7, 4)
       if (r[5] is not None and r[5].startswith('Herr')) or r[0] < 20])
check('right outer join keeps every row of the class on the right',
      q("SELECT f.FACH, n.NR FROM {oj NOTEN n RIGHT OUTER JOIN FAECHER f ON f.FACH = n.FACH AND n.SCHUELER = 7}"),
      [(r[0], r[2]) for r in left(subjects, grades, lambda f, n: f[0] == n[2] and n[1] == 7, 3)])
check('right join with texts',
      q("SELECT k.KLASSE, s.NR FROM {oj SCHUELER s RIGHT JOIN KLASSEN k ON s.KLASSE = k.KLASSE AND s.ORT = 'Köln'}"),
      [(r[0], r[4]) for r in left(classes, pupils, lambda k, p: p[1] == k[0] and p[2] == 'Köln', 3)])
check('nested outer joins',
      q("SELECT s.NR, k.STUFE, n.NR FROM {oj (SCHUELER s LEFT JOIN KLASSEN k ON s.KLASSE = k.KLASSE AND k.STUFE = 12) "
        "LEFT JOIN NOTEN n ON n.SCHUELER = s.NR AND n.FACH = 'SP'} WHERE s.NR < 150"),
      [(r[0], r[4], r[7]) for r in left(left([p for p in pupils if p[0] < 150], classes,
                                             lambda p, k: p[1] == k[0] and k[1] == 12, 4),
                                        grades, lambda r, n: n[1] == r[0] and n[2] == 'SP', 3)])
check('joins written one after the other, an inner join last',
      q("SELECT s.NR, k.RAUM, n.FACH FROM {oj SCHUELER s LEFT JOIN KLASSEN k ON s.KLASSE = k.KLASSE AND k.STUFE < 6 "
        "INNER JOIN NOTEN n ON n.SCHUELER = s.NR} WHERE n.FACH = 'D' AND s.NR < 250"),
      [(r[0], r[6], n[2]) for r in left([p for p in pupils if p[0] < 250], classes,
                                        lambda p, k: p[1] == k[0] and k[1] < 6, 4)
       for n in grades if n[1] == r[0] and n[2] == 'D'])
c.close()
)PY";

// Runs a Python script as a separate process against a data source configured for the one test.
// GoogleTest builds a new fixture object for each test, so the tests share neither the
// configuration object nor a script process.
class SelectClients : public ::testing::Test {
 protected:
  // Must come before the script starts, which SetUp guarantees. The name given here has to match
  // the DSN=school in the prelude's connect call, or pyodbc finds no data source.
  void SetUp() override { config_.write(drivertest::dataSource("school", sampleFiles::get().school())); }
  // The commands append timeout directly to this text, so whatever it holds must already end in a
  // separator.
  std::string env() const { return config_.env(); }

  // As a member it outlives the whole test body, so its folder can hold the script as well as the
  // configuration while the child process runs.
  drivertest::clientConfig config_{"velun-odbc-select-"};
};

// A wrong answer does not stop the script: check prints FAIL with the first five rows and the row
// counts of both sides, and the next check runs. The exit status therefore shows only a crash or a
// timeout, and the comparison of the output is what finds wrong rows. Names with non-ASCII letters
// become None on both sides of the upper and lower columns, so the case mapping of umlauts is left
// out of the comparison.
TEST_F(SelectClients, PyodbcAnswersAsBruteForceOverTheSample) {
  const std::string file = config_.folder() + "/brute.py";
  drivertest::writeFile(file, bruteForce);
  // Both macros must expand to string literals, since they are joined with their neighbours at
  // compile time. The sample folder arrives in the script as sys.argv[1], from which load reads
  // the text files. After 300 seconds timeout ends the script and returns a status other than 0,
  // so a hanging query fails the test.
  auto r = runCommand(env() + "timeout 300 " VLODBC_PYTHON " " + file + " " VLODBC_SAMPLE_DIR);
  EXPECT_EQ(r.status, 0) << r.output;
  // The whole text is compared, so a missing, added or reordered check fails, and a new check in
  // the script needs its line here at the same place. The space before most newlines comes from
  // print, which puts one before its empty last argument. The error lines have no such argument
  // and end without it; their states follow the order of the statements in the script's list.
  EXPECT_EQ(r.output,
            "ok join by where \nok join by oj escape \nok distinct \n"
            "ok order by several columns and a column number \nok order by date descending then number \n"
            "ok computed columns and scalar functions \nok calculated condition \n"
            "ok column compared with an expression of columns \nok hostile text stays text \n"
            "ok error HY000\nok error 42000\nok error HY000\nok error HY000\n");
}

// Both sides are sorted by repr, because Python cannot order None against a number; the order of
// rows is thus not tested here. The indexes in the expected rows count through the joined tuple: a
// pupil has 3 fields and a class 4, so r[5] is the teacher and, in the nested join, r[7] is the
// grade's number. The width passed to left must equal the field count of the optional side, or
// rows without a match would shift these positions. A right join is answered by left with the two
// sides swapped.
TEST_F(SelectClients, PyodbcOuterJoinsAnswerAsBruteForce) {
  const std::string file = config_.folder() + "/outer.py";
  // The script holds the text 'Köln', and Python 3 reads source as UTF-8 by default, so the bytes
  // must reach the file unchanged for the comparison with the sample's texts to work.
  drivertest::writeFile(file, outerJoins);
  // The time limit also covers the brute force itself: left goes through the complete optional
  // list for each kept row, so its work grows with the product of both sizes.
  auto r = runCommand(env() + "timeout 300 " VLODBC_PYTHON " " + file + " " VLODBC_SAMPLE_DIR);
  // Nothing in this script catches pyodbc.Error, so a statement the driver refuses ends it with a
  // status other than 0 and the later checks print nothing.
  EXPECT_EQ(r.status, 0) << r.output;
  // Each line repeats the first argument of a check call character for character, followed by the
  // space print leaves before the empty text. Renaming a check means changing both places.
  EXPECT_EQ(r.output,
            "ok left outer join, a condition on the optional class in ON \n"
            "ok left join, WHERE filters the joined rows: pupils without a music grade \n"
            "ok left join, WHERE on a column of the optional class \n"
            "ok right outer join keeps every row of the class on the right \n"
            "ok right join with texts \n"
            "ok nested outer joins \n"
            "ok joins written one after the other, an inner join last \n");
}

}  // namespace
