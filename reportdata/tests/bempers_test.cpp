#include <gtest/gtest.h>

#include "helpers.h"
#include "reportdata/bempers.h"
#include "reportdata/codecs.h"

using namespace velun::reportdata;

namespace {

struct Wrap { Bytes line; Bytes rest; };

Wrap wrap(const Bytes& in, int w = 74) {
  Bytes t = in, r;
  ZeilenUmbruch(t, r, w);
  return {t, r};
}

Bytes words(int n) {  // "aaaa bbbb ..." words of 4 letters
  Bytes s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + Bytes(4, static_cast<char>('a' + i % 26));
  return s;
}

void neueBempers(MvGlobal& g, const Bytes& kopf = BempersKopf()) {
  rdtest::writeFile(g.DatenPfad / "BEMPERS.DAT", kopf);
}

Bytes refs(int n) { return Bytes(static_cast<size_t>(3 * n), '\0'); }

}  // namespace

TEST(ZeilenUmbruch, BreaksAtSpacesLineBreaksAndTheEdge) {
  // 100 characters of 4-letter words: broken at the last space at or before 75.
  Bytes hundred = words(20);  // 99 characters
  Wrap a = wrap(hundred + "x");
  EXPECT_EQ(a.line, padCut(hundred.substr(0, 74), 74));
  EXPECT_EQ(a.line.size(), 74u);
  EXPECT_EQ(a.rest, hundred.substr(75) + "x");

  Bytes mit = Bytes(29, 'a') + "\r\nzweite";
  Wrap b = wrap(mit);  // CR at position 30: the line keeps CR LF
  EXPECT_EQ(b.line, padCut(Bytes(29, 'a') + "\r\n", 74));
  EXPECT_EQ(b.rest, "zweite");

  Wrap c = wrap(Bytes(73, 'a') + "\r\nx");  // CR exactly at position 74: keeps CR only
  EXPECT_EQ(c.line, Bytes(73, 'a') + "\r");
  EXPECT_EQ(c.rest, "x");

  Wrap d = wrap(Bytes(80, 'w'));  // a long word is cut
  EXPECT_EQ(d.line, Bytes(74, 'w'));
  EXPECT_EQ(d.rest, Bytes(6, 'w'));

  Wrap e = wrap("");
  EXPECT_EQ(e.line, Bytes(74, ' '));
  EXPECT_EQ(e.rest, "");

  Wrap f = wrap(Bytes(74, 'a') + " b");  // a word that ends exactly at the edge
  EXPECT_EQ(f.line, Bytes(74, 'a'));
  EXPECT_EQ(f.rest, "b");

  EXPECT_EQ(Zeilen(hundred, 74).size(), 2u);
  EXPECT_EQ(Zeilen("a\r\nb\r\nc", 74).size(), 3u);
  EXPECT_EQ(Zeilen(words(100), 10).size(), 50u);  // two 4-letter words fit in 10
}

TEST(SchreibeBempers, NewFileTakesRecordsAfterTheHighest) {
  rdtest::Set s;
  neueBempers(s.g);
  s.g.DZSNSatz.setI32(1, 4711);
  Bytes liste = refs(36);
  BempersErgebnis e = SchreibeBempers(s.g, words(20), liste, true);
  EXPECT_EQ(e.zeilen, 2);
  EXPECT_FALSE(e.gekuerzt);
  EXPECT_EQ(liste.substr(0, 6), ZahlZuZweiZeichen(2) + "0" + ZahlZuZweiZeichen(3) + "0");
  EXPECT_EQ(liste.substr(6), Bytes(102, '\0'));
  Bytes file = rdtest::readFile(s.g.DatenPfad / "BEMPERS.DAT");
  ASSERT_EQ(file.size(), 240u);
  EXPECT_EQ(file.substr(6, 4), ZahlZuZweiZeichen(3) + ZahlZuZweiZeichen(0));  // header 3, 0
  Satz r2(80);
  r2.bytes() = file.substr(80, 80);
  EXPECT_EQ(r2.i32(0), 4711);
  EXPECT_EQ(r2.i16(4), 1);
  Satz r3(80);
  r3.bytes() = file.substr(160, 80);
  EXPECT_EQ(r3.i16(4), 2);

  Bytes zweite = refs(16);
  SchreibeBempers(s.g, "kurz", zweite, false);
  Satz r4(80);
  r4.bytes() = rdtest::readFile(s.g.DatenPfad / "BEMPERS.DAT").substr(240, 80);
  EXPECT_EQ(r4.i16(4), 51);  // not a first text: numbered from 51
  EXPECT_EQ(r4.text(bempers::kText), padCut("kurz", 74));
}

