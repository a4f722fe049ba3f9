/*
 * Checks how a student record of a data set becomes one line of DZS1.TXT, from the small text
 * helpers up to the whole file. The first tests pass plain values to the helpers. The later ones
 * build a data set in a scratch folder, load it again through a second MvGlobal, and then either
 * read the fields of one student or write the file for a list of classes. The building step has to
 * come first, because it creates the MvGlobal that the other steps use. Rich-text remark files may
 * be added afterwards, since they are looked up when a student's fields are made.
 */
#include "import/lib/dzs1.h"

#include <gtest/gtest.h>

#include <memory>

#include "datensatz.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"
#include "reportdata/loadset.h"

namespace velun::ostrel {
namespace {

using namespace ostreltest;

// CR LF, a lone CR and a lone LF each count as one break and give one '#', so "A\n\r\nB" holds two
// breaks (LF, then CR LF) and gives "A##B". Blanks after an asterisk go, however many there are,
// while the blank in front of it stays.
TEST(TextEinzeilig, LineBreaksAndAsterisks) {
  struct Case {
    Bytes in, out;
  };
  for (const Case& c : {Case{"A\r\nB", "A#B"}, Case{"A\rB\nC", "A#B#C"}, Case{"A\n\r\nB", "A##B"},
                        Case{"* gut", "*gut"}, Case{"sehr *   gut", "sehr *gut"}, Case{"a*b * c", "a*b *c"},
                        Case{"", ""}, Case{"ohne", "ohne"}, Case{"Ende *", "Ende *"}}) {
    // The function changes its argument and returns the result as well, so it works on a copy and
    // both outcomes are compared.
    Bytes t = c.in;
    EXPECT_EQ(TextEinzeilig(t), c.out) << c.in;
    EXPECT_EQ(t, c.out);
  }
}

// With 'Z', VS and SVS append the year less one, but at least 1: year 4 gives VS_Z3, while years 1
// and 2 both give VS_Z1. A year of zero or below gives no digit. The other letters end in an
// underscore for GY, VS and SVS, but not for RS. An unknown school type keeps its own letters, and
// a blank kind is left out, as in "XY_".
TEST(Schulcode, Table) {
  struct Case {
    const char* schulart;
    char x;
    int stufe;
    const char* code;
  };
  const Case cases[] = {
      {"GY", 'J', 5, "GY_J_"}, {"VS", 'Z', 4, "VS_Z3"},  {"SVS", 'U', 7, "SV_U_"}, {"RS", 'J', 9, "RS_J"},
      {"VS", 'Z', 1, "VS_Z1"}, {"VS", 'Z', 2, "VS_Z1"},  {"VS", 'U', 3, "VS_U_"},  {"VS", 'E', 5, "VS_E_"},
      {"VS", 'A', 9, "VS_A_"}, {"SVS", 'Z', 6, "SV_Z5"}, {"VS", 'Z', 0, "VS_Z"},   {"VS", 'Z', -3, "VS_Z"},
      {"BS", 'Z', 9, "BS_Z"},  {"XY", ' ', 1, "XY_"},
  };
  for (const Case& c : cases) EXPECT_EQ(Schulcode(c.schulart, c.x, c.stufe), c.code) << c.schulart << c.x << c.stufe;
}

// The parts are joined by underscores in the order kind, class, position in the class, surname and
// 1 or 0 for the flag. A slash or NUL inside a part becomes '-', so "../x" turns into "..-x" and
// cannot name another folder. Dots and the byte \xFC pass unchanged.
TEST(RtfDateiName, PartsAreMadeSafeEachOnItsOwn) {
  EXPECT_EQ(RtfDateiName('Z', "5A", 3, "Huber", true), "Z_5A_3_Huber_1.RTF");
  EXPECT_EQ(RtfDateiName('J', "5/1", 12, "Huber", false), "J_5-1_12_Huber_0.RTF");
  EXPECT_EQ(RtfDateiName('Z', "5/1", 1, "Meier/Huber", true), "Z_5-1_1_Meier-Huber_1.RTF");
  EXPECT_EQ(RtfDateiName('/', "a/b/c", 1, "../x", true), "-_a-b-c_1_..-x_1.RTF");
  // The length 3 is given because a string made from the bare literal would end at the NUL and
  // lose the "A".
  EXPECT_EQ(RtfDateiName('Z', std::string("5\0A", 3), 1, "M\xFCller", true), "Z_5-A_1_M\xFCller_1.RTF");
}

// Tabs and line breaks separate fields and lines in the file, so inside a field each such
// character becomes a blank; CR LF therefore leaves two blanks. Fields that were not set still
// appear as "", which makes 96 fields, 95 tabs and 192 quotes on a line.
TEST(DZS1Text, QuotedFieldsWithTabs) {
  DZS1Zeile z;
  z[0] = " 1234";
  z[1] = "a\tb\r\nc\nd\re";
  z[95] = "Ende";
  Bytes t = DZS1Text(z);
  EXPECT_EQ(t.substr(0, 24), "\" 1234\"\t\"a b  c d e\"\t\"\"\t");
  EXPECT_EQ(t.substr(t.size() - 6), "\"Ende\"");
  EXPECT_EQ(std::count(t.begin(), t.end(), '\t'), 95);
  EXPECT_EQ(std::count(t.begin(), t.end(), '"'), 192);
}

// A data set built in a scratch folder, then loaded as the program loads it.
struct Fall {
  // The member order matters: both paths are derived from `dir`, and `g` comes last so that it is
  // destroyed before the dialogs it reports to and before the scratch folder.
  test::TempDir dir{"velun-ostrel-"};
  reportdata::ScriptedDialogs dialoge;
  fs::path daten = dir.path() / "daten";
  fs::path prog = dir.path() / "prog";
  std::unique_ptr<MvGlobal> g;

