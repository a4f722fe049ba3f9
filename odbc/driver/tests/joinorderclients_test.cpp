// Joins through pyodbc give the same rows however they are written: the classes in
// any order in FROM and in the outer-join escape's INNER JOINs, each equality written
// either way round, a comparison of two classes' columns and a comparison of two
// columns of one class beside the join; outer joins, parameters and ORDER BY; each
// answer against a brute force over the data file's own text files. A join whose
// columns hold nulls on both sides gives the same rows in every written form.
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

// The pupils and grades are drawn from this linear congruential generator. Its only state is seed,
// so a fixed starting number lets one build write the same data on every run, and a failing row
// can be looked at again. A draw added or left out shifts the values drawn after it.
struct lcg {
  unsigned seed;
  // Unsigned arithmetic wraps on overflow, and that wrap serves as the modulus. The lowest bits of
  // such a sequence repeat after very short cycles (the last bit merely alternates), so the low
  // eight are dropped and the 24 above them returned: 0 to 16,777,215.
  unsigned next() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  }
  // Gives 0 to n - 1. n must be positive: 0 would divide by zero, and a negative n would turn into
  // a huge unsigned divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }
};

// Takes a day number from 0 up and keeps its order: a larger number gives a later date, and no two
// numbers give the same one. 336 is 12 months of 28 days, so day 27 is 2023-01-28, day 28 is
// 2023-02-01, and 999, the largest number drawn below, is 2025-12-20.
std::string dateOf(int day) {
  // Days from 2023-01-01 within 2023 to 2025, months of 28 days enough for a test.
  const int year = 2023 + day / 336, month = 1 + day % 336 / 28, dayOfMonth = 1 + day % 28;
  // Month and day need their leading zero: the script reads the cells with date.fromisoformat,
  // which wants 2023-02-01 and not 2023-2-1.
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return std::to_string(year) + "-" + two(month) + "-" + two(dayOfMonth);
}

