// Disk files: the search path, reading and writing with their errors, share modes,
// byte-range locks between processes and the bounded lock wait.
#include "engine/base/diskfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/base/config.h"
#include "engine/base/ossvc.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;
using velun::test::ScopedEnv;
using velun::test::TempDir;

namespace {

class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    // Settings of this test only (the lock time-out).
    fs::create_directory(dir_ + "/config");
    config_.emplace("VELUN_CONFIG_DIR", dir_ + "/config");
  }
  void TearDown() override {
    config_.reset();
    fs::current_path(oldCwd_);
  }

  // Writes a file (folders made as needed).
  void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void setLockTimeout(const char* seconds) {
    std::ofstream(dir_ + "/config/settings.ini")
        << "[Software\\VELUN\\VELUN ODBC V1\\Locks]\nTimeoutSeconds=" << seconds << "\n";
  }

  TempDir scratch_{"velun-diskfile-"};
  std::string dir_ = scratch_.str();
  fs::path oldCwd_;
  std::optional<ScopedEnv> config_;
};

TEST_F(DiskFileTest, OpensAlongTheSearchPath) {
  put(dir_ + "/b/DATA.DF1", "in b");
  ScopedEnv path("VELUN", ";" + dir_ + "/a;;" + dir_ + "/b/");
  diskfile f;
  ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), 0);
  EXPECT_EQ(f.path(), dir_ + "/b/DATA.DF1");
  shortstr name(255);
  EXPECT_TRUE(f.getName(name, false));
  EXPECT_EQ(name.str(), "DATA.DF1");
  EXPECT_TRUE(f.getName(name, true));
  EXPECT_EQ(name.str(), dir_ + "/b/DATA.DF1");
  f.close();

  // A name with a folder part is never looked for along the path.
  EXPECT_EQ(f.openSearch("x/DATA.DF1", searchPathFolder, true, false), errFileNotFound);
  EXPECT_FALSE(f.isOpen());
  // Nowhere at all.
  EXPECT_EQ(f.openSearch("NONE.DF1", searchPathFolder, true, false), errFileNotFound);

  // The current folder comes before the path...
  put(dir_ + "/DATA.DF1", "here");
  ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), 0);
  EXPECT_EQ(f.path(), dir_ + "/DATA.DF1");
  // ...and the file's own folder before both.
  put(dir_ + "/own/DATA.DF1", "own");
  ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false, (dir_ + "/own").c_str()), 0);
  EXPECT_EQ(f.path(), dir_ + "/own/DATA.DF1");
  f.close();
}

TEST_F(DiskFileTest, SearchStopsAtACopyInUse) {
  put(dir_ + "/a/DATA.DF1", "a");
  put(dir_ + "/b/DATA.DF1", "b");
  ScopedEnv path("VELUN", dir_ + "/a;" + dir_ + "/b");
  diskfile holder, f;
  ASSERT_EQ(holder.openSearch((dir_ + "/a/DATA.DF1").c_str(), nullptr, false, true), 0);
  EXPECT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), errSharingViolation);
  EXPECT_FALSE(f.isOpen());
  holder.close();
  ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), 0);
  EXPECT_EQ(f.path(), dir_ + "/a/DATA.DF1");
}

