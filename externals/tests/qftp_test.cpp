// QFTP: the slot routines on socket pairs, the data-port counter in the settings store,
// and the plug-in in the host against a pyftpdlib server on 127.0.0.1 (ftp_peer.py,
// started and stopped by each test that needs it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "externals/common/netsettings.h"
#include "externals/host/host.h"
#include "externals/qftp/ftpfunctions.h"
#include "externals/qftp/ftpsession.h"
#include "externals/qftp/portsetting.h"
#include "externals/tests/peerprocess.h"
#include "platform/settings/settings.h"
#include "platform/testsupport/testsupport.h"

using namespace velun::host;
using namespace velun::qftp;
using velun::test::PythonPeer;
using velun::test::readWholeFile;
using velun::test::ScopedEnv;
using velun::test::TempDir;

namespace {

// Writes in binary mode and replaces the old content. The stream is flushed and closed on return,
// so the server or the plug-in can read the file right after the call. The folder must already
// exist, because ofstream does not create it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every byte value, `times` times over.
std::string allBytes(int times) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    // Each round adds 256 bytes, among them NUL, CR, LF and 255, which a transfer that treated the
    // data as text or as a C string would change or cut. 40 rounds make 10,240 bytes, 4096 rounds
    // make 1,048,576.
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

// ---------------------------------------------------------------------------------
// The slot routines, with one end of a socket pair in a slot.

class SlotRoutines : public ::testing::Test {
 protected:
  // Puts one end of a socket pair into slot 0, so that the session's line and reply routines run
  // on a real stream without any server. The test plays the server through the other end, peer_.
  void SetUp() override {
    // Two seconds keep a wait that goes wrong short; TearDown reloads the settings so that this
    // override does not reach later tests.
    velun::ext::setNetworkTimeoutMsForTesting(2000);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    slot_ = session_.allocSlot(SlotUse::control);
    ASSERT_EQ(slot_, 0);
    // Closed before the field is overwritten, since the number of the descriptor allocSlot left
    // there would otherwise be lost.
    close(session_.slot(slot_).socket);
    session_.slot(slot_).socket = pair[0];
    // Only the slot's end becomes non-blocking, so the session's own wait limits decide how long a
    // read lasts. The peer's end still blocks, which lets a test simply recv what the session
    // sent.
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    peer_ = pair[1];
  }
  // A test that closes the peer itself sets peer_ to -1, which keeps the same descriptor number
  // from being closed twice.
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    velun::ext::reloadNetSettings();
  }
  // The count is compared, so a short send fails as well. ASSERT returns from this helper only:
  // the calling test runs on after a failure.
  void peerSends(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // One line, or the LineResult as "<n>".
  std::string line(int firstWaitMs = 1000, std::size_t size = 1024) {
    std::string buffer(size, '\0');
    // A negative result becomes text such as "<-2>", so a test can compare a time-out or a close
    // with the same EXPECT_EQ as a line. A result of 0 or more is the line's length, and an empty
    // line gives an empty string.
    const int r = session_.readLine(slot_, buffer.data(), size, firstWaitMs);
    return r < 0 ? "<" + std::to_string(r) + ">" : buffer.substr(0, static_cast<std::size_t>(r));
  }

  FtpSession session_{kDefaultPortCounter};
  int slot_ = kNoSlot;
  int peer_ = -1;
};

TEST_F(SlotRoutines, LinesEndAtCrLfLfOrCr) {
  // All four lines go out in one send, so each read has to stop at its own line end and leave the
  // rest for the next call.
  peerSends("one\r\ntwo\nthree\rfour\r");
  EXPECT_EQ(line(), "one");
  EXPECT_EQ(line(), "two");
  EXPECT_EQ(line(), "three");
  EXPECT_EQ(line(), "four");
  // The line feed of a CR LF split over two receives belongs to the first line.
  peerSends("\nfive\r\n");
  // Had the reader forgotten that "four" ended at a CR, the LF that arrives now would count as a
  // line of its own and this call would return an empty string.
  EXPECT_EQ(line(), "five");
}

TEST_F(SlotRoutines, WaitsCloseAndLongLines) {
  EXPECT_EQ(line(0), "<-2>");  // nothing there, no wait
  peerSends(std::string(100, 'x') + "\r\n");
  EXPECT_EQ(line(1000, 50), std::string(49, 'x'));  // a buffer's worth
  // With a size of 50 the first read returned 49 characters, one less than the buffer. The
  // remaining 100 - 49 = 51 must come from the next read, none lost and none repeated.
  EXPECT_EQ(line(), std::string(51, 'x'));
  peerSends("partial");
  // Ends only the sending direction: the session sees the end of the stream while peer_ stays open
  // for TearDown to close.
  shutdown(peer_, SHUT_WR);
  EXPECT_EQ(line(), "partial");  // a close ends the line
  // The unfinished text was handed out first; the close itself is reported only once nothing is
  // left to return.
  EXPECT_EQ(line(), "<-1>");
}

// The awaited code includes its trailing blank, so "230 " matches the last line of a multi-line
// reply and not the "230-" lines before it. A plain 4xx or 5xx line ends the wait early, and its
// code picks the status: 450 and 550 count as not found, 530 as a server error. "500-Continued" is
// no such end, because of its hyphen.
TEST_F(SlotRoutines, WaitReplySkipsOtherLinesAndClassifiesErrors) {
  struct Case {
    const char* input;
    const char* code;
    int expected;
    FtpStatus status;
  };
  const Case cases[] = {
      {"230-Welcome\r\n230-More text\r\n230 Logged in\r\n", "230 ", kReplyMatched, kStatusOk},
      {"150 Opening\r\n250 Done\r\n", "250 ", kReplyMatched, kStatusOk},
      {"550 No such file\r\n", "250 ", kReplyNotFound, kStatusNotFound},
      {"450 Busy\r\n", "250 ", kReplyNotFound, kStatusNotFound},
      {"530 Not logged in\r\n", "250 ", kReplyRefused, kStatusServerError},
      {"500-Continued\r\n200 Fine\r\n", "200 ", kReplyMatched, kStatusOk},
  };
  // The cases share one connection, so each call must use up its input down to the deciding line;
  // anything left over would be read as the start of the next case's reply.
  for (const Case& c : cases) {
    peerSends(c.input);
    EXPECT_EQ(session_.waitReply(slot_, c.code), c.expected) << c.input;
    EXPECT_EQ(session_.status(), c.status) << c.input;
  }
  // Nothing is unread at this point, so the next wait can end only by its time limit; 200 ms keeps
  // that short.
  velun::ext::setNetworkTimeoutMsForTesting(200);
  EXPECT_EQ(session_.waitReply(slot_, "200 "), kLineTimedOut);
  EXPECT_EQ(session_.status(), kStatusServerError);
  // Silence and a closed connection must stay distinguishable: the first gives a server error, the
  // second a lost connection.
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(session_.waitReply(slot_, "200 "), kLineClosed);
  EXPECT_EQ(session_.status(), kStatusConnectionLost);
}

TEST_F(SlotRoutines, SendCommandDiscardsUnreadInput) {
  peerSends("stale reply\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The old line has to be thrown away before the command goes out. If it stayed, it would be
  // taken for the answer to NOOP, and every later reply would be matched with the command before
  // its own.
  ASSERT_TRUE(session_.sendCommand(slot_, "NOOP"));
  char buffer[16] = {};
  // Six bytes are the four letters plus CR LF. The buffer starts zeroed and is larger than that,
  // so it can be read as a C string below.
  ASSERT_EQ(recv(peer_, buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer), "NOOP\r\n");
  peerSends("200 ok\r\n");
  EXPECT_EQ(line(), "200 ok");
}

// Slots are handed out from the lowest free number up. With the table full the call returns
// kNoSlot and leaves the reason in status().
TEST(QftpSlots, TheSixtyFifthSlotFailsWithStatus6) {
  FtpSession session(kDefaultPortCounter);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(session.allocSlot(SlotUse::control), i);
  EXPECT_EQ(session.allocSlot(SlotUse::control), kNoSlot);
  EXPECT_EQ(session.status(), kStatusNoSlot);
  // Slot 7 is now the only free one, so the next allocation has to return exactly 7.
  session.closeSlot(7);
  EXPECT_FALSE(session.isControlSlot(7));
  EXPECT_EQ(session.allocSlot(SlotUse::listening), 7);
  EXPECT_FALSE(session.isControlSlot(7));  // a data slot is not a connection
  EXPECT_FALSE(session.isControlSlot(-1));
  // -1 and 64 lie just outside the table. They must be answered with false, as these numbers come
  // from the caller of the plug-in.
  EXPECT_FALSE(session.isControlSlot(64));
}

// Data ports run from 1024 to 4999, both included: 4998 still moves on to 4999, and only 4999 goes
// back to 1024.
TEST(QftpSlots, NextDataPortWraps) {
  EXPECT_EQ(nextDataPort(2000), 2001);
  EXPECT_EQ(nextDataPort(1024), 1025);
  EXPECT_EQ(nextDataPort(4998), 4999);
  EXPECT_EQ(nextDataPort(4999), 1024);
}

// The command word is matched in any case but as a whole, so "PASSIVE" passes unchanged. The mask
// is four stars for a six-letter password: its length does not show either.
TEST(QftpReports, PasswordsNeverShow) {
  EXPECT_EQ(commandForReport("PASS s3cret"), "PASS ****");
  EXPECT_EQ(commandForReport("pass s3cret"), "PASS ****");
  EXPECT_EQ(commandForReport("PASSIVE"), "PASSIVE");
  EXPECT_EQ(commandForReport("NOOP"), "NOOP");
}

// ---------------------------------------------------------------------------------
// The data-port counter in the settings store.

TEST(QftpPortSetting, StartValueFromTheStore) {
  TempDir dir("velun-qftp-port-");
  // Points the settings at the temporary folder before the first access, so the test neither reads
  // nor changes the settings of whoever runs it.
  ScopedEnv config("VELUN_CONFIG_DIR", dir.sub("cfg"));
  const std::string file = dir.sub("cfg/settings.ini");
  // No key yet: the counter is 1024 and the key is made with it.
  EXPECT_EQ(loadPortCounter(), 1024);
  // The default of -1 tells a missing key from a stored 1024; with 1024 as the default this check
  // would pass even if nothing had been written.
  EXPECT_EQ(velun::settings::IniFile(file).getInt(kPortSection, kPortName, -1), 1024);
  struct Case {
    const char* stored;
    int counter;
  };
  // Stored values from 1024 to 4999 are taken as they are. One past the end, a negative number and
  // text that is no number all fall back to 1024.
  const Case cases[] = {{"2000", 2000}, {"4999", 4999}, {"1024", 1024}, {"1025", 1025},
                        {"5000", 1024}, {"-3", 1024},   {"junk", 1024}};
  for (const Case& c : cases) {
    ASSERT_EQ(velun::settings::IniFile(file).setString(kPortSection, kPortName, c.stored),
              velun::settings::Status::ok);
    EXPECT_EQ(loadPortCounter(), c.counter) << c.stored;
  }
  // The section without the value: 1024, and nothing is written.
  ASSERT_EQ(velun::settings::IniFile(file).remove(kPortSection, kPortName), velun::settings::Status::ok);
  EXPECT_EQ(loadPortCounter(), 1024);
  // Saving must also work when the section exists without the value, the state the removal above
  // left behind.
  savePortCounter(3001);
  EXPECT_EQ(velun::settings::IniFile(file).getInt(kPortSection, kPortName, -1), 3001);
}

// ---------------------------------------------------------------------------------
// The declarations, as the host reads them.

TEST(QftpDeclarations, AnswersFromItsOwnDeclarations) {
  TempDir dir("velun-qftp-decl-");
  // Set before the load, because the plug-in reads its settings at that moment.
  ScopedEnv config("VELUN_CONFIG_DIR", dir.sub("cfg"));
  Host host;
  std::string error;
  External* ext = host.load(VELUN_QFTP_PATH, &error);
  ASSERT_NE(ext, nullptr) << error;
  EXPECT_EQ(ext->entryName(), "FTPGetLastStatus");
  // An ASSERT, since an entry is picked by index further down.
  ASSERT_EQ(ext->functions().size(), 19u);
  // The names the plug-in describes have to agree with the parameter and result names held in the
  // same entry. The declaration is printed on failure, as the loop would otherwise not tell which
  // function differs.
  for (const FunctionInfo& f : ext->functions()) {
    EXPECT_TRUE(f.parametersAnswered) << f.declaration;
    EXPECT_EQ(f.describedParameters, f.parameters) << f.declaration;
    EXPECT_EQ(f.describedResult, f.resultName) << f.declaration;
    EXPECT_EQ(f.flag, 1) << f.declaration;
  }
  EXPECT_EQ(ext->functions()[2].declaration, "FTPList(Socket,List[,Pathname[,Mode]])=Status:337591013");
  const std::vector<unsigned char> marker = {'7', 'C', 'M', 'D', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext->marker(), marker);
  // An unknown function number does nothing and sets no result.
  EXPECT_FALSE(host.callNumber(*ext, 99, {}).resultSet);
  EXPECT_FALSE(host.callNumber(*ext, 0, {}).resultSet);
  host.unload(ext);
}

// ---------------------------------------------------------------------------------
// The plug-in against pyftpdlib.

class QftpServer : public ::testing::Test {
 protected:
  // The server's root and the folder for local files are made here, before SetUp starts the server
  // and before any test writes into them.
  QftpServer()
      : dir_("velun-qftp-"),
        config_("VELUN_CONFIG_DIR", dir_.sub("cfg")),
        root_(dir_.sub("root")),
        log_(dir_.sub("commands.log")) {
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dir_.sub("local"));
  }
  void SetUp() override { start(); }
  void TearDown() override {
    // A test that unloads the plug-in itself sets ext_ to nullptr, so it is not unloaded a second
    // time here.
    if (ext_ != nullptr) host_.unload(ext_);
  }

  // Starts the server and loads the plug-in (the settings are read at load).
  void start() {
    // Written before the load, since a later change would not reach the plug-in that is already
    // loaded.
    ASSERT_EQ(velun::settings::store().setInt("Externals", "NetworkTimeout", 10), velun::settings::Status::ok);
    peer_ = std::make_unique<PythonPeer>("ftp_peer.py", std::vector<std::string>{root_, log_});
    // The port stays 0 when the script folder is not set, when the process could not be started or
    // when it printed no number. A fatal failure inside SetUp makes GoogleTest skip the test body,
    // so no test runs with a null ext_.
    ASSERT_GT(peer_->port(), 0) << "the FTP server did not start";
    std::string error;
    ext_ = host_.load(VELUN_QFTP_PATH, &error);
    ASSERT_NE(ext_, nullptr) << error;
  }
  std::string settingsFile() const { return dir_.sub("cfg/settings.ini"); }

  CallResult call(const std::string& fn, const std::vector<Arg>& args) { return host_.call(*ext_, fn, args); }
  // Also checks that the function set a result at all; without that, an unset result could be
  // mistaken for a status.
  int number(const std::string& fn, const std::vector<Arg>& args) {
    const CallResult r = call(fn, args);
    EXPECT_TRUE(r.resultSet) << fn;
    return static_cast<int>(r.result.asNumber());
  }
  int lastStatus() { return number("FTPGetLastStatus", {Arg::num(0)}); }
  // Returns the slot number, or -1 on failure. The reason for a -1 has to be asked for with
  // lastStatus().
  int connect(const std::string& password = "s3cret") {
    return number("FTPConnect", {Arg::text("127.0.0.1"), Arg::text("tester"), Arg::text(password),
                                 Arg::num(peer_->port())});
  }
  std::string local(const std::string& name) const { return dir_.sub("local/" + name); }
  std::string remote(const std::string& name) const { return root_ + "/" + name; }
  // Reads the log anew on each call, so a test sees the commands sent up to that moment.
  std::string commands() const { return readWholeFile(log_); }

  // The order of these members matters. dir_ comes first because the others take their paths from
  // it, and config_ is set before host_ loads anything. Destruction runs backwards: the host and
  // the server go while the folder and the environment variable still stand.
  TempDir dir_;
  ScopedEnv config_;
  std::string root_;
  std::string log_;
  std::unique_ptr<PythonPeer> peer_;
  Host host_;
  External* ext_ = nullptr;
};

TEST_F(QftpServer, ConnectsAndRefusesAWrongPassword) {
  const int slot = connect();
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(lastStatus(), 0);
  EXPECT_NE(commands().find("USER tester"), std::string::npos);

  // Slot 0 is still connected here, so the refused login must neither disturb it nor return a
  // second slot.
  EXPECT_EQ(connect("wrong-secret"), -1);
  EXPECT_EQ(lastStatus(), kStatusLoginRefused);
  // Exactly one box: the successful login before it must not have shown any.
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0], "Server did not accept userid/password");
  EXPECT_EQ(number("FTPDisconnect", {Arg::num(slot)}), 0);
  // The slot is free again: the next connection takes it.
  EXPECT_EQ(connect(), 0);
}

