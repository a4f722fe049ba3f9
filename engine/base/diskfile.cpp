/*
 * Wraps one POSIX descriptor, for a regular file, a temporary file or a terminal line, and turns
 * errno values into errnum codes. The opening methods close what was open before and store fd_
 * once the steps that can fail are past, so a failed opening leaves the object closed. The device_
 * flag then splits the transfers: devices go through poll loops bounded by a time-out, files
 * through read and write at the shared file position, or through pread, preadv and a read-only
 * mapping, which leave that position alone. close() undoes it all in a fixed order. The free
 * functions around the class walk the search path, pace lock retries and build error messages.
 */
#include "engine/base/diskfile.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "engine/base/config.h"
#include "engine/base/enginetexts.h"
#include "engine/base/ossvc.h"

using velun::filelock::RangeResult;

const char searchPathMarker[] = "<search path>";
const char sharedOpenMarker[] = "<shared>";

namespace {

// Ticks between two lock attempts.
constexpr std::uint32_t retryTicks = 20;

// Compares addresses, not text: a folder string that merely spells the same characters as a marker
// is treated as an ordinary folder.
bool isMarker(const char* folder) {
  return folder == searchPathFolder || folder == sharedOpenFolder;
}

// ENOTDIR counts too: it means that a part on the way to the file is not a folder, so the file
// cannot be there.
bool isNotFound(int code) { return code == ENOENT || code == ENOTDIR; }

// True when something is found at the path (links followed): a file that is there,
// as opposed to a folder on the way that cannot be searched or a ring of links.
bool isThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// lstat looks at the link itself, so a link whose target is missing still counts. A path that does
// not exist gives false.
bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The path made absolute against the current folder, with "." parts and repeated "/"
// taken out. A ".." goes back one part only where that part is not a symbolic link:
// after a link, ".." leads to the parent of the link's target, which the text does
// not show, so there the ".." stays for the system to follow. The result names the
// file the system opens by the path; the path itself when it cannot be made
// absolute.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return path;
  std::string out = p.root_path().string();
  const std::size_t rootLength = out.size();
  if (rootLength == 0) return path;
  // Needed to take back a part on "..". Example: "/a/./b/../c" grows to "/a/b" with starts 1 and
  // 3; ".." erases from 2, leaving "/a", and "c" then gives "/a/c".
  std::vector<std::size_t> partStarts;  // where each kept part begins in out
  for (const std::filesystem::path& element : p.relative_path()) {
    const std::string part = element.string();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (partStarts.empty()) continue;  // ".." of the root is the root
      const std::size_t last = partStarts.back();
      // A ".." kept earlier cannot be cancelled by the next one: after a link, "../.." must stay
      // as two steps up. The link test works because out is at this point the full path of the
      // part in question.
      if (out.compare(last, std::string::npos, "..") != 0 && !isLink(out)) {
        // The first part has no "/" of its own, since the one before it belongs to the root:
        // "/a/.." must shrink to "/", not to an empty string.
        out.erase(last == rootLength ? last : last - 1);  // the part and its "/"
        partStarts.pop_back();
        continue;
      }
    }
    if (out.back() != '/') out += '/';
    partStarts.push_back(out.size());
    out += part;
  }
  return out;
}

// Changes the ASCII letters alone, whatever the locale, so the bytes of a UTF-8 name outside a to
// z pass through as they are and the length stays the same.
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Sets the absolute path of a file and its upper-case form (for comparing names);
// false, with both empty, when memory ran out.
bool setNames(const char* path, std::string& absolute, std::string& upper) {
  // absolute may already be filled when the upper-case copy runs out of memory, so both are
  // cleared below. Callers rely on the two being set together or not at all.
  try {
    absolute = absolutePath(path);
    upper = upperAscii(absolute);
    return true;
  } catch (const std::bad_alloc&) {
    absolute.clear();
    upper.clear();
    return false;
  }
}

// The path of name in folder (diskfile::joinPath) for making or removing a file: 0,
// errOutOfMemory, or errFileNotFound when the path is empty.
errnum namedPath(const char* name, const char* folder, std::string& path) {
  try {
    path = diskfile::joinPath(name ? name : "", folder);
  } catch (const std::bad_alloc&) {
    return errOutOfMemory;
  }
  return path.empty() ? errFileNotFound : errnum{0};
}

// A path without "/" is its own last part, and one that ends in "/" gives an empty view. The view
// points into the caller's text and must not outlive it.
std::string_view lastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Copies text into a short string of set 2; false when it was cut.
bool toShort(std::string_view text, shortstr& out) {
  // The length is limited before it is narrowed to int, so a very long text cannot overflow. With
  // a capacity of 10, a text of 12 bytes stores the first 10 and returns false.
  const int cap = out.capacity();
  const int n = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(cap)));
  out.assignBuffer(text.data(), n, csAnsi);
  return static_cast<std::size_t>(n) == text.size();
}

// Device transfers go in pieces of at most this many bytes.
constexpr std::int32_t devicePiece = 512;

using deviceClock = std::chrono::steady_clock;

// The moment a device transfer waiting from now gives up (deviceTimeoutSeconds).
deviceClock::time_point deviceDeadline() noexcept {
  return deviceClock::now() + std::chrono::seconds(deviceTimeoutSeconds());
}