// A folder that cannot be searched says nothing about the file: the search goes on
// to the next folder. Only a file that is there and cannot be opened stops it.
TEST_F(DiskFileTest, SearchPassesFoldersThatCannotBeSearched) {
  put(dir_ + "/good/DATA.DF1", "good");
  fs::create_symlink("loop", dir_ + "/loop");  // a link to itself
  fs::create_symlink("ring2", dir_ + "/ring1");
  fs::create_symlink("ring1", dir_ + "/ring2");
  put(dir_ + "/plain", "a file, not a folder");
  fs::create_directories(dir_ + "/locked");
  fs::permissions(dir_ + "/locked", fs::perms::none);
  struct Case {
    const char* what;
    std::string folder;
  } cases[] = {
      {"a link to itself", dir_ + "/loop"},
      {"a ring of links", dir_ + "/ring1"},
      {"a name too long for the system", dir_ + "/" + std::string(5000, 'n')},
      {"a file in place of a folder", dir_ + "/plain"},
      {"a folder without permissions", dir_ + "/locked"},
      {"a missing folder", dir_ + "/none"},
  };
  for (const auto& c : cases) {
    ScopedEnv path("VELUN", c.folder + ";" + dir_ + "/good");
    diskfile f;
    ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), 0) << c.what;
    EXPECT_EQ(f.path(), dir_ + "/good/DATA.DF1") << c.what;
    f.close();
    // The file's own folder and the current folder are passed over the same way.
    ASSERT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false, c.folder.c_str()), 0)
        << c.what;
    EXPECT_EQ(f.path(), dir_ + "/good/DATA.DF1") << c.what;
    f.close();
  }
  // A file that is there and cannot be opened still ends the search.
  fs::create_directories(dir_ + "/first/DATA.DF1");  // a folder where the file should be
  ScopedEnv path("VELUN", dir_ + "/loop;" + dir_ + "/first;" + dir_ + "/good");
  diskfile f;
  EXPECT_EQ(f.openSearch("DATA.DF1", searchPathFolder, true, false), errAccessDenied);
  EXPECT_FALSE(f.isOpen());
  fs::permissions(dir_ + "/locked", fs::perms::owner_all);
}

TEST_F(DiskFileTest, ReadsWritesAndTheirErrors) {
  diskfile f;
  char buf[100];
  EXPECT_EQ(f.read(buf, 0, 10), errFileClosed);
  EXPECT_EQ(f.write("x", 0, 1), errFileClosed);
  EXPECT_EQ(f.seek(0), errFileClosed);
  EXPECT_EQ(f.truncate(0), errFileClosed);
  EXPECT_EQ(f.probeLock(), errFileClosed);
  EXPECT_EQ(f.openSearch("missing.df1", nullptr, false, false), errFileNotFound);
  EXPECT_EQ(f.openSearch("no-folder/x", nullptr, false, false), errFileNotFound);
  EXPECT_EQ(f.openSearch(dir_.c_str(), nullptr, true, false), errAccessDenied);

  put(dir_ + "/F.DAT", std::string(100, 'a'));
  ASSERT_EQ(f.openSearch("F.DAT", (dir_ + "/").c_str(), false, false), 0);
  EXPECT_EQ(f.size(), 100);
  EXPECT_EQ(f.write("0123456789", 20, 10), 0);
  EXPECT_EQ(f.tell(), 30);
  EXPECT_EQ(f.write("ZZ", -1, 2), 0);  // at the current position
  EXPECT_EQ(f.read(buf, 20, 12), 0);
  EXPECT_EQ(std::string(buf, 12), "0123456789ZZ");

  // 100 bytes at an offset where only 40 remain.
  EXPECT_EQ(f.read(buf, 60, 100), errReadBeyondEnd);
  std::int32_t got = -1;
  EXPECT_EQ(f.readSome(buf, 60, 100, got), 0);
  EXPECT_EQ(got, 40);
  EXPECT_EQ(f.read(buf, 0, 0), 0);

  EXPECT_EQ(f.truncate(50), 0);
  EXPECT_EQ(f.size(), 50);
  EXPECT_EQ(f.tell(), 50);
  EXPECT_EQ(f.truncate(-1), 0);
  EXPECT_EQ(f.flush(), 0);
  EXPECT_EQ(f.clear(), 0);
  EXPECT_EQ(f.size(), 0);
  f.close();

  // Writing to a file opened read-only does nothing and reports nothing.
  put(dir_ + "/R.DAT", "unchanged");
  ASSERT_EQ(f.openSearch("R.DAT", nullptr, true, false), 0);
  EXPECT_EQ(f.write("XXXX", 0, 4), 0);
  EXPECT_EQ(f.truncate(0), errAccessDenied);
  f.close();
  EXPECT_EQ(contentOf(dir_ + "/R.DAT"), "unchanged");
}

