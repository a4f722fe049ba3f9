// Several processes on one data file, as an office runs them: each test forks
// workstations that open the file multi-user and take turns through pipes, then the
// test process checks the file's structure (every index against the records, as
// `lsdatafile --check` does) and its exact record counts.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/diskfile.h"
#include "engine/base/storagecodes.h"
#include "engine/store/dmfindcursor.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmsearch.h"
#include "slottest.h"

namespace {

using slottest::nameAndNumberIndexes;
using slottest::recordNumber;
using slottest::SlotTest;

// ---- the workstations ----

// A failed step inside a workstation process: its text goes to standard error and the
// process ends with code 1.
struct stepFailed {
  std::string what;
};

void need(bool ok, const std::string& what) {
  if (!ok) throw stepFailed{what};
}

// Bounded waits between the processes: a workstation that waits longer than this for
// its turn fails instead of hanging the test.
constexpr int turnTimeoutMs = 10000;

// One direction between two processes. Both ends are made before the fork; each
// process uses one end.
class channel {
 public:
  channel() { EXPECT_EQ(::pipe(fds_), 0); }
  ~channel() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  void post(char c = 'x') { need(::write(fds_[1], &c, 1) == 1, "post"); }
  // The next character; throws when none comes in time.
  char take() {
    pollfd p{fds_[0], POLLIN, 0};
    need(::poll(&p, 1, turnTimeoutMs) == 1, "waited too long for a turn");
    char c = 0;
    need(::read(fds_[0], &c, 1) == 1, "a peer ended early");
    return c;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs fn in a new process; its exit code is 0 when fn returned.
pid_t spawn(const std::function<void()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int rc = 0;
  try {
    fn();
  } catch (const stepFailed& f) {
    std::fprintf(stderr, "workstation %d: %s\n", static_cast<int>(::getpid()), f.what.c_str());
    rc = 1;
  } catch (...) {
    std::fprintf(stderr, "workstation %d: unexpected exception\n", static_cast<int>(::getpid()));
    rc = 2;
  }
  std::fflush(nullptr);
  ::_exit(rc);
}

// The exit code of a spawned process (128 + the signal when one ended it).
int join(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test class: 1 name (text), 2 number (integer); indexes on the record's sequence
// number, on the first 30 characters of the name and, unique, on the number.
constexpr const char* className = "SCHUELER";

// Names that spread over the name index rather than only growing at its end.
std::string nameOf(std::int32_t number) {
  const std::int32_t mixed = (number * 7919) % 100003;
  char text[40];
  std::snprintf(text, sizeof text, "Name %05d-%d", static_cast<int>(mixed), static_cast<int>(number));
  return text;
}

dmrecord recordOf(std::int32_t number) { return slottest::nameNumberRecord(nameOf(number), number); }

// A name of the same length as nameOf's that sorts after every other.
std::string renamed(std::int32_t n) {
  std::string name = nameOf(n);
  name[0] = 'Z';
  return name;
}

// The record of number n, found through the unique number index (the class's third).
dmrecord recordNumbered(dataContext& ctx, dmslot& s, std::int32_t n) {
  std::uint8_t key[dmindex::maxKey] = {1};
  putBE32(static_cast<std::uint32_t>(n), key + 1);
  dmrecord r;
  need(s.find(ctx, dmSeek::atOrAfter, *s.indexes()[2], r, key, 5) == dmfound::equalKey, "find " + std::to_string(n));
  return r;
}

// Rewrites record r (number n) in place under the name renamed(n).
void renameRecord(dataContext& ctx, dmslot& s, dmrecord& r, std::int32_t n) {
  rowwriter w(1);
  w.setsysvalue(1, r.sequence());
  w.addtext(renamed(n));
  w.addinteger(4, n);
  r.image = w.finish();
  need(s.rewriterecord(ctx, r) == 0, "rename " + std::to_string(n));
}

// A workstation: its own manager and the file opened multi-user (read-only when asked).
struct station {
  errnum made = 0;
  dmmanager manager{made};
  dmfile* file = nullptr;

  explicit station(const std::string& path, bool readOnly = false) {
    need(made == 0, "manager");
    dataContext ctx(&manager);
    const errnum e = manager.openfile(ctx, file, path.c_str(), nullptr,
                                      {.multiUser = true, .readOnly = readOnly});
    need(e == 0, "open: " + std::to_string(e.code));
  }
  dmslotset& slots() { return *slotsetof(*file); }

  // Activates ctx and takes the file's update semaphore for it (waiting).
  void beginUpdate(dataContext& ctx, const std::string& what = "begin") {
    need(ctx.activate() == 0 && file->beginupdate(ctx, true) == 0,
         what + " could not begin: " + std::to_string(ctx.error().code));
  }

  dmslot* slot(dataContext& ctx, const std::string& name) {
    dmslot* s = nullptr;
    need(slots().findslotbyname(ctx, name, true, s) == dmlookup::found, "no class " + name);
    return s;
  }

  // Inserts the numbers [from, to) into the class in one transaction.
  void insert(const std::string& name, std::int32_t from, std::int32_t to) {
    dataContext ctx(&manager);
    beginUpdate(ctx);
    dmslot* s = slot(ctx, name);
    for (std::int32_t n = from; n < to; ++n) {
      dmrecord r = recordOf(n);
      const errnum e = s->insertrecord(ctx, r);
      need(e == 0, "insert " + std::to_string(n) + ": " + std::to_string(e.code));
    }
    const errnum e = ctx.finish(true);
    need(e == 0, "commit: " + std::to_string(e.code));
  }

  // The numbers of the class's records through one of its indexes, in index order.
  std::vector<std::int32_t> through(dataContext& ctx, dmslot& s, dmindex& ix) {
    std::vector<std::int32_t> out;
    dmrecord rec;
    dmfound st = s.find(ctx, dmSeek::first, ix, rec);
    while (st == dmfound::record || st == dmfound::equalKey) {
      out.push_back(recordNumber(rec));
      need(out.size() < 1000000, "an endless index walk");
      st = s.find(ctx, dmSeek::next, ix, rec);
    }
    need(st == dmfound::noMore, "walk of index " + std::to_string(ix.id()) + ": " +
                                    std::to_string(ctx.error().code));
    return out;
  }

  // Reads the class through every index and by key: each index holds exactly the
  // numbers [0, count), the slot header counts them, and every number and name is
  // found by a seek.
  void expectClass(const std::string& name, std::int32_t count) {
    dataContext ctx(&manager);
    dmslot* s = slot(ctx, name);
    for (auto& ip : s->indexes()) {
      std::vector<std::int32_t> seen = through(ctx, *s, *ip);
      need(static_cast<std::int32_t>(seen.size()) == count,
           "index " + std::to_string(ip->id()) + " shows " + std::to_string(seen.size()) +
               " of " + std::to_string(count) + " records");
      std::sort(seen.begin(), seen.end());
      for (std::int32_t n = 0; n < count; ++n)
        need(seen[static_cast<std::size_t>(n)] == n, "index " + std::to_string(ip->id()) +
                                                         " lacks " + std::to_string(n));
    }
    need(s->readheader(ctx, false) == 0 && s->records() == static_cast<std::uint32_t>(count),
         "the header counts " + std::to_string(s->records()) + " of " + std::to_string(count));
    dmindex& byName = *s->indexes()[1];
    dmindex& byNumber = *s->indexes()[2];
    for (std::int32_t n = 0; n < count; ++n) {
      std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
      putBE32(static_cast<std::uint32_t>(n), key + 1);
      dmrecord rec;
      need(s->find(ctx, dmSeek::atOrAfter, byNumber, rec, key, 5) == dmfound::equalKey &&
               recordNumber(rec) == n,
           "seek of number " + std::to_string(n) + ": " + std::to_string(ctx.error().code));
      dmrecord probe = recordOf(n);
      need(s->find(ctx, dmSeek::atOrAfter, byName, probe) == dmfound::equalKey &&
               recordNumber(probe) == n,
           "seek of name " + nameOf(n) + ": " + std::to_string(ctx.error().code));
    }
  }
};

// A writer's process: at its turn (toWriter), one transaction on the tests' class
// through `body`, committed; then the reader's turn.
void writeAtTurn(const std::string& path, channel& toWriter, channel& toReader,
                 const std::function<void(dataContext&, dmslot&)>& body) {
  station st(path);
  need(toWriter.take() == 'x', "turn");
  dataContext ctx(&st.manager);
  st.beginUpdate(ctx);
  body(ctx, *st.slot(ctx, className));
  need(ctx.finish(true) == 0, "commit");
  toReader.post();
}

// ---- the fixture ----

class MultiUserTest : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    settings("");
  }
  // The settings of the processes made from now on: a lock time-out that a turn of
  // another workstation never reaches, plus `more`.
  void settings(const std::string& more) {
    std::ofstream(dir_ + "/config/settings.ini")
        << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=15\n" << more;
  }

  // A new data file holding the named classes (the first with `records` records),
  // closed again so that the workstations open it on their own.
  void makeFile(const std::vector<std::string>& classes, std::int32_t records) {
    dmfile* f = create();
    ASSERT_NE(f, nullptr) << lastOpen_;
    slottest::update u(*manager_, f);
    for (const std::string& name : classes) {
      dmslot* s = nullptr;
      ASSERT_EQ(slotsetof(*f)->openslot(u.ctx, name, {}, nameAndNumberIndexes(), s), 0) << u.ctx.error();
      if (name != classes.front()) continue;
      for (std::int32_t n = 0; n < records; ++n) {
        dmrecord r = recordOf(n);
        ASSERT_EQ(s->insertrecord(u.ctx, r), 0) << u.ctx.error();
      }
    }
    ASSERT_EQ(u.commit(), 0);
    closeAll();
  }

  // The end of a case of catalogue changes: the file checks clean and holds the classes
  // `kept` (its "KURSE in lock-table mode" is a mode, not a class), the test class with
  // `records` records; then the file is removed for the next case.
  void expectKeptClasses(const std::set<std::string>& kept, std::uint32_t records) {
    const auto classes = checkFile();
    std::set<std::string> names;
    for (const auto& [n, count] : classes) names.insert(n);
    std::set<std::string> keptClasses = kept;
    keptClasses.erase("KURSE in lock-table mode");
    EXPECT_EQ(names, keptClasses);
    EXPECT_EQ(classes.at(className), records);
    std::system(("rm -f '" + path() + "'").c_str());
  }

  // The structure check of every slot of the file (system tables included), as
  // `lsdatafile --check` runs it; answers the classes by name with their record
  // counts.
  std::map<std::string, std::uint32_t> checkFile() {
    std::map<std::string, std::uint32_t> out;
    dmfile* f = reopen();
    EXPECT_NE(f, nullptr) << lastOpen_;
    if (f == nullptr) return out;
    dataContext ctx(manager_.get());
    dmslotset& set = *slotsetof(*f);
    std::vector<std::int32_t> numbers;
    EXPECT_EQ(set.slotnumbers(ctx, numbers), 0);
    std::set<std::int32_t> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), numbers.size()) << "a slot number is listed twice";
    for (const std::int32_t n : numbers) {
      dmslot* s = nullptr;
      EXPECT_EQ(set.findslot(ctx, n, true, s), dmlookup::found) << n;
      if (s == nullptr) continue;
      std::string problem;
      EXPECT_EQ(s->checkstructure(ctx, problem), 0) << s->name() << ": " << problem;
      EXPECT_TRUE(problem.empty()) << s->name() << ": " << problem;
      if (n != slotNumberSlots && n != slotNumberIndexes) {
        EXPECT_EQ(out.count(s->name()), 0u) << "two classes named " << s->name();
        out[s->name()] = s->records();
      }
    }
    // The catalogue's own counts: one #SLOTS row per slot.
    EXPECT_EQ(set.slotsslot()->records(), numbers.size());
    closeAll();
    return out;
  }
};