  Fall() {
    fs::create_directory(daten);
    fs::create_directory(prog);
  }
  // Builds and loads with two separate MvGlobal objects. Messages raised while building go to
  // `still`, so `dialoge` records only what happens from loading onwards. A second call would
  // replace `g`.
  void bauen(const char* schulart, const std::function<void(SetBauer&)>& inhalt) {
    reportdata::NonInteractiveDialogs still;
    MvGlobal b(still, daten, prog);
    SetBauer bauer(b, schulart);
    inhalt(bauer);
    // The builder has to finish the set before the second MvGlobal reads the same folder.
    bauer.fertig();
    g = std::make_unique<MvGlobal>(dialoge, daten, prog);
    int16_t flag = -1;
    reportdata::LadeDaten(*g, flag);
  }
  // The fields of the student at `position` of class `klasse`.
  DZS1Zeile felder(int klasse, int position) {
    Bytes anzahl, wert;
    // The first byte of the KlasseNr entry is the class number. The cast to unsigned char keeps a
    // number above 127 from turning negative. The call fills SchuelerListe, which the next
    // statement indexes, so the two cannot change places.
    reportdata::LeseKlassenListe(*g, static_cast<unsigned char>(g->KlasseNr.at(static_cast<size_t>(klasse))[0]),
                                 anzahl, wert, g->SchuelerListe);
    // A list entry holds a record number in two characters, not the student number. Zeilenfelder
    // then works on the record this call has brought into `g`.
    reportdata::LeseSchueler(*g, reportdata::ZweiZeichenZuZahl(g->SchuelerListe.at(static_cast<size_t>(position))));
    return Zeilenfelder(*g, g->KlasseName.at(static_cast<size_t>(klasse)), position);
  }
  // Both progress callbacks append to one list, marked "K " for a class and "S " for a student, so
  // a test can check the order in which they arrive.
  std::vector<Bytes> schreiben(const std::vector<int>& klassen) {
    std::vector<Bytes> gezeigt;
    SchreibeDZS1(*g, klassen, {[&](const Bytes& k) { gezeigt.push_back("K " + k); },
                               [&](const Bytes& s) { gezeigt.push_back("S " + s); }});
    return gezeigt;
  }
  std::string dzs1() const { return leseDatei(prog / "DZS1.TXT"); }
};

// The tests count fields from 1 and DZS1Zeile counts from 0: field 93 is z[92].
Bytes feld(const DZS1Zeile& z, int n) { return z.at(static_cast<size_t>(n - 1)); }

// Sets single places of the record to values with an edge and follows them into their fields:
// negative numbers, blanks around text, an empty date and the largest 16-bit number. Fields 7 and
// 8 come out crossed, with 'b' from fpos(56) in field 7 and 'a' from fpos(55) in field 8.
TEST(Zeilenfelder, NumbersDatesAndFlagFields) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1234, "Huber", "Anna", "5A", [](Satz& s) {
      s.setI32(216, -77);
      s.setI16(440, -5);
      s.setI16(442, 12);
      // Eight digits come back with dots, as 01.02.2026. The eight blanks in the next statement
      // must give an empty field, not a date made of dots alone.
      s.setText({484, 8}, "01022026");
      s.setText({496, 8}, "        ");
      // These three characters form " x ", which arrives trimmed as "x" in field 4.
      s.set(fpos(2), ' ');
      s.set(fpos(3), 'x');
      s.set(fpos(4), ' ');
      s.set(fpos(55), 'a');
      s.set(fpos(56), 'b');
      // Three groups of four characters, each a number of three places and a letter: " 1 k", "
      // 22m" and "333n". The numbers go trimmed to fields 50 to 52 and the letters to fields 53 to
      // 55.
      s.setRaw(fpos(35), " 1 k 22m333n");
      s.setRaw(fpos(216), "q r");
      // One character for each of the fields 43 to 49. Whatever is not a digit counts as "0", so
      // the blanks and the 'x' do too.
      s.setRaw(518, "1 9x0 7");
      s.setText({525, 106}, "  ABCDEFGHIJKLMNOP");
      s.setText({204, 3}, " w ");
      s.setI16(651, 32767);
    });
  });
  DZS1Zeile z = f.felder(1, 1);
  EXPECT_EQ(feld(z, 1), " 1234");
  EXPECT_EQ(feld(z, 2), "-77");
  EXPECT_EQ(feld(z, 3), "Z");
  EXPECT_EQ(feld(z, 4), "x");
  EXPECT_EQ(feld(z, 7), "b");
  EXPECT_EQ(feld(z, 8), "a");
  EXPECT_EQ(feld(z, 10), "q r");
  EXPECT_EQ(feld(z, 11), "-5");
  EXPECT_EQ(feld(z, 12), "12");
  EXPECT_EQ(feld(z, 31), "01.02.2026");
  EXPECT_EQ(feld(z, 33), "");
  EXPECT_EQ(feld(z, 40), "ABCDEFGH");  // the first 10 characters, trimmed
  EXPECT_EQ(feld(z, 41), "0");
  EXPECT_EQ(feld(z, 42), "32767");
  const char* ziffern[] = {"1", "0", "9", "0", "0", "0", "7"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(feld(z, 43 + i), ziffern[i]) << i;
  EXPECT_EQ(feld(z, 50), "1");
  EXPECT_EQ(feld(z, 51), "22");
  EXPECT_EQ(feld(z, 52), "333");
  EXPECT_EQ(feld(z, 53), "k");
  EXPECT_EQ(feld(z, 54), "m");
  EXPECT_EQ(feld(z, 55), "n");
  EXPECT_EQ(feld(z, 56), "");
  EXPECT_EQ(feld(z, 63), ".");
  EXPECT_EQ(feld(z, 93), "w");
  Bytes zeile = DZS1Text(z);
  EXPECT_EQ(zeile.substr(0, 8), "\" 1234\"\t");
  // The last field is empty and still quoted, and DZS1Text itself adds no line end.
  EXPECT_EQ(zeile.substr(zeile.size() - 3), "\t\"\"");
}

