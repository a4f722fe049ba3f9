/*
 * Carries out the QFTP functions: logging in, sending commands to an FTP server and turning its
 * replies into a status and a result. A function reads its arguments through FtpCall, whose checks
 * report a failure and set status and result themselves, so the function only has to return. The
 * control connection is a numbered slot of the FtpSession: ftpConnect hands out the number, the
 * command functions take it as their first argument, and ftpDisconnect frees it. The last status
 * is kept in the session and read by each report, so it has to be set before report is called.
 */
#include "externals/qftp/ftpfunctions.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/netsettings.h"
#include "externals/common/weberror.h"

namespace velun::qftp {

using velun::ext::argField;

namespace {

// Used when FTPConnect is called without its fourth argument.
constexpr std::uint16_t kDefaultFtpPort = 21;
// Reply lines of the login are read into a buffer of this size.
constexpr std::size_t kLoginLineSize = 255;

// Clears a secret's bytes before the string lets go of them.
void wipe(std::string& secret) {
  // explicit_bzero is not optimized away, as a plain memset just before the memory is released may
  // be. It has to come before clear(), after which size() is 0.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

// ---------------------------------------------------------------------------------
// FtpCall

void FtpCall::setResult(std::int32_t value) {
  // The result field takes a 16-bit number, so a value outside -32768 to 32767 would not arrive
  // unchanged. Statuses and slot numbers are what is passed here.
  velun::ext::hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(value), call_.cb);
}

void FtpCall::setTextResult(std::string_view text) {
  velun::ext::setTextValue(VELUN_FIELD_RESULT, text, call_.cb);
}

void FtpCall::finish(FtpStatus status) {
  session_.setStatus(status);
  setResult(status);
}

void FtpCall::report(int code, const char* format, ...) {
  // vsnprintf cuts a longer message to this buffer and still ends it with a zero, so a long file
  // name shortens the report instead of overrunning it.
  char message[velun::ext::kFormattedMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  velun::ext::reportWebError(message, code, call_.functionName, session_.status(), call_.cb);
}

// Status and result can differ here: the status is always kStatusBadArgument, while the result is
// what setArgErrorResult chose.
void FtpCall::argumentError() {
  session_.setStatus(kStatusBadArgument);
  setResult(argErrorResult_);
}

int FtpCall::argCount() const { return velun::ext::hostArgCount(call_.cb); }

bool FtpCall::argCount(int minimum, int maximum) {
  if (velun::ext::checkArgCount(call_.functionName, minimum, maximum, call_.cb)) return true;
  argumentError();
  return false;
}

void FtpCall::badValue(const char* argName, unsigned n) {
  // Before the report, because report passes on the status the session holds at that moment.
  argumentError();
  report(velun::ext::kErrInvalidValue, VELUN_TEXT_505, argName, n);
}

bool FtpCall::text(unsigned n, const char* argName, bool required, bool commandText, std::string& out,
                   std::size_t maxChars) {
  out.clear();
  std::uint32_t length = 0;
  // The length is asked for first, so an oversized text is refused without being fetched. If the
  // length cannot be had, the argument counts as empty and fails only when it is required.
  if (!velun::ext::valueLength(argField(n), &length, call_.cb)) length = 0;
  if (length > maxChars) {
    badValue(argName, n);
    return false;
  }
  if (length > 0 && velun::ext::fetchText(argField(n), out, call_.cb) != velun::ext::Fetch::ok) {
    out.clear();
  }
  // Also catches a failed fetch: `out` was cleared above, so its size 0 no longer matches a length
  // above 0.
  if (out.size() != length || (commandText && out.find_first_of("\r\n") != std::string::npos)) {
    // A zero byte cut the text short, or a line break would end the command early.
    out.clear();
    badValue(argName, n);
    return false;
  }
  if (required && out.empty()) {
    argumentError();
    report(velun::ext::kErrMustSupply, VELUN_TEXT_504, argName, n);
    return false;
  }
  return true;
}

std::int16_t FtpCall::number(unsigned n) {
  // The outcome of getNumberArg is dropped and the value starts at 0, so callers that need a valid
  // number check it themselves, as controlSlot does.
  std::int16_t value = 0;
  static_cast<void>(velun::ext::getNumberArg(argField(n), call_.functionName, "", n, &value, call_.cb));
  return value;
}

bool FtpCall::controlSlot(unsigned n, int& slot) {
  // `slot` is written even when the check fails; callers may use it only after a true return.
  slot = number(n);
  if (session_.isControlSlot(slot)) return true;
  argumentError();
  report(velun::ext::kErrInvalid, VELUN_TEXT_1012, "Socket", n);
  return false;
}

// ---------------------------------------------------------------------------------
// Functions

std::string commandForReport(std::string_view command) {
  // Hides the password in any mix of cases: "pass abc" becomes "PASS ****". The fifth character
  // must be a space, so "PASSIVE" is returned as it is. The size is tested first because a
  // string_view need not end with a zero and may be shorter than four characters.
  if (command.size() >= 4 && strncasecmp(command.data(), "PASS", 4) == 0 &&
      (command.size() == 4 || command[4] == ' ')) {
    return command.size() > 4 ? "PASS ****" : "PASS";
  }
  return std::string(command);
}

// Leaves the status as it is and checks no arguments, since a failed check would overwrite the
// very value asked for.
void ftpGetLastStatus(FtpCall& c) { c.setResult(c.session().status()); }

namespace {

// Whether a reply line is a final 4xx or 5xx reply ("421 Too many users").
bool isErrorReply(std::string_view reply) {
  // The space after the code marks the last line of a reply; "421-" opens a reply of several lines
  // and does not match. The size test comes first, so the four characters may be read.
  return reply.size() >= 4 && (reply[0] == '4' || reply[0] == '5') && reply[1] >= '0' && reply[1] <= '9' &&
         reply[2] >= '0' && reply[2] <= '9' && reply[3] == ' ';
}

// The login dialogue after the server's greeting: USER on "220 ", PASS on "331 ",
// done on "230 ". "530 " and "500 " refuse the user; any other final 4xx or 5xx reply
// (a greeting "421 Too many users" before the server closes) is the server's refusal
// of the connection, reported with its line. False with the error reported and the
// status set.
bool logIn(FtpCall& c, int slot, const std::string& user, const std::string& password) {
  FtpSession& s = c.session();
  // One deadline for the whole dialogue, not one per line, so a server that keeps sending lines
  // cannot prolong the login. With 30000 ms allowed and 12000 used, the next line gets at most
  // 18000.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(velun::ext::networkTimeoutMs());
  char line[kLoginLineSize];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int r = left > 0 ? s.readLine(slot, line, sizeof line, static_cast<int>(left)) : kLineTimedOut;
    if (r < 0) {
      c.setStatus(kStatusConnectFailed);
      c.report(velun::ext::kErrTimedOut, VELUN_TEXT_1057);
      return false;
    }
    const std::string_view reply(line, static_cast<std::size_t>(r));
    // Stays true for a line that matches none of the cases, such as "220-Welcome", so the loop
    // simply reads the next line.
    bool sent = true;
    if (beginsWith(reply, "220 ")) {
      sent = s.sendCommand(slot, "USER " + user);
    } else if (beginsWith(reply, "331 ")) {
      std::string command = "PASS " + password;
      sent = s.sendCommand(slot, command);
      // The command holds a second copy of the password, which the wipe in ftpConnect does not
      // reach.
      wipe(command);
    } else if (beginsWith(reply, "230 ")) {
      // Accepted at any point, so a server that answers USER with "230 " is never sent the
      // password.
      return true;
    } else if (beginsWith(reply, "530 ") || beginsWith(reply, "500 ")) {
      // These two codes also satisfy isErrorReply, so they have to be tested before it to be
      // reported as a refused login.
      c.setStatus(kStatusLoginRefused);
      c.report(kErrLogin, QFTP_TEXT_1100);
      return false;
    } else if (isErrorReply(reply)) {
      c.setStatus(kStatusServerError);
      const std::string answer(reply);
      c.report(velun::ext::kErrConnect, "%s: the server answered '%s'", VELUN_TEXT_1053, answer.c_str());
      return false;
    }
    if (!sent) {
      c.setStatus(kStatusConnectionLost);
      c.report(velun::ext::kErrTimedOut, VELUN_TEXT_1057);
      return false;
    }
  }
}

}  // namespace

void ftpConnect(FtpCall& c) {
  // An argument error normally leaves 5 as the result, which a caller could take for a slot
  // number. With this and the setResult below, each early return leaves kNoSlot.
  c.setArgErrorResult(kNoSlot);
  c.setStatus(kStatusOk);
  c.setResult(kNoSlot);
  if (!c.argCount(3, 4)) return;
  std::string server, user, password;
  // The checks stop at the first bad argument, so only one error is reported. The server address
  // is not part of an FTP command and is therefore not checked for line breaks; user name and
  // password are.
  const bool ok = c.text(1, "server address", true, false, server) && c.text(2, "user name", true, true, user) &&
                  c.text(3, "password", true, true, password);
  if (!ok) {
    wipe(password);
    return;
  }
  std::uint16_t port = kDefaultFtpPort;
  // The argument is read as a signed 16-bit number and the cast brings back the upper half of the
  // port range: -15536 becomes 50000.
  if (c.argCount() >= 4) port = static_cast<std::uint16_t>(c.number(4));
  FtpSession& s = c.session();
  int socketError = 0;
  const int slot = s.connectSlot(server.c_str(), port, &socketError);
  if (slot == kNoSlot) {
    wipe(password);
    c.report(velun::ext::kErrConnect, VELUN_TEXT_1053);
    return;
  }
  const bool loggedIn = logIn(c, slot, user, password);
  wipe(password);
  if (!loggedIn) {
    // A refused login leaves an open connection behind; without this the slot would stay taken
    // although the caller never learns its number.
    s.closeSlot(slot);
    return;
  }
  c.setStatus(kStatusOk);
  c.setResult(slot);
}

void ftpType(FtpCall& c) {
  c.setTextResult("");
  int slot = 0;
  if (!c.argCount(2, 2) || !c.controlSlot(1, slot)) return;
  // Sends nothing to the server: the choice is only noted in the slot, where 0 means not binary
  // and any other number means binary.
  c.session().slot(slot).binary = c.number(2) != 0;
  c.setResult(0);
}

namespace {

// A simple command: sends `command`, waits for `code` (or `code2`); the result is the
// last status, and a failure is reported as `error` with `errorArgument`.
void simpleCommand(FtpCall& c, int slot, const std::string& command, std::string_view code,
                   std::string_view code2, int error, const char* format, const std::string& errorArgument) {
  FtpSession& s = c.session();
  if (!s.sendCommand(slot, command)) {
    s.setStatus(kStatusConnectionLost);
  } else {
    // The return value can be dropped because the outcome is read from the session status below,
    // which simpleStart set to kStatusOk beforehand.
    static_cast<void>(s.waitReply(slot, code, code2));
  }
  c.setResult(s.status());
  if (s.status() != kStatusOk) c.report(error, format, errorArgument.c_str());
}

// The common start of the simple commands: status and result 0, the count, the slot
// and the first text argument (required).
bool simpleStart(FtpCall& c, int count, const char* argName, int& slot, std::string& argument) {
  c.finish(kStatusOk);
  // `count` includes the slot and the first text. A function with a third argument passes 3 and
  // reads that one itself, as ftpChmod and ftpRename do.
  return c.argCount(count, count) && c.controlSlot(1, slot) && c.text(2, argName, true, true, argument);
}

}  // namespace

void ftpCwd(FtpCall& c) {
  int slot = 0;
  std::string dir;
  if (!simpleStart(c, 2, "directory name", slot, dir)) return;
  // The space after each code asks for the final line of the reply, not for a "250-" line that has
  // more to follow.
  simpleCommand(c, slot, "CWD " + dir, "250 ", "200 ", kErrCwd, QFTP_TEXT_1142, dir);
}

void ftpMkdir(FtpCall& c) {
  int slot = 0;
  std::string dir;
  if (!simpleStart(c, 2, "directory name", slot, dir)) return;
  simpleCommand(c, slot, "MKD " + dir, "257 ", {}, kErrMkdir, QFTP_TEXT_1147, dir);
}

void ftpDelete(FtpCall& c) {
  int slot = 0;
  std::string file;
  if (!simpleStart(c, 2, "file name", slot, file)) return;
  simpleCommand(c, slot, "DELE " + file, "250 ", "200 ", kErrDelete, QFTP_TEXT_1144, file);
}

void ftpSite(FtpCall& c) {
  int slot = 0;
  std::string parameters;
  if (!simpleStart(c, 2, "parameters", slot, parameters)) return;
  simpleCommand(c, slot, "SITE " + parameters, "200 ", {}, kErrSite, QFTP_TEXT_1149, parameters);
}

void ftpChmod(FtpCall& c) {
  int slot = 0;
  std::string file, mode;
  if (!simpleStart(c, 3, "file name", slot, file) || !c.text(3, "mode", true, true, mode)) return;
  // The command wants the mode before the file, the reverse of the argument order: file "a.txt"
  // and mode "644" give "SITE CHMOD 644 a.txt". A failure is reported with the mode, not the file.
  simpleCommand(c, slot, "SITE CHMOD " + mode + " " + file, "200 ", {}, kErrChmod, QFTP_TEXT_1143, mode);
}

void ftpRename(FtpCall& c) {
  int slot = 0;
  std::string from, to;
  // Both names are checked before anything is sent, so a bad new name does not leave the server
  // waiting after RNFR.
  if (!simpleStart(c, 3, "old name", slot, from) || !c.text(3, "new name", true, true, to)) return;
  simpleCommand(c, slot, "RNFR " + from, "350 ", {}, kErrRenameFrom, QFTP_TEXT_1145, from);
  // RNTO makes sense only after an accepted RNFR. The first simpleCommand has already reported the
  // failure and set the result.
  if (c.session().status() != kStatusOk) return;
  simpleCommand(c, slot, "RNTO " + to, "250 ", "200 ", kErrRenameTo, QFTP_TEXT_1146, to);
}

void ftpDisconnect(FtpCall& c) {
  c.finish(kStatusOk);
  int slot = 0;
  if (!c.argCount(1, 1) || !c.controlSlot(1, slot)) return;
  // QUIT without waiting for the answer: the slot is free at once.
  static_cast<void>(c.session().sendCommand(slot, "QUIT"));
  c.session().closeSlot(slot);
  // Sets the status again, so that a QUIT that could not be sent still counts as a successful
  // disconnect.
  c.finish(kStatusOk);
}

void ftpPwd(FtpCall& c) {
  // The result is a text, so a lost connection or a server error leaves it empty and the caller
  // has to look at the last status.
  c.setTextResult("");
  int slot = 0;
  if (!c.argCount(1, 1) || !c.controlSlot(1, slot)) return;
  FtpSession& s = c.session();
  if (!s.sendCommand(slot, "PWD")) {
    s.setStatus(kStatusConnectionLost);
    c.report(kErrLost, QFTP_TEXT_1103);
    return;
  }
  const int r = s.waitReply(slot, "257 ");
  if (r != kReplyMatched) {
    // Only a closed or failed connection counts as lost. Other outcomes are reported as a server
    // error together with the reply line the session holds.
    if (r == kLineClosed || r == kLineFailed) {
      s.setStatus(kStatusConnectionLost);
      c.report(kErrLost, QFTP_TEXT_1103);
    } else {
      s.setStatus(kStatusServerError);
      c.report(kErrSevere, QFTP_TEXT_1104, s.replyLine().c_str());
    }
    return;
  }
  // The directory is the text between the first two double quotes after the code. A
  // reply without them names no directory: that is a server error.
  const std::string& line = s.replyLine();
  // The search starts after the code and its space. In 257 "/pub/in" the quotes are at 4 and 12,
  // so the text taken below starts at 5 and is 12 - 4 - 1 = 7 characters long. With no first quote
  // `close` is npos too, so one test covers both.
  const std::size_t open = line.find('"', 4);
  const std::size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
  if (close == std::string::npos) {
    s.setStatus(kStatusServerError);
    c.report(kErrSevere, QFTP_TEXT_1104, line.c_str());
    return;
  }
  c.setTextResult(std::string_view(line).substr(open + 1, close - open - 1));
}

void ftpSetProgressProc(FtpCall& c) {
  c.finish(kStatusOk);
  // Cleared before the arguments are checked, so a call that fails leaves no progress procedure
  // set, not the earlier one.
  c.session().setProgressProc({});
  if (!c.argCount(1, 1)) return;
  std::string name;
  if (!c.text(1, "Velun procedure", true, true, name, kMaxProgressProcName)) return;
  c.session().setProgressProc(name);
  c.finish(kStatusOk);
}

void ftpSendCommand(FtpCall& c) {
  c.finish(kStatusOk);
  int slot = 0;
  std::string command;
  if (!c.argCount(2, 2) || !c.controlSlot(1, slot) || !c.text(2, "command", true, true, command)) return;
  // Does not wait for an answer; the caller fetches it with ftpReceiveCommandReplyLine. The
  // command may be a PASS, so the report goes through commandForReport.
  if (!c.session().sendCommand(slot, command)) {
    c.session().setStatus(kStatusConnectionLost);
    c.report(kErrIssueCommand, QFTP_TEXT_1139, commandForReport(command).c_str());
  }
  c.setResult(c.session().status());
}

void ftpReceiveCommandReplyLine(FtpCall& c) {
  // The result is a text: no number goes into it first (the field would keep that type).
  c.setStatus(kStatusOk);
  c.setTextResult("");
  int slot = 0;
  if (!c.argCount(1, 1) || !c.controlSlot(1, slot)) return;
  FtpSession& s = c.session();
  char line[kLineBufferSize];
  // Reads a single line, so a reply of several lines takes as many calls, each with the full
  // network timeout.
  const int r = s.readLine(slot, line, sizeof line, velun::ext::networkTimeoutMs());
  if (r < 0) {
    // Keeps a slow server apart from a broken connection: after a timeout the status is
    // kStatusServerError, after other failures kStatusConnectionLost.
    s.setStatus(r == kLineTimedOut ? kStatusServerError : kStatusConnectionLost);
    c.report(kErrReceiveReply, QFTP_TEXT_1138);
    return;
  }
  c.setTextResult(std::string_view(line, static_cast<std::size_t>(r)));
}

}  // namespace velun::qftp
