// The response header a web server procedure sends (HTTPHeader): the status line, the
// Date, Server and MIME-version lines, the procedure's own header lines and the blank
// line. Built as one text of whatever length the lines need.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "externals/qhttp/requestparse.h"

namespace velun::qhttp {

// Status codes a response may carry: 200 to 600.
constexpr int kFirstStatusCode = 200;
constexpr int kLastStatusCode = 600;

// The word of the status line for a code ("OK", "NOT FOUND", ..., "UNKNOWN" for a code
// without a word of its own); nullopt for a code outside 200 to 600.
std::optional<std::string_view> statusWord(int code);

// The time as a Date line gives it: "Sun, 06 Nov 1994 08:49:37 GMT" (UTC, English
// names, whatever the locale).
std::string httpDate(std::time_t time);

// The whole header: "HTTP/1.0 <code> <word>", "Date: <date>", "Server: VELUN7/<version>",
// "MIME-version: 1.0", each line of `lines` as "<name>: <value>", then, when `lines` is
// not empty and no name begins with "Content-type" (compared without regard to case),
// "Content-type: text/html"; every line ended by CR LF, then the blank line.
// Precondition: statusWord(code) has a value; no name or value holds a line break.
std::string buildResponseHeader(int code, std::string_view date, std::string_view runtimeVersion,
                                const std::vector<NameValue>& lines);

}  // namespace velun::qhttp
