/*
 * Turns the loaded data set into the lines of DZS1.TXT. SchreibeDZS1 walks the chosen classes and
 * their student lists, reads each student into the shared buffer g.DZSNSatz, lets Zeilenfelder
 * compute the values and DZS1Text format them. The remark functions read that same buffer and
 * Schulart reads g.ALDATZSatz, so both records must be loaded before a line is built. Damage found
 * on the way is thrown as DataSetError, and the guards in SchreibeDZS1 then close and delete the
 * unfinished file.
 */
#include "import/lib/dzs1.h"

#include <fstream>
#include <system_error>

#include "import/lib/rtf.h"
#include "platform/fileio/names.h"
#include "platform/scopeguard/scopeguard.h"
#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/klassen.h"
#include "reportdata/loadset.h"

namespace velun::ostrel {

namespace rd = reportdata;
using rd::trim;

namespace {

// Flag-field positions (from 1) the file uses.
constexpr int kPosPersErste = 57;      // "J": the first remark is personal
// The count is the character's code, not a digit: code 3 means three lines.
constexpr int kPosAnzahlErste = 58;    // line count of the first personal remark
// 36 entries of 3 characters fill positions 59 to 166, directly before the second remark's count
// at 167; its 16 entries fill 168 to 215.
constexpr int kPosErsteListe = 59;     // 36 entries of 3 characters
constexpr int kErsteEintraege = 36;
constexpr int kPosAnzahlZweite = 167;  // line count of the second remark
constexpr int kPosZweiteListe = 168;   // 16 entries of 3 characters
constexpr int kZweiteEintraege = 16;
constexpr int kPosZweiteDa = 219;      // "J": a second remark exists
constexpr int kEintrag = 3;            // characters per entry
/// A third-remark line count above this marks a record without third remark.
constexpr int kMaxDritte = 6;

// Student-record offsets of the remaining fields.
namespace off {
constexpr size_t kNummer2 = 216;      // int32
constexpr rd::Feld kText439{439, 1};
constexpr size_t kZahl440 = 440, kZahl442 = 442, kZahl651 = 651;
constexpr uint16_t kDrei444[] = {444, 447, 450, 453};
constexpr uint16_t kEins456[] = {456, 457, 458, 459};
constexpr size_t kZahlen460[] = {460, 462, 464, 466};
constexpr rd::Feld kText468{468, 2};
constexpr rd::Feld kText470{470, 1}, kText471{471, 1};
constexpr uint16_t kVier472[] = {472, 476, 480};
constexpr rd::Feld kDatum484{484, 8}, kText492{492, 4}, kDatum496{496, 8};
constexpr rd::Feld kText504{504, 1};
constexpr uint16_t kZiffern518 = 518;  // seven text 1
constexpr int kZiffern = 7;
constexpr rd::Feld kText525{525, 106};
constexpr size_t kSchulcodeLaenge = 10;
constexpr rd::Feld kText631{631, 4}, kText635{635, 4}, kText639{639, 6}, kText645{645, 6};
constexpr uint16_t kDrei204[] = {204, 207, 210, 213};
}  // namespace off

// Bytes above 127 would turn negative where char is signed; the cast keeps codes in 0 to 255.
unsigned char code(char c) { return static_cast<unsigned char>(c); }

// f(n) and f(a..b) of the flag field.
struct Flags {
  Bytes f;
  // Holds its own copy of the flag field. Positions count from 1, so von(216, 218) takes 3
  // characters from index 215, and at() throws when the field is too short.
  explicit Flags(const rd::Satz& s) : f(s.text(rd::dzsn::kFlags)) {}
  char at(int n) const { return f.at(static_cast<size_t>(n - 1)); }
  Bytes von(int a, int b) const { return f.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)); }
  Bytes eins(int n) const { return Bytes(1, at(n)); }
};

Bytes zahl(int64_t v) { return std::to_string(v); }
Bytes zahlMitLeerzeichen(int64_t v) { return v >= 0 ? " " + std::to_string(v) : std::to_string(v); }

// Drops a single space; further trailing spaces stay.
void letztesLeerzeichenWeg(Bytes& w) {
  if (!w.empty() && w.back() == ' ') w.pop_back();
}

// One name part of a rich-text file name, made safe.
Bytes namensTeil(std::string_view teil) {
  Bytes t(teil);
  rd::ErsetzeSchraegstrich(t);
  for (char& c : t)
    if (c == '/' || c == '\0') c = '-';
  return t;
}

