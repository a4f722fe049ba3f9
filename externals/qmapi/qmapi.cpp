// QMAPI.so: mail through Simple MAPI for engine procedures.
//
//   n  function                    arguments used                      effect
//   1  MSMAIL_DISPOSE_MESSAGE      1 handle                            releases a read message
//   2  MSMAIL_DELETE_MESSAGE       3 identifier                        deletes a message
//   3  MSMAIL_SAVE_ENCLOSURE       1 identifier, 2 number, 4 file      copies out an enclosure
//   4  MSMAIL_SAVE_MESSAGE         1 handle, 3 identifier, 4 new file, writes the message to a file
//                                  5 file name
//   5  MSMAIL_GET_ENCLOSURE_LIST   1 handle, 2 list, 3 name, 4 size    the enclosures' names
//   6  MSMAIL_READ_MESSAGE         1 handle (set), 3 identifier,       reads a message
//                                  4 date ... 9 receipt flag
//   7  MSMAIL_GET_MESSAGE_LIST     1 list, 2-9 columns, 10 type        lists the inbox
//   8  MSMAIL_SEND_MESSAGE         1 handle, 2 dialog flag             sends a new message
//   9  MSMAIL_ADD_ENCLOSURES       1 handle, 2 list, 3 path, 4 name    attaches files
//  10  MSMAIL_ADDRESS_MESSAGE      1 handle, 2 list, 3 name, 4 class,  sets the recipients
//                                  5 dialog flag
//  11  MSMAIL_CREATE_MESSAGE       1 handle (set), 2 type, 3 subject,  creates a new message
//                                  4 text, 5 receipt flag
//  12  MSMAIL_VALIDATE_USER_NAME   1 name, 2 long-name field           resolves a name
//  13  MSMAIL_LOGOFF               -                                   ends the session
//  14  MSMAIL_LOGON                1 user, 2 password, 3 shared flag   starts a session
//
// Each answers a code in field 200 (msmail.h). The provider library comes from the
// settings store (simplemapi.h); without one every function answers 101. This external
// carries the older variant of the host interface: it answers its declarations with
// "Parms: " and the parameter list and the result name "Return Code :", does nothing
// at load and unload, and reports no errors other than its codes.
#include <cstdint>

#include "externals/common/declaration.h"
#include "externals/common/hostabi.h"
#include "externals/common/hostcalls.h"
#include "externals/qmapi/msmail.h"

namespace {

using namespace velun::ext;
using namespace velun::qmapi;

const char* const kDeclarations[] = {
    "MSMAIL_DISPOSE_MESSAGE(mhFld):9300",
    "MSMAIL_DELETE_MESSAGE(mhFld,typeFld,idFld,folderID,useWastebasket?):9301",
    "MSMAIL_SAVE_ENCLOSURE(mhFld,index,replace?,saveNameFld):9302",
    "MSMAIL_SAVE_MESSAGE(mhFld,typeFld,idFld,newFile?,origNameFld,folderID):9303",
    "MSMAIL_GET_ENCLOSURE_LIST(mhFld,'encListFld','nameFld','sizeFld'):9304",
    "MSMAIL_READ_MESSAGE(mhFld,typFld,idFld,dateFld,timeFld,sndrFld,subjFld,..):9305",
    "MSMAIL_GET_MESSAGE_LIST('msgLstFld','typFld','idFld','datFld','timFld',..):9306",
    "MSMAIL_SEND_MESSAGE(mhFld,dialog?):9307",
    "MSMAIL_ADD_ENCLOSURES(mhFld,'enclosureListFld','pathFld','nameFld'):9308",
    "MSMAIL_ADDRESS_MESSAGE(mhFld,'addrLstFld','recipFld','rcptypeFld',dialog?):9309",
    "MSMAIL_CREATE_MESSAGE(mhFld,typeFld,subjectFld,bodyFld,retReceipt?):9310",
    "MSMAIL_VALIDATE_USER_NAME(nameFld [,'longnameFld']):9311",
    "MSMAIL_LOGOFF():9312",
    "MSMAIL_LOGON(userNameFld,passwordFld,DA?,promptStringFld):9313",
};
static_assert(sizeof kDeclarations / sizeof kDeclarations[0] == kFunctionCount);

const unsigned char kMarker[14] = {'7', 'C', 'M', 'D', 9300 & 0xFF, 9300 >> 8};

MailState state;

// Messages 3 and 4: the declaration of the function the host names.
void describe(std::int16_t message, VelunHostCallback cb) {
  const std::int16_t n = hostFunctionNumber(cb);
  if (n < 1 || n > kFunctionCount) return;
  answerDeclarationOlder(message, kDeclarations[n - 1], cb);
}

std::intptr_t entry(std::int32_t message, VelunHostCallback cb) {
  if (cb == nullptr) return 0;
  const auto msg = static_cast<std::int16_t>(static_cast<std::uint16_t>(message & 0xFFFF));
  try {
    switch (msg) {
      case VELUN_MSG_CALL: runMsmailCall(state, mailDialogs(), cb); break;
      case VELUN_MSG_DESCRIBE:
      case VELUN_MSG_FLAG: describe(msg, cb); break;
      case VELUN_MSG_OLDER_5: static_cast<void>(hostRequestRecord(cb)); break;
      default: break;  // load and unload: nothing to do
    }
  } catch (...) {
    // Nothing crosses the C boundary.
  }
  return 0;
}

}  // namespace

extern "C" {

VELUN_EXPORT extern const VelunExternalInfo velunExternalInfo;
const VelunExternalInfo velunExternalInfo = {
    VELUN_EXTERNAL_ABI_VERSION,
    VELUN_VARIANT_OLDER,
    9300,
    "MSMAIL_DISPOSE_MESSAGE",
    sizeof kDeclarations / sizeof kDeclarations[0],
    kDeclarations,
    kMarker,
    sizeof kMarker,
};

VELUN_EXPORT std::intptr_t MSMAIL_DISPOSE_MESSAGE(std::int32_t message, void**, std::intptr_t, std::intptr_t,
                                                  std::intptr_t, VelunHostCallback callback) {
  return entry(message, callback);
}

}  // extern "C"
