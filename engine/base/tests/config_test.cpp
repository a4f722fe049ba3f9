// The configuration store over the settings file, the national-order defaults and the
// run-time globals.
#include "engine/base/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/base/enginetexts.h"
#include "engine/base/locdata.h"
#include "engine/base/ossvc.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

// keyPath(false) followed by the section name, without a closing backslash. It is the text between
// the brackets in settings.ini, where reads and writes of section 11 land when their last argument
// is false.
const char* const nationalSection = "Software\\VELUN\\VELUN ODBC V1\\National Ordering";

// Gives each test its own empty settings folder, so a test that expects a missing file or a
// default is not disturbed by entries another test wrote.
class ConfigTest : public ::testing::Test {
 protected:
  // Opens the file afresh on every call, so it shows what the latest write left on disk. Binary
  // mode keeps the cp1252 bytes and line ends as they are, and a missing file gives an empty
  // string.
  std::string settingsFile() {
    std::ifstream in(dir_ + "/settings.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The settings store of this test only.
  velun::test::TempDir scratch_{"velun-config-"};
  // The order of these members matters: they are built from top to bottom, so the folder exists
  // before its path is taken and the path before the variable is set. They are destroyed in
  // reverse, the variable before the folder.
  std::string dir_ = scratch_.str();
  velun::test::ScopedEnv config_{"VELUN_CONFIG_DIR", dir_};
};

shortstr key(const char* text) { return shortstr(255, text, csAnsi); }

TEST_F(ConfigTest, KeyPaths) {
  EXPECT_EQ(configStore::keyPath(false), "Software\\VELUN\\VELUN ODBC V1\\");
  // Each slash becomes a dot and one backslash closes the key, so a trailing slash in the folder
  // makes no difference: both spellings give the same key.
  EXPECT_EQ(configStore::folderKey("/APP/BIN"), ".APP.BIN\\");
  EXPECT_EQ(configStore::folderKey("/APP/BIN/"), ".APP.BIN\\");
  std::string module;
  ASSERT_TRUE(moduleFolder(module));
  EXPECT_EQ(module, fs::canonical("/proc/self/exe").parent_path().string());
  // With true, the key of the folder that holds the running program follows the common path, so
  // programs in different folders keep separate settings.
  EXPECT_EQ(configStore::keyPath(true),
            "Software\\VELUN\\VELUN ODBC V1\\" + configStore::folderKey(module));
  EXPECT_EQ(configStore::sectionName("National Ordering", false), nationalSection);
  shortstr path(255);
  EXPECT_TRUE(configStore::keyPath(path, false));
  EXPECT_EQ(path.str(), "Software\\VELUN\\VELUN ODBC V1\\");
  // The path has 29 characters and the string room for 10. The call reports that with false, so a
  // caller has to check the result before using the path.
  shortstr small(10);
  EXPECT_FALSE(configStore::keyPath(small, false));
}

TEST_F(ConfigTest, ReadWithoutAnyStoreGivesNothing) {
  char buf[16];
  // Filled with something other than zero, so that the zero found afterwards must have been put
  // there by the read.
  std::memset(buf, 'x', sizeof buf);
  std::uint16_t type = regSz;
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 0);
  EXPECT_EQ(buf[0], 0);
  // Reading must not create the settings file as a side effect.
  EXPECT_FALSE(fs::exists(dir_ + "/settings.ini"));
}

TEST_F(ConfigTest, RoundTripThroughTheSettingsFile) {
  const char text[] = "AaBb\xC4\xE4";  // cp1252 bytes stay as they are
  // sizeof counts the terminator, so 7 bytes are passed for 6 characters. The terminator is not
  // part of the line in the file.
  ASSERT_TRUE(configStore::write(11, key("NATORD3"), regSz, text, sizeof text, false, false));
  EXPECT_NE(settingsFile().find(std::string("[") + nationalSection + "]\nNATORD3=AaBb\xC4\xE4\n"),
            std::string::npos)
      << settingsFile();

  char buf[64];
  std::uint16_t type = regNone;
  // The entry is found although the case of its name differs. The count includes the terminator: 6
  // characters and the zero make 7, and the type comes back as regSz although regNone went in.
  EXPECT_EQ(configStore::read(11, key("natord3"), type, buf, sizeof buf, false), 7);
  EXPECT_EQ(type, regSz);
  EXPECT_STREQ(buf, text);

  // Always terminated, whatever the length of the value.
  char small[4];
  // A text that does not fit is cut, unlike binary values: 4 bytes hold three characters and the
  // zero, and the count is what was put in the buffer, not the full length.
  EXPECT_EQ(configStore::read(11, key("NATORD3"), type, small, sizeof small, false), 4);
  EXPECT_STREQ(small, "AaB");
  char one[1] = {'x'};
  EXPECT_EQ(configStore::read(11, key("NATORD3"), type, one, 1, false), 1);
  EXPECT_EQ(one[0], 0);
  // With no room at all not even the terminator can be stored, so the count is 0.
  EXPECT_EQ(configStore::read(11, key("NATORD3"), type, one, 0, false), 0);

  // A 32-bit number.
  const unsigned char dword[4] = {0x10, 0x27, 0, 0};  // 10000
  // The bytes are in little-endian order: 0x10 + 0x27 * 256 = 16 + 9984 = 10000. regWrite takes
  // the section by name where write takes a number.
  ASSERT_TRUE(configStore::regWrite(key("Locks"), key("N"), regDword, dword, 4, false, false));
  unsigned char back[8] = {};
  // The type is both input and output: it says what the caller wants and returns what was
  // delivered, so it is set again before a read that depends on it.
  type = regDword;
  EXPECT_EQ(configStore::regRead(key("Locks"), key("N"), type, back, sizeof back, false), 4);
  EXPECT_EQ(type, regDword);
  EXPECT_EQ(std::memcmp(back, dword, 4), 0);
  type = regSz;
  // The same entry asked for as text gives its decimal digits: five of them and the terminator
  // make 6.
  EXPECT_EQ(configStore::regRead(key("Locks"), key("N"), type, back, sizeof back, false), 6);
  EXPECT_STREQ(reinterpret_cast<char*>(back), "10000");

  // The folder key makes a section of its own.
  ASSERT_TRUE(configStore::write(11, key("NATORD1"), regSz, "Zz", 3, false, true));
  // The last argument selects the section, and there is no fallback from one to the other: the
  // value written with true is not seen with false. With true it gives "Zz" and the terminator, 3
  // bytes.
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 0);
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, true), 3);
}

