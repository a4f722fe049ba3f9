// The installer's general routines.
#include "setup/setup12.h"

#include <sys/statvfs.h>

#include <limits>
#include <system_error>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "platform/desktop/dialogs.h"
#include "platform/desktop/forms.h"
#include "platform/fileio/cp1252.h"
#include "platform/fileio/names.h"
#include "platform/settings/settings.h"

namespace velun::setup {

namespace fs = std::filesystem;

namespace {

// The hourglass pointer, when there is a window system to show it.
void sanduhr(bool an) {
  // Only a QGuiApplication has a pointer to change. With a plain QCoreApplication, or with no
  // application object at all, the cast gives null and the call is skipped, so the routines below
  // also run without a window system.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    desktop::setWaitCursor(an);
  }
}

// Runs the pending Qt events `mal` times. Paint handlers and slots can run inside the calling
// routine here, before it goes on.
void ereignisseDurchlassen(int mal) {
  if (QCoreApplication::instance() == nullptr) return;
  for (int i = 0; i < mal; ++i) QCoreApplication::processEvents();
}

// ASCII only. The functions that look up or store a folder by a given letter pass it through here
// first, so "c:" and "C:" share one entry in curRest_.
char grossbuchstabe(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool istBuchstabe(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Looks at the first two characters only, so "c:", "c:pr" and "c:\pr" all count. Callers that need
// a rooted path test the third character themselves.
bool istLaufwerkspfad(std::string_view s) { return s.size() >= 2 && s[1] == ':' && istBuchstabe(s[0]); }

// Components of `rest` ("\"- or "/"-separated), "." dropped and ".." applied on top
// of `basis` (never above the root).
std::vector<std::string> komponenten(std::vector<std::string> basis, std::string_view rest) {
  std::size_t i = 0;
  // `<=` gives an empty `rest` one pass and a trailing separator one more; both yield an empty
  // part, which is dropped. With `basis` {"TAVIX"} and `rest` "..\PR" the result is {"PR"}.
  while (i <= rest.size()) {
    std::size_t e = rest.find_first_of("\\/", i);
    if (e == std::string_view::npos) e = rest.size();
    const std::string_view teil = rest.substr(i, e - i);
    if (teil == "..") {
      if (!basis.empty()) basis.pop_back();
    } else if (!teil.empty() && teil != ".") {
      basis.emplace_back(teil);
    }
    i = e + 1;
  }
  return basis;
}

// No separator at either end, and "" for the root: the form in which curRest_ keeps a folder.
std::string verbinde(const std::vector<std::string>& teile) {
  std::string out;
  for (const std::string& t : teile) {
    if (!out.empty()) out += '\\';
    out += t;
  }
  return out;
}

// cp1252 upper case as the runtime's UCase does it (ß has no upper case).
unsigned char grossAnsi(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // 0xF7 is the division sign, which lies among the lower-case letters; subtracting 0x20 would
  // turn it into the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
  // The capital of ÿ lies outside the regular distance: 0xFF - 0x20 would give 0xDF, which is ß.
  if (c == 0xFF) return 0x9F;
  return c;
}

// One component of IsValidPath's walk (cp1252).
bool komponenteGueltig(std::string_view teil) {
  for (char c : teil) {
    const unsigned char g = grossAnsi(static_cast<unsigned char>(c));
    if (kErlaubteZeichen.find(static_cast<char>(g)) == std::string_view::npos) return false;
  }
  const std::size_t laenge = teil.size();
  const std::size_t punkt = teil.find('.');
  if (punkt == std::string_view::npos) return laenge <= 8;
  const std::size_t p = punkt + 1;  // 1-based position of the dot
  // Eight characters, a dot and three more at most. "SCHULVER.GRP" has its dot at p = 9 and a
  // length of 12 = p + 3, so it passes; a ninth character before the dot makes p = 10 and fails. A
  // second dot fails on the next line.
  if (p > 9 || laenge > p + 3) return false;
  return teil.find('.', punkt + 1) == std::string_view::npos;
}

// With `mitName` the file name goes directly in front of `text`, which is why those texts begin
// with their own punctuation.
struct Fehlertext {
  int fehler;
  const char* text;
  bool mitName;
};

// Keyed by runtime error number. A number that is not listed brings up no dialog: DateiFehlerText
// then answers `ohneMeldung` and DateiOeffnen returns 0.
constexpr Fehlertext kFehlertexte[] = {
    {52, "Unerlaubter Dateiname oder Nummer!", false},
    {64, "Unerlaubter Dateiname oder Nummer!", false},
    {53, ". Datei nicht gefunden!", true},
    {54, "Dateizugriffsmodus falsch!", false},
    {55, ": Datei bereits geoeffnet!", true},
    {68, "Laufwerk nicht vorhanden!", false},
    {70, "Diskette/Datei schreibgeschützt!", false},
    {71, "Laufwerk ist nicht bereit!", false},
    {72, "Datentraegerfehler!", false},
    {75, ". Pfad nicht gefunden!", true},
    {76, ". Pfad nicht gefunden!", true},
};

}  // namespace

std::optional<DiskFree> StatvfsSpace::query(const fs::path& localFolder) {
  struct statvfs st {};
  if (::statvfs(localFolder.c_str(), &st) != 0) return std::nullopt;
  DiskFree free;
  // f_bavail counts in units of f_frsize, so this has to be the factor; f_bsize stands in where
  // the file system reports 0.
  const unsigned long fragment = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  free.bytesPerSector = fragment > std::numeric_limits<std::uint32_t>::max()
                            ? std::numeric_limits<std::uint32_t>::max()
                            : static_cast<std::uint32_t>(fragment);
  free.sectorsPerCluster = 1;
  // A bare cast would keep only the low 32 bits: 2^32 + 5 free blocks would come out as 5.
  free.freeClusters = st.f_bavail > std::numeric_limits<std::uint32_t>::max()
                          ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::uint32_t>(st.f_bavail);
  return free;
}

// Each factor is checked before the next one is applied. The left operand is then at most 2^31 - 1
// and the right one below 2^32, so the 64-bit product cannot overflow. 4096 * 1 * 1000 gives
// 4096000; 4096 * 1 * 1000000 exceeds the limit and gives 2147483647.
std::int32_t freieBytes(const DiskFree& free) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t a = free.bytesPerSector;
  if (a > kMax) return static_cast<std::int32_t>(kMax);
  const std::int64_t b = a * free.sectorsPerCluster;
  if (b > kMax) return static_cast<std::int32_t>(kMax);
  const std::int64_t c = b * free.freeClusters;
  if (c > kMax) return static_cast<std::int32_t>(kMax);
  return static_cast<std::int32_t>(c);
}

// Strips the space character only, not tabs or line ends; a text of nothing but spaces becomes "".
std::string ohneLeerzeichen(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string BisNullZeichen(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return std::string(nul == std::string_view::npos ? text : text.substr(0, nul));
}

std::string MitBackslash(std::string_view path) {
  std::string out(path);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // `getrimmt` serves the test only, so leading spaces stay in the result. An empty path becomes
  // "\".
  const std::string getrimmt = ohneLeerzeichen(out);
  if (getrimmt.empty() || (getrimmt.back() != '\\' && getrimmt.back() != '/')) out += '\\';
  return out;
}

Setup12::Setup12(drives::DriveTable drives, DiskSpace& space, ProgramManager& progman,
                 keysend::WindowKeys& keys)
    : drives_(std::move(drives)), space_(space), progman_(progman), keys_(keys) {
  // The parameter has been moved from by now, so the table must be read through drives_. Without a
  // drive C the first drive of the table becomes current; with an empty table the letter stays
  // 'C'.
  if (drives_.find('C') == nullptr && !drives_.drives().empty()) {
    curDrive_ = drives_.drives().front().letter;
  }
}

// --- current drive and folder ------------------------------------------------

std::string Setup12::curDir() const {
  // A drive without an entry is at its root. Only the root ends in "\" ("C:\"); any other folder
  // comes without one ("C:\TAVIX").
  const auto it = curRest_.find(curDrive_);
  std::string out{curDrive_, ':', '\\'};
  if (it != curRest_.end()) out += it->second;
  return out;
}

std::string Setup12::curDirOn(char drive) const {
  // The drive is not looked up in the table: a letter that names no drive gives its root as well.
  const char letter = grossbuchstabe(drive);
  const auto it = curRest_.find(letter);
  std::string out{letter, ':', '\\'};
  if (it != curRest_.end()) out += it->second;
  return out;
}

bool Setup12::chDrive(std::string_view drive) {
  if (drive.empty() || !istBuchstabe(drive[0])) return false;
  const char letter = grossbuchstabe(drive[0]);
  // Tested before curDrive_ is set, so a failed change leaves the old drive current. The folder
  // kept for each drive is not touched, and switching back to a drive finds it again.
  if (!drives_.isReady(letter)) return false;
  curDrive_ = letter;
  return true;
}

bool Setup12::chDir(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  char letter = curDrive_;
  std::vector<std::string> basis;
  std::string_view rest = path;
  if (istLaufwerkspfad(path)) {
    letter = grossbuchstabe(path[0]);
    rest = path.substr(2);
    // "D:" and "D:pr" start from the folder kept for D, not from that of the current drive; only
    // "D:\pr" starts from the root.
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
      const auto it = curRest_.find(letter);
      if (it != curRest_.end()) basis = komponenten({}, it->second);
    }
  } else if (path.empty() || (path[0] != '\\' && path[0] != '/')) {
    const auto it = curRest_.find(letter);
    if (it != curRest_.end()) basis = komponenten({}, it->second);
  }
  const std::vector<std::string> teile = komponenten(std::move(basis), rest);
  const std::string ziel = std::string{letter, ':', '\\'} + verbinde(teile);
  const std::optional<std::string> lokal = drives_.toLocal(ziel);
  if (!lokal) return false;
  std::error_code ec;
  // Nothing is stored until the target proves to be a folder, so a failed call leaves the old
  // folder in place. The stored spelling is the caller's, not the one found on disk.
  if (!fs::is_directory(fileio::resolveCase(*lokal), ec)) return false;
  curRest_[letter] = verbinde(teile);
  return true;
}

std::optional<fs::path> Setup12::local(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string voll;
  if (istLaufwerkspfad(path)) {
    const char letter = grossbuchstabe(path[0]);
    const std::string_view rest = path.substr(2);
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
      voll = std::string(path);
    } else {
      // With "TAVIX" kept for D, "D:pr" becomes "D:\TAVIX\pr".
      const auto it = curRest_.find(letter);
      voll = std::string{letter, ':', '\\'} + (it != curRest_.end() ? it->second : "") + "\\" +
             std::string(rest);
    }
  } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    voll = std::string{curDrive_, ':'} + std::string(path);
  } else {
    voll = curDir() + "\\" + std::string(path);
  }
  const std::optional<std::string> lokal = drives_.toLocal(voll);
  if (!lokal) return std::nullopt;
  return fs::path(*lokal);
}