// The first remark as the student's record builds it from remark texts.
Bytes GebauteBemerkung(MvGlobal& g, const Flags& fl) {
  auto eintrag = [&](int j) {
    // An entry is a two-character reference followed by a marker character. Entry 2 starts at 59 +
    // 3 = 62, so its reference is at 62 and 63 and its marker at 64.
    const int p = kPosErsteListe + kEintrag * (j - 1);
    return rd::ZweiZeichenZuZahl(fl.von(p, p + 1));
  };
  Bytes w;
  for (int j = 1; j <= kErsteEintraege; ++j) {
    const int c = eintrag(j);
    // A zero reference is a gap, not the end of the list; later entries are still used.
    if (c == 0) continue;
    const Bytes markierung = fl.eins(kPosErsteListe + 2 + kEintrag * (j - 1));
    // Stays empty for the first entry and after a gap, since the directly preceding entry alone is
    // looked at.
    Bytes vorher;
    if (j > 1) {
      const int vor = eintrag(j - 1);
      if (vor > 0) {
        // The last character of variant 1 of the preceding remark text.
        const rd::Index& x = g.index(rd::Datei::Bemerk);
        // Checked before x(vor) is used, so a reference beyond the index is reported as damage
        // with its number.
        if (vor > x.anz)
          throw rd::DataSetError("Bemerk.PNT: Position " + std::to_string(vor) + " fehlt (" +
                                 std::to_string(x.anz) + " Bemerkungstexte). Der Datenbestand ist beschädigt!");
        g.FnrBemerk = rd::openForRun(g, g.pfadVon(rd::Datei::Bemerk, false), 4, rd::len::kBemerk);
        rd::LeseSatzGeprueft(g, g.FnrBemerk, x(vor), g.BemerkSatz, "Bemerk.DAT");
        // Trimmed first, so that the last character belongs to the text and not to the padding.
        Bytes v1 = trim(g.BemerkSatz.text(rd::bemerk::variante(1)));
        if (!v1.empty()) vorher = v1.substr(v1.size() - 1);
      }
    }
    Bytes t = rd::HoleBemerkText(g, c, vorher, markierung);
    // Placeholders are filled in before the text is broken into lines, so the line width applies
    // to the final wording.
    rd::ErsetzePlatzhalter(g, t);
    w += trim(t);
    w += ' ';
  }
  if (!w.empty()) {
    Bytes zeilen;
    // The broken lines are trimmed and joined again with one space each, giving one running text.
    // The space left at the end is removed by ErsteBemerkung.
    for (const Bytes& z : rd::Zeilen(w, kBemerkBreite)) {
      zeilen += trim(z);
      zeilen += ' ';
    }
    w = std::move(zeilen);
  }
  return w;
}

Bytes PersoenlicheBemerkung(MvGlobal& g, const Flags& fl, int posAnzahl, int posListe, int eintraege) {
  const int anzahl = code(fl.at(posAnzahl));
  const Bytes referenzen = fl.von(posListe, posListe + kEintrag * eintraege - 1);
  return rd::LesePersBemerkung(g, anzahl, referenzen);
}

Bytes RtfName(const MvGlobal& g, std::string_view klassenName, int position, bool erste) {
  const Flags fl(g.DZSNSatz);
  return RtfDateiName(fl.at(1), trim(klassenName), position, trim(g.DZSNSatz.text(rd::dzsn::kName)), erste);
}

}  // namespace

Bytes& TextEinzeilig(Bytes& text) {
  auto ersetze = [&](std::string_view was, std::string_view durch) {
    size_t p = 0;
    while ((p = text.find(was, p)) != Bytes::npos) {
      text.replace(p, was.size(), durch);
      // Continues behind the inserted text, so a replacement is not searched again.
      p += durch.size();
    }
  };
  // The pair has to go first; otherwise one CR LF would become two "#".
  ersetze("\r\n", "#");
  ersetze("\r", "#");
  ersetze("\n", "#");
  // "* " becomes "*", searched again from the start until none is left.
  for (size_t p; (p = text.find("* ")) != Bytes::npos;) text.erase(p + 1, 1);
  return text;
}

