// The extraction check.
#include "setup/archiv.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <system_error>
#include <vector>

namespace velun::setup {

namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Whether a folder of the entry's path (every component but the last, or every
// component of a folder entry) exists below `ziel` as a symbolic link.
bool durchLink(const std::filesystem::path& ziel, std::string_view name) {
  std::vector<std::string_view> teile;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t e = name.find_first_of("/\\", i);
    if (e == std::string_view::npos) e = name.size();
    teile.push_back(name.substr(i, e - i));
    i = e + 1;
  }
  // A name ending in a separator is a folder: its last part is empty.
  teile.pop_back();
  std::filesystem::path ort = ziel;
  for (const std::string_view teil : teile) {
    if (teil.empty() || teil == ".") continue;
    ort /= std::string(teil);
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(ort, ec);
    if (ec || !std::filesystem::exists(st)) return false;
    if (std::filesystem::is_symlink(st)) return true;
  }
  return false;
}

}  // namespace

bool sichererName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t e = name.find_first_of("/\\", i);
    if (e == std::string_view::npos) e = name.size();
    if (name.substr(i, e - i) == "..") return false;
    i = e + 1;
  }
  return true;
}

Pruefergebnis pruefeArchiv(const std::filesystem::path& archiv, const std::filesystem::path& ziel) {
  int fehler = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_open(archiv.c_str(), ZIP_RDONLY, &fehler));
  if (!z) return {};
  const zip_int64_t anzahl = zip_get_num_entries(z.get(), 0);
  if (anzahl < 0) return {};
  for (zip_int64_t i = 0; i < anzahl; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
      return {};
    }
    // A name is read as a C string, as extraction reads it too.
    const char* roh = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    if (roh == nullptr) return {};
    const std::string name(roh);
    Pruefergebnis p{false, name.empty() ? std::string("?") : name};
    if (!sichererName(name) || durchLink(ziel, name)) return p;
    zip_uint8_t system = 0;
    zip_uint32_t attribute = 0;
    if (zip_file_get_external_attributes(z.get(), index, 0, &system, &attribute) != 0) return p;
    if (system == ZIP_OPSYS_UNIX && ((attribute >> 16) & S_IFMT) == S_IFLNK) return p;
  }
  return {true, {}};
}

}  // namespace velun::setup