// Reads through a mapping answer exactly as read calls: they see what another handle
// writes, follow the file as it grows, give 1207 beyond its end, and read what lies
// beyond the mapped bytes with read calls.
TEST_F(DiskFileTest, MappedReadsAnswerAsReadCalls) {
  put(dir_ + "/M.DAT", std::string(600, 'a'));
  diskfile reader;
  diskfile writer;
  ASSERT_EQ(reader.openSearch("M.DAT", (dir_ + "/").c_str(), true, false), 0);
  ASSERT_EQ(writer.openSearch("M.DAT", (dir_ + "/").c_str(), false, false), 0);
  reader.readThroughMapping(1024);
  EXPECT_TRUE(reader.readsThroughMapping());
  char buf[64] = {};

  ASSERT_EQ(reader.readAt(buf, 500, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "aaaa");
  // Another handle's write is seen by the next read.
  ASSERT_EQ(writer.write("WXYZ", 500, 4), 0);
  ASSERT_EQ(reader.readAt(buf, 500, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "WXYZ");

  // Beyond the end: the error of a read call; after the file grew, the bytes.
  EXPECT_EQ(reader.readAt(buf, 598, 10), errReadBeyondEnd);
  ASSERT_EQ(writer.write("0123456789", 598, 10), 0);
  ASSERT_EQ(reader.readAt(buf, 598, 10), 0);
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  // Across and beyond the mapped bytes: read calls, with the same answers.
  ASSERT_EQ(writer.write(std::string(600, 'b').c_str(), 700, 600), 0);
  ASSERT_EQ(reader.readAt(buf, 1020, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "bbbbbbbb");
  ASSERT_EQ(reader.readAt(buf, 1200, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "bbbbbbbb");
  std::uint8_t one[8] = {};
  std::uint8_t* pieces[] = {one};
  ASSERT_EQ(reader.readScatter(pieces, 1, 8, 500), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one), 4), "WXYZ");

  // A file that its own mapped handle shortens is read as the shorter file.
  writer.readThroughMapping(1024);
  ASSERT_EQ(writer.readAt(buf, 500, 4), 0);
  ASSERT_EQ(writer.truncate(100), 0);
  EXPECT_EQ(writer.readAt(buf, 500, 4), errReadBeyondEnd);
  ASSERT_EQ(writer.readAt(buf, 96, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "aaaa");

  // Closing forgets the mapping; a device or closed file never maps.
  reader.close();
  EXPECT_FALSE(reader.readsThroughMapping());
  reader.readThroughMapping(1024);
  EXPECT_FALSE(reader.readsThroughMapping());
}

TEST_F(DiskFileTest, MapsSystemErrors) {
  struct Case {
    int code;
    errnum read, write;
  } cases[] = {
      {0, 0, 0},
      {ENOENT, errFileNotFound, errFileNotFound},
      {ENOTDIR, errFileNotFound, errFileNotFound},
      {EMFILE, errTooManyOpenFiles, errTooManyOpenFiles},
      {EACCES, errAccessDenied, errAccessDenied},
      {EROFS, errAccessDenied, errAccessDenied},
      {EWOULDBLOCK, errSharingViolation, errSharingViolation},
      {EIO, errDiskRead, errDiskWrite},
      {ENOSPC, errDiskRead, errDiskWrite},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diskfile::mapError(c.code, true), c.read) << c.code;
    EXPECT_EQ(diskfile::mapError(c.code, false), c.write) << c.code;
  }
}

TEST_F(DiskFileTest, ShareModes) {
  put(dir_ + "/S.DAT", "shared");
  diskfile a, b;
  ASSERT_EQ(a.openSearch("S.DAT", nullptr, false, true), 0);
  EXPECT_EQ(b.openSearch("S.DAT", nullptr, false, false), errSharingViolation);
  EXPECT_EQ(b.openSearch("S.DAT", nullptr, true, false), errSharingViolation);
  a.close();
  ASSERT_EQ(a.openSearch("S.DAT", nullptr, false, false), 0);
  ASSERT_EQ(b.openSearch("S.DAT", nullptr, true, false), 0);
  diskfile c;
  EXPECT_EQ(c.openSearch("S.DAT", nullptr, false, true), errSharingViolation);

  // Creating over a file that is in use leaves it alone.
  EXPECT_EQ(c.create("S.DAT", nullptr, false), errSharingViolation);
  EXPECT_EQ(contentOf(dir_ + "/S.DAT"), "shared");
  a.close();
  b.close();
  ASSERT_EQ(c.create("S.DAT", nullptr, true), 0);
  EXPECT_EQ(c.size(), 0);
  EXPECT_FALSE(c.readOnly());
  EXPECT_EQ(c.write("new", 0, 3), 0);
  c.close();
  EXPECT_EQ(contentOf(dir_ + "/S.DAT"), "new");
}

TEST_F(DiskFileTest, TemporaryFilesGoAwayOnClose) {
  ScopedEnv tmp("TMPDIR", dir_);
  diskfile t;
  ASSERT_EQ(t.createTemp(), 0);
  EXPECT_TRUE(t.deleteOnClose());
  const std::string path = t.path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
  EXPECT_EQ(fs::path(path).filename().string().substr(0, 2), "VL");
  EXPECT_EQ(t.write("abc", 0, 3), 0);
  EXPECT_TRUE(diskfile::find(path.c_str()));
  t.close();
  EXPECT_FALSE(diskfile::find(path.c_str()));

  // An object destroyed while open closes (and deletes) too.
  {
    diskfile u;
    ASSERT_EQ(u.createTemp(), 0);
    EXPECT_TRUE(fs::exists(u.path()));
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().filename().string().substr(0, 2), "VL") << e.path();
  }
}

TEST_F(DiskFileTest, NamesAndRemoval) {
  put(dir_ + "/Data/X.DF1", "x");
  diskfile f;
  ASSERT_EQ(f.openSearch("Data/X.DF1", nullptr, true, false), 0);
  EXPECT_EQ(f.path(), dir_ + "/Data/X.DF1");  // made absolute, case kept
  EXPECT_TRUE(f.isSameFile("x.df1", nullptr));
  EXPECT_TRUE(f.isSameFile("x.df1", (dir_ + "/DATA/").c_str()));
  EXPECT_TRUE(f.isSameFile("./data/../Data/x.df1", nullptr));
  EXPECT_FALSE(f.isSameFile("y.df1", nullptr));
  EXPECT_FALSE(f.isSameFile("x.df1", "/elsewhere/"));

  shortstr name(255, "X.DF1", csAnsi);
  EXPECT_TRUE(diskfile::joinPath(name, "/a/"));
  EXPECT_EQ(name.str(), "/a/X.DF1");
  EXPECT_TRUE(diskfile::joinPath(name, searchPathFolder));
  EXPECT_EQ(name.str(), "/a/X.DF1");
  shortstr small(8, "X.DF1", csAnsi);
  EXPECT_FALSE(diskfile::joinPath(small, "/folder/"));
  EXPECT_TRUE(diskfile::hasDirectory("a/b"));
  EXPECT_FALSE(diskfile::hasDirectory("C:X"));

  shortstr dev(255);
  EXPECT_FALSE(f.getDeviceName(dev));
  f.setDeviceName(shortstr(255, "COM1", csAnsi));
  EXPECT_TRUE(f.getDeviceName(dev));
  EXPECT_EQ(dev.str(), "COM1");
  f.setDeviceName(shortstr(255));
  EXPECT_FALSE(f.getDeviceName(dev));
  f.close();
  EXPECT_TRUE(f.getName(name, true));
  EXPECT_TRUE(name.empty());

  EXPECT_EQ(diskfile::remove("X.DF1", (dir_ + "/Data/").c_str()), 0);
  EXPECT_EQ(diskfile::remove("X.DF1", (dir_ + "/Data/").c_str()), errFileNotFound);
  EXPECT_EQ(diskfile::remove("Data", nullptr), errCannotDelete);
}

// A path that goes through a symbolic link and then "..": the system opens the file
// beside the link's target, and that is the file closed, removed and whose further
// segments are looked for; the file of the same name beside the link is never touched.
TEST_F(DiskFileTest, PathThroughALinkNamesTheFileOpened) {
  put(dir_ + "/deep/sub/keep", "");
  put(dir_ + "/deep/T.DF1", "opened");
  put(dir_ + "/deep/T.DF2", "segment 2");
  put(dir_ + "/T.DF1", "other");
  put(dir_ + "/T.DF2", "other segment");
  fs::create_symlink("deep/sub", dir_ + "/lnk");
  const struct {
    const char* what;
    std::string name;
  } spellings[] = {
      {"relative", "lnk/../T.DF1"},
      {"absolute", dir_ + "/lnk/../T.DF1"},
      {"with dots", "./lnk/./../T.DF1"},
      {"link after link", "lnk/../sub/../T.DF1"},
  };
  for (const auto& c : spellings) {
    put(dir_ + "/deep/T.DF1", "opened");
    diskfile f;
    ASSERT_EQ(f.openSearch(c.name.c_str(), nullptr, false, false), 0) << c.what;
    EXPECT_TRUE(fs::equivalent(f.path(), dir_ + "/deep/T.DF1")) << c.what << ": " << f.path();
    EXPECT_TRUE(f.isSameFile(c.name.c_str(), nullptr)) << c.what;
    EXPECT_FALSE(f.isSameFile((dir_ + "/T.DF1").c_str(), nullptr)) << c.what;
    // Further segments are looked for beside the file opened.
    const std::string folder = fs::path(f.path()).parent_path().string();
    diskfile segment;
    ASSERT_EQ(segment.openSearch("T.DF2", searchPathFolder, true, false, folder.c_str()), 0);
    EXPECT_TRUE(fs::equivalent(segment.path(), dir_ + "/deep/T.DF2")) << c.what;
    segment.close();
    // Removing by the recorded path removes the file opened, not the other one.
    const std::string recorded = f.path();
    f.close();
    EXPECT_EQ(diskfile::remove(recorded.c_str(), nullptr), 0) << c.what;
    EXPECT_FALSE(fs::exists(dir_ + "/deep/T.DF1")) << c.what;
    EXPECT_EQ(contentOf(dir_ + "/T.DF1"), "other") << c.what;
  }

  // A temporary file made through such a path is the one deleted on close.
  ScopedEnv tmp("TMPDIR", dir_ + "/lnk/..");
  diskfile t;
  ASSERT_EQ(t.createTemp(), 0);
  const std::string name = fs::path(t.path()).filename().string();
  ASSERT_TRUE(fs::exists(dir_ + "/deep/" + name));
  put(dir_ + "/" + name, "bystander");
  t.close();
  EXPECT_FALSE(fs::exists(dir_ + "/deep/" + name));
  EXPECT_EQ(contentOf(dir_ + "/" + name), "bystander");

  // Without links, "." and ".." are still taken out of the path.
  put(dir_ + "/deep/T.DF1", "opened");
  diskfile plain;
  ASSERT_EQ(plain.openSearch("deep/sub/../T.DF1", nullptr, true, false), 0);
  EXPECT_EQ(plain.path(), dir_ + "/deep/T.DF1");
}

// Creating a file never follows a symbolic link planted under the new name: neither
// an existing file nor a missing one it points to is made or cut.
TEST_F(DiskFileTest, CreateRefusesALinkAsTheNewName) {
  put(dir_ + "/precious", "keep me");
  fs::create_symlink("precious", dir_ + "/NEW.DF1");
  fs::create_symlink("made-by-link", dir_ + "/DANGLING.DF1");
  fs::create_symlink(dir_ + "/NEW.DF1", dir_ + "/CHAIN.DF1");
  const struct {
    const char* name;
    const char* target;
    bool targetExists;
  } cases[] = {
      {"NEW.DF1", "precious", true},
      {"DANGLING.DF1", "made-by-link", false},
      {"CHAIN.DF1", "precious", true},
  };
  for (const auto& c : cases) {
    diskfile f;
    EXPECT_EQ(f.create(c.name, (dir_ + "/").c_str(), false), errAccessDenied) << c.name;
    EXPECT_FALSE(f.isOpen()) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir_ + "/" + c.name)) << c.name;
    EXPECT_EQ(fs::exists(dir_ + "/" + c.target), c.targetExists) << c.name;
  }
  EXPECT_EQ(contentOf(dir_ + "/precious"), "keep me");

  // An ordinary name is still made, and an existing file is cut.
  diskfile f;
  ASSERT_EQ(f.create("REAL.DF1", (dir_ + "/").c_str(), false), 0);
  EXPECT_EQ(f.write("abc", 0, 3), 0);
  f.close();
  ASSERT_EQ(f.create("REAL.DF1", (dir_ + "/").c_str(), false), 0);
  EXPECT_EQ(f.size(), 0);
  f.close();
}

