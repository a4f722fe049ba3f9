// A small data file with one column of each kind the conversion tests read: class
// WERTE with integer, text (umlauts, and one longer than 255 bytes), number, date,
// date with time and boolean fields; row 3 holds nulls. Made once per test program.
#pragma once

#include <string>

#include "odbc/driver/tests/drivertest.h"

namespace drivertest {

// The longer text of row 1, in UTF-8 (188 characters, 280 bytes).
inline std::string longRemark() {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln ";  // "Grüße aus Köln " x 8
  while (s.size() < 280) s += "\xC3\xA4";
  return s;
}

class valuesFile {
 public:
  static const valuesFile& get() {
    static valuesFile file;
    return file;
  }
  std::string path() const { return dir_.str() + "/werte.df1"; }

 private:
  valuesFile() {
    writeFile(dir_.str() + "/werte.txt",
              "class WERTE\n"
              "  field NR integer required\n"
              "  field NAME character 40\n"
              "  field BETRAG number\n"
              "  field TAG date\n"
              "  field ZEIT datetime\n"
              "  field AKTIV boolean\n"
              "  field TEXT character 300\n"
              "  rows werte.tsv\n");
    writeFile(dir_.str() + "/werte.tsv",
              "1\tJ\xC3\xB6rg M\xC3\xBCller\t4\t2026-05-06\t2026-05-06 07:08:09\ttrue\t" + longRemark() +
                  "\n"
                  "300\tZo\xC3\xAB\t-70000\t1999-12-31\t2000-01-01 23:59\tfalse\tkurz\n"
                  "3\t\t\t\t\t\t\n");
    const auto r = runCommand(std::string(VLODBC_MKDATAFILE) + " --replace " + path() + " " + dir_.str() +
                              "/werte.txt");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  velun::test::TempDir dir_{"velun-odbc-values-"};
};

}  // namespace drivertest
