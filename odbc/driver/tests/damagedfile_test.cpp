// Damaged data files through the driver, two connections in one process: the error a
// statement meets belongs to that statement (the next one, and every other connection
// of the process, start clean); a class that cannot be opened is reported as damage,
// naming the class, to the statements that read it and to no other; a look-up whose
// index entry leads outside the file ends in the damage error, never in "no rows".
// The damaged files are copies of the sample school file (without the connection of
// NOTEN to SCHUELER) damaged through the store (engine/store/tests/damagedcopy.h).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/store/tests/damagedcopy.h"
#include "odbc/driver/tests/drivertest.h"
#include "odbc/driver/tests/otherworkstation.h"

namespace {

using drivertest::firstDiag;
using drivertest::sqlText;

constexpr auto damageTimeout = std::chrono::seconds(120);

const char* const keyLengthDamage = "Class SCHUELER cannot be opened: An index is damaged and some records "
                                    "cannot be added or removed from the index";
const char* const badPointer = "Data damaged (bad pointer)";

// What a statement came to: its rows (columns joined by '|'), or its first
// diagnostic record.
struct outcome {
  bool ok = false;
  std::vector<std::string> rows;
  SQLINTEGER native = 0;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  if (!o.ok) return out << "error " << o.native << " " << o.message;
  out << o.rows.size() << " rows:";
  for (std::size_t i = 0; i < o.rows.size() && i < 5; ++i) out << " [" << o.rows[i] << "]";
  return out;
}

outcome run(SQLHDBC dbc, const std::string& statement) {
  outcome o;
  SQLHSTMT stmt = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    const drivertest::diag d = firstDiag(SQL_HANDLE_DBC, dbc);
    o.native = d.native;
    o.message = d.message;
    return o;
  }
  SQLRETURN rc = SQLExecDirect(stmt, sqlText(statement.c_str()), SQL_NTS);
  if (rc == SQL_SUCCESS) o.rows = drivertest::fetchAllText(stmt, &rc);
  o.ok = rc == SQL_SUCCESS || rc == SQL_NO_DATA;
  if (!o.ok) {
    const drivertest::diag d = firstDiag(SQL_HANDLE_STMT, stmt);
    o.native = d.native;
    o.message = d.message;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return o;
}

// The names of the tables SQLTables lists.
std::vector<std::string> tables(SQLHDBC dbc) {
  SQLHSTMT stmt = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << firstDiag(SQL_HANDLE_STMT, stmt).message;
  std::vector<std::string> names;
  while (SQLFetch(stmt) == SQL_SUCCESS) names.push_back(drivertest::columnText(stmt, 3));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return names;
}

// The names of the columns SQLColumns lists for a table.
std::vector<std::string> columns(SQLHDBC dbc, const char* table) {
  SQLHSTMT stmt = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  std::vector<std::string> names;
  if (SQLColumns(stmt, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS, nullptr, 0) == SQL_SUCCESS) {
    while (SQLFetch(stmt) == SQL_SUCCESS) names.push_back(drivertest::columnText(stmt, 4));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return names;
}

using damage = std::function<errnum(dmmanager&, const std::string&)>;

errnum keyLength200(dmmanager& m, const std::string& path) {
  return damagedcopy::indexKeyLength(m, path, "SCHUELER", "BYNR", 200);
}
errnum linkOutsideTheFile(dmmanager& m, const std::string& path) {
  return damagedcopy::rootEntryLink(m, path, "SCHUELER", "BYNR", 0x7FFFF);
}

class DamagedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new velun::test::TempDir("velun-odbc-damaged-");
    const std::filesystem::path sample = VLODBC_SAMPLE_DIR;
    std::ifstream in(sample / "school.txt");
    std::stringstream description;
    for (std::string line; std::getline(in, line);) {
      if (line.find("connect ") == std::string::npos) description << line << "\n";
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

  // A copy of the sound file named `name`, damaged in a process of its own (the store
  // keeps one manager per process, and this one runs the driver's).
  static std::string damagedCopy(const std::string& name, const damage& apply) {
    const std::string path = dir_->str() + "/" + name;
    std::filesystem::copy_file(sound(), path, std::filesystem::copy_options::overwrite_existing);
    const pid_t pid = drivertest::startOtherWorkstation([&] {
      errnum made = 0;
      dmmanager manager(made);
      drivertest::need(made == 0, "manager");
      const errnum e = apply(manager, path);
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

  // A new connection to the file at path; null (and a test failure) when it cannot be
  // made.
  SQLHDBC connect(const std::string& path) {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    connections_.push_back(dbc);
    const std::string in = "DataFilePath=" + path;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, sqlText(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_SUCCESS) << path << ": " << firstDiag(SQL_HANDLE_DBC, dbc).message;
    return rc == SQL_SUCCESS ? dbc : nullptr;
  }

  static velun::test::TempDir* dir_;
  SQLHENV env_ = nullptr;
  std::vector<SQLHDBC> connections_;
};

velun::test::TempDir* DamagedFile::dir_ = nullptr;

// Connection A reads a file whose SCHUELER cannot be opened (the key length of its
// unique index is 200), connection B a sound copy. In order: a statement of A that
// reads only sound classes gives what the same statement gives on B; one that reads
// SCHUELER fails with the damage naming it, and nothing of it stays for the next
// statement of A or of B.
TEST_F(DamagedFile, AClassThatCannotBeOpenedConcernsOnlyTheStatementsThatReadIt) {
  const std::string damaged = damagedCopy("keylength.df1", keyLength200);
  const std::string soundCopy = damagedCopy("soundcopy.df1", [](dmmanager&, const std::string&) { return errnum{0}; });
  SQLHDBC a = connect(damaged);
  SQLHDBC b = connect(soundCopy);
  ASSERT_TRUE(a != nullptr && b != nullptr);

  struct step {
    const char* statement;
    // 0: A gives what B gives; else A fails with this native error and message.
    std::int32_t native = 0;
    const char* message = "";
  };
  const step steps[] = {
      {"SELECT COUNT(*) FROM KLASSEN"},
      // Unqualified names of a sound class: SCHUELER has a field NR too.
      {"SELECT NR, BEMERKUNG FROM NOTEN WHERE NR <= 3"},
      {"SELECT * FROM SCHUELER", 1262, keyLengthDamage},
      {"SELECT NOTEN.NR, NOTEN.BEMERKUNG FROM NOTEN WHERE NOTEN.NR <= 3"},
      {"SELECT COUNT(*) FROM SCHUELER WHERE NR = 5", 1262, keyLengthDamage},
      {"SELECT COUNT(*) FROM KLASSEN"},
      {"SELECT * FROM NOTEN WHERE NR = 5"},
      {"SELECT NOTEN.NR FROM NOTEN, SCHUELER WHERE NOTEN.SCHUELER = SCHUELER.NR", 1262, keyLengthDamage},
      {"SELECT * FROM FAECHER ORDER BY FACH"},
      {"SELECT DISTINCT FACH FROM NOTEN WHERE NR < 50"},
      {"SELECT FACH, COUNT(*) FROM NOTEN GROUP BY FACH"},
      // A name no FROM class has: the wording of its error does not read SCHUELER's
      // damage into the statement.
      {"SELECT NACHNAME FROM NOTEN", 8801, "Unknown select column name."},
      {"SELECT SCHUELER.NR FROM NOTEN", 8801, "Unknown select column name."},
      {"SELECT NR FROM NOTEN WHERE NR < 3 ORDER BY VORNAME", 8809, "Unknown column in order by clause."},
      {"SELECT COUNT(*) FROM NOTEN"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.statement);
    const outcome onA = run(a, s.statement);
    const outcome onB = run(b, s.statement);
    if (s.native == 0) {
      ASSERT_TRUE(onB.ok) << onB;
      EXPECT_TRUE(onA.ok) << onA;
      EXPECT_EQ(onA.rows, onB.rows) << onA;
    } else {
      EXPECT_FALSE(onA.ok) << onA;
      EXPECT_EQ(onA.native, s.native) << onA;
      EXPECT_EQ(onA.message, s.message);
      // The sound copy reads SCHUELER; the names no FROM class has fail there alike.
      EXPECT_EQ(onB.ok, s.native == 1262) << onB;
    }
  }

  // The catalogue lists the other classes (the damaged one's stored definition, which
  // tells whether the connection may see it, cannot be read); what the listing met
  // stays with it, and so does what a look at the damaged class's columns met.
  EXPECT_EQ(tables(a), (std::vector<std::string>{"FAECHER", "KLASSEN", "NOTEN"}));
  EXPECT_EQ(tables(b), (std::vector<std::string>{"FAECHER", "KLASSEN", "NOTEN", "SCHUELER"}));
  EXPECT_EQ(columns(a, "SCHUELER"), std::vector<std::string>{});
  const char* const klassen = "SELECT COUNT(*) FROM KLASSEN";
  const std::vector<std::string> count = run(b, klassen).rows;
  EXPECT_EQ(count, std::vector<std::string>{"48"});
  EXPECT_EQ(run(a, klassen).rows, count);

  // A connection made afterwards starts clean too.
  SQLHDBC c = connect(sound());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(run(c, klassen).rows, count);
}

// The first entry of SCHUELER's unique index root links a record at block 0x7FFFF,
// beyond the end of the file. Every read through that index that meets the entry ends
// in the damage error: a look-up, a range whose entries lie before it (counted or
// listed), one that reads it, in either direction, through a search plan too. Each
// statement reads its own damaged copy, as the first statement on it.
TEST_F(DamagedFile, AnIndexEntryOutsideTheFileIsDamageOnEveryReadPath) {
  const char* const statements[] = {
      "SELECT * FROM SCHUELER WHERE NR = 5",
      "SELECT COUNT(*) FROM SCHUELER WHERE NR <= 20",
      "SELECT NR FROM SCHUELER WHERE NR BETWEEN 2 AND 9",
      "SELECT COUNT(*) FROM SCHUELER WHERE NR >= 1",
      "SELECT NR FROM SCHUELER WHERE NR < 30 ORDER BY NR DESC",
      "SELECT DISTINCT KLASSE FROM SCHUELER WHERE NR < 10",
  };
  int copy = 0;
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    const std::string path = damagedCopy("outside" + std::to_string(++copy) + ".df1", linkOutsideTheFile);
    SQLHDBC dbc = connect(path);
    ASSERT_NE(dbc, nullptr);
    const outcome o = run(dbc, statement);
    EXPECT_FALSE(o.ok) << o;
    EXPECT_EQ(o.native, 1010) << o;
    EXPECT_EQ(o.message, badPointer);
    // The class's other indexes and its records are sound.
    EXPECT_EQ(run(dbc, "SELECT COUNT(*) FROM SCHUELER").rows, std::vector<std::string>{"1200"});
  }
}

// A look-up the damaged entry does not lie on finds its record.
TEST_F(DamagedFile, ALookUpElsewhereInTheIndexFindsItsRecord) {
  const std::string damaged = damagedCopy("outside.df1", linkOutsideTheFile);
  SQLHDBC a = connect(damaged);
  SQLHDBC b = connect(sound());
  ASSERT_TRUE(a != nullptr && b != nullptr);
  const char* const statement = "SELECT NR, NACHNAME FROM SCHUELER WHERE NR = 500";
  const outcome onA = run(a, statement);
  ASSERT_TRUE(onA.ok) << onA;
  EXPECT_EQ(onA.rows, run(b, statement).rows);
  EXPECT_EQ(onA.rows.size(), 1u);
}

}  // namespace
