// The transfers of QFTP: FTPList, FTPGet, FTPPut, FTPGetBinary and FTPPutBinary.
//
// Every transfer runs the same steps: the transfer type, the data port, the command,
// the wait for the server's data connection, the rounds that move the data, and the
// server's final reply. What the rounds do with the data is a DataMover: the list
// lines, a local file or a binary value, received or sent.
//
// A transfer succeeds only on the server's final 2xx reply (it may come while the data
// still flows). Until then nothing is made visible: a download goes to a temporary file
// beside the local file and is renamed over it on success, so that a failed transfer
// never truncates the file; the list and the binary field are filled at the end.
//
// Waits: for the data connection, at most the network time-out from the command; while
// the data flows, at most the network time-out without any data moving; for the final
// reply, at most the network time-out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/netsettings.h"
#include "externals/qftp/ftpfunctions.h"

namespace velun::qftp {

using velun::ext::argField;

namespace {

// Most bytes moved in one round.
constexpr std::size_t kChunkSize = 1024;
// Longest line of a listing.
constexpr std::size_t kListLineSize = 1024;
// How long one idle round waits for the control or the data connection.
constexpr int kPollSliceMs = 50;
// The most bytes FTPGetBinary collects: what a value block's 32-bit length and the
// host protocol's spare bytes leave.
constexpr std::size_t kMaxBinaryBytes = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 128;

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

Clock::time_point timeoutFromNow() {
  return Clock::now() + std::chrono::milliseconds(velun::ext::networkTimeoutMs());
}

// What one round of moving data came to.
enum class Round {
  moved,   // data moved
  idle,    // nothing has arrived yet
  done,    // the data connection closed (receiving) or everything is sent (sending)
  lost,    // the data connection failed
  failed,  // a local failure, reported and its status set
};

// What the rounds of one transfer do with the data connection.
class DataMover {
 public:
  virtual ~DataMover() = default;
  // Before the first round. False: reported and the status set.
  [[nodiscard]] virtual bool begin(FtpCall& c) = 0;
  [[nodiscard]] virtual Round round(FtpCall& c, int dataSlot) = 0;
  // After the server's final 2xx reply. False: reported and the status set.
  [[nodiscard]] virtual bool commit(FtpCall& c) = 0;
  // Whether the rounds call the progress procedure, and with which numbers.
  virtual bool progressNumbers(std::int64_t& a, std::int64_t& b) const = 0;
};

// Closes the data slots of a transfer on every way out.
struct DataSlots {
  FtpSession& session;
  int listening = kNoSlot;
  int data = kNoSlot;
  ~DataSlots() {
    session.closeSlot(data);
    session.closeSlot(listening);
  }
};

struct TransferSpec {
  bool isList = false;
  std::string type;        // "TYPE A" or "TYPE I"
  std::string command;     // "LIST ...", "RETR name", "STOR name"
  std::string remoteName;  // for the "file not found" report
  std::int64_t sizeForProgress = 0;  // second progress number while waiting
};

// What a look at the control connection found.
enum class ControlLine { none, other, finalSuccess, failed };

// Reads one control line, waiting at most `waitMs`, and classifies it. A failure is
// reported with its status set.
ControlLine checkControl(FtpCall& c, int control, const TransferSpec& spec, int waitMs) {
  FtpSession& s = c.session();
  char buffer[kLineBufferSize];
  const int r = s.readLine(control, buffer, sizeof buffer, waitMs);
  if (r == kLineTimedOut) return ControlLine::none;
  if (r < 0) {
    s.setStatus(kStatusConnectionLost);
    c.report(kErrLost, QFTP_TEXT_1103);
    return ControlLine::failed;
  }
  const std::string_view line(buffer, static_cast<std::size_t>(r));
  if (beginsWith(line, "450 ") || (!spec.isList && beginsWith(line, "550 "))) {
    s.setStatus(kStatusNotFound);
    if (!spec.isList) c.report(kErrFileNotFound, QFTP_TEXT_1110, spec.remoteName.c_str());
    return ControlLine::failed;
  }
  const bool errorLine = !line.empty() && (line[0] == '4' || line[0] == '5');
  if (errorLine && (!spec.isList || isFinalErrorReply(line))) {
    s.setStatus(kStatusServerError);
    const std::string text(line);
    c.report(kErrSevere, QFTP_TEXT_1104, text.c_str());
    return ControlLine::failed;
  }
  return isFinalSuccessReply(line) ? ControlLine::finalSuccess : ControlLine::other;
}

// Sends ABOR and lets the server's answers to it (and to the aborted command) go by,
// up to its final 2xx reply or the network time-out, so that they are not taken for
// the answer to the next command.
void abortTransfer(FtpSession& s, int control) {
  if (!s.sendCommand(control, "ABOR")) return;
  const Clock::time_point deadline = timeoutFromNow();
  char line[kLineBufferSize];
  for (;;) {
    const int wait = msUntil(deadline);
    const int r = wait > 0 ? s.readLine(control, line, sizeof line, wait) : kLineTimedOut;
    if (r < 0 || isFinalSuccessReply(std::string_view(line, static_cast<std::size_t>(r)))) return;
  }
}

// The steps common to every transfer. Sets the result to the final status.
void runTransfer(FtpCall& c, int control, const TransferSpec& spec, DataMover& mover) {
  FtpSession& s = c.session();
  // 1. The transfer type.
  if (!s.sendCommand(control, spec.type)) {
    s.setStatus(kStatusConnectionLost);
  } else {
    static_cast<void>(s.waitReply(control, "200 "));
  }
  if (s.status() != kStatusOk) {
    c.report(kErrSetMode, QFTP_TEXT_1101);
    c.setResult(s.status());
    return;
  }
  // 2. The data port.
  DataSlots slots{s};
  slots.listening = s.openDataPort(control);
  if (slots.listening == kNoSlot) {
    if (spec.isList) {
      c.report(kErrDataConnection, "%s: last status = %i", QFTP_TEXT_1102, int{kErrDataConnection});
    } else {
      c.report(kErrDataConnection, QFTP_TEXT_1102);
    }
    c.setResult(s.status());
    return;
  }
  // 3. The command.
  if (!s.sendCommand(control, spec.command)) {
    s.setStatus(kStatusConnectionLost);
    c.report(kErrLost, QFTP_TEXT_1103);
    c.setResult(s.status());
    return;
  }
  const Clock::time_point deadline = timeoutFromNow();
  s.resetProgressTime();
  bool finalSuccess = false;
  auto fail = [&](FtpStatus status, bool abort) {
    if (status != kStatusOk) s.setStatus(status);
    if (abort) abortTransfer(s, control);
    c.setResult(s.status());
  };
  // 4. The server's data connection.
  while (slots.data == kNoSlot) {
    const ControlLine line = checkControl(c, control, spec, 0);
    if (line == ControlLine::failed) return fail(kStatusOk, false);
    if (line == ControlLine::finalSuccess) finalSuccess = true;
    if (line != ControlLine::none) continue;
    const int data = s.acceptData(slots.listening, control);
    if (data == kAcceptNoSlot) {
      c.report(kErrDataConnection, QFTP_TEXT_1102);
      return fail(kStatusOk, true);
    }
    if (data != kNoSlot) {
      slots.data = data;
      break;
    }
    if (Clock::now() >= deadline) {
      s.setStatus(kStatusConnectFailed);
      if (spec.isList) {
        c.report(kErrTimeOut, QFTP_TEXT_1141);
      } else {
        c.report(kErrDataConnection, QFTP_TEXT_1102);
      }
      return fail(kStatusOk, true);
    }
    if (!s.progress(control, 0, spec.sizeForProgress, c.cb())) {
      s.setStatus(kStatusCancelled);
      c.report(kErrCancelled, QFTP_TEXT_1140);
      return fail(kStatusOk, true);
    }
    s.waitEither(control, slots.listening, kPollSliceMs);
  }
  s.closeSlot(slots.listening);
  slots.listening = kNoSlot;
  // 5. The data.
  if (!mover.begin(c)) return fail(kStatusOk, true);
  Clock::time_point idleUntil = timeoutFromNow();
  for (;;) {
    const ControlLine line = checkControl(c, control, spec, 0);
    if (line == ControlLine::failed) return fail(kStatusOk, false);
    if (line == ControlLine::finalSuccess) finalSuccess = true;
    const Round round = mover.round(c, slots.data);
    if (round == Round::done) break;
    if (round == Round::lost) {
      s.setStatus(kStatusConnectionLost);
      c.report(kErrLost, QFTP_TEXT_1103);
      return fail(kStatusOk, true);
    }
    if (round == Round::failed) return fail(kStatusOk, true);
    if (round == Round::moved) {
      idleUntil = timeoutFromNow();
    } else if (Clock::now() >= idleUntil) {
      s.setStatus(kStatusServerError);
      c.report(kErrTimeOut, QFTP_TEXT_1141);
      return fail(kStatusOk, true);
    }
    std::int64_t a = 0, b = 0;
    if (mover.progressNumbers(a, b) && !s.progress(control, a, b, c.cb())) {
      s.setStatus(kStatusCancelled);
      c.report(kErrCancelled, QFTP_TEXT_1140);
      return fail(kStatusOk, true);
    }
    if (round == Round::idle) s.waitEither(control, slots.data, kPollSliceMs);
  }
  // Closing the data connection ends an upload for the server.
  s.closeSlot(slots.data);
  slots.data = kNoSlot;
  // 6. The final reply.
  const Clock::time_point replyDeadline = timeoutFromNow();
  while (!finalSuccess) {
    const int wait = msUntil(replyDeadline);
    const ControlLine line = wait > 0 ? checkControl(c, control, spec, wait) : ControlLine::none;
    if (line == ControlLine::failed) return fail(kStatusOk, false);
    if (line == ControlLine::none) {
      s.setStatus(kStatusServerError);
      c.report(kErrTimeOut, QFTP_TEXT_1141);
      return fail(kStatusOk, false);
    }
    finalSuccess = line == ControlLine::finalSuccess;
  }
  if (!mover.commit(c)) return fail(kStatusOk, false);
  c.finish(kStatusOk);
}

// Receives up to one chunk from the data slot without waiting.
Round receiveChunk(FtpSession& s, int dataSlot, char* buffer, std::size_t& received) {
  received = 0;
  const ssize_t r = ::recv(s.slot(dataSlot).socket, buffer, kChunkSize, MSG_DONTWAIT);
  if (r > 0) {
    received = static_cast<std::size_t>(r);
    return Round::moved;
  }
  if (r == 0) return Round::done;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Round::idle : Round::lost;
}

// ---- the movers ----

// FTPList: the lines of the listing, into the engine list at the end.
class ListMover final : public DataMover {
 public:
  explicit ListMover(int listField) : listField_(listField) {}
  bool begin(FtpCall&) override { return true; }
  Round round(FtpCall& c, int dataSlot) override {
    char line[kListLineSize];
    const int r = c.session().readLine(dataSlot, line, sizeof line, 0);
    if (r >= 0) {
      lines_.emplace_back(line, static_cast<std::size_t>(r));
      return Round::moved;
    }
    if (r == kLineClosed) return Round::done;
    return r == kLineTimedOut ? Round::idle : Round::lost;
  }
  bool commit(FtpCall& c) override {
    std::int32_t number = 0;
    for (const std::string& line : lines_) {
      ++number;
      velun::ext::hostListOp(VELUN_LISTOP_APPEND, listField_, 0, c.cb());
      char cell[32];
      std::snprintf(cell, sizeof cell, "(1,%d)", number);
      velun::ext::hostSetListCell(listField_, VELUN_KIND_TEXT, cell, line.c_str(), c.cb());
    }
    return true;
  }
  bool progressNumbers(std::int64_t&, std::int64_t&) const override { return false; }

