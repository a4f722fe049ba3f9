// SQLGetData through the exported functions: long values in pieces with "01004",
// each C type of the driver's table read from a real data file, and the refusals.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "odbc/driver/tests/drivertest.h"
#include "odbc/driver/tests/valuesfile.h"

using drivertest::firstDiag;
using drivertest::sqlText;
using drivertest::valuesFile;

namespace {

// Gives the bytes of a value as they lie in memory, so that the table can hold the expected result
// of any C type as a string. This suits types without padding, whose gaps would have no fixed
// content. The date, time, timestamp and numeric structs here have none.
template <typename T>
std::string bytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

constexpr const char* selectAll = "SELECT NR, NAME, BETRAG, TAG, ZEIT, AKTIV, TEXT FROM WERTE";
// The numbers are positions in selectAll, counted from 1 as in ODBC, where 0 is the bookmark
// column. The list in the statement and this one have to change together.
enum column : SQLUSMALLINT { cNr = 1, cName, cBetrag, cTag, cZeit, cAktiv, cText };

// Fixture whose tests read WERTE through a cursor placed by toRow(). Each call runs the statement
// again, which makes the columns unread once more; a value already read to its end would answer
// SQL_NO_DATA. Rows count in the order the driver returns them, as there is no ORDER BY.
class GetData : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return valuesFile::get().path(); }
  // The cursor on row n (1-based) of WERTE.
  void toRow(int n) {
    // Without an open cursor, as on a first call, SQL_CLOSE has no effect. It keeps column
    // bindings, which ArdTypeTakesTheBoundType needs.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(stmt_, sqlText(selectAll), SQL_NTS), SQL_SUCCESS) << diag().message;
    for (int i = 0; i < n; ++i) ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
  }
};

