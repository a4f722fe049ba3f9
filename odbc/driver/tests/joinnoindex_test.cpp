// Joins over columns that no index serves (the search reads the inner class once into
// a list by the joined column): the rows a brute-force join of the same rows gives,
// with nulls and repeated values in the joined columns, a condition on one class, and
// the three-class join written in the outer-join escape giving what it gives written
// in the condition. The brute force follows SQL, where a null meets nothing, not even
// another null (a scan of the same join gives those rows too).
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

namespace {

struct pupil {
  int nr = 0;  // 0: null
  std::string name;
};
struct grade {
  int nr = 0;
  int pupil = 0;  // 0: null
  std::string subject;
};

std::vector<pupil> pupils() {
  std::vector<pupil> out;
  for (int n = 1; n <= 30; ++n) out.push_back({n, "P" + std::to_string(n)});
  out.push_back({5, "P5b"});  // a repeated number
  out.push_back({0, "Pnull"});
  return out;
}

std::vector<grade> grades() {
  const char* subjects[] = {"D", "M", "E", "X"};
  std::vector<grade> out;
  for (int n = 1; n <= 120; ++n) out.push_back({n, n % 10 == 0 ? 0 : (n * 7) % 33, subjects[n % 4]});
  return out;
}

// The data file: P, G and F (subjects D, M, E) without any index of their own.
class joinFile {
 public:
  static const joinFile& get() {
    static joinFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/join.df1"; }

 private:
  joinFile() {
    std::string p, g;
    for (const pupil& x : pupils()) p += (x.nr != 0 ? std::to_string(x.nr) : "") + "\t" + x.name + "\n";
    for (const grade& x : grades())
      g += std::to_string(x.nr) + "\t" + (x.pupil != 0 ? std::to_string(x.pupil) : "") + "\t" + x.subject + "\n";
    drivertest::writeFile(dir_.str() + "/p.tsv", p);
    drivertest::writeFile(dir_.str() + "/g.tsv", g);
    drivertest::writeFile(dir_.str() + "/f.tsv", "D\tDeutsch\nM\tMathematik\nE\tEnglisch\n");
    drivertest::writeFile(dir_.str() + "/join.txt",
                          "class P\n  field NR integer\n  field NAME character 20\n  rows p.tsv\n"
                          "class G\n  field NR integer required\n  field PNR integer\n  field FACH character 8\n"
                          "  rows g.tsv\n"
                          "class F\n  field FACH character 8\n  field NAME character 20\n  rows f.tsv\n");
    const auto r = drivertest::runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " +
                                          dir_.str() + "/join.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-join-"};
};

class JoinWithoutIndex : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return joinFile::get().path(); }
};

std::string number(int n) { return n != 0 ? std::to_string(n) : "<null>"; }

// "P.NR|P.NAME|G.NR" of every pupil and grade whose numbers are equal, ordered by
// P.NAME, G.NR. Nulls never meet, as in SQL (and in a scan of the same join).
std::vector<std::string> bruteJoin(int onlyPupil) {
  std::vector<std::tuple<std::string, int, std::string>> rows;
  for (const grade& g : grades())
    for (const pupil& p : pupils())
      if (p.nr != 0 && p.nr == g.pupil && (onlyPupil == 0 || p.nr == onlyPupil))
        rows.emplace_back(p.name, g.nr, number(p.nr) + "|" + p.name + "|" + std::to_string(g.nr));
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(std::get<2>(r));
  return out;
}

