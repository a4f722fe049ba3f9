// A computed column of a join read ahead whose value follows from its columns alone
// (literals, columns and operators) keeps the value it gave last with the stored
// fields it came from, and gives it again while the row's fields are the same (so does
// one that calls a function of its arguments alone, lower or length); the
// records of a class are made current for a column only when the column reads that
// class; a column of a class read through the context keeps its value the same way.
// Its rows must be exactly those of the same statement sorted, where every
// row's value is evaluated: numbers and decimals, dates, texts with umlauts, NULLs of
// an outer join's missing record and of empty fields, values of the inner class that
// change every row, and constants, over several read-ahead holds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

namespace {

constexpr int pupilCount = 400;
constexpr int gradeCount = 90;

// The courses' keys; pupils come in runs of seven of one key, some of none, some of a
// key no course holds.
const std::vector<std::string> courseKeys{"5a", "\xC3\x9C" "bg", "\xC3\x84rger", "x y", "7c", "Stra\xC3\x9F" "e"};

std::string keyOf(int n) {
  const int run = n / 7;
  if (run % 9 == 4) return "";
  if (run % 9 == 7) return "8z";
  return courseKeys[static_cast<std::size_t>(run) % courseKeys.size()];
}

// KURS (key, level, since, factor; some empty), SCHUELER (number, name with umlauts,
// course, birth date, points; some empty) and G (grades by level, no index: joined by
// the search's list of its records).
class keptValueFile {
 public:
  static const keptValueFile& get() {
    static keptValueFile file;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  keptValueFile() {
    const std::string description = "class KURS\n"
                                    "  field KURS character 8 required\n"
                                    "  field STUFE integer\n"
                                    "  field SEIT date\n"
                                    "  field FAKTOR number 2\n"
                                    "  index BYKURS unique KURS\n"
                                    "  rows kurs.tsv\n"
                                    "class SCHUELER\n"
                                    "  field SNR integer required\n"
                                    "  field NAME character 30\n"
                                    "  field KURS character 8\n"
                                    "  field GEB date\n"
                                    "  field PUNKTE number 2\n"
                                    "  index BYSNR unique SNR\n"
                                    "  index BYKURS KURS\n"
                                    "  rows schueler.tsv\n"
                                    "class G\n"
                                    "  field NR integer required\n"
                                    "  field STUFE integer\n"
                                    "  field WERT number 2\n"
                                    "  rows g.tsv\n";
    std::string kurs;
    for (std::size_t i = 0; i < courseKeys.size(); ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 2000 + i, 1 + i, 10 + i);
      kurs += courseKeys[i] + "\t" + (i == 3 ? "" : std::to_string(5 + i % 3)) + "\t" + (i % 3 == 2 ? "" : date) +
              "\t" + (i == 4 ? "" : std::to_string(i) + ".25") + "\n";
    }
    std::string pupils;
    for (int n = 1; n <= pupilCount; ++n) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2010 + n % 7, 1 + n % 12, 1 + n % 28);
      pupils += std::to_string(n - 150) + "\t" + (n % 2 == 0 ? "M\xC3\xBCller " : "Gr\xC3\xB6\xC3\x9F" "e ") +
                std::to_string(n) + "\t" + keyOf(n) + "\t" + (n % 13 == 0 ? "" : date) + "\t" +
                (n % 17 == 0 ? "" : std::to_string(n % 50) + "." + std::to_string(n % 10) + "5") + "\n";
    }
    std::string grades;
    for (int n = 1; n <= gradeCount; ++n)
      grades += std::to_string(n) + "\t" + (n % 19 == 0 ? "" : std::to_string(5 + n % 4)) + "\t" +
                std::to_string(n % 6) + ".5\n";
    path_ = drivertest::makeDataFile(dir_.str(), "keptvalue", description,
                                     {{"kurs.tsv", kurs}, {"schueler.tsv", pupils}, {"g.tsv", grades}});
  }
  velun::test::TempDir dir_{"velun-odbc-keptvalue-"};
  std::string path_;
};

class KeptValue : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return keptValueFile::get().path(); }
};

TEST_F(KeptValue, ComputedColumnsOfAJoinAsEvaluatedForEveryRow) {
  struct joincase {
    const char* from;
    const char* order;  // the same rows sorted: every row's values evaluated
    std::size_t atLeast;
    const char* what;
  };
  const char* columns =
      "SELECT s.SNR, -k.STUFE + 3 * s.SNR, k.STUFE * 2, (k.KURS), (s.NAME), (k.SEIT), s.GEB + 1, "
      "s.PUNKTE / 2 + k.FAKTOR, k.FAKTOR * 4, 2 * 3, (s.KURS), s.NAME, k.KURS, k.SEIT, s.GEB, s.PUNKTE, k.FAKTOR";
  const joincase cases[] = {
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}", "s.SNR", pupilCount, "outer join"},
      {"SCHUELER s, KURS k WHERE s.KURS = k.KURS", "s.SNR", 250, "inner join"},
      // Sorted by computed columns: a sort remembers their values by the fields they
      // are computed from (NULL where the course is missing or its factor empty).
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}", "8, 3, 1", pupilCount,
       "outer join sorted by computed columns"},
  };
  for (const joincase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string statement = std::string(columns) + " FROM " + c.from;
    const std::vector<std::string> got = sortedRows(statement);
    ASSERT_GE(got.size(), c.atLeast);
    EXPECT_EQ(got, sortedRows(statement + " ORDER BY " + c.order));
  }
  // Three classes, the grades joined by their list: the pupil's and the course's
  // columns stay the same over many rows, the grade's change on every row.
  const std::string threeColumns =
      "SELECT s.SNR, g.NR, -k.STUFE + 3 * s.SNR, g.WERT * 2, g.WERT + s.PUNKTE, (s.NAME), (k.SEIT), (g.STUFE), "
      "k.STUFE + g.STUFE, s.NAME, k.KURS, k.SEIT, g.WERT, g.STUFE";
  for (const char* from : {"{oj SCHUELER s INNER JOIN KURS k ON k.KURS = s.KURS INNER JOIN G g ON k.STUFE = g.STUFE}",
                           "KURS k, SCHUELER s, G g WHERE k.KURS = s.KURS AND g.STUFE = k.STUFE"}) {
    SCOPED_TRACE(from);
    const std::string statement = threeColumns + " FROM " + from;
    const std::vector<std::string> got = sortedRows(statement);
    ASSERT_GT(got.size(), 1000u);
    EXPECT_EQ(got, sortedRows(statement + " ORDER BY s.SNR, g.NR"));
  }
}

