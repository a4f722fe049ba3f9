// A join whose equality compares two classes' text columns reads the earlier class's
// text from its record as stored, as the later class's column is read, instead of
// evaluating it. Its rows must be exactly those of the same join whose text is
// evaluated (the earlier column bracketed, which makes it a calculation): with
// umlauts, inner and trailing spaces, letters of another case, texts no record of the
// other class holds, null texts and an outer join's missing records (whose columns
// are NULL), beside numbers and dates, over several read-ahead holds.
//
// A date compared across classes is read the same way: a date field keeps a
// date-only value in its record, read as the other class's date-time column is, not
// evaluated. Its rows too must be those of the evaluated form: dates equal to the
// other class's, before and after them, null dates and missing records.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/tests/drivertest.h"

namespace {

// Pupils enough for several holds of the read-ahead (256 rows a hold at most).
constexpr int pupilCount = 700;

// The classes' keys: some held by a KURS record, some not.
const std::vector<std::string> keptKeys{"5a", "5b", "\xC3\x9C" "bg", "\xC3\x84rger", "x y", "7c",
                                        "Stra\xC3\x9F" "e", "6", "9d "};
const std::vector<std::string> strayKeys{"5A", "\xC3\xBC" "bg", "8z", "x  y", "Strasse", "5", "9d"};

// The class text of pupil n ("" for an empty cell: null).
std::string keyOf(int n) {
  if (n % 11 == 0) return "";
  if (n % 5 == 0) return strayKeys[static_cast<std::size_t>(n / 5) % strayKeys.size()];
  return keptKeys[static_cast<std::size_t>(n) % keptKeys.size()];
}

// The birth date of pupil n (empty for a null): some equal to a KURS record's date,
// others before, between and after them.
std::string birthOf(int n) {
  if (n % 13 == 0) return "";
  if (n % 7 == 0) {
    const int i = (n / 7) % 9;
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2000 + i, 1 + i, 10 + i);
    return date;
  }
  const char* const others[] = {"1899-12-31", "1900-03-01", "2003-04-12", "2003-04-14", "2099-12-31",
                                "2004-02-29", "1999-12-31", "2008-09-18"};
  return others[static_cast<std::size_t>(n) % (sizeof others / sizeof others[0])];
}

// KURS (one record per kept key, with a number and a date, some null) and SCHUELER
// (a number, a name with umlauts, the class text, a birth date); made once per test
// program.
class textJoinFile {
 public:
  static const textJoinFile& get() {
    static textJoinFile file;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  textJoinFile() {
    const std::string description = "class KURS\n"
                                    "  field KURS character 8 required\n"
                                    "  field STUFE integer\n"
                                    "  field SEIT date\n"
                                    "  index BYKURS unique KURS\n"
                                    "  rows kurs.tsv\n"
                                    "class SCHUELER\n"
                                    "  field SNR integer required\n"
                                    "  field NAME character 30\n"
                                    "  field KURS character 8\n"
                                    "  field GEB date\n"
                                    "  index BYSNR unique SNR\n"
                                    "  index BYKURS KURS\n"
                                    "  rows schueler.tsv\n"
                                    "class NOTE\n"
                                    "  field SNR integer\n"
                                    "  field WERT integer\n"
                                    "  field AM date\n"
                                    "  index BYSNR SNR\n"
                                    "  rows note.tsv\n";
    std::string kurs;
    for (std::size_t i = 0; i < keptKeys.size(); ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 2000 + i, 1 + i, 10 + i);
      kurs += keptKeys[i] + "\t" + (i % 4 == 3 ? "" : std::to_string(5 + i)) + "\t" + (i % 3 == 2 ? "" : date) + "\n";
    }
    std::string pupils;
    for (int n = 1; n <= pupilCount; ++n)
      pupils += std::to_string(n) + "\tM\xC3\xBCller " + std::to_string(n) + "\t" + keyOf(n) + "\t" + birthOf(n) + "\n";
    // Grades of pupils 1..pupilCount + 20 (the last ones of no pupil), none for every
    // ninth pupil, some without a value or date; not in the pupils' order.
    std::string notes;
    for (int i = 0; i < 3 * (pupilCount + 20); ++i) {
      const int snr = 1 + (i * 7) % (pupilCount + 20);
      if (snr % 9 == 4) continue;
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1995 + i % 15, 1 + i % 12, 1 + i % 28);
      notes += std::to_string(snr) + "\t" + (i % 17 == 3 ? "" : std::to_string(1 + i % 6)) + "\t" +
               (i % 23 == 5 ? "" : date) + "\n";
    }
    path_ = drivertest::makeDataFile(dir_.str(), "textjoin", description,
                                     {{"kurs.tsv", kurs}, {"schueler.tsv", pupils}, {"note.tsv", notes}});
  }
  velun::test::TempDir dir_{"velun-odbc-textjoin-"};
  std::string path_;
};

