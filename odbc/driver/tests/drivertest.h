// Shared pieces of the driver's tests: sample data files made with mkdatafile, a
// private ODBC configuration, and reading a handle's diagnostic record through the
// exported functions.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "platform/testsupport/testsupport.h"

namespace drivertest {

// Statement text for the exported functions, which take it unqualified.
inline SQLCHAR* sqlText(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// The first diagnostic record of a handle.
struct diag {
  SQLRETURN rc = SQL_SUCCESS;
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

inline diag firstDiag(SQLSMALLINT type, SQLHANDLE h) {
  diag d;
  SQLCHAR state[6] = {};
  SQLCHAR text[512] = {};
  SQLSMALLINT length = 0;
  d.rc = SQLGetDiagRec(type, h, 1, state, &d.native, text, sizeof text, &length);
  if (d.rc == SQL_SUCCESS || d.rc == SQL_SUCCESS_WITH_INFO) {
    d.state = reinterpret_cast<char*>(state);
    d.message = reinterpret_cast<char*>(text);
  }
  return d;
}

// Runs a command; its output (stdout and stderr) and exit status.
struct commandResult {
  int status = -1;
  std::string output;
};

inline commandResult runCommand(const std::string& command) {
  commandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

#ifdef VLODBC_MKDATAFILE
// Makes <folder>/<name>.df1 with mkdatafile from `description` (written to
// <folder>/<name>.txt) and the rows files its "rows" lines name (file name, text);
// the data file's path.
inline std::string makeDataFile(const std::string& folder, const std::string& name, const std::string& description,
                                const std::vector<std::pair<std::string, std::string>>& rowFiles) {
  writeFile(folder + "/" + name + ".txt", description);
  for (const auto& [file, text] : rowFiles) writeFile(folder + "/" + file, text);
  const std::string path = folder + "/" + name + ".df1";
  const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path + " " + folder + "/" + name + ".txt");
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}
#endif

// A folder with the sample school data file and a data file that holds a login table;
// made once per process. The build makes both data files with mkdatafile (from the
// school sample and sampledata/login.txt); each test process works on its own copies.
// The login table's passwords are in their stored form (scrambled with the default
// key): ANNE "secret", bernd (stored in lower case) "geheim", DORA "x"; CARLA has no
// password, DORA no access mask.
class sampleFiles {
 public:
  static const sampleFiles& get() {
    static sampleFiles files;
    return files;
  }
  std::string school() const { return dir_.str() + "/school.df1"; }
  std::string withLogin() const { return dir_.str() + "/login.df1"; }
  std::string folder() const { return dir_.str(); }

 private:
  sampleFiles() {
    const std::filesystem::path made = VLODBC_SAMPLE_DATA_DIR;
    const std::filesystem::path logins = VLODBC_LOGIN_SOURCE_DIR;
    copy(made / "school.df1");
    copy(made / "login.df1");
    copy(logins / "login.txt");
    copy(logins / "login.tsv");
  }
  void copy(const std::filesystem::path& from) const {
    std::error_code error;
    std::filesystem::copy_file(from, std::filesystem::path(dir_.str()) / from.filename(), error);
    EXPECT_FALSE(error) << from << ": " << error.message();
  }
  velun::test::TempDir dir_{"velun-odbc-data-"};
};

// Column n of the statement's current row as text; "<null>" for null.
inline std::string columnText(SQLHSTMT stmt, SQLUSMALLINT n) {
  char buffer[256] = {};
  SQLLEN length = 0;
  const SQLRETURN rc = SQLGetData(stmt, n, SQL_C_CHAR, buffer, sizeof buffer, &length);
  EXPECT_EQ(rc, SQL_SUCCESS) << firstDiag(SQL_HANDLE_STMT, stmt).message;
  if (length == SQL_NULL_DATA) return "<null>";
  return buffer;
}

// Every row still to come on the statement's open cursor: its columns as text
// joined by '|'. Fetches while SQLFetch returns SQL_SUCCESS; what it returned last
// goes to *last when that is given.
inline std::vector<std::string> fetchAllText(SQLHSTMT stmt, SQLRETURN* last = nullptr) {
  std::vector<std::string> out;
  SQLSMALLINT n = -1;
  EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
  SQLRETURN rc = SQL_SUCCESS;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    std::string row;
    for (SQLSMALLINT c = 1; c <= n; ++c) row += (c > 1 ? "|" : "") + columnText(stmt, static_cast<SQLUSMALLINT>(c));
    out.push_back(row);
  }
  if (last != nullptr) *last = rc;
  return out;
}

// A test with a session through the exported functions: an ODBC 3 environment and a
// connection handle made before each test, and freed after it together with the
// statement handle if one was made. The test connects with connect().
class driverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    releaseConnection();
  }

  // Disconnects and frees the connection and the environment; a statement handle is
  // left to the connection.
  void releaseConnection() {
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    }
    if (env_ != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
  }

