// One prepared SELECT executed again and again with new parameter values: each
// execution returns the rows of its own values, also when another workstation (a
// second process, the data file opened multi-user) changed the class or its
// definition between two executions; the prepared statement then answers as a
// statement prepared anew would.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "odbc/driver/tests/otherworkstation.h"

using drivertest::findPosten;
using drivertest::firstDiag;
using drivertest::need;
using drivertest::postenRecord;

namespace {

using drivertest::sqlText;

// The class: NR (integer, unique index), NAME (text "Stand NR").
constexpr int initialRecords = 200;

std::string standName(int nr) { return "Stand " + std::to_string(nr); }

// No change of the other workstation takes longer than this.
constexpr auto workstationTimeout = std::chrono::seconds(20);

// What the other workstation does to the class in one committed update.
using classChange = std::function<void(dataContext&, dmslotset&)>;

// The open slot of a class of that name.
dmslot& slotNamed(dataContext& ctx, dmslotset& slots, const std::string& name) {
  dmslot* s = nullptr;
  need(slots.findslotbyname(ctx, name, true, s) == dmlookup::found && s != nullptr, "no class " + name);
  return *s;
}

// A value bound to parameter 1: its C and SQL types and the value (NULL: null set).
struct parameterValue {
  SQLSMALLINT cType = SQL_C_SLONG;
  SQLSMALLINT sqlType = SQL_INTEGER;
  SQLINTEGER integer = 0;
  double number = 0;
  std::string text;
  bool null = false;
  SQLLEN length = 0;

  SQLRETURN bind(SQLHANDLE stmt, SQLUSMALLINT marker = 1) {
    length = null ? SQL_NULL_DATA : cType == SQL_C_CHAR ? static_cast<SQLLEN>(text.size()) : 0;
    void* data = cType == SQL_C_CHAR ? static_cast<void*>(text.data())
                 : cType == SQL_C_DOUBLE ? static_cast<void*>(&number)
                                         : static_cast<void*>(&integer);
    const SQLSMALLINT digits = sqlType == SQL_DECIMAL ? 2 : 0;
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, cType, sqlType, 15, digits, data,
                            static_cast<SQLLEN>(text.size()), &length);
  }
  static parameterValue ofInteger(int n) {
    parameterValue v;
    v.integer = n;
    return v;
  }
  static parameterValue ofNumber(double n, SQLSMALLINT sqlType = SQL_DECIMAL) {
    parameterValue v;
    v.cType = SQL_C_DOUBLE;
    v.sqlType = sqlType;
    v.number = n;
    return v;
  }
  static parameterValue ofText(std::string text) {
    parameterValue v;
    v.cType = SQL_C_CHAR;
    v.sqlType = SQL_VARCHAR;
    v.text = std::move(text);
    return v;
  }
  static parameterValue ofNull() {
    parameterValue v;
    v.null = true;
    return v;
  }
  std::string describe() const {
    if (null) return "NULL";
    if (cType == SQL_C_CHAR) return "'" + text + "'";
    return cType == SQL_C_DOUBLE ? std::to_string(number) : std::to_string(integer);
  }
};

// A value of NR and the names the prepared statement returns for it.
struct lookupCase {
  int nr;
  std::vector<std::string> names;
};