// Here the values set at 504 and 518 do not reach their fields: field 34 stays empty and fields 43
// to 49 all read "0". Field 40 holds the school code instead of a text, and VS with kind 'Z' and
// year 4 gives VS_Z3, as in the Schulcode table.
TEST(Zeilenfelder, WithoutThirdRemarkTheSchoolCode) {
  Fall f;
  f.bauen("VS", [](SetBauer& b) {
    b.klassen({{"4B", 'B'}});
    b.schueler(1, "Kurz", "Kai", "4B", [](Satz& s) {
      s.set(505, '\x07');
      s.setI16(169, 4);
      s.setText({504, 1}, "X");
      s.setRaw(518, "1234567");
    });
  });
  DZS1Zeile z = f.felder(1, 1);
  EXPECT_EQ(feld(z, 34), "");
  EXPECT_EQ(feld(z, 35), "");
  EXPECT_EQ(feld(z, 40), "VS_Z3");
  for (int i = 43; i <= 49; ++i) EXPECT_EQ(feld(z, i), "0");
}

// The three kinds of remark go to fields 5, 9 and 35. The first has 91 characters and must return
// with its single blank. The second shows that the rules of TextEinzeilig apply here: the break
// becomes '#' and the blank after the asterisk goes.
TEST(Bemerkungen, PersonalRemarksOfAllThreeKinds) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(7, "Huber", "Anna", "5A", [&](Satz& s) {
      b.persoenlich(s, std::string(60, 'a') + " " + std::string(30, 'b'), Bemerkung::erste);
      b.persoenlich(s, "Zeile eins\r\nZeile * zwei", Bemerkung::zweite);
      b.persoenlich(s, "Dritte", Bemerkung::dritte);
      s.setText({504, 1}, "D");
    });
  });
  DZS1Zeile z = f.felder(1, 1);
  EXPECT_EQ(feld(z, 5), std::string(60, 'a') + " " + std::string(30, 'b'));
  EXPECT_EQ(feld(z, 9), "Zeile eins#Zeile *zwei");
  EXPECT_EQ(feld(z, 34), "D");
  EXPECT_EQ(feld(z, 35), "Dritte");
  EXPECT_EQ(feld(z, 41), "1");
  // No message may appear, because the lines of each remark belong to this student.
  EXPECT_TRUE(f.dialoge.shown().empty());
}

