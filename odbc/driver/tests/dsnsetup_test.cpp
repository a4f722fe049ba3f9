// Setting up data sources: ConfigDSN without a window, the form's checks and the
// existence rules, the stored password form, and the whole road through unixODBC's
// installer library (SQLConfigDataSource) to a logon with the stored password.
#include <odbcinst.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/base/config.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/dsnsetup.h"
#include "odbc/driver/passwordscrambler.h"
#include "odbc/driver/tests/drivertest.h"

// Exercises data source setup on three levels: the exported ConfigDSN, a dsnSetup object given
// form values, and a separate Python program that goes through the installer library. Each test
// starts from scratch ini files that hold one data source, "old", and environment variables lead
// the lookups there. Results are read back entry by entry, or as the whole file's text where
// nothing may have changed. A refusal shows as a posted installer error on the ConfigDSN road and
// as a text number told to the asker on the form's road. Stored passwords are spelled out in the
// seeded file and the expectations, so they hold only under the default scrambling key.
extern "C" BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR);

using drivertest::runCommand;
using drivertest::sampleFiles;

namespace {

// A file that cannot be opened gives an empty string and no error, so a check that some text is
// absent also passes when the file is missing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An attribute list: NUL-terminated strings ended by an empty one.
std::string attributes(std::initializer_list<std::string> pairs) {
  // Appending the NUL as a char keeps it in the string: one pair "DSN=x" gives DSN=x, NUL, NUL,
  // and no pairs give a single NUL. Callers can pass c_str() because the reader goes on past the
  // first NUL to the empty string.
  std::string out;
  for (const std::string& p : pairs) out += p + '\0';
  return out + '\0';
}

// Code 0 with an empty message means that no error was posted.
struct installerError {
  DWORD code = 0;
  std::string message;
};

// Reads upwards from record 1 and overwrites the result each time, so what remains is the last
// record before the first failing read. ODBC numbers installer errors from 1 to 8, hence the
// bound.
installerError lastInstallerError() {
  installerError e;
  char message[SQL_MAX_MESSAGE_LENGTH] = {};
  WORD length = 0;
  // The installer keeps every error posted since its last call that cleared them: the
  // newest is the last.
  for (WORD i = 1; i <= 8; ++i) {
    DWORD code = 0;
    // Only a plain SQL_SUCCESS counts: a message cut to fit the buffer would return
    // SQL_SUCCESS_WITH_INFO and end the loop without being taken.
    if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
    e.code = code;
    e.message = message;
  }
  return e;
}

// Members are destroyed in reverse order, so the environment objects go before config_, the folder
// they point into.
class DsnSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = config_.str();
    // The same library is registered as Driver and as Setup, since it exports the ODBC functions
    // as well as ConfigDSN.
    drivertest::writeFile(dir + "/odbcinst.ini",
                          "[Velun]\nDriver=" VLODBC_LIBRARY "\nSetup=" VLODBC_LIBRARY "\n");
    // The tests count on these values: "old" is the data source to edit, rename, replace or leave
    // alone, and its password is in the stored form under the default key.
    drivertest::writeFile(dir + "/odbc.ini",
                          "[old]\nDriver=VELUN\nDescription=kept\nDataFilePath=/data/old.df1\n"
                          "Username=ANNE\nPassword=~beb9a5bfb0c8\n");
    sysIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCSYSINI", dir);
    userIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCINI", dir + "/odbc.ini");
    // Settings get a folder of their own as well, because one test writes a scrambling key that
    // the others must not see.
    settings_ = std::make_unique<velun::test::ScopedEnv>("VELUN_CONFIG_DIR", dir + "/settings");
    (void)SQLSetConfigMode(ODBC_BOTH_DSN);
    // The installer keeps the values it read for a while under the file's logical
    // name; a write lets them go, so that this test's file is read afresh.
    (void)SQLWritePrivateProfileString("velun-unused", nullptr, nullptr, "ODBC.INI");
  }
  // The raw text of the file, for checks that cover every entry at once.
  std::string ini() const { return readFile(config_.str() + "/odbc.ini"); }
  // An entry or data source that does not exist reads as an empty string, which is how the tests
  // recognise a removed one.
  std::string value(const std::string& dsn, const char* name) const { return dataSourceEntry(dsn, name); }

  velun::test::TempDir config_{"velun-odbc-setup-"};
  std::unique_ptr<velun::test::ScopedEnv> sysIni_, userIni_, settings_;
};

