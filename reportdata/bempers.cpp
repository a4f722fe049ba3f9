/*
 * Turns remark text into the line records of BEMPERS.DAT and back. For storing, Zeilen() wraps the
 * text by calling ZeilenUmbruch() until nothing is left, and SchreibeBempers() then takes one
 * record per line, updating the header record before it writes the line. LesePersBemerkung()
 * follows the stored references and joins the lines whose owner fits. Both directions work for the
 * student in g.DZSNSatz, so that buffer has to be loaded first.
 */
#include "reportdata/bempers.h"

#include <set>

#include "reportdata/codecs.h"

namespace velun::reportdata {

namespace {
constexpr int kMaxSatz = 32767;
constexpr const char* kDatei = "BEMPERS.DAT";
}  // namespace

void ZeilenUmbruch(Bytes& text, Bytes& rest, int breite) {
  const size_t w = static_cast<size_t>(breite);
  // The added spaces make the text at least w long, so the substr() calls at w below cannot start
  // past its end.
  text = trim(text) + Bytes(w, ' ');
  size_t crlf = text.find("\r\n");
  if (crlf != Bytes::npos && crlf + 1 <= w) {
    size_t p = crlf + 1;  // 1-based position of the CR
    // For "ab", CR LF, "cd" the CR is at p = 3, so the line takes 4 characters and the rest is
    // "cd".
    rest = trim(text.substr(p + 1));
    text = padCut(text.substr(0, p + 1), w);
    return;
  }
  // The last space at or before position w + 1 (1-based); position 1 means none.
  size_t p = w + 1;
  auto isSpace = [&](size_t pos1) { return pos1 <= text.size() && text[pos1 - 1] == ' '; };
  while (p > 1 && !isSpace(p)) --p;
  // With width 5, "abc defgh" breaks at p = 4 into "abc" and "defgh"; "abcdefgh" has no space and
  // is cut into "abcde" and "fgh".
  if (p == 1) {
    rest = text.substr(w);
    text = text.substr(0, w);
  } else {
    rest = text.substr(p);
    text = text.substr(0, p - 1);
  }
  text = padCut(text, w);
  rest = rtrim(rest);
}

std::vector<Bytes> Zeilen(std::string_view eingabe, int breite) {
  std::vector<Bytes> zeilen;
  Bytes text(eingabe), rest;
  for (;;) {
    ZeilenUmbruch(text, rest, breite);
    zeilen.push_back(text);
    // A pass removes at least one character, so the loop ends; empty input still yields one blank
    // line.
    if (isBlank(rest)) break;
    text = rest;
  }
  return zeilen;
}

Bytes BempersKopf() {
  Satz kopf(len::kBempers);
  kopf.setI32(bempers::kNummer, 0);
  kopf.setI16(bempers::kZeile, 0);
  // The header itself counts as record 1, so the first line stored gets record 2.
  kopf.setText(bempers::kText, ZahlZuZweiZeichen(1) + ZahlZuZweiZeichen(0));
  return kopf.bytes();
}

BempersErgebnis SchreibeBempers(MvGlobal& g, std::string_view text, Bytes& nummernListe, bool ersterText, int breite) {
  std::vector<Bytes> zeilen = Zeilen(text, breite);
  BempersErgebnis e;
  size_t platz = nummernListe.size() / 3;
  e.gekuerzt = zeilen.size() > platz;
  if (e.gekuerzt) zeilen.resize(platz);

  g.FnrBempers = openForRun(g, g.datenDatei(kDatei), 4, len::kBempers);
  const int fnr = g.FnrBempers;
  Satz kopf(len::kBempers), satz(len::kBempers);
  std::set<int> genommen;
  for (size_t k = 1; k <= zeilen.size(); ++k) {
    // Read again for the next line, because the previous pass has changed the header.
    LeseSatzGeprueft(g, fnr, 1, kopf, kDatei);
    const size_t o = bempers::kText.offset;
    int hoechste = ZweiZeichenZuZahl(kopf.bytes().substr(o, 2));
    int frei = ZweiZeichenZuZahl(kopf.bytes().substr(o + 2, 2));
    if (hoechste < 1 || hoechste > kMaxSatz)
      throw DataSetError("BEMPERS.DAT: Der Kopfsatz ist beschädigt!");
    int r = 0;
    if (frei != 0) {
      // `genommen` catches a chain leading back to a record taken for this same text, whose line
      // would otherwise be overwritten.
      bool gueltig = frei >= 2 && frei <= hoechste && LageDesSatzes(g, fnr, frei, len::kBempers) == SatzLage::Ganz &&
                     !genommen.count(frei);
      if (gueltig) {
        r = frei;
        // The link to the next free record must be fetched before the line text replaces it.
        g.dateien.get(fnr, r, satz.bytes());
        kopf.setRaw(o + 2, satz.bytes().substr(o, 2));
      } else {
        kopf.setRaw(o + 2, ZahlZuZweiZeichen(0));  // a broken chain is given up
      }
    }
    if (r == 0) {
      if (hoechste >= kMaxSatz) throw CapacityError("BEMPERS.DAT ist voll: mehr als 32767 Zeilen sind nicht möglich!");
      r = hoechste + 1;
      kopf.setRaw(o, ZahlZuZweiZeichen(r));
    }
    // Written before the line, so a stop between the two writes leaves the number taken instead of
    // offering it again.
    writeRecord(g, fnr, 1, kopf.bytes());
    genommen.insert(r);
    nummernListe.replace(3 * (k - 1), 3, ZahlZuZweiZeichen(r) + "0");

    satz.setI32(bempers::kNummer, g.DZSNSatz.i32(dzsn::kNummer));
    satz.setI16(bempers::kZeile, static_cast<int16_t>(ersterText ? k : k + 50));
    satz.setText(bempers::kText, ltrim(zeilen[k - 1]));
    writeRecord(g, fnr, r, satz.bytes());
  }
  e.zeilen = static_cast<int>(zeilen.size());
  return e;
}

Bytes LesePersBemerkung(MvGlobal& g, int anzahl, std::string_view referenzen) {
  auto defekt = [&] {
    const Satz& s = g.DZSNSatz;
    g.dialoge.show({.text = "Datei der Persönlichen Bemerkungen defekt!\r\nBitte Reorganisieren!\r\n" +
                            fileio::cp1252ToUtf8(trim(s.text(dzsn::kName)) + " " + trim(s.text(dzsn::kVorname)) +
                                                 " " + trim(s.text(dzsn::kKlasse))),
                    .title = "Bemerkungen",
                    .icon = msgbox::icon::critical});
  };
  int platz = static_cast<int>(referenzen.size() / 3);
  if (anzahl > platz) {
    defekt();
    anzahl = platz;
  }
  Bytes w;
  if (anzahl <= 0) return w;
  const int fnr = openForRun(g, g.datenDatei(kDatei), 4, len::kBempers);
  const int32_t schueler = g.DZSNSatz.i32(dzsn::kNummer);
  for (int j = 1; j <= anzahl; ++j) {
    // A line record cut off by the end of the file is damage like a missing one.
    int r = ZweiZeichenZuZahl(referenzen.substr(3 * static_cast<size_t>(j - 1), 2));
    if (r < 2 || LageDesSatzes(g, fnr, r, len::kBempers) != SatzLage::Ganz) {
      defekt();
      continue;
    }
    g.dateien.get(fnr, r, g.BempersSatz.bytes());
    // The owner number shows whether the record has meanwhile gone to another student.
    if (g.BempersSatz.i32(bempers::kNummer) != schueler) {
      defekt();
      continue;
    }
    w += trim(g.BempersSatz.text(bempers::kText));
    if (w.empty() || w.back() != '\n') w += ' ';
  }
  return w;
}

}  // namespace velun::reportdata
