// Disk files: communication devices (on a pseudo-terminal), the messages of file
// errors and the folders of the search path handed out one at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/config.h"
#include "engine/base/diskfile.h"
#include "engine/base/errors.h"
#include "engine/base/ossvc.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;
using velun::test::ScopedEnv;
using velun::test::TempDir;

namespace {

// A pseudo-terminal: the test talks through the master side, the diskfile opens the
// slave side as its device.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slave_ = name;
  }
  ~PseudoTerminal() { closeMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& slave() const { return slave_; }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until n bytes have come or two seconds have passed.
  std::string receive(std::size_t n) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      struct pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) break;
      got.append(buf, static_cast<std::size_t>(k));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Waits (at most two seconds) until the device has `n` bytes waiting.
bool waitForBytes(const diskfile& f, std::int64_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (f.size() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    waitTicks(1);
  }
  return true;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
    fs::create_directory(dir_ + "/config");
    config_.emplace("VELUN_CONFIG_DIR", dir_ + "/config");
  }
  void setDeviceTimeout(const char* seconds) {
    std::ofstream(dir_ + "/config/settings.ini")
        << "[Software\\VELUN\\VELUN ODBC V1\\Devices]\nTimeoutSeconds=" << seconds << "\n";
  }

  PseudoTerminal pty_;
  TempDir scratch_{"velun-device-"};
  std::string dir_ = scratch_.str();
  std::optional<ScopedEnv> config_;
};

TEST_F(DeviceTest, OpensATerminalInRawModeAndPutsItsSettingsBack) {
  // A second descriptor of our own watches the line settings.
  const int watch = ::open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(watch, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watch, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);

  diskfile f;
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);
  EXPECT_TRUE(f.isOpen());
  EXPECT_TRUE(f.isDevice());
  termios raw{};
  ASSERT_EQ(::tcgetattr(watch, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  // What files answer with positions does nothing on a device.
  shortstr name(255);
  ASSERT_TRUE(f.getName(name, true));
  EXPECT_EQ(name.str(), pty_.slave());
  ASSERT_TRUE(f.getDeviceName(name));
  EXPECT_EQ(name.str(), pty_.slave());
  EXPECT_EQ(f.seek(100), 0);
  EXPECT_EQ(f.tell(), 0);
  EXPECT_EQ(f.truncate(0), 0);
  EXPECT_EQ(f.flush(), 0);
  EXPECT_EQ(f.size(), 0);

  f.close();
  EXPECT_FALSE(f.isDevice());
  termios after{};
  ASSERT_EQ(::tcgetattr(watch, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(watch);

  // A file operation afterwards treats the object as a file again.
  EXPECT_EQ(f.read(name.data(), 0, 1), errFileClosed);
}

TEST_F(DeviceTest, TransfersBytesUnchangedInPieces) {
  diskfile f;
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);

  // Out: more than two pieces of 512 bytes, with line ends and every byte value.
  std::string out;
  for (int i = 0; i < 1300; ++i) out += static_cast<char>(i % 256);
  ASSERT_EQ(f.write(out.data(), 0, static_cast<std::int32_t>(out.size())), 0);
  EXPECT_EQ(pty_.receive(out.size()), out);

  // In: the bytes that came, as they came.
  const std::string in = std::string("line\r\nnext\n\x03\x1a", 13) + std::string(600, 'z');
  pty_.send(in);
  ASSERT_TRUE(waitForBytes(f, static_cast<std::int64_t>(in.size())));
  std::vector<char> buf(in.size());
  ASSERT_EQ(f.read(buf.data(), -1, static_cast<std::int32_t>(buf.size())), 0);
  EXPECT_EQ(std::string(buf.data(), buf.size()), in);
}

TEST_F(DeviceTest, WaitsForTheDeviceNoLongerThanTheTimeOut) {
  diskfile f;
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);
  setDeviceTimeout("1");
  ASSERT_EQ(deviceTimeoutSeconds(), 1);

  // Four bytes of ten: the read ends after the time-out with the port error.
  pty_.send("abcd");
  char buf[10];
  const std::uint32_t start = tickCount60();
  EXPECT_EQ(f.read(buf, -1, 10), errPortRead);
  EXPECT_GE(ticksSince(start), ticksPerSecond - 1);
  EXPECT_LT(ticksSince(start), 5 * ticksPerSecond);

  // readSome takes what is there; nothing within the time-out is no error.
  std::int32_t got = -1;
  EXPECT_EQ(f.readSome(buf, -1, 10, got), 0);
  EXPECT_EQ(got, 0);
  pty_.send("xy");
  EXPECT_EQ(f.readSome(buf, -1, 10, got), 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "xy");
}

TEST_F(DeviceTest, ClearPurgesWhatIsWaiting) {
  diskfile f;
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);
  pty_.send("stale bytes");
  ASSERT_TRUE(waitForBytes(f, 11));
  EXPECT_EQ(f.size(), 11);
  EXPECT_EQ(f.clear(), 0);
  EXPECT_EQ(f.size(), 0);
}

