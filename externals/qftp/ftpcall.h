// What every QFTP function body shares: the session of the call, the status and result
// setters, error reports with the last status, and argument reading with the checks
// of the external (count, required texts, lengths, slot numbers).
//
// Every report passes the last status as the final value of the error-procedure call.
// A password never reaches a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "externals/common/entry.h"
#include "externals/qftp/ftpsession.h"

// Error texts of QFTP (printf formats, so that the compiler checks every report).
#define QFTP_TEXT_1100 "Server did not accept userid/password"
#define QFTP_TEXT_1101 "Error while setting FTP mode on server"
#define QFTP_TEXT_1102 "Error establishing a connection with server"
#define QFTP_TEXT_1103 "The connection with the FTP server was lost"
#define QFTP_TEXT_1104 "A severe error occurred while retrieving data from the server: '%s'"
#define QFTP_TEXT_1110 "The specified file was not found: '%s'"
#define QFTP_TEXT_1111 "Unable to open the specified file: '%s'"
#define QFTP_TEXT_1112 "Error while writing to file: '%s'"
#define QFTP_TEXT_1138 "Unable to receive command reply"
#define QFTP_TEXT_1139 "Unable to issue command '%s'"
#define QFTP_TEXT_1140 "Operation cancelled by user"
#define QFTP_TEXT_1141 "Operation time out waiting for server to respond"
#define QFTP_TEXT_1142 "Unable to change working directory to: '%s'"
#define QFTP_TEXT_1143 "Unable to change mode to: '%s'"
#define QFTP_TEXT_1144 "Unable to delete file: '%s'"
#define QFTP_TEXT_1145 "Unable to rename from file name: '%s'"
#define QFTP_TEXT_1146 "Unable to rename to file name: '%s'"
#define QFTP_TEXT_1147 "Unable to make directory: '%s'"
#define QFTP_TEXT_1149 "Unable to issue SITE command with parameter: '%s'"

namespace velun::qftp {

enum FtpError : int {
  kErrLogin = 1100,
  kErrSetMode = 1101,
  kErrDataConnection = 1102,
  kErrLost = 1103,
  kErrSevere = 1104,
  kErrFileNotFound = 1110,
  kErrOpenFile = 1111,
  kErrWriteFile = 1112,
  kErrReceiveReply = 1138,
  kErrIssueCommand = 1139,
  kErrCancelled = 1140,
  kErrTimeOut = 1141,
  kErrCwd = 1142,
  kErrChmod = 1143,
  kErrDelete = 1144,
  kErrRenameFrom = 1145,
  kErrRenameTo = 1146,
  kErrMkdir = 1147,
  kErrSite = 1149,
};

// Most characters of a text argument (a name, a path, a command); a longer one is
// refused, not cut.
constexpr std::size_t kMaxTextArg = 255;

class FtpCall {
 public:
  FtpCall(const velun::ext::Call& call, FtpSession& session) : call_(call), session_(session) {}

  FtpSession& session() { return session_; }
  VelunHostCallback cb() const { return call_.cb; }
  const char* functionName() const { return call_.functionName; }

  // Sets the last status, and the result to the same number.
  void finish(FtpStatus status);
  void setStatus(FtpStatus status) { session_.setStatus(status); }
  void setResult(std::int32_t value);
  void setTextResult(std::string_view text);

  // Reports with the last status as the final value.
  void report(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // ---- arguments (each failure reports and sets status and result to 5) ----
  // Field 210 between the bounds (503).
  bool argCount(int minimum, int maximum);
  int argCount() const;
  // Argument n as a text of at most maxChars characters: a longer one is refused (505),
  // an empty one with `required` too (504 with `argName`). With `commandText` a text
  // holding a line break or a zero byte is refused (505): it would end the command.
  bool text(unsigned n, const char* argName, bool required, bool commandText, std::string& out,
            std::size_t maxChars = kMaxTextArg);
  // Argument n as a slot number that names a live control connection (1012).
  bool controlSlot(unsigned n, int& slot);
  // Argument n as a 16-bit number.
  std::int16_t number(unsigned n);
  // Refuses the argument as "bad" (status and result 5) with 505.
  void badValue(const char* argName, unsigned n);
  // The result an argument error leaves (5; FTPConnect keeps -1, which is no slot).
  void setArgErrorResult(std::int32_t value) { argErrorResult_ = value; }

 private:
  void argumentError();

  const velun::ext::Call& call_;
  FtpSession& session_;
  std::int32_t argErrorResult_ = kStatusBadArgument;
};

}  // namespace velun::qftp