class PreparedReuse : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    std::string rows;
    for (int n = 1; n <= initialRecords; ++n) rows += std::to_string(n) + "\t" + standName(n) + "\n";
    drivertest::makePostenFile(dir_.str(), rows);
    if (HasFatalFailure()) return;
    connect(path());
    if (HasFatalFailure()) return;
    allocateStatement();
  }
  std::string path() const { return dir_.str() + "/posten.df1"; }

  // The lookup prepared once, its parameter bound to `key`.
  void prepareLookup(const char* text) {
    ASSERT_EQ(SQLPrepare(stmt_, sqlText(text), SQL_NTS), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
              SQL_SUCCESS);
  }

  // The names of the rows of an execution of the prepared statement with NR = nr
  // (the cursor closed again); "error STATE NATIVE" when it fails.
  std::vector<std::string> execute(int nr) {
    key = nr;
    std::vector<std::string> names;
    if (SQLExecute(stmt_) != SQL_SUCCESS) return {failure(stmt_)};
    readRows(stmt_, names);
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    return names;
  }

  // The same SELECT on a statement of its own, prepared anew.
  std::vector<std::string> executeAnew(const char* text, int nr) {
    return executeAnew(text, parameterValue::ofInteger(nr));
  }
  std::vector<std::string> executeAnew(const char* text, const parameterValue& value) {
    return executeAnew(text, std::vector<parameterValue>{value});
  }
  // Marker n (1..) bound to values[n - 1]; none bound for no values.
  std::vector<std::string> executeAnew(const char* text, std::vector<parameterValue> values) {
    SQLHANDLE fresh = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &fresh), SQL_SUCCESS);
    std::vector<std::string> names;
    EXPECT_EQ(SQLPrepare(fresh, sqlText(text), SQL_NTS), SQL_SUCCESS);
    for (std::size_t n = 0; n < values.size(); ++n)
      EXPECT_EQ(values[n].bind(fresh, static_cast<SQLUSMALLINT>(n + 1)), SQL_SUCCESS);
    if (SQLExecute(fresh) != SQL_SUCCESS) {
      names.push_back(failure(fresh));
    } else {
      readRows(fresh, names);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
    return names;
  }

  static std::string failure(SQLHANDLE h) {
    const drivertest::diag d = firstDiag(SQL_HANDLE_STMT, h);
    return "error " + d.state + " " + std::to_string(d.native);
  }

  // Every row's NAME (column 2), or "error STATE NATIVE" for a failed fetch.
  static void readRows(SQLHANDLE h, std::vector<std::string>& names) {
    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(h)) == SQL_SUCCESS) {
      char name[128] = {};
      SQLLEN length = 0;
      EXPECT_EQ(SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
      names.emplace_back(name);
    }
    if (rc != SQL_NO_DATA) names.push_back(failure(h));
  }

  // The other workstation: a process of its own opens the file multi-user and makes
  // the change in one committed update; true when it did.
  bool otherWorkstation(const classChange& change) {
    const std::string file = path();
    const auto work = [&] {
      errnum made = 0;
      dmmanager manager(made);
      need(made == 0, "manager");
      dataContext ctx(&manager);
      dmfile* f = nullptr;
      need(manager.openfile(ctx, f, file.c_str(), nullptr, {.multiUser = true}) == 0, "open");
      need(ctx.activate() == 0 && f->beginupdate(ctx, true) == 0, "begin");
      change(ctx, *slotsetof(*f));
      need(ctx.finish(true) == 0, "commit");
    };
    return drivertest::awaitOtherWorkstation(drivertest::startOtherWorkstation(work), workstationTimeout);
  }

  velun::test::TempDir dir_{"velun-odbc-prepared-"};
  SQLINTEGER key = 0;
  SQLLEN keyLength = 0;
};

constexpr const char* lookupText = "SELECT NR, NAME FROM POSTEN WHERE NR = ?";

TEST_F(PreparedReuse, EachExecutionReturnsTheRowsOfItsValue) {
  prepareLookup(lookupText);
  const lookupCase cases[] = {
      {1, {standName(1)}},
      {initialRecords, {standName(initialRecords)}},
      {initialRecords + 1, {}},  // no such record
      {77, {standName(77)}},
      {0, {}},
      {77, {standName(77)}},  // the same value again
      {-5, {}},
      {2, {standName(2)}},
  };
  for (const lookupCase& c : cases) EXPECT_EQ(execute(c.nr), c.names) << "NR = " << c.nr;
}

