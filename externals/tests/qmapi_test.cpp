// QMAPI: the message file and the received date, and the plug-in in the host with the
// shipped folder-backed provider (libvelunmapi.so) on a mail folder made by each test,
// and without a provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "externals/host/host.h"
#include "externals/qmapi/messagefiles.h"
#include "externals/qmapi/simplemapi.h"
#include "externals/tests/peerprocess.h"
#include "externals/tests/qmapi_testing.h"
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"

using namespace velun::host;
using velun::test::readWholeFile;
using velun::test::TempDir;
namespace fs = std::filesystem;
namespace qmapi = velun::qmapi;
using qmapitest::Qmapi;
using qmapitest::writeFile;

namespace {

// The entry opens with two line ends and a rule of 60 equals signs, which sets it apart from
// whatever the file held before. Of two recipients just the first is named: Bob appears after To,
// Carl nowhere.
TEST(QmapiFiles, MessageFileEntry) {
  MapiRecipDesc from{};
  // MAPI's structs hold plain char pointers, so the literals are cast. This obliges
  // messageFileEntry to read them and no more, since writing through such a pointer is undefined.
  from.lpszName = const_cast<char*>("Ann");
  MapiRecipDesc to[2] = {};
  to[0].lpszName = const_cast<char*>("Bob");
  to[1].lpszName = const_cast<char*>("Carl");
  MapiMessage m{};
  m.lpOriginator = &from;
  m.nRecipCount = 2;
  m.lpRecips = to;
  m.lpszDateReceived = const_cast<char*>("2026/12/01 08:15");
  m.lpszSubject = const_cast<char*>("Marks");
  m.lpszNoteText = const_cast<char*>("Hello");
  EXPECT_EQ(qmapi::messageFileEntry(m), "\n\n" + std::string(60, '=') +
                                            "\n\nFrom: Ann\nDate: 2026/12/01 08:15\nSubject: Marks\nTo: Bob\n\nHello");
  // Without originator, recipients or text.
  MapiMessage empty{};
  // Value-initialised, the message has null pointers and a count of 0. Each label is still written
  // with an empty value after it, so the entry keeps its shape and no null is followed.
  EXPECT_EQ(qmapi::messageFileEntry(empty),
            "\n\n" + std::string(60, '=') + "\n\nFrom: \nDate: \nSubject: \nTo: \n\n");
}

TEST(QmapiFiles, ReceivedDate) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute;
  };
  // Each row gives the text and the five numbers expected from it. A missing time leaves the date
  // intact with hour and minute 0, while text that holds no date gives five zeros instead of an
  // error.
  const Case cases[] = {
      {"2026/12/01 08:15", 2026, 12, 1, 8, 15},
      {"1999/01/31 23:59", 1999, 1, 31, 23, 59},
      {"2026/12/01", 2026, 12, 1, 0, 0},  // no time
      {"", 0, 0, 0, 0, 0},
      {"junk", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const qmapi::ReceivedDate d = qmapi::parseReceivedDate(c.text);
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
    EXPECT_EQ(d.hour, c.hour) << c.text;
    EXPECT_EQ(d.minute, c.minute) << c.text;
  }
}

TEST(QmapiFiles, CopyEnclosureKeepsBytesAndTimes) {
  TempDir dir("velun-qmapi-copy-");
  std::string bytes;
  // The bytes run from 0 to 250 and start over, so NULs and line ends are among them. As 251 is
  // odd, a lost or repeated block shows: dropping 4096 bytes from the middle shifts the pattern by
  // 80, because 4096 is 16 times 251 plus 80.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 251);
  writeFile(dir.sub("src"), bytes);
  // Set back by two days, the source time cannot be confused with the moment of copying. Without
  // this, a copy that just took the current time might pass the comparison below.
  fs::last_write_time(dir.sub("src"), fs::file_time_type::clock::now() - std::chrono::hours(48));
  EXPECT_EQ(qmapi::copyEnclosureFile(dir.sub("src"), dir.sub("dst")), qmapi::kOk);
  EXPECT_EQ(readWholeFile(dir.sub("dst")), bytes);
  EXPECT_EQ(fs::last_write_time(dir.sub("dst")), fs::last_write_time(dir.sub("src")));
  // One code answers both kinds of failure: a source that cannot be opened, and a destination
  // whose folder is missing. The copy does not create folders on the way.
  EXPECT_EQ(qmapi::copyEnclosureFile(dir.sub("missing"), dir.sub("dst2")), qmapi::kEnclosureFailed);
  EXPECT_EQ(qmapi::copyEnclosureFile(dir.sub("src"), dir.sub("no/such/folder/x")), qmapi::kEnclosureFailed);
}