Bytes Schulcode(std::string_view schulart, char x, int stufe) {
  const Bytes s = trim(schulart);
  // For VS and SVS the grade chooses the ending: VS/E/3 gives VS_E3, VS/E/7 gives VS_E_, and a
  // grade below 1 adds nothing. Other types except GY get no ending, and the final trim removes a
  // blank x there.
  Bytes o = s == "SVS" ? Bytes("SV_") + x : s + "_" + x;
  if (s == "GY") {
    o += '_';
  } else if (s == "VS" || s == "SVS") {
    if (stufe == 1 || stufe == 2) o += '1';
    else if (stufe == 3 || stufe == 4) o += x == 'U' ? '_' : '3';
    else if (stufe >= 5) o += (x == 'U' || x == 'E' || x == 'A') ? '_' : '5';
  }
  return trim(o);
}

Bytes Schulart(const MvGlobal& g) { return trim(g.ALDATZSatz.text(rd::aldatz::kSchulart)); }

Bytes RtfDateiName(char f1, std::string_view klassenName, int position, std::string_view nachname, bool erste) {
  return namensTeil(std::string_view(&f1, 1)) + "_" + namensTeil(klassenName) + "_" + std::to_string(position) + "_" +
         namensTeil(nachname) + (erste ? "_1.RTF" : "_0.RTF");
}

Bytes LeseRtfBemerkung(const MvGlobal& g, std::string_view name) {
  const std::filesystem::path pfad = fileio::resolveCase(g.DatenPfad / fileio::cp1252ToUtf8(name));
  // A student without a file simply has no remark; this is not an error.
  if (!fileio::fileExistsNoCase(pfad)) return {};
  const std::string anzeige = fileio::cp1252ToUtf8(name);
  std::error_code ec;
  const std::uintmax_t groesse = std::filesystem::file_size(pfad, ec);
  if (ec) throw rd::DataSetError("Die Bemerkungsdatei " + anzeige + " kann nicht gelesen werden!");
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (groesse > kMaxRtfBytes)
    throw rd::DataSetError("Die Bemerkungsdatei " + anzeige + " ist zu groß (mehr als " +
                           std::to_string(kMaxRtfBytes / (1024 * 1024)) + " MB)!");
  std::ifstream in(pfad, std::ios::binary);
  Bytes daten(static_cast<size_t>(groesse), '\0');
  if (!in || !in.read(daten.data(), static_cast<std::streamsize>(daten.size())))
    throw rd::DataSetError("Die Bemerkungsdatei " + anzeige + " kann nicht gelesen werden!");
  RtfText t = rtfToPlainText(daten);
  if (t.status != RtfStatus::ok)
    throw rd::DataSetError("Die Bemerkungsdatei " + anzeige + " ist beschädigt (" + rtfStatusText(t.status) + ")!");
  // The text is a member of t, which a plain return would copy; the move avoids that.
  return std::move(t.text);
}

// Chooses among three sources. With "J" at 57, a line count above 0 reads the personal lines and a
// count of 0 reads the "_1.RTF" file; without "J" the remark is built from the remark texts. The
// built text does not pass through TextEinzeilig, so line breaks in it become spaces later, in
// DZS1Text.
Bytes ErsteBemerkung(MvGlobal& g, std::string_view klassenName, int position) {
  const Flags fl(g.DZSNSatz);
  Bytes w;
  if (fl.at(kPosPersErste) == 'J') {
    if (code(fl.at(kPosAnzahlErste)) > 0)
      w = PersoenlicheBemerkung(g, fl, kPosAnzahlErste, kPosErsteListe, kErsteEintraege);
    else
      w = LeseRtfBemerkung(g, RtfName(g, klassenName, position, true));
    // Together with the call at the end, this removes up to two trailing spaces from a personal
    // remark.
    letztesLeerzeichenWeg(w);
    TextEinzeilig(w);
  } else {
    w = GebauteBemerkung(g, fl);
  }
  letztesLeerzeichenWeg(w);
  return w;
}

// Without "J" at 219 neither the personal lines nor the file is looked at. Otherwise the line
// count decides between them as for the first remark, with "_0.RTF" as the file.
Bytes ZweiteBemerkung(MvGlobal& g, std::string_view klassenName, int position) {
  const Flags fl(g.DZSNSatz);
  if (fl.at(kPosZweiteDa) != 'J') return {};
  Bytes w = code(fl.at(kPosAnzahlZweite)) > 0
                ? PersoenlicheBemerkung(g, fl, kPosAnzahlZweite, kPosZweiteListe, kZweiteEintraege)
                : LeseRtfBemerkung(g, RtfName(g, klassenName, position, false));
  TextEinzeilig(w);
  letztesLeerzeichenWeg(w);
  return w;
}

