// The installer's general routines: the Windows folders, centring a window,
// creating a folder path, the Program Manager group, opening a file by mode with
// German error messages, the free space of a drive, checking a destination path,
// loading the school types of an earlier installation, deleting a file and closing
// the group window.
//
// Paths
// -----
// The installer speaks in drive paths ("c:\tavix\pr"). A drive letter names a
// folder of this machine through the drive table (platform/drives/drives.h). The
// runtime's current drive and current folder are kept here (class Setup12): a path
// without a drive ("Handbuecher\Handbuch-PR") is taken relative to the current
// folder, a path that begins with "\" from the current drive's root. The current
// folder is always reported with an upper-case drive letter ("C:\TAVIX" keeps the
// case of its components, only the letter is upper case), as the original runtime
// did; `FreierPlatz` relies on that.
//
// The Windows folder
// ------------------
// There is no Windows folder on Linux. `WindowsVerz` and `SystemVerz` give the drive
// path of the user's home folder ("C:\" with the default drive table); the run only
// uses it to set the current folder when it gives up.
//
// Program Manager
// ---------------
// The Program Manager routines build the original DDE command strings and hand them
// to a ProgramManager (progman.h), which applies them as desktop entries. Their
// window argument is the calling window: its text box "Text1" receives the answer of
// a request, as the DDE link of the original did.
//
// Free space
// ----------
// `FreierPlatz` multiplies bytes per sector, sectors per cluster and free clusters in
// 32-bit signed arithmetic and gives 2147483647 when a product overflows. The three
// numbers come from a DiskSpace; the one of the program (StatvfsSpace) asks statvfs
// for the drive's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/fileio/filetable.h"
#include "platform/keysend/keysend.h"
#include "setup/einstellungen.h"
#include "setup/progman.h"

class QWidget;

namespace velun::setup {


// The characters a path component may hold (cp1252), after conversion to upper case.
inline constexpr std::string_view kErlaubteZeichen =
    "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~."
    "\xFC\xE4\xF6\xC4\xD6\xDC\xDF";

// Messages and titles (UTF-8).
inline constexpr char kOrdnerFehler[] =
    "Fehler bei Erstellen des Verzeichnisses auf dem Ziellaufwerks.";
inline constexpr char kOrdnerFehlerTitel[] = "SETUP";
inline constexpr char kDiskErrorTitel[] = "Disk Error";
inline constexpr char kSetupKitTitel[] = "Setup Kit Error";

// File-open modes of DateiOeffnen.
enum class DateiModus : std::int16_t {
  ausgabe = 1,     // create or replace a text file
  eingabe = 2,     // read a text file
  anhaengen = 3,   // append to a text file
  wahlfrei = 4,    // random access with a record length
  binaer = 5,      // binary
};

// Answers of DateiFehlerText.
enum class FehlerAntwort : std::int16_t {
  wiederholen = 0,   // Retry
  aufgeben = 2,      // Cancel
  ohneMeldung = 3,   // an error without a message
};

// What the system reports of a drive's free space.
struct DiskFree {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t freeClusters = 0;
};

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // The free space of the file system holding `localFolder`; nothing when it
  // cannot be asked.
  virtual std::optional<DiskFree> query(const std::filesystem::path& localFolder) = 0;
};

// statvfs: the fragment size as bytes per sector, one sector per cluster, the
// blocks free for an unprivileged user as free clusters (capped at 2^32 - 1, which
// overflows the product anyway).
class StatvfsSpace final : public DiskSpace {
 public:
  std::optional<DiskFree> query(const std::filesystem::path& localFolder) override;
};

// The product of the three numbers in 32-bit signed arithmetic, in that order;
// 2147483647 when a product overflows.
std::int32_t freieBytes(const DiskFree& free);

// The 13 school-type boxes of the choices dialog, as LadeSchularten sets them.
class SchulartAuswahl {
 public:
  virtual ~SchulartAuswahl() = default;
  virtual void setzeSchulart(int index, bool angekreuzt) = 0;
};

// `s` without its leading and trailing spaces.
std::string ohneLeerzeichen(std::string_view s);
// Text before the first NUL (the whole text when there is none).
std::string BisNullZeichen(std::string_view text);
// `path` with trailing spaces removed and a final "\" added unless its last
// character (spaces ignored) is "\" or "/".
std::string MitBackslash(std::string_view path);

class Setup12 {
 public:
  // Precondition: the three services outlive the module.
  Setup12(drives::DriveTable drives, DiskSpace& space, ProgramManager& progman,
          keysend::WindowKeys& keys);

  const drives::DriveTable& drives() const { return drives_; }
  fileio::FileTable& files() { return files_; }
  ProgramManager& programManager() { return progman_; }
  keysend::WindowKeys& windowKeys() { return keys_; }

  // --- current drive and folder ---------------------------------------------
  // The current folder as a drive path with an upper-case letter ("C:\", "C:\TAVIX").
  std::string curDir() const;
  // The current folder of a drive (its root when it was never changed), upper-case
  // letter; the letter of `drive` may be either case.
  std::string curDirOn(char drive) const;
  // Makes the drive of `drive` (its first letter) current; false when the drive
  // does not exist or is not ready.
  [[nodiscard]] bool chDrive(std::string_view drive);
  // Makes the folder the current folder of its drive (the current drive stays as it
  // is, as the runtime's ChDir did); false when it is not an existing folder.
  [[nodiscard]] bool chDir(std::string_view path);
  // The local path that `path` names: a drive path through the table, a path
  // beginning with "\" from the current drive's root, anything else relative to the
  // current folder. Nothing when it names no drive or holds a NUL. Names are not
  // resolved for case.
  std::optional<std::filesystem::path> local(std::string_view path) const;
  // As local(), with the existing part of the path found without regard to case.
  std::optional<std::filesystem::path> localNoCase(std::string_view path) const;

  // --- the routines -----------------------------------------------------------
  std::string WindowsVerz() const;
  std::string SystemVerz() const;
  static void FormZentrieren(QWidget* form);
  bool ErzVerzPfad(std::string pfad);
  void ProgManGruppenListe(QWidget& fenster, std::string& gruppenliste);
  void ProgManGruppe(QWidget& fenster, std::string_view gruppenname,
                     std::string_view gruppendatei);
  void ProgManEintrag(QWidget& fenster, std::string_view befehlszeile,
                      std::string_view eintragstitel, std::string_view gruppenname);
  // A file number above 0, or -1 (given up) or 0 (error without a message).
  std::int16_t DateiOeffnen(const std::string& dateiname, DateiModus modus,
                            std::int16_t laenge = 0);
  // The message of a failed file operation with runtime error `fehler`.
  FehlerAntwort DateiFehlerText(const std::string& dateiname, int fehler);
  std::int32_t FreierPlatz(std::string laufwerk);
  bool IsValidPath(std::string& zielpfad, std::string laufwerk);
  void LadeSchularten(SchulartAuswahl& auswahl, const std::string& ordner,
                      std::string& antwort);
  void LoescheDatei(const std::string& dateiname);
  void SchliesseGruppenFenster();

 private:
  drives::DriveTable drives_;
  DiskSpace& space_;
  ProgramManager& progman_;
  keysend::WindowKeys& keys_;
  fileio::FileTable files_;
  char curDrive_ = 'C';
  // The current folder of each drive used so far, below its root, components
  // separated by "\" ("" is the root).
  std::map<char, std::string> curRest_;
};

}  // namespace velun::setup