// Waits until the device is ready for `events` (POLLIN, POLLOUT) or has hung up, at
// most until the deadline. True when poll reports the device (ready, hung up or in
// error: the next read or write tells which); false on time-out or a failed poll.
bool waitForDevice(int fd, short events, deviceClock::time_point deadline) noexcept {
  for (;;) {
    // The time left is worked out again on every pass, so a signal that interrupts poll does not
    // lengthen the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - deviceClock::now());
    // poll takes a negative time-out as "wait without end", so a deadline already past must become
    // 0, which still checks the device once. The upper limit keeps the value within an int.
    const int ms = left.count() <= 0 ? 0
                   : left.count() > INT32_MAX ? INT32_MAX
                                              : static_cast<int>(left.count());
    struct pollfd p = {fd, events, 0};
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The file-error texts of describeFileError.
constexpr int txtUnableToOpen = 221;
constexpr int txtUnableToCreate = 222;
constexpr int txtLockedCannotDelete = 226;
constexpr int txtUnableToFind = 227;
constexpr int txtAccessNotAvailable = 228;
constexpr int txtInUseElsewhere = 229;
constexpr int txtVolumeLockedCreate = 231;
constexpr int txtWriteProtected = 232;

// The text describing a file error, 0 for none.
int fileErrorText(errnum error, bool opening, bool creating) noexcept {
  switch (error.code) {
    case errDiskRead.code:
    case errDiskWrite.code:
    case errReadBeyondEnd.code:
    case errWriteBeyondEnd.code:
      return creating ? txtUnableToCreate : opening ? txtUnableToOpen : 0;
    case errFileNotFound.code:
      return txtUnableToFind;
    case errAccessDenied.code:
      return txtAccessNotAvailable;
    case errSharingViolation.code:
      return txtInUseElsewhere;
    case errWriteProtected.code:
      return creating ? txtVolumeLockedCreate : txtWriteProtected;
    case errCannotDelete.code:
      return txtLockedCannotDelete;
    default:
      return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Waiting for locks

lockWait::lockWait() noexcept : start_(tickCount60()), limit_(0), limitKnown_(false) {}

lockWait::lockWait(std::uint32_t limitTicks) noexcept
    : start_(tickCount60()), limit_(limitTicks), limitKnown_(true) {}

// Without a limit from the constructor, the configured time-out is looked up on the first call and
// kept, so a change of the setting during a wait does not move its end.
std::uint32_t lockWait::limitTicks() const noexcept {
  if (!limitKnown_) {
    limit_ = static_cast<std::uint32_t>(lockTimeoutSeconds()) * ticksPerSecond;
    limitKnown_ = true;
  }
  return limit_;
}

std::uint32_t lockWait::elapsed() const noexcept { return ticksSince(start_); }

// Sleeps before the next lock attempt; false means give up, on time-out or user break alike. With
// a limit of 50 ticks and 40 spent it waits 10, not 20, and the next call returns false. A limit
// of 0 gives up at once.
bool retryPause(lockWait& wait) noexcept {
  const std::uint32_t spent = wait.elapsed();
  if (spent >= wait.limitTicks()) return false;
  waitTicks(std::min(retryTicks, wait.limitTicks() - spent));
  // The break test runs after every wait (interval 0).
  if (pollUserBreak(false, 0, 0)) return false;
  return true;
}

// ---------------------------------------------------------------------------------
// Search path and the driver's folder

bool readPathVariable(std::string& out) {
  // A variable that is not set and one that is empty are the same to callers: out is empty and the
  // result is false.
  const char* value = std::getenv("VELUN");
  out.assign(value ? value : "");
  return !out.empty();
}

bool driverFolder(shortstr& out) noexcept {
  try {
    std::string folder;
    if (!moduleFolder(folder)) {
      out.assignBuffer("", 0, csAnsi);
      return false;
    }
    // A folder too long for out also gives false, but then out holds the cut text instead of being
    // empty.
    return toShort(folder, out);
  } catch (...) {
    // The function is noexcept, so an exception from the string work must end here; out is left
    // empty.
    out.assignBuffer("", 0, csAnsi);
    return false;
  }
}

// The caller starts with counter 0 and passes it back unchanged until false comes. 0 stands for
// the driver's own folder, n from 1 for the nth entry that is not empty, and -1 for the end.
bool nextSearchFolder(int& counter, std::string& out) {
  out.clear();
  if (counter < 0) return false;
  if (counter == 0) {
    // Moved on before the folder is asked for: when moduleFolder fails, the same call goes
    // straight on to the first entry of the variable.
    counter = 1;
    std::string folder;
    if (moduleFolder(folder)) {
      if (folder.back() != '/') folder += '/';
      out = folder;
      return true;
    }
  }
  // Entry `counter` (from 1) of the variable.
  std::string variable;
  if (readPathVariable(variable)) {
    int index = 0;
    std::size_t start = 0;
    // "<=" lets an empty last entry be looked at as well; the loop ends because start becomes size
    // + 1 after the last entry.
    while (start <= variable.size()) {
      std::size_t end = variable.find(';', start);
      if (end == std::string::npos) end = variable.size();
      std::size_t first = start;
      while (first < end && variable[first] == ' ') ++first;
      start = end + 1;
      // Empty or blank entries are skipped before index goes up, so they use no number. With "a;
      // b;;c" the counters 1, 2 and 3 give "a/", "b/" and "c/".
      if (first == end || ++index != counter) continue;
      ++counter;
      out = variable.substr(first, end - first);
      if (out.back() != '/') out += '/';
      return true;
    }
  }
  counter = -1;  // used up
  return false;
}

// Returns a reference to one static value shared by all callers; describeFileError overwrites it
// with each error it puts into words.
errnum& lastFileError() noexcept {
  static errnum last = 0;
  return last;
}

// An error that has a text is replaced by errCurrentText: the message goes to currentErrorText()
// and the original code to lastFileError(), where it can still be read. An error without a text
// comes back unchanged and touches neither.
errnum describeFileError(errnum error, std::string_view name, bool opening, bool creating) {
  const int text = fileErrorText(error, opening, creating);
  if (text == 0) return error;
  shortstr pattern(shortstr::maxCapacity);
  loadResString(text, pattern);
  // The name takes the place of the "$"; a message longer than the current error
  // text can hold is cut there.
  std::string message(pattern.view());
  // One "$" is replaced, the first. A "$" inside the inserted name therefore stays as it is.
  if (const std::size_t dollar = message.find('$'); dollar != std::string::npos) {
    message.replace(dollar, 1, name);
  }
  const int n = static_cast<int>(std::min<std::size_t>(message.size(), shortstr::maxCapacity));
  currentErrorText().assignBuffer(message.data(), n, csAnsi);
  lastFileError() = error;
  return errCurrentText;
}

std::string expandDriverPath(std::string_view name) {
  std::string tail(name);
  // Done before the folder is put in front, so a "~" in the folder's own name is left alone.
  std::replace(tail.begin(), tail.end(), '~', '/');
  std::string folder;
  if (!moduleFolder(folder)) return tail;
  if (folder.back() != '/') folder += '/';
  return folder + tail;
}

bool expandDriverPath(shortstr& name) noexcept {
  try {
    // The full path is built as a separate string first, so name can be both the source and the
    // target. False also covers a result that was cut to fit.
    return toShort(expandDriverPath(name.view()), name);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------
// diskfile

diskfile::diskfile() noexcept = default;

diskfile::~diskfile() { close(); }

// Several system errors share one engine code. Those not listed depend on the direction: EIO, for
// example, becomes errDiskRead when read is true and errDiskWrite otherwise.
errnum diskfile::mapError(int code, bool read) noexcept {
  switch (code) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return errFileNotFound;
    case EMFILE:
    case ENFILE:
      return errTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return errAccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY:
      return errSharingViolation;
    default:
      return read ? errDiskRead : errDiskWrite;
  }
}

// Returns an errno value, not an errnum, because openOnPath must tell "not found" from other
// failures before the codes are merged by mapError. The descriptor stays in the local fd until the
// last step, so each failure after the open closes it there.
int diskfile::open(const char* path, fileOpening how) {
  if (fd_ >= 0) close();
  if (path == nullptr || *path == 0) return ENOENT;
  // forceShared overrides both other wishes: the file is opened for writing even when readOnly is
  // set, and it is not held alone. exclusive has no effect together with readOnly.
  const bool writable = how.forceShared || !how.readOnly;
  const bool alone = how.exclusive && !how.readOnly && !how.forceShared;
  // O_NONBLOCK only for the open itself: a FIFO must not hang the open.
  int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Folders, FIFOs and device nodes are refused here; terminals have their own way in through
  // openDevice.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  // The file is known to be a regular one by now, so the descriptor goes back to blocking mode for
  // the reads and writes that follow.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  const int err = velun::filelock::shareLock(fd, alone);
  if (err != 0) {
    ::close(fd);
    return err;
  }
  // The names are taken before fd_ is set: if memory runs out, both are empty and the object still
  // counts as closed.
  if (!setNames(path, path_, upperPath_)) {
    ::close(fd);
    return ENOMEM;
  }
  fd_ = fd;
  writable_ = writable;
  return 0;
}

errnum diskfile::openPath(const std::string& path, fileOpening how) {
  const int code = open(path.c_str(), how);
  return code == 0 ? errnum{0} : mapError(code, true);
}

errnum diskfile::openSearch(const char* name, const char* folder, bool readOnly,
                            bool exclusive, const char* ownFolder) {
  close();
  // readOnly_ keeps what the caller asked for, writable_ how the descriptor was really opened. A
  // read-only request under a forced shared open leaves them different, and write() goes by
  // readOnly_.
  readOnly_ = readOnly;
  bool forceShared = false;
  // This marker is no folder, just a request: the shared setting of the current run is looked up,
  // then the name is used as given.
  if (folder == sharedOpenFolder) {
    const runGlobals* g = runGlobals::current();
    forceShared = g != nullptr && g->sharedOpen != 0;
    folder = nullptr;
  }
  if (folder == searchPathFolder) return openOnPath(name, readOnly, exclusive, ownFolder);
  deleteOnClose_ = false;
  try {
    return openPath(joinPath(name ? name : "", folder),
                    {.readOnly = readOnly, .exclusive = exclusive, .forceShared = forceShared});
  } catch (const std::bad_alloc&) {
    return errOutOfMemory;
  }
}

errnum diskfile::openOnPath(const char* name, bool readOnly, bool exclusive,
                            const char* ownFolder) {
  close();
  readOnly_ = readOnly;
  deleteOnClose_ = false;
  if (name == nullptr || *name == 0) return errFileNotFound;
  try {
    const std::string bare(name);
    const bool hasFolder = hasDirectory(bare);
    // Each candidate in order. The search ends where the file opens, or where it is
    // there and cannot be opened; a folder that cannot be searched (no permission, a
    // ring of links, a name too long) is passed over like one without the file.
    auto attempt = [&](const std::string& path, int& code) {
      // code is left with the result of the latest attempt, which is what the caller gets when no
      // candidate stops the search.
      code = open(path.c_str(), {.readOnly = readOnly, .exclusive = exclusive});
      return code == 0 || (!isNotFound(code) && isThere(path));
    };
    int code = 0;
    // Order of the search: for "x" with own folder "/o" and the variable "/a;/b" it is "/o/x",
    // "x", "/a/x", "/b/x". A name that already has a "/" is tried once, just as given.
    if (!hasFolder && ownFolder != nullptr && *ownFolder != 0 && !isMarker(ownFolder)) {
      std::string dir(ownFolder);
      if (dir.back() != '/') dir += '/';
      if (attempt(dir + bare, code)) return mapError(code, true);
    }
    if (attempt(bare, code)) return mapError(code, true);
    std::string variable;
    // code still holds the error of the attempt on the bare name, so that error is reported when
    // there is no variable to search.
    if (hasFolder || !readPathVariable(variable)) return mapError(code, true);
    std::size_t start = 0;
    while (start <= variable.size()) {
      std::size_t end = variable.find(';', start);
      if (end == std::string::npos) end = variable.size();
      std::string dir = variable.substr(start, end - start);
      start = end + 1;
      if (dir.empty()) continue;
      if (dir.back() != '/') dir += '/';
      if (attempt(dir + bare, code)) return mapError(code, true);
    }
    return mapError(code, true);
  } catch (const std::bad_alloc&) {
    close();
    return errOutOfMemory;
  }
}

// Works in two stages: the file is made or emptied through a write-only descriptor, which is
// closed again, and then opened the normal way through openSearch, which sets the names, the mode
// and the share lock.
errnum diskfile::create(const char* name, const char* folder, bool exclusive) {
  close();
  readOnly_ = false;
  deleteOnClose_ = false;
  std::string path;
  if (const errnum e = namedPath(name, folder, path); e != 0) return e;
  // A symbolic link under the new name is refused, never followed: in a shared folder
  // someone else may have planted it to have a file of ours made or emptied.
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int err = errno;
    // With O_NOFOLLOW a link as the last part fails with ELOOP, and so does a ring of links
    // further up. isLink tells them apart, so a refused link is reported as access denied and not
    // as a disk error.
    return mapError(err == ELOOP && isLink(path) ? EACCES : err, false);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return mapError(err, false);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return mapError(S_ISDIR(st.st_mode) ? EISDIR : EACCES, false);
  }
  // Cut an existing file only when nobody has it open.
  int err = velun::filelock::shareLock(fd, true);
  // The open above leaves O_TRUNC out on purpose: it would empty the file before the lock shows
  // whether someone else is using it.
  if (err == 0 && ::ftruncate(fd, 0) != 0) err = errno;
  ::close(fd);
  if (err != 0) return mapError(err, false);
  const errnum e = openSearch(name, folder, false, exclusive);
  if (e != 0) return e;
  // The file opened must be the one made: a link put in its place meanwhile is refused.
  struct stat opened;
  // Device and inode number together identify a file, whatever path led to it. st was taken from
  // the first descriptor, opened from the second.
  if (::fstat(fd_, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    close();
    return errAccessDenied;
  }
  return 0;
}

// May be called on a closed object; the openings rely on that. The order matters: the mapping goes
// first, and the device settings are put back while the descriptor is still open.
void diskfile::close() noexcept {
  buffer_.free();
  unmap();
  // Reset after unmap(), not before: munmap needs the reserve as the length of the mapping.
  mapReserve_ = 0;
  mapFailed_ = false;
  if (fd_ < 0) return;
  if (device_) releaseDevice();
  ::close(fd_);  // releases the share lock and every range lock of this open
  fd_ = -1;
  device_ = false;
  locks_.forget();
  // Must come before path_ is cleared, as the file is removed by its name. This is how the files
  // of createTemp disappear.
  if (deleteOnClose_ && !path_.empty()) ::unlink(path_.c_str());
  deleteOnClose_ = false;
  writable_ = false;
  path_.clear();
  upperPath_.clear();
}

// Makes this object a second handle on the same open file. The mapping reserve is not taken over,
// and a closed source passes on just its read-only flag and device name.
errnum diskfile::assign(const diskfile& other) {
  if (&other == this) return 0;
  close();
  readOnly_ = other.readOnly_;
  hasDeviceName_ = other.hasDeviceName_;
  deviceName_ = other.deviceName_;
  if (other.fd_ < 0) return 0;
  try {
    path_ = other.path_;
    upperPath_ = other.upperPath_;
  } catch (const std::bad_alloc&) {
    path_.clear();
    upperPath_.clear();
    return errOutOfMemory;
  }
  // A duplicated descriptor shares the file position with its source: a seek or read through one
  // object moves the other as well.
  const int fd = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    path_.clear();
    upperPath_.clear();
    return mapError(errno, true);
  }
  fd_ = fd;
  writable_ = other.writable_;
  deleteOnClose_ = other.deleteOnClose_;
  // The settings of a device are put back by the object that opened it.
  device_ = other.device_;
  return 0;
}

errnum diskfile::openDevice(const char* path) {
  close();
  readOnly_ = false;
  deleteOnClose_ = false;
  if (path == nullptr || *path == 0) return errFileNotFound;
  // O_NONBLOCK stays on: every transfer waits with poll, bounded by the time-out.
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    // EBUSY is what a terminal under exclusive use by another process reports, which here amounts
    // to a sharing violation.
    return err == EBUSY ? errSharingViolation : mapError(err, true);
  }
  // fd_ is not set yet, so close() would not release this descriptor; each failure from here on
  // must go through this.
  auto fail = [fd](errnum e) {
    ::close(fd);
    return e;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errDiskRead);
  // Both tests are needed to keep to terminals: other character devices, such as /dev/null, pass
  // the first but not isatty.
  if (!S_ISCHR(st.st_mode) || ::isatty(fd) != 1) return fail(errAccessDenied);
  // Allocated before any setting changes, so running out of memory leaves the line as it was.
  std::unique_ptr<termios> saved;
  try {
    saved = std::make_unique<termios>();
  } catch (const std::bad_alloc&) {
    return fail(errOutOfMemory);
  }
  if (::tcgetattr(fd, saved.get()) != 0) return fail(errDiskRead);
  termios raw = *saved;
  ::cfmakeraw(&raw);
  // CLOCAL ignores the modem control lines, so a missing carrier does not block or end the
  // transfer; CREAD turns the receiver on.
  raw.c_cflag |= CLOCAL | CREAD;
  // With both at 0 a read returns at once with whatever has arrived. The waiting is done by poll
  // in waitForDevice.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return fail(errDiskRead);
  // Makes further opens of the terminal fail while this one is in use. A failure from here on must
  // also put the saved settings back, since the line is already raw.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::tcsetattr(fd, TCSANOW, saved.get());
    return fail(errDiskRead);
  }
  if (!setNames(path, path_, upperPath_)) {
    ::ioctl(fd, TIOCNXCL);
    ::tcsetattr(fd, TCSANOW, saved.get());
    return fail(errOutOfMemory);
  }
  const std::string_view name(path);
  const int n = static_cast<int>(std::min<std::size_t>(name.size(), shortstr::maxCapacity));
  setDeviceName(shortstr(shortstr::maxCapacity, name.data(), n, csAnsi));
  fd_ = fd;
  writable_ = true;
  device_ = true;
  // Holding the saved settings marks this object as the one that restores them in releaseDevice; a
  // copy made by assign has none.
  savedTermios_ = std::move(saved);
  return 0;
}

void diskfile::releaseDevice() noexcept {
  if (savedTermios_) {
    ::ioctl(fd_, TIOCNXCL);
    ::tcsetattr(fd_, TCSANOW, savedTermios_.get());
    savedTermios_.reset();
  }
}

// Success with got at 0 means that nothing came within the time-out, or that the line hung up.
// readSome hands that on as a short read, readDevice turns it into errPortRead.
errnum diskfile::readDeviceOnce(unsigned char* buffer, std::int32_t count, std::int32_t& got) {
  got = 0;
  if (!waitForDevice(fd_, POLLIN, deviceDeadline())) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(count));
    if (n >= 0) {
      got = static_cast<std::int32_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN ? errnum{0} : errPortRead;
  }
}

// Collects until count bytes are there. The time-out starts anew for each piece, so it limits the
// silence between arrivals and not the whole transfer. 1200 bytes take at least three reads: 512,
// 512 and 176.
errnum diskfile::readDevice(unsigned char* buffer, std::int32_t count) {
  std::int32_t got = 0;
  while (got < count) {
    // The break is tested between pieces, not before the first byte; bytes already read stay in
    // the buffer when the transfer stops here.
    if (got > 0 && pollUserBreak(false, 0, 0)) return stUserBreak;
    std::int32_t n = 0;
    const errnum e = readDeviceOnce(buffer + got, std::min(count - got, devicePiece), n);
    if (e != 0) return e;
    if (n == 0) return errPortRead;  // nothing within the time-out, or the line hung up
    got += n;
  }
  return 0;
}

// Waits until the output queue of the terminal is empty, looking once a tick. A device that cannot
// report its queue counts as empty.
errnum diskfile::drainDevice() {
  const deviceClock::time_point deadline = deviceDeadline();
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return 0;
    if (deviceClock::now() >= deadline) return errPortWrite;
    waitTicks(1);
  }
}

