// Localisation data: built-in items, the rank table, and loading through an in-memory
// stand-in for the localisation data file.
#include "engine/base/locdata.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/config.h"
#include "engine/base/diskfile.h"
#include "engine/base/engineservices.h"
#include "engine/base/strutil.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

// An in-memory localisation data file: slots of records, each record a list of
// character fields (field 1 first).
class memSource : public locDataSource {
 public:
  using record = std::vector<std::string>;
  // The reading methods keep pointers into these vectors, so a slot must not be altered between
  // openSlot and closeSlot. Tests fill or spoil the map before the object is handed to load.
  std::map<std::string, std::vector<record>> slots;
  errnum openError = 0;
  std::vector<std::string> openCalls;  // "path|folder"
  // The global dataFileUserSlots() value sampled during open, one entry per entry of openCalls. It
  // shows a setting that load has put back by the time the test can look.
  std::vector<int> slotsDuringOpen;
  bool closed = false;
  // Points to a counter owned by the test, because the object itself cannot be asked once load or
  // close has destroyed it.
  int* destroyed = nullptr;
  std::vector<std::string>* openLog = nullptr;  // outlives the object

  ~memSource() override {
    if (destroyed) ++*destroyed;
  }

  // The search-path marker is recognised by comparing the pointer, before the folder is used as
  // text. A null folder is logged as "none".
  errnum open(const char* name, const char* folder) override {
    openCalls.push_back(std::string(name) + "|" +
                        (folder == searchPathFolder ? "search" : folder ? folder : "none"));
    slotsDuringOpen.push_back(dataFileUserSlots());
    if (openLog) openLog->push_back(openCalls.back());
    return openError;
  }
  // A missing slot is not an error here: the call succeeds with found false, and the loader has to
  // choose its own error code.
  errnum findSlot(const shortstr& name, bool& found) override {
    found = slots.count(name.str()) != 0;
    return 0;
  }
  // at() throws for an unknown name, so findSlot has to be asked first. Opening rewinds to the
  // first record.
  errnum openSlot(const shortstr& name) override {
    current_ = &slots.at(name.str());
    next_ = 0;
    return 0;
  }
  // Without an open slot this answers stNoMore, just as at the end of the records. At the end rec_
  // still points to the last record.
  errnum nextRecord() override {
    if (current_ == nullptr || next_ >= current_->size()) return stNoMore;
    rec_ = &(*current_)[next_++];
    return 0;
  }
  // Fields count from 1, so field n is element n - 1. A field past the end of a short record reads
  // as empty text, which lets {{"french"}} stand for a whole record; n below 1 or no current
  // record is errBadFormat.
  errnum field(int n, std::string& out) override {
    if (rec_ == nullptr || n < 1) return errBadFormat;
    out = static_cast<std::size_t>(n) <= rec_->size() ? (*rec_)[static_cast<std::size_t>(n - 1)]
                                                      : std::string();
    return 0;
  }
  void closeSlot() noexcept override {
    current_ = nullptr;
    rec_ = nullptr;
  }
  void close() noexcept override { closed = true; }

 private:
  std::vector<record>* current_ = nullptr;
  const record* rec_ = nullptr;
  std::size_t next_ = 0;
};

// Hexadecimal text of an order.
std::string orderHex(const std::uint8_t order[256]) {
  std::string out;
  // Two digits and the terminating zero. With 256 bytes the result is 512 characters long, the
  // length a valid order field needs.
  char buf[3];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", order[i]);
    out += buf;
  }
  return out;
}

// A LANGDATA record for `name` with every field filled.
memSource::record frenchRecord(const std::string& orderText) {
  // Element n - 1 holds field n, so r[1] is the order in field 2 and r[56] is field 57.
  memSource::record r(57);
  r[0] = "French";
  r[1] = orderText;
  r[2] = ",";
  r[3] = " ";
  r[4] = ";";
  r[5] = "x";
  // Numbered texts let a test see that an item came from the right field: item 27 must read
  // "item27". The loop has to run before the assignments to r[6], r[7] and r[8], which replace its
  // texts for fields 7 to 9.
  for (int f = 7; f <= 54; ++f) r[static_cast<std::size_t>(f - 1)] = "item" + std::to_string(f);
  r[6] = "&Oui";
  r[7] = "&Non";
  r[8] = "D'accord";
  r[54] = "..";
  r[55] = "'";
  r[56] = "`";
  return r;
}

