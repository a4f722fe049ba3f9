// Test peers and commands run as child processes: a Python peer on 127.0.0.1 (Debian's
// /usr/bin/python3, a script of this folder with its arguments; its first output line is
// its port), and velunhost run with a private /etc/services, so that the plug-ins' fixed
// services ("smtp", "pop3") reach a peer on a port of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace velun::test {

// A Python peer, stopped when the object goes.
class PythonPeer {
 public:
  explicit PythonPeer(const std::string& scriptName, const std::vector<std::string>& args = {}) {
    const char* dir = std::getenv("VELUN_TEST_SOURCE_DIR");
    if (dir == nullptr) return;
    const std::string script = std::string(dir) + "/" + scriptName;
    std::vector<std::string> words = {"python3", script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve("/usr/bin/python3", argv.data(), envp);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    // A generous bound: on a busy machine the interpreter and its modules take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PythonPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  int port() const { return port_; }
  std::string service() const { return std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CommandRun {
  int exitCode = -1;        // -1 when the command did not end by itself
  bool noNamespace = false;  // a private /etc/services could not be set up here
  std::string out;
  std::string err;  // standard error, when the run kept it apart from `out`
};

// Runs velunhost with `args`; `childSetup`, when given, runs in the child first and
// may return false to report that it could not set up what the run needs (the run then
// reports noNamespace). Output goes through `outPath`; standard error too, unless
// `errPath` names a file of its own for it.
inline CommandRun runVelunhostWith(const std::string& velunhost, const std::vector<std::string>& args,
                                   const std::string& outPath, const std::function<bool()>& childSetup,
                                   const std::string& errPath = {}) {
  std::vector<std::string> words = {velunhost};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  constexpr int kNoNamespace = 120;
  const pid_t pid = fork();
  if (pid == 0) {
    if (childSetup && !childSetup()) _exit(kNoNamespace);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = errPath.empty() ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  CommandRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.noNamespace = run.exitCode == kNoNamespace;
  run.out = readWholeFile(outPath);
  if (!errPath.empty()) run.err = readWholeFile(errPath);
  return run;
}

// Runs velunhost with `args`; with `servicesFile` set, in a mount namespace of its own
// where that file stands in for /etc/services.
inline CommandRun runVelunhost(const std::string& velunhost, const std::vector<std::string>& args,
                               const std::string& outPath, const std::string& servicesFile = {}) {
  std::function<bool()> setup;
  if (!servicesFile.empty()) {
    setup = [&servicesFile] {
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(servicesFile.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) == 0;
    };
  }
  return runVelunhostWith(velunhost, args, outPath, setup);
}

}  // namespace velun::test
