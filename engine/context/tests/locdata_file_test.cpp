// The localisation data read at engine start from a data file made by mkdatafile
// ("Local/VELUNLOC.DF1" below the driver's folder, which for a test program is the
// program's own folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/base/config.h"
#include "engine/base/locdata.h"
#include "engine/context/tests/contexttest.h"

namespace {

// Builds a localisation data file with the external tool, starts the engine and reads translated
// items back from it. The test writes a class description and two tab-separated tables to a
// scratch folder, has the tool turn them into the file in the Local folder, and only then starts
// the engine, because the data is read at start. This helper supplies the character order column.
std::string hexOrder() {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 256; ++i) {
    // The identity order with 'a' and 'A' swapped, so the file's order is visible.
    int v = i == 'a' ? 'A' : i == 'A' ? 'a' : i;
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Removes the Local folder again when the test ends.
class localFolder {
 public:
  localFolder() {
    std::string module;
    // If the module folder can't be found, path_ stays empty; the test then stops at its assertion
    // and the destructor removes nothing.
    if (moduleFolder(module)) path_ = module + "/Local";
  }
  ~localFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  localFolder(const localFolder&) = delete;
  localFolder& operator=(const localFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(localisationFile, IsReadAtEngineStartFromAFileMadeByTheTools) {
  ctxtest::scratchFolder scratch;
  localFolder local;
  ASSERT_FALSE(local.path().empty());
  std::filesystem::create_directories(local.path());
  std::string description =
      "class CURRLANG\n"
      "  field NAME character 40\n"
      "  rows currlang.tsv\n"
      "class LANGDATA\n"
      "  field LANG character 40\n"
      "  field ORDER character 512\n";
  // LANG and ORDER are columns 1 and 2, so Fn is column n and the row has 57 columns. ORDER needs
  // 512 characters: two hex digits for each of 256 byte values.
  for (int f = 3; f <= 57; ++f) description += "  field F" + std::to_string(f) + " character 40\n";
  description += "  rows langdata.tsv\n";
  ctxtest::writeText(scratch.path() + "/loc.txt", description);
  ctxtest::writeText(scratch.path() + "/currlang.tsv", "DEUTSCH\n");
  const char* items[] = {",", ".", ";", "x", "&Ja", "&Nein", "OK", "Abbrechen", "Wahr",
                         "Falsch"};
  std::string row = "Deutsch\t" + hexOrder();
  for (int f = 3; f <= 57; ++f) {
    std::string item;
    // The array fills F3 to F12, so "&Ja" (index 4) becomes item 7 and "Abbrechen" (index 7) item
    // 10, the numbers read back below.
    if (f - 3 < static_cast<int>(sizeof items / sizeof items[0])) item = items[f - 3];
    else if (f == 55) item = "./-";
    else if (f == 56 || f == 57) item = ":";
    else item = "I" + std::to_string(f);
    row += "\t" + item;
  }
  // The English row comes first and has 55 empty items, so the checks pass only if the row is
  // chosen by the language in CURRLANG, where "DEUTSCH" must match "Deutsch" despite the case.
  ctxtest::writeText(scratch.path() + "/langdata.tsv", "English\t" + hexOrder() +
                                                           std::string(55, '\t') + "\n" + row + "\n");
  const std::string out = local.path() + "/VELUNLOC.DF1";
  const std::string cmd = std::string(MKDATAFILE) + " " + out + " " + scratch.path() +
                          "/loc.txt > " + scratch.path() + "/mk.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  // Declared after localFolder, so the engine is destroyed before the folder and its data file are
  // removed.
  ctxtest::startedEngine engine;
  ASSERT_EQ(engineStartError(), 0);
  LOCdata* loc = localisation();
  ASSERT_NE(loc, nullptr);
  ASSERT_TRUE(loc->loaded());
  shortstr yes(255, csAnsi);
  loc->getItem(7, yes, csAnsi, false);
  EXPECT_EQ(yes.compareCString("&Ja", csAnsi), 0);
  // With the last argument true, the item comes without its "&" and in capitals.
  loc->getItem(7, yes, csAnsi, true);
  EXPECT_EQ(yes.compareCString("JA", csAnsi), 0);
  shortstr cancel(255, csAnsi);
  loc->getItem(10, cancel, csAnsi, false);
  EXPECT_EQ(cancel.compareCString("Abbrechen", csAnsi), 0);
}

}  // namespace