// A successful load changes the global separators, so they are reloaded before and after each
// test. Both calls run while config_ is in force, since the members are built before SetUp and
// destroyed after TearDown.
class LocDataTest : public ::testing::Test {
 protected:
  void SetUp() override { loadSeparators(); }
  void TearDown() override { loadSeparators(); }

  std::unique_ptr<memSource> validSource() {
    auto src = std::make_unique<memSource>();
    std::uint8_t order[256];
    order[0] = 0;
    // Gives order[1] = 255 down to order[255] = 1, so every position except 0 and 128 differs from
    // the plain sequence and a loaded order is easy to tell from another.
    for (int i = 1; i < 256; ++i) order[i] = static_cast<std::uint8_t>(256 - i);  // reversed
    // Lower case here against "French" in LANGDATA: the current language has to be found without
    // regard to case.
    src->slots["CURRLANG"] = {{"french"}};
    // The other fields stay empty, including the order and the separators. Loading French must
    // still succeed, so a record that is not the current language's must not be rejected for them.
    memSource::record english(57, "");
    english[0] = "English";
    // French is at index 2, behind a record with an empty name that must not appear in the
    // language list. The spoiling functions of the fallback test rely on this index.
    src->slots["LANGDATA"] = {english, {""}, frenchRecord(orderHex(order))};
    return src;
  }

  // With strip set, the & marker is dropped and the text is put in upper case, so "&Yes" becomes
  // "YES".
  std::string item(const LOCdata& loc, int n, bool strip = false) {
    shortstr out(255);
    loc.getItem(n, out, csAnsi, strip);
    return out.str();
  }

  std::string languages(const LOCdata& loc) {
    std::string all;
    shortstr name(255);
    // nextLanguage moves the cursor on by reference, and its first nonzero result ends the loop.
    // Each name is followed by a semicolon, so two languages read "ENGLISH;FRENCH;".
    int cursor = 0;
    while (loc.nextLanguage(name, cursor) == 0) all += name.str() + ";";
    return all;
  }

  // The settings store of this test only.
  velun::test::TempDir scratch_{"velun-locdata-"};
  // Must be declared after scratch_, whose path it uses while being built; it is then also
  // destroyed first, before the directory goes.
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", scratch_.str()};
};

TEST_F(LocDataTest, BuiltInItems) {
  LOCdata loc;
  EXPECT_NE(loc.load(), 0);  // no data-file layer registered
  EXPECT_FALSE(loc.loaded());
  // The names lie in runs: short days 13 to 19 starting with Monday, full days 20 to 26, short
  // months 27 to 38 and full months 39 to 50. Testing both ends of a run catches a shift by one.
  struct Case {
    int n;
    bool strip;
    const char* text;
  } cases[] = {
      {9, false, "OK"},      {10, false, "Cancel"},  {7, false, "&Yes"},  {7, true, "YES"},
      {8, true, "NO"},       {11, false, "True"},    {12, false, "False"}, {3, false, "."},
      {4, false, ","},       {5, false, ","},        {13, false, "Mon"},   {19, false, "Sun"},
      {20, false, "Monday"}, {26, false, "Sunday"},  {27, false, "JAN"},   {38, false, "DEC"},
      {39, false, "January"}, {50, false, "December"}, {51, false, "AM"},  {52, false, "PM"},
      {53, false, "On"},     {54, false, "Off"},
  };
  for (const Case& c : cases) EXPECT_EQ(item(loc, c.n, c.strip), c.text) << c.n;

  // Items without a built-in text, and numbers outside the table.
  for (int n : {1, 6, 55, 56, 57, 0, 58, -1}) {
    shortstr out(255);
    try {
      loc.getItem(n, out, csAnsi, false);
      // Reached only if getItem returns normally; these numbers must raise the exception instead
      // of giving an empty text.
      ADD_FAILURE() << "item " << n << " gave a text";
    } catch (const VLODBCexception& e) {
      EXPECT_STREQ(e.what(), "Internal error: Invalid field number in localisation database")
          << n;
    }
  }

  // The fallback language.
  EXPECT_EQ(languages(loc), "English;");
  shortstr current(255);
  loc.currentLanguage(current);
  EXPECT_EQ(current.str(), "English");

  // Item 2 is the national order in use.
  shortstr order(255);
  // Asked for in csNative, as the bytes are compared with the table itself and a conversion could
  // change them.
  loc.getItem(2, order, csNative, false);
  ASSERT_EQ(order.length(), 255);
  // A short string holds at most 255 bytes, so the item leaves out entry 0 of the 256-byte table
  // and the comparison starts at entry 1.
  EXPECT_EQ(std::memcmp(order.data(), loc.sortTable() + 1, 255), 0);
}