// A school file like the issue's, smaller: 12 classes, 300 pupils (some without a
// class or of a class that KLASSEN lacks), 8 subjects, 3,000 grades (some of no
// pupil); the indexes of the sample school file. Texts are ASCII, so that Python
// compares them as the driver does.
class schoolFile {
 public:
  // The first call writes the text files and builds the data file; later calls return the same
  // object. It lives until the program ends, so the reference and the folder's name stay usable
  // throughout a test.
  static const schoolFile& get() {
    static schoolFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/school.df1"; }
  // Besides the data file this folder holds the .tsv files it was built from. The test hands it to
  // the script, which works out the expected rows from those files.
  std::string folder() const { return dir_.str(); }

 private:
  // Builds four tab-separated tables in memory, writes them beside their description and runs the
  // tool over them, so all five text files must be written before the command. The cells of a row
  // stand in the order of the class's fields in the description, and the script's load calls name
  // the same columns by position: a new field has to be added in all three places.
  schoolFile() {
    // Twelve names, matching the loop over the classes and below(12). The texts compare character
    // by character, so 10A sorts before 5A.
    const char* classes[] = {"5A", "5B", "6A", "6B", "7A", "7B", "8A", "8B", "9A", "9B", "10A", "10B"};
    // Some first names look like class names so that the comparison of KLASSE with VORNAME goes
    // both ways: class 6A is greater than the first name 5A, but less than Anna, because digits
    // sort before letters.
    const char* firstNames[] = {"Anna", "Ben", "Clara", "5A", "7B", "Q1", "Z", "Emma", "10A", "8"};
    // M and E occur both here and among the kinds, which gives the comparison of a grade's FACH
    // with its own ART some matches. The script checks that this count is above zero, so the two
    // lists must keep a value in common.
    const char* subjects[] = {"D", "M", "E", "F", "BIO", "CH", "MU", "SP"};
    const char* kinds[] = {"S", "M", "K", "E"};
    lcg g{20260315u};
    std::string k, f, s, n;
    // An empty cell is how a null is written: the script's load turns it into None. Class 6B (i =
    // 3) gets no STUFE, and the others get 5 + i / 2, so 5A and 5B have 5, while 10A and 10B have
    // 10.
    for (int i = 0; i < 12; ++i) {
      // RAUM is made to serve as a join column against a pupil's KLASSE. It is empty for i = 1, 5
      // and 9, and holds another class's name for i = 2, 6 and 10 (7B, 9B and 5B); the rest get a
      // room such as R100, which equals no class. The join on it thus meets real matches as well
      // as nulls on both sides.
      std::string room = i % 4 == 1 ? "" : (i % 4 == 2 ? std::string(classes[(i + 3) % 12]) : "R" + std::to_string(100 + i));
      k += std::string(classes[i]) + "\tLehrer " + std::to_string(i) + "\t" + room + "\t" +
           (i == 3 ? "" : std::to_string(5 + i / 2)) + "\n";
    }
    // STUNDEN runs 1, 2, 3, 4, 5, 1, 2, 3. With the script's condition STUFE > STUNDEN + 4,
    // subject D (1) pairs with the classes of STUFE 6 and up, and BIO (5) with those of 10 alone.
    for (int i = 0; i < 8; ++i)
      f += std::string(subjects[i]) + "\tFach " + subjects[i] + "\t" + (i < 4 ? "true" : "false") + "\t" +
           std::to_string(1 + i % 5) + "\n";
    // Pupils are numbered 1 to 300 without a gap; the grades below rely on that range when they
    // pick a pupil.
    for (int i = 1; i <= 300; ++i) {
      const int roll = g.below(100);
      // Out of 100 rolls, 0 to 4 leave the class empty, 5 to 7 give X9, which is not in KLASSEN,
      // and the rest pick a real class. The first two kinds drop out of an inner join and come
      // back with nulls in the left join.
      const std::string klasse = roll < 5 ? "" : (roll < 8 ? "X9" : classes[g.below(12)]);
      // Forty names over 300 pupils must repeat, so an ORDER BY on NAME needs a second column to
      // fix the order. The language does not settle in which order the draws inside one expression
      // are made, so another compiler may write other rows; the expected answers are computed from
      // the written files and follow them.
      s += std::to_string(i) + "\tName" + std::to_string(g.below(40)) + "\t" + firstNames[g.below(10)] + "\t" +
           klasse + "\t" + dateOf(g.below(1000)) + "\t" + (g.below(5) == 0 ? "" : "Ort" + std::to_string(g.below(6))) +
           "\n";
    }
    // About one grade in a hundred goes to pupil 999, who does not exist, so an inner join with
    // the pupils must leave it out.
    for (int i = 1; i <= 3000; ++i) {
      const int pupil = g.below(100) == 0 ? 999 : 1 + g.below(300);
      // NOTE is 1 to 6 and never empty, so the script's condition NOTE >= 1 removes no row, and
      // the form that carries it must equal the one without. DATUM comes from the same range of
      // days as GEBDAT, so comparing the two goes both ways.
      n += std::to_string(i) + "\t" + std::to_string(pupil) + "\t" + subjects[g.below(8)] + "\t" +
           std::to_string(1 + g.below(6)) + "\t" + dateOf(g.below(1000)) + "\t" + kinds[g.below(4)] + "\n";
    }
    drivertest::writeFile(folder() + "/klassen.tsv", k);
    drivertest::writeFile(folder() + "/faecher.tsv", f);
    drivertest::writeFile(folder() + "/schueler.tsv", s);
    drivertest::writeFile(folder() + "/noten.tsv", n);
    // Each rows line names one of the files written above. KLASSE, FACH and SNR are indexed in
    // both classes that hold them, while RAUM has no index, so the joins on RAUM run against a
    // column without one.
    drivertest::writeFile(folder() + "/school.txt",
                          "class KLASSEN\n  field KLASSE character 4 required\n  field LEHRER character 30\n"
                          "  field RAUM character 6\n  field STUFE integer\n  index BYKLASSE unique KLASSE\n"
                          "  rows klassen.tsv\n"
                          "class FAECHER\n  field FACH character 4 required\n  field BEZEICHNUNG character 30\n"
                          "  field HAUPTFACH boolean\n  field STUNDEN integer\n  index BYFACH unique FACH\n"
                          "  rows faecher.tsv\n"
                          "class SCHUELER\n  field SNR integer required\n  field NAME character 30\n"
                          "  field VORNAME character 20\n  field KLASSE character 4\n  field GEBDAT date\n"
                          "  field ORT character 30\n  index BYSNR unique SNR\n  index BYNAME NAME\n"
                          "  index BYKLASSE KLASSE\n  rows schueler.tsv\n"
                          "class NOTEN\n  field NNR integer required\n  field SNR integer\n  field FACH character 4\n"
                          "  field NOTE integer\n  field DATUM date\n  field ART character 1\n"
                          "  index BYNNR unique NNR\n  index BYSNR SNR\n  index BYFACH FACH\n  index BYDATUM DATUM\n"
                          "  rows noten.tsv\n");
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + folder() + "/school.txt");
    // This check does not stop the constructor: if the tool fails, its output is reported in the
    // test that first called get(), and that test goes on.
    EXPECT_EQ(r.status, 0) << r.output;
  }
  // Members are initialised before the constructor's body runs, so the folder's name is already
  // there when the body calls folder() and path().
  velun::test::TempDir dir_{"velun-odbc-joinorder-data-"};
};

