// Replacing a file whole; see replacement.h.
#include "platform/settings/replacement.h"

#include <cerrno>
#include <cstdint>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velun::settings {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor now; false (errno set) when closing reports an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of every replacement file's name for `target`, folder included.
std::string replacementStem(const std::string& target) {
  return folderOf(target) + "/." + baseOf(target) + ".";
}

constexpr std::string_view kReplacementEnd = ".tmp";

// Whether `name` (a file name in the target's folder) is "." + base + "." + digits + ".tmp".
bool isReplacementName(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + 2 + kReplacementEnd.size()) return false;
  if (name[0] != '.' || name.substr(1, base.size()) != base || name[1 + base.size()] != '.') return false;
  if (!name.ends_with(kReplacementEnd)) return false;
  const std::string_view number =
      name.substr(base.size() + 2, name.size() - base.size() - 2 - kReplacementEnd.size());
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Gives the new file the owner, group and mode of the old one (ownership first: a
// change of owner clears the set-id bits).
bool keepOwnerAndMode(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root gives files away: keep at least the group (ignored when the writer
      // is no member of it).
      if (now.st_gid != old.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool replacementTarget(const std::string& path, std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return false;
    target = buf;
    return true;
  }
  target = path;
  return true;
}

Status readWholeFile(const std::string& path, std::string& content, bool& exists, std::size_t limit) {
  content.clear();
  exists = false;
  if (path.empty()) return Status::ok;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::ok;
    return Status::ioError;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Status::ioError;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return Status::ioError;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Status::tooLarge;
  exists = true;
  // The file may grow while we read it: read to its end, but never past the limit.
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::ioError;
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > limit) return Status::tooLarge;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return Status::ok;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  if (path_.empty()) return;
  const int saved = errno;
  ::unlink(path_.c_str());
  errno = saved;
  path_.clear();
}

Status Replacement::write(const std::string& target, std::string_view content, unsigned newFileMode) {
  discard();
  target_ = target;
  struct stat old {};
  const bool hadFile = ::stat(target.c_str(), &old) == 0;
  const std::string stem = replacementStem(target);
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<unsigned>(::getpid()));
  int rawFd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
    temp = stem + std::to_string(gen() % 1000000000u) + std::string(kReplacementEnd);
    rawFd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   hadFile ? 0600 : (newFileMode & 07777));
    if (rawFd < 0 && errno != EEXIST) return Status::ioError;
  }
  if (rawFd < 0) return Status::ioError;
  path_ = temp;
  Fd fd(rawFd);
  bool good = writeAll(fd.get(), content);
  if (good && hadFile) good = keepOwnerAndMode(fd.get(), old);
  if (good) good = ::fsync(fd.get()) == 0;
  if (!fd.close()) good = false;
  if (!good) {
    discard();
    return Status::ioError;
  }
  return Status::ok;
}

Status Replacement::publish() {
  if (path_.empty()) {
    errno = ENOENT;
    return Status::ioError;
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) return Status::ioError;
  path_.clear();
  // Make the rename itself durable; a failure here loses nothing that was asked.
  Fd dir(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return Status::ok;
}

std::string Replacement::release() {
  std::string path = std::move(path_);
  path_.clear();
  return path;
}

void removeLeftovers(const std::string& target) {
  const int saved = errno;
  const std::string folder = folderOf(target);
  const std::string base = baseOf(target);
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (isReplacementName(e->d_name, base)) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }
  errno = saved;
}

}  // namespace velun::settings
