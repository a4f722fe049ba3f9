// Text arguments whose length counts the closing NUL, as Qt's SQL module gives them:
// the C client through the driver manager (ANSI and wide functions), Qt's table list
// and records, and the argument reading itself.
#include <string>

#include "odbc/driver/clienttext.h"
#include "odbc/driver/tests/drivertest.h"

using drivertest::runCommand;

namespace {

using NulNames = drivertest::schoolClientTest;

TEST_F(NulNames, CountedClosingNulEndsEveryTextArgument) {
  const auto r = runCommand(env() + "timeout 120 " VLODBC_NULNAMES_CLIENT " school");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "checks passed\n");
}

TEST_F(NulNames, QtListsTheClassesAndTheirColumns) {
  const auto r = runCommand(env() + "timeout 120 " VLODBC_QTVIEWS " school tables");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "FAECHER:FACH,NAME,STUNDEN\n"
            "KLASSEN:KLASSE,STUFE,LEHRER,RAUM\n"
            "NOTEN:NR,SCHUELER,FACH,NOTE,DATUM,BEMERKUNG\n"
            "SCHUELER:NR,NACHNAME,VORNAME,KLASSE,GEBOREN,ORT,AKTIV\n");
}

TEST(OdbcStringArgument, EndsAtTheFirstNulWithinItsLength) {
  struct textCase {
    const char* text;
    long length;
    const char* expected;
  };
  const textCase cases[] = {
      {"TABLE", 6, "TABLE"},        // the closing NUL counted
      {"TABLE", 5, "TABLE"},        // exact
      {"TABLE", 3, "TAB"},          // shorter than the text
      {"TABLE", SQL_NTS, "TABLE"},  // NUL-terminated
      {"A\0B", 3, "A"},             // ends at the first NUL
      {"", 1, ""},                  // only the NUL
      {"", 0, ""},
  };
  for (const textCase& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(takeOdbcString(reinterpret_cast<const unsigned char*>(c.text), c.length, out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.text << " length " << c.length;
  }
  std::string out = "stale";
  EXPECT_TRUE(takeOdbcString(nullptr, 4, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(takeOdbcString(reinterpret_cast<const unsigned char*>("x"), -5, out));
}

}  // namespace
