// Error codes and texts shared by the externals. Each plug-in keeps the codes of its
// own failures beside its functions. The texts are printf formats (macros, so that the
// compiler checks the arguments of every report).
#pragma once

namespace velun::ext {

enum ErrorCode : int {
  kErrInvalidArgType = 501,
  kErrObtainArg = 502,
  kErrArgCount = 503,
  kErrMustSupply = 504,
  kErrInvalidValue = 505,
  kErrListColumns = 520,
  kErrNoMemory = 1010,
  kErrSetCallback = 1011,
  kErrInvalid = 1012,
  kErrNoService = 1051,
  kErrCommunications = 1052,
  kErrConnect = 1053,
  kErrReceive = 1054,
  kErrSend = 1055,
  kErrTimedOut = 1057,
};

}  // namespace velun::ext

#define VELUN_TEXT_501 "Invalid argument type for: %s (arg %u)"
#define VELUN_TEXT_502 "Problem obtaining argument (arg %u)"
#define VELUN_TEXT_503 "Incorrect number of arguments"
#define VELUN_TEXT_504 "Must supply a %s (arg %u)"
#define VELUN_TEXT_505 "Invalid value for %s (arg %u)"
#define VELUN_TEXT_520 "%s list must contain %u columns (arg %u)"
#define VELUN_TEXT_1010 "Insufficient memory to satisfy the request"
#define VELUN_TEXT_1011 "Error setting callback procedure: %s"
#define VELUN_TEXT_1012 "Invalid %s (arg %u)"
#define VELUN_TEXT_1051 "Unable to locate the required service on the server: %s"
#define VELUN_TEXT_1052 "Error establishing communications with server"
#define VELUN_TEXT_1053 "Error establishing a connection with the server"
#define VELUN_TEXT_1054 "Error while receiving response from server"
#define VELUN_TEXT_1055 "Error while sending data to server"
#define VELUN_TEXT_1057 "The current command failed because it timed out on the server"
