// Parameters through the ODBC functions: SQLBindParameter into the descriptors, the
// conversion of every C type into the marker's engine value, the refusals, and data
// at execution (SQLParamData, SQLPutData) with its state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/fval.h"
#include "engine/base/shortstr.h"
#include "engine/base/driverlock.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/stmtparams.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::sampleFiles;

namespace {

// ---------------------------------------------------------------------------------
// C values into engine values, without a statement

// The text of an engine value (Windows ANSI), "NULL" for null.
std::string textOf(fval& v) {
  // Null is handled before the conversion, so toText is called just for values that hold
  // something. A value whose text is the word NULL gives the same result, so tests that care about
  // the difference check isNull as well.
  if (v.isNull()) return "NULL";
  shortstr t(255);
  v.toText(t);
  // The string is built from pointer and length, so the text needs no terminator and an empty one
  // comes back as "".
  return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
}

// The table fills this struct by position, so the order of the fields is the order of the table's
// columns and both must change together.
struct conversionCase {
  const char* what;
  std::int16_t cType;
  // Its size is also handed to paramDataLength as the size of the buffer. Data with zero bytes
  // inside therefore needs the string constructor with an explicit length.
  std::string data;        // the C buffer's bytes
  // A count of bytes, also for wide text: six UTF-16 units are 12. SQL_NTS asks for a search for
  // the terminator, another negative value such as -7 is refused, and rows of a fixed-size C type
  // pass 0.
  std::int64_t length;     // for text and bytes
  std::int32_t type;       // engine type of the marker
  std::uint8_t subtype;
  convertStatus status;
  // An empty string means that the text is not compared, not that an empty text is expected. Date
  // rows use this, since their parts are checked after the table.
  std::string text;        // the value's text on success
};

// The deduced type decides how many bytes are copied: 1.5F gives four and 2.25 gives eight. The
// table therefore writes std::int32_t{-7} and the like, so that the width fits the C type beside
// it. The bytes are in the machine's own order.
template <class T>
std::string bytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The parts are not checked, which lets the table build days that do not exist, such as 29
// February 2013.
std::string dateBytes(std::int16_t y, std::uint16_t m, std::uint16_t d) {
  const SQL_DATE_STRUCT s{y, m, d};
  return bytesOf(s);
}

std::string timeBytes(std::uint16_t h, std::uint16_t m, std::uint16_t s) {
  const SQL_TIME_STRUCT t{h, m, s};
  return bytesOf(t);
}

// The last member, the fraction of a second, is set to 0, so fractions play no part in these
// cases.
std::string stampBytes(std::int16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                       std::uint16_t s) {
  const SQL_TIMESTAMP_STRUCT t{y, mo, d, h, mi, s, 0};
  return bytesOf(t);
}

constexpr std::uint8_t anySub = 255;
// Goes with ftNumber in the table; the two rows for bigint markers use 0x20 in its place.
constexpr std::uint8_t floating = 24;
// A time of day is also an ftDate value, and this subtype is what tells the time markers from the
// date ones in the table.
constexpr std::uint8_t timeSub = 6;

// Calls the conversion steps directly, in the order lookup, length, read, convert. The table
// covers results and refusals, and two shorter parts after it look at values whose text would not
// show enough: wide integers and the parts of a date.
TEST(ParamConversion, EveryCTypeBecomesTheMarkersEngineValue) {
  // Six UTF-16 units with the low byte first. The length 12 is needed because the literal has a
  // zero as its second byte, and a string built without it would end after the M.
  const std::string utf16Mueller("M\0\xFC\0l\0l\0e\0r\0", 12);  // "Müller"
  // Many rows come in pairs around a limit. 4000000000 is above 2147483647, so it is out of range
  // for an integer marker but succeeds for a number; 65535 fits an integer but not ftItemCode.
  // Text that is a number but too large (1E+400) is outOfRange, while text that is no number
  // (1E+4x) is notConvertible.
  const conversionCase cases[] = {
      {"char to integer", SQL_C_CHAR, "12", 2, ftInteger, 0, convertStatus::success, "12"},
      {"char NTS", SQL_C_CHAR, std::string("12\0zz", 5), SQL_NTS, ftInteger, 0, convertStatus::success, "12"},
      {"char UTF-8 to ANSI", SQL_C_CHAR, "M\xC3\xBCller", 7, ftChar, anySub, convertStatus::success, "M\xFCller"},
      {"char apostrophe", SQL_C_CHAR, "O'Brien", 7, ftChar, anySub, convertStatus::success, "O'Brien"},
      {"char not a number", SQL_C_CHAR, "zwölf", 6, ftInteger, 0, convertStatus::notConvertible, ""},
      {"char beyond integers", SQL_C_CHAR, "99999999999", 11, ftInteger, 0, convertStatus::outOfRange, ""},
      {"char to number", SQL_C_CHAR, "2.5", 3, ftNumber, floating, convertStatus::success, "2.5"},
      {"char to date", SQL_C_CHAR, "2012-06-10", 10, ftDate, anySub, convertStatus::success, ""},
      {"char bad length", SQL_C_CHAR, "12", -7, ftInteger, 0, convertStatus::badBufferLength, ""},
      {"wchar", SQL_C_WCHAR, utf16Mueller, 12, ftChar, anySub, convertStatus::success, "M\xFCller"},
      {"wchar NTS", SQL_C_WCHAR, utf16Mueller + std::string("\0\0x\0", 4), SQL_NTS, ftChar, anySub,
       convertStatus::success, "M\xFCller"},
      {"binary", SQL_C_BINARY, "ab", 2, ftChar, anySub, convertStatus::success, "ab"},
      {"long", SQL_C_LONG, bytesOf(std::int32_t{-7}), 0, ftInteger, 0, convertStatus::success, "-7"},
      {"slong", SQL_C_SLONG, bytesOf(std::int32_t{42}), 0, ftInteger, 0, convertStatus::success, "42"},
      {"ulong small", SQL_C_ULONG, bytesOf(std::uint32_t{42}), 0, ftInteger, 0, convertStatus::success, "42"},
      {"ulong to number", SQL_C_ULONG, bytesOf(std::uint32_t{4000000000U}), 0, ftNumber, floating,
       convertStatus::success, "4000000000"},
      {"ulong beyond integers", SQL_C_ULONG, bytesOf(std::uint32_t{4000000000U}), 0, ftInteger, 0,
       convertStatus::outOfRange, ""},
      {"short", SQL_C_SHORT, bytesOf(std::int16_t{-3}), 0, ftInteger, 0, convertStatus::success, "-3"},
      {"sshort", SQL_C_SSHORT, bytesOf(std::int16_t{300}), 0, ftInteger, 0, convertStatus::success, "300"},
      {"ushort", SQL_C_USHORT, bytesOf(std::uint16_t{65535}), 0, ftInteger, 0, convertStatus::success, "65535"},
      {"short integer", SQL_C_SLONG, bytesOf(std::int32_t{-300}), 0, ftItemCode, 0, convertStatus::success, "-300"},
      {"ushort beyond a short", SQL_C_USHORT, bytesOf(std::uint16_t{65535}), 0, ftItemCode, 0,
       convertStatus::outOfRange, ""},
      {"tinyint is unsigned", SQL_C_TINYINT, bytesOf(std::uint8_t{200}), 0, ftInteger, 0, convertStatus::success,
       "200"},
      {"utinyint", SQL_C_UTINYINT, bytesOf(std::uint8_t{7}), 0, ftInteger, 0, convertStatus::success, "7"},
      {"stinyint", SQL_C_STINYINT, bytesOf(std::int8_t{-5}), 0, ftInteger, 0, convertStatus::success, "-5"},
      {"bit", SQL_C_BIT, bytesOf(std::uint8_t{9}), 0, ftInteger, 0, convertStatus::success, "1"},
      {"bit zero", SQL_C_BIT, bytesOf(std::uint8_t{0}), 0, ftInteger, 0, convertStatus::success, "0"},
      {"float", SQL_C_FLOAT, bytesOf(1.5F), 0, ftNumber, floating, convertStatus::success, "1.5"},
      {"double", SQL_C_DOUBLE, bytesOf(2.25), 0, ftNumber, floating, convertStatus::success, "2.25"},
      {"double to integer", SQL_C_DOUBLE, bytesOf(3.0), 0, ftInteger, 0, convertStatus::success, "3"},
      {"double beyond integers", SQL_C_DOUBLE, bytesOf(1e12), 0, ftInteger, 0, convertStatus::outOfRange, ""},
      {"double not finite", SQL_C_DOUBLE, bytesOf(HUGE_VAL), 0, ftNumber, floating, convertStatus::notConvertible,
       ""},
      {"date", SQL_C_TYPE_DATE, dateBytes(2012, 6, 10), 0, ftDate, anySub, convertStatus::success, ""},
      {"old date", SQL_C_DATE, dateBytes(2012, 6, 10), 0, ftDate, anySub, convertStatus::success, ""},
      {"no such day", SQL_C_TYPE_DATE, dateBytes(2013, 2, 29), 0, ftDate, anySub, convertStatus::notConvertible,
       ""},
      {"no such month", SQL_C_TYPE_DATE, dateBytes(2013, 13, 1), 0, ftDate, anySub,
       convertStatus::notConvertible, ""},
      {"time", SQL_C_TYPE_TIME, timeBytes(8, 15, 30), 0, ftDate, timeSub, convertStatus::success, ""},
      {"no such time", SQL_C_TIME, timeBytes(24, 0, 0), 0, ftDate, timeSub, convertStatus::notConvertible, ""},
      {"timestamp", SQL_C_TYPE_TIMESTAMP, stampBytes(2012, 6, 10, 8, 15, 30), 0, ftDate, anySub,
       convertStatus::success, ""},
      {"numeric", SQL_C_NUMERIC, std::string(19, '\0'), 0, ftInteger, 0, convertStatus::unsupportedType, ""},
      // 64-bit integers: an integer within 32 bits, a number beyond; beyond 2^53 (what a
      // number holds exactly) out of range.
      {"sbigint", SQL_C_SBIGINT, bytesOf(std::int64_t{1}), 0, ftInteger, 0, convertStatus::success, "1"},
      {"sbigint to number", SQL_C_SBIGINT, bytesOf(std::int64_t{-1099511627776}), 0, ftNumber, floating,
       convertStatus::success, ""},
      {"sbigint beyond integers", SQL_C_SBIGINT, bytesOf(std::int64_t{2147483648}), 0, ftInteger, 0,
       convertStatus::outOfRange, ""},
      {"sbigint at 2^53", SQL_C_SBIGINT, bytesOf(std::int64_t{9007199254740992}), 0, ftNumber, floating,
       convertStatus::success, ""},
      {"sbigint beyond 2^53", SQL_C_SBIGINT, bytesOf(std::int64_t{9007199254740993}), 0, ftNumber, floating,
       convertStatus::outOfRange, ""},
      {"sbigint beyond -2^53", SQL_C_SBIGINT, bytesOf(std::int64_t{-9007199254740993}), 0, ftNumber, floating,
       convertStatus::outOfRange, ""},
      {"ubigint", SQL_C_UBIGINT, bytesOf(std::uint64_t{2147483648U}), 0, ftNumber, floating,
       convertStatus::success, "2147483648"},
      {"ubigint beyond 64-bit signed", SQL_C_UBIGINT, bytesOf(std::uint64_t{18446744073709551615U}), 0, ftNumber,
       floating, convertStatus::outOfRange, ""},
      // Exact and 64-bit SQL types: a floating or an integral number.
      {"char to decimal", SQL_C_CHAR, "4.3", 3, ftNumber, floating, convertStatus::success, "4.3"},
      {"char to bigint", SQL_C_CHAR, "-1099511627776", 14, ftNumber, 0x20, convertStatus::success, ""},
      {"char to bigint beyond 2^53", SQL_C_CHAR, "90071992547409930", 17, ftNumber, 0x20, convertStatus::outOfRange,
       ""},
      {"char beyond every number", SQL_C_CHAR, "1E+400", 6, ftNumber, floating, convertStatus::outOfRange, ""},
      {"char no number at all", SQL_C_CHAR, "1E+4x", 5, ftNumber, floating, convertStatus::notConvertible, ""},
      {"interval", SQL_C_INTERVAL_DAY, std::string(28, '\0'), 0, ftInteger, 0, convertStatus::unsupportedType,
       ""},
  };
  for (const conversionCase& c : cases) {
    // Adds the row's name to a failure message, as all the rows share the same checks.
    SCOPED_TRACE(c.what);
    const paramCTypeEntry* entry = findParamCType(c.cType);
    // A fatal check, because the entry is dereferenced below.
    ASSERT_NE(entry, nullptr);
    std::int64_t length = 0;
    convertStatus status = convertStatus::success;
    fval v;
    // Works out the real byte count in length from the given one and the size of the buffer. For
    // "char NTS" the buffer has five bytes, but the value has to end at the zero after "12". A
    // false result is counted as badBufferLength and nothing is read.
    if (!paramDataLength(entry->kind, c.data.data(), c.length, static_cast<std::int64_t>(c.data.size()), length)) {
      status = convertStatus::badBufferLength;
    } else {
      // Reading knows the C type alone and not the marker. The same four bytes of 4000000000 are
      // read for both ulong rows, so the refusal for the integer marker has to come from
      // toEngineType.
      status = readCValue(*entry, c.data.data(), length, v);
      // Converts v in place, and just after a successful read, so that the first failure is the
      // status compared below.
      if (status == convertStatus::success) status = toEngineType(v, c.type, c.subtype);
    }
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status));
    // After a refusal the content of v is not looked at, whether or not the refusal was the
    // expected one.
    if (status != convertStatus::success) continue;
    // A short integer marker is the exception: its range is checked, but the value that comes out
    // is a plain ftInteger, as for -300.
    EXPECT_EQ(v.type(), c.type == ftItemCode ? ftInteger : c.type);
    if (!c.text.empty()) {
      EXPECT_EQ(textOf(v), c.text);
    }
  }
  // 64-bit integers keep every digit up to 2^53 (their text shows twelve).
  const struct {
    std::int16_t cType;
    std::string data;
    // Can be compared for exact equality, since a double holds each integer up to 2^53 without
    // rounding.
    double value;
  } wide[] = {
      {SQL_C_SBIGINT, bytesOf(std::int64_t{-1099511627776}), -1099511627776.0},
      {SQL_C_SBIGINT, bytesOf(std::int64_t{9007199254740992}), 9007199254740992.0},
      {SQL_C_UBIGINT, bytesOf(std::uint64_t{4294967297U}), 4294967297.0},
  };
  for (const auto& w : wide) {
    fval v;
    // The length 0 is a filler, as these C types have a fixed size. The value is checked straight
    // after reading, without toEngineType. -1099511627776 has 13 digits, one more than its text
    // would show.
    ASSERT_EQ(readCValue(*findParamCType(w.cType), w.data.data(), 0, v), convertStatus::success);
    double got = 0;
    int places = 0;
    bool ok = false;
    v.getNumber(got, places, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, w.value);
  }
  // Dates keep their parts.
  fval date;
  const std::string stamp = stampBytes(2012, 6, 10, 8, 15, 30);
  ASSERT_EQ(readCValue(*findParamCType(SQL_C_TYPE_TIMESTAMP), stamp.data(), 0, date), convertStatus::success);
  daterec d;
  bool ok = false;
  // The parts are read back as numbers, so the check does not depend on how a date is written as
  // text.
  date.getDate(d, 255, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(d.year, 2012);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 10);
  EXPECT_EQ(d.hour, 8);
  EXPECT_EQ(d.minute, 15);
  EXPECT_EQ(d.second, 30);
  // An unknown C type has no entry.
  EXPECT_EQ(findParamCType(12345), nullptr);
}

