// What the export tests share: the fixture exports, whole files, the dump of a data
// set, and a run of the importers over a scratch folder.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "export/lib/importer.h"
#include "platform/testsupport/testsupport.h"
#include "reportdata/dialogs.h"
#include "reportdata/dump.h"
#include "reportdata/mvglobal.h"

namespace velun::exporttest {

// The day of every test run, for the student import's date test.
constexpr std::chrono::year_month_day kHeute{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{15}};

// The fixture exports and golden dumps of the source tree.
inline std::filesystem::path fixtures() {
  return std::filesystem::path(std::getenv("VELUN_TEST_SOURCE_DIR")) / "tests" / "fixtures";
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The dump of the data set in `folder`.
inline std::string dump(const std::filesystem::path& folder) {
  std::ostringstream out;
  reportdata::dumpDataSet(folder, out);
  return out.str();
}

// A run over a scratch folder: exports in export/, the set in daten/, the day kHeute;
// the status texts, counts and event calls of the run are recorded.
struct Lauf {
  test::TempDir root{"export"};
  std::filesystem::path exports, daten, prog;
  reportdata::ScriptedDialogs dialogs;
  reportdata::MvGlobal g;
  std::vector<std::string> status, zaehler;
  int ereignisse = 0;
  exportlib::ExportRun lauf;

  Lauf()
      : exports(root.path() / "export"),
        daten(root.path() / "daten"),
        prog(root.path() / "prog"),
        g(dialogs, daten, prog),
        lauf{g, exports, [this](const std::string& s) { status.push_back(s); },
             [this](const std::string& s) { zaehler.push_back(s); }, [this] { ++ereignisse; }, kHeute} {
    std::filesystem::create_directories(exports);
    std::filesystem::create_directories(daten);
    std::filesystem::create_directories(prog);
    reportdata::OeffneDatenDateien(g);
  }
  ~Lauf() { g.dateien.closeAll(); }
  Lauf(const Lauf&) = delete;
  Lauf& operator=(const Lauf&) = delete;

  // Copies the fixture export `name` into the exports.
  void kopiere(const char* name) { std::filesystem::copy_file(fixtures() / name, exports / name); }
  // The dump of the set, its files closed first.
  std::string dump() {
    g.dateien.closeAll();
    return exporttest::dump(daten);
  }
};

}  // namespace velun::exporttest