std::optional<fs::path> Setup12::localNoCase(std::string_view path) const {
  std::optional<fs::path> lokal = local(path);
  if (!lokal) return std::nullopt;
  return fileio::resolveCase(*lokal);
}

// --- the routines --------------------------------------------------------------

std::string Setup12::WindowsVerz() const {
  const std::string home = settings::homeFolder();
  // Returns here because MitBackslash would turn an empty path into "\", which reads as the
  // current drive's root. A home folder that the drive table cannot express gives "" too.
  if (home.empty()) return {};
  const std::optional<std::string> pfad = drives_.toDrivePath(drives::normalise(home));
  if (!pfad) return {};
  return MitBackslash(BisNullZeichen(*pfad));
}

std::string Setup12::SystemVerz() const { return WindowsVerz(); }

void Setup12::FormZentrieren(QWidget* form) {
  sanduhr(true);
  desktop::centreFormAboveMiddle(form);
  sanduhr(false);
}

bool Setup12::ErzVerzPfad(std::string pfad) {
  sanduhr(true);
  // The walk below takes a component only when it finds the "\" after it; without this one the
  // last folder would not be created.
  if (pfad.empty() || pfad.back() != '\\') pfad += '\\';
  // The failure exits share this so that the hourglass is taken off again. Folders created before
  // the failure stay.
  const auto fehler = [this] {
    desktop::msgBox(kOrdnerFehler, msgbox::buttons::ok, msgbox::icon::exclamation,
                    kOrdnerFehlerTitel);
    sanduhr(false);
    return false;
  };
  // The walk works through the current drive and folder: each component is looked up relative to
  // the one entered before. The drive comes first because "\" means the root of the current drive.
  // The old position is not restored; after success the new folder is the current one.
  if (!chDrive(pfad)) return fehler();
  if (!chDir("\\")) return fehler();
  // Positions count from 0 here: the first "\" after the drive is at 2.
  std::size_t start = 2;
  // A bare root such as "C:\" has no component, so the loop is skipped and the call succeeds. For
  // "C:\TAVIX\PR\" the separators at 2, 8 and 11 give "TAVIX" and then "PR".
  std::size_t next = pfad.size() > 3 ? pfad.find('\\', 3) : std::string::npos;
  while (next != std::string::npos) {
    const std::string teil = pfad.substr(start + 1, next - start - 1);
    // An empty part comes from two "\" in a row. "/" is refused because it would otherwise
    // separate folders within one component. The explicit length 2 keeps the NUL in the search
    // set.
    if (teil.empty() || teil.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return fehler();
    }
    const std::optional<fs::path> ort = localNoCase(teil);
    if (!ort) return fehler();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // created over. A link or file that is no folder then fails in chDir below.
    if (!fs::exists(fs::symlink_status(*ort, ec))) {
      if (!fs::create_directory(*ort, ec) || ec) return fehler();
    }
    // Enters the folder under the name found on disk, so the current folder takes the spelling of
    // an existing "TAVIX" even when "tavix" was asked for.
    if (!chDir(ort->filename().string())) return fehler();
    start = next;
    next = pfad.find('\\', start + 1);
  }
  sanduhr(false);
  return true;
}

