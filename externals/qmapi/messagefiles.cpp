/*
 * Formats a received message as text, writes it to files, copies enclosures and checks file names
 * where no dialog is shown. The writers share one loop that carries on after short writes, and
 * they report a failing close as a failure, since some write errors show up only there. The
 * choosers only test the path; the file is opened later, by the writers, which can still fail.
 */
#include "externals/qmapi/messagefiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <memory>
#include <new>

namespace velun::qmapi {

namespace {

// Positions of the numbers in a received date.
constexpr std::size_t kYearAt = 0, kMonthAt = 5, kDayAt = 8, kHourAt = 11, kMinuteAt = 14;
// Copy pieces of an enclosure, through a buffer one byte larger.
constexpr std::size_t kCopyPiece = 32767;
constexpr std::size_t kCopyBuffer = 32768;
constexpr std::size_t kSeparatorLength = 60;

// Reads at most four digits and stops at the first other character, so the result fits 16 bits. In
// "2024/05/17 09:30" position 0 gives 2024, and position 5 gives 5 because the slash ends it.
std::int16_t numberAt(std::string_view text, std::size_t at) {
  int value = 0;
  for (std::size_t i = at; i < text.size() && i < at + 4 && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<std::int16_t>(value);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take only part of the bytes; `done` marks where the next one goes on.
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& bytes, int openFlags) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), openFlags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes);
  // close comes first in the condition so that it also runs after a failed write.
  return ::close(fd) == 0 && ok;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ReceivedDate parseReceivedDate(std::string_view text) {
  ReceivedDate d;
  d.year = numberAt(text, kYearAt);
  d.month = numberAt(text, kMonthAt);
  d.day = numberAt(text, kDayAt);
  d.hour = numberAt(text, kHourAt);
  d.minute = numberAt(text, kMinuteAt);
  return d;
}

// A missing originator, recipient or text leaves its label with nothing after it.
std::string messageFileEntry(const MapiMessage& message) {
  std::string entry = "\n\n" + std::string(kSeparatorLength, '=') + "\n\n";
  entry += "From: ";
  entry += message.lpOriginator != nullptr ? orEmpty(message.lpOriginator->lpszName) : "";
  entry += "\nDate: ";
  entry += orEmpty(message.lpszDateReceived);
  entry += "\nSubject: ";
  entry += orEmpty(message.lpszSubject);
  entry += "\nTo: ";
  entry += message.nRecipCount > 0 && message.lpRecips != nullptr ? orEmpty(message.lpRecips[0].lpszName) : "";
  entry += "\n\n";
  entry += orEmpty(message.lpszNoteText);
  return entry;
}

bool writeMessageFile(const std::string& path, const MapiMessage& message) {
  // Without O_CREAT a file that does not exist is an error and is not made.
  return writeFile(path, messageFileEntry(message), O_APPEND);
}

bool writeNoteFile(const std::string& path, const MapiMessage& message) {
  return writeFile(path, orEmpty(message.lpszNoteText), O_CREAT | O_TRUNC);
}

MsmailCode copyEnclosureFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return kEnclosureFailed;
  struct stat info {};
  // The lock is not waited for: if another holder has it, the copy fails at once. This and the
  // buffer come before the target is opened, so such a failure does not truncate an existing
  // target. Closing `in` drops the lock.
  if (::fstat(in, &info) != 0 || ::flock(in, LOCK_EX | LOCK_NB) != 0) {
    ::close(in);
    return kEnclosureFailed;
  }
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBuffer]);
  if (!buffer) {
    ::close(in);
    return kNoMemory;
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return kEnclosureFailed;
  }
  MsmailCode code = kOk;
  for (;;) {
    const ssize_t r = ::read(in, buffer.get(), kCopyPiece);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      code = kEnclosureFailed;
      break;
    }
    if (r == 0) break;
    if (!writeAll(out, std::string(buffer.get(), static_cast<std::size_t>(r)))) {
      code = kEnclosureFailed;
      break;
    }
  }
  // `info` was taken before the first read, so it holds the access time from before the copy. The
  // times are set after the last write, which would change them again; a failure to set them does
  // not fail the copy.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (code == kOk) ::futimens(out, times);
  // A failing close counts only when no earlier error is to be reported.
  if (::close(out) != 0 && code == kOk) code = kEnclosureFailed;
  ::close(in);
  return code;
}

std::optional<std::string> PresetFileChooser::chooseAppendFile(const std::string& initialName) {
  struct stat info {};
  if (initialName.empty() || ::stat(initialName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return initialName;
}

std::optional<std::string> PresetFileChooser::chooseSaveFile(const std::string& initialName) {
  if (initialName.empty() || isFolder(initialName)) return std::nullopt;
  const std::size_t slash = initialName.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x"; without the middle case the
  // root would become an empty path.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : initialName.substr(0, slash);
  if (!isFolder(folder)) return std::nullopt;  // the path must exist
  return initialName;
}

}  // namespace velun::qmapi
