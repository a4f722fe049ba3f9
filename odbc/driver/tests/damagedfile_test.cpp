// Damaged data files through the driver: the error a statement meets belongs to that
// statement (the next one, and every other connection of the process, start clean);
// a class that cannot be opened is reported as damage, by name, to the statements
// that read it and to no other; a look-up whose index entry leads outside the file
// ends in the damage error, never in "no rows".
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/context/taskinst.h"
#include "engine/store/tests/damagedcopy.h"
#include "odbc/driver/tests/drivertest.h"
#include "odbc/driver/tests/otherworkstation.h"

namespace {

using drivertest::firstDiag;
using drivertest::sqlText;

constexpr auto damageTimeout = std::chrono::seconds(120);

// What a statement came to: its rows (columns joined by '|'), or its first
// diagnostic record.
struct outcome {
  bool ok = false;
  std::vector<std::string> rows;
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

std::string describe(const outcome& o) {
  if (o.ok) {
    std::string s = "rows:";
    for (const std::string& r : o.rows) s += " [" + r + "]";
    return s;
  }
  return o.state + " " + std::to_string(o.native) + " " + o.message;
}

outcome run(SQLHDBC dbc, const char* statement) {
  outcome o;
  SQLHSTMT stmt = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    const drivertest::diag d = firstDiag(SQL_HANDLE_DBC, dbc);
    o.state = d.state;
    o.native = d.native;
    o.message = d.message;
    return o;
  }
  SQLRETURN rc = SQLExecDirect(stmt, sqlText(statement), SQL_NTS);
  if (rc == SQL_SUCCESS) o.rows = drivertest::fetchAllText(stmt, &rc);
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) {
    o.ok = true;
  } else {
    const drivertest::diag d = firstDiag(SQL_HANDLE_STMT, stmt);
    o.state = d.state;
    o.native = d.native;
    o.message = d.message;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return o;
}

// The sample school file without the connection of NOTEN to SCHUELER, made by
// mkdatafile in a folder of its own.
class DamagedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new velun::test::TempDir("velun-odbc-damaged-");
    const std::filesystem::path sample = VLODBC_SAMPLE_DIR;
    std::ifstream in(sample / "school.txt");
    std::stringstream description;
    for (std::string line; std::getline(in, line);) {
      if (line.find("connect ") != std::string::npos) continue;
      description << line << "\n";
    }
    for (const char* rows : {"klassen.tsv", "schueler.tsv", "faecher.tsv", "noten.tsv"})
      std::filesystem::copy_file(sample / rows, std::filesystem::path(dir_->str()) / rows);
    drivertest::writeFile(dir_->str() + "/school.txt", description.str());
    const auto r = drivertest::runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + sound() + " " +
                                          dir_->str() + "/school.txt");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string sound() { return dir_->str() + "/school.df1"; }

  // A copy of the sound file named `name`, damaged by `damage` in a process of its
  // own (the store keeps one manager per process).
  static std::string damagedCopy(const std::string& name,
                                 const std::function<errnum(dmmanager&, const std::string&)>& damage) {
    const std::string path = dir_->str() + "/" + name;
    std::filesystem::copy_file(sound(), path, std::filesystem::copy_options::overwrite_existing);
    const pid_t pid = drivertest::startOtherWorkstation([&] {
      errnum made = 0;
      dmmanager manager(made);
      drivertest::need(made == 0, "manager");
      const errnum e = damage(manager, path);
      drivertest::need(e == 0, "damage: " + std::to_string(e.code));
    });
    EXPECT_TRUE(drivertest::awaitOtherWorkstation(pid, damageTimeout)) << name;
    return path;
  }

  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
  }
  void TearDown() override {
    for (SQLHDBC dbc : connections_) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // A new connection to the file at path; null (and the diagnostic in `failed`)
  // when it cannot be made.
  SQLHDBC connect(const std::string& path, drivertest::diag* failed = nullptr) {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    connections_.push_back(dbc);
    const std::string in = "DataFilePath=" + path;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, sqlText(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return dbc;
    if (failed != nullptr) *failed = firstDiag(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }

  static velun::test::TempDir* dir_;
  SQLHENV env_ = nullptr;
  std::vector<SQLHDBC> connections_;
};

velun::test::TempDir* DamagedFile::dir_ = nullptr;

TEST_F(DamagedFile, Probe2) {
  SQLHDBC a = connect("/tmp/damage-keylength.df1");
  std::printf("-> %s\n", describe(run(a, "SELECT NR FROM NOTEN WHERE NR < 3")).c_str());
}

TEST_F(DamagedFile, Probe) {
  const std::string keyLength = damagedCopy("keylength.df1", [](dmmanager& m, const std::string& path) {
    return damagedcopy::indexKeyLength(m, path, "SCHUELER", "BYNR", 200);
  });
  std::filesystem::copy_file(keyLength, "/tmp/damage-keylength.df1", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(sound(), "/tmp/damage-sound.df1", std::filesystem::copy_options::overwrite_existing);
  SQLHDBC a = connect(keyLength);
  ASSERT_NE(a, nullptr);
  SQLHDBC b = connect(sound());
  ASSERT_NE(b, nullptr);
  for (auto [dbc, text] : std::vector<std::pair<SQLHDBC, const char*>>{
           {a, "SELECT COUNT(*) FROM KLASSEN"},
           {b, "SELECT COUNT(*) FROM KLASSEN"},
           {a, "SELECT NR, BEMERKUNG FROM NOTEN WHERE NR < 3"},
           {a, "SELECT NOTEN.NR, NOTEN.BEMERKUNG FROM NOTEN WHERE NR < 3"},
           {a, "SELECT COUNT(*) FROM KLASSEN"},
           {b, "SELECT COUNT(*) FROM KLASSEN"},
           {a, "SELECT * FROM NOTEN WHERE NR = 5"},
           {a, "SELECT NR FROM NOTEN WHERE NR < 3"},
           {a, "SELECT NOTEN.NR FROM NOTEN WHERE NOTEN.NR < 3"},
           {a, "SELECT FACH FROM NOTEN WHERE FACH = 'X'"},
           {a, "SELECT FACH FROM NOTEN WHERE NOTE = 1 AND NR < 3"},
           {a, "SELECT FACH FROM NOTEN ORDER BY NR"},
           {a, "SELECT * FROM SCHUELER WHERE NR = 5"},
           {a, "SELECT COUNT(*) FROM NOTEN"},
       }) {
    std::printf("%s %s -> %s\n", dbc == a ? "A" : "B", text, describe(run(dbc, text)).c_str());
    taskctx* tc = currentTaskContext();
    std::printf("   latched default=%d current=%d same=%d\n", tc && tc->defaultContext ? tc->defaultContext->error().code : -1,
                tc && tc->current ? tc->current->error().code : -1, tc ? tc->current == tc->defaultContext : -1);
  }
  drivertest::diag d;
  SQLHDBC c = connect(sound(), &d);
  std::printf("C connect %s %s %d %s\n", c ? "ok" : "failed", d.state.c_str(), static_cast<int>(d.native), d.message.c_str());

}

TEST_F(DamagedFile, ProbeOutside) {
  const std::string outside = damagedCopy("outside.df1", [](dmmanager& m, const std::string& path) {
    return damagedcopy::rootEntryLink(m, path, "SCHUELER", "BYNR", 0x7FFFF);
  });
  SQLHDBC o = connect(outside);
  ASSERT_NE(o, nullptr);
  for (const char* text : {"SELECT * FROM SCHUELER WHERE NR = 5", "SELECT COUNT(*) FROM SCHUELER WHERE NR <= 20",
                           "SELECT COUNT(*) FROM SCHUELER", "SELECT COUNT(*) FROM SCHUELER WHERE NR >= 1",
                           "SELECT NR FROM SCHUELER WHERE NR = 500"}) {
    std::printf("O %s -> %s\n", text, describe(run(o, text)).c_str());
  }
}

}  // namespace
