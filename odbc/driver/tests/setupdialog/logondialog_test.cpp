// The logon dialog, driven offscreen through SQLDriverConnect: shown when the client
// allows prompting and gives a window, its controls by their object names, its
// messages through the scripted dialog service; OK connects, Cancel answers
// SQL_NO_DATA, and the password never reaches the returned string in clear.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/testsupport/testsupport.h"

using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
namespace msgbox = velun::msgbox;

namespace {

// A data file whose login table holds ANNE with the password "secret" (stored
// scrambled with the default key).
class LogonDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new velun::test::TempDir("velun-odbc-logon-");
    const std::string dir = folder_->str();
    std::ofstream(dir + "/login.txt") << "class ODBCUSERS\n"
                                         "  field ODBCUSERNAME character 32 required\n"
                                         "  field ODBCPASSWORD character 64\n"
                                         "  field ODBCACCESSMASK integer\n"
                                         "  rows login.tsv\n";
    std::ofstream(dir + "/login.tsv") << "ANNE\tbeb9a5bfb0c8\t-1\n";
    const std::string command =
        std::string(VLODBC_MKDATAFILE) + " --replace " + dir + "/login.df1 " + dir + "/login.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    (void)velun::desktop::testApp();
    const std::string dir = config_.str();
    std::ofstream(dir + "/odbcinst.ini") << "[Velun]\nDriver=" VLODBC_LIBRARY "\n";
    std::ofstream(dir + "/odbc.ini") << "";
    sysIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCSYSINI", dir);
    userIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCINI", dir + "/odbc.ini");
    settings_ = std::make_unique<velun::test::ScopedEnv>("VELUN_CONFIG_DIR", dir + "/settings");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    SQLDisconnect(dbc_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }

  static std::string dataFile() { return folder_->str() + "/login.df1"; }

  // What the user does in the dialog once it is shown; counts the dialogs shown.
  void whenShown(std::function<void(QWidget&)> act) {
    QTimer::singleShot(0, [this, act] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      ++shown_;
      act(*modal);
    });
  }
  static void fill(QWidget& dialog, const char* name, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  static void press(QWidget& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  SQLRETURN connect(const std::string& in, SQLUSMALLINT mode, bool withWindow, std::string* out = nullptr) {
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    // Any non-null value is a window to the driver; the dialog then centres over the
    // program's active window.
    SQLHWND window = withWindow ? reinterpret_cast<SQLHWND>(&shown_) : nullptr;
    const SQLRETURN rc = SQLDriverConnect(dbc_, window, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(in.c_str())),
                                          SQL_NTS, buffer, sizeof buffer, &length, mode);
    if (out != nullptr) *out = reinterpret_cast<char*>(buffer);
    return rc;
  }
  std::string state() {
    SQLCHAR sqlState[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    (void)SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, sqlState, &native, message, sizeof message, &length);
    return reinterpret_cast<char*>(sqlState);
  }

  static velun::test::TempDir* folder_;
  velun::test::TempDir config_{"velun-odbc-logon-config-"};
  std::unique_ptr<velun::test::ScopedEnv> sysIni_, userIni_, settings_;
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
  int shown_ = 0;
};

velun::test::TempDir* LogonDialog::folder_ = nullptr;

ExpectedMessage message(const std::string& text) {
  return ExpectedMessage{.text = text, .buttons = msgbox::buttons::ok, .answer = msgbox::answer::ok};
}

// OK fills in what is missing and connects; the password field hides its text and
// the password is not returned in clear.
TEST_F(LogonDialog, OkFillsTheMissingUserAndPasswordAndConnects) {
  whenShown([](QWidget& dialog) {
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("1006"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 32);
    auto* path = dialog.findChild<QLabel*>(QStringLiteral("1004"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text().toStdString(), dataFile());
    fill(dialog, "1005", QStringLiteral("anne"));
    fill(dialog, "1006", QStringLiteral("secret"));
    press(dialog, "1");
  });
  std::string out;
  ASSERT_EQ(connect("DataFilePath=" + dataFile() + ";", SQL_DRIVER_COMPLETE, true, &out), SQL_SUCCESS) << state();
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(out, "Driver=VELUN;DataFilePath=" + dataFile() + ";Username=ANNE;Password=;");
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

// A refused password keeps the dialog open with its message; then it connects.
TEST_F(LogonDialog, RefusalsKeepTheDialogOpen) {
  ScriptedDialogs script;
  script.expect(message("Invalid password")).expect(message("Please enter your user name"));
  whenShown([](QWidget& dialog) {
    fill(dialog, "1005", QStringLiteral("ANNE"));
    fill(dialog, "1006", QStringLiteral("wrong"));
    press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    fill(dialog, "1005", QString());
    press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    fill(dialog, "1005", QStringLiteral("ANNE"));
    fill(dialog, "1006", QStringLiteral("SECRET"));
    press(dialog, "1");
  });
  EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";UID=ANNE;PWD=wrong", SQL_DRIVER_COMPLETE, true), SQL_SUCCESS)
      << state();
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(script.pending(), 0u);
}

TEST_F(LogonDialog, CancelAnswersNoData) {
  whenShown([](QWidget& dialog) { press(dialog, "2"); });
  EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";", SQL_DRIVER_COMPLETE, true), SQL_NO_DATA);
  EXPECT_EQ(shown_, 1);
  // Not connected: a new attempt is allowed.
  whenShown([](QWidget& dialog) { press(dialog, "2"); });
  EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";UID=ANNE;PWD=secret", SQL_DRIVER_PROMPT, true), SQL_NO_DATA);
  EXPECT_EQ(shown_, 2) << "PROMPT shows the dialog even when everything is given";
}

// COMPLETE_REQUIRED keeps what the client gave: those fields cannot be changed.
TEST_F(LogonDialog, CompleteRequiredKeepsTheGivenValues) {
  whenShown([](QWidget& dialog) {
    auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("1005"));
    auto* select = dialog.findChild<QPushButton*>(QStringLiteral("1003"));
    ASSERT_NE(user, nullptr);
    ASSERT_NE(select, nullptr);
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(select->isEnabled());
    EXPECT_EQ(user->text(), QStringLiteral("ANNE"));
    fill(dialog, "1006", QStringLiteral("secret"));
    press(dialog, "1");
  });
  EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";UID=ANNE", SQL_DRIVER_COMPLETE_REQUIRED, true), SQL_SUCCESS)
      << state();
  EXPECT_EQ(shown_, 1);
}

// Without a window, or without prompting, the driver stays headless.
TEST_F(LogonDialog, NoDialogWithoutAWindowOrWithoutPrompting) {
  ScriptedDialogs script;  // fails on any message box
  for (const auto& [mode, window] : {std::pair{SQL_DRIVER_COMPLETE, false}, std::pair{SQL_DRIVER_PROMPT, false},
                                     std::pair{SQL_DRIVER_NOPROMPT, true}}) {
    SCOPED_TRACE(mode);
    whenShown([](QWidget& dialog) { press(dialog, "2"); });
    EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";", static_cast<SQLUSMALLINT>(mode), window), SQL_ERROR);
    EXPECT_EQ(state(), "08001");
    QApplication::processEvents();
  }
  EXPECT_EQ(shown_, 0);
  // Everything given: COMPLETE connects without a dialog.
  EXPECT_EQ(connect("DataFilePath=" + dataFile() + ";UID=anne;PWD=secret", SQL_DRIVER_COMPLETE, true), SQL_SUCCESS)
      << state();
  QApplication::processEvents();
  EXPECT_EQ(shown_, 0);
}

}  // namespace