TEST_F(ConfigTest, RefusedWrites) {
  // Section 5 has no text; types other than text, numbers and bytes are not stored.
  EXPECT_FALSE(configStore::write(5, key("A"), regSz, "x", 2, false, false));
  EXPECT_FALSE(configStore::write(11, key("A"), regNone, "x", 1, false, false));
  EXPECT_FALSE(configStore::write(11, key("A"), 7, "x", 1, false, false));
  // A length without data and a negative length are both refused before anything is stored.
  EXPECT_FALSE(configStore::write(11, key("A"), regBinary, nullptr, 1, false, false));
  EXPECT_FALSE(configStore::write(11, key("A"), regBinary, "x", -1, false, false));
  // Entries are single lines in the settings file, so a line break inside a text would end the
  // entry early and turn the rest into a line of its own.
  EXPECT_FALSE(configStore::write(11, key("A"), regSz, "two\nlines", 10, false, false));
  char buf[8];
  std::uint16_t type = regSz;
  // After all the refusals no entry A may exist, not even a partial one. Reading from the section
  // without a text gives 0, just as a missing entry does.
  EXPECT_EQ(configStore::read(5, key("A"), type, buf, sizeof buf, false), 0);
  EXPECT_EQ(configStore::read(11, key("A"), type, buf, sizeof buf, false), 0);
}

