// vlodbcin against the real unixODBC installer library, in a scratch ODBC
// configuration ($ODBCSYSINI and $ODBCINI point into a temporary folder).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

#include "install/installer_window.h"
#include "install/odbc_installer.h"
#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"

namespace fs = std::filesystem;
using namespace velun::install;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
namespace mb = velun::msgbox;
using velun::settings::IniFile;

namespace {

class Vlodbcin : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ + "/odbc");
    setEnv("ODBCSYSINI", dir_ + "/odbc");
    setEnv("ODBCINI", dir_ + "/odbc/user-odbc.ini");
    setEnv("ODBCINSTINI", std::nullopt);
    setEnv("VELUN_CONFIG_DIR", dir_ + "/config");
    velun::desktop::testApp();
  }

  // Newest first, so a variable set twice ends as it was before the test.
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();
  }

  void setEnv(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<velun::test::ScopedEnv>(name, std::move(value)));
  }

  std::string odbcinstIni() const { return dir_ + "/odbc/odbcinst.ini"; }

  // Opens "&File" with Alt+F and picks the item with its underlined letter, as a
  // user does with the keyboard.
  static void chooseFromMenu(QMainWindow& window, char letter) {
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "Alt+F did not open the File menu";
    EXPECT_EQ(menu->title().toStdString(), "&File");
    QTest::keyClick(menu, static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stayed open";
  }

  velun::test::TempDir scratch_{"velun-vlodbcin-"};
  std::string dir_ = scratch_.str();
  std::vector<std::unique_ptr<velun::test::ScopedEnv>> env_;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

ExpectedMessage box(const std::string& text) {
  return ExpectedMessage{.text = text,
                         .title = "Velun ODBC",
                         .buttons = mb::buttons::ok,
                         .icon = mb::icon::none,
                         .defaultButton = 0,
                         .answer = mb::answer::ok};
}

}  // namespace

TEST_F(Vlodbcin, InstallQueryAndRemoveFromTheMenu) {
  // A driver library elsewhere, named in the settings store.
  const std::string driver = dir_ + "/lib/libvlodbc32.so";
  fs::create_directory(dir_ + "/lib");
  fs::copy_file(VELUN_ODBC_BUILT_DRIVER, driver);
  ASSERT_EQ(velun::settings::store().setString(kSettingsSection, kSettingsDriver, driver),
            velun::settings::Status::ok);
  OdbcInstaller installer;
  InstallerWindow window(installer);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ScriptedDialogs script;

  // Install.
  script.expect(box(kInstalledText));
  chooseFromMenu(window, 'I');
  ASSERT_EQ(script.records().size(), 1u);
  IniFile ini(odbcinstIni());
  std::vector<std::string> names;
  ASSERT_EQ(ini.names("Velun", names), velun::settings::Status::ok);
  EXPECT_EQ(names, (std::vector<std::string>{"Driver", "Setup", "FileExtns", "APILevel", "DriverODBCVer",
                                             "ConnectFunctions", "FileUsage", "UsageCount"}));
  const std::map<std::string, std::string> expected = {
      {"Driver", driver},         {"Setup", driver},            {"FileExtns", "*.df1"},       {"APILevel", "0"},
      {"DriverODBCVer", "03.00"}, {"ConnectFunctions", "YYN"}, {"FileUsage", "2"},
      {"UsageCount", "1"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(ini.getString("Velun", key, "?"), value) << key;

  // The driver manager's own tool sees it.
  const std::string listed = run("odbcinst -q -d 2>&1");
  EXPECT_NE(listed.find("[Velun]"), std::string::npos) << listed;

  // Remove.
  script.expect(box(kRemovedText));
  chooseFromMenu(window, 'R');
  ASSERT_EQ(script.records().size(), 2u);
  EXPECT_EQ(ini.names("Velun", names), velun::settings::Status::notFound);
  EXPECT_EQ(run("odbcinst -q -d 2>&1").find("[Velun]"), std::string::npos);

  // Removing again fails with the installer's text for a missing component.
  script.expect(box(kComponentNotFound));
  chooseFromMenu(window, 'R');
  ASSERT_EQ(script.records().size(), 3u);
  EXPECT_TRUE(window.isVisible());  // the program stays open after a failure
}

TEST_F(Vlodbcin, UsageCountsAsTheInstallerKeepsThem) {
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText)).expect(box(kInstalledText)).expect(box(kRemovedText));
  window.command(InstallerWindow::install);
  window.command(InstallerWindow::install);
  IniFile ini(odbcinstIni());
  EXPECT_EQ(ini.getString("Velun", "UsageCount", ""), "2");
  window.command(InstallerWindow::remove);
  EXPECT_EQ(ini.getString("Velun", "UsageCount", ""), "1");  // still used once
  // Without a setting, a program run from the build folder registers the build's
  // own driver library.
  EXPECT_EQ(ini.getString("Velun", "Driver", ""), VELUN_ODBC_BUILT_DRIVER);
}

