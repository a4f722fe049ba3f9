/*
 * Keeps each message as a folder with a headed text file and copies of its enclosures, and turns
 * that file into a StoredMessage and back. Reading runs from inbox or read through readWhole to
 * parseMessageFile; writing runs from store or rewrite through formatMessageFile to writeWhole.
 * Both writers prepare their result under a temporary name beside the target and rename it at the
 * end, so a reader does not meet a half-written message. A Mailbox holds nothing but its folder
 * path: every call looks at the disk again, and an identifier got from inbox may be gone by the
 * time read or remove uses it.
 */
#include "externals/qmapi/provider/folderstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/settings/settings.h"

namespace velun::mapiprovider {

namespace fs = std::filesystem;

namespace {

// The largest message file read.
constexpr std::uintmax_t kMaxMessageFileBytes = std::uintmax_t{64} << 20;
// The most tries for a free identifier.
constexpr int kMaxIdTries = 10000;

// Returns a view into the caller's characters, so the text behind `s` must outlive the result. A
// carriage return is dropped at the end only, which takes care of files with CR LF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A header value on one line.
std::string oneLine(std::string_view value) {
  std::string out(value);
  // Without this a subject such as "Hi\nFlags: sent" would add a header line of its own to the
  // file.
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool readWhole(const std::string& path, std::string& out) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // The size is checked before anything is loaded; a missing file ends here too, through `ec`.
  if (ec || size > kMaxMessageFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the last buffered bytes, so the state is tested only afterwards; a full disk
  // may show up no earlier than this.
  out.close();
  return static_cast<bool>(out);
}

// Matches whole words between blanks: in "unread receipt" the word "receipt" is found, but "read"
// is not.
bool isWord(std::string_view words, std::string_view word) {
  std::size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && words[at] == ' ') ++at;
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (words.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

}  // namespace

// The setting wins, then XDG_DATA_HOME if it is an absolute path, then the home folder. An empty
// result means that none of them gave a root.
std::string mailRoot() {
  std::string root = velun::settings::store().getString(kFolderSection, kFolderName, "");
  if (!root.empty()) return root;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/velun/mail";
  const std::string home = velun::settings::homeFolder();
  return home.empty() ? std::string() : home + "/.local/share/velun/mail";
}

// With no "/" and no leading "." a valid name is one path component and can't be "..". The leading
// dot rule also hides the ".new-" work folders of store from inbox.
bool isValidId(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdLength || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// Line breaks are refused because the name is written on an "Attachment:" line, where oneLine
// would change it and it would no longer match the file.
bool isValidAttachmentName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name.find('\n') == std::string_view::npos && name.find('\r') == std::string_view::npos;
}

Person parsePerson(std::string_view text) {
  text = trim(text);
  Person p;
  // The last "<" counts, so a name may hold brackets itself: "A <b> <>" gives the name "A <b>" and
  // an empty address.
  const std::size_t open = text.rfind('<');
  if (!text.empty() && text.back() == '>' && open != std::string_view::npos) {
    p.name = std::string(trim(text.substr(0, open)));
    p.address = std::string(trim(text.substr(open + 1, text.size() - open - 2)));
  } else {
    p.name = std::string(text);
  }
  return p;
}

std::string formatPerson(const Person& p) {
  std::string out = oneLine(p.name);
  // A name that ends with ">" gets its (empty) address written too, so that it is not
  // read back as a name with an address.
  if (!p.address.empty() || (!out.empty() && out.back() == '>')) {
    out += (out.empty() ? "<" : " <") + oneLine(p.address) + ">";
  }
  return out;
}

std::string formatMessageFile(const StoredMessage& m) {
  std::string out;
  out += "Type: " + oneLine(m.type) + "\n";
  out += "Date: " + oneLine(m.date) + "\n";
  out += "From: " + formatPerson(m.from) + "\n";
  for (const Person& r : m.recipients) {
    // Any class other than 2 or 3 is written as "To: " and so reads back as class 1.
    const char* header = r.recipClass == 2 ? "Cc: " : r.recipClass == 3 ? "Bcc: " : "To: ";
    out += header + formatPerson(r) + "\n";
  }
  out += "Subject: " + oneLine(m.subject) + "\n";
  std::string flags;
  if (m.unread) flags += " unread";
  if (m.receipt) flags += " receipt";
  if (m.sent) flags += " sent";
  out += "Flags:" + flags + "\n";
  for (const std::string& a : m.attachments) out += "Attachment: " + oneLine(a) + "\n";
  out += "\n";
  out += m.text;
  return out;
}

StoredMessage parseMessageFile(std::string_view text) {
  StoredMessage m;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // A carriage return inside a header line counts as a blank, as the writer makes it.
    const std::string lineText = oneLine(text.substr(at, end - at));
    const std::string_view line = trim(lineText);
    // Stops at the size when the last line has no line break, since the substr(at) below would
    // throw on a position past the end.
    at = end < text.size() ? end + 1 : end;
    if (line.empty()) {
      // The text is taken from the original bytes, not from the trimmed line, so its own blanks
      // and line breaks survive.
      m.text = std::string(text.substr(at));
      return m;
    }
    // Only the first colon splits the line: "Subject: Re: marks" gives the value "Re: marks".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "Type") {
      m.type = value;
    } else if (name == "Date") {
      m.date = value;
    } else if (name == "From") {
      m.from = parsePerson(value);
      m.from.recipClass = 0;
    } else if (name == "To" || name == "Cc" || name == "Bcc") {
      Person p = parsePerson(value);
      p.recipClass = name == "To" ? 1 : name == "Cc" ? 2 : 3;
      m.recipients.push_back(std::move(p));
    } else if (name == "Subject") {
      m.subject = value;
    } else if (name == "Flags") {
      m.unread = isWord(value, "unread");
      m.receipt = isWord(value, "receipt");
      m.sent = isWord(value, "sent");
    } else if (name == "Attachment" && isValidAttachmentName(value)) {
      m.attachments.emplace_back(value);
    }
  }
  return m;
}

std::string Mailbox::messageFolder(const char* box, std::string_view id) const {
  return folder_ + "/" + box + "/" + std::string(id);
}

// Each candidate is read even when the date isn't needed, so that folders without a readable
// message file are left out. Dates sort correctly as plain text because the year comes first and
// the fields have fixed widths; equal dates fall back to the identifier.
std::vector<std::string> Mailbox::inbox(bool byDate) const {
  std::vector<std::pair<std::string, std::string>> found;  // (date, id)
  std::error_code ec;
  for (fs::directory_iterator it(folder_ + "/" + kInbox, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!isValidId(id) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    StoredMessage m;
    if (!read(id, m)) continue;
    found.emplace_back(byDate ? m.date : std::string(), id);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  for (auto& [date, id] : found) ids.push_back(std::move(id));
  return ids;
}

bool Mailbox::read(std::string_view id, StoredMessage& out) const {
  if (!isValidId(id)) return false;
  std::string text;
  if (!readWhole(messageFolder(kInbox, id) + "/" + kMessageFile, text)) return false;
  out = parseMessageFile(text);
  // The file doesn't hold the identifier; it comes from the folder name.
  out.id = std::string(id);
  return true;
}

// Only joins the parts, so `id` and `name` must already have passed isValidId and
// isValidAttachmentName.
std::string Mailbox::attachmentPath(std::string_view id, std::string_view name) const {
  return messageFolder(kInbox, id) + "/" + kAttachmentFolder + "/" + std::string(name);
}

// The file is rebuilt from `m` alone, so `m` must be the complete message as read fills it, not
// just the changed flags. The rename replaces the old file in one step.
bool Mailbox::rewrite(const StoredMessage& m) const {
  if (!isValidId(m.id)) return false;
  const std::string path = messageFolder(kInbox, m.id) + "/" + kMessageFile;
  const std::string temp = path + ".new";
  return writeWhole(temp, formatMessageFile(m)) && std::rename(temp.c_str(), path.c_str()) == 0;
}

bool Mailbox::store(const char* box, StoredMessage m, const std::vector<AttachmentSource>& attachments,
                    std::string& id) const {
  const std::string boxFolder = folder_ + "/" + box;
  std::error_code ec;
  // An error here isn't tested, because mkdtemp then fails for want of the folder.
  fs::create_directories(boxFolder, ec);
  // The message is put together in a folder of its own and renamed into place whole.
  std::string work = boxFolder + "/.new-XXXXXX";
  // mkdtemp replaces the X's in `work` itself, which holds the real path from here on. Being
  // inside the box folder, it can later be renamed without crossing file systems.
  if (::mkdtemp(work.data()) == nullptr) return false;
  auto cleanUp = [&] { fs::remove_all(work, ec); };
  if (!attachments.empty() && ::mkdir((work + "/" + kAttachmentFolder).c_str(), 0700) != 0) {
    cleanUp();
    return false;
  }
  // The list is rebuilt with the names really used, which is why the message file is written only
  // after the copying.
  m.attachments.clear();
  for (const AttachmentSource& a : attachments) {
    std::string name = a.name;
    // Two enclosures of one name keep both.
    while (std::find(m.attachments.begin(), m.attachments.end(), name) != m.attachments.end()) name = "_" + name;
    // Checked after the renaming, as each added "_" lengthens the name: three enclosures "a.txt"
    // become "a.txt", "_a.txt" and "__a.txt".
    if (!isValidAttachmentName(name) ||
        !fs::copy_file(a.path, work + "/" + kAttachmentFolder + "/" + name, ec) || ec) {
      cleanUp();
      return false;
    }
    m.attachments.push_back(name);
  }
  if (!writeWhole(work + "/" + kMessageFile, formatMessageFile(m))) {
    cleanUp();
    return false;
  }
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Numbers tell apart messages stored in the same second, for example "20261214-093000-0001" and
  // then "20261214-093000-0002". Such names pass isValidId.
  for (int n = 1; n <= kMaxIdTries; ++n) {
    char candidate[48];
    std::snprintf(candidate, sizeof candidate, "%s-%04d", stamp, n);
    const std::string target = boxFolder + "/" + candidate;
    // rename would silently replace an empty folder of that name, so taken names are skipped
    // first.
    if (::access(target.c_str(), F_OK) == 0) continue;
    if (std::rename(work.c_str(), target.c_str()) == 0) {
      id = candidate;
      return true;
    }
    // These two codes mean that another process took the name after the check, so the next number
    // is tried; other errors would not go away with a new name.
    if (errno != EEXIST && errno != ENOTEMPTY) break;
  }
  cleanUp();
  return false;
}

bool Mailbox::remove(std::string_view id) const {
  if (!isValidId(id)) return false;
  const std::string path = messageFolder(kInbox, id);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link to a folder is refused rather than
  // followed.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::error_code ec;
  fs::remove_all(path, ec);  // never follows symbolic links
  return !ec;
}

std::vector<Person> Mailbox::addressBook() const {
  std::vector<Person> entries;
  std::string text;
  // A missing or unreadable address book counts as an empty one.
  if (!readWhole(folder_ + "/" + kAddressBook, text)) return entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trim(std::string_view(text).substr(at, end - at));
    // May pass the end of the text by one after the last line, which just ends the loop.
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    entries.push_back(parsePerson(line));
  }
  return entries;
}

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  // Gives the form that inbox relies on when it sorts by date.
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M", &local);
  return text;
}

}  // namespace velun::mapiprovider
