// A SELECT through the driver while another workstation (a second process, the data
// file opened multi-user) inserts, rewrites and removes records of the same class:
// the SELECT ends without an error, returns no half-written row and returns every
// record that existed before it began and was left alone exactly once.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"
#include "odbc/driver/tests/otherworkstation.h"

using drivertest::awaitOtherWorkstation;
using drivertest::findPosten;
using drivertest::firstDiag;
using drivertest::need;
using drivertest::postenRecord;
using drivertest::startOtherWorkstation;
using drivertest::writeFile;

namespace {

using drivertest::sqlText;

// No writer process takes longer than this in all.
constexpr auto writerTimeout = std::chrono::seconds(120);

using drivertest::channel;

// The class: NR (integer, unique index), NAME (text). A record's name always ends in
// its number, so a row whose two columns disagree was read half-written.
constexpr int initialRecords = 600;
constexpr int insertedBase = 100000;
// Rounds the writer makes at most in one test.
constexpr int writerRounds = 48;

std::string nameOf(const char* stand, int nr) { return std::string(stand) + " " + std::to_string(nr); }

// Records left alone: every even number. Odd numbers are rewritten (n % 4 == 1) or
// removed (n % 4 == 3) by the writer, and new numbers from insertedBase on appear.
bool leftAlone(int nr) { return nr < insertedBase && nr % 2 == 0; }

// The writer: its own manager, the file opened multi-user; round r (one transaction)
// inserts five records, rewrites one and removes one.
class writer {
 public:
  explicit writer(const std::string& path) {
    need(made_ == 0, "manager");
    dataContext ctx(&manager_);
    const errnum e = manager_.openfile(ctx, file_, path.c_str(), nullptr, {.multiUser = true});
    need(e == 0, "open: " + std::to_string(e.code));
  }

  void round(int r) {
    dataContext ctx(&manager_);
    need(ctx.activate() == 0 && file_->beginupdate(ctx, true) == 0, "begin");
    dmslot* s = nullptr;
    need(slotsetof(*file_)->findslotbyname(ctx, "POSTEN", true, s) == dmlookup::found, "no class");
    for (int k = 0; k < 5; ++k) {
      const int nr = insertedBase + r * 5 + k;
      dmrecord rec = postenRecord(nr, nameOf("Neu", nr));
      need(s->insertrecord(ctx, rec) == 0, "insert: " + std::to_string(ctx.error().code));
    }
    const int rewritten = (r * 4 + 1) % initialRecords;
    const int removed = (r * 4 + 3) % initialRecords;
    dmrecord found;
    need(findPosten(ctx, *s, rewritten, found), "find " + std::to_string(rewritten));
    dmrecord changed = postenRecord(rewritten, nameOf("Anders", rewritten) + std::string(30, '.'));
    changed.address = found.address;
    changed.keys = found.keys;
    changed.setsequence(found.sequence());
    need(s->rewriterecord(ctx, changed) == 0, "rewrite: " + std::to_string(ctx.error().code));
    dmrecord gone;
    need(findPosten(ctx, *s, removed, gone), "find " + std::to_string(removed));
    need(s->removerecord(ctx, gone) == 0, "remove: " + std::to_string(ctx.error().code));
    need(ctx.finish(true) == 0, "commit");
  }