// ---- concurrent inserters ----

// Three workstations that all had the (empty) class open insert into it in turns:
// every record is in every index and the header counts them all.
TEST_F(MultiUserTest, InsertersThatAllHadTheClassOpenKeepEveryRecord) {
  makeFile({className}, 0);
  constexpr int stations = 3;
  constexpr int rounds = 3;
  constexpr std::int32_t perTurn = 70;
  channel ready;
  channel turn[stations];
  std::vector<pid_t> pids;
  for (int w = 0; w < stations; ++w) {
    pids.push_back(spawn([&, w] {
      station st(path());
      {
        dataContext ctx(&st.manager);
        (void)st.slot(ctx, className);  // open before anybody inserts
      }
      ready.post();
      for (int r = 0; r < rounds; ++r) {
        need(turn[w].take() == 'x', "turn");
        const std::int32_t from = (r * stations + w) * perTurn;
        st.insert(className, from, from + perTurn);
        turn[(w + 1) % stations].post();
      }
      if (w == stations - 1) return;
      // The others see the whole class once the last turn is over.
      need(turn[w].take() == 'x', "final turn");
      st.expectClass(className, stations * rounds * perTurn);
      turn[(w + 1) % stations].post();
    }));
  }
  for (int w = 0; w < stations; ++w) (void)ready.take();
  turn[0].post();
  for (const pid_t p : pids) EXPECT_EQ(join(p), 0);
  const auto classes = checkFile();
  EXPECT_EQ(classes.at(className), static_cast<std::uint32_t>(stations * rounds * perTurn));
}

// ---- an inserter and a reader ----

// After each commit of the inserter, the reader (which read the class before) sees
// every record through every index, by key and in the header: read-write and
// read-only opens.
TEST_F(MultiUserTest, AReaderSeesEveryCommitThroughEveryIndex) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only reader" : "read-write reader");
    makeFile({className}, 200);
    constexpr int commits = 4;
    constexpr std::int32_t perCommit = 100;
    channel toReader, toWriter;
    const pid_t reader = spawn([&] {
      station st(path(), readOnly);
      st.expectClass(className, 200);
      toWriter.post();
      for (int c = 1; c <= commits; ++c) {
        need(toReader.take() == 'x', "turn");
        st.expectClass(className, 200 + c * perCommit);
        toWriter.post();
      }
    });
    const pid_t writer = spawn([&] {
      station st(path());
      need(toWriter.take() == 'x', "turn");
      for (int c = 1; c <= commits; ++c) {
        st.insert(className, 200 + (c - 1) * perCommit, 200 + c * perCommit);
        toReader.post();
        need(toWriter.take() == 'x', "turn");
      }
    });
    EXPECT_EQ(join(writer), 0);
    EXPECT_EQ(join(reader), 0);
    EXPECT_EQ(checkFile().at(className), 200u + commits * perCommit);
    std::system(("rm -f '" + path() + "'").c_str());
  }
}