// Records what the form tells and answers the question from a script.
class recordingAsker final : public dsnSetupAsker {
 public:
  // The default answer is no, so a question that a test did not expect ends in a refusal and not
  // in a replaced data source.
  explicit recordingAsker(bool replace = false) : replace_(replace) {}
  // Keeps the text's number, in order of arrival, so tests can check both which message came and
  // that it was the only one.
  void tell(int textId) override { told.push_back(textId); }
  bool askReplace() override {
    ++asked;
    return replace_;
  }
  std::vector<int> told;
  int asked = 0;

 private:
  bool replace_;
};

TEST_F(DsnSetup, AddsConfiguresAndRemovesWithoutAWindow) {
  const std::string add = attributes({"DSN=school", "Description=The school", "DataFilePath=/data/school.df1",
                                      "Username=ANNE", "Password=secret"});
  // An assertion that stops the test, because the steps below change and remove the entry made
  // here.
  ASSERT_TRUE(ConfigDSN(nullptr, ODBC_ADD_DSN, "Velun", add.c_str()));
  // The entry is expected in capitals although the request names the driver "Velun".
  EXPECT_EQ(value("school", "Driver"), "VELUN");
  EXPECT_EQ(value("school", "Description"), "The school");
  EXPECT_EQ(value("school", "DataFilePath"), "/data/school.df1");
  EXPECT_EQ(value("school", "Username"), "ANNE");
  EXPECT_EQ(value("school", "Password"), "~beb9a5bfb0c8");
  // Searches the whole file, so the plain password would be found under any key or data source.
  EXPECT_EQ(ini().find("secret"), std::string::npos);

  // Configuring changes what the list gives and keeps the rest (the password too).
  const std::string change = attributes({"DSN=school", "Description=Changed"});
  ASSERT_TRUE(ConfigDSN(nullptr, ODBC_CONFIG_DSN, "Velun", change.c_str()));
  EXPECT_EQ(value("school", "Description"), "Changed");
  EXPECT_EQ(value("school", "DataFilePath"), "/data/school.df1");
  EXPECT_EQ(value("school", "Password"), "~beb9a5bfb0c8");

  // A password given in its stored form is taken as that password, not scrambled twice.
  const std::string stored = attributes({"DSN=school", "Password=~c3"});
  ASSERT_TRUE(ConfigDSN(nullptr, ODBC_CONFIG_DSN, "Velun", stored.c_str()));
  EXPECT_EQ(value("school", "Password"), "~c3");

  const std::string remove = attributes({"DSN=school"});
  ASSERT_TRUE(ConfigDSN(nullptr, ODBC_REMOVE_DSN, "Velun", remove.c_str()));
  EXPECT_EQ(value("school", "Driver"), "");
  // Removal must touch only the named section; the seeded neighbour is still there.
  EXPECT_EQ(value("old", "Driver"), "VELUN");
}

