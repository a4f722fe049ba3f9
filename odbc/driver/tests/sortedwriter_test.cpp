// Sorted SELECTs while another workstation (a second process, the data file opened
// multi-user and writable) commits inserts, rewrites and removals in the same class:
// every row handed out meets the WHERE condition and keeps the order, no fetch fails,
// and the rows are those of the one committed state in which the sort was made.
//
// The class ACC: NR (integer, unique index), GRP (integer, index; always NR mod 10,
// never changed), BAL (integer, no index). The writer keeps two invariants: the sum
// of BAL over the class stays the same, and the count of records never falls (its
// first rounds add one record more than they remove). The class GRPS names the ten
// groups (a join partner).
//
// Aggregates over a class of more records than a grouping reads under one hold (a
// writer that only moves balances, the count kept) must answer one committed state
// too: the sum is always the constant.
//
// Two tests: one in this process through the exported functions, whose writer takes
// its turns between two fetches of each statement (the answer must be the state
// before the turn, row for row, or in any order for DISTINCT without ORDER BY); and
// two pyodbc readers running sorted, DISTINCT and
// grouped statements in a loop while the writer commits as fast as it can, each
// answer checked against its conditions, its order and the invariants. The readers
// run a fixed number of cycles; VLODBC_SORTED_SOAK_CYCLES sets another number for a
// longer soak (see bench/README.md).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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
using drivertest::firstDiag;
using drivertest::need;
using drivertest::runCommand;
using drivertest::sqlText;
using drivertest::startOtherWorkstation;
using drivertest::writeFile;

namespace {

constexpr int initialRecords = 2000;
constexpr int insertedBase = 100000;
// The rounds that add a record; later ones keep the count (the class stays below the
// 4,096 rows a grouping reads under one hold of the semaphore).
constexpr int growingRounds = 1500;
constexpr auto writerTimeout = std::chrono::seconds(300);

int initialBalance(int nr) { return (nr * 37) % 100; }

using drivertest::channel;

// The class's records as the writer changes them: NR -> BAL (GRP is NR mod 10). Both
// processes keep one and make the same rounds from it.
class accModel {
 public:
  enum class change : std::uint8_t { insert, rewrite, remove };
  struct step {
    change what;
    int nr;
    int balance;  // the record's balance after the step (insert, rewrite)
  };

  // records: the class's first records, NR 1..records; growing: the rounds that add
  // a record.
  explicit accModel(int records = initialRecords, int growing = growingRounds) : growing_(growing) {
    for (int nr = 1; nr <= records; ++nr) balances_[nr] = initialBalance(nr);
  }
  const std::map<int, int>& balances() const { return balances_; }

  // Round r (one transaction): two new records (one from the model's growing rounds on) whose
  // balance a donor gives, one record removed whose balance an heir takes, and an
  // amount moved between two records.
  std::vector<step> round(int r) {
    std::vector<step> out;
    const int first = insertedBase + 2 * r;
    const int a = 1 + static_cast<int>(next() % 40);
    const int b = r < growing_ ? 1 + static_cast<int>(next() % 40) : 0;
    const int donor = pick();
    move(out, donor, -(a + b));
    balances_[first] = a;
    out.push_back({change::insert, first, a});
    if (r < growing_) {
      balances_[first + 1] = b;
      out.push_back({change::insert, first + 1, b});
    }
    const int removed = pick();
    const int gone = balances_[removed];
    balances_.erase(removed);
    out.push_back({change::remove, removed, 0});
    move(out, pick(), gone);
    const int amount = 1 + static_cast<int>(next() % 30);
    const int from = pick();
    int to = pick();
    while (to == from) to = pick();
    move(out, from, -amount);
    move(out, to, amount);
    return out;
  }

 private:
  std::uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 8;
  }
  // Any record of the class.
  int pick() {
    auto it = balances_.begin();
    std::advance(it, static_cast<long>(next() % balances_.size()));
    return it->first;
  }
  void move(std::vector<step>& out, int nr, int amount) {
    balances_[nr] += amount;
    out.push_back({change::rewrite, nr, balances_[nr]});
  }

  int growing_;
  std::map<int, int> balances_;
  std::uint32_t state_ = 20240601u;
};