 private:
  errnum made_ = 0;
  dmmanager manager_{made_};
  dmfile* file_ = nullptr;
};

// A row of (number, name) as the client reads it.
struct postenRow {
  SQLINTEGER nr = 0;
  SQLLEN nrLength = 0;
  char name[128] = {};
  SQLLEN nameLength = 0;
};

class ConcurrentSelect : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    std::string rows;
    for (int n = 0; n < initialRecords; ++n) rows += std::to_string(n) + "\t" + nameOf("Stand", n) + "\n";
    drivertest::makePostenFile(dir_.str(), rows);
  }
  std::string path() const { return dir_.str() + "/posten.df1"; }
  // Connects to the file and makes the statement.
  void open() {
    connect(path());
    allocateStatement();
  }

  // Fetches the first `before` rows of the statement (number, name; they must be
  // numbers 0, 1, ...), lets the other workstation commit round 0 (inserts
  // 100000..100004, renames 1, removes 3), then fetches the rest into `rows` (number
  // to name), each at most once, and their numbers in the order they came into
  // `order` when given.
  void fetchAroundACommit(const char* statement, const char* what, std::map<int, std::string>& rows,
                          int before = 1, std::vector<int>* order = nullptr) {
    ASSERT_EQ(SQLExecDirect(stmt_, sqlText(statement), SQL_NTS), SQL_SUCCESS)
        << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    postenRow row;
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &row.nr, 0, &row.nrLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, row.name, sizeof row.name, &row.nameLength), SQL_SUCCESS);
    for (int n = 0; n < before; ++n) {
      ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
      EXPECT_EQ(row.nr, n);
    }

    ASSERT_TRUE(awaitOtherWorkstation(startOtherWorkstation([&] { writer(path()).round(0); }), writerTimeout))
        << "the writer failed";

    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      EXPECT_EQ(rows.count(row.nr), 0u) << what << " " << row.nr << " came more than once";
      rows[row.nr] = row.name;
      if (order != nullptr) order->push_back(row.nr);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
  }

  // The data file anew: POSTEN as before, and a class TEIL joined to it by a column
  // that no index serves, one part per record (part n of record n) and one of each
  // record the writer may insert.
  void makePostenWithParts() {
    std::string posten, teile;
    for (int n = 0; n < initialRecords; ++n) {
      posten += std::to_string(n) + "\t" + nameOf("Stand", n) + "\n";
      teile += std::to_string(n) + "\t" + std::to_string(n) + "\n";
    }
    for (int n = insertedBase; n < insertedBase + 5 * writerRounds; ++n)
      teile += std::to_string(n) + "\t" + std::to_string(n) + "\n";
    ASSERT_EQ(drivertest::makeDataFile(dir_.str(), "posten",
                                       "class POSTEN\n  field NR integer required\n  field NAME character 60\n"
                                       "  index BYNR unique NR\n  rows posten.tsv\n"
                                       "class TEIL\n  field NR integer\n  field POSTNR integer\n  rows teil.tsv\n",
                                       {{"posten.tsv", posten}, {"teil.tsv", teile}}),
              path());
  }

  // fetchAroundACommit: the rewritten row comes rewritten, the removed one not at all,
  // the inserted ones at the end.
  void expectCommitSeenByTheNextRow(const char* statement, const char* what) {
    std::map<int, std::string> rows;
    fetchAroundACommit(statement, what, rows);
    EXPECT_EQ(rows[1], nameOf("Anders", 1) + std::string(30, '.'));
    EXPECT_EQ(rows.count(3), 0u);
    EXPECT_EQ(rows[2], nameOf("Stand", 2));
    for (int n = 100000; n < 100005; ++n) EXPECT_EQ(rows[n], nameOf("Neu", n));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(initialRecords - 2 + 5));
  }

  // fetchAroundACommit: the rows after the first are those of the state before the
  // commit, every one of them.
  void expectRowsOfOneState(const char* statement) {
    std::map<int, std::string> rows;
    fetchAroundACommit(statement, "record", rows);
    for (int n = 1; n < initialRecords; ++n) EXPECT_EQ(rows[n], nameOf("Stand", n)) << n;
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(initialRecords - 1));
  }

  // The statement (number, name) fetched whole while the other workstation commits
  // rounds of inserts, rewrites and removals between its fetches: no half-written row,
  // every record left alone exactly once, no record twice.
  void expectSoundBesideAWriter(const char* statement) {
    // The writer takes a turn of rounds whenever the reader asks, then answers.
    constexpr int turns = 12;
    constexpr int roundsPerTurn = 4;
    static_assert(turns * roundsPerTurn <= writerRounds);
    channel ask, answer;
    const pid_t pid = startOtherWorkstation([&] {
      writer w(path());
      for (int t = 0; t < turns; ++t) {
        need(ask.take() == 'g', "no turn");
        for (int k = 0; k < roundsPerTurn; ++k) w.round(t * roundsPerTurn + k);
        answer.post('d');
      }
    });
    ASSERT_GE(pid, 0);

    ASSERT_EQ(SQLExecDirect(stmt_, sqlText(statement), SQL_NTS), SQL_SUCCESS)
        << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    std::map<int, int> seen;
    int fetched = 0;
    int turn = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      postenRow row;
      ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &row.nr, 0, &row.nrLength), SQL_SUCCESS);
      ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, row.name, sizeof row.name, &row.nameLength), SQL_SUCCESS);
      const int nr = row.nr;
      const std::string text = row.name;
      const bool whole = text == nameOf("Stand", nr) || text == nameOf("Neu", nr) ||
                         text == nameOf("Anders", nr) + std::string(30, '.');
      EXPECT_TRUE(whole) << "half-written row: " << nr << " '" << text << "'";
      ++seen[nr];
      // Every 40 rows the writer takes a turn while the cursor stands in the class.
      if (++fetched % 40 == 0 && turn < turns) {
        ask.post('g');
        ASSERT_EQ(answer.take(), 'd') << "the writer did not finish its turn";
        ++turn;
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << firstDiag(SQL_HANDLE_STMT, stmt_).state << " "
                               << firstDiag(SQL_HANDLE_STMT, stmt_).message;
    EXPECT_EQ(turn, turns) << "the SELECT ended before the writer had all its turns";
    while (turn < turns) {  // let the writer end
      ask.post('g');
      (void)answer.take();
      ++turn;
    }
    EXPECT_TRUE(awaitOtherWorkstation(pid, writerTimeout)) << "the writer failed";

    for (int n = 0; n < initialRecords; ++n) {
      const auto it = seen.find(n);
      const int count = it == seen.end() ? 0 : it->second;
      if (leftAlone(n)) {
        EXPECT_EQ(count, 1) << "record " << n;
      }
    }
    for (const auto& [nr, count] : seen) EXPECT_EQ(count, 1) << "record " << nr << " came more than once";
  }

  velun::test::TempDir dir_{"velun-odbc-concurrent-"};
};

