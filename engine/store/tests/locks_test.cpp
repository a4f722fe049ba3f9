// The record-lock table, record lock bytes, the update semaphore and the exclusive
// region, within one process and between two.
#include <algorithm>
#include <cstring>
#include <random>

#include "engine/base/ossvc.h"
#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

class Locks : public StoreTest {
 protected:
  // The error of opening the file in a child process (multi-user).
  errnum openElsewhere() {
    const std::string p = path();
    return static_cast<errnum>(inChild([&] {
      const errnum r = workstation(p).opened;
      // Exit codes are bytes: name the errors this test expects.
      return r == 0 ? 0 : r == errSemaphoreWait ? 1 : 2;
    }));
  }

  // Opens the file in a child process and runs fn on it.
  int other(const std::function<int(dmmanager&, dmfile*)>& fn) {
    const std::string p = path();
    return inChild([&] {
      workstation w(p);
      if (w.opened != 0) return 90;
      return fn(w.m, w.file);
    });
  }
};

recptr record(int segment, int block, int position) {
  recptr r;
  r.segment = static_cast<std::int16_t>(segment);
  r.block = block;
  r.position = static_cast<std::int16_t>(position);
  return r;
}

TEST_F(Locks, TableKeepsIdsInOrderOverSeveralBlocks) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dmlocktab* t = f->locktab();
  ASSERT_NE(t, nullptr);
  dataContext ctx(manager_.get());

  std::vector<recptr> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(record(1 + i % 3, 1000 + i * 37, i % 500));
  std::mt19937 rng(7);
  std::shuffle(recs.begin(), recs.end(), rng);
  for (const recptr& r : recs) ASSERT_EQ(t->add(ctx, r, true), dmLockAdd::added);
  ASSERT_EQ(t->save(ctx), 0);

  // 301 words need three blocks of 126.
  ASSERT_EQ(t->load(ctx), 0);
  ASSERT_EQ(t->count(), 300u);
  for (std::uint32_t i = 1; i < t->count(); ++i) {
    EXPECT_TRUE(recordIdBefore(t->idAt(i), t->idAt(i + 1))) << i;
  }
  ASSERT_EQ(t->save(ctx), 0);
  recptr b = f->lockTableBlock();
  int chain = 1;
  for (;;) {
    const recptr next = recptrDecode(1, block(path(), b.block).data() + lockTableNext);
    if (next.isNull()) break;
    EXPECT_EQ(block(path(), next.block)[510], dmKindLock);
    b = next;
    ++chain;
  }
  EXPECT_EQ(chain, 3);

  // A duplicate is refused without latching; removing everything empties the table.
  EXPECT_EQ(t->add(ctx, recs[5], false), dmLockAdd::held);
  EXPECT_EQ(ctx.error(), 0);
  for (const recptr& r : recs) EXPECT_EQ(t->remove(ctx, r, false), 0);
  EXPECT_EQ(t->remove(ctx, record(1, 1, 1), false), 0);  // absent: nothing happens
  EXPECT_EQ(ctx.error(), 0);
  ASSERT_EQ(t->load(ctx), 0);
  EXPECT_EQ(t->count(), 0u);
  EXPECT_EQ(t->save(ctx), 0);
  closeAll();
  // The blocks of the table stay handed out after a reopen.
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, true), 0);
  update u(*manager_, g);
  const recptr fresh = u.take();
  EXPECT_GT(fresh.block, b.block);
  EXPECT_EQ(0, u.commit());
}

TEST_F(Locks, TableOf125IdsFitsOneBlock) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  dmlocktab* t = f->locktab();
  dataContext ctx(manager_.get());
  for (int i = 0; i < 125; ++i) {
    ASSERT_EQ(t->add(ctx, record(1, i + 1, 0), true), dmLockAdd::added);
  }
  ASSERT_EQ(t->save(ctx), 0);
  // The next pointer is never looked at: garbage there does not matter.
  const std::uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  writeBytes(path(), std::int64_t{f->lockTableBlock().block} * 512 + lockTableNext, junk, 4);
  ASSERT_EQ(t->load(ctx), 0);
  EXPECT_EQ(t->count(), 125u);
  // One more needs a second block: the bad pointer is refused.
  EXPECT_EQ(t->add(ctx, record(1, 999, 0), false), dmLockAdd::failed);
  EXPECT_EQ(ctx.takeError(), errLockTable);
}

TEST_F(Locks, TableConflictsBetweenProcesses) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  dmlocktab* t = f->locktab();
  ASSERT_EQ(t->add(ctx, record(1, 10, 1), false), dmLockAdd::added);

  // The record is in the table: the other workstation is refused, nothing latched.
  EXPECT_EQ(other([](dmmanager& m, dmfile* g) {
              dataContext c(&m);
              if (g->locktab()->add(c, record(1, 10, 1), false) == dmLockAdd::added) return 1;
              if (c.error() != 0) return 2;
              return g->locktab()->add(c, record(1, 11, 1), false) == dmLockAdd::added ? 0 : 3;
            }),
            0);

  // While this workstation holds the table, the other waits for the lock time-out.
  ASSERT_EQ(t->add(ctx, record(1, 12, 1), true), dmLockAdd::added);
  EXPECT_TRUE(t->loaded());
  EXPECT_EQ(other([](dmmanager& m, dmfile* g) {
              dataContext c(&m);
              if (g->locktab()->add(c, record(1, 20, 1), false) == dmLockAdd::added) return 1;
              const std::uint32_t start = tickCount60();
              const errnum removed = g->locktab()->remove(c, record(1, 11, 1), false);
              const std::uint32_t waited = ticksSince(start);
              if (removed != errSemaphoreWait || c.error() != errSemaphoreWait) return 2;
              return waited >= ticksPerSecond / 2 && waited < 10 * ticksPerSecond ? 0 : 3;
            }),
            0);
  ASSERT_EQ(t->save(ctx), 0);
  ASSERT_EQ(t->load(ctx), 0);
  EXPECT_EQ(t->count(), 3u);  // 10, 11 (the other's) and 12
  EXPECT_EQ(t->save(ctx), 0);
}

