// Error codes and texts of QHTTP's own failures (the shared ones are in
// externals/common/errortexts.h). The texts are printf formats.
#pragma once

namespace velun::qhttp {

// Each value has its text below in the macro with the same number, so 1150 goes with
// QHTTP_TEXT_1150. Only the number links the two: a new code needs both, and a report has to pass
// a matching pair.
enum QhttpError : int {
  kErrUnknownHeaderType = 1150,
  kErrBadHeaderFields = 1152,
  kErrNoPostFields = 1153,
  kErrNoHeaderEnd = 1154,
  kErrMissingValue = 1160,
  kErrTagBrackets = 1161,
  kErrSendResponseHeader = 1170,
  kErrSendRequestHeader = 1171,
  kErrSendContent = 1172,
  kErrReadHeader = 1173,
  kErrTooManyRedirections = 1174,
  kErrMessageTooLarge = 1175,
};

}  // namespace velun::qhttp

#define QHTTP_TEXT_1150 "Unknown header type.  Must be GET, POST, or HEAD"
#define QHTTP_TEXT_1152 "Badly formed header fields (arg 1)"
#define QHTTP_TEXT_1153 "Badly formed header, no POST fields found"
#define QHTTP_TEXT_1154 "Unable to determine end of header"
// Takes two strings, in this order: the name of the missing value, then the kind of list.
#define QHTTP_TEXT_1160 "Missing value for %s in %s list"
#define QHTTP_TEXT_1161 "Mis-matched tag brackets"
#define QHTTP_TEXT_1170 "Error sending the response header from the server, the failing tag was '%s'."
#define QHTTP_TEXT_1171 "Error sending the request header to the server, the failing tag was '%s'."
#define QHTTP_TEXT_1172 "Error occurred while sending content data."
#define QHTTP_TEXT_1173 "Error occurred while reading the HTML header from the client"
#define QHTTP_TEXT_1174 "Too many redirections: more than %d, the last one to '%s' was not followed"
// The argument must be an unsigned long long; cast a narrower type, because printf arguments are
// not converted to suit the format.
#define QHTTP_TEXT_1175 "The message is larger than the limit of %llu bytes set in the settings"
