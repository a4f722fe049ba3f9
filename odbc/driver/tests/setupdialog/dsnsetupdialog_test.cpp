// The data-source setup dialog, driven offscreen: its controls by their object names,
// its checks and questions through the scripted dialog service, and ConfigDSN with a
// window showing it.
#include <gtest/gtest.h>

#include <odbcinst.h>

#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "odbc/driver/dsnsetup.h"
#include "odbc/driver/setupdialog/dsnsetupdialog.h"
#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"
#include "platform/testsupport/testsupport.h"

// Runs the data-source setup dialog without a user and reads the results back from the ini file.
// The fixture points ODBC at a temporary directory holding one stored data source, so the entries
// the tests read and change are its own. Two tests build the dialog directly and click its
// buttons, with message boxes and the file dialog answered by a script that must be filled before
// the click. The last one enters through ConfigDSN, where a timer set beforehand operates the
// modal dialog.
extern "C" BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR);

using velun::desktop::ExpectedFile;
using velun::desktop::ExpectedMessage;
using velun::desktop::ScriptedDialogs;
namespace msgbox = velun::msgbox;

namespace {

// Builds the list format ConfigDSN takes: each pair ends with a NUL and one more NUL ends the
// list. {"DSN=old"} gives 7 characters and 2 NULs, and no pairs give a single NUL. The result
// stays a std::string because its length keeps the embedded NULs.
std::string attributes(std::initializer_list<std::string> pairs) {
  std::string out;
  for (const std::string& p : pairs) out += p + '\0';
  return out + '\0';
}

class SetupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)velun::desktop::testApp();
    const std::string dir = config_.str();
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before anything reads them.
    std::ofstream(dir + "/odbcinst.ini") << "[Velun]\nDriver=" VLODBC_LIBRARY "\n";
    std::ofstream(dir + "/odbc.ini") << "[old]\nDriver=VELUN\nDescription=kept\nDataFilePath=/data/old.df1\n"
                                        "Username=ANNE\nPassword=~beb9a5bfb0c8\n";
    // ODBCSYSINI names the directory that holds odbcinst.ini, while ODBCINI names the user's file
    // itself.
    sysIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCSYSINI", dir);
    userIni_ = std::make_unique<velun::test::ScopedEnv>("ODBCINI", dir + "/odbc.ini");
    settings_ = std::make_unique<velun::test::ScopedEnv>("VELUN_CONFIG_DIR", dir + "/settings");
    (void)SQLSetConfigMode(ODBC_BOTH_DSN);
  }
  static std::string value(const std::string& dsn, const char* name) { return dataSourceEntry(dsn, name); }

  template <class W>
  static W* child(QWidget& dialog, const char* name) {
    // The lookup needs both the object name and the widget class to match; otherwise it yields
    // null and the failure prints the name.
    W* w = dialog.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Declared before the environment guards because members are destroyed in reverse order: the
  // guards go first, and the directory they point to goes last.
  velun::test::TempDir config_{"velun-odbc-dialog-"};
  std::unique_ptr<velun::test::ScopedEnv> sysIni_, userIni_, settings_;
};

TEST_F(SetupDialog, ShowsTheStoredValuesAndWritesTheChanges) {
  // Only the DSN name is passed in. The description, path, user and password expected below can
  // therefore come only from the stored entry.
  const dsnSetup setup(parseKeyValueList(attributes({"DSN=old"}), false));
  dsnSetupDialog dialog(setup, nullptr);
  EXPECT_EQ(child<QLineEdit>(dialog, "1000")->text(), "old");
  EXPECT_EQ(child<QLineEdit>(dialog, "1002")->text(), "kept");
  EXPECT_EQ(child<QLabel>(dialog, "1004")->text(), "/data/old.df1");
  EXPECT_EQ(child<QLineEdit>(dialog, "1005")->text(), "ANNE");
  QLineEdit* password = child<QLineEdit>(dialog, "1006");
  EXPECT_EQ(password->text(), "secret");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->maxLength(), 32);

  ScriptedDialogs script;
  // The expected folder is the directory part of the stored path: /data/old.df1 opens the dialog
  // in /data.
  script.expect(ExpectedFile{.title = QStringLiteral("Select Velun Data File"),
                             .folder = QStringLiteral("/data"),
                             .filter = QStringLiteral("Velun Data Files (*.df1)|*.df1"),
                             .answer = QStringLiteral("/data/new.df1")});
  child<QPushButton>(dialog, "1003")->click();
  EXPECT_EQ(child<QLabel>(dialog, "1004")->text(), "/data/new.df1");
  child<QLineEdit>(dialog, "1002")->setText(QStringLiteral("changed"));
  password->setText(QStringLiteral("geheim"));
  child<QPushButton>(dialog, "1")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(value("old", "Description"), "changed");
  EXPECT_EQ(value("old", "DataFilePath"), "/data/new.df1");
  // The entry holds the encoded form, while the field above works with the plain text.
  EXPECT_EQ(value("old", "Password"), "~b2b9aab2b4c1");
}