TEST_F(QftpServer, GetAndPutAreByteExact) {
  const std::string bytes = allBytes(40);
  writeFile(remote("all.bin"), bytes);
  const int slot = connect();
  ASSERT_EQ(slot, 0);
  // Type 1 selects the binary transfer, seen as "TYPE I" in the log at the end. In text mode the
  // CR and LF bytes among the data could be converted.
  EXPECT_EQ(number("FTPType", {Arg::num(slot), Arg::num(1)}), 0);

  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("all.bin"), Arg::text(local("got.bin"))}), 0);
  EXPECT_EQ(readWholeFile(local("got.bin")), bytes);

  writeFile(local("up.bin"), bytes);
  EXPECT_EQ(number("FTPPut", {Arg::num(slot), Arg::text(local("up.bin")), Arg::text("up.bin")}), 0);
  EXPECT_EQ(readWholeFile(remote("up.bin")), bytes);

  // The third argument is a field the function fills: it goes in empty, and its new value comes
  // back in got.args[2], while the result itself is only the status.
  const CallResult got = call("FTPGetBinary", {Arg::num(slot), Arg::text("all.bin"), Arg::binary("")});
  EXPECT_EQ(got.result.asNumber(), 0);
  ASSERT_EQ(got.args.size(), 3u);
  EXPECT_EQ(got.args[2].kind, Kind::binary);
  EXPECT_EQ(got.args[2].bytes, bytes);

  EXPECT_EQ(number("FTPPutBinary", {Arg::num(slot), Arg::binary(bytes), Arg::text("bin.bin")}), 0);
  EXPECT_EQ(readWholeFile(remote("bin.bin")), bytes);
  // An empty file both ways.
  EXPECT_EQ(number("FTPPutBinary", {Arg::num(slot), Arg::binary(""), Arg::text("empty.bin")}), 0);
  // Existence is checked by itself because readWholeFile returns an empty string for a missing
  // file too, so comparing the content would not prove that the empty file was made.
  EXPECT_TRUE(std::filesystem::exists(remote("empty.bin")));
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("empty.bin"), Arg::text(local("empty.bin"))}), 0);
  EXPECT_TRUE(std::filesystem::exists(local("empty.bin")));
  EXPECT_EQ(readWholeFile(local("empty.bin")), "");
  EXPECT_TRUE(host_.messageBoxes().empty());
  // The data connections were given back.
  EXPECT_NE(commands().find("TYPE I"), std::string::npos);
}

