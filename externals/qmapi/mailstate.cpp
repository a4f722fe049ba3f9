/*
 * Builds the Simple MAPI record over a message being written, and gives read messages and sessions
 * back. The record only points into the message's own strings and vectors. Ending a session goes
 * in a fixed order, logoff, then buffers, then provider, since freeing a buffer needs the provider
 * still loaded.
 */
#include "externals/qmapi/mailstate.h"

namespace velun::qmapi {

const MapiMessage& NewMessage::record() {
  recipDescs_.clear();
  // By reference, because the descriptors point into these very strings; pointers into a copy
  // would dangle.
  for (Recipient& r : recipients) {
    MapiRecipDesc d{};
    d.ulRecipClass = r.recipClass;
    d.lpszName = r.name.data();
    d.lpszAddress = r.address.empty() ? nullptr : r.address.data();
    recipDescs_.push_back(d);
  }
  fileDescs_.clear();
  for (Enclosure& e : enclosures) {
    MapiFileDesc d{};
    d.nPosition = e.position;
    d.lpszPathName = e.path.data();
    d.lpszFileName = e.name.empty() ? nullptr : e.name.data();
    fileDescs_.push_back(d);
  }
  record_ = MapiMessage{};
  record_.lpszMessageType = type.data();
  record_.lpszSubject = subject.data();
  record_.lpszNoteText = text.data();
  record_.flFlags = flags;
  record_.nRecipCount = static_cast<MAPI_ULONG>(recipDescs_.size());
  record_.lpRecips = recipDescs_.empty() ? nullptr : recipDescs_.data();
  record_.nFileCount = static_cast<MAPI_ULONG>(fileDescs_.size());
  record_.lpFiles = fileDescs_.empty() ? nullptr : fileDescs_.data();
  return record_;
}

void MailState::releaseReadMessages(std::int32_t session) {
  Session* owner = sessions.find(session);
  // numbers() gives a copy, so take() can remove entries while the loop runs.
  for (const std::int32_t n : readMessages.numbers()) {
    ReadMessage* m = readMessages.find(n);
    if (m == nullptr || m->session != session) continue;
    const std::unique_ptr<ReadMessage> taken = readMessages.take(n);
    if (owner != nullptr && owner->mail) owner->mail->freeBuffer(taken->buffer);
  }
}

MAPI_ULONG MailState::endSession(std::int32_t session, bool force) {
  Session* s = sessions.find(session);
  if (s == nullptr) return SUCCESS_SUCCESS;
  const MAPI_ULONG code = s->mail ? s->mail->logoff(s->handle) : MAPI_ULONG{SUCCESS_SUCCESS};
  // A refused logoff without `force` leaves the session and its messages as they were.
  if (code != SUCCESS_SUCCESS && !force) return code;
  releaseReadMessages(session);
  sessions.take(session);  // unloads the provider
  return code;
}

}  // namespace velun::qmapi
