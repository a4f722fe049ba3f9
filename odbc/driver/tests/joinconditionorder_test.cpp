// Joins of three and four classes with filters on one, two and three of them give
// the same rows in every order of FROM and of the conditions: the count and the sum of
// the grades' unique numbers of each written order against a brute force over the
// rows the file was made from.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

namespace {

constexpr int classCount = 12;
constexpr int pupilCount = 300;
constexpr int gradeCount = 3000;
const std::array<const char*, 17> subjects{"D", "M",  "E",  "F",  "L",  "BIO", "CH",  "PH", "MU",
                                           "KU", "SP", "GE", "EK", "REL", "ETH", "INF", "S"};
constexpr int mainSubjects = 4;  // the first four have HAUPTFACH
const std::array<const char*, 5> towns{"Greven", "Ulm", "Essen", "", "Bonn"};

std::string className(int i) { return std::to_string(5 + i / 2) + (i % 2 == 0 ? "A" : "B"); }
int classLevel(int i) { return 5 + i / 2; }

struct pupil {
  int snr;
  std::string klasse;  // empty: none; "X9": a class KLASSEN lacks
  std::string ort;
};
pupil pupilRow(int n) {
  const int k = (n * 7) % (classCount + 2);
  return {n, k < classCount ? className(k) : (k == classCount ? "" : "X9"), towns[static_cast<std::size_t>(n % 5)]};
}

struct grade {
  int nnr;
  int snr;  // above pupilCount: no such pupil
  int fach;
  int note;
};
grade gradeRow(int m) { return {m, 1 + (m * 37) % (pupilCount + 10), (m * 11) % 17, 1 + (m * 13) % 6}; }

class schoolFile {
 public:
  static const schoolFile& get() {
    static schoolFile file;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  schoolFile() {
    const std::string description =
        "class KLASSEN\n  field KLASSE character 4 required\n  field STUFE integer\n"
        "  index BYKLASSE unique KLASSE\n  rows klassen.tsv\n"
        "class FAECHER\n  field FACH character 4 required\n  field HAUPTFACH boolean\n"
        "  index BYFACH unique FACH\n  rows faecher.tsv\n"
        "class SCHUELER\n  field SNR integer required\n  field KLASSE character 4\n  field ORT character 30\n"
        "  index BYSNR unique SNR\n  index BYKLASSE KLASSE\n  rows schueler.tsv\n"
        "class NOTEN\n  field NNR integer required\n  field SNR integer required\n  field FACH character 4\n"
        "  field NOTE integer\n  index BYNNR unique NNR\n  index BYSNR SNR\n  index BYFACH FACH\n"
        "  rows noten.tsv\n";
    std::string k, f, s, n;
    for (int i = 0; i < classCount; ++i) k += className(i) + "\t" + std::to_string(classLevel(i)) + "\n";
    for (std::size_t i = 0; i < subjects.size(); ++i)
      f += std::string(subjects[i]) + "\t" + (i < mainSubjects ? "true" : "false") + "\n";
    for (int i = 1; i <= pupilCount; ++i) {
      const pupil p = pupilRow(i);
      s += std::to_string(p.snr) + "\t" + p.klasse + "\t" + p.ort + "\n";
    }
    for (int i = 1; i <= gradeCount; ++i) {
      const grade g = gradeRow(i);
      n += std::to_string(g.nnr) + "\t" + std::to_string(g.snr) + "\t" + subjects[static_cast<std::size_t>(g.fach)] +
           "\t" + std::to_string(g.note) + "\n";
    }
    path_ = drivertest::makeDataFile(dir_.str(), "school", description,
                                     {{"klassen.tsv", k}, {"faecher.tsv", f}, {"schueler.tsv", s}, {"noten.tsv", n}});
  }
  velun::test::TempDir dir_{"velun-odbc-conditionorder-"};
  std::string path_;
};

// What a join answers: its rows and the sum of their grades' numbers.
struct answer {
  long rows = 0;
  long sum = 0;
  bool operator==(const answer&) const = default;
};

// A grade with its pupil, subject and class (null where there is none).
struct joinedRow {
  const grade* n;
  const pupil* s;     // null: no such pupil
  bool mainSubject;   // the subject's HAUPTFACH
  int level;          // the pupil's class's STUFE; 0: no such class
};

// A join to write in every order: its classes with their aliases, its conditions,
// and which grade rows it keeps.
struct join {
  const char* label;
  std::vector<std::string> from;
  std::vector<std::string> conditions;
  std::function<bool(const joinedRow&)> keeps;
  bool everyPair;  // every FROM order with every condition order (else side by side)
};

std::string statementOf(const std::vector<std::string>& from, const std::vector<std::string>& conditions) {
  std::string text = "SELECT COUNT(*), SUM(n.NNR) FROM ";
  for (std::size_t i = 0; i < from.size(); ++i) text += (i > 0 ? ", " : "") + from[i];
  text += " WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) text += (i > 0 ? " AND " : "") + conditions[i];
  return text;
}

class JoinConditionOrder : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return schoolFile::get().path(); }

  answer run(const std::string& statement) {
    const std::vector<std::string> got = rows(statement.c_str());
    answer a;
    if (got.size() != 1) {
      ADD_FAILURE() << statement << ": " << got.size() << " rows";
      return a;
    }
    const std::size_t bar = got[0].find('|');
    a.rows = std::stol(got[0].substr(0, bar));
    const std::string sum = got[0].substr(bar + 1);
    a.sum = sum == "<null>" ? 0 : std::stol(sum);
    return a;
  }