Bytes DritteBemerkung(MvGlobal& g) {
  const Bytes feld = g.DZSNSatz.text(rd::dzsn::kDritte);
  // The first character carries the line count and the rest of the field the references.
  // Zeilenfelder skips this call when the count is above 6.
  Bytes w = rd::LesePersBemerkung(g, code(feld[0]), std::string_view(feld).substr(1));
  TextEinzeilig(w);
  letztesLeerzeichenWeg(w);
  return w;
}

DZS1Zeile Zeilenfelder(MvGlobal& g, std::string_view klassenName, int position) {
  // A reference to the shared buffer, not a copy: the remark functions called below must leave
  // DZSNSatz unchanged, or the later fields would come from another record.
  const rd::Satz& s = g.DZSNSatz;
  const Flags fl(s);
  const Bytes schulart = Schulart(g);
  const bool bsRs = schulart == "BS" || schulart == "RS";
  // A blank here has code 32, which is above 6 and so counts as no third remark.
  const int m = code(s.text(rd::dzsn::kDritte)[0]);
  auto t = [&](uint16_t offset, uint16_t width) { return trim(s.text(rd::Feld{offset, width})); };
  auto tf = [&](rd::Feld f) { return trim(s.text(f)); };

  DZS1Zeile z;
  auto feld = [&](int n) -> Bytes& { return z.at(static_cast<size_t>(n - 1)); };
  feld(1) = zahlMitLeerzeichen(s.i32(rd::dzsn::kNummer));
  feld(2) = zahlMitLeerzeichen(s.i32(off::kNummer2));
  feld(3) = fl.eins(1);
  feld(4) = trim(fl.von(2, 4));
  // The remarks are built in field order: first, second, third.
  const Bytes erste = ErsteBemerkung(g, klassenName, position);
  // The first remark is computed for BS and RS too, because field 9 needs it there.
  feld(5) = bsRs ? Bytes() : erste;
  feld(6) = tf(off::kText439);
  feld(7) = fl.eins(56);
  feld(8) = fl.eins(55);
  const Bytes zweite = ZweiteBemerkung(g, klassenName, position);
  if (bsRs) {
    const Bytes e = trim(erste);
    // The "#" appears between two non-empty remarks: "A" and "B" give "A#B", while "A" alone stays
    // "A".
    feld(9) = e.empty() ? zweite : (zweite.empty() ? e : e + "#" + zweite);
  } else {
    feld(9) = zweite;
  }
  feld(10) = fl.von(216, 218);
  feld(11) = zahl(s.i16(off::kZahl440));
  feld(12) = zahl(s.i16(off::kZahl442));
  for (int i = 0; i < 4; ++i) feld(13 + i) = t(off::kDrei444[i], 3);
  for (int i = 0; i < 4; ++i) feld(17 + i) = t(off::kEins456[i], 1);
  for (int i = 0; i < 4; ++i) feld(21 + i) = zahl(s.i16(off::kZahlen460[i]));
  feld(25) = tf(off::kText468);
  feld(26) = tf(off::kText470);
  feld(27) = tf(off::kText471);
  for (int i = 0; i < 3; ++i) feld(28 + i) = t(off::kVier472[i], 4);
  feld(31) = rd::DatumMitPunkten(s.text(off::kDatum484));
  feld(32) = tf(off::kText492);
  feld(33) = rd::DatumMitPunkten(s.text(off::kDatum496));
  const bool ohneDritte = m > kMaxDritte;
  feld(34) = ohneDritte ? Bytes() : tf(off::kText504);
  feld(35) = ohneDritte ? Bytes() : DritteBemerkung(g);
  feld(36) = tf(off::kText631);
  feld(37) = tf(off::kText635);
  feld(38) = tf(off::kText639);
  feld(39) = tf(off::kText645);
  feld(40) = ohneDritte ? Schulcode(schulart, fl.at(1), s.i16(rd::dzsn::kStufe))
                        : trim(s.text(off::kText525).substr(0, off::kSchulcodeLaenge));
  feld(41) = fl.at(kPosZweiteDa) == 'J' ? "1" : "0";
  feld(42) = zahl(s.i16(off::kZahl651));
  // Offsets 518 to 524 fill fields 43 to 49; anything but a digit becomes "0".
  for (int i = 0; i < off::kZiffern; ++i) {
    const char c = s.at(off::kZiffern518 + static_cast<size_t>(i));
    feld(43 + i) = !ohneDritte && c >= '0' && c <= '9' ? Bytes(1, c) : Bytes("0");
  }
  feld(50) = trim(fl.von(35, 37));
  feld(51) = trim(fl.von(39, 41));
  feld(52) = trim(fl.von(43, 45));
  feld(53) = trim(fl.eins(38));
  feld(54) = trim(fl.eins(42));
  feld(55) = trim(fl.eins(46));
  // Fields 56 to 58 are not assigned and keep the empty strings they start with, which holds the
  // later columns in place.
  for (int i = 0; i < 4; ++i) feld(59 + i) = trim(fl.eins(51 + i));
  for (int i = 0; i < 30; ++i) feld(63 + i) = trim(fl.eins(5 + i));
  for (int i = 0; i < 4; ++i) feld(93 + i) = t(off::kDrei204[i], 3);
  return z;
}

