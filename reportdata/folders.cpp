/*
 * Turns drive letters into local folders and back, to wait for a drive, to find Marvo's program
 * file and to pass on the data path in a one-line file. On the writing side TclasszInhalt forms
 * the bytes and SchreibeTclassz puts them on disk; on the reading side LeseTclassz fetches the
 * line and TclasszOrdner translates it into a local folder. No state is kept between calls: the
 * drive table and the dialogs come from the caller. Failures are reported as false, an empty path
 * or no value.
 */
#include "reportdata/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/fileio/names.h"
#include "platform/settings/settings.h"

namespace velun::reportdata {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";

// The letter of a drive name "A:" (the first two characters of `lw`), if it is one.
std::optional<char> laufwerksBuchstabe(std::string_view lw) {
  // Only the first two characters count: "c:\Tavix" gives 'C', while "C" and "\Tavix" give
  // nothing.
  if (lw.size() < 2 || lw[1] != ':') return std::nullopt;
  const auto c = static_cast<unsigned char>(lw[0]);
  // The result of isalpha depends on the C locale, so bytes above 0x7F are ruled out separately.
  if (!std::isalpha(c) || c > 0x7F) return std::nullopt;
  return static_cast<char>(std::toupper(c));
}

std::string buchstabe(std::optional<char> c) { return c ? std::string(1, *c) : std::string(); }

}  // namespace

std::string SLwUFixed(const drives::DriveTable& laufwerke) {
  return buchstabe(laufwerke.first(drives::DriveType::removable));
}

std::string SicherLW(const drives::DriveTable& laufwerke) {
  return buchstabe(laufwerke.first(drives::DriveType::fixed));
}

bool LWBereit(const drives::DriveTable& laufwerke, msgbox::answerer& dialoge, std::string_view Lw) {
  const std::optional<char> letter = laufwerksBuchstabe(Lw);
  if (!letter) return true;
  // OK leads back to isReady, so the loop ends only with a ready drive or with an answer other
  // than OK.
  while (!laufwerke.isReady(*letter)) {
    msgbox::message box;
    box.text = "Legen Sie einen Datenträger in " + std::string(Lw) + " ein!";
    box.title = "Datensicherung";
    box.buttons = msgbox::buttons::okCancel;
    if (dialoge.show(box) != msgbox::answer::ok) return false;
  }
  return true;
}

fs::path ErzMarvoOrdner(const drives::DriveTable& laufwerke, msgbox::answerer& dialoge,
                        DateiWaehler& waehler, std::string_view Lw, const std::string& programmTitel) {
  const std::optional<char> letter = laufwerksBuchstabe(Lw);
  fs::path wurzel;
  if (letter) {
    // A letter the table does not hold leaves `wurzel` empty, which skips the search and starts
    // the dialog in the home folder.
    if (const drives::Drive* d = laufwerke.find(*letter)) wurzel = d->folder;
  }
  if (!wurzel.empty()) {
    const fs::path familie = fileio::resolveCase(wurzel / kFamilienOrdner);
    std::error_code ec;
    // Errors may be ignored: an existing folder is none, and after a real failure the program file
    // is not found below, so the dialog follows.
    fs::create_directory(familie, ec);
    const fs::path mv = fileio::resolveCase(familie / kMarvoUnterordner);
    fs::create_directory(mv, ec);
    const fs::path programm = fileio::resolveCase(mv / kMarvoProgramm);
    if (fileio::fileExistsNoCase(programm)) return programm;
  }
  msgbox::message box;
  box.text = std::string("Marvo.exe nicht gefunden!") + kCrLf +
             "Geben Sie nachfolgenden Dialog den Pfad zu Marvo an!";
  box.title = programmTitel;
  static_cast<void>(dialoge.show(box));
  MarvoDialog dialog;
  dialog.titel = "Wo befindet sich Marvo.exe?";
  dialog.ordner = wurzel.empty() ? fs::path(settings::homeFolder()) : wurzel;
  dialog.filter = "Anwendung (Marvo.exe)|Marvo.exe";
  std::optional<fs::path> gewaehlt = waehler.oeffnen(dialog);
  if (!gewaehlt || gewaehlt->empty()) return {};
  return *gewaehlt;
}