// Two lookups prepared on one connection, their columns in other orders, executed in
// turns: both read the class through the same record buffer, and a row fetched by
// one keeps its own values while the other executes and fetches.
TEST_F(PreparedReuse, TwoLookupsInTurnsOnOneConnectionKeepTheirOwnRows) {
  prepareLookup(lookupText);
  SQLHANDLE other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  SQLINTEGER otherKey = 0;
  SQLLEN otherLength = 0;
  ASSERT_EQ(SQLPrepare(other, sqlText("SELECT NAME, NR FROM POSTEN WHERE NR = ?"), SQL_NTS), SQL_SUCCESS)
      << firstDiag(SQL_HANDLE_STMT, other).message;
  ASSERT_EQ(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &otherKey, 0, &otherLength),
            SQL_SUCCESS);
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE("turn " + std::to_string(n));
    otherKey = initialRecords + 1 - n;
    ASSERT_EQ(SQLExecute(other), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, other).message;
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
    EXPECT_EQ(execute(n), std::vector<std::string>{standName(n)});
    char name[128] = {};
    SQLLEN length = 0;
    SQLINTEGER nr = 0;
    EXPECT_EQ(SQLGetData(other, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(other, 2, SQL_C_SLONG, &nr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(name), standName(otherKey));
    EXPECT_EQ(nr, otherKey);
    EXPECT_EQ(SQLFetch(other), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  }
  // Each execution's result is described as its statement's columns.
  const struct {
    SQLHANDLE stmt;
    const char* second;
  } described[] = {{stmt_, "NAME"}, {other, "NR"}};
  for (const auto& d : described) {
    ASSERT_EQ(SQLExecute(d.stmt), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(d.stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);
    SQLCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeCol(d.stmt, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name)), d.second);
    EXPECT_EQ(SQLFreeStmt(d.stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// Several markers and a range: the executor's conditions take every new value.
TEST_F(PreparedReuse, ARangeOfTwoParametersFollowsTheirValues) {
  ASSERT_EQ(SQLPrepare(stmt_, sqlText("SELECT NR, NAME FROM POSTEN WHERE NR >= ? AND NR < ? ORDER BY NR DESC"),
                       SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER low = 0;
  SQLINTEGER high = 0;
  SQLLEN lowLength = 0;
  SQLLEN highLength = 0;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, &highLength),
            SQL_SUCCESS);
  struct rangeCase {
    int low;
    int high;
    std::vector<std::string> names;
  };
  const rangeCase cases[] = {
      {10, 13, {standName(12), standName(11), standName(10)}},
      {199, 500, {standName(200), standName(199)}},
      {13, 10, {}},
      {1, 2, {standName(1)}},
  };
  for (const rangeCase& c : cases) {
    low = c.low;
    high = c.high;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    std::vector<std::string> names;
    readRows(stmt_, names);
    EXPECT_EQ(names, c.names) << c.low << ".." << c.high;
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  }
}

// An execution closed after a few of its rows, whose next rows were read ahead: the
// next execution starts again at the first row, not where the one before stood.
TEST_F(PreparedReuse, AnExecutionClosedEarlyLeavesNoRowsToTheNext) {
  ASSERT_EQ(SQLPrepare(stmt_, sqlText("SELECT NR, NAME FROM POSTEN"), SQL_NTS), SQL_SUCCESS);
  for (int execution = 0; execution < 3; ++execution) {
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    for (int nr = 1; nr <= 3; ++nr) {
      ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
      char name[128] = {};
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
      EXPECT_EQ(std::string(name), standName(nr)) << "execution " << execution;
    }
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  }
}

// A value that cannot be taken fails that execution only; the next one works.
TEST_F(PreparedReuse, AFailedExecutionLeavesTheNextOneSound) {
  prepareLookup(lookupText);
  EXPECT_EQ(execute(5), std::vector<std::string>{standName(5)});
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                             const_cast<char*>("keine Zahl"), 10, nullptr),
            SQL_SUCCESS);
  EXPECT_NE(SQLExecute(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
            SQL_SUCCESS);
  EXPECT_EQ(execute(6), std::vector<std::string>{standName(6)});
}

TEST_F(PreparedReuse, RecordsChangedByAnotherWorkstationBetweenExecutionsAreSeen) {
  prepareLookup(lookupText);
  ASSERT_EQ(execute(5), std::vector<std::string>{standName(5)});
  ASSERT_EQ(execute(7), std::vector<std::string>{standName(7)});
  ASSERT_EQ(execute(1000), std::vector<std::string>{});
  ASSERT_TRUE(otherWorkstation([](dataContext& ctx, dmslotset& slots) {
    dmslot& s = slotNamed(ctx, slots, "POSTEN");
    dmrecord found;
    need(findPosten(ctx, s, 5, found), "find 5");
    dmrecord changed = postenRecord(5, "Anders 5");
    changed.address = found.address;
    changed.keys = found.keys;
    changed.setsequence(found.sequence());
    need(s.rewriterecord(ctx, changed) == 0, "rewrite");
    dmrecord gone;
    need(findPosten(ctx, s, 7, gone), "find 7");
    need(s.removerecord(ctx, gone) == 0, "remove");
    dmrecord added = postenRecord(1000, "Neu 1000");
    need(s.insertrecord(ctx, added) == 0, "insert");
  }));
  const lookupCase after[] = {
      {5, {"Anders 5"}},
      {7, {}},
      {1000, {"Neu 1000"}},
      {8, {standName(8)}},
  };
  for (const lookupCase& c : after) EXPECT_EQ(execute(c.nr), c.names) << "NR = " << c.nr;
}

// The class renamed elsewhere and back again: the prepared statement answers each
// time as one prepared anew does.
TEST_F(PreparedReuse, AClassDefinitionChangedElsewhereAnswersAsANewPreparation) {
  prepareLookup(lookupText);
  ASSERT_EQ(execute(9), std::vector<std::string>{standName(9)});
  ASSERT_TRUE(otherWorkstation([](dataContext& ctx, dmslotset& slots) {
    need(slots.setslotname(ctx, slotNamed(ctx, slots, "POSTEN").number(), "VERLEGT") == 0, "rename");
  }));
  const std::vector<std::string> renamed = executeAnew(lookupText, 9);
  EXPECT_EQ(renamed, std::vector<std::string>{"error HY000 8802"});
  EXPECT_EQ(execute(9), renamed);
  EXPECT_EQ(execute(10), executeAnew(lookupText, 10));
  ASSERT_TRUE(otherWorkstation([](dataContext& ctx, dmslotset& slots) {
    need(slots.setslotname(ctx, slotNamed(ctx, slots, "VERLEGT").number(), "POSTEN") == 0, "rename back");
  }));
  EXPECT_EQ(execute(9), executeAnew(lookupText, 9));
  EXPECT_EQ(execute(11), std::vector<std::string>{standName(11)});
}

// One prepared statement executed with values of changing types, each bound anew or
// only changed in place, some executions closed after their first row: each gives the
// rows a statement prepared anew for that value gives.
TEST_F(PreparedReuse, ValuesOfChangingTypesAnswerAsANewPreparation) {
  const parameterValue integer = parameterValue::ofInteger(5);
  const parameterValue decimal = parameterValue::ofNumber(5.5);
  const parameterValue whole = parameterValue::ofNumber(6.0, SQL_DOUBLE);
  const parameterValue chars = parameterValue::ofText("7");
  const parameterValue name = parameterValue::ofText("Stand 12");
  const parameterValue null = parameterValue::ofNull();
  struct step {
    parameterValue value;
    bool rebind;          // false: the value changes in the buffer bound before
    bool closeAfterOne;   // the cursor closed after the first row
  };
  const auto withInteger = parameterValue::ofInteger;
  const auto withNumber = [](double n) { return parameterValue::ofNumber(n); };
  const step steps[] = {
      {integer, true, false},           {withInteger(9), false, false}, {decimal, true, false},
      {withNumber(8.0), false, false},  {withNumber(-0.5), false, true}, {whole, true, false},
      {chars, true, true},              {null, true, false},            {withInteger(150), true, true},
      {withInteger(initialRecords), false, false}, {name, true, false}, {withInteger(initialRecords + 1), true, false},
      {withNumber(199.99), true, false}, {integer, true, true},          {null, true, false},
      {integer, true, false},
  };
  const char* const statements[] = {
      lookupText,
      "SELECT NR, NAME FROM POSTEN WHERE NR < ?",
      "SELECT NR, NAME FROM POSTEN WHERE NR >= ? AND NR <= 12",
      "SELECT NR, NAME FROM POSTEN WHERE NR = ? OR NR = 3",
      "SELECT NR, NAME FROM POSTEN WHERE NAME = ?",
      "SELECT NR, NAME FROM POSTEN WHERE ? = NR",
      "SELECT NR, NAME FROM POSTEN WHERE NR <> ? AND NR < 4",
      "SELECT NR, NAME FROM POSTEN WHERE NOT (NR = ?) AND NR <= 4",
      "SELECT NR, NAME FROM POSTEN WHERE NR = ? + 1",
      "SELECT NR, NAME FROM POSTEN WHERE NR >= ? AND NAME LIKE 'Stand 19%'",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    ASSERT_EQ(SQLPrepare(stmt_, sqlText(text), SQL_NTS), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    parameterValue bound;
    for (const step& s : steps) {
      SCOPED_TRACE(s.value.describe());
      if (s.rebind) {
        bound = s.value;
        ASSERT_EQ(bound.bind(stmt_), SQL_SUCCESS);
      } else {
        bound.integer = s.value.integer;
        bound.number = s.value.number;
      }
      std::vector<std::string> names;
      if (SQLExecute(stmt_) != SQL_SUCCESS) {
        names.push_back(failure(stmt_));
      } else if (s.closeAfterOne) {
        // The first row, and the rest of the statement prepared anew left unread.
        if (SQLFetch(stmt_) == SQL_SUCCESS) {
          char first[128] = {};
          SQLLEN length = 0;
          EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, first, sizeof first, &length), SQL_SUCCESS);
          names.emplace_back(first);
        }
      } else {
        readRows(stmt_, names);
      }
      EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
      std::vector<std::string> anew = executeAnew(text, bound);
      if (s.closeAfterOne && anew.size() > 1) anew.resize(1);
      EXPECT_EQ(names, anew);
    }
  }
}

// Statements of two markers executed with pairs of values of changing types: both
// rebound, one rebound, values changed in the buffers bound before, the markers reset
// (SQL_RESET_PARAMS) and executed without values or with the first one alone, then
// bound again; each execution gives what the statement prepared anew with those
// values bound gives.
TEST_F(PreparedReuse, TwoMarkersReboundResetAndChangedAnswerAsANewPreparation) {
  const auto integer = parameterValue::ofInteger;
  const auto decimal = [](double n) { return parameterValue::ofNumber(n); };
  const auto text = parameterValue::ofText;
  const parameterValue null = parameterValue::ofNull();
  enum class binding : std::uint8_t { both, first, second, inPlace, reset, resetThenFirst };
  struct step {
    binding how;
    parameterValue first, second;
  };
  const step steps[] = {
      {binding::both, integer(4), integer(9)},
      {binding::inPlace, integer(10), integer(14)},
      {binding::second, integer(10), decimal(12.5)},
      {binding::first, text("11"), decimal(12.5)},
      {binding::inPlace, text("11"), decimal(16.0)},
      {binding::reset, integer(0), integer(0)},
      {binding::both, null, integer(3)},
      {binding::first, decimal(2.25), integer(3)},
      {binding::second, decimal(2.25), text("Stand 3")},
      {binding::first, integer(200), text("Stand 3")},
      {binding::reset, integer(0), integer(0)},
      {binding::both, integer(1), null},
      {binding::resetThenFirst, integer(5), integer(0)},
      {binding::both, integer(5), integer(9)},
      {binding::resetThenFirst, text("Stand 2"), integer(0)},
      {binding::both, text("Stand 7"), integer(7)},
      {binding::both, integer(6), integer(8)},
  };
  const char* const statements[] = {
      "SELECT NR, NAME FROM POSTEN WHERE NR >= ? AND NR < ?",
      "SELECT NR, NAME FROM POSTEN WHERE NR = ? OR NAME = ?",
      "SELECT NR, NAME FROM POSTEN WHERE NR > ? AND NOT (NR >= ?)",
      "SELECT NR, NAME FROM POSTEN WHERE NAME = ? OR NR = ?",
      "SELECT NR, NAME FROM POSTEN WHERE NR BETWEEN ? AND ? + 2",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    ASSERT_EQ(SQLPrepare(stmt_, sqlText(statement), SQL_NTS), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    parameterValue bound[2];
    std::size_t boundCount = 0;  // markers 1.. bound
    for (const step& s : steps) {
      SCOPED_TRACE(s.first.describe() + ", " + s.second.describe());
      const parameterValue given[2] = {s.first, s.second};
      switch (s.how) {
        case binding::reset:
          ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
          boundCount = 0;
          break;
        case binding::resetThenFirst:
          ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
          bound[0] = given[0];
          ASSERT_EQ(bound[0].bind(stmt_, 1), SQL_SUCCESS);
          boundCount = 1;
          break;
        case binding::inPlace:
          // The C types stay; a text keeps its buffer (short texts live in the object).
          for (int n = 0; n < 2; ++n) {
            bound[n].integer = given[n].integer;
            bound[n].number = given[n].number;
            bound[n].text = given[n].text;
            if (bound[n].cType == SQL_C_CHAR && !bound[n].null) bound[n].length = static_cast<SQLLEN>(bound[n].text.size());
          }
          break;
        default:
          for (int n = 0; n < 2; ++n) {
            if ((n == 0 && s.how == binding::second) || (n == 1 && s.how == binding::first)) continue;
            bound[n] = given[n];
            ASSERT_EQ(bound[n].bind(stmt_, static_cast<SQLUSMALLINT>(n + 1)), SQL_SUCCESS);
          }
          boundCount = 2;
      }
      std::vector<std::string> names;
      if (SQLExecute(stmt_) != SQL_SUCCESS) {
        names.push_back(failure(stmt_));
      } else {
        readRows(stmt_, names);
      }
      EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
      EXPECT_EQ(names, executeAnew(statement, std::vector<parameterValue>(bound, bound + boundCount)));
    }
  }
}

// A grouped statement is made by its preparation: each execution counts anew.
TEST_F(PreparedReuse, AGroupedStatementCountsEachExecutionAnew) {
  prepareLookup("SELECT COUNT(*), MAX(NAME) FROM POSTEN WHERE NR <= ?");
  const int limits[] = {10, 25, 0, 10};
  for (const int limit : limits) {
    key = limit;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    SQLINTEGER count = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &count, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(count, limit) << "NR <= " << limit;
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
}

}  // namespace