TEST_F(DeviceTest, AHungUpLineIsAReadError) {
  diskfile f;
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);
  pty_.closeMaster();
  char buf[4];
  const std::uint32_t start = tickCount60();
  EXPECT_EQ(f.read(buf, -1, 4), errPortRead);
  EXPECT_LT(ticksSince(start), 5 * ticksPerSecond);  // at once, not after a wait
}

TEST_F(DeviceTest, OnlyTerminalDevicesOpen) {
  std::ofstream(dir_ + "/plain") << "x";
  struct Case {
    std::string path;
    errnum result;
  };
  const Case cases[] = {
      {dir_ + "/plain", errAccessDenied},
      {dir_, errAccessDenied},
      {"/dev/null", errAccessDenied},
      {dir_ + "/missing", errFileNotFound},
      {"", errFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    diskfile f;
    EXPECT_EQ(f.openDevice(c.path.c_str()), c.result);
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.isDevice());
  }
  diskfile f;
  EXPECT_EQ(f.openDevice(nullptr), errFileNotFound);
  // A device becomes a file again when the object opens one.
  ASSERT_EQ(f.openDevice(pty_.slave().c_str()), 0);
  ASSERT_EQ(f.openSearch("plain", (dir_ + "/").c_str(), true, false), 0);
  EXPECT_FALSE(f.isDevice());
  EXPECT_EQ(f.size(), 1);
}

// --- messages of file errors ------------------------------------------------------------

TEST(FileErrorMessages, DescribeTheErrorWithTheName) {
  struct Case {
    errnum error;
    bool opening;
    bool creating;
    const char* text;  // null: no text, the error comes back
  };
  const Case cases[] = {
      {errDiskRead, true, false, "Unable to open DATA.DF1"},
      {errDiskWrite, false, true, "Unable to create DATA.DF1"},
      {errReadBeyondEnd, true, true, "Unable to create DATA.DF1"},
      {errWriteBeyondEnd, true, false, "Unable to open DATA.DF1"},
      {errDiskRead, false, false, nullptr},
      {errFileNotFound, false, false, "Unable to find DATA.DF1"},
      {errAccessDenied, true, false, "Access to DATA.DF1 is not available"},
      {errSharingViolation, true, false, "DATA.DF1 is in use elsewhere and cannot be shared"},
      {errWriteProtected, false, true, "DATA.DF1 cannot be created because the volume is locked"},
      {errWriteProtected, true, false, "DATA.DF1 is write protected or on a locked volume"},
      {errCannotDelete, false, false, "DATA.DF1 is locked or in use and cannot be deleted"},
      {errOutOfMemory, true, false, nullptr},
      {0, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    currentErrorText().assignCString("before", csAnsi);
    lastFileError() = 0;
    const errnum got = describeFileError(c.error, "DATA.DF1", c.opening, c.creating);
    shortstr text(255);
    errorText(errCurrentText, nullptr, text);
    if (c.text == nullptr) {
      EXPECT_EQ(got, c.error);
      EXPECT_EQ(text.str(), "before");
      EXPECT_EQ(lastFileError(), 0);
    } else {
      EXPECT_EQ(got, errCurrentText);
      EXPECT_EQ(text.str(), c.text);
      EXPECT_EQ(lastFileError(), c.error);
    }
  }
  // A name too long for a message is cut with it.
  EXPECT_EQ(describeFileError(errFileNotFound, std::string(400, 'n'), false, false),
            errCurrentText);
  EXPECT_EQ(currentErrorText().length(), 255);
  currentErrorText().assignBuffer("", 0, csAnsi);
}

// --- the search folders ------------------------------------------------------------------

TEST(SearchFolders, ApplicationFolderThenTheVariable) {
  std::string module;
  ASSERT_TRUE(moduleFolder(module));
  if (module.back() != '/') module += '/';

  ScopedEnv path("VELUN", std::string(" /a; ;/b/;;rel"));
  int counter = 0;
  std::vector<std::string> folders;
  std::string out;
  while (nextSearchFolder(counter, out)) {
    folders.push_back(out);
    ASSERT_LT(folders.size(), 10u);
  }
  EXPECT_EQ(folders, (std::vector<std::string>{module, "/a/", "/b/", "rel/"}));
  EXPECT_TRUE(out.empty());
  // Used up stays used up.
  EXPECT_FALSE(nextSearchFolder(counter, out));

  ScopedEnv none("VELUN", std::nullopt);
  counter = 0;
  ASSERT_TRUE(nextSearchFolder(counter, out));
  EXPECT_EQ(out, module);
  EXPECT_FALSE(nextSearchFolder(counter, out));
}

}  // namespace
