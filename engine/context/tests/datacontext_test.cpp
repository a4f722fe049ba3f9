// Data contexts: the latch, link records, the lock phase with its record locks, and the
// hand-over of buffers when a context goes.
#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/base/fval.h"
#include "engine/context/contextbuffers.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/crb.h"
#include "engine/store/dmindex.h"

namespace {

using ctxtest::text;

// Every row runs on the same context, so its expected value depends on the rows before it. 1010
// enters an empty latch and survives an unforced 1202, a forced 27 leaves it alone too, and the
// forced 1202 then replaces it. A 0 clears the latch only when forced.
TEST(latch, TheFirstErrorWinsAnd27IsNeverStored) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  dataContext& c = *currentContext();
  struct step {
    errnum code;
    bool force;
    errnum latched;
  } const steps[] = {
      {0, false, 0},   {27, false, 0},  {27, true, 0},   {1010, false, 1010},
      {1202, false, 1010}, {27, true, 1010}, {1202, true, 1202}, {0, false, 1202},
      {0, true, 0},
  };
  for (const step& s : steps) {
    c.setError(s.code, s.force);
    EXPECT_EQ(c.error(), s.latched) << s.code << (s.force ? " forced" : "");
  }
  // finish on an idle context answers and clears the latch and does nothing else.
  c.setError(1010);
  EXPECT_EQ(c.finish(true), 1010);
  EXPECT_EQ(c.error(), 0);
  EXPECT_FALSE(c.isActive());
  // activate answers a latched error without clearing it.
  c.setError(1202);
  // Unlike finish, activate leaves the latch set, so the test has to clear it itself afterwards.
  EXPECT_EQ(c.activate(), 1202);
  EXPECT_EQ(c.error(), 1202);
  c.clearError();
}

TEST(links, ANewerLinkShadowsTheOlderOneUntilItGoes) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  dataContext& c = *currentContext();
  // The context's own address serves as a distinct, non-null list key.
  auto* list = reinterpret_cast<engineList*>(&c);  // only compared, never used
  contextLink* first = nullptr;
  contextLink* second = nullptr;
  contextLink* other = nullptr;
  ASSERT_EQ(c.addLink(list, 1, 10, first), 0);
  ASSERT_EQ(c.addLink(list, 2, 20, other), 0);
  ASSERT_EQ(c.addLink(list, 1, 30, second), 0);
  // Shadowing goes by list and number together: the second link for number 1 covers the first,
  // while the link for number 2 in the same list stays uncovered.
  EXPECT_TRUE(first->shadowed);
  EXPECT_FALSE(other->shadowed);
  EXPECT_FALSE(second->shadowed);
  EXPECT_EQ(c.newestLink(), second);
  // Removing the newest link uncovers the older one with the same number, but the newest link is
  // now the one for number 2, because that order follows creation and ignores the number.
  c.removeLink(second);
  EXPECT_FALSE(first->shadowed);
  EXPECT_EQ(c.newestLink(), other);
  c.releaseLinks();
  EXPECT_EQ(c.newestLink(), nullptr);
  EXPECT_EQ(c.oldestLink(), nullptr);
}

// Runs on the school file with group 1, SCHUELER, and points nr_ at its first field, NR, the field
// with the unique index.
class locking : public ctxtest::schoolFileTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the wrapper stops this
    // one as well.
    ASSERT_NO_FATAL_FAILURE(schoolFileTest::SetUp());
    nr_.scope.owner = &library_;
    nr_.setDirect(1, 1);
  }
  // Two new contexts of the main task instance, both on the SCHUELER record with the
  // sequence number; the caller deletes them.
  void twoContextsAt(std::uint32_t sequence, dataContext*& a, dataContext*& b) {
    varRegistry& r = *currentChannel();
    ASSERT_EQ(r.newContext(a, &engine_->main(), nullptr), 0);
    ASSERT_EQ(r.newContext(b, &engine_->main(), nullptr), 0);
    std::uint32_t found = 0;
    ASSERT_EQ(seekSequence(*a, nr_, sequence, false, found), 0);
    ASSERT_EQ(seekSequence(*b, nr_, sequence, false, found), 0);
  }
  // As a member of the derived class it is destroyed before the base's library_, so the connection
  // is reset while the library it points to still exists.
  ctxtest::connection connection_{&library_, 1};
  fref nr_;
};

TEST_F(locking, ARecordHeldByOneContextIsRefusedToAnotherUntilItsFinish) {
  varRegistry& r = *currentChannel();
  dataContext* a = nullptr;
  dataContext* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(twoContextsAt(2, a, b));
  // Both contexts already have record 2 in their own buffers; reading takes no lock, so the
  // conflict first arises here.
  ASSERT_EQ(beginField(*a, nr_, false), 0);
  EXPECT_TRUE(a->isBusy());
  crb* held = nullptr;
  ASSERT_TRUE(findFieldBuffer(*a, nr_.scope, nullptr, 1, held, true));
  EXPECT_TRUE(held->holdslock());
  EXPECT_EQ(beginField(*b, nr_, false), errRecordLocked);
  EXPECT_FALSE(b->isBusy());
  EXPECT_EQ(b->error(), 0);  // read and cleared
  // The same context again: it holds the lock already.
  EXPECT_EQ(beginField(*a, nr_, false), 0);
  // The record was begun twice by this context, yet one unlock is enough: the lock is not counted.
  EXPECT_EQ(lockAll(*a, false), 0);  // unlocks every record of the context
  EXPECT_FALSE(held->holdslock());
  EXPECT_EQ(a->finish(false), 0);
  EXPECT_FALSE(a->isBusy());
  EXPECT_EQ(beginField(*b, nr_, false), 0);
  EXPECT_EQ(b->finish(false), 0);
  r.deleteContext(a);
  r.deleteContext(b);
}