class TextJoin : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return textJoinFile::get().path(); }
};

TEST_F(TextJoin, TextsReadFromTheRecordJoinAsEvaluatedOnes) {
  struct joincase {
    const char* stored;     // the texts compared as columns
    const char* evaluated;  // the same with the earlier text bracketed: evaluated
    const char* what;
  };
  const char* columns = "SELECT s.SNR, s.NAME, s.KURS, k.KURS, k.STUFE, k.SEIT FROM ";
  const joincase cases[] = {
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON k.KURS = (s.KURS)}", "outer join"},
      {"{oj SCHUELER s INNER JOIN KURS k ON s.KURS = k.KURS}",
       "{oj SCHUELER s INNER JOIN KURS k ON k.KURS = (s.KURS)}", "inner join"},
      {"SCHUELER s, KURS k WHERE s.KURS = k.KURS", "SCHUELER s, KURS k WHERE k.KURS = (s.KURS)",
       "join in WHERE"},
      {"KURS k, SCHUELER s WHERE k.KURS = s.KURS AND k.STUFE > 6",
       "KURS k, SCHUELER s WHERE s.KURS = (k.KURS) AND k.STUFE > 6", "the pupils' side compared"},
  };
  for (const joincase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> got = sortedRows(std::string(columns) + c.stored);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, sortedRows(std::string(columns) + c.evaluated));
  }
  // The outer join keeps every pupil; a pupil whose text no KURS record holds (or
  // null) has NULL for the KURS columns, one with a kept text its record's.
  const std::vector<std::string> outer =
      rows("SELECT s.SNR, s.KURS, k.KURS FROM {oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}");
  ASSERT_EQ(outer.size(), static_cast<std::size_t>(pupilCount));
  std::vector<std::string> want;
  for (int n = 1; n <= pupilCount; ++n) {
    const std::string key = keyOf(n);
    const bool kept = std::find(keptKeys.begin(), keptKeys.end(), key) != keptKeys.end();
    want.push_back(std::to_string(n) + "|" + (key.empty() ? "<null>" : key) + "|" + (kept ? key : "<null>"));
  }
  std::vector<std::string> sortedOuter = outer;
  std::sort(sortedOuter.begin(), sortedOuter.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortedOuter, want);
}

