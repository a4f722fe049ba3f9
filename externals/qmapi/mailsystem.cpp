/*
 * Opens the provider library named in the settings, looks up its functions by name and wraps them
 * in an object that passes each call on. The methods fill in the arguments that QMAPI has no use
 * for with zeros. They call through the bound pointers without a check, so the object may be used
 * only after load() has answered true; loadMailSystem() hands out no other.
 */
#include "externals/qmapi/mailsystem.h"

#include <dlfcn.h>

#include <cstdint>

#include "platform/settings/settings.h"

namespace velun::qmapi {

namespace {

// The value of MAPIX is read as text of at most this many characters.
constexpr std::size_t kMaxLogonUiText = 256;

// A provider library with its twelve functions.
class LoadedLibrary final : public MailSystem {
 public:
  // Also runs for a library that load() turned down. After it the bound pointers lead nowhere, so
  // buffers must have gone back before.
  ~LoadedLibrary() override {
    if (library_ != nullptr) dlclose(library_);
  }

  // Binds every function; false when the library or a function is missing.
  bool load(const std::string& path) {
    // RTLD_NOW makes a library with unresolved functions fail here instead of at its first call;
    // RTLD_LOCAL keeps its names from serving other libraries.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return false;
    // Stops at the first missing name and leaves the later pointers null.
    return bind(logon_, "MAPILogon") && bind(logoff_, "MAPILogoff") && bind(sendMail_, "MAPISendMail") &&
           bind(sendDocuments_, "MAPISendDocuments") && bind(findNext_, "MAPIFindNext") &&
           bind(readMail_, "MAPIReadMail") && bind(saveMail_, "MAPISaveMail") &&
           bind(deleteMail_, "MAPIDeleteMail") && bind(freeBuffer_, "MAPIFreeBuffer") &&
           bind(address_, "MAPIAddress") && bind(details_, "MAPIDetails") &&
           bind(resolveName_, "MAPIResolveName");
  }

  MAPI_ULONG logon(const char* profileName, const char* password, MAPI_FLAGS flags,
                   MAPI_LHANDLE* session) override {
    // The zeros are the parent window and the reserved argument of MAPILogon.
    return logon_(0, profileName, password, flags, 0, session);
  }
  MAPI_ULONG logoff(MAPI_LHANDLE session) override { return logoff_(session, 0, 0, 0); }
  MAPI_ULONG sendMail(MAPI_LHANDLE session, const MapiMessage& message, MAPI_FLAGS flags) override {
    return sendMail_(session, 0, &message, flags, 0);
  }
  // The provider writes the ID it found into the caller's `messageId`, which must have room for
  // it; getMessageList passes MAPI_MESSAGE_ID_SIZE bytes.
  MAPI_ULONG findNext(MAPI_LHANDLE session, const char* messageType, const char* seedId, MAPI_FLAGS flags,
                      char* messageId) override {
    return findNext_(session, 0, messageType, seedId, flags, 0, messageId);
  }
  MAPI_ULONG readMail(MAPI_LHANDLE session, const char* messageId, MAPI_FLAGS flags,
                      MapiMessage** message) override {
    return readMail_(session, 0, messageId, flags, 0, message);
  }
  MAPI_ULONG deleteMail(MAPI_LHANDLE session, const char* messageId) override {
    return deleteMail_(session, 0, messageId, 0, 0);
  }
  MAPI_ULONG freeBuffer(void* buffer) override { return freeBuffer_(buffer); }
  MAPI_ULONG address(MAPI_LHANDLE session, MAPI_ULONG recipCount, const MapiRecipDesc* recips,
                     MAPI_ULONG* newRecipCount, MapiRecipDesc** newRecips) override {
    return address_(session, 0, nullptr, 0, nullptr, recipCount, recips, 0, 0, newRecipCount, newRecips);
  }
  MAPI_ULONG resolveName(MAPI_LHANDLE session, const char* name, MapiRecipDesc** recip) override {
    // Flags of 0 leave out MAPI_DIALOG, so an ambiguous name comes back as a code and not as a
    // dialog.
    return resolveName_(session, 0, name, 0, 0, recip);
  }

 private:
  template <class Fn>
  bool bind(Fn& fn, const char* name) {
    // dlsym knows no types: a function type that differs from the provider's real signature goes
    // unnoticed here.
    fn = reinterpret_cast<Fn>(dlsym(library_, name));
    return fn != nullptr;
  }

  void* library_ = nullptr;
  MapiLogonFn logon_ = nullptr;
  MapiLogoffFn logoff_ = nullptr;
  MapiSendMailFn sendMail_ = nullptr;
  MapiSendDocumentsFn sendDocuments_ = nullptr;
  MapiFindNextFn findNext_ = nullptr;
  MapiReadMailFn readMail_ = nullptr;
  MapiSaveMailFn saveMail_ = nullptr;
  MapiDeleteMailFn deleteMail_ = nullptr;
  MapiFreeBufferFn freeBuffer_ = nullptr;
  MapiAddressFn address_ = nullptr;
  MapiDetailsFn details_ = nullptr;
  MapiResolveNameFn resolveName_ = nullptr;
};

}  // namespace

std::unique_ptr<MailSystem> loadMailSystem() {
  const std::string path = velun::settings::store().getString(kLibrarySection, kLibraryName, "");
  if (path.empty()) return nullptr;
  auto library = std::make_unique<LoadedLibrary>();
  if (!library->load(path)) return nullptr;
  return library;
}

bool logonUiWanted() {
  char text[kMaxLogonUiText + 1];
  velun::settings::store().getString(kLogonUiSection, kLogonUiName, "", text, sizeof text);
  std::int64_t value = 0;
  // Text that is no number counts as off, just like 0.
  return velun::settings::parseInt(text, value) && value != 0;
}

}  // namespace velun::qmapi
