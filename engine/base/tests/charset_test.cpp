// Character sets: conversion tables, case tables, conversion and comparison across
// sets, the scratch buffer and the national sort order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/enginetexts.h"
#include "engine/base/errors.h"
#include "engine/base/memory.h"
#include "engine/base/shortstr.h"
#include "platform/testsupport/testsupport.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int len(const std::string& s) { return static_cast<int>(s.size()); }

class CharsetTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(charsetLoadTables(), 0); }
  void TearDown() override { charsetLoadTables(); }
};

TEST_F(CharsetTest, NativeAndAnsiTables) {
  const charConvTable& toAnsi = nativeToAnsiTable();
  const charConvTable& toNative = ansiToNativeTable();
  EXPECT_TRUE(toAnsi.enabled);
  EXPECT_TRUE(toNative.enabled);
  EXPECT_EQ(toAnsi.mapChar(0x80), 0xC4);
  EXPECT_EQ(toNative.mapChar(0xC4), 0x80);
  EXPECT_EQ(toAnsi.mapChar(0xFF), 0x99);
  EXPECT_EQ(toNative.mapChar(0x99), 0xFF);
  std::set<int> targets;
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    if (c < 128) {
      EXPECT_EQ(toAnsi.mapChar(b), c) << c;
    }
    EXPECT_EQ(toNative.mapChar(toAnsi.mapChar(b)), c) << c;  // the inverse is exact
    targets.insert(toAnsi.mapChar(b));
  }
  EXPECT_EQ(targets.size(), 256u);
  EXPECT_EQ(toNative.first, 128);
}

TEST_F(CharsetTest, TableOperations) {
  charConvTable t;
  EXPECT_FALSE(t.enabled);
  EXPECT_EQ(t.mapChar(0x80), 0x80);
  EXPECT_FALSE(t.loadResource(5));  // no such resource
  EXPECT_FALSE(t.loaded);
  ASSERT_TRUE(t.loadResource(0));
  EXPECT_EQ(t.number, 1);
  EXPECT_EQ(t.mapChar(0x80), 0xC4);
  ASSERT_TRUE(t.loadResource(1));  // table 0, inverted
  EXPECT_EQ(t.mapChar(0xC4), 0x80);

  t.disable();
  EXPECT_EQ(t.mapChar(0xC4), 0xC4);
  uint8_t text[] = {0xC4, 'a'};
  t.convert(text, 2);
  EXPECT_EQ(text[0], 0xC4);
  t.invert();  // only when enabled: nothing happens
  t.enable();
  EXPECT_EQ(t.mapChar(0xC4), 0x80);

  charConvTable copy;
  copy.copy(t);
  EXPECT_TRUE(copy.loaded);
  EXPECT_TRUE(copy.enabled);
  EXPECT_EQ(copy.mapChar(0xC4), 0x80);
  t.disable();
  copy.copy(t);
  EXPECT_FALSE(copy.loaded);  // both flags come from the source's enabled flag
  EXPECT_FALSE(copy.enabled);

  t.reset();
  EXPECT_EQ(t.first, 0);
  EXPECT_EQ(t.number, 0);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(t.map[c], c);
}

