// SELECT through the exported functions against the sample school data file:
// describing the result, fetching and reading columns as text.
#include <cstring>
#include <string>
#include <vector>

#include "odbc/driver/odbchandle.h"
#include "odbc/driver/odbcstmt.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;

namespace {

// The base fixture supplies the statement handle and the helpers for executing and reading
// diagnostics. rows() fetches to the end of the result, so a following SQLFetch gives SQL_NO_DATA,
// and the cursor is closed before the same handle runs another statement.
class Select : public drivertest::statementTest {
 protected:
  // Column n of the current row as text; "<null>" for null.
  std::string text(SQLUSMALLINT n) { return drivertest::columnText(stmt_, n); }
  // Every row: its columns joined by '|'.
  std::vector<std::string> rows() { return drivertest::fetchAllText(stmt_); }
};

// Nothing is fetched here: the description has to be complete as soon as the statement has
// executed.
TEST_F(Select, DescribesTheColumns) {
  ASSERT_EQ(direct("SELECT NR, NACHNAME, GEBOREN, AKTIV FROM SCHUELER"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(columns(), 4);
  struct Case {
    SQLUSMALLINT column;
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
  };
  const Case cases[] = {
      {1, "NR", SQL_INTEGER, 10},
      {2, "NACHNAME", SQL_VARCHAR, 40},
      {3, "GEBOREN", SQL_TYPE_DATE, 10},
      {4, "AKTIV", SQL_BIT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLCHAR name[64] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    // The size, digits and nullable variables start with values that no case expects, so an output
    // the driver leaves unwritten fails the comparison.
    SQLULEN size = 99;
    SQLSMALLINT digits = 7;
    SQLSMALLINT nullable = 7;
    ASSERT_EQ(SQLDescribeCol(stmt_, c.column, name, sizeof name, &nameLength, &type, &size, &digits,
                             &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(std::strlen(c.name)));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);  // an empty field reads as NULL
    SQLLEN display = 0;
    // A numeric attribute comes back through the last pointer, so the character buffer is null.
    // The concise type has to agree with the type SQLDescribeCol gave.
    ASSERT_EQ(SQLColAttribute(stmt_, c.column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &display),
              SQL_SUCCESS);
    EXPECT_EQ(display, c.type);
  }
  SQLLEN display = 0;
  ASSERT_EQ(SQLColAttribute(stmt_, 2, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
  EXPECT_EQ(display, 40);
  char label[16] = {};
  SQLSMALLINT labelLength = 0;
  // A text attribute goes the other way: it fills the character buffer, and the numeric pointer is
  // null.
  ASSERT_EQ(SQLColAttribute(stmt_, 2, SQL_DESC_LABEL, label, sizeof label, &labelLength, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(label, "NACHNAME");
  SQLSMALLINT type = 0;
  // The result has columns 1 to 4, so 5 is just past the end and 0, tried next, just before the
  // start. Both are refused with the state for an invalid column number.
  EXPECT_EQ(SQLDescribeCol(stmt_, 5, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag().state, "07009");
  EXPECT_EQ(SQLDescribeCol(stmt_, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag().state, "07009");
}

TEST_F(Select, FetchesEveryRowInOrderAndThenNoData) {
  ASSERT_EQ(direct("SELECT FACH, NAME, STUNDEN FROM FAECHER"), SQL_SUCCESS) << diag().message;
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);  // not known: clients stop fetching on 0
  const std::vector<std::string> got = rows();
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], "D|Deutsch|4");
  EXPECT_EQ(got[1], "M|Mathematik|4");
  // Fetching past the end can be repeated and keeps giving SQL_NO_DATA while the cursor is open.
  // Once it is closed, the same call is an error for want of a cursor.
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(diag().state, "24000");
}

TEST_F(Select, StarGivesEveryFieldAndTextIsUtf8) {
  ASSERT_EQ(direct("SELECT * FROM KLASSEN"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(columns(), 4);
  const std::vector<std::string> got = rows();
  ASSERT_EQ(got.size(), 48u);
  // \xC3\xA4 is the UTF-8 form of ä. The escape ends where it should only because g is no hex
  // digit; a following letter from a to f would be taken into it, and the literal would have to be
  // split.
  EXPECT_EQ(got[0], "5a|5|Herr J\xC3\xA4ger|R501");

  // ODBC refuses to execute on a statement whose cursor is still open, so each result is closed
  // before the next statement.
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT KLASSEN.* FROM KLASSEN"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(columns(), 4);
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // Qualified and plain names may be mixed in one select list.
  ASSERT_EQ(direct("SELECT KLASSEN.LEHRER, RAUM FROM KLASSEN"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(columns(), 2);
}

TEST_F(Select, EmptyAndNullValues) {
  // The second mark has no remark: an empty text, not a null.
  ASSERT_EQ(direct("SELECT NR, BEMERKUNG FROM NOTEN"), SQL_SUCCESS) << diag().message;
  // Fetched twice to stand on the second row.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  char buffer[8] = "x";
  SQLLEN length = 99;
  const SQLRETURN rc = SQLGetData(stmt_, 2, SQL_C_CHAR, buffer, sizeof buffer, &length);
  EXPECT_EQ(rc, SQL_SUCCESS);
  // Either report of emptiness passes, a length of 0 or SQL_NULL_DATA. The preset 99 is neither,
  // so the driver has to write the length.
  EXPECT_TRUE(length == 0 || length == SQL_NULL_DATA) << length;
  // Read once; a second read of the column has nothing more.
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
}

// Five bytes hold four bytes of text and the terminating zero, so the 11 bytes arrive as 4 + 4 +
// 3: "Herr", then " Jä", then "ger". The first two calls report truncation and the third plain
// success.
TEST_F(Select, LongTextComesInParts) {
  ASSERT_EQ(direct("SELECT LEHRER FROM KLASSEN"), SQL_SUCCESS) << diag().message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  char part[5] = {};
  SQLLEN length = 0;
  std::string whole;
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diag().state, "01004");
  // The length reported is that of the whole text still to be read, not of the four bytes copied,
  // so a client can size its buffer from the first call.
  EXPECT_EQ(length, 11);  // "Herr Jäger" in UTF-8
  whole += part;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  // The loop stops on the part that ends the text, which comes with SQL_SUCCESS and is therefore
  // appended after the loop.
  while ((rc = SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &length)) == SQL_SUCCESS_WITH_INFO)
    whole += part;
  ASSERT_EQ(rc, SQL_SUCCESS);
  whole += part;
  EXPECT_EQ(whole, "Herr J\xC3\xA4ger");
  // With the last part delivered the column is used up for this row, and the buffer gets nothing
  // more.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &length), SQL_NO_DATA);
  // The next row starts afresh.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  // The read position belongs to the row: after a fetch the column starts from its first byte, and
  // this teacher's name again exceeds four bytes.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, part, sizeof part, &length), SQL_SUCCESS_WITH_INFO);
}

// The refusals come before the one good read of the column, and that order is part of the test: a
// refused call must not use the column up.
TEST_F(Select, GetDataErrors) {
  ASSERT_EQ(direct("SELECT NR FROM SCHUELER"), SQL_SUCCESS) << diag().message;
  char buffer[16] = {};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "24000");  // no row yet
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "07009");
  EXPECT_EQ(SQLGetData(stmt_, 0, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "07009");
  // An integer column has no conversion to a GUID, which is a different refusal from an invalid
  // column number.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_GUID, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "07006");
  // A length of 0 leaves no room even for the terminating zero, so character data refuses it.
  // Fixed-size types ignore the length, as the next test shows by passing 0.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY090");
  // Column 1 has been refused twice on this row and still reads in full.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(length, 1);
}

TEST_F(Select, FixedSizeAndWideValues) {
  ASSERT_EQ(direct("SELECT NR, NACHNAME, GEBOREN, AKTIV FROM SCHUELER"), SQL_SUCCESS) << diag().message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  SQLINTEGER nr = 0;
  SQLLEN length = 0;
  // The C type fixes the size, so the buffer length of 0 is ignored and the reported length is the
  // 4 bytes of the integer.
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &nr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(length, 4);
  // A fixed-size value comes in one piece, so the second read has nothing left.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &nr, 0, &length), SQL_NO_DATA);
  SQLWCHAR name[16] = {};
  // Both the buffer size and the returned length count bytes: four characters of two bytes make 8,
  // without the terminating zero found in name[4].
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_WCHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);  // "Otto" in UTF-16
  EXPECT_EQ(name[0], u'O');
  EXPECT_EQ(name[4], 0);
  SQL_DATE_STRUCT born{};
  ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_TYPE_DATE, &born, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(born.year, 2015);
  EXPECT_EQ(born.month, 4);
  EXPECT_EQ(born.day, 12);
  unsigned char active = 9;
  ASSERT_EQ(SQLGetData(stmt_, 4, SQL_C_BIT, &active, 0, &length), SQL_SUCCESS);
  // Only 0 or 1 may come back; the preset 9 would fail if nothing were written.
  EXPECT_LE(active, 1);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  double second = 0;
  // The integer column converts to a double as well. This is the second row, so its NR is 2.
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_DOUBLE, &second, 0, &length), SQL_SUCCESS);
  EXPECT_DOUBLE_EQ(second, 2.0);
  // A name is no number.
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_SLONG, &nr, 0, &length), SQL_ERROR);
  EXPECT_EQ(diag().state, "22018");
}

// All four statements fail with the same state, HY000, so the native code and the message carry
// the difference: 8802 for a table, 8801 for a column. A table that exists but is not in FROM
// counts as unknown when it qualifies a star.
TEST_F(Select, NamesThatDoNotResolve) {
  struct Case {
    const char* statement;
    SQLINTEGER native;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT NR FROM NIXDA", 8802, "Unknown server table name in statement."},
      {"SELECT NIX FROM SCHUELER", 8801, "Unknown select column name."},
      {"SELECT FACH FROM SCHUELER", 8801, "Unknown select column name."},  // another class's field
      {"SELECT FAECHER.* FROM SCHUELER", 8802, "Unknown server table name in statement."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // The names are resolved while executing, before any fetch. A refused statement leaves no
    // cursor open, so the loop goes on with the same handle without closing.
    EXPECT_EQ(direct(c.statement), SQL_ERROR);
    const auto d = diag();
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.native, c.native);
    EXPECT_EQ(d.message, c.message);
  }
}

// Bindings belong to the statement, not to a result: they are made before the first execute and
// last until SQL_UNBIND, also when the cursor is closed. The test goes from fitting to truncated
// values, then unbinds, tries refused bindings and ends with a bound column beyond the result.
TEST_F(Select, BoundColumnsAreFilledByEveryFetch) {
  SQLINTEGER nr = 0;
  char name[5] = {};
  SQL_DATE_STRUCT born{};
  unsigned char active = 9;
  SQLLEN nrInd = 0, nameInd = 0, bornInd = 0, activeInd = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &nr, 0, &nrInd), SQL_SUCCESS);
  // Five bytes hold "Otto" and its terminating zero exactly, while the longer name in the second
  // row has to be cut.
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_TYPE_DATE, &born, 0, &bornInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_BIT, &active, 0, &activeInd), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT NR, NACHNAME, GEBOREN, AKTIV FROM SCHUELER"), SQL_SUCCESS) << diag().message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(nr, 1);
  EXPECT_STREQ(name, "Otto");
  EXPECT_EQ(nameInd, 4);
  EXPECT_EQ(born.year, 2015);
  EXPECT_EQ(born.month, 4);
  EXPECT_EQ(born.day, 12);
  EXPECT_EQ(active, 1);
  // A bound column can still be read with SQLGetData.
  EXPECT_EQ(text(1), "1");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);  // "Becker" does not fit 5 bytes
  EXPECT_EQ(diag().state, "01004");
  // Truncation in one column does not stop the others: nr is filled for this row too, and the
  // indicator gives the full length of 6 while the buffer holds four characters.
  EXPECT_EQ(nr, 2);
  EXPECT_STREQ(name, "Beck");
  EXPECT_EQ(nameInd, 6);
  // Two rows are already fetched. The limit ends the loop with a failure if SQL_NO_DATA never
  // comes; rows with truncated names return SQL_SUCCESS_WITH_INFO and count like the rest.
  int rows = 2;
  while (SQLFetch(stmt_) != SQL_NO_DATA) ASSERT_LT(++rows, 10000);
  // Unbound, fetching writes nothing.
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  // NR in the first row is 1, so the -5 survives the fetch only if the old binding is really gone.
  nr = -5;
  ASSERT_EQ(direct("SELECT NR FROM SCHUELER"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(nr, -5);
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);

  struct Refusal {
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLLEN length;
    const char* state;
  };
  // Column 0, a C type the driver does not accept and a negative buffer length are each refused
  // when binding, before any statement runs, and each with its own state.
  const Refusal refusals[] = {
      {0, SQL_C_SLONG, 0, "07009"},
      {1, 1234, 4, "HY000"},
      {1, SQL_C_CHAR, -1, "HY090"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.state);
    EXPECT_EQ(SQLBindCol(stmt_, r.column, r.type, name, r.length, &nameInd), SQL_ERROR);
    EXPECT_EQ(diag().state, r.state);
  }
  // A bound column the result does not have reads as null.
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_SLONG, &nr, 0, &nrInd), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT NR FROM SCHUELER"), SQL_SUCCESS);
  // The result has one column and the binding is for column 3. The fetch still succeeds, without a
  // warning, and sets the indicator to null.
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(nrInd, SQL_NULL_DATA);
}