TEST_F(KeptValue, ValuesFollowTheRowsOperands) {
  // The number each row must give, worked out here: a course's level (absent for a
  // pupil without a course: NULL) and the pupil's number.
  std::vector<std::string> want;
  for (int n = 1; n <= pupilCount; ++n) {
    const std::string key = keyOf(n);
    const auto at = std::find(courseKeys.begin(), courseKeys.end(), key);
    std::string value = "<null>";
    if (at != courseKeys.end() && at - courseKeys.begin() != 3) {
      const int level = 5 + static_cast<int>(at - courseKeys.begin()) % 3;
      value = std::to_string(-level + 3 * (n - 150));
    }
    want.push_back(std::to_string(n - 150) + "|" + value);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortedRows("SELECT s.SNR, -k.STUFE + 3 * s.SNR FROM {oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = "
                       "k.KURS}"),
            want);
}

TEST_F(KeptValue, SortedByAComputedColumnOfOneClassOfThree) {
  // The sort's computed field reads the grades alone: only their records are made
  // current for it. Its rows are those of the unsorted statement, in its order.
  for (const char* from : {"{oj SCHUELER s INNER JOIN KURS k ON k.KURS = s.KURS INNER JOIN G g ON k.STUFE = g.STUFE}",
                           "SCHUELER s, KURS k, G g WHERE s.KURS = k.KURS AND g.STUFE = k.STUFE AND g.NR < 60"}) {
    SCOPED_TRACE(from);
    const std::string columns = "SELECT g.WERT * 2 - 1, s.SNR, g.NR, (s.NAME), k.SEIT FROM ";
    const std::vector<std::string> sorted = rows((columns + from + " ORDER BY 1, 2, 3").c_str());
    ASSERT_GT(sorted.size(), 1000u);
    std::vector<std::string> unsorted = sortedRows(columns + from);
    std::vector<std::string> same = sorted;
    std::sort(same.begin(), same.end());
    EXPECT_EQ(same, unsorted);
    // Ascending by the computed number, then the pupil's and the grade's numbers.
    const auto key = [](const std::string& row) {
      const std::size_t a = row.find('|'), b = row.find('|', a + 1), c = row.find('|', b + 1);
      return std::make_tuple(std::stod(row.substr(0, a)), std::stoi(row.substr(a + 1, b - a - 1)),
                             std::stoi(row.substr(b + 1, c - b - 1)));
    };
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(key(sorted[i - 1]), key(sorted[i])) << i;
  }
}

TEST_F(KeptValue, FunctionsOfTheArgumentsFollowTheRowsOperands) {
  // Each row's lower, upper and length of the pupil's name, against the name given in
  // the same row: the pupil stays the same over runs of rows (the grades change), and
  // sorted by the grade changes from row to row.
  const auto lowered = [](std::string t) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"M\xC3\xBC", "m\xC3\xBC"},
                                   {"Gr\xC3\xB6\xC3\x9F", "gr\xC3\xB6\xC3\x9F"}})
      if (t.rfind(from, 0) == 0) t = to + t.substr(from.size());
    return t;
  };
  const auto uppered = [](std::string t) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"M\xC3\xBCller", "M\xC3\x9CLLER"},
                                   {"Gr\xC3\xB6\xC3\x9F" "e", "GR\xC3\x96\xC3\x9F" "E"}})
      if (t.rfind(from, 0) == 0) t = to + t.substr(from.size());
    return t;
  };
  const auto characters = [](const std::string& t) {
    return std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  const std::string columns = "SELECT s.NAME, lower(s.NAME), upper(s.NAME), length(s.NAME), g.NR, substring(s.NAME, 2, 3) FROM ";
  for (const char* order : {"", " ORDER BY g.NR, s.SNR", " ORDER BY 2, 4, g.NR, s.SNR"}) {
    SCOPED_TRACE(order);
    const std::vector<std::string> got = rows(
        (columns + "{oj SCHUELER s INNER JOIN KURS k ON k.KURS = s.KURS INNER JOIN G g ON k.STUFE = g.STUFE}" + order)
            .c_str());
    ASSERT_GT(got.size(), 1000u);
    for (const std::string& row : got) {
      std::vector<std::string> cells;
      for (std::size_t from = 0;;) {
        const std::size_t bar = row.find('|', from);
        cells.push_back(row.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      ASSERT_EQ(cells.size(), 6u) << row;
      EXPECT_EQ(cells[1], lowered(cells[0])) << row;
      EXPECT_EQ(cells[2], uppered(cells[0])) << row;
      EXPECT_EQ(std::stoi(cells[3]), characters(cells[0])) << row;
      // The second to fourth characters: a two-byte umlaut among them in either name.
      const std::string name = cells[0];
      const std::string want = name.rfind("M", 0) == 0 ? name.substr(1, 4) : name.substr(1, 5);
      EXPECT_EQ(cells[5], want) << row;
    }
  }
}

}  // namespace