TEST_F(CharsetTest, LoadFile) {
  velun::test::TempDir dir("charset");
  auto write = [&](const char* name, const std::vector<uint8_t>& data) {
    std::string path = dir.sub(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
  };
  std::vector<uint8_t> good = {2, 'x', 'y', 254, 'a', 'b'};
  std::string goodPath = write("good", good);
  std::string shortPath = write("short", {2, 'x', 'y', 250, 'a'});
  std::string emptyPath = write("empty", {});

  charConvTable t;
  EXPECT_EQ(t.loadFile(dir.sub("missing").c_str()), errFileNotFound);
  EXPECT_EQ(t.loadFile(shortPath.c_str()), errNoConversionTable);
  EXPECT_FALSE(t.enabled);
  EXPECT_EQ(t.loadFile(emptyPath.c_str()), errNoConversionTable);
  ASSERT_EQ(t.loadFile(goodPath.c_str()), 0);
  EXPECT_EQ(t.first, 254);
  EXPECT_EQ(t.mapChar(254), 'a');
  EXPECT_EQ(t.mapChar(255), 'b');
  EXPECT_EQ(t.mapChar(253), 253);
}

TEST_F(CharsetTest, Cp1252CaseTables) {
  struct Case {
    uint8_t lower, upper;
  } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE4, 0xC4}, {0xE0, 0xC0}, {0xFE, 0xDE},
               {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  uint8_t up[256], low[256];
  makeCaseTable(true, up);
  makeCaseTable(false, low);
  for (const auto& p : pairs) {
    EXPECT_EQ(up[p.lower], p.upper) << int(p.lower);
    EXPECT_EQ(low[p.upper], p.lower) << int(p.upper);
    EXPECT_EQ(up[p.upper], p.upper);
    EXPECT_EQ(low[p.lower], p.lower);
  }
  // No partner in cp1252, or not letters.
  for (uint8_t c : {uint8_t(0xDF), uint8_t(0xB5), uint8_t(0x83), uint8_t(0xAA), uint8_t(0xBA),
                    uint8_t(0xD7), uint8_t(0xF7), uint8_t('1'), uint8_t('@'), uint8_t('[')}) {
    EXPECT_EQ(up[c], c) << int(c);
    EXPECT_EQ(low[c], c) << int(c);
  }
  EXPECT_EQ(std::memcmp(charsetCaseTable(false, true), up, 256), 0);
  EXPECT_EQ(std::memcmp(charsetCaseTable(false, false), low, 256), 0);
}

TEST_F(CharsetTest, NativeCaseTablesFollowAnsi) {
  const uint8_t* up = charsetCaseTable(true, true);
  const uint8_t* low = charsetCaseTable(true, false);
  const charConvTable& toAnsi = nativeToAnsiTable();
  const charConvTable& toNative = ansiToNativeTable();
  uint8_t ansiUp[256];
  makeCaseTable(true, ansiUp);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(up[c], toNative.mapChar(ansiUp[toAnsi.mapChar(static_cast<uint8_t>(c))])) << c;
  EXPECT_EQ(up[0x8A], 0x80);  // native a umlaut -> native A umlaut
  EXPECT_EQ(low[0x80], 0x8A);
  uint8_t built[256];
  charsetBuildCaseTable(true, built);
  EXPECT_EQ(std::memcmp(built, up, 256), 0);

  EXPECT_EQ(charToUpper(0x8A, csNative), 0x80);
  EXPECT_EQ(charToUpper(0xE4, csAnsi), 0xC4);
  EXPECT_EQ(charToUpper(0xE4, csNeutral), 0xC4);  // neutral uses the ANSI tables
  EXPECT_EQ(charToLower('A', csNative), 'a');
  EXPECT_EQ(charsetMapChar(7, 'a', true), 'a');
  uint8_t text[] = {'a', 0xE4};
  EXPECT_FALSE(charsetMapBuffer(7, text, 2, true));
  EXPECT_EQ(text[0], 'a');
  EXPECT_TRUE(bufferToUpper(text, 2, csAnsi));
  EXPECT_EQ(text[1], 0xC4);
}

TEST_F(CharsetTest, Convert) {
  struct Case {
    const char* what;
    int from, to;
    std::string in, out;
    bool ok;
  } cases[] = {
      {"native to ANSI", csNative, csAnsi, "a\x80", "a\xC4", true},
      {"ANSI to native", csAnsi, csNative, "a\xC4", "a\x80", true},
      {"neutral to native", csNeutral, csNative, "\xC4", "\xC4", true},
      {"native to neutral", csNative, csNeutral, "\x80", "\x80", true},
      {"equal sets", csAnsi, csAnsi, "\xC4", "\xC4", true},
      {"empty", 0, csAnsi, "", "", true},
      {"from non-text", 0, csAnsi, "\xC4", "\xC4", false},
      {"to non-text", csNative, 4, "\x80", "\x80", false},
  };
  for (const auto& c : cases) {
    convbuf scratch;
    const uint8_t* out = nullptr;
    int outLength = -1;
    EXPECT_EQ(charsetConvert(c.from, bytes(c.in), len(c.in), c.to, &out, &outLength, scratch), c.ok)
        << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(outLength)), c.out)
        << c.what;

    std::string inPlace = c.in;
    uint8_t* out2 = nullptr;
    EXPECT_EQ(charsetConvert(c.from, reinterpret_cast<uint8_t*>(inPlace.data()), len(inPlace), c.to,
                             &out2, &outLength, nullptr, true),
              c.ok);
    EXPECT_EQ(inPlace, c.out) << c.what << " (in place)";
  }
  // The copying form leaves its input alone.
  std::string in = "\x80\x81";
  convbuf scratch;
  const uint8_t* out = nullptr;
  int outLength = 0;
  ASSERT_TRUE(charsetConvert(csNative, bytes(in), len(in), csAnsi, &out, &outLength, scratch));
  EXPECT_EQ(in, "\x80\x81");
  EXPECT_EQ(out, scratch.data());
  // Negative lengths are refused.
  uint8_t* o = nullptr;
  EXPECT_FALSE(charsetConvert(csNative, reinterpret_cast<uint8_t*>(in.data()), -1, csAnsi, &o,
                              &outLength, nullptr, true));
  EXPECT_EQ(outLength, 0);
}