TEST_F(ConcurrentSelect, AWriterInAnotherProcessLeavesTheSelectSound) {
  open();
  expectSoundBesideAWriter("SELECT NR, NAME FROM POSTEN");
}

// The same for the rows of a condition, walked by an index and in the records' order.
TEST_F(ConcurrentSelect, AWriterInAnotherProcessLeavesASelectByAnIndexSound) {
  open();
  expectSoundBesideAWriter("SELECT NR, NAME FROM POSTEN WHERE NR >= 0");
}

TEST_F(ConcurrentSelect, AWriterInAnotherProcessLeavesASelectWithAConditionSound) {
  open();
  expectSoundBesideAWriter("SELECT NR, NAME FROM POSTEN WHERE NAME <> 'x'");
}

// Rows after the current one are read ahead, yet a commit of another workstation
// between two fetches is seen by the next row as when each row is read on its own
// fetch: a rewritten record comes rewritten, a removed one not at all, inserted ones
// at the end.
TEST_F(ConcurrentSelect, ACommitBetweenTwoFetchesIsSeenByTheNextRow) {
  open();
  expectCommitSeenByTheNextRow("SELECT NR, NAME FROM POSTEN", "record");
}

// The rows of a condition are read ahead too (the find cursor, here by the index of
// the number): a commit between two fetches is seen by the next row as above.
TEST_F(ConcurrentSelect, ACommitBetweenTwoFetchesOfAConditionIsSeenByTheNextRow) {
  open();
  expectCommitSeenByTheNextRow("SELECT NR, NAME FROM POSTEN WHERE NR >= 0", "record");
}