// ---- another workstation's commit between a reader's steps ----

// A reader steps through the class by the sequence-number index and by the name
// index, a few records at a time, with and without holding the semaphore for them
// (as the driver reads rows in batches under one hold). Between two batches another
// workstation changes the node the reader stands in: it removes the records the
// reader would meet next and adds one that sorts right after the reader's record, or
// renames those records (a rewrite of the same length, which leaves the class's
// header as it was) so that they sort last. The reader goes on with what the file
// holds now: the removed records never met, the added one met, the renamed ones met
// at the end.
TEST_F(MultiUserTest, AReaderSeesWhatAnotherWorkstationChangedBetweenItsSteps) {
  constexpr std::int32_t loaded = 300;
  constexpr int before = 10;
  struct changecase {
    int through;  // 0 the sequence-number index, 1 the name index
    bool rename;
    const char* what;
  };
  const changecase changes[] = {{0, false, "sequence-number index, records removed and added"},
                                {1, false, "name index, records removed and added"},
                                {1, true, "name index, records renamed"}};
  for (const bool hold : {false, true}) {
    for (const changecase& change : changes) {
      const int through = change.through;
      SCOPED_TRACE(std::string(hold ? "batches under a hold, " : "steps without a hold, ") + change.what);
      makeFile({className}, loaded);
      // The first records in the index's order: the numbers in ascending order of
      // their sequence number or of their names.
      std::vector<std::int32_t> order;
      for (std::int32_t n = 0; n < loaded; ++n) order.push_back(n);
      if (through == 1)
        std::sort(order.begin(), order.end(),
                  [](std::int32_t a, std::int32_t b) { return nameOf(a) < nameOf(b); });
      const std::int32_t current = order[before - 1];
      const std::vector<std::int32_t> moved{order[before], order[before + 1], order[before + 4]};
      constexpr std::int32_t added = 5000;
      channel toReader, toWriter;
      const pid_t reader = spawn([&] {
        station st(path(), true);
        dataContext ctx(&st.manager);
        dmslot* s = st.slot(ctx, className);
        dmindex& ix = *s->indexes()[static_cast<std::size_t>(through)];
        std::vector<std::int32_t> seen;
        dmrecord rec;
        auto batch = [&](int rows) {
          if (hold) need(st.file->beginupdate(ctx, true) == 0, "hold: " + std::to_string(ctx.error().code));
          for (int n = 0; n < rows; ++n) {
            const dmfound f = s->find(ctx, seen.empty() ? dmSeek::first : dmSeek::next, ix, rec);
            if (f == dmfound::noMore) break;
            need(f == dmfound::record || f == dmfound::equalKey, "a read failed: " + std::to_string(ctx.error().code));
            seen.push_back(recordNumber(rec));
          }
          if (hold) st.file->endupdate(ctx, false);
          if (ctx.isActive()) ctx.finish(false).ignore();
        };
        batch(before);
        need(seen.back() == current, "the first batch ends on another record");
        toWriter.post();
        need(toReader.take() == 'x', "turn");
        while (seen.size() < 10 * loaded) {
          const std::size_t had = seen.size();
          batch(7);
          if (seen.size() == had) break;
        }
        std::vector<std::int32_t> expected;
        for (const std::int32_t n : order) {
          if (std::find(moved.begin(), moved.end(), n) != moved.end()) continue;
          expected.push_back(n);
          if (!change.rename && through == 1 && n == current) expected.push_back(added);
        }
        if (change.rename) {
          std::vector<std::int32_t> last = moved;
          std::sort(last.begin(), last.end(),
                    [&](std::int32_t a, std::int32_t b) { return renamed(a) < renamed(b); });
          expected.insert(expected.end(), last.begin(), last.end());
        } else if (through == 0) {
          expected.push_back(added);
        }
        need(seen == expected, "the reader saw " + std::to_string(seen.size()) + " records, not the " +
                                   std::to_string(expected.size()) + " the file holds in that order");
      });
      const pid_t writer = spawn([&] {
        writeAtTurn(path(), toWriter, toReader, [&](dataContext& ctx, dmslot& s) {
          for (const std::int32_t n : moved) {
            dmrecord r = recordNumbered(ctx, s, n);
            if (change.rename) {
              renameRecord(ctx, s, r, n);
            } else {
              need(s.removerecord(ctx, r) == 0, "remove " + std::to_string(n));
            }
          }
          if (!change.rename) {
            dmrecord r = slottest::nameNumberRecord(nameOf(current) + "+", added);
            need(s.insertrecord(ctx, r) == 0, "insert");
          }
        });
      });
      EXPECT_EQ(join(writer), 0);
      EXPECT_EQ(join(reader), 0);
      EXPECT_EQ(checkFile().at(className), static_cast<std::uint32_t>(change.rename ? loaded : loaded - 3 + 1));
      std::system(("rm -f '" + path() + "'").c_str());
    }
  }
}

// A reader walks the class by the sequence-number index and stands on a record whose
// record block holds the records after it; its walk keeps that block between records.
// Another workstation then rewrites the next records in place (names of the same
// length: the block's entry table, its entry count and the class's header stay as
// they were) and commits. The reader's next steps, with and without a hold of the
// semaphore, read the records as the other workstation left them, never the kept
// block's old bytes.
TEST_F(MultiUserTest, AReaderKeepingARecordBlockSeesItsRecordsRewrittenElsewhere) {
  constexpr std::int32_t loaded = 200;
  constexpr int before = 20;
  const std::vector<std::int32_t> rewritten{before, before + 1, before + 2};
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "batches under a hold" : "steps without a hold");
    makeFile({className}, loaded);
    channel toReader, toWriter;
    const pid_t reader = spawn([&] {
      station st(path(), true);
      dataContext ctx(&st.manager);
      dmslot* s = st.slot(ctx, className);
      dmindex& ix = *s->indexes()[0];
      dmrecord rec;
      rowreader fields;
      std::vector<std::string> names;
      recptr last;
      bool sameBlock = true;
      auto batch = [&](int rows) {
        if (hold) need(st.file->beginupdate(ctx, true) == 0, "hold: " + std::to_string(ctx.error().code));
        for (int n = 0; n < rows; ++n) {
          const dmfound f = s->find(ctx, names.empty() ? dmSeek::first : dmSeek::next, ix, rec, fields);
          if (f == dmfound::noMore) break;
          need(f == dmfound::record, "a read failed: " + std::to_string(ctx.error().code));
          need(fields.integer(2) == static_cast<std::int32_t>(names.size()), "a record out of order");
          names.push_back(fields.text(1));
          if (names.size() == static_cast<std::size_t>(before) + 1) sameBlock = rec.address.block == last.block;
          last = rec.address;
        }
        if (hold) st.file->endupdate(ctx, false);
        if (ctx.isActive()) ctx.finish(false).ignore();
      };
      batch(before);
      toWriter.post();
      need(toReader.take() == 'x', "turn");
      while (names.size() < 2 * static_cast<std::size_t>(loaded)) {
        const std::size_t had = names.size();
        batch(7);
        if (names.size() == had) break;
      }
      need(sameBlock, "the records after the reader's lie in another block: the case tests nothing");
      need(names.size() == static_cast<std::size_t>(loaded), "the reader saw " + std::to_string(names.size()) + " records");
      for (std::int32_t n = 0; n < loaded; ++n) {
        const bool changed = std::find(rewritten.begin(), rewritten.end(), n) != rewritten.end();
        need(names[static_cast<std::size_t>(n)] == (changed ? renamed(n) : nameOf(n)),
             "record " + std::to_string(n) + " read as " + names[static_cast<std::size_t>(n)]);
      }
    });
    const pid_t writer = spawn([&] {
      writeAtTurn(path(), toWriter, toReader, [&](dataContext& ctx, dmslot& s) {
        for (const std::int32_t n : rewritten) {
          dmrecord r = recordNumbered(ctx, s, n);
          const recptr at = r.address;
          renameRecord(ctx, s, r, n);
          need(r.address == at, "the rewrite moved the record");
        }
      });
    });
    EXPECT_EQ(join(writer), 0);
    EXPECT_EQ(join(reader), 0);
    EXPECT_EQ(checkFile().at(className), static_cast<std::uint32_t>(loaded));
    std::system(("rm -f '" + path() + "'").c_str());
  }
}

