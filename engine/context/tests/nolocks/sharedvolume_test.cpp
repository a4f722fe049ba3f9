// A multi-user open of a data file on a volume without byte-range locks: the channel
// asks once more for a single-user open. The volume is played by this program
// refusing every byte-range lock request (fcntl) while a test asks it to; whole-file
// share locks (flock) stay as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <string>

#include "engine/base/errors.h"
#include "engine/context/tests/contexttest.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"

namespace {

std::atomic<bool> refuseRangeLocks{false};

bool isRangeLock(int cmd) {
  return cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK || cmd == F_SETLK ||
         cmd == F_SETLKW || cmd == F_GETLK;
}

int rangeLockOrSystem(int fd, int cmd, void* arg) {
  if (refuseRangeLocks && isRangeLock(cmd)) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fcntl, fd, cmd, arg));
}

// Refuses range locks while asked to, for the object's life.
class volumeWithoutLocks {
 public:
  volumeWithoutLocks() { refuseRangeLocks = true; }
  ~volumeWithoutLocks() { refuseRangeLocks = false; }
  volumeWithoutLocks(const volumeWithoutLocks&) = delete;
  volumeWithoutLocks& operator=(const volumeWithoutLocks&) = delete;
};

}  // namespace

// Every fcntl of this program, the engine's range locks included, comes here.
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return rangeLockOrSystem(fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return rangeLockOrSystem(fd, cmd, arg);
}

namespace {

class sharedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ctxtest::makeSchoolFile(scratch_.path()).empty());
    engine_ = std::make_unique<ctxtest::startedEngine>();
  }
  void TearDown() override {
    if (ref_ != nullptr) curCloseDataFile(ref_);
    engine_.reset();
  }
  errnum open(const char* name, bool multiUser, bool readOnly) {
    const std::string folder = scratch_.path() + "/";
    return curOpenDataFile(ref_, name, folder.c_str(),
                           {.multiUser = multiUser, .readOnly = readOnly}, nullptr);
  }

  ctxtest::scratchFolder scratch_;
  std::unique_ptr<ctxtest::startedEngine> engine_;
  dmfileref* ref_ = nullptr;
};

TEST_F(sharedVolume, AMultiUserOpenWithoutLocksOpensSingleUser) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    {
      volumeWithoutLocks volume;
      ASSERT_EQ(open("school.df1", true, readOnly), 0);
    }
    ASSERT_NE(ref_, nullptr);
    EXPECT_FALSE(ref_->multiUser());
    ASSERT_NE(ref_->file(), nullptr);
    EXPECT_FALSE(ref_->file()->multiUser());
    EXPECT_EQ(ref_->file()->readOnly(), readOnly);
    // The file is read as any single-user file.
    std::vector<std::int32_t> slots;
    EXPECT_EQ(curSlotNumbers(ref_, slots), 0);
    EXPECT_EQ(slots.size(), 5u);  // #INDEXES, #SLOTS and the three classes
    curCloseDataFile(ref_);
    ref_ = nullptr;
  }
}

TEST_F(sharedVolume, WithLocksAMultiUserOpenStaysMultiUser) {
  ASSERT_EQ(open("school.df1", true, false), 0);
  ASSERT_NE(ref_, nullptr);
  EXPECT_TRUE(ref_->multiUser());
  EXPECT_TRUE(ref_->file()->multiUser());
}

TEST_F(sharedVolume, OtherErrorsComeBackUnchanged) {
  volumeWithoutLocks volume;
  EXPECT_EQ(open("missing.df1", true, false), errFileNotFound);
  EXPECT_EQ(ref_, nullptr);
  // A single-user open never asks for a lock.
  ASSERT_EQ(open("school.df1", false, false), 0);
  EXPECT_FALSE(ref_->multiUser());
}

}  // namespace