TEST_F(QftpServer, ListsNamesAndFullLines) {
  writeFile(remote("a.txt"), "a");
  writeFile(remote("b.txt"), "bb");
  const int slot = connect();
  // The list must exist with a field to receive the text; FTPList gets it by reference and adds
  // one line per entry.
  host_.defineList("files", {"line"});
  EXPECT_EQ(number("FTPList", {Arg::num(slot), Arg::ref("files")}), 0);
  const Value* files = host_.variable("files");
  ASSERT_NE(files, nullptr);
  // Collected in a set, so the test does not depend on the order in which the server lists the
  // files.
  std::set<std::string> names;
  for (const auto& line : files->list->lines) names.insert(line[0].bytes);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));

  // The empty pathname only holds its place so that the mode can follow. Mode 1 asks for full
  // lines with LIST instead of bare names.
  EXPECT_EQ(number("FTPList", {Arg::num(slot), Arg::ref("files"), Arg::text(""), Arg::num(1)}), 0);
  ASSERT_EQ(files->list->lineCount(), 2u);  // cleared first, then filled again
  // A full line carries other columns beside the name, so only a part of it is looked for.
  EXPECT_NE(files->list->lines[0][0].bytes.find(".txt"), std::string::npos);
  EXPECT_NE(commands().find("LIST"), std::string::npos);

  // Not a list: refused before anything is sent.
  EXPECT_EQ(number("FTPList", {Arg::num(slot), Arg::text("x")}), kStatusBadArgument);
}

