// Tests in which another workstation changes a data file while the driver reads it:
// the class POSTEN (NR integer with a unique index, NAME text) made by mkdatafile,
// and a second process that opens the file multi-user with a manager of its own.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/byteorder.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/tests/drivertest.h"

namespace drivertest {

// Makes folder/posten.df1 holding the class POSTEN with the rows of rowsTsv (lines of
// "NR<TAB>NAME").
inline void makePostenFile(const std::string& folder, const std::string& rowsTsv) {
  writeFile(folder + "/posten.tsv", rowsTsv);
  writeFile(folder + "/posten.txt",
            "class POSTEN\n"
            "  field NR integer required\n"
            "  field NAME character 60\n"
            "  index BYNR unique NR\n"
            "  rows posten.tsv\n");
  const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + folder + "/posten.df1 " + folder +
                            "/posten.txt");
  ASSERT_EQ(r.status, 0) << r.output;
}

// A failed step of the other workstation: its text goes to standard error.
struct stepFailed {
  std::string what;
};

inline void need(bool ok, const std::string& what) {
  if (!ok) throw stepFailed{what};
}

// No turn between the test and another process waits longer than this: a peer that
// does not answer fails the test instead of hanging it.
inline constexpr int turnTimeoutMs = 60000;

// One direction between two processes, made before the fork.
class channel {
 public:
  channel() { EXPECT_EQ(::pipe(fds_), 0); }
  ~channel() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  void post(char c) { need(::write(fds_[1], &c, 1) == 1, "post"); }
  // The next character, waiting at most waitMs; 0 when none comes or the peer ended.
  char take(int waitMs = turnTimeoutMs) {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return 0;
    char c = 0;
    return ::read(fds_[0], &c, 1) == 1 ? c : 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A POSTEN record as the other workstation writes it.
inline dmrecord postenRecord(int nr, const std::string& name) {
  rowwriter w(1);
  w.addinteger(4, nr);
  w.addvariable(1, name.data(), static_cast<std::int32_t>(name.size()));
  dmrecord r;
  r.image = w.finish();
  return r;
}

// The POSTEN record of number nr, found through the unique index.
inline bool findPosten(dataContext& ctx, dmslot& s, int nr, dmrecord& out) {
  std::uint8_t key[dmindex::maxKey] = {1};  // presence byte, then the number
  putBE32(static_cast<std::uint32_t>(nr), key + 1);
  return s.find(ctx, dmSeek::atOrAfter, *s.indexes()[1], out, key, 5) == dmfound::equalKey;
}

// Starts work in a process of its own: it exits 0 when work returns, 1 when a step
// failed (the step's text on standard error), 2 on any other exception. -1 when no
// process could be made.
inline pid_t startOtherWorkstation(const std::function<void()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int rc = 0;
  try {
    work();
  } catch (const stepFailed& f) {
    std::fprintf(stderr, "other workstation: %s\n", f.what.c_str());
    rc = 1;
  } catch (...) {
    rc = 2;
  }
  std::fflush(nullptr);
  ::_exit(rc);
}

// Waits for the process at most timeout (then ends it); true when its work succeeded.
inline bool awaitOtherWorkstation(pid_t pid, std::chrono::seconds timeout) {
  if (pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace drivertest