// ---------------------------------------------------------------------------------
// Through the ODBC functions

class Params : public drivertest::statementTest {
 protected:
  // Has to be called right after the function that failed, because the next ODBC call on the same
  // handle replaces its diagnostics.
  drivertest::diag error() const { return diag(); }
  // Turns the ODBC handle into the driver's own statement object. The tests take a driverLockGuard
  // before they call it and hold it while they use the result.
  odbcStmt& core() { return *static_cast<odbcStmt*>(odbcHandle::live(stmt_, handleKind::statement)); }

  // The first column of every row of the open cursor, as text; the cursor is closed.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    char buf[256];
    SQLLEN ind = 0;
    SQLRETURN rc;
    // SQL_SUCCESS_WITH_INFO also delivers a row, so it must not end the loop.
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, buf, sizeof buf, &ind)));
      // For a null the indicator is set and buf is no guide to the value, so the indicator is
      // tested first.
      out.emplace_back(ind == SQL_NULL_DATA ? "NULL" : buf);
    }
    // Tells the normal end of the rows from a fetch that failed, which would also leave the loop.
    EXPECT_EQ(rc, SQL_NO_DATA);
    // Without this the statement would still have an open cursor, and a test could not execute it
    // again after reading the rows.
    SQLCloseCursor(stmt_);
    return out;
  }

  // Marker n's value after an execution, as text ("NULL" for null).
  std::string marker(int n) {
    driverLockGuard lock;
    const stmtParameterSet* set = core().parameterSet();
    // "none" stands for a marker that does not exist, either because there is no parameter set or
    // because n is past its count. This keeps it apart from a null value and from a failed read.
    if (set == nullptr || n > set->count()) return "none";
    fval v;
    if (set->value(n, v) != 0) return "error";
    return textOf(v);
  }
};