TEST_F(CharsetTest, ConvertWithoutTablesKeepsBytes) {
  nativeToAnsiTable().reset();
  ansiToNativeTable().reset();
  std::string text = "\x80";
  uint8_t* out = nullptr;
  int outLength = 0;
  EXPECT_TRUE(charsetConvert(csNative, reinterpret_cast<uint8_t*>(text.data()), 1, csAnsi, &out,
                             &outLength, nullptr, true));
  EXPECT_EQ(text, "\x80");
}

TEST_F(CharsetTest, ScratchBuffer) {
  convbuf b;
  EXPECT_EQ(b.size(), 0);
  uint8_t* small = b.reserve(128);
  EXPECT_EQ(b.size(), 128);
  uint8_t* large = b.reserve(10000);
  EXPECT_NE(small, large);
  std::memset(large, 1, 10000);
  EXPECT_EQ(b.reserve(-5), small);
  EXPECT_EQ(b.size(), 0);
  convbuf sized(300);
  EXPECT_EQ(sized.size(), 300);

  // A heap block that cannot be had raises the out-of-memory error.
  memFailNextAllocations(1);
  try {
    b.reserve(5000);
    ADD_FAILURE() << "no exception";
  } catch (const VLODBCexception& e) {
    EXPECT_STREQ(e.what(), "Insufficient memory available");
  }
  memFailNextAllocations(0);
  EXPECT_EQ(b.size(), 0);
  EXPECT_NE(b.reserve(10), nullptr);  // the inline part never fails
}

TEST_F(CharsetTest, Compare) {
  struct Case {
    const char* what;
    int set1;
    std::string a;
    int set2;
    std::string b;
    bool ignoreCase;
    int expect;
  } cases[] = {
      {"fold abc < ABD", csNative, "abc", csNative, "ABD", true, -1},
      {"no fold a after B", csNative, "a", csNative, "B", false, 1},
      {"fold a before B", csNative, "a", csNative, "B", true, -1},
      {"empty equal whatever sets", csNative, "", 9, "", false, 0},
      {"empty first", csAnsi, "", csAnsi, "a", false, -1},
      {"empty second", csAnsi, "a", csAnsi, "", false, 1},
      {"prefix shorter first", csAnsi, "ab", csAnsi, "abc", false, -1},
      {"unsigned bytes", csAnsi, "\xC8", csAnsi, "d", false, 1},
      // native 0x80 is ANSI 0xC4: set 1 text is converted to set 2 (0xC4 < 0xC5)
      {"native vs ANSI", csNative, "\x80", csAnsi, "\xC5", false, -1},
      // neutral text is converted to set 1 and compared there (0x80 < 0x81)
      {"native vs neutral", csNative, "\x80", csNeutral, "\x81", false, -1},
      // the same bytes compared in set 2 would give the other answer
      {"neutral vs native", csNeutral, "\xC5", csNative, "\x80", false, 1},
      {"fold across sets", csAnsi, "\xE4", csNative, "\x80", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charsetCompare(c.set1, bytes(c.a), len(c.a), c.set2, bytes(c.b), len(c.b), c.ignoreCase),
              c.expect)
        << c.what;
  }
  EXPECT_EQ(compareIgnoreCase(bytes("ABC"), bytes("abc"), 3, csAnsi), 0);
  EXPECT_EQ(compareIgnoreCase(bytes("ABC"), bytes("abd"), 3, csAnsi), -1);
}

