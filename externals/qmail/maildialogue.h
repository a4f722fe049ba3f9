// One SMTP or POP3 dialogue of the mail external: the connection, reading whole reply
// lines, sending commands, the status procedure and the error codes and texts of the
// mail functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "externals/common/entry.h"
#include "externals/common/hostabi.h"
#include "externals/common/sockets.h"

namespace velun::qmail {

// Error codes of the mail functions (the shared ones are in errortexts.h).
enum MailError : int {
  kErrBadHeader = 1200,
  kErrRecipientEmpty = 1201,
  kErrSendHeader = 1210,
  kErrSendText = 1211,
  kErrComplete = 1212,
  kErrLogin = 1214,
};

}  // namespace velun::qmail

#define QMAIL_TEXT_1200 "Badly formed message header (arg %u)"
#define QMAIL_TEXT_1201 "Recipient list or name is empty"
#define QMAIL_TEXT_1210 "Error sending the mail header to the server, the failed tag was '%s'.  Mail was not sent."
#define QMAIL_TEXT_1211 "Error sending the mail text to the server.  Mail was not sent."
#define QMAIL_TEXT_1212 \
  "Error completing the sending of the mail text to the server.  Mail may not have beed properely delivered."
#define QMAIL_TEXT_1214 "Either the UserID or the Password is incorrect."

namespace velun::qmail {

// The most characters of a status procedure's name.
constexpr std::size_t kMaxStatusProcedure = 95;
// Reply lines are read in pieces of at most this many characters.
constexpr std::size_t kReplyPiece = 95;
// The longest reply line of a command that is taken; a longer one fails the command.
constexpr std::size_t kMaxReplyLine = 64 * 1024;
// The most lines of one multi-line SMTP reply.
constexpr int kMaxReplyLines = 1000;

// Services tried in order for each protocol; a test may pass a port instead.
using ServiceList = std::initializer_list<const char*>;
inline constexpr ServiceList kSmtpServices = {"smtp"};
inline constexpr ServiceList kPop3Services = {"pop-3", "pop3", "pop2"};

// The status procedure: before it runs, the engine variable "#S1" takes the text of the
// server's reply or of the progress step; the procedure is then run by name.
class StatusCall {
 public:
  explicit StatusCall(VelunHostCallback cb) : cb_(cb) {}
  // Turns the status call on for `procedure` (nothing happens for an empty name).
  void start(std::string_view procedure);
  void operator()(std::string_view text) const;
  bool on() const { return !procedure_.empty(); }

 private:
  VelunHostCallback cb_;
  std::string procedure_;
  std::int16_t field_ = 0;
};

// How reading a whole line ended.
enum class LineRead { complete, closed, failed, tooLong };

class MailDialogue {
 public:
  MailDialogue(const ext::Call& call, const StatusCall& status) : call_(call), status_(status) {}
  ~MailDialogue();
  MailDialogue(const MailDialogue&) = delete;
  MailDialogue& operator=(const MailDialogue&) = delete;

  // Connects to the host on the first service of the list that answers. False when
  // none does (socketError() says why).
  [[nodiscard]] bool connect(const char* host, ServiceList services);
  bool connected() const { return socket_ >= 0; }

  // Sends the whole text; false when not every byte went out.
  [[nodiscard]] bool send(std::string_view text);

  // Reads one line whole, joining the pieces the reader cuts it into. `firstOfReply`
  // empties the receive buffer first. A line longer than `maxLength` is not taken.
  [[nodiscard]] LineRead readLine(std::string& line, bool firstOfReply, std::size_t maxLength = kMaxReplyLine);

  // Reads an SMTP reply of one or more lines; the last line and its code. False when the
  // reply cannot be read or is not a reply.
  [[nodiscard]] bool readSmtpReply(std::string& lastLine, int& code);

  // The status call with a text.
  void status(std::string_view text) const { status_(text); }

  // Ends the dialogue: QUIT, one reply line read, then the connection closed. After a
  // time-out QUIT goes out without waiting, no reply is read and the connection is
  // closed at once: a server that stopped answering holds the call no longer.
  void sendQuit();
  // Closes the connection (after a short drain, unless a wait timed out). Returns the
  // close result (0 or -1).
  int close();

  // The negated socket error of the last failing step (0 when the peer just closed).
  int socketError() const { return socketError_; }
  // Whether a wait of the dialogue (for a reply or for room to send) timed out.
  bool timedOut() const { return timedOut_; }

  void reportf(int code, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  // Reports a failure of the dialogue, with the server's reply when there is one
  // (`reply` not null). When a wait timed out, the report is the time-out (1057)
  // whatever step it ended.
  void report(int code, const std::string& message, const std::string* reply) const;
  // Reports as `report` does, then ends the dialogue with QUIT.
  void refuse(int code, const std::string& message, const std::string* reply);

 private:
  void noteError();

  const ext::Call& call_;
  const StatusCall& status_;
  int socket_ = -1;
  ext::net::ReplyBuffer replies_;
  int socketError_ = 0;
  bool timedOut_ = false;
};

// The text of 1210 for the command `tag` that could not be sent.
std::string headerFailure(const char* tag);

}  // namespace velun::qmail
