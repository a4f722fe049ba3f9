#include "reportdata/mvglobal.h"

#include "platform/fileio/cp1252.h"
#include "platform/fileio/names.h"

namespace velun::reportdata {

namespace {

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
// True when `fnr` is open on `pfad`: a number kept in a shared variable may have
// been closed and handed to another file since.
bool offenAls(MvGlobal& g, int fnr, const fs::path& pfad) {
  return g.dateien.isOpen(fnr) && g.dateien.pathOf(fnr) == fileio::resolveCase(pfad);
}
}  // namespace

void OeffneDatenDateien(MvGlobal& g) {
  // Opened again (a second run): the earlier numbers are given up first.
  if (offenAls(g, g.FnrALDATZ, g.datenDatei("ALDATZ.DAT"))) g.dateien.close(g.FnrALDATZ);
  if (offenAls(g, g.FnrKlaListe, g.datenDatei("KLALISTN.PNT"))) g.dateien.close(g.FnrKlaListe);
  g.FnrALDATZ = OeffneOderEnde(g, g.datenDatei("ALDATZ.DAT"), 6, len::kALDATZ);
  g.FnrBempers = OeffneOderEnde(g, g.datenDatei("BEMPERS.DAT"), 6, len::kBempers);
  g.dateien.close(g.FnrBempers);
  g.FnrKlaListe = OeffneOderEnde(g, g.datenDatei("KLALISTN.PNT"), 6, len::kKlassenListe);
}


int KlaListeFnr(MvGlobal& g) {
  if (!offenAls(g, g.FnrKlaListe, g.datenDatei("KLALISTN.PNT")))
    g.FnrKlaListe = OeffneOderEnde(g, g.datenDatei("KLALISTN.PNT"), 6, len::kKlassenListe);
  return g.FnrKlaListe;
}

int ALDATZFnr(MvGlobal& g) {
  if (!offenAls(g, g.FnrALDATZ, g.datenDatei("ALDATZ.DAT")))
    g.FnrALDATZ = OeffneOderEnde(g, g.datenDatei("ALDATZ.DAT"), 6, len::kALDATZ);
  return g.FnrALDATZ;
}

SatzLage LageDesSatzes(MvGlobal& g, int fnr, int64_t nr, int laenge) {
  const int64_t ganze = GanzeSaetze(g, fnr, laenge);
  if (nr >= 1 && nr <= ganze) return SatzLage::Ganz;
  if (nr == ganze + 1 && g.dateien.lof(fnr) % laenge != 0) return SatzLage::Abgeschnitten;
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
  Bytes b;
  g.dateien.get(fnr, nr, b);
  satz.bytes() = std::move(b);
}

}  // namespace velun::reportdata
