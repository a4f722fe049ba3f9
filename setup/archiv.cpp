// The extraction check.
#include "setup/archiv.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

namespace velun::setup {

namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};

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

Pruefergebnis pruefeArchiv(const std::filesystem::path& archiv) {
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
    if (!sichererName(name)) return p;
    zip_uint8_t system = 0;
    zip_uint32_t attribute = 0;
    if (zip_file_get_external_attributes(z.get(), index, 0, &system, &attribute) != 0) return p;
    if (system == ZIP_OPSYS_UNIX && ((attribute >> 16) & S_IFMT) == S_IFLNK) return p;
  }
  return {true, {}};
}

}  // namespace velun::setup
