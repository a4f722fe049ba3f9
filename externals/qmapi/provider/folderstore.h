// The message store of the folder-backed Simple MAPI provider (libvelunmapi.so).
//
// Where the mail lives
// --------------------
// The root folder comes from the settings store (platform/settings):
//
//     [Externals]
//     MapiFolder=/path/to/mail
//
// by default $XDG_DATA_HOME/velun/mail (else ~/.local/share/velun/mail). Each profile
// (the logon name; "default" when none is given) is a folder of the root:
//
//     <root>/<profile>/Inbox/<id>/message.txt       the messages received
//     <root>/<profile>/Inbox/<id>/attachments/<name> their enclosures
//     <root>/<profile>/Outbox/<id>/...              the messages sent, for a transport
//     <root>/<profile>/addressbook.txt              "Name <address>" a line
//
// A profile exists when its folder does; the provider makes no profiles. It takes no
// password: who may read the mail is decided by the folders' permissions, as for any
// mailbox on disk.
//
// Message file
// ------------
// Header lines "Name: value" up to the first empty line, then the note text as it is:
//
//     Type: IPM.Note
//     Date: 2026/12/14 09:30
//     From: Ann Example <ann@example.org>
//     To: Bob Example <bob@example.org>         (also Cc:, Bcc:; one recipient a line)
//     Subject: Report cards
//     Flags: unread receipt                      (words: unread, receipt, sent)
//     Attachment: marks.pdf                      (a file of attachments/, in order)
//
//     The text.
//
// Header values never hold a line break (they are written with blanks instead).
//
// Names
// -----
// Message identifiers and profile names are 1 to 64 characters of letters, digits,
// "-", "_" and "." not starting with "."; an enclosure name is any name without "/"
// that is not "." or "..". Names from callers are checked, so that none reaches outside
// its folder; the store never follows a symbolic link when it deletes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velun::mapiprovider {

inline constexpr const char* kFolderSection = "Externals";
inline constexpr const char* kFolderName = "MapiFolder";
inline constexpr const char* kInbox = "Inbox";
inline constexpr const char* kOutbox = "Outbox";
inline constexpr const char* kMessageFile = "message.txt";
inline constexpr const char* kAttachmentFolder = "attachments";
inline constexpr const char* kAddressBook = "addressbook.txt";
constexpr std::size_t kMaxIdLength = 64;

// The root folder of the store.
std::string mailRoot();

bool isValidId(std::string_view name);
bool isValidAttachmentName(std::string_view name);

enum class RecipientKind : std::uint8_t { to = 1, cc = 2, bcc = 3 };

struct Person {
  std::string name;
  std::string address;
  std::uint32_t recipClass = 1;  // Simple MAPI class: 0 originator, 1 to, 2 cc, 3 bcc
};

// "Name <address>", "<address>" or "Name".
Person parsePerson(std::string_view text);
std::string formatPerson(const Person& p);

struct StoredMessage {
  std::string id;
  std::string type;
  std::string date;  // "YYYY/MM/DD HH:MM"
  std::string subject;
  std::string text;
  Person from;
  std::vector<Person> recipients;
  bool unread = false;
  bool receipt = false;
  bool sent = false;
  std::vector<std::string> attachments;  // names in attachments/
};

// The text of a message file, and back. parseMessageFile never fails: unknown header
// lines are ignored, a missing blank line means no text.
std::string formatMessageFile(const StoredMessage& m);
StoredMessage parseMessageFile(std::string_view text);

// An attachment to store: the file to copy and the name to give it.
struct AttachmentSource {
  std::string path;
  std::string name;
};

// One profile's folders.
class Mailbox {
 public:
  explicit Mailbox(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

  // The identifiers of the inbox, in order of the received date (then identifier)
  // with `byDate`, else by identifier.
  std::vector<std::string> inbox(bool byDate) const;
  // Reads a message of the inbox; false when there is none of that identifier.
  bool read(std::string_view id, StoredMessage& out) const;
  // The path of an enclosure of an inbox message.
  std::string attachmentPath(std::string_view id, std::string_view name) const;
  // Rewrites the message file of an inbox message (its flags changed).
  bool rewrite(const StoredMessage& m) const;
  // Stores a new message in `box` with copies of the attachments; its identifier in
  // `id`. False when a file cannot be read or written (nothing is left behind).
  bool store(const char* box, StoredMessage m, const std::vector<AttachmentSource>& attachments,
             std::string& id) const;
  // Removes an inbox message; false when there is none of that identifier.
  bool remove(std::string_view id) const;
  // The entries of the address book.
  std::vector<Person> addressBook() const;

 private:
  std::string messageFolder(const char* box, std::string_view id) const;
  std::string folder_;
};

// The current local time as "YYYY/MM/DD HH:MM".
std::string nowText();

}  // namespace velun::mapiprovider