std::optional<fileio::Bytes> TclasszInhalt(const drives::DriveTable& laufwerke, const fs::path& datenPfad) {
  std::optional<std::string> pfad = laufwerke.toDrivePath(drives::normalise(datenPfad.string()));
  if (!pfad) return std::nullopt;
  // "C:\Tavix" becomes "C:\Tavix\", while a path that already ends with "\" stays as it is.
  if (pfad->empty() || pfad->back() != '\\') *pfad += '\\';
  fileio::Bytes ansi = fileio::utf8ToCp1252(*pfad);
  // A character lost in the conversion does not come back the same, so comparing the round trip
  // with the original finds it.
  if (fileio::cp1252ToUtf8(ansi) != *pfad) return std::nullopt;  // not representable
  return ansi + kCrLf;
}

bool SchreibeTclassz(const drives::DriveTable& laufwerke, const fs::path& marvoOrdner,
                     const fs::path& datenPfad) {
  const std::optional<fileio::Bytes> inhalt = TclasszInhalt(laufwerke, datenPfad);
  if (!inhalt) return false;
  const fs::path ziel = fileio::resolveCase(marvoOrdner / kTclassz);
  // Written beside the target and renamed over it, so a failed write leaves the
  // previous file as it was.
  std::string muster = (ziel.parent_path() / ".Tclassz.XXXXXX").string();
  // mkstemp replaces the X's in `muster` itself, so the same string names the real file for the
  // rename and the removal.
  const int fd = ::mkstemp(muster.data());
  if (fd < 0) return false;
  bool ok = true;
  const char* p = inhalt->data();
  std::size_t rest = inhalt->size();
  // write may take fewer bytes than offered, so the loop goes on from where it stopped. A result
  // of 0 counts as failure, which keeps it from spinning.
  while (ok && rest > 0) {
    const ssize_t n = ::write(fd, p, rest);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    rest -= static_cast<std::size_t>(n);
  }
  constexpr mode_t kDateiRechte = 0644;
  // mkstemp creates the file for its owner alone; this lets others read it. `ok` stands last so
  // that the call is made in any case and an earlier failure is kept.
  ok = ::fchmod(fd, kDateiRechte) == 0 && ok;
  // Closed even after a failure, so the descriptor is not leaked; an error that shows only on
  // closing also prevents the rename.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(muster, ziel, ec);
  if (!ok || ec) {
    fs::remove(muster, ec);
    return false;
  }
  return true;
}

std::optional<std::string> LeseTclassz(const fs::path& datei) {
  std::ifstream in(fileio::resolveCase(datei), std::ios::binary);
  if (!in) return std::nullopt;
  std::string zeile;
  char c = 0;
  while (in.get(c)) {
    // Reading ends at the first CR or LF, so further lines are not looked at. A line ended by the
    // end of the file is accepted too.
    if (c == '\r' || c == '\n') break;
    // Tested before appending: 4096 bytes are still accepted, one more rejects the file. The limit
    // counts cp1252 bytes, not UTF-8.
    if (zeile.size() >= kTclasszMaxZeile) return std::nullopt;
    zeile += c;
  }
  if (zeile.empty()) return std::nullopt;
  return fileio::cp1252ToUtf8(zeile);
}

std::optional<fs::path> TclasszOrdner(const drives::DriveTable& laufwerke, std::string_view zeile) {
  std::optional<std::string> lokal = laufwerke.toLocal(zeile);
  if (!lokal) return std::nullopt;
  return fs::path(*lokal);
}

}  // namespace velun::reportdata
