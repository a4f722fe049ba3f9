/*
 * Carries out one call of a QMAPI function: it finds the function by its number, looks up the
 * session named in the engine's session variable, runs the function's body and puts its code in
 * the result field. Bodies read arguments and write fields through MsmailCall, and keep sessions
 * and messages in MailState between calls. A logon must come first. A message to send is created,
 * given recipients and enclosures, then sent; one received is read by its ID, used by its number,
 * then disposed of.
 */
#include "externals/qmapi/msmail.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "externals/common/args.h"
#include "externals/common/hostcalls.h"

namespace velun::qmapi {

using velun::ext::argField;

namespace {

// Most characters of the texts the functions read.
constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxFieldName = 50;
constexpr std::size_t kMaxEnclosureName = 31;
constexpr std::size_t kMaxNoteText = 32767;
// The most messages MSMAIL_GET_MESSAGE_LIST takes into one list.
constexpr std::int32_t kMaxListedMessages = 1000000;

// Minimum argument counts, by function number.
constexpr int kMinimumArgs[kFunctionCount + 1] = {0, 1, 3, 4, 3, 4, 9, 10, 1, 4, 4, 4, 1, 0, 1};

// explicit_bzero is used because a plain memset before clear() could be optimised away.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---- the session variable ----

std::int32_t readSessionVariable(VelunHostCallback cb) {
  VelunVariableRecord record{};
  const std::size_t n = std::strlen(kSessionVariable);
  record.nameLength = static_cast<unsigned char>(n);
  std::memcpy(record.name, kSessionVariable, n + 1);
  record.operation = VELUN_VAR_READ;
  if (velun::ext::hostVariable(&record, cb) != VELUN_ANSWER_OK || record.value == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(record.value, &end, 10);
  // Only a whole positive number that fits 32 bits counts: "12" gives 12, while "12x", "0", "-3"
  // and an empty text give 0, which stands for no session.
  if (end == record.value || *end != 0 || value <= 0 || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

void writeSessionVariable(int operation, std::int32_t session, VelunHostCallback cb) {
  VelunVariableRecord record{};
  const std::size_t n = std::strlen(kSessionVariable);
  record.nameLength = static_cast<unsigned char>(n);
  std::memcpy(record.name, kSessionVariable, n + 1);
  record.operation = static_cast<std::int16_t>(operation);
  // Room for the longest 32-bit number, 11 characters with its sign, and the final zero. The
  // record only points at this local array, so it is good for this one call.
  char text[16];
  std::snprintf(text, sizeof text, "%d", session);
  record.value = text;
  velun::ext::hostVariable(&record, cb);
}

// ---- one call ----

class MsmailCall {
 public:
  MsmailCall(MailState& mailState, FileChooser& fileChooser, VelunHostCallback callback)
      : state(mailState), chooser(fileChooser), cb(callback), count(velun::ext::hostArgCount(callback)) {}

  MailState& state;
  FileChooser& chooser;
  VelunHostCallback cb;
  int count;
  std::int32_t sessionNumber = 0;
  // Null when the variable names no live session. runMsmailCall lets only logon run in that case,
  // so the other bodies use mail() and handle() without a check.
  Session* session = nullptr;

  bool has(unsigned n) const { return static_cast<int>(n) <= count; }

  // Argument n as text of at most `maxChars` characters (an argument not passed is
  // empty). kBadArgument when it is longer.
  MsmailCode text(unsigned n, std::size_t maxChars, std::string& out) const {
    // An argument that is not passed, or whose length the host does not give, counts as empty and
    // not as an error. The length is checked before the text is fetched, so a text that is too
    // long is never copied.
    out.clear();
    if (!has(n)) return kOk;
    std::uint32_t length = 0;
    if (!velun::ext::valueLength(argField(n), &length, cb)) return kOk;
    if (length > maxChars) return kBadArgument;
    if (velun::ext::fetchText(argField(n), out, cb) == velun::ext::Fetch::noMemory) return kNoMemory;
    return kOk;
  }
  // Argument n names a field (at most 50 characters).
  MsmailCode field(unsigned n, int& field) const {
    std::string name;
    field = 0;
    // Each failure, a name that is too long included, becomes kNoSuchField, and an empty name does
    // too. Callers must test has() first when the field is optional.
    if (text(n, kMaxFieldName, name) != kOk) return kNoSuchField;
    field = name.empty() ? 0 : velun::ext::hostFindField(name, cb);
    return field != 0 ? kOk : kNoSuchField;
  }
  // An argument not passed reads as 0, so optional switches are off by default.
  std::int32_t number(unsigned n) const { return has(n) ? velun::ext::hostGetNumber(argField(n), cb) : 0; }

  void setText(int fieldNumber, const char* value) const {
    velun::ext::hostSetText(fieldNumber, VELUN_KIND_TEXT, orEmpty(value), cb);
  }
  // Sends either the date or the time part of `d`, as `kind` says. With `list` 0 it goes to a
  // field, otherwise to the cell of `fieldNumber` at `line` in that list.
  void setDate(int fieldNumber, int kind, const ReceivedDate& d, int list = 0, std::int32_t line = 0) const {
    const std::int16_t date[3] = {d.year, d.month, d.day};
    const std::int16_t time[2] = {d.hour, d.minute};
    const void* data = kind == VELUN_KIND_DATE ? static_cast<const void*>(date) : static_cast<const void*>(time);
    if (list == 0) {
      velun::ext::hostSetText(fieldNumber, kind, data, cb);
    } else {
      velun::ext::hostSetListCellText(list, line, fieldNumber, kind, data, cb);
    }
  }
  // A text cell of a list line; kBadArgument when it is longer than `maxChars`.
  MsmailCode cellText(int list, int column, std::int32_t line, std::size_t maxChars, std::string& out) const {
    // One character more than allowed fits besides the final zero, so that a text that is too long
    // can be told from one that just fits. With `maxChars` 31 the buffer has 33 bytes; a
    // 40-character name arrives as at most 33 characters, which is over 31 and gives kBadArgument.
    std::vector<char> buffer(maxChars + 2, '\0');
    velun::ext::hostGetListCellValue(list, column, VELUN_KIND_TEXT, buffer.data(), line,
                                     static_cast<std::int32_t>(buffer.size()), cb);
    // strnlen keeps to the buffer even when no final zero was written.
    out.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return out.size() > maxChars ? kBadArgument : kOk;
  }
  double cellNumber(int list, int column, std::int32_t line) const {
    double value = 0;
    velun::ext::hostGetListCellValue(list, column, VELUN_KIND_NUMBER, &value, line, sizeof value, cb);
    return value;
  }
  MailSystem& mail() const { return *session->mail; }
  MAPI_LHANDLE handle() const { return session->handle; }
};

// The number of lines of a list, as callback 39 with the line-count property says; -1
// when the host does not answer.
std::int32_t listLines(const MsmailCall& c, int list) {
  double lines = -1;
  if (velun::ext::hostGetListCellValue(list, VELUN_LIST_PROPERTY_LINE_COUNT, VELUN_KIND_NUMBER, &lines, 0,
                                       sizeof lines, c.cb) == 0) {
    return -1;
  }
  // The count comes as a double and is brought into range before the cast, which would be
  // undefined for a larger value.
  return lines < 0 ? -1 : lines > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(lines);
}

// ---- the functions ----

int disposeMessage(MsmailCall& c) {
  // Taken out of the table before the buffer is freed, so the same number given again finds
  // nothing and the buffer cannot go back twice.
  const std::unique_ptr<ReadMessage> m = c.state.readMessages.take(c.number(1));
  if (!m) return kNoMessage;
  // Looks up the session that read the message, not the current one: the buffer must go back to
  // the provider that made it.
  if (Session* owner = c.state.sessions.find(m->session)) owner->mail->freeBuffer(m->buffer);
  velun::ext::hostSetNumber32(argField(1), 0, c.cb);
  return kOk;
}

int deleteMessage(MsmailCall& c) {
  std::string id;
  if (const MsmailCode e = c.text(3, kMaxText, id); e != kOk) return e;
  return static_cast<int>(c.mail().deleteMail(c.handle(), id.c_str()));
}

// Has the provider read the message with its attachments, which it writes to files of its own. The
// wanted one is copied to the target and all files with a path are then removed, whether wanted or
// not. The first error met is the one returned.
int saveEnclosure(MsmailCall& c) {
  std::string id, target;
  if (const MsmailCode e = c.text(1, kMaxText, id); e != kOk) return e;
  if (id.empty()) return kNoMessage;
  const std::int32_t wanted = c.number(2);
  if (wanted < 1) return kBadArgument;
  if (const MsmailCode e = c.text(4, kMaxText, target); e != kOk) return e;
  if (target.empty()) return kBadArgument;
  MapiMessage* message = nullptr;
  // Flags of 0 ask for the attachments too; readMessage suppresses them.
  if (c.mail().readMail(c.handle(), id.c_str(), 0, &message) != SUCCESS_SUCCESS || message == nullptr) {
    return kNoMessage;
  }
  int code = kOk;
  bool copied = false;
  if (message->nFileCount == 0 || message->lpFiles == nullptr) {
    code = MAPI_E_ATTACHMENT_NOT_FOUND;
  } else {
    for (MAPI_ULONG i = 0; i < message->nFileCount; ++i) {
      const char* path = message->lpFiles[i].lpszPathName;
      if (path == nullptr || path[0] == 0) continue;
      // `wanted` counts from 1 and includes entries without a path. For 2 of 3 files, the first is
      // only removed, the second copied and removed, the third only removed. The wider type keeps
      // a large unsigned index from wrapping.
      if (static_cast<std::int64_t>(i) + 1 == wanted) {
        const MsmailCode copy = copyEnclosureFile(path, target);
        if (code == kOk) code = copy;
        copied = copy == kOk;
      }
      // Must come after the copy, which reads this file.
      if (::unlink(path) != 0 && code == kOk) code = kEnclosureFailed;
    }
    // No enclosure at that number: nothing was saved.
    if (!copied && code == kOk) code = MAPI_E_ATTACHMENT_NOT_FOUND;
  }
  c.mail().freeBuffer(message);
  return code;
}

int saveMessage(MsmailCall& c) {
  ReadMessage* m = c.state.readMessages.find(c.number(1));
  if (m == nullptr) return kNoMessage;
  std::string id, name;
  if (c.text(3, kMaxText, id) != kOk || id.empty()) return kBadArgument;
  const bool newFile = c.number(4) != 0;
  if (const MsmailCode e = c.text(5, kMaxText, name); e != kOk) return e;
  // An empty result means no file was chosen; it ends as kSaveFailed, like a failed write.
  const std::optional<std::string> chosen =
      newFile ? c.chooser.chooseSaveFile(name) : c.chooser.chooseAppendFile(name);
  const bool written = chosen && (newFile ? writeNoteFile(*chosen, *m->buffer) : writeMessageFile(*chosen, *m->buffer));
  // Argument 5 gets the path really used, which may differ from the name passed in, or becomes
  // empty when nothing was written.
  c.setText(argField(5), written ? chosen->c_str() : "");
  return written ? kOk : kSaveFailed;
}

int getEnclosureList(MsmailCall& c) {
  ReadMessage* m = c.state.readMessages.find(c.number(1));
  if (m == nullptr) return kNoMessage;
  int list = 0, nameField = 0, sizeField = 0;
  if (c.field(2, list) != kOk || c.field(3, nameField) != kOk || c.field(4, sizeField) != kOk) return kNoSuchField;
  const MapiMessage& message = *m->buffer;
  const MAPI_ULONG count = message.lpFiles != nullptr ? message.nFileCount : 0;
  // Line numbers are 32-bit signed, so a larger count could not be cast below.
  if (count > static_cast<MAPI_ULONG>(INT32_MAX)) return kNoMemory;
  velun::ext::hostSetListCellNumber(list, 0, sizeField, static_cast<double>(count), c.cb);
  if (count == 0) {
    velun::ext::hostListOp(VELUN_LISTOP_CLEAR, list, 0, c.cb);
    return kOk;
  }
  velun::ext::hostListOp(VELUN_LISTOP_SET_LINES, list, static_cast<std::int32_t>(count), c.cb);
  // The answer of the list operation is not looked at; reading the line count back shows whether
  // the lines were made.
  if (listLines(c, list) != static_cast<std::int32_t>(count)) return kNoMemory;
  for (MAPI_ULONG i = 0; i < count; ++i) {
    const MapiFileDesc& f = message.lpFiles[i];
    // Falls back to the path when the provider gives no file name.
    const char* name = f.lpszFileName != nullptr && f.lpszFileName[0] != 0 ? f.lpszFileName : orEmpty(f.lpszPathName);
    velun::ext::hostSetListCellText(list, static_cast<std::int32_t>(i + 1), nameField, VELUN_KIND_TEXT, name, c.cb);
  }
  return kOk;
}

// Reads one message and keeps the provider's buffer under a new number, so that later calls can
// use it without reading again. The buffer stays with the provider's library until the message is
// disposed of or its session ends.
int readMessage(MsmailCall& c) {
  std::string id;
  if (const MsmailCode e = c.text(3, kMaxText, id); e != kOk) return e;
  MapiMessage* message = nullptr;
  const MAPI_ULONG code = c.mail().readMail(c.handle(), id.c_str(), MAPI_SUPPRESS_ATTACH, &message);
  if (code != SUCCESS_SUCCESS) return static_cast<int>(code);
  if (message == nullptr) return kNoMessage;
  auto entry = std::make_unique<ReadMessage>();
  entry->buffer = message;
  entry->session = c.sessionNumber;
  const std::int32_t number = c.state.readMessages.add(entry);
  // add() took nothing, so no later call could free this buffer; it goes back now.
  if (number == 0) {
    c.mail().freeBuffer(message);
    return kNoMemory;
  }
  // `entry` is empty from here on, as the table owns it; `message` still points at the buffer,
  // which is alive.
  velun::ext::hostSetNumber32(argField(1), number, c.cb);
  const ReceivedDate d = parseReceivedDate(orEmpty(message->lpszDateReceived));
  c.setDate(argField(4), VELUN_KIND_DATE, d);
  c.setDate(argField(5), VELUN_KIND_TIME, d);
  c.setText(argField(6), message->lpOriginator != nullptr ? message->lpOriginator->lpszName : "");
  c.setText(argField(7), message->lpszSubject);
  c.setText(argField(8), message->lpszNoteText);
  velun::ext::hostSetNumber(argField(9), (message->flFlags & MAPI_RECEIPT_REQUESTED) != 0 ? 1 : 0, c.cb);
  return kOk;
}

// Walks the mailbox with findNext, each found ID being the seed for the next search, and adds one
// list line per message. An error on the way ends the call and leaves the lines made so far.
int getMessageList(MsmailCall& c) {
  int list = 0;
  int columns[8] = {};
  if (c.field(1, list) != kOk) return kNoSuchField;
  for (unsigned i = 0; i < 8; ++i) {
    if (c.field(2 + i, columns[i]) != kOk) return kNoSuchField;
  }
  std::string type;
  if (const MsmailCode e = c.text(10, kMaxText, type); e != kOk) return e;
  // Cleared only after all field names and the type have been checked, so a wrong argument leaves
  // the old list as it was.
  velun::ext::hostListOp(VELUN_LISTOP_CLEAR, list, 0, c.cb);
  std::string seed;
  for (std::int32_t line = 1;; ++line) {
    char id[MAPI_MESSAGE_ID_SIZE] = {};
    // The empty seed of the first round asks for the first message. With messages A and B, the
    // seeds are "", A and B, and the third search answers MAPI_E_NO_MESSAGES, the normal end.
    const MAPI_ULONG found = c.mail().findNext(c.handle(), type.c_str(), seed.c_str(), MAPI_GUARANTEE_FIFO, id);
    if (found == MAPI_E_NO_MESSAGES) return kOk;
    if (found != SUCCESS_SUCCESS) return static_cast<int>(found);
    // Ends the text within the array even if the provider filled it completely, since it is used
    // as a C string below.
    id[MAPI_MESSAGE_ID_SIZE - 1] = 0;
    // A provider that answers the same message again would never end the list.
    if (seed == id) return MAPI_E_FAILURE;
    if (line > kMaxListedMessages) return kNoMemory;
    velun::ext::hostListOp(VELUN_LISTOP_APPEND, list, 0, c.cb);
    // Confirms that the append worked before cells of this line are written.
    if (listLines(c, list) != line) return kNoMemory;
    MapiMessage* message = nullptr;
    // Only the header is wanted: no text, no attachment files, and MAPI_PEEK keeps the message
    // unread.
    const MAPI_ULONG read = c.mail().readMail(c.handle(), id, MAPI_ENVELOPE_ONLY | MAPI_PEEK, &message);
    if (read != SUCCESS_SUCCESS) return static_cast<int>(read);
    if (message == nullptr) return kNoMessage;
    const ReceivedDate d = parseReceivedDate(orEmpty(message->lpszDateReceived));
    auto cellText = [&](int column, const char* value) {
      velun::ext::hostSetListCellText(list, line, column, VELUN_KIND_TEXT, orEmpty(value), c.cb);
    };
    auto cellNumber = [&](int column, double value) {
      velun::ext::hostSetListCellNumber(list, line, column, value, c.cb);
    };
    cellText(columns[0], message->lpszMessageType);
    cellText(columns[1], id);
    c.setDate(columns[2], VELUN_KIND_DATE, d, list, line);
    c.setDate(columns[3], VELUN_KIND_TIME, d, list, line);
    cellText(columns[4], message->lpOriginator != nullptr ? message->lpOriginator->lpszName : "");
    cellText(columns[5], message->lpszSubject);
    cellNumber(columns[6], (message->flFlags & MAPI_UNREAD) != 0 ? 1 : 0);
    cellNumber(columns[7], static_cast<double>(message->lpFiles != nullptr ? message->nFileCount : 0));
    // Only after all cells are filled, as they read from this buffer.
    c.mail().freeBuffer(message);
    seed = id;
  }
}

int sendMessage(MsmailCall& c) {
  const std::int32_t number = c.number(1);
  NewMessage* m = c.state.newMessages.find(number);
  if (m == nullptr) return kNoMessage;
  const MAPI_FLAGS flags = c.number(2) != 0 ? MAPI_DIALOG : 0;
  const MAPI_ULONG code = c.mail().sendMail(c.handle(), m->record(), flags);
  // Not before sendMail has returned, because the record points into the message. It is dropped
  // whatever the code, so after a failed send the message has to be created again.
  c.state.newMessages.take(number);
  velun::ext::hostSetNumber32(argField(1), 0, c.cb);
  return static_cast<int>(code);
}

// Replaces the message's enclosures with the lines of a list. The old ones are dropped before the
// lines are checked, and the new ones are collected aside, so a bad line leaves the message with
// none rather than with some.
int addEnclosures(MsmailCall& c) {
  NewMessage* m = c.state.newMessages.find(c.number(1));
  if (m == nullptr) return kNoMessage;
  int list = 0, pathField = 0, nameField = 0;
  if (c.field(2, list) != kOk || c.field(3, pathField) != kOk || c.field(4, nameField) != kOk) return kNoSuchField;
  const std::int32_t lines = listLines(c, list);
  m->enclosures.clear();
  if (lines <= 0) return kBadArgument;
  std::vector<NewMessage::Enclosure> enclosures;
  for (std::int32_t line = 1; line <= lines; ++line) {
    NewMessage::Enclosure e;
    if (c.cellText(list, pathField, line, kMaxText, e.path) != kOk || e.path.empty()) return kBadArgument;
    if (c.cellText(list, nameField, line, kMaxEnclosureName, e.name) != kOk) return kBadArgument;
    e.position = static_cast<MAPI_ULONG>(line - 1);
    enclosures.push_back(std::move(e));
  }
  m->enclosures = std::move(enclosures);
  // The characters the enclosures stand for, in front of the text.
  const std::size_t count = m->enclosures.size();
  // Simple MAPI places an enclosure at a character of the text, so each gets a blank of its own.
  // Three enclosures and "Hi" give three blanks, a carriage return and "Hi", with positions 0, 1
  // and 2 on the blanks. If the result would reach 32767 characters, the text is left as it is.
  if (m->text.size() + count + 1 < kMaxNoteText) m->text = std::string(count, ' ') + "\r" + m->text;
  return kOk;
}

// Sets the recipients from a list, from the desktop's dialog or from the provider's address book,
// in that order of trying. The old recipients go first, so a cancelled dialog or a later error
// leaves the message with none.
int addressMessage(MsmailCall& c) {
  NewMessage* m = c.state.newMessages.find(c.number(1));
  if (m == nullptr) return kNoMessage;
  int list = 0, nameField = 0, classField = 0;
  if (c.field(2, list) != kOk || c.field(3, nameField) != kOk || c.field(4, classField) != kOk) return kNoSuchField;
  const bool dialog = c.number(5) != 0;
  m->recipients.clear();
  // -1, for a host that does not answer, runs no round of the loop and so acts like an empty list.
  const std::int32_t lines = listLines(c, list);
  std::vector<NewMessage::Recipient> recipients;
  for (std::int32_t line = 1; line <= lines; ++line) {
    NewMessage::Recipient r;
    if (c.cellText(list, nameField, line, kMaxText, r.name) != kOk || r.name.empty()) return kBadArgument;
    r.recipClass = static_cast<MAPI_ULONG>(c.cellNumber(list, classField, line));
    recipients.push_back(std::move(r));
  }
  if (!dialog) {
    if (recipients.empty()) return kNoRecipients;
    m->recipients = std::move(recipients);
    return kOk;
  }
  // The desktop's address dialog, when one is shown here.
  std::vector<std::string> names;
  for (const NewMessage::Recipient& r : recipients) names.push_back(r.name);
  const AddressChoice choice = c.chooser.chooseRecipients(names);
  if (choice.outcome == AddressChoice::Outcome::cancelled) return MAPI_USER_ABORT;
  if (choice.outcome == AddressChoice::Outcome::chosen) {
    for (const std::string& name : choice.names) {
      NewMessage::Recipient r;
      r.name = name;
      // A name the user added becomes a "To" recipient. If the same name was listed more than
      // once, the last of them decides the class.
      r.recipClass = MAPI_TO;
      // A name given before keeps its recipient class.
      for (const NewMessage::Recipient& before : recipients)
        if (before.name == name) r.recipClass = before.recipClass;
      m->recipients.push_back(std::move(r));
    }
    return m->recipients.empty() ? kNoRecipients : kOk;
  }
  std::vector<MapiRecipDesc> given;
  // By reference, since the descriptors point into these names; `recipients` must stay unchanged
  // until address() has returned.
  for (NewMessage::Recipient& r : recipients) {
    MapiRecipDesc d{};
    d.ulRecipClass = r.recipClass;
    d.lpszName = r.name.data();
    given.push_back(d);
  }
  MAPI_ULONG newCount = 0;
  MapiRecipDesc* newRecips = nullptr;
  const MAPI_ULONG code = c.mail().address(c.handle(), static_cast<MAPI_ULONG>(given.size()),
                                           given.empty() ? nullptr : given.data(), &newCount, &newRecips);
  if (code != SUCCESS_SUCCESS) return static_cast<int>(code);
  // The address book's answer is copied, and its block given back at once.
  for (MAPI_ULONG i = 0; newRecips != nullptr && i < newCount; ++i) {
    NewMessage::Recipient r;
    r.name = orEmpty(newRecips[i].lpszName);
    r.address = orEmpty(newRecips[i].lpszAddress);
    r.recipClass = newRecips[i].ulRecipClass;
    m->recipients.push_back(std::move(r));
  }
  // Also given back when it holds no recipients.
  if (newRecips != nullptr) c.mail().freeBuffer(newRecips);
  return m->recipients.empty() ? kNoRecipients : kOk;
}

int createMessage(MsmailCall& c) {
  auto m = std::make_unique<NewMessage>();
  if (c.text(2, kMaxText, m->type) != kOk || c.text(3, kMaxText, m->subject) != kOk ||
      c.text(4, kMaxNoteText, m->text) != kOk) {
    return kBadArgument;
  }
  if (c.number(5) != 0) m->flags |= MAPI_RECEIPT_REQUESTED;
  // On success the table owns the message and `m` is empty; on failure `m` still owns it and frees
  // it on return.
  const std::int32_t number = c.state.newMessages.add(m);
  if (number == 0) return kNoMemory;
  velun::ext::hostSetNumber32(argField(1), number, c.cb);
  return kOk;
}

int validateUserName(MsmailCall& c) {
  std::string name;
  if (const MsmailCode e = c.text(1, kMaxText, name); e != kOk) return e;
  int longField = 0;
  // Argument 2 is optional; without has(), leaving it out would be reported as a missing field.
  if (c.has(2) && c.field(2, longField) != kOk) return kNoSuchField;
  MapiRecipDesc* recip = nullptr;
  const MAPI_ULONG code = c.mail().resolveName(c.handle(), name.c_str(), &recip);
  if (code != SUCCESS_SUCCESS) return static_cast<int>(code);
  if (recip != nullptr) {
    if (longField != 0) c.setText(longField, recip->lpszName);
    c.mail().freeBuffer(recip);
  }
  return kOk;
}

int logoff(MsmailCall& c) {
  // Not forced: if the provider refuses, the session and the variable both stay, and logoff can be
  // tried again. On success `c.session` points at a freed object and must not be used any more.
  const MAPI_ULONG code = c.state.endSession(c.sessionNumber, false);
  if (code == SUCCESS_SUCCESS) writeSessionVariable(VELUN_VAR_CLEAR, 0, c.cb);
  return static_cast<int>(code);
}

// Loads a provider, logs on and stores the session under a number that the engine keeps in its
// variable. Each way out wipes this copy of the password, and the session enters the table only
// once the provider has accepted it.
int logon(MsmailCall& c) {
  std::string user, password;
  if (c.text(1, kMaxText, user) != kOk || c.text(2, kMaxText, password) != kOk) {
    wipe(password);
    return kBadArgument;
  }
  auto session = std::make_unique<Session>();
  session->mail = loadMailSystem();
  if (!session->mail) {
    wipe(password);
    return kNotAvailable;
  }
  // A zero or absent argument 3 asks for a session of its own; otherwise the provider may share an
  // existing one.
  MAPI_FLAGS flags = c.number(3) != 0 ? 0 : MAPI_NEW_SESSION;
  if (logonUiWanted()) flags |= MAPI_LOGON_UI;
  const bool named = !user.empty();
  // Without a user name neither name nor password is passed. A password argument left out is
  // passed as null, not as an empty password.
  const MAPI_ULONG code = session->mail->logon(named ? user.c_str() : nullptr,
                                               named && c.has(2) ? password.c_str() : nullptr, flags,
                                               &session->handle);
  wipe(password);
  if (code != SUCCESS_SUCCESS) return static_cast<int>(code);
  const std::int32_t number = c.state.sessions.add(session);
  if (number == 0) {
    // No number was free, so `session` is still owned here and must be logged off before its
    // provider is unloaded on return.
    session->mail->logoff(session->handle);
    return kNoMemory;
  }
  writeSessionVariable(VELUN_VAR_WRITE, number, c.cb);
  c.setText(argField(1), user.c_str());
  return kOk;
}

using Body = int (*)(MsmailCall&);

Body bodyOf(int function) {
  switch (function) {
    case kDisposeMessage: return disposeMessage;
    case kDeleteMessage: return deleteMessage;
    case kSaveEnclosure: return saveEnclosure;
    case kSaveMessage: return saveMessage;
    case kGetEnclosureList: return getEnclosureList;
    case kReadMessage: return readMessage;
    case kGetMessageList: return getMessageList;
    case kSendMessage: return sendMessage;
    case kAddEnclosures: return addEnclosures;
    case kAddressMessage: return addressMessage;
    case kCreateMessage: return createMessage;
    case kValidateUserName: return validateUserName;
    case kLogoff: return logoff;
    case kLogon: return logon;
    default: return nullptr;
  }
}

}  // namespace

// Does the checks that all functions share, so that the bodies need not repeat them, and is the
// one place that sets the result field.
void runMsmailCall(MailState& state, FileChooser& chooser, VelunHostCallback cb) {
  const int function = velun::ext::hostFunctionNumber(cb);
  const Body body = bodyOf(function);
  // An unknown number leaves the result field untouched, and kMinimumArgs is not indexed with it.
  if (body == nullptr) return;
  MsmailCall c(state, chooser, cb);
  c.sessionNumber = readSessionVariable(cb);
  c.session = state.sessions.find(c.sessionNumber);
  int code = kOk;
  // Forced, so that a provider refusing the logoff cannot block the new logon. It happens before
  // the arguments are counted: a logon that then fails has still ended the old session.
  if (function == kLogon && c.session != nullptr) {
    // A new logon ends the session before it.
    state.endSession(c.sessionNumber, true);
    writeSessionVariable(VELUN_VAR_CLEAR, 0, cb);
    c.session = nullptr;
    c.sessionNumber = 0;
  }
  // A missing session is reported ahead of missing arguments.
  if (function != kLogon && (c.session == nullptr || c.session->handle == 0)) {
    code = kNotAvailable;
  } else if (c.count < kMinimumArgs[function]) {
    code = kBadArgument;
  } else {
    code = body(c);
  }
  velun::ext::hostSetNumber(VELUN_FIELD_RESULT, static_cast<std::int16_t>(code), cb);
}

}  // namespace velun::qmapi