TEST_F(Vlodbcin, InstallRefusesAPathWithoutADriver) {
  fs::create_directory(dir_ + "/lib");
  struct Case {
    std::string path;
    std::string message;  // the start of the box's text
  };
  std::ofstream(dir_ + "/lib/text.so") << "not a library";
  const Case cases[] = {
      {dir_ + "/lib/libvlodbc32.so", "The ODBC driver " + dir_ + "/lib/libvlodbc32.so does not exist"},
      {dir_ + "/lib", "The ODBC driver " + dir_ + "/lib does not exist"},
      {dir_ + "/lib/text.so", "The ODBC driver " + dir_ + "/lib/text.so could not be loaded: "},
  };
  OdbcInstaller installer;
  InstallerWindow window(installer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    velun::settings::store().setString(kSettingsSection, kSettingsDriver, c.path);
    ScriptedDialogs script;
    script.expect(ExpectedMessage{.title = "Velun ODBC"});
    window.command(InstallerWindow::install);
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records()[0].message.text.rfind(c.message, 0), 0u) << script.records()[0].message.text;
  }
  EXPECT_FALSE(fs::exists(odbcinstIni()));
  EXPECT_TRUE(checkDriverLibrary(VELUN_ODBC_BUILT_DRIVER).ok);
}

TEST_F(Vlodbcin, InstallerFailuresShowTheInstallersOwnText) {
  // A configuration folder that does not exist: the installer library fails.
  setEnv("ODBCSYSINI", dir_ + "/no/such/folder");
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  // Both texts come from the library through SQLInstallerError; the second also
  // shows that kComponentNotFound is the library's own wording of that error. Each
  // names the configuration folder.
  const std::string folder = " (ODBC configuration folder: " + dir_ + "/no/such/folder)";
  EXPECT_EQ(configurationFolder(), dir_ + "/no/such/folder");
  script.expect(box(kComponentNotFound + folder));
  script.expect(box(kComponentNotFound + folder));
  window.command(InstallerWindow::install);
  window.command(InstallerWindow::remove);
  ASSERT_EQ(script.records().size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ + "/no"));
}

TEST_F(Vlodbcin, MissingInstallerLibraryIsNamed) {
  OdbcInstaller installer("libvelun-no-such-odbcinst.so.9");
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.title = "Velun ODBC"}).expect(ExpectedMessage{.title = "Velun ODBC"});
  window.command(InstallerWindow::install);
  window.command(InstallerWindow::remove);
  ASSERT_EQ(script.records().size(), 2u);
  for (const auto& r : script.records()) {
    EXPECT_EQ(r.message.text.rfind(
                  "The ODBC installer library libvelun-no-such-odbcinst.so.9 could not be loaded", 0),
              0u)
        << r.message.text;
  }
  EXPECT_FALSE(fs::exists(odbcinstIni()));
}