// A raw string, so Python receives its backslashes unchanged. Unordered answers are sorted by repr
// because Python cannot order None against a number. The first expected list tries 300 x 12 x
// 3,000, or 10.8 million, combinations, so larger tables lengthen the run quickly. Joined tuples
// are read by position: after a pupil's six columns, r[9] is STUFE, and after a grade's six more,
// r[13] is LEHRER. The joins on RAUM are held against their first written form instead of a
// computed list.
const char* const script = R"PY(import pyodbc, sys, datetime
S = sys.argv[1]
def load(name, kinds):
    out = []
    for line in open(S + '/' + name, encoding='utf-8'):
        cells = line.rstrip('\n').split('\t')
        cells += [''] * (len(kinds) - len(cells))
        row = []
        for cell, kind in zip(cells, kinds):
            if cell == '':
                row.append(None)
            elif kind == 'i':
                row.append(int(cell))
            elif kind == 'd':
                row.append(datetime.date.fromisoformat(cell))
            elif kind == 'b':
                row.append(cell == 'true')
            else:
                row.append(cell)
        out.append(tuple(row))
    return out
K = load('klassen.tsv', 'ttti')      # KLASSE LEHRER RAUM STUFE
F = load('faecher.tsv', 'ttbi')      # FACH BEZEICHNUNG HAUPTFACH STUNDEN
P = load('schueler.tsv', 'itttdt')   # SNR NAME VORNAME KLASSE GEBDAT ORT
N = load('noten.tsv', 'iitidt')      # NNR SNR FACH NOTE DATUM ART
c = pyodbc.connect('DSN=school')
cur = c.cursor()
checked = failed = 0
def check(name, got, want):
    global checked, failed
    checked += 1
    if got != want:
        failed += 1
        print('FAIL', name, len(got), len(want), got[:3], want[:3])
def q(sql, *params):
    cur.execute(sql, *params)
    return [tuple(r) for r in cur.fetchall()]
def same(name, forms, want, ordered=False, params=()):
    # Every written form against the brute force; unordered answers as multisets.
    if not ordered:
        want = sorted(want, key=repr)
    for sql in forms:
        got = q(sql, *params)
        check(name + ': ' + sql, got if ordered else sorted(got, key=repr), want)
def eq(a, b):
    return a is not None and b is not None and a == b