dmrecord accRecord(int nr, int balance) {
  rowwriter w(1);
  w.addinteger(4, nr);
  w.addinteger(4, nr % 10);
  w.addinteger(4, balance);
  dmrecord r;
  r.image = w.finish();
  return r;
}

// The writer: its own manager and the data file opened multi-user and writable; each
// round of its model committed as one transaction.
class accWriter {
 public:
  explicit accWriter(const std::string& path, accModel model = accModel()) : model_(std::move(model)) {
    need(made_ == 0, "manager");
    dataContext ctx(&manager_);
    const errnum e = manager_.openfile(ctx, file_, path.c_str(), nullptr, {.multiUser = true});
    need(e == 0, "open: " + std::to_string(e.code));
  }

  void round(int r) {
    const std::vector<accModel::step> steps = model_.round(r);
    dataContext ctx(&manager_);
    need(ctx.activate() == 0 && file_->beginupdate(ctx, true) == 0, "begin");
    dmslot* s = nullptr;
    need(slotsetof(*file_)->findslotbyname(ctx, "ACC", true, s) == dmlookup::found, "no class");
    for (const accModel::step& st : steps) {
      if (st.what == accModel::change::insert) {
        dmrecord rec = accRecord(st.nr, st.balance);
        need(s->insertrecord(ctx, rec) == 0, "insert: " + std::to_string(ctx.error().code));
        continue;
      }
      dmrecord found;
      need(find(ctx, *s, st.nr, found), "find " + std::to_string(st.nr));
      if (st.what == accModel::change::remove) {
        need(s->removerecord(ctx, found) == 0, "remove: " + std::to_string(ctx.error().code));
        continue;
      }
      dmrecord changed = accRecord(st.nr, st.balance);
      changed.address = found.address;
      changed.keys = found.keys;
      changed.setsequence(found.sequence());
      need(s->rewriterecord(ctx, changed) == 0, "rewrite: " + std::to_string(ctx.error().code));
    }
    need(ctx.finish(true) == 0, "commit");
  }

 private:
  // The record of number nr through the unique index on NR.
  static bool find(dataContext& ctx, dmslot& s, int nr, dmrecord& out) {
    for (auto& ix : s.indexes()) {
      if (!ix || ix->key().count() < 1 || ix->key().segment(1).field != 1) continue;
      std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
      putBE32(static_cast<std::uint32_t>(nr), key + 1);
      return s.find(ctx, dmSeek::atOrAfter, *ix, out, key, 5) == dmfound::equalKey;
    }
    return false;
  }

  errnum made_ = 0;
  dmmanager manager_{made_};
  dmfile* file_ = nullptr;
  accModel model_;
};

// Makes folder/acc.df1 with the records NR 1..records.
void makeAccFile(const std::string& folder, int records = initialRecords) {
  std::string acc;
  for (int nr = 1; nr <= records; ++nr)
    acc += std::to_string(nr) + "\t" + std::to_string(nr % 10) + "\t" + std::to_string(initialBalance(nr)) + "\n";
  std::string groups;
  for (int g = 0; g < 10; ++g) groups += std::to_string(g) + "\tG" + std::to_string(g) + "\n";
  writeFile(folder + "/acc.tsv", acc);
  writeFile(folder + "/grps.tsv", groups);
  writeFile(folder + "/acc.txt",
            "class ACC\n  field NR integer required\n  field GRP integer\n  field BAL integer\n"
            "  index BYNR unique NR\n  index BYGRP GRP\n  rows acc.tsv\n"
            "class GRPS\n  field GRP integer required\n  field NAME character 20\n  rows grps.tsv\n");
  const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + folder + "/acc.df1 " + folder +
                            "/acc.txt");
  ASSERT_EQ(r.status, 0) << r.output;
}

// ---- a turn of the writer between two fetches ----

// A statement and the rows it gives over the model's records, in its order (or in
// any order: DISTINCT without ORDER BY).
struct sortedCase {
  const char* statement;
  std::vector<std::string> (*rows)(const std::map<int, int>& balances);
  bool anyOrder = false;
};

