/*
 * Works out the kind and year of a data set, derives folders beside the program's folder and
 * searches drives for a file. Up to ProgPfadVon this is pure string work on drive paths;
 * LokalerPfad then leads from a drive path to the disk, and DateiDa, OrdnerDa, SucheDatei and
 * TclasszPfad go through it, so a path without a drive gives false, nothing or no hit.
 * DatenPfadText makes the kind of line that SchreibeTCLASSZ writes.
 */
#include "import/lib/wahl.h"

#include <algorithm>
#include <system_error>

#include "platform/fileio/names.h"
#include "platform/scopeguard/scopeguard.h"
#include "reportdata/codecs.h"
#include "reportdata/folders.h"

namespace velun::ostrel {

namespace fs = std::filesystem;

Berichtsart ErmBerichtsart(int monat, int jahr) {
  Berichtsart b;
  b.art = (monat >= 10 || monat <= 4) ? 'Z' : 'J';
  int j = jahr % 100;
  // August and September are still kind J but already count to the next year; the second modulo
  // wraps 99 to 00, so September 2099 gives "00".
  if (monat >= 8) j = (j + 1) % 100;
  b.jahr = std::string(1, static_cast<char>('0' + j / 10)) + static_cast<char>('0' + j % 10);
  return b;
}

bool PasstZuBerichtsart(std::string_view pfad, const Berichtsart& b) {
  // Six characters of "Daten_", one kind letter, two year digits and the closing "\"; a path
  // without that last "\" does not match.
  constexpr size_t kLaenge = 10;
  if (pfad.size() < kLaenge) return false;
  Bytes ende(pfad.substr(pfad.size() - kLaenge));
  Bytes soll = "Daten_" + std::string(1, b.art) + b.jahr + "\\";
  return reportdata::GrossSchrift(ende) == reportdata::GrossSchrift(soll);
}

std::optional<std::string> ElternOrdner(std::string_view p) {
  std::string pfad(p);
  while (pfad.size() > 3 && (pfad.back() == '\\' || pfad.back() == '/')) pfad.pop_back();
  if (pfad.size() <= 3) return std::nullopt;  // "C:\" or "C:"
  const size_t schnitt = pfad.find_last_of("\\/");
  if (schnitt == std::string::npos || schnitt < 2) return std::nullopt;
  // A separator at index 2 is the root's own and must stay: "C:\Ostrel" gives "C:\", while
  // "C:\Tavix\Ostrel" is cut at index 8 to "C:\Tavix".
  if (schnitt == 2) return pfad.substr(0, 3);
  return pfad.substr(0, schnitt);
}

std::string MarvoOrdnerVon(std::string_view programmOrdner) {
  std::string m = ElternOrdner(programmOrdner).value_or(std::string(programmOrdner.substr(0, 2)));
  if (m.size() == 3 && m[2] == '\\') m.pop_back();
  return m + "\\MV";
}

std::string ProgPfadVon(std::string_view programmOrdner) {
  std::string p(programmOrdner);
  if (p.size() != 3) p += '\\';
  return p;
}

std::vector<char> ErmLWFix(const drives::DriveTable& laufwerke) {
  std::vector<char> out;
  for (const drives::Drive& d : laufwerke.drives())
    if (d.type == drives::DriveType::fixed) out.push_back(d.letter);
  return out;
}

std::optional<fs::path> LokalerPfad(const drives::DriveTable& laufwerke, std::string_view drivePath) {
  std::optional<std::string> lokal = laufwerke.toLocal(drivePath);
  if (!lokal) return std::nullopt;
  return fileio::resolveCase(*lokal);
}

bool DateiDa(const drives::DriveTable& laufwerke, std::string_view drivePath) {
  std::optional<fs::path> p = LokalerPfad(laufwerke, drivePath);
  return p && fileio::fileExistsNoCase(*p);
}

bool OrdnerDa(const drives::DriveTable& laufwerke, std::string_view drivePath) {
  std::optional<fs::path> p = LokalerPfad(laufwerke, drivePath);
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception.
  return p && fs::is_directory(*p, ec);
}

std::vector<std::string> SucheDatei(const drives::DriveTable& laufwerke, std::string_view ordner,
                                    std::string_view datei, const std::function<void()>& zwischendurch) {
  std::vector<std::string> gefunden;
  // Depth-first with an explicit stack: the tree is finite since no link is followed.
  std::vector<std::string> offen{std::string(ordner)};
  while (!offen.empty()) {
    std::string pfad = std::move(offen.back());
    offen.pop_back();
    if (pfad.empty() || pfad.back() != '\\') pfad += '\\';
    if (zwischendurch) zwischendurch();
    if (DateiDa(laufwerke, pfad + std::string(datei))) gefunden.push_back(pfad);
    std::optional<fs::path> lokal = LokalerPfad(laufwerke, pfad);
    if (!lokal) continue;
    std::vector<std::string> unter;
    std::error_code ec;
    fs::directory_iterator it(*lokal, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code sc;
      // symlink_status looks at the entry itself, so a link to a folder does not count as a folder
      // here, unlike in OrdnerDa.
      if (fs::is_directory(it->symlink_status(sc)) && !sc) {
        std::string name = it->path().filename().string();
        // A name with "\" cannot be written as a drive path.
        if (name.find('\\') == std::string::npos) unter.push_back(std::move(name));
      }
    }
    std::sort(unter.begin(), unter.end());
    // Pushed in reverse because the stack pops from the back: with sub-folders A and B, B goes in
    // first, so A and its whole branch are done before B.
    for (auto u = unter.rbegin(); u != unter.rend(); ++u) offen.push_back(pfad + *u);
  }
  return gefunden;
}

std::optional<std::string> TclasszPfad(const drives::DriveTable& laufwerke, std::string_view ordner) {
  std::optional<fs::path> lokal = LokalerPfad(laufwerke, ordner);
  if (!lokal) return std::nullopt;
  return reportdata::LeseTclassz(*lokal / reportdata::kTclassz);
}

Bytes DatenPfadText(std::string_view ordner) {
  // The "\" is added unconditionally, so `ordner` must come without one; PasstZuBerichtsart needs
  // it at the end of a path.
  Bytes t = fileio::utf8ToCp1252(std::string(ordner) + "\\");
  return reportdata::GrossSchrift(t);
}

void SchreibeTCLASSZ(reportdata::MvGlobal& g, const Bytes& datenPfad) {
  const int fnr = reportdata::OeffneDatei(g, g.ProgPfad / kTclasszName, 1);
  if (fnr < 1) {
    g.dateien.closeAll();
    throw reportdata::EndProgram("TCLASSZ kann nicht geschrieben werden");
  }
  // Set up only once fnr is known to be valid; it closes the file even when print throws.
  const auto closeFile = atScopeExit([&] { g.dateien.close(fnr); });
  g.dateien.print(fnr, datenPfad);
}

}  // namespace velun::ostrel
