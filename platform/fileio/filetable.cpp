/*
 * Keeps up to 255 open files in an array of slots indexed by file number, where a negative
 * descriptor marks a free slot. open resolves the name, looks for the same file among the open
 * slots, opens and locks it, and fills the slot last; the other operations reach the file through
 * that slot. Record access is turned into byte positions and handed to getBytes and putBytes,
 * which leave the descriptor's own offset alone. Text input runs through a buffer that eof refills
 * and lineInput consumes, and print passes its line to write.
 */
#include "platform/fileio/filetable.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/fileio/names.h"

namespace velun::fileio {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

[[noreturn]] void fail(int number, const std::string& what) { throw FileError(number, what); }

int numberForErrno(int e, const std::filesystem::path& path) {
  switch (e) {
    case ENOENT: {
      // ENOENT alone does not say which part is missing, so the parent folder is checked: with no
      // folder "nofolder", "nofolder/x.txt" gives 76 and not 53. An empty parent means the current
      // folder.
      std::filesystem::path parent = path.parent_path();
      struct stat st;
      if (parent.empty() || (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return err::kFileNotFound;
      return err::kPathNotFound;
    }
    case ENOTDIR:
    case ELOOP:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return err::kPathFileAccess;
    case ETXTBSY:
    case EWOULDBLOCK:
      return err::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::kDiskFull;
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case ENAMETOOLONG:
      return err::kBadFileName;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    default:
      return err::kDeviceIo;
  }
}

bool isRandom(OpenMode m) { return m == OpenMode::Random || m == OpenMode::RandomShared; }
bool isSeqOut(OpenMode m) { return m == OpenMode::Output || m == OpenMode::Append; }

// The slot of a file number. Precondition: 0 <= fnr <= kMaxFiles.
std::size_t slotIndex(int fnr) { return static_cast<std::size_t>(fnr); }

// The file offset of 1-based position `pos` plus `done` bytes. Precondition: pos >= 1
// and done no more than a buffer's size.
off_t offsetOf(int64_t pos, size_t done) {
  return static_cast<off_t>(pos - 1) + static_cast<off_t>(done);
}

}  // namespace

struct FileTable::Slot {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  int recLen = 0;
  bool writable = false;
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  // Input: read buffer and the file offset of its first byte.
  std::vector<char> buf;
  // Index in `buf` of the next unread byte; once it equals buf.size() the chunk is used up and
  // eof() must read another.
  size_t bufPos = 0;
  bool atEnd = false;
};

// The extra entry lets a file number serve directly as index; entry 0 is never opened.
FileTable::FileTable() : slots_(new Slot[kMaxFiles + 1]) {}

FileTable::~FileTable() { closeAll(); }

FileTable::Slot& FileTable::slot(int fnr) {
  if (fnr < 1 || fnr > kMaxFiles || slots_[slotIndex(fnr)].fd < 0)
    fail(err::kBadFileNameOrNumber, "bad file number " + std::to_string(fnr));
  return slots_[slotIndex(fnr)];
}

const FileTable::Slot& FileTable::slot(int fnr) const {
  // The cast is harmless because the other overload only checks the number and returns the slot.
  return const_cast<FileTable*>(this)->slot(fnr);
}

int FileTable::freeFile() const {
  for (int i = 1; i <= kMaxFiles; ++i)
    if (slots_[slotIndex(i)].fd < 0) return i;
  fail(err::kTooManyFiles, "too many files");
}

bool FileTable::isOpen(int fnr) const {
  return fnr >= 1 && fnr <= kMaxFiles && slots_[slotIndex(fnr)].fd >= 0;
}

void FileTable::open(int fnr, const std::filesystem::path& given, OpenMode mode, int recLen) {
  if (fnr < 1 || fnr > kMaxFiles) fail(err::kBadFileNameOrNumber, "bad file number");
  if (slots_[slotIndex(fnr)].fd >= 0) fail(err::kFileAlreadyOpen, "file number already in use");
  int m = static_cast<int>(mode);
  if (m < 1 || m > 6) fail(err::kBadFileMode, "bad file mode");
  if (isRandom(mode) && (recLen < 1 || recLen > 32767)) fail(err::kBadFileNameOrNumber, "bad record length");
  const std::string& gs = given.native();
  if (gs.empty() || gs.find('\0') != std::string::npos || gs.back() == '/')
    fail(err::kBadFileName, "bad file name: " + gs);

  std::filesystem::path path = resolveCase(given);

  // Is the same file already open in this table?
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail(err::kPathFileAccess, "is a folder: " + path.string());
  bool openHere = false;
  // Files are compared by device and inode, so another spelling, a hard link or a symbolic link to
  // an open file is recognised too. A file that does not exist yet cannot match.
  if (exists) {
    for (int i = 1; i <= kMaxFiles; ++i) {
      const Slot& s = slots_[slotIndex(i)];
      if (s.fd >= 0 && s.dev == st.st_dev && s.ino == st.st_ino) {
        // Sequential output tolerates no second opening, whichever of the two came first; other
        // pairs, such as Random with Input, may share the file.
        if (isSeqOut(mode) || isSeqOut(s.mode)) fail(err::kFileAlreadyOpen, "file already open: " + path.string());
        openHere = true;
      }
    }
  }

  int flags = O_CLOEXEC;
  bool writable = true;
  switch (mode) {
    case OpenMode::Output: flags |= O_WRONLY | O_CREAT; break;  // emptied after the lock
    case OpenMode::Input: flags |= O_RDONLY; writable = false; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    default: flags |= O_RDWR | O_CREAT; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  // Falls back to reading only for a file that was there before, as this second open cannot create
  // one. Clearing `writable` is what later makes putBytes and setLength fail with 75.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) &&
      (isRandom(mode) || mode == OpenMode::Binary) && exists) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) fail(numberForErrno(errno, path), "cannot open " + path.string() + ": " + std::strerror(errno));

  // A flock belongs to the open file description, so a second opening in this table would collide
  // with the table's own lock and look like another program's.
  if (mode != OpenMode::RandomShared && !openHere) {
    int op = (mode == OpenMode::Input ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (::flock(fd, op) != 0) {
      // errno is kept first, because close may overwrite it.
      int e = errno;
      ::close(fd);
      fail(e == EWOULDBLOCK ? err::kPermissionDenied : numberForErrno(e, path),
           "file in use by another program: " + path.string());
    }
  }
  // The file is emptied only with the lock held. O_TRUNC in the open flags would wipe a file that
  // another program still has locked, before the refusal came.
  if (mode == OpenMode::Output && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    fail(numberForErrno(e, path), "cannot empty " + path.string());
  }
  // Device and inode are taken from the descriptor, since the earlier stat found nothing when open
  // has just created the file.
  struct stat fst;
  if (::fstat(fd, &fst) != 0) {
    ::close(fd);
    fail(err::kDeviceIo, "cannot stat " + path.string());
  }
  // The slot is filled only after every step that can fail, so a failed open leaves the number
  // free.
  Slot& s = slots_[slotIndex(fnr)];
  // Resets the buffer, position and end flag before the fields are set.
  s = Slot{};
  s.fd = fd;
  s.mode = mode;
  s.recLen = recLen;
  s.writable = writable;
  s.path = path;
  s.dev = fst.st_dev;
  s.ino = fst.st_ino;
}

int FileTable::openNext(const std::filesystem::path& path, OpenMode mode, int recLen) {
  int fnr = freeFile();
  open(fnr, path, mode, recLen);
  return fnr;
}

void FileTable::close(int fnr) noexcept {
  if (!isOpen(fnr)) return;
  ::close(slots_[slotIndex(fnr)].fd);  // also drops the flock of this descriptor
  // Sets fd back to -1, which frees the number for freeFile, and releases the read buffer.
  slots_[slotIndex(fnr)] = Slot{};
}

void FileTable::closeAll() noexcept {
  for (int i = 1; i <= kMaxFiles; ++i) close(i);
}

int64_t FileTable::lof(int fnr) const {
  const Slot& s = slot(fnr);
  struct stat st;
  if (::fstat(s.fd, &st) != 0) fail(err::kDeviceIo, "cannot stat " + s.path.string());
  return st.st_size;
}

const std::filesystem::path& FileTable::pathOf(int fnr) const { return slot(fnr).path; }

Bytes FileTable::getBytes(int fnr, int64_t pos, size_t n) {
  Slot& s = slot(fnr);
  if (s.mode != OpenMode::Binary && !isRandom(s.mode)) fail(err::kBadFileMode, "get needs a Random or Binary file");
  if (pos < 1) fail(err::kBadRecordNumber, "bad position");
  Bytes out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so the loop continues at the advanced offset until
    // n bytes are there or the file ends.
    ssize_t r = ::pread(s.fd, out.data() + done, n - done, offsetOf(pos, done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(numberForErrno(errno, s.path), "read failed: " + s.path.string());
    }
    if (r == 0) break;  // past the end: the rest stays NUL
    done += static_cast<size_t>(r);
  }
  return out;
}

void FileTable::putBytes(int fnr, int64_t pos, std::string_view data) {
  Slot& s = slot(fnr);
  if (s.mode != OpenMode::Binary && !isRandom(s.mode)) fail(err::kBadFileMode, "put needs a Random or Binary file");
  if (!s.writable) fail(err::kPathFileAccess, "file is read-only: " + s.path.string());
  if (pos < 1) fail(err::kBadRecordNumber, "bad position");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::pwrite(s.fd, data.data() + done, data.size() - done, offsetOf(pos, done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(numberForErrno(errno, s.path), "write failed: " + s.path.string());
    }
    done += static_cast<size_t>(r);
  }
}

void FileTable::setLength(int fnr, int64_t length) {
  Slot& s = slot(fnr);
  if (s.mode != OpenMode::Binary && !isRandom(s.mode)) fail(err::kBadFileMode, "setLength needs a Random or Binary file");
  if (!s.writable) fail(err::kPathFileAccess, "file is read-only: " + s.path.string());
  if (length < 0 || ::ftruncate(s.fd, length) != 0) fail(numberForErrno(errno, s.path), "cannot set length");
}

void FileTable::get(int fnr, int64_t recNo, Bytes& rec) {
  Slot& s = slot(fnr);
  if (!isRandom(s.mode)) fail(err::kBadFileMode, "record get needs a Random file");
  // The division keeps the product below from overflowing. recLen cannot be zero here, because
  // open demands at least 1 for both Random modes.
  if (recNo < 1 || recNo > INT64_MAX / s.recLen) fail(err::kBadRecordNumber, "bad record number");
  // Record 3 of length 4 starts at position (3-1)*4+1 = 9, which is file offset 8. `rec` is
  // assigned only when the read succeeded, so an exception leaves the caller's bytes as they were.
  rec = getBytes(fnr, (recNo - 1) * s.recLen + 1, static_cast<size_t>(s.recLen));
}

void FileTable::put(int fnr, int64_t recNo, std::string_view rec) {
  Slot& s = slot(fnr);
  if (!isRandom(s.mode)) fail(err::kBadFileMode, "record put needs a Random file");
  if (recNo < 1 || recNo > INT64_MAX / s.recLen) fail(err::kBadRecordNumber, "bad record number");
  // A short record would leave old bytes in its tail and a long one would run into the next
  // record.
  if (rec.size() != static_cast<size_t>(s.recLen)) fail(err::kBadRecordLength, "bad record length");
  putBytes(fnr, (recNo - 1) * s.recLen + 1, rec);
}

int64_t FileTable::recordCount(int fnr) const {
  const Slot& s = slot(fnr);
  if (!isRandom(s.mode)) fail(err::kBadFileMode, "recordCount needs a Random file");
  int64_t len = lof(fnr);
  // Rounds up so that a partial last record counts: 9 bytes with recLen 4 give (9+3)/4 = 3, an
  // empty file gives 0.
  return (len + s.recLen - 1) / s.recLen;
}

Line FileTable::lineInput(int fnr, size_t limit) {
  Slot& s = slot(fnr);
  if (s.mode != OpenMode::Input) fail(err::kBadFileMode, "line input needs an Input file");
  // Checked before any byte is taken, so a file ending in a terminator yields no extra empty line:
  // "a" and LF give one line, then error 62.
  if (eof(fnr)) fail(err::kInputPastEnd, "input past end of file: " + s.path.string());
  Line line;
  for (;;) {
    // When eof() returns false it has left at least one byte in the buffer, so the next round gets
    // past both tests.
    if (s.bufPos >= s.buf.size() && !eof(fnr)) continue;  // eof() refills the buffer
    if (s.bufPos >= s.buf.size()) return line;            // last line without terminator
    char c = s.buf[s.bufPos++];
    if (c == '\n') return line;
    // The eof() call may load the next chunk, so a CR LF pair is recognised even when the CR is
    // the last byte of one chunk and the LF the first of the next.
    if (c == '\r') {
      // A lone CR ends the line too; swallow the LF of a CR LF pair.
      if (!eof(fnr) && s.buf[s.bufPos] == '\n') ++s.bufPos;
      return line;
    }
    // Bytes beyond the limit are still consumed up to the terminator, so the next call starts on
    // the next line. A line of exactly `limit` bytes is not flagged.
    if (line.text.size() < limit) line.text += c;
    else line.tooLong = true;
  }
}

// Reads ahead when the buffer is used up, because only a read that returns 0 bytes proves the end.
// That result is remembered in atEnd, so later calls do not read again.
bool FileTable::eof(int fnr) {
  Slot& s = slot(fnr);
  if (s.mode != OpenMode::Input) fail(err::kBadFileMode, "eof needs an Input file");
  if (s.bufPos < s.buf.size()) return false;
  if (s.atEnd) return true;
  s.buf.resize(kReadChunk);
  s.bufPos = 0;
  for (;;) {
    ssize_t r = ::read(s.fd, s.buf.data(), kReadChunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Drops the 64 KiB sized in advance, which would otherwise pass for unread data on the next
      // call.
      s.buf.clear();
      fail(numberForErrno(errno, s.path), "read failed: " + s.path.string());
    }
    s.buf.resize(static_cast<size_t>(r));
    if (r == 0) s.atEnd = true;
    return r == 0;
  }
}

void FileTable::write(int fnr, std::string_view text) {
  Slot& s = slot(fnr);
  if (!isSeqOut(s.mode)) fail(err::kBadFileMode, "print needs an Output or Append file");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t r = ::write(s.fd, text.data() + done, text.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(numberForErrno(errno, s.path), "write failed: " + s.path.string());
    }
    // A write may take only part of the text; the loop sends the rest. In Append mode O_APPEND
    // puts each piece at the current end of the file.
    done += static_cast<size_t>(r);
  }
}

void FileTable::print(int fnr, std::string_view text) {
  // Text and line end are joined first, so that both go to write in one call.
  std::string line(text);
  line += "\r\n";
  write(fnr, line);
}

int64_t fileLen(const std::filesystem::path& given) {
  std::filesystem::path path = resolveCase(given);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail(numberForErrno(errno, path), "cannot stat " + path.string());
  return st.st_size;
}

}  // namespace velun::fileio