TEST_F(LocDataTest, RankTableOfTheDefaultOrder) {
  LOCdata loc;
  // The two tables are inverse to each other: order gives the character at a position, rank gives
  // the position of a character.
  const std::uint8_t* order = loc.sortTable();
  const std::uint8_t* rank = loc.rankTable();
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(rank[0], 0);
  EXPECT_EQ(order[rank['0']], '0');
  EXPECT_EQ(rank['0'], 48);  // after the codes 1 to 47
  // The letters follow straight after the digits, and the small a comes directly behind the
  // capital A instead of after Z.
  EXPECT_EQ(rank['A'], rank['9'] + 1);
  EXPECT_EQ(rank['a'], rank['A'] + 1);
  for (int c = 1; c < 255; ++c) {
    // Rank 255 also means that the character was not found in the searched positions, so the way
    // back through order is checked for the other ranks.
    if (rank[c] != 255) {
      EXPECT_EQ(order[rank[c]], c);
    }
  }

  std::uint8_t custom[256], r[256];
  for (int i = 0; i < 256; ++i) custom[i] = static_cast<std::uint8_t>(i);
  custom[10] = 11;  // 11 twice, 10 absent: the first occurrence counts
  LOCdata::deriveTables(custom, r);
  EXPECT_EQ(r[11], 10);
  EXPECT_EQ(r[10], 255);
  EXPECT_EQ(r[255], 255);  // byte 255 of the order is not searched
}

