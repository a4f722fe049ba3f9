/*
 * Loads a data set into the shared MvGlobal and refuses it with a DataSetError when its directory,
 * lists and students contradict each other; the rest turns stored remark texts into wording for
 * one student. The two checks translate the file contents into the plain structures of
 * listcheck.h, let it find the faults, and put these into German messages. The text helpers work
 * on the record buffers in MvGlobal, so the student has to be in the DZSNSatz buffer before a
 * remark is fetched or a placeholder replaced.
 */
#include "reportdata/loadset.h"

#include <map>
#include <string>
#include <vector>

#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"
#include "reportdata/listcheck.h"

namespace velun::reportdata {

namespace {

// The most faults a message names one by one; the rest are counted.
constexpr size_t kGenannteFehler = 10;

// Goes through unsigned char because plain char may be signed: the character 0xC8 must give 200,
// not -56.
int code(char c) { return static_cast<unsigned char>(c); }

std::string anzeige(std::string_view cp1252) { return fileio::cp1252ToUtf8(trim(cp1252)); }

// DataSetError of `titel` with the faults, the first kGenannteFehler named one a
// line and the rest counted; nothing when there is no fault.
void werfeBeschaedigt(const std::string& titel, const std::vector<std::string>& fehler) {
  // Callers hand over their list unconditionally; an empty one simply returns. With 13 faults, ten
  // are named and the message goes on with "... und 3 weitere."
  if (fehler.empty()) return;
  std::string meldung = titel;
  for (size_t i = 0; i < fehler.size() && i < kGenannteFehler; ++i) meldung += "\r\n" + fehler[i];
  if (fehler.size() > kGenannteFehler)
    meldung += "\r\n... und " + std::to_string(fehler.size() - kGenannteFehler) + " weitere.";
  throw DataSetError(meldung + "\r\nDer Datenbestand ist beschädigt!");
}

}  // namespace

void LadeDaten(MvGlobal& g, int16_t& flag) {
  flag = 0;
  OeffneDatenDateien(g);
  // The length is tested first, so that record 1 is read only from a file long enough to hold it.
  if (g.dateien.lof(g.FnrALDATZ) < len::kALDATZ)
    throw DataSetError("ALDATZ.DAT enthält keine Schuldaten. Der Datenbestand ist beschädigt!");
  g.dateien.get(g.FnrALDATZ, 1, g.ALDATZSatz.bytes());
  LeseKlassenVerz(g);
  LesePntSchl(g);
  LesePntDZSN(g);
  LesePntFaecher(g);
  LesePntTrenn(g);
  LesePntFspSt(g);
  LesePntBemerk(g);
  LesePntBemerkSl(g);
  LesePntFTexte(g);
  LesePntZForm(g);
  // The checks come last because they use the class arrays and the DZSN index filled above. The
  // directory goes first: once it has passed, no class carries a wrong number, so the list check
  // can take each list as belonging to the class it is named after.
  PruefeKlassenVerz(g);
  PruefeKlassenListen(g);
}

void PruefeKlassenVerz(MvGlobal& g) {
  const int fnrListe = KlaListeFnr(g);
  const int64_t saetze = GanzeSaetze(g, fnrListe, len::kKlassenListe);
  std::vector<DirectoryEntry> eintraege;
  for (int i = 1; i <= g.KlassenAnz; ++i) {
    const Bytes& nummer = g.KlasseNr.at(static_cast<size_t>(i));
    // An empty number becomes 0, which no entry can have as its own number, so it is reported as
    // wrongNumber. The class arrays count from 1, `eintraege` from 0, hence the `f.entry - 1`
    // below.
    eintraege.push_back({.name = g.KlasseName.at(static_cast<size_t>(i)), .number = nummer.empty() ? 0 : code(nummer[0])});
  }
  auto eintrag = [&](int i) {
    return "Klasse " + std::to_string(i) + " (" + anzeige(g.KlasseName.at(static_cast<size_t>(i))) + ")";
  };
  std::vector<std::string> fehler;
  for (const DirectoryFinding& f : checkClassDirectory(eintraege, saetze)) {
    switch (f.fault) {
      case DirectoryFault::wrongNumber:
        fehler.push_back(eintrag(f.entry) + " trägt die Klassennummer " +
                         std::to_string(eintraege.at(static_cast<size_t>(f.entry - 1)).number) + ".");
        break;
      case DirectoryFault::nameTaken:
        fehler.push_back(eintrag(f.entry) + " trägt den Namen der Klasse " + std::to_string(f.firstEntry) + ".");
        break;
      case DirectoryFault::noListRecord:
        // Left to the read of that class, which names it.
        break;
      case DirectoryFault::listWithoutEntry: {
        // Beyond the named faults the entry is still pushed, only without the class name, because
        // the message counts the remainder from the size of `fehler`.
        std::string klasse = "Klasse " + std::to_string(f.entry);
        // Only the named ones are read for their name (a damaged list file may be long).
        if (fehler.size() < kGenannteFehler) {
          Satz satz(len::kKlassenListe);
          LeseSatzGeprueft(g, fnrListe, f.entry, satz, "KLALISTN.PNT");
          klasse += " (" + anzeige(satz.text(klasse::kName)) + ")";
        }
        fehler.push_back(klasse + " der Klassenlisten fehlt im Klassenverzeichnis.");
        break;
      }
    }
  }
  werfeBeschaedigt("Das Klassenverzeichnis (KLAVERN.PNT) passt nicht zu den Klassenlisten (KLALISTN.PNT):", fehler);
}

void PruefeKlassenListen(MvGlobal& g) {
  const int fnrListe = KlaListeFnr(g);
  std::vector<ClassList> listen;
  for (int i = 1; i <= g.KlassenAnz; ++i) {
    const size_t at = static_cast<size_t>(i);
    // The list is added before anything is read, so class i always stands at index i - 1, even
    // when its record is unusable. The reference holds only until the next emplace_back, which may
    // move the elements.
    ClassList& liste = listen.emplace_back(ClassList{.name = g.KlasseName.at(at), .students = {}, .whole = true});
    const Bytes& nummer = g.KlasseNr.at(at);
    const int c = nummer.empty() ? 0 : code(nummer[0]);
    // Marking the list as not whole, instead of leaving it empty, keeps the cross-check from
    // reporting all students of this class as being in no list.
    if (c < 1 || LageDesSatzes(g, fnrListe, c, len::kKlassenListe) != SatzLage::Ganz) {
      liste.whole = false;
      continue;
    }
    Satz satz(len::kKlassenListe);
    LeseSatzGeprueft(g, fnrListe, c, satz, "KLALISTN.PNT");
    const Bytes feld = satz.text(klasse::kListe);
    const int n = ZweiZeichenZuZahl(feld.substr(0, 2));
    // This bound keeps the loop below inside the 348-character field: entry 1 starts at offset 4,
    // entry 172 at 4 + 2 * 171 = 346, the last two characters.
    if (n > klasse::kMaxSchueler) {
      liste.whole = false;
      continue;
    }
    for (int k = 1; k <= n; ++k)
      liste.students.push_back(ZweiZeichenZuZahl(feld.substr(4 + 2 * static_cast<size_t>(k - 1), 2)));
  }

  // The live students whose records are whole, each with his record.
  const Index& x = g.index(Datei::DZSN);
  std::vector<LiveStudent> lebende;
  std::map<int, Satz> saetze;
  // With an empty index the file is not opened; the 0 is never used, since the loop then does not
  // run.
  const int fnrSchueler = x.anz > 0 ? openForRun(g, g.pfadVon(Datei::DZSN, false), 4, len::kDZSN) : 0;
  for (int k = 1; k <= x.anz; ++k) {
    const int nr = x(k);
    // A record number that the index names twice is taken once. Records left out here are not live
    // for the cross-check, so list entries naming them are passed over there.
    if (nr < 1 || saetze.count(nr) || LageDesSatzes(g, fnrSchueler, nr, len::kDZSN) != SatzLage::Ganz) continue;
    Satz satz(len::kDZSN);
    LeseSatzGeprueft(g, fnrSchueler, nr, satz, "DZSN.DAT");
    // The class has to be taken before the next line moves the record away. The records are kept
    // because the messages need name and number.
    lebende.push_back({nr, satz.text(dzsn::kKlasse)});
    saetze.emplace(nr, std::move(satz));
  }

  // The `at` finds its record for every finding, because crossCheckClassLists reports only records
  // from `lebende`, and each of those is also in `saetze`.
  auto schueler = [&](int nr) {
    const Satz& s = saetze.at(nr);
    return anzeige(s.text(dzsn::kName)) + " " + anzeige(s.text(dzsn::kVorname)) + " (Nr. " +
           std::to_string(s.i32(dzsn::kNummer)) + ")";
  };
  auto klasse = [&](int liste) { return "Klasse " + anzeige(listen.at(static_cast<size_t>(liste)).name); };
  std::vector<std::string> fehler;
  for (const ListFinding& f : crossCheckClassLists(listen, lebende)) {
    switch (f.fault) {
      case ListFault::twiceInClass:
        fehler.push_back(klasse(f.list) + ": " + schueler(f.record) + " steht zweimal in der Klassenliste (an " +
                         std::to_string(f.firstPosition) + ". und " + std::to_string(f.position) + ". Stelle).");
        break;
      case ListFault::inTwoClasses:
        fehler.push_back(klasse(f.list) + ": " + schueler(f.record) + " steht auch in der Liste der " +
                         klasse(f.firstList) + ".");
        break;
      case ListFault::otherClass:
        fehler.push_back(klasse(f.list) + ": " + schueler(f.record) + " gehört zur Klasse " +
                         anzeige(saetze.at(f.record).text(dzsn::kKlasse)) + ".");
        break;
      case ListFault::inNoClass:
        // Stored beyond a full class by the export program, which said so then.
        if (f.classFull) break;
        // `f.list` is -1 when no list bears the student's class name; the message then takes the
        // class from his own record.
        if (f.list >= 0)
          fehler.push_back(klasse(f.list) + ": " + schueler(f.record) + " steht in keiner Klassenliste.");
        else
          fehler.push_back(schueler(f.record) + " (Klasse " + anzeige(saetze.at(f.record).text(dzsn::kKlasse)) +
                           ") steht in keiner Klassenliste.");
        break;
    }
  }
  werfeBeschaedigt("Die Klassenlisten (KLALISTN.PNT) passen nicht zu den Schülern (DZSN.PNT):", fehler);
}

Bytes HoleBemerkText(MvGlobal& g, int position, std::string_view vorher, std::string_view markierung) {
  const Index& x = g.index(Datei::Bemerk);
  if (position < 1 || position > x.anz)
    throw DataSetError("Bemerk.PNT: Position " + std::to_string(position) + " fehlt (" + std::to_string(x.anz) +
                       " Bemerkungstexte). Der Datenbestand ist beschädigt!");
  g.FnrBemerk = openForRun(g, g.pfadVon(Datei::Bemerk, false), 4, len::kBemerk);
  LeseSatzGeprueft(g, g.FnrBemerk, x(position), g.BemerkSatz, "Bemerk.DAT");

  // Every value other than "M" selects the female variants.
  const bool maennlich = g.DZSNSatz.text(dzsn::kGeschlecht) == "M";
  auto v = [&](int i) { return g.BemerkSatz.text(bemerk::variante(i)); };
  // The form for the start of a remark: a blank female variant falls back to the male one, so a
  // text stored once serves both.
  auto grundform = [&] {
    if (maennlich) return v(1);
    return isBlank(v(2)) ? v(1) : v(2);
  };
  Bytes text;
  // A marker decides before the punctuation is looked at, and its variant is taken even when
  // blank: with "<" and an empty variant 2 the result is empty.
  if (markierung == "<") {
    text = maennlich ? v(1) : v(2);
  } else if (markierung == ">") {
    text = maennlich ? v(3) : v(4);
  } else if (vorher == "," || vorher == "." || vorher == ";" || vorher == "!") {
    // Without a deciding marker, a blank variant falls back to the basic form. For a female
    // student after a comma the order is 4, then 2, then 1.
    text = maennlich ? v(3) : v(4);
    if (isBlank(text)) text = grundform();
  } else {
    text = grundform();
  }
  return trim(text);
}

// Handles one placeholder per call: with both kinds in the text, "*****" is still there
// afterwards. A text without any is returned untouched, including its trailing spaces.
void ErsetzePlatzhalter(MvGlobal& g, Bytes& text) {
  size_t plus = text.find("+++++");
  size_t stern = text.find("*****");
  if (plus == Bytes::npos && stern == Bytes::npos) return;
  const Satz& s = g.DZSNSatz;
  Bytes r;
  size_t c;
  if (plus != Bytes::npos) {
    Bytes anrede;
    Bytes such = "012" + s.text(dzsn::kAnrede);
    int pos = SucheSchl(g, such);
    // A form of address that is not in the code table leaves `anrede` empty, and the name follows
    // without it. A hit overwrites the SchlSatz buffer.
    if (pos > 0) {
      const int fnr = openForRun(g, g.pfadVon(Datei::Schl, false), 4, len::kSchl);
      LeseSatzGeprueft(g, fnr, g.index(Datei::Schl)(pos), g.SchlSatz, "SCHL.DAT");
      anrede = rtrim(g.SchlSatz.text(schl::kText));
      if (anrede == "keine") anrede.clear();
      else anrede += ' ';
    }
    // Each part brings its own separating space only when it is not empty, so missing titles leave
    // no double spaces.
    Bytes t1 = rtrim(s.text(dzsn::kTitelVor));
    if (!t1.empty()) t1 += ' ';
    // The title after the name is set off from it by a space.
    Bytes t2 = rtrim(s.text(dzsn::kTitelNach));
    if (!t2.empty()) t2 = ' ' + t2;
    r = anrede + t1 + trim(s.text(dzsn::kName)) + t2;
    c = plus;
  } else {
    r = trim(s.text(dzsn::kVorname));
    c = stern;
  }
  // Only the end is trimmed, so the position `c` found earlier still points to the placeholder.
  text = rtrim(text);
  r = rtrim(r);
  Bytes davor = text.substr(0, c);
  Bytes danach = c + 5 <= text.size() ? text.substr(c + 5) : Bytes();
  char letztes = r.empty() ? '\0' : r.back();
  // "*****s Arbeit" becomes "Max' Arbeit" for Max but "Annas Arbeit" for Anna. An empty name has
  // '\0' as its last character and never takes the apostrophe.
  if (!danach.empty() && danach[0] == 's' && (letztes == 's' || letztes == 'x' || letztes == 'z'))
    text = davor + r + "'" + danach.substr(1);
  else
    text = davor + r + danach;
}

// Later slashes stay: "a/b/c" becomes "a-b/c". The argument itself is changed as well as returned.
Bytes ErsetzeSchraegstrich(Bytes& text) {
  size_t p = text.find('/');
  if (p != Bytes::npos) text[p] = '-';
  return text;
}

// The buffer holds one student at a time, so each call replaces the one that the remark helpers
// refer to.
void LeseSchueler(MvGlobal& g, int nr) {
  const int fnr = openForRun(g, g.pfadVon(Datei::DZSN, false), 4, len::kDZSN);
  LeseSatzGeprueft(g, fnr, nr, g.DZSNSatz, "DZSN.DAT");
}

}  // namespace velun::reportdata