  // The grades of pupils that exist, with their subject and class.
  static std::vector<joinedRow> joinedRows(std::vector<grade>& grades, std::vector<pupil>& pupils) {
    for (int i = 1; i <= pupilCount; ++i) pupils.push_back(pupilRow(i));
    for (int i = 1; i <= gradeCount; ++i) grades.push_back(gradeRow(i));
    std::vector<joinedRow> out;
    for (const grade& g : grades) {
      const pupil* p = g.snr <= pupilCount ? &pupils[static_cast<std::size_t>(g.snr - 1)] : nullptr;
      int level = 0;
      for (int i = 0; p != nullptr && i < classCount; ++i)
        if (className(i) == p->klasse) level = classLevel(i);
      out.push_back({&g, p, g.fach < mainSubjects, level});
    }
    return out;
  }
};

TEST_F(JoinConditionOrder, EveryOrderOfFromAndOfTheConditionsGivesTheSameRows) {
  std::vector<grade> grades;
  std::vector<pupil> pupils;
  grades.reserve(gradeCount);
  pupils.reserve(pupilCount);
  const std::vector<joinedRow> all = joinedRows(grades, pupils);
  const join joins[] = {
      {"three classes, filters on two",
       {"NOTEN n", "SCHUELER s", "FAECHER f"},
       {"f.HAUPTFACH = 1", "s.ORT = 'Greven'", "f.FACH = n.FACH", "n.SNR = s.SNR"},
       [](const joinedRow& r) { return r.s != nullptr && r.mainSubject && r.s->ort == "Greven"; },
       true},
      {"three classes, a filter on one",
       {"NOTEN n", "SCHUELER s", "FAECHER f"},
       {"n.SNR = s.SNR", "f.FACH = n.FACH", "n.NOTE < 3"},
       [](const joinedRow& r) { return r.s != nullptr && r.n->note < 3; },
       true},
      {"three classes, filters on three",
       {"NOTEN n", "SCHUELER s", "FAECHER f"},
       {"f.HAUPTFACH = 1", "s.ORT = 'Greven'", "n.NOTE <= 2", "n.FACH = f.FACH", "s.SNR = n.SNR"},
       [](const joinedRow& r) { return r.s != nullptr && r.mainSubject && r.s->ort == "Greven" && r.n->note <= 2; },
       false},
      {"two classes, filters on both",
       {"NOTEN n", "SCHUELER s"},
       {"n.FACH = 'MU'", "s.SNR = n.SNR", "s.ORT = 'Greven'"},
       [](const joinedRow& r) {
         return r.s != nullptr && std::string(subjects[static_cast<std::size_t>(r.n->fach)]) == "MU" &&
                r.s->ort == "Greven";
       },
       true},
      {"four classes, filters on three",
       {"NOTEN n", "SCHUELER s", "FAECHER f", "KLASSEN k"},
       {"k.KLASSE = s.KLASSE", "n.SNR = s.SNR", "f.FACH = n.FACH", "k.STUFE = 8", "f.HAUPTFACH = 1",
        "s.ORT = 'Greven'"},
       [](const joinedRow& r) { return r.s != nullptr && r.level == 8 && r.mainSubject && r.s->ort == "Greven"; },
       false},
  };
  for (const join& j : joins) {
    SCOPED_TRACE(j.label);
    answer want;
    for (const joinedRow& r : all)
      if (j.keeps(r)) {
        ++want.rows;
        want.sum += r.n->nnr;
      }
    ASSERT_GT(want.rows, 0);
    std::vector<std::string> from = j.from;
    std::vector<std::string> conditions = j.conditions;
    std::sort(from.begin(), from.end());
    std::sort(conditions.begin(), conditions.end());
    if (j.everyPair) {
      do {
        do {
          const std::string statement = statementOf(from, conditions);
          ASSERT_EQ(run(statement), want) << statement;
        } while (std::next_permutation(conditions.begin(), conditions.end()));
      } while (std::next_permutation(from.begin(), from.end()));
      continue;
    }
    // Each order of the conditions beside the next order of FROM, round and round:
    // every order of each.
    do {
      const std::string statement = statementOf(from, conditions);
      ASSERT_EQ(run(statement), want) << statement;
      if (!std::next_permutation(from.begin(), from.end())) std::sort(from.begin(), from.end());
    } while (std::next_permutation(conditions.begin(), conditions.end()));
  }
  // The escape's inner joins, their ON and WHERE conditions in either order.
  answer want;
  for (const joinedRow& r : all)
    if (r.s != nullptr && std::string(subjects[static_cast<std::size_t>(r.n->fach)]) == "MU" && r.s->ort == "Greven") {
      ++want.rows;
      want.sum += r.n->nnr;
    }
  for (const char* statement :
       {"SELECT COUNT(*), SUM(n.NNR) FROM {oj NOTEN n INNER JOIN SCHUELER s ON s.SNR = n.SNR} "
        "WHERE n.FACH = 'MU' AND s.ORT = 'Greven'",
        "SELECT COUNT(*), SUM(n.NNR) FROM {oj SCHUELER s INNER JOIN NOTEN n ON n.SNR = s.SNR} "
        "WHERE s.ORT = 'Greven' AND n.FACH = 'MU'"})
    EXPECT_EQ(run(statement), want) << statement;
}

}  // namespace