// WHERE over one class: every comparison, the joins, NOT, BETWEEN, IN, LIKE and IS
// NULL, with the rows in sequence-number order.
TEST_F(Select, WhereSelectsTheRowsThatMeetTheCondition) {
  struct Case {
    const char* where;
    const char* expected;  // FACH of every row, joined by ','
  };
  // STUNDEN is 4 for D and M, 3 for E, F, L and SP, and 2 for the other eight, which explains most
  // answers. AND binds tighter than OR: in "FACH = 'D' OR FACH = 'M' AND STUNDEN = 3" the right
  // side is empty because M has 4, leaving D; grouping the OR first would give no row at all. An
  // IN list does not set the order: ('M', 'D', 'XX') answers "D,M".
  const Case cases[] = {
      {"STUNDEN = 3", "E,F,L,SP"},
      {"STUNDEN > 3", "D,M"},
      {"STUNDEN >= 3", "D,M,E,F,L,SP"},
      {"STUNDEN < 3", "PH,CH,BIO,GE,EK,MU,KU,REL"},
      {"STUNDEN <= 2", "PH,CH,BIO,GE,EK,MU,KU,REL"},
      {"STUNDEN <> 2", "D,M,E,F,L,SP"},
      {"STUNDEN != 2", "D,M,E,F,L,SP"},
      {"3 < STUNDEN", "D,M"},
      {"4 <= STUNDEN", "D,M"},
      {"STUNDEN > -1", "D,M,E,F,L,PH,CH,BIO,GE,EK,MU,KU,SP,REL"},
      {"FACH = 'M'", "M"},
      {"FAECHER.FACH = 'M'", "M"},
      {"FACH = 'it''s'", ""},
      {"STUNDEN = 3 AND FACH <> 'SP'", "E,F,L"},
      {"FACH = 'D' OR STUNDEN = 3", "D,E,F,L,SP"},
      {"FACH = 'D' OR FACH = 'M' AND STUNDEN = 3", "D"},
      {"(FACH = 'D' OR FACH = 'M') AND STUNDEN = 4", "D,M"},
      {"NOT STUNDEN = 2", "D,M,E,F,L,SP"},
      {"NOT (STUNDEN < 3 OR STUNDEN > 3)", "E,F,L,SP"},
      {"STUNDEN BETWEEN 3 AND 4", "D,M,E,F,L,SP"},
      {"STUNDEN NOT BETWEEN 3 AND 4", "PH,CH,BIO,GE,EK,MU,KU,REL"},
      {"FACH IN ('M', 'D', 'XX')", "D,M"},
      {"FACH NOT IN ('D', 'M', 'E', 'F', 'L', 'PH', 'CH')", "BIO,GE,EK,MU,KU,SP,REL"},
      {"NAME LIKE 'M%'", "M,MU"},
      {"NAME NOT LIKE 'M%' AND STUNDEN > 2", "D,E,F,L,SP"},
      {"NAME IS NULL", ""},
      {"NAME IS NOT NULL AND STUNDEN = 4", "D,M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string statement = std::string("SELECT FACH FROM FAECHER WHERE ") + c.where;
    ASSERT_EQ(direct(statement.c_str()), SQL_SUCCESS) << diag().message;
    std::string got;
    // The comma goes before every row but the first, so a result without rows stays "" and matches
    // the cases that expect nothing.
    for (const std::string& row : rows()) got += (got.empty() ? "" : ",") + row;
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    // Needed in each round, since the next case executes on the same handle.
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  }
}

// A condition on an indexed field and on a date; other columns of the row are read.
TEST_F(Select, WhereOnAnIndexedFieldReadsTheWholeRow) {
  ASSERT_EQ(direct("SELECT NR, NACHNAME, ORT FROM SCHUELER WHERE NR BETWEEN 2 AND 4"), SQL_SUCCESS)
      << diag().message;
  // NACHNAME and ORT take no part in the condition, so they show that the row itself was read. The
  // umlauts are UTF-8 in both the expected text and the driver's answer.
  EXPECT_EQ(rows(), (std::vector<std::string>{"2|Becker|Saarbrücken", "3|Sommer|Nürnberg",
                                              "4|Bauer|Tübingen"}));
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // The literal reaches the driver as UTF-8 and must match the stored town name. The second
  // condition cuts the matches down to 1 and 6.
  ASSERT_EQ(direct("SELECT NR FROM SCHUELER WHERE ORT = 'Köln' AND NR < 7"), SQL_SUCCESS) << diag().message;
  EXPECT_EQ(rows(), (std::vector<std::string>{"1", "6"}));
}

// Conditions that name no column of the class, or compare what needs a calculation.
TEST_F(Select, WhereErrors) {
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER WHERE NOPE = 1"), SQL_ERROR);
  EXPECT_EQ(diag().state, "HY000");
  EXPECT_EQ(diag().native, 8815);
  // NR is a field of SCHUELER but not of FAECHER, and gets the same native code as a name that
  // exists nowhere.
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER WHERE NR = 1"), SQL_ERROR);  // a field of another class
  EXPECT_EQ(diag().native, 8815);
  // The pattern is missing, so this is a syntax error with state 42000 and not a name that failed
  // to resolve.
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER WHERE NAME LIKE"), SQL_ERROR);
  EXPECT_EQ(diag().state, "42000");
}

// ORDER BY: names and select-column numbers, several columns, both directions, with
// and without a condition.
TEST_F(Select, OrderByColumnsNumbersAndDirections) {
  struct Case {
    const char* statement;
    std::vector<std::string> expected;
  };
  // A direction applies to its own column only: "ORDER BY 1, 2 DESC" has the hours ascending and
  // FACH descending within them. A number means a position in the select list, counted from 1. The
  // sort column need not be selected, as with NAME and GEBOREN. A second column settles ties in
  // the first, which keeps the expected order definite.
  const Case cases[] = {
      {"SELECT FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY FACH",
       {"D", "E", "F", "L", "M", "SP"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY FACH DESC",
       {"SP", "M", "L", "F", "E", "D"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY 1 ASC",
       {"D", "E", "F", "L", "M", "SP"}},
      {"SELECT STUNDEN, FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY STUNDEN DESC, FACH",
       {"4|D", "4|M", "3|E", "3|F", "3|L", "3|SP"}},
      {"SELECT STUNDEN, FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY 1, 2 DESC",
       {"3|SP", "3|L", "3|F", "3|E", "4|M", "4|D"}},
      {"SELECT FACH FROM FAECHER WHERE FACH IN ('KU', 'CH', 'MU') ORDER BY NAME",
       {"CH", "KU", "MU"}},
      {"SELECT NR FROM SCHUELER WHERE NR < 5 ORDER BY NR DESC", {"4", "3", "2", "1"}},
      {"SELECT NR FROM SCHUELER WHERE NR < 7 ORDER BY GEBOREN, NR",
       {"5", "4", "6", "3", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(direct(c.statement), SQL_SUCCESS) << diag().message;
    EXPECT_EQ(rows(), c.expected);
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  }
  // Without a condition: every row, sorted.
  ASSERT_EQ(direct("SELECT FACH, STUNDEN FROM FAECHER ORDER BY STUNDEN DESC, 1"), SQL_SUCCESS)
      << diag().message;
  // The 1 in this statement is FACH, which orders subjects of equal hours. D and M fill places 0
  // and 1 with 4 hours, so place 2 is the first subject with 3 hours, E, and the last is the
  // highest name among those with 2, REL.
  const std::vector<std::string> all = rows();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all.front(), "D|4");
  EXPECT_EQ(all[2], "E|3");
  EXPECT_EQ(all.back(), "REL|2");
}

TEST_F(Select, OrderByErrors) {
  struct Case {
    const char* statement;
    SQLINTEGER native;
    const char* message;
  };
  // The select list has one column, so the numbers 0, 2 and 12345 are all outside it and count as
  // unknown columns, like NOPE. VORNAME is refused with a code of its own. The last statement
  // names ten columns, one more than the limit.
  const Case cases[] = {
      {"SELECT FACH FROM FAECHER ORDER BY NOPE", 8809, "Unknown column in order by clause."},
      {"SELECT FACH FROM FAECHER ORDER BY 2", 8809, "Unknown column in order by clause."},
      {"SELECT FACH FROM FAECHER ORDER BY 0", 8809, "Unknown column in order by clause."},
      {"SELECT FACH FROM FAECHER ORDER BY 12345", 8809,
       "Unknown column in order by clause."},
      {"SELECT FACH FROM FAECHER ORDER BY VORNAME", 8819, "Order by Column not in select table(s)."},
      {"SELECT FACH FROM FAECHER ORDER BY FACH, FACH, FACH, FACH, FACH, FACH, FACH, FACH, FACH, FACH",
       8808, "Too many fields in order by clause."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(direct(c.statement), SQL_ERROR);
    const auto d = diag();
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.native, c.native);
    // Only looks for the text within the message, so words around it do not matter here; the test
    // for unresolved names compares the whole message.
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
  }
  // Nine columns are accepted.
  EXPECT_EQ(direct("SELECT FACH FROM FAECHER ORDER BY FACH, FACH, FACH, FACH, FACH, FACH, FACH, FACH, FACH"),
            SQL_SUCCESS)
      << diag().message;
}

}  // namespace
