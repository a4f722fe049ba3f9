// QMAPI hosted by a window program: the plug-in loaded into the host as the runtime
// loads it, in a process that links Qt Widgets. Before the program makes its
// QApplication the dialog-flagged calls choose as without windows; once it runs, they
// show the desktop layer's real file and address dialogs, which the tests answer as a
// user would.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QTimer>

#include "externals/qmapi/desktopmodule.h"
#include "externals/qmapi/simplemapi.h"
#include "externals/tests/peerprocess.h"
#include "externals/tests/qmapi_testing.h"
#include "platform/desktop/test_app.h"

using namespace velun::host;
using qmapitest::writeFile;
using velun::test::readWholeFile;
namespace fs = std::filesystem;

namespace {

// Whether the plug-in's desktop module is loaded into this process.
bool desktopModuleLoaded() {
  const std::string path = fs::path(VELUN_QMAPI_PATH).parent_path() / velun::qmapi::kDesktopModuleFile;
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module == nullptr) return false;
  ::dlclose(module);
  return true;
}

class QmapiInAWindowProgram : public qmapitest::Qmapi {
 protected:
  // What the user does in the modal dialog of type T once the next call shows it.
  template <typename T>
  void whenShown(std::function<void(T&)> act) {
    QTimer::singleShot(0, [this, act] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      ++shown_;
      act(*dialog);
    });
  }
  // A call that the armed answer may meet; the answer is dropped when the call
  // showed no dialog.
  int callShowing(const std::string& fn, const std::vector<Arg>& args) {
    const int code = call(fn, args);
    QCoreApplication::processEvents();
    return code;
  }
  int saveMessage(bool newFile) {
    return callShowing("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1"),
                                               Arg::num(newFile ? 1 : 0), Arg::ref("fname")});
  }
  int addressWithDialog() {
    return callShowing("MSMAIL_ADDRESS_MESSAGE", {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"),
                                                  Arg::text("rclass"), Arg::num(1)});
  }
  // A new message with Bob Example as its copy recipient.
  void newMessageToBob() {
    ASSERT_EQ(call("MSMAIL_CREATE_MESSAGE", {Arg::ref("m"), Arg::text("IPM.Note"), Arg::text("Hi"), Arg::text("Body")}),
              0);
    host_.defineList("rcpts", {"rname", "rclass"});
    auto rcpts = host_.variable("rcpts")->list;
    rcpts->appendLine();
    *rcpts->cell(1, 1) = Value::text("Bob Example");
    *rcpts->cell(2, 1) = Value::num(MAPI_CC);
  }

  int shown_ = 0;
};

// Runs first, before any test makes the QApplication.
TEST_F(QmapiInAWindowProgram, BeforeTheQApplicationRunsNoDialogIsShown) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(readMessage("m1"), 0);
  // The file is the name the engine procedure passes.
  host_.setVariable("fname", Value::text(dir_.sub("note.txt")));
  EXPECT_EQ(saveMessage(true), 0);
  EXPECT_EQ(text("fname"), dir_.sub("note.txt"));
  EXPECT_EQ(readWholeFile(dir_.sub("note.txt")), "Hello Bob\nline 2\n");
  // The provider's address book completes the recipients.
  newMessageToBob();
  EXPECT_EQ(addressWithDialog(), 0);
  EXPECT_EQ(call("MSMAIL_SEND_MESSAGE", {Arg::ref("m")}), 0);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_NE(readWholeFile(outbox()[0] + "/message.txt").find("Cc: Bob Example <bob@example.org>\n"),
            std::string::npos);
  // Qt is in the process, so the plug-in has its desktop module at hand already.
  EXPECT_TRUE(desktopModuleLoaded());
}

