// libvelunmapi.so: the Simple MAPI functions over the folder store (folderstore.h).
//
// Behaviour where Simple MAPI would show something: there is no user interface, so
// MAPI_LOGON_UI and MAPI_DIALOG change nothing; MAPIAddress answers the recipients it
// is given, each completed from the address book when a unique entry matches;
// MAPIDetails and MAPISendDocuments answer MAPI_E_NOT_SUPPORTED.
//
// Sending puts the message into the profile's Outbox (for a transport to take).
// Reading without MAPI_SUPPRESS_ATTACH or MAPI_ENVELOPE_ONLY copies the enclosures into
// a new temporary folder; the caller may delete the copies, and MAPIFreeBuffer removes
// the folder with whatever is left in it. Reading without MAPI_PEEK marks the message
// read.
//
// Every block handed out goes back with MAPIFreeBuffer; a pointer this library did not
// hand out is refused. Calls may come from several threads: one lock guards the
// sessions and blocks.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "externals/qmapi/provider/folderstore.h"
#include "externals/qmapi/simplemapi.h"

namespace {

using namespace velun::mapiprovider;

constexpr const char* kDefaultProfile = "default";

// A block handed to the caller: the records, and the texts they point into.
struct Block {
  // The pointers in message lead to originator, recips and files of this same block, so a Block
  // stays where it was allocated and only its unique_ptr is moved.
  MapiMessage message{};
  MapiRecipDesc originator{};
  std::vector<MapiRecipDesc> recips;
  std::vector<MapiFileDesc> files;
  // A vector would not do here: growing it would move short strings, whose characters lie inside
  // the string object, and pointers already placed in the records would dangle.
  std::deque<std::string> texts;  // stable addresses
  std::string tempFolder;         // copies of enclosures, removed with the block

  char* text(std::string_view s) {
    texts.emplace_back(s);
    return texts.back().data();
  }
  ~Block() {
    if (!tempFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempFolder, ec);
    }
  }
};

// The state that outlives one call. mailbox and keep do not take the lock, and it is not
// recursive, so the exported functions lock first and hold it to their end, file work included.
struct Provider {
  std::mutex lock;
  std::map<MAPI_LHANDLE, std::string> sessions;  // handle -> profile folder
  // Counts up and is not reset at logoff, so the handle of an ended session does not come to name
  // a later one. The first session gets 1, which leaves 0 for no session.
  MAPI_LHANDLE nextSession = 0;
  // Keyed by the pointer the caller holds: the message record for MAPIReadMail, the first
  // recipient record for MAPIAddress and MAPIResolveName. Erasing an entry destroys the block.
  std::map<const void*, std::unique_ptr<Block>> blocks;

  // The mailbox of a session; null when the handle is not a live session.
  std::unique_ptr<Mailbox> mailbox(MAPI_LHANDLE session) {
    const auto it = sessions.find(session);
    return it == sessions.end() ? nullptr : std::make_unique<Mailbox>(it->second);
  }
  // Hands out a block under the address of `key` (a member of the block).
  void* keep(std::unique_ptr<Block> block, void* key) {
    blocks.emplace(key, std::move(block));
    return key;
  }
};