// Meier keeps the line that is his own and loses only the foreign one, and the user is told once.
// The record is altered after persoenlich has entered the proper reference, since the builder
// would otherwise write over it.
TEST(Bemerkungen, ALineOfAnotherStudentIsLeftOutWithAMessage) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(7, "Huber", "Anna", "5A", [&](Satz& s) { b.persoenlich(s, "Eins", Bemerkung::erste); });
    b.schueler(8, "Meier", "Max", "5A", [&](Satz& s) {
      b.persoenlich(s, "Zwei", Bemerkung::erste);
      // The second line reference points at the line of the other student.
      s.set(fpos(58), '\x02');
      s.setRaw(fpos(62), reportdata::ZahlZuZweiZeichen(2));
    });
  });
  // Huber is the first of the class list, Meier the second.
  DZS1Zeile z = f.felder(1, 2);
  EXPECT_EQ(feld(z, 5), "Zwei");
  ASSERT_EQ(f.dialoge.shown().size(), 1u);
  EXPECT_EQ(f.dialoge.shown()[0].title, "Bemerkungen");
  // The text compared has 41 characters but 42 bytes, because the ö takes two bytes in UTF-8.
  EXPECT_EQ(f.dialoge.shown()[0].text.substr(0, 42), "Datei der Persönlichen Bemerkungen defekt");
}