void Setup12::ProgManGruppenListe(QWidget& fenster, std::string& gruppenliste) {
  sanduhr(true);
  ereignisseDurchlassen(10);
  const std::string antwort = progman_.request("ProgMan").value_or(std::string());
  const QString text = QString::fromStdString(antwort);
  if (auto* zeile = fenster.findChild<QLineEdit*>(QStringLiteral("Text1"))) {
    zeile->setText(text);
    // Read back from the box, so the caller gets what the box kept: a QLineEdit cuts its text at
    // maxLength.
    gruppenliste = zeile->text().toStdString();
  } else if (auto* feld = fenster.findChild<QTextEdit*>(QStringLiteral("Text1"))) {
    feld->setPlainText(text);
    gruppenliste = antwort;
  } else {
    gruppenliste = antwort;
  }
  sanduhr(false);
}

void Setup12::ProgManGruppe(QWidget& /*fenster*/, std::string_view gruppenname,
                            std::string_view gruppendatei) {
  sanduhr(true);
  ereignisseDurchlassen(10);
  const std::string befehl =
      "[CreateGroup(" + std::string(gruppenname) + "," + std::string(gruppendatei) + ")]";
  (void)progman_.execute(befehl);  // failures are not reported
  sanduhr(false);
}

void Setup12::ProgManEintrag(QWidget& /*fenster*/, std::string_view befehlszeile,
                             std::string_view eintragstitel, std::string_view gruppenname) {
  sanduhr(true);
  ereignisseDurchlassen(10);
  // The group name is not part of this command; it appears only in the ShowGroup command after it.
  // The fields behind the title stay empty: "[AddItem(command,title,,,)]".
  const std::string eintrag = "[AddItem(" + std::string(befehlszeile) + "," +
                              std::string(eintragstitel) + "," + ",,)]";
  (void)progman_.execute(eintrag);  // failures are not reported
  (void)progman_.execute("[ShowGroup(" + std::string(gruppenname) + ", 1)]");
  sanduhr(false);
}

