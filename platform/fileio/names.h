// File names resolved without regard to case.
//
// The report-data programs spell one file several ways ("BEMPERS.DAT",
// "Bempers.DAT") and upper-case whole folder paths, as their Windows originals
// could. On Linux every component of such a path is looked up case-blind: a
// component that exists as spelt is taken as it is; otherwise the folder is
// searched for an entry whose name equals it when ASCII letters and the Latin-1
// letters (U+00C0..U+00DE against U+00E0..U+00FE) are compared without case. When
// several entries match, the one that sorts first bytewise is taken, so the result
// never depends on the order of the folder listing. From the first component that
// matches nothing on, the rest of the path is kept as given, so that a file that
// does not exist yet is created under the spelling the caller used.
//
// Symbolic links are not followed while searching; a link found as a component is
// simply part of the returned path.
#pragma once

#include <filesystem>
#include <string_view>

namespace velun::fileio {

/// The existing path that `p` names without regard to case, or `p` with its
/// existing leading part corrected (see above). Never throws.
std::filesystem::path resolveCase(const std::filesystem::path& p);

/// True when the two names are equal without regard to case (rules above).
bool sameNameNoCase(std::string_view a, std::string_view b);

/// True when a file (not a folder) of that name exists, case-blind.
bool fileExistsNoCase(const std::filesystem::path& p);

/// Deletes the file named case-blind; false when there was none or it could not be
/// deleted. Never follows a symbolic link (the link itself is removed).
bool deleteFileNoCase(const std::filesystem::path& p);

}  // namespace velun::fileio
