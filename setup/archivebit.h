// File attributes as the installer's file lists see them, and the archive
// attribute kept as a manifest.
//
// The original marked every file the system wrote with the archive attribute and
// cleared the attribute of all reports at the end of each installation, so that the
// next installation could offer the reports the school had changed since. Linux
// has no such attribute. Clearing it records the file in a manifest instead: the
// hidden file ".lorvane-archiv" in the file's folder holds one line per file,
//
//     <size> TAB <modification time in nanoseconds> TAB <file name> LF
//
// and a file carries the archive attribute when the manifest has no line for it or
// its size or modification time differ from that line. The manifest is rewritten
// whole through a temporary file and a rename. A manifest that cannot be read (or
// is larger than kMaxManifestBytes) counts as empty: every file then carries the
// attribute, which offers too many reports for keeping rather than too few. Names
// holding TAB, CR or LF are never recorded.
//
// The other attributes: read-only is a file without the owner's write permission,
// hidden is a name beginning with "."; no file is a system file. Only regular files
// (not symbolic links) have attributes at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>

namespace velun::setup {

inline constexpr char kManifestName[] = ".lorvane-archiv";
inline constexpr std::size_t kMaxManifestBytes = 4u * 1024u * 1024u;

struct FileAttributes {
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool archive = false;
};

// The attributes of a regular file; nothing for anything else (missing, folder,
// symbolic link).
std::optional<FileAttributes> attributesOf(const std::filesystem::path& datei);

// The attributes of the files of one folder, its manifest read once (for listing a
// whole folder).
class OrdnerAttribute {
 public:
  explicit OrdnerAttribute(std::filesystem::path ordner);
  ~OrdnerAttribute();
  OrdnerAttribute(const OrdnerAttribute&) = delete;
  OrdnerAttribute& operator=(const OrdnerAttribute&) = delete;
  // As attributesOf for the file `name` of the folder.
  std::optional<FileAttributes> von(const std::string& name) const;

 private:
  struct Manifest;
  std::filesystem::path ordner_;
  std::unique_ptr<Manifest> manifest_;
};

// Sets the attributes to none: gives the owner write permission and clears the
// archive attribute (records the file in its folder's manifest). False when the
// file is not a regular file or the manifest cannot be written.
[[nodiscard]] bool attributeLoeschen(const std::filesystem::path& datei);

}  // namespace velun::setup