// The parameters are bound in the order 2, 1, 3, so the records must be placed by parameter number
// and not by order of arrival.
TEST_F(Params, BindParameterFillsTheApdAndIpdRecords) {
  SQLINTEGER value = 4;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
            SQL_SUCCESS);
  char text[20] = "x";
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_WVARCHAR, 30, 0, text, sizeof text,
                             &ind),
            SQL_SUCCESS);
  SQL_DATE_STRUCT date{};
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 19, 3, &date, 0,
                             nullptr),
            SQL_SUCCESS);
  // Taken after the last ODBC call of the test and held to its end, as the references into the
  // descriptors are used until then.
  driverLockGuard lock;
  odbcStmt& s = core();
  // Fatal, because the records up to number 3 are read below.
  ASSERT_EQ(s.currentApd().count(), 3);
  ASSERT_EQ(s.ipd().count(), 3);
  const descRecord& a1 = s.currentApd().record(1);
  EXPECT_EQ(a1.conciseType, SQL_C_CHAR);
  EXPECT_EQ(a1.dataPtr, text);
  EXPECT_EQ(a1.octetLength, 20);
  // The one length pointer of SQLBindParameter fills two fields of the record, the octet length
  // pointer and the indicator pointer.
  EXPECT_EQ(a1.octetLengthPtr, &ind);
  EXPECT_EQ(a1.indicatorPtr, &ind);
  // The wide character type is kept as its plain one.
  EXPECT_EQ(s.ipd().record(1).conciseType, SQL_VARCHAR);
  EXPECT_EQ(s.ipd().record(1).length, 30U);
  EXPECT_EQ(s.currentApd().record(2).conciseType, SQL_C_SLONG);
  EXPECT_EQ(s.ipd().record(2).conciseType, SQL_INTEGER);
  EXPECT_EQ(s.ipd().record(3).conciseType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(s.ipd().record(3).length, 19U);
  // For a timestamp the decimal digits argument (3) goes to the precision, while the column size
  // (19) goes to the length.
  EXPECT_EQ(s.ipd().record(3).precision, 3);
}