std::int16_t Setup12::DateiOeffnen(const std::string& dateiname, DateiModus modus,
                                   std::int16_t laenge) {
  while (true) {
    int fehler = 0;
    try {
      // Number and path are determined anew on each pass, so a retry finds a drive or file that
      // has become available since.
      const int nummer = files_.freeFile();
      const std::optional<fs::path> ort = localNoCase(dateiname);
      // Thrown in the same form as a failed open, so that a missing drive goes through the same
      // message and retry below.
      if (!ort) throw fileio::FileError(fileio::err::kDeviceUnavailable, "no such drive");
      switch (modus) {
        case DateiModus::ausgabe:
          files_.open(nummer, *ort, fileio::OpenMode::Output);
          break;
        case DateiModus::eingabe:
          files_.open(nummer, *ort, fileio::OpenMode::Input);
          break;
        case DateiModus::anhaengen:
          files_.open(nummer, *ort, fileio::OpenMode::Append);
          break;
        case DateiModus::wahlfrei:
          files_.open(nummer, *ort, fileio::OpenMode::Random, laenge);
          break;
        case DateiModus::binaer:
          files_.open(nummer, *ort, fileio::OpenMode::Binary);
          break;
      }
      return static_cast<std::int16_t>(nummer);
    } catch (const fileio::FileError& e) {
      fehler = e.number();
    }
    switch (DateiFehlerText(dateiname, fehler)) {
      case FehlerAntwort::wiederholen:
        continue;
      case FehlerAntwort::aufgeben:
        return -1;
      case FehlerAntwort::ohneMeldung:
        return 0;
    }
    return 0;
  }
}