// Each pair of group and balance once, in that order.
std::vector<std::string> groupBalances(const std::map<int, int>& b) {
  std::set<std::pair<int, int>> pairs;
  for (const auto& [nr, bal] : b) pairs.emplace(nr % 10, bal);
  std::vector<std::string> out;
  for (const auto& [g, bal] : pairs) out.push_back(std::to_string(g) + "|" + std::to_string(bal));
  return out;
}

using row3 = std::tuple<int, int, int>;

std::vector<std::string> texts(const std::vector<row3>& rows) {
  std::vector<std::string> out;
  for (const auto& [a, b, c] : rows) out.push_back(std::to_string(a) + "|" + std::to_string(b) + "|" + std::to_string(c));
  return out;
}

// NR, GRP, BAL of the records that `keep` keeps, ordered by BAL descending, then NR.
template <class Keep>
std::vector<std::string> byBalance(const std::map<int, int>& balances, Keep keep) {
  std::vector<row3> rows;
  for (const auto& [nr, bal] : balances)
    if (keep(nr, bal)) rows.emplace_back(nr, nr % 10, bal);
  std::sort(rows.begin(), rows.end(), [](const row3& x, const row3& y) {
    return std::get<2>(x) != std::get<2>(y) ? std::get<2>(x) > std::get<2>(y) : std::get<0>(x) < std::get<0>(y);
  });
  return texts(rows);
}

const sortedCase sortedCases[] = {
    {"SELECT NR, GRP, BAL FROM ACC ORDER BY BAL DESC, NR",
     [](const std::map<int, int>& b) { return byBalance(b, [](int, int) { return true; }); }},
    {"SELECT NR, GRP, BAL FROM ACC WHERE NR > 1000 AND BAL >= 20 ORDER BY BAL DESC, NR",
     [](const std::map<int, int>& b) { return byBalance(b, [](int nr, int bal) { return nr > 1000 && bal >= 20; }); }},
    {"SELECT NR, GRP, BAL FROM ACC WHERE GRP = 3 ORDER BY NR",
     [](const std::map<int, int>& b) {
       std::vector<row3> rows;
       for (const auto& [nr, bal] : b)
         if (nr % 10 == 3) rows.emplace_back(nr, 3, bal);
       return texts(rows);
     }},
    // A join: the search plan's sorted result.
    {"SELECT a.NR, a.GRP, a.BAL FROM ACC a, GRPS g WHERE a.GRP = g.GRP ORDER BY a.BAL DESC, a.NR",
     [](const std::map<int, int>& b) { return byBalance(b, [](int, int) { return true; }); }},
    // DISTINCT: collected under one hold; sorted only by ORDER BY.
    {"SELECT DISTINCT GRP, BAL FROM ACC ORDER BY GRP, BAL", groupBalances},
    {"SELECT DISTINCT GRP, BAL FROM ACC", groupBalances, true},
    // Its columns hold the unique key: nothing to remove, still one state.
    {"SELECT DISTINCT NR, GRP, BAL FROM ACC",
     [](const std::map<int, int>& b) { return byBalance(b, [](int, int) { return true; }); }, true},
};

class SortedBesideAWriter : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    makeAccFile(dir_.str());
  }
  std::string path() const { return dir_.str() + "/acc.df1"; }

  velun::test::TempDir dir_{"velun-odbc-sortedwriter-"};
};

