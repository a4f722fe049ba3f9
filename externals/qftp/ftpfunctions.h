// The bodies of QFTP's functions, one per declaration (qftp.cpp holds the table).
#pragma once

#include "externals/qftp/ftpcall.h"

namespace velun::qftp {

void ftpGetLastStatus(FtpCall& c);
void ftpConnect(FtpCall& c);
void ftpType(FtpCall& c);
void ftpMkdir(FtpCall& c);
void ftpDelete(FtpCall& c);
void ftpChmod(FtpCall& c);
void ftpCwd(FtpCall& c);
void ftpRename(FtpCall& c);
void ftpDisconnect(FtpCall& c);
void ftpPwd(FtpCall& c);
void ftpSetProgressProc(FtpCall& c);
void ftpSite(FtpCall& c);
void ftpSendCommand(FtpCall& c);
void ftpReceiveCommandReplyLine(FtpCall& c);

// Transfers (ftptransfer.cpp).
void ftpList(FtpCall& c);
void ftpGet(FtpCall& c);
void ftpPut(FtpCall& c);
void ftpGetBinary(FtpCall& c);
void ftpPutBinary(FtpCall& c);

// The text of a command as an error report may show it: the argument of a PASS
// command is replaced by asterisks.
std::string commandForReport(std::string_view command);

}  // namespace velun::qftp
