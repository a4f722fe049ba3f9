// Two opens of one file in this process stand for two workstations: open file
// description locks exclude each other per open, not per process.
#include "platform/filelock/filelock.h"
#include "platform/testsupport/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace velun::filelock;

namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.sub("data.df1");
    int fd = ::open(path_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
  }

  int openFile(int flags) {
    int fd = ::open(path_.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }

  velun::test::TempDir dir_{"velun-filelock-"};
  std::string path_;
};

TEST_F(FileLockTest, RangeLocksFollowTheOriginalRules) {
  int a = openFile(O_RDWR);
  int b = openFile(O_RDWR);
  RangeLocks la, lb;

  EXPECT_EQ(la.lock(a, true, 0, 1), RangeResult::granted);
  // The same open again: refused, not merged.
  EXPECT_EQ(la.lock(a, true, 0, 1), RangeResult::heldHere);
  EXPECT_EQ(la.lock(a, true, 0, 5), RangeResult::heldHere);
  // Another open: held elsewhere.
  EXPECT_EQ(lb.lock(b, true, 0, 1), RangeResult::heldElsewhere);
  EXPECT_TRUE(lb.lockedElsewhere(b, 0, 1));
  EXPECT_FALSE(la.lockedElsewhere(a, 0, 1));  // own locks do not count
  EXPECT_EQ(lb.lock(b, true, 1, 1), RangeResult::granted);

  // Neighbouring ranges stay separate: unlocking one leaves the other held.
  EXPECT_EQ(la.lock(a, true, 2, 1), RangeResult::granted);
  EXPECT_EQ(la.unlock(a, 0, 1), RangeResult::granted);
  EXPECT_EQ(lb.lock(b, true, 0, 1), RangeResult::granted);
  EXPECT_EQ(lb.lock(b, true, 2, 1), RangeResult::heldElsewhere);

  // Only exactly a held range unlocks.
  EXPECT_EQ(la.unlock(a, 2, 2), RangeResult::notHeld);
  EXPECT_EQ(la.unlock(a, 5, 1), RangeResult::notHeld);
  EXPECT_EQ(la.unlock(a, 2, 1), RangeResult::granted);
  EXPECT_EQ(la.heldCount(), 0u);

  // Closing the other open releases its locks.
  ::close(b);
  EXPECT_EQ(la.lock(a, true, 0, 2), RangeResult::granted);
  ::close(a);
}

TEST_F(FileLockTest, ReadOnlyOpensTakeReadLocks) {
  int r1 = openFile(O_RDONLY);
  int r2 = openFile(O_RDONLY);
  int w = openFile(O_RDWR);
  RangeLocks l1, l2, lw;
  EXPECT_EQ(l1.lock(r1, false, 0, 1), RangeResult::granted);
  EXPECT_EQ(l2.lock(r2, false, 0, 1), RangeResult::granted);
  EXPECT_EQ(lw.lock(w, true, 0, 1), RangeResult::heldElsewhere);
  EXPECT_TRUE(lw.lockedElsewhere(w, 0, 1));
  // A read-only open can ask too.
  EXPECT_EQ(lw.lock(w, true, 5, 1), RangeResult::granted);
  EXPECT_TRUE(l1.lockedElsewhere(r1, 5, 1));
  EXPECT_FALSE(l1.lockedElsewhere(r1, 6, 1));
  ::close(r1);
  ::close(r2);
  ::close(w);
}

// Whether a range is write-locked elsewhere: read locks of other opens do not count,
// a write lock does, and own locks never.
TEST_F(FileLockTest, WriteLocksElsewhereAreToldFromReadLocks) {
  int r1 = openFile(O_RDONLY);
  int r2 = openFile(O_RDONLY);
  int w = openFile(O_RDWR);
  RangeLocks l1, l2, lw;
  EXPECT_EQ(l1.lock(r1, false, 0, 1), RangeResult::granted);
  EXPECT_TRUE(l2.lockedElsewhere(r2, 0, 1));
  EXPECT_FALSE(l2.writeLockedElsewhere(r2, 0, 1));
  EXPECT_FALSE(lw.writeLockedElsewhere(w, 0, 1));
  EXPECT_EQ(lw.lock(w, true, 3, 1), RangeResult::granted);
  EXPECT_TRUE(l1.writeLockedElsewhere(r1, 3, 1));
  EXPECT_TRUE(l1.writeLockedElsewhere(r1, 0, 5));
  EXPECT_FALSE(lw.writeLockedElsewhere(w, 3, 1));  // its own
  EXPECT_FALSE(l1.writeLockedElsewhere(r1, 4, 1));
  EXPECT_EQ(lw.unlock(w, 3, 1), RangeResult::granted);
  EXPECT_FALSE(l1.writeLockedElsewhere(r1, 3, 1));
  EXPECT_FALSE(l1.writeLockedElsewhere(r1, -1, 1));
  EXPECT_EQ(l1.error(), EINVAL);
  ::close(r1);
  ::close(r2);
  ::close(w);
}

TEST_F(FileLockTest, BadRangesFail) {
  int a = openFile(O_RDWR);
  RangeLocks l;
  EXPECT_EQ(l.lock(a, true, -1, 1), RangeResult::failed);
  EXPECT_EQ(l.error(), EINVAL);
  EXPECT_EQ(l.lock(a, true, 0, 0), RangeResult::failed);
  EXPECT_EQ(l.lock(a, true, INT64_MAX, 2), RangeResult::failed);
  EXPECT_EQ(l.lock(-1, true, 0, 1), RangeResult::failed);
  EXPECT_EQ(l.error(), EBADF);
  ::close(a);
}

TEST_F(FileLockTest, ShareLocksNeverWait) {
  int a = openFile(O_RDWR);
  int b = openFile(O_RDWR);
  int c = openFile(O_RDONLY);
  EXPECT_EQ(shareLock(a, false), 0);
  EXPECT_EQ(shareLock(c, false), 0);
  EXPECT_EQ(shareLock(b, true), EWOULDBLOCK);
  shareUnlock(a);
  ::close(c);
  EXPECT_EQ(shareLock(b, true), 0);
  EXPECT_EQ(shareLock(a, false), EWOULDBLOCK);
  ::close(a);
  ::close(b);
}

}  // namespace