TEST(QmapiDeclarations, OlderVariantAnswers) {
  Host host;
  std::string error;
  External* ext = host.load(VELUN_QMAPI_PATH, &error);
  ASSERT_NE(ext, nullptr) << error;
  EXPECT_EQ(ext->variant(), VELUN_VARIANT_OLDER);
  EXPECT_EQ(ext->firstStringId(), 9300);
  ASSERT_EQ(ext->functions().size(), 14u);
  for (const FunctionInfo& f : ext->functions()) {
    // The description is derived from the declaration: cut at the first colon, then taken from the
    // opening parenthesis. MSMAIL_LOGON thus has to describe itself as "Parms:
    // (userNameFld,passwordFld,DA?,promptStringFld)".
    const std::string cut = f.declaration.substr(0, f.declaration.find(':'));
    EXPECT_EQ(f.describedParameters, "Parms: " + cut.substr(cut.find('('))) << f.declaration;
    EXPECT_EQ(f.describedResult, "Return Code :") << f.declaration;
    EXPECT_EQ(f.flag, 1) << f.declaration;
  }
  // Index 13 is the last of the 14 entries, and the number that ends its declaration is the first
  // string id plus that index: 9300 + 13 = 9313. Moving a function in the table would upset this.
  EXPECT_EQ(ext->functions()[13].declaration, "MSMAIL_LOGON(userNameFld,passwordFld,DA?,promptStringFld):9313");
  const std::vector<unsigned char> marker = {'7', 'C', 'M', 'D', 0x54, 0x24, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext->marker(), marker);
  // With 14 functions, 15 is the first number past the end. Such a call sets no result at all,
  // which a caller can tell apart from a function that returned an error code.
  EXPECT_FALSE(host.callNumber(*ext, 15, {}).resultSet);
  host.unload(ext);
}

// ---------------------------------------------------------------------------------
// The plug-in (the fixture is in qmapi_testing.h).

TEST_F(Qmapi, EveryFunctionBeforeLogonIsNotAvailable) {
  // Logon is the last function and is left out, being the one that makes a session. Ten texts are
  // as many arguments as the message list call takes, and "x" is no valid handle or list; getting
  // 101 and not 103, 104 or 17 shows that the session is checked before the arguments.
  for (int n = 1; n <= 13; ++n) {
    const CallResult r = host_.callNumber(*ext_, n, std::vector<Arg>(10, Arg::text("x")));
    EXPECT_TRUE(r.resultSet) << n;
    EXPECT_EQ(r.result.asNumber(), 101) << n;
  }
  // A number put into the session variable by hand is no session.
  host_.setVariable("MSMAIL", Value::text("1"));
  EXPECT_EQ(messageList(), 101);
  EXPECT_TRUE(host_.messageBoxes().empty());
}