// The four texts of a remark are the forms for "er" and "sie" at the start of a sentence, then the
// same two for continuing one. Entry 1 puts the first name in place of the asterisks. Entry 2
// follows a full stop and takes the third form, "er lernt gern". Entry 0 adds nothing, so entry 3
// starts afresh. '<' picks the first form, "Sehr gut", and '>' the third, "vor".
TEST(Bemerkungen, BuiltRemarkWithPreviousCharactersAndPlaceholders) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    // Key order: A1, A2, ... (the second key part is empty).
    b.bemerkText("A1", "", "***** ist fleißig.", "***** ist fleißig.", "er ist fleißig.", "sie ist fleißig.");
    b.bemerkText("A2", "", "Er lernt gern", "Sie lernt gern", "er lernt gern", "sie lernt gern");
    b.bemerkText("A3", "", "+++++s Heft", "+++++s Heft", "", "");
    b.bemerkText("A4", "", "Sehr gut", "", "sehr gut", "");
    b.bemerkText("A5", "", "Vor", "Vor", "vor", "vor");
    b.anrede("H", "Herr");
    b.schueler(1, "Fuchs", "Max", "5A", [&](Satz& s) {
      s.setText(rd::dzsn::kAnrede, "H");
      s.setText(rd::dzsn::kTitelVor, "Dr.");
      // Entries 1, 2 (after a full stop: variant 3), 0, 3 (predecessor 0: empty previous).
      SetBauer::gebaut(s, {{1, '0'}, {2, '0'}, {0, '0'}, {3, '0'}, {4, '<'}, {5, '>'}});
    });
  });
  DZS1Zeile z = f.felder(1, 1);
  // The plus signs become form of address, title and surname. Fuchs already ends in s, so the "s"
  // after the plus signs turns into an apostrophe.
  EXPECT_EQ(feld(z, 5), "Max ist fleißig. er lernt gern Herr Dr. Fuchs' Heft Sehr gut vor");
}

// One text is 50 + 1 + 50 = 101 characters long, so a line of 74 holds only one of the two runs,
// and 36 texts need 72 lines. Counting the letters shows that none were lost, wherever the lines
// were broken.
TEST(Bemerkungen, BuiltRemarkIsBrokenIntoLinesAndJoined) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    std::string lang = std::string(50, 'x') + " " + std::string(50, 'y');
    b.bemerkText("A1", "", lang.c_str(), lang.c_str(), "", "");
    std::vector<std::pair<int, char>> viele(36, {1, '0'});
    b.schueler(1, "Fuchs", "Max", "5A", [&](Satz& s) { SetBauer::gebaut(s, viele); });
  });
  Bytes w = feld(f.felder(1, 1), 5);
  // 36 texts of 101 characters: far more than 50 lines of 74 would hold; all stay.
  EXPECT_EQ(std::count(w.begin(), w.end(), 'x'), 36 * 50);
  EXPECT_EQ(std::count(w.begin(), w.end(), 'y'), 36 * 50);
  EXPECT_NE(w.back(), ' ');
}

// 'J' at fpos(57) takes the first remark from the file ending in _1, and 'J' at fpos(219) takes
// the second from the one ending in _0. The class 5/1 appears as 5-1 in the file name. The
// paragraph mark at the end of the document leaves no '#'.
TEST(Bemerkungen, RichTextFilesForPersonalRemarks) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5/1", 'A'}});
    b.schueler(1, "Huber", "Anna", "5/1", [](Satz& s) {
      s.set(fpos(57), 'J');
      s.set(fpos(219), 'J');
    });
    b.schueler(2, "Lang", "Lea", "5/1", [](Satz& s) { s.set(fpos(57), 'J'); });
  });
  schreibeDatei(f.daten / "Z_5-1_1_Huber_1.RTF", "{\\rtf1 A\\par B\\par }");
  // Found without regard to case.
  schreibeDatei(f.daten / "z_5-1_1_huber_0.rtf", "{\\rtf1 Zweite \\par}");
  DZS1Zeile z = f.felder(1, 1);
  EXPECT_EQ(feld(z, 5), "A#B");
  EXPECT_EQ(feld(z, 9), "Zweite");
  // No file: the remark is empty.
  EXPECT_EQ(feld(f.felder(1, 2), 5), "");
}

