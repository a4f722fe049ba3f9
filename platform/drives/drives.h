// The drive table: the drive letters that the window programs work with, each
// standing for a folder of this machine.
//
// The programs were written for drive letters: they propose "C:\Tavix\MV", look
// for the first removable and the first fixed drive, ask whether a drive is ready
// and how much space is free on it. Here a drive letter names a folder, and the
// programs translate their drive paths through this table.
//
// The table comes from the section "Drives" of the settings store
// (platform/settings/settings.h):
//
//     [Drives]
//     C=/home/anna                  letter = absolute folder
//     A=/media/anna/STICK
//     A.Type=removable              "removable" or "fixed" (case ignored)
//
//   - letters are A to Z, either case; other value names are ignored;
//   - a folder that is not absolute is ignored (the drive does not exist);
//   - a missing or unknown type means fixed;
//   - C: is the user's home folder unless the section names C.
// The numbers of DriveType are those the original's file-system object reports.
//
// Drive paths
// -----------
// A drive path is a letter, a colon, and components separated by "\" or "/":
// "C:\Tavix\MV", "c:/tavix/mv\", "C:". A path without a separator after the colon
// ("C:Tavix") is taken from the drive's root, since no current folder per drive is
// kept. "." components are dropped and ".." goes up one level but never above the
// drive's root, as on the original platform; so a drive path always stays inside
// its drive's folder. Case is kept as given (folder names are matched without
// regard to case by the file layer, not here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/settings.h"

namespace velun::drives {

inline constexpr const char* kSettingsSection = "Drives";

enum class DriveType {
  unknown = 0,
  removable = 1,
  fixed = 2,
};

struct Drive {
  char letter = 'C';  // upper case 'A' to 'Z'
  std::string folder; // absolute, without a trailing "/" (except for "/" itself)
  DriveType type = DriveType::fixed;
};

class DriveTable {
 public:
  DriveTable() = default;
  // Drives with a letter outside A-Z (either case) or a folder that is not absolute
  // are left out; of two drives with the same letter the first counts. The table
  // keeps the drives in letter order.
  explicit DriveTable(std::vector<Drive> drives);

  // The table described in the header, read from `ini`.
  static DriveTable fromSettings(const settings::IniFile& ini);
  // fromSettings(settings::store()).
  static DriveTable load();

  // All drives in letter order (the order the programs walk them in).
  const std::vector<Drive>& drives() const { return drives_; }
  // The drive of a letter in either case, or nullptr.
  const Drive* find(char letter) const;
  // The letter (upper case) of the first drive of that type, if any.
  std::optional<char> first(DriveType type) const;

  // Whether the drive exists and its folder is a directory that can be listed.
  bool isReady(char letter) const;
  // Bytes free for an unprivileged user on the file system of the drive's folder;
  // nothing when the drive does not exist or cannot be asked.
  std::optional<std::uint64_t> freeBytes(char letter) const;

  // The folder of this machine that a drive path names (rules in the header);
  // nothing when it is not a drive path, names no drive of the table, or holds a
  // NUL character. The result has no trailing "/" unless it is "/".
  std::optional<std::string> toLocal(std::string_view drivePath) const;
  // The drive path ("C:\Tavix\MV", the root as "C:\") of an absolute local path
  // that lies in a drive's folder (the drive with the longest folder wins);
  // nothing when it lies in none or a component holds a "\".
  std::optional<std::string> toDrivePath(std::string_view localPath) const;

 private:
  std::vector<Drive> drives_;
};

// Lexically normalised absolute path: repeated "/" and "." removed, ".." applied
// (never above "/"), no trailing "/". Empty when `path` is not absolute.
std::string normalise(std::string_view path);

}  // namespace velun::drives
