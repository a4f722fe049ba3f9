// dumpset over data sets made by the tests with the record-file library, sound and
// damaged: each problem of the set is named at the end of the dump, and a set with
// problems gives exit status 3.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "helpers.h"

namespace fs = std::filesystem;

namespace {

struct Lauf {
  int exitStatus = -1;
  std::string ausgabe;  // standard output
};

Lauf dumpset(const fs::path& ordner) {
  Lauf l;
  const std::string befehl = std::string(DUMPSET) + " '" + ordner.string() + "' 2>/dev/null";
  FILE* p = ::popen(befehl.c_str(), "r");
  if (p == nullptr) return l;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) l.ausgabe.append(buf, n);
  const int status = ::pclose(p);
  l.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