TEST_F(QmapiInAWindowProgram, SaveMessageAsksThroughTheFileDialogs) {
  velun::desktop::testApp();
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(readMessage("m1"), 0);

  // A new file: the save dialog proposes the procedure's name; the user picks another.
  const std::string proposed = dir_.sub("proposed.txt");
  const std::string chosen = dir_.sub("chosen note.txt");
  host_.setVariable("fname", Value::text(proposed));
  whenShown<QFileDialog>([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save Message"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog.nameFilters(), QStringList({QStringLiteral("Text (message.txt)")}));
    EXPECT_EQ(dialog.selectedFiles(), QStringList({QString::fromStdString(proposed)}));
    dialog.selectFile(QString::fromStdString(chosen));
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept is protected
  });
  EXPECT_EQ(saveMessage(true), 0);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(text("fname"), chosen);
  EXPECT_EQ(readWholeFile(chosen), "Hello Bob\nline 2\n");
  EXPECT_FALSE(fs::exists(proposed));

  // Appending: the open dialog starts empty and takes an existing file.
  const std::string log = dir_.sub("log.txt");
  writeFile(log, "start");
  host_.setVariable("fname", Value::text(dir_.sub("ignored.txt")));
  whenShown<QFileDialog>([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Append Message to:"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.nameFilters(), QStringList({QStringLiteral("Text (*.txt)")}));
    dialog.selectFile(QString::fromStdString(log));
    static_cast<QDialog&>(dialog).accept();
  });
  EXPECT_EQ(saveMessage(false), 0);
  EXPECT_EQ(shown_, 2);
  EXPECT_EQ(text("fname"), log);
  EXPECT_EQ(readWholeFile(log).substr(0, 7), "start\n\n");
  EXPECT_NE(readWholeFile(log).find("Subject: Marks\n"), std::string::npos);

  // Cancelled, either dialog: 2, an empty name, nothing written.
  for (const bool newFile : {true, false}) {
    host_.setVariable("fname", Value::text(proposed));
    whenShown<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(saveMessage(newFile), 2) << newFile;
    EXPECT_EQ(text("fname"), "") << newFile;
  }
  EXPECT_EQ(shown_, 4);
  EXPECT_FALSE(fs::exists(proposed));
  EXPECT_EQ(readWholeFile(log).find("start\n\n"), 0u);
}

TEST_F(QmapiInAWindowProgram, AddressMessageAsksThroughTheAddressDialog) {
  velun::desktop::testApp();
  ASSERT_EQ(logon(), 0);
  newMessageToBob();
  // The user keeps Bob (who stays a copy recipient) and adds Carl.
  whenShown<QInputDialog>([](QInputDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Address Book"));
    EXPECT_EQ(dialog.textValue(), QStringLiteral("Bob Example"));
    dialog.setTextValue(QStringLiteral("Bob Example; carl@example.org"));
    dialog.accept();
  });
  EXPECT_EQ(addressWithDialog(), 0);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(call("MSMAIL_SEND_MESSAGE", {Arg::ref("m")}), 0);
  ASSERT_EQ(outbox().size(), 1u);
  const std::string sent = readWholeFile(outbox()[0] + "/message.txt");
  EXPECT_NE(sent.find("To: carl@example.org\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Cc: Bob Example <bob@example.org>\n"), std::string::npos) << sent;

  // Cancelled: the user's abort, and no recipients are left to send to.
  newMessageToBob();
  whenShown<QInputDialog>([](QInputDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(addressWithDialog(), MAPI_USER_ABORT);
  EXPECT_EQ(shown_, 2);
  // Emptied by the user: no recipients.
  whenShown<QInputDialog>([](QInputDialog& dialog) {
    dialog.setTextValue(QStringLiteral(" ; "));
    dialog.accept();
  });
  EXPECT_EQ(addressWithDialog(), 14);
  EXPECT_EQ(shown_, 3);
}

// The plug-in unloaded and loaded again by the program finds its dialogs again.
TEST_F(QmapiInAWindowProgram, TheDialogsSurviveAReloadOfThePlugIn) {
  velun::desktop::testApp();
  host_.unload(ext_);
  load();
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(readMessage("m1"), 0);
  host_.setVariable("fname", Value::text(dir_.sub("note.txt")));
  whenShown<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(saveMessage(true), 2);
  EXPECT_EQ(shown_, 1);
}

}  // namespace
