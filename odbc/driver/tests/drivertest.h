// Shared pieces of the driver's tests: sample data files made with mkdatafile, a
// private ODBC configuration, and reading a handle's diagnostic record through the
// exported functions.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "platform/testsupport/testsupport.h"

namespace drivertest {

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

// A folder with the sample school data file and a data file that holds a login table;
// made once per test program.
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
    const std::string mk = VLODBC_MKDATAFILE;
    auto r = runCommand(mk + " --replace " + school() + " " VLODBC_SAMPLE_DIR "/school.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    writeFile(dir_.str() + "/login.txt",
              "class ODBCUSERS\n"
              "  field ODBCUSERNAME character 32 required\n"
              "  field ODBCPASSWORD character 64\n"
              "  field ODBCACCESSMASK integer\n"
              "  rows login.tsv\n");
    // Passwords in their stored form (scrambled with the default key): ANNE "secret",
    // bernd (stored in lower case) "geheim", DORA "x"; CARLA has no password, DORA no
    // access mask.
    writeFile(dir_.str() + "/login.tsv",
              "ANNE\tbeb9a5bfb0c8\t-1\n"
              "bernd\tb2b9aab2b4c1\t3\n"
              "CARLA\t\t1\n"
              "DORA\tc3\t\n");
    r = runCommand(mk + " --replace " + withLogin() + " " + dir_.str() + "/login.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-data-"};
};

}  // namespace drivertest