TEST_F(CharsetTest, MapBufferTo) {
  std::string text = "a\xE4";
  convbuf scratch;
  uint8_t* out = nullptr;
  int outLength = 0;
  ASSERT_TRUE(charsetMapBufferTo(csAnsi, reinterpret_cast<uint8_t*>(text.data()), 2, &out, &outLength,
                                 &scratch, false, true));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(outLength)), "A\xC4");
  EXPECT_EQ(text, "a\xE4");
  EXPECT_FALSE(charsetMapBufferTo(8, reinterpret_cast<uint8_t*>(text.data()), 2, &out, &outLength,
                                  &scratch, true, true));
  EXPECT_EQ(text, "a\xE4");
}

// ---------------------------------------------------------------------------------
// national order

// Settings kept in memory, recording what was written.
class memorySettings : public nationalOrderSettings {
public:
  std::map<std::string, std::string> entries;
  std::vector<std::string> written;
  int read(const char* key, char* out, int outSize) override {
    auto it = entries.find(key);
    if (it == entries.end() || outSize <= 0) {
      if (outSize > 0) out[0] = 0;
      return 0;
    }
    std::string v = it->second.substr(0, static_cast<size_t>(outSize - 1));
    std::memcpy(out, v.c_str(), v.size() + 1);
    return static_cast<int>(v.size() + 1);
  }
  void write(const char* key, const char* value) override {
    entries[key] = value;
    written.push_back(key);
  }
};

// The order as text of set 2 (bytes 1..255), for readable expectations.
std::string orderAsAnsi(const uint8_t order[256]) {
  std::string s;
  for (int i = 1; i < 256; ++i) s += static_cast<char>(nativeToAnsiTable().mapChar(order[i]));
  return s;
}

void expectPermutation(const uint8_t order[256]) {
  EXPECT_EQ(order[0], 0);
  std::set<int> seen(order + 1, order + 256);
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(seen.count(0), 0u);
}

std::string natural(int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(c);
  return s;
}

TEST_F(CharsetTest, NationalOrderDefault) {
  uint8_t order[256];
  buildNationalOrder(order, nullptr);
  expectPermutation(order);
  std::string text = orderAsAnsi(order);
  // The entries take the place of their first character; the codes between "9" and
  // "N" that the first entry did not name (":" to "@") stay before the second entry.
  std::string expected = natural(1, 47) + "0123456789AaBbCcDdEeFfGgHhIiJjKkLlMm" + ":;<=>?@" +
                         "NnOoPpQqRrSsTtUuVvWwXxYyZz" + "[\\]^_`" + "{|}~" + natural(127, 255);
  EXPECT_EQ(text, expected);
  // Position of "A" directly after "9".
  EXPECT_EQ(text.find('A'), text.find('9') + 1);
}