TEST_F(Params, BindParameterRefusals) {
  SQLINTEGER value = 4;
  SQLLEN ind = 0;
  // Pure output is refused, while SQL_PARAM_INPUT_OUTPUT is accepted, as the test before this one
  // shows.
  EXPECT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
            SQL_ERROR);
  EXPECT_EQ(error().state, "HY105");
  EXPECT_EQ(error().message, "Driver only supports input parameters");
  // Parameters are numbered from 1, so 0 is not a valid number here.
  EXPECT_EQ(SQLBindParameter(stmt_, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
            SQL_ERROR);
  EXPECT_EQ(error().state, "07009");
  // A type the descriptors refuse leaves the record counts as they were.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
            SQL_SUCCESS);
  // The number 4 lies beyond the one record bound so far. If the refused call had already made
  // room for its record, the count checked at the end would be 4 instead of 1.
  EXPECT_EQ(SQLBindParameter(stmt_, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_GUID, 0, 0, &value, 0, &ind),
            SQL_ERROR);
  EXPECT_EQ(error().state, "HY000");
  EXPECT_EQ(error().message, "Error setting descriptor record type field");
  EXPECT_EQ(SQLBindParameter(stmt_, 5, SQL_PARAM_INPUT, 12345, SQL_INTEGER, 0, 0, &value, 0, &ind), SQL_ERROR);
  driverLockGuard lock;
  EXPECT_EQ(core().currentApd().count(), 1);
  EXPECT_EQ(core().ipd().count(), 1);
}

