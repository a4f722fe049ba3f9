/*
 * Checks a report data set from both ends: the fixtures write a small set of .DAT and .PNT files,
 * and the tests load, damage, dump or query it. A set is built with one group of globals and, in
 * the LadeDaten tests, read back through a second, fresh one, so a result can only come from the
 * files. The builders therefore have to write their indexes and close the files before anything is
 * copied or damaged on disk. Damage is expected to surface as a DataSetError whose text names the
 * file or student concerned, whereas the dump has to print a damaged set and carry on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "helpers.h"
#include "reportdata/codecs.h"
#include "reportdata/dump.h"
#include "reportdata/keys.h"
#include "reportdata/klassen.h"
#include "reportdata/loadset.h"

using namespace velun::reportdata;

namespace {

// A minimal returned set: school record, one class, remark texts, code table.
void baueSet(MvGlobal& g) {
  OeffneDatenDateien(g);
  g.ALDATZSatz.setText(aldatz::kSchulart, "GY");
  g.dateien.put(g.FnrALDATZ, 1, g.ALDATZSatz.bytes());
  g.FnrKlaVerz = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  g.KlassenListeSatz.setText(klasse::kName, "5A");
  NeueKlasse(g, "5A", 'A');
  SchreibeKlassenVerz(g, g.KlasseName, g.KlasseNr, g.KlasseKz, g.KlassenAnz);
  g.dateien.close(g.FnrKlaVerz);
  // Each call takes a fresh record, fills it and only then inserts it, so the fields have to be
  // set before FuegeEinBemerk. The index is written once, after the last insertion.
  auto bemerkung = [&](const char* k1, const char* v1, const char* v2, const char* v3, const char* v4) {
    NeuerSatzBemerk(g);
    g.BemerkSatz.setText(bemerk::kStatus, " ");
    g.BemerkSatz.setText(bemerk::kSchluessel1, k1);
    g.BemerkSatz.setText(bemerk::kSchluessel2, "");
    g.BemerkSatz.setText(bemerk::variante(1), v1);
    g.BemerkSatz.setText(bemerk::variante(2), v2);
    g.BemerkSatz.setText(bemerk::variante(3), v3);
    g.BemerkSatz.setText(bemerk::variante(4), v4);
    FuegeEinBemerk(g);
  };
  // Position 1 has a different text in all four variants, so a result shows which one was chosen.
  // Position 2 has only variant 1, which exercises the choice when the wanted variant is blank.
  bemerkung("A", "er1", "sie2", "er3", "sie4");
  bemerkung("B", "nur1", "", "", "");
  SchreibePntBemerk(g);
  auto code = [&](const char* c, const char* text) {
    NeuerSatz(g, Datei::Schl);
    g.SchlSatz.setText({0, 1}, " ");
    g.SchlSatz.setText(schl::kGruppe, "012");
    g.SchlSatz.setText(schl::kCode, c);
    g.SchlSatz.setText(schl::kText, text);
    FuegeEin(g, Datei::Schl);
  };
  code("H", "Herr");
  code("K", "keine");
  SchreibePnt(g, Datei::Schl);
  // The tests copy or overwrite these files next, so nothing may still be open or unwritten.
  g.dateien.closeAll();
}

}  // namespace

TEST(LadeDaten, ReadsSchoolClassesAndIndexes) {
  rdtest::Set s;
  baueSet(s.g);
  // Both indexes get the same four entries but are counted differently: Bemerk has max 4 and anz
  // 2, leaving out the 0 and the -3, while BemerkSl counts all four.
  rdtest::writeFile(s.g.DatenPfad / "Bemerk.PNT", rdtest::pnt({2, 1, 0, -3}));
  rdtest::writeFile(s.g.DatenPfad / "BemerkSl.PNT", rdtest::pnt({2, 1, 0, -3}));

  rdtest::Set t;
  for (const auto& e : std::filesystem::directory_iterator(s.g.DatenPfad))
    std::filesystem::copy_file(e.path(), t.g.DatenPfad / e.path().filename());
  // The code table lies in the program folder, so the loop over the data folder does not bring it
  // along.
  std::filesystem::copy_file(s.g.ProgPfad / "SCHL.DAT", t.g.ProgPfad / "SCHL.DAT");
  std::filesystem::copy_file(s.g.ProgPfad / "SCHL.PNT", t.g.ProgPfad / "SCHL.PNT");
  // Starts at a value other than the expected 0, so the check below proves that LadeDaten set it.
  int16_t flag = -1;
  LadeDaten(t.g, flag);
  EXPECT_EQ(flag, 0);
  // text() returns the field at its full width, so the two letters come back padded with blanks to
  // four.
  EXPECT_EQ(t.g.ALDATZSatz.text(aldatz::kSchulart), "GY  ");
  EXPECT_EQ(t.g.KlassenAnz, 1);
  EXPECT_EQ(t.g.index(Datei::Bemerk).max, 4);
  EXPECT_EQ(t.g.index(Datei::Bemerk).anz, 2);
  EXPECT_EQ(t.g.index(Datei::BemerkSl).anz, 4);
  EXPECT_EQ(t.g.index(Datei::Schl).anz, 2);
}

TEST(LadeDaten, ADamagedSetGivesAClearError) {
  // `file` is the name on disk and `fragment` the spelling expected in the message. The two differ
  // in case for TRENN.PNT and FSPST.PNT.
  struct Case { const char* file; std::string bytes; const char* fragment; };
  for (const Case& c : {Case{"ALDATZ.DAT", "short", "ALDATZ.DAT"},
                        Case{"KLAVERN.PNT", std::string(10 * 300, 'x'), "KLAVERN.PNT"},
                        Case{"TRENN.PNT", std::string(2 * 20001, '\x01'), "Trenn.PNT"},
                        Case{"FSPST.PNT", std::string(2 * 2001, '\x01'), "FspSt.PNT"}}) {
    rdtest::Set s;
    baueSet(s.g);
    rdtest::writeFile(s.g.DatenPfad / c.file, c.bytes);
    rdtest::Set t;
    // The second globals read the damaged folder in place instead of a copy, so `s` has to outlive
    // `t`.
    t.g.DatenPfad = s.g.DatenPfad;
    t.g.ProgPfad = s.g.ProgPfad;
    int16_t flag = 0;
    try {
      LadeDaten(t.g, flag);
      // Reached only when LadeDaten returns normally. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const DataSetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

TEST(HoleBemerkText, ChoosesTheVariantForSexMarkerAndPrevious) {
  rdtest::Set s;
  baueSet(s.g);
  LesePntBemerk(s.g);
  // M takes variants 1 and 3, W takes 2 and 4. The higher pair applies after a previous text of
  // "." or "!" or with the marker ">"; the lower pair applies after "a", with an empty previous
  // text, or with "<". W after "!" thus gives variant 4, "sie4". A blank variant falls back to
  // variant 1 ("nur1") unless a marker asked for it, in which case the result is empty.
  struct Case { const char* sex; int pos; const char* prev; const char* marker; const char* text; };
  for (Case c : {Case{"M", 1, "", "", "er1"},      Case{"W", 1, "", "", "sie2"},   Case{"M", 1, "", "<", "er1"},
                 Case{"W", 1, "", ">", "sie4"},    Case{"M", 1, ".", "", "er3"},   Case{"W", 1, "!", "", "sie4"},
                 Case{"W", 1, "a", "", "sie2"},    Case{"W", 2, "", "<", ""},      // no fall-back for a marker
                 Case{"W", 2, "", "", "nur1"},     Case{"M", 2, ".", "", "nur1"},  // blank variant 3
                 Case{"W", 2, ",", "", "nur1"}}) {
    s.g.DZSNSatz.setText(dzsn::kGeschlecht, c.sex);
    EXPECT_EQ(HoleBemerkText(s.g, c.pos, c.prev, c.marker), c.text)
        << c.sex << " " << c.pos << " '" << c.prev << "' '" << c.marker << "'";
  }
  // Positions count from 1 and the set has two remarks, so 3 lies just past the end and 0 just
  // before the start.
  EXPECT_THROW(HoleBemerkText(s.g, 3, "", ""), DataSetError);
  EXPECT_THROW(HoleBemerkText(s.g, 0, "", ""), DataSetError);
  s.g.index(Datei::Bemerk)(1) = 77;  // a position naming a record the file does not have
  EXPECT_THROW(HoleBemerkText(s.g, 1, "", ""), DataSetError);
}

TEST(ErsetzePlatzhalter, NamesFormsOfAddressAndGenitive) {
  rdtest::Set s;
  baueSet(s.g);
  LesePntSchl(s.g);
  // "*****" becomes the first name. A following genitive "s" turns into an apostrophe after a name
  // ending in s or x (Hans', Max') and stays otherwise (Evas). "+++++" becomes form of address,
  // leading title, surname and trailing title, with absent parts leaving no extra blank. Code K,
  // whose text is "keine", and the unknown code Q both give no form of address. When both
  // placeholders occur, only "+++++" is replaced.
  struct Case { const char* code; const char* vor; const char* nach; const char* name; const char* vorname;
                const char* in; const char* out; };
  for (Case c : {Case{"H", "", "", "Huber", "Max", "*****.", "Max."},
                 Case{"H", "", "", "Huber", "Hans", "*****s Heft", "Hans' Heft"},
                 Case{"H", "", "", "Huber", "Max", "*****s Heft", "Max' Heft"},
                 Case{"H", "", "", "Huber", "Eva", "*****s Heft", "Evas Heft"},
                 Case{"H", "Dr.", "", "Huber", "Max", "+++++ kam.", "Herr Dr. Huber kam."},
                 Case{"K", "Dr.", "", "Huber", "Max", "+++++ kam.", "Dr. Huber kam."},
                 Case{"H", "", "", "Huber", "Max", "+++++", "Herr Huber"},
                 Case{"Q", "", "", "Huber", "Max", "+++++", "Huber"},  // no form of address found
                 Case{"H", "", "MBA", "Huber", "Max", "+++++", "Herr Huber MBA"},
                 Case{"H", "", "", "Huber", "Max", "***** und +++++", "***** und Herr Huber"},
                 Case{"H", "", "", "Huber", "Max", "kein Platzhalter  ", "kein Platzhalter  "}}) {
    s.g.DZSNSatz.setText(dzsn::kAnrede, c.code);
    s.g.DZSNSatz.setText(dzsn::kTitelVor, c.vor);
    s.g.DZSNSatz.setText(dzsn::kTitelNach, c.nach);
    s.g.DZSNSatz.setText(dzsn::kName, c.name);
    s.g.DZSNSatz.setText(dzsn::kVorname, c.vorname);
    // The replacement works in place, so each case needs its own copy of the input.
    Bytes t = c.in;
    ErsetzePlatzhalter(s.g, t);
    EXPECT_EQ(t, c.out) << c.in;
  }
  // Only the first slash is replaced, and the result is both returned and left in the argument.
  Bytes k = "5/1/2";
  EXPECT_EQ(ErsetzeSchraegstrich(k), "5-1/2");
  EXPECT_EQ(k, "5-1/2");
}

TEST(Dump, EscapesTextAndPrintsMissingFiles) {
  EXPECT_EQ(dumpText("ab  "), "\"ab\"");
  // The length of 8 is given because the text holds a NUL, at which a plain C string would end.
  // Byte 0xE4 is printed as ä, while 0x81 has no printable character and is escaped.
  EXPECT_EQ(dumpText(Bytes("a\r\n\0\"\\\xE4\x81", 8)), "\"a\\r\\n\\x00\\\"\\\\ä\\x81\"");
  EXPECT_EQ(dumpText("    "), "\"\"");
  rdtest::TempDir d("reportdata");
  std::ostringstream out;
  dumpDataSet(d.path(), out);
  EXPECT_NE(out.str().find("== ALDATZ.DAT: missing =="), std::string::npos);
  // The code table belongs to the program folder, so a dump of the data folder does not even list
  // it as missing.
  EXPECT_EQ(out.str().find("SCHL"), std::string::npos);
}

TEST(Dump, ADamagedSetIsPrintedWithItsProblems) {
  rdtest::Set s;
  baueSet(s.g);
  // The second entry names record 9, but the set holds only two remarks.
  rdtest::writeFile(s.g.DatenPfad / "Bemerk.PNT", rdtest::pnt({2, 9}));
  // 500 bytes make one whole record of 464 and a rest of 36, which is the partial record 2. The
  // 0xFF bytes also give a student count above the 172 a class list can hold.
  rdtest::writeFile(s.g.DatenPfad / "KLALISTN.PNT", Bytes(500, '\xFF'));
  std::ostringstream out;
  dumpDataSet(s.g.DatenPfad, out);
  EXPECT_NE(out.str().find("position 2: record 9 is not in the file"), std::string::npos);
  EXPECT_NE(out.str().find("record 2 (partial, 36 bytes)"), std::string::npos);
  EXPECT_NE(out.str().find("(more than 172)"), std::string::npos);
}

namespace {

// The message of LadeDaten over the set in `quelle`'s data folder, read as the
// import program reads a returned set; "(kein Fehler)" when it loads.
std::string ladefehler(const rdtest::Set& quelle) {
  // Loading from a copy leaves the source set untouched. The caller must have closed its files
  // first, or the copy could lack the latest records.
  rdtest::Set t;
  for (const auto& e : std::filesystem::directory_iterator(quelle.g.DatenPfad))
    std::filesystem::copy_file(e.path(), t.g.DatenPfad / e.path().filename());
  int16_t flag = -1;
  try {
    LadeDaten(t.g, flag);
  } catch (const DataSetError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

// Heading and closing line carry the line breaks around the findings, so the last finding has none
// of its own.
constexpr const char* kKopf = "Die Klassenlisten (KLALISTN.PNT) passen nicht zu den Schülern (DZSN.PNT):\r\n";
constexpr const char* kFuss = "\r\nDer Datenbestand ist beschädigt!";

}  // namespace

TEST(LadeDaten, ClassListsThatBreakWithTheStudentsAreDamage) {
  struct Case {
    const char* was;
    std::function<void(const std::filesystem::path&)> beschaedige;
    std::string fehler;
  };
  // The sound set guards against false alarms. Copying one two-byte entry over the next gives two
  // findings: Huber stands in both places, and Meier, whose entry was overwritten, stands in none.
  // A student in two classes is reported once, against the later list. The empty files already
  // fail at the school record, so their message has no class list heading.
  const std::vector<Case> faelle = {
      {"a sound set", [](const std::filesystem::path&) {}, "(kein Fehler)"},
      {"bytes 120-121 of KLALISTN.PNT copied over 122-123", rdtest::schuelerDoppeltInDerKlasse,
       std::string(kKopf) +
           "Klasse 5A: Huber Anna (Nr. 1234) steht zweimal in der Klassenliste (an 1. und 2. Stelle).\r\n"
           "Klasse 5A: Meier Max (Nr. 1301) steht in keiner Klassenliste." +
           kFuss},
      {"a student in two classes", rdtest::schuelerInZweiKlassen,
       std::string(kKopf) + "Klasse 6B: Huber Anna (Nr. 1234) steht auch in der Liste der Klasse 5A." + kFuss},
      {"a live student in no class list", rdtest::schuelerInKeinerKlasse,
       std::string(kKopf) + "Klasse 6B: Schulz Paul (Nr. 1400) steht in keiner Klassenliste." + kFuss},
      {"the set of 19 empty files", rdtest::alleDateienLeer,
       "ALDATZ.DAT enthält keine Schuldaten. Der Datenbestand ist beschädigt!"},
  };
  for (const Case& c : faelle) {
    rdtest::Set s;
    rdtest::baueKlassenSet(s.g);
    c.beschaedige(s.g.DatenPfad);
    EXPECT_EQ(ladefehler(s), c.fehler) << c.was;
  }
}

TEST(LadeDaten, ManyStudentsOutsideTheListsAreCounted) {
  rdtest::Set s;
  rdtest::baueKlassenSet(s.g);
  // The ten new students join Schulz Paul in 6B, which makes eleven, one more than the message
  // names.
  for (int i = 0; i < 10; ++i) {
    rdtest::neuerSchueler(s.g, 1500 + i, "Neu", std::to_string(i).c_str(), "6B");
    ASSERT_TRUE(OrdneSchuelerEin(s.g));
  }
  SchreibePntDZSN(s.g);
  s.g.dateien.closeAll();
  rdtest::schuelerInKeinerKlasse(s.g.DatenPfad);  // 6B's eleven students
  const std::string fehler = ladefehler(s);
  // Searching backwards from position 0 tests only the beginning of the text. The 12 line ends
  // counted below are one after the heading, one after each of the ten names and one after the
  // line with the remainder.
  EXPECT_EQ(fehler.rfind(kKopf, 0), 0u) << fehler;
  // Ten are named, in key order of DZSN.PNT; the eleventh is counted.
  EXPECT_EQ(std::count(fehler.begin(), fehler.end(), '\n'), 12) << fehler;
  EXPECT_NE(fehler.find("\r\nKlasse 6B: Neu 0 (Nr. 1500) steht in keiner Klassenliste.\r\n"), std::string::npos)
      << fehler;
  // Schulz sorts after every "Neu", so he is the eleventh and appears only in the count.
  EXPECT_EQ(fehler.find("Schulz"), std::string::npos) << fehler;
  EXPECT_NE(fehler.find("\r\n... und 1 weitere." + std::string(kFuss)), std::string::npos) << fehler;
}

TEST(LadeDaten, AStudentBeyondAFullClassIsNoDamage) {
  rdtest::Set s;
  rdtest::baueKlassenSet(s.g);
  // Class 5A already has Huber and Meier, so 170 more fill its list to exactly 172.
  for (int i = 0; i < 170; ++i) {
    rdtest::neuerSchueler(s.g, 2000 + i, "Voll", std::to_string(i).c_str(), "5A");
    ASSERT_TRUE(OrdneSchuelerEin(s.g));
  }
  // The answer has to be in place before the call that raises the message. OrdneSchuelerEin still
  // returns true for this 173rd student, who is then in DZSN.PNT but in no class list. In 6B,
  // which has room, the same state counts as damage.
  s.dialogs.expect(velun::msgbox::answer::ok);  // "... wird nicht in die Klassenliste eingeordnet!"
  rdtest::neuerSchueler(s.g, 3000, "Zuviel", "Zoe", "5A");
  ASSERT_TRUE(OrdneSchuelerEin(s.g));
  SchreibePntDZSN(s.g);
  s.g.dateien.closeAll();
  EXPECT_EQ(ladefehler(s), "(kein Fehler)");
}
