#include "platform/filelock/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace velun::filelock {

int shareLock(int fd, bool exclusive) noexcept {
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (::flock(fd, op) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void shareUnlock(int fd) noexcept {
  while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
  }
}

namespace {

bool validRange(std::int64_t offset, std::int64_t count) {
  return offset >= 0 && count >= 1 &&
         offset <= std::numeric_limits<std::int64_t>::max() - count;
}

bool overlaps(std::int64_t aOff, std::int64_t aCount, std::int64_t bOff, std::int64_t bCount) {
  return aOff < bOff + bCount && bOff < aOff + aCount;
}

// The lock record of `count` bytes from `offset` for an open file description lock.
struct flock rangeRecord(short type, std::int64_t offset, std::int64_t count) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

// One fcntl call with `cmd` (F_OFD_SETLK or F_OFD_GETLK, which rewrites `fl`),
// repeated when a signal interrupts it; 0 or errno.
int ofdCall(int fd, int cmd, struct flock& fl) {
  for (;;) {
    if (::fcntl(fd, cmd, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// One F_OFD_SETLK call; 0 or errno.
int setLock(int fd, short type, std::int64_t offset, std::int64_t count) {
  struct flock fl = rangeRecord(type, offset, count);
  return ofdCall(fd, F_OFD_SETLK, fl);
}

}  // namespace

RangeResult RangeLocks::lock(int fd, bool writable, std::int64_t offset,
                             std::int64_t count) noexcept {
  error_ = 0;
  if (!validRange(offset, count)) {
    error_ = EINVAL;
    return RangeResult::failed;
  }
  for (const Range& r : held_) {
    if (overlaps(r.offset, r.count, offset, count)) return RangeResult::heldHere;
  }
  // Make room first, so that a lock once taken is always recorded.
  try {
    held_.reserve(held_.size() + 1);
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    return RangeResult::failed;
  }
  const int err = setLock(fd, writable ? F_WRLCK : F_RDLCK, offset, count);
  if (err == EAGAIN || err == EACCES) return RangeResult::heldElsewhere;
  if (err != 0) {
    error_ = err;
    return RangeResult::failed;
  }
  held_.push_back(Range{offset, count});
  return RangeResult::granted;
}

RangeResult RangeLocks::unlock(int fd, std::int64_t offset, std::int64_t count) noexcept {
  error_ = 0;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].offset != offset || held_[i].count != count) continue;
    const int err = setLock(fd, F_UNLCK, offset, count);
    if (err != 0) {
      error_ = err;
      return RangeResult::failed;
    }
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    return RangeResult::granted;
  }
  return RangeResult::notHeld;
}

bool RangeLocks::lockedElsewhere(int fd, std::int64_t offset, std::int64_t count) noexcept {
  // Asking with a write lock finds every lock of any kind held by another open.
  return conflictElsewhere(fd, F_WRLCK, offset, count);
}

bool RangeLocks::writeLockedElsewhere(int fd, std::int64_t offset, std::int64_t count) noexcept {
  // A read lock conflicts only with a write lock.
  return conflictElsewhere(fd, F_RDLCK, offset, count);
}

bool RangeLocks::conflictElsewhere(int fd, short type, std::int64_t offset, std::int64_t count) noexcept {
  error_ = 0;
  if (!validRange(offset, count)) {
    error_ = EINVAL;
    return false;
  }
  struct flock fl = rangeRecord(type, offset, count);
  const int err = ofdCall(fd, F_OFD_GETLK, fl);
  if (err != 0) {
    error_ = err;
    return false;
  }
  return fl.l_type != F_UNLCK;
}

}  // namespace velun::filelock