FehlerAntwort Setup12::DateiFehlerText(const std::string& dateiname, int fehler) {
  for (const Fehlertext& f : kFehlertexte) {
    if (f.fehler != fehler) continue;
    // Error 53 for "PUPRA.INI" reads "PUPRA.INI. Datei nicht gefunden!".
    const std::string text = f.mitName ? dateiname + f.text : std::string(f.text);
    const int vorgabe = fehler == fileio::err::kDiskNotReady ? 0 : 1;
    const msgbox::answer a = desktop::msgBox(text, msgbox::buttons::retryCancel,
                                             msgbox::icon::none, kDiskErrorTitel, vorgabe);
    // Any answer other than Retry counts as giving up.
    return a == msgbox::answer::retry ? FehlerAntwort::wiederholen : FehlerAntwort::aufgeben;
  }
  return FehlerAntwort::ohneMeldung;
}

std::int32_t Setup12::FreierPlatz(std::string laufwerk) {
  // The drive to return to at the end. The query changes only the current drive, so the folder
  // kept for each drive needs no restoring.
  const std::string gemerkt = curDir().substr(0, 2);
  // Reduces a longer path to its drive and completes a bare letter: "C:\TAVIX" and "C" both become
  // "C:".
  if (laufwerk.find(':') == std::string::npos || laufwerk.size() >= 3) {
    laufwerk = (laufwerk.empty() ? std::string() : laufwerk.substr(0, 1)) + ":";
  }
  std::int32_t ergebnis = -1;
  // The comparison is exact and curDir reports an upper-case letter, so the argument needs one
  // too. A drive that cannot be made current leaves the result at -1.
  if (chDrive(laufwerk) && curDir().substr(0, 2) == laufwerk) {
    DiskFree frei;
    if (const std::optional<fs::path> wurzel = local(std::string{curDrive_, ':', '\\'})) {
      // When the query fails the three numbers stay 0 and the result is 0 bytes, not -1.
      frei = space_.query(*wurzel).value_or(DiskFree{});
    }
    ergebnis = freieBytes(frei);
  }
  (void)chDrive(gemerkt);
  return ergebnis;
}