TEST_F(ConfigTest, BinaryValuesReadBackByteForByte) {
  // The bytes include those that would upset a line of text if stored raw: a zero, both line-end
  // characters, '=' and '['. Written as two hexadecimal digits each, they fit on one line.
  const unsigned char bytes[] = {0x00, 0xFF, 0x0A, 0x0D, '=', '[', 0x7A, 0x80};
  ASSERT_TRUE(configStore::write(11, key("BIN"), regBinary, bytes, sizeof bytes, false, false));
  EXPECT_NE(settingsFile().find("BIN=00FF0A0D3D5B7A80\n"), std::string::npos) << settingsFile();

  unsigned char back[16];
  // The filler does not occur among the stored bytes, so a ninth byte written by the read would
  // show at back[8].
  std::memset(back, 0xEE, sizeof back);
  std::uint16_t type = regBinary;
  ASSERT_EQ(configStore::read(11, key("BIN"), type, back, sizeof back, false), 8);
  EXPECT_EQ(type, regBinary);
  EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
  EXPECT_EQ(back[8], 0xEE);  // nothing past the bytes

  // Exactly enough room; too little gives nothing rather than part of the value.
  type = regBinary;
  EXPECT_EQ(configStore::read(11, key("BIN"), type, back, 8, false), 8);
  type = regBinary;
  // Half a binary value would be useless, so 7 bytes of room for 8 give a count of 0, and the
  // first byte is cleared so that old contents are not taken for the value.
  EXPECT_EQ(configStore::read(11, key("BIN"), type, back, 7, false), 0);
  EXPECT_EQ(back[0], 0);

  // Asked for as text, the digits come as text.
  char text[32];
  type = regSz;
  // Eight bytes are 16 digits, and the terminator makes 17. Binary results carry no terminator,
  // which is why the same entry counted 8 above.
  EXPECT_EQ(configStore::read(11, key("BIN"), type, text, sizeof text, false), 17);
  EXPECT_EQ(type, regSz);
  EXPECT_STREQ(text, "00FF0A0D3D5B7A80");

  // A value that is not hexadecimal digits (written by hand) comes as text.
  ASSERT_TRUE(configStore::write(11, key("HAND"), regSz, "0x12", 5, false, false));
  type = regBinary;
  // The line in the file does not record a type, so a binary read has to judge by the characters.
  // The 'x' is no hexadecimal digit, so the text is delivered with its terminator and the type
  // changes to regSz; callers must look at the type before using the bytes.
  EXPECT_EQ(configStore::read(11, key("HAND"), type, back, sizeof back, false), 5);
  EXPECT_EQ(type, regSz);
  // Lower-case digits written by hand read as bytes too.
  ASSERT_TRUE(configStore::write(11, key("LOWER"), regSz, "ab01", 5, false, false));
  type = regBinary;
  // Written as text and read as bytes: four digits make two bytes. A text made of such digits
  // cannot be told from a binary value.
  EXPECT_EQ(configStore::read(11, key("LOWER"), type, back, sizeof back, false), 2);
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_EQ(back[1], 0x01);

  // No bytes: stored empty.
  ASSERT_TRUE(configStore::write(11, key("NONE"), regBinary, bytes, 0, false, false));
  type = regBinary;
  // A count of 0 therefore means either an empty binary value or no entry.
  EXPECT_EQ(configStore::read(11, key("NONE"), type, back, sizeof back, false), 0);

  // The private profile file keeps them the same way.
  runGlobals globals;
  globals.profileFile = dir_ + "/app.ini";
  // Switches reads and writes from the settings file to the profile file named in the run-time
  // globals, which is why the globals are created and filled first.
  configRegistryMode() = false;
  ASSERT_TRUE(configStore::write(11, key("BIN"), regBinary, bytes, sizeof bytes, false, false));
  type = regBinary;
  std::memset(back, 0, sizeof back);
  EXPECT_EQ(configStore::read(11, key("BIN"), type, back, sizeof back, false), 8);
  EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
  // The mode is not held by the fixture, so it is set back here for the tests that follow.
  configRegistryMode() = true;
}

