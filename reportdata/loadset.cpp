#include "reportdata/loadset.h"

#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"

namespace velun::reportdata {

void LadeDaten(MvGlobal& g, int16_t& flag) {
  flag = 0;
  OeffneDatenDateien(g);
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
}

Bytes HoleBemerkText(MvGlobal& g, int position, std::string_view vorher, std::string_view markierung) {
  const Index& x = g.index(Datei::Bemerk);
  if (position < 1 || position > x.anz)
    throw DataSetError("Bemerk.PNT: Position " + std::to_string(position) + " fehlt (" + std::to_string(x.anz) +
                       " Bemerkungstexte). Der Datenbestand ist beschädigt!");
  g.FnrBemerk = openForRun(g, g.pfadVon(Datei::Bemerk, false), 4, len::kBemerk);
  LeseSatzGeprueft(g, g.FnrBemerk, x(position), g.BemerkSatz, "Bemerk.DAT");

  const bool maennlich = g.DZSNSatz.text(dzsn::kGeschlecht) == "M";
  auto v = [&](int i) { return g.BemerkSatz.text(bemerk::variante(i)); };
  auto grundform = [&] {
    if (maennlich) return v(1);
    return isBlank(v(2)) ? v(1) : v(2);
  };
  Bytes text;
  if (markierung == "<") {
    text = maennlich ? v(1) : v(2);
  } else if (markierung == ">") {
    text = maennlich ? v(3) : v(4);
  } else if (vorher == "," || vorher == "." || vorher == ";" || vorher == "!") {
    text = maennlich ? v(3) : v(4);
    if (isBlank(text)) text = grundform();
  } else {
    text = grundform();
  }
  return trim(text);
}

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
    if (pos > 0) {
      const int fnr = openForRun(g, g.pfadVon(Datei::Schl, false), 4, len::kSchl);
      LeseSatzGeprueft(g, fnr, g.index(Datei::Schl)(pos), g.SchlSatz, "SCHL.DAT");
      anrede = rtrim(g.SchlSatz.text(schl::kText));
      if (anrede == "keine") anrede.clear();
      else anrede += ' ';
    }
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
  text = rtrim(text);
  r = rtrim(r);
  Bytes davor = text.substr(0, c);
  Bytes danach = c + 5 <= text.size() ? text.substr(c + 5) : Bytes();
  char letztes = r.empty() ? '\0' : r.back();
  if (!danach.empty() && danach[0] == 's' && (letztes == 's' || letztes == 'x' || letztes == 'z'))
    text = davor + r + "'" + danach.substr(1);
  else
    text = davor + r + danach;
}

Bytes ErsetzeSchraegstrich(Bytes& text) {
  size_t p = text.find('/');
  if (p != Bytes::npos) text[p] = '-';
  return text;
}

void LeseSchueler(MvGlobal& g, int nr) {
  const int fnr = openForRun(g, g.pfadVon(Datei::DZSN, false), 4, len::kDZSN);
  LeseSatzGeprueft(g, fnr, nr, g.DZSNSatz, "DZSN.DAT");
}

}  // namespace velun::reportdata