# The three classes joined, in every written order: FROM lists, the escape's INNER JOINs,
# each equality either way round; with a condition of one class, and without.
SKN = [(p, k, n) for p in P for k in K for n in N if eq(p[3], k[0]) and eq(p[0], n[1])]
for cond, keep in [('', lambda p, k, n: True),
                   ("k.STUFE = 7", lambda p, k, n: k[3] == 7),
                   ("n.FACH = 'M'", lambda p, k, n: n[2] == 'M'),
                   ("s.NAME LIKE 'Name1%' AND n.NOTE < 3", lambda p, k, n: p[1].startswith('Name1') and n[3] < 3)]:
    where = ' WHERE ' + cond if cond else ''
    also = ' AND ' + cond if cond else ''
    same('three classes' + where,
         ['SELECT k.STUFE, s.SNR, n.NNR, n.DATUM FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE '
          'INNER JOIN NOTEN n ON s.SNR = n.SNR}' + where,
          'SELECT k.STUFE, s.SNR, n.NNR, n.DATUM FROM {oj SCHUELER s INNER JOIN NOTEN n ON n.SNR = s.SNR '
          'INNER JOIN KLASSEN k ON k.KLASSE = s.KLASSE}' + where,
          'SELECT k.STUFE, s.SNR, n.NNR, n.DATUM FROM {oj NOTEN n INNER JOIN SCHUELER s ON n.SNR = s.SNR '
          'INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE}' + where,
          'SELECT k.STUFE, s.SNR, n.NNR, n.DATUM FROM NOTEN n, KLASSEN k, SCHUELER s '
          'WHERE s.SNR = n.SNR AND k.KLASSE = s.KLASSE' + also,
          'SELECT k.STUFE, s.SNR, n.NNR, n.DATUM FROM KLASSEN k, SCHUELER s, NOTEN n '
          'WHERE k.KLASSE = s.KLASSE AND n.SNR = s.SNR' + also],
         [(k[3], p[0], n[0], n[4]) for p, k, n in SKN if keep(p, k, n)])
# Ordered: the rows in the order asked, in both written orders.
same('three classes ordered',
     ['SELECT s.NAME, n.NNR, k.LEHRER FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE '
      'INNER JOIN NOTEN n ON s.SNR = n.SNR} ORDER BY s.NAME DESC, n.NNR',
      'SELECT s.NAME, n.NNR, k.LEHRER FROM {oj NOTEN n INNER JOIN SCHUELER s ON s.SNR = n.SNR '
      'INNER JOIN KLASSEN k ON k.KLASSE = s.KLASSE} ORDER BY s.NAME DESC, n.NNR'],
     [(p[1], n[0], k[1]) for p, k, n in sorted(SKN, key=lambda r: (tuple(-ord(ch) for ch in r[0][1]) + (1,), r[2][0]))],
     ordered=True)
same('three classes ordered by a unique column',
     ['SELECT n.NNR, s.SNR FROM KLASSEN k, NOTEN n, SCHUELER s WHERE n.SNR = s.SNR AND s.KLASSE = k.KLASSE '
      'ORDER BY n.NNR',
      'SELECT n.NNR, s.SNR FROM SCHUELER s, KLASSEN k, NOTEN n WHERE k.KLASSE = s.KLASSE AND s.SNR = n.SNR '
      'ORDER BY 1'],
     sorted((n[0], p[0]) for p, k, n in SKN), ordered=True)
# Two classes compared across beside their join, the comparison written either way.
SN = [(p, n) for p in P for n in N if eq(p[0], n[1])]
same('a comparison across the classes',
     ['SELECT s.SNR, n.NNR FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR} WHERE n.DATUM > s.GEBDAT',
      'SELECT s.SNR, n.NNR FROM {oj NOTEN n INNER JOIN SCHUELER s ON n.SNR = s.SNR} WHERE s.GEBDAT < n.DATUM',
      'SELECT s.SNR, n.NNR FROM NOTEN n, SCHUELER s WHERE n.DATUM > s.GEBDAT AND n.SNR = s.SNR'],
     [(p[0], n[0]) for p, n in SN if n[4] > p[4]])
same('comparisons across only',
     ['SELECT k.KLASSE, f.FACH FROM KLASSEN k, FAECHER f WHERE k.STUFE > f.STUNDEN + 4',
      'SELECT k.KLASSE, f.FACH FROM FAECHER f, KLASSEN k WHERE f.STUNDEN + 4 < k.STUFE'],
     [(k[0], f[0]) for k in K for f in F if k[3] is not None and k[3] > f[3] + 4])