TEST_F(Qmapi, WithoutAProviderEverythingIsNotAvailable) {
  // Three ways to have no provider: no setting, a path where no file exists, and a library that
  // does exist but is not a mail provider. All must end in the same 101 and leave the session
  // variable empty.
  const std::vector<std::string> libraries = {"", dir_.sub("nothing.so"), VELUN_QUTIL_PATH};
  for (const std::string& library : libraries) {
    settings().setString("Externals", "MapiLibrary", library.empty() ? "" : library);
    // The empty entry stands for a setting that is absent, not one that is present and empty, so
    // the value just written is taken out again.
    if (library.empty()) settings().remove("Externals", "MapiLibrary");
    EXPECT_EQ(logon(), 101) << library;
    EXPECT_EQ(text("MSMAIL"), "") << library;
    EXPECT_EQ(messageList(), 101) << library;
    EXPECT_EQ(call("MSMAIL_LOGOFF", {}), 101) << library;
  }
}

TEST_F(Qmapi, LogsOnListsReadsAndLogsOff) {
  EXPECT_EQ(call("MSMAIL_LOGON", {Arg::ref("user"), Arg::text("secret")}), 0);
  EXPECT_NE(text("MSMAIL"), "");
  EXPECT_EQ(messageList(), 0);
  const List& msgs = list("msgs");
  ASSERT_EQ(msgs.lineCount(), 2u);
  EXPECT_EQ(msgs.lines[0][0].asText(), "IPM.Note");
  EXPECT_EQ(msgs.lines[0][1].asText(), "m1");
  EXPECT_EQ(msgs.lines[0][2].date, (Date{2026, 12, 1}));
  EXPECT_EQ(msgs.lines[0][3].time, (Time{8, 15}));
  EXPECT_EQ(msgs.lines[0][4].asText(), "Ann Example");
  EXPECT_EQ(msgs.lines[0][5].asText(), "Marks");
  EXPECT_EQ(msgs.lines[0][6].asNumber(), 1);  // unread
  EXPECT_EQ(msgs.lines[0][7].asNumber(), 1);  // one enclosure
  EXPECT_EQ(msgs.lines[1][1].asText(), "m2");
  EXPECT_EQ(msgs.lines[1][6].asNumber(), 0);
  EXPECT_EQ(msgs.lines[1][7].asNumber(), 0);
  // Listing does not mark a message read.
  EXPECT_NE(readWholeFile(inbox_ + "/m1/message.txt").find("unread"), std::string::npos);
  // Only messages of a type.
  EXPECT_EQ(messageList("IPM.Other"), 0);
  // The list had two lines from the call before, so a count of 0 also shows that a listing
  // replaces the old lines even when no message matches.
  EXPECT_EQ(list("msgs").lineCount(), 0u);

  // Reading is the step that clears the unread mark in the message file, so the check that listing
  // left it alone has to come earlier.
  EXPECT_EQ(readMessage("m1"), 0);
  EXPECT_GT(number("h"), 0);
  EXPECT_EQ(host_.variable("date")->date, (Date{2026, 12, 1}));
  EXPECT_EQ(host_.variable("time")->time, (Time{8, 15}));
  EXPECT_EQ(text("sender"), "Ann Example");
  EXPECT_EQ(text("subject"), "Marks");
  EXPECT_EQ(text("body"), "Hello Bob\nline 2\n");
  EXPECT_EQ(number("receipt"), 1);
  EXPECT_EQ(readWholeFile(inbox_ + "/m1/message.txt").find("unread"), std::string::npos);
  // The failed read must leave h as it was: the enclosure calls below still use it for m1.
  EXPECT_EQ(readMessage("nothere"), MAPI_E_INVALID_MESSAGE);

  EXPECT_EQ(call("MSMAIL_GET_ENCLOSURE_LIST", {Arg::ref("h"), Arg::text("encl"), Arg::text("encname"),
                                               Arg::text("encsize")}),
            104);  // the list is not defined yet
  host_.defineList("encl", {"encname", "encsize"});
  EXPECT_EQ(call("MSMAIL_GET_ENCLOSURE_LIST", {Arg::ref("h"), Arg::text("encl"), Arg::text("encname"),
                                               Arg::text("encsize")}),
            0);
  ASSERT_EQ(list("encl").lineCount(), 1u);
  EXPECT_EQ(list("encl").lines[0][0].asText(), "marks.csv");

  // Disposing sets the caller's variable to 0, so the second call passes 0 and gets 17 without
  // touching a released message. A number that was not handed out, here 999, gets the same answer.
  EXPECT_EQ(call("MSMAIL_DISPOSE_MESSAGE", {Arg::ref("h")}), 0);
  EXPECT_EQ(number("h"), 0);
  EXPECT_EQ(call("MSMAIL_DISPOSE_MESSAGE", {Arg::ref("h")}), 17);
  EXPECT_EQ(call("MSMAIL_DISPOSE_MESSAGE", {Arg::num(999)}), 17);

  EXPECT_EQ(call("MSMAIL_LOGOFF", {}), 0);
  EXPECT_EQ(text("MSMAIL"), "");
  EXPECT_EQ(call("MSMAIL_LOGOFF", {}), 101);
  EXPECT_EQ(messageList(), 101);
}