// Each statement fetches its first row, the writer commits 30 rounds (records removed
// and their places taken by new ones, balances moved so that rows change places and
// leave the WHERE), then the rest is fetched: the answer is, row for row, the one of
// the state before the rounds.
TEST_F(SortedBesideAWriter, TheRowsAreThoseOfTheStateTheSortWasMadeIn) {
  connect(path());
  allocateStatement();
  constexpr int roundsPerTurn = 30;
  const int turns = static_cast<int>(std::size(sortedCases));
  channel ask, answer;
  const pid_t pid = startOtherWorkstation([&] {
    accWriter w(path());
    for (int t = 0; t < turns; ++t) {
      need(ask.take() == 'g', "no turn");
      for (int k = 0; k < roundsPerTurn; ++k) w.round(t * roundsPerTurn + k);
      answer.post('d');
    }
  });
  ASSERT_GE(pid, 0);
  accModel model;
  int turn = 0;
  for (const sortedCase& c : sortedCases) {
    SCOPED_TRACE(c.statement);
    std::vector<std::string> want = c.rows(model.balances());
    ASSERT_GT(want.size(), 1u);
    ASSERT_EQ(SQLExecDirect(stmt_, sqlText(c.statement), SQL_NTS), SQL_SUCCESS) << diag().message;
    std::vector<std::string> got;
    SQLRETURN last = SQL_SUCCESS;
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diag().message;
    std::string first;
    for (SQLSMALLINT n = 1; n <= columns(); ++n) first += (n > 1 ? "|" : "") + drivertest::columnText(stmt_, static_cast<SQLUSMALLINT>(n));
    got.push_back(first);
    ask.post('g');
    ASSERT_EQ(answer.take(), 'd') << "the writer did not finish its turn";
    for (int k = 0; k < roundsPerTurn; ++k) (void)model.round(turn * roundsPerTurn + k);
    ++turn;
    const std::vector<std::string> rest = drivertest::fetchAllText(stmt_, &last);
    EXPECT_EQ(last, SQL_NO_DATA) << diag().state << " " << diag().native << " " << diag().message;
    got.insert(got.end(), rest.begin(), rest.end());
    if (c.anyOrder) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at row "
                             << (std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    SQLCloseCursor(stmt_);
  }
  EXPECT_TRUE(awaitOtherWorkstation(pid, writerTimeout)) << "the writer failed";
}

// ---- readers in other processes while the writer commits ----

// What every reader script starts with: the connection to the data source of its
// first argument, `problem` to count a problem by its kind (the first three of a kind
// printed) and `run` to run a statement (its rows, or None after an error, counted as
// a problem by its state and native number).
const char* const readerPrelude = R"PY(import pyodbc, re, sys
c = pyodbc.connect('DSN=' + sys.argv[1])
cur = c.cursor()
problems = {}
def problem(kind, text):
    problems[kind] = problems.get(kind, 0) + 1
    if problems[kind] <= 3:
        print('PROBLEM', kind, text)
runs = 0
def run(sql):
    global runs
    runs += 1
    try:
        cur.execute(sql)
        return [tuple(r) for r in cur.fetchall()]
    except pyodbc.Error as e:
        text = str(e)
        native = re.search(r'\((\d+)\)', text)
        problem('error %s %s' % (e.args[0], native.group(1) if native else '?'), sql + ': ' + text)
        return None
)PY";

// ... and ends with: the problems by kind, then the line "runs N problems M".
const char* const readerEpilogue = R"PY(c.close()
for kind in sorted(problems):
    print(kind, problems[kind])
print('runs', runs, 'problems', sum(problems.values()))
)PY";

// A reader: `cycles` times each statement, every answer checked (an order, a
// condition or an invariant broken is a problem).
const char* const readerScript = R"PY(cycles, total, initial, most = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
seen = initial
def whole(rows, sql, balance):
    # One committed state: the constant sum, a count that never goes back.
    global seen
    s = sum(balance(r) for r in rows)
    if s != total:
        problem('sum', '%s: %d instead of %d' % (sql, s, total))
    if not seen <= len(rows) <= most:
        problem('count', '%s: %d rows after %d' % (sql, len(rows), seen))
    seen = max(seen, len(rows))
def ordered(rows, sql, key, strict=True):
    for a, b in zip(rows, rows[1:]):
        if key(a) > key(b) or (strict and key(a) == key(b)):
            problem('order', '%s: %r before %r' % (sql, a, b))
            return
def meets(rows, sql, test):
    for r in rows:
        if not test(r):
            problem('where', '%s: %r' % (sql, r))
            return
