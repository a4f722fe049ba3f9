// Builds returned report-card data sets for the import program's tests with the
// record-file library, as the export program writes them.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"
#include "reportdata/mvglobal.h"

namespace ostreltest {

namespace fs = std::filesystem;
namespace rd = velun::reportdata;
using rd::Bytes;
using rd::MvGlobal;
using rd::Satz;

inline void schreibeDatei(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string leseDatei(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Which remark of a student a personal remark is.
enum class Bemerkung { erste, zweite, dritte };

/// Flag position p (from 1) of a student record.
inline size_t fpos(int p) { return rd::dzsn::kFlags.offset + static_cast<size_t>(p - 1); }

class SetBauer {
 public:
  /// Opens the data files of `g`'s data folder and writes the school record and an
  /// empty personal remarks file. Without a school type the set's school record and
  /// classes are those already there (made by the export program's importers).
  SetBauer(MvGlobal& g, const char* schulart) : g_(g) {
    rd::OeffneDatenDateien(g);
    if (schulart != nullptr) {
      g.ALDATZSatz.setText(rd::aldatz::kSchulart, schulart);
      g.dateien.put(g.FnrALDATZ, 1, g.ALDATZSatz.bytes());
    }
    int fnr = g.dateien.openNext(g.datenDatei("BEMPERS.DAT"), velun::fileio::OpenMode::Random, rd::len::kBempers);
    if (g.dateien.lof(fnr) == 0) g.dateien.put(fnr, 1, rd::BempersKopf());
    g.dateien.close(fnr);
  }

  void klassen(const std::vector<std::pair<const char*, char>>& liste) {
    g_.FnrKlaVerz = rd::OeffneOderEnde(g_, g_.datenDatei("KLAVERN.PNT"), 4, rd::len::kKlasseVerz);
    for (const auto& [name, kz] : liste) {
      g_.KlassenListeSatz = Satz(rd::len::kKlassenListe);
      g_.KlassenListeSatz.setText(rd::klasse::kName, name);
      rd::NeueKlasse(g_, name, kz);
    }
    rd::SchreibeKlassenVerz(g_, g_.KlasseName, g_.KlasseNr, g_.KlasseKz, g_.KlassenAnz);
    g_.dateien.close(g_.FnrKlaVerz);
  }

  /// A remark text (before the students: the positions of the texts in key order
  /// are what the students refer to).
  void bemerkText(const char* k1, const char* k2, const char* v1, const char* v2, const char* v3, const char* v4) {
    rd::NeuerSatzBemerk(g_);
    Satz& b = g_.BemerkSatz;
    b = Satz(rd::len::kBemerk);
    b.setText(rd::bemerk::kSchluessel1, k1);
    b.setText(rd::bemerk::kSchluessel2, k2);
    b.setText(rd::bemerk::variante(1), v1);
    b.setText(rd::bemerk::variante(2), v2);
    b.setText(rd::bemerk::variante(3), v3);
    b.setText(rd::bemerk::variante(4), v4);
    rd::FuegeEinBemerk(g_);
  }

  /// A form of address of the code table (group "012").
  void anrede(const char* code, const char* text) {
    rd::NeuerSatz(g_, rd::Datei::Schl);
    g_.SchlSatz = Satz(rd::len::kSchl);
    g_.SchlSatz.setText(rd::schl::kGruppe, "012");
    g_.SchlSatz.setText(rd::schl::kCode, code);
    g_.SchlSatz.setText(rd::schl::kText, text);
    rd::FuegeEin(g_, rd::Datei::Schl);
  }

  /// A student: the record with defaults (first remark built from no texts, no
  /// second and no third remark), then `fuellen` on the DZSNSatz buffer, then stored
  /// in his class.
  void schueler(int32_t nummer, const char* name, const char* vorname, const char* klasse,
                const std::function<void(Satz&)>& fuellen = {}) {
    rd::NeuerSatzDZSN(g_);
    Satz& s = g_.DZSNSatz;
    s = Satz(rd::len::kDZSN);
    s.setI32(rd::dzsn::kNummer, nummer);
    s.setText(rd::dzsn::kName, name);
    s.setText(rd::dzsn::kVorname, vorname);
    s.setText(rd::dzsn::kGeschlecht, "M");
    s.setText(rd::dzsn::kKlasse, klasse);
    s.setI16(rd::dzsn::kStufe, 5);
    s.set(fpos(1), 'Z');
    for (int p = 5; p <= 34; ++p) s.set(fpos(p), '.');
    s.set(fpos(47), '\0');
    s.set(fpos(50), '\0');
    s.set(fpos(57), 'N');
    s.set(fpos(58), '\0');
    for (int j = 0; j < 36; ++j) s.setRaw(fpos(59 + 3 * j), std::string("\0\0" "0", 3));
    s.set(fpos(167), '\0');
    for (int j = 0; j < 16; ++j) s.setRaw(fpos(168 + 3 * j), std::string("\0\0" "0", 3));
    s.set(fpos(219), 'N');
    s.setRaw(rd::dzsn::kDritte.offset, std::string(1, '\0') + std::string("\0\0" "0", 3) + std::string("\0\0" "0", 3) +
                                           std::string("\0\0" "0", 3) + std::string("\0\0" "0", 3));
    s.setI16(651, 0);
    s.setI16(440, 0);
    s.setI16(442, 0);
    for (size_t o : {460u, 462u, 464u, 466u}) s.setI16(o, 0);
    s.setI32(216, 0);
    if (fuellen) fuellen(s);
    rd::OrdneSchuelerEin(g_);
  }

  /// Inside `fuellen`: stores `text` as a personal remark in BEMPERS.DAT and sets
  /// the student's references to it. Precondition: the student number is set.
  void persoenlich(Satz& s, const std::string& text, Bemerkung welche) {
    Bytes liste(welche == Bemerkung::erste ? 108 : welche == Bemerkung::zweite ? 48 : 12, ' ');
    rd::BempersErgebnis r = rd::SchreibeBempers(g_, text, liste, welche != Bemerkung::dritte);
    const char anzahl = static_cast<char>(r.zeilen);
    switch (welche) {
      case Bemerkung::erste:
        s.set(fpos(57), 'J');
        s.set(fpos(58), anzahl);
        s.setRaw(fpos(59), liste.substr(0, 3 * static_cast<size_t>(r.zeilen)));
        break;
      case Bemerkung::zweite:
        s.set(fpos(219), 'J');
        s.set(fpos(167), anzahl);
        s.setRaw(fpos(168), liste.substr(0, 3 * static_cast<size_t>(r.zeilen)));
        break;
      case Bemerkung::dritte:
        s.set(rd::dzsn::kDritte.offset, anzahl);
        s.setRaw(rd::dzsn::kDritte.offset + 1u, liste.substr(0, 3 * static_cast<size_t>(r.zeilen)));
        break;
    }
  }

  /// Inside `fuellen`: the first remark is built from the remark texts at these
  /// positions (in Bemerk.PNT order, 0 for an empty entry) with their markers.
  static void gebaut(Satz& s, const std::vector<std::pair<int, char>>& eintraege) {
    s.set(fpos(57), 'N');
    for (size_t j = 0; j < eintraege.size(); ++j) {
      s.setRaw(fpos(59 + 3 * static_cast<int>(j)), rd::ZahlZuZweiZeichen(eintraege[j].first));
      s.set(fpos(61 + 3 * static_cast<int>(j)), eintraege[j].second);
    }
  }

  /// Writes the index files and closes every file.
  void fertig() {
    rd::SchreibePntDZSN(g_);
    rd::SchreibePntBemerk(g_);
    rd::SchreibePnt(g_, rd::Datei::Schl);
    g_.dateien.closeAll();
  }

 private:
  MvGlobal& g_;
};

}  // namespace ostreltest