TEST_F(Qmapi, SavesMessagesAndEnclosures) {
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(readMessage("m1"), 0);
  // Appending to an existing file.
  writeFile(dir_.sub("log.txt"), "start");
  host_.setVariable("fname", Value::text(dir_.sub("log.txt")));
  EXPECT_EQ(call("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1"), Arg::num(0), Arg::ref("fname")}),
            0);
  // "start" has no line end of its own. The two line ends after it come from the entry, and
  // nothing of the old content is lost.
  EXPECT_EQ(readWholeFile(dir_.sub("log.txt")),
            "start\n\n" + std::string(60, '=') +
                "\n\nFrom: Ann Example\nDate: 2026/12/01 08:15\nSubject: Marks\nTo: Bob Example\n\nHello Bob\nline 2\n");
  EXPECT_EQ(text("fname"), dir_.sub("log.txt"));
  // A new file with the text only.
  host_.setVariable("fname", Value::text(dir_.sub("note.txt")));
  EXPECT_EQ(call("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1"), Arg::num(1), Arg::ref("fname")}),
            0);
  EXPECT_EQ(readWholeFile(dir_.sub("note.txt")), "Hello Bob\nline 2\n");
  // No file chosen: 2 and an empty name; appending needs an existing file.
  for (const std::string& name : {std::string(), dir_.sub("absent.txt")}) {
    // Set anew on each pass, because a call that ends with 2 empties the variable.
    host_.setVariable("fname", Value::text(name));
    EXPECT_EQ(call("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1"), Arg::num(0), Arg::ref("fname")}),
              2);
    EXPECT_EQ(text("fname"), "");
  }
  EXPECT_FALSE(fs::exists(dir_.sub("absent.txt")));
  // The identifier is required.
  EXPECT_EQ(call("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text(""), Arg::num(1), Arg::ref("fname")}),
            103);

  // An enclosure, by its number.
  EXPECT_EQ(call("MSMAIL_SAVE_ENCLOSURE", {Arg::text("m1"), Arg::num(1), Arg::num(0), Arg::text(dir_.sub("m.csv"))}),
            0);
  EXPECT_EQ(readWholeFile(dir_.sub("m.csv")), "a;b\n");
  // Enclosures count from 1. Number 2 of m1, which has one, and number 1 of m2, which has none,
  // are not found, whereas number 0 is refused as an argument with 103.
  EXPECT_EQ(call("MSMAIL_SAVE_ENCLOSURE", {Arg::text("m1"), Arg::num(2), Arg::num(0), Arg::text(dir_.sub("x"))}),
            MAPI_E_ATTACHMENT_NOT_FOUND);
  EXPECT_EQ(call("MSMAIL_SAVE_ENCLOSURE", {Arg::text("m2"), Arg::num(1), Arg::num(0), Arg::text(dir_.sub("x"))}),
            MAPI_E_ATTACHMENT_NOT_FOUND);
  EXPECT_EQ(call("MSMAIL_SAVE_ENCLOSURE", {Arg::text(""), Arg::num(1), Arg::num(0), Arg::text(dir_.sub("x"))}), 17);
  EXPECT_EQ(call("MSMAIL_SAVE_ENCLOSURE", {Arg::text("m1"), Arg::num(0), Arg::num(0), Arg::text(dir_.sub("x"))}),
            103);
  // The failing calls above were all given this path, so one check shows that none of them left an
  // empty file behind.
  EXPECT_FALSE(fs::exists(dir_.sub("x")));
}