TEST_F(SetupDialog, RefusedValuesKeepTheDialogOpen) {
  const dsnSetup setup(parseKeyValueList(attributes({}), false));
  dsnSetupDialog dialog(setup, nullptr);
  // isVisible is true only for a shown widget, so without this the checks that the dialog stayed
  // open would fail.
  dialog.show();
  ScriptedDialogs script;
  // One message for each of the three clicks, in this order. At the second click the name "old" is
  // already taken and the user name "a b" has a space; the user name message comes first, so that
  // check precedes the question about replacing.
  script.expect(ExpectedMessage{.text = "You must enter the name of the DSN", .answer = msgbox::answer::ok})
      .expect(ExpectedMessage{.text = "Invalid character(s) in user name: must be A-Z,a-z,0-9,_ or extended Ansi",
                              .answer = msgbox::answer::ok})
      .expect(ExpectedMessage{.text = "A DSN already exists with this name.  Replace it with this entry?",
                              .buttons = msgbox::buttons::yesNo,
                              .defaultButton = 1,
                              .answer = msgbox::answer::no});
  child<QPushButton>(dialog, "1")->click();
  EXPECT_TRUE(dialog.isVisible());
  child<QLineEdit>(dialog, "1000")->setText(QStringLiteral("old"));
  child<QLineEdit>(dialog, "1005")->setText(QStringLiteral("a b"));
  child<QPushButton>(dialog, "1")->click();
  EXPECT_TRUE(dialog.isVisible());
  child<QLineEdit>(dialog, "1005")->setText(QStringLiteral("BERND"));
  child<QPushButton>(dialog, "1")->click();
  EXPECT_TRUE(dialog.isVisible());
  // Answering no must leave the stored entry alone: it still has ANNE, not BERND. That no message
  // is pending shows that all three clicks were really refused by a check.
  EXPECT_EQ(value("old", "Username"), "ANNE");
  EXPECT_EQ(script.pending(), 0u);
  // Clear empties the path; Cancel ends without writing.
  child<QPushButton>(dialog, "1007")->click();
  EXPECT_EQ(child<QLabel>(dialog, "1004")->text(), "");
  child<QPushButton>(dialog, "2")->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// With a window ConfigDSN shows the dialog; a cancelled dialog still succeeds.
TEST_F(SetupDialog, ConfigDsnWithAWindowShowsTheDialog) {
  int shown = 0;
  const auto drive = [&shown](bool ok) {
    // ConfigDSN blocks until the dialog closes, so the clicks are queued first and run from the
    // dialog's own event loop. ok is captured by value because drive has returned by then; shown
    // lives in the test and is captured by reference.
    QTimer::singleShot(0, [&shown, ok] {
      QWidget* modal = QApplication::activeModalWidget();
      // With no modal window the callback leaves the counter alone, and the final check for 2
      // fails if a dialog did not appear.
      if (modal == nullptr) return;
      ++shown;
      if (ok) {
        modal->findChild<QLineEdit*>(QStringLiteral("1006"))->setText(QStringLiteral("x"));
        modal->findChild<QPushButton*>(QStringLiteral("1"))->click();
      } else {
        modal->findChild<QPushButton*>(QStringLiteral("2"))->click();
      }
    });
  };
  const std::string list = attributes({"DSN=old"});
  // Any non-null handle will do to ask for the dialog; the address of a local variable serves as
  // one.
  auto* window = reinterpret_cast<HWND>(&shown);
  drive(true);
  EXPECT_TRUE(ConfigDSN(window, ODBC_CONFIG_DSN, "Velun", list.c_str()));
  EXPECT_EQ(value("old", "Password"), "~c3");
  drive(false);
  EXPECT_TRUE(ConfigDSN(window, ODBC_ADD_DSN, "Velun", list.c_str()));
  EXPECT_EQ(shown, 2);
}

}  // namespace