TEST_F(QftpServer, SimpleCommands) {
  writeFile(remote("a.txt"), "a");
  const int slot = connect();
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("sub")}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(remote("sub")));
  EXPECT_EQ(number("FTPCwd", {Arg::num(slot), Arg::text("sub")}), 0);
  EXPECT_EQ(call("FTPPwd", {Arg::num(slot)}).result.bytes, "/sub");
  // The working directory is kept by the server for this connection. Without going back up, the
  // rename below would look for a.txt inside "sub".
  EXPECT_EQ(number("FTPCwd", {Arg::num(slot), Arg::text("..")}), 0);
  EXPECT_EQ(number("FTPRename", {Arg::num(slot), Arg::text("a.txt"), Arg::text("c.txt")}), 0);
  EXPECT_TRUE(std::filesystem::exists(remote("c.txt")));
  EXPECT_EQ(number("FTPSite", {Arg::num(slot), Arg::text("CHMOD 600 c.txt")}), 0);
  // Masked to the permission bits, which must be exactly 0600: reading and writing for the owner
  // and nothing else.
  EXPECT_EQ(std::filesystem::status(remote("c.txt")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(number("FTPChmod", {Arg::num(slot), Arg::text("c.txt"), Arg::text("644")}), 0);
  // FTPChmod has no FTP command of its own; it goes out as a SITE command, the same form FTPSite
  // was given by hand above.
  EXPECT_NE(commands().find("SITE CHMOD 644 c.txt"), std::string::npos);
  EXPECT_EQ(number("FTPDelete", {Arg::num(slot), Arg::text("c.txt")}), 0);
  EXPECT_FALSE(std::filesystem::exists(remote("c.txt")));
  // No successful command may show a box. This also makes the list empty for the exact comparison
  // at the end of the test.
  EXPECT_TRUE(host_.messageBoxes().empty());

  // Raw commands: the reply is read separately.
  EXPECT_EQ(number("FTPSendCommand", {Arg::num(slot), Arg::text("NOOP")}), 0);
  // Only the code and its blank are compared, as the words after them are the server's own choice.
  const CallResult reply = call("FTPReceiveCommandReplyLine", {Arg::num(slot)});
  EXPECT_EQ(reply.result.bytes.substr(0, 4), "200 ") << reply.result.asText() << " " << lastStatus();

  // Failures give their status and report with the name.
  EXPECT_EQ(number("FTPDelete", {Arg::num(slot), Arg::text("nothere.txt")}), kStatusNotFound);
  EXPECT_EQ(number("FTPCwd", {Arg::num(slot), Arg::text("nodir")}), kStatusNotFound);
  EXPECT_EQ(number("FTPRename", {Arg::num(slot), Arg::text("nothere"), Arg::text("x")}), kStatusNotFound);
  const std::vector<std::string> expected = {"Unable to delete file: 'nothere.txt'",
                                             "Unable to change working directory to: 'nodir'",
                                             "Unable to rename from file name: 'nothere'"};
  // The whole list is compared, so each failure must give exactly one box, in the order of the
  // calls.
  EXPECT_EQ(host_.messageBoxes(), expected);
}

TEST_F(QftpServer, AMissingFileGivesStatus4AndLeavesTheLocalFile) {
  const int slot = connect();
  // Existing content shows whether a failed download touches its target; a file that was not there
  // before could not reveal a truncation.
  writeFile(local("keep.txt"), "precious");
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("nope.bin"), Arg::text(local("keep.txt"))}),
            kStatusNotFound);
  EXPECT_EQ(lastStatus(), kStatusNotFound);
  EXPECT_EQ(readWholeFile(local("keep.txt")), "precious");
  ASSERT_FALSE(host_.messageBoxes().empty());
  EXPECT_EQ(host_.messageBoxes().back(), "The specified file was not found: 'nope.bin'");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.sub("local")),
                          std::filesystem::directory_iterator()),
            1);
  // A missing local file for FTPPut.
  EXPECT_EQ(number("FTPPut", {Arg::num(slot), Arg::text(local("none.txt")), Arg::text("x")}), kStatusNotFound);
  // The connection goes on working.
  EXPECT_EQ(call("FTPPwd", {Arg::num(slot)}).result.bytes, "/");
}

