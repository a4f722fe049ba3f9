// File locks with the rules the engine's files were written for: whole-file share
// locks taken when a file is opened, and one-byte (or longer) range locks through
// which several processes share one data file.
//
// Share locks (the sharing of an open)
// ------------------------------------
// An open that must be alone with the file takes an exclusive flock; every other open
// takes a shared flock. Both never block: a conflict fails at once with EWOULDBLOCK,
// which the engine reports as its sharing error. So an exclusive open fails while
// anybody else has the file open, and any open fails while somebody holds it
// exclusively, as the original share modes did. The lock belongs to the open file
// description and ends when its last descriptor is closed.
// Known limit: on NFS, Linux emulates flock with a whole-file range lock, which then
// conflicts with the range locks below; data files shared by several processes must
// lie on a local file system.
//
// Range locks
// -----------
// Open-file-description locks (F_OFD_SETLK, F_OFD_GETLK), never waiting. Unlike
// classic POSIX record locks they belong to the open file description, not to the
// process, so two opens of one file in the same process exclude each other just as
// two processes do, and closing some other descriptor of the file releases nothing.
//
// The original platform's range locks differ from plain OFD locks in three ways that
// the engine relies on; RangeLocks keeps the ranges it holds to give the same answers:
//   - locking a range that overlaps one already held through the same open fails
//     (an OFD lock would silently succeed and merge);
//   - unlocking succeeds only for exactly a range that was locked (an OFD unlock of
//     anything succeeds);
//   - held ranges never merge, so unlocking one leaves its neighbours held.
// A descriptor opened for writing takes write (exclusive) locks. A read-only
// descriptor cannot hold a write lock on Linux, so it takes read locks: they keep
// writers' locks out but not other readers' read locks.
//
// Reads and writes are never refused because of a lock (the locks are advisory). Code
// that, on the original platform, learnt from a failed read that another process held
// a range asks lockedElsewhere instead.
//
// Thread safety: a RangeLocks object belongs to one open file and is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace velun::filelock {

// Takes the share lock of an open: exclusive or shared, never waiting.
// Returns 0, or the errno of the failure (EWOULDBLOCK when another open conflicts).
int shareLock(int fd, bool exclusive) noexcept;

// Releases the share lock early (closing the last descriptor releases it anyway).
void shareUnlock(int fd) noexcept;

enum class RangeResult {
  granted,        // locked (or unlocked) as asked
  heldElsewhere,  // another open file description holds a conflicting lock
  heldHere,       // lock: the range overlaps one held through this object
  notHeld,        // unlock: no range with exactly this offset and count is held
  failed,         // the system refused for another reason (bad arguments, no lock
                  // support on this file system, no memory): see error()
};

class RangeLocks {
 public:
  RangeLocks() = default;

  // Locks [offset, offset + count) on fd without waiting. Preconditions: fd is open;
  // `writable` tells whether fd was opened for writing (write locks) or not (read
  // locks). An offset below 0 or a count below 1 gives failed (EINVAL).
  RangeResult lock(int fd, bool writable, std::int64_t offset, std::int64_t count) noexcept;

  // Unlocks exactly a range locked before through this object.
  RangeResult unlock(int fd, std::int64_t offset, std::int64_t count) noexcept;

  // True when another open file description holds a lock (of any kind) on a byte of
  // the range; ranges held through this object do not count. False also when the
  // question cannot be asked (then error() is set, else it is 0).
  bool lockedElsewhere(int fd, std::int64_t offset, std::int64_t count) noexcept;
  // As lockedElsewhere, for write locks only: another open file description's read
  // locks (those of read-only opens) do not count.
  bool writeLockedElsewhere(int fd, std::int64_t offset, std::int64_t count) noexcept;

  // Forgets every held range (the descriptor was closed, which released them).
  void forget() noexcept { held_.clear(); }

  // Number of ranges held.
  std::size_t heldCount() const noexcept { return held_.size(); }

  // The errno of the last failed system call (0 when the last call did not fail).
  int error() const noexcept { return error_; }

 private:
  struct Range {
    std::int64_t offset;
    std::int64_t count;
  };
  // Whether a lock of `type` on the range would conflict with one another open file
  // description holds (F_OFD_GETLK).
  bool conflictElsewhere(int fd, short type, std::int64_t offset, std::int64_t count) noexcept;
  std::vector<Range> held_;
  int error_ = 0;
};

}  // namespace velun::filelock