Provider& provider() {
  static Provider p;
  return p;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The address-book entry a name stands for: one whose name or address equals it, else
// the only one that contains it (without regard to case). MAPI_E_UNKNOWN_RECIPIENT or
// MAPI_E_AMBIGUOUS_RECIPIENT when there is no single one.
MAPI_ULONG resolve(const Mailbox& box, const std::string& name, Person& out) {
  const std::vector<Person> book = box.addressBook();
  // The exact pass comes first so that a full name wins over longer ones containing it: with Ann
  // and Annette in the book, "ann" finds Ann, while "an" matches both and is ambiguous.
  for (const Person& p : book) {
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0 || strcasecmp(p.address.c_str(), name.c_str()) == 0) {
      out = p;
      return SUCCESS_SUCCESS;
    }
  }
  int matches = 0;
  for (const Person& p : book) {
    if (strcasestr(p.name.c_str(), name.c_str()) != nullptr || strcasestr(p.address.c_str(), name.c_str()) != nullptr) {
      out = p;
      ++matches;
    }
  }
  // strcasestr finds an empty text in every entry, so an empty name that gets this far is refused;
  // otherwise a book with one entry would answer it. After an ambiguous search out holds the last
  // match, so callers use it only on success.
  if (name.empty() || matches == 0) return MAPI_E_UNKNOWN_RECIPIENT;
  return matches == 1 ? MAPI_ULONG{SUCCESS_SUCCESS} : MAPI_ULONG{MAPI_E_AMBIGUOUS_RECIPIENT};
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// A message record from the store, in a block.
std::unique_ptr<Block> messageBlock(const Mailbox& box, const StoredMessage& m, MAPI_FLAGS flags) {
  // Owned here from the start: an early return of null destroys the block, and with it a temporary
  // folder already made.
  auto b = std::make_unique<Block>();
  MapiMessage& r = b->message;
  r.lpszSubject = b->text(m.subject);
  r.lpszNoteText = b->text((flags & MAPI_ENVELOPE_ONLY) != 0 ? std::string() : m.text);
  r.lpszMessageType = b->text(m.type);
  r.lpszDateReceived = b->text(m.date);
  r.lpszConversationID = b->text("");
  // An unread message with a receipt request gives 0x1 | 0x2 = 0x3.
  r.flFlags = (m.unread ? MAPI_UNREAD : 0) | (m.receipt ? MAPI_RECEIPT_REQUESTED : 0) | (m.sent ? MAPI_SENT : 0);
  b->originator.ulRecipClass = MAPI_ORIG;
  b->originator.lpszName = b->text(m.from.name);
  b->originator.lpszAddress = b->text(m.from.address);
  r.lpOriginator = &b->originator;
  for (const Person& p : m.recipients) {
    MapiRecipDesc d{};
    d.ulRecipClass = p.recipClass;
    d.lpszName = b->text(p.name);
    d.lpszAddress = b->text(p.address);
    b->recips.push_back(d);
  }
  r.nRecipCount = static_cast<MAPI_ULONG>(b->recips.size());
  // Taken only after the last push_back, since growth moves the array; the same holds for files
  // below.
  r.lpRecips = b->recips.empty() ? nullptr : b->recips.data();
  const bool copies = (flags & (MAPI_ENVELOPE_ONLY | MAPI_SUPPRESS_ATTACH)) == 0 && !m.attachments.empty();
  if (copies) {
    std::string folder = std::filesystem::temp_directory_path().string() + "/velunmapi-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return nullptr;
    b->tempFolder = folder;
  }
  MAPI_ULONG position = 0;
  for (const std::string& name : m.attachments) {
    MapiFileDesc d{};
    d.nPosition = position++;
    d.lpszFileName = b->text(name);
    d.lpszPathName = b->text("");
    if (copies) {
      const std::string copy = b->tempFolder + "/" + name;
      std::error_code ec;
      // One enclosure that cannot be copied fails the whole read; MAPIReadMail turns the null into
      // MAPI_E_ATTACHMENT_WRITE_FAILURE.
      if (!std::filesystem::copy_file(box.attachmentPath(m.id, name), copy, ec) || ec) return nullptr;
      d.lpszPathName = b->text(copy);
    }
    b->files.push_back(d);
  }
  r.nFileCount = static_cast<MAPI_ULONG>(b->files.size());
  r.lpFiles = b->files.empty() ? nullptr : b->files.data();
  return b;
}

// A stored message from a caller's record; MAPI_E_ATTACHMENT_NOT_FOUND when an
// enclosure's file cannot be read.
MAPI_ULONG fromRecord(const Mailbox& box, const MapiMessage& r, StoredMessage& m,
                      std::vector<AttachmentSource>& attachments) {
  // Shared by MAPISendMail and MAPISaveMail, which set the date and the sent or unread mark
  // themselves. On an error code m and attachments may be half filled, and both callers drop them.
  m.type = orEmpty(r.lpszMessageType);
  m.subject = orEmpty(r.lpszSubject);
  m.text = orEmpty(r.lpszNoteText);
  m.receipt = (r.flFlags & MAPI_RECEIPT_REQUESTED) != 0;
  // A null array counts as empty, whatever the count says; the file loop below does the same.
  for (MAPI_ULONG i = 0; r.lpRecips != nullptr && i < r.nRecipCount; ++i) {
    Person p;
    p.name = orEmpty(r.lpRecips[i].lpszName);
    p.address = orEmpty(r.lpRecips[i].lpszAddress);
    p.recipClass = r.lpRecips[i].ulRecipClass;
    // Only 1 to 3 pass; MAPI_ORIG (0) marks a sender, not a recipient.
    if (p.recipClass < MAPI_TO || p.recipClass > MAPI_BCC) return MAPI_E_BAD_RECIPTYPE;
    Person known;
    // Only a missing address is looked up, and the caller's name is kept. An unknown or ambiguous
    // name goes through with an empty address; only a recipient with neither text is refused.
    if (p.address.empty() && resolve(box, p.name, known) == SUCCESS_SUCCESS) p.address = known.address;
    if (p.name.empty() && p.address.empty()) return MAPI_E_UNKNOWN_RECIPIENT;
    m.recipients.push_back(std::move(p));
  }
  for (MAPI_ULONG i = 0; r.lpFiles != nullptr && i < r.nFileCount; ++i) {
    const std::string path = orEmpty(r.lpFiles[i].lpszPathName);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
      return MAPI_E_ATTACHMENT_NOT_FOUND;
    }
    std::string name = r.lpFiles[i].lpszFileName != nullptr && r.lpFiles[i].lpszFileName[0] != 0
                           ? r.lpFiles[i].lpszFileName
                           : baseName(path);
    // A name that fails the check is replaced, not refused, so the enclosure still goes along.
    if (!isValidAttachmentName(name)) name = "attachment";
    attachments.push_back(AttachmentSource{path, name});
  }
  return SUCCESS_SUCCESS;
}