TEST_F(QftpServer, SlotNumbersAreChecked) {
  const int slot = connect();
  // 64 is one past the last slot, -1 is below the first, 3 is a valid number that was never
  // connected, and 70000 does not fit into 16 bits. All four must be refused in the same way.
  for (const double bad : {64.0, -1.0, 3.0, 70000.0}) {
    EXPECT_EQ(number("FTPMkdir", {Arg::num(bad), Arg::text("x")}), kStatusBadArgument) << bad;
    EXPECT_EQ(lastStatus(), kStatusBadArgument);
  }
  EXPECT_EQ(number("FTPDisconnect", {Arg::num(9)}), kStatusBadArgument);
  EXPECT_EQ(host_.messageBoxes().back(), "Invalid Socket (arg 1)");
  // The refused calls must not have reached the server through the one connection that is open.
  EXPECT_FALSE(std::filesystem::exists(remote("x")));
  EXPECT_EQ(number("FTPDisconnect", {Arg::num(slot)}), 0);
  // A disconnected slot is no longer a connection.
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("x")}), kStatusBadArgument);
}

TEST_F(QftpServer, BadArgumentsAreRefused) {
  const int slot = connect();
  // Taken before the bad calls, so that the end of the test can check that the six of them added
  // exactly one box each.
  const std::size_t boxes = host_.messageBoxes().size();
  // Too few arguments: FTPConnect keeps -1.
  EXPECT_EQ(number("FTPConnect", {Arg::text("127.0.0.1"), Arg::text("tester")}), -1);
  EXPECT_EQ(lastStatus(), kStatusBadArgument);
  EXPECT_EQ(host_.messageBoxes().back(), "Incorrect number of arguments");
  // A line break would end the command early.
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("a\r\nDELE b")}), kStatusBadArgument);
  // Names over 255 characters.
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text(std::string(256, 'd'))}), kStatusBadArgument);
  // FTPConnect returns a slot number, so its failures are -1 and not the status that the other
  // functions give back.
  EXPECT_EQ(number("FTPConnect", {Arg::text(std::string(300, 'h')), Arg::text("u"), Arg::text("p")}), -1);
  // A required text that is empty.
  EXPECT_EQ(number("FTPDelete", {Arg::num(slot), Arg::text("")}), kStatusBadArgument);
  EXPECT_EQ(host_.messageBoxes().back(), "Must supply a file name (arg 2)");
  // A progress procedure name whose call would not fit the host.
  EXPECT_EQ(number("FTPSetProgressProc", {Arg::text(std::string(201, 'p'))}), kStatusBadArgument);
  EXPECT_EQ(host_.messageBoxes().size(), boxes + 6);
  // The session was opened with this password, so no report may repeat it.
  for (const std::string& box : host_.messageBoxes()) EXPECT_EQ(box.find("s3cret"), std::string::npos);
}