errnum diskfile::writeDevice(const unsigned char* buffer, std::int32_t count) {
  // Lets the output of an earlier call leave first. Success of writeDevice itself means that the
  // system has accepted the bytes, not that they have been sent.
  if (const errnum e = drainDevice(); e != 0) return e;
  std::int32_t done = 0;
  while (done < count) {
    if (done > 0 && pollUserBreak(false, 0, 0)) return stUserBreak;
    const std::int32_t piece = std::min(count - done, devicePiece);
    // Set once per piece and outside the inner loop, so repeated attempts for the same piece
    // cannot extend the wait.
    const deviceClock::time_point deadline = deviceDeadline();
    std::int32_t sent = 0;
    while (sent == 0) {
      if (!waitForDevice(fd_, POLLOUT, deadline)) return errPortWrite;
      const ssize_t n = ::write(fd_, buffer + done, static_cast<std::size_t>(piece));
      // The device may take part of a piece; done moves on by what was taken and the next piece
      // starts there.
      if (n > 0) {
        sent = static_cast<std::int32_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        // Reached when write took nothing or was interrupted even though poll reported the device
        // ready: try again, until the deadline.
        return errPortWrite;
      } else if (deviceClock::now() >= deadline) {
        return errPortWrite;
      }
    }
    done += sent;
  }
  return 0;
}