TEST_F(Params, ExecuteConvertsEachBoundValue) {
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE STUNDEN = ? AND NAME = ? AND FACH = ?"), SQL_SUCCESS);
  char twelve[] = "12";
  // The length comes from this variable when the statement is executed; the buffer length argument
  // of the text binding below is 0 and does not limit it.
  SQLLEN nts = SQL_NTS;
  SQLWCHAR wide[] = {'K', 0xF6, 'l', 'n', 0};
  SQLLEN wideNts = SQL_NTS;
  SQLLEN null = SQL_NULL_DATA;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, twelve, 0, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, wide, sizeof wide,
                             &wideNts),
            SQL_SUCCESS);
  // The data pointer may be null here because the indicator says SQL_NULL_DATA, so there is
  // nothing to read.
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, nullptr, 0, &null),
            SQL_SUCCESS);
  (void)SQLExecute(stmt_);
  // The result of the execution is ignored on purpose: the test is about the values that reached
  // the markers, not about the rows found.
  EXPECT_EQ(marker(1), "12");
  EXPECT_EQ(marker(2), "K\xF6ln");
  EXPECT_EQ(marker(3), "NULL");
  {
    driverLockGuard lock;
    fval v;
    ASSERT_EQ(core().parameterSet()->value(1, v), 0);
    // The text "12" would look the same for a character value, so the type is checked too: the
    // bound SQL type, not the C type, decides it.
    EXPECT_EQ(v.type(), ftInteger);
    ASSERT_EQ(core().parameterSet()->value(3, v), 0);
    EXPECT_TRUE(v.isNull());
    // A null still carries the type of its marker, here text from SQL_VARCHAR.
    EXPECT_EQ(v.type(), ftChar);
  }
  SQLCloseCursor(stmt_);
  // The bind offset moves every address.
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE STUNDEN = ?"), SQL_SUCCESS);
  // Drops the three bindings of the first statement. This one has a single marker, and further
  // bindings that carry data would make the execution fail with 07002.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // Text and length sit in one struct, so a single offset moves both addresses to the same row.
  struct row {
    char stunden[4];
    SQLLEN len;
  };
  row rowsOf[2] = {{"1", SQL_NTS}, {"3", SQL_NTS}};
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, rowsOf[0].stunden, 0,
                             &rowsOf[0].len),
            SQL_SUCCESS);
  // The driver reads the offset through its pointer at execution. The binding names rowsOf[0], and
  // an offset of one struct leads to rowsOf[1], so the marker must become 3 and not 1.
  SQLLEN offset = static_cast<SQLLEN>(sizeof(row));
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << error().message;
  EXPECT_EQ(marker(1), "3");
  std::vector<std::string> fach = rows();
  // The query has no ORDER BY, so the rows are sorted before they are compared.
  std::sort(fach.begin(), fach.end());
  EXPECT_EQ(fach, (std::vector<std::string>{"E", "F", "L", "SP"}));
  // Takes back the address of a local variable before it goes out of scope, as stmt_ belongs to
  // the fixture.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
}

