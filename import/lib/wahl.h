// Choosing the returned data set: the report kind and year that recognise the
// right set, Marvo's folder beside the program's folder, the search of the fixed
// drives for Marvo's installations, and the file "TCLASSZ" that records the chosen
// data path in the program's folder.
//
// Paths here are drive paths ("C:\Tavix\MV", platform/drives/drives.h), as the
// report-card programs write them into their data-path files; they are turned into
// folders of this machine through the drive table and resolved without regard to
// case.
//
// "TCLASSZ" (in the program folder): one line of cp1252 text, the data path of the
// chosen set as the program upper-cased it, ending with "\", then CR LF; nothing
// else. Every "&Ok" that passes the data-set check replaces it.
//
// Report kind and year, from today's date: the months 10, 11, 12, 01, 02, 03, 04
// give the kind "Z", the others "J"; the year is the two-digit year, in the months
// 08 to 12 the following year. On 15 September 2025 that is J and 26, on
// 15 February 2026 Z and 26, on 15 May 2026 J and 26.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"
#include "reportdata/mvglobal.h"

namespace velun::ostrel {

using reportdata::Bytes;

inline constexpr char kTclasszName[] = "TCLASSZ";
inline constexpr char kMarvoExe[] = "Marvo.exe";
inline constexpr char kAldatzName[] = "ALDATZ.DAT";

struct Berichtsart {
  char art = 'J';     ///< "Z" or "J"
  std::string jahr;   ///< two digits
};

/// The report kind and year of a date (month 1..12, year with four digits).
Berichtsart ErmBerichtsart(int monat, int jahr);

/// True when the last 10 characters of `pfad`, upper-cased, are "DATEN_", the
/// kind, the year and "\" (e.g. DATEN_Z26\).
bool PasstZuBerichtsart(std::string_view pfad, const Berichtsart& b);

/// The parent folder of a drive path ("C:\Tavix\Ostrel" -> "C:\Tavix",
/// "C:\Ostrel" -> "C:\"); nothing for a root ("C:\", "C:").
std::optional<std::string> ElternOrdner(std::string_view drivePath);

/// Marvo's folder for a program in `programmOrdner`: the parent folder, or the
/// program's drive when it lies in a root; a three-character root loses its "\";
/// then "\MV". "C:\Tavix\Ostrel" -> "C:\Tavix\MV", "C:\Ostrel" and "C:\" -> "C:\MV".
std::string MarvoOrdnerVon(std::string_view programmOrdner);

/// The program folder as `ProgPfad`: followed by "\" unless it is three characters
/// long (a root such as C:\).
std::string ProgPfadVon(std::string_view programmOrdner);

/// The letters of the fixed drives, in the drive table's order.
std::vector<char> ErmLWFix(const drives::DriveTable& laufwerke);

/// Every folder at or below `ordner` (a drive path) that holds a file named
/// `datei` (case-blind), depth-first, a folder before its sub-folders, sub-folders
/// in name order; each as a drive path ending with "\". Symbolic links are not
/// followed; a folder that cannot be read is skipped with its branch.
/// `zwischendurch` is called at every folder (to let the window process events).
std::vector<std::string> SucheDatei(const drives::DriveTable& laufwerke, std::string_view ordner,
                                    std::string_view datei, const std::function<void()>& zwischendurch = {});

/// The local file a drive path names, resolved without regard to case; nothing
/// when the path names no drive.
std::optional<std::filesystem::path> LokalerPfad(const drives::DriveTable& laufwerke, std::string_view drivePath);

/// Whether a file (not a folder) of that drive path exists.
bool DateiDa(const drives::DriveTable& laufwerke, std::string_view drivePath);
/// Whether a folder of that drive path exists (a link to a folder counts).
bool OrdnerDa(const drives::DriveTable& laufwerke, std::string_view drivePath);

/// The data path recorded in the data-path file "Tclassz" of the folder `ordner`
/// (a drive path): its whole first line, UTF-8, so that a path holding a comma is
/// not cut; nothing when there is no such file or it cannot be read.
std::optional<std::string> TclasszPfad(const drives::DriveTable& laufwerke, std::string_view ordner);

/// `DatenPfad` as text: the chosen folder (UTF-8 drive path) followed by "\" and
/// upper-cased with GrossSchrift, in cp1252.
Bytes DatenPfadText(std::string_view ordner);

/// Writes "TCLASSZ" in the program folder of `g` (format in the header). When the
/// file cannot be created and its box is cancelled, every file is closed and
/// EndProgram is thrown.
void SchreibeTCLASSZ(reportdata::MvGlobal& g, const Bytes& datenPfad);

}  // namespace velun::ostrel
