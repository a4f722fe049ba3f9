// vlodbcin against the real unixODBC installer library, in a scratch ODBC
// configuration ($ODBCSYSINI and $ODBCINI point into a temporary folder).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