errnum diskfile::createTemp() {
  close();
  readOnly_ = false;
  std::string folder;
  const char* tmp = std::getenv("TMPDIR");
  folder = (tmp != nullptr && *tmp != 0) ? tmp : "/tmp";
  int lastErr = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass falls back to the current folder. If TMPDIR already was ".", trying it again
    // would be pointless, and the first error is reported.
    if (pass == 1) {
      if (folder == ".") break;
      folder = ".";
    }
    std::string name = folder;
    if (name.back() != '/') name += '/';
    name += "VLXXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a changeable buffer that ends in 0,
    // not the string itself.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back(0);
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!setNames(tmpl.data(), path_, upperPath_)) {
      ::unlink(tmpl.data());
      ::close(fd);
      return errOutOfMemory;
    }
    fd_ = fd;
    writable_ = true;
    // The file keeps its name while it is open; close() removes it.
    deleteOnClose_ = true;
    return 0;
  }
  return mapError(lastErr, false);
}

// ---- reading and writing ----

errnum diskfile::read(void* buffer, std::int64_t offset, std::int32_t count) {
  // A device must not go through readSome, which is content with the first bytes to arrive; read()
  // promises the full count or an error.
  if (device_ && fd_ >= 0 && count > 0) {
    return readDevice(static_cast<unsigned char*>(buffer), count);
  }
  std::int32_t got = 0;
  const errnum e = readSome(buffer, offset, count, got);
  if (e != 0) return e;
  return count > 0 && got < count ? errReadBeyondEnd : errnum{0};
}

