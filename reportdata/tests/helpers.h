// Shared helpers of the report-data tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"
#include "reportdata/klassen.h"
#include "reportdata/mvglobal.h"

namespace rdtest {

namespace fs = std::filesystem;

using velun::test::TempDir;

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Little-endian int16 entries as an index file holds them.
inline std::string pnt(std::initializer_list<int> entries) {
  std::string s;
  for (int e : entries) {
    s += static_cast<char>(static_cast<uint16_t>(e) & 0xFF);
    s += static_cast<char>(static_cast<uint16_t>(e) >> 8);
  }
  return s;
}

/// A data folder and a program folder with a library state over them.
struct Set {
  TempDir dir{"reportdata"};
  velun::reportdata::ScriptedDialogs dialogs;
  velun::reportdata::MvGlobal g;
  Set() : g(dialogs, makeDir("daten"), makeDir("prog")) {}
  fs::path makeDir(const char* name) {
    fs::create_directory(dir.path() / name);
    return dir.path() / name;
  }
};

/// The classes "5A" and "6/1" created as the class importer does, with the class
/// directory written. Precondition: the data files are open.
inline void zweiKlassenAnlegen(velun::reportdata::MvGlobal& g) {
  using namespace velun::reportdata;
  g.FnrKlaVerz = OeffneOderEnde(g, g.datenDatei("KLAVERN.PNT"), 4, len::kKlasseVerz);
  g.KlassenListeSatz.setText(klasse::kName, "5A");
  NeueKlasse(g, "5A", 'A');
  g.KlassenListeSatz.setText(klasse::kName, "6/1");
  NeueKlasse(g, "6/1", '-');
  SchreibeKlassenVerz(g, g.KlasseName, g.KlasseNr, g.KlasseKz, g.KlassenAnz);
  g.dateien.close(g.FnrKlaVerz);
}

}  // namespace rdtest