// A row read ahead that the commit changed so that it no longer meets the condition
// is not handed out, nor one it removed; the rows it left alone come once each.
TEST_F(ConcurrentSelect, ARowReadAheadThatNoLongerMeetsTheConditionIsNotHandedOut) {
  open();
  // Round 0 renames 1 to "Anders 1..." and removes 3, both among the rows read ahead.
  std::map<int, std::string> rows;
  fetchAroundACommit("SELECT NR, NAME FROM POSTEN WHERE NAME LIKE 'Stand%'", "record", rows);
  EXPECT_EQ(rows.count(1), 0u) << rows[1];
  EXPECT_EQ(rows.count(3), 0u);
  for (int n = 2; n < initialRecords; ++n) {
    if (n == 3) continue;
    EXPECT_EQ(rows[n], nameOf("Stand", n)) << n;
  }
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(initialRecords - 3));
}

// A DISTINCT whose columns hold the class's unique key has nothing to remove: its rows
// are read as the plain SELECT's, but every one under the hold of the first fetch, so
// that no commit between two fetches can make a row repeat another. The rows after
// the first are those of the state before the commit: 1 as it was, 3 still there, no
// inserted one. In the records' order, by a condition, and by an index.
TEST_F(ConcurrentSelect, ADistinctOfAUniqueKeyGivesTheRowsOfOneState) {
  open();
  expectRowsOfOneState("SELECT DISTINCT NR, NAME FROM POSTEN");
}

TEST_F(ConcurrentSelect, ADistinctOfAUniqueKeyWithAConditionGivesTheRowsOfOneState) {
  open();
  expectRowsOfOneState("SELECT DISTINCT NR, NAME FROM POSTEN WHERE NAME LIKE 'Stand%'");
}

TEST_F(ConcurrentSelect, ADistinctOfAUniqueKeyByAnIndexGivesTheRowsOfOneState) {
  open();
  expectRowsOfOneState("SELECT DISTINCT NR, NAME FROM POSTEN WHERE NR >= 0");
}

// A join whose rows are read ahead (POSTEN joined to a class TEIL by a column that no
// index serves, one part per record): a commit of another workstation between two
// fetches is seen by the next row as when each row is read on its own fetch.
TEST_F(ConcurrentSelect, ACommitBetweenTwoFetchesOfAJoinIsSeenByTheNextRow) {
  makePostenWithParts();
  if (HasFatalFailure()) return;
  open();
  expectCommitSeenByTheNextRow("SELECT TEIL.NR, POSTEN.NAME FROM POSTEN, TEIL WHERE TEIL.POSTNR = POSTEN.NR", "part");
}

// A join in the order of the index of the number (it streams, read ahead) while the
// other workstation commits between its fetches.
TEST_F(ConcurrentSelect, AWriterInAnotherProcessLeavesAJoinInTheOrderOfAnIndexSound) {
  makePostenWithParts();
  if (HasFatalFailure()) return;
  open();
  expectSoundBesideAWriter(
      "SELECT TEIL.NR, POSTEN.NAME FROM POSTEN, TEIL WHERE TEIL.POSTNR = POSTEN.NR ORDER BY POSTEN.NR");
}