TEST_F(DiskFileTest, DriverPathExpansion) {
  std::string folder;
  ASSERT_TRUE(moduleFolder(folder));
  EXPECT_EQ(expandDriverPath("Local~VELUNLOC.DF1"), folder + "/Local/VELUNLOC.DF1");
  shortstr s(255, "Local~X", csAnsi);
  EXPECT_TRUE(expandDriverPath(s));
  EXPECT_EQ(s.str(), folder + "/Local/X");
}

// Runs `child` in a forked process; its return value becomes the exit code.
template <class F>
int inChild(F child) {
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) _exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(DiskFileTest, LockConflictBetweenProcesses) {
  put(dir_ + "/L.DF1", std::string(512, '\0'));
  diskfile mine;
  ASSERT_EQ(mine.openSearch("L.DF1", nullptr, false, false), 0);
  ASSERT_TRUE(mine.lock(5, 1));
  EXPECT_FALSE(mine.lock(5, 1));       // held already through this open
  EXPECT_FALSE(mine.lock(0, 10));      // overlaps
  EXPECT_EQ(mine.probeLock(), 0);

  const int result = inChild([&] {
    int bits = 0;
    diskfile other;
    if (other.openSearch("L.DF1", nullptr, false, false) != 0) return 100;
    if (!other.lock(5, 1)) bits |= 1;              // conflict
    if (other.lock(6, 1)) bits |= 2;               // the neighbour is free
    if (other.probeLock() == 0) bits |= 4;         // probe works
    if (other.lockedElsewhere(0, 6)) bits |= 8;    // sees the parent's byte 5
    if (!other.lockedElsewhere(6, 1)) bits |= 16;  // its own byte does not count
    diskfile alone;
    if (alone.openSearch("L.DF1", nullptr, false, true) == errSharingViolation) bits |= 32;
    return bits;
  });
  EXPECT_EQ(result, 63);

  // The child's locks ended with it.
  EXPECT_TRUE(mine.lock(6, 1));
  EXPECT_TRUE(mine.unlock(5, 1));
  EXPECT_FALSE(mine.unlock(5, 1));
  EXPECT_TRUE(mine.unlock(6, 1));

  // The probe while another process holds byte 0.
  const int probe = inChild([&] {
    diskfile other;
    if (other.openSearch("L.DF1", nullptr, false, false) != 0) return 100;
    return other.lock(0, 1) ? 0 : 101;
  });
  EXPECT_EQ(probe, 0);
  ASSERT_TRUE(mine.lock(0, 1));
  EXPECT_EQ(inChild([&] {
              diskfile other;
              if (other.openSearch("L.DF1", nullptr, true, false) != 0) return 100;
              return other.probeLock() == 0 && !other.lock(0, 1) ? 0 : 101;
            }),
            0);
}