// Every cell of a streamed join (the plan's rows read ahead, plain columns taken
// straight from the records, each cell converted where the read-ahead holds it) read
// with SQLGetData in each C type, whole and in small pieces, answers what the same
// join's evaluated columns answer (each value computed, then copied out): the same
// return codes, lengths, bytes and terminators, NULLs of the outer join's missing
// records and of empty fields, umlauts, numbers and dates, over several holds. And a
// cell's wide text is its client text as UTF-16.
TEST_F(TextJoin, EveryCellInEveryCTypeAsTheEvaluatedColumnsGiveIt) {
  const std::string from = " FROM {oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}";
  const std::string stored = "SELECT s.SNR, s.NAME, s.KURS, s.GEB, k.KURS, k.STUFE, k.SEIT" + from;
  const std::string evaluated = "SELECT (s.SNR), (s.NAME), (s.KURS), (s.GEB), (k.KURS), (k.STUFE), (k.SEIT)" + from;
  struct readCase {
    SQLSMALLINT cType;
    SQLLEN bufferLength;  // 0: a C type of fixed size
    const char* what;
  };
  const readCase reads[] = {
      {SQL_C_CHAR, 256, "text"},
      {SQL_C_CHAR, 4, "text in pieces"},
      {SQL_C_WCHAR, 512, "wide text"},
      {SQL_C_WCHAR, 6, "wide text in pieces"},
      {SQL_C_BINARY, 3, "bytes in pieces"},
      {SQL_C_SLONG, 0, "integer"},
      {SQL_C_DOUBLE, 0, "double"},
      {SQL_C_TYPE_TIMESTAMP, 0, "timestamp"},
  };
  // Every row: each cell's calls, what each answered ("rc ind state" and the whole
  // buffer after it, hexadecimal), until SQL_NO_DATA or an error.
  auto readAll = [&](const std::string& statement, const readCase& r) {
    EXPECT_EQ(direct(statement.c_str()), SQL_SUCCESS) << statement << ": " << diag().message;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    std::vector<std::string> out;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        for (int call = 0; call < 200; ++call) {
          std::vector<unsigned char> buffer(r.bufferLength > 0 ? static_cast<std::size_t>(r.bufferLength) : 32, 0x55);
          SQLLEN indicator = -12345;
          const SQLRETURN rc = SQLGetData(stmt_, c, r.cType, buffer.data(), r.bufferLength, &indicator);
          row += "|" + std::to_string(rc) + " " + std::to_string(indicator);
          if (rc == SQL_NO_DATA) break;
          if (rc != SQL_SUCCESS) row += " " + diag().state;
          if (rc == SQL_ERROR) break;
          char hex[3];
          for (const unsigned char b : buffer) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            row += hex;
          }
        }
        row += ";";
      }
      out.push_back(row);
    }
    SQLCloseCursor(stmt_);
    return out;
  };
  for (const readCase& r : reads) {
    SCOPED_TRACE(r.what);
    const std::vector<std::string> got = readAll(stored, r);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(pupilCount));
    EXPECT_EQ(got, readAll(evaluated, r));
  }
  // The wide text of each cell is the UTF-16 of its text.
  auto cells = [&](SQLSMALLINT cType, SQLLEN bufferLength) {
    EXPECT_EQ(direct(stored.c_str()), SQL_SUCCESS) << diag().message;
    std::vector<std::string> out;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      for (SQLUSMALLINT c = 1; c <= 7; ++c) {
        std::vector<char> buffer(static_cast<std::size_t>(bufferLength));
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt_, c, cType, buffer.data(), bufferLength, &indicator), SQL_SUCCESS);
        out.push_back(indicator == SQL_NULL_DATA ? std::string("<null>")
                                                 : std::string(buffer.data(), static_cast<std::size_t>(indicator)));
      }
    }
    SQLCloseCursor(stmt_);
    return out;
  };
  const std::vector<std::string> texts = cells(SQL_C_CHAR, 256);
  const std::vector<std::string> wide = cells(SQL_C_WCHAR, 512);
  ASSERT_EQ(texts.size(), wide.size());
  bool umlaut = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(wide[i], texts[i] == "<null>" ? texts[i] : utf8ToUtf16le(texts[i]));
    umlaut = umlaut || texts[i].find('\xC3') != std::string::npos;
  }
  EXPECT_TRUE(umlaut);
}

