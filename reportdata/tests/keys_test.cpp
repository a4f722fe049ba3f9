/*
 * Checks how records of the set get their place in key order. A record goes in by fixed steps:
 * NeuerSatz reserves a number, the fields are set in the file's shared buffer, then FuegeEin
 * stores the record and files its number by key. GibSatzNummerZurueck takes the place of the last
 * step when a record is dropped. The state between the calls is in MvGlobal: the buffers and one
 * Index per file, with live numbers in key order in entries 1 to anz and freed numbers as
 * negatives from anz+1 to max. The last tests take that index through its file and search it by
 * key prefix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "helpers.h"
#include "reportdata/codecs.h"
#include "reportdata/keys.h"

using namespace velun::reportdata;

namespace {

// Index entries count from 1. Asking for more than anz entries would also return the negative,
// freed ones.
std::vector<int> entries(const Index& x, int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(x(i));
  return v;
}

// Adds a hyphenation word through NeuerSatz and FuegeEin; returns its number.
int addTrenn(MvGlobal& g, const Bytes& word) {
  // The number is reserved first and waits in the index until FuegeEin files it or
  // GibSatzNummerZurueck frees it.
  int n = NeuerSatzTrenn(g);
  g.TrennSatz.setText({0, 1}, " ");
  g.TrennSatz.setText({1, 30}, word);
  g.TrennSatz.setText({31, 35}, word);
  FuegeEinTrenn(g);
  return n;
}

}  // namespace

TEST(SchluesselNorm, UpperCasesAndSpellsOutUmlauts) {
  struct Case { const char* in; const char* out; };
  // Inputs are single-byte Latin-1 text, where \xF6 is ö and \xDF is ß. The literals are split
  // after an escape because a following "e" or "b" is itself a hex digit and would be read as part
  // of it.
  for (Case c : {Case{"Gr\xF6\xDF" "e", "GROESSE"}, Case{"\xDC" "bung", "UEBUNG"}, Case{"Stra\xDF" "e", "STRASSE"},
                 Case{"\xE4\xC4", "AEAE"}, Case{"abc xyz", "ABC XYZ"}, Case{"\xE9t\xE9", "\xC9T\xC9"},
                 Case{"", ""}}) {
    Bytes t = c.in;
    EXPECT_EQ(SchluesselNorm(t), c.out) << c.in;
  }
}

TEST(Schluessel, EachFileBuildsItsKeyFromItsFields) {
  Satz d(len::kDZSN);
  d.setText(dzsn::kName, "AB");
  d.setText(dzsn::kVorname, "ZZ");
  Satz e(len::kDZSN);
  e.setText(dzsn::kName, "ABC");
  e.setText(dzsn::kVorname, "A");
  EXPECT_EQ(SchluesselDZSN(d), "AB ZZ");
  EXPECT_LT(SchluesselDZSN(d), SchluesselDZSN(e));  // the space sorts before every letter

  // The first field keeps its padding to 3, so the second starts at a fixed place, while spaces at
  // the end of the key are dropped: "d" and "x" give "D  X".
  Satz f(len::kFaecher);
  f.setText({1, 3}, "d");
  f.setText({4, 3}, "x");
  EXPECT_EQ(SchluesselFaecher(f), "D  X");
  // The second field leads here, so texts sort by the field at offset 4 first.
  Satz t(len::kFTexte);
  t.setText({1, 3}, "a");
  t.setText({4, 3}, "b");
  EXPECT_EQ(SchluesselFTexte(t), "B  A");
  // One remark record has two keys for two indexes: second field before first, or the first alone.
  // Both keep the padding to 6 characters per field.
  Satz b(len::kBemerk);
  b.setText(bemerk::kSchluessel1, "k1");
  b.setText(bemerk::kSchluessel2, "k2");
  EXPECT_EQ(SchluesselBemerk(b), "K2    K1    ");
  EXPECT_EQ(SchluesselBemerkSl(b), "K1    ");
  Satz z(len::kZForm);
  z.setText({1, 10}, "form");
  EXPECT_EQ(SchluesselZForm(z), "FORM      ");
  Satz s(len::kSchl);
  s.setText(schl::kGruppe, "012");
  s.setText(schl::kCode, "a");
  EXPECT_EQ(SchluesselSchl(s), "012A");
  Satz p(len::kFspSt);
  p.setText({1, 3}, "g1");
  EXPECT_EQ(SchluesselFspSt(p), "G1");
}

// The expected order lists arrival numbers by sorted position. For m, a, z, k the sorted words are
// a (2nd), k (4th), m (1st), z (3rd), hence 2, 4, 1, 3.
TEST(KeyedInsertion, KeepsKeyOrderWithEqualKeysInArrivalOrder) {
  struct Case { std::vector<const char*> words; std::vector<int> order; };
  for (const Case& c : {
           Case{{"b"}, {1}},
           Case{{"a", "b", "c"}, {1, 2, 3}},              // each appended after the last
           Case{{"c", "b", "a"}, {3, 2, 1}},
           Case{{"m", "a", "z", "k"}, {2, 4, 1, 3}},
           Case{{"x", "x", "x"}, {1, 2, 3}},              // equal keys: in arrival order, each once
           Case{{"b", "a", "b", "a", "b"}, {2, 4, 1, 3, 5}},
           Case{{"Aepfel", "AEPFEL", "aepfel"}, {1, 2, 3}},  // equal after normalising
           // "ä" becomes two letters, so the padded word's key is one longer and sorts after.
           Case{{"\xE4pfel", "Aepfel", "AEPFEL"}, {2, 3, 1}},
       }) {
    rdtest::Set s;
    for (const char* w : c.words) addTrenn(s.g, w);
    const Index& x = s.g.index(Datei::Trenn);
    EXPECT_EQ(x.anz, static_cast<int>(c.words.size()));
    // No number was freed, so there are no slots behind the live ones.
    EXPECT_EQ(x.max, x.anz);
    EXPECT_EQ(entries(x, x.anz), c.order) << c.words.size() << " words from " << c.words[0];
  }
}

TEST(KeyedInsertion, MiddleInsertShiftsTheTail) {
  // Index 3, 1, 2 over keys B, D, F; a new key E goes before F.
  rdtest::Set s;
  // The records are written directly, past FuegeEin, so that record order and key order differ;
  // the index is then set by hand to match: B is record 3, D is 1, F is 2.
  std::map<int, const char*> keys{{1, "D"}, {2, "F"}, {3, "B"}};
  velun::fileio::FileTable& t = s.g.dateien;
  int f = t.openNext(s.g.pfadVon(Datei::Trenn, false), velun::fileio::OpenMode::Random, len::kTrenn);
  for (auto [nr, k] : keys) {
    s.g.TrennSatz.setText({1, 30}, k);
    t.put(f, nr, s.g.TrennSatz.bytes());
  }
  t.close(f);
  Index& x = s.g.index(Datei::Trenn);
  x(1) = 3, x(2) = 1, x(3) = 2;
  // With anz equal to max no freed number waits, so the next record must get the new number 4.
  x.anz = x.max = 3;
  EXPECT_EQ(addTrenn(s.g, "E"), 4);
  // E lands in entry 3, and F's number 2 moves from entry 3 to 4. The index keeps that place in
  // pos.
  EXPECT_EQ(entries(x, 4), (std::vector<int>{3, 1, 4, 2}));
  EXPECT_EQ(x.pos, 3);
  // A key above the last touches no other entry.
  EXPECT_EQ(addTrenn(s.g, "Z"), 5);
  EXPECT_EQ(entries(x, 5), (std::vector<int>{3, 1, 4, 2, 5}));
  EXPECT_EQ(x.pos, 5);
}

TEST(RecordNumbers, FreedNumbersAreHandedOutFirst) {
  rdtest::Set s;
  // Index file 1, 2, -5: slot count 3, live count 2, the freed 5 comes next.
  rdtest::writeFile(s.g.DatenPfad / "TRENN.PNT", rdtest::pnt({1, 2, -5}));
  // The live count is not stored in the file; it follows from the signs of the entries.
  LesePntTrenn(s.g);
  Index& x = s.g.index(Datei::Trenn);
  EXPECT_EQ(x.max, 3);
  EXPECT_EQ(x.anz, 2);
  // The slot right behind the live entries is used: entry 3 turns from -5 to 5.
  EXPECT_EQ(NeuerSatzTrenn(s.g), 5);
  EXPECT_EQ(x(3), 5);
  EXPECT_EQ(x.pos, 3);

  // Slot count 5, live count 3, entry 4 = -5: the next record gets 5.
  rdtest::Set u;
  Index& y = u.g.index(Datei::Faecher);
  // The order of the slots decides, not the size of the number: 5 is handed out before 4.
  y(1) = 1, y(2) = 2, y(3) = 3, y(4) = -5, y(5) = -4;
  y.anz = 3, y.max = 5;
  EXPECT_EQ(NeuerSatzFaecher(u.g), 5);
  EXPECT_EQ(y(4), 5);
}

TEST(RecordNumbers, ARejectedRecordGivesItsNumberBack) {
  rdtest::Set s;
  addTrenn(s.g, "a");
  int n = NeuerSatzTrenn(s.g);
  EXPECT_EQ(n, 2);
  GibSatzNummerZurueck(s.g, Datei::Trenn);
  Index& x = s.g.index(Datei::Trenn);
  EXPECT_EQ(x(2), -2);  // freed, never a stray positive entry
  EXPECT_EQ(x.anz, 1);
  GibSatzNummerZurueck(s.g, Datei::Trenn);  // nothing waiting: no change
  EXPECT_EQ(x(2), -2);
  EXPECT_EQ(addTrenn(s.g, "b"), 2);  // reused
  EXPECT_EQ(entries(x, 2), (std::vector<int>{1, 2}));
  // The freed slot was used again, so the index did not grow.
  EXPECT_EQ(x.max, 2);
}

TEST(RecordNumbers, AFullIndexIsReported) {
  rdtest::Set s;
  Index& x = s.g.index(Datei::FspSt);
  // No freed slot and no room for a new one.
  x.anz = x.max = x.kapazitaet;
  EXPECT_THROW(NeuerSatzFspSt(s.g), CapacityError);
  Index& y = s.g.index(Datei::Trenn);
  y.anz = 1, y.max = 2;
  // Entry 2 lies behind the live part and must be negative. Handing out 7 could overwrite a live
  // record, so it is refused.
  y(1) = 1, y(2) = 7;  // neither freed nor live: a damaged index
  EXPECT_THROW(NeuerSatzTrenn(s.g), DataSetError);
}

TEST(KeyedInsertion, RandomMixKeepsEveryInvariant) {
  rdtest::Set s;
  // The fixed seed makes each run draw the same sequence.
  std::mt19937 rng(42);
  std::vector<std::pair<Bytes, int>> added;  // key, number in arrival order
  for (int i = 0; i < 400; ++i) {
    // Twelve possible keys over some 320 records force many equal keys. Single lower-case letters
    // sort alike before and after normalising, so the raw words can serve as the expected keys.
    Bytes w(1, static_cast<char>('a' + rng() % 12));
    // About one round in five reserves a number and drops it, so the next record has to take it up
    // again.
    if (rng() % 5 == 0) {
      NeuerSatzTrenn(s.g);
      GibSatzNummerZurueck(s.g, Datei::Trenn);
      continue;
    }
    added.emplace_back(w, addTrenn(s.g, w));
  }
  const Index& x = s.g.index(Datei::Trenn);
  ASSERT_EQ(x.anz, static_cast<int>(added.size()));
  // The stable sort by key alone is the model: equal keys stay in arrival order, as insertion must
  // leave them.
  std::stable_sort(added.begin(), added.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<int> want;
  for (auto& a : added) want.push_back(a.second);
  EXPECT_EQ(entries(x, x.anz), want);
  std::vector<int> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  // No record number may stand in the index twice.
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  for (int i = x.anz + 1; i <= x.max; ++i) EXPECT_LT(x(i), 0);
}

TEST(IndexFiles, WriteThenReadGivesTheSameState) {
  rdtest::Set s;
  for (const char* w : {"d", "b", "c"}) addTrenn(s.g, w);
  NeuerSatzTrenn(s.g);
  GibSatzNummerZurueck(s.g, Datei::Trenn);
  SchreibePntTrenn(s.g);
  // b is record 2, c is 3, d is 1; the freed 4 follows as -4, so it can still be reused after a
  // restart.
  EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "Trenn.PNT"), rdtest::pnt({2, 3, 1, -4}));

  rdtest::Set t;
  // The copy has its name in capitals: reading must find the index file under this spelling too.
  std::filesystem::copy_file(s.g.DatenPfad / "Trenn.PNT", t.g.DatenPfad / "TRENN.PNT");
  LesePntTrenn(t.g);
  EXPECT_EQ(t.g.index(Datei::Trenn).anz, 3);
  EXPECT_EQ(t.g.index(Datei::Trenn).max, 4);
}

TEST(IndexFiles, CountZeroLeavesTheFileAndOddLengthsRoundHalfToEven) {
  rdtest::Set s;
  // With no entries nothing is written, so the old content stays on disk.
  rdtest::writeFile(s.g.DatenPfad / "ZForm.PNT", "keep");
  SchreibePntZForm(s.g);
  EXPECT_EQ(rdtest::readFile(s.g.DatenPfad / "ZForm.PNT"), "keep");

  rdtest::writeFile(s.g.DatenPfad / "FTexte.PNT", "");
  LesePntFTexte(s.g);
  EXPECT_EQ(s.g.index(Datei::FTexte).max, 0);
  EXPECT_EQ(s.g.index(Datei::FTexte).anz, 0);

  // Three bytes make one and a half entries. The last byte still counts as an entry, with its
  // absent high byte taken as 0, which gives 2.
  rdtest::writeFile(s.g.DatenPfad / "Faecher.PNT", std::string("\x01\x00\x02", 3));  // 1.5 -> 2 slots
  LesePntFaecher(s.g);
  EXPECT_EQ(s.g.index(Datei::Faecher).max, 2);
  EXPECT_EQ(s.g.index(Datei::Faecher).anz, 2);
  EXPECT_EQ(s.g.index(Datei::Faecher)(2), 2);

  rdtest::writeFile(s.g.DatenPfad / "DZSN.PNT", std::string(2 * 2001, '\x01'));
  EXPECT_THROW(LesePntDZSN(s.g), DataSetError);

  // A missing index file is created empty.
  LesePntZForm(s.g);
  EXPECT_TRUE(std::filesystem::exists(s.g.DatenPfad / "ZForm.PNT"));
}

// The result is a position in the index, counted from 1, and not a record number; 0 means that no
// key begins with the search text.
TEST(SucheSchl, FindsTheFirstKeyWithThePrefix) {
  rdtest::Set s;
  auto add = [&](const char* group, const char* code, const char* text) {
    NeuerSatz(s.g, Datei::Schl);
    s.g.SchlSatz.setText({0, 1}, " ");
    s.g.SchlSatz.setText(schl::kGruppe, group);
    s.g.SchlSatz.setText(schl::kCode, code);
    s.g.SchlSatz.setText(schl::kText, text);
    FuegeEin(s.g, Datei::Schl);
  };
  Bytes none = "012A";
  EXPECT_EQ(SucheSchl(s.g, none), 0);  // empty table
  // Added out of key order, so that position and record number differ.
  add("012", "B", "Frau");
  add("011", "A", "x");
  add("012", "AB", "Herr");
  add("012", "A", "Herr");
  add("013", "A", "y");
  // Order: 011A, 012A, 012AB, 012B, 013A.
  struct Case { const char* such; int pos; };
  // "012" begins three keys and "012a" two, 012A and 012AB; in both cases the first in key order,
  // position 2, is wanted.
  for (Case c : {Case{"012a", 2}, Case{"012AB", 3}, Case{"012", 2}, Case{"012C", 0}, Case{"0", 1},
                 Case{"013A", 5}, Case{"999", 0}}) {
    Bytes such = c.such;
    EXPECT_EQ(SucheSchl(s.g, such), c.pos) << c.such;
  }
  Bytes such = "012a";
  SucheSchl(s.g, such);
  EXPECT_EQ(such, "012A");  // normalised in place
}