TEST_F(DiskFileTest, LockWaitEndsAfterTheTimeOut) {
  put(dir_ + "/W.DF1", std::string(16, '\0'));
  diskfile holder, waiter;
  ASSERT_EQ(holder.openSearch("W.DF1", nullptr, false, false), 0);
  ASSERT_EQ(waiter.openSearch("W.DF1", nullptr, false, false), 0);
  ASSERT_TRUE(holder.lock(3, 1));

  EXPECT_EQ(lockTimeoutSeconds(), defaultLockTimeoutSeconds);
  setLockTimeout("0");
  EXPECT_EQ(waiter.lockWaiting(3, 1), errSemaphoreWait);

  setLockTimeout("1");
  ASSERT_EQ(lockTimeoutSeconds(), 1);
  const std::uint32_t start = tickCount60();
  EXPECT_EQ(waiter.lockWaiting(3, 1), errSemaphoreWait);
  EXPECT_GE(ticksSince(start), ticksPerSecond - 1);

  // Waiting for a range this object holds itself ends at once.
  ASSERT_TRUE(holder.unlock(3, 1));
  ASSERT_EQ(waiter.lockWaiting(3, 1), 0);
  EXPECT_EQ(waiter.lockWaiting(3, 1), errSemaphoreWait);
  EXPECT_EQ(diskfile().lockWaiting(0, 1), errFileClosed);
}