 private:
  int listField_;
  std::vector<std::string> lines_;
};

// FTPGet: into a temporary file beside the local file, renamed over it at the end.
class FileReceiver final : public DataMover {
 public:
  explicit FileReceiver(std::string localName) : localName_(std::move(localName)) {}
  ~FileReceiver() override {
    if (fd_ >= 0) ::close(fd_);
    if (!tempName_.empty()) ::unlink(tempName_.c_str());
  }
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  bool begin(FtpCall& c) override {
    const std::size_t slash = localName_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : localName_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? localName_ : localName_.substr(slash + 1);
    struct stat info {};
    std::string pattern = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
    if (base.empty() || (::stat(localName_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
      return openFailed(c);
    }
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return openFailed(c);
    tempName_ = pattern;
    return true;
  }
  Round round(FtpCall& c, int dataSlot) override {
    char buffer[kChunkSize];
    std::size_t received = 0;
    const Round r = receiveChunk(c.session(), dataSlot, buffer, received);
    if (r != Round::moved) return r;
    for (std::size_t written = 0; written < received;) {
      const ssize_t w = ::write(fd_, buffer + written, received - written);
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return writeFailed(c);
      }
      written += static_cast<std::size_t>(w);
    }
    total_ += static_cast<std::int64_t>(received);
    return Round::moved;
  }
  bool commit(FtpCall& c) override {
    // The new file gets the permissions a newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool ok = ::fchmod(fd_, 0666 & ~mask) == 0 && ::close(fd_) == 0;
    fd_ = -1;
    if (!ok || ::rename(tempName_.c_str(), localName_.c_str()) != 0) {
      writeFailed(c);
      return false;
    }
    tempName_.clear();
    return true;
  }
  bool progressNumbers(std::int64_t& a, std::int64_t& b) const override {
    a = total_;
    b = 0;
    return true;
  }

 private:
  bool openFailed(FtpCall& c) {
    c.setStatus(kStatusNotFound);
    c.report(kErrOpenFile, QFTP_TEXT_1111, localName_.c_str());
    return false;
  }
  Round writeFailed(FtpCall& c) {
    c.setStatus(kStatusLocalFile);
    c.report(kErrWriteFile, QFTP_TEXT_1112, localName_.c_str());
    return Round::failed;
  }

  std::string localName_;
  std::string tempName_;
  int fd_ = -1;
  std::int64_t total_ = 0;
};

// FTPGetBinary: the bytes, into the binary field at the end.
class BinaryReceiver final : public DataMover {
 public:
  explicit BinaryReceiver(int field) : field_(field) {}
  bool begin(FtpCall&) override { return true; }
  Round round(FtpCall& c, int dataSlot) override {
    char buffer[kChunkSize];
    std::size_t received = 0;
    const Round r = receiveChunk(c.session(), dataSlot, buffer, received);
    if (r != Round::moved) return r;
    if (bytes_.size() + received > kMaxBinaryBytes) return noMemory(c);
    try {
      bytes_.append(buffer, received);
    } catch (const std::bad_alloc&) {
      return noMemory(c);
    }
    return Round::moved;
  }
  bool commit(FtpCall& c) override {
    if (velun::ext::setBlockValue(field_, VELUN_KIND_BINARY_BLOCK, bytes_, c.cb())) return true;
    noMemory(c);
    return false;
  }
  bool progressNumbers(std::int64_t& a, std::int64_t& b) const override {
    a = static_cast<std::int64_t>(bytes_.size());
    b = 0;
    return true;
  }