Bytes DZS1Text(const DZS1Zeile& felder) {
  Bytes zeile;
  for (size_t i = 0; i < felder.size(); ++i) {
    if (i > 0) zeile += '\t';
    zeile += '"';
    // Replaced one for one, so a value keeps its length and cannot start a new field or line.
    for (char c : felder[i]) zeile += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    zeile += '"';
  }
  return zeile;
}

// The data set must already be loaded. An empty class list yields an empty file, and a class
// number out of range fails when its turn comes, which discards the lines written before it.
void SchreibeDZS1(MvGlobal& g, const std::vector<int>& klassen, const DZS1Anzeige& anzeige) {
  const std::filesystem::path ziel = g.ProgPfad / kDZS1Name;
  const int fnrText = rd::OeffneDatei(g, ziel, 1);
  if (fnrText < 1) {
    g.dateien.closeAll();
    throw rd::EndProgram("DZS1.TXT kann nicht angelegt werden");
  }
  // Fetched while the file is open, because the removal guard runs after it has been closed.
  const std::filesystem::path angelegt = g.dateien.pathOf(fnrText);
  // A file left half written is removed; it is closed first.
  const auto removeOnThrow = onException([&] {
    std::error_code ec;
    // The error code overload does not throw, so a failed removal cannot replace the error already
    // under way.
    std::filesystem::remove(angelegt, ec);
  });
  // Guards run in reverse order of declaration. This one must stay below removeOnThrow, so that
  // the file is closed before it is deleted.
  const auto closeText = atScopeExit([&] { g.dateien.close(fnrText); });
  const int fnrSchueler = rd::openForRun(g, g.pfadVon(rd::Datei::DZSN, false), 4, rd::len::kDZSN);
  for (int u : klassen) {
    if (u < 1 || u > g.KlassenAnz) throw rd::DataSetError("Unbekannte Klasse " + std::to_string(u));
    const Bytes& name = g.KlasseName.at(static_cast<size_t>(u));
    if (anzeige.klasse) anzeige.klasse(name);
    Bytes anzahlText, wertText;
    // The class number is the code of the first character of KlasseNr. The call fills
    // SchuelerListe, whose entries are used from index 1, and returns the student count as two
    // encoded characters.
    rd::LeseKlassenListe(g, code(g.KlasseNr.at(static_cast<size_t>(u)).at(0)), anzahlText, wertText,
                         g.SchuelerListe);
    const int n = rd::ZweiZeichenZuZahl(anzahlText);
    for (int k = 1; k <= n; ++k) {
      const int nr = rd::ZweiZeichenZuZahl(g.SchuelerListe.at(static_cast<size_t>(k)));
      // Must come before Zeilenfelder and the progress call, which both take the student from
      // DZSNSatz.
      rd::LeseSatzGeprueft(g, fnrSchueler, nr, g.DZSNSatz, "DZSN.DAT");
      // Passes the place k in the class list, not the record number nr, because the rich-text file
      // names contain that place.
      g.dateien.print(fnrText, DZS1Text(Zeilenfelder(g, name, k)));
      if (anzeige.schueler)
        anzeige.schueler(trim(g.DZSNSatz.text(rd::dzsn::kName)) + " " + trim(g.DZSNSatz.text(rd::dzsn::kVorname)));
    }
  }
}

}  // namespace velun::ostrel