TEST_F(QftpServer, ConnectFailures) {
  // Nobody listens on port 1 of 127.0.0.1.
  EXPECT_EQ(number("FTPConnect", {Arg::text("127.0.0.1"), Arg::text("u"), Arg::text("p"), Arg::num(1)}), -1);
  EXPECT_EQ(lastStatus(), kStatusConnectFailed);
  EXPECT_EQ(host_.messageBoxes().back(), "Error establishing a connection with the server");
  // Names under ".invalid" are reserved and never resolve, so this fails at the name lookup and
  // gives another status than the refused connection above.
  EXPECT_EQ(number("FTPConnect", {Arg::text("no-such-host.invalid"), Arg::text("u"), Arg::text("p")}), -1);
  EXPECT_EQ(lastStatus(), kStatusHostUnknown);
}

TEST_F(QftpServer, ProgressCallsAndCancel) {
  const std::string bytes = allBytes(4096);  // 1 MiB
  writeFile(remote("big.bin"), bytes);
  const int slot = connect();
  std::vector<std::vector<double>> calls;
  // Each call's arguments are kept as numbers for the checks below. The flag has to be set on
  // every call, since a call that leaves it at 0 cancels the transfer.
  host_.defineProcedure("onProgress", [&](Host& h, const std::vector<Value>& args) {
    std::vector<double> numbers;
    for (const Value& v : args) numbers.push_back(v.asNumber());
    calls.push_back(numbers);
    h.stopFlag = true;  // go on
  });
  EXPECT_EQ(number("FTPSetProgressProc", {Arg::text("onProgress")}), 0);
  EXPECT_EQ(number("FTPType", {Arg::num(slot), Arg::num(1)}), 0);
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("big.bin"), Arg::text(local("big.bin"))}), 0);
  EXPECT_EQ(readWholeFile(local("big.bin")), bytes);
  // How many calls arrive depends on how the data is split on its way, so only the first one is
  // examined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].size(), 3u);
  // The first argument is the slot, so one procedure can tell several connections apart.
  EXPECT_EQ(calls[0][0], slot);
  EXPECT_EQ(host_.executions()[0].text.substr(0, 12), "onProgress (");
  // An upload passes the size as the second number.
  calls.clear();
  writeFile(local("up.bin"), bytes);
  EXPECT_EQ(number("FTPPut", {Arg::num(slot), Arg::text(local("up.bin")), Arg::text("up.bin")}), 0);
  ASSERT_FALSE(calls.empty());
  // Index 2 holds the total, here 1,048,576; counted with the slot in front it is the third
  // argument.
  EXPECT_EQ(calls[0][2], static_cast<double>(bytes.size()));

  // A procedure that leaves the flag at 0 cancels.
  host_.defineProcedure("onProgress", [&](Host& h, const std::vector<Value>&) { h.stopFlag = false; });
  // The old content must survive, so data received before the cancel must not have reached the
  // target file.
  writeFile(local("keep.bin"), "old");
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("big.bin"), Arg::text(local("keep.bin"))}),
            kStatusCancelled);
  EXPECT_EQ(lastStatus(), kStatusCancelled);
  EXPECT_EQ(host_.messageBoxes().back(), "Operation cancelled by user");
  EXPECT_EQ(readWholeFile(local("keep.bin")), "old");
  // The server has to be told about the cancel, not just left with a closed data connection.
  EXPECT_NE(commands().find("ABOR"), std::string::npos);
  // The control connection stays usable.
  EXPECT_EQ(number("FTPSetProgressProc", {Arg::text("onProgress")}), 0);
  host_.defineProcedure("onProgress", [&](Host& h, const std::vector<Value>&) { h.stopFlag = true; });
  // Works only if the replies to the cancelled transfer do not get taken for the answer to this
  // command.
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("after")}), 0);
}