// A wait reads the time-out setting when it first needs its limit, not when it is
// made: a wait made for every record read must not read the settings file each time.
TEST_F(DiskFileTest, LockWaitReadsTheTimeOutWhenItNeedsIt) {
  setLockTimeout("3");
  const lockWait wait;
  setLockTimeout("1");
  EXPECT_EQ(wait.limitTicks(), 1u * ticksPerSecond);
  setLockTimeout("3");
  EXPECT_EQ(wait.limitTicks(), 1u * ticksPerSecond);  // read once
  EXPECT_EQ(lockWait(7).limitTicks(), 7u);
}

TEST_F(DiskFileTest, LockWaitSucceedsWhenTheOtherProcessLetsGo) {
  put(dir_ + "/W.DF1", std::string(16, '\0'));
  setLockTimeout("10");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    diskfile other;
    if (other.openSearch("W.DF1", nullptr, false, false) != 0 || !other.lock(0, 1)) _exit(1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) _exit(2);
    ::usleep(400 * 1000);
    _exit(0);  // the lock ends with the process
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  diskfile mine;
  ASSERT_EQ(mine.openSearch("W.DF1", nullptr, false, false), 0);
  EXPECT_FALSE(mine.lock(0, 1));
  EXPECT_EQ(mine.lockWaiting(0, 1), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(DiskFileTest, RetryPauseIsBounded) {
  lockWait none(0);
  EXPECT_FALSE(retryPause(none));
  lockWait shortWait(25);
  int pauses = 0;
  while (retryPause(shortWait)) ASSERT_LT(++pauses, 10);
  EXPECT_GE(pauses, 1);
  EXPECT_LE(pauses, 3);
}

TEST_F(DiskFileTest, SharedOpenFolderFollowsTheGlobalFlag) {
  put(dir_ + "/G.DF1", "g");
  diskfile a, b;
  ASSERT_EQ(a.openSearch("G.DF1", nullptr, false, false), 0);
  runGlobals globals;
  // Without the engine's shared-open flag the marker is no folder: an exclusive open
  // conflicts with a's.
  EXPECT_EQ(b.openSearch("G.DF1", sharedOpenFolder, false, true), errSharingViolation);
  // With it the open is shared for reading and writing.
  globals.sharedOpen = 1;
  ASSERT_EQ(b.openSearch("G.DF1", sharedOpenFolder, false, true), 0);
  EXPECT_EQ(b.write("h", 0, 1), 0);
  b.close();
  EXPECT_EQ(contentOf(dir_ + "/G.DF1"), "h");
}

}  // namespace