TEST_F(locking, BeginUpdateLocksEveryReadWriteBufferAndFinishLetsGo) {
  varRegistry& r = *currentChannel();
  dataContext* a = nullptr;
  dataContext* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(twoContextsAt(1, a, b));
  ASSERT_EQ(beginUpdate(*a, false), 0);
  EXPECT_TRUE(a->isBusy());
  // The same conflict answers with a different code here than through beginField, which gives
  // errRecordLocked.
  EXPECT_EQ(beginUpdate(*b, false), errSemaphoreWait);  // the record is held
  EXPECT_FALSE(b->isBusy());
  crb* bb = nullptr;
  ASSERT_TRUE(findFieldBuffer(*b, nr_.scope, nullptr, 1, bb, true));
  EXPECT_FALSE(bb->holdslock());  // nothing stays locked after a failed begin
  // No lockAll comes first this time: finish alone must release the record, or the next
  // beginUpdate would fail.
  EXPECT_EQ(a->finish(false), 0);
  EXPECT_EQ(beginUpdate(*b, false), 0);
  EXPECT_EQ(b->finish(false), 0);
  r.deleteContext(a);
  r.deleteContext(b);
}

TEST_F(locking, WritesAChangedRecordAndInsertsANewOne) {
  dataContext& c = *currentContext();
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(c, nr_, 3, false, found), 0);
  // A write runs in this order: lock the records, activate, put the values, writeRecords, then
  // finish(true) to keep the result.
  ASSERT_EQ(beginUpdate(c, false), 0);
  ASSERT_EQ(c.activate(), 0);
  fref name = nr_;
  name.setDirect(1, 2);
  fval v;
  v.setString(text("Sommer"));
  putFieldValue(c, name, v, false);
  // The false writes the current record back; the inserts below pass true.
  ASSERT_EQ(writeRecords(c, false, name, 0), 0);
  ASSERT_EQ(c.finish(true), 0);
  // Moving to record 1 and back makes the check read record 3 again instead of looking at the
  // values just put into the buffer.
  ASSERT_EQ(seekSequence(c, nr_, 1, false, found), 0);
  ASSERT_EQ(seekSequence(c, nr_, 3, false, found), 0);
  fval back;
  getFieldValue(c, name, 127, noSubtype, back);
  shortstr s(255, csAnsi);
  back.toText(s);
  EXPECT_EQ(s.compareCString("Sommer", csAnsi), 0);

  // A second record with the same unique NR is refused (1279), a new one goes in.
  ASSERT_EQ(clearCurrent(c, nr_), 0);
  ASSERT_EQ(c.activate(), 0);
  fval one;
  one.setInteger(1);
  putFieldValue(c, nr_, one, false);
  EXPECT_EQ(writeRecords(c, true, nr_, 0), errNotUnique);
  // Ends the refused insert without keeping it. The result is dropped because the error was
  // already checked, and a code left in the latch would make the next activate fail.
  c.finish(false).ignore();
  ASSERT_EQ(clearCurrent(c, nr_), 0);
  ASSERT_EQ(c.activate(), 0);
  fval four;
  four.setInteger(4);
  putFieldValue(c, nr_, four, false);
  ASSERT_EQ(writeRecords(c, true, nr_, 0), 0);
  ASSERT_EQ(c.finish(true), 0);
  bool changed = true;
  bool has = false;
  std::uint32_t records = 0;
  recordState(c, nr_, changed, has, records);
  // Three rows came from schueler.tsv and one insert succeeded, so 4 also shows that the refused
  // duplicate left no record behind.
  EXPECT_EQ(records, 4u);
  EXPECT_TRUE(has);
  // Searching through the index on NR shows that the insert reached the index as well as the
  // records.
  ASSERT_EQ(findByIndex(c, nr_, &four, dmSeek::first), 0);
  fval nr;
  getFieldValue(c, nr_, 127, noSubtype, nr);
  bool ok = false;
  EXPECT_EQ(nr.toInteger(ok), 4);
}

// The child never seeks a record itself, so a buffer found in it after the parent's deletion can
// only have come from the parent.
TEST_F(locking, DestroyingAContextHandsItsBufferToAChild) {
  varRegistry& r = *currentChannel();
  dataContext* parent = nullptr;
  ASSERT_EQ(r.newContext(parent, &engine_->main(), nullptr), 0);
  std::uint32_t found = 0;
  ASSERT_EQ(seekSequence(*parent, nr_, 2, false, found), 0);
  dataContext* child = nullptr;
  ASSERT_EQ(r.newContext(child, &engine_->main(), parent), 0);
  crb* b = nullptr;
  ASSERT_TRUE(findFieldBuffer(*parent, nr_.scope, nullptr, 1, b, true));
  r.deleteContext(parent);
  EXPECT_EQ(child->parent(), nullptr);
  crb* now = nullptr;
  ASSERT_TRUE(findFieldBuffer(*child, nr_.scope, nullptr, 1, now, true));
  // The same pointer means the buffer itself moved and was not copied or read anew; its owner must
  // change with it.
  EXPECT_EQ(now, b);
  EXPECT_EQ(now->context(), child);
  fval v;
  getFieldValue(*child, nr_, 127, noSubtype, v);
  bool ok = false;
  // NR 2 is the value the parent had read, still there without another seek.
  EXPECT_EQ(v.toInteger(ok), 2);
  r.deleteContext(child);
}

}  // namespace