TEST_F(Vlodbcin, RegistrationListAndDriverPath) {
  const std::string list = registrationList(kDriverName, driverAttributes("/x/libvlodbc32.so"));
  static constexpr char kExpected[] =
      "Velun\0Driver=/x/libvlodbc32.so\0Setup=/x/libvlodbc32.so\0FileExtns=*.df1\0APILevel=0\0DriverODBCVer=03.00\0"
      "ConnectFunctions=YYN\0FileUsage=2\0\0";
  const std::string expected(kExpected, sizeof kExpected - 1);  // both final NULs
  EXPECT_EQ(list, expected);
  EXPECT_EQ(driverPath(), VELUN_ODBC_BUILT_DRIVER);
  velun::settings::store().setString(kSettingsSection, kSettingsDriver, "/opt/velun/libvlodbc32.so");
  EXPECT_EQ(driverPath(), "/opt/velun/libvlodbc32.so");
}

TEST_F(Vlodbcin, WindowMenuAndExit) {
  OdbcInstaller installer;
  InstallerWindow window(installer);
  window.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle().toStdString(), "VLODBC Installer");
  EXPECT_TRUE(window.isMaximized());
  QMenu* file = window.menuBar()->findChild<QMenu*>("File");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> items;
  for (QAction* a : file->actions()) items.push_back(a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"&Install Velun ODBC Driver",
                                             "&Remove Velun ODBC Driver", "&Exit"}));
  ScriptedDialogs script;  // no box at all
  window.command(99);      // not a command of the menu: nothing happens
  chooseFromMenu(window, 'E');
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(fs::exists(odbcinstIni()));
}

TEST_F(Vlodbcin, RendersToPng) {
  OdbcInstaller installer;
  InstallerWindow window(installer);
  window.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::string out = std::string(VELUN_TEST_OUTPUT_DIR) + "/vlodbcin.png";
  ASSERT_TRUE(window.grab().save(QString::fromStdString(out)));
  // The same window with its menu open.
  QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QImage picture = window.grab().toImage();
  QPainter painter(&picture);
  painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
  painter.end();
  ASSERT_TRUE(picture.save(QString::fromStdString(std::string(VELUN_TEST_OUTPUT_DIR) +
                                                  "/vlodbcin-menu.png")));
  menu->close();
  EXPECT_TRUE(fs::file_size(out) > 0);
}

TEST_F(Vlodbcin, RemovingTheLastUseRemovesItsDataSources) {
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText)).expect(box(kInstalledText));
  script.expect(box(kRemovedText)).expect(box(kRemovedText));
  window.command(InstallerWindow::install);
  window.command(InstallerWindow::install);
  // Data sources, user and system, that use the driver and one that does not.
  std::ofstream(dir_ + "/odbc/user-odbc.ini") << "[school]\nDriver=Velun\nDataFilePath=/x.df1\n\n"
                                                 "[other]\nDriver=Other\n";
  std::ofstream(dir_ + "/odbc/odbc.ini") << "[system-school]\nDriver=velun\n";
  IniFile userIni(dir_ + "/odbc/user-odbc.ini");
  IniFile systemIni(dir_ + "/odbc/odbc.ini");
  std::vector<std::string> names;

  // While the driver is still in use, its data sources stay.
  window.command(InstallerWindow::remove);
  EXPECT_EQ(userIni.getString("school", "Driver", "?"), "Velun");
  EXPECT_EQ(systemIni.getString("system-school", "Driver", "?"), "velun");

  // The last use goes, and the data sources that name the driver with it.
  window.command(InstallerWindow::remove);
  ASSERT_EQ(script.records().size(), 4u);
  EXPECT_EQ(userIni.names("school", names), velun::settings::Status::notFound);
  EXPECT_EQ(userIni.getString("other", "Driver", "?"), "Other");
  EXPECT_EQ(systemIni.names("system-school", names), velun::settings::Status::notFound);
  EXPECT_EQ(dataSourceFiles(), (std::vector<std::string>{dir_ + "/odbc/user-odbc.ini", dir_ + "/odbc/odbc.ini"}));
}

