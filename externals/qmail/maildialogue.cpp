/*
 * Carries one mail dialogue over a socket: commands go out through send, replies come back line by
 * line through readLine, and readSmtpReply follows a reply to its last line. Failing socket steps
 * go through noteError, which keeps the error and the time-out mark that report, sendQuit and
 * close later act on. After a time-out the last two no longer wait for the server.
 */
#include "externals/qmail/maildialogue.h"

#include <cstdarg>
#include <cstdio>

#include "externals/common/errortexts.h"
#include "externals/common/hostcalls.h"
#include "externals/common/weberror.h"
#include "externals/qmail/mailtext.h"

namespace velun::qmail {

namespace net = ext::net;

namespace {

constexpr const char* kStatusVariable = "#S1";

}  // namespace

void StatusCall::start(std::string_view procedure) {
  if (procedure.empty()) return;
  procedure_ = std::string(procedure);
  field_ = ext::hostFindField(kStatusVariable, cb_);
}

void StatusCall::operator()(std::string_view text) const {
  if (procedure_.empty()) return;
  if (field_ != 0) {
    const std::string copy(text);
    ext::hostSetText(field_, VELUN_KIND_TEXT, copy.c_str(), cb_);
  }
  ext::hostExecute(procedure_, cb_);
}

MailDialogue::~MailDialogue() { close(); }

void MailDialogue::noteError() {
  // Errors are stored negated, hence the negated constant in the comparison; a later failure
  // replaces the number but leaves timedOut_ set.
  socketError_ = -net::lastSocketError();
  if (socketError_ == -net::kWsaTimedOut) timedOut_ = true;
}

bool MailDialogue::connect(const char* host, ServiceList services) {
  // Each failed service overwrites the error, so after a false return socketError_ belongs to the
  // last one tried.
  for (const char* service : services) {
    socket_ = net::connectService(host, service);
    if (socket_ >= 0) {
      socketError_ = 0;
      return true;
    }
    noteError();
  }
  return false;
}

bool MailDialogue::send(std::string_view text) {
  if (socket_ < 0) return false;
  const std::int32_t sent = net::sendAll(socket_, text.data(), text.size());
  if (sent < 0 || static_cast<std::size_t>(sent) != text.size()) {
    noteError();
    return false;
  }
  return true;
}

LineRead MailDialogue::readLine(std::string& line, bool firstOfReply, std::size_t maxLength) {
  line.clear();
  if (socket_ < 0) return LineRead::failed;
  char piece[kReplyPiece + 1];
  bool reset = firstOfReply;
  for (;;) {
    net::LineEnd end = net::LineEnd::complete;
    const int n = net::readReplyLine(socket_, piece, sizeof piece, reset, replies_, &end);
    reset = false;
    // The test comes before the append, so line does not grow past maxLength. A 200-character line
    // may arrive as pieces of 95, 95 and 10, and only the first may empty the receive buffer.
    if (line.size() + static_cast<std::size_t>(n) > maxLength) return LineRead::tooLong;
    line.append(piece, static_cast<std::size_t>(n));
    switch (end) {
      case net::LineEnd::complete: return LineRead::complete;
      case net::LineEnd::cut: continue;
      case net::LineEnd::closed:
        socketError_ = 0;
        return LineRead::closed;
      case net::LineEnd::failed:
        noteError();
        return LineRead::failed;
    }
  }
}

bool MailDialogue::readSmtpReply(std::string& lastLine, int& code) {
  code = 0;
  for (int i = 0; i < kMaxReplyLines; ++i) {
    if (readLine(lastLine, i == 0) != LineRead::complete) return false;
    const SmtpReplyLine parsed = parseSmtpReplyLine(lastLine);
    if (!parsed.wellFormed) return false;
    // Every line must repeat the code: "250-a", "250-b", "250 c" ends with code 250 and lastLine
    // "250 c", while "250-a", "354 b" fails.
    if (i > 0 && parsed.code != code) return false;
    code = parsed.code;
    if (!parsed.more) return true;
  }
  return false;
}

void MailDialogue::sendQuit() {
  if (socket_ < 0) return;
  if (timedOut_) {
    static constexpr std::string_view kQuit = "QUIT\r\n";
    static_cast<void>(net::sendWithoutWaiting(socket_, kQuit.data(), kQuit.size()));
  } else if (send("QUIT\r\n")) {
    std::string reply;
    static_cast<void>(readLine(reply, true));
  }
  // The send or the read above may itself have timed out; close then sees timedOut_ and skips the
  // drain.
  close();
}

int MailDialogue::close() {
  if (socket_ < 0) return 0;
  int r = 0;
  if (timedOut_) {
    net::closeSocket(socket_);
  } else {
    r = net::drainAndClose(socket_);
  }
  // Marks the dialogue closed, so the destructor's call after sendQuit finds nothing left to
  // close.
  socket_ = -1;
  return r;
}

void MailDialogue::reportf(int code, const char* format, ...) const {
  char message[ext::kFormattedMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  ext::reportWebError(message, code, call_.functionName, socketError_, call_.cb);
}

void MailDialogue::report(int code, const std::string& message, const std::string* reply) const {
  if (timedOut_) {
    reportf(ext::kErrTimedOut, "%s", VELUN_TEXT_1057);
  } else if (reply != nullptr) {
    // Server text goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    reportf(code, "%s  The server answered: %s", message.c_str(), reply->c_str());
  } else {
    reportf(code, "%s", message.c_str());
  }
}

void MailDialogue::refuse(int code, const std::string& message, const std::string* reply) {
  // The report comes first because QUIT may fail too and replace the socket error being reported.
  report(code, message, reply);
  sendQuit();
}

std::string headerFailure(const char* tag) {
  char message[ext::kFormattedMessageSize];
  std::snprintf(message, sizeof message, QMAIL_TEXT_1210, tag);
  return message;
}

}  // namespace velun::qmail
