// A data set whose files end inside their last record (a copy that was cut off):
// the cut record is damage to every checked read, never a record padded with NUL.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.h"
#include "reportdata/bempers.h"
#include "reportdata/codecs.h"
#include "reportdata/klassen.h"
#include "reportdata/loadset.h"

using namespace velun::reportdata;
namespace fs = std::filesystem;

namespace {

// The fixture set, built once per test in its own folders.
struct GanzesSet {
  rdtest::Set s;
  GanzesSet() { rdtest::baueGanzesSet(s.g); }
};

// A copy of `quelle` whose file `datei` ends `fehlend` bytes early, loaded as the
// import program loads a returned set.
struct KopieMitSchnitt {
  rdtest::Set t;
  // The cut is made before LadeDaten, so loading already meets the shortened file. fehlend must
  // not exceed the file's size, or the unsigned subtraction wraps around. fs::copy_file throws
  // when its target exists, so the new folders must not hold these names yet.
  KopieMitSchnitt(const MvGlobal& quelle, const char* datei, uintmax_t fehlend) {
    for (const auto& e : fs::directory_iterator(quelle.DatenPfad))
      fs::copy_file(e.path(), t.g.DatenPfad / e.path().filename());
    for (const auto& e : fs::directory_iterator(quelle.ProgPfad))
      fs::copy_file(e.path(), t.g.ProgPfad / e.path().filename());
    const fs::path p = t.g.DatenPfad / datei;
    fs::resize_file(p, fs::file_size(p) - fehlend);
    int16_t flag = -1;
    LadeDaten(t.g, flag);
  }
};

// Catches DataSetError alone; another exception passes through and fails the test. The text
// returned when nothing is thrown equals no expected message, so a read that wrongly succeeds is
// noticed.
std::string fehlerVon(const std::function<void()>& lesen) {
  try {
    lesen();
  } catch (const DataSetError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

}  // namespace

// The control for the cut cases: with 0 bytes missing, copying and loading alone must cause
// neither an error nor a dialog.
TEST(AbgeschnittenerSatz, TheWholeSetReadsBack) {
  GanzesSet ganz;
  KopieMitSchnitt k(ganz.s.g, "DZSN.DAT", 0);
  MvGlobal& g = k.t.g;
  LeseSchueler(g, 2);
  EXPECT_EQ(trim(g.DZSNSatz.text(dzsn::kName)), "Berg");
  Bytes dritte = g.DZSNSatz.text(dzsn::kDritte);
  // The first byte of the third remark is the line count and the rest the line references; the
  // cast keeps a count from 128 up from turning negative.
  EXPECT_EQ(LesePersBemerkung(g, static_cast<unsigned char>(dritte[0]), dritte.substr(1)), "Erste Zeile\r\nZweite Zeile ");
  EXPECT_EQ(HoleBemerkText(g, 2, "", ""), "aufmerksam");
  Bytes anzahl, wert;
  LeseKlassenListe(g, 2, anzahl, wert, g.SchuelerListe);
  EXPECT_EQ(ZweiZeichenZuZahl(anzahl), 1);
  EXPECT_TRUE(k.t.dialogs.shown().empty());
}

TEST(AbgeschnittenerSatz, IsDamageToEveryCheckedRead) {
  GanzesSet ganz;
  Bytes anzahl, wert;
  struct Case {
    const char* datei;
    uintmax_t fehlend;
    std::function<void(MvGlobal&)> lesen;
    const char* fehler;
  };
  auto schueler2 = [](MvGlobal& g) { LeseSchueler(g, 2); };
  auto bemerkung2 = [](MvGlobal& g) { HoleBemerkText(g, 2, "", ""); };
  auto klasse2 = [&](MvGlobal& g) { LeseKlassenListe(g, 2, anzahl, wert, g.SchuelerListe); };
  // Writing is held to the same message as reading: a cut class list must not be overwritten
  // either.
  auto klasse2Schreiben = [&](MvGlobal& g) { SchreibeKlassenListe(g, 2, ZahlZuZweiZeichen(0), wert, g.SchuelerListe); };
  // Two student records make 1306 bytes. Cutting 2 leaves 1304, one whole record and 651 bytes;
  // cutting 652 leaves a single byte of record 2; cutting 653 leaves nothing of it, so it counts
  // as missing, not as incomplete.
  for (const Case& c : {
           Case{"DZSN.DAT", 2, schueler2,
                "DZSN.DAT: Satz 2 ist unvollständig (651 von 653 Bytes). Der Datenbestand ist beschädigt!"},
           Case{"DZSN.DAT", 652, schueler2,
                "DZSN.DAT: Satz 2 ist unvollständig (1 von 653 Bytes). Der Datenbestand ist beschädigt!"},
           Case{"DZSN.DAT", 653, schueler2,
                "DZSN.DAT: Satz 2 fehlt (die Datei hat 1 Sätze). Der Datenbestand ist beschädigt!"},
           Case{"Bemerk.DAT", 1, bemerkung2,
                "Bemerk.DAT: Satz 2 ist unvollständig (652 von 653 Bytes). Der Datenbestand ist beschädigt!"},
           Case{"KLALISTN.PNT", 100, klasse2, "KLALISTN.PNT: Klasse 2 ist unvollständig. Der Datenbestand ist beschädigt!"},
           Case{"KLALISTN.PNT", 100, klasse2Schreiben,
                "KLALISTN.PNT: Klasse 2 ist unvollständig. Der Datenbestand ist beschädigt!"},
           Case{"KLALISTN.PNT", 464, klasse2, "KLALISTN.PNT: Klasse 2 fehlt. Der Datenbestand ist beschädigt!"},
       }) {
    // Each case cuts a new copy, so the damage of one never reaches the next.
    KopieMitSchnitt k(ganz.s.g, c.datei, c.fehlend);
    EXPECT_EQ(fehlerVon([&] { c.lesen(k.t.g); }), c.fehler) << c.datei << " " << c.fehlend << " bytes short";
    // The records before the cut still read.
    EXPECT_NO_THROW(LeseSchueler(k.t.g, 1));
    EXPECT_NO_THROW(HoleBemerkText(k.t.g, 1, "", ""));
    EXPECT_NO_THROW(LeseKlassenListe(k.t.g, 1, anzahl, wert, k.t.g.SchuelerListe));
    EXPECT_TRUE(k.t.dialogs.shown().empty());
  }
}

TEST(AbgeschnittenerSatz, APersonalRemarkLineCutOffIsReportedAndLeftOut) {
  GanzesSet ganz;
  // BEMPERS.DAT: header, then the two lines of the second student (records 2, 3).
  for (uintmax_t fehlend : {uintmax_t{1}, uintmax_t{73}, uintmax_t{80}}) {
    // Three 80-byte records make 240 bytes. Cutting 73 leaves 7 bytes of record 3: student number
    // (4), line number (2) and one character of text, so comparing those two numbers alone would
    // not reveal the cut.
    KopieMitSchnitt k(ganz.s.g, "BEMPERS.DAT", fehlend);
    MvGlobal& g = k.t.g;
    LeseSchueler(g, 2);
    Bytes dritte = g.DZSNSatz.text(dzsn::kDritte);
    // The answer has to be queued first, because the box appears during LesePersBemerkung.
    k.t.dialogs.expect(velun::msgbox::answer::ok);
    EXPECT_EQ(LesePersBemerkung(g, static_cast<unsigned char>(dritte[0]), dritte.substr(1)), "Erste Zeile\r\n") << fehlend << " bytes short";
    // ASSERT stops the test here, since the next checks index shown()[0].
    ASSERT_EQ(k.t.dialogs.shown().size(), 1u) << fehlend << " bytes short";
    EXPECT_EQ(k.t.dialogs.shown()[0].text,
              "Datei der Persönlichen Bemerkungen defekt!\r\nBitte Reorganisieren!\r\nBerg Ida 6/1");
    EXPECT_EQ(k.t.dialogs.shown()[0].title, "Bemerkungen");
    EXPECT_TRUE(k.t.dialogs.unexpected().empty());
  }
}