// An outer join's optional class that is small and has a unique index on the joined
// column, or no index on the column at all, and a joined class (optional or not) that
// has few records for the rows before it, is read once into a list by that column's
// value, and each row takes its records from there. The rows are those of the same join
// written as a range (>= and <=, which no list serves: the index is sought for every
// row, or the class read whole): umlauts, nulls, texts no record holds (whose row has
// NULL columns), numbers and dates; with a filter on the optional class's columns too.
TEST_F(TextJoin, JoinsTakingTheirRecordsFromAListGiveTheRangeFormsRows) {
  struct joincase {
    const char* listed;
    const char* range;
    const char* what;
  };
  const char* columns = "SELECT s.SNR, s.NAME, s.KURS, s.GEB, k.KURS, k.STUFE, k.SEIT FROM ";
  const joincase cases[] = {
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS}",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON k.KURS >= s.KURS AND k.KURS <= s.KURS}", "a unique index"},
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS AND k.STUFE > 6}",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON k.KURS >= s.KURS AND k.KURS <= s.KURS AND k.STUFE > 6}",
       "another condition in ON"},
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS} WHERE k.STUFE IS NULL OR k.SEIT > s.GEB",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON k.KURS >= s.KURS AND k.KURS <= s.KURS} "
       "WHERE k.STUFE IS NULL OR k.SEIT > s.GEB",
       "a filter on the optional class"},
      {"{oj KURS k LEFT OUTER JOIN SCHUELER s ON s.NAME = k.KURS}",
       "{oj KURS k LEFT OUTER JOIN SCHUELER s ON s.NAME >= k.KURS AND s.NAME <= k.KURS}", "no index"},
      {"{oj KURS k LEFT OUTER JOIN SCHUELER s ON s.KURS = k.KURS}",
       "{oj KURS k LEFT OUTER JOIN SCHUELER s ON s.KURS >= k.KURS AND s.KURS <= k.KURS}",
       "an index that is not unique, few rows before"},
  };
  for (const joincase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> got = sortedRows(std::string(columns) + c.listed);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, sortedRows(std::string(columns) + c.range));
  }
  // Grades: several a pupil through an index that is not unique, as many records as
  // a few for each pupil read before them, listed too; pupils without grades and
  // grades of no pupil.
  const char* grades = "SELECT s.SNR, s.NAME, n.SNR, n.WERT, n.AM FROM ";
  const joincase gradeCases[] = {
      {"{oj SCHUELER s LEFT OUTER JOIN NOTE n ON s.SNR = n.SNR}",
       "{oj SCHUELER s LEFT OUTER JOIN NOTE n ON n.SNR >= s.SNR AND n.SNR <= s.SNR}", "grades of each pupil"},
      {"{oj SCHUELER s LEFT OUTER JOIN NOTE n ON s.SNR = n.SNR AND n.AM > s.GEB} WHERE n.WERT IS NULL OR n.WERT < 5",
       "{oj SCHUELER s LEFT OUTER JOIN NOTE n ON n.SNR >= s.SNR AND n.SNR <= s.SNR AND n.AM > s.GEB} "
       "WHERE n.WERT IS NULL OR n.WERT < 5",
       "grades after the birth date, filtered"},
      {"{oj SCHUELER s INNER JOIN NOTE n ON s.SNR = n.SNR}",
       "{oj SCHUELER s INNER JOIN NOTE n ON n.SNR >= s.SNR AND n.SNR <= s.SNR}", "an inner join"},
      {"SCHUELER s, NOTE n WHERE s.SNR = n.SNR AND n.AM > s.GEB",
       "SCHUELER s, NOTE n WHERE n.SNR >= s.SNR AND n.SNR <= s.SNR AND n.AM > s.GEB", "an inner join, dates compared"},
  };
  for (const joincase& c : gradeCases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> got = sortedRows(std::string(grades) + c.listed);
    ASSERT_GT(got.size(), static_cast<std::size_t>(pupilCount));
    EXPECT_EQ(got, sortedRows(std::string(grades) + c.range));
  }
}

TEST_F(TextJoin, DatesReadFromTheRecordCompareAsEvaluatedOnes) {
  struct joincase {
    const char* stored;     // the dates compared as columns
    const char* evaluated;  // the same with the earlier date bracketed: evaluated
    const char* what;
  };
  const char* columns = "SELECT s.SNR, s.GEB, k.KURS, k.SEIT, k.STUFE FROM ";
  const joincase cases[] = {
      {"{oj SCHUELER s INNER JOIN KURS k ON s.KURS = k.KURS} WHERE k.SEIT > s.GEB",
       "{oj SCHUELER s INNER JOIN KURS k ON s.KURS = k.KURS} WHERE k.SEIT > (s.GEB)", "later than, after a join"},
      {"SCHUELER s, KURS k WHERE k.SEIT <= s.GEB", "SCHUELER s, KURS k WHERE k.SEIT <= (s.GEB)", "not later"},
      {"SCHUELER s, KURS k WHERE k.SEIT = s.GEB", "SCHUELER s, KURS k WHERE k.SEIT = (s.GEB)", "equal"},
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.GEB = k.SEIT}",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON k.SEIT = (s.GEB)}", "outer join on the date"},
      {"{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS AND k.SEIT < s.GEB}",
       "{oj SCHUELER s LEFT OUTER JOIN KURS k ON s.KURS = k.KURS AND k.SEIT < (s.GEB)}",
       "outer join, the date in its condition"},
      {"KURS k, SCHUELER s WHERE s.GEB > k.SEIT AND k.STUFE > 6",
       "KURS k, SCHUELER s WHERE s.GEB > (k.SEIT) AND k.STUFE > 6", "the pupils' side compared"},
  };
  for (const joincase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> got = sortedRows(std::string(columns) + c.stored);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, sortedRows(std::string(columns) + c.evaluated));
  }
  // Pupils born on the day a KURS record holds match it; a null date matches nothing.
  std::size_t born = 0;
  for (int n = 1; n <= pupilCount; ++n)
    if (n % 13 != 0 && n % 7 == 0 && (n / 7) % 9 % 3 != 2) ++born;
  EXPECT_EQ(rows("SELECT s.SNR FROM SCHUELER s, KURS k WHERE k.SEIT = s.GEB").size(), born);
}

}  // namespace
