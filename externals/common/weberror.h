// Error reporting of the externals.
//
// An engine application names its error procedure with QUTIL's WebDevError, which
// stores the name in the engine variable WEBDEVERROR. Every external reports a failure
// by running that procedure with four arguments
//     proc("message",code,"function",socketError)
// or, when no procedure is named, by showing the message in a host message box.
//
// The procedure name comes from the settings and is pasted in front of the call, so it
// must be a plain name: letters, digits, "_" and "." only. Any other name (one holding
// a quote, a parenthesis, a blank or a semicolon could make the host run more than the
// one call) is not called; the message goes to a message box instead.
//
// The message often carries text from a server (a reply line, a file name). So that
// such text cannot change the procedure call, in the message and the function name
// every double quote becomes a single quote, every "\" a "/" and every control
// character a blank: the text then cannot end its double-quoted literal, and inside
// the literal a parenthesis is an ordinary character (a message keeps its "(arg 2)"). The call text is what reaches the host: at most 254
// characters. A long message is shortened so that the call always stays whole (closing
// quote, code, function name, socket error and parenthesis); when even an empty message
// would not fit (a procedure name of about 200 characters) the message goes to a
// message box instead.
//
// Reporting never changes the function's result (field 200).
#pragma once

#include <string>
#include <string_view>

#include "externals/common/hostabi.h"

namespace velun::ext {

// Name of the engine variable that holds the error procedure.
inline constexpr const char* kErrorProcVariable = "WEBDEVERROR";

// Most characters of a message formatted by reportWebErrorf.
constexpr std::size_t kFormattedMessageSize = 4096;

// Reports `message` (nothing happens when it is empty). `socketError` is 0 or the
// negated socket error number (WSA numbering, see sockets.h).
void reportWebError(std::string_view message, int code, std::string_view functionName,
                    int socketError, VelunHostCallback cb);

// Formats the message (at most 4095 characters) and reports it.
void reportWebErrorf(int code, std::string_view functionName, int socketError,
                     VelunHostCallback cb, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The name of the error procedure from WEBDEVERROR; empty when unset or unreadable.
std::string errorProcedureName(VelunHostCallback cb);

// Whether `name` may be called as the error procedure: not empty, and nothing but ASCII
// letters, digits, "_" and ".".
bool isErrorProcedureName(std::string_view name);

// The procedure-call text that reportWebError has the host run; exposed for tests.
// Returns false when `procedure` is not a procedure name or the call cannot fit in 254
// characters.
bool buildErrorCall(std::string_view procedure, std::string_view message, int code,
                    std::string_view functionName, int socketError, std::string& out);

// Copy of `text` with double quotes turned into single quotes, "\" into "/" and control
// characters (bytes below 32 and 127) into blanks.
std::string neutraliseForCall(std::string_view text);

}  // namespace velun::ext
