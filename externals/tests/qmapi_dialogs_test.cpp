// QMAPI's dialogs: without a Qt application in the process none is shown (the file is
// the name the engine procedure passes, addresses go to the provider); with one, the
// desktop layer's file dialogs and address dialog are shown and their answers used.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "externals/qmapi/desktopdialogs.h"
#include "platform/desktop/scripted_dialogs.h"
#include "platform/desktop/test_app.h"

namespace {

using velun::desktop::ExpectedFile;
using velun::desktop::ExpectedInput;
using velun::desktop::ScriptedDialogs;
using velun::qmapi::AddressChoice;
using velun::qmapi::DesktopMailDialogs;

std::string scratchFile(const std::string& name) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path) << "x";
  return path;
}

// Runs first, before any test makes the QApplication.
TEST(QmapiDialogs, WithoutAQtApplicationNoneIsShown) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  DesktopMailDialogs dialogs;
  const std::string existing = scratchFile("qmapi-dialogs-existing.txt");
  EXPECT_EQ(dialogs.chooseAppendFile(existing), existing);
  EXPECT_EQ(dialogs.chooseAppendFile(""), std::nullopt);
  EXPECT_EQ(dialogs.chooseSaveFile(existing), existing);
  EXPECT_EQ(dialogs.chooseRecipients({"Ann"}).outcome, AddressChoice::Outcome::notShown);
  std::remove(existing.c_str());
}

TEST(QmapiDialogs, TheDesktopFileDialogsChooseTheMessageFile) {
  velun::desktop::testApp();
  DesktopMailDialogs dialogs;
  ScriptedDialogs script;
  script.expect(ExpectedFile{.save = false,
                             .title = QStringLiteral("Append Message to:"),
                             .fileName = QString(),
                             .filter = QStringLiteral("Text|*.txt"),
                             .answer = QStringLiteral("/tmp/chosen log.txt")});
  script.expect(ExpectedFile{.save = true,
                             .title = QStringLiteral("Save Message"),
                             .fileName = QStringLiteral("/tmp/proposed.txt"),
                             .filter = QStringLiteral("Text|message.txt"),
                             .answer = QStringLiteral("/tmp/saved.txt")});
  script.expect(ExpectedFile{.save = true, .title = QStringLiteral("Save Message")});  // cancelled
  // The name the engine procedure passes is only the proposal: the dialog decides.
  EXPECT_EQ(dialogs.chooseAppendFile("/tmp/ignored.txt"), std::string("/tmp/chosen log.txt"));
  EXPECT_EQ(dialogs.chooseSaveFile("/tmp/proposed.txt"), std::string("/tmp/saved.txt"));
  EXPECT_EQ(dialogs.chooseSaveFile("/tmp/proposed.txt"), std::nullopt);
  EXPECT_EQ(script.pending(), 0u);
}

TEST(QmapiDialogs, TheAddressDialogEditsTheRecipients) {
  velun::desktop::testApp();
  DesktopMailDialogs dialogs;
  ScriptedDialogs script;
  script.expect(ExpectedInput{.title = QStringLiteral("Address Book"),
                              .defaultText = QStringLiteral("Ann Example; Bob Example"),
                              .answer = QStringLiteral(" Bob Example ;; Carl Example ")});
  script.expect(ExpectedInput{.title = QStringLiteral("Address Book")});  // cancelled
  const AddressChoice chosen = dialogs.chooseRecipients({"Ann Example", "Bob Example"});
  EXPECT_EQ(chosen.outcome, AddressChoice::Outcome::chosen);
  EXPECT_EQ(chosen.names, (std::vector<std::string>{"Bob Example", "Carl Example"}));
  EXPECT_EQ(dialogs.chooseRecipients({}).outcome, AddressChoice::Outcome::cancelled);
  EXPECT_EQ(script.pending(), 0u);
}

// The externals may be called on a thread of the runtime other than the GUI thread:
// there no dialog can be shown, and the choice is made as without a Qt application.
TEST(QmapiDialogs, OffTheGuiThreadNoneIsShown) {
  velun::desktop::testApp();
  DesktopMailDialogs dialogs;
  ScriptedDialogs script;  // any dialog shown would be unexpected
  const std::string existing = scratchFile("qmapi-dialogs-thread.txt");
  std::optional<std::string> append, save;
  AddressChoice address;
  std::thread([&] {
    append = dialogs.chooseAppendFile(existing);
    save = dialogs.chooseSaveFile(existing);
    address = dialogs.chooseRecipients({"Ann"});
  }).join();
  EXPECT_EQ(append, existing);
  EXPECT_EQ(save, existing);
  EXPECT_EQ(address.outcome, AddressChoice::Outcome::notShown);
  EXPECT_TRUE(script.records().empty());
  std::remove(existing.c_str());
}

}  // namespace
