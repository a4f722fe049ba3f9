/*
 * Holds the state shared by the report-data programs and opens, checks and clears the files behind
 * it. OeffneDatei turns a FileError into a dialog and repeats on retry, OeffneOderEnde ends the
 * program when that fails, and openForRun remembers the resulting number in g.held for later calls
 * with the same path. writeRecord and LageDesSatzes share the entry's knownLength, so a record
 * already known to be whole needs no new length query. LeseSatzGeprueft puts that check in front
 * of a read.
 */
#include "reportdata/mvglobal.h"

#include <algorithm>

#include "platform/fileio/cp1252.h"
#include "platform/fileio/names.h"

namespace velun::reportdata {

namespace {

// Rows follow the order of the Datei enumerators, because info() uses the enumerator's value as
// the row number. Rows 1 and 2 pair one data file with two index files; only the last row lives in
// the program folder.
constexpr DateiInfo kInfo[kDateiAnzahl] = {
    {"DZSN.DAT", "DZSN.PNT", len::kDZSN, 2000, false},
    {"Bemerk.DAT", "Bemerk.PNT", len::kBemerk, 20000, false},
    {"Bemerk.DAT", "BemerkSl.PNT", len::kBemerk, 20000, false},
    {"Faecher.DAT", "Faecher.PNT", len::kFaecher, 2000, false},
    {"FspSt.DAT", "FspSt.PNT", len::kFspSt, 2000, false},
    {"FTexte.DAT", "FTexte.PNT", len::kFTexte, 2000, false},
    {"Trenn.DAT", "Trenn.PNT", len::kTrenn, 20000, false},
    {"ZForm.DAT", "ZForm.PNT", len::kZForm, 2000, false},
    {"SCHL.DAT", "SCHL.PNT", len::kSchl, 20000, true},
};

// Index has no default constructor, so each element is built explicitly here; leaving one out
// would not compile.
std::array<Index, kDateiAnzahl> neueIndexe() {
  return {Index(kInfo[0].kapazitaet), Index(kInfo[1].kapazitaet), Index(kInfo[2].kapazitaet),
          Index(kInfo[3].kapazitaet), Index(kInfo[4].kapazitaet), Index(kInfo[5].kapazitaet),
          Index(kInfo[6].kapazitaet), Index(kInfo[7].kapazitaet), Index(kInfo[8].kapazitaet)};
}

}  // namespace

const DateiInfo& info(Datei d) { return kInfo[static_cast<int>(d)]; }

MvGlobal::MvGlobal(msgbox::answerer& d, fs::path datenPfad, fs::path progPfad)
    : dialoge(d),
      DatenPfad(std::move(datenPfad)),
      ProgPfad(std::move(progPfad)),
      SchuelerListe(klasse::kMaxSchueler + 1),
      indexe_(neueIndexe()) {}

// Bemerk and BemerkSl return one and the same buffer, so filling it through one replaces what was
// read through the other.
Satz& MvGlobal::puffer(Datei d) {
  switch (d) {
    case Datei::DZSN: return DZSNSatz;
    case Datei::Bemerk:
    case Datei::BemerkSl: return BemerkSatz;
    case Datei::Faecher: return FaecherSatz;
    case Datei::FspSt: return FspStSatz;
    case Datei::FTexte: return FTexteSatz;
    case Datei::Trenn: return TrennSatz;
    case Datei::ZForm: return ZFormSatz;
    case Datei::Schl: return SchlSatz;
  }
  return SchlSatz;
}

fs::path MvGlobal::pfadVon(Datei d, bool pnt) const {
  const DateiInfo& i = info(d);
  return (i.imProgPfad ? ProgPfad : DatenPfad) / (pnt ? i.pnt : i.dat);
}

std::string anzeigePfad(const fs::path& p) { return p.string(); }

int FehlerText(msgbox::answerer& dialoge, int fehler, const std::string& pfad) {
  // The buttons' positions in the Retry/Cancel set.
  constexpr int kRetry = 0;
  constexpr int kCancel = 1;
  msgbox::message box;
  box.title = "Disk Error";
  box.buttons = msgbox::buttons::retryCancel;
  box.defaultButton = kCancel;
  box.icon = msgbox::icon::critical;
  // Code 71 is the only one that preselects Retry; the other listed codes keep Cancel.
  switch (fehler) {
    case 52:
    case 64: box.text = "Unerlaubter Dateiname oder Nummer!"; break;
    case 53: box.text = pfad + ": Datei nicht gefunden!"; break;
    case 54: box.text = "Dateizugriffsmodus falsch!"; break;
    case 55: box.text = pfad + ": Datei bereits geoeffnet!"; break;
    case 68: box.text = "Laufwerk nicht vorhanden!"; break;
    case 70: box.text = "Diskette/Datei schreibgeschützt!"; break;
    case 71:
      box.text = "Laufwerk ist nicht bereit!";
      box.defaultButton = kRetry;
      break;
    case 72: box.text = "Datentraegerfehler!"; break;
    case 75: box.text = pfad + ": Pfad/Datei-Zugriffsfehler!\r\nNur zum Lesen gesetzt!"; break;
    case 76: box.text = pfad + ": Pfad nicht gefunden!"; break;
    default: return 3;
  }
  switch (dialoge.show(box)) {
    case msgbox::answer::retry:
    case msgbox::answer::ok: return 0;
    case msgbox::answer::ignore: return 1;
    case msgbox::answer::cancel:
    case msgbox::answer::abort: return 2;
    default: return 3;
  }
}

int OeffneDatei(MvGlobal& g, const fs::path& pfad, int modus, int laenge) {
  for (;;) {
    try {
      return g.dateien.openNext(pfad, static_cast<fileio::OpenMode>(modus), laenge);
    } catch (const fileio::FileError& e) {
      int r = FehlerText(g.dialoge, e.number(), anzeigePfad(pfad));
      if (r == 0) continue;  // the person chose Retry
      // FehlerText's 1 and 2 both become -1 and its 3 becomes 0. None of these is a file number,
      // which is why OeffneOderEnde tests for less than 1.
      return r == 3 ? 0 : -1;
    }
  }
}

int OeffneOderEnde(MvGlobal& g, const fs::path& pfad, int modus, int laenge) {
  int fnr = OeffneDatei(g, pfad, modus, laenge);
  if (fnr < 1) {
    g.dateien.closeAll();
    throw EndProgram("cannot open " + anzeigePfad(pfad));
  }
  return fnr;
}

namespace {

// The held entry of `pfad` while its number is still open on the file it was
// opened for; nullptr otherwise (a stale entry is dropped).
MvGlobal::HeldFile* heldFile(MvGlobal& g, const fs::path& pfad) {
  for (auto it = g.held.begin(); it != g.held.end(); ++it) {
    if (it->requested != pfad) continue;
    // A number can be closed elsewhere and then given to another file, so being open is not
    // enough: the path now behind it must equal the one recorded at opening.
    if (g.dateien.isOpen(it->fnr) && g.dateien.pathOf(it->fnr) == it->resolved) return &*it;
    g.held.erase(it);
    return nullptr;
  }
  return nullptr;
}

// The held entry open under `fnr`, or nullptr.
MvGlobal::HeldFile* heldFile(MvGlobal& g, int fnr) {
  for (MvGlobal::HeldFile& h : g.held)
    if (h.fnr == fnr && g.dateien.isOpen(fnr) && g.dateien.pathOf(fnr) == h.resolved) return &h;
  return nullptr;
}

}  // namespace

int openForRun(MvGlobal& g, const fs::path& pfad, int modus, int laenge) {
  // A hit ignores modus and laenge, so callers must pass the same pair for a path each time.
  if (MvGlobal::HeldFile* h = heldFile(g, pfad)) return h->fnr;
  const int fnr = OeffneOderEnde(g, pfad, modus, laenge);
  g.held.push_back({pfad, g.dateien.pathOf(fnr), fnr, laenge, g.dateien.lof(fnr)});
  return fnr;
}

// knownLength may only rise here: with 464-byte records, writing record 3 brings it to at least
// 1392, and rewriting record 1 afterwards gives 464, so std::max keeps the 1392.
void writeRecord(MvGlobal& g, int fnr, int64_t nr, std::string_view satz) {
  g.dateien.put(fnr, nr, satz);
  if (MvGlobal::HeldFile* h = heldFile(g, fnr))
    h->knownLength = std::max(h->knownLength, nr * static_cast<int64_t>(satz.size()));
}

void closeForRun(MvGlobal& g, const fs::path& pfad) {
  // For a stale entry heldFile drops it and returns nullptr, so a number that now belongs to
  // another file is not closed by mistake.
  if (MvGlobal::HeldFile* h = heldFile(g, pfad)) {
    g.dateien.close(h->fnr);
    g.held.erase(g.held.begin() + (h - g.held.data()));
  }
}

void LeereDatensatz(MvGlobal& g, const fs::path& ordner) {
  g.dateien.closeAll();
  g.held.clear();
  // One listing of the folder: every entry that is not a folder and whose name is
  // a name of the set in any case goes (a symbolic link itself, never its target).
  std::vector<fs::path> weg;
  std::error_code ec;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool vomSatz = std::any_of(kDatensatzDateien.begin(), kDatensatzDateien.end(),
                                     [&](const char* n) { return fileio::sameNameNoCase(name, n); });
    if (vomSatz && !it->is_directory(ec)) weg.push_back(it->path());
  }
  // Deletion waits until the listing is finished, because it is unspecified whether a directory
  // iterator notices entries removed while it runs.
  for (const fs::path& p : weg) fs::remove(p, ec);
}

