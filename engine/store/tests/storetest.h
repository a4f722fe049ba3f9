// Shared helpers of the data-file tests: a scratch folder with its own settings (lock
// time-out of 1 second), a manager, the stand-ins for the system tables, raw access to
// the bytes on disk and a way to run code in a second process.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byteorder.h"
#include "engine/base/config.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"
#include "platform/testsupport/testsupport.h"

namespace storetest {

// The block layer's tests open files without the record layer: the system tables are
// taken as opened.
struct acceptingSystemTables final : dmSystemTables {
  bool acceptsHeader(const dmfile&) override { return true; }
  bool open(dmfile&, dataContext&, bool) override { return true; }
};
inline dmSystemTables& acceptSystemTables() {
  static acceptingSystemTables tables;
  return tables;
}

// System tables that can be neither read nor made, without an error of their own.
struct refusingSystemTables final : dmSystemTables {
  bool acceptsHeader(const dmfile&) override { return true; }
  bool open(dmfile&, dataContext&, bool) override { return false; }
};
inline dmSystemTables& refuseSystemTables() {
  static refusingSystemTables tables;
  return tables;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff n = in.tellg();
  std::vector<std::uint8_t> out(n > 0 ? static_cast<std::size_t>(n) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

inline void writeBytes(const std::string& path, std::int64_t offset, const void* data,
                       std::size_t n) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Block b of the file as it is on disk (zeros past the end).
inline std::vector<std::uint8_t> block(const std::string& path, std::int32_t b) {
  std::vector<std::uint8_t> out(dmBlockSize, 0);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(b) * dmBlockSize);
  in.read(reinterpret_cast<char*>(out.data()), dmBlockSize);
  return out;
}

// Follows a free list on disk (segment 1 only), bounded; the blocks in list order.
inline std::vector<std::int32_t> freeListOnDisk(const std::string& path, recptr head) {
  std::vector<std::uint8_t> all = readFile(path);
  const int order = all.size() > 1 && all[1] != 0 ? 1 : 0;
  std::vector<std::int32_t> out;
  const std::size_t bound = all.size() / dmBlockSize;
  while (!head.isNull() && out.size() <= bound) {
    out.push_back(head.block);
    const std::size_t at = static_cast<std::size_t>(head.block) * dmBlockSize;
    if (at + dmBlockSize > all.size()) break;
    head = recptrDecode(order, all.data() + at + dmNextFreeOffset);
  }
  return out;
}

// Runs fn in a child process; the child's exit code is fn's answer (0 = success).
inline int inChild(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = fn();
    } catch (...) {
      rc = 98;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

// Another workstation: a manager of its own (the tests make one in a child process)
// with the file at `path` opened, multi-user unless told otherwise. `opened` is the
// error of the open (0 = open, and `file` is the file).
struct workstation {
  errnum e = 0;
  dmmanager m{e, acceptSystemTables()};
  dataContext ctx{&m};
  dmfile* file = nullptr;
  errnum opened;
  explicit workstation(const std::string& path, bool multi = true)
      : opened(m.openfile(ctx, file, path.c_str(), nullptr, {.multiUser = multi})) {}
};

// A pipe to let two processes wait for each other.
struct signalPipe {
  int fds[2] = {-1, -1};
  signalPipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~signalPipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void post(char c = 'x') { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
  char wait() {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) return 0;
    return c;
  }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_ + "/config").c_str(), 0700);
    std::ofstream(dir_ + "/config/settings.ini")
        << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=1\n";
    dataFileUserSlots() = usrPositions;
    errnum e = 0;
    manager_ = std::make_unique<dmmanager>(e, acceptSystemTables());
    ASSERT_EQ(e, 0);
  }
  void TearDown() override { manager_.reset(); }

  std::string path(const std::string& name = "DATA.DF1") const { return dir_ + "/" + name; }

  errnum create(std::int64_t bytes, const std::string& name = "DATA.DF1") {
    dataContext ctx(manager_.get());
    return manager_->createdatabase(ctx, path(name).c_str(), nullptr, bytes, false);
  }

  errnum open(dmfile*& f, bool multi, bool readOnly = false,
              const std::string& name = "DATA.DF1") {
    dataContext ctx(manager_.get());
    return manager_->openfile(ctx, f, path(name).c_str(), nullptr,
                              {.multiUser = multi, .readOnly = readOnly});
  }

  dmfile* created(bool multi = false, std::int64_t bytes = 0) {
    EXPECT_EQ(create(bytes), 0);
    dmfile* f = nullptr;
    EXPECT_EQ(open(f, multi), 0);
    return f;
  }

  void closeAll() {
    while (manager_->files() != nullptr) manager_->closefile(manager_->files(), false);
  }

  velun::test::TempDir scratch_{"velun-store-"};
  std::string dir_ = scratch_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", dir_ + "/config"};
  std::unique_ptr<dmmanager> manager_;
};

// A write transaction on one file.
struct update {
  dataContext ctx;
  dmfile* file;
  update(dmmanager& m, dmfile* f) : ctx(&m), file(f) {
    EXPECT_EQ(ctx.activate(), 0);
    EXPECT_EQ(f->beginupdate(ctx, true), 0);
  }
  // A block marked in use (kind 0x81), or segment 0 on failure.
  recptr take() {
    recptr r;
    std::uint8_t* image = nullptr;
    if (file->allocblock(ctx, r, image) != 0) return recptr{};
    image[dmKindOffset] = image[dmKindOffset + 1] = dmKindRecord;
    return r;
  }
  errnum commit() { return ctx.finish(true); }
  errnum cancel() { return ctx.finish(false); }
};

}  // namespace storetest
