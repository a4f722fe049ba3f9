// The data context's latch and the way a unit of work ends: commit, drop, and the
// slot layer's part in both.
#include <cstring>

#include "engine/store/tests/storetest.h"

namespace {

using namespace storetest;

TEST(DataContextLatch, FirstErrorWins) {
  errnum e = 0;
  dmmanager m(e);
  dataContext ctx(&m);
  ctx.setError(0);
  EXPECT_EQ(ctx.error(), 0);
  ctx.setError(1001);
  ctx.setError(1002);
  EXPECT_EQ(ctx.error(), 1001);
  // latch stores like setError and answers what the latch holds.
  EXPECT_EQ(ctx.latch(1003), 1001);
  EXPECT_EQ(ctx.error(), 1001);
  ctx.setError(1002, true);
  EXPECT_EQ(ctx.error(), 1002);
  // activate answers the latch and stays inactive.
  EXPECT_EQ(ctx.activate(), 1002);
  EXPECT_FALSE(ctx.isActive());
  // finish of an idle context returns and clears the latch.
  EXPECT_EQ(ctx.finish(true), 1002);
  EXPECT_EQ(ctx.error(), 0);
  ctx.setError(0, true);
  EXPECT_EQ(ctx.activate(), 0);
  EXPECT_TRUE(ctx.isActive());
  EXPECT_EQ(ctx.finish(false), 0);
  EXPECT_FALSE(ctx.isActive());
}

struct fakeSlots : dmfileslots {
  int* flushes;
  int* rereads;
  int* destroyed;
  fakeSlots(int* f, int* r, int* d) : flushes(f), rereads(r), destroyed(d) {}
  ~fakeSlots() override { ++*destroyed; }
  errnum flushheaders(dataContext&) override {
    ++*flushes;
    return 0;
  }
  bool rereadheaders(dataContext&, bool) override {
    ++*rereads;
    return false;
  }
};

class Contexts : public StoreTest {};

TEST_F(Contexts, SlotLayerTakesPartInCommitDropAndClose) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  int flushes = 0, rereads = 0, destroyed = 0;
  f->setslots(std::make_unique<fakeSlots>(&flushes, &rereads, &destroyed));
  {
    update u(*manager_, f);
    u.take();
    EXPECT_EQ(u.commit(), 0);
  }
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(rereads, 1);  // asked after every update; nothing is marked after a commit
  {
    update u(*manager_, f);
    u.take();
    EXPECT_EQ(u.cancel(), 0);
  }
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(rereads, 2);
  closeAll();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(Contexts, DroppedUpdateRestoresTheHeader) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  const std::int32_t firstUnused = f->firstUnused(1);
  const std::uint32_t freeBlocks = f->freeBlocks();
  {
    update u(*manager_, f);
    for (int i = 0; i < 3; ++i) u.take();
    EXPECT_EQ(f->firstUnused(1), firstUnused + 3);
    EXPECT_EQ(u.cancel(), 0);
  }
  EXPECT_EQ(f->firstUnused(1), firstUnused);
  EXPECT_EQ(f->freeBlocks(), freeBlocks);
  EXPECT_EQ(f->writer(), nullptr);
}

TEST_F(Contexts, OperationContextKeepsItsBlocks) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  dataContext caller(manager_.get());
  dmopcontext op;
  ASSERT_EQ(f->opcontext(&caller, op), 0);
  ASSERT_NE(op.get(), &caller);
  EXPECT_TRUE(op.owned());
  recptr r;
  ASSERT_EQ(f->newblock(*op, r), 0);
  EXPECT_EQ(f->endopcontext(op, 0), 0);
  EXPECT_EQ(op.get(), nullptr);
  closeAll();
  dmfile* g = nullptr;
  ASSERT_EQ(open(g, false), 0);
  // The block stays handed out: the next one is another.
  update u(*manager_, g);
  EXPECT_NE(u.take().block, r.block);
  EXPECT_EQ(0, u.commit());
}

TEST_F(Contexts, ActiveCallerIsTheOperationContext) {
  dmfile* f = created(false);
  ASSERT_NE(f, nullptr);
  dataContext caller(manager_.get());
  ASSERT_EQ(caller.activate(), 0);
  dmopcontext op;
  ASSERT_EQ(f->opcontext(&caller, op), 0);
  EXPECT_EQ(op.get(), &caller);
  EXPECT_FALSE(op.owned());
  caller.setError(errBadPointer);
  EXPECT_EQ(f->endopcontext(op, 0), errBadPointer);
  EXPECT_EQ(caller.error(), 0);
  ASSERT_EQ(f->opcontext(&caller, op), 0);
  EXPECT_EQ(f->endopcontext(op, errDiskWrite), errDiskWrite);
  EXPECT_EQ(caller.finish(false), 0);
}

}  // namespace

namespace {

TEST(DataManager, FillsDateCodesAndCodecConstant) {
  errnum e = 0;
  dmmanager m(e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(dateCodeLetter(1).str(), "Y");  // the heading up to "~" is dropped
  EXPECT_EQ(dateCodeLetter(2).str(), "y");
  EXPECT_EQ(dateCodeLetter(13).str(), "N");
  EXPECT_EQ(dateCodeLetter(20).str(), "F");
  EXPECT_EQ(dateCodeLetter(1).capacity(), 15);
  const std::uint8_t expected[6] = {0x09, 0x99, 0x99, 0x99, 0x99, 0x99};
  EXPECT_EQ(std::memcmp(storageCodecConstant(), expected, 6), 0);
}

}  // namespace
