// Task instances, task contexts, execution blocks and the current-context guards.
#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/base/msgbox.h"
#include "engine/context/tests/contexttest.h"

namespace {

// makeMain returns an owning pointer, spawn a reference to an instance that is ended by destroy or
// by the end of the main one. So second is a plain pointer here and must not be used after
// destroy.
TEST(tasks, DestroyingACurrentInstanceLeavesTheMainOneCurrent) {
  std::unique_ptr<taskinst> main = taskinst::makeMain();
  EXPECT_EQ(currentTask(), main.get());
  EXPECT_EQ(mainTask(), main.get());
  EXPECT_EQ(currentExecBlock(), &main->block());
  EXPECT_EQ(currentTaskContext(), &main->context());
  // Both words are changed before the spawn, so the checks below see values that came from the
  // main block.
  main->block().waitForLocks = 0;
  main->block().releaseOnFinish = 0;
  taskinst* second = &taskinst::spawn();
  EXPECT_EQ(second->block().waitForLocks, 0);  // inherited from the main block
  EXPECT_EQ(second->block().releaseOnFinish, 0);
  EXPECT_EQ(second->block().breakAllowed, 1);
  second->makeCurrent();
  EXPECT_EQ(currentTask(), second);
  EXPECT_EQ(currentExecBlock(), &second->block());
  taskinst::destroy(*second);
  EXPECT_EQ(currentTask(), main.get());
  EXPECT_EQ(currentExecBlock(), &main->block());
  EXPECT_EQ(currentTaskContext(), &main->context());
  int count = 0;
  // A null pointer starts the walk and false ends it. After the destroy the main instance is the
  // one left, so the count is 1.
  for (taskinst* t = nullptr; taskinst::next(t);) ++count;
  EXPECT_EQ(count, 1);
  taskinst::spawn();  // the main instance destroys the others
  main.reset();
  EXPECT_EQ(currentTask(), nullptr);
  EXPECT_EQ(mainTask(), nullptr);
  taskinst* none = nullptr;
  EXPECT_FALSE(taskinst::next(none));
}

TEST(tasks, ContextsComeWithTheChannel) {
  ctxtest::scratchFolder scratch;
  installStoreServices();
  installContextServices();
  std::unique_ptr<taskinst> main = taskinst::makeMain();
  main->context().makeCurrent();  // no channel: no contexts
  EXPECT_EQ(main->context().defaultContext, nullptr);
  ASSERT_EQ(openCurrentChannel(), 0);
  // This reference is used across closing and reopening: the task context itself stays, while the
  // data contexts it points to come and go with the channel.
  taskctx& tc = main->context();
  ASSERT_NE(tc.defaultContext, nullptr);
  EXPECT_EQ(tc.current, tc.defaultContext);
  ASSERT_NE(tc.library, nullptr);
  EXPECT_EQ(tc.library->parent(), tc.defaultContext);
  closeCurrentChannel();
  EXPECT_EQ(tc.defaultContext, nullptr);
  EXPECT_EQ(tc.current, nullptr);
  tc.makeCurrent();
  EXPECT_EQ(tc.current, nullptr);  // still no channel
  ASSERT_EQ(openCurrentChannel(), 0);
  // Opening the channel sets the current context by itself; no further makeCurrent is needed.
  EXPECT_NE(tc.current, nullptr);
  closeCurrentChannel();
  main.reset();
  uninstallContextServices();
}

TEST(guards, NestedSwitchesRestoreTheOuterWords) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  taskctx& tc = *currentTaskContext();
  dataContext* def = tc.current;
  {
    scopedContext outer;
    EXPECT_EQ(outer.context().parent(), tc.defaultContext);
    // Locals are destroyed in reverse order, so the switch is undone before the context it
    // switched to goes away. Declaring them the other way round would leave a current context that
    // no longer exists.
    contextSwitch first(outer);
    EXPECT_EQ(tc.current, &outer.context());
    {
      scopedContext inner;
      contextSwitch second(inner);
      EXPECT_EQ(tc.current, &inner.context());
      EXPECT_EQ(tc.active, &inner.context());
    }
    EXPECT_EQ(tc.current, &outer.context());
    // The inner context was active when the inner switch began; once it is gone the
    // default context is the active one.
    EXPECT_EQ(tc.active, tc.defaultContext);
  }
  EXPECT_EQ(tc.current, def);
  EXPECT_EQ(tc.active, def);
}

TEST(guards, ASwitchShowsALeftOverErrorOfOneHundredOrMore) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  {
    scopedContext scoped;
    contextSwitch on(scoped);
    scoped.context().setError(errBadPointer);
  }
  // The left-over error belonged to the scoped context. It must not pass to the context that
  // becomes current again.
  EXPECT_EQ(currentTaskContext()->current->error(), 0);
  // A small code is swallowed with no box; the message sink has the last box.
  {
    scopedContext scoped;
    contextSwitch on(scoped);
    scoped.context().setError(stNoMore);
  }
  EXPECT_FALSE(msgBoxCancelled());
}

// Entering makes a child of the default context current. Leaving removes it, so an error set on it
// would be lost if it were not passed to the parent.
TEST(guards, TheInstanceContextHandsItsErrorOver) {
  ctxtest::scratchFolder scratch;
  ctxtest::startedEngine engine;
  taskctx& tc = *currentTaskContext();
  ASSERT_EQ(curEnterInstanceContext(), 0);
  ASSERT_NE(tc.instance, nullptr);
  EXPECT_EQ(tc.current, tc.instance);
  EXPECT_EQ(tc.instance->parent(), tc.defaultContext);
  tc.instance->setError(errFileClosed);
  curLeaveInstanceContext();
  EXPECT_EQ(tc.instance, nullptr);
  EXPECT_EQ(tc.current, tc.defaultContext);
  EXPECT_EQ(tc.defaultContext->error(), errFileClosed);
  // The default context lives on after the instance context, so the error handed over would stay
  // set on it.
  tc.defaultContext->clearError();
}

// No engine is started in this test. The calls must come back without a channel, and the queries
// answer false for null.
TEST(guards, ForwardersWithoutAChannel) {
  // Removing a group is the one forwarder that checks for a channel.
  frefscope scope;
  curRemoveGroup(scope, 3);
  EXPECT_EQ(currentChannel(), nullptr);
  EXPECT_FALSE(isInChannelChain(nullptr));
  dmfileref* cursor = nullptr;
  EXPECT_FALSE(curNextDataFile(cursor, false));
}

}  // namespace
