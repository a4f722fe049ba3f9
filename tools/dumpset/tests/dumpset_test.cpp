// dumpset over data sets made by the tests with the record-file library, sound and
// damaged: each problem of the set is named at the end of the dump, and a set with
// problems gives exit status 3.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "export/tests/sechsklassen.h"
#include "helpers.h"

namespace fs = std::filesystem;

namespace {

struct Lauf {
  int exitStatus = -1;
  std::string ausgabe;  // standard output
  std::string fehler;   // standard error
};

// dumpset over `ordner`; its standard error goes to a file beside the folder.
Lauf dumpset(const fs::path& ordner) {
  Lauf l;
  const fs::path fehler = ordner.parent_path() / (ordner.filename().string() + ".stderr");
  const std::string befehl = std::string(DUMPSET) + " '" + ordner.string() + "' 2>'" + fehler.string() + "'";
  FILE* p = ::popen(befehl.c_str(), "r");
  if (p == nullptr) return l;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) l.ausgabe.append(buf, n);
  const int status = ::pclose(p);
  l.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  l.fehler = rdtest::readFile(fehler);
  return l;
}

// The lines after "== problems: ... ==", or "none".
std::vector<std::string> probleme(const std::string& dump) {
  const size_t at = dump.find("== problems: ");
  if (at == std::string::npos) return {"(no problems line)"};
  if (dump.substr(at) == "== problems: none ==\n") return {};
  std::vector<std::string> zeilen;
  size_t p = dump.find('\n', at) + 1;
  while (p < dump.size()) {
    const size_t e = dump.find('\n', p);
    zeilen.push_back(dump.substr(p, e - p));
    p = e + 1;
  }
  return zeilen;
}

}  // namespace

// Help is not an error: the usage on standard output and exit status 0.
TEST(Dumpset, HelpIsNotAnError) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const Lauf l = dumpset(option);
    EXPECT_EQ(l.exitStatus, 0);
    EXPECT_EQ(l.ausgabe.rfind("usage: dumpset FOLDER\n", 0), 0u) << l.ausgabe;
  }
}

TEST(Dumpset, NamesEachDamageOfTheClassListsAndExitsWithThree) {
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> beschaedige;
    int exitStatus;
    std::vector<std::string> probleme;
  };
  const std::vector<Case> faelle = {
      {"a sound set", [](const fs::path&) {}, 0, {}},
      {"bytes 120-121 of KLALISTN.PNT copied over 122-123", rdtest::schuelerDoppeltInDerKlasse, 3,
       {"KLALISTN.PNT: class 1 (5A), student 2: record 1 (Huber Anna) is listed again (first as student 1)",
        "DZSN.DAT: record 2 (Meier Max) is a live student in no class list (its class is 5A)"}},
      {"a student in two classes", rdtest::schuelerInZweiKlassen, 3,
       {"KLALISTN.PNT: class 2 (6B), student 2: record 1 (Huber Anna) is listed in class 1 (5A) too, as student 1"}},
      {"a live student in no class list", rdtest::schuelerInKeinerKlasse, 3,
       {"DZSN.DAT: record 3 (Schulz Paul) is a live student in no class list (its class is 6B)"}},
      {"19 files of 0 bytes", rdtest::alleDateienLeer, 3, {"ALDATZ.DAT: no school record (0 bytes)"}},
      {"an empty folder",
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
       },
       3, {"ALDATZ.DAT: missing, so the folder holds no data set"}},
  };
  for (const Case& c : faelle) {
    rdtest::Set s;
    rdtest::baueKlassenSet(s.g);
    c.beschaedige(s.g.DatenPfad);
    const Lauf l = dumpset(s.g.DatenPfad);
    EXPECT_EQ(l.exitStatus, c.exitStatus) << c.was;
    EXPECT_EQ(probleme(l.ausgabe), c.probleme) << c.was;
    // The files are dumped all the same, as far as they go.
    EXPECT_EQ(l.ausgabe.rfind("== ALDATZ.DAT: ", 0), 0u) << c.was;
  }
}

namespace {

namespace sk = velun::sechsklassen;

// The set the export program makes from 150 students in 6 classes, built once;
// each test case works on a copy of it.
struct SechsKlassen {
  velun::test::TempDir dir{"dumpset"};
  fs::path gebaut = dir.path() / "gebaut";
  SechsKlassen() { sk::baue(dir.path() / "exporte", gebaut, dir.path() / "prog"); }
  fs::path kopie(const std::string& name) {
    const fs::path ziel = dir.path() / name;
    fs::copy(gebaut, ziel);
    return ziel;
  }
};

}  // namespace

