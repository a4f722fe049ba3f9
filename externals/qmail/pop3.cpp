// POP3Recv and POP3Stat: the waiting mails of a POP3 mailbox.
//
// The dialogue: greeting, USER, PASS, STAT, then for each mail LIST, RETR and, when
// asked, DELE; QUIT at the end. A reply "-ERR" ends the dialogue with an error (after
// USER or PASS: 1214); so does a connection that closes or a reply that does not come
// within the network time-out. The lines of a mail are taken whole, however long, and a
// line that the server stuffed with a leading "." loses it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The largest mail that is fetched (its text, with CR LF line ends); a larger one ends
// the retrieval with an error.
constexpr std::size_t kMaxMailSize = 64u * 1024u * 1024u;

struct Login {
  std::string server;
  std::string user;
  std::string password;
};

bool readLogin(const Call& call, Login& login) {
  return readTextArg(call, 1, "POP3 server domain or IP address", kMaxTextArg, true, TextRule::singleLine,
                     login.server) &&
         readTextArg(call, 2, "user name", kMaxTextArg, true, TextRule::singleLine, login.user) &&
         readTextArg(call, 3, "password", kMaxTextArg, true, TextRule::singleLine, login.password);
}

// The POP3 dialogue.
class Pop3Dialogue {
 public:
  Pop3Dialogue(const Call& call, const StatusCall& status) : dialogue_(call, status) {}

  // Connects, reads the greeting and logs in. Reports and returns false on failure.
  bool open(const Login& login, ServiceList services) {
    if (!dialogue_.connect(login.server.c_str(), services)) {
      dialogue_.reportf(kErrConnect, VELUN_TEXT_1053);
      return false;
    }
    if (!readReply()) {
      failed(kErrConnect, VELUN_TEXT_1053);
      return false;
    }
    if (!loginStep("USER", "USER " + login.user + "\r\n") || !loginStep("PASS", "PASS " + login.password + "\r\n")) {
      return false;
    }
    return true;
  }

  // Sends a command and reads its reply: true for "+OK". Reports and ends the dialogue
  // otherwise.
  bool command(const char* tag, const std::string& text) {
    replied_ = false;
    if (!dialogue_.send(text) || !readReply()) {
      failed(kErrSendHeader, headerFailure(tag));
      return false;
    }
    return true;
  }

  // Reads the lines of a mail after RETR up to the line ".". Reports and ends the
  // dialogue on failure.
  bool readMail(std::string& mail) {
    mail.clear();
    std::string line;
    bool first = true;
    for (;;) {
      const std::size_t room = kMaxMailSize - mail.size();
      const LineRead r = dialogue_.readLine(line, first, room);
      if (r == LineRead::tooLong) {
        replied_ = false;
        failed(kErrReceive, std::string(VELUN_TEXT_1054) + "  The mail is larger than " +
                                std::to_string(kMaxMailSize / (1024 * 1024)) + " MB.");
        return false;
      }
      if (r != LineRead::complete) {
        replied_ = false;
        failed(kErrReceive, VELUN_TEXT_1054);
        return false;
      }
      if (first) {
        first = false;
        if (line.rfind("-", 0) == 0) {
          reply_ = line;
          replied_ = true;
          failed(kErrSendHeader, headerFailure("RETR"));
          return false;
        }
        if (line.rfind("+OK", 0) == 0) {
          dialogue_.status(line);
          continue;
        }
      }
      if (line == ".") return true;
      const std::string_view text = unstuffLine(line);
      if (mail.size() + text.size() + 2 > kMaxMailSize) {
        replied_ = false;
        failed(kErrReceive, std::string(VELUN_TEXT_1054) + "  The mail is larger than " +
                                std::to_string(kMaxMailSize / (1024 * 1024)) + " MB.");
        return false;
      }
      mail.append(text);
      mail += "\r\n";
    }
  }

  // QUIT at the end of a dialogue; 1212 when it cannot be sent or gets no answer.
  void quit() {
    replied_ = false;
    if (!dialogue_.send("QUIT\r\n") || !readReply()) {
      failed(kErrComplete, QMAIL_TEXT_1212);
      return;
    }
    dialogue_.close();
  }

  // Sends a command whose reply the caller reads. Reports and ends the dialogue when it
  // cannot be sent.
  bool send(const char* tag, const std::string& text) {
    replied_ = false;
    if (dialogue_.send(text)) return true;
    failed(kErrSendHeader, headerFailure(tag));
    return false;
  }

  const std::string& reply() const { return reply_; }

 private:
  // Reads one reply line and makes the status call with it; true for a success reply.
  bool readReply() {
    replied_ = dialogue_.readLine(reply_, true) == LineRead::complete;
    if (!replied_) return false;
    dialogue_.status(reply_);
    return replyText(reply_).ok;
  }

