// The drive table; the rules are in drives.h.
#include "platform/drives/drives.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velun::drives {

namespace {

// Works on ASCII alone and ignores the locale: 'a' (97) becomes 'A' (65). Other characters pass
// unchanged, so callers may hand in any char.
char upperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  return c;
}

bool isLetter(char c) {
  char u = upperLetter(c);
  return u >= 'A' && u <= 'Z';
}

bool sameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperLetter(a[i]) != upperLetter(b[i])) return false;
  }
  return true;
}

// Splits on any of `separators`, applying "." and ".." (clamped at the top).
std::vector<std::string_view> components(std::string_view path, std::string_view separators) {
  // The views point into `path`, so the caller's text must outlive them; join() copies them out.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // "<=" allows one last round at the end of the path, where the empty part is dropped. `end + 1`
  // then passes the size and ends the loop.
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    pos = end + 1;
  }
  return out;
}

std::string join(std::string_view root, const std::vector<std::string_view>& parts) {
  std::string out(root);
  for (std::string_view part : parts) {
    // A root of "/" already ends in a separator, so "/" and "tmp" give "/tmp", not "//tmp". With
    // no parts the root comes back as it is.
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::string normalise(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  // A NUL would end the path early at the c_str() calls to the system and name a different folder.
  if (path.find('\0') != std::string_view::npos) return {};
  return join("/", components(path, "/"));
}

DriveTable::DriveTable(std::vector<Drive> drives) {
  for (Drive& d : drives) {
    if (!isLetter(d.letter)) continue;
    d.letter = upperLetter(d.letter);
    d.folder = normalise(d.folder);
    // find() searches the drives kept so far, which is how the first of two equal letters wins. An
    // entry dropped for its folder does not occupy its letter, so a later one may still take it.
    if (d.folder.empty() || find(d.letter) != nullptr) continue;
    drives_.push_back(std::move(d));
  }
  std::stable_sort(drives_.begin(), drives_.end(),
                   [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

DriveTable DriveTable::fromSettings(const settings::IniFile& ini) {
  std::vector<std::string> names;
  ini.names(kSettingsSection, names);  // a missing section leaves the list empty
  std::vector<Drive> drives;
  bool haveC = false;
  for (const std::string& name : names) {
    // Also skips names such as "A.Type", which are looked up below from their drive's name.
    if (name.size() != 1 || !isLetter(name[0])) continue;
    Drive d;
    d.letter = upperLetter(name[0]);
    d.folder = ini.getString(kSettingsSection, name, "");
    std::string type = ini.getString(kSettingsSection, name + ".Type", "fixed");
    d.type = sameAscii(type, "removable") ? DriveType::removable : DriveType::fixed;
    // Naming C is enough, even with a folder that is not absolute: the constructor then drops the
    // entry and the table has no C.
    if (d.letter == 'C') haveC = true;
    drives.push_back(std::move(d));
  }
  if (!haveC) {
    Drive c;
    c.letter = 'C';
    c.folder = settings::homeFolder();
    c.type = DriveType::fixed;
    drives.push_back(std::move(c));
  }
  return DriveTable(std::move(drives));
}

DriveTable DriveTable::load() { return fromSettings(settings::store()); }

const Drive* DriveTable::find(char letter) const {
  // Any character may be passed; one that is no letter matches nothing, as the table holds just A
  // to Z. The pointer leads into the table and is valid only as long as the table is.
  char u = upperLetter(letter);
  for (const Drive& d : drives_) {
    if (d.letter == u) return &d;
  }
  return nullptr;
}

std::optional<char> DriveTable::first(DriveType type) const {
  // Gives the lowest letter because the constructor sorted the drives.
  for (const Drive& d : drives_) {
    if (d.type == type) return d.letter;
  }
  return std::nullopt;
}

bool DriveTable::isReady(char letter) const {
  const Drive* d = find(letter);
  if (d == nullptr) return false;
  struct stat st {};
  // stat() follows symbolic links, so a link to a directory counts as one.
  if (::stat(d->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Listing a folder needs read permission, and reaching its entries needs search permission.
  return ::access(d->folder.c_str(), R_OK | X_OK) == 0;
}

std::optional<std::uint64_t> DriveTable::freeBytes(char letter) const {
  const Drive* d = find(letter);
  if (d == nullptr) return std::nullopt;
  struct statvfs vfs {};
  if (::statvfs(d->folder.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts in units of f_frsize; the block size steps in when that is reported as zero.
  std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  std::uint64_t bytes = 0;
  // A product beyond 64 bits gives nothing instead of a wrapped, much too small number.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail), unit, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> DriveTable::toLocal(std::string_view drivePath) const {
  // The length is tested first, so that both characters exist when they are read.
  if (drivePath.size() < 2 || drivePath[1] != ':' || !isLetter(drivePath[0])) return std::nullopt;
  if (drivePath.find('\0') != std::string_view::npos) return std::nullopt;
  const Drive* d = find(drivePath[0]);
  if (d == nullptr) return std::nullopt;
  // Only the part after the colon is resolved, so ".." can never eat into the drive's folder. For
  // "C:" that part is empty and the folder itself is the result.
  return join(d->folder, components(drivePath.substr(2), "\\/"));
}

std::optional<std::string> DriveTable::toDrivePath(std::string_view localPath) const {
  std::string path = normalise(localPath);
  if (path.empty()) return std::nullopt;
  const Drive* best = nullptr;
  // A prefix counts only if a "/" follows it: "/home/anna/database" does not lie in
  // "/home/anna/data".
  for (const Drive& d : drives_) {
    bool inside = path == d.folder || d.folder == "/" ||
                  (path.size() > d.folder.size() && path.compare(0, d.folder.size(), d.folder) == 0 &&
                   path[d.folder.size()] == '/');
    // The strict comparison keeps the lower letter when two drives share a folder.
    if (inside && (best == nullptr || d.folder.size() > best->folder.size())) best = &d;
  }
  if (best == nullptr) return std::nullopt;
  // With the folder "/home/anna/data", "/home/anna/data/x" leaves "/x", and the next line takes
  // off the slash. For the root folder just the one slash is cut.
  std::string rest = path.substr(best->folder == "/" ? 1 : best->folder.size());
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  // Must come before the replacement, after which a backslash inside a name would look like a
  // separator.
  if (rest.find('\\') != std::string::npos) return std::nullopt;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  std::string out;
  out += best->letter;
  out += ":\\";
  out += rest;
  return out;
}

}  // namespace velun::drives