TEST_F(ConfigTest, DocumentTypesRegisterWithTheDesktop) {
  velun::test::TempDir data("velun-xdgdata-");
  const std::string dataHome = data.str() + "/share";  // made by the registration
  velun::test::ScopedEnv xdg("XDG_DATA_HOME", dataHome);
  EXPECT_EQ(configStore::userDataFolder(), dataHome);

  // The sixth argument turns the write into a registration of the document types. The section,
  // entry name and value given with it are not stored anywhere.
  ASSERT_TRUE(configStore::write(11, key("NATORD1"), regSz, "x", 2, true, false));
  // Nothing went into the settings.
  char buf[8];
  std::uint16_t type = regSz;
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 0);

  // A missing file reads as an empty string, so the searches below fail with a message instead of
  // stopping the test.
  auto contentOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string package = contentOf(dataHome + "/mime/packages/velun-odbc.xml");
  for (const char* t : {"lbs", "df1", "ahr", "rep"}) {
    SCOPED_TRACE(t);
    EXPECT_NE(package.find(std::string("<mime-type type=\"application/x-velun-") + t + "\">"),
              std::string::npos)
        << package;
    EXPECT_NE(package.find(std::string("<glob pattern=\"*.") + t + "\"/>"), std::string::npos);
  }
  EXPECT_NE(package.find("<comment>VELUN ODBC DF1</comment>"), std::string::npos);

  // The entries start the program that did the registration, which here is the test itself, so the
  // expected path is found the same way at run time.
  const std::string program = fs::canonical("/proc/self/exe").string();
  const std::string folder = fs::path(program).parent_path().string();
  struct Case {
    const char* file;
    const char* options;
    const char* mime;
  };
  // %f is the place where the desktop puts the opened file. The switches depend on the type: lbs
  // and df1 take only /W, ahr adds /PO and rep adds /PP. The quoted program folder follows as the
  // last argument.
  const Case cases[] = {
      {"velun-odbc-lbs.desktop", " %f /W ", "application/x-velun-lbs;"},
      {"velun-odbc-df1.desktop", " %f /W ", "application/x-velun-df1;"},
      {"velun-odbc-ahr.desktop", " %f /PO /W ", "application/x-velun-ahr;"},
      {"velun-odbc-rep.desktop", " %f /PP /W ", "application/x-velun-rep;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string entry = contentOf(dataHome + "/applications/" + c.file);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the group header is the first line.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"" + program + "\"" + c.options + "\"" + folder + "\"\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find(std::string("\nMimeType=") + c.mime + "\n"), std::string::npos);
  }
  // The mask leaves only the read, write and execute bits. The folder made by the registration
  // must be open to its owner alone (0700).
  EXPECT_EQ(fs::status(dataHome).permissions() & fs::perms::all, fs::perms::owner_all);

  // The user's MIME database knows the file names now.
  if (::access("/usr/bin/update-mime-database", X_OK) == 0) {
    const std::string globs = contentOf(dataHome + "/mime/globs2");
    EXPECT_NE(globs.find("application/x-velun-df1:*.df1"), std::string::npos) << globs;
  }

  // Registering again replaces the files; no temporary file stays behind.
  ASSERT_TRUE(configStore::regWrite(key("Any"), key("Any"), regSz, "x", 2, true, false));
  for (const auto& e : fs::directory_iterator(dataHome + "/applications")) {
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
}

TEST(DesktopEntries, ExecArgumentsAreQuoted) {
  struct Case {
    const char* in;
    const char* out;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/lib/velun/prog", "\"/usr/lib/velun/prog\""},
      {"/opt/my apps/prog", "\"/opt/my apps/prog\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$HOME`id`", "\"/a\\\\$HOME\\\\`id\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/x", "\"/100%%/x\""},
      {"/semi;colon'quote", "\"/semi;colon'quote\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configStore::desktopExecArgument(c.in), c.out) << c.in;
  }
}

TEST_F(ConfigTest, DocumentTypesNeedAPlaceToGo) {
  // A data folder that is a file: nothing can be written, and that is reported.
  velun::test::TempDir data("velun-xdgdata-");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the variable points to it.
  std::ofstream(data.str() + "/file") << "x";
  velun::test::ScopedEnv xdg("XDG_DATA_HOME", data.str() + "/file");
  EXPECT_FALSE(configStore::registerDocumentTypes());
  // A relative XDG_DATA_HOME is not taken: the home folder's .local/share is.
  velun::test::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
  velun::test::ScopedEnv home("HOME", data.str() + "/home");
  EXPECT_EQ(configStore::userDataFolder(), data.str() + "/home/.local/share");
}

TEST_F(ConfigTest, LockTimeoutSetting) {
  // No settings file exists yet, so this is the default that unusable values also lead to below.
  EXPECT_EQ(lockTimeoutSeconds(), 10);
  // Values from 0 to 86400 are taken, both ends included. Larger or negative numbers, other text
  // and an empty entry give the default of 10 and are not moved to the nearest limit. A 0x prefix
  // is read as hexadecimal, so "0x10" is 16.
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {{"3", 3}, {"0", 0}, {"86400", 86400}, {"86401", 10}, {"-1", 10},
               {"abc", 10}, {"", 10}, {"0x10", 16}};
  for (const Case& c : cases) {
    const std::string text = c.text;
    ASSERT_TRUE(configStore::regWrite(key("Locks"), key("TimeoutSeconds"), regSz,
                                      text.c_str(), static_cast<std::int32_t>(text.size() + 1),
                                      false, false));
    // Each round sees the value just written, so the setting is looked up on every call and not
    // remembered.
    EXPECT_EQ(lockTimeoutSeconds(), c.seconds) << c.text;
  }
}

TEST_F(ConfigTest, ProfileMode) {
  runGlobals globals;
  globals.profileFile = dir_ + "/app.ini";
  configRegistryMode() = false;
  EXPECT_TRUE(configStore::write(11, key("NATORD1"), regSz, "Xx", 3, false, false));
  char buf[8];
  std::uint16_t type = regSz;
  // Here the count leaves out the terminator, 2 for "Xx", while the settings file gives 3 for a
  // text of that length. The buffer is terminated all the same.
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 2);
  EXPECT_STREQ(buf, "Xx");
  configRegistryMode() = true;
  // The two stores are separate: back in registry mode, the entry in the profile file is not
  // found.
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 0);
  std::ifstream in(dir_ + "/app.ini");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The profile file uses the bare section name, without the key path that settings.ini puts
  // before it.
  EXPECT_EQ(content, "[National Ordering]\nNATORD1=Xx\n");
}

