// Drives, the report-card program's folder and the data-path file "Tclassz".
//
// The export program builds the data set in a folder of a drive, finds the first
// removable and the first fixed drive, waits for the archive's drive to be ready,
// and tells the report-card program Marvo where the last data set lies by writing
// the one-line file "Tclassz" into Marvo's folder. The import program reads that
// file. Drives are the drive table of platform/drives: a letter stands for a
// folder of this machine, removable or fixed.
//
// "Tclassz" (the name exactly so, no extension), one line of cp1252 text:
//
//   | bytes      | content                                                  |
//   |------------|----------------------------------------------------------|
//   | 0..n-1     | the data path as a drive path ending with "\"            |
//   |            |   e.g. "C:\Tavix\MV\Daten_Z25\"                          |
//   | n, n+1     | CR LF                                                    |
//
// Nothing else is in the file. The data path is written as a drive path (letter,
// colon, "\" between folders) so that the file keeps its one-line form; the case
// of the folder names is kept as they are on disk. A reader translates it back
// with the drive table (DriveTable::toLocal). A data path that lies in no drive,
// or holds a character cp1252 cannot store, cannot be written: the file is then
// not written at all rather than written wrong.
//
// Marvo's folder is found through its program file "Marvo.exe", normally in the
// family folder "\Tavix\MV" of the drive that holds the export program's folder.
// When it is not there, the person is asked for it with an open dialog; the
// dialog is the caller's (the window programs pass their dialog service).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drives/drives.h"
#include "platform/fileio/cp1252.h"
#include "platform/msgbox/msgbox.h"

namespace velun::reportdata {

inline constexpr const char* kTclassz = "Tclassz";
inline constexpr const char* kMarvoProgramm = "Marvo.exe";
/// The family folder below a drive's root, and Marvo's folder in it.
inline constexpr const char* kFamilienOrdner = "Tavix";
inline constexpr const char* kMarvoUnterordner = "MV";
/// A first line longer than this is not a data path: "Tclassz" is then unreadable.
inline constexpr std::size_t kTclasszMaxZeile = 4096;

/// The letter (one character, no colon) of the first removable drive, or empty.
std::string SLwUFixed(const drives::DriveTable& laufwerke);
/// The letter of the first fixed drive, or empty.
std::string SicherLW(const drives::DriveTable& laufwerke);

/// Whether the drive `Lw` ("A:", also a longer drive path whose first two
/// characters are the drive name) is ready. While it is not, asks "Legen Sie einen
/// Datenträger in " & Lw & " ein!" (OK/Cancel, title "Datensicherung"): OK tests
/// again, Cancel gives false. A ready drive gives true without a question. A text
/// that is not a drive name (no letter and colon) names nothing to test: true.
bool LWBereit(const drives::DriveTable& laufwerke, msgbox::answerer& dialoge, std::string_view Lw);

/// The open dialog of ErzMarvoOrdner, as the caller shows it.
struct MarvoDialog {
  std::string titel;                 ///< "Wo befindet sich Marvo.exe?"
  std::filesystem::path ordner;      ///< initial folder (the drive's folder)
  std::string filter;                ///< "Anwendung (Marvo.exe)|Marvo.exe"
};

/// Shows an open dialog; the chosen file's full path, or nothing on cancel.
class DateiWaehler {
 public:
  virtual ~DateiWaehler() = default;
  virtual std::optional<std::filesystem::path> oeffnen(const MarvoDialog& dialog) = 0;

 protected:
  DateiWaehler() = default;
  DateiWaehler(const DateiWaehler&) = default;
  DateiWaehler& operator=(const DateiWaehler&) = default;
};

/// The full path of Marvo's program file on drive `Lw` ("C:"), or an empty path.
/// Creates Lw\Tavix and Lw\Tavix\MV (errors ignored); when Lw\Tavix\MV\Marvo.exe
/// exists (names matched without regard to case) that is the result. Otherwise
/// says "Marvo.exe nicht gefunden!" CR LF "Geben Sie nachfolgenden Dialog den Pfad
/// zu Marvo an!" (OK, title `programmTitel`) and asks with the open dialog; cancel
/// gives an empty path. A drive not in the table: the question at once, with the
/// home folder as the dialog's initial folder.
std::filesystem::path ErzMarvoOrdner(const drives::DriveTable& laufwerke, msgbox::answerer& dialoge,
                                     DateiWaehler& waehler, std::string_view Lw,
                                     const std::string& programmTitel);

/// The content of "Tclassz" for the data folder `datenPfad` (local path): its drive
/// path with a final "\" and CR LF, cp1252. Nothing when the folder lies in no
/// drive or its name has a character cp1252 cannot hold.
[[nodiscard]] std::optional<fileio::Bytes> TclasszInhalt(const drives::DriveTable& laufwerke,
                                                          const std::filesystem::path& datenPfad);

/// Creates or replaces "Tclassz" in `marvoOrdner` (an existing file of that name
/// in another case is the one replaced) with TclasszInhalt. False when the content
/// cannot be formed or the file not be written; a failed write leaves no half file.
[[nodiscard]] bool SchreibeTclassz(const drives::DriveTable& laufwerke,
                                   const std::filesystem::path& marvoOrdner,
                                   const std::filesystem::path& datenPfad);

/// The first line of the data-path file `datei` (any case of its name), UTF-8,
/// without its line end. Nothing when it cannot be read, is empty, or its first
/// line is longer than kTclasszMaxZeile.
[[nodiscard]] std::optional<std::string> LeseTclassz(const std::filesystem::path& datei);

/// The local folder a data path of "Tclassz" names, or nothing.
[[nodiscard]] std::optional<std::filesystem::path> TclasszOrdner(const drives::DriveTable& laufwerke,
                                                                  std::string_view zeile);

}  // namespace velun::reportdata
