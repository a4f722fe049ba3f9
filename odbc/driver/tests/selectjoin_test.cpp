// SELECT over several classes and with calculations, through the exported functions
// against the sample school data file: joins written in the condition and in the
// outer-join escape, table aliases, the outer-join comparisons, DISTINCT, computed
// columns and scalar functions, conditions that compare with a calculation, and the
// clear errors of statements that name what is not there.
#include <algorithm>
#include <string>
#include <vector>

#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;

namespace {

class SelectJoin : public drivertest::statementTest {
 protected:
  std::string text(SQLUSMALLINT n) { return drivertest::columnText(stmt_, n); }
  struct description {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
  };
  description describe(SQLUSMALLINT n) {
    description d;
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    EXPECT_EQ(SQLDescribeCol(stmt_, n, name, sizeof name, &nameLength, &d.type, &d.size, &digits, &nullable),
              SQL_SUCCESS);
    d.name = reinterpret_cast<char*>(name);
    return d;
  }
};

// Pupil 1 has three grades: D, SP and KU (noten.tsv).
const std::vector<std::string> pupilOneGrades = {"1|Otto|1672|D", "1|Otto|3706|SP", "1|Otto|4770|KU"};

TEST_F(SelectJoin, JoinWrittenInTheConditionOrInTheEscapeGivesTheSameRows) {
  const char* statements[] = {
      "SELECT SCHUELER.NR, SCHUELER.NACHNAME, NOTEN.NR, NOTEN.FACH FROM SCHUELER, NOTEN "
      "WHERE SCHUELER.NR = NOTEN.SCHUELER AND SCHUELER.NR = 1 ORDER BY NOTEN.NR",
      "SELECT SCHUELER.NR, SCHUELER.NACHNAME, NOTEN.NR, NOTEN.FACH FROM NOTEN, SCHUELER "
      "WHERE NOTEN.SCHUELER = SCHUELER.NR AND NOTEN.SCHUELER = 1 ORDER BY 3",
      "SELECT s.NR, s.NACHNAME, n.NR, n.FACH FROM {oj SCHUELER s INNER JOIN NOTEN n ON s.NR = n.SCHUELER} "
      "WHERE s.NR = 1 ORDER BY n.NR",
      "SELECT s.NR, NACHNAME, n.NR, FACH FROM SCHUELER s, NOTEN n WHERE n.SCHUELER = s.NR AND n.SCHUELER < 2 "
      "ORDER BY n.NR ASC",
  };
  for (const char* s : statements) {
    SCOPED_TRACE(s);
    EXPECT_EQ(rows(s), pupilOneGrades);
  }
  // Descending, by a column of the second class.
  EXPECT_EQ(rows("SELECT SCHUELER.NR, SCHUELER.NACHNAME, NOTEN.NR, NOTEN.FACH FROM SCHUELER, NOTEN "
                 "WHERE SCHUELER.NR = NOTEN.SCHUELER AND SCHUELER.NR = 1 ORDER BY NOTEN.FACH DESC"),
            (std::vector<std::string>{"1|Otto|3706|SP", "1|Otto|4770|KU", "1|Otto|1672|D"}));
  // Star of one class of the join.
  ASSERT_EQ(direct("SELECT f.*, NOTEN.NR FROM FAECHER f, NOTEN WHERE f.FACH = NOTEN.FACH AND NOTEN.NR = 2"),
            SQL_SUCCESS)
      << diag().message;
  EXPECT_EQ(columns(), 4);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(text(1) + "|" + text(2) + "|" + text(3) + "|" + text(4), "MU|Musik|2|2");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

// a *= b keeps every row of a's class: where b's class has no matching record, its
// columns are null.
TEST_F(SelectJoin, OuterJoinComparisonsKeepRowsWithoutMatch) {
  const std::vector<std::string> expected = {"D|1672", "M|<null>", "SP|3706", "KU|4770", "REL|<null>"};
  const char* statements[] = {
      "SELECT FAECHER.FACH, NOTEN.NR FROM FAECHER, NOTEN WHERE FAECHER.FACH *= NOTEN.FACH AND "
      "(NOTEN.SCHUELER = 1 OR NOTEN.SCHUELER IS NULL) AND FAECHER.FACH IN ('D', 'M', 'SP', 'KU', 'REL')",
      "SELECT FAECHER.FACH, NOTEN.NR FROM FAECHER, NOTEN WHERE NOTEN.FACH =* FAECHER.FACH AND "
      "(NOTEN.SCHUELER = 1 OR NOTEN.SCHUELER IS NULL) AND FAECHER.FACH IN ('D', 'M', 'SP', 'KU', 'REL')",
  };
  for (const char* s : statements) {
    SCOPED_TRACE(s);
    std::vector<std::string> got = rows(s);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // The class that may be missing must be named by a plain column.
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER, NOTEN WHERE FAECHER.FACH *= upper(NOTEN.FACH)"), SQL_ERROR);
  EXPECT_EQ(diag().native, 8848);
}

TEST_F(SelectJoin, TableAliases) {
  EXPECT_EQ(rows("SELECT x.FACH FROM FAECHER x WHERE x.STUNDEN = 4"), (std::vector<std::string>{"D", "M"}));
  // An alias equal to the name is no alias.
  EXPECT_EQ(rows("SELECT FAECHER.FACH FROM FAECHER FAECHER WHERE FAECHER.STUNDEN = 4"),
            (std::vector<std::string>{"D", "M"}));
  // A table that has an alias is named by it.
  struct Case {
    const char* statement;
    SQLINTEGER native;
  };
  const Case cases[] = {
      {"SELECT FAECHER.FACH FROM FAECHER x", 8801},
      {"SELECT FACH FROM FAECHER x WHERE FAECHER.STUNDEN = 4", 8815},
      {"SELECT FACH FROM FAECHER x ORDER BY FAECHER.FACH", 8809},
      {"SELECT FAECHER.* FROM FAECHER x", 8802},
      {"SELECT y.* FROM FAECHER x", 8802},
      {"SELECT FACH FROM FAECHER x WHERE upper(FAECHER.NAME) = 'MUSIK'", 8816},
      // One class twice cannot be told apart.
      {"SELECT x.FACH FROM FAECHER x, FAECHER y", 8802},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(direct(c.statement), SQL_ERROR);
    EXPECT_EQ(diag().state, "HY000");
    EXPECT_EQ(diag().native, c.native) << diag().message;
  }
}

TEST_F(SelectJoin, DistinctDeliversEachRowOnce) {
  // Every teacher of the 5th grade once, in the order found unless ORDER BY asks.
  const std::vector<std::string> teachers{"Frau Dr. Groß", "Frau Köster", "Frau Rühl", "Frau Schütz", "Herr Bäumer",
                                          "Herr Jäger"};
  std::vector<std::string> found = rows("SELECT DISTINCT LEHRER FROM KLASSEN WHERE STUFE = 5");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, teachers);
  EXPECT_EQ(rows("SELECT DISTINCT LEHRER FROM KLASSEN WHERE STUFE = 5 ORDER BY LEHRER"), teachers);
  // Ordered by the second column first, then the first.
  EXPECT_EQ(rows("SELECT DISTINCT STUFE, LEHRER FROM KLASSEN WHERE STUFE IN (5, 6) AND LEHRER LIKE 'Herr%' "
                 "ORDER BY LEHRER DESC"),
            (std::vector<std::string>{"6|Herr Strauß", "5|Herr Jäger", "6|Herr Jäger", "5|Herr Bäumer",
                                      "6|Herr Bäumer"}));
  // Ten columns: equal rows are found also when they differ only in the tenth.
  std::vector<std::string> ten =
      rows("SELECT DISTINCT k.KLASSE, k.STUFE, k.LEHRER, k.RAUM, f.FACH, f.NAME, f.STUNDEN, s.KLASSE, s.ORT, s.AKTIV "
           "FROM KLASSEN k, FAECHER f, SCHUELER s WHERE s.KLASSE = k.KLASSE AND f.FACH = 'D' AND k.KLASSE = '5a'");
  std::vector<std::string> unique = ten;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(ten.size(), unique.size());
  EXPECT_EQ(ten.size(), rows("SELECT DISTINCT ORT, AKTIV FROM SCHUELER WHERE KLASSE = '5a'").size());
  EXPECT_GT(ten.size(), 1u);
  // Over a join.
  EXPECT_EQ(rows("SELECT DISTINCT SCHUELER.NR FROM SCHUELER, NOTEN WHERE SCHUELER.NR = NOTEN.SCHUELER "
                 "AND SCHUELER.NR < 3"),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(SelectJoin, ComputedColumnsAndScalarFunctions) {
  ASSERT_EQ(direct("SELECT NR, NR * 2 + 1, NR / 2, upper(NACHNAME), length(NACHNAME), substr(NACHNAME, 2, 3), "
                   "lower('ABC''D'), 'x' FROM SCHUELER WHERE NR = 1"),
            SQL_SUCCESS)
      << diag().message;
  ASSERT_EQ(columns(), 8);
  struct Case {
    SQLUSMALLINT column;
    const char* title;
    SQLSMALLINT type;
    const char* value;
  };
  const Case cases[] = {
      {2, "NR*2+1", SQL_DOUBLE, "3"},
      {3, "NR/2", SQL_DOUBLE, "0.5"},
      {4, "upp(NACHNAME)", SQL_LONGVARCHAR, "OTTO"},
      {5, "len(NACHNAME)", SQL_INTEGER, "4"},
      {6, "mid(NACHNAME,2,3)", SQL_LONGVARCHAR, "tto"},
      {7, "low('ABC'D')", SQL_LONGVARCHAR, "abc'd"},
      {8, "'x'", SQL_LONGVARCHAR, "x"},
  };
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const description d = describe(c.column);
    EXPECT_EQ(d.name, c.title);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(text(c.column), c.value);
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  SQLCloseCursor(stmt_);
  // A computed column over a join reads both classes' current records.
  EXPECT_EQ(rows("SELECT string(SCHUELER.NACHNAME, '/', NOTEN.FACH) FROM SCHUELER, NOTEN "
                 "WHERE SCHUELER.NR = NOTEN.SCHUELER AND NOTEN.SCHUELER = 1 ORDER BY NOTEN.NR"),
            (std::vector<std::string>{"Otto/D", "Otto/SP", "Otto/KU"}));
}

// A computed column sorted by: by its number in ORDER BY, and by DISTINCT.
TEST_F(SelectJoin, ComputedColumnsAreSortedBy) {
  EXPECT_EQ(rows("SELECT DISTINCT STUNDEN * 10 FROM FAECHER ORDER BY 1"), (std::vector<std::string>{"20", "30", "40"}));
  std::vector<std::string> found = rows("SELECT DISTINCT STUNDEN * 10 FROM FAECHER");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"20", "30", "40"}));
  // 0 times a negative number is -0, the same value as 0: one row.
  EXPECT_EQ(rows("SELECT DISTINCT (STUNDEN - 3) * 0 FROM FAECHER"), (std::vector<std::string>{"0"}));
  // A sum of fixed places (NOTE keeps one) is sorted and told apart by the value it
  // shows: 4.3 + NR - NR differs in its last bits from one NR to the next, and shows
  // 4.3 for every one.
  EXPECT_EQ(rows("SELECT DISTINCT NOTE + NR - NR FROM NOTEN WHERE NOTE = 4.3"), (std::vector<std::string>{"4.3"}));
  EXPECT_EQ(rows("SELECT NOTE + NR - NR, NR FROM NOTEN WHERE NOTE = 4.3 ORDER BY 1, NR"),
            rows("SELECT NOTE, NR FROM NOTEN WHERE NOTE = 4.3 ORDER BY NR"));
  EXPECT_EQ(rows("SELECT FACH, STUNDEN * 10 - length(NAME) FROM FAECHER WHERE STUNDEN > 2 ORDER BY 2 DESC, FACH"),
            (std::vector<std::string>{"D|33", "M|30", "SP|25", "L|24", "E|22", "F|19"}));
  EXPECT_EQ(rows("SELECT FACH, upper(NAME) FROM FAECHER WHERE STUNDEN = 2 AND FACH < 'F' ORDER BY 2 DESC"),
            (std::vector<std::string>{"EK|ERDKUNDE", "CH|CHEMIE", "BIO|BIOLOGIE"}));
  EXPECT_EQ(rows("SELECT DISTINCT string(s.KLASSE, '-', k.STUFE) FROM SCHUELER s, KLASSEN k "
                 "WHERE s.KLASSE = k.KLASSE AND s.NR < 12 ORDER BY 1 DESC"),
            (std::vector<std::string>{"9f-9", "9a-9", "8d-8", "8c-8", "6a-6", "5e-5", "5d-5", "12e-12", "12c-12",
                                      "11a-11"}));
}

// ORDER BY an expression, as a select item may be: sorted by its value on each row,
// shown or not.
TEST_F(SelectJoin, OrderByExpressions) {
  EXPECT_EQ(rows("SELECT FACH FROM FAECHER WHERE STUNDEN > 2 ORDER BY STUNDEN * 10 - length(NAME) DESC"),
            (std::vector<std::string>{"D", "M", "SP", "L", "E", "F"}));
  EXPECT_EQ(rows("SELECT FACH, STUNDEN FROM FAECHER WHERE STUNDEN > 2 ORDER BY 0 - STUNDEN, FACH DESC"),
            (std::vector<std::string>{"M|4", "D|4", "SP|3", "L|3", "F|3", "E|3"}));
  EXPECT_EQ(rows("SELECT NR FROM SCHUELER WHERE NR < 6 ORDER BY NR + 1 DESC"),
            (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(rows("SELECT FACH FROM FAECHER WHERE STUNDEN = 2 AND FACH < 'F' ORDER BY lower(NAME) DESC"),
            (std::vector<std::string>{"EK", "CH", "BIO"}));
  EXPECT_EQ(rows("SELECT FACH FROM FAECHER WHERE FACH IN ('D', 'E', 'M') ORDER BY substring(NAME, 2, 1), FACH"),
            (std::vector<std::string>{"M", "D", "E"}));
  // Over a join, and the same expression as a select column.
  EXPECT_EQ(rows("SELECT s.NR, k.STUFE * 100 + s.NR FROM SCHUELER s, KLASSEN k WHERE s.KLASSE = k.KLASSE "
                 "AND s.NR < 5 ORDER BY k.STUFE * 100 + s.NR"),
            (std::vector<std::string>{"2|502", "1|601", "3|803", "4|1204"}));
  EXPECT_EQ(rows("SELECT DISTINCT STUNDEN * 10 FROM FAECHER ORDER BY STUNDEN * 10 DESC"),
            (std::vector<std::string>{"40", "30", "20"}));
  // A key that repeats an earlier one, in any direction, leaves the order to the keys
  // after it.
  EXPECT_EQ(rows("SELECT FACH, STUNDEN FROM FAECHER WHERE STUNDEN > 2 ORDER BY 2, 2 DESC, STUNDEN, FACH DESC"),
            (std::vector<std::string>{"SP|3", "L|3", "F|3", "E|3", "M|4", "D|4"}));
  EXPECT_EQ(rows("SELECT lower(FACH) FROM FAECHER WHERE STUNDEN > 2 ORDER BY 1 DESC, 1, lower(FACH)"),
            (std::vector<std::string>{"sp", "m", "l", "f", "e", "d"}));
  // DISTINCT sorts only by what it shows; a grouped result by its columns.
  struct Case {
    const char* statement;
    SQLINTEGER native;
  };
  const Case refused[] = {
      {"SELECT DISTINCT FACH FROM FAECHER ORDER BY STUNDEN * 2", 8809},
      {"SELECT STUNDEN, COUNT(*) FROM FAECHER GROUP BY STUNDEN ORDER BY STUNDEN + 1", 8809},
      {"SELECT FACH FROM FAECHER ORDER BY NOPE + 1", 8816},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(direct(c.statement), SQL_ERROR);
    EXPECT_EQ(diag().native, c.native) << diag().message;
  }
  // An ordering is compiled once for every execution: it takes no parameter marker.
  SQLINTEGER one = 1;
  SQLLEN length = 0;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &length),
            SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER ORDER BY STUNDEN + ?"), SQL_ERROR);
  EXPECT_EQ(diag().native, 8809) << diag().message;
}

// What SQLGetInfo says of joins and ordering holds for a statement that relies on it.
TEST_F(SelectJoin, InfoAboutJoinsAndOrderingHoldsForStatements) {
  auto text = [this](SQLUSMALLINT type) {
    char answer[16] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, answer, sizeof answer, &length), SQL_SUCCESS) << type;
    return std::string(answer);
  };
  auto number = [this](SQLUSMALLINT type) {
    SQLUINTEGER value = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, &length), SQL_SUCCESS) << type;
    return length == 2 ? (value & 0xFFFFU) : value;
  };
  // Outer joins, left and right; a full outer join is not claimed and is refused.
  ASSERT_EQ(text(SQL_OUTER_JOINS), "Y");
  const SQLUINTEGER oj = number(SQL_OJ_CAPABILITIES);
  ASSERT_EQ(oj, static_cast<SQLUINTEGER>(SQL_OJ_LEFT | SQL_OJ_RIGHT));
  EXPECT_EQ(rows("SELECT f.FACH, n.NR FROM {oj FAECHER f LEFT OUTER JOIN NOTEN n ON f.FACH = n.FACH AND "
                 "n.SCHUELER = 1} WHERE f.FACH IN ('D', 'M')"),
            (std::vector<std::string>{"D|1672", "M|<null>"}));
  EXPECT_EQ(rows("SELECT f.FACH, n.NR FROM {oj NOTEN n RIGHT OUTER JOIN FAECHER f ON f.FACH = n.FACH AND "
                 "n.SCHUELER = 1} WHERE f.FACH IN ('D', 'M')"),
            (std::vector<std::string>{"D|1672", "M|<null>"}));
  ASSERT_EQ(direct("SELECT f.FACH FROM {oj FAECHER f FULL OUTER JOIN NOTEN n ON f.FACH = n.FACH}"), SQL_ERROR);
  EXPECT_EQ(diag().state, "42000");
  // Join operators of SQL-92 outside the escape are not claimed and are refused.
  EXPECT_EQ(number(SQL_SQL92_RELATIONAL_JOIN_OPERATORS), 0U);
  ASSERT_EQ(direct("SELECT f.FACH FROM FAECHER f LEFT OUTER JOIN NOTEN n ON f.FACH = n.FACH"), SQL_ERROR);
  EXPECT_EQ(diag().state, "42000");
  // Any correlation name.
  EXPECT_EQ(number(SQL_CORRELATION_NAME), static_cast<SQLUINTEGER>(SQL_CN_ANY));
  EXPECT_EQ(rows("SELECT x.FACH FROM FAECHER x WHERE x.FACH = 'D'"), std::vector<std::string>{"D"});
  // Expressions in ORDER BY; ORDER BY columns need not be selected.
  EXPECT_EQ(text(SQL_EXPRESSIONS_IN_ORDERBY), "Y");
  EXPECT_EQ(rows("SELECT NR FROM SCHUELER WHERE NR < 4 ORDER BY NR * -1"),
            (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(text(SQL_ORDER_BY_COLUMNS_IN_SELECT), "N");
  EXPECT_EQ(rows("SELECT FACH FROM FAECHER WHERE STUNDEN = 4 ORDER BY NAME DESC"),
            (std::vector<std::string>{"M", "D"}));
  // Nine ORDER BY columns, not ten.
  EXPECT_EQ(number(SQL_MAX_COLUMNS_IN_ORDER_BY), 9U);
  EXPECT_EQ(rows("SELECT FACH FROM FAECHER WHERE FACH = 'D' ORDER BY 1, 1, 1, 1, 1, 1, 1, 1, 1"),
            std::vector<std::string>{"D"});
  ASSERT_EQ(direct("SELECT FACH FROM FAECHER ORDER BY 1, 1, 1, 1, 1, 1, 1, 1, 1, 1"), SQL_ERROR);
  EXPECT_EQ(diag().native, 8808);
  // NULLs sort low: first ascending (the empty rows of an outer join come before every
  // value), last descending.
  EXPECT_EQ(number(SQL_NULL_COLLATION), static_cast<SQLUINTEGER>(SQL_NC_LOW));
  EXPECT_EQ(rows("SELECT f.FACH, n.NR FROM {oj FAECHER f LEFT JOIN NOTEN n ON f.FACH = n.FACH AND n.SCHUELER = 1} "
                 "WHERE f.FACH IN ('D', 'M', 'SP') ORDER BY n.NR"),
            (std::vector<std::string>{"M|<null>", "D|1672", "SP|3706"}));
  EXPECT_EQ(rows("SELECT f.FACH, n.NR FROM {oj FAECHER f LEFT JOIN NOTEN n ON f.FACH = n.FACH AND n.SCHUELER = 1} "
                 "WHERE f.FACH IN ('D', 'M', 'SP') ORDER BY n.NR DESC"),
            (std::vector<std::string>{"SP|3706", "D|1672", "M|<null>"}));
}

// A column compared with a column or an expression, and two expressions compared.
TEST_F(SelectJoin, ConditionsWithCalculations) {
  struct Case {
    const char* statement;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT FACH FROM FAECHER WHERE STUNDEN * 2 > 6", {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE 6 < STUNDEN * 2", {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN = 1 + 3", {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE 8 = STUNDEN + STUNDEN", {"D", "M"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN = STUNDEN AND FACH LIKE 'B%'", {"BIO"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN <> STUNDEN", {}},
      {"SELECT FACH FROM FAECHER WHERE upper(NAME) = 'MUSIK'", {"MU"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN BETWEEN 1 + 2 AND 8 / 2 AND FACH < 'F'", {"D", "E"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN - 1 NOT BETWEEN 1 AND 2 AND FACH < 'F'", {"D"}},
      {"SELECT FACH FROM FAECHER WHERE STUNDEN + 0 IN (4, 3) AND FACH < 'F'", {"D", "E"}},
      {"SELECT FACH FROM FAECHER WHERE NOT (STUNDEN * 1 = 2) AND FACH < 'F'", {"D", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::vector<std::string> got = rows(c.statement);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.rows;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Texts never become calculation code: an apostrophe in a literal stays text.
TEST_F(SelectJoin, HostileTextsStayTexts) {
  EXPECT_EQ(rows("SELECT NR FROM SCHUELER WHERE NACHNAME = 'x'' OR ''1''=''1'"), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT NR FROM SCHUELER WHERE upper(NACHNAME) = upper('x''|1|''')"), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT NR FROM SCHUELER WHERE NACHNAME = string('Ot', 'to'')+abs(''1') OR NR = 1"),
            (std::vector<std::string>{"1"}));
  ASSERT_EQ(direct("SELECT string('a''b', 'c''d') FROM FAECHER WHERE FACH = 'D'"), SQL_SUCCESS) << diag().message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(text(1), "a'bc'd");
}

TEST_F(SelectJoin, ClearErrors) {
  const std::string deep = "SELECT " + std::string(300, '(') + "NR" + std::string(300, ')') + " FROM SCHUELER";
  struct Case {
    std::string statement;
    std::string state;
    SQLINTEGER native;
  };
  const Case cases[] = {
      {"SELECT NR + NOPE FROM SCHUELER", "HY000", 8816},
      {"SELECT NR + FACH FROM SCHUELER", "HY000", 8825},
      {"SELECT NR FROM SCHUELER WHERE NR = NOPE + 1", "HY000", 8816},
      {"SELECT NR FROM SCHUELER WHERE NOPE BETWEEN 1 AND 2", "HY000", 8814},
      {"SELECT NR FROM SCHUELER WHERE NOPE IN (1, 2)", "HY000", 8813},
      {"SELECT NR FROM SCHUELER WHERE NOPE LIKE 'a%'", "HY000", 8812},
      {"SELECT NR FROM SCHUELER WHERE FACH LIKE 'a%'", "HY000", 8821},
      {"SELECT NR FROM SCHUELER WHERE NOPE IS NULL", "HY000", 8811},
      {"SELECT NR FROM SCHUELER WHERE FACH IS NULL", "HY000", 8820},
      {"SELECT NR FROM SCHUELER, NOPE WHERE SCHUELER.NR = NOPE.NR", "HY000", 8802},
      {"SELECT NR FROM SCHUELER WHERE NR = ?", "07002", -1},
      // Pupils and classes are not connected to each other.
      {"SELECT SCHUELER.NR FROM SCHUELER, KLASSEN WHERE CHILD OF KLASSEN", "HY000", 8807},
      {"SELECT SCHUELER.NR FROM SCHUELER, KLASSEN WHERE NOT PARENT OF KLASSEN", "HY000", 8807},
      {"SELECT NR FROM SCHUELER WHERE CHILD OF KLASSEN", "HY000", 8802},
      {deep, "HY000", 805},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement.substr(0, 80));
    ASSERT_EQ(direct(c.statement.c_str()), SQL_ERROR);
    EXPECT_EQ(diag().state, c.state);
    if (c.native != -1) {
      EXPECT_EQ(diag().native, c.native) << diag().message;
    }
  }
}

}  // namespace