// The long remark in 10-byte pieces: 9 bytes each and the rest, every call telling
// what is still to come; then SQL_NO_DATA.
TEST_F(GetData, LongTextInPieces) {
  toRow(1);
  const std::string whole = drivertest::longRemark();
  std::string got;
  char piece[10];
  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  int calls = 0;
  // The limit of 100 calls ends the loop if the driver keeps announcing more data.
  while (rc == SQL_SUCCESS_WITH_INFO && calls < 100) {
    // length tells the bytes left before the call, without the terminator, so the expectation is
    // taken before got grows: a text of 20 bytes would give 20, 11 and 2.
    const auto expected = static_cast<SQLLEN>(whole.size() - got.size());
    rc = SQLGetData(stmt_, cText, SQL_C_CHAR, piece, sizeof piece, &length);
    ++calls;
    EXPECT_EQ(length, expected);
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(diag().state, "01004");
      EXPECT_EQ(diag().message.find("(SQLGetData) There is more data available") != std::string::npos, true);
      EXPECT_EQ(std::strlen(piece), 9u);
    }
    got += piece;
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(got, whole);
  // Adding 8 before dividing by 9 rounds up: 18 bytes need 26 / 9 = 2 calls, as a rest of exactly
  // 9 still fits with its terminator, and 19 bytes need 3.
  EXPECT_EQ(calls, static_cast<int>((whole.size() + 8) / 9));
  EXPECT_EQ(SQLGetData(stmt_, cText, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
}

TEST_F(GetData, WideTextInPiecesOfWholeUnits) {
  toRow(1);
  std::u16string got;
  SQLWCHAR piece[8];  // 7 units and the terminator
  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  // -5 marks that no length has been taken yet; 0 and -1 could not serve, being the answers for an
  // empty text and for SQL_NULL_DATA.
  SQLLEN first = -5;
  for (int calls = 0; rc == SQL_SUCCESS_WITH_INFO && calls < 100; ++calls) {
    // The buffer length is in bytes, not units, and the 11 units of the name arrive as 7 and 4.
    rc = SQLGetData(stmt_, cName, SQL_C_WCHAR, piece, sizeof piece, &length);
    if (first == -5) first = length;
    for (int i = 0; piece[i] != 0; ++i) got += static_cast<char16_t>(piece[i]);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(got, u"J\u00F6rg M\u00FCller");
  EXPECT_EQ(first, 22);  // 11 characters in UTF-16
}

// A binary read of a text in pieces: no terminator, the whole buffer used.
TEST_F(GetData, BinaryInPieces) {
  // Row 2 holds kurz, 4 bytes: the first call fills the buffer with kur and reports 4, the second
  // brings z and reports 1. As no terminator is written, the bytes have to be taken with an
  // explicit count.
  toRow(2);
  char piece[3];
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt_, cText, SQL_C_BINARY, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diag().state, "01004");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(piece, 3), "kur");
  ASSERT_EQ(SQLGetData(stmt_, cText, SQL_C_BINARY, piece, sizeof piece, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(piece[0], 'z');
}

// bufferLength is 0 for the fixed-size C types, whose size follows from cType; ODBC uses it for
// character and binary data. bytes and length are not compared when rc is SQL_ERROR.
struct Read {
  const char* what;
  int row;
  SQLUSMALLINT column;
  SQLSMALLINT cType;
  SQLLEN bufferLength;
  SQLRETURN rc;
  const char* state;  // "" for none
  std::string bytes;
  SQLLEN length;
};

// Texts with zero bytes are given with a count, as std::string would otherwise stop at the first
// zero. In the cut case the 4 bytes take J, the two bytes of the umlaut and the terminator, while
// the length tells all 13 bytes of the name. A binary read ends in the single byte 0xEB where the
// character read has 0xC3 0xAB. The numeric value is little-endian: 0x2C + 0x01 * 256 = 300.
const Read reads[] = {
    {"char of integer", 2, cNr, SQL_C_CHAR, 8, SQL_SUCCESS, "", std::string("300\0", 4), 3},
    {"char of date", 1, cTag, SQL_C_CHAR, 16, SQL_SUCCESS, "", std::string("2026-05-06\0", 11), 10},
    {"char of date and time", 1, cZeit, SQL_C_CHAR, 32, SQL_SUCCESS, "", std::string("2026-05-06 07:08:09\0", 20), 19},
    {"char of boolean", 2, cAktiv, SQL_C_CHAR, 4, SQL_SUCCESS, "", std::string("0\0", 2), 1},
    {"char cut", 1, cName, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", std::string("J\xC3\xB6\0", 4), 13},
    {"wchar", 2, cName, SQL_C_WCHAR, 16, SQL_SUCCESS, "", std::string("Z\0o\0\xEB\0\0\0", 8), 6},
    {"binary", 2, cName, SQL_C_BINARY, 8, SQL_SUCCESS, "", "Zo\xEB", 3},
    {"long", 2, cNr, SQL_C_LONG, 0, SQL_SUCCESS, "", bytesOf(SQLINTEGER{300}), 4},
    {"slong", 2, cBetrag, SQL_C_SLONG, 0, SQL_SUCCESS, "", bytesOf(SQLINTEGER{-70000}), 4},
    {"ulong of a negative", 2, cBetrag, SQL_C_ULONG, 0, SQL_ERROR, "22003", "", 0},
    {"short", 2, cNr, SQL_C_SHORT, 0, SQL_SUCCESS, "", bytesOf(SQLSMALLINT{300}), 2},
    {"sshort of -70000", 2, cBetrag, SQL_C_SSHORT, 0, SQL_ERROR, "22003", "", 0},
    {"ushort", 2, cNr, SQL_C_USHORT, 0, SQL_SUCCESS, "", bytesOf(SQLUSMALLINT{300}), 2},
    {"tinyint", 1, cNr, SQL_C_TINYINT, 0, SQL_SUCCESS, "", bytesOf(SQLSCHAR{1}), 1},
    {"stinyint of 300", 2, cNr, SQL_C_STINYINT, 0, SQL_ERROR, "22003", "", 0},
    {"utinyint of 300", 2, cNr, SQL_C_UTINYINT, 0, SQL_ERROR, "22003", "", 0},
    {"sbigint", 2, cBetrag, SQL_C_SBIGINT, 0, SQL_SUCCESS, "", bytesOf(SQLBIGINT{-70000}), 8},
    {"ubigint", 2, cNr, SQL_C_UBIGINT, 0, SQL_SUCCESS, "", bytesOf(SQLUBIGINT{300}), 8},
    {"bit", 1, cAktiv, SQL_C_BIT, 0, SQL_SUCCESS, "", bytesOf(SQLCHAR{1}), 1},
    {"bit of 300", 2, cNr, SQL_C_BIT, 0, SQL_ERROR, "22003", "", 0},
    {"float", 2, cBetrag, SQL_C_FLOAT, 0, SQL_SUCCESS, "", bytesOf(-70000.0f), 4},
    {"double", 1, cBetrag, SQL_C_DOUBLE, 0, SQL_SUCCESS, "", bytesOf(4.0), 8},
    {"numeric", 2, cNr, SQL_C_NUMERIC, 0, SQL_SUCCESS, "",
     bytesOf(SQL_NUMERIC_STRUCT{3, 0, 1, {0x2C, 0x01}}), 19},
    {"date", 1, cTag, SQL_C_TYPE_DATE, 0, SQL_SUCCESS, "", bytesOf(SQL_DATE_STRUCT{2026, 5, 6}), 6},
    {"odbc 2 date", 2, cZeit, SQL_C_DATE, 0, SQL_SUCCESS, "", bytesOf(SQL_DATE_STRUCT{2000, 1, 1}), 6},
    {"time", 2, cZeit, SQL_C_TYPE_TIME, 0, SQL_SUCCESS, "", bytesOf(SQL_TIME_STRUCT{23, 59, 0}), 6},
    {"odbc 2 time", 1, cZeit, SQL_C_TIME, 0, SQL_SUCCESS, "", bytesOf(SQL_TIME_STRUCT{7, 8, 9}), 6},
    {"timestamp", 1, cZeit, SQL_C_TYPE_TIMESTAMP, 0, SQL_SUCCESS, "",
     bytesOf(SQL_TIMESTAMP_STRUCT{2026, 5, 6, 7, 8, 9, 0}), 16},
    {"odbc 2 timestamp of a date", 2, cTag, SQL_C_TIMESTAMP, 0, SQL_SUCCESS, "",
     bytesOf(SQL_TIMESTAMP_STRUCT{1999, 12, 31, 0, 0, 0, 0}), 16},
    // SQL_C_DEFAULT: the column's own C type.
    {"default of integer", 2, cNr, SQL_C_DEFAULT, 0, SQL_SUCCESS, "", bytesOf(SQLINTEGER{300}), 4},
    {"default of text", 2, cName, SQL_C_DEFAULT, 8, SQL_SUCCESS, "", std::string("Zo\xC3\xAB\0", 5), 4},
    {"default of date and time", 1, cZeit, SQL_C_DEFAULT, 0, SQL_SUCCESS, "",
     bytesOf(SQL_TIMESTAMP_STRUCT{2026, 5, 6, 7, 8, 9, 0}), 16},
    {"default of boolean", 1, cAktiv, SQL_C_DEFAULT, 0, SQL_SUCCESS, "", bytesOf(SQLCHAR{1}), 1},
    // Refusals.
    {"a name as integer", 1, cName, SQL_C_SLONG, 0, SQL_ERROR, "22018", "", 0},
    {"a name as date", 1, cName, SQL_C_TYPE_DATE, 0, SQL_ERROR, "22018", "", 0},
    {"interval", 1, cNr, SQL_C_INTERVAL_DAY, 0, SQL_ERROR, "22018", "", 0},
    {"guid", 1, cNr, SQL_C_GUID, 0, SQL_ERROR, "07006", "", 0},
    {"unknown code", 1, cNr, 1234, 0, SQL_ERROR, "07006", "", 0},
    {"char without room", 1, cName, SQL_C_CHAR, 0, SQL_ERROR, "HY090", "", 0},
    {"negative length", 1, cName, SQL_C_CHAR, -1, SQL_ERROR, "HY090", "", 0},
};

TEST_F(GetData, EveryCTypeAndTheRefusals) {
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    toRow(r.row);
    std::array<char, 64> target;
    // The fill byte and the -7 are traces: if a refused call wrote to the start of the target or
    // to the length, the checks for SQL_ERROR would see it.
    target.fill('\x5A');
    SQLLEN length = -7;
    EXPECT_EQ(SQLGetData(stmt_, r.column, r.cType, target.data(), r.bufferLength, &length), r.rc);
    // The driver manager clears the records of earlier calls; here only a call that
    // posts one is read.
    if (r.rc != SQL_SUCCESS) {
      EXPECT_EQ(diag().state, r.state);
    }
    if (r.rc != SQL_ERROR) {
      EXPECT_EQ(std::string(target.data(), r.bytes.size()), r.bytes);
      EXPECT_EQ(length, r.length);
    } else {
      EXPECT_EQ(target[0], '\x5A');
      EXPECT_EQ(length, -7);
    }
  }
}

// Row 3 holds nulls: SQL_NULL_DATA in every C type; without an indicator "22002"
// and SQL_SUCCESS_WITH_INFO; a second read answers SQL_NO_DATA.
TEST_F(GetData, NullsInEveryType) {
  // Some of these types do not suit the column, such as a date from the number BETRAG or a double
  // from the date TAG. A null has nothing to convert, so they must answer like the others.
  const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_NUMERIC,
                               SQL_C_TYPE_DATE, SQL_C_BIT, SQL_C_DEFAULT};
  for (const SQLSMALLINT t : types) {
    SCOPED_TRACE(t);
    toRow(3);
    std::array<char, 32> target{};
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt_, cBetrag, t, target.data(), target.size(), &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(SQLGetData(stmt_, cBetrag, t, target.data(), target.size(), &length), SQL_NO_DATA);
    // TAG is read here because BETRAG has already been read to its end and would answer
    // SQL_NO_DATA again.
    EXPECT_EQ(SQLGetData(stmt_, cTag, t, target.data(), target.size(), nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag().state, "22002");
  }
}

// The order of the calls matters: first no statement, then a cursor before its first fetch, then a
// row. The refused reads of column 1 must not use its value up, since the next read has to return
// 1 and the one after it SQL_NO_DATA.
TEST_F(GetData, StatesItAnswers) {
  SQLINTEGER n = 0;
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "24000");  // no cursor
  ASSERT_EQ(SQLExecDirect(stmt_, sqlText(selectAll), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "24000");  // no row yet
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt_, 8, SQL_C_SLONG, &n, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "07009");
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, nullptr, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY000");
  EXPECT_EQ(diag().message.find("Null buffer when non-null was expected") != std::string::npos, true);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &length), SQL_NO_DATA);
  // A failed read leaves the value readable.
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_SLONG, &n, 0, &length), SQL_ERROR);
  char text[32] = {};
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "J\xC3\xB6rg M\xC3\xBC" "ller");
}

