/*
 * Moves the columns of each text export into fixed record positions and brings the matching index
 * or directory up to date. A `Zeile` hands out its columns from the left, so the `text` and `zahl`
 * calls must follow the order of the export's columns, not that of the record offsets. Subjects,
 * fixed texts, settings and remarks share `importiereIndiziert` and supply their own mapping;
 * school, classes and hyphenation words run the open, read, close and delete steps themselves.
 * Records and indexes live in `MvGlobal`.
 */
#include "export/lib/importer.h"

#include <vector>

#include "export/lib/exportdatei.h"
#include "export/lib/felder.h"
#include "platform/fileio/names.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"

namespace velun::exportlib {

namespace {

using namespace reportdata;
using namespace detail;

}  // namespace

void ImportSchule(ExportRun& lauf, int16_t& flag) {
  flag = 0;
  zeige(lauf, "Schule");
  Export ex(lauf, "SDZS1.TXT");
  if (!ex.oeffne(flag)) return;
  MvGlobal& g = lauf.g;
  Satz& s = g.ALDATZSatz;
  constexpr int kFelder = 27;
  Zeile z = ex.ende() ? Zeile(fileio::Line{}, 1, kFelder) : ex.naechste(kFelder);
  if (z.gut()) {
    Bytes art = z.text();
    // A type that starts with "VS" is stored as plain "VS"; `ImportSchueler` later compares this
    // field with whole names.
    s.setText({0, 4}, art.compare(0, 2, "VS") == 0 ? Bytes("VS") : art);
    s.setText({4, 4}, z.text());
    s.setText({8, 80}, z.text());
    s.setText({88, 80}, z.text());
    s.setText({168, 5}, z.text());
    s.setText({173, 30}, z.text());
    s.setText({203, 30}, z.text());
    s.setText({233, 7}, z.text());
    s.setText({240, 8}, DatumOhnePunkte(z.text()));
    for (uint16_t o = 248; o <= 518; o += 30) s.setText({o, 30}, z.text());
    for (uint16_t o = 548; o <= 552; ++o) s.setText({o, 1}, z.text());
    s.setText({553, 30}, z.text());
    s.setText({583, 30}, z.text());
    s.setText({613, 1}, z.text());
    s.setText({614, 1}, " ");
    s.setText({615, 5}, "");
    s.setI16(620, 0);
  }
  ex.schliesse();
  if (!z.gut()) {
    // Without school data there is no data set: the export stays for a look.
    Fehlerliste fehler;
    fehler.add(1, z.grund());
    fehler.melde(g, ex.name());
    flag = -1;
    g.dateien.closeAll();
    return;
  }
  g.dateien.put(ALDATZFnr(g), 1, s.bytes());
  ex.loesche();
}

void ImportKlassen(ExportRun& lauf, int16_t& flag) {
  flag = 0;
  zeige(lauf, "Klassen");
  MvGlobal& g = lauf.g;
  g.FnrKlaVerz = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  g.KlassenAnz = 0;
  g.KlasseName.assign(1, Bytes());
  g.KlasseNr.assign(1, Bytes());
  g.KlasseKz.assign(1, Bytes());
  Export ex(lauf, "KDZS1.TXT");
  if (!ex.oeffne(flag)) return;
  Fehlerliste fehler;
  Satz& s = g.KlassenListeSatz;
  while (!ex.ende()) {
    Zeile z = ex.naechste(16);
    Bytes name;
    int kennung = 0;
    if (z.gut()) {
      name = z.text();
      s.setText({0, 8}, name);
      s.setText({9, 8}, z.text());
      s.setText({17, 5}, z.text());
      s.setText({22, 1}, z.text());
      s.setI16(23, z.zahl());
      s.setText({25, 30}, z.text());
      s.setText({55, 30}, z.text());
      s.setText({85, 1}, z.text());
      s.setText({86, 1}, z.text());
      s.setText({87, 8}, DatumOhnePunkte(z.text()));
      s.setI16(95, z.zahl());
      s.setText({97, 1}, z.text());
      s.setText({98, 6}, z.text());
      s.setText({104, 6}, z.text());
      s.setText({110, 6}, z.text());
      kennung = z.zahl();
      // Numbers above 255 are folded into one byte: 256 becomes 1 and 510 becomes 255, while 511
      // gives 256 and is rejected by the next check.
      if (kennung > 255) kennung -= 255;
      if (kennung < 0 || kennung > 255) z.schlecht("Klassenkennung außerhalb von 0 bis 510 in Feld 16");
    }
    // Tested again after the columns are read, because a number out of range can turn a good line
    // bad; nothing has been added to the class lists yet.
    if (!z.gut()) {
      fehler.add(z.nummer(), z.grund());
      continue;
    }
    s.set(8, static_cast<char>(kennung));
    try {
      NeueKlasse(g, name, static_cast<char>(kennung));
    } catch (const CapacityError& e) {
      meldeVoll(g, e);
      break;
    }
  }
  ex.schliesse();
  ex.loesche();
  fehler.melde(g, ex.name());
  SchreibeKlassenVerz(g, g.KlasseName, g.KlasseNr, g.KlasseKz, g.KlassenAnz);
  g.dateien.close(g.FnrKlaVerz);
  // Loads the directory again from the file just written, so it must follow both the write and the
  // close.
  LeseKlassenVerz(g);
}

void ImportFaecher(ExportRun& lauf, int16_t& flag) {
  importiereIndiziert(lauf, flag, "FAECHER.TXT", "Fächer", 13, Datei::Faecher, [](Zeile& z, Satz& s) {
    s.setText({1, 3}, z.text());
    s.setText({4, 3}, z.text());
    // Four texts of 40 characters at 7, 47, 87 and 127; the next field starts at 167.
    for (uint16_t o = 7; o <= 127; o += 40) s.setText({o, 40}, z.text());
    s.setText({167, 28}, z.text());
    s.setI16(195, IstJa(z.text()));
    s.setI16(197, IstJa(z.text()));
    s.setText({199, 1}, z.text());
    s.setI16(200, IstJa(z.text()));
    s.setI16(202, IstJa(z.text()));
    s.setText({204, 1}, z.text());
    s.setText({0, 1}, " ");
  });
}

void ImportFTexte(ExportRun& lauf, int16_t& flag) {
  importiereIndiziert(lauf, flag, "ZTexte.TXT", "Feste Texte", 3, Datei::FTexte, [](Zeile& z, Satz& s) {
    s.setText({1, 3}, z.text());
    s.setText({4, 3}, z.text());
    s.setText({7, 400}, z.text());
    s.setText({0, 1}, " ");
  });
}

void ImportZgnForm(ExportRun& lauf, int16_t& flag) {
  importiereIndiziert(lauf, flag, "ZGNFORM.TXT", "Einstellungen", 26, Datei::ZForm, [](Zeile& z, Satz& s) {
    s.setText({0, 1}, " ");
    s.setText({1, 10}, z.text());
    s.setText({11, 10}, z.text());
    // Seven int16 values at 21 to 33, then one character at 35, which is why the twelve values of
    // the next loop start at 36.
    for (uint16_t o = 21; o <= 33; o += 2) s.setI16(o, z.zahl());
    s.setText({35, 1}, z.text());
    for (uint16_t o = 36; o <= 58; o += 2) s.setI16(o, z.zahl());
    s.setText({60, 1}, z.text());
    s.setText({61, 1}, z.text());
    s.setText({62, 50}, z.text());
    s.setI16(112, z.zahl());
  });
}

void ImportBemerkungen(ExportRun& lauf, int16_t& flag) {
  flag = 0;
  if (!fileio::fileExistsNoCase(lauf.exportPfad / "ZBEM.TXT")) {
    zeige(lauf, "Bemerkungsdatei");
    return;
  }
  importiereIndiziert(lauf, flag, "ZBEM.TXT", "Bemerkungsdatei", 6, Datei::Bemerk, [](Zeile& z, Satz& s) {
    s.setText(bemerk::kStatus, " ");
    s.setText(bemerk::kSchluessel1, Gross(z.text()));
    s.setText(bemerk::kSchluessel2, z.text());
    for (int i = 1; i <= 4; ++i) s.setText(bemerk::variante(i), z.text());
  });
  // A failed open has closed every file, so the second index must not be built.
  if (flag != 0) return;
  MvGlobal& g = lauf.g;
  LesePntBemerk(g);

  // The second index, rebuilt over the whole file; only live records go in.
  fileio::deleteFileNoCase(g.pfadVon(Datei::BemerkSl, true));
  Index& x = g.index(Datei::Bemerk);
  // Indexed by record number, which starts at 1, hence the extra element. Index entries outside 1
  // to `kapazitaet` are ignored, so they cannot write past the vector.
  std::vector<bool> lebt(static_cast<size_t>(x.kapazitaet) + 1, false);
  for (int i = 1; i <= x.anz; ++i)
    if (x(i) > 0 && x(i) <= x.kapazitaet) lebt[static_cast<size_t>(x(i))] = true;
  g.index(Datei::BemerkSl).anz = 0;
  g.FnrBemerk = openForRun(g, g.pfadVon(Datei::Bemerk, false), 4, len::kBemerk);
  const int64_t n = GanzeSaetze(g, g.FnrBemerk, len::kBemerk);
  for (int64_t i = 1; i <= n && i <= x.kapazitaet; ++i) {
    if (!lebt[static_cast<size_t>(i)]) continue;
    g.dateien.get(g.FnrBemerk, i, g.BemerkSatz.bytes());
    // `FuegeEinBemerkSl` is given only `g`, so the record in `BemerkSatz` and its number in
    // `x.pos` must both be set before the call.
    x.pos = static_cast<int>(i);
    FuegeEinBemerkSl(g);
  }
  closeForRun(g, g.pfadVon(Datei::Bemerk, false));
  SchreibePntBemerkSl(g);
}

void ImportTrenn(ExportRun& lauf, int16_t& flag) {
  flag = 0;
  zeige(lauf, "Trenndatei");
  Export ex(lauf, "ZTRENN.TXT");
  if (!ex.oeffne(flag)) return;
  MvGlobal& g = lauf.g;
  Fehlerliste fehler;
  Satz& s = g.TrennSatz;
  while (!ex.ende()) {
    // Tested before the next line is read, so an export of exactly 4000 lines ends without the
    // message; the limit is on lines, not on stored words.
    if (ex.zeilen() >= kMaxTrennwoerter) {
      g.dialoge.show({.text = "Nur 4000 Trennwörter sind möglich!", .title = g.programmTitel});
      break;
    }
    Zeile z = ex.naechste(2);
    if (!z.gut()) {
      fehler.add(z.nummer(), z.grund());
      continue;
    }
    s.setText({0, 1}, " ");
    s.setText({1, 30}, z.text());
    s.setText({31, 35}, z.text());
    try {
      NeuerSatzTrenn(g);
    } catch (const CapacityError& e) {
      meldeVoll(g, e);
      break;
    }
    // Reached only once `NeuerSatzTrenn` has found room; on a full index the loop ends and the
    // words before it are still written below.
    FuegeEinTrenn(g);
  }
  ex.schliesse();
  fehler.melde(g, ex.name());
  SchreibePntTrenn(g);
  ex.loesche();
}

}  // namespace velun::exportlib
