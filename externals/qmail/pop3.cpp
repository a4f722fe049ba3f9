// POP3Recv and POP3Stat: the waiting mails of a POP3 mailbox.
//
// The dialogue: greeting, USER, PASS, STAT, then for each mail LIST, RETR and, when
// asked, DELE; QUIT at the end. A reply "-ERR" ends the dialogue with an error (after
// USER or PASS: 1214); so does a connection that closes or a reply that does not come
// within the network time-out. The lines of a mail are taken whole, however long, and a
// line that the server stuffed with a leading "." loses it.
//
// A failed step is reported in the words of a fetch (or of a count, for POP3Stat): the
// command, whether the server refused it, it could not be sent or it got no answer,
// and how far the fetch had come. The codes are those of the mail functions (1210 for
// a command, 1212 for QUIT), which callers test.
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

// What a POP3 dialogue is for; its failures are told in these words.
enum class Pop3Purpose { fetch, count };

// How a command of the dialogue failed.
enum class Pop3Step { refused, notSent, noAnswer, countTooLarge };

// The POP3 dialogue.
class Pop3Dialogue {
 public:
  Pop3Dialogue(const Call& call, const StatusCall& status, Pop3Purpose purpose)
      : dialogue_(call, status), purpose_(purpose) {}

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

  // Sends the command `text` (shown as `label`) and reads its reply: true for "+OK".
  // Reports and ends the dialogue otherwise.
  bool command(const std::string& label, const std::string& text) {
    replied_ = false;
    if (!dialogue_.send(text)) {
      failed(kErrSendHeader, failure(label, Pop3Step::notSent));
      return false;
    }
    if (!readReply()) {
      failed(kErrSendHeader, failure(label, replied_ ? Pop3Step::refused : Pop3Step::noAnswer));
      return false;
    }
    return true;
  }

  // Reads the lines of a mail after the command `label` (RETR) up to the line ".".
  // Reports and ends the dialogue on failure.
  bool readMail(const std::string& label, std::string& mail) {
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
          failed(kErrSendHeader, failure(label, Pop3Step::refused));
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
    if (!dialogue_.send("QUIT\r\n")) {
      failed(kErrComplete, failure("QUIT", Pop3Step::notSent) + unconfirmedDeletions());
      return;
    }
    if (!readReply()) {
      failed(kErrComplete,
             failure("QUIT", replied_ ? Pop3Step::refused : Pop3Step::noAnswer) + unconfirmedDeletions());
      return;
    }
    dialogue_.close();
  }

  // Sends a command whose reply the caller reads. Reports and ends the dialogue when it
  // cannot be sent.
  bool send(const std::string& label, const std::string& text) {
    replied_ = false;
    if (dialogue_.send(text)) return true;
    failed(kErrSendHeader, failure(label, Pop3Step::notSent));
    return false;
  }

  const std::string& reply() const { return reply_; }

  // The number of mails of the STAT reply just read (0 when it names none). A count
  // beyond 2147483647 is reported and ends the dialogue: false.
  bool mailCount(std::int32_t& count) {
    bool beyondRange = false;
    const auto numbers = replyNumbers(replyText(reply_).text, 1, &beyondRange);
    count = numbers.empty() ? 0 : numbers.front();
    if (!beyondRange) return true;
    failed(kErrSendHeader, failure("STAT", Pop3Step::countTooLarge));
    return false;
  }

  // How far a fetch has come, for the failure texts.
  void mailsWaiting(std::int32_t n, bool deleting) {
    waiting_ = n;
    deleting_ = deleting;
  }
  void mailFetched() { ++fetched_; }
  void mailDeleted() { ++deleted_; }

 private:
  // Reads one reply line and makes the status call with it; true for a success reply.
  bool readReply() {
    replied_ = dialogue_.readLine(reply_, true) == LineRead::complete;
    if (!replied_) return false;
    dialogue_.status(reply_);
    return replyText(reply_).ok;
  }