// SQL_ARD_TYPE reads in the type the column is bound with.
TEST_F(GetData, ArdTypeTakesTheBoundType) {
  SQLSMALLINT bound = 0;
  SQLLEN boundLength = 0;
  // The binding comes before the fetches, so each SQLFetch also fills bound, and after toRow(2) it
  // holds the value of row 2.
  ASSERT_EQ(SQLBindCol(stmt_, cNr, SQL_C_SSHORT, &bound, 0, &boundLength), SQL_SUCCESS);
  toRow(2);
  EXPECT_EQ(bound, 300);
  SQLSMALLINT again = 0;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt_, cNr, SQL_ARD_TYPE, &again, 0, &length), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(again, 300);
  // 2 bytes show that the bound SQL_C_SSHORT was used; the integer column's default type would
  // give 4.
  EXPECT_EQ(length, 2);
}

// A data file written by other means may hold a day that does not exist. Made here by
// mkdatafile from sound days, then the stored 28 February of each record changed to
// 30 February in the file's bytes (fixed-form fields: the header byte, then the
// date's bytes).
class impossibleDaysFile {
 public:
  static const impossibleDaysFile& get() {
    static impossibleDaysFile file;
    return file;
  }
  // Has to name the file that makeDataFile() returns below, since the changed bytes are written to
  // that one and the test opens this one.
  std::string path() const { return dir_.str() + "/tage.df1"; }