 private:
  Round noMemory(FtpCall& c) {
    c.setStatus(kStatusNoMemory);
    c.report(velun::ext::kErrNoMemory, VELUN_TEXT_1010);
    return Round::failed;
  }
  int field_;
  std::string bytes_;
};

// FTPPut: the bytes of an open local file.
class FileSender final : public DataMover {
 public:
  FileSender(int fd, std::int64_t size, std::string remoteName)
      : fd_(fd), size_(size), remoteName_(std::move(remoteName)) {}
  ~FileSender() override { ::close(fd_); }
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  bool begin(FtpCall&) override { return true; }
  Round round(FtpCall& c, int dataSlot) override {
    char buffer[kChunkSize];
    ssize_t r = -1;
    do {
      r = ::read(fd_, buffer, sizeof buffer);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Round::done;
    if (r < 0) {
      c.setStatus(kStatusLocalFile);
      c.report(kErrWriteFile, QFTP_TEXT_1112, remoteName_.c_str());
      return Round::failed;
    }
    if (!c.session().sendWithDeadline(dataSlot, buffer, static_cast<std::size_t>(r))) return Round::lost;
    sent_ += r;
    return Round::moved;
  }
  bool commit(FtpCall&) override { return true; }
  bool progressNumbers(std::int64_t& a, std::int64_t& b) const override {
    a = sent_;
    b = size_;
    return true;
  }

 private:
  int fd_;
  std::int64_t size_;
  std::string remoteName_;
  std::int64_t sent_ = 0;
};

// FTPPutBinary: the bytes of a value.
class BinarySender final : public DataMover {
 public:
  explicit BinarySender(std::string bytes) : bytes_(std::move(bytes)) {}
  bool begin(FtpCall&) override { return true; }
  Round round(FtpCall& c, int dataSlot) override {
    if (sent_ >= bytes_.size()) return Round::done;
    const std::size_t n = std::min(kChunkSize, bytes_.size() - sent_);
    if (!c.session().sendWithDeadline(dataSlot, bytes_.data() + sent_, n)) return Round::lost;
    sent_ += n;
    return Round::moved;
  }
  bool commit(FtpCall&) override { return true; }
  bool progressNumbers(std::int64_t& a, std::int64_t& b) const override {
    a = static_cast<std::int64_t>(sent_);
    b = static_cast<std::int64_t>(bytes_.size());
    return true;
  }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
};

const char* typeCommand(bool binary) { return binary ? "TYPE I" : "TYPE A"; }

// Whether argument n is of the kind expected, as far as the host can tell; reports 501
// and sets status and result 5 when not.
bool argKind(FtpCall& c, unsigned n, const char* argName, std::initializer_list<std::int16_t> kinds) {
  const velun::ext::ArgDescription d = velun::ext::describeArg(argField(n), c.cb());
  if (!d.answered) return true;
  for (const std::int16_t k : kinds) {
    if (d.kind == k) return true;
  }
  c.finish(kStatusBadArgument);
  c.report(velun::ext::kErrInvalidArgType, VELUN_TEXT_501, argName, n);
  return false;
}

}  // namespace

void ftpList(FtpCall& c) {
  int control = 0;
  std::string path;
  if (!c.argCount(2, 4) || !c.controlSlot(1, control) || !argKind(c, 2, "List", {VELUN_LISTINFO_LIST})) return;
  if (c.argCount() >= 3 && !c.text(3, "path name", false, true, path)) return;
  const bool full = c.argCount() >= 4 && c.number(4) != 0;
  c.session().setStatus(kStatusOk);
  velun::ext::hostListOp(VELUN_LISTOP_CLEAR, argField(2), 0, c.cb());
  TransferSpec spec;
  spec.isList = true;
  spec.type = "TYPE A";
  spec.command = full ? "LIST" : "NLST";
  if (!path.empty()) spec.command += " " + path;
  ListMover mover(argField(2));
  runTransfer(c, control, spec, mover);
}

void ftpGet(FtpCall& c) {
  c.finish(kStatusOk);
  int control = 0;
  std::string remote, local;
  if (!c.argCount(3, 3) || !c.controlSlot(1, control) || !c.text(2, "remote filename", true, true, remote) ||
      !c.text(3, "local filename", true, false, local)) {
    return;
  }
  TransferSpec spec;
  spec.type = typeCommand(c.session().slot(control).binary);
  spec.command = "RETR " + remote;
  spec.remoteName = remote;
  FileReceiver mover(local);
  runTransfer(c, control, spec, mover);
}

void ftpGetBinary(FtpCall& c) {
  c.finish(kStatusOk);
  int control = 0;
  std::string remote;
  if (!c.argCount(3, 3) || !c.controlSlot(1, control) || !c.text(2, "remote filename", true, true, remote) ||
      !argKind(c, 3, "BinField", {VELUN_LISTINFO_BINARY})) {
    return;
  }
  TransferSpec spec;
  spec.type = "TYPE I";
  spec.command = "RETR " + remote;
  spec.remoteName = remote;
  BinaryReceiver mover(argField(3));
  runTransfer(c, control, spec, mover);
}

void ftpPut(FtpCall& c) {
  c.finish(kStatusOk);
  int control = 0;
  std::string local, remote;
  if (!c.argCount(3, 3) || !c.controlSlot(1, control) || !c.text(2, "local filename", true, false, local) ||
      !c.text(3, "remote filename", true, true, remote)) {
    return;
  }
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    c.finish(kStatusNotFound);
    c.report(kErrFileNotFound, QFTP_TEXT_1110, local.c_str());
    return;
  }
  TransferSpec spec;
  spec.type = typeCommand(c.session().slot(control).binary);
  spec.command = "STOR " + remote;
  spec.remoteName = remote;
  spec.sizeForProgress = info.st_size;
  FileSender mover(fd, info.st_size, remote);
  runTransfer(c, control, spec, mover);
}

void ftpPutBinary(FtpCall& c) {
  c.finish(kStatusOk);
  int control = 0;
  std::string remote;
  if (!c.argCount(3, 3) || !c.controlSlot(1, control) ||
      !argKind(c, 2, "BinField", {VELUN_LISTINFO_BINARY, VELUN_LISTINFO_CHARACTER}) ||
      !c.text(3, "remote filename", true, true, remote)) {
    return;
  }
  std::string bytes;
  const velun::ext::Fetch f = velun::ext::fetchBlock(argField(2), VELUN_KIND_BINARY_BLOCK, bytes, c.cb());
  if (f != velun::ext::Fetch::ok) {
    c.finish(f == velun::ext::Fetch::noMemory ? kStatusNoMemory : kStatusBadArgument);
    if (f == velun::ext::Fetch::noMemory) {
      c.report(velun::ext::kErrNoMemory, VELUN_TEXT_1010);
    } else {
      c.report(velun::ext::kErrObtainArg, VELUN_TEXT_502, 2u);
    }
    return;
  }
  TransferSpec spec;
  spec.type = "TYPE I";
  spec.command = "STOR " + remote;
  spec.remoteName = remote;
  spec.sizeForProgress = static_cast<std::int64_t>(bytes.size());
  BinarySender mover(std::move(bytes));
  runTransfer(c, control, spec, mover);
}

}  // namespace velun::qftp