// Every case must return FALSE, post the expected code and text, and write nothing. The same
// mistake can carry different texts: a missing name gives enterDsnName when adding but the general
// configDsnError when configuring, both under ODBC_ERROR_INVALID_DSN.
TEST_F(DsnSetup, RefusedRequestsPostTheInstallersError) {
  struct Case {
    const char* name;
    WORD request;
    const char* driver;
    std::string list;
    // Tells a null pointer apart from an empty list; when it is set, the list text of the case is
    // not used.
    bool nullList;
    DWORD code;
    int textId;
  };
  const Case cases[] = {
      {"no driver", ODBC_ADD_DSN, nullptr, attributes({"DSN=x"}), false, ODBC_ERROR_INVALID_NAME,
       drivertext::configDsnError},
      {"no attribute list", ODBC_ADD_DSN, "Velun", "", true, ODBC_ERROR_INVALID_KEYWORD_VALUE,
       drivertext::configDsnError},
      {"configure without a name", ODBC_CONFIG_DSN, "Velun", attributes({"Description=x"}), false,
       ODBC_ERROR_INVALID_DSN, drivertext::configDsnError},
      {"remove an invalid name", ODBC_REMOVE_DSN, "Velun", attributes({"DSN=a[b"}), false,
       ODBC_ERROR_INVALID_DSN, drivertext::configDsnError},
      {"unknown request", 9, "Velun", attributes({"DSN=x"}), false, ODBC_ERROR_INVALID_REQUEST_TYPE,
       drivertext::configDsnError},
      {"add without a name", ODBC_ADD_DSN, "Velun", attributes({"Description=x"}), false,
       ODBC_ERROR_INVALID_DSN, drivertext::enterDsnName},
      {"add an invalid name", ODBC_ADD_DSN, "Velun", attributes({"DSN=a]b"}), false, ODBC_ERROR_INVALID_DSN,
       drivertext::invalidDsn},
      {"bad user name", ODBC_ADD_DSN, "Velun", attributes({"DSN=x", "Username=a b"}), false,
       ODBC_ERROR_INVALID_KEYWORD_VALUE, drivertext::badUserNameChars},
      {"user name too long", ODBC_ADD_DSN, "Velun", attributes({"DSN=x", "Username=" + std::string(33, 'u')}),
       false, ODBC_ERROR_INVALID_KEYWORD_VALUE, drivertext::fieldTooLong},
      {"password too long", ODBC_ADD_DSN, "Velun", attributes({"DSN=x", "Password=" + std::string(33, 'p')}),
       false, ODBC_ERROR_INVALID_KEYWORD_VALUE, drivertext::fieldTooLong},
  };
  const std::string before = ini();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ConfigDSN(nullptr, c.request, c.driver, c.nullList ? nullptr : c.list.c_str()));
    const installerError e = lastInstallerError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, driverText(c.textId));
  }
  // One comparison after the loop covers all cases: had any of them written an entry, the text
  // would differ from the one read before.
  EXPECT_EQ(ini(), before);
}

TEST_F(DsnSetup, TheFormStartsWithTheStoredValues) {
  // The keyword is in lower case here and "DSN" elsewhere; both must be recognised.
  const dsnSetup editing(parseKeyValueList(attributes({"dsn=old"}), false));
  EXPECT_EQ(editing.setupDsn(), "old");
  const dsnSetupValues v = editing.initial();
  EXPECT_EQ(v.name, "old");
  EXPECT_EQ(v.description, "kept");
  EXPECT_EQ(v.path, "/data/old.df1");
  EXPECT_EQ(v.user, "ANNE");
  // The seeded file holds only the scrambled form, so the form's starting values carry the
  // password already unscrambled.
  EXPECT_EQ(v.password, "secret");
  const dsnSetup adding(parseKeyValueList(attributes({}), false));
  EXPECT_EQ(adding.setupDsn(), "");
  EXPECT_EQ(adding.initial().description, "");
}

TEST_F(DsnSetup, AddingUnderAnExistingNameAsksBeforeReplacing) {
  const dsnSetup adding(parseKeyValueList(attributes({}), false));
  // The fields are name, description, path, user and password, in that order.
  dsnSetupValues v{"old", "new one", "/data/new.df1", "BERND", ""};
  recordingAsker no(false);
  const setupOutcome refused = adding.apply(v, no);
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(no.asked, 1);
  EXPECT_EQ(value("old", "Description"), "kept");

  recordingAsker yes(true);
  // The same object is applied again: a refusal leaves it usable, and only the answer differs.
  EXPECT_TRUE(adding.apply(v, yes).done);
  EXPECT_EQ(value("old", "Driver"), "VELUN");
  EXPECT_EQ(value("old", "Description"), "new one");
  // An empty password is stored as "~" and reads back as empty.
  EXPECT_EQ(value("old", "Password"), "~");
  EXPECT_EQ(dsnSetup(parseKeyValueList(attributes({"DSN=old"}), false)).initial().password, "");
}