  // Connects, without a prompt, to the data file at path.
  void connect(const std::string& path) {
    const std::string in = "DataFilePath=" + path;
    ASSERT_EQ(SQLDriverConnect(dbc_, nullptr, sqlText(in.c_str()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << firstDiag(SQL_HANDLE_DBC, dbc_).message;
  }
  void allocateStatement() { ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS); }

  SQLRETURN prepare(const char* text) { return SQLPrepare(stmt_, sqlText(text), SQL_NTS); }
  SQLRETURN direct(const char* text) { return SQLExecDirect(stmt_, sqlText(text), SQL_NTS); }
  drivertest::diag diag() const { return firstDiag(SQL_HANDLE_STMT, stmt_); }
  // The number of columns of the statement's result.
  SQLSMALLINT columns() const {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    return n;
  }

  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
  SQLHANDLE stmt_ = nullptr;
};

// A test with a statement handle on a connection to a data file: the sample school
// file unless dataFile() names another.
class statementTest : public driverTest {
 protected:
  void SetUp() override {
    driverTest::SetUp();
    if (HasFatalFailure()) return;
    connect(dataFile());
    if (HasFatalFailure()) return;
    allocateStatement();
  }
  virtual std::string dataFile() const { return sampleFiles::get().school(); }
  // Every row of a statement run directly: its columns joined by '|' ("<null>" for
  // null); the cursor is closed.
  std::vector<std::string> rows(const char* statement) {
    EXPECT_EQ(direct(statement), SQL_SUCCESS) << statement << ": " << diag().message;
    SQLRETURN rc = SQL_SUCCESS;
    std::vector<std::string> out = fetchAllText(stmt_, &rc);
    EXPECT_EQ(rc, SQL_NO_DATA) << diag().message;
    SQLCloseCursor(stmt_);
    return out;
  }
  // The same rows sorted, for comparing two forms of a statement that may read its
  // rows in other orders.
  std::vector<std::string> sortedRows(const std::string& statement) {
    std::vector<std::string> out = rows(statement.c_str());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A private ODBC configuration in a scratch folder for real clients: the driver
// registered as "Velun" in its odbcinst.ini, the data sources of its odbc.ini, and the
// environment the clients run in.
class clientConfig {
 public:
  explicit clientConfig(const char* prefix) : dir_(prefix) {}

  std::string folder() const { return dir_.str(); }

  // Writes odbcinst.ini and odbc.ini, which holds dataSources (see dataSource()).
  void write(const std::string& dataSources) const {
    writeFile(folder() + "/odbcinst.ini", "[Velun]\nDescription=Velun data files\nDriver=" VLODBC_LIBRARY "\n");
    writeFile(folder() + "/odbc.ini", dataSources);
  }

  // The command prefix, ending in a blank, a client runs under: nothing of the
  // caller's environment but PATH (and `settings`, "NAME=value" words), the scratch
  // folder its home. A sanitized driver needs the sanitizer runtime preloaded into
  // these programs, which were built without it; `preload` goes before that runtime
  // (which then must not insist on coming first), `asanOptions` after its options.
  std::string env(const std::string& settings = "", const std::string& asanOptions = "",
                  const std::string& preload = "") const {
    std::string e = "/usr/bin/env -i PATH=/usr/bin:/bin " + (settings.empty() ? "" : settings + " ") +
                    "HOME=" + folder() + " ODBCSYSINI=" + folder() + " ODBCINI=" + folder() + "/odbc.ini";
    const std::string runtime = VLODBC_PRELOAD;
    if (!runtime.empty()) {
      e += " LD_PRELOAD=" + (preload.empty() ? runtime : preload + ":" + runtime);
      e += " ASAN_OPTIONS=detect_leaks=0" + asanOptions +
           (preload.empty() ? std::string() : std::string(":verify_asan_link_order=0"));
    }
    return e + " ";
  }

  // Writes text to the file `name` in the scratch folder; its path.
  std::string script(const std::string& name, const std::string& text) const {
    const std::string file = folder() + "/" + name;
    writeFile(file, text);
    return file;
  }

  // The command that runs the Python script (as "client.py") with pyodbc.
  std::string python(const std::string& text) const {
    return env() + "timeout 120 " VLODBC_PYTHON " " + script("client.py", text);
  }

 private:
  velun::test::TempDir dir_;
};

// One data source of an odbc.ini: name on the driver, over the data file at path.
inline std::string dataSource(const std::string& name, const std::string& path) {
  return "[" + name + "]\nDriver=Velun\nDataFilePath=" + path + "\n";
}

// Python lines that load the row files of a script's data folder into its in-memory
// SQLite database: `db`, `folder`, `tables` (table: (row file, a converter per cell))
// and `columns` (table: its column list) are defined before them; cells are
// tab-separated, an empty one NULL.
inline constexpr const char* sqliteRowsLoader = R"PY(
for table, (name, kinds) in tables.items():
    db.execute('CREATE TABLE %s (%s)' % (table, columns[table]))
    for line in open(folder + '/' + name, encoding='utf-8'):
        cells = line.rstrip('\n').split('\t')
        values = [None if c == '' else kind(c) for c, kind in zip(cells, kinds)]
        db.execute('INSERT INTO %s VALUES (%s)' % (table, ', '.join('?' * len(values))), values)
)PY";

// Runs a pyodbc script that checks statements against SQLite and ends by printing
// "checked N failed M": passes when it exits 0, failed nothing and printed no FAIL
// line. The script is written as `name` in the configuration's folder and gets
// dataFolder as its argument; it may run for timeoutSeconds.
inline void expectClientChecksPass(const clientConfig& config, const std::string& name, const std::string& script,
                                   const std::string& dataFolder, int timeoutSeconds) {
  const auto r = runCommand(config.env() + "timeout " + std::to_string(timeoutSeconds) + " " VLODBC_PYTHON " " +
                            config.script(name, script) + " " + dataFolder);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" failed 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

// A test of real client programs against the sample school data file, the data
// source "school" of a private configuration.
class schoolClientTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.write(dataSource("school", sampleFiles::get().school())); }
  // The command prefix a client runs under (Qt's programs without a display).
  std::string env() const { return config_.env("QT_QPA_PLATFORM=offscreen"); }

  clientConfig config_{"velun-odbc-client-"};
};

}  // namespace drivertest