// The PORT command of the first transfer, from the server's log.
std::string firstPortCommand(const std::string& log) {
  const std::size_t at = log.find("PORT ");
  // Returns the line without its line feed. When the log ends without one, substr stops at the end
  // of the text; with no PORT in the log the result is empty.
  return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

TEST_F(QftpServer, TheDataPortCounterPersists) {
  // The first load made the key with 1024: the first port is 1025 (or the next free one).
  const int slot = connect();
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("d")}), 0);
  // A listing needs a data connection, so it is the cheapest way to make the plug-in send a PORT
  // command.
  host_.defineList("files", {"line"});
  EXPECT_EQ(number("FTPList", {Arg::num(slot), Arg::ref("files")}), 0);
  const std::string port = firstPortCommand(commands());
  // PORT gives the port as two bytes, high byte first: 1025 is 4 * 256 + 1 and ends in "4,1". The
  // first 17 characters reach up to the comma after the 4, which leaves the low byte open in case
  // 1025 is taken.
  EXPECT_EQ(port.substr(0, 17), "PORT 127,0,0,1,4,") << port;  // 1025 to 1279
  host_.unload(ext_);
  // Tells TearDown that there is nothing left to unload.
  ext_ = nullptr;
  const std::int64_t saved =
      velun::settings::IniFile(settingsFile()).getInt(kPortSection, kPortName, -1);
  // The low byte follows the last comma. The high byte may be put in as 4 because the check above
  // has made sure of it.
  const int used = std::atoi(port.substr(port.rfind(',') + 1).c_str()) + 4 * 256;
  // The stored value is one past the port that was used: after port 1025 it is 1026.
  EXPECT_EQ(saved, used + 1);

  // A stored 2000: the next session's first port is 2001.
  velun::settings::IniFile(settingsFile()).setInt(kPortSection, kPortName, 2000);
  // firstPortCommand returns the first match, so the log of the previous session has to go before
  // the next one starts.
  std::filesystem::remove(log_);
  std::string error;
  ext_ = host_.load(VELUN_QFTP_PATH, &error);
  ASSERT_NE(ext_, nullptr) << error;
  const int again = connect();
  EXPECT_EQ(number("FTPList", {Arg::num(again), Arg::ref("files")}), 0);
  // 2001 is 7 * 256 + 209. The exact port is expected here, so the test relies on 2001 being free.
  EXPECT_EQ(firstPortCommand(commands()), "PORT 127,0,0,1,7,209");
  host_.unload(ext_);
  ext_ = nullptr;
  EXPECT_EQ(velun::settings::IniFile(settingsFile()).getInt(kPortSection, kPortName, -1), 2002);

  // A stored 4999: the first port wraps to 1024.
  velun::settings::IniFile(settingsFile()).setInt(kPortSection, kPortName, 4999);
  std::filesystem::remove(log_);
  ext_ = host_.load(VELUN_QFTP_PATH, &error);
  ASSERT_NE(ext_, nullptr) << error;
  const int third = connect();
  EXPECT_EQ(number("FTPList", {Arg::num(third), Arg::ref("files")}), 0);
  // 1024 is 4 * 256 + 0.
  EXPECT_EQ(firstPortCommand(commands()), "PORT 127,0,0,1,4,0");
}

TEST_F(QftpServer, UnloadClosesTheConnections) {
  EXPECT_EQ(connect(), 0);
  // A second connection, so that the unload has more than one slot to close.
  EXPECT_EQ(connect(), 1);
  host_.unload(ext_);
  ext_ = nullptr;
  std::string error;
  ext_ = host_.load(VELUN_QFTP_PATH, &error);
  ASSERT_NE(ext_, nullptr) << error;
  // Slot numbers do not outlive an unload: the reloaded plug-in must not accept the old 0. FTPPwd
  // normally returns text, but a bad slot comes back as a status number.
  EXPECT_EQ(number("FTPPwd", {Arg::num(0)}), kStatusBadArgument);
  EXPECT_EQ(connect(), 0);
}

// ---------------------------------------------------------------------------------
// The plug-in against a scripted peer (ftp_script_peer.py), for replies a real server
// does not give.

class QftpScripted : public ::testing::Test {
 protected:
  // No server is started here, unlike in QftpServer: each test calls start() with its own scenario
  // and time limit.
  QftpScripted() : dir_("velun-qftp-script-"), config_("VELUN_CONFIG_DIR", dir_.sub("cfg")) {}
  void TearDown() override {
    if (ext_ != nullptr) host_.unload(ext_);
  }
  // Starts the peer with `scenario` and connects; the control slot.
  int start(const std::string& scenario, int timeoutSeconds = 10) {
    // EXPECT instead of ASSERT, because ASSERT can only be used in a function that returns void.
    // The time limit is stored before the load, when the plug-in reads it.
    EXPECT_EQ(velun::settings::store().setInt("Externals", "NetworkTimeout", timeoutSeconds),
              velun::settings::Status::ok);
    peer_ = std::make_unique<PythonPeer>("ftp_script_peer.py", std::vector<std::string>{scenario});
    EXPECT_GT(peer_->port(), 0) << "the scripted peer did not start";
    std::string error;
    ext_ = host_.load(VELUN_QFTP_PATH, &error);
    EXPECT_NE(ext_, nullptr) << error;
    // Without the plug-in the connect below would use a null pointer; -1 reads as a failed
    // connection, which the tests then report.
    if (ext_ == nullptr) return -1;
    return number("FTPConnect", {Arg::text("127.0.0.1"), Arg::text("u"), Arg::text("p"), Arg::num(peer_->port())});
  }
  int number(const std::string& fn, const std::vector<Arg>& args) {
    const CallResult r = host_.call(*ext_, fn, args);
    return static_cast<int>(r.result.asNumber());
  }
  int lastStatus() { return number("FTPGetLastStatus", {Arg::num(0)}); }
  // Gives an empty string when there was no box, since back() on an empty vector is undefined.
  std::string lastBox() const { return host_.messageBoxes().empty() ? std::string() : host_.messageBoxes().back(); }