  bool loginStep(const char* tag, const std::string& text) {
    replied_ = false;
    if (!dialogue_.send(text)) {
      failed(kErrSendHeader, headerFailure(tag));
      return false;
    }
    if (readReply()) return true;
    if (replied_) {
      // The server refused the user or the password: the connection is closed.
      dialogue_.reportf(kErrLogin, "%s", QMAIL_TEXT_1214);
      dialogue_.close();
    } else {
      dialogue_.refuse(kErrLogin, QMAIL_TEXT_1214, nullptr);
    }
    return false;
  }

  void failed(int code, const std::string& message) { dialogue_.refuse(code, message, replied_ ? &reply_ : nullptr); }

  MailDialogue dialogue_;
  std::string reply_;
  bool replied_ = false;
};

// The number of mails of a STAT reply.
std::int32_t mailCount(const std::string& reply) {
  const auto numbers = replyNumbers(replyText(reply).text, 1);
  return numbers.empty() ? 0 : numbers.front();
}

// Appends a line to the list and writes the mail into its first column.
bool storeMail(const Call& call, int listField, std::int32_t line, const std::string& mail) {
  if (!hostListOp(VELUN_LISTOP_APPEND, listField, 0, call.cb)) return false;
  void* block = std::malloc(4 + mail.size() + 1);
  if (block == nullptr) return false;
  const auto n = static_cast<std::uint32_t>(mail.size());
  std::memcpy(block, &n, sizeof n);
  std::memcpy(static_cast<char*>(block) + 4, mail.data(), mail.size());
  static_cast<char*>(block)[4 + mail.size()] = 0;
  const bool ok = hostSetListCell(listField, VELUN_KIND_TEXT_BLOCK, "(1," + std::to_string(line) + ")", &block,
                                  call.cb);
  std::free(block);
  return ok;
}

}  // namespace

void pop3Recv(const Call& call, ServiceList services) {
  if (!checkArgCount(call.functionName, 4, 255, call.cb)) return;
  const int count = hostArgCount(call.cb);
  Login login;
  if (!readLogin(call, login)) return;
  const int listField = argField(4);
  const ArgDescription d = describeArg(listField, call.cb);
  if (d.answered && d.kind != VELUN_LISTINFO_LIST) {
    reportWebErrorf(kErrInvalidArgType, call.functionName, 0, call.cb, VELUN_TEXT_501, "mail list", 4u);
    return;
  }
  char columns[96] = {};
  if (!d.answered || !hostGetColumnNames(listField, columns, sizeof columns, call.cb) || columns[0] == 0) {
    reportWebErrorf(kErrMustSupply, call.functionName, 0, call.cb, VELUN_TEXT_504, "mail list", 4u);
    return;
  }
  double linesBefore = 0;
  hostGetListCell(listField, VELUN_KIND_NUMBER, sizeof linesBefore, "$linecount", &linesBefore, call.cb);
  const auto before = linesBefore > 0 && linesBefore < 2147483647.0 ? static_cast<std::int32_t>(linesBefore) : 0;
  const bool deleteAfter = count >= 5 && readNumberArg(call, 5) != 0;
  std::string procedure;
  if (count >= 6 && !readTextArg(call, 6, "status procedure", kMaxStatusProcedure, false, TextRule::procedureName,
                                 procedure)) {
    return;
  }
  const bool limited = count >= 7;
  const int most = limited ? readNumberArg(call, 7) : 0;

  StatusCall status(call.cb);
  status.start(procedure);
  Pop3Dialogue pop(call, status);
  if (!pop.open(login, services)) return;
  if (!pop.command("STAT", "STAT\r\n")) return;
  std::int32_t mails = mailCount(pop.reply());
  if (limited && mails > most) mails = most < 0 ? 0 : most;
  for (std::int32_t i = 1; i <= mails; ++i) {
    if (!pop.command("LIST", "LIST " + std::to_string(i) + "\r\n")) return;
    const auto numbers = replyNumbers(replyText(pop.reply()).text, 2);
    const std::int32_t number = numbers.empty() || numbers.front() == 0 ? i : numbers.front();
    if (!pop.send("RETR", "RETR " + std::to_string(number) + "\r\n")) return;
    std::string mail;
    if (!pop.readMail(mail)) return;
    if (!storeMail(call, listField, before + i, mail)) {
      reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "mail list", 4u);
      pop.quit();
      return;
    }
    if (deleteAfter && !pop.command("DELE", "DELE " + std::to_string(i) + "\r\n")) return;
  }
  pop.quit();
}

void pop3Stat(const Call& call, ServiceList services) {
  hostSetNumber(VELUN_FIELD_RESULT, -1, call.cb);
  if (!checkArgCount(call.functionName, 3, 255, call.cb)) return;
  Login login;
  if (!readLogin(call, login)) return;
  const StatusCall noStatus(call.cb);
  Pop3Dialogue pop(call, noStatus);
  if (!pop.open(login, services)) return;
  if (!pop.command("STAT", "STAT\r\n")) return;
  hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(mailCount(pop.reply())), call.cb);
  pop.quit();
}

}  // namespace velun::qmail