TEST_F(JoinWithoutIndex, RowsOfABruteForceJoinWithNullsAndRepeats) {
  std::vector<std::string> want = bruteJoin(0);
  std::sort(want.begin(), want.end());  // as the unordered answers are compared
  ASSERT_FALSE(want.empty());
  // Unordered: the same rows whichever class the statement names first.
  for (const char* s : {"SELECT P.NR, P.NAME, G.NR FROM P, G WHERE P.NR = G.PNR",
                        "SELECT P.NR, P.NAME, G.NR FROM G, P WHERE G.PNR = P.NR",
                        "SELECT P.NR, P.NAME, G.NR FROM {oj P INNER JOIN G ON P.NR = G.PNR}"}) {
    SCOPED_TRACE(s);
    std::vector<std::string> got = rows(s);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  // One pupil, whose number two pupils share; ordered.
  const std::vector<std::string> five = bruteJoin(5);
  ASSERT_EQ(five.size() % 2, 0u);
  EXPECT_EQ(rows("SELECT P.NR, P.NAME, G.NR FROM P, G WHERE P.NR = G.PNR AND P.NR = 5 ORDER BY 2, 3"), five);
  EXPECT_EQ(rows("SELECT P.NR, P.NAME, G.NR FROM P, G WHERE G.PNR = P.NR AND P.NR = 5 ORDER BY 2, 3"), five);
}

// A condition of one class makes that class the one read first: the same rows,
// unordered, whichever side of the join's equality its column is written on and
// whichever class the condition narrows (both, or one under an OR, which narrows
// nothing), statement after statement (the list of the class joined to is read once
// and kept while the file does not change).
TEST_F(JoinWithoutIndex, AConditionOfOneClassGivesTheSameRowsWhicheverClassComesFirst) {
  struct caseOf {
    const char* condition;
    std::function<bool(const pupil&, const grade&)> keep;
  };
  const caseOf cases[] = {
      {"P.NR = 5", [](const pupil& p, const grade&) { return p.nr == 5; }},
      {"P.NR = 7", [](const pupil& p, const grade&) { return p.nr == 7; }},
      {"G.NR < 40", [](const pupil&, const grade& g) { return g.nr < 40; }},
      {"P.NAME LIKE 'P1%' AND G.FACH = 'M'",
       [](const pupil& p, const grade& g) { return p.name.rfind("P1", 0) == 0 && g.subject == "M"; }},
      {"(P.NR = 3 OR G.NR = 12)", [](const pupil& p, const grade& g) { return p.nr == 3 || g.nr == 12; }},
      {"P.NR BETWEEN 2 AND 4", [](const pupil& p, const grade&) { return p.nr >= 2 && p.nr <= 4; }},
  };
  for (const caseOf& c : cases) {
    std::vector<std::string> want;
    for (const grade& g : grades())
      for (const pupil& p : pupils())
        if (p.nr != 0 && p.nr == g.pupil && c.keep(p, g))
          want.push_back(number(p.nr) + "|" + p.name + "|" + std::to_string(g.nr));
    std::sort(want.begin(), want.end());
    ASSERT_FALSE(want.empty()) << c.condition;
    for (const std::string join : {"P.NR = G.PNR", "G.PNR = P.NR"}) {
      const std::string statement =
          "SELECT P.NR, P.NAME, G.NR FROM P, G WHERE " + join + " AND " + c.condition;
      SCOPED_TRACE(statement);
      std::vector<std::string> got = rows(statement.c_str());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(JoinWithoutIndex, ThreeClassesInTheEscapeAsInTheCondition) {
  std::map<std::string, std::string> subjects{{"D", "Deutsch"}, {"M", "Mathematik"}, {"E", "Englisch"}};
  std::vector<std::tuple<std::string, int, std::string>> joined;  // ordered by P.NAME, G.NR
  for (const grade& g : grades())
    for (const pupil& p : pupils())
      if (p.nr != 0 && p.nr == g.pupil && subjects.count(g.subject) != 0)
        joined.emplace_back(p.name, g.nr, p.name + "|" + std::to_string(g.nr) + "|" + subjects[g.subject]);
  std::sort(joined.begin(), joined.end());
  std::vector<std::string> want;
  for (const auto& r : joined) want.push_back(std::get<2>(r));
  for (const char* s :
       {"SELECT P.NAME, G.NR, F.NAME FROM P, G, F WHERE P.NR = G.PNR AND G.FACH = F.FACH ORDER BY 1, 2",
        "SELECT P.NAME, G.NR, F.NAME FROM {oj P INNER JOIN G ON P.NR = G.PNR INNER JOIN F ON G.FACH = F.FACH} "
        "ORDER BY 1, 2",
        "SELECT P.NAME, G.NR, F.NAME FROM {oj (P INNER JOIN G ON P.NR = G.PNR) INNER JOIN F ON F.FACH = G.FACH} "
        "ORDER BY 1, 2"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(rows(s), want);
  }
  // The outer join keeps the grades of subject X, whose subject class has no row.
  const std::vector<std::string> outer =
      rows("SELECT G.NR, F.NAME FROM {oj G LEFT OUTER JOIN F ON G.FACH = F.FACH} ORDER BY 1");
  ASSERT_EQ(outer.size(), grades().size());
  EXPECT_EQ(outer[2], "3|<null>");  // 3 % 4 = 3: subject X
  EXPECT_EQ(outer[0], "1|Mathematik");
}

}  // namespace