TEST_F(Params, ExecuteRefusals) {
  struct Case {
    const char* what;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLPOINTER data;
    SQLLEN length;
    const char* state;
  };
  static char text[] = "abc";
  static SQL_NUMERIC_STRUCT numeric{};
  static double notANumber = NAN;
  static double big = 1e12;
  // The refusals of the conversion seen through SQLExecute: not convertible becomes 22018, out of
  // range 22003, an unsupported C type 07006 and a bad length or null pointer HY090.
  const Case cases[] = {
      {"text that is no number", SQL_C_CHAR, SQL_INTEGER, text, SQL_NTS, "22018"},
      {"a number beyond the type", SQL_C_DOUBLE, SQL_INTEGER, &big, 0, "22003"},
      {"a number that is none", SQL_C_DOUBLE, SQL_DOUBLE, &notANumber, 0, "22018"},
      {"numeric C data", SQL_C_NUMERIC, SQL_INTEGER, &numeric, 0, "07006"},
      {"null text pointer with a length", SQL_C_CHAR, SQL_VARCHAR, nullptr, 5, "HY090"},
      {"null pointer of another type", SQL_C_SLONG, SQL_INTEGER, nullptr, 0, "HY090"},
      {"a negative text length", SQL_C_CHAR, SQL_VARCHAR, text, -7, "HY090"},
  };
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE STUNDEN = ?"), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The driver keeps the address and reads it at execution, so the copy has to live until
    // SQLExecute has returned.
    SQLLEN length = c.length;
    // Binding succeeds in all these cases; the refusal comes at execution. Binding number 1 again
    // replaces the earlier binding, so one prepared statement serves the whole table.
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 10, 0, c.data, 4, &length),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
    EXPECT_EQ(error().state, c.state);
  }
  // A null text pointer with length 0 is an empty text.
  SQLLEN zero = 0;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, nullptr, 0, &zero),
            SQL_SUCCESS);
  (void)SQLExecute(stmt_);
  // Empty text and null stay different values: a null would come back as "NULL".
  EXPECT_EQ(marker(1), "");
  SQLCloseCursor(stmt_);
  // Too few bound parameters, and an extra one with data.
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE STUNDEN = ? AND FACH = ?"), SQL_SUCCESS);
  SQLINTEGER four = 4;
  // From here one, then two, then three parameters are bound against two markers.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &four, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(error().state, "07002");
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, 4, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &four, 0, nullptr),
            SQL_SUCCESS);
  // Three bound parameters for two markers give the same state as too few. The third one counts
  // because it has data; bound again below with SQL_NULL_DATA, it no longer stands in the way.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(error().state, "07002");
  EXPECT_EQ(error().message, "Incorrect number of parameters");
  // An extra one without data is accepted; text without a length is NUL-terminated.
  SQLLEN null = SQL_NULL_DATA;
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, &null),
            SQL_SUCCESS);
  (void)SQLExecute(stmt_);
  EXPECT_EQ(marker(1), "4");
  EXPECT_EQ(marker(2), "abc");
  SQLCloseCursor(stmt_);
}

