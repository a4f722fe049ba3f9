// Statements over the same class through the driver manager: each reads the row it
// fetched, whatever other statements of the same connection, of other connections
// or of other threads fetch in between (a C client with interleaved statements and
// threads, and a Qt master/detail pair over one class).
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

using OwnRows = drivertest::schoolClientTest;

TEST_F(OwnRows, InterleavedStatementsAndThreadsReadTheirOwnRows) {
  const auto r = runCommand(env() + "timeout 600 " VLODBC_OWNROWS_CLIENT " school");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "checks passed\n");
}

// The sample's pupils 1 to 30: NR|NACHNAME|KLASSE and the number of pupils of the
// class, from the sample's own text file.
std::string masterDetailAnswer() {
  std::ifstream in(VLODBC_SAMPLE_DIR "/schueler.tsv");
  std::string line;
  std::map<std::string, int> perClass;
  std::vector<std::vector<std::string>> pupils;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string v;
    while (std::getline(fields, v, '\t')) f.push_back(v);
    if (f.size() < 4) continue;
    ++perClass[f[3]];
    if (std::stoi(f[0]) <= 30) pupils.push_back(f);
  }
  std::string out;
  for (const auto& p : pupils) out += p[0] + "|" + p[1] + "|" + p[3] + "|" + std::to_string(perClass[p[3]]) + "\n";
  return out;
}

TEST_F(OwnRows, QtMasterDetailOverOneClassShowsEachMasterRow) {
  const auto r = runCommand(env() + "timeout 120 " VLODBC_QTVIEWS " school masterdetail");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, masterDetailAnswer());
}

}  // namespace
