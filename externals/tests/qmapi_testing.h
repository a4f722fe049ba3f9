// What the tests of QMAPI share: the plug-in loaded into a host with the shipped
// folder-backed provider (libvelunmapi.so) on a mail folder made by each test, two
// messages in its inbox and an address book.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "externals/host/host.h"
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"

namespace qmapitest {

using namespace velun::host;
using velun::test::ScopedEnv;
using velun::test::TempDir;
namespace fs = std::filesystem;

// Gives each test its own mail folder on disk and a host with the plug-in loaded, and wraps the
// plug-in's functions in short helpers. The fixture writes the folder and the settings first and
// loads the plug-in last. The helpers that run a plug-in function go through call(), which keeps
// the full CallResult in last_ and returns the result as an int. What a function writes to host
// variables is read back afterwards with text(), number() or list().
inline void writeFile(const std::string& path, const std::string& bytes) {
  // An ofstream does not create missing directories, so a nested path such as
  // m1/attachments/marks.csv needs them made first.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline const char* const kMessage1 =
    "Type: IPM.Note\n"
    "Date: 2026/12/01 08:15\n"
    "From: Ann Example <ann@example.org>\n"
    "To: Bob Example <bob@example.org>\n"
    "Subject: Marks\n"
    "Flags: unread receipt\n"
    "Attachment: marks.csv\n"
    "\n"
    "Hello Bob\nline 2\n";
inline const char* const kMessage2 =
    "Type: IPM.Note\n"
    "Date: 2026/12/02 09:30\n"
    "From: Carl <carl@example.org>\n"
    "Subject: Second\n"
    "Flags:\n"
    "\n"
    "Two";

class Qmapi : public ::testing::Test {
 protected:
  Qmapi()
      : dir_("velun-qmapi-"),
        config_("VELUN_CONFIG_DIR", dir_.sub("cfg")),
        mail_(dir_.sub("mail")),
        inbox_(mail_ + "/default/Inbox") {}

  void SetUp() override {
    writeFile(inbox_ + "/m1/message.txt", kMessage1);
    writeFile(inbox_ + "/m1/attachments/marks.csv", "a;b\n");
    writeFile(inbox_ + "/m2/message.txt", kMessage2);
    writeFile(mail_ + "/default/addressbook.txt",
              "# the address book\nAnn Example <ann@example.org>\nBob Example <bob@example.org>\n"
              "Annabel Other <annabel@example.org>\n");
    // A folder beside "default" that stays without inbox and address book.
    fs::create_directories(mail_ + "/empty");
    // Both settings must be stored before load(), so that the plug-in finds this test's folder and
    // provider however early it reads them.
    settings().setString("Externals", "MapiFolder", mail_);
    settings().setString("Externals", "MapiLibrary", VELUN_MAPI_PROVIDER_PATH);
    load();
  }

  void load() {
    std::string error;
    ext_ = host_.load(VELUN_QMAPI_PATH, &error);
    ASSERT_NE(ext_, nullptr) << error;
  }
  // The settings store of the test (VELUN_CONFIG_DIR): made on the first write.
  velun::settings::IniFile settings() const { return velun::settings::store(); }

  int call(const std::string& fn, const std::vector<Arg>& args) {
    last_ = host_.call(*ext_, fn, args);
    EXPECT_TRUE(last_.resultSet) << fn;
    return static_cast<int>(last_.result.asNumber());
  }
  std::string text(const std::string& variable) const {
    const Value* v = host_.variable(variable);
    // A missing variable reads as empty text here and as -1 in number(), so neither helper tells
    // it from a variable that holds just that.
    return v != nullptr ? v->asText() : std::string();
  }
  double number(const std::string& variable) const {
    const Value* v = host_.variable(variable);
    return v != nullptr ? v->asNumber() : -1;
  }
  int logon(const std::string& profile = "") { return call("MSMAIL_LOGON", {Arg::text(profile)}); }
  int messageList(const std::string& type = "") {
    // The column names must match the texts passed below, because the plug-in is told the list and
    // its columns by name.
    host_.defineList("msgs", {"typ", "id", "dat", "tim", "from", "subj", "unread", "encs"});
    return call("MSMAIL_GET_MESSAGE_LIST",
                {Arg::text("msgs"), Arg::text("typ"), Arg::text("id"), Arg::text("dat"), Arg::text("tim"),
                 Arg::text("from"), Arg::text("subj"), Arg::text("unread"), Arg::text("encs"), Arg::text(type)});
  }
  // Call this only for a variable already defined as a list, such as "msgs" after messageList().
  const List& list(const std::string& name) const { return *host_.variable(name)->list; }
  int readMessage(const std::string& id) {
    return call("MSMAIL_READ_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text(id), Arg::ref("date"),
                                        Arg::ref("time"), Arg::ref("sender"), Arg::ref("subject"),
                                        Arg::ref("body"), Arg::ref("receipt")});
  }
  std::vector<std::string> outbox() const {
    std::vector<std::string> ids;
    std::error_code ec;
    // With the error_code, a missing Outbox gives an empty result instead of an exception. The
    // order of the entries is not specified.
    for (const auto& e : fs::directory_iterator(mail_ + "/default/Outbox", ec)) ids.push_back(e.path().string());
    return ids;
  }

  // Members are built in this order and destroyed in reverse: dir_ comes first because the paths
  // derive from it, and host_ is gone before the directory.
  TempDir dir_;
  ScopedEnv config_;
  std::string mail_;
  std::string inbox_;
  Host host_;
  External* ext_ = nullptr;
  CallResult last_;
};

}  // namespace qmapitest