bool Setup12::IsValidPath(std::string& zielpfad, std::string laufwerk) {
  // `zielpfad` is changed in place, and the changes made so far remain when the check fails. After
  // success it has a drive and a final "\", and its drive is the current one: "\TAVIX" with drive
  // "C:" becomes "C:\TAVIX\".
  zielpfad = ohneLeerzeichen(zielpfad);
  if (laufwerk.size() != 2 || laufwerk.back() != ':') {
    desktop::msgBox("Ungültiges Laufwerk \"" + laufwerk +
                        "\": erwartet wird ein Laufwerksbuchstabe mit Doppelpunkt.",
                    msgbox::buttons::ok, msgbox::icon::information, kSetupKitTitel);
    return false;
  }
  if (!zielpfad.empty() && zielpfad[0] == '\\') zielpfad = laufwerk + zielpfad;
  // The directory search: a path that names no drive of the table, or a drive that
  // is not ready, is an error.
  if (zielpfad.find('\0') != std::string::npos) return false;
  if (istLaufwerkspfad(zielpfad) && !drives_.isReady(grossbuchstabe(zielpfad[0]))) return false;
  if (zielpfad.find_first_of("*? ") != std::string::npos) return false;
  if (zielpfad.size() < 2 || zielpfad[1] != ':') return false;
  // "C:TAVIX" is read from the root and becomes "C:\TAVIX"; a bare "C:" gets its "\" two lines
  // below.
  if (zielpfad.size() > 2 && zielpfad[2] != '\\') zielpfad.insert(2, "\\");
  if (!chDrive(zielpfad)) return false;
  if (zielpfad.back() != '\\') zielpfad += '\\';
  if (zielpfad.size() == 3) return true;
  // Has to be caught here: komponenteGueltig accepts an empty component, since its length 0 is
  // within the limit of 8.
  if (zielpfad.find("\\\\") != std::string::npos) return false;
  // In cp1252 each character is one byte. In UTF-8 an "ü" would count twice towards the eight
  // characters and would not match the character table.
  const fileio::Bytes ansi = fileio::utf8ToCp1252(zielpfad);
  std::size_t start = 2;
  std::size_t next = ansi.find('\\', 3);
  while (next != std::string::npos) {
    if (!komponenteGueltig(std::string_view(ansi).substr(start + 1, next - start - 1))) {
      return false;
    }
    start = next;
    next = ansi.find('\\', start + 1);
  }
  return true;
}

void Setup12::LadeSchularten(SchulartAuswahl& auswahl, const std::string& ordner,
                             std::string& antwort) {
  antwort.clear();
  // Clears the boxes before the file is looked for, so without an earlier settings file none is
  // ticked and `antwort` stays empty.
  for (int i = 0; i < kAnzahlSchularten; ++i) auswahl.setzeSchulart(i, false);
  const std::string name = ordner + "\\" + kEinstellungsdatei;
  const std::optional<fs::path> ort = localNoCase(name);
  if (!ort || !fileio::fileExistsNoCase(*ort)) return;
  const std::int16_t nummer = DateiOeffnen(name, DateiModus::eingabe);
  // Covers both a cancelled dialog (-1) and an error without a message (0). "exit" is how the
  // caller learns of either.
  if (nummer <= 0) {
    antwort = "exit";
    return;
  }
  SchulartLeser leser;
  try {
    bool weiter = true;
    while (weiter && !files_.eof(nummer)) {
      const fileio::Line zeile = files_.lineInput(nummer);
      for (const std::string& el : zeilenElemente(zeile.text)) {
        if (!leser.nimm(el)) {
          // `break` leaves only the inner loop; `weiter` ends the reading of further lines.
          weiter = false;
          break;
        }
      }
    }
  } catch (const fileio::FileError&) {
    // A read error ends the section: the codes read so far count.
  }
  // Reached after a read error as well, because the handler above swallows it; the file number is
  // released either way.
  files_.close(nummer);
  for (const std::string& code : std::move(leser).codes()) {
    for (int i = 0; i < kAnzahlSchularten; ++i) {
      // A code that matches no box is ignored, and a repeated one ticks the same box again.
      if (code == schulartCode(i)) auswahl.setzeSchulart(i, true);
    }
  }
}

void Setup12::LoescheDatei(const std::string& dateiname) {
  // A name that leads to no drive is passed over, and the result of the deletion is dropped, so
  // the caller does not learn whether a file was removed.
  if (const std::optional<fs::path> ort = local(dateiname)) {
    (void)fileio::deleteFileNoCase(*ort);
  }
}

void Setup12::SchliesseGruppenFenster() {
  using keysend::outcome;
  // Keystrokes go to whichever window is active, so each step runs only after the one before it
  // succeeded; otherwise they could land in another program.
  if (keys_.activate("Program Manager") != outcome::done) return;
  if (keys_.sendKeys("%{ }{Enter}") != outcome::done) return;
  if (keys_.activate("Schulverwaltung") != outcome::done) return;
  (void)keys_.sendKeys("%{Dc}");
}

}  // namespace velun::setup