// A runtime without windows: the dialog-flagged calls choose without a dialog, and
// neither Qt nor the plug-in's desktop module is ever loaded into the process.
TEST_F(Qmapi, AHostWithoutWindowsNeverLoadsQt) {
  ASSERT_EQ(logon(), 0);
  ASSERT_EQ(readMessage("m1"), 0);
  host_.setVariable("fname", Value::text(dir_.sub("note.txt")));
  EXPECT_EQ(call("MSMAIL_SAVE_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1"), Arg::num(1), Arg::ref("fname")}),
            0);
  EXPECT_EQ(text("fname"), dir_.sub("note.txt"));
  ASSERT_EQ(call("MSMAIL_CREATE_MESSAGE", {Arg::ref("m"), Arg::text(""), Arg::text("S"), Arg::text("T")}), 0);
  host_.defineList("rcpts", {"rname", "rclass"});
  EXPECT_EQ(call("MSMAIL_ADDRESS_MESSAGE",
                 {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"), Arg::text("rclass"), Arg::num(1)}),
            14);  // the provider's address book, given nobody, answers nobody
  // On Linux this file lists what is mapped into the process. It has to be read after both
  // dialog-flagged calls, since they are what could bring Qt in, and it speaks for the whole
  // process, earlier tests included.
  const std::string maps = readWholeFile("/proc/self/maps");
  EXPECT_EQ(maps.find("libQt"), std::string::npos);
  EXPECT_EQ(maps.find("QMAPI-desktop.so"), std::string::npos);
}

TEST_F(Qmapi, CreatesAddressesAttachesAndSends) {
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(call("MSMAIL_CREATE_MESSAGE",
                 {Arg::ref("m"), Arg::text("IPM.Note"), Arg::text("Hello"), Arg::text("Body text"), Arg::num(1)}),
            0);
  EXPECT_GT(number("m"), 0);
  host_.defineList("rcpts", {"rname", "rclass"});
  // No recipients and no address book: 14.
  EXPECT_EQ(call("MSMAIL_ADDRESS_MESSAGE", {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"), Arg::text("rclass")}),
            14);
  // The list is shared with the host, so changes made here are seen by the next call. Here cell
  // takes the column first and counts from 1, while lines takes the line first and counts from 0:
  // cell(2, 1) is lines[0][1].
  auto rcpts = host_.variable("rcpts")->list;
  rcpts->appendLine();
  *rcpts->cell(1, 1) = Value::text("Bob Example");
  *rcpts->cell(2, 1) = Value::num(MAPI_TO);
  rcpts->appendLine();
  *rcpts->cell(1, 2) = Value::text("carl@example.org");
  *rcpts->cell(2, 2) = Value::num(MAPI_CC);
  EXPECT_EQ(call("MSMAIL_ADDRESS_MESSAGE", {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"), Arg::text("rclass")}),
            0);
  // The address book (no dialog here) answers the recipients, completed.
  EXPECT_EQ(call("MSMAIL_ADDRESS_MESSAGE",
                 {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"), Arg::text("rclass"), Arg::num(1)}),
            0);

  // The length is given because a plain literal would end at the NUL: 4 + 1 + 5 = 10 bytes. The
  // comparison after sending thus covers bytes beyond it.
  writeFile(dir_.sub("notes.txt"), std::string("note\0bytes", 10));
  host_.defineList("atts", {"apath", "aname"});
  EXPECT_EQ(call("MSMAIL_ADD_ENCLOSURES", {Arg::ref("m"), Arg::text("atts"), Arg::text("apath"), Arg::text("aname")}),
            103);  // no lines
  auto atts = host_.variable("atts")->list;
  atts->appendLine();
  *atts->cell(1, 1) = Value::text(dir_.sub("notes.txt"));
  *atts->cell(2, 1) = Value::text(std::string(32, 'n'));  // a name over 31 characters
  EXPECT_EQ(call("MSMAIL_ADD_ENCLOSURES", {Arg::ref("m"), Arg::text("atts"), Arg::text("apath"), Arg::text("aname")}),
            103);
  *atts->cell(2, 1) = Value::text("notes.txt");
  // The two refused calls before must have added nothing, as the sent text below starts with the
  // place of a single enclosure.
  EXPECT_EQ(call("MSMAIL_ADD_ENCLOSURES", {Arg::ref("m"), Arg::text("atts"), Arg::text("apath"), Arg::text("aname")}),
            0);

  EXPECT_EQ(call("MSMAIL_SEND_MESSAGE", {Arg::ref("m"), Arg::num(0)}), 0);
  EXPECT_EQ(number("m"), 0);
  EXPECT_EQ(call("MSMAIL_SEND_MESSAGE", {Arg::ref("m"), Arg::num(0)}), 17);
  const std::vector<std::string> sent = outbox();
  ASSERT_EQ(sent.size(), 1u);
  const std::string file = readWholeFile(sent[0] + "/message.txt");
  EXPECT_NE(file.find("Subject: Hello\n"), std::string::npos) << file;
  EXPECT_NE(file.find("To: Bob Example <bob@example.org>\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Cc: carl@example.org\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Flags: receipt sent\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Attachment: notes.txt\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n\n \rBody text"), std::string::npos) << file;  // one enclosure's place
  EXPECT_EQ(readWholeFile(sent[0] + "/attachments/notes.txt"), std::string("note\0bytes", 10));

  // A message with an enclosure that does not exist is not sent.
  EXPECT_EQ(call("MSMAIL_CREATE_MESSAGE", {Arg::ref("m"), Arg::text(""), Arg::text("S"), Arg::text("T")}), 0);
  EXPECT_EQ(call("MSMAIL_ADDRESS_MESSAGE", {Arg::ref("m"), Arg::text("rcpts"), Arg::text("rname"), Arg::text("rclass")}),
            0);
  *atts->cell(1, 1) = Value::text(dir_.sub("gone.txt"));
  // Adding succeeds although the file is gone. Its absence comes to light at sending, which then
  // leaves the outbox at one message.
  EXPECT_EQ(call("MSMAIL_ADD_ENCLOSURES", {Arg::ref("m"), Arg::text("atts"), Arg::text("apath"), Arg::text("aname")}),
            0);
  EXPECT_EQ(call("MSMAIL_SEND_MESSAGE", {Arg::ref("m")}), MAPI_E_ATTACHMENT_NOT_FOUND);
  EXPECT_EQ(outbox().size(), 1u);
  // A text over 32767 characters is refused.
  EXPECT_EQ(call("MSMAIL_CREATE_MESSAGE", {Arg::ref("m"), Arg::text(""), Arg::text("S"), Arg::text(std::string(32768, 't'))}),
            103);
}

TEST_F(Qmapi, ResolvesNamesAndDeletes) {
  ASSERT_EQ(logon(), 0);
  EXPECT_EQ(call("MSMAIL_VALIDATE_USER_NAME", {Arg::text("bob"), Arg::text("longname")}), 104);
  host_.setVariable("longname", Value::text(""));
  EXPECT_EQ(call("MSMAIL_VALIDATE_USER_NAME", {Arg::text("bob"), Arg::text("longname")}), 0);
  EXPECT_EQ(text("longname"), "Bob Example");
  // The full name resolves, although "ann" alone is ambiguous. The calls below leave out the
  // variable for the long name, so it is optional.
  EXPECT_EQ(call("MSMAIL_VALIDATE_USER_NAME", {Arg::text("Ann Example"), Arg::text("longname")}), 0);
  EXPECT_EQ(call("MSMAIL_VALIDATE_USER_NAME", {Arg::text("ann")}), MAPI_E_AMBIGUOUS_RECIPIENT);
  EXPECT_EQ(call("MSMAIL_VALIDATE_USER_NAME", {Arg::text("zed")}), MAPI_E_UNKNOWN_RECIPIENT);

  EXPECT_EQ(call("MSMAIL_DELETE_MESSAGE", {Arg::num(0), Arg::text(""), Arg::text("m2")}), 0);
  EXPECT_FALSE(fs::exists(inbox_ + "/m2"));
  // Identifiers never reach outside the inbox.
  EXPECT_EQ(call("MSMAIL_DELETE_MESSAGE", {Arg::num(0), Arg::text(""), Arg::text("../Inbox/m1")}),
            MAPI_E_INVALID_MESSAGE);
  // This identifier names the folder above the inbox; following it would put every message at
  // risk, not just one.
  EXPECT_EQ(call("MSMAIL_DELETE_MESSAGE", {Arg::num(0), Arg::text(""), Arg::text("..")}), MAPI_E_INVALID_MESSAGE);
  EXPECT_TRUE(fs::exists(inbox_ + "/m1/message.txt"));
  EXPECT_EQ(messageList(), 0);
  EXPECT_EQ(list("msgs").lineCount(), 1u);
}

TEST_F(Qmapi, ArgumentsAndProfiles) {
  EXPECT_EQ(logon("nobody"), MAPI_E_LOGIN_FAILURE);
  EXPECT_EQ(logon("../mail"), MAPI_E_LOGIN_FAILURE);
  EXPECT_EQ(call("MSMAIL_LOGON", {Arg::text(std::string(256, 'u'))}), 103);
  EXPECT_EQ(text("MSMAIL"), "");
  EXPECT_EQ(call("MSMAIL_LOGON", {}), 103);

  // An empty inbox clears the list.
  EXPECT_EQ(logon("empty"), 0);
  host_.defineList("msgs", {"typ", "id", "dat", "tim", "from", "subj", "unread", "encs"});
  // The line is there to be cleared. With a list that was empty from the start, the count of 0
  // would prove nothing.
  host_.variable("msgs")->list->appendLine();
  EXPECT_EQ(messageList(), 0);
  EXPECT_EQ(list("msgs").lineCount(), 0u);

  EXPECT_EQ(call("MSMAIL_READ_MESSAGE", {Arg::ref("h"), Arg::text(""), Arg::text("m1")}), 103);
  EXPECT_EQ(call("MSMAIL_GET_MESSAGE_LIST", {Arg::text("nolist"), Arg::text("typ"), Arg::text("id"), Arg::text("dat"),
                                             Arg::text("tim"), Arg::text("from"), Arg::text("subj"),
                                             Arg::text("unread"), Arg::text("encs"), Arg::text("")}),
            104);
  EXPECT_EQ(call("MSMAIL_CREATE_MESSAGE", {Arg::ref("m"), Arg::text(""), Arg::text("S")}), 103);
}

TEST_F(Qmapi, ANewLogonEndsTheSessionBefore) {
  ASSERT_EQ(logon(), 0);
  const std::string first = text("MSMAIL");
  ASSERT_EQ(readMessage("m1"), 0);
  // Kept as a number and passed by value, so that the call after the second logon presents the old
  // handle whatever the variable holds by then.
  const double handle = number("h");
  ASSERT_EQ(logon(), 0);
  EXPECT_NE(text("MSMAIL"), first);
  // The message read in the first session went back with it.
  EXPECT_EQ(call("MSMAIL_DISPOSE_MESSAGE", {Arg::num(handle)}), 17);
  EXPECT_EQ(messageList(), 0);
}

}  // namespace
