// The archive attribute kept as a manifest.
#include "setup/archivebit.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace velun::setup {

namespace fs = std::filesystem;

namespace {

// The state by which a file counts as unchanged. Comparison is exact, so a modification time that
// moved backwards is a change too.
struct Stand {
  std::uintmax_t groesse = 0;
  long long zeit = 0;
  bool operator==(const Stand&) const = default;
};

// lstat does not follow a symbolic link, so a link gives nothing, even when it points to a regular
// file.
std::optional<Stand> standVon(const fs::path& datei) {
  struct stat st {};
  if (::lstat(datei.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Stand s;
  s.groesse = static_cast<std::uintmax_t>(st.st_size);
  s.zeit = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

// A line that does not parse is skipped by itself and the rest still counts. If a name occurs
// twice, the later line wins.
std::map<std::string, Stand> leseManifest(const fs::path& ordner) {
  std::map<std::string, Stand> out;
  const fs::path datei = ordner / kManifestName;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(datei, ec);
  if (ec || !fs::is_regular_file(st)) return out;
  const std::uintmax_t groesse = fs::file_size(datei, ec);
  if (ec || groesse > kMaxManifestBytes) return out;
  std::ifstream in(datei, std::ios::binary);
  std::string zeile;
  while (std::getline(in, zeile)) {
    const std::size_t t1 = zeile.find('\t');
    // For "12 TAB 5000 TAB a.txt" t1 is 2 and t2 is 7, and the name starts at 8. A line with fewer
    // than two tabs or with an empty name is skipped.
    const std::size_t t2 = t1 == std::string::npos ? t1 : zeile.find('\t', t1 + 1);
    if (t2 == std::string::npos || t2 + 1 >= zeile.size()) continue;
    Stand s;
    try {
      std::size_t n1 = 0;
      std::size_t n2 = 0;
      s.groesse = std::stoull(zeile.substr(0, t1), &n1);
      s.zeit = std::stoll(zeile.substr(t1 + 1, t2 - t1 - 1), &n2);
      // Both numbers must fill their fields: "12x" parses as 12 but uses two of three characters,
      // so the line is dropped. An empty or overflowing number throws and is dropped below.
      if (n1 != t1 || n2 != t2 - t1 - 1) continue;
    } catch (const std::exception&) {
      continue;
    }
    out[zeile.substr(t2 + 1)] = s;
  }
  return out;
}

bool schreibeManifest(const fs::path& ordner, const std::map<std::string, Stand>& eintraege) {
  std::ostringstream text;
  for (const auto& [name, s] : eintraege) {
    text << s.groesse << '\t' << s.zeit << '\t' << name << '\n';
  }
  const fs::path ziel = ordner / kManifestName;
  // The temporary file lies in the same folder because a rename works only within one file system.
  // Until it succeeds, the old manifest stays in place.
  const fs::path temp = ordner / (std::string(kManifestName) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    // Buffered data may fail only when written out, so the stream is flushed before its state is
    // tested. The block then closes it ahead of the rename.
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, ziel, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

struct OrdnerAttribute::Manifest {
  std::map<std::string, Stand> eintraege;
};

OrdnerAttribute::OrdnerAttribute(fs::path ordner)
    : ordner_(std::move(ordner)), manifest_(std::make_unique<Manifest>()) {
  // Read once here, so later calls of attributeLoeschen do not show in an existing object.
  manifest_->eintraege = leseManifest(ordner_);
}

// Defined here because the unique_ptr can delete Manifest only where that type is complete.
OrdnerAttribute::~OrdnerAttribute() = default;

std::optional<FileAttributes> OrdnerAttribute::von(const std::string& name) const {
  const fs::path datei = ordner_ / name;
  struct stat st {};
  if (::lstat(datei.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileAttributes a;
  a.readOnly = (st.st_mode & S_IWUSR) == 0;
  a.hidden = !name.empty() && name[0] == '.';
  a.system = false;
  const auto it = manifest_->eintraege.find(name);
  const std::optional<Stand> jetzt = standVon(datei);
  // A file that disappears between the two lstat calls also counts as changed.
  a.archive = it == manifest_->eintraege.end() || !jetzt || !(it->second == *jetzt);
  return a;
}

std::optional<FileAttributes> attributesOf(const fs::path& datei) {
  return OrdnerAttribute(datei.parent_path()).von(datei.filename().string());
}

bool attributeLoeschen(const fs::path& datei) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(datei, ec))) return false;
  // Changing permissions leaves the modification time alone, so the state recorded below still
  // matches afterwards.
  fs::permissions(datei, fs::perms::owner_write, fs::perm_options::add, ec);
  if (ec) return false;
  const std::string name = datei.filename().string();
  // Reports success although nothing is recorded: a tab or line break would corrupt the line
  // format, so such a file keeps its archive attribute.
  if (name.find_first_of("\t\r\n") != std::string::npos) return true;
  const std::optional<Stand> jetzt = standVon(datei);
  if (!jetzt) return false;
  // Read afresh and written back whole, so the lines of the folder's other files are kept.
  std::map<std::string, Stand> manifest = leseManifest(datei.parent_path());
  manifest[name] = *jetzt;
  return schreibeManifest(datei.parent_path(), manifest);
}

}  // namespace velun::setup