for i in range(cycles):
    q = 'SELECT NR, GRP, BAL FROM ACC ORDER BY BAL DESC'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: -r[2], strict=False)
        meets(rows, q, lambda r: r[1] == r[0] % 10)
        if len(set(r[0] for r in rows)) != len(rows):
            problem('twice', q)
        whole(rows, q, lambda r: r[2])
    q = 'SELECT NR, GRP, BAL FROM ACC WHERE NR > 100000 AND BAL >= 20 ORDER BY BAL DESC, NR'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: (-r[2], r[0]))
        meets(rows, q, lambda r: r[0] > 100000 and r[2] >= 20 and r[1] == r[0] % 10)
    q = 'SELECT NR, GRP, BAL FROM ACC WHERE GRP = 3 ORDER BY NR'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: r[0])
        meets(rows, q, lambda r: r[1] == 3 and r[0] % 10 == 3)
    q = 'SELECT a.NR, a.BAL, g.NAME FROM ACC a, GRPS g WHERE a.GRP = g.GRP ORDER BY a.BAL DESC, a.NR'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: (-r[1], r[0]))
        meets(rows, q, lambda r: r[2].strip() == 'G%d' % (r[0] % 10))
        whole(rows, q, lambda r: r[1])
    q = 'SELECT DISTINCT GRP, BAL FROM ACC ORDER BY GRP, BAL'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: (r[0], r[1]))
    q = 'SELECT DISTINCT GRP, BAL FROM ACC'
    rows = run(q)
    if rows is not None and len(set(tuple(r) for r in rows)) != len(rows):
        problem('twice', q)
    q = 'SELECT GRP, COUNT(*), SUM(BAL) FROM ACC GROUP BY GRP'
    rows = run(q)
    if rows is not None:
        ordered(rows, q, lambda r: r[0])
        s = sum(r[2] for r in rows)
        n = sum(r[1] for r in rows)
        if s != total:
            problem('sum', '%s: %d instead of %d' % (q, s, total))
        if not seen <= n <= most:
            problem('count', '%s: %d rows after %d' % (q, n, seen))
        seen = max(seen, n)
)PY";

// The writer's rounds at most.
constexpr int mostRounds = 100000;

int soakCycles() {
  const char* text = std::getenv("VLODBC_SORTED_SOAK_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 0;
  return cycles > 0 ? cycles : 5;
}

TEST_F(SortedBesideAWriter, TwoPyodbcReadersCheckEveryAnswerWhileTheWriterCommits) {
  drivertest::clientConfig config("velun-odbc-sortedreaders-");
  config.write(drivertest::dataSource("acc", path()));
  const std::string script = config.folder() + "/reader.py";
  writeFile(script, std::string(readerPrelude) + readerScript + readerEpilogue);
  const accModel start;
  int total = 0;
  for (const auto& [nr, bal] : start.balances()) total += bal;

  // The writer commits round after round until it is told to stop (or has made its
  // most rounds); after its first commit the readers start.
  channel started, stop, rounds;
  const pid_t pid = startOtherWorkstation([&] {
    accWriter w(path());
    int r = 0;
    for (; r < mostRounds; ++r) {
      w.round(r);
      if (r == 0) started.post('s');
      if (stop.take(0) == 'x') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string made = std::to_string(r) + "\n";
    for (char ch : made) rounds.post(ch);
  });
  ASSERT_GE(pid, 0);
  ASSERT_EQ(started.take(), 's') << "the writer did not start";

  const int cycles = soakCycles();
  const std::string command = config.env() + "timeout 3000 " VLODBC_PYTHON " " + script + " acc " +
                              std::to_string(cycles) + " " + std::to_string(total) + " " +
                              std::to_string(initialRecords) + " " + std::to_string(initialRecords + growingRounds);
  drivertest::commandResult readers[2];
  std::thread second([&] { readers[1] = runCommand(command); });
  readers[0] = runCommand(command);
  second.join();
  stop.post('x');
  std::string made;
  for (char ch = rounds.take(); ch != 0 && ch != '\n'; ch = rounds.take()) made += ch;
  EXPECT_TRUE(awaitOtherWorkstation(pid, writerTimeout)) << "the writer failed";
  constexpr int statementsPerCycle = 7;
  const std::string clean = "runs " + std::to_string(statementsPerCycle * cycles) + " problems 0\n";
  for (const auto& r : readers) {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, clean);
  }
  std::printf("writer rounds during the readers: %s\n", made.c_str());
}

// ---- aggregates over more rows than one hold reads ----

// More records than a grouping pass reads under one hold of the semaphore.
constexpr int largeRecords = 6000;

// A reader of aggregates: `cycles` times each statement; every answer must be the
// constant sum over the constant count.
const char* const aggregateReaderScript = R"PY(cycles, total, count = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def whole(sql, s, n):
    if s is not None and s != total:
        problem('sum', '%s: %d instead of %d' % (sql, s, total))
    if n != count:
        problem('count', '%s: %d rows instead of %d' % (sql, n, count))
# Each statement and how its rows give the sum and the count.
statements = [
    ('SELECT SUM(BAL), COUNT(*) FROM ACC', lambda rows: (rows[0][0], rows[0][1])),
    ('SELECT GRP, SUM(BAL), COUNT(*) FROM ACC GROUP BY GRP',
     lambda rows: (sum(r[1] for r in rows), sum(r[2] for r in rows))),
    ('SELECT GRP, SUM(BAL), COUNT(NR) FROM ACC GROUP BY GRP HAVING COUNT(*) > 0 ORDER BY 2 DESC',
     lambda rows: (sum(r[1] for r in rows), sum(r[2] for r in rows))),
    ('SELECT COUNT(DISTINCT NR), SUM(BAL) FROM ACC', lambda rows: (rows[0][1], rows[0][0])),
    ('SELECT SUM(a.BAL), COUNT(*) FROM ACC a, GRPS g WHERE a.GRP = g.GRP', lambda rows: (rows[0][0], rows[0][1])),
    ('SELECT DISTINCT NR, BAL FROM ACC', lambda rows: (sum(r[1] for r in rows), len(rows))),
    # One column that an index orders: the count only.
    ('SELECT DISTINCT NR FROM ACC', lambda rows: (None, len(rows))),
]
for i in range(cycles):
    for sql, totals in statements:
        rows = run(sql)
        if rows is not None:
            s, n = totals(rows)
            whole(sql, None if s is None else int(s), int(n))
)PY";

