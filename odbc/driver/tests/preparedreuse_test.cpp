// One prepared SELECT executed again and again with new parameter values: each
// execution returns the rows of its own values, also when another workstation (a
// second process, the data file opened multi-user) changed the class or its
// definition between two executions; the prepared statement then answers as a
// statement prepared anew would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::firstDiag;
using drivertest::runCommand;
using drivertest::writeFile;

namespace {

SQLCHAR* sqlText(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// The class: NR (integer, unique index), NAME (text "Stand NR").
constexpr int initialRecords = 200;

std::string standName(int nr) { return "Stand " + std::to_string(nr); }

// A failed step of the other workstation: its text goes to standard error.
struct stepFailed {
  std::string what;
};

void need(bool ok, const std::string& what) {
  if (!ok) throw stepFailed{what};
}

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

dmrecord recordOf(int nr, const std::string& name) {
  rowwriter w(1);
  w.addinteger(4, nr);
  w.addvariable(1, name.data(), static_cast<std::int32_t>(name.size()));
  dmrecord r;
  r.image = w.finish();
  return r;
}

bool findRecord(dataContext& ctx, dmslot& s, int nr, dmrecord& out) {
  std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
  putBE32(static_cast<std::uint32_t>(nr), key + 1);
  return s.find(ctx, dmSeek::atOrAfter, *s.indexes()[1], out, key, 5) == dmfound::equalKey;
}

// A value of NR and the names the prepared statement returns for it.
struct lookupCase {
  int nr;
  std::vector<std::string> names;
};

class PreparedReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string rows;
    for (int n = 1; n <= initialRecords; ++n) rows += std::to_string(n) + "\t" + standName(n) + "\n";
    writeFile(dir_.str() + "/posten.tsv", rows);
    writeFile(dir_.str() + "/posten.txt",
              "class POSTEN\n"
              "  field NR integer required\n"
              "  field NAME character 60\n"
              "  index BYNR unique NR\n"
              "  rows posten.tsv\n");
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + dir_.str() +
                              "/posten.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = "DataFilePath=" + path();
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, sqlText(in.c_str()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << firstDiag(SQL_HANDLE_DBC, dbc).message;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != nullptr) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  std::string path() const { return dir_.str() + "/posten.df1"; }

  // The lookup prepared once, its parameter bound to `key`.
  void prepareLookup(const char* text) {
    ASSERT_EQ(SQLPrepare(stmt, sqlText(text), SQL_NTS), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
              SQL_SUCCESS);
  }

  // The names of the rows of an execution of the prepared statement with NR = nr
  // (the cursor closed again); "error STATE NATIVE" when it fails.
  std::vector<std::string> execute(int nr) {
    key = nr;
    std::vector<std::string> names;
    if (SQLExecute(stmt) != SQL_SUCCESS) return {failure(stmt)};
    readRows(stmt, names);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    return names;
  }

  // The same SELECT on a statement of its own, prepared anew.
  std::vector<std::string> executeAnew(const char* text, int nr) {
    SQLHANDLE fresh = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh), SQL_SUCCESS);
    SQLINTEGER value = nr;
    SQLLEN length = 0;
    std::vector<std::string> names;
    EXPECT_EQ(SQLPrepare(fresh, sqlText(text), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(fresh, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &length),
              SQL_SUCCESS);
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
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int rc = 0;
      try {
        errnum made = 0;
        dmmanager manager(made);
        need(made == 0, "manager");
        dataContext ctx(&manager);
        dmfile* file = nullptr;
        need(manager.openfile(ctx, file, path().c_str(), nullptr, true, false, false) == 0, "open");
        need(ctx.activate() == 0 && file->beginupdate(ctx, true) == 0, "begin");
        change(ctx, *slotsetof(*file));
        need(ctx.finish(true) == 0, "commit");
      } catch (const stepFailed& f) {
        std::fprintf(stderr, "other workstation: %s\n", f.what.c_str());
        rc = 1;
      } catch (...) {
        rc = 2;
      }
      std::fflush(nullptr);
      ::_exit(rc);
    }
    const auto deadline = std::chrono::steady_clock::now() + workstationTimeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  velun::test::TempDir dir_{"velun-odbc-prepared-"};
  SQLHANDLE env = nullptr;
  SQLHANDLE dbc = nullptr;
  SQLHANDLE stmt = nullptr;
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

// Several markers and a range: the executor's conditions take every new value.
TEST_F(PreparedReuse, ARangeOfTwoParametersFollowsTheirValues) {
  ASSERT_EQ(SQLPrepare(stmt, sqlText("SELECT NR, NAME FROM POSTEN WHERE NR >= ? AND NR < ? ORDER BY NR DESC"),
                       SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER low = 0;
  SQLINTEGER high = 0;
  SQLLEN lowLength = 0;
  SQLLEN highLength = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, &highLength),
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
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt).message;
    std::vector<std::string> names;
    readRows(stmt, names);
    EXPECT_EQ(names, c.names) << c.low << ".." << c.high;
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  }
}

// A value that cannot be taken fails that execution only; the next one works.
TEST_F(PreparedReuse, AFailedExecutionLeavesTheNextOneSound) {
  prepareLookup(lookupText);
  EXPECT_EQ(execute(5), std::vector<std::string>{standName(5)});
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                             const_cast<char*>("keine Zahl"), 10, nullptr),
            SQL_SUCCESS);
  EXPECT_NE(SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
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
    need(findRecord(ctx, s, 5, found), "find 5");
    dmrecord changed = recordOf(5, "Anders 5");
    changed.address = found.address;
    changed.keys = found.keys;
    changed.setsequence(found.sequence());
    need(s.rewriterecord(ctx, changed) == 0, "rewrite");
    dmrecord gone;
    need(findRecord(ctx, s, 7, gone), "find 7");
    need(s.removerecord(ctx, gone) == 0, "remove");
    dmrecord added = recordOf(1000, "Neu 1000");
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

// A grouped statement is made by its preparation: each execution counts anew.
TEST_F(PreparedReuse, AGroupedStatementCountsEachExecutionAnew) {
  prepareLookup("SELECT COUNT(*), MAX(NAME) FROM POSTEN WHERE NR <= ?");
  const int limits[] = {10, 25, 0, 10};
  for (const int limit : limits) {
    key = limit;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt).message;
    SQLINTEGER count = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(count, limit) << "NR <= " << limit;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

}  // namespace
