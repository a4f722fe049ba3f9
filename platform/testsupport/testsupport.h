// Helpers the test programs share: a scratch folder that cleans up after itself and
// an environment variable set for the length of a scope.
//
// Both are for tests only (link velun_testsupport). They use nothing but the
// standard library and POSIX, so they work with and without GoogleTest.
//
//   velun::test::TempDir dir("velun-drives-");
//   velun::test::ScopedEnv config("VELUN_CONFIG_DIR", dir.sub("cfg"));
//   ... dir.path() / "a.ini", dir.str(), dir.sub("a.ini") ...
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velun::test {

// A fresh folder made with mkdtemp under std::filesystem::temp_directory_path(), named
// <prefix> followed by six random characters (e.g. prefix "velun-settings-").
//
// The constructor throws std::runtime_error when the folder cannot be made, so a test
// fails with that message instead of working on an empty path.
//
// The destructor removes the whole tree. Tests often take permissions away (an
// unreadable folder, a read-only file); before removing, it gives the owner all
// permissions back on every folder and file of the tree (symbolic links are not
// followed). Errors are ignored: the destructor never throws.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / std::string(prefix)).string() + "XXXXXX";
    std::string made = pattern;
    if (::mkdtemp(made.data()) == nullptr) {
      const int error = errno;
      throw std::runtime_error("cannot make a scratch folder " + pattern + ": " +
                               std::generic_category().message(error));
    }
    path_ = made;
  }
  ~TempDir() {
    try {
      restorePermissions();
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    } catch (...) {
      // Nothing to report from a destructor; a leftover folder is harmless.
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of `name` inside the folder, as text ("<folder>/<name>").
  std::string sub(std::string_view name) const { return str() + "/" + std::string(name); }

 private:
  // Walks the tree depth-first with an explicit stack, opening each folder up before
  // listing it.
  void restorePermissions() const {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders{path_};
    while (!folders.empty()) {
      fs::path folder = std::move(folders.back());
      folders.pop_back();
      std::error_code ec;
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::directory_iterator it(folder, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sc;
        fs::file_status st = it->symlink_status(sc);
        if (sc || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
          folders.push_back(it->path());
        } else {
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, sc);
        }
      }
    }
  }

  std::filesystem::path path_;
};

// Sets an environment variable for its lifetime and then restores what was there
// before: the old value, or no variable at all. A value of std::nullopt (or nullptr)
// unsets the variable for the lifetime instead.
//
// Not thread-safe (setenv/unsetenv are not): use it where no other thread reads the
// environment. Nested guards on one variable must end in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name),
                  value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velun::test
