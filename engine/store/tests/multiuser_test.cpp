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
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/store/dmrowimage.h"
#include "slottest.h"

namespace {

using slottest::nameAndNumberIndexes;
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

dmrecord recordOf(std::int32_t number) {
  rowwriter w(1);
  w.addtext(nameOf(number));
  w.addinteger(4, number);
  dmrecord r;
  r.image = w.finish();
  return r;
}

std::int32_t numberOf(const dmrecord& r) {
  rowreader reader;
  if (reader.parse(r.image.data(), static_cast<std::int32_t>(r.image.size())) != 0) return -1;
  return reader.integer(2);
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
    need(e == 0, "open: " + std::to_string(e));
  }
  dmslotset& slots() { return *slotsetof(*file); }

  dmslot* slot(dataContext& ctx, const std::string& name) {
    dmslot* s = nullptr;
    need(slots().findslotbyname(ctx, name, true, s) == dmlookup::found, "no class " + name);
    return s;
  }

  // Inserts the numbers [from, to) into the class in one transaction.
  void insert(const std::string& name, std::int32_t from, std::int32_t to) {
    dataContext ctx(&manager);
    need(ctx.activate() == 0 && file->beginupdate(ctx, true) == 0, "begin");
    dmslot* s = slot(ctx, name);
    for (std::int32_t n = from; n < to; ++n) {
      dmrecord r = recordOf(n);
      const errnum e = s->insertrecord(ctx, r);
      need(e == 0, "insert " + std::to_string(n) + ": " + std::to_string(e));
    }
    const errnum e = ctx.finish(true);
    need(e == 0, "commit: " + std::to_string(e));
  }

  // The numbers of the class's records through one of its indexes, in index order.
  std::vector<std::int32_t> through(dataContext& ctx, dmslot& s, dmindex& ix) {
    std::vector<std::int32_t> out;
    dmrecord rec;
    dmfound st = s.find(ctx, dmSeek::first, ix, rec);
    while (st == dmfound::record || st == dmfound::equalKey) {
      out.push_back(numberOf(rec));
      need(out.size() < 1000000, "an endless index walk");
      st = s.find(ctx, dmSeek::next, ix, rec);
    }
    need(st == dmfound::noMore, "walk of index " + std::to_string(ix.id()) + ": " +
                                    std::to_string(ctx.error()));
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
               numberOf(rec) == n,
           "seek of number " + std::to_string(n) + ": " + std::to_string(ctx.error()));
      dmrecord probe = recordOf(n);
      need(s->find(ctx, dmSeek::atOrAfter, byName, probe) == dmfound::equalKey &&
               numberOf(probe) == n,
           "seek of name " + nameOf(n) + ": " + std::to_string(ctx.error()));
    }
  }
};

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
      need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0, "begin");
      const errnum e = fn(ctx);
      need(e == 0, std::string(what) + ": " + std::to_string(e));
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
      need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0, "begin");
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
        need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0, "begin");
        need(c.change(st.slots(), ctx, kurse) == 0, "change");
        need(namesFound(st) == c.kept, "names inside the update");
        need(ctx.finish(false) == 0, "rollback");
      }
      need(namesFound(st) == c.undone, "names after the rollback");
      st.insert(className, 30, 31);
      {
        dataContext ctx(&st.manager);
        need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0, "begin");
        const errnum e = c.change(st.slots(), ctx, kurse);
        need(e == 0, "change again: " + std::to_string(e));
        const errnum f = ctx.finish(true);
        need(f == 0, "commit: " + std::to_string(f));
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
      need(e == 0, "change: " + std::to_string(e));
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
        need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0, "begin");
        dmslot* s = st.slot(ctx, className);
        for (std::int32_t n = 300; n < 1500; ++n) {
          dmrecord r = recordOf(n);
          const errnum e = s->insertrecord(ctx, r);
          need(e == 0, "insert " + std::to_string(n) + ": " + std::to_string(e));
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
    if (hold) need(st.file->beginupdate(ctx, true) == 0, "hold: " + std::to_string(ctx.error()));
    shared.batches.fetch_add(1);
    for (int n = 0; n < batchRows; ++n) {
      found = s->find(ctx, first ? dmSeek::first : dmSeek::next, byName, rec);
      first = false;
      if (found != dmfound::record && found != dmfound::equalKey) {
        more = false;
        break;
      }
      ++seen[numberOf(rec)];
    }
    if (hold) st.file->endupdate(ctx, false);
    if (ctx.isActive()) (void)ctx.finish(false);
    if (found == dmfound::failed) {
      shared.failedReads.fetch_add(1);
      need(false, "a read failed: " + std::to_string(ctx.error()));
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
    need(ctx.activate() == 0 && st.file->beginupdate(ctx, true) == 0,
         "transaction " + std::to_string(t) + " could not begin: " + std::to_string(ctx.error()));
    const long waited = shared.batches.load() - before;
    if (waited > shared.longestWait.load()) shared.longestWait.store(waited);
    dmslot* s = st.slot(ctx, className);
    for (int k = 0; k < 2; ++k) {
      dmrecord r = recordOf(writerBase + 2 * t + k);
      need(s->insertrecord(ctx, r) == 0, "insert: " + std::to_string(ctx.error()));
    }
    if (t > 0) {
      std::uint8_t key[dmindex::maxKey] = {1};
      putBE32(static_cast<std::uint32_t>(writerBase + 2 * t - 1), key + 1);
      dmrecord old;
      need(s->find(ctx, dmSeek::atOrAfter, *s->indexes()[2], old, key, 5) == dmfound::equalKey,
           "the record to remove");
      need(s->removerecord(ctx, old) == 0, "remove: " + std::to_string(ctx.error()));
    }
    need(ctx.finish(true) == 0, "commit: " + std::to_string(ctx.error()));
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

}  // namespace