// Once installed, the driver's data sources are set up the ways unixODBC offers: a
// template given to odbcinst, and SQLConfigDataSource, which reaches the driver's own
// setup (ConfigDSN) through the registered "Setup" library. isql connects to both.
TEST_F(Vlodbcin, DataSourcesOfTheInstalledDriverAreSetUpThroughUnixOdbc) {
  const std::string data = dir_ + "/school.df1";
  ASSERT_EQ(run(std::string(VELUN_MKDATAFILE) + " " + data + " " VELUN_SAMPLE_DIR "/school.txt >/dev/null 2>&1; echo $?"),
            "0\n");
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText));
  window.command(InstallerWindow::install);
  ASSERT_EQ(script.records().size(), 1u);
  EXPECT_EQ(IniFile(odbcinstIni()).getString("Velun", "Setup", "?"), driverPath());

  std::ofstream(dir_ + "/school.tmpl") << "[fromtemplate]\nDriver=Velun\nDataFilePath=" << data << "\n";
  EXPECT_EQ(run("odbcinst -i -s -f " + dir_ + "/school.tmpl >/dev/null 2>&1; echo $?"), "0\n");
  // SQLConfigDataSource(no window, ODBC_ADD_DSN, "Velun", attributes) in a process of
  // its own, which loads the driver's setup library as an administrator does.
  const std::string preload = VELUN_DRIVER_PRELOAD;
  const std::string env = preload.empty() ? std::string() : "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ";
  std::ofstream(dir_ + "/config.py")
      << "import ctypes, sys\n"
         "lib = ctypes.CDLL('libodbcinst.so.2')\n"
         "attributes = b'DSN=fromsetup\\0Description=set up\\0DataFilePath=' + sys.argv[1].encode() + b'\\0\\0'\n"
         "print(lib.SQLConfigDataSource(None, 1, b'Velun', attributes))\n";
  EXPECT_EQ(run(env + VELUN_PYTHON " " + dir_ + "/config.py " + data + " 2>&1"), "1\n");
  IniFile userIni(dir_ + "/odbc/user-odbc.ini");
  EXPECT_EQ(userIni.getString("fromsetup", "DataFilePath", "?"), data);
  EXPECT_EQ(userIni.getString("fromsetup", "Description", "?"), "set up");

  for (const char* dsn : {"fromtemplate", "fromsetup"}) {
    SCOPED_TRACE(dsn);
    const std::string out =
        run("echo \"SELECT NAME FROM FAECHER WHERE FACH = 'D'\" | " + env + "isql -b -d'|' " + dsn + " 2>&1");
    EXPECT_NE(out.find("Deutsch"), std::string::npos) << out;
  }
}

namespace {

// Files of this process may grow to `bytes` at most while it lives, as on a file
// system that is full (writes beyond it fail with EFBIG, also for root; the signal
// that would end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

}  // namespace