TEST_F(DsnSetup, RenamingRemovesTheOldDataSource) {
  const dsnSetup editing(parseKeyValueList(attributes({"DSN=old"}), false));
  dsnSetupValues v = editing.initial();
  // The blanks must be trimmed before the name is used, since the entries are looked up under
  // "renamed" below.
  v.name = "  renamed  ";
  recordingAsker asker;
  EXPECT_TRUE(editing.apply(v, asker).done);
  // No question is due, because no data source of the new name exists yet.
  EXPECT_EQ(asker.asked, 0);
  EXPECT_EQ(value("old", "Driver"), "");
  EXPECT_EQ(value("renamed", "Driver"), "VELUN");
  // The values held the plain password, so this also shows that it is scrambled again on writing,
  // to the same form as before.
  EXPECT_EQ(value("renamed", "Password"), "~beb9a5bfb0c8");
  EXPECT_EQ(value("renamed", "Username"), "ANNE");
}

TEST_F(DsnSetup, TheFormsChecksInOrder) {
  const dsnSetup adding(parseKeyValueList(attributes({}), false));
  struct Case {
    dsnSetupValues values;
    int textId;
    setupControl focus;
  };
  const Case cases[] = {
      {{"  ", "", "", "", ""}, drivertext::enterDsnName, setupControl::name},
      {{"a=b", "", "", "", ""}, drivertext::invalidDsn, setupControl::name},
      {{"x", "", "", "o'neil", ""}, drivertext::badUserNameChars, setupControl::user},
      {{"x", "", "", std::string(33, 'a'), ""}, drivertext::fieldTooLong, setupControl::user},
      {{"x", "", "", "ok", std::string(33, 'p')}, drivertext::fieldTooLong, setupControl::password},
  };
  // A fresh asker for each case, so exactly one entry in told means that the checks stopped at the
  // first failure. The focus must name the control at fault.
  for (const Case& c : cases) {
    recordingAsker asker;
    const setupOutcome outcome = adding.apply(c.values, asker);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.focus, c.focus);
    ASSERT_EQ(asker.told.size(), 1u);
    EXPECT_EQ(asker.told[0], c.textId);
  }
  // Three of the cases use the valid name "x" and fail on a later field; none of them may have
  // left a data source behind.
  EXPECT_EQ(value("x", "Driver"), "");
}

TEST_F(DsnSetup, FileFilterPairs) {
  // The explicit length keeps the embedded NULs, at which a plain literal would be cut: 24
  // characters and a NUL, then 5 and a NUL, make 31.
  EXPECT_EQ(buildFileFilter(), std::string("Velun Data Files (*.df1)\0*.df1\0", 31));
}

TEST_F(DsnSetup, TheScramblingKeyIsASetting) {
  EXPECT_EQ(scrambleKey(), "KTBM");
  EXPECT_EQ(storedPasswordForm("secret"), "~beb9a5bfb0c8");
  const shortstr section(255, scrambleKeySection, csAnsi);
  const shortstr name(255, scrambleKeyName, csAnsi);
  // The size counts the closing NUL: 2 for a key of one character, and 17 below for one of 16.
  ASSERT_TRUE(configStore::regWrite(section, name, regSz, "A", 2, false, false));
  // The new key counts at once, so it is not kept from the first call above.
  EXPECT_EQ(scrambleKey(), "A");
  // The expected digits are each character's code plus the key's, in hex: 61 + 41 = a2 and 62 + 41
  // = a3.
  EXPECT_EQ(scramblePassword("ab"), "a2a3");
  EXPECT_EQ(plainPassword("~a2a3"), "ab");
  // Without the leading "~" a text is taken as a plain password and returned unchanged.
  EXPECT_EQ(plainPassword("plain"), "plain");
  // A key longer than 15 characters is not taken.
  ASSERT_TRUE(configStore::regWrite(section, name, regSz, "ABCDEFGHIJKLMNOP", 17, false, false));
  // An overlong key is neither cut to 15 characters nor replaced by the earlier "A"; the default
  // applies again.
  EXPECT_EQ(scrambleKey(), "KTBM");
}