// Nothing has been executed on this statement, so neither call has a parameter to work on.
TEST_F(Params, DataAtExecutionOutsideItsStateIsRefused) {
  SQLPOINTER token = nullptr;
  char piece[] = "x";
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");
  EXPECT_EQ(error().message, "Statement not in 'need data' state");
  EXPECT_EQ(SQLPutData(stmt_, piece, 1), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");
}

// Runs one prepared statement into a different refusal in each block. The next SQLExecute starts
// from the first parameter again, which shows that a refusal ends the need-data state but keeps
// the statement and its bindings.
TEST_F(Params, DataAtExecutionRefusalsEndTheState) {
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE FACH = ? AND STUNDEN = ?"), SQL_SUCCESS);
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  // The macro turns a length into a negative indicator, here -108, so that it cannot be taken for
  // a real length.
  SQLLEN lenAtExec = SQL_LEN_DATA_AT_EXEC(8);
  // The address of this variable is bound in place of data. The driver does not read a value from
  // it but returns it from SQLParamData, which tells the caller which parameter is wanted.
  int token1 = 1;
  int token2 = 2;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, &token1, 0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token2, 0, &lenAtExec),
            SQL_SUCCESS);
  SQLPOINTER token = nullptr;
  char piece[] = "D";
  SQLINTEGER four = 4;

  // NULL after a piece.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &token1);
  ASSERT_EQ(SQLPutData(stmt_, piece, 1), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(stmt_, nullptr, SQL_NULL_DATA), SQL_ERROR);
  EXPECT_EQ(error().state, "HY020");
  EXPECT_EQ(error().message, "(SQLPutData) Attempt to concatenate a null");
  // The refused piece has ended the state, so the execution cannot be carried on and has to be
  // started again.
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");

  // A second piece of a number.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt_, piece, SQL_NTS), SQL_SUCCESS);
  // This call does two things: it completes the first parameter and asks for the second.
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &token2);
  // The length 0 does not matter for a fixed-size C type; the four bytes of the integer are taken
  // whole, which is why a second piece makes no sense.
  ASSERT_EQ(SQLPutData(stmt_, &four, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(stmt_, &four, 0), SQL_ERROR);
  EXPECT_EQ(error().state, "HY019");
  EXPECT_EQ(error().message, "(SQLPutData) Can only put character or binary data in pieces");
  // The same call as before now gets another state, HY010, because the first refusal has already
  // ended the need-data state.
  EXPECT_EQ(SQLPutData(stmt_, &four, 0), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");

  // Text that is no number, found when the parameter is complete.
  char word[] = "vier";
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, &token2, 0, &lenAtExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt_, piece, 1), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  // The piece itself is accepted, since more text could still follow. Conversion to the integer
  // waits for the next SQLParamData, which reports 22018.
  ASSERT_EQ(SQLPutData(stmt_, word, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(error().state, "22018");
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");

  // SQLCancel ends the state without executing.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");
}

// Two parameters at execution: text in pieces (a UTF-8 character split between two
// pieces), then a number; the last SQLParamData opens the cursor.
TEST_F(Params, DataAtExecutionInPieces) {
  ASSERT_EQ(prepare("SELECT FACH FROM FAECHER WHERE NAME = ? AND STUNDEN = ?"), SQL_SUCCESS);
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  SQLLEN lenAtExec = SQL_LEN_DATA_AT_EXEC(0);
  int token1 = 1;
  int token2 = 2;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, &token1, 0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token2, 0, &lenAtExec),
            SQL_SUCCESS);
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &token1);
  // The character is C3 B6 in UTF-8, and the pieces are cut between these two bytes. Neither half
  // can be converted alone, so the pieces have to be joined as bytes before they become ANSI text,
  // where the character is the single byte F6.
  const char first[] = "Franz\xC3";  // "Französisch", the "ö" split
  const char second[] = "\xB6sisch";
  // The count 6 is five letters and the byte C3, without the terminator.
  ASSERT_EQ(SQLPutData(stmt_, const_cast<char*>(first), 6), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(stmt_, const_cast<char*>(second), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &token2);
  SQLINTEGER three = 3;
  ASSERT_EQ(SQLPutData(stmt_, &three, 0), SQL_SUCCESS);
  // The result is kept and checked after the markers, so that a failed execution still shows which
  // values it was given.
  const SQLRETURN opened = SQLParamData(stmt_, &token);
  EXPECT_EQ(marker(1), "Franz\xF6sisch");
  EXPECT_EQ(marker(2), "3");
  ASSERT_EQ(opened, SQL_SUCCESS) << error().message;
  // The single set of parameters counts as processed once the last SQLParamData has executed the
  // statement.
  EXPECT_EQ(processed, 1U);
  EXPECT_EQ(rows(), std::vector<std::string>{"F"});
  // A parameter given NULL at execution.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  // Null is accepted as the first and sole piece, in contrast to null after a piece, which is
  // refused with HY020.
  ASSERT_EQ(SQLPutData(stmt_, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt_, &three, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS);
  EXPECT_EQ(marker(1), "NULL");
  // A comparison with null is not true for any row, so the cursor opens but is empty.
  EXPECT_EQ(rows(), std::vector<std::string>{});
}

// SQLExecDirect with data at execution: the cursor of the last SQLParamData leaves
// nothing prepared when it is closed.
TEST_F(Params, DirectExecutionWithDataAtExecution) {
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  int token1 = 1;
  // Bound before there is any statement text, as SQLExecDirect prepares and executes in one call
  // and needs the binding by then.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, &token1, 0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, drivertest::sqlText("SELECT NAME FROM FAECHER WHERE FACH = ?"),
                          SQL_NTS),
            SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  char fach[] = "MU";
  ASSERT_EQ(SQLPutData(stmt_, fach, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << error().message;
  EXPECT_EQ(rows(), std::vector<std::string>{"Musik"});
  // After SQLPrepare the same call would start another execution, as in the test before this one.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(error().state, "HY010");
}

}  // namespace
