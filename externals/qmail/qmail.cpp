// QMAIL.so: sending mail through an SMTP server, fetching and counting the mails of a
// POP3 mailbox, and splitting a message into header lines and body.
//
//   n  function        arguments                                        result
//   1  SMTPSend        server, sender, To (text or list), subject,      none
//                      body, CC, BCC, sender name, status procedure,
//                      priority
//   2  POP3Recv        server, user name, password, list, delete flag,  none; the list gets
//                      status procedure, most mails                     one line per mail
//   3  POP3Stat        server, user name, password                      waiting mails, -1
//   4  MailSplit       message, header list (2 columns), body           1, or the error code
//                      variable, keep-MIME flag
//   5  InetMailUnload  none                                             none
//
// SMTP goes to the service "smtp" of the server, POP3 to "pop-3", "pop3" or "pop2"
// (the system's service table). Errors go to the error procedure or a message box with
// the codes of maildialogue.h and errortexts.h. Every network wait ends after the
// network time-out of the settings (netsettings.h).
#include <cstdint>

#include "externals/common/entry.h"
#include "externals/common/hostabi.h"
#include "externals/qmail/mailfunctions.h"

namespace {

using namespace velun::ext;
using namespace velun::qmail;

void smtpSendFunction(const Call& call) { smtpSend(call, kSmtpServices); }
void pop3RecvFunction(const Call& call) { pop3Recv(call, kPop3Services); }
void pop3StatFunction(const Call& call) { pop3Stat(call, kPop3Services); }

const FunctionEntry kFunctions[] = {
    {"SMTPSend", smtpSendFunction, 0, "", "(Server,From,To,Subj,Body,CC,BCC,FromName,StatCall,Prio)"},
    {"POP3Recv", pop3RecvFunction, 0, "", "(Server, Username, Password, List, Delete, Status, MaxReturn)"},
    {"POP3Stat", pop3StatFunction, 1, "WaitingMsgs", "(Server, Username, Password)"},
    {"MailSplit", mailSplit, 0, "Status", "(message, headerlist, body, removeAllHeader)"},
    {"InetMailUnload", nullptr, 1, nullptr, nullptr},
};

const ExternalModule kModule{kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                             /*ignoreCallsUntilLoaded=*/true, nullptr, nullptr};

ModuleState moduleState;

const char* const kDeclarations[] = {
    "SMTPSend(Server,From,To,Subj,Body,CC,BCC,FromName,StatCall,Prio):259712815",
    "POP3Recv(Server,Username,Password,List,Delete,Status):259712805",
    "POP3Stat(Server,Username,Password)=WaitingMsgs:259712810",
    "MailSplit(message,headerlist,body)=Status:259712800",
    "InetMailUnload():259712899",
};

}  // namespace

VELUN_DEFINE_EXTERNAL_ENTRY(SMTPSend, kDeclarations, kModule, moduleState)