TEST_F(LocDataTest, LoadsTheCurrentLanguage) {
  LOCdata loc;
  auto src = validSource();
  // load takes ownership, so src is null afterwards. This plain pointer stays usable until
  // loc.close() destroys the object.
  memSource* raw = src.get();
  int destroyed = 0;
  raw->destroyed = &destroyed;
  // An arbitrary value different from 451, so the check after loading can tell that load restored
  // the caller's setting.
  dataFileUserSlots() = 7;
  ASSERT_EQ(loc.load(std::move(src)), 0);
  EXPECT_TRUE(loc.loaded());

  // The file was looked for below the driver's folder, along the path first, with the
  // user-slot number 451 while opening.
  std::string folder;
  ASSERT_TRUE(moduleFolder(folder));
  ASSERT_EQ(raw->openCalls.size(), 1u);
  EXPECT_EQ(raw->openCalls[0], folder + "/Local/VELUNLOC.DF1|search");
  EXPECT_EQ(raw->slotsDuringOpen[0], 451);
  EXPECT_EQ(dataFileUserSlots(), 7);

  // Names from the file are listed in upper case, unlike the built-in "English", and the record
  // with the empty name is left out.
  EXPECT_EQ(languages(loc), "ENGLISH;FRENCH;");
  shortstr current(255);
  loc.currentLanguage(current);
  EXPECT_EQ(current.str(), "FRENCH");
  EXPECT_EQ(item(loc, 1), "FRENCH");
  EXPECT_EQ(item(loc, 9), "D'accord");
  EXPECT_EQ(item(loc, 7, true), "OUI");
  EXPECT_EQ(item(loc, 8), "&Non");
  EXPECT_EQ(item(loc, 27), "item27");
  EXPECT_EQ(item(loc, 6), "x");

  // The record's order, rank table and separators took effect.
  EXPECT_EQ(loc.sortTable()[1], 255);
  EXPECT_EQ(loc.rankTable()[255], 1);
  EXPECT_EQ(loc.rankTable()[1], 255);  // at byte 255, which is not searched
  // Decimal, thousands and third come from fields 3, 4 and 5 of the record, the date separators
  // from field 55 and the two extras from fields 56 and 57.
  EXPECT_EQ(separators().decimal, ',');
  EXPECT_EQ(separators().thousands, ' ');
  EXPECT_EQ(separators().third, ';');
  EXPECT_EQ(separators().fourth, '.');
  EXPECT_EQ(separators().extra1, '\'');
  EXPECT_EQ(separators().extra2, '`');
  EXPECT_EQ(separators().dateSeparators.str(), "..");

  // Closing frees the file object and the built-in texts serve again.
  loc.close();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(loc.loaded());
  EXPECT_EQ(item(loc, 9), "OK");
}

TEST_F(LocDataTest, ThroughTheInstalledFactory) {
  struct memFactory : defaultObjectFactory {
    std::unique_ptr<locDataSource> newLocSource() override {
      auto src = std::make_unique<memSource>();
      src->slots["CURRLANG"] = {{"English"}};
      // One character in every field satisfies the length rule for the separators; the name, the
      // order and the date separators are then set on their own.
      memSource::record english(57, "y");
      english[0] = "english";
      // 512 valid digits are enough for the order to be accepted, although it repeats a single
      // code: being a permutation is not a condition for loading.
      english[1] = std::string(512, '0');
      english[54] = "-";
      src->slots["LANGDATA"] = {english};
      return src;
    }
  } factory;
  scopedEngineServices installed({nullptr, &factory, nullptr, nullptr});
  LOCdata loc;
  // Without an argument, load gets its source from the installed object factory.
  ASSERT_EQ(loc.load(), 0);
  EXPECT_EQ(item(loc, 20), "y");
  EXPECT_EQ(separators().dateSeparators.str(), "-");
}

