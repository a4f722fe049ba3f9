// QFTP.so: an FTP client for engine procedures.
//
//   n  function                    arguments                          result
//   1  FTPGetLastStatus            socket (not read)                  the last status
//   2  FTPConnect                  server, user, password[, port]     slot, or -1
//   3  FTPList                     socket, list[, path[, mode]]       status
//   4  FTPGet                      socket, remote file, local file    status
//   5  FTPPut                      socket, local file, remote file    status
//   6  FTPType                     socket, type (0 ASCII, else binary) 0, or 5
//   7  FTPMkdir                    socket, directory                  status
//   8  FTPDelete                   socket, file                       status
//   9  FTPChmod                    socket, file, mode                 status
//  10  FTPCwd                      socket, directory                  status
//  11  FTPRename                   socket, old name, new name         status
//  12  FTPDisconnect               socket                             0, or 5
//  13  FTPPwd                      socket                             the directory
//  14  FTPGetBinary                socket, remote file, binary field  status
//  15  FTPPutBinary                socket, binary field, remote file  status
//  16  FTPSetProgressProc          procedure name                     0, or 5
//  17  FTPSite                     socket, parameters                 status
//  18  FTPSendCommand              socket, command                    status
//  19  FTPReceiveCommandReplyLine  socket                             the reply line
//
// The statuses are in ftpsession.h. A "socket" is a slot number from FTPConnect; a
// number that does not name an open control connection is refused with status 5.
//
// Load creates the session (the instance block of the original) in the instance slot
// and reads the data-port counter from the settings store; unload stores the counter,
// closes every connection and frees the session.
#include <cstdint>
#include <new>

#include "externals/common/entry.h"
#include "externals/common/hostabi.h"
#include "externals/common/hostcalls.h"
#include "externals/qftp/ftpfunctions.h"
#include "externals/qftp/portsetting.h"

namespace {

using namespace velun::ext;
using namespace velun::qftp;

FtpSession* sessionOf(void** instanceSlot) {
  return instanceSlot != nullptr ? static_cast<FtpSession*>(*instanceSlot) : nullptr;
}

// Every body runs with the session of the instance; without one the result is 11.
template <void (*Body)(FtpCall&)>
void withSession(const Call& call) {
  FtpSession* session = sessionOf(call.instanceSlot);
  if (session == nullptr) {
    hostSetNumber(VELUN_FIELD_RESULT, kStatusNoMemory, call.cb);
    return;
  }
  FtpCall c(call, *session);
  Body(c);
}

void onLoad(void** instanceSlot, VelunHostCallback) {
  if (instanceSlot == nullptr || *instanceSlot != nullptr) return;
  // No session means every call answers 11.
  *instanceSlot = new (std::nothrow) FtpSession(loadPortCounter());
}

void onUnload(void** instanceSlot, VelunHostCallback) {
  FtpSession* session = sessionOf(instanceSlot);
  if (session == nullptr) return;
  savePortCounter(session->portCounter() + 1);
  delete session;  // closes every slot
  *instanceSlot = nullptr;
}

// The answers to the describe request are the declaration's own texts: the parameter
// list from "(" to ")" and the result name between "=" and ":"; the flag is 1 (every
// declaration has a result).
const FunctionEntry kFunctions[] = {
    {"FTPGetLastStatus", withSession<ftpGetLastStatus>, 1, "Status", "(Socket)"},
    {"FTPConnect", withSession<ftpConnect>, 1, "Socket", "(ServerAddr,Username,Password[,Port])"},
    {"FTPList", withSession<ftpList>, 1, "Status", "(Socket,List[,Pathname[,Mode]])"},
    {"FTPGet", withSession<ftpGet>, 1, "Status", "(Socket,RemoteFile,LocalFile)"},
    {"FTPPut", withSession<ftpPut>, 1, "Status", "(Socket,LocalFile,RemoteFile)"},
    {"FTPType", withSession<ftpType>, 1, "Status", "(Socket,FileType)"},
    {"FTPMkdir", withSession<ftpMkdir>, 1, "Status", "(Socket,Dirname)"},
    {"FTPDelete", withSession<ftpDelete>, 1, "Status", "(Socket,Filename)"},
    {"FTPChmod", withSession<ftpChmod>, 1, "Status", "(Socket,Filename,Mode)"},
    {"FTPCwd", withSession<ftpCwd>, 1, "Status", "(Socket,NewDir)"},
    {"FTPRename", withSession<ftpRename>, 1, "Status", "(Socket,OldName,NewName)"},
    {"FTPDisconnect", withSession<ftpDisconnect>, 1, "Status", "(Socket)"},
    {"FTPPwd", withSession<ftpPwd>, 1, "ServerDir", "(Socket)"},
    {"FTPGetBinary", withSession<ftpGetBinary>, 1, "Status", "(Socket,RemoteFile,BinField)"},
    {"FTPPutBinary", withSession<ftpPutBinary>, 1, "Status", "(Socket,BinField,RemoteFile)"},
    {"FTPSetProgressProc", withSession<ftpSetProgressProc>, 1, "Status", "(Proc)"},
    {"FTPSite", withSession<ftpSite>, 1, "Status", "(Socket,Parameters)"},
    {"FTPSendCommand", withSession<ftpSendCommand>, 1, "Status", "(Socket,Command)"},
    {"FTPReceiveCommandReplyLine", withSession<ftpReceiveCommandReplyLine>, 1, "Reply", "(Socket)"},
};

const ExternalModule kModule{kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                             /*ignoreCallsUntilLoaded=*/false, onLoad, onUnload};

ModuleState moduleState;

const char* const kDeclarations[] = {
    "FTPGetLastStatus(Socket)=Status:337591001",
    "FTPConnect(ServerAddr,Username,Password[,Port])=Socket:337591002",
    "FTPList(Socket,List[,Pathname[,Mode]])=Status:337591013",
    "FTPGet(Socket,RemoteFile,LocalFile)=Status:337591003",
    "FTPPut(Socket,LocalFile,RemoteFile)=Status:337591004",
    "FTPType(Socket,FileType)=Status:337591005",
    "FTPMkdir(Socket,Dirname)=Status:337591006",
    "FTPDelete(Socket,Filename)=Status:337591007",
    "FTPChmod(Socket,Filename,Mode)=Status:337591008",
    "FTPCwd(Socket,NewDir)=Status:337591009",
    "FTPRename(Socket,OldName,NewName)=Status:337591010",
    "FTPDisconnect(Socket)=Status:337591011",
    "FTPPwd(Socket)=ServerDir:337591012",
    "FTPGetBinary(Socket,RemoteFile,BinField)=Status:337591014",
    "FTPPutBinary(Socket,BinField,RemoteFile)=Status:337591015",
    "FTPSetProgressProc(Proc)=Status:337591016",
    "FTPSite(Socket,Parameters)=Status:337591017",
    "FTPSendCommand(Socket,Command)=Status:337591018",
    "FTPReceiveCommandReplyLine(Socket)=Reply:337591019",
};
static_assert(sizeof kDeclarations / sizeof kDeclarations[0] == sizeof kFunctions / sizeof kFunctions[0]);

}  // namespace

VELUN_DEFINE_EXTERNAL_ENTRY(FTPGetLastStatus, kDeclarations, kModule, moduleState)