  bool loginStep(const char* label, const std::string& text) {
    replied_ = false;
    if (!dialogue_.send(text)) {
      failed(kErrSendHeader, failure(label, Pop3Step::notSent));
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

  // The text of a failed command: what the dialogue was doing, the command and how it
  // failed, then, for a fetch, how far the fetch had come.
  std::string failure(const std::string& label, Pop3Step step) const {
    std::string text = purpose_ == Pop3Purpose::fetch ? "Error fetching mail from the POP3 server: "
                                                      : "Error counting the mails on the POP3 server: ";
    switch (step) {
      case Pop3Step::refused: text += "the server refused '" + label + "'."; break;
      case Pop3Step::notSent: text += "'" + label + "' could not be sent."; break;
      case Pop3Step::noAnswer: text += "'" + label + "' got no answer."; break;
      case Pop3Step::countTooLarge: text += "the mail count in the answer to '" + label + "' is too large."; break;
    }
    if (purpose_ == Pop3Purpose::count) return text;
    if (waiting_ < 0) return text + "  No mail was fetched.";
    text += "  " + std::to_string(fetched_) + " of " + std::to_string(waiting_) + " mails fetched";
    if (deleting_) text += ", " + std::to_string(deleted_) + " marked for deletion";
    return text + ".";
  }

  // After a QUIT that did not complete: the server deletes marked mails only then.
  std::string unconfirmedDeletions() const {
    if (deleted_ == 0) return "";
    return "  The server deletes mails only when QUIT completes: the mails marked for deletion may still be "
           "waiting.";
  }

  void failed(int code, const std::string& message) { dialogue_.refuse(code, message, replied_ ? &reply_ : nullptr); }

  MailDialogue dialogue_;
  Pop3Purpose purpose_;
  std::string reply_;
  bool replied_ = false;
  std::int32_t waiting_ = -1;  // the mails to fetch, once STAT has answered
  bool deleting_ = false;
  std::int32_t fetched_ = 0;
  std::int32_t deleted_ = 0;
};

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
  Pop3Dialogue pop(call, status, Pop3Purpose::fetch);
  if (!pop.open(login, services)) return;
  if (!pop.command("STAT", "STAT\r\n")) return;
  std::int32_t mails = 0;
  if (!pop.mailCount(mails)) return;
  if (limited && mails > most) mails = most < 0 ? 0 : most;
  pop.mailsWaiting(mails, deleteAfter);
  for (std::int32_t i = 1; i <= mails; ++i) {
    const std::string list = "LIST " + std::to_string(i);
    if (!pop.command(list, list + "\r\n")) return;
    const auto numbers = replyNumbers(replyText(pop.reply()).text, 2);
    const std::int32_t number = numbers.empty() || numbers.front() == 0 ? i : numbers.front();
    const std::string retr = "RETR " + std::to_string(number);
    if (!pop.send(retr, retr + "\r\n")) return;
    std::string mail;
    if (!pop.readMail(retr, mail)) return;
    if (!storeMail(call, listField, before + i, mail)) {
      reportWebErrorf(kErrInvalidValue, call.functionName, 0, call.cb, VELUN_TEXT_505, "mail list", 4u);
      pop.quit();
      return;
    }
    pop.mailFetched();
    if (deleteAfter) {
      const std::string dele = "DELE " + std::to_string(i);
      if (!pop.command(dele, dele + "\r\n")) return;
      pop.mailDeleted();
    }
  }
  pop.quit();
}

void pop3Stat(const Call& call, ServiceList services) {
  hostSetNumber(VELUN_FIELD_RESULT, -1, call.cb);
  if (!checkArgCount(call.functionName, 3, 255, call.cb)) return;
  Login login;
  if (!readLogin(call, login)) return;
  const StatusCall noStatus(call.cb);
  Pop3Dialogue pop(call, noStatus, Pop3Purpose::count);
  if (!pop.open(login, services)) return;
  if (!pop.command("STAT", "STAT\r\n")) return;
  std::int32_t mails = 0;
  if (!pop.mailCount(mails)) return;
  hostSetNumber32(VELUN_FIELD_RESULT, mails, call.cb);
  pop.quit();
}

}  // namespace velun::qmail