// ---- catalogue changes in one process, inserts in another ----

// One workstation renames, creates and deletes classes while another, open before,
// inserts into a class and creates one of its own: the catalogue keeps every row, the
// slot numbers stay distinct and both see the other's names.
TEST_F(MultiUserTest, CatalogueChangesInOneProcessAndInsertsInAnother) {
  makeFile({className, "KURSE", "RAEUME"}, 50);
  channel toInserter, toCatalogue;
  const pid_t catalogue = spawn([&] {
    station st(path());
    std::int32_t kurse = 0, raeume = 0;
    {
      dataContext ctx(&st.manager);
      kurse = st.slot(ctx, "KURSE")->number();
      raeume = st.slot(ctx, "RAEUME")->number();
    }
    toInserter.post();
    auto change = [&](const std::function<errnum(dataContext&)>& fn, const char* what) {
      dataContext ctx(&st.manager);
      st.beginUpdate(ctx);
      const errnum e = fn(ctx);
      need(e == 0, std::string(what) + ": " + std::to_string(e.code));
      need(ctx.finish(true) == 0, std::string(what) + " commit");
    };
    need(toCatalogue.take() == 'x', "turn");
    change([&](dataContext& ctx) { return st.slots().setslotname(ctx, kurse, "FAECHER"); },
           "rename");
    toInserter.post();
    need(toCatalogue.take() == 'x', "turn");
    change([&](dataContext& ctx) {
      dmslot* s = nullptr;
      return st.slots().openslot(ctx, "NOTEN", {}, nameAndNumberIndexes(), s);
    }, "create");
    toInserter.post();
    need(toCatalogue.take() == 'x', "turn");
    change([&](dataContext& ctx) { return st.slots().deleteslot(ctx, raeume); }, "delete");
    toInserter.post();
    need(toCatalogue.take() == 'x', "turn");
    // The other's class is seen by its name.
    dataContext ctx(&st.manager);
    dmslot* s = nullptr;
    need(st.slots().findslotbyname(ctx, "LEHRER", true, s) == dmlookup::found, "LEHRER");
  });
  const pid_t inserter = spawn([&] {
    station st(path());
    std::int32_t kurse = 0;
    {
      dataContext ctx(&st.manager);
      (void)st.slot(ctx, className);
      kurse = st.slot(ctx, "KURSE")->number();
      (void)st.slot(ctx, "RAEUME");
    }
    need(toInserter.take() == 'x', "turn");
    toCatalogue.post();
    need(toInserter.take() == 'x', "turn");  // renamed
    st.insert(className, 50, 51);
    toCatalogue.post();
    need(toInserter.take() == 'x', "turn");  // created
    {
      dataContext ctx(&st.manager);
      st.beginUpdate(ctx);
      dmslot* s = nullptr;
      need(st.slots().openslot(ctx, "LEHRER", {}, nameAndNumberIndexes(), s) == 0, "create LEHRER");
      need(ctx.finish(true) == 0, "commit LEHRER");
    }
    st.insert(className, 51, 52);
    toCatalogue.post();
    need(toInserter.take() == 'x', "turn");  // deleted
    st.insert(className, 52, 53);
    {
      dataContext ctx(&st.manager);
      dmslot* s = nullptr;
      need(st.slots().findslotbyname(ctx, "FAECHER", true, s) == dmlookup::found &&
               s->number() == kurse,
           "the renamed class by its new name");
      need(st.slots().findslotbyname(ctx, "KURSE", true, s) == dmlookup::absent,
           "the renamed class by its old name");
      need(st.slots().findslotbyname(ctx, "RAEUME", true, s) == dmlookup::absent,
           "the deleted class");
      need(st.slots().findslotbyname(ctx, "NOTEN", true, s) == dmlookup::found, "NOTEN");
    }
    st.expectClass(className, 53);
    toCatalogue.post();
  });
  EXPECT_EQ(join(catalogue), 0);
  EXPECT_EQ(join(inserter), 0);
  const auto classes = checkFile();
  EXPECT_EQ(classes, (std::map<std::string, std::uint32_t>{
                         {className, 53}, {"FAECHER", 0}, {"NOTEN", 0}, {"LEHRER", 0}}));
}

// ---- rollback and contexts of catalogue changes ----

// What a catalogue change does, and how the class looks when it is kept or undone.
struct catalogueCase {
  const char* name;
  // The change, in ctx; `number` is the slot number of class KURSE.
  std::function<errnum(dmslotset&, dataContext&, std::int32_t)> change;
  // The classes of the file when the change is kept / undone.
  std::set<std::string> kept, undone;
};

std::vector<catalogueCase> catalogueCases() {
  const std::set<std::string> before{className, "KURSE"};
  return {
      {"rename",
       [](dmslotset& set, dataContext& ctx, std::int32_t n) {
         return set.setslotname(ctx, n, "FAECHER");
       },
       {className, "FAECHER"}, before},
      {"create",
       [](dmslotset& set, dataContext& ctx, std::int32_t) {
         dmslot* s = nullptr;
         return set.openslot(ctx, "NOTEN", {}, nameAndNumberIndexes(), s);
       },
       {className, "KURSE", "NOTEN"}, before},
      {"delete",
       [](dmslotset& set, dataContext& ctx, std::int32_t n) { return set.deleteslot(ctx, n); },
       {className}, before},
      {"lock mode",
       [](dmslotset& set, dataContext& ctx, std::int32_t n) {
         return set.setuniquelock(ctx, n, true);
       },
       {className, "KURSE", "KURSE in lock-table mode"}, before},
  };
}

// The classes a workstation finds by name among the names of every case, and those
// of them in lock-table mode.
std::set<std::string> namesFound(station& st) {
  std::set<std::string> out;
  dataContext ctx(&st.manager);
  for (const char* n : {className, "KURSE", "FAECHER", "NOTEN"}) {
    dmslot* s = nullptr;
    const dmlookup l = st.slots().findslotbyname(ctx, n, true, s);
    need(l != dmlookup::failed, std::string("look-up of ") + n);
    if (l != dmlookup::found) continue;
    out.insert(n);
    need(s->readheader(ctx, false) == 0, std::string("header of ") + n);
    if (s->locktablemode()) out.insert(std::string(n) + " in lock-table mode");
  }
  return out;
}