class AggregatesBesideAWriter : public drivertest::driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    makeAccFile(dir_.str(), largeRecords);
  }
  std::string path() const { return dir_.str() + "/acc.df1"; }

  velun::test::TempDir dir_{"velun-odbc-aggregatewriter-"};
};

// The writer commits round after round as fast as it can (each round keeps the count
// and the sum) while a pyodbc reader runs aggregates, a grouping, a DISTINCT
// aggregate, an aggregate over a join and two DISTINCTs (one in the order of an index)
// in a loop: every answer is the one committed state's, whatever lands between the
// reader's holds.
TEST_F(AggregatesBesideAWriter, EveryAnswerIsOneCommittedState) {
  drivertest::clientConfig config("velun-odbc-aggregatereader-");
  config.write(drivertest::dataSource("acc", path()));
  const std::string script = config.folder() + "/reader.py";
  writeFile(script, std::string(readerPrelude) + aggregateReaderScript + readerEpilogue);
  constexpr int growing = 0;  // every round keeps the count
  const accModel start(largeRecords, growing);
  int total = 0;
  for (const auto& [nr, bal] : start.balances()) total += bal;

  channel started, stop, rounds;
  const pid_t pid = startOtherWorkstation([&] {
    accWriter w(path(), accModel(largeRecords, growing));
    int r = 0;
    for (; r < mostRounds; ++r) {
      w.round(r);
      if (r == 0) started.post('s');
      if (stop.take(0) == 'x') break;
    }
    const std::string made = std::to_string(r) + "\n";
    for (char ch : made) rounds.post(ch);
  });
  ASSERT_GE(pid, 0);
  ASSERT_EQ(started.take(), 's') << "the writer did not start";

  constexpr int cycles = 3;
  constexpr int statements = 7;
  const std::string command = config.env() + "timeout 3000 " VLODBC_PYTHON " " + script + " acc " +
                              std::to_string(cycles) + " " + std::to_string(total) + " " +
                              std::to_string(largeRecords);
  const drivertest::commandResult reader = runCommand(command);
  stop.post('x');
  std::string made;
  for (char ch = rounds.take(); ch != 0 && ch != '\n'; ch = rounds.take()) made += ch;
  EXPECT_TRUE(awaitOtherWorkstation(pid, writerTimeout)) << "the writer failed";
  EXPECT_EQ(reader.status, 0) << reader.output;
  EXPECT_EQ(reader.output, "runs " + std::to_string(cycles * statements) + " problems 0\n");
  std::printf("writer rounds during the reader: %s\n", made.c_str());
}

}  // namespace