TEST_F(ConfigTest, NationalOrderDefaultsWrittenOnFirstUse) {
  {
    // Creating the object is enough to write both defaults, since neither entry exists yet. The
    // block ends its life before the entries are changed, so the second object has to read them
    // anew.
    LOCdata loc;
    shortstr t760(255), t761(255);
    loadResString(760, t760);
    loadResString(761, t761);
    EXPECT_EQ(settingsFile(), std::string("[") + nationalSection + "]\nNATORD1=" + t760.str() +
                                  "\nNATORD2=" + t761.str() + "\n");
    EXPECT_LT(loc.rankTable()['A'], loc.rankTable()['a']);
    EXPECT_LT(loc.rankTable()['a'], loc.rankTable()['B']);
  }
  // Entries of the user are read and never overwritten.
  const char mine[] = "ba";
  ASSERT_TRUE(configStore::write(11, key("NATORD1"), regSz, mine, 3, false, false));
  // An entry that is present but empty belongs to the user too, and differs from a missing one.
  ASSERT_TRUE(configStore::write(11, key("NATORD2"), regSz, "", 1, false, false));
  LOCdata loc;
  EXPECT_LT(loc.rankTable()['b'], loc.rankTable()['a']);
  EXPECT_LT(loc.rankTable()['Z'], loc.rankTable()['b']);  // 'b' took the place of 'a'
  char buf[8];
  std::uint16_t type = regSz;
  // The count of 3 covers "ba" and the terminator, so the second object left the user's entry
  // alone.
  EXPECT_EQ(configStore::read(11, key("NATORD1"), type, buf, sizeof buf, false), 3);
  EXPECT_STREQ(buf, "ba");
}

// The counter is static because it is read after the object is gone.
struct countedExtension : engineExtension {
  static int destroyed;
  ~countedExtension() override { ++destroyed; }
};
int countedExtension::destroyed = 0;

TEST_F(ConfigTest, RunGlobals) {
  EXPECT_EQ(runGlobals::current(), nullptr);
  // A leftover value that the constructor below must replace with 1; without it the check could
  // pass by chance.
  dataFileUserSlots() = 451;
  {
    runGlobals outer;
    EXPECT_EQ(runGlobals::current(), &outer);
    EXPECT_EQ(dataFileUserSlots(), 1);
    EXPECT_EQ(outer.modeWord, 2);
    EXPECT_EQ(outer.listHandleFlag, 1);
    EXPECT_EQ(outer.dataFileOpenFlag, 1);
    EXPECT_EQ(outer.sharedOpen, 0);
    EXPECT_EQ(outer.lastBytes[0], 1);
    EXPECT_EQ(outer.shortText.capacity(), 15);
    EXPECT_FALSE(pollUserBreak(true, 0, 0));
    {
      // Objects nest: the newest one is current, and its destructor makes the one before it
      // current again.
      runGlobals inner;
      EXPECT_EQ(runGlobals::current(), &inner);
    }
    EXPECT_EQ(runGlobals::current(), &outer);
    // The slot owns the extension. teardown has to destroy it and leave the slot empty, which the
    // counter and the null check confirm.
    engineExtensionSlot() = std::make_unique<countedExtension>();
    outer.profileFile = "x.ini";
    outer.teardown();
    EXPECT_EQ(countedExtension::destroyed, 1);
    EXPECT_EQ(engineExtensionSlot(), nullptr);
    EXPECT_TRUE(outer.profileFile.empty());
    // teardown may be called again once everything has been released.
    outer.teardown();
  }
  EXPECT_EQ(runGlobals::current(), nullptr);
}

}  // namespace
