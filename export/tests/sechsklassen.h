// A report-card data set as the export program's importers make it from an export
// of 150 students in 6 classes, and the damages that the tests of the programs
// reading such sets make on copies of it, as a bad copy or a broken program would
// leave them.
//
// The classes are 5a, 6a, 7a, 8a, 9a and 10a (classes 1 to 6), 25 students each,
// exported class by class; so student i (1..150) is record i of DZSN.DAT and stands
// at position (i - 1) % 25 + 1 of his class's list. The first student of 5a is
// Hartmann Käthe, the first of 6a Krüger Paul. FTexte.DAT holds 8 fixed texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/lib/importer.h"
#include "export/lib/schueler.h"
#include "export/tests/exporttesting.h"
#include "reportdata/dialogs.h"
#include "reportdata/mvglobal.h"
#include "reportdata/records.h"

namespace velun::sechsklassen {

namespace fs = std::filesystem;

inline constexpr int kKlassen = 6;
inline constexpr int kJeKlasse = 25;
inline constexpr int kSchueler = kKlassen * kJeKlasse;
inline constexpr int kFesteTexte = 8;
inline const char* const kKlassenNamen[kKlassen] = {"5a", "6a", "7a", "8a", "9a", "10a"};

struct Name {
  std::string nachname, vorname;  // cp1252
};

/// Student i (1..kSchueler): surnames and first names combined so that class c's
/// k-th student differs from the k-th of every other class.
inline Name schueler(int i) {
  static const char* const nachnamen[kJeKlasse] = {
      "Hartmann", "Lange",   "Schmitt", "Werner", "Krause", "Kr\xFCger", "Hofmann", "Braun",   "Zimmermann",
      "Schwarz",  "Hahn",    "Vogel",   "Keller", "Frank",  "Berger",    "Roth",    "Beck",    "Lorenz",
      "Jung",     "Fuchs",   "Sommer",  "Graf",   "Kuhn",   "Brandt",    "Haas"};
  static const char* const vornamen[] = {"K\xE4the", "Paul", "Lena", "Jonas", "Mia", "Felix",
                                         "Emma",     "Noah", "Lea",  "Elias", "Ida", "Tom"};
  const int c = (i - 1) / kJeKlasse, k = (i - 1) % kJeKlasse;
  return {nachnamen[(k + 5 * c) % kJeKlasse], vornamen[(7 * k + c) % 12]};
}

/// The class (0-based) of student i.
inline int klasseVon(int i) { return (i - 1) / kJeKlasse; }

using exporttest::readFile;
using exporttest::writeFile;

/// One export line: the fields, TAB-separated, CR LF.
inline std::string zeile(const std::vector<std::string>& felder) {
  std::string s;
  for (size_t i = 0; i < felder.size(); ++i) s += (i ? "\t" : "") + felder[i];
  return s + "\r\n";
}

/// The exports of the school, the classes, the fixed texts and the students in
/// `exporte`.
inline void schreibeExporte(const fs::path& exporte) {
  std::vector<std::string> schule = {"\"GY\"", "4711", "\"Gymnasium am Markt\"", "\"Marktplatz 1\"", "80331",
                                     "\"M\xFCnchen\""};
  schule.resize(27);
  writeFile(exporte / "SDZS1.TXT", zeile(schule));
  std::string klassen;
  for (const char* k : kKlassenNamen)
    klassen += zeile({"\"" + std::string(k) + "\"", "Lehrer", "R101", "a", "2.5", "\"Frau Stein\"", "Herr Wolf", "x",
                      "y", "15.9.24", "3.5", "k", "AB", "CD", "EF", "65"});
  writeFile(exporte / "KDZS1.TXT", klassen);
  std::string texte;
  for (int t = 1; t <= kFesteTexte; ++t) texte += zeile({"Z", "00" + std::to_string(t), "\"Fester Text " + std::to_string(t) + "\""});
  writeFile(exporte / "ZTexte.TXT", texte);
  std::string schueler;
  for (int i = 1; i <= kSchueler; ++i) {
    std::vector<std::string> s(124);
    const Name n = sechsklassen::schueler(i);
    s[0] = std::to_string(5000 + i);
    s[1] = "\"" + n.nachname + "\"";
    s[5] = "\"" + n.vorname + "\"";
    s[6] = i % 2 ? "W" : "M";
    s[11] = "\"" + std::string(kKlassenNamen[klasseVon(i)]) + "\"";
    schueler += zeile(s);
  }
  writeFile(exporte / "SRDZS1.TXT", schueler);
}

/// The set in `daten` as the export program's importers build it (the code table's
/// folder `prog`); the exports are made in `exporte` and used up.
inline void baue(const fs::path& exporte, const fs::path& daten, const fs::path& prog) {
  fs::create_directories(exporte);
  fs::create_directories(daten);
  fs::create_directories(prog);
  schreibeExporte(exporte);
  reportdata::NonInteractiveDialogs still;
  reportdata::MvGlobal g(still, daten, prog);
  reportdata::OeffneDatenDateien(g);
  exportlib::ExportRun lauf{.g = g,
                            .exportPfad = exporte,
                            .heute = exporttest::kHeute};
  int16_t flag = 0;
  exportlib::ImportSchule(lauf, flag);
  exportlib::ImportKlassen(lauf, flag);
  exportlib::ImportFTexte(lauf, flag);
  exportlib::ImportSchueler(lauf, flag);
  g.dateien.closeAll();
}

// --- damages, each on the set's files in `daten` ---

/// Bytes `a`..`a`+n-1 of the file swapped with bytes `b`..`b`+n-1.
inline void tausche(const fs::path& p, size_t a, size_t b, size_t n) {
  std::string s = readFile(p);
  const std::string x = s.substr(a, n);
  s.replace(a, n, s.substr(b, n));
  s.replace(b, n, x);
  writeFile(p, s);
}

/// The first students of classes 1 and 2 swapped in KLALISTN.PNT (bytes 120-121
/// with 584-585): 5a lists Krüger Paul of 6a, 6a lists Hartmann Käthe of 5a.
inline void ersteSchuelerGetauscht(const fs::path& daten) { tausche(daten / "KLALISTN.PNT", 120, 584, 2); }

/// The class numbers of the first two directory entries swapped (bytes 8 and 18
/// of KLAVERN.PNT): 5a leads to 6a's list and 6a to 5a's.
inline void klassenNummernGetauscht(const fs::path& daten) { tausche(daten / "KLAVERN.PNT", 8, 18, 1); }

/// Directory entry 2 renamed from 6a to 5a.
inline void zweiteKlasseUmbenannt(const fs::path& daten) {
  std::string s = readFile(daten / "KLAVERN.PNT");
  s.replace(10, 8, std::string("5a      "));
  writeFile(daten / "KLAVERN.PNT", s);
}

/// KLAVERN.PNT cut to `bytes` (0: empty, 10: its first entry).
inline void verzeichnisGekuerzt(const fs::path& daten, uintmax_t bytes) { fs::resize_file(daten / "KLAVERN.PNT", bytes); }

/// A freed entry naming record 999 appended to FTexte.PNT.
inline void freierEintragHinterDerDatei(const fs::path& daten) {
  std::string s = readFile(daten / "FTexte.PNT");
  const uint16_t frei = static_cast<uint16_t>(-999);
  s += static_cast<char>(frei & 0xFF);
  s += static_cast<char>(frei >> 8);
  writeFile(daten / "FTexte.PNT", s);
}

}  // namespace velun::sechsklassen