// A NUL written into a remark file (\u0, \'00) is no text: DZS1.TXT never holds a
// NUL byte, which would end the line for the program that reads it.
TEST(Bemerkungen, ANulInARichTextFileGivesNoNulByte) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1, "Huber", "Anna", "5A", [](Satz& s) {
      s.set(fpos(57), 'J');
      s.set(fpos(219), 'J');
    });
  });
  schreibeDatei(f.daten / "Z_5A_1_Huber_1.RTF", "{\\rtf1\\uc1 Null\\u0 ?Byte\\par Ende}");
  schreibeDatei(f.daten / "Z_5A_1_Huber_0.RTF", "{\\rtf1 Zwei\\'00te}");
  DZS1Zeile z = f.felder(1, 1);
  EXPECT_EQ(feld(z, 5), "NullByte#Ende");
  EXPECT_EQ(feld(z, 9), "Zweite");
  f.schreiben({1});
  const std::string dzs1 = f.dzs1();
  EXPECT_NE(dzs1.find("\"NullByte#Ende\""), std::string::npos);
  EXPECT_EQ(dzs1.find('\0'), std::string::npos);
}

// For these two school types field 5 stays empty and field 9 takes both remarks. The '#' stands
// only between two remarks that exist: Beta and Gamma have one each and get no separator. GY at
// the end shows the usual split.
TEST(Bemerkungen, SchoolTypesBSAndRSPutTheFirstRemarkInFrontOfTheSecond) {
  for (const char* art : {"BS", "RS"}) {
    Fall f;
    f.bauen(art, [](SetBauer& b) {
      b.klassen({{"5A", 'A'}});
      b.schueler(1, "Alpha", "A", "5A", [&](Satz& s) {
        b.persoenlich(s, "A", Bemerkung::erste);
        b.persoenlich(s, "B", Bemerkung::zweite);
      });
      b.schueler(2, "Beta", "B", "5A", [&](Satz& s) { b.persoenlich(s, "A", Bemerkung::erste); });
      b.schueler(3, "Gamma", "C", "5A", [&](Satz& s) { b.persoenlich(s, "B", Bemerkung::zweite); });
    });
    DZS1Zeile a = f.felder(1, 1), b = f.felder(1, 2), c = f.felder(1, 3);
    EXPECT_EQ(feld(a, 5), "") << art;
    EXPECT_EQ(feld(a, 9), "A#B") << art;
    EXPECT_EQ(feld(b, 9), "A") << art;
    EXPECT_EQ(feld(c, 9), "B") << art;
  }
  Fall gy;
  gy.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1, "Alpha", "A", "5A", [&](Satz& s) {
      b.persoenlich(s, "A", Bemerkung::erste);
      b.persoenlich(s, "B", Bemerkung::zweite);
    });
  });
  EXPECT_EQ(feld(gy.felder(1, 1), 5), "A");
  EXPECT_EQ(feld(gy.felder(1, 1), 9), "B");
}

