#include "export/lib/schueler.h"

#include <array>
#include <cmath>
#include <ctime>

#include "export/lib/exportdatei.h"
#include "export/lib/felder.h"
#include "reportdata/bempers.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"

namespace velun::exportlib {

namespace {

using namespace reportdata;
using namespace detail;

// Columns of SRDZS1.TXT and where they go in the student record. Positions "pos"
// are characters (from 1) of the 219-character flag field at offset 220.
//
//   | column   | target                              | conversion                 |
//   |----------|-------------------------------------|----------------------------|
//   | 1        | offset 1, int32                     | number (student number)    |
//   | 2..8     | 5/30, 35/30, 65/12, 77/12, 89/20,   | text                       |
//   |          | 109/1, 110/1                        |                            |
//   | 9        | 111/8                               | date DDMMYYYY              |
//   | 10, 11   | 119/40, 159/2                       | text                       |
//   | 12       | 161/8                               | text, the class            |
//   | 13       | 169, int16                          | number                     |
//   | 14       | 171/1                               | text                       |
//   | 15       | 172, int16                          | 1 when on or before today  |
//   | 16..29   | 174 + 3(i-16), 3 each               | text                       |
//   | 30       | 216, int32                          | number                     |
//   | 31, 32   | pos 1, pos 2..4                     | flag characters            |
//   | 33       | first remark text                   | trimmed                    |
//   | 34, 35   | pos 56, pos 55                      | trimmed flag character     |
//   | 36       | pos 216..218                        | trimmed, 3 characters      |
//   | 37, 38   | switch and second remark text       | number; trimmed            |
//   | 39..42   | pos 51..54                          | trimmed, first character   |
//   | 43..72   | pos 5..34                           | flag character             |
//   | 76..78   | pos 38, 42, 46                      | trimmed, first character   |
//   | 79, 80   | pos 48, 49                          | flag character             |
//   | 82       | 439/1                               | text                       |
//   | 83, 84   | 440, 442, int16                     | number                     |
//   | 85..88   | 444 + 3(i-85), 3 each               | text                       |
//   | 89..92   | 456 + (i-89), 1 each                | text                       |
//   | 93..96   | 460 + 2(i-93), int16                | number                     |
//   | 97..99   | 468/2, 470/1, 471/1                 | text                       |
//   | 100..102 | 472 + 4(i-100), 4 each              | text                       |
//   | 103      | 484/8                               | date DDMMYYYY              |
//   | 104      | 492/4                               | text                       |
//   | 105      | not stored; 496/8 blanks            |                            |
//   | 106..109 | 631/4, 635/4, 639/6, 645/6          | text                       |
//   | 110      | 651, int16                          | number                     |
//   | 111      | 504/1                               | text                       |
//   | 112      | third remark text at 505/13         | as read                    |
//   | 113..119 | 518 + (i-113), 1 each               | text                       |
//   | 120      | 525/106                             | text                       |
//   | 121..124 | pos 212..215                        | first character, "0" empty |
//   | 73..75, 81 | not stored                        |                            |
constexpr int kSpalten = 124;
constexpr int kBreite = kBempersBreite;

constexpr size_t kFlagOffset = 220;
constexpr size_t kFlagLaenge = 219;
constexpr size_t kStichtag = 172;     // int16
constexpr size_t kZahl216 = 216;      // int32
constexpr size_t kDritte = 505;       // line count, then 4 groups

// Flag positions.
constexpr int kMarkeErste = 57;       // "J"/"N"
constexpr int kAnzahlErste = 58;
constexpr int kGruppenErste = 59;     // 36 groups (59..166)
constexpr int kAnzahlZweite = 167;
constexpr int kGruppenZweite = 168;   // 16 groups (168..215)
constexpr int kMarkeZweite = 219;

// A line reference group: the record number as 2 characters, then "0".
const Bytes kLeereGruppe = Bytes(2, '\0') + "0";
constexpr size_t kGruppenErsteMax = 36;
constexpr size_t kGruppenRaum = 16;      // groups of the second text's field
constexpr size_t kGruppenZweiteMax = 14; // groups usable by the second text
constexpr size_t kGruppenDritte = 4;
constexpr int kEreignisTakt = 50;

Bytes leereGruppen(size_t n) {
  Bytes s;
  for (size_t i = 0; i < n; ++i) s += kLeereGruppe;
  return s;
}

// Mid$(s, start, n) with start from 1; empty beyond the end.
std::string_view mitte(std::string_view s, size_t start, size_t n) {
  if (start < 1 || start > s.size()) return {};
  return s.substr(start - 1, n);
}

// The text's leading decimal number with its fraction (leading blanks skipped, a
// sign, digits, a point and digits); 0 when there is none.
double wertMitBruch(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negativ = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativ = s[i++] == '-';
  double v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i < s.size() && s[i] == '.') {
    double stelle = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, stelle /= 10) v += (s[i] - '0') * stelle;
  }
  return negativ ? -v : v;
}

