// SMTPSend: one mail through an SMTP server.
//
// The dialogue: greeting, HELO with the server's name as given, RSET, MAIL FROM, one
// RCPT TO per recipient (To, CC, BCC), DATA, the header lines, the text, "." and QUIT.
// Every reply is checked: 2xx, and 354 after DATA; a reply of several lines ("250-...")
// is read to its last line. A refused command is reported with the server's reply and
// the dialogue ends with QUIT. The Bcc addresses get their RCPT TO but no header line.
#include <cstdio>
#include <string>

#include "externals/common/args.h"
#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/qmail/mailargs.h"
#include "externals/qmail/maildialogue.h"
#include "externals/qmail/mailfunctions.h"
#include "externals/qmail/mailtext.h"

namespace velun::qmail {

using namespace velun::ext;

namespace {

constexpr int kDefaultPriority = 3;
constexpr int kPositiveCompletion = 2;  // first digit of a 2xx reply
constexpr int kStartMailInput = 354;    // the reply to DATA

// The reply a step of the dialogue needs.
enum class Expect {
  positive,   // 2xx
  startMail,  // 354
};

struct SmtpRequest {
  std::string server;
  std::string sender;
  Recipients to;
  std::string subject;
  std::string body;
  Recipients cc;
  Recipients bcc;
  std::string senderName;
  std::string statusProcedure;
  int priority = kDefaultPriority;
};

bool readRequest(const Call& call, SmtpRequest& r) {
  if (!checkArgCount(call.functionName, 4, 255, call.cb)) return false;
  const int count = hostArgCount(call.cb);
  if (!readTextArg(call, 1, "SMTP server", kMaxTextArg, true, TextRule::singleLine, r.server)) return false;
  if (!readTextArg(call, 2, "Mail sender address", kMaxTextArg, true, TextRule::singleLine, r.sender)) return false;
  if (!readRecipients(call, 3, "recipient address", "mail recipient address", r.to)) return false;
  if (r.to.isList && r.to.lines.empty()) {
    reportWebError(QMAIL_TEXT_1201, kErrRecipientEmpty, call.functionName, 0, call.cb);
    return false;
  }
  if (!readTextArg(call, 4, "mail subject", kMaxTextArg, false, TextRule::singleLine, r.subject)) return false;
  if (count >= 5) {
    const Fetch f = fetchBlock(argField(5), VELUN_KIND_BINARY_BLOCK, r.body, call.cb);
    if (f == Fetch::noMemory) {
      reportWebError(VELUN_TEXT_1010, kErrNoMemory, call.functionName, 0, call.cb);
      return false;
    }
    if (f == Fetch::noValue) {
      reportWebErrorf(kErrObtainArg, call.functionName, 0, call.cb, VELUN_TEXT_502, 5u);
      return false;
    }
  }
  if (count >= 6 && !readRecipients(call, 6, "mail CC recipient address", nullptr, r.cc)) return false;
  if (count >= 7 && !readRecipients(call, 7, "mail BCC recipient address", nullptr, r.bcc)) return false;
  if (count >= 8 &&
      !readTextArg(call, 8, "mail sender name", kMaxTextArg, false, TextRule::singleLine, r.senderName)) {
    return false;
  }
  if (count >= 9 && !readTextArg(call, 9, "status procedure", kMaxStatusProcedure, false, TextRule::procedureName,
                                 r.statusProcedure)) {
    return false;
  }
  if (count >= 10) r.priority = readNumberArg(call, 10);
  return true;
}

// The SMTP dialogue of one mail.
class SmtpDialogue {
 public:
  SmtpDialogue(const Call& call, const SmtpRequest& request)
      : request_(request), status_(call.cb), dialogue_(call, status_) {
    status_.start(request.statusProcedure);
  }

  void run(ServiceList services) {
    if (!dialogue_.connect(request_.server.c_str(), services)) {
      dialogue_.reportf(kErrConnect, VELUN_TEXT_1053);
      return;
    }
    if (!readReply(Expect::positive)) {
      refused(kErrConnect, VELUN_TEXT_1053);
      return;
    }
    if (!command("HELO", "HELO " + request_.server + "\r\n", Expect::positive)) return;
    if (!command("RSET", "RSET\r\n", Expect::positive)) return;
    if (!command("MAIL FROM", "MAIL FROM: <" + request_.sender + ">\r\n", Expect::positive)) return;
    if (!recipients(request_.to) || !recipients(request_.cc) || !recipients(request_.bcc)) return;
    if (!command("DATA", "DATA\r\n", Expect::startMail)) return;
    if (!headers()) return;
    if (!mailText()) return;
    finish();
  }