void OeffneDatenDateien(MvGlobal& g) {
  // Opened again (a second run): the earlier numbers are given up first.
  closeForRun(g, g.datenDatei("ALDATZ.DAT"));
  closeForRun(g, g.datenDatei("KLALISTN.PNT"));
  g.FnrALDATZ = openForRun(g, g.datenDatei("ALDATZ.DAT"), 6, len::kALDATZ);
  // Opening is enough to create the file. It is closed at once and not held, so FnrBempers keeps a
  // number that is no longer open.
  g.FnrBempers = OeffneOderEnde(g, g.datenDatei("BEMPERS.DAT"), 6, len::kBempers);
  g.dateien.close(g.FnrBempers);
  g.FnrKlaListe = openForRun(g, g.datenDatei("KLALISTN.PNT"), 6, len::kKlassenListe);
}

// The field is assigned on each call because a reopened file may come back under a different
// number.
int KlaListeFnr(MvGlobal& g) {
  g.FnrKlaListe = openForRun(g, g.datenDatei("KLALISTN.PNT"), 6, len::kKlassenListe);
  return g.FnrKlaListe;
}

int ALDATZFnr(MvGlobal& g) {
  g.FnrALDATZ = openForRun(g, g.datenDatei("ALDATZ.DAT"), 6, len::kALDATZ);
  return g.FnrALDATZ;
}