// A change rolled back leaves the catalogue in memory as it was: the names answer as
// before, and the same change made again afterwards holds. A second workstation that
// was open all along sees only the change that was kept.
TEST_F(MultiUserTest, ARolledBackCatalogueChangeLeavesTheCatalogueAsItWas) {
  for (const catalogueCase& c : catalogueCases()) {
    SCOPED_TRACE(c.name);
    makeFile({className, "KURSE"}, 30);
    channel start, toOther, back;
    const pid_t changer = spawn([&] {
      station st(path());
      need(start.take() == 'x', "turn");
      dataContext look(&st.manager);
      const std::int32_t kurse = st.slot(look, "KURSE")->number();
      {
        dataContext ctx(&st.manager);
        st.beginUpdate(ctx);
        need(c.change(st.slots(), ctx, kurse) == 0, "change");
        need(namesFound(st) == c.kept, "names inside the update");
        need(ctx.finish(false) == 0, "rollback");
      }
      need(namesFound(st) == c.undone, "names after the rollback");
      st.insert(className, 30, 31);
      {
        dataContext ctx(&st.manager);
        st.beginUpdate(ctx);
        const errnum e = c.change(st.slots(), ctx, kurse);
        need(e == 0, "change again: " + std::to_string(e.code));
        const errnum f = ctx.finish(true);
        need(f == 0, "commit: " + std::to_string(f.code));
      }
      need(namesFound(st) == c.kept, "names after the commit");
      toOther.post();
      need(back.take() == 'x', "turn");
    });
    const pid_t other = spawn([&] {
      station st(path());
      need(namesFound(st) == c.undone, "names before");
      start.post();
      need(toOther.take() == 'x', "turn");
      need(namesFound(st) == c.kept, "names seen by the other workstation");
      st.insert(className, 31, 32);
      st.expectClass(className, 32);
      back.post();
    });
    EXPECT_EQ(join(changer), 0);
    EXPECT_EQ(join(other), 0);
    expectKeptClasses(c.kept, 32);
  }
}

// A catalogue change asked for through a context that holds no update runs in an
// update of its own: it is stored at once, and another workstation sees it.
TEST_F(MultiUserTest, ACatalogueChangeWithoutAnUpdateRunsInItsOwn) {
  for (const catalogueCase& c : catalogueCases()) {
    SCOPED_TRACE(c.name);
    makeFile({className, "KURSE"}, 30);
    channel toOther, back;
    const pid_t changer = spawn([&] {
      station st(path());
      dataContext ctx(&st.manager);
      const std::int32_t kurse = st.slot(ctx, "KURSE")->number();
      const errnum e = c.change(st.slots(), ctx, kurse);
      need(e == 0, "change: " + std::to_string(e.code));
      need(!ctx.isActive() && ctx.error() == 0, "the caller's context is left as it was");
      need(namesFound(st) == c.kept, "names after the change");
      toOther.post();
      need(back.take() == 'x', "turn");
    });
    const pid_t other = spawn([&] {
      station st(path());
      need(toOther.take() == 'x', "turn");
      need(namesFound(st) == c.kept, "names seen by the other workstation");
      st.insert(className, 30, 31);
      back.post();
    });
    EXPECT_EQ(join(changer), 0);
    EXPECT_EQ(join(other), 0);
    expectKeptClasses(c.kept, 31);
  }
}

// ---- a writer killed ----

// A writer killed between two transactions, or inside a long one whose blocks the
// block cache had to write before its end (a small cache): the reopened file checks
// clean, holds every record committed before, and takes new records.
TEST_F(MultiUserTest, AKilledWriterLeavesASoundFile) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "killed inside a transaction" : "killed between transactions");
    makeFile({className}, 0);
    settings("[Software\\VELUN\\VELUN ODBC V1\\Cache]\nBlocks=75\n");
    channel done;
    const pid_t writer = spawn([&] {
      station st(path());
      st.insert(className, 0, 300);
      if (inside) {
        dataContext ctx(&st.manager);
        st.beginUpdate(ctx);
        dmslot* s = st.slot(ctx, className);
        for (std::int32_t n = 300; n < 1500; ++n) {
          dmrecord r = recordOf(n);
          const errnum e = s->insertrecord(ctx, r);
          need(e == 0, "insert " + std::to_string(n) + ": " + std::to_string(e.code));
        }
        done.post();
        channel never;
        (void)never.take();  // killed while waiting
      }
      done.post();
      channel never;
      (void)never.take();
    });
    EXPECT_EQ(done.take(), 'x');
    ::kill(writer, SIGKILL);
    EXPECT_EQ(join(writer), 128 + SIGKILL);
    settings("");

    const auto classes = checkFile();
    const std::uint32_t kept = classes.at(className);
    if (inside) {
      EXPECT_GE(kept, 300u);
      EXPECT_LT(kept, 1500u);
    } else {
      EXPECT_EQ(kept, 300u);
    }
    // The records that survived are whole: the numbers 0 .. kept - 1 in every index,
    // and the class takes new ones after them.
    const pid_t after = spawn([&] {
      station st(path());
      st.expectClass(className, static_cast<std::int32_t>(kept));
      st.insert(className, static_cast<std::int32_t>(kept), static_cast<std::int32_t>(kept) + 20);
      st.expectClass(className, static_cast<std::int32_t>(kept) + 20);
    });
    EXPECT_EQ(join(after), 0);
    EXPECT_EQ(checkFile().at(className), kept + 20);
    std::system(("rm -f '" + path() + "'").c_str());
  }
}

// ---- readers that take the semaphore batch after batch, and a writer ----


// Counters that the processes of a test share (memory mapped before the fork).
struct sharedCounts {
  std::atomic<long> batches{0};       // batches begun by all readers
  std::atomic<int> writerDone{0};
  std::atomic<int> committed{0};
  std::atomic<long> longestWait{0};   // batches a writer's begin waited for, at most
  std::atomic<long> scans{0};         // whole scans finished by all readers
  std::atomic<long> failedReads{0};   // finds that failed
};

