/*
 * Checks that the class directory KLAVERN.PNT, the class lists in KLALISTN.PNT and the student
 * records agree. NeueKlasse creates a class with an empty list, and the directory is then written
 * and read back into KlasseName and KlassenAnz of MvGlobal. OrdneSchuelerEin takes the student
 * from the DZSNSatz buffer, appends his record number to the list of his class and files him in
 * the index by name. The class must therefore exist before its students, and a refused student has
 * to give his number back.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"

using namespace velun::reportdata;

namespace {

// Two classes "5A" and "6/1" created as the class importer does.
void zweiKlassen(MvGlobal& g) {
  // The files must be open before classes are created. Reading the directory back last makes the
  // tests work on what the file holds.
  OeffneDatenDateien(g);
  rdtest::zweiKlassenAnlegen(g);
  LeseKlassenVerz(g);
}

// Returns the student's record number, or 0 if he was refused.
int schueler(MvGlobal& g, const char* name, const char* vorname, const char* klasse) {
  int n = NeuerSatzDZSN(g);
  g.DZSNSatz.setText(dzsn::kStatus, " ");
  g.DZSNSatz.setText(dzsn::kName, name);
  g.DZSNSatz.setText(dzsn::kVorname, vorname);
  g.DZSNSatz.setText(dzsn::kKlasse, klasse);
  return OrdneSchuelerEin(g) ? n : 0;
}

}  // namespace

TEST(Klassen, DirectoryIsWrittenAndReadBack) {
  rdtest::Set s;
  zweiKlassen(s.g);
  // Ten bytes per class: the name padded to 8, the class number in one byte, then the mark. The
  // literal is split because "A" after \x01 would be read as a further hex digit.
  EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "KLAVERN.PNT"), Bytes("5A      \x01" "A6/1     \x02-"));
  EXPECT_EQ(s.g.KlassenAnz, 2);
  EXPECT_EQ(s.g.KlasseName[2], "6/1     ");
  Bytes such = "5A";
  // The search text is padded to 8 in place, so the caller's variable changes.
  EXPECT_EQ(SucheKlasse(such, s.g.KlasseName, s.g.KlassenAnz), 1);
  EXPECT_EQ(such, "5A      ");
  such = "7B";
  EXPECT_EQ(SucheKlasse(such, s.g.KlasseName, s.g.KlassenAnz), 0);
  such = "6/1xxxxxx";  // cut to 8
  EXPECT_EQ(SucheKlasse(such, s.g.KlasseName, s.g.KlassenAnz), 0);

  // A new class's student list: count 0, the value 255, then code 0.
  Bytes anzahl, wert;
  LeseKlassenListe(s.g, 2, anzahl, wert, s.g.SchuelerListe);
  // The length is given because a plain literal would end at its first zero byte.
  EXPECT_EQ(anzahl, Bytes("\0\0", 2));
  EXPECT_EQ(wert, Bytes("\xFF\0", 2));

  // Writing a shorter directory later cuts off the old classes.
  s.g.FnrKlaVerz = OeffneOderEnde(s.g, s.g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  // The number of classes is read from the file length, so bytes left over from a longer directory
  // would come back as classes.
  SchreibeKlassenVerz(s.g, s.g.KlasseName, s.g.KlasseNr, s.g.KlasseKz, 1);
  s.g.dateien.close(s.g.FnrKlaVerz);
  EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "KLAVERN.PNT").size(), 10u);
}

TEST(Klassen, DirectoryHoldsWholeClassesOnly) {
  // A directory that ends inside a class is damage, whichever way its length
  // would round: the cut class is never read.
  struct Case { size_t bytes; int classes; const char* fehler; };
  // 35 bytes are 3.5 classes and would round up to 4, 25 bytes are 2.5 and would round to the even
  // 2. Both are refused, and KlassenAnz stays 0 even though whole classes precede the cut one.
  for (Case c : {Case{35, 0, "KLAVERN.PNT: Klasse 4 ist unvollständig (5 von 10 Bytes). Der Datenbestand ist beschädigt!"},
                 Case{25, 0, "KLAVERN.PNT: Klasse 3 ist unvollständig (5 von 10 Bytes). Der Datenbestand ist beschädigt!"},
                 Case{0, 0, ""}, Case{4, 0, "KLAVERN.PNT: Klasse 1 ist unvollständig (4 von 10 Bytes). Der Datenbestand ist beschädigt!"},
                 Case{10, 1, ""}, Case{30, 3, ""}}) {
    rdtest::Set s;
    rdtest::writeFile(s.g.DatenPfad / "KLAVERN.PNT", std::string(c.bytes, 'x'));
    std::string fehler;
    try {
      LeseKlassenVerz(s.g);
    } catch (const DataSetError& e) {
      fehler = e.what();
    }
    EXPECT_EQ(fehler, c.fehler) << c.bytes;
    EXPECT_EQ(s.g.KlassenAnz, c.classes) << c.bytes;
  }
  rdtest::Set s;
  // 256 whole classes, one more than a class number of one byte can reach.
  rdtest::writeFile(s.g.DatenPfad / "KLAVERN.PNT", std::string(2560, 'x'));
  EXPECT_THROW(LeseKlassenVerz(s.g), DataSetError);
}

TEST(Klassen, ListCarriesItsValueAndStopsAt172) {
  rdtest::Set s;
  zweiKlassen(s.g);
  std::vector<Bytes>& liste = s.g.SchuelerListe;
  int anzahl = 0;
  for (int i = 1; i <= 172; ++i) ASSERT_TRUE(ListeAnhaengen(i, anzahl, liste));
  // A full list refuses the number and leaves the count as it was.
  EXPECT_FALSE(ListeAnhaengen(173, anzahl, liste));
  EXPECT_EQ(anzahl, 172);
  // The value is two bytes of its own beside the count and must come back unchanged.
  SchreibeKlassenListe(s.g, 1, ZahlZuZweiZeichen(anzahl), "\x07\x08", liste);
  Bytes at, wt;
  // Entry 0 is unused, so 172 students need 173 elements.
  std::vector<Bytes> back(173);
  LeseKlassenListe(s.g, 1, at, wt, back);
  EXPECT_EQ(ZweiZeichenZuZahl(at), 172);
  EXPECT_EQ(wt, "\x07\x08");
  EXPECT_EQ(ZweiZeichenZuZahl(back[172]), 172);
  // Lists count from 1 and only two exist, so 3 and 0 are both refused.
  EXPECT_THROW(LeseKlassenListe(s.g, 3, at, wt, back), DataSetError);
  EXPECT_THROW(LeseKlassenListe(s.g, 0, at, wt, back), DataSetError);
}

TEST(OrdneSchuelerEin, StoresListsAndIndexesAStudent) {
  rdtest::Set s;
  zweiKlassen(s.g);
  EXPECT_EQ(schueler(s.g, "Zahn", "Eva", "6/1"), 1);
  EXPECT_EQ(schueler(s.g, "Adam", "Udo", "6/1"), 2);
  EXPECT_EQ(schueler(s.g, "Berg", "Al", "5A"), 3);
  const Index& x = s.g.index(Datei::DZSN);
  EXPECT_EQ(x.anz, 3);
  // The index runs by name: Adam (2), Berg (3), Zahn (1). The list of 6/1 below keeps arrival
  // order instead, Zahn before Adam.
  EXPECT_EQ((std::vector<int>{x(1), x(2), x(3)}), (std::vector<int>{2, 3, 1}));
  Bytes a, w;
  LeseKlassenListe(s.g, 2, a, w, s.g.SchuelerListe);
  EXPECT_EQ(ZweiZeichenZuZahl(a), 2);
  EXPECT_EQ(ZweiZeichenZuZahl(s.g.SchuelerListe[1]), 1);
  EXPECT_EQ(ZweiZeichenZuZahl(s.g.SchuelerListe[2]), 2);
  EXPECT_EQ(w, Bytes("\xFF\0", 2));
  EXPECT_TRUE(s.dialogs.shown().empty());
}

TEST(OrdneSchuelerEin, UnknownClassIsReportedAndItsNumberReused) {
  rdtest::Set s;
  zweiKlassen(s.g);
  // The answer has to be lined up before the call that shows the message.
  s.dialogs.expect(velun::msgbox::answer::ok);
  EXPECT_EQ(schueler(s.g, "Maier", "Jo", "9Z"), 0);
  ASSERT_EQ(s.dialogs.shown().size(), 1u);
  EXPECT_EQ(s.dialogs.shown()[0].text, "Falscher Klassenname: 9Z      \r\nSchüler wird nicht eingeordnet!");
  EXPECT_EQ(s.dialogs.shown()[0].title, "externes Zeugnisprogramm");
  const Index& x = s.g.index(Datei::DZSN);
  EXPECT_EQ(x.anz, 0);
  // The reserved number 1 was given back, and no record was written under it.
  EXPECT_EQ(x(1), -1);
  EXPECT_FALSE(std::filesystem::exists(s.g.DatenPfad / "DZSN.DAT"));
  // The next student gets the same number; the index holds it once.
  EXPECT_EQ(schueler(s.g, "Huber", "Max", "5A"), 1);
  EXPECT_EQ(x.anz, 1);
  EXPECT_EQ(x.max, 1);
  Bytes a, w;
  LeseKlassenListe(s.g, 1, a, w, s.g.SchuelerListe);
  EXPECT_EQ(ZweiZeichenZuZahl(a), 1);
}

TEST(OrdneSchuelerEin, TheStudentAfter172IsStoredButNotListed) {
  rdtest::Set s;
  zweiKlassen(s.g);
  // Fills the list of 5A to its limit; the rising first names keep the keys distinct.
  for (int i = 0; i < 172; ++i) schueler(s.g, "S", std::to_string(1000 + i).c_str(), "5A");
  s.dialogs.expect(velun::msgbox::answer::ok);
  // Only the class list is full: the student still counts as stored, so the index holds 173 and
  // the list 172.
  EXPECT_EQ(schueler(s.g, "S", "2000", "5A"), 173);
  EXPECT_EQ(s.dialogs.shown().size(), 1u);  // reported, not silent
  EXPECT_EQ(s.g.index(Datei::DZSN).anz, 173);
  Bytes a, w;
  LeseKlassenListe(s.g, 1, a, w, s.g.SchuelerListe);
  EXPECT_EQ(ZweiZeichenZuZahl(a), 172);
}

TEST(Klassen, SharedFilesAreReopenedAfterAllWereClosed) {
  rdtest::Set s;
  OeffneDatenDateien(s.g);
  // This also closes the class list file, which NeueKlasse needs and must open again by itself.
  s.g.dateien.closeAll();
  s.g.KlassenListeSatz.setText(klasse::kName, "1A");
  EXPECT_NO_THROW(NeueKlasse(s.g, "1A", 'x'));
  // One list record: 120 bytes before the first student, then 172 numbers of 2 bytes, 120 + 344 =
  // 464.
  EXPECT_EQ(std::filesystem::file_size(s.g.DatenPfad / "KLALISTN.PNT"), 464u);
}
