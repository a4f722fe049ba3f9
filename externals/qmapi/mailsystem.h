// The mail system behind QMAPI: a Simple MAPI provider loaded at run time.
//
// MailSystem is what the functions of QMAPI call; loadMailSystem() gives one bound to
// the library named in the settings store (simplemapi.h says where), or none. The
// library stays loaded as long as the MailSystem lives: a session loads it at logon
// and lets it go at logoff.
#pragma once

#include <memory>
#include <string>

#include "externals/qmapi/simplemapi.h"

namespace velun::qmapi {

// The settings that name the provider and the logon-dialog switch.
inline constexpr const char* kLibrarySection = "Externals";
inline constexpr const char* kLibraryName = "MapiLibrary";
inline constexpr const char* kLogonUiSection = "SOFTWARE\\Microsoft\\Windows Messaging Subsystem";
inline constexpr const char* kLogonUiName = "MAPIX";

class MailSystem {
 public:
  virtual ~MailSystem() = default;
  virtual MAPI_ULONG logon(const char* profileName, const char* password, MAPI_FLAGS flags,
                           MAPI_LHANDLE* session) = 0;
  virtual MAPI_ULONG logoff(MAPI_LHANDLE session) = 0;
  virtual MAPI_ULONG sendMail(MAPI_LHANDLE session, const MapiMessage& message, MAPI_FLAGS flags) = 0;
  virtual MAPI_ULONG findNext(MAPI_LHANDLE session, const char* messageType, const char* seedId,
                              MAPI_FLAGS flags, char* messageId) = 0;
  virtual MAPI_ULONG readMail(MAPI_LHANDLE session, const char* messageId, MAPI_FLAGS flags,
                              MapiMessage** message) = 0;
  virtual MAPI_ULONG deleteMail(MAPI_LHANDLE session, const char* messageId) = 0;
  virtual MAPI_ULONG freeBuffer(void* buffer) = 0;
  virtual MAPI_ULONG address(MAPI_LHANDLE session, MAPI_ULONG recipCount, const MapiRecipDesc* recips,
                             MAPI_ULONG* newRecipCount, MapiRecipDesc** newRecips) = 0;
  virtual MAPI_ULONG resolveName(MAPI_LHANDLE session, const char* name, MapiRecipDesc** recip) = 0;
};

// The provider named by [Externals] MapiLibrary with all twelve Simple MAPI functions
// bound; null when no library is named, it does not load or a function is missing.
std::unique_ptr<MailSystem> loadMailSystem();

// Whether the logon should let the provider show its dialog ([...] MAPIX non-zero).
bool logonUiWanted();

}  // namespace velun::qmapi