class sharedMemory {
 public:
  sharedMemory() {
    void* p = ::mmap(nullptr, sizeof(sharedCounts), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    counts_ = new (p) sharedCounts;
  }
  ~sharedMemory() { ::munmap(counts_, sizeof(sharedCounts)); }
  sharedCounts& operator*() const { return *counts_; }
  sharedCounts* operator->() const { return counts_; }

 private:
  sharedCounts* counts_ = nullptr;
};

constexpr std::int32_t unchangedRecords = 300;
constexpr std::int32_t writerBase = 100000;

// One scan of the class through its name index as the driver reads: `batchRows` rows
// under one hold of the update semaphore (shared, the file being read-only), the hold
// let go, the next batch from the last row read. Without `hold` the rows are read
// with no semaphore held. Every unchanged record must be seen exactly once, every
// other one at most once.
void scanInBatches(station& st, sharedCounts& shared, int batchRows, bool hold) {
  dataContext ctx(&st.manager);
  dmslot* s = st.slot(ctx, className);
  dmindex& byName = *s->indexes()[1];
  std::map<std::int32_t, int> seen;
  dmrecord rec;
  bool first = true;
  dmfound found = dmfound::record;
  for (bool more = true; more;) {
    if (hold) need(st.file->beginupdate(ctx, true) == 0, "hold: " + std::to_string(ctx.error().code));
    shared.batches.fetch_add(1);
    for (int n = 0; n < batchRows; ++n) {
      found = s->find(ctx, first ? dmSeek::first : dmSeek::next, byName, rec);
      first = false;
      if (found != dmfound::record && found != dmfound::equalKey) {
        more = false;
        break;
      }
      ++seen[recordNumber(rec)];
    }
    if (hold) st.file->endupdate(ctx, false);
    if (ctx.isActive()) ctx.finish(false).ignore();
    if (found == dmfound::failed) {
      shared.failedReads.fetch_add(1);
      need(false, "a read failed: " + std::to_string(ctx.error().code));
    }
  }
  for (std::int32_t n = 0; n < unchangedRecords; ++n) {
    const auto at = seen.find(n);
    need(at != seen.end() && at->second == 1,
         "record " + std::to_string(n) + " seen " +
             std::to_string(at == seen.end() ? 0 : at->second) + " times");
  }
  for (const auto& [n, times] : seen)
    need(times == 1 && (n < unchangedRecords || n >= writerBase),
         "record " + std::to_string(n) + " seen " + std::to_string(times) + " times");
  shared.scans.fetch_add(1);
}

// The writer: `transactions` transactions, each inserting two records and removing one
// inserted before; it notes how many readers' batches began while it waited for the
// semaphore.
void writeTransactions(station& st, sharedCounts& shared, int transactions) {
  for (int t = 0; t < transactions; ++t) {
    dataContext ctx(&st.manager);
    const long before = shared.batches.load();
    st.beginUpdate(ctx, "transaction " + std::to_string(t));
    const long waited = shared.batches.load() - before;
    if (waited > shared.longestWait.load()) shared.longestWait.store(waited);
    dmslot* s = st.slot(ctx, className);
    for (int k = 0; k < 2; ++k) {
      dmrecord r = recordOf(writerBase + 2 * t + k);
      need(s->insertrecord(ctx, r) == 0, "insert: " + std::to_string(ctx.error().code));
    }
    if (t > 0) {
      std::uint8_t key[dmindex::maxKey] = {1};
      putBE32(static_cast<std::uint32_t>(writerBase + 2 * t - 1), key + 1);
      dmrecord old;
      need(s->find(ctx, dmSeek::atOrAfter, *s->indexes()[2], old, key, 5) == dmfound::equalKey,
           "the record to remove");
      need(s->removerecord(ctx, old) == 0, "remove: " + std::to_string(ctx.error().code));
    }
    need(ctx.finish(true) == 0, "commit: " + std::to_string(ctx.error().code));
    shared.committed.fetch_add(1);
  }
}

// Two readers scan the class in batches, each batch under one (shared) hold of the
// update semaphore, over and over; a writer commits 150 transactions meanwhile. The
// readers' holds overlap all the time, so without a fair wait the semaphore is never
// free for the writer. Every transaction commits, no begin waits for more than a few
// batches, and each scan sees every unchanged record exactly once.
TEST_F(MultiUserTest, ReadersTakingTheSemaphoreInBatchesNeverStarveAWriter) {
  makeFile({className}, unchangedRecords);
  constexpr int transactions = 150;
  constexpr int readers = 2;
  sharedMemory shared;
  channel ready;
  std::vector<pid_t> pids;
  for (int r = 0; r < readers; ++r) {
    pids.push_back(spawn([&] {
      station st(path(), true);
      scanInBatches(st, *shared, 16, true);
      ready.post();
      while (shared->writerDone.load() == 0) scanInBatches(st, *shared, 16, true);
      scanInBatches(st, *shared, 16, true);
    }));
  }
  for (int r = 0; r < readers; ++r) ASSERT_EQ(ready.take(), 'x');
  const pid_t writer = spawn([&] {
    station st(path());
    try {
      writeTransactions(st, *shared, transactions);
    } catch (...) {
      shared->writerDone.store(1);
      throw;
    }
    shared->writerDone.store(1);
  });
  EXPECT_EQ(join(writer), 0);
  for (const pid_t p : pids) EXPECT_EQ(join(p), 0);
  EXPECT_EQ(shared->committed.load(), transactions);
  // A writer waits for the batches already begun and, after each of its commits,
  // one batch of each reader that waited for it; on a busy machine a process that is
  // not run for a while lets the others do more (the writer notes the count before it
  // asks for the semaphore, and may be stopped between the two: 69 were seen with
  // every core busy). Without the marks a writer waited here for thousands of batches.
  EXPECT_LE(shared->longestWait.load(), 256);
  EXPECT_GE(shared->scans.load(), 2 * readers);
  EXPECT_EQ(shared->failedReads.load(), 0);
  EXPECT_EQ(checkFile().at(className), static_cast<std::uint32_t>(unchangedRecords + transactions + 1));
}

// A reader that holds no semaphore scans the class again and again while a writer
// commits: it meets commits half written on disk, which it must not take for damage.
// Read-write and read-only readers; no read fails.
TEST_F(MultiUserTest, AReaderWithoutAHoldNeverTakesACommitForDamage) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only reader" : "read-write reader");
    makeFile({className}, unchangedRecords);
    sharedMemory shared;
    channel ready;
    const pid_t reader = spawn([&] {
      station st(path(), readOnly);
      scanInBatches(st, *shared, 1000000, false);
      ready.post();
      while (shared->writerDone.load() == 0) scanInBatches(st, *shared, 1000000, false);
    });
    ASSERT_EQ(ready.take(), 'x');
    const pid_t writer = spawn([&] {
      station st(path());
      try {
        writeTransactions(st, *shared, 150);
      } catch (...) {
        shared->writerDone.store(1);
        throw;
      }
      shared->writerDone.store(1);
    });
    EXPECT_EQ(join(writer), 0);
    EXPECT_EQ(join(reader), 0);
    EXPECT_EQ(shared->committed.load(), 150);
    EXPECT_EQ(shared->failedReads.load(), 0);
    EXPECT_GE(shared->scans.load(), 2);
    EXPECT_EQ(checkFile().at(className), static_cast<std::uint32_t>(unchangedRecords + 151));
    std::system(("rm -f '" + path() + "'").c_str());
  }
}

// Damage that stays is still reported by a reader without a hold, at once: nobody
// changes the file, so reading again cannot help.
TEST_F(MultiUserTest, AReaderWithoutAHoldStillReportsDamageThatStays) {
  makeFile({className}, unchangedRecords);
  // Every record block of the file loses its owner's slot number.
  std::vector<std::uint8_t> bytes = slottest::fileBytes(path());
  int damaged = 0;
  for (std::size_t k = 1; (k + 1) * dmBlockSize <= bytes.size(); ++k) {
    std::uint8_t* b = bytes.data() + k * dmBlockSize;
    if (b[dmKindOffset] != dmKindRecord ||
        static_cast<std::int32_t>(getBE32(b + rbSlotNumber)) < slotFirstUser)
      continue;
    putBE32(1, b + rbSlotNumber);
    ++damaged;
  }
  ASSERT_GT(damaged, 0);
  slottest::writeFileBytes(path(), bytes);
  station st(path(), true);
  dataContext ctx(&st.manager);
  dmslot* s = st.slot(ctx, className);
  dmrecord rec;
  EXPECT_EQ(s->find(ctx, dmSeek::first, *s->indexes()[1], rec), dmfound::failed);
  EXPECT_EQ(ctx.error(), errBadPointer);
}