  TempDir dir_;
  ScopedEnv config_;
  std::unique_ptr<PythonPeer> peer_;
  Host host_;
  External* ext_ = nullptr;
};

TEST_F(QftpScripted, MultiLineLoginReplyAndADirectoryWithABlank) {
  const int slot = start("multiline");
  ASSERT_EQ(slot, 0);
  // The directory is everything between the quotes; cutting it at the first blank would give "/a".
  // That the login worked at all shows that its multi-line reply was read to the end.
  EXPECT_EQ(host_.call(*ext_, "FTPPwd", {Arg::num(slot)}).result.bytes, "/a dir");
}

// A server that greets with 421 refuses the connection: that is what is reported,
// not a time-out.
TEST_F(QftpScripted, A421GreetingIsTheServersRefusal) {
  EXPECT_EQ(start("busy"), -1);
  // The status separates this from a peer that stays silent, and the box carries the server's own
  // line so that the user sees the reason.
  EXPECT_EQ(lastStatus(), kStatusServerError);
  EXPECT_EQ(lastBox(), "Error establishing a connection with the server: the server answered '421 Too many users, try "
                       "again later'");
}

TEST_F(QftpScripted, PwdWithoutQuotesIsAServerError) {
  const int slot = start("noquotes");
  ASSERT_EQ(slot, 0);
  // The reply has the right code but no quoted name. The empty result alone does not say what went
  // wrong; the status and the box do.
  EXPECT_EQ(host_.call(*ext_, "FTPPwd", {Arg::num(slot)}).result.bytes, "");
  EXPECT_EQ(lastStatus(), kStatusServerError);
  EXPECT_EQ(lastBox(), "A severe error occurred while retrieving data from the server: '257 no quotes here'");
}

TEST_F(QftpScripted, AConnectionFromAnotherAddressIsRefused) {
  const int slot = start("foreign");
  ASSERT_EQ(slot, 0);
  TempDir local("velun-qftp-local-");
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("f"), Arg::text(local.sub("f"))}), 0);
  // The download still succeeds, and only with the expected data: the connection from elsewhere is
  // dropped without ending the wait for the right one.
  EXPECT_EQ(readWholeFile(local.sub("f")), "real data");
}

TEST_F(QftpScripted, NoFinalSuccessReplyNoFile) {
  const int slot = start("nofinal");
  ASSERT_EQ(slot, 0);
  TempDir local("velun-qftp-local-");
  // The target exists beforehand, to show that received data does not replace it until the server
  // has confirmed the transfer.
  writeFile(local.sub("f"), "kept");
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("f"), Arg::text(local.sub("f"))}), kStatusServerError);
  EXPECT_EQ(readWholeFile(local.sub("f")), "kept");
  EXPECT_EQ(lastBox(), "A severe error occurred while retrieving data from the server: '451 local error'");
  // The same connection is used again after the failure, this time with a field in place of a
  // file.
  const CallResult got = host_.call(*ext_, "FTPGetBinary", {Arg::num(slot), Arg::text("f"), Arg::binary("old")});
  EXPECT_EQ(got.result.asNumber(), kStatusServerError);
  EXPECT_EQ(got.args[2].bytes, "old");  // the field keeps its value
}

TEST_F(QftpScripted, NoDataConnectionTimesOut) {
  // One second instead of the usual ten, so the wait for a data connection that never comes ends
  // soon.
  const int slot = start("nodata", 1);
  ASSERT_EQ(slot, 0);
  TempDir local("velun-qftp-local-");
  // The clock starts after start(), so the time Python needs to come up is not counted.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(number("FTPGet", {Arg::num(slot), Arg::text("f"), Arg::text(local.sub("f"))}), kStatusConnectFailed);
  // Eight seconds leave room for a busy machine and are still below the usual ten, so a plug-in
  // that ignored the setting of one second would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
  EXPECT_EQ(lastBox(), "Error establishing a connection with server");
  // Not even an empty file may be left when no data connection was made.
  EXPECT_FALSE(std::filesystem::exists(local.sub("f")));
}

TEST_F(QftpScripted, AnErrorReplyEndsTheWaitAtOnce) {
  // The limit of 30 seconds is far above the 5 allowed below for both commands together. If an
  // error reply did not end the wait, a single command would already take too long.
  const int slot = start("refused", 30);
  ASSERT_EQ(slot, 0);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(number("FTPMkdir", {Arg::num(slot), Arg::text("x")}), kStatusServerError);
  EXPECT_EQ(lastBox(), "Unable to make directory: 'x'");
  // A second refusal on the same connection: the first one must not have closed it or left part of
  // its reply unread.
  EXPECT_EQ(number("FTPCwd", {Arg::num(slot), Arg::text("y")}), kStatusServerError);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