// The system's odbc.ini cannot be rewritten: the driver goes, the data source of the
// user's file goes, the system's data source stays, and the box says all of it
// instead of "successfully removed". Both ways fail for root too.
TEST_F(Vlodbcin, RemoveReportsEveryDataSourceItCouldNotRemove) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<FileSizeLimit>()> prepare;  // made just before Remove
    std::string reason;
  };
  const std::string systemIni = dir_ + "/odbc/odbc.ini";
  const Case cases[] = {
      {"a full file system: the rewritten odbc.ini does not fit",
       [] { return std::make_unique<FileSizeLimit>(64 * 1024); },
       "settings file cannot be read or written (" + std::string(std::strerror(EFBIG)) + ")"},
      {"a file that cannot be written: no lock can be made beside it (as on a read-only file system)",
       [&] {
         fs::create_directory(systemIni + ".lock");
         return std::unique_ptr<FileSizeLimit>();
       },
       "settings file cannot be read or written (" + std::string(std::strerror(EISDIR)) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ + "/odbc");
    fs::create_directory(dir_ + "/odbc");
    OdbcInstaller installer;
    InstallerWindow window(installer);
    ScriptedDialogs script;
    script.expect(box(kInstalledText));
    script.expect(ExpectedMessage{.title = "Velun ODBC"});
    window.command(InstallerWindow::install);
    std::ofstream(dir_ + "/odbc/user-odbc.ini") << "[mine]\nDriver=Velun\n";
    // A system file larger than the full file system leaves room for.
    std::ofstream(systemIni) << "; " << std::string(100 * 1024, 'x') << "\n[school]\nDriver=Velun\n\n"
                             << "[other]\nDriver=Other\n";
    {
      const auto guard = c.prepare();
      window.command(InstallerWindow::remove);
    }
    ASSERT_EQ(script.records().size(), 2u);
    EXPECT_EQ(script.records()[1].message.text,
              "The Velun ODBC driver was removed from the ODBC configuration (" + dir_ +
                  "/odbc), but not all of its data sources:\n"
                  "The data source \"school\" could not be removed from " + systemIni + ": " + c.reason +
                  "\nData sources removed: \"mine\" from " + dir_ + "/odbc/user-odbc.ini");
    std::vector<std::string> names;
    EXPECT_EQ(IniFile(odbcinstIni()).names("Velun", names), velun::settings::Status::notFound);
    EXPECT_EQ(IniFile(dir_ + "/odbc/user-odbc.ini").names("mine", names), velun::settings::Status::notFound);
    EXPECT_EQ(IniFile(systemIni).getString("school", "Driver", "?"), "Velun");
    EXPECT_EQ(IniFile(systemIni).getString("other", "Driver", "?"), "Other");
  }
}

// The driver registered without a setting is the one that belongs to the running
// program: from the build folder the build's own library; installed (the test program
// copied beside the installed vlodbcin by installed_prefix.sh, VELUN_INSTALLED_PREFIX
// naming the prefix) the libvlodbc32.so installed with it, wherever the prefix is,
// whatever prefix the build was first configured with.
TEST_F(Vlodbcin, RegistersTheDriverBesideTheProgram) {
  std::string expected = VELUN_ODBC_BUILT_DRIVER;
  if (const char* prefix = std::getenv("VELUN_INSTALLED_PREFIX"); prefix != nullptr && *prefix != '\0') {
    ASSERT_TRUE(fs::exists(fs::path(prefix) / "bin" / "vlodbcin"));
    expected.clear();
    for (const auto& e : fs::recursive_directory_iterator(prefix))
      if (e.path().filename() == "libvlodbc32.so") expected = e.path().string();
    ASSERT_FALSE(expected.empty()) << "no libvlodbc32.so installed in " << prefix;
  }
  EXPECT_EQ(driverPath(), expected);
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText));
  window.command(InstallerWindow::install);
  EXPECT_EQ(IniFile(odbcinstIni()).getString("Velun", "Driver", "?"), expected);
}

TEST_F(Vlodbcin, DriverPathForAProgram) {
  // Run from the build folder: the build's own driver library.
  EXPECT_EQ(driverPathFor(fs::read_symlink("/proc/self/exe")), VELUN_ODBC_BUILT_DRIVER);
  // Installed anywhere: the library installed with the program, found from its folder.
  for (const char* prefix : {"/opt/velun-test", "/srv/other/place"}) {
    const std::string path = driverPathFor(fs::path(prefix) / "bin" / "vlodbcin");
    EXPECT_EQ(path.rfind(std::string(prefix) + "/", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).filename(), "libvlodbc32.so") << path;
  }
}