// ---- what another workstation's hold tells a reader ----

// A hold of the reader's own: it notes what other workstations committed (a writable
// open commits its workstation position).
void noteCommits(station& st) {
  dataContext ctx(&st.manager);
  st.beginUpdate(ctx, "hold");
  st.file->endupdate(ctx, false);
  ctx.finish(false).ignore();
}

// Until the clock by which rows read ahead ask for the semaphore again has ticked.
void awaitSemaphoreTick() {
  const std::int64_t at = semaphoreTestTick();
  while (semaphoreTestTick() == at) std::this_thread::yield();
}

// Rows read ahead stay current while another read-only workstation shares the update
// semaphore (readers do not make each other read again), not while a writable one
// holds it, and not after another workstation's commit.
TEST_F(MultiUserTest, AnotherReadersHoldLeavesRowsReadAheadCurrent) {
  makeFile({className}, 10);
  station reader(path(), true);
  ASSERT_TRUE(reader.file->readAheadStillCurrent());
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "a read-only workstation holds the semaphore" : "a writable one holds it");
    channel opened, go, held, release;
    const pid_t other = spawn([&] {
      station st(path(), readOnly);
      opened.post();
      need(go.take() == 'x', "go");
      dataContext ctx(&st.manager);
      st.beginUpdate(ctx, "hold");
      held.post();
      need(release.take() == 'x', "release");
      st.file->endupdate(ctx, false);
    });
    ASSERT_EQ(opened.take(), 'x');
    noteCommits(reader);
    go.post();
    ASSERT_EQ(held.take(), 'x');
    awaitSemaphoreTick();
    EXPECT_EQ(reader.file->readAheadStillCurrent(), readOnly);
    EXPECT_EQ(reader.file->unchangedelsewhere(), readOnly);
    release.post();
    EXPECT_EQ(join(other), 0);
  }
  noteCommits(reader);
  awaitSemaphoreTick();
  EXPECT_TRUE(reader.file->readAheadStillCurrent());
  EXPECT_TRUE(reader.file->unchangedelsewhere());
  const pid_t writer = spawn([&] {
    station st(path());
    st.insert(className, 10, 11);
  });
  EXPECT_EQ(join(writer), 0);
  EXPECT_FALSE(reader.file->readAheadStillCurrent());
  EXPECT_FALSE(reader.file->unchangedelsewhere());
}

// ---- a sorted result while another workstation commits ----

// The long text of the record of `number` in its version: longer than a record keeps
// inside itself.
std::string longText(std::int32_t number, int version) {
  return std::string(static_cast<std::size_t>(300 + number % 40), static_cast<char>('a' + version)) + "-" +
         std::to_string(number);
}

// A record of the test class with a third column, its long text kept outside the
// record in a chain of the slot.
dmrecord recordWithLongText(dataContext& ctx, dmslot& s, std::int32_t number, int version) {
  const std::string text = longText(number, version);
  recptr chain;
  need(s.storevalue(ctx, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()),
                    chain) == 0,
       "store the long text: " + std::to_string(ctx.error().code));
  std::uint8_t packed[4];
  recptrEncode(s.file().pointerOrder(), chain, packed);
  rowwriter w(1);
  w.addtext(nameOf(number));
  w.addinteger(4, number);
  w.addoutside(1, packed);
  dmrecord r;
  r.image = w.finish();
  return r;
}

// A long text as the test compares it: its version letter, length and ending.
std::string textSummary(const std::string& text) {
  const std::size_t dash = text.rfind('-');
  return text.substr(0, 1) + ":" + std::to_string(text.size()) + (dash == std::string::npos ? "" : text.substr(dash));
}

