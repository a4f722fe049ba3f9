// Shared helpers of the report-data tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "reportdata/dialogs.h"
#include "reportdata/mvglobal.h"

namespace rdtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "reportdataXXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Little-endian int16 entries as an index file holds them.
inline std::string pnt(std::initializer_list<int> entries) {
  std::string s;
  for (int e : entries) {
    s += static_cast<char>(static_cast<uint16_t>(e) & 0xFF);
    s += static_cast<char>(static_cast<uint16_t>(e) >> 8);
  }
  return s;
}

/// A data folder and a program folder with a library state over them.
struct Set {
  TempDir dir;
  velun::reportdata::ScriptedDialogs dialogs;
  velun::reportdata::MvGlobal g;
  Set() : g(dialogs, makeDir("daten"), makeDir("prog")) {}
  fs::path makeDir(const char* name) {
    fs::create_directory(dir.path() / name);
    return dir.path() / name;
  }
};

}  // namespace rdtest
