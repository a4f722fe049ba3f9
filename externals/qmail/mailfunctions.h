// The bodies of the mail functions. The plug-in runs them with the services of each
// protocol (kSmtpServices, kPop3Services); tests may pass the port of a local peer.
#pragma once

#include "externals/common/entry.h"
#include "externals/qmail/maildialogue.h"

namespace velun::qmail {

// SMTPSend(Server,From,To,Subj,Body,CC,BCC,FromName,StatCall,Prio): no result.
void smtpSend(const ext::Call& call, ServiceList services);
// POP3Recv(Server,Username,Password,List,Delete,Status,MaxReturn): no result.
void pop3Recv(const ext::Call& call, ServiceList services);
// POP3Stat(Server,Username,Password): the number of waiting mails, -1 on failure.
void pop3Stat(const ext::Call& call, ServiceList services);
// MailSplit(message,headerlist,body,keepMime): 1, or the error code.
void mailSplit(const ext::Call& call);

}  // namespace velun::qmail