// The same join in the order of the index of the number (an ORDER BY that the index
// gives, so the rows stream): the second fetch reads the rows after it ahead, and a
// commit after it is seen by the next row as when each row is read on its own fetch,
// every row in the order asked for.
TEST_F(ConcurrentSelect, ACommitBetweenTwoFetchesOfAJoinInTheOrderOfAnIndexIsSeenByTheNextRow) {
  makePostenWithParts();
  if (HasFatalFailure()) return;
  open();
  std::map<int, std::string> rows;
  std::vector<int> order;
  fetchAroundACommit(
      "SELECT TEIL.NR, POSTEN.NAME FROM POSTEN, TEIL WHERE TEIL.POSTNR = POSTEN.NR ORDER BY POSTEN.NR", "part",
      rows, 2, &order);
  EXPECT_EQ(rows.count(1), 0u) << "handed out before the commit";
  EXPECT_EQ(rows.count(3), 0u) << "removed by the commit";
  EXPECT_EQ(rows[2], nameOf("Stand", 2));
  for (int n = insertedBase; n < insertedBase + 5; ++n) EXPECT_EQ(rows[n], nameOf("Neu", n));
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(initialRecords - 3 + 5));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Two cursors of one connection over the same class, fetched in turns past the rows
// each reads ahead: each goes on where it stood, every record once and in order.
TEST_F(ConcurrentSelect, TwoCursorsOverOneClassEachGoOnWhereTheyStood) {
  open();
  SQLHANDLE second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, sqlText("SELECT NR FROM POSTEN"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(second, sqlText("SELECT NAME, NR FROM POSTEN"), SQL_NTS), SQL_SUCCESS);
  int expectFirst = 0;
  int expectSecond = 0;
  for (int turn = 0; turn < 2 * initialRecords; ++turn) {
    const bool useFirst = (turn / 7) % 2 == 0 ? expectFirst < initialRecords : expectSecond >= initialRecords;
    SQLHANDLE h = useFirst ? stmt_ : second;
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << "turn " << turn;
    SQLINTEGER nr = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, useFirst ? 1 : 2, SQL_C_SLONG, &nr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(nr, useFirst ? expectFirst++ : expectSecond++);
    if (!useFirst) {
      char name[64] = {};
      ASSERT_EQ(SQLGetData(h, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
      EXPECT_EQ(std::string(name), nameOf("Stand", nr));
    }
  }
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(second), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, second);
}

// A writer that holds the file's update longer than the lock time-out: the fetch that
// waits for it ends with the lock error, never with a row (not even one read ahead
// before the hold began) or the end of the rows.
TEST_F(ConcurrentSelect, ALockWaitThatRunsOutIsTheLockError) {
  velun::test::ScopedEnv config("VELUN_CONFIG_DIR", dir_.sub("config"));
  std::filesystem::create_directories(dir_.sub("config"));
  writeFile(dir_.sub("config") + "/settings.ini",
            "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n");
  open();
  ASSERT_EQ(SQLExecDirect(stmt_, sqlText("SELECT NR, NAME FROM POSTEN"), SQL_NTS), SQL_SUCCESS)
      << firstDiag(SQL_HANDLE_STMT, stmt_).message;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);

  channel held, release;
  const pid_t pid = startOtherWorkstation([&] {
    errnum made = 0;
    dmmanager manager(made);
    need(made == 0, "manager");
    dataContext ctx(&manager);
    dmfile* file = nullptr;
    need(manager.openfile(ctx, file, path().c_str(), nullptr, {.multiUser = true}) == 0, "open");
    need(ctx.activate() == 0 && file->beginupdate(ctx, true) == 0, "begin");
    held.post('h');
    need(release.take() == 'r', "no release");
    need(ctx.finish(false) == 0, "end");
  });
  ASSERT_GE(pid, 0);
  ASSERT_EQ(held.take(), 'h');
  // Rows read ahead see another workstation's hold once the semaphore test's clock
  // has ticked since the hold began (dmfile::readAheadStillCurrent).
  const std::int64_t heldAt = semaphoreTestTick();
  while (semaphoreTestTick() == heldAt) std::this_thread::yield();
  const SQLRETURN rc = SQLFetch(stmt_);
  const drivertest::diag d = firstDiag(SQL_HANDLE_STMT, stmt_);
  release.post('r');
  EXPECT_TRUE(awaitOtherWorkstation(pid, writerTimeout)) << "the writer failed";
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(d.native, 1028) << d.state << " " << d.message;
  // The failed cursor stays failed; a new cursor starts afresh.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, sqlText("SELECT NR, NAME FROM POSTEN"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt_).message;
}

}  // namespace
