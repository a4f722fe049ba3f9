/*
 * Manages the school classes in two files: the directory KLAVERN.PNT with name, number and mark of
 * each class, and KLALISTN.PNT with the student lists. The number byte of a class in the directory
 * selects its record in the list file. OrdneSchuelerEin joins the parts: it looks up the student's
 * class, reads its list, appends the student's record number, writes the list back and stores the
 * student with FuegeEin. NeuerSatz must have prepared that number before. Class arrays and lists
 * count from 1, and the list functions share the buffer KlassenListeSatz.
 */
#include "reportdata/klassen.h"

#include "platform/scopeguard/scopeguard.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"

namespace velun::reportdata {

namespace {
// The class number is stored in one byte, which ends at 255.
constexpr int kMaxKlassen = 255;
// Two bytes of count and two further bytes come first, so student i stands at byte 4 + 2 * (i -
// 1).
constexpr size_t kListeStart = 4;  // byte of the first student within the list field

std::string klassenText(const Bytes& name) { return fileio::cp1252ToUtf8(trim(name)); }

// A position in the class directory or a student list. Precondition: i >= 0 (the
// positions count from 1).
size_t pos(int i) { return static_cast<size_t>(i); }

void klassenNrPruefen(MvGlobal& g, int fnr, int klassenNr) {
  // Numbers above the limit count as absent without a look at the file.
  const SatzLage lage =
      klassenNr > kMaxKlassen ? SatzLage::Fehlt : LageDesSatzes(g, fnr, klassenNr, len::kKlassenListe);
  if (lage == SatzLage::Abgeschnitten)
    throw DataSetError("KLALISTN.PNT: Klasse " + std::to_string(klassenNr) +
                       " ist unvollständig. Der Datenbestand ist beschädigt!");
  if (lage == SatzLage::Fehlt)
    throw DataSetError("KLALISTN.PNT: Klasse " + std::to_string(klassenNr) +
                       " fehlt. Der Datenbestand ist beschädigt!");
}

}  // namespace

void LeseKlassenVerz(MvGlobal& g) {
  int fnr = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  const auto closeFile = atScopeExit([&] { g.dateien.close(fnr); });
  const int64_t laenge = g.dateien.lof(fnr);
  // A class cut off by the end of the file is damage: it is never offered.
  if (laenge % len::kKlasseVerz != 0)
    throw DataSetError("KLAVERN.PNT: Klasse " + std::to_string(laenge / len::kKlasseVerz + 1) +
                       " ist unvollständig (" + std::to_string(laenge % len::kKlasseVerz) + " von " +
                       std::to_string(len::kKlasseVerz) + " Bytes). Der Datenbestand ist beschädigt!");
  int64_t n = laenge / len::kKlasseVerz;
  if (n > kMaxKlassen)
    throw DataSetError("KLAVERN.PNT hat " + std::to_string(n) + " Klassen, möglich sind " +
                       std::to_string(kMaxKlassen) + ". Der Datenbestand ist beschädigt!");
  // Only the count is reset; the arrays keep their old content, so users must go by KlassenAnz.
  if (n < 1) {
    g.KlassenAnz = 0;
    return;
  }
  g.KlassenAnz = static_cast<int>(n);
  // One element more than there are classes, because element 0 stays unused.
  g.KlasseName.assign(static_cast<size_t>(n) + 1, Bytes());
  g.KlasseNr.assign(static_cast<size_t>(n) + 1, Bytes());
  g.KlasseKz.assign(static_cast<size_t>(n) + 1, Bytes());
  for (int i = 1; i <= n; ++i) {
    Bytes r;
    g.dateien.get(fnr, i, r);
    // The name keeps its full 8 bytes, padding included, because SucheKlasse compares at that
    // width.
    g.KlasseName[pos(i)] = r.substr(0, 8);
    g.KlasseNr[pos(i)] = r.substr(8, 1);
    g.KlasseKz[pos(i)] = r.substr(9, 1);
  }
}

void SchreibeKlassenVerz(MvGlobal& g, const std::vector<Bytes>& namen, const std::vector<Bytes>& nummern,
                         const std::vector<Bytes>& kennungen, int anzahl) {
  // The directory must already be open as FnrKlaVerz. Arrays shorter than `anzahl` + 1 make `at`
  // throw, after the records before that have been written.
  for (int i = 1; i <= anzahl; ++i) {
    Bytes r = padCut(namen.at(pos(i)), 8) + padCut(nummern.at(pos(i)), 1) + padCut(kennungen.at(pos(i)), 1);
    g.dateien.put(g.FnrKlaVerz, i, r);
  }
  // Cuts off the classes beyond `anzahl`. LeseKlassenVerz derives the count from the length and
  // would otherwise read them again.
  g.dateien.setLength(g.FnrKlaVerz, static_cast<int64_t>(anzahl) * len::kKlasseVerz);
}

void NeueKlasse(MvGlobal& g, std::string_view name, char kennung) {
  if (g.KlassenAnz >= kMaxKlassen) throw CapacityError("Nur 255 Klassen sind möglich!");
  // Fetched before the count is raised, so a failure here leaves the class arrays unchanged.
  int fnr = KlaListeFnr(g);
  int n = ++g.KlassenAnz;
  g.KlasseName.resize(static_cast<size_t>(n) + 1);
  g.KlasseNr.resize(static_cast<size_t>(n) + 1);
  g.KlasseKz.resize(static_cast<size_t>(n) + 1);
  g.KlasseName[pos(n)] = padCut(name, 8);
  g.KlasseNr[pos(n)] = Bytes(1, static_cast<char>(n));
  g.KlasseKz[pos(n)] = Bytes(1, kennung);
  // An empty list: count 0, two further bytes and 344 zero bytes, room for 172 two-byte numbers.
  // The explicit length 2 is needed because the text would otherwise end at its zero byte.
  Bytes liste = ZahlZuZweiZeichen(0) + Bytes("\xFF\0", 2) + Bytes(344, '\0');
  // Sets the list field only; the other fields, the class name among them, are written as the
  // buffer holds them.
  g.KlassenListeSatz.setRaw(klasse::kListe.offset, liste);
  writeRecord(g, fnr, n, g.KlassenListeSatz.bytes());
}

int SucheKlasse(Bytes& name, const std::vector<Bytes>& namen, int anzahl) {
  // Brings the name to the stored width in the caller's variable too. The comparison is bytewise,
  // so case matters.
  name = padCut(name, 8);
  for (int i = 1; i <= anzahl && i < static_cast<int>(namen.size()); ++i)
    if (namen[pos(i)] == name) return i;
  return 0;
}

void LeseKlassenListe(MvGlobal& g, int klassenNr, Bytes& anzahlText, Bytes& wertText, std::vector<Bytes>& liste) {
  int fnr = KlaListeFnr(g);
  klassenNrPruefen(g, fnr, klassenNr);
  Bytes r;
  g.dateien.get(fnr, klassenNr, r);
  g.KlassenListeSatz.bytes() = r;
  Bytes feld = g.KlassenListeSatz.text(klasse::kListe);
  anzahlText = feld.substr(0, 2);
  wertText = feld.substr(2, 2);
  int n = ZweiZeichenZuZahl(anzahlText);
  // `liste` needs n + 1 elements, as element 0 is unused. The check comes before the copying, so a
  // damaged count cannot write past the end.
  if (n > klasse::kMaxSchueler || n >= static_cast<int>(liste.size()))
    throw DataSetError("KLALISTN.PNT: Klasse " + klassenText(g.KlassenListeSatz.text(klasse::kName)) + " hat " +
                       std::to_string(n) + " Schüler, möglich sind " + std::to_string(klasse::kMaxSchueler) +
                       ". Der Datenbestand ist beschädigt!");
  // Student 3 is read from bytes 8 and 9 of the field. Elements after n keep what an earlier class
  // left there.
  for (int i = 1; i <= n; ++i) liste[pos(i)] = feld.substr(kListeStart + 2 * pos(i - 1), 2);
}

bool ListeAnhaengen(int satzNr, int& anzahl, std::vector<Bytes>& liste) {
  // On a full list both the count and the list stay as they are.
  if (anzahl + 1 > klasse::kMaxSchueler || anzahl + 1 >= static_cast<int>(liste.size())) return false;
  ++anzahl;
  liste[pos(anzahl)] = ZahlZuZweiZeichen(satzNr);
  return true;
}

void SchreibeKlassenListe(MvGlobal& g, int klassenNr, std::string_view anzahlText, std::string_view wertText,
                          const std::vector<Bytes>& liste) {
  int fnr = KlaListeFnr(g);
  klassenNrPruefen(g, fnr, klassenNr);
  Bytes r;
  // The stored record is read first so that the fields outside the list survive the writing.
  g.dateien.get(fnr, klassenNr, r);
  g.KlassenListeSatz.bytes() = r;
  int n = ZweiZeichenZuZahl(anzahlText);
  if (n > klasse::kMaxSchueler || n >= static_cast<int>(liste.size()))
    throw std::out_of_range("student list count out of range");
  size_t o = klasse::kListe.offset;
  g.KlassenListeSatz.setRaw(o, padCut(anzahlText, 2));
  g.KlassenListeSatz.setRaw(o + 2, padCut(wertText, 2));
  // Slots after n keep their old bytes; the count alone tells which are valid.
  for (int i = 1; i <= n; ++i)
    g.KlassenListeSatz.setRaw(o + kListeStart + 2 * pos(i - 1), padCut(liste[pos(i)], 2));
  writeRecord(g, fnr, klassenNr, g.KlassenListeSatz.bytes());
}

bool OrdneSchuelerEin(MvGlobal& g) {
  Bytes klasse = g.DZSNSatz.text(dzsn::kKlasse);
  // A copy, since SucheKlasse pads or cuts its argument while the message shows the name as
  // entered.
  Bytes such = klasse;
  int i = SucheKlasse(such, g.KlasseName, g.KlassenAnz);
  if (i == 0) {
    g.dialoge.show({.text = "Falscher Klassenname: " + fileio::cp1252ToUtf8(klasse) +
                            "\r\nSchüler wird nicht eingeordnet!",
                    .title = "externes Zeugnisprogramm"});
    // The rejected student is not stored. A number left positive would later be read by LesePnt as
    // a live entry.
    GibSatzNummerZurueck(g, Datei::DZSN);
    return false;
  }
  const Bytes& nummer = g.KlasseNr[pos(i)];
  // Through unsigned char, so that class 200 does not become -56 where char is signed.
  int c = static_cast<unsigned char>(nummer.empty() ? '\0' : nummer[0]);
  Index& x = g.index(Datei::DZSN);
  // The number still waits behind the live entries; it must be fetched before FuegeEin moves it.
  int n = x(x.anz + 1);
  Bytes anzahlText, wertText;
  {
    // Acts only when reading the list throws: the student is then not stored and the number
    // becomes free again.
    const auto giveNumberBack = onException([&] { GibSatzNummerZurueck(g, Datei::DZSN); });
    LeseKlassenListe(g, c, anzahlText, wertText, g.SchuelerListe);
  }
  int anzahl = ZweiZeichenZuZahl(anzahlText);
  if (ListeAnhaengen(n, anzahl, g.SchuelerListe)) {
    SchreibeKlassenListe(g, c, ZahlZuZweiZeichen(anzahl), wertText, g.SchuelerListe);
  } else {
    g.dialoge.show({.text = "Die Klasse " + klassenText(klasse) + " hat bereits " +
                            std::to_string(klasse::kMaxSchueler) + " Schüler!\r\n" +
                            fileio::cp1252ToUtf8(trim(g.DZSNSatz.text(dzsn::kName))) + " " +
                            fileio::cp1252ToUtf8(trim(g.DZSNSatz.text(dzsn::kVorname))) +
                            " wird nicht in die Klassenliste eingeordnet!",
                    .title = "externes Zeugnisprogramm",
                    .icon = msgbox::icon::exclamation});
  }
  // Reached with a full class too: the student is stored and merely missing from the class list,
  // so the result is true.
  FuegeEin(g, Datei::DZSN);
  return true;
}

}  // namespace velun::reportdata