namespace {

// "[Other]" with `keys` entries: another driver's section that must not lose a key.
std::string otherDriver(int keys) {
  std::string text = "[Other]\nDriver=/opt/other/libother.so\n";
  char line[32];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(line, sizeof line, "Key%03d=value\n", i);
    text += line;
  }
  return text;
}

// `head`, then small sections without blank lines between them up to about `bytes`:
// the installer library writes a blank line after each section, so its rewrite of
// this file is larger than the file.
std::string packedSections(std::string head, std::size_t bytes) {
  char section[32];
  for (int i = 0; head.size() + 14 <= bytes; ++i) {
    std::snprintf(section, sizeof section, "[D%04d]\nK=v\n", i);
    head += section;
  }
  return head;
}

// The driver's section as installed twice.
std::string installedTwice() {
  std::string text = "[Velun]\n";
  for (const Attribute& a : driverAttributes(driverPath())) text += a.keyword + "=" + a.value + "\n";
  return text + "UsageCount=2\n";
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One change of odbcinst.ini that cannot be written whole.
struct RewriteCase {
  const char* what;
  InstallerWindow::Command command;
  std::string original;  // odbcinst.ini before
  std::string message;   // the box's text, after the file's path
};

const std::string kNotCopied = " could not be copied before the change, so nothing was changed: ";
const std::string kPutBack = " completely; the file was put back as it was before.";

// Runs the case's command and checks that it failed with the case's message and left
// the file, and the folder, as they were.
// `squeeze` makes the room short just before the command and keeps it short as long as
// what it returns lives.
void expectNothingLost(const RewriteCase& c, const std::string& ini,
                       const std::function<std::shared_ptr<void>()>& squeeze) {
  SCOPED_TRACE(c.what);
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.original;
  const std::vector<std::string> folder = namesIn(fs::path(ini).parent_path());
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(ExpectedMessage{.title = "Velun ODBC"});
  {
    const std::shared_ptr<void> shortRoom = squeeze();
    window.command(c.command);
  }
  ASSERT_EQ(script.records().size(), 1u);
  const bool copied = c.message == kPutBack;
  const std::string expected =
      (copied ? "The ODBC installer did not write " + ini : "The ODBC configuration file " + ini) + c.message;
  EXPECT_EQ(script.records()[0].message.text, expected);
  EXPECT_TRUE(fileText(ini) == c.original) << "odbcinst.ini changed:\n" << fileText(ini).substr(0, 300);
  EXPECT_EQ(namesIn(fs::path(ini).parent_path()), folder);
}

}  // namespace

// A file size limit (as `prlimit --fsize=4096` sets it; the signal ignored): the
// installer library's in-place rewrite of odbcinst.ini would end cut at the limit.
// A file larger than the limit cannot even be copied first, so nothing is changed; a
// smaller one whose rewrite grows beyond the limit is put back from its copy. Install
// and Remove both fail with a text that says so, and no other driver loses a key.
TEST_F(Vlodbcin, AFileSizeLimitLosesNothing) {
  constexpr rlim_t kLimit = 4096;
  const std::string tooLarge = std::string(std::strerror(EFBIG));
  const RewriteCase cases[] = {
      {"install over 8 KB", InstallerWindow::install, otherDriver(700),
       kNotCopied + "settings file cannot be read or written (" + tooLarge + ")"},
      {"install: the rewrite grows beyond the limit", InstallerWindow::install, packedSections("", 4000), kPutBack},
      {"remove over 8 KB", InstallerWindow::remove, installedTwice() + otherDriver(700),
       kNotCopied + "settings file cannot be read or written (" + tooLarge + ")"},
      {"remove: the rewrite grows beyond the limit", InstallerWindow::remove,
       packedSections(installedTwice(), kLimit - 40), kPutBack},
  };
  for (const RewriteCase& c : cases) {
    expectNothingLost(c, odbcinstIni(), [&] { return std::make_shared<FileSizeLimit>(kLimit); });
  }
  // Without the limit the same change goes through.
  std::ofstream(odbcinstIni(), std::ios::trunc) << packedSections(otherDriver(700), 10000);
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText));
  window.command(InstallerWindow::install);
  EXPECT_EQ(IniFile(odbcinstIni()).getString("Other", "Key699", "?"), "value");
  EXPECT_EQ(IniFile(odbcinstIni()).getString("D0000", "K", "?"), "v");
}

