// QTCP.so: TCP sockets for engine procedures, host names and addresses, and ping.
//
//   n   function          arguments                        result
//   1   TCPConnect        server, service name or port     socket, or -1
//   2   TCPAddr2Name      dotted address                   host name, or the negated error
//   3   TCPBind           socket, service name or port     0, or -1
//   4   TCPBlock          socket, option (non-zero: not    0, or -1
//                         blocking)
//   5   TCPClose          socket                           0, or -1
//   6   TCPAccept         listening socket                 new socket, -10035 when none is
//                                                          waiting, or -1
//   7   TCPGetMyAddr      none                             this computer's address, or -1
//   8   TCPGetMyPort      socket                           the local port, or -1
//   9   TCPGetRemoteAddr  socket                           the peer's address, or the
//                                                          negated error
//   10  TCPListen         socket                           0, or -1
//   11  TCPName2Addr      host name                        dotted address, or the negated
//                                                          error
//   12  TCPPing           server, size (256), time-out     round trip in ms, or negative:
//                         in ms (3000)                     -11010 no reply in time, else
//                                                          -1 or the negated error
//   13  TCPReceive        socket, buffer variable          bytes received, or -1
//   14  TCPSend           socket, data                     bytes sent
//   15  TCPSocket         none                             a non-blocking socket, or -1
//   16  TCPSockUnload     none                             none
//
// Errors use the numbering of tcpfunctions.h and sockets.h; numbers go to the engine
// through the 16-bit path except TCPReceive's count. Every wait ends after the network
// time-out of the settings (netsettings.h) or the ping's own time-out.
#include <cstdint>

#include "externals/common/entry.h"
#include "externals/common/hostabi.h"
#include "externals/qtcp/tcpfunctions.h"

namespace {

using namespace velun::ext;
using namespace velun::qtcp;

const FunctionEntry kFunctions[] = {
    {"TCPConnect", tcpConnect, 1, "Socket", "(Server, Service)"},
    {"TCPAddr2Name", tcpAddr2Name, 1, "HostName", "(Address)"},
    {"TCPBind", tcpBind, 1, "Status", "(Socket, Service_Name | Port_Number)"},
    {"TCPBlock", tcpBlock, 1, "Status", "(Socket, option)"},
    {"TCPClose", tcpClose, 1, "Status", "(Socket)"},
    {"TCPAccept", tcpAccept, 1, "Socket", "(LISTENABLESocket)"},
    {"TCPGetMyAddr", tcpGetMyAddr, 1, "Address", "()"},
    {"TCPGetMyPort", tcpGetMyPort, 1, "Port", "(Socket)"},
    {"TCPGetRemoteAddr", tcpGetRemoteAddr, 1, "Address", "(Socket)"},
    {"TCPListen", tcpListen, 1, "Status", "(BINDSocket)"},
    {"TCPName2Addr", tcpName2Addr, 1, "Address", "(HostName)"},
    {"TCPPing", tcpPing, 1, "milliSeconds", "(hostname[, size[, timeout]])"},
    {"TCPReceive", tcpReceive, 1, "receivedCharCount", "(Socket, character | binary)"},
    {"TCPSend", tcpSend, 1, "sentCharsCount", "(Socket, character | binary)"},
    {"TCPSocket", tcpSocket, 1, "Socket", "()"},
    {"TCPSockUnload", nullptr, 1, nullptr, nullptr},
};

void unloadModule(void**, VelunHostCallback) { closeAllSockets(); }

const ExternalModule kModule{kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                             /*ignoreCallsUntilLoaded=*/false, nullptr, unloadModule};

ModuleState moduleState;

const char* const kDeclarations[] = {
    "TCPConnect(Server,Service)=Socket:259712725",
    "TCPAddr2Name(Address)=HostName:259712705",
    "TCPBind(Socket,[Service|Port])=Status:259712710",
    "TCPBlock(Socket,option)=Status:259712715",
    "TCPClose(Socket)=Status:259712720",
    "TCPAccept(Socket)=Socket:259712700",
    "TCPGetMyAddr()=Address:259712730",
    "TCPGetMyPort(Socket)=Port:259712735",
    "TCPGetRemoteAddr(Socket)=Address:259712740",
    "TCPListen(Socket)=Status:259712750",
    "TCPName2Addr(HostName)=Address:259712755",
    "TCPPing(Server[,Size[,Timeout]])=milliSeconds:259712760",
    "TCPReceive(Socket,Buffer)=receivedCharCount:259712765",
    "TCPSend(Socket,Message)=sentCharsCount:259712770",
    "TCPSocket()=Socket:259712775",
    "TCPSockUnload():259712799",
};

}  // namespace

VELUN_DEFINE_EXTERNAL_ENTRY(TCPConnect, kDeclarations, kModule, moduleState)