// Year * 10000 + month * 100 + day of a "dd.mm.yyyy" text, read from characters
// 7 to 10, 4 to 5 and 1 to 2, rounded to the nearest whole number, halves even.
int64_t datumsZahl(std::string_view t) {
  const double summe =
      wertMitBruch(mitte(t, 7, 4)) * 10000 + wertMitBruch(mitte(t, 4, 2)) * 100 + wertMitBruch(mitte(t, 1, 2));
  return static_cast<int64_t>(std::nearbyint(summe));  // default rounding: to even
}

int64_t heuteZahl(const ExportRun& lauf) {
  if (lauf.heute) {
    const auto& d = *lauf.heute;
    return static_cast<int64_t>(static_cast<int>(d.year())) * 10000 +
           static_cast<int64_t>(static_cast<unsigned>(d.month())) * 100 +
           static_cast<int64_t>(static_cast<unsigned>(d.day()));
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<int64_t>(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

char zeichen(size_t n) { return static_cast<char>(static_cast<unsigned char>(n)); }

// The columns of one line, numbers checked.
struct Spalten {
  std::array<Bytes, kSpalten + 1> c;  // c[1..124]
  int32_t nummer = 0;                 // column 1
  int32_t zahl30 = 0;                 // column 30
  int32_t schalter = 0;               // column 37
  int16_t zahl16[kSpalten + 1] = {};  // 16-bit number columns
};

bool istZahl16(int spalte) {
  return spalte == 13 || spalte == 83 || spalte == 84 || (spalte >= 93 && spalte <= 96) || spalte == 110;
}

Spalten lies(Zeile& z) {
  Spalten s;
  for (int i = 1; i <= kSpalten; ++i) {
    if (i == 1) {
      s.nummer = z.zahl32();
    } else if (i == 30) {
      s.zahl30 = z.zahl32();
    } else if (i == 37) {
      s.schalter = z.zahl32();
    } else if (istZahl16(i)) {
      s.zahl16[i] = z.zahl();
    } else {
      s.c[static_cast<size_t>(i)] = z.text();
    }
  }
  return s;
}

class Schreiber {
 public:
  Schreiber(MvGlobal& g, Satz& s) : g_(g), s_(s) {}

  const Bytes& c(int i) const { return sp_->c[static_cast<size_t>(i)]; }
  void setze(const Spalten& sp) { sp_ = &sp; }

  void text(int spalte, uint16_t offset, uint16_t breite) { s_.setText({offset, breite}, c(spalte)); }
  void datum(int spalte, uint16_t offset) { s_.setText({offset, 8}, DatumOhnePunkte(c(spalte))); }
  void pos(int p, char z) { s_.set(kFlagOffset + static_cast<size_t>(p) - 1, z); }
  void pos(int p, std::string_view t) { s_.setRaw(kFlagOffset + static_cast<size_t>(p) - 1, t); }
  // The first character replaces position p; an empty text leaves it.
  void flagZeichen(int p, std::string_view t) {
    if (!t.empty()) pos(p, t[0]);
  }
  // The first character, a blank for an empty text.
  void erstesZeichen(int p, std::string_view t) { pos(p, t.empty() ? ' ' : t[0]); }

  // Stores a remark text (every "#" a line break) and returns its line count;
  // `gruppen` comes back with one reference per line.
  size_t bemerkung(std::string_view text, Bytes& gruppen, bool erster, bool& gekuerzt) {
    BempersErgebnis e = SchreibeBempers(g_, RauteZuZeilenumbruch(text), gruppen, erster, kBreite);
    gekuerzt = gekuerzt || e.gekuerzt;
    return static_cast<size_t>(e.zeilen);
  }

 private:
  MvGlobal& g_;
  Satz& s_;
  const Spalten* sp_ = nullptr;
};

}  // namespace

void ImportSchueler(ExportRun& lauf, int16_t& flag) {
  MvGlobal& g = lauf.g;
  Satz& s = g.DZSNSatz;
  const Bytes schulart = trim(g.ALDATZSatz.text({0, 4}));
  const bool rsOderBs = schulart == "RS" || schulart == "BS";
  const bool vs = schulart == "VS" || schulart == "SVS";

  // A new personal remarks file with its header only.
  // It stays open for the import: every remark line goes into it.
  closeForRun(g, g.datenDatei("BEMPERS.DAT"));
  fileio::deleteFileNoCase(g.datenDatei("BEMPERS.DAT"));
  g.FnrBempers = openForRun(g, g.datenDatei("BEMPERS.DAT"), 4, len::kBempers);
  writeRecord(g, g.FnrBempers, 1, BempersKopf());

  const Bytes vorgabe36 = leereGruppen(kGruppenErsteMax);
  const Bytes vorgabe16 = leereGruppen(kGruppenRaum);
  const Bytes vorgabe4 = leereGruppen(kGruppenDritte);

  flag = 0;
  zeige(lauf, "Schüler");
  Export ex(lauf, "SRDZS1.TXT");
  if (!ex.oeffne(flag)) return;

  const int64_t heute = heuteZahl(lauf);
  Fehlerliste fehler;
  std::vector<std::string> gekuerzt;
  Schreiber w(g, s);
  int anzahl = 0;
  while (!ex.ende()) {
    Zeile z = ex.naechste(kSpalten);
    Spalten sp;
    if (z.gut()) sp = lies(z);
    if (!z.gut()) {
      fehler.add(z.nummer(), z.grund());
      continue;
    }
    w.setze(sp);
    // Room in the student index first: a student refused for want of it leaves
    // no remark lines behind.
    try {
      NeuerSatzDZSN(g);
    } catch (const CapacityError& e) {
      meldeVoll(g, e);
      break;
    }
    bool gekuerztHier = false;
    try {
      // 2.1 columns 1 to 14
      s.setI32(dzsn::kNummer, sp.nummer);
      w.text(2, 5, 30);
      w.text(3, 35, 30);
      w.text(4, 65, 12);
      w.text(5, 77, 12);
      w.text(6, 89, 20);
      w.text(7, 109, 1);
      w.text(8, 110, 1);
      w.datum(9, 111);
      w.text(10, 119, 40);
      w.text(11, 159, 2);
      w.text(12, 161, 8);
      s.setI16(dzsn::kStufe, sp.zahl16[13]);
      w.text(14, 171, 1);
      // 2.2 column 15: on or before today
      const Bytes stichtag = trim(w.c(15));
      s.setI16(kStichtag, static_cast<int16_t>(!stichtag.empty() && datumsZahl(stichtag) <= heute ? 1 : 0));
      // 2.3 columns 16 to 29, then a blank flag field
      for (int i = 16; i <= 29; ++i) w.text(i, static_cast<uint16_t>(174 + 3 * (i - 16)), 3);
      s.setRaw(kFlagOffset, Bytes(kFlagLaenge, ' '));
      // 2.4
      s.setI32(kZahl216, sp.zahl30);
      w.flagZeichen(1, w.c(31));
      w.pos(2, std::string_view(w.c(32)).substr(0, std::min<size_t>(3, w.c(32).size())));
      // 2.5 first remark text
      const Bytes erste = trim(w.c(33));
      if (!rsOderBs && !erste.empty()) {
        Bytes gruppen = vorgabe36;
        const size_t n = w.bemerkung(erste, gruppen, true, gekuerztHier);
        w.pos(kMarkeErste, 'J');
        w.pos(kAnzahlErste, zeichen(n));
        w.pos(kGruppenErste, gruppen);
      } else {
        w.pos(kMarkeErste, 'N');
        w.pos(kAnzahlErste, '\0');
        w.pos(kGruppenErste, vorgabe36);
        if (vs) w.pos(kMarkeErste, 'J');
      }
      // 2.6
      w.flagZeichen(56, trim(w.c(34)));
      w.flagZeichen(55, trim(w.c(35)));
      w.pos(216, padCut(trim(w.c(36)), 3));
      // 2.7 second remark text
      const Bytes zweite = trim(w.c(38));
      const Bytes nullen(kGruppenRaum * 3, '\0');
      if (sp.schalter > 0) {
        Bytes gruppen = leereGruppen(kGruppenZweiteMax);
        const size_t n = w.bemerkung(zweite, gruppen, false, gekuerztHier);
        w.pos(kAnzahlZweite, zeichen(n));
        w.pos(kGruppenZweite, gruppen + vorgabe16.substr(gruppen.size()));
        w.pos(kMarkeZweite, 'J');
      } else if (rsOderBs && !zweite.empty()) {
        Bytes gruppen = vorgabe16;
        const size_t n = w.bemerkung(zweite, gruppen, true, gekuerztHier);
        w.pos(kMarkeErste, 'J');
        w.pos(kAnzahlErste, zeichen(n));
        w.pos(kGruppenErste, gruppen);
        w.pos(kAnzahlZweite, '\0');
        w.pos(kGruppenZweite, nullen);
        w.pos(kMarkeZweite, 'N');
      } else {
        w.pos(kAnzahlZweite, '\0');
        w.pos(kGruppenZweite, nullen);
        w.pos(kMarkeZweite, 'N');
      }
      // 2.8
      w.pos(5, Bytes(30, '.'));
      w.pos(35, Bytes(10, '\0'));
      w.pos(45, Bytes(10, '\0'));
      // 2.9
      for (int i = 39; i <= 42; ++i) w.erstesZeichen(51 + (i - 39), trim(w.c(i)));
      for (int i = 43; i <= 72; ++i) w.flagZeichen(5 + (i - 43), w.c(i));
      // 2.10
      w.flagZeichen(48, w.c(79));
      w.flagZeichen(49, w.c(80));
      // 2.11
      for (int i = 1; i <= 3; ++i) {
        const Bytes t = trim(w.c(75 + i));
        w.pos(35 + 4 * (i - 1), Bytes("   ") + (t.empty() ? ' ' : t[0]));
      }
      // 2.12 columns 82 to 111
      w.text(82, 439, 1);
      s.setI16(440, sp.zahl16[83]);
      s.setI16(442, sp.zahl16[84]);
      for (int i = 85; i <= 88; ++i) w.text(i, static_cast<uint16_t>(444 + 3 * (i - 85)), 3);
      for (int i = 89; i <= 92; ++i) w.text(i, static_cast<uint16_t>(456 + (i - 89)), 1);
      for (int i = 93; i <= 96; ++i) s.setI16(static_cast<size_t>(460 + 2 * (i - 93)), sp.zahl16[i]);
      w.text(97, 468, 2);
      w.text(98, 470, 1);
      w.text(99, 471, 1);
      for (int i = 100; i <= 102; ++i) w.text(i, static_cast<uint16_t>(472 + 4 * (i - 100)), 4);
      w.datum(103, 484);
      w.text(104, 492, 4);
      s.setText({496, 8}, "");
      w.text(106, 631, 4);
      w.text(107, 635, 4);
      w.text(108, 639, 6);
      w.text(109, 645, 6);
      s.setI16(651, sp.zahl16[110]);
      w.text(111, 504, 1);
      // 2.13 third remark text, as read
      const Bytes& dritte = w.c(112);
      if (!dritte.empty()) {
        Bytes gruppen = vorgabe4;
        const size_t n = w.bemerkung(dritte, gruppen, false, gekuerztHier);
        s.set(kDritte, zeichen(n));
        s.setRaw(kDritte + 1, gruppen);
      } else {
        s.set(kDritte, '\0');
        s.setRaw(kDritte + 1, vorgabe4);
      }
      // 2.14
      for (int i = 113; i <= 119; ++i) w.text(i, static_cast<uint16_t>(518 + (i - 113)), 1);
      w.text(120, 525, 106);
      for (int i = 121; i <= 124; ++i) {
        const Bytes& t = w.c(i);
        w.pos(212 + (i - 121), trim(t).empty() ? '0' : t[0]);
      }
    } catch (const DataSetError& e) {
      // The remarks file is full or damaged: this student is not stored and the
      // rest of the export is not read.
      GibSatzNummerZurueck(g, Datei::DZSN);
      meldeVoll(g, CapacityError(e.what()));
      break;
    }
    // 3.
    s.set(0, ' ');
    ++anzahl;
    if (lauf.zaehler) lauf.zaehler("Nr.:  " + std::to_string(anzahl));
    if (anzahl % kEreignisTakt != 0 && lauf.ereignisse) lauf.ereignisse();
    if (gekuerztHier)
      gekuerzt.push_back("Zeile " + std::to_string(z.nummer()) + ": " +
                         fileio::cp1252ToUtf8(trim(s.text(dzsn::kName)) + " " + trim(s.text(dzsn::kVorname))));
    // 4.
    OrdneSchuelerEin(g);
  }
  ex.schliesse();
  ex.loesche();
  closeForRun(g, g.datenDatei("BEMPERS.DAT"));
  fehler.melde(g, ex.name());
  if (!gekuerzt.empty()) {
    std::string text =
        "Die Datei SRDZS1.TXT enthält Bemerkungen mit mehr Zeilen als gespeichert werden können; "
        "übernommen wurden nur die ersten Zeilen bei:";
    constexpr size_t kGezeigt = 10;
    for (size_t i = 0; i < gekuerzt.size() && i < kGezeigt; ++i) text += "\r\n" + gekuerzt[i];
    if (gekuerzt.size() > kGezeigt) text += "\r\n... und " + std::to_string(gekuerzt.size() - kGezeigt) + " weitere";
    g.dialoge.show({.text = text, .title = g.programmTitel, .icon = msgbox::icon::exclamation});
  }
  SchreibePntDZSN(g);
}

}  // namespace velun::exportlib
