// A SELECT of plain columns of one class without a condition or an ordering reads
// its rows ahead, and takes each value straight from the record found (no record
// buffer). Its rows must be exactly those of the same columns read through the
// record buffer, which a calculated column beside them makes the statement do: over
// several read-ahead holds, with texts of umlauts, one over 255 bytes, negative and
// fractional numbers, dates with and without a time, booleans and null cells.
#include <cstdio>
#include <string>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

namespace {

// Rows enough for three holds of the read-ahead (1,024 rows a hold at most).
constexpr int rowCount = 3100;

// The name of row n.
std::string nameOf(int n) { return "M\xC3\xBCller " + std::to_string(n); }

// The class PLAIN: every kind of field the description language has, made once per
// test program.
class plainFile {
 public:
  static const plainFile& get() {
    static plainFile file;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  plainFile() {
    const std::string description = "class PLAIN\n"
                                    "  field NR integer required\n"
                                    "  field NAME character 40\n"
                                    "  field BETRAG number\n"
                                    "  field TAG date\n"
                                    "  field ZEIT datetime\n"
                                    "  field AKTIV boolean\n"
                                    "  field TEXT character 300\n"
                                    "  rows plain.tsv\n";
    std::string rows;
    for (int n = 1; n <= rowCount; ++n) {
      // Every seventh row leaves one cell empty (null), another one each time.
      const int empty = n % 7 == 0 ? 1 + (n / 7) % 6 : -1;
      char date[32], time[32], amount[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1990 + n % 30, 1 + n % 12, 1 + n % 28);
      std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + n % 20, 1 + n % 12,
                    1 + n % 28, n % 24, n % 60, (n * 7) % 60);
      std::snprintf(amount, sizeof amount, "%.2f", (n % 2 == 0 ? -1.25 : 1.25) * n);
      const std::vector<std::string> cells{
          std::to_string(n),
          nameOf(n),
          amount,
          date,
          time,
          n % 3 == 0 ? "true" : "false",
          n % 50 == 3 ? std::string(290, 'x') + "\xC3\xA4" : "kurz " + std::to_string(n * 13)};
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) rows += '\t';
        if (static_cast<int>(c) != empty) rows += cells[c];
      }
      rows += '\n';
    }
    path_ = drivertest::makeDataFile(dir_.str(), "plain", description, {{"plain.tsv", rows}});
  }
  velun::test::TempDir dir_{"velun-odbc-plain-"};
  std::string path_;
};

class PlainScan : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return plainFile::get().path(); }
  // Every row of the statement: its columns as whole texts joined by '|' ("<null>"
  // for null); the cursor is closed.
  std::vector<std::string> rows(const char* statement) {
    std::vector<std::string> out;
    EXPECT_EQ(direct(statement), SQL_SUCCESS) << statement << ": " << diag().message;
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      std::string row;
      for (SQLSMALLINT c = 1; c <= n; ++c) {
        char buffer[1024] = {};
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(stmt_, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &length),
                  SQL_SUCCESS)
            << diag().message;
        row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("<null>") : std::string(buffer));
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diag().message;
    SQLCloseCursor(stmt_);
    return out;
  }
};

// Each row of `withCalc` without its last column.
std::vector<std::string> withoutLastColumn(std::vector<std::string> withCalc) {
  for (std::string& row : withCalc) row.erase(row.rfind('|'));
  return withCalc;
}

TEST_F(PlainScan, RowsTakenFromTheRecordAreThoseOfTheRecordBuffer) {
  struct scancase {
    const char* columns;
    const char* what;
  };
  const scancase cases[] = {
      {"NR, NAME, BETRAG, TAG, ZEIT, AKTIV, TEXT", "every column"},
      {"TEXT, NR, AKTIV", "some columns, in another order"},
      {"NAME", "one text column"},
      {"ZEIT, ZEIT, BETRAG", "a column twice"},
  };
  for (const scancase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = std::string("SELECT ") + c.columns + " FROM PLAIN";
    const std::string buffered = std::string("SELECT ") + c.columns + ", NR * 2 FROM PLAIN";
    const std::vector<std::string> got = rows(plain.c_str());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(rowCount));
    EXPECT_EQ(got, withoutLastColumn(rows(buffered.c_str())));
  }
  // The rows in order, the nulls where the cells were empty.
  const std::vector<std::string> all = rows("SELECT NR, NAME, AKTIV FROM PLAIN");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(rowCount));
  for (int n = 1; n <= rowCount; ++n) {
    SCOPED_TRACE(n);
    const std::string& row = all[static_cast<std::size_t>(n - 1)];
    const int empty = n % 7 == 0 ? 1 + (n / 7) % 6 : -1;
    const std::string name = empty == 1 ? "<null>" : nameOf(n);
    EXPECT_EQ(row.substr(0, row.rfind('|')), std::to_string(n) + "|" + name);
  }
  EXPECT_EQ(rows("SELECT * FROM PLAIN"), rows("SELECT NR, NAME, BETRAG, TAG, ZEIT, AKTIV, TEXT FROM PLAIN"));
}

}  // namespace
