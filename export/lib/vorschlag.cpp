/*
 * Works out the folder proposed for a data set and reads the school type and number from the first
 * line of the school export. BerichtsjahrVon turns a day into date text, report letter and year;
 * SchlageDatenPfadVor joins these with the suffix from GsZusatz and creates the folders as it
 * goes. Its answer depends on what the disk already holds, so a later call may give a different
 * folder.
 */
#include "export/lib/vorschlag.h"

#include <ctime>
#include <system_error>

#include "export/lib/felder.h"
#include "platform/fileio/cp1252.h"

namespace velun::exportlib {

namespace fs = std::filesystem;

namespace {

// Keeps the last two characters of "0" + n: 5 gives "05", and 12 gives "012", then "12". Numbers
// above 99 lose their leading digits.
std::string zweiStellen(int n) {
  const std::string s = "0" + std::to_string(n);
  return s.substr(s.size() - 2);
}

// A folder that cannot be read counts as one without files. symlink_status does not follow links,
// so a link to a file does not count either.
bool haeltDatei(const fs::path& ordner) {
  std::error_code ec;
  for (fs::directory_iterator it(ordner, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') continue;
    if (fs::is_regular_file(it->symlink_status(ec))) return true;
  }
  return false;
}

}  // namespace

std::chrono::year_month_day heute() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

Berichtsjahr BerichtsjahrVon(std::chrono::year_month_day tag) {
  const int jahr = static_cast<int>(tag.year()) % 100;
  const auto monat = static_cast<int>(static_cast<unsigned>(tag.month()));
  const auto t = static_cast<int>(static_cast<unsigned>(tag.day()));
  Berichtsjahr j;
  j.datum = zweiStellen(t) + zweiStellen(monat) + zweiStellen(jahr);
  j.art = (monat >= 10 || monat <= 4) ? 'Z' : 'J';
  // March 2025 gives "Z25", September 2025 "J26" and December 2025 "Z26".
  j.jahr = monat >= 8 ? zweiStellen((jahr + 1) % 100) : zweiStellen(jahr);
  return j;
}

std::string GsZusatz(std::string_view schulart) {
  if (schulart.size() >= 4 && schulart.substr(0, 2) == "VS" && schulart[3] == 'G') return "_GS";
  return {};
}

fs::path SchlageDatenPfadVor(const fs::path& elternOrdner, const Berichtsjahr& j, std::string_view schulart) {
  std::error_code ec;
  fs::path p = elternOrdner / "MV";
  fs::create_directory(p, ec);
  p /= std::string("Daten_") + j.art + j.jahr;
  fs::create_directory(p, ec);
  const std::string zusatz = GsZusatz(schulart);
  if (!zusatz.empty()) {
    p = p.string() + zusatz;  // "Daten_Z25_GS", beside "Daten_Z25"
    fs::create_directory(p, ec);
  }
  if (haeltDatei(p)) {
    p /= j.datum;
    fs::create_directory(p, ec);
  }
  return p;
}

void ErmSartSnr(reportdata::MvGlobal& g, const fs::path& exportPfad, std::string& Sart, std::string& Snr) {
  const int fnr = reportdata::OeffneDatei(g, exportPfad / "SDZS1.TXT", 2);
  if (fnr < 1) {
    g.KeineTextDaten = -1;
    g.dateien.closeAll();
    return;
  }
  Bytes zeile = g.dateien.eof(fnr) ? Bytes() : g.dateien.lineInput(fnr).text;
  g.dateien.close(fnr);
  // A field without a closing TAB is read as empty, so the last one gets its TAB here; an empty
  // file leaves both results empty.
  zeile += '\t';
  int pos = 1;
  Bytes feld;
  NaechstesFeld(zeile, pos, feld);
  Sart = fileio::cp1252ToUtf8(feld);
  NaechstesFeld(zeile, pos, feld);
  Snr = fileio::cp1252ToUtf8(feld);
}

}  // namespace velun::exportlib
