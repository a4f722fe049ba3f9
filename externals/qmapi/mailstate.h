// What QMAPI keeps between calls: the sessions (the original's session blocks) and
// the messages that engine fields hold as numbers.
//
// The engine holds a session as a number in its variable "MSMAIL" and a message as a
// number in a field; both are numbers from tables here (handletable.h), so that a number
// that comes back from an engine procedure is checked before it is used. A session owns
// its loaded provider; a read message belongs to the session that read it and goes back
// to that provider when it is disposed of or the session ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "externals/common/handletable.h"
#include "externals/qmapi/mailsystem.h"
#include "externals/qmapi/simplemapi.h"

namespace velun::qmapi {

// One logon: the provider and the session it gave.
struct Session {
  std::unique_ptr<MailSystem> mail;
  MAPI_LHANDLE handle = 0;
};

// A message being written (MSMAIL_CREATE_MESSAGE): the texts, recipients and
// enclosures, and the Simple MAPI record over them.
class NewMessage {
 public:
  struct Recipient {
    std::string name;
    std::string address;  // empty: none
    MAPI_ULONG recipClass = MAPI_TO;
  };
  struct Enclosure {
    std::string path;
    std::string name;
    MAPI_ULONG position = 0;
  };

  std::string type;
  std::string subject;
  std::string text;
  MAPI_FLAGS flags = 0;
  std::vector<Recipient> recipients;
  std::vector<Enclosure> enclosures;

  // The record for MAPISendMail; valid until the message changes.
  const MapiMessage& record();

 private:
  MapiMessage record_{};
  std::vector<MapiRecipDesc> recipDescs_;
  std::vector<MapiFileDesc> fileDescs_;
};

// A message read by a provider (MSMAIL_READ_MESSAGE).
struct ReadMessage {
  MapiMessage* buffer = nullptr;  // the provider's; back with freeBuffer
  std::int32_t session = 0;       // number of the session that read it
};

// Objects numbered for the engine and owned here.
template <class T>
class Registry {
 public:
  // Takes `object` and gives its number; 0 when no number is free (the object stays
  // the caller's).
  std::int32_t add(std::unique_ptr<T>& object) {
    const std::int32_t n = numbers_.add(object.get());
    if (n != 0) owned_.emplace(n, std::move(object));
    return n;
  }
  T* find(std::int32_t n) const { return numbers_.find(n); }
  std::unique_ptr<T> take(std::int32_t n) {
    if (numbers_.remove(n) == nullptr) return nullptr;
    auto it = owned_.find(n);
    std::unique_ptr<T> object = std::move(it->second);
    owned_.erase(it);
    return object;
  }
  std::vector<std::int32_t> numbers() const {
    std::vector<std::int32_t> out;
    for (const auto& [n, object] : owned_) out.push_back(n);
    return out;
  }

 private:
  velun::ext::HandleTable<T> numbers_;
  std::map<std::int32_t, std::unique_ptr<T>> owned_;
};

struct MailState {
  Registry<Session> sessions;
  Registry<NewMessage> newMessages;
  Registry<ReadMessage> readMessages;

  // Gives every message read in `session` back to its provider.
  void releaseReadMessages(std::int32_t session);
  // Ends a session: MAPILogoff; when that succeeds (or `force` is set) its messages go
  // back, the provider is unloaded and the session forgotten. Returns the MAPILogoff
  // code.
  MAPI_ULONG endSession(std::int32_t session, bool force);
};

}  // namespace velun::qmapi