TEST_F(LocDataTest, BadRecordsAndFilesFallBack) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing. Each one damages a
    // single detail of a valid source, so the expected code belongs to that detail.
    void (*spoil)(memSource&);
    errnum expected;
  } cases[] = {
      {"order of 510 digits",
       [](memSource& s) { s.slots["LANGDATA"][2][1].resize(510); }, errBadNationalOrder},
      {"order with a non-hex digit",
       [](memSource& s) { s.slots["LANGDATA"][2][1][7] = 'G'; }, errBadNationalOrder},
      {"separator of two characters",
       [](memSource& s) { s.slots["LANGDATA"][2][3] = ".."; }, errSeparatorLength},
      {"empty separator 57", [](memSource& s) { s.slots["LANGDATA"][2][56] = ""; },
       errSeparatorLength},
      {"no CURRLANG slot", [](memSource& s) { s.slots.erase("CURRLANG"); }, errNoCurrLangSlot},
      {"no LANGDATA slot", [](memSource& s) { s.slots.erase("LANGDATA"); }, errNoLangDataSlot},
      {"no record for the language",
       [](memSource& s) { s.slots["CURRLANG"][0][0] = "German"; }, errNoCurrentLanguage},
      {"empty CURRLANG", [](memSource& s) { s.slots["CURRLANG"].clear(); },
       errNoCurrentLanguage},
      {"file missing", [](memSource& s) { s.openError = errFileNotFound; }, errFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Separators are global, so they are reset for each case; otherwise one case could hide or
    // cause a failure in the next.
    loadSeparators();
    LOCdata loc;
    // A copy is needed: sortTable() points into loc's own table, and comparing that pointer with
    // itself after load would prove nothing.
    std::uint8_t before[256];
    std::memcpy(before, loc.sortTable(), 256);
    auto src = validSource();
    c.spoil(*src);
    EXPECT_EQ(loc.load(std::move(src)), c.expected);
    EXPECT_FALSE(loc.loaded());
    EXPECT_EQ(languages(loc), "English;");
    EXPECT_EQ(item(loc, 9), "OK");
    // A record takes effect as a whole or not at all. An empty field 57 must leave the order and
    // the decimal separator untouched, though their own fields were valid.
    EXPECT_EQ(std::memcmp(before, loc.sortTable(), 256), 0);
    EXPECT_EQ(separators().decimal, '.');
    EXPECT_EQ(separators().dateSeparators.str(), "//");
  }
  // A failed open is tried once more without a folder.
  LOCdata loc;
  auto src = validSource();
  src->openError = errFileNotFound;
  int destroyed = 0;
  std::vector<std::string> log;
  src->destroyed = &destroyed;
  // The log lives in the test because load destroys the source before its calls can be examined.
  src->openLog = &log;
  loc.load(std::move(src)).ignore();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("|search"), std::string::npos);
  EXPECT_NE(log[1].find("|none"), std::string::npos);
  EXPECT_EQ(destroyed, 1);  // given up: the object is gone
}

TEST_F(LocDataTest, LanguageListAndItems) {
  LOCdata loc;
  loc.clearLanguages();
  shortstr out(255);
  int cursor = 0;
  EXPECT_EQ(loc.nextLanguage(out, cursor), 1);
  loc.currentLanguage(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(loc.addLanguage(shortstr(255, "Dansk", csAnsi)), 0);
  // The same cursor is used again after it reported the end. Reaching the end must not move it, or
  // the language added since would be skipped.
  EXPECT_EQ(loc.nextLanguage(out, cursor), 0);
  EXPECT_EQ(out.str(), "Dansk");
  EXPECT_EQ(out.charset(), csNative);
  EXPECT_EQ(loc.nextLanguage(out, cursor), 1);

  locItem it;
  const std::uint8_t ansi = 0xC4;  // cp1252 A-umlaut is native 0x80
  // The text is converted to the native character set when it is stored, so byte 0xC4 is held as
  // 0x80.
  EXPECT_EQ(it.set(shortstr(255, &ansi, 1, csAnsi)), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(it.text()[0]), 0x80);
  shortstr two(2);
  EXPECT_EQ(it.setBytes("abc"), 0);
  // The target holds two characters, so the three stored bytes are cut to "ab" without an error.
  it.get(two);
  EXPECT_EQ(two.str(), "ab");
  EXPECT_EQ(two.charset(), csNative);
}

TEST_F(LocDataTest, NotationCodes) {
  EXPECT_TRUE(notationCodeAvailable(60));
  EXPECT_TRUE(notationCodeAvailable(491));
  EXPECT_FALSE(notationCodeAvailable(61));
  EXPECT_FALSE(notationCodeAvailable(109));
  // A global switch that makes further codes available, such as 109 and 955. The fixture does not
  // restore it, so the test itself has to switch it off at the end.
  notationExtraCodes() = true;
  EXPECT_TRUE(notationCodeAvailable(109));
  EXPECT_TRUE(notationCodeAvailable(955));
  EXPECT_FALSE(notationCodeAvailable(956));
  notationExtraCodes() = false;
}

TEST_F(LocDataTest, GlobalPointer) {
  EXPECT_EQ(localisation(), nullptr);
  LOCdata loc;
  setLocalisation(&loc);
  EXPECT_EQ(localisation(), &loc);
  // Must be cleared before loc goes out of scope, or the global pointer would refer to a destroyed
  // object.
  setLocalisation(nullptr);
}

}  // namespace
