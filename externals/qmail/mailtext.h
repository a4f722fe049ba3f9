// Text routines of the mail external that need no host and no connection: addresses,
// the Date header, the priority header, the mail text as it goes out after DATA, reply
// lines of both protocols and the checks of texts that go into commands or headers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace velun::qmail {

// The bare address of a recipient text: leading blanks skipped; the text between "<"
// and the next ">" (the rest of the text when no ">" follows); else, when the text
// holds "(", the text before it without trailing blanks if an "@" comes before the "(",
// otherwise the text after the matching ")" without leading blanks; else the whole
// text.
std::string extractAddress(std::string_view text);

// The addresses of a list, joined with "," and no blanks.
std::string joinAddressList(const std::vector<std::string>& addresses);

// The sender's display name as it goes into the From header: in double quotes, with a
// "\" in front of every double quote and backslash of the name, so that no name can
// end the quoted text early.
std::string quotedDisplayName(std::string_view name);

// The Date header's value for a broken-down local time and its offset from UTC in
// seconds (tm_gmtoff): "Mon, 07 Dec 26 09:05:03 +0100". Day and month names are
// English; the year has its last two digits.
std::string formatMailDate(const std::tm& local, long gmtOffsetSeconds);
// The Date header's value for the current local time, its zone from tm_gmtoff.
std::string mailDate();

// The priority header line with its line end: 1 "X-Priority: 1 (Highest)", 2 "(High)",
// 4 "(Low)", 5 "(Lowest)", any other value "X-Priority: 3 (Normal)".
std::string priorityLine(int priority);

// True when the text holds a carriage return, a line feed or a zero byte: such a text
// could end a command or a header line early, and is refused as an address, subject,
// name, user name or password.
bool hasLineBreak(std::string_view text);

// True when the body carries its own header lines: it begins with "mime-version:" in
// any case.
bool isMimeBody(std::string_view body);

// The mail text as it goes out after the header, up to (not including) the final ".":
// every line end (CR LF, a lone CR or a lone LF) becomes CR LF, a line that begins with
// "." gets a second "." in front, and the text ends with one more CR LF after its last
// character (so a text that ends with a line end is followed by an empty line, as the
// mail external has always sent it).
std::string smtpMailText(std::string_view body);

// One reply line of an SMTP server.
struct SmtpReplyLine {
  bool wellFormed = false;  // three digits, then a blank, a "-" or nothing
  int code = 0;
  bool more = false;        // "-" after the code: more lines of the same reply follow
};
SmtpReplyLine parseSmtpReplyLine(std::string_view line);

// A POP3 reply line: a success unless it begins with "-", and its text after "+OK " or
// "-ERR " (the text is empty when the line is shorter).
struct Pop3Reply {
  bool ok = false;
  std::string text;
};
Pop3Reply replyText(std::string_view line);

// The numbers of a reply text in order (decimal digit runs, each at most 2147483647;
// larger ones are taken as that, and set `beyondRange` when it is given).
std::vector<std::int32_t> replyNumbers(std::string_view text, std::size_t most, bool* beyondRange = nullptr);

// The text of one line of a mail as a POP3 server sends it after RETR: a line that
// begins with "." loses that first ".".
std::string_view unstuffLine(std::string_view line);

}  // namespace velun::qmail