 private:
  impossibleDaysFile() {
    const std::string made = drivertest::makeDataFile(dir_.str(), "tage",
                                                       "class TAGE\n"
                                                       "  field NR integer\n"
                                                       "  field TAG date\n"
                                                       "  field ZEIT datetime\n"
                                                       "  rows tage.tsv\n",
                                                       {{"tage.tsv",
                                                         "1\t2026-02-28\t2026-02-28 08:15\n"
                                                         "2\t2026-03-01\t2026-03-01 09:00\n"}});
    std::ifstream in(made, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Code 8 (date): BE16 year, month, day; code 10 (date and time): BE16 year + 1,
    // month, day, ...
    const std::string date("\x68\x07\xEA\x02\x1C", 5), dateTime("\x6A\x07\xEB\x02\x1C", 5);
    // 0x07EA is 2026, 0x02 February and 0x1C the day 28, the last of the 5 bytes and the one set
    // to 30. Each pattern must occur exactly once, or another place could be changed instead.
    // Record 2 holds 1 March and does not match.
    for (const std::string& stored : {date, dateTime}) {
      const std::size_t at = bytes.find(stored);
      EXPECT_NE(at, std::string::npos);
      EXPECT_EQ(bytes.find(stored, at + 1), std::string::npos);
      if (at != std::string::npos) bytes[at + stored.size() - 1] = 30;
    }
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a test opens the file.
    std::ofstream(made, std::ios::binary | std::ios::trunc) << bytes;
  }
  velun::test::TempDir dir_{"velun-odbc-days-"};
};

class ImpossibleDays : public drivertest::statementTest {
 protected:
  std::string dataFile() const override { return impossibleDaysFile::get().path(); }
};

// Such a day reaches the client as "22007" in every date and time C type, never as a
// struct that the client's own date type cannot take; its text is given as stored,
// and the next row reads as before.
TEST_F(ImpossibleDays, AreRefusedWith22007) {
  ASSERT_EQ(SQLExecDirect(stmt_, sqlText("SELECT NR, TAG, ZEIT FROM TAGE ORDER BY NR"), SQL_NTS), SQL_SUCCESS)
      << diag().message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
  struct refused {
    SQLUSMALLINT column;
    SQLSMALLINT cType;
  };
  // These reads share one row without a new fetch, which works because a refused read leaves the
  // value unread; the text read further down depends on that too.
  for (const refused& r : {refused{2, SQL_C_TYPE_DATE}, refused{2, SQL_C_TYPE_TIMESTAMP}, refused{2, SQL_C_DATE},
                           refused{2, SQL_C_DEFAULT}, refused{3, SQL_C_TYPE_TIMESTAMP}, refused{3, SQL_C_DEFAULT}}) {
    SCOPED_TRACE(std::to_string(r.column) + " as " + std::to_string(r.cType));
    std::array<char, 32> target{};
    SQLLEN length = -7;
    EXPECT_EQ(SQLGetData(stmt_, r.column, r.cType, target.data(), target.size(), &length), SQL_ERROR);
    EXPECT_EQ(diag().state, "22007");
    EXPECT_EQ(length, -7);
  }
  char text[32] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << diag().message;
  EXPECT_STREQ(text, "2026-02-30");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
  SQL_DATE_STRUCT day{};
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_TYPE_DATE, &day, 0, &length), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(bytesOf(day), bytesOf(SQL_DATE_STRUCT{2026, 3, 1}));
}

}  // namespace