void copyId(const std::string& id, char* out) {
  // Leaves room for the zero: a 300-character identifier would give 255 bytes and a zero at
  // out[255].
  const std::size_t n = std::min(id.size(), std::size_t{MAPI_MESSAGE_ID_SIZE - 1});
  std::memcpy(out, id.data(), n);
  out[n] = 0;
}

}  // namespace

#define VELUN_MAPI_EXPORT extern "C" __attribute__((visibility("default")))

// A session is the path of the profile's folder under mailRoot(), filed under a new handle. A null
// or empty profile name means the default profile. The function try block, here and on the
// functions below that have one, answers an exception with MAPI_E_INSUFFICIENT_MEMORY, since none
// may cross into a C caller.
VELUN_MAPI_EXPORT MAPI_ULONG MAPILogon(MAPI_UIPARAM, const char* profileName, const char*, MAPI_FLAGS,
                                       MAPI_ULONG, MAPI_LHANDLE* session) try {
  if (session == nullptr) return MAPI_E_FAILURE;
  *session = 0;
  const std::string profile = profileName != nullptr && profileName[0] != 0 ? profileName : kDefaultProfile;
  const std::string root = mailRoot();
  // An empty root is refused because the path would otherwise become "/default", at the top of the
  // file system.
  if (!isValidId(profile) || root.empty() || !isFolder(root + "/" + profile)) return MAPI_E_LOGIN_FAILURE;
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  *session = ++p.nextSession;
  p.sessions.emplace(*session, root + "/" + profile);
  return SUCCESS_SUCCESS;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

// Ends the session only: blocks are not tied to it and stay valid until MAPIFreeBuffer. A second
// logoff with the same handle answers MAPI_E_INVALID_SESSION.
VELUN_MAPI_EXPORT MAPI_ULONG MAPILogoff(MAPI_LHANDLE session, MAPI_UIPARAM, MAPI_FLAGS, MAPI_ULONG) {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  return p.sessions.erase(session) == 1 ? MAPI_ULONG{SUCCESS_SUCCESS} : MAPI_ULONG{MAPI_E_INVALID_SESSION};
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPISendMail(MAPI_LHANDLE session, MAPI_UIPARAM, const MapiMessage* message,
                                          MAPI_FLAGS, MAPI_ULONG) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (message == nullptr) return MAPI_E_FAILURE;
  StoredMessage m;
  std::vector<AttachmentSource> attachments;
  if (const MAPI_ULONG code = fromRecord(*box, *message, m, attachments); code != SUCCESS_SUCCESS) return code;
  // fromRecord accepts a message without recipients; MAPISaveMail may store one, but it cannot be
  // sent.
  if (m.recipients.empty()) return MAPI_E_UNKNOWN_RECIPIENT;
  m.from.name = baseName(box->folder());
  m.date = nowText();
  m.sent = true;
  std::string id;
  return box->store(kOutbox, std::move(m), attachments, id) ? MAPI_ULONG{SUCCESS_SUCCESS} : MAPI_ULONG{MAPI_E_DISK_FULL};
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

// Exported although it only refuses, because QMAPI needs all twelve names to be found.
VELUN_MAPI_EXPORT MAPI_ULONG MAPISendDocuments(MAPI_UIPARAM, const char*, const char*, const char*, MAPI_ULONG) {
  return MAPI_E_NOT_SUPPORTED;
}

// Walks the inbox one identifier per call: the seed is the identifier from the previous call, and
// a null or empty one starts at the beginning. No cursor is kept; the inbox is listed again each
// time.
VELUN_MAPI_EXPORT MAPI_ULONG MAPIFindNext(MAPI_LHANDLE session, MAPI_UIPARAM, const char* messageType,
                                          const char* seedId, MAPI_FLAGS flags, MAPI_ULONG, char* messageId) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (messageId == nullptr) return MAPI_E_FAILURE;
  const std::vector<std::string> ids = box->inbox((flags & MAPI_GUARANTEE_FIFO) != 0);
  const std::string seed = orEmpty(seedId);
  std::size_t at = 0;
  if (!seed.empty()) {
    while (at < ids.size() && ids[at] != seed) ++at;
    // The seed is sought before the type filter, so it may be of another type. A seed that is gone
    // is an error, so a caller that deletes while walking must fetch the next identifier first.
    if (at == ids.size()) return MAPI_E_INVALID_MESSAGE;
    // With a, b, c and seed b, at goes from 1 to 2 and c is next; with seed c it reaches 3 and the
    // answer is MAPI_E_NO_MESSAGES.
    ++at;
  }
  const std::string type = orEmpty(messageType);
  for (; at < ids.size(); ++at) {
    StoredMessage m;
    // A message that cannot be read is passed over. The type must match exactly, case included; an
    // empty one takes all.
    if (!box->read(ids[at], m) || (!type.empty() && m.type != type)) continue;
    copyId(ids[at], messageId);
    return SUCCESS_SUCCESS;
  }
  return MAPI_E_NO_MESSAGES;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIReadMail(MAPI_LHANDLE session, MAPI_UIPARAM, const char* messageId,
                                          MAPI_FLAGS flags, MAPI_ULONG, MapiMessage** message) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (message == nullptr) return MAPI_E_FAILURE;
  *message = nullptr;
  StoredMessage m;
  if (messageId == nullptr || !box->read(messageId, m)) return MAPI_E_INVALID_MESSAGE;
  // Built before the message is marked read, so a failed copy leaves it unread, and the returned
  // flags show the state before this call.
  std::unique_ptr<Block> block = messageBlock(*box, m, flags);
  if (!block) return MAPI_E_ATTACHMENT_WRITE_FAILURE;
  if ((flags & MAPI_PEEK) == 0 && m.unread) {
    m.unread = false;
    box->rewrite(m);
  }
  // The key is taken before the move, since block is empty afterwards.
  void* key = &block->message;
  *message = static_cast<MapiMessage*>(p.keep(std::move(block), key));
  return SUCCESS_SUCCESS;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

// messageId works both ways: on entry it must hold the identifier to replace, or an empty text for
// a new message; on success it receives the identifier of the stored one.
VELUN_MAPI_EXPORT MAPI_ULONG MAPISaveMail(MAPI_LHANDLE session, MAPI_UIPARAM, const MapiMessage* message,
                                          MAPI_FLAGS, MAPI_ULONG, char* messageId) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (message == nullptr || messageId == nullptr) return MAPI_E_FAILURE;
  StoredMessage m;
  std::vector<AttachmentSource> attachments;
  if (const MAPI_ULONG code = fromRecord(*box, *message, m, attachments); code != SUCCESS_SUCCESS) return code;
  m.date = message->lpszDateReceived != nullptr && message->lpszDateReceived[0] != 0 ? message->lpszDateReceived
                                                                                     : nowText();
  m.unread = (message->flFlags & MAPI_UNREAD) != 0;
  const std::string replaced = messageId;
  // Checked before storing, so a bad identifier leaves no new message behind.
  if (!replaced.empty() && !isValidId(replaced)) return MAPI_E_INVALID_MESSAGE;
  std::string id;
  if (!box->store(kInbox, std::move(m), attachments, id)) return MAPI_E_DISK_FULL;
  // The old message goes only after the new one is stored, so a failed store keeps it. The result
  // is not checked: an identifier that names nothing does not fail the save.
  if (!replaced.empty()) box->remove(replaced);
  copyId(id, messageId);
  return SUCCESS_SUCCESS;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIDeleteMail(MAPI_LHANDLE session, MAPI_UIPARAM, const char* messageId, MAPI_FLAGS,
                                            MAPI_ULONG) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  return messageId != nullptr && box->remove(messageId) ? MAPI_ULONG{SUCCESS_SUCCESS}
                                                        : MAPI_ULONG{MAPI_E_INVALID_MESSAGE};
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIFreeBuffer(void* buffer) {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  // The lookup compares addresses and does not read the buffer, so null or an inner pointer such
  // as lpRecips of a read message answers MAPI_E_FAILURE.
  return p.blocks.erase(buffer) == 1 ? MAPI_ULONG{SUCCESS_SUCCESS} : MAPI_ULONG{MAPI_E_FAILURE};
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIAddress(MAPI_LHANDLE session, MAPI_UIPARAM, const char*, MAPI_ULONG, const char*,
                                         MAPI_ULONG recipCount, const MapiRecipDesc* recips, MAPI_FLAGS, MAPI_ULONG,
                                         MAPI_ULONG* newRecipCount, MapiRecipDesc** newRecips) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (newRecipCount == nullptr || newRecips == nullptr) return MAPI_E_FAILURE;
  *newRecipCount = 0;
  *newRecips = nullptr;
  // An empty list makes no block: the count stays 0, the pointer null, and there is nothing to
  // free.
  if (recipCount == 0 || recips == nullptr) return SUCCESS_SUCCESS;
  auto b = std::make_unique<Block>();
  for (MAPI_ULONG i = 0; i < recipCount; ++i) {
    Person p2;
    p2.name = orEmpty(recips[i].lpszName);
    p2.address = orEmpty(recips[i].lpszAddress);
    Person known;
    // Here the entry's name replaces the caller's too, unlike in fromRecord. The class still comes
    // from the caller's record, and a name without a single match is returned as it came.
    if (p2.address.empty() && resolve(*box, p2.name, known) == SUCCESS_SUCCESS) p2 = known;
    MapiRecipDesc d{};
    d.ulRecipClass = recips[i].ulRecipClass;
    d.lpszName = b->text(p2.name);
    d.lpszAddress = b->text(p2.address);
    b->recips.push_back(d);
  }
  *newRecipCount = static_cast<MAPI_ULONG>(b->recips.size());
  void* key = b->recips.data();
  *newRecips = static_cast<MapiRecipDesc*>(p.keep(std::move(b), key));
  return SUCCESS_SUCCESS;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIDetails(MAPI_LHANDLE, MAPI_UIPARAM, const MapiRecipDesc*, MAPI_FLAGS, MAPI_ULONG) {
  return MAPI_E_NOT_SUPPORTED;
}

VELUN_MAPI_EXPORT MAPI_ULONG MAPIResolveName(MAPI_LHANDLE session, MAPI_UIPARAM, const char* name, MAPI_FLAGS,
                                             MAPI_ULONG, MapiRecipDesc** recip) try {
  Provider& p = provider();
  const std::lock_guard guard(p.lock);
  const std::unique_ptr<Mailbox> box = p.mailbox(session);
  if (!box) return MAPI_E_INVALID_SESSION;
  if (recip == nullptr) return MAPI_E_FAILURE;
  *recip = nullptr;
  Person found;
  // The codes for an unknown or ambiguous name go to the caller unchanged, with the result pointer
  // left null.
  if (const MAPI_ULONG code = resolve(*box, orEmpty(name), found); code != SUCCESS_SUCCESS) return code;
  auto b = std::make_unique<Block>();
  MapiRecipDesc d{};
  d.ulRecipClass = MAPI_TO;
  d.lpszName = b->text(found.name);
  d.lpszAddress = b->text(found.address);
  b->recips.push_back(d);
  void* key = b->recips.data();
  *recip = static_cast<MapiRecipDesc*>(p.keep(std::move(b), key));
  return SUCCESS_SUCCESS;
} catch (...) {
  return MAPI_E_INSUFFICIENT_MEMORY;
}