// Through the real installer library, as a separate program (Debian's Python with
// ctypes and pyodbc): add a data source for the data file with a login table, log on
// with its stored password, configure it and remove it. Neither the password nor its
// stored form is ever printed by the driver.
TEST_F(DsnSetup, ThroughTheInstallerLibraryToALogon) {
  const std::string dir = config_.str();
  // Requests 1, 2 and 3 are add, configure and remove. The doubled backslashes leave \0 for Python
  // to turn into a NUL; a keyword starting with an octal digit would be swallowed by that escape.
  // The script prints only how many password lines match, never a line itself.
  const std::string script =
      "import ctypes, pyodbc\n"
      "inst = ctypes.CDLL('libodbcinst.so.2')\n"
      "def cfg(request, attrs):\n"
      "    if inst.SQLConfigDataSource(None, request, b'Velun', attrs):\n"
      "        print('OK')\n"
      "        return\n"
      "    code = ctypes.c_uint32()\n"
      "    msg = ctypes.create_string_buffer(512)\n"
      "    n = ctypes.c_uint16()\n"
      "    inst.SQLInstallerError(1, ctypes.byref(code), msg, 512, ctypes.byref(n))\n"
      "    print('ERROR', code.value, msg.value.decode())\n"
      "cfg(1, b'DSN=login\\0DataFilePath=" + sampleFiles::get().withLogin() +
      "\\0Username=anne\\0Password=secret\\0\\0')\n"
      "stored = [l.replace(' ', '').strip() for l in open('" + dir + "/odbc.ini') if l.startswith('Password')]\n"
      "print('STORED', stored.count('Password=~beb9a5bfb0c8'))\n"
      "c = pyodbc.connect('DSN=login')\n"
      "print('ROWS', len(c.cursor().execute('SELECT ODBCUSERNAME FROM ODBCUSERS').fetchall()))\n"
      "c.close()\n"
      "try:\n"
      "    pyodbc.connect('DSN=login;PWD=wrong')\n"
      "except pyodbc.Error as e:\n"
      "    print('REFUSED', e.args[0])\n"
      "cfg(1, b'DSN=bad\\0Username=a b\\0\\0')\n"
      "cfg(2, b'DSN=login\\0Description=Logins\\0\\0')\n"
      "cfg(3, b'DSN=login\\0\\0')\n"
      "print('LEFT', [l.strip() for l in open('" + dir + "/odbc.ini') if l.startswith('[')])\n";
  drivertest::writeFile(dir + "/setup.py", script);
  // env -i clears what the fixture set in this process, so the child is given the same folders
  // again by name.
  std::string env = "/usr/bin/env -i PATH=/usr/bin:/bin HOME=" + dir + " ODBCSYSINI=" + dir +
                    " ODBCINI=" + dir + "/odbc.ini VELUN_CONFIG_DIR=" + dir + "/settings";
  const std::string preload = VLODBC_PRELOAD;
  if (!preload.empty()) env += " LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0";
  // A hanging client is ended after 120 seconds, and the status check then fails because timeout
  // exits with a nonzero code.
  const auto r = runCommand(env + " timeout 120 " VLODBC_PYTHON " " + dir + "/setup.py");
  EXPECT_EQ(r.status, 0) << r.output;
  // STORED is 2 because the seeded "old" has the same password, and so the same stored form, as
  // the new entry. ERROR 8 is ODBC_ERROR_INVALID_KEYWORD_VALUE, for the blank in the user name.
  EXPECT_EQ(r.output,
            "OK\nSTORED 2\nROWS 4\nREFUSED 08001\n"
            "ERROR 8 Invalid character(s) in user name: must be A-Z,a-z,0-9,_ or extended Ansi\n"
            "OK\nOK\nLEFT ['[old]']\n");
  EXPECT_EQ(r.output.find("secret"), std::string::npos);
  EXPECT_EQ(r.output.find("beb9a5bfb0c8"), std::string::npos);
}

}  // namespace