# A column compared with another column of its own class beside the join.
for name, forms, want in [
        ('own columns, numbers',
         ['SELECT COUNT(*) FROM SCHUELER s, NOTEN n WHERE n.SNR = s.SNR AND n.SNR > n.NNR',
          'SELECT COUNT(*) FROM SCHUELER s, NOTEN n WHERE s.SNR = n.SNR AND n.NNR < n.SNR',
          'SELECT COUNT(*) FROM NOTEN n, SCHUELER s WHERE n.SNR > n.NNR AND n.SNR = s.SNR'],
         sum(1 for p, n in SN if n[1] > n[0])),
        ('own columns, texts',
         ['SELECT COUNT(*) FROM NOTEN n, FAECHER f WHERE n.FACH = f.FACH AND n.FACH = n.ART',
          'SELECT COUNT(*) FROM FAECHER f, NOTEN n WHERE f.FACH = n.FACH AND n.ART = n.FACH'],
         sum(1 for n in N for f in F if eq(n[2], f[0]) and n[2] == n[5])),
        ('own columns in the escape',
         ['SELECT COUNT(*) FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE} WHERE s.KLASSE > s.VORNAME',
          'SELECT COUNT(*) FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.KLASSE} WHERE s.VORNAME < s.KLASSE',
          'SELECT COUNT(*) FROM {oj KLASSEN k INNER JOIN SCHUELER s ON k.KLASSE = s.KLASSE} WHERE s.VORNAME < s.KLASSE']
         , sum(1 for p in P for k in K if eq(p[3], k[0]) and p[3] > p[2]))]:
    want_rows = [(want,)]
    check(name + ' has rows', want > 0, True)
    same(name, forms, want_rows)
# Parameters, in both written orders.
same('parameters',
     ['SELECT s.SNR, n.NNR FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR} WHERE s.KLASSE = ? AND n.NOTE <= ?',
      'SELECT s.SNR, n.NNR FROM {oj NOTEN n INNER JOIN SCHUELER s ON n.SNR = s.SNR} WHERE s.KLASSE = ? AND n.NOTE <= ?'],
     [(p[0], n[0]) for p, n in SN if p[3] == '7A' and n[3] <= 3], params=('7A', 3))
cur.execute('SELECT s.SNR, n.NNR FROM NOTEN n, SCHUELER s WHERE n.NOTE <= ? AND n.SNR = s.SNR AND s.KLASSE = ?', 3, '7A')
check('parameters in the other order', sorted(tuple(r) for r in cur.fetchall()),
      sorted((p[0], n[0]) for p, n in SN if p[3] == '7A' and n[3] <= 3))
same('a parameter compared across',
     ['SELECT k.KLASSE, s.SNR FROM {oj KLASSEN k INNER JOIN SCHUELER s ON k.KLASSE = s.KLASSE} WHERE k.STUFE = ?',
      'SELECT k.KLASSE, s.SNR FROM SCHUELER s, KLASSEN k WHERE s.KLASSE = k.KLASSE AND k.STUFE = ?'],
     [(k[0], p[0]) for p in P for k in K if eq(p[3], k[0]) and k[3] == 6], params=(6,))
# Outer joins keep their meaning: the kept class's rows without a match once, with nulls.
def left(rows, others, on, width):
    out = []
    for r in rows:
        matched = [r + o for o in others if on(r, o)]
        out.extend(matched if matched else [r + (None,) * width])
    return out
same('left join',
     ['SELECT s.SNR, k.STUFE FROM {oj SCHUELER s LEFT OUTER JOIN KLASSEN k ON s.KLASSE = k.KLASSE}',
      'SELECT s.SNR, k.STUFE FROM {oj KLASSEN k RIGHT OUTER JOIN SCHUELER s ON k.KLASSE = s.KLASSE}'],
     [(r[0], r[9]) for r in left(P, K, lambda p, k: eq(p[3], k[0]), 4)])