// Example with 653-byte records and a file of 1304 bytes: 1 whole record and a rest of 651, so
// record 1 is Ganz, 2 is Abgeschnitten and 3 is Fehlt. An nr below 1 fails both range tests and
// ends as Fehlt.
SatzLage LageDesSatzes(MvGlobal& g, int fnr, int64_t nr, int laenge) {
  // A record within a length the held file had is whole: the file only grows.
  MvGlobal::HeldFile* h = heldFile(g, fnr);
  if (h != nullptr && nr >= 1 && nr <= h->knownLength / laenge) return SatzLage::Ganz;
  const int64_t laengeJetzt = g.dateien.lof(fnr);
  if (h != nullptr) h->knownLength = laengeJetzt;
  const int64_t ganze = laengeJetzt / laenge;
  if (nr >= 1 && nr <= ganze) return SatzLage::Ganz;
  if (nr == ganze + 1 && laengeJetzt % laenge != 0) return SatzLage::Abgeschnitten;
  return SatzLage::Fehlt;
}

int64_t GanzeSaetze(MvGlobal& g, int fnr, int laenge) { return g.dateien.lof(fnr) / laenge; }

void LeseSatzGeprueft(MvGlobal& g, int fnr, int64_t nr, Satz& satz, const char* datei) {
  const int laenge = static_cast<int>(satz.size());
  switch (LageDesSatzes(g, fnr, nr, laenge)) {
    case SatzLage::Ganz: break;
    case SatzLage::Abgeschnitten:
      throw DataSetError(std::string(datei) + ": Satz " + std::to_string(nr) + " ist unvollständig (" +
                         std::to_string(g.dateien.lof(fnr) % laenge) + " von " + std::to_string(laenge) +
                         " Bytes). Der Datenbestand ist beschädigt!");
    case SatzLage::Fehlt:
      throw DataSetError(std::string(datei) + ": Satz " + std::to_string(nr) + " fehlt (die Datei hat " +
                         std::to_string(GanzeSaetze(g, fnr, laenge)) + " Sätze). Der Datenbestand ist beschädigt!");
  }
  // satz is replaced only after the check and the read, so after a DataSetError the caller's
  // buffer still holds its earlier bytes.
  Bytes b;
  g.dateien.get(fnr, nr, b);
  satz.bytes() = std::move(b);
}

}  // namespace velun::reportdata