namespace {

constexpr std::size_t kPage = 4096;

// A small tmpfs mounted on a folder for as long as it lives (mounting needs root, as
// in CI; elsewhere the test is skipped).
class SmallFileSystem {
 public:
  SmallFileSystem(std::string folder, std::size_t bytes) : folder_(std::move(folder)) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

// A file that fills its file system up to `freePages` pages of room, removed when it
// goes.
class Filler {
 public:
  Filler(std::string path, std::size_t freePages) : path_(std::move(path)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string page(kPage, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
      size += static_cast<off_t>(kPage);
    }
    const off_t keep = size - static_cast<off_t>(freePages * kPage);
    (void)::ftruncate(fd, keep > 0 ? keep : 0);
    ::close(fd);
  }
  ~Filler() { ::unlink(path_.c_str()); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

 private:
  std::string path_;
};

std::size_t freePages(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<std::size_t>(st.f_bavail) * st.f_bsize / kPage;
}

}  // namespace

// A full file system: odbcinst.ini cannot be copied (nothing is changed), or it can
// but the installer library's rewrite needs one page more than is free (the file is
// put back from its copy, which needs no room). Install and Remove.
TEST_F(Vlodbcin, AFullFileSystemLosesNothing) {
  const std::string folder = dir_ + "/odbc";
  const SmallFileSystem small(folder, 16 * kPage);
  if (!small.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << small.why();
  const std::string noSpace = std::strerror(ENOSPC);
  struct Case {
    RewriteCase change;
    std::size_t pagesFree;
  };
  const Case cases[] = {
      {{"install: no room for the copy", InstallerWindow::install, packedSections(otherDriver(600), 8000),
        kNotCopied + "settings file cannot be read or written (" + noSpace + ")"},
       1},
      {{"install: the rewrite needs one page more", InstallerWindow::install,
        packedSections(otherDriver(600), 8000), kPutBack},
       2},
      {{"remove: the rewrite needs one page more", InstallerWindow::remove,
        packedSections(installedTwice() + otherDriver(500), 8150), kPutBack},
       2},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.change.original.size(), 2 * kPage);
    expectNothingLost(c.change, odbcinstIni(), [&] {
      auto filler = std::make_shared<Filler>(folder + "/filler", c.pagesFree);
      EXPECT_EQ(freePages(folder), c.pagesFree);
      return filler;
    });
  }
}

// Remove run by root for a user (sudo -E, HOME kept) rewrites the user's data sources
// file: it stays the user's, with its mode, so the user still reads the data sources
// left in it.
TEST_F(Vlodbcin, RemoveAsRootLeavesTheUsersFileTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  OdbcInstaller installer;
  InstallerWindow window(installer);
  ScriptedDialogs script;
  script.expect(box(kInstalledText)).expect(box(kRemovedText));
  window.command(InstallerWindow::install);
  const std::string user = dir_ + "/odbc/user-odbc.ini";
  std::ofstream(user) << "[school]\nDriver=Velun\n\n[other]\nDriver=Other\n";
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4243;
  ASSERT_EQ(::chown(user.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
  window.command(InstallerWindow::remove);
  ASSERT_EQ(script.records().size(), 2u);
  std::vector<std::string> names;
  EXPECT_EQ(IniFile(user).names("school", names), velun::settings::Status::notFound);
  EXPECT_EQ(IniFile(user).getString("other", "Driver", "?"), "Other");
  struct stat st {};
  ASSERT_EQ(::stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(namesIn(dir_ + "/odbc"), (std::vector<std::string>{"odbcinst.ini", "user-odbc.ini"}));
}