// Reading past the end is no error here: got tells how many bytes came. read() is the strict form,
// giving errReadBeyondEnd for the same case.
errnum diskfile::readSome(void* buffer, std::int64_t offset, std::int32_t count,
                          std::int32_t& got) {
  got = 0;
  if (fd_ < 0) return errFileClosed;
  if (count <= 0) return 0;
  if (device_) return readDeviceOnce(static_cast<unsigned char*>(buffer), count, got);
  // A negative offset means "from the current position". A device has returned above, as it has no
  // position.
  if (offset >= 0) {
    const errnum e = seek(offset);
    if (e != 0) return e;
  }
  auto* p = static_cast<unsigned char*>(buffer);
  while (got < count) {
    const ssize_t n = ::read(fd_, p + got, static_cast<std::size_t>(count - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return mapError(errno, true);
    }
    if (n == 0) break;
    got += static_cast<std::int32_t>(n);
  }
  return 0;
}

errnum diskfile::write(const void* buffer, std::int64_t offset, std::int32_t count) {
  if (fd_ < 0) return errFileClosed;
  // Writing to a file opened as read-only does nothing and reports success, so callers cannot
  // learn from the result that nothing was stored.
  if (count < 1 || readOnly_) return 0;
  if (device_) return writeDevice(static_cast<const unsigned char*>(buffer), count);
  if (offset >= 0) {
    const errnum e = seek(offset);
    if (e != 0) return e;
  }
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return mapError(errno, false);
    }
    // Without this a write that accepts nothing would keep the loop going for ever.
    if (n == 0) return errWriteBeyondEnd;
    done += static_cast<std::int32_t>(n);
  }
  return 0;
}

