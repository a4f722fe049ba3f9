// QHTTP.so: HTTP/1.0 for engine procedures, as a client (open a connection, fetch a
// page, send GET and POST requests with form fields and header lines, send raw data,
// close) and as a small web server (listen and run an engine procedure per client,
// read and take apart its request, answer with a response header), and splitting a
// page into tags and text.
//
//   n  function       arguments                                      result
//   1  HTTPParse      message, header list, method, version, URL,    0
//                     CGI list
//   2  HTTPGet        host[:port], URI[, CGI list[, header list      socket, or -1
//                     [, port]]]
//   3  HTTPHeader     socket, status code, header list               bytes sent, or -1
//   4  HTTPOpen       host[, port]                                   socket, or -1
//   5  HTTPPage       URL[, port]                                    the response, or -1
//   6  HTTPClose      socket                                         0, or -1
//   7  HTTPPost       as HTTPGet                                     socket, or -1
//   8  HTTPRead       socket, message variable                       length, or -1
//   9  HTTPSend       socket, data (character or binary)             bytes sent, or -error
//  10  HTTPServer     procedure name[, port]                         none
//  11  HTTPSplitHTML  page, list of 3 columns                        1, or 0
//  12  HTTPSplitURL   URL, host variable, URI variable               none
//  13  HTTPUnload     none                                           none
//
// Lengths go through the engine's 32-bit number path; sockets and status values
// through the 16-bit one. Size limits: httpsettings.h. Error codes: qhttperrors.h and
// externals/common/errortexts.h.
#include <cstdint>
#include <string>

#include "externals/common/args.h"
#include "externals/common/entry.h"
#include "externals/common/hostabi.h"
#include "externals/common/hostcalls.h"
#include "externals/qhttp/functions.h"

namespace velun::qhttp {

namespace {

using namespace velun::ext;

constexpr const char* kDefaultRuntimeVersion = "3.5.1";
constexpr std::size_t kMaxVersionChars = 10;

std::string version = kDefaultRuntimeVersion;

// Asks the runtime for its version: "sys(1)" calculated into the field "#S1".
void fetchRuntimeVersion(void**, VelunHostCallback cb) {
  version = kDefaultRuntimeVersion;
  const std::int16_t field = hostFindField("#S1", cb);
  if (field == 0) return;
  hostCalculate("sys(1)", field, cb);
  char text[kMaxVersionChars + 1] = {};
  hostGetValue(field, VELUN_KIND_TEXT, static_cast<std::int32_t>(sizeof text), text, cb);
  text[kMaxVersionChars] = 0;
  version = text;
}

const FunctionEntry kFunctions[] = {
    {"HTTPParse", httpParse, 0, "Status:", "(message,headerlist,method,version,URL,cgilist)"},
    {"HTTPGet", httpGet, 1, "Socket:", "(hostname,URI,[,cgilist[,headerlist[,port]]])"},
    {"HTTPHeader", httpHeader, 0, "Length:", "(socket,status,headerlist)"},
    {"HTTPOpen", httpOpen, 1, "Socket:", "(hostname[,port])"},
    {"HTTPPage", httpPage, 1, "Message:", "(URL[,port])"},
    {"HTTPClose", httpClose, 1, "Status:", "(socket)"},
    {"HTTPPost", httpPost, 1, "Socket:", "(hostname,URI,[,cgilist[,headerlist[,port]]])"},
    {"HTTPRead", httpRead, 1, "Length:", "(socket,message)"},
    {"HTTPSend", httpSend, 1, "Length:", "(socket,HTML)"},
    {"HTTPServer", httpServer, 0, "", "(webproc[,port])"},
    {"HTTPSplitHTML", httpSplitHtml, 0, "", "(message,tagtextlist)"},
    {"HTTPSplitURL", httpSplitUrl, 0, "", "(URL,hostname,URI)"},
    {"HTTPUnload", nullptr, 1, nullptr, nullptr},
};

const ExternalModule kModule{kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                             /*ignoreCallsUntilLoaded=*/true, fetchRuntimeVersion, nullptr};

ModuleState moduleState;

const char* const kDeclarations[] = {
    "HTTPParse(message,headerlist,method,version,URL,cgilist)=Status:259712625",
    "HTTPGet(hostname,URI,[,cgilist[,headerlist[,port]]])=Socket:259712605",
    "HTTPHeader(socket,status,headerlist)=Length:259712610",
    "HTTPOpen(hostname[,port])=Socket:259712615",
    "HTTPPage(URL[,port])=Message:259712620",
    "HTTPClose(socket)=Status:259712600",
    "HTTPPost(hostname,URI,[,cgilist[,headerlist[,port]]])=Socket:259712630",
    "HTTPRead(socket,message)=Length:259712635",
    "HTTPSend(socket,HTML)=Length:259712640",
    "HTTPServer(webproc[,port]):259712645",
    "HTTPSplitHTML(message,tagtextlist):259712650",
    "HTTPSplitURL(URL,hostname,URI):259712655",
    "HTTPUnload():259712699",
};

}  // namespace

const std::string& runtimeVersion() { return version; }

}  // namespace velun::qhttp

VELUN_DEFINE_EXTERNAL_ENTRY(HTTPParse, velun::qhttp::kDeclarations, velun::qhttp::kModule, velun::qhttp::moduleState)