TEST_F(CharsetTest, NationalOrderWritesDefaultsAndReadsEntries) {
  memorySettings settings;
  uint8_t order[256];
  buildNationalOrder(order, &settings);
  EXPECT_EQ(settings.written, (std::vector<std::string>{"NATORD1", "NATORD2"}));
  EXPECT_EQ(settings.entries["NATORD1"], engineText(760));
  uint8_t fromTexts[256];
  buildNationalOrder(fromTexts, nullptr);
  EXPECT_EQ(std::memcmp(order, fromTexts, 256), 0);

  // Entries of the user; a later entry moves characters already grouped.
  memorySettings user;
  user.entries["NATORD1"] = "cab";
  user.entries["NATORD2"] = "xa";
  user.entries["NATORD4"] = "zz";  // after the gap: not read
  buildNationalOrder(order, &user);
  EXPECT_TRUE(user.written.empty());
  expectPermutation(order);
  std::string text = orderAsAnsi(order);
  // "cab" goes where "c" stood (after a and b were taken out: after "`"); then "xa"
  // takes "a" away again to where "x" stood.
  EXPECT_EQ(text.substr(96 - 1, 2), "`c");
  EXPECT_NE(text.find("cb"), std::string::npos);
  EXPECT_NE(text.find("wxay"), std::string::npos);
  EXPECT_NE(text.find("yz{"), std::string::npos);
}

TEST_F(CharsetTest, NationalOrderOddEntries) {
  memorySettings user;
  // A character named twice, and later characters that stood before the first.
  user.entries["NATORD1"] = "zzaa\xFF" "b";
  uint8_t order[256];
  buildNationalOrder(order, &user);
  expectPermutation(order);
  std::string text = orderAsAnsi(order);
  // The group stands where "z" stood: after "y".
  EXPECT_NE(text.find("yza\xFF" "b{"), std::string::npos);

  // An entry of code 255 alone at the very end.
  user.entries["NATORD1"] = "\xFF" "a";
  buildNationalOrder(order, &user);
  expectPermutation(order);
  text = orderAsAnsi(order);
  EXPECT_EQ(text.substr(253), "\xFF" "a");

  // Entries are read up to 79 characters: the "A" in place 80 is not moved.
  user.entries["NATORD1"] = std::string(79, '0') + "A";
  buildNationalOrder(order, &user);
  EXPECT_EQ(orderAsAnsi(order), natural(1, 255));
}

TEST_F(CharsetTest, HandleConvertsItsUsedBytesBetweenSets) {
  memhandle h;
  EXPECT_TRUE(h.convertCharset(csNative, csAnsi));  // empty handle: nothing to do
  ASSERT_TRUE(h.resize(8));
  const uint8_t native[] = {'a', 0x80, 'Z', 0xFF, 'x'};  // only the first 4 are used
  std::memcpy(h.data(), native, sizeof native);
  h.setUsed(4);

  ASSERT_TRUE(h.convertCharset(csNative, csAnsi));
  EXPECT_EQ(h.used(), 4);
  const uint8_t ansi[] = {'a', 0xC4, 'Z', 0x99, 'x'};
  EXPECT_EQ(std::memcmp(h.data(), ansi, sizeof ansi), 0);  // bytes past `used` untouched

  ASSERT_TRUE(h.convertCharset(csAnsi, csNative));
  EXPECT_EQ(std::memcmp(h.data(), native, sizeof native), 0);

  // Neutral text changes no byte; a pair that is not text fails and changes nothing.
  EXPECT_TRUE(h.convertCharset(csNeutral, csAnsi));
  EXPECT_EQ(std::memcmp(h.data(), native, sizeof native), 0);
  EXPECT_FALSE(h.convertCharset(csNative, 9));
  EXPECT_FALSE(h.convertCharset(0, csAnsi));
  EXPECT_EQ(std::memcmp(h.data(), native, sizeof native), 0);
  EXPECT_EQ(h.used(), 4);

  // Longer than the inline scratch bytes: the conversion goes through a heap block.
  std::vector<uint8_t> big(1000, 0x80);
  ASSERT_TRUE(h.resize(1000));
  std::memcpy(h.data(), big.data(), big.size());
  h.setUsed(1000);
  ASSERT_TRUE(h.convertCharset(csNative, csAnsi));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(h.data()[i], 0xC4) << i;
}

}  // namespace
