// Set-up shared by the benchmarks that build a data file with the store directly:
// a working folder (the one given, kept afterwards, or a private one from mkdtemp),
// a settings folder inside it so no user setting changes the figures, and the store's
// tables and services.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/store/dmformat.h"
#include "engine/store/storeservices.h"

// The folder to work in: `given` when not empty, else a new one named from `prefix`
// ("/tmp/velun-bench-XXXXXX"); nothing when no folder can be made.
inline std::optional<std::string> storeBenchSetUp(const std::string& given, const char* prefix) {
  std::string folder = given;
  if (folder.empty()) {
    std::string tmpl = prefix;
    const char* d = ::mkdtemp(tmpl.data());
    if (d == nullptr) return std::nullopt;
    folder = d;
  }
  ::setenv("VELUN_CONFIG_DIR", (folder + "/config").c_str(), 1);
  ::mkdir((folder + "/config").c_str(), 0700);
  dataFileUserSlots() = usrPositions;
  charsetLoadTables();
  installStoreServices();
  return folder;
}