TEST(SchreibeBempers, FreeChainIsUsedFirstAndABrokenChainIsDropped) {
  // Header: highest 4, free 3; record 3 -> 2; record 2 -> end.
  auto datei = [](int hoechste, int frei, int next3, int next2) {
    Satz kopf(80), r(80);
    Bytes f;
    kopf.setText(bempers::kText, ZahlZuZweiZeichen(hoechste) + ZahlZuZweiZeichen(frei));
    f += kopf.bytes();
    r.setText(bempers::kText, ZahlZuZweiZeichen(next2));
    f += r.bytes();
    r.setText(bempers::kText, ZahlZuZweiZeichen(next3));
    f += r.bytes();
    r.setText(bempers::kText, "in use");
    f += r.bytes();
    return f;
  };
  struct Case { int frei, next3, next2; std::vector<int> records; int freeAfter; };
  for (const Case& c : {Case{3, 2, 0, {3, 2, 5}, 0},     // the chain, then after the highest
                        Case{3, 3, 0, {3, 5, 6}, 0},     // record 3 points to itself: dropped
                        Case{3, 9, 0, {3, 5, 6}, 0},     // points outside the file: dropped
                        Case{1, 0, 0, {5, 6, 7}, 0},     // points at the header: dropped
                        Case{0, 2, 0, {5, 6, 7}, 0}}) {  // no chain at all
    rdtest::Set s;
    neueBempers(s.g, datei(4, c.frei, c.next3, c.next2));
    Bytes liste = refs(36);
    SchreibeBempers(s.g, "eins\r\nzwei\r\ndrei", liste, true);
    std::vector<int> got;
    for (size_t k = 0; k < 3; ++k) got.push_back(ZweiZeichenZuZahl(liste.substr(3 * k, 2)));
    EXPECT_EQ(got, c.records) << "free " << c.frei << " next3 " << c.next3;
    Bytes kopf = rdtest::readFile(s.g.DatenPfad / "BEMPERS.DAT").substr(6, 4);
    EXPECT_EQ(ZweiZeichenZuZahl(kopf.substr(2, 2)), c.freeAfter);
    // Record 4 (in use) is never touched.
    EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "BEMPERS.DAT").substr(3 * 80 + 6, 6), "in use");
  }
}

TEST(SchreibeBempers, ATextLongerThanItsReferencesIsCutAndSaysSo) {
  rdtest::Set s;
  neueBempers(s.g);
  Bytes liste = refs(4);
  BempersErgebnis e = SchreibeBempers(s.g, "1\r\n2\r\n3\r\n4\r\n5\r\n6", liste, false);
  EXPECT_EQ(e.zeilen, 4);
  EXPECT_TRUE(e.gekuerzt);
  EXPECT_EQ(liste.size(), 12u);
  EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "BEMPERS.DAT").size(), 5u * 80);

  rdtest::writeFile(s.g.DatenPfad / "BEMPERS.DAT", Bytes(80, '\0'));  // header says highest 0
  EXPECT_THROW(SchreibeBempers(s.g, "x", liste, true), DataSetError);
}

TEST(LesePersBemerkung, JoinsTheStudentsLinesAndReportsForeignOnes) {
  rdtest::Set s;
  neueBempers(s.g);
  s.g.DZSNSatz.setI32(1, 7);
  s.g.DZSNSatz.setText(dzsn::kName, "Huber");
  s.g.DZSNSatz.setText(dzsn::kVorname, "Max");
  s.g.DZSNSatz.setText(dzsn::kKlasse, "5A");
  Bytes liste = refs(36);
  BempersErgebnis e = SchreibeBempers(s.g, "A\r\nB", liste, true);
  EXPECT_EQ(LesePersBemerkung(s.g, e.zeilen, liste), "A\r\nB ");  // after LF no space

  Bytes zwei = refs(16);
  SchreibeBempers(s.g, words(20), zwei, false);
  EXPECT_EQ(LesePersBemerkung(s.g, 2, zwei), words(20) + " ");
  EXPECT_TRUE(s.dialogs.shown().empty());

  // A line of another student, a reference outside the file, a count above the room.
  s.g.DZSNSatz.setI32(1, 8);
  s.dialogs.expect(velun::msgbox::answer::ok);
  EXPECT_EQ(LesePersBemerkung(s.g, 1, liste), "");
  ASSERT_EQ(s.dialogs.shown().size(), 1u);
  EXPECT_EQ(s.dialogs.shown()[0].text,
            "Datei der Persönlichen Bemerkungen defekt!\r\nBitte Reorganisieren!\r\nHuber Max 5A");
  EXPECT_EQ(s.dialogs.shown()[0].title, "Bemerkungen");
  s.g.DZSNSatz.setI32(1, 7);
  Bytes kaputt = ZahlZuZweiZeichen(999) + "0" + ZahlZuZweiZeichen(1) + "0" + liste.substr(0, 3);
  s.dialogs.expect(velun::msgbox::answer::ok);
  s.dialogs.expect(velun::msgbox::answer::ok);
  EXPECT_EQ(LesePersBemerkung(s.g, 3, kaputt), "A\r\n");
  for (int i = 0; i < 3; ++i) s.dialogs.expect(velun::msgbox::answer::ok);  // the count, then the two bad entries
  EXPECT_EQ(LesePersBemerkung(s.g, 5, kaputt), "A\r\n");
  EXPECT_TRUE(s.dialogs.unexpected().empty());
}