// Damage whose files are each whole, so that only their references tell: a student
// in another class's list, a directory that leads to the wrong lists or is
// shorter than the lists, a freed index entry beyond its file.
TEST(Dumpset, NamesEachClassThatTheDirectoryAndTheListsGetWrong) {
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> beschaedige;
    std::vector<std::string> probleme;
  };
  const std::vector<Case> faelle = {
      {"the sound set", [](const fs::path&) {}, {}},
      {"the first students of 5a and 6a swapped in KLALISTN.PNT", sk::ersteSchuelerGetauscht,
       {"KLALISTN.PNT: class 1 (5a), student 1: record 26 (Krüger Paul) belongs to class 6a",
        "KLALISTN.PNT: class 2 (6a), student 1: record 1 (Hartmann Käthe) belongs to class 5a"}},
      {"the class numbers of 5a and 6a swapped in KLAVERN.PNT", sk::klassenNummernGetauscht,
       {"KLAVERN.PNT: class 1 (5a) carries the class number 2", "KLAVERN.PNT: class 2 (6a) carries the class number 1"}},
      {"directory entry 2 renamed from 6a to 5a", sk::zweiteKlasseUmbenannt,
       {"KLAVERN.PNT: class 2 (5a) bears the name of class 1"}},
      {"KLAVERN.PNT cut to 0 bytes", [](const fs::path& d) { sk::verzeichnisGekuerzt(d, 0); },
       {"KLALISTN.PNT: class 1 (5a) has no entry in KLAVERN.PNT", "KLALISTN.PNT: class 2 (6a) has no entry in KLAVERN.PNT",
        "KLALISTN.PNT: class 3 (7a) has no entry in KLAVERN.PNT", "KLALISTN.PNT: class 4 (8a) has no entry in KLAVERN.PNT",
        "KLALISTN.PNT: class 5 (9a) has no entry in KLAVERN.PNT",
        "KLALISTN.PNT: class 6 (10a) has no entry in KLAVERN.PNT"}},
      {"KLAVERN.PNT cut to its first entry", [](const fs::path& d) { sk::verzeichnisGekuerzt(d, 10); },
       {"KLALISTN.PNT: class 2 (6a) has no entry in KLAVERN.PNT", "KLALISTN.PNT: class 3 (7a) has no entry in KLAVERN.PNT",
        "KLALISTN.PNT: class 4 (8a) has no entry in KLAVERN.PNT", "KLALISTN.PNT: class 5 (9a) has no entry in KLAVERN.PNT",
        "KLALISTN.PNT: class 6 (10a) has no entry in KLAVERN.PNT"}},
      {"a freed entry of FTexte.PNT naming record 999", sk::freierEintragHinterDerDatei,
       {"FTexte.PNT: position 9 frees record 999, FTexte.DAT has 8 records"}},
  };
  SechsKlassen set;
  int n = 0;
  for (const Case& c : faelle) {
    const fs::path kopie = set.kopie("kopie" + std::to_string(++n));
    c.beschaedige(kopie);
    const Lauf l = dumpset(kopie);
    EXPECT_EQ(l.exitStatus, c.probleme.empty() ? 0 : 3) << c.was;
    EXPECT_EQ(probleme(l.ausgabe), c.probleme) << c.was;
  }
}

// A student file that is a folder or a FIFO is there but cannot be read: the
// exit status says so, and the FIFO is never opened, so the run never waits on it.
TEST(Dumpset, AStudentFileThatIsNoRegularFileCannotBeRead) {
  struct Case {
    const char* was;
    std::function<void(const fs::path&)> mache;
    const char* warum;
  };
  const std::vector<Case> faelle = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO"},
  };
  SechsKlassen set;
  int n = 0;
  for (const Case& c : faelle) {
    const fs::path kopie = set.kopie("kopie" + std::to_string(++n));
    fs::remove(kopie / "DZSN.DAT");
    c.mache(kopie / "DZSN.DAT");
    const Lauf l = dumpset(kopie);
    EXPECT_EQ(l.exitStatus, 1) << c.was;
    EXPECT_EQ(l.fehler, std::string("dumpset: DZSN.DAT cannot be read: ") + c.warum + "\n") << c.was;
  }
}