// The student of 5A is built last and still comes first in the file, as the order of the classes
// decides. 5B has no students: it is announced but adds no line, which leaves 1 + 172 = 173 lines.
// The names S1001 to S1172 have equal length, so they sort in the order of their numbers.
TEST(SchreibeDZS1, ClassesInListOrderAndAFullClassOf172) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}, {"5B", 'B'}, {"6C", 'C'}});
    for (int i = 1; i <= 172; ++i) b.schueler(i, ("S" + std::to_string(1000 + i)).c_str(), "V", "6C");
    b.schueler(500, "Erster", "E", "5A");
  });
  std::vector<Bytes> gezeigt = f.schreiben({1, 2, 3});
  std::string text = f.dzs1();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 173);
  EXPECT_EQ(text.substr(0, 6), "\" 500\"");
  EXPECT_EQ(gezeigt.at(0), "K 5A      ");
  EXPECT_EQ(gezeigt.at(1), "S Erster E");
  EXPECT_EQ(gezeigt.at(2), "K 5B      ");
  EXPECT_EQ(gezeigt.at(3), "K 6C      ");
  EXPECT_EQ(gezeigt.back(), "S S1172 V");
  EXPECT_EQ(text.substr(text.size() - 3), "\"\r\n");
}

// The damage sits at the second student, so the failure comes after Alpha has been dealt with, and
// a half-written DZS1.TXT must not remain.
TEST(SchreibeDZS1, ADamagedSetLeavesNoFileBehind) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1, "Alpha", "A", "5A");
    b.schueler(2, "Beta", "B", "5A", [](Satz& s) { s.set(fpos(57), 'J'); });
  });
  schreibeDatei(f.daten / "Z_5A_2_Beta_1.RTF", "kein Rich Text");
  try {
    f.schreiben({1});
    ADD_FAILURE() << "no error";
  } catch (const reportdata::DataSetError& e) {
    EXPECT_STREQ(e.what(), "Die Bemerkungsdatei Z_5A_2_Beta_1.RTF ist beschädigt (keine RTF-Datei)!");
  }
  EXPECT_FALSE(fs::exists(f.prog / "DZS1.TXT"));
  // The library can still write after the failure.
  fs::remove(f.daten / "Z_5A_2_Beta_1.RTF");
  // With the damaged file gone the remark is merely empty, and the same MvGlobal must be able to
  // create DZS1.TXT again.
  f.schreiben({1});
  EXPECT_TRUE(fs::exists(f.prog / "DZS1.TXT"));
}

TEST(SchreibeDZS1, AStudentNumberOutsideTheFileIsDamage) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1, "Alpha", "A", "5A");
  });
  // The class list names record 9 of DZSN.DAT, which does not exist.
  {
    auto fnr = f.g->FnrKlaListe;
    Bytes r;
    f.g->dateien.get(fnr, 1, r);
    // Offset 116 + 4 = 120 holds the first student of the list. Two bytes replace two, so the
    // record keeps its length. The change comes after bauen has loaded the set, which leaves it to
    // the writer to notice.
    r.replace(116 + 4, 2, reportdata::ZahlZuZweiZeichen(9));
    f.g->dateien.put(fnr, 1, r);
  }
  EXPECT_THROW(f.schreiben({1}), reportdata::DataSetError);
  EXPECT_FALSE(fs::exists(f.prog / "DZS1.TXT"));
}

TEST(SchreibeDZS1, ARichTextFileTooLargeIsRefused) {
  Fall f;
  f.bauen("GY", [](SetBauer& b) {
    b.klassen({{"5A", 'A'}});
    b.schueler(1, "Alpha", "A", "5A", [](Satz& s) { s.set(fpos(57), 'J'); });
  });
  {
    std::ofstream big(f.daten / "Z_5A_1_Alpha_1.RTF", std::ios::binary);
    big << "{\\rtf1 ";
    // Writing one byte at offset kMaxRtfBytes makes the file one byte longer than the limit
    // without filling it by hand. The proper beginning ensures that the size is the reason for the
    // refusal. The enclosing block closes the stream before the file is read.
    big.seekp(static_cast<std::streamoff>(kMaxRtfBytes));
    big << "}";
  }
  EXPECT_THROW(f.schreiben({1}), reportdata::DataSetError);
  EXPECT_FALSE(fs::exists(f.prog / "DZS1.TXT"));
}

}  // namespace
}  // namespace velun::ostrel