errnum diskfile::seek(std::int64_t offset) {
  if (fd_ < 0) return errFileClosed;
  if (device_) return 0;
  if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errDiskRead;
  return 0;
}

// 0 also stands for a closed file, a device and a failed lseek, so it does not prove that the
// position is the start.
std::int64_t diskfile::tell() const noexcept {
  if (fd_ < 0 || device_) return 0;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<std::int64_t>(pos);
}

std::int64_t diskfile::size() const noexcept {
  if (fd_ < 0) return 0;
  // For a device the size is the number of bytes received and waiting to be read.
  if (device_) {
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

errnum diskfile::truncate(std::int64_t length) {
  if (fd_ < 0) return errFileClosed;
  // Comes before the test for write access: a negative length or a device is quietly accepted even
  // on a read-only object.
  if (length < 0 || device_) return 0;
  if (readOnly_ || !writable_) return errAccessDenied;
  // The bytes cut off must not be read from the mapping any more.
  mapValid_ = std::min(mapValid_, length);
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return mapError(errno, false);
  // ftruncate does not move the file position, so it is set to the new end; the next write without
  // an offset continues there.
  if (::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) return mapError(errno, false);
  return 0;
}

errnum diskfile::clear() {
  if (fd_ < 0) return errFileClosed;
  if (device_) {
    ::tcflush(fd_, TCIOFLUSH);
    buffer_.free();
    return 0;
  }
  return truncate(0);
}

errnum diskfile::flush() {
  if (fd_ < 0) return errFileClosed;
  if (!writable_ || device_) return 0;
  // EINVAL comes from files that do not support syncing and EROFS from read-only file systems;
  // neither means that data was lost.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return mapError(errno, false);
  return 0;
}

// ---- byte-range locks ----

bool diskfile::lock(std::int64_t offset, std::int64_t count) noexcept {
  // False covers a range held by someone else as well as locking that does not work at all;
  // lockWaiting tells these apart.
  if (fd_ < 0) return false;
  return locks_.lock(fd_, writable_, offset, count) == RangeResult::granted;
}

bool diskfile::unlock(std::int64_t offset, std::int64_t count) noexcept {
  if (fd_ < 0) return false;
  return locks_.unlock(fd_, offset, count) == RangeResult::granted;
}

errnum diskfile::lockWaiting(std::int64_t offset, std::int64_t count) noexcept {
  if (fd_ < 0) return errFileClosed;
  // The first attempt comes before lockWait exists, so a free range costs no clock reading and no
  // look at the time-out setting.
  RangeResult r = locks_.lock(fd_, writable_, offset, count);
  if (r == RangeResult::granted) return 0;
  lockWait wait;
  // A range held elsewhere is the one result that waiting can change; any other leaves the loop
  // and is sorted out below.
  while (r == RangeResult::heldElsewhere) {
    // A user break ends the wait with the same code as a time-out.
    if (!retryPause(wait)) return errSemaphoreWait;
    r = locks_.lock(fd_, writable_, offset, count);
  }
  switch (r) {
    case RangeResult::granted:
      return 0;
    case RangeResult::heldHere:
      return errSemaphoreWait;  // waiting for ourselves would never end
    default:
      return errNoShareSupport;
  }
}

errnum diskfile::probeLock() noexcept {
  if (fd_ < 0) return errFileClosed;
  // Tests whether range locks work on this file, not whether byte 0 is free: "held" in either form
  // proves that they do. A lock granted by the test is given back at once.
  switch (locks_.lock(fd_, writable_, 0, 1)) {
    case RangeResult::granted:
      locks_.unlock(fd_, 0, 1);
      return 0;
    case RangeResult::heldElsewhere:
    case RangeResult::heldHere:
      return 0;
    default:
      return errNoShareSupport;
  }
}

bool diskfile::lockedElsewhere(std::int64_t offset, std::int64_t count) noexcept {
  if (fd_ < 0) return false;
  return locks_.lockedElsewhere(fd_, offset, count);
}

bool diskfile::writeLockedElsewhere(std::int64_t offset, std::int64_t count) noexcept {
  if (fd_ < 0) return false;
  return locks_.writeLockedElsewhere(fd_, offset, count);
}

// ---- names ----

errnum diskfile::remove(const char* name, const char* folder) {
  std::string path;
  if (const errnum e = namedPath(name, folder, path); e != 0) return e;
  // unlink removes a symbolic link itself and leaves its target alone.
  if (::unlink(path.c_str()) == 0) return 0;
  return isNotFound(errno) ? errFileNotFound : errCannotDelete;
}

bool diskfile::find(const char* path) noexcept {
  if (path == nullptr || *path == 0) return false;
  struct stat st;
  // lstat does not follow links, so a link counts as found even if its target is missing: the name
  // is taken.
  return ::lstat(path, &st) == 0;
}

bool diskfile::getName(shortstr& out, bool full) const noexcept {
  // A closed file gives an empty name and still true; false is kept for a name that was cut.
  if (fd_ < 0) {
    out.assignBuffer("", 0, csAnsi);
    return true;
  }
  if (device_ && getDeviceName(out)) return true;
  return toShort(full ? std::string_view(path_) : lastPart(path_), out);
}

// Compares by text, ignoring the case of ASCII letters. Links are not resolved, so a second name
// for the same file does not match.
bool diskfile::isSameFile(const char* name, const char* folder) const {
  if (fd_ < 0 || name == nullptr) return false;
  const std::string given(name);
  const bool withFolder = (folder != nullptr && !isMarker(folder)) || hasDirectory(given);
  if (withFolder) return upperAscii(absolutePath(joinPath(given, folder))) == upperPath_;
  // Without a folder the last parts are compared: for "/DATA/A.TXT" that is 11 - 5 = 6 as the
  // start, giving "A.TXT", which "a.txt" matches.
  return upperAscii(given) == std::string_view(upperPath_).substr(
                                  upperPath_.size() - lastPart(upperPath_).size());
}

std::string diskfile::joinPath(std::string_view name, const char* folder) {
  if (folder == nullptr || isMarker(folder)) return std::string(name);
  // No "/" is added, so the folder must bring its own: "/x/" and "a" give "/x/a", but "/x" and "a"
  // give "/xa".
  std::string out(folder);
  out.append(name);
  return out;
}

bool diskfile::joinPath(shortstr& name, const char* folder) noexcept {
  if (folder == nullptr || isMarker(folder)) return true;
  try {
    return toShort(joinPath(name.view(), folder), name);
  } catch (...) {
    return false;
  }
}

bool diskfile::hasDirectory(std::string_view path) noexcept {
  return path.find('/') != std::string_view::npos;
}

// An empty name switches the device name off; the old text stays in deviceName_ but getDeviceName
// no longer hands it out.
void diskfile::setDeviceName(const shortstr& name) noexcept {
  hasDeviceName_ = !name.empty();
  if (hasDeviceName_) deviceName_ = name;
}

bool diskfile::getDeviceName(shortstr& out) const noexcept {
  if (!hasDeviceName_) return false;
  out.assign(deviceName_);
  return true;
}

void diskfile::reserveMapping(std::int64_t reserve) noexcept {
  // The first reserve holds until close(). It must not change while a mapping exists, because
  // unmap() uses it as the length. The mapping itself is made later, by the first read that needs
  // it.
  if (fd_ < 0 || device_ || reserve <= 0 || mapReserve_ > 0) return;
  mapReserve_ = reserve;
}

void diskfile::unmap() noexcept {
  if (map_ != nullptr) ::munmap(const_cast<std::uint8_t*>(map_), static_cast<std::size_t>(mapReserve_));
  map_ = nullptr;
  mapValid_ = 0;
}

// Tells whether the range can be copied from the mapping. mapValid_ is the limit because touching
// mapped pages past the end of the file raises SIGBUS. With a reserve of 1000000 and a file of
// 8192 bytes, a range ending at 8100 is covered, one ending at 8292 is not until the file has
// grown.
bool diskfile::mappedCovers(std::int64_t offset, std::int64_t count) noexcept {
  const std::int64_t end = offset + count;
  if (map_ != nullptr && end <= mapValid_) return true;
  if (mapFailed_ || end > mapReserve_) return false;
  if (map_ == nullptr) {
    // Maps the whole reserve, even past the present end of the file, so a growing file can be
    // followed without mapping again.
    void* m = ::mmap(nullptr, static_cast<std::size_t>(mapReserve_), PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
      // Remembered until close(), so later reads go straight to pread instead of trying the
      // mapping again.
      mapFailed_ = true;
      return false;
    }
    map_ = static_cast<const std::uint8_t*>(m);
  }
  // The range lies past the known size, but the file may have grown since, so its real size is
  // asked for before giving up.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  mapValid_ = std::min<std::int64_t>(st.st_size, mapReserve_);
  return end <= mapValid_;
}

errnum diskfile::readScatter(std::uint8_t* const* buffers, int pieces, std::int32_t each,
                             std::int64_t offset) noexcept {
  if (fd_ < 0) return errFileClosed;
  if (pieces <= 0 || each <= 0) return 0;
  if (pieces > maxScatter) return errDiskRead;
  // A device has no offsets to gather from, and one piece gains nothing from a list.
  if (device_ || pieces == 1) {
    for (int i = 0; i < pieces; ++i) {
      const errnum e = readAt(buffers[i], offset + std::int64_t{each} * i, each);
      if (e != 0) return e;
    }
    return 0;
  }
  if (offset < 0) return errDiskRead;
  // The piece list on the stack for the usual few pieces, else from the heap (a
  // scan's read of up to maxScatter blocks; without memory, the pieces one by one).
  constexpr int onStack = 64;
  iovec few[onStack];
  std::unique_ptr<iovec[]> many;
  iovec* pieceList = few;
  if (pieces > onStack) {
    // The nothrow form is needed because the method is noexcept: a throwing new would end the
    // program instead of reaching the fallback.
    many.reset(new (std::nothrow) iovec[static_cast<std::size_t>(pieces)]);
    if (!many) {
      for (int i = 0; i < pieces; ++i) {
        const errnum e = readAt(buffers[i], offset + std::int64_t{each} * i, each);
        if (e != 0) return e;
      }
      return 0;
    }
    pieceList = many.get();
  }
  for (int i = 0; i < pieces; ++i) {
    pieceList[i].iov_base = buffers[i];
    pieceList[i].iov_len = static_cast<std::size_t>(each);
  }
  // Multiplied in 64 bits, as pieces times each may not fit in an int.
  const std::int64_t total = std::int64_t{each} * pieces;
  ssize_t n = 0;
  do {
    n = ::preadv(fd_, pieceList, pieces, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return mapError(errno, true);
  if (n == total) return 0;
  // A short read: the rest piece by piece, from where it stopped.
  const auto got = static_cast<std::int64_t>(n);
  // With pieces of 4096 bytes and 10000 read, i starts at 10000 / 4096 = 2. That piece starts at
  // 8192, so skip is 1808 and the remaining 2288 bytes are read from offset + 10000. Later pieces
  // have skip 0.
  for (int i = static_cast<int>(got / each); i < pieces; ++i) {
    const std::int64_t pieceStart = std::int64_t{each} * i;
    const std::int32_t skip = got > pieceStart ? static_cast<std::int32_t>(got - pieceStart) : 0;
    const errnum e = readAt(buffers[i] + skip, offset + pieceStart + skip, each - skip);
    if (e != 0) return e;
  }
  return 0;
}

// Reads at an offset without moving the file position, so it can be mixed with read() and write()
// calls that continue from there. For a device the offset is ignored.
errnum diskfile::readAtOther(void* buffer, std::int64_t offset, std::int32_t count) noexcept {
  if (fd_ < 0) return errFileClosed;
  if (count <= 0) return 0;
  if (device_) return readDevice(static_cast<unsigned char*>(buffer), count);
  if (offset < 0) return errDiskRead;
  // Ranges the mapping does not cover fall through to pread, so a failed or missing mapping costs
  // speed but not the result.
  if (mapReserve_ > 0 && mappedCovers(offset, count)) {
    std::memcpy(buffer, map_ + offset, static_cast<std::size_t>(count));
    return 0;
  }
  auto* p = static_cast<unsigned char*>(buffer);
  std::int32_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, p + got, static_cast<std::size_t>(count - got),
                              static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return mapError(errno, true);
    }
    // The full count is promised, so the end of the file is an error here, as in read(); the bytes
    // before it are already in the buffer.
    if (n == 0) return errReadBeyondEnd;
    got += static_cast<std::int32_t>(n);
  }
  return 0;
}
