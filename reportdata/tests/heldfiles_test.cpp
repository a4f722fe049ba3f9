// Files of the set kept open for a run, and a set emptied before a new run.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "reportdata/keys.h"

using namespace velun::reportdata;
namespace fs = std::filesystem;

namespace {

int offeneDateien(MvGlobal& g) {
  int n = 0;
  for (int i = 1; i <= velun::fileio::FileTable::kMaxFiles; ++i) n += g.dateien.isOpen(i) ? 1 : 0;
  return n;
}

void wort(MvGlobal& g, const char* w) {
  NeuerSatzTrenn(g);
  g.TrennSatz.setText({0, 1}, " ");
  g.TrennSatz.setText({1, 30}, w);
  g.TrennSatz.setText({31, 35}, w);
  FuegeEinTrenn(g);
}

}  // namespace

TEST(HeldFiles, ADataFileIsOpenedOnceForAllItsRecords) {
  rdtest::Set s;
  OeffneDatenDateien(s.g);
  const int vorher = offeneDateien(s.g);  // ALDATZ.DAT and KLALISTN.PNT
  for (const char* w : {"Wort", "Baum", "Zaun", "Haus"}) wort(s.g, w);
  EXPECT_EQ(offeneDateien(s.g), vorher + 1) << "Trenn.DAT under one number for all four records";
  const fs::path trenn = s.g.pfadVon(Datei::Trenn, false);
  const int fnr = openForRun(s.g, trenn, 4, len::kTrenn);
  EXPECT_EQ(offeneDateien(s.g), vorher + 1);
  EXPECT_EQ(s.g.dateien.lof(fnr), 4 * len::kTrenn);
  const Index& x = s.g.index(Datei::Trenn);
  EXPECT_EQ((std::vector<int>{x(1), x(2), x(3), x(4)}), (std::vector<int>{2, 4, 1, 3}));

  // Once every file was closed, the next record opens it again.
  s.g.dateien.closeAll();
  wort(s.g, "Apfel");
  EXPECT_EQ(offeneDateien(s.g), 1);
  EXPECT_EQ(x(1), 5);
  EXPECT_EQ(fs::file_size(trenn), 5u * len::kTrenn);

  // Closed for the run, it is given up and opened anew on the next use.
  closeForRun(s.g, trenn);
  EXPECT_EQ(offeneDateien(s.g), 0);
  EXPECT_TRUE(std::none_of(s.g.held.begin(), s.g.held.end(),
                           [&](const MvGlobal::HeldFile& h) { return h.requested == trenn; }));
}

TEST(HeldFiles, AReadBeyondTheLengthSeenBeforeLooksAgain) {
  rdtest::Set s;
  OeffneDatenDateien(s.g);
  wort(s.g, "Wort");
  const int fnr = openForRun(s.g, s.g.pfadVon(Datei::Trenn, false), 4, len::kTrenn);
  // Another way of writing extends the file: the record is found all the same.
  s.g.dateien.put(fnr, 2, std::string(len::kTrenn, 'x'));
  EXPECT_EQ(LageDesSatzes(s.g, fnr, 2, len::kTrenn), SatzLage::Ganz);
  EXPECT_EQ(LageDesSatzes(s.g, fnr, 3, len::kTrenn), SatzLage::Fehlt);
}

TEST(LeereDatensatz, DeletesEveryFileOfTheSetInEveryCaseAndNothingElse) {
  rdtest::Set s;
  const fs::path d = s.g.DatenPfad;
  for (const char* n : {"DZSN.DAT", "dzsn.dat", "Bempers.DAT", "KLAVERN.PNT", "Trenn.pnt", "BEMERKSL.PNT"})
    rdtest::writeFile(d / n, "alt");
  rdtest::writeFile(d / "NOTIZ.TXT", "bleibt");
  fs::create_directory(d / "FAECHER.DAT");  // a folder of a set file's name stays
  OeffneDatenDateien(s.g);
  LeereDatensatz(s.g, d);
  std::vector<std::string> rest;
  for (const auto& e : fs::directory_iterator(d)) rest.push_back(e.path().filename().string());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"FAECHER.DAT", "NOTIZ.TXT"}));
  EXPECT_EQ(offeneDateien(s.g), 0);
}
