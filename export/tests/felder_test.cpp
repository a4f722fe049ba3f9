/*
 * Pins down how one export line is split into fields, how its fields are counted, and how a yes
 * value and "#" line breaks are converted.
 */
#include <gtest/gtest.h>

#include "export/lib/felder.h"

using namespace velun::exportlib;

TEST(NaechstesFeld, TakesFieldsAndDropsOneQuoteAtEachEnd) {
  struct Case { const char* line; std::vector<std::string> fields; };
  for (const Case& c : {
           Case{"a\tb\tc\t", {"a", "b", "c", ""}},
           Case{"\"abc\"\t\"\"\t\"a\"b\"\t", {"abc", "", "a\"b", ""}},
           Case{"\"\"\"x\"\"\"\t", {"\"\"x\"\"", ""}},  // only one quote at each end
           Case{"\"\t", {"", ""}},
           Case{"\t\t", {"", "", ""}},
           Case{"no tab", {""}},
       }) {
    int pos = 1;
    std::vector<std::string> got;
    // The last call in each case finds no TAB: it must empty the field, which starts as "junk",
    // and set pos to 0.
    for (size_t i = 0; i < c.fields.size(); ++i) {
      Bytes f = "junk";
      NaechstesFeld(c.line, pos, f);
      got.push_back(f);
    }
    EXPECT_EQ(got, c.fields) << c.line;
    EXPECT_EQ(pos, 0) << c.line;
  }
  int pos = 0;  // after the end: stays empty, never reads outside the line
  Bytes f;
  NaechstesFeld("a\t", pos, f);
  EXPECT_EQ(f, "");
  // 99 lies beyond the two-character line; the position must fall back to 0.
  pos = 99;
  NaechstesFeld("a\t", pos, f);
  EXPECT_EQ(pos, 0);
}

TEST(Felder, CountYesAndLineBreaks) {
  EXPECT_EQ(ZaehleFelder("a\tb\t\"c\td\""), 3);  // a TAB inside quotes still counts
  EXPECT_EQ(ZaehleFelder(""), 0);
  EXPECT_EQ(IstJa("JA"), 1);
  for (const char* no : {"ja", "Ja", " JA", "JA ", "J", ""}) EXPECT_EQ(IstJa(no), 0) << no;
  EXPECT_EQ(RauteZuZeilenumbruch("a#b##"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(RauteZuZeilenumbruch(""), "");
}