// The third column's text of a record view, read from its chain when it is kept
// outside the record.
std::string longTextOf(dmrecview& v) {
  const rowfield f = v.reader().field(3);
  if (f.form == formVariable) return std::string(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
  if (f.form != formOutside) return "(form " + std::to_string(f.form) + ")";
  std::vector<std::uint8_t> bytes;
  if (v.slot().fetchvalue(v.context(), recptrDecode(v.slot().file().pointerOrder(), f.data), bytes) != 0)
    return "(damaged chain)";
  return std::string(bytes.begin(), bytes.end());
}

// The record of `number` through the unique index on the number.
bool findNumber(dataContext& ctx, dmslot& s, std::int32_t number, dmrecord& out) {
  std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
  putBE32(static_cast<std::uint32_t>(number), key + 1);
  return s.find(ctx, dmSeek::atOrAfter, *s.indexes()[2], out, key, 5) == dmfound::equalKey;
}

// ---- a read-only workstation's holds in quick succession ----

// One hold of the reader: whether it was granted, and (granted) whether the record of
// `number` is there under it.
struct readerHold {
  errnum taken = 0;
  bool found = false;
};
readerHold holdAndFind(station& reader, std::int32_t number) {
  dataContext ctx(&reader.manager);
  readerHold out;
  if (const errnum a = ctx.activate(); a != 0) {
    out.taken = a;
    return out;
  }
  out.taken = reader.file->beginupdate(ctx, true);
  if (out.taken == 0) {
    dmrecord r;
    out.found = findNumber(ctx, *reader.slot(ctx, className), number, r);
    reader.file->endupdate(ctx, false);
  }
  ctx.finish(false).ignore();
  return out;
}

// A read-only workstation's holds that follow each other closely (a point lookup a
// hold) each still see what another workstation committed just before: every insert
// of the writer is found by the reader's next hold, whether that hold asked again
// for a writer's wait mark or not.
TEST_F(MultiUserTest, AReadersHoldsInQuickSuccessionEachSeeTheCommitBefore) {
  makeFile({className}, 10);
  station reader(path(), true);
  station writer(path());
  ASSERT_EQ(holdAndFind(reader, 0).taken, 0);
  for (std::int32_t n = 10; n < 60; ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    const std::uint32_t before = reader.file->changeCounter();
    EXPECT_FALSE(holdAndFind(reader, n).found);
    writer.insert(className, n, n + 1);
    const readerHold h = holdAndFind(reader, n);
    EXPECT_EQ(h.taken, 0);
    EXPECT_TRUE(h.found);
    EXPECT_NE(reader.file->changeCounter(), before);
  }
}

// A writable workstation that marks its wait is let go first by a read-only one that
// took its last holds without asking for the mark again: at most 16 further holds
// begin, then the reader waits (here for the lock time-out, as the mark is never
// taken away by a commit); once the mark is gone its holds begin again.
TEST_F(MultiUserTest, AReaderTakesFewHoldsOnAnOldAnswerOnceAWriterMarkedItsWait) {
  std::ofstream(dir_ + "/config/settings.ini") << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n";
  makeFile({className}, 10);
  station reader(path(), true);
  station writer(path());
  for (int n = 0; n < 3; ++n) ASSERT_EQ(holdAndFind(reader, 1).taken, 0);
  diskfile* marks = writer.file->segmentFile(1);
  ASSERT_NE(marks, nullptr);
  ASSERT_TRUE(marks->lock(hdrExclusiveWaitByte, 1));
  int granted = 0;
  errnum refused = 0;
  for (int n = 0; n < 40 && refused == 0; ++n) {
    const readerHold h = holdAndFind(reader, 1);
    if (h.taken == 0) ++granted;
    refused = h.taken;
  }
  EXPECT_LE(granted, 16);
  EXPECT_EQ(refused, errSemaphoreWait);
  ASSERT_TRUE(marks->unlock(hdrExclusiveWaitByte, 1));
  const readerHold after = holdAndFind(reader, 1);
  EXPECT_EQ(after.taken, 0);
  EXPECT_TRUE(after.found);
}

constexpr std::int32_t sortedRecords = 120;

// Every number of [0, sortedRecords) with its long text in version 0, one transaction.
void insertWithLongTexts(station& st) {
  dataContext ctx(&st.manager);
  st.beginUpdate(ctx);
  dmslot* s = st.slot(ctx, className);
  for (std::int32_t n = 0; n < sortedRecords; ++n) {
    dmrecord r = recordWithLongText(ctx, *s, n, 0);
    need(s->insertrecord(ctx, r) == 0, "insert: " + std::to_string(ctx.error().code));
  }
  need(ctx.finish(true) == 0, "commit");
}

// The writer's turn, one transaction: every third number removed with its text
// (n % 3 == 0), the long text of every third rewritten (n % 3 == 1, version 1), and as
// many new records inserted (numbers from writerBase on), which take the places and
// chains given up.
void rewriteRemoveInsert(station& st) {
  dataContext ctx(&st.manager);
  st.beginUpdate(ctx);
  dmslot* s = st.slot(ctx, className);
  const int pointerOrder = s->file().pointerOrder();
  for (std::int32_t n = 0; n < sortedRecords; ++n) {
    if (n % 3 == 2) continue;
    dmrecord found;
    need(findNumber(ctx, *s, n, found), "find " + std::to_string(n));
    rowreader reader;
    need(reader.parse(found.image.data(), static_cast<std::int32_t>(found.image.size())) == 0, "parse");
    const recptr chain = recptrDecode(pointerOrder, reader.field(3).data);
    need(s->deletevalue(ctx, chain) == 0, "delete the long text");
    if (n % 3 == 0) {
      need(s->removerecord(ctx, found) == 0, "remove: " + std::to_string(ctx.error().code));
      continue;
    }
    dmrecord changed = recordWithLongText(ctx, *s, n, 1);
    changed.address = found.address;
    changed.keys = found.keys;
    changed.setsequence(found.sequence());
    need(s->rewriterecord(ctx, changed) == 0, "rewrite: " + std::to_string(ctx.error().code));
  }
  for (std::int32_t n = 0; n < sortedRecords / 3; ++n) {
    dmrecord r = recordWithLongText(ctx, *s, writerBase + n, 2);
    need(s->insertrecord(ctx, r) == 0, "insert: " + std::to_string(ctx.error().code));
  }
  need(ctx.finish(true) == 0, "commit");
}

// A sorted search (by number descending, then name: no index gives that order) made
// under a hold of a read-only workstation, its first row fetched, then another
// workstation removes, rewrites and inserts records (new records taking the places of
// removed ones), then the rest fetched, each row under a hold of its own: the rows
// are those of the state the sort was made in, long texts included, and no fetch
// fails. With a lock, a fetch reads the record as the file holds it now instead, and
// passes over a record removed since. For the single-file find cursor and the search
// plan.
TEST_F(MultiUserTest, ASortedResultKeepsTheRowsOfItsSortWhileAnotherWorkstationCommits) {
  const std::vector<dmsortfield> sort{dmsortfield{condfield{1, 2}, scInteger, 0, true, false},
                                      dmsortfield{condfield{1, 1}, scText, 40, false, false}};
  enum class kind { findCursor, plan, lockedFetch };
  for (const kind k : {kind::findCursor, kind::plan, kind::lockedFetch}) {
    SCOPED_TRACE(k == kind::findCursor ? "find cursor" : k == kind::plan ? "search plan" : "fetch with a lock");
    std::system(("rm -f '" + path() + "'").c_str());
    makeFile({className}, 0);
    EXPECT_EQ(join(spawn([&] {
                station st(path());
                insertWithLongTexts(st);
              })),
              0);
    const bool locking = k == kind::lockedFetch;
    station reader(path(), !locking);
    dataContext ctx(&reader.manager);
    dmslot* s = reader.slot(ctx, className);
    std::unique_ptr<dmcursor> cursor;
    dmrecview* current = nullptr;
    ASSERT_EQ(ctx.activate(), 0);
    ASSERT_EQ(reader.file->beginupdate(ctx, true), 0);
    if (k == kind::plan) {
      std::unique_ptr<dmsearch> plan;
      ASSERT_EQ(dmsearch::make(ctx, {s}, nullptr, &sort, dmsearchoptions{}, plan), 0) << ctx.error();
      ASSERT_TRUE(plan->sorted());
      current = &plan->current(1);
      cursor = std::move(plan);
    } else {
      std::unique_ptr<dmfindcursor> find;
      ASSERT_EQ(dmfindcursor::make(ctx, s, 0, false, nullptr, &sort, nullptr, find), 0) << ctx.error();
      ASSERT_TRUE(find->sorted());
      current = &find->current();
      cursor = std::move(find);
    }
    std::vector<std::pair<std::int32_t, std::string>> rows;
    auto take = [&](dmfetch mode) {
      if (!ctx.isActive()) {
        EXPECT_EQ(ctx.activate(), 0);
      }
      EXPECT_EQ(reader.file->beginupdate(ctx, true), 0);
      const errnum e = cursor->fetch(mode, locking, false);
      if (e == 0) {
        EXPECT_EQ(current->reader().text(1), nameOf(current->reader().integer(2)));
        rows.emplace_back(current->reader().integer(2), textSummary(longTextOf(*current)));
      }
      reader.file->endupdate(ctx, false);
      ctx.finish(false).ignore();
      return e;
    };
    ASSERT_EQ(take(dmfetch::first), 0);
    EXPECT_EQ(join(spawn([&] {
                station st(path());
                rewriteRemoveInsert(st);
              })),
              0);
    errnum e = 0;
    while ((e = take(dmfetch::next)) == 0) ASSERT_LE(rows.size(), static_cast<std::size_t>(sortedRecords));
    EXPECT_EQ(e, stNoMore);
    std::vector<std::pair<std::int32_t, std::string>> want;
    for (std::int32_t n = sortedRecords - 1; n >= 0; --n) {
      if (!locking) {
        want.emplace_back(n, textSummary(longText(n, 0)));
      } else if (n % 3 != 0) {
        want.emplace_back(n, textSummary(longText(n, n % 3 == 1 ? 1 : 0)));
      }
    }
    EXPECT_EQ(rows, want);
    if (locking) {
      ASSERT_EQ(ctx.activate(), 0);
      EXPECT_EQ(s->releaserecord(ctx, current->record()), 0);
      ctx.finish(false).ignore();
    }
  }
}

}  // namespace
