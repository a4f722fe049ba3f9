/*
 * Keeps the record numbers of each data file sorted by key in an index in memory, and moves these
 * indexes from and to their ".PNT" files. Positions 1..anz hold the live numbers in key order; anz
 * + 1..max hold freed ones as negative values. NeuerSatz makes the number at anz + 1 positive,
 * then either FuegeEin writes the record and moves the number into place or GibSatzNummerZurueck
 * makes it negative again. The index holds no keys, so insertion and search read records to
 * compare them. Changes to an index reach the disk only through SchreibePnt.
 */
#include "reportdata/keys.h"

#include "platform/fileio/names.h"
#include "platform/scopeguard/scopeguard.h"
#include "reportdata/codecs.h"

namespace velun::reportdata {

namespace {

// cp1252 upper case of one byte, as the system's upper-casing does it.
unsigned char upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // In this range a small letter lies 32 above its capital; 0xF7 is the division sign and has
  // none. "ß" (0xDF) lies below the range and so stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  // These pairs do not lie 32 apart: 0x9A - 32 would be 0x7A, the letter "z".
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

std::string tooMany(Datei d) {
  return std::string("Nur ") + std::to_string(info(d).kapazitaet) + " Sätze sind in " + info(d).dat + " möglich!";
}

// Reads the record whose number stands at position `i` of the index into `satz`.
void leseAnPosition(MvGlobal& g, int fnr, const Index& x, int i, Satz& satz, Datei d) {
  LeseSatzGeprueft(g, fnr, x(i), satz, info(d).dat);
}

// Position where a record with key `k` goes among positions 1..a: after every
// entry whose key is not greater (the first position with a greater key), or a + 1.
int einfuegeStelle(MvGlobal& g, int fnr, const Index& x, int a, const Bytes& k, Datei keyOf, Datei file) {
  // Needs a >= 1 and sorted entries. Records are read into a buffer of their own, because the
  // file's shared buffer holds the new record. `keyOf` and `file` differ for BemerkSl, whose
  // numbers point into Bemerk.DAT.
  Satz s(static_cast<size_t>(info(file).satzLaenge));
  leseAnPosition(g, fnr, x, a, s, file);  // the last record first: appending is the usual case
  if (Schluessel(keyOf, s) <= k) return a + 1;
  int lo = 1, hi = a;  // key(a) > k, so the answer lies in 1..a
  // Example: keys B, D, D, F and a new D. F is greater, so lo = 1, hi = 4; mid = 2 gives lo = 3,
  // mid = 3 gives lo = 4. The new D goes to position 4, after its equals.
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    leseAnPosition(g, fnr, x, mid, s, file);
    if (Schluessel(keyOf, s) <= k) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Puts `n` at position `at` of 1..a + 1, moving the entries from `at` on up by one.
void einschieben(Index& x, int a, int at, int16_t n) {
  // Runs from the top down so that no entry is overwritten before it is copied: 5 8 2 with n = 9
  // at position 2 becomes 5 9 8 2. The old content of a + 1 is lost, so the caller must have saved
  // it.
  for (int i = a + 1; i > at; --i) x(i) = x(i - 1);
  x(at) = n;
}

}  // namespace

Bytes Gross(std::string_view text) {
  Bytes out(text);
  for (char& ch : out) ch = static_cast<char>(upper(static_cast<unsigned char>(ch)));
  return out;
}

Bytes& SchluesselNorm(Bytes& text) {
  // Upper-casing comes first, so the switch below needs only the capital umlauts: "Müßig" becomes
  // "MUESSIG".
  for (char& ch : text) ch = static_cast<char>(upper(static_cast<unsigned char>(ch)));
  Bytes out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    switch (static_cast<unsigned char>(ch)) {
      case 0xC4: out += "AE"; break;
      case 0xD6: out += "OE"; break;
      case 0xDC: out += "UE"; break;
      case 0xDF: out += "SS"; break;
      default: out += ch;
    }
  }
  text = std::move(out);
  return text;
}

namespace {
// Takes a copy, since SchluesselNorm changes its argument in place.
Bytes norm(Bytes s) { return SchluesselNorm(s); }
}  // namespace

Bytes SchluesselDZSN(const Satz& s) { return norm(rtrim(s.text(dzsn::kName)) + " " + rtrim(s.text(dzsn::kVorname))); }
// The first code keeps its blanks so that the second starts at a fixed place. Trimmed, "A" with
// "BC" and "AB" with "C" would both give "ABC".
Bytes SchluesselFaecher(const Satz& s) { return norm(s.text({1, 3}) + rtrim(s.text({4, 3}))); }
Bytes SchluesselFspSt(const Satz& s) { return norm(rtrim(s.text({1, 3}))); }
Bytes SchluesselFTexte(const Satz& s) { return norm(s.text({4, 3}) + rtrim(s.text({1, 3}))); }
Bytes SchluesselSchl(const Satz& s) { return norm(s.text(schl::kGruppe) + rtrim(s.text(schl::kCode))); }
Bytes SchluesselTrenn(const Satz& s) { return norm(s.text({1, 30})); }
Bytes SchluesselZForm(const Satz& s) { return norm(s.text({1, 10})); }
Bytes SchluesselBemerk(const Satz& s) { return norm(s.text(bemerk::kSchluessel2) + s.text(bemerk::kSchluessel1)); }
Bytes SchluesselBemerkSl(const Satz& s) { return norm(s.text(bemerk::kSchluessel1)); }

Bytes Schluessel(Datei d, const Satz& s) {
  switch (d) {
    case Datei::DZSN: return SchluesselDZSN(s);
    case Datei::Bemerk: return SchluesselBemerk(s);
    case Datei::BemerkSl: return SchluesselBemerkSl(s);
    case Datei::Faecher: return SchluesselFaecher(s);
    case Datei::FspSt: return SchluesselFspSt(s);
    case Datei::FTexte: return SchluesselFTexte(s);
    case Datei::Trenn: return SchluesselTrenn(s);
    case Datei::ZForm: return SchluesselZForm(s);
    case Datei::Schl: return SchluesselSchl(s);
  }
  return {};
}

int NeuerSatz(MvGlobal& g, Datei d) {
  Index& x = g.index(d);
  if (x.anz >= x.kapazitaet) throw CapacityError(tooMany(d));
  int p = x.anz + 1;
  x.pos = p;
  // Beyond `max` no number was ever given out, so the position itself is the new number. With anz
  // = 3, max = 5 and -2 at position 4, record 2 is reused instead. A second call before the number
  // is used or given back finds a positive entry and throws.
  if (p > x.max) {
    x.max = p;
    x(p) = static_cast<int16_t>(p);
  } else if (x(p) < 0) {
    x(p) = static_cast<int16_t>(-x(p));
  } else {
    // A freed entry must be negative; anything else means the index was damaged.
    throw DataSetError(std::string(info(d).pnt) + ": Eintrag " + std::to_string(p) +
                       " ist weder frei noch belegt. Der Datenbestand ist beschädigt!");
  }
  return x(p);
}

void GibSatzNummerZurueck(MvGlobal& g, Datei d) {
  Index& x = g.index(d);
  int p = x.anz + 1;
  // `max` stays, so the next NeuerSatz finds the number again. A repeated call meets a negative
  // entry and changes nothing.
  if (p <= x.max && p <= x.kapazitaet && x(p) > 0) x(p) = static_cast<int16_t>(-x(p));
}

void FuegeEin(MvGlobal& g, Datei d) {
  Index& x = g.index(d);
  const DateiInfo& i = info(d);
  int a = x.anz;
  // A finished FuegeEin leaves `pos` within the live entries, so calling it twice for one
  // NeuerSatz ends here as well.
  if (x.pos != a + 1 || x.max < a + 1 || x(a + 1) <= 0)
    throw std::logic_error("FuegeEin without a record number from NeuerSatz");
  int16_t n = x(a + 1);
  Satz& puffer = g.puffer(d);
  const int fnr = openForRun(g, g.pfadVon(d, false), 4, i.satzLaenge);
  // The record is written before the index changes: if writing or searching throws, the live count
  // is as before and the number still waits at a + 1.
  writeRecord(g, fnr, n, puffer.bytes());
  int at = a == 0 ? 1 : einfuegeStelle(g, fnr, x, a, Schluessel(d, puffer), d, d);
  einschieben(x, a, at, n);
  x.pos = at;
  x.anz = a + 1;
}

void FuegeEinBemerkSl(MvGlobal& g) {
  Index& x = g.index(Datei::BemerkSl);
  int16_t n = static_cast<int16_t>(g.index(Datei::Bemerk).pos);
  int a = x.anz;
  if (a >= x.kapazitaet) throw CapacityError(tooMany(Datei::BemerkSl));
  // BemerkSl has no data file of its own; its keys are taken from the records of Bemerk.DAT.
  int at = a == 0 ? 1 : einfuegeStelle(g, g.FnrBemerk, x, a, SchluesselBemerkSl(g.BemerkSatz), Datei::BemerkSl, Datei::Bemerk);
  einschieben(x, a, at, n);
  x.anz = a + 1;
}

void SchreibePnt(MvGlobal& g, Datei d) {
  Index& x = g.index(d);
  // Up to `max`, so that the freed numbers are kept for reuse; BemerkSl has no freed entries.
  int count = d == Datei::BemerkSl ? x.anz : x.max;
  if (count <= 0) return;
  fs::path p = g.pfadVon(d, true);
  // LesePnt takes the count from the file length, so leftovers of a longer old file would be read
  // as entries.
  fileio::deleteFileNoCase(p);
  Bytes out;
  out.reserve(static_cast<size_t>(count) * 2);
  for (int k = 1; k <= count; ++k) {
    // Low byte first, negative numbers in two's complement: -2 is written as FE FF.
    uint16_t u = static_cast<uint16_t>(x(k));
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  int fnr = OeffneOderEnde(g, p, 4, 2);
  const auto closeFile = atScopeExit([&] { g.dateien.close(fnr); });
  g.dateien.putBytes(fnr, 1, out);
}

void LesePnt(MvGlobal& g, Datei d) {
  Index& x = g.index(d);
  fs::path p = g.pfadVon(d, true);
  int fnr = OeffneOderEnde(g, p, 4, 2);
  Bytes raw;
  int64_t slots = 0;
  {
    const auto closeFile = atScopeExit([&] { g.dateien.close(fnr); });
    slots = roundHalfEvenDiv(g.dateien.lof(fnr), 2);
    if (slots > x.kapazitaet) {
      throw DataSetError(std::string(info(d).pnt) + " hat " + std::to_string(slots) + " Einträge, möglich sind " +
                         std::to_string(x.kapazitaet) + ". Der Datenbestand ist beschädigt!");
    }
    raw = g.dateien.getBytes(fnr, 1, static_cast<size_t>(slots) * 2);
  }
  for (int k = 1; k <= slots; ++k) {
    const size_t at = 2 * static_cast<size_t>(k - 1);
    uint16_t u = static_cast<uint16_t>(static_cast<unsigned char>(raw[at]) |
                                       (static_cast<unsigned char>(raw[at + 1]) << 8));
    x(k) = static_cast<int16_t>(u);
    // The entries 3, 1, -2 give anz = 2 and max = 3, so the next new record reuses number 2.
    if (d != Datei::BemerkSl && x(k) > 0) x.anz = k;
  }
  if (d == Datei::BemerkSl) x.anz = static_cast<int>(slots);
  else x.max = static_cast<int>(slots);
}

int SucheSchl(MvGlobal& g, Bytes& such) {
  SchluesselNorm(such);
  Index& x = g.index(Datei::Schl);
  if (x.anz == 0) return 0;
  const int fnr = openForRun(g, g.pfadVon(Datei::Schl, false), 4, len::kSchl);
  Satz s(len::kSchl);
  auto pre = [&](int i) {
    leseAnPosition(g, fnr, x, i, s, Datei::Schl);
    return SchluesselSchl(s).substr(0, such.size());
  };
  // The keys are sorted, so their prefixes are too: find the first prefix that is
  // not smaller than the search text.
  int lo = 1, hi = x.anz;
  // Example: prefixes AB, AD, AD, AF and search text AD. mid = 2 gives hi = 2, mid = 1 gives lo =
  // 2, and position 2 is the first match.
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (pre(mid) < such) lo = mid + 1;
    else hi = mid;
  }
  // The loop ends at some position even without a match, hence the last comparison. An empty
  // search text matches position 1.
  return pre(lo) == such ? lo : 0;
}

}  // namespace velun::reportdata
