// Splitting an RFC 822 style message into its header lines and its body (MailSplit).
//
// The message is read line by line; lines end with a line feed and must carry a
// carriage return before it while the header lasts:
//   - a line that begins with a carriage return (the blank line) ends the header; the
//     body is the text after it;
//   - a line that begins with a letter or a digit starts a header: its name is the text
//     before ":", its value the text from the second character after ":" up to the
//     carriage return. A "MIME-Version" header (any case) ends the header instead when
//     MIME headers are not kept; the body then starts with that line;
//   - any other line (one that begins with a blank, say) continues the value of the
//     header before it: the whole line up to its carriage return is appended.
// A message without a blank line has an empty body. A header line without ":" before its
// carriage return, a line without a carriage return and a continuation line before any
// header are badly formed. Lines may be of any length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velun::qmail {

struct MailHeader {
  std::string name;
  std::string value;
};

enum class SplitOutcome { ok, badHeader };

struct MailParts {
  std::vector<MailHeader> headers;
  std::string body;
};

// Splits `message`. On badHeader `out` is left empty.
[[nodiscard]] SplitOutcome splitMail(std::string_view message, bool keepMimeHeaders, MailParts& out);

}  // namespace velun::qmail