TEST_F(Locks, RecordLockBytes) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  recptr lockBlock;
  {
    update u(*manager_, f);
    ASSERT_EQ(f->makerecordlockblock(u.ctx, 513, lockBlock), 0);
    ASSERT_EQ(u.commit(), 0);
  }
  const std::vector<std::uint8_t> k = block(path(), lockBlock.block);
  EXPECT_EQ(getBE32(k.data()), 513u);
  EXPECT_EQ(k[510], dmKindLock);

  const recptr a = record(1, 478, 1);
  const recptr b = record(1, 0, 0);  // the same lock byte
  const recptr c = record(1, 7, 0);
  ASSERT_TRUE(f->lockrecordbyte(lockBlock, a));
  ASSERT_TRUE(f->lockrecordbyte(lockBlock, b));  // held here already

  const auto tryLock = [lockBlock](const recptr& r) {
    return [lockBlock, r](dmmanager&, dmfile* g) { return g->lockrecordbyte(lockBlock, r) ? 1 : 0; };
  };
  EXPECT_EQ(other(tryLock(b)), 0);  // refused elsewhere
  EXPECT_EQ(other(tryLock(c)), 1);  // another byte is free

  f->unlockrecordbyte(lockBlock, a);
  EXPECT_EQ(other(tryLock(b)), 0);  // still held for b
  f->unlockrecordbyte(lockBlock, b);
  EXPECT_EQ(other(tryLock(b)), 1);
}

TEST_F(Locks, UpdateSemaphoreWaitIsBounded) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  dataContext ctx(manager_.get());
  ASSERT_EQ(ctx.activate(), 0);
  ASSERT_EQ(f->beginupdate(ctx, true), 0);
  // The other process cannot even open: its open needs the update.
  EXPECT_EQ(openElsewhere(), 1);
  EXPECT_EQ(ctx.finish(false), 0);
  EXPECT_EQ(other([](dmmanager& m, dmfile* g) {
              dataContext c(&m);
              if (c.activate() != 0 || g->beginupdate(c, true) != 0) return 1;
              c.finish(false).ignore();
              return 0;
            }),
            0);

  // Held elsewhere: without waiting 1028 at once, with waiting after the time-out.
  signalPipe held, done;
  const std::string p = path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 0;
    {
      workstation w(p);
      if (w.opened != 0) rc = 1;
      dataContext u(&w.m);
      if (rc == 0 && (u.activate() != 0 || w.file->beginupdate(u, true) != 0)) rc = 2;
      held.post();
      done.wait();
      u.finish(false).ignore();
    }
    ::_exit(rc);
  }
  held.wait();
  dataContext a(manager_.get());
  ASSERT_EQ(a.activate(), 0);
  EXPECT_NE(f->beginupdate(a, false), 0);
  EXPECT_EQ(a.takeError(), errSemaphoreWait);
  const std::uint32_t start = tickCount60();
  EXPECT_NE(f->beginupdate(a, true), 0);
  EXPECT_EQ(a.takeError(), errSemaphoreWait);
  EXPECT_GE(ticksSince(start), ticksPerSecond / 2);
  done.post();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(f->beginupdate(a, false), 0);
  EXPECT_EQ(a.finish(false), 0);
}

TEST_F(Locks, ExclusiveRegion) {
  dmfile* f = created(true);
  ASSERT_NE(f, nullptr);
  int owner = 0, stranger = 0;
  ASSERT_EQ(f->beginexclusive(&owner), dmExclusive::granted);
  EXPECT_EQ(f->beginexclusive(&owner), dmExclusive::granted);    // nests
  EXPECT_EQ(f->beginexclusive(&stranger), dmExclusive::refused);  // another owner
  // No new workstation can open meanwhile: the registry byte stays held, and the
  // wait for it ends after the lock time-out.
  const std::uint32_t start = tickCount60();
  EXPECT_EQ(openElsewhere(), 1);
  EXPECT_GE(ticksSince(start), ticksPerSecond / 2);
  f->endexclusive(&owner, false);
  EXPECT_EQ(f->exclusiveCount(), 1);
  f->endexclusive(&owner, true);
  EXPECT_EQ(f->exclusiveCount(), 0);

  // While another workstation has the file open, the region is refused.
  signalPipe opened, done;
  const std::string p = path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    {
      workstation w(p);
      opened.post();
      done.wait();
    }
    ::_exit(0);
  }
  opened.wait();
  EXPECT_EQ(f->beginexclusive(&owner), dmExclusive::refused);
  done.post();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(f->beginexclusive(&owner), dmExclusive::granted);
  f->endexclusive(&owner, true);
}

}  // namespace
