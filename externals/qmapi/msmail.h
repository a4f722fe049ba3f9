// The functions of QMAPI and their call frame.
//
// Every function answers a 16-bit code in field 200: 0, a Simple MAPI code, or one of
// the external's own codes (messagefiles.h). The call frame reads the session from the
// engine variable "MSMAIL": MSMAIL_LOGON ends a session it finds there first; every
// other function answers 101 without a live session.
#pragma once

#include "externals/common/hostabi.h"
#include "externals/qmapi/mailstate.h"
#include "externals/qmapi/messagefiles.h"

namespace velun::qmapi {

// Function numbers (declarations 9300 to 9313).
enum MsmailFunction : int {
  kDisposeMessage = 1,
  kDeleteMessage = 2,
  kSaveEnclosure = 3,
  kSaveMessage = 4,
  kGetEnclosureList = 5,
  kReadMessage = 6,
  kGetMessageList = 7,
  kSendMessage = 8,
  kAddEnclosures = 9,
  kAddressMessage = 10,
  kCreateMessage = 11,
  kValidateUserName = 12,
  kLogoff = 13,
  kLogon = 14,
};
constexpr int kFunctionCount = 14;

// Name of the engine variable that holds the session's number.
inline constexpr const char* kSessionVariable = "MSMAIL";

// Message 1: runs the function the host names (an unknown number does nothing).
void runMsmailCall(MailState& state, FileChooser& chooser, VelunHostCallback cb);

}  // namespace velun::qmapi
