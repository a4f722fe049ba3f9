// Shared helpers of the report-data tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"
#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"
#include "reportdata/mvglobal.h"

namespace rdtest {

namespace fs = std::filesystem;

using velun::test::TempDir;

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Little-endian int16 entries as an index file holds them.
inline std::string pnt(std::initializer_list<int> entries) {
  std::string s;
  for (int e : entries) {
    s += static_cast<char>(static_cast<uint16_t>(e) & 0xFF);
    s += static_cast<char>(static_cast<uint16_t>(e) >> 8);
  }
  return s;
}

/// A data folder and a program folder with a library state over them.
struct Set {
  TempDir dir{"reportdata"};
  velun::reportdata::ScriptedDialogs dialogs;
  velun::reportdata::MvGlobal g;
  Set() : g(dialogs, makeDir("daten"), makeDir("prog")) {}
  fs::path makeDir(const char* name) {
    fs::create_directory(dir.path() / name);
    return dir.path() / name;
  }
};

/// The classes "5A" and "6/1" created as the class importer does, with the class
/// directory written. Precondition: the data files are open.
inline void zweiKlassenAnlegen(velun::reportdata::MvGlobal& g) {
  using namespace velun::reportdata;
  g.FnrKlaVerz = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  g.KlassenListeSatz.setText(klasse::kName, "5A");
  NeueKlasse(g, "5A", 'A');
  g.KlassenListeSatz.setText(klasse::kName, "6/1");
  NeueKlasse(g, "6/1", '-');
  SchreibeKlassenVerz(g, g.KlasseName, g.KlasseNr, g.KlasseKz, g.KlassenAnz);
  g.dateien.close(g.FnrKlaVerz);
}

/// A student without remarks (a built first remark without entries, no second and
/// no third remark) in the DZSNSatz buffer, with his record number prepared; the
/// caller stores him (OrdneSchuelerEin).
inline void neuerSchueler(velun::reportdata::MvGlobal& g, int32_t nummer, const char* name, const char* vorname,
                          const char* klasse) {
  using namespace velun::reportdata;
  NeuerSatzDZSN(g);
  g.DZSNSatz.setText(dzsn::kStatus, " ");
  g.DZSNSatz.setI32(dzsn::kNummer, nummer);
  g.DZSNSatz.setText(dzsn::kName, name);
  g.DZSNSatz.setText(dzsn::kVorname, vorname);
  g.DZSNSatz.setText(dzsn::kKlasse, klasse);
  g.DZSNSatz.setText(dzsn::kGeschlecht, "W");
  g.DZSNSatz.setText(dzsn::kDritte, Bytes(1, '\0'));
  // No personal remark: a built first remark without entries, no second remark.
  Bytes flags(219, ' ');
  flags[56] = 'N';
  flags.replace(57, 1 + 36 * 3, Bytes(1, '\0') + [] {
    Bytes leer;
    for (int i = 0; i < 36; ++i) leer += Bytes(2, '\0') + "0";
    return leer;
  }());
  flags[218] = 'N';
  g.DZSNSatz.setRaw(dzsn::kFlags.offset, flags);
}

inline constexpr const char* kBemerkung = "Erste Zeile\r\nZweite Zeile";

// A whole set: school record, classes 5A and 6/1, two students, the second with a
// personal remark of two lines, two remark texts and a code table.
inline void baueGanzesSet(velun::reportdata::MvGlobal& g) {
  using namespace velun::reportdata;
  OeffneDatenDateien(g);
  writeFile(g.DatenPfad / "BEMPERS.DAT", BempersKopf());
  g.ALDATZSatz.setText(aldatz::kSchulart, "GY");
  g.dateien.put(g.FnrALDATZ, 1, g.ALDATZSatz.bytes());
  zweiKlassenAnlegen(g);

  neuerSchueler(g, 11, "Adam", "Eva", "5A");
  ASSERT_TRUE(OrdneSchuelerEin(g));
  neuerSchueler(g, 12, "Berg", "Ida", "6/1");
  Bytes referenzen(12, '\0');
  BempersErgebnis e = SchreibeBempers(g, kBemerkung, referenzen, true);
  ASSERT_EQ(e.zeilen, 2);
  g.DZSNSatz.setText(dzsn::kDritte, Bytes(1, static_cast<char>(e.zeilen)) + referenzen);
  ASSERT_TRUE(OrdneSchuelerEin(g));
  SchreibePntDZSN(g);

  auto bemerkung = [&](const char* schluessel, const char* text) {
    NeuerSatzBemerk(g);
    g.BemerkSatz.setText(bemerk::kStatus, " ");
    g.BemerkSatz.setText(bemerk::kSchluessel1, schluessel);
    g.BemerkSatz.setText(bemerk::kSchluessel2, "");
    for (int i = 1; i <= 4; ++i) g.BemerkSatz.setText(bemerk::variante(i), text);
    FuegeEinBemerk(g);
  };
  bemerkung("A", "fleissig");
  bemerkung("B", "aufmerksam");
  SchreibePntBemerk(g);
  g.FnrBemerk = openForRun(g, g.pfadVon(Datei::Bemerk, false), 4, len::kBemerk);
  for (int i = 1; i <= 2; ++i) {
    g.dateien.get(g.FnrBemerk, i, g.BemerkSatz.bytes());
    g.index(Datei::Bemerk).pos = i;
    FuegeEinBemerkSl(g);
  }
  SchreibePntBemerkSl(g);

  NeuerSatz(g, Datei::Schl);
  g.SchlSatz.setText({0, 1}, " ");
  g.SchlSatz.setText(schl::kGruppe, "012");
  g.SchlSatz.setText(schl::kCode, "H");
  g.SchlSatz.setText(schl::kText, "Herr");
  FuegeEin(g, Datei::Schl);
  SchreibePnt(g, Datei::Schl);
  g.dateien.closeAll();
}

/// The set of the class-list checks: school type GY, class 5A with Huber Anna (1234,
/// record 1) and Meier Max (1301, record 2), class 6B with Schulz Paul (1400,
/// record 3); a personal remarks file with its header and no remark texts.
inline void baueKlassenSet(velun::reportdata::MvGlobal& g) {
  using namespace velun::reportdata;
  OeffneDatenDateien(g);
  writeFile(g.DatenPfad / "BEMPERS.DAT", BempersKopf());
  g.ALDATZSatz.setText(aldatz::kSchulart, "GY");
  g.dateien.put(g.FnrALDATZ, 1, g.ALDATZSatz.bytes());
  g.FnrKlaVerz = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  for (const char* name : {"5A", "6B"}) {
    g.KlassenListeSatz.setText(klasse::kName, name);
    NeueKlasse(g, name, name[1]);
  }
  SchreibeKlassenVerz(g, g.KlasseName, g.KlasseNr, g.KlasseKz, g.KlassenAnz);
  g.dateien.close(g.FnrKlaVerz);
  struct Schueler {
    int32_t nummer;
    const char* name;
    const char* vorname;
    const char* klasse;
  };
  for (const Schueler& s : {Schueler{1234, "Huber", "Anna", "5A"}, Schueler{1301, "Meier", "Max", "5A"},
                            Schueler{1400, "Schulz", "Paul", "6B"}}) {
    neuerSchueler(g, s.nummer, s.name, s.vorname, s.klasse);
    ASSERT_TRUE(OrdneSchuelerEin(g));
  }
  SchreibePntDZSN(g);
  g.dateien.closeAll();
}

// Damages of the class lists of baueKlassenSet's set, made on its files in `daten`
// as a bad copy or a broken program would leave them.

/// Bytes `von`..`von`+n-1 of the file copied over bytes `nach`..`nach`+n-1.
inline void kopiereBytes(const fs::path& p, size_t von, size_t nach, size_t n) {
  std::string inhalt = readFile(p);
  inhalt.replace(nach, n, inhalt.substr(von, n));
  writeFile(p, inhalt);
}

/// Class 5A lists Huber Anna twice and Meier Max no more: bytes 120-121 of
/// KLALISTN.PNT (5A's first student) copied over bytes 122-123 (its second).
inline void schuelerDoppeltInDerKlasse(const fs::path& daten) { kopiereBytes(daten / "KLALISTN.PNT", 120, 122, 2); }

/// Class 6B lists Huber Anna (record 1) too, as its second student.
inline void schuelerInZweiKlassen(const fs::path& daten) {
  const size_t liste6B = velun::reportdata::len::kKlassenListe + velun::reportdata::klasse::kListe.offset;
  std::string inhalt = readFile(daten / "KLALISTN.PNT");
  inhalt.replace(liste6B, 2, velun::reportdata::ZahlZuZweiZeichen(2));
  inhalt.replace(liste6B + 6, 2, velun::reportdata::ZahlZuZweiZeichen(1));
  writeFile(daten / "KLALISTN.PNT", inhalt);
}

/// Class 6B's list is emptied: Schulz Paul stands in no list.
inline void schuelerInKeinerKlasse(const fs::path& daten) {
  const size_t liste6B = velun::reportdata::len::kKlassenListe + velun::reportdata::klasse::kListe.offset;
  std::string inhalt = readFile(daten / "KLALISTN.PNT");
  inhalt.replace(liste6B, 2, velun::reportdata::ZahlZuZweiZeichen(0));
  writeFile(daten / "KLALISTN.PNT", inhalt);
}

/// The 19 files of a data set, each of 0 bytes.
inline void alleDateienLeer(const fs::path& daten) {
  for (const auto& e : fs::directory_iterator(daten)) fs::remove(e.path());
  for (const char* name : velun::reportdata::kDatensatzDateien) writeFile(daten / name, "");
}

}  // namespace rdtest
