// Fuzz target: an archive as the installer reads its installation medium: opened,
// listed, selected by patterns, and every entry extracted into a scratch folder.
// Nothing may be written outside that folder.
//
// Input: the archive's bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/zip/zipcontrol.h"

namespace fs = std::filesystem;
using velun::zip::ZipControl;

namespace {

// One scratch folder for the whole run: archive.zip and the extraction folder,
// removed when the fuzzer exits.
fs::path scratchFolder;

void removeScratch() {
  std::error_code ec;
  fs::remove_all(scratchFolder, ec);
}

const fs::path& scratch() {
  if (scratchFolder.empty()) {
    std::string pattern = (fs::temp_directory_path() / "zip_read_fuzzer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    scratchFolder = pattern;
    std::atexit(removeScratch);
  }
  return scratchFolder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archive = scratch() / "archive.zip";
  const fs::path target = scratch() / "out" / "inner";
  std::error_code ec;
  fs::remove_all(scratch() / "out", ec);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ZipControl zip;
  if (zip.openForReading(archive) == velun::zip::zipStatus::ok) {
    std::uint64_t names = 0;
    for (std::int32_t i = 0; i < zip.entryCount(); ++i) names += zip.entryName(i).size();
    static_cast<void>(names);
    static_cast<void>(zip.totalSize());
    static_cast<void>(zip.selectByPatterns("*.ini;?*.e?e;*"));
    static_cast<void>(zip.selectedSize());
    zip.setWorkingFolder(target);
    static_cast<void>(zip.extractSelected());
  }
  static_cast<void>(zip.close());
  // Everything extracted lies below the working folder.
  for (const auto& e : fs::directory_iterator(scratch() / "out", ec))
    if (e.path().filename() != "inner") abort();
  return 0;
}