 private:
  // Reads a reply, makes the status call with it, and tells whether it is the one
  // expected.
  bool readReply(Expect expected) {
    replied_ = dialogue_.readSmtpReply(reply_, code_);
    if (!replied_) return false;
    dialogue_.status(reply_);
    return expected == Expect::positive ? code_ / 100 == kPositiveCompletion : code_ == kStartMailInput;
  }

  // Reports a failure of the dialogue, with the server's reply when there is one, and
  // ends the dialogue with QUIT.
  void refused(int code, const std::string& message) { dialogue_.refuse(code, message, replied_ ? &reply_ : nullptr); }

  // Sends a command and checks its reply.
  bool command(const char* tag, const std::string& text, Expect expected) {
    replied_ = false;
    if (!dialogue_.send(text)) {
      refused(kErrSendHeader, headerFailure(tag));
      return false;
    }
    if (!readReply(expected)) {
      refused(kErrSendHeader, headerFailure(tag));
      return false;
    }
    return true;
  }

  // One recipient: RCPT TO with the bare address.
  bool sendRecipient(const std::string& address) {
    return command("RCPT TO", "RCPT TO: <" + extractAddress(address) + ">\r\n", Expect::positive);
  }

  // The addresses of a list argument, line by line (read and checked with the
  // arguments, so that an empty line stops the mail before anything is sent).
  bool sendRecipientList(const Recipients& r) {
    for (const std::string& address : r.lines) {
      if (!sendRecipient(address)) return false;
    }
    return true;
  }

  bool recipients(const Recipients& r) {
    if (r.isList) return sendRecipientList(r);
    return r.text.empty() || sendRecipient(r.text);
  }

  // Sends one header line; its status text follows.
  bool header(const char* tag, const std::string& line, const char* statusText) {
    replied_ = false;
    if (!dialogue_.send(line)) {
      refused(kErrSendHeader, headerFailure(tag));
      return false;
    }
    dialogue_.status(statusText);
    return true;
  }

  static std::string addressHeader(const Recipients& r) {
    return r.isList ? joinAddressList(r.lines) : "<" + r.text + ">";
  }

  bool headers() {
    const SmtpRequest& r = request_;
    if (!header("Date", "Date: " + mailDate() + "\r\n", "SMTPSend: Header Date sent")) return false;
    if (!header("X-Priority", priorityLine(r.priority), "SMTPSend:Header priority sent")) return false;
    const std::string from = r.senderName.empty()
                                 ? "From: <" + r.sender + ">\r\n"
                                 : "From: " + quotedDisplayName(r.senderName) + " <" + r.sender + ">\r\n";
    if (!header("From", from, "SMTPSend:Header From sent")) return false;
    if (!header("To", "To: " + addressHeader(r.to) + "\r\n", "SMTPSend: Header To sent")) return false;
    if (!header("Subject", "Subject: " + r.subject + "\r\n", "SMTPSend: Header Subject sent")) return false;
    if (r.cc.present() && !header("Cc", "Cc: " + addressHeader(r.cc) + "\r\n", "SMTPSend:Header Cc: sent")) {
      return false;
    }
    return true;
  }

  // The text of a body without header lines of its own. Every line end goes out as
  // CR LF and lines that begin with "." are stuffed (smtpMailText).
  bool sendMailText(const std::string& text) {
    if (dialogue_.send(smtpMailText(text))) return true;
    replied_ = false;
    refused(kErrSendText, QMAIL_TEXT_1211);
    return false;
  }

  // A body that carries its own header lines ("MIME-Version: ..."), sent without the
  // blank line that otherwise ends the header. It goes out as any other text: with CR LF
  // line ends and stuffed dots, so that no line of it can end the mail early.
  bool sendMimeBody(const std::string& text) { return sendMailText(text); }

  bool mailText() {
    if (isMimeBody(request_.body)) return sendMimeBody(request_.body);
    if (!header("CRLF", "\r\n", "SMTPSend: End of Header")) return false;
    return sendMailText(request_.body);
  }

  void finish() {
    replied_ = false;
    if (dialogue_.send(".\r\n")) {
      if (!readReply(Expect::positive)) {
        refused(kErrSendText, QMAIL_TEXT_1211);
        return;
      }
    }
    replied_ = false;
    if (!dialogue_.send("QUIT\r\n") || !readReply(Expect::positive)) {
      dialogue_.report(kErrComplete, QMAIL_TEXT_1212, replied_ ? &reply_ : nullptr);
    }
    dialogue_.close();
  }

  const SmtpRequest& request_;
  StatusCall status_;
  MailDialogue dialogue_;
  std::string reply_;
  int code_ = 0;
  bool replied_ = false;
};

}  // namespace

void smtpSend(const Call& call, ServiceList services) {
  SmtpRequest request;
  if (!readRequest(call, request)) return;
  SmtpDialogue(call, request).run(services);
}

}  // namespace velun::qmail