same('inner then left join',
     ['SELECT s.SNR, n.NNR, k.LEHRER FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.SNR = n.SNR '
      'LEFT JOIN KLASSEN k ON s.KLASSE = k.KLASSE} WHERE n.NOTE = 1',
      'SELECT s.SNR, n.NNR, k.LEHRER FROM {oj NOTEN n INNER JOIN SCHUELER s ON n.SNR = s.SNR '
      'LEFT JOIN KLASSEN k ON k.KLASSE = s.KLASSE} WHERE n.NOTE = 1'],
     [(r[0], r[6], r[13]) for r in left([p + n for p, n in SN if n[3] == 1], K, lambda pn, k: eq(pn[3], k[0]), 4)])
# An inner join to the optional class of a left join: its ON decides the optional
# class's rows, the inner join then keeps those with a grade (the class found through
# its index whatever the written order).
same('left join, then an inner join to its optional class',
     ['SELECT k.KLASSE, s.SNR, n.NNR FROM {oj KLASSEN k LEFT OUTER JOIN SCHUELER s ON s.KLASSE = k.KLASSE '
      'INNER JOIN NOTEN n ON s.SNR = n.SNR}',
      'SELECT k.KLASSE, s.SNR, n.NNR FROM {oj KLASSEN k LEFT OUTER JOIN SCHUELER s ON k.KLASSE = s.KLASSE '
      'INNER JOIN NOTEN n ON n.SNR = s.SNR} WHERE n.NOTE >= 1'],
     [(k[0], p[0], n[0]) for p, k, n in SKN])
# Nulls on both sides of a join (KLASSE and RAUM): every written form gives the same rows.
forms = ['SELECT s.SNR, k.KLASSE FROM {oj SCHUELER s INNER JOIN KLASSEN k ON s.KLASSE = k.RAUM}',
         'SELECT s.SNR, k.KLASSE FROM {oj KLASSEN k INNER JOIN SCHUELER s ON k.RAUM = s.KLASSE}',
         'SELECT s.SNR, k.KLASSE FROM KLASSEN k, SCHUELER s WHERE s.KLASSE = k.RAUM']
first = sorted(q(forms[0]), key=repr)
check('nulls on both sides: rows', len(first) > 0, True)
for sql in forms[1:]:
    check('nulls on both sides: ' + sql, sorted(q(sql), key=repr), first)
forms = ['SELECT s.SNR, k.KLASSE FROM {oj SCHUELER s LEFT OUTER JOIN KLASSEN k ON s.KLASSE = k.RAUM}',
         'SELECT s.SNR, k.KLASSE FROM {oj KLASSEN k RIGHT OUTER JOIN SCHUELER s ON k.RAUM = s.KLASSE}']
first = sorted(q(forms[0]), key=repr)
check('nulls on both sides, outer: every pupil', len({r[0] for r in first}), len(P))
check('nulls on both sides, outer: ' + forms[1], sorted(q(forms[1]), key=repr), first)
c.close()
print('checked', checked, 'failed', failed)
)PY";

TEST(JoinOrderClients, EveryWrittenFormGivesTheBruteForceRows) {
  drivertest::clientConfig config("velun-odbc-joinorder-");
  // The name school must be the one in the script's DSN=school. The call to get() also builds the
  // data file if nothing has asked for it yet.
  config.write(drivertest::dataSource("school", schoolFile::get().path()));
  const std::string file = config.folder() + "/joinorder.py";
  drivertest::writeFile(file, script);
  // The environment text goes straight before the command with nothing added between them. timeout
  // ends a hanging run after 600 seconds with a non-zero status, so it shows as a failure below.
  // VLODBC_PYTHON is joined to its neighbours by the compiler and has to be a string literal.
  const auto r = runCommand(config.env() + "timeout 600 " VLODBC_PYTHON " " + file + " " + schoolFile::get().folder());
  // Catches a Python exception, such as an SQL error, and a timeout. A wrong answer does not show
  // here, since the script only counts it and still ends normally.
  EXPECT_EQ(r.status, 0) << r.output;
  // The script prints this count on its last line, so finding it shows that the run reached its
  // end and that no check differed. The space before the 0 keeps a count such as 10 from matching.
  EXPECT_NE(r.output.find("failed 0\n"), std::string::npos) << r.output;
  // The search is case-sensitive, so the word "failed" in the summary line does not trigger it. On
  // a mismatch the output names the statement, both row counts and the first three rows of each
  // side.
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

}  // namespace
