// What the tests of QHTTP share: the plug-in loaded into a host, the settings the
// plug-in reads (a scratch settings folder with short time-outs and small size limits),
// a Python web peer on 127.0.0.1, programs run beside the test, and small socket
// helpers.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "externals/host/host.h"
#include "externals/tests/loopback.h"
#include "externals/tests/peerprocess.h"
#include "platform/testsupport/testsupport.h"

namespace qhttptest {

using velun::host::Arg;
using velun::host::CallResult;
using velun::host::Host;
using velun::host::Value;

// The settings every test process runs with: written into a scratch settings folder
// before the plug-in first reads them.
constexpr int kNetworkTimeoutSeconds = 3;
constexpr long kMaxResponseSize = 2 << 20;
constexpr long kMaxRequestSize = 64 << 10;

class SettingsEnvironment : public ::testing::Environment {
 public:
  // A test program whose waits must outlast what it checks gives a longer time-out.
  explicit SettingsEnvironment(int networkTimeoutSeconds = kNetworkTimeoutSeconds)
      : networkTimeoutSeconds_(networkTimeoutSeconds) {}
  void SetUp() override {
    dir_ = std::make_unique<velun::test::TempDir>("velun-qhttp-");
    setenv("VELUN_CONFIG_DIR", dir_->str().c_str(), 1);
    std::ofstream ini(dir_->sub("settings.ini"));
    ini << "[Externals]\nNetworkTimeout=" << networkTimeoutSeconds_ << "\nHTTPMaxResponseSize=" << kMaxResponseSize
        << "\nHTTPMaxRequestSize=" << kMaxRequestSize << "\n";
  }
  void TearDown() override { dir_.reset(); }

 private:
  int networkTimeoutSeconds_;
  std::unique_ptr<velun::test::TempDir> dir_;
};

using velun::test::readWholeFile;

// A program run beside the test, its output into a file; killed and reaped at the end
// when it is still running.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& outputPath) {
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(args[0], args.data(), envp);
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether the program has ended (reaps it once).
  bool ended() {
    if (ended_ || pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }
  int exitCode() const { return exitCode_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

// The Python web peer (http_peer.py), started with Debian's interpreter and stopped at
// the end of the test.
class HttpPeer {
 public:
  int port() const { return peer_.port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

 private:
  velun::test::PythonPeer peer_{"http_peer.py"};
};

// A port of 127.0.0.1 that nothing listens on right now.
inline int freePort() { return velun::test::freeLoopbackPort(); }

// A client socket connected to 127.0.0.1:port, -1 on failure. With `waitMs` it tries
// again until then (a server that is about to listen).
inline int connectLocal(int port, int waitMs = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Everything the peer sends until it closes, or until `seconds` pass.
inline std::string readAll(int s, int seconds) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline void sendText(int s, const std::string& text) {
  ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The number of open descriptors of this process.
inline int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    --n;  // the listing's own descriptor
  }
  return n;
}

// A host with QHTTP loaded.
class WithQhttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ext_ = host_.load(VELUN_QHTTP_PATH, &error);
    ASSERT_NE(ext_, nullptr) << error;
  }
  void TearDown() override {
    if (ext_ != nullptr) host_.unload(ext_);
  }

  CallResult call(std::string_view function, const std::vector<Arg>& args) {
    return host_.call(*ext_, function, args);
  }
  // A list variable with the columns and lines of texts.
  void list(const std::string& name, const std::vector<std::string>& columns,
            const std::vector<std::vector<std::string>>& lines = {}) {
    auto l = host_.defineList(name, columns);
    l->lines.clear();
    for (const auto& line : lines) {
      l->appendLine();
      for (std::size_t c = 0; c < line.size(); ++c) *l->cell(static_cast<long>(c) + 1, static_cast<long>(l->lineCount())) = Value::text(line[c]);
    }
  }
  // The lines of a list variable as texts.
  std::vector<std::vector<std::string>> lines(const std::string& name) {
    std::vector<std::vector<std::string>> out;
    const Value* v = host_.variable(name);
    if (v == nullptr || v->list == nullptr) return out;
    for (const auto& line : v->list->lines) {
      std::vector<std::string> cells;
      for (const Value& cell : line) cells.push_back(cell.asText());
      out.push_back(cells);
    }
    return out;
  }
  std::string text(const std::string& name) {
    const Value* v = host_.variable(name);
    return v == nullptr ? std::string() : v->asText();
  }
  std::string lastMessage() const {
    return host_.messageBoxes().empty() ? std::string() : host_.messageBoxes().back();
  }

  Host host_;
  velun::host::External* ext_ = nullptr;
};

}  // namespace qhttptest
