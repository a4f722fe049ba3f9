// The settings store; format, locking and limits are described in settings.h.
#include "platform/settings/settings.h"

#include "platform/settings/replacement.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velun::settings {

namespace {

// ---------------------------------------------------------------------------
// Text helpers

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into `s`, so the caller's text must outlive it. An all-blank text meets in the
// middle (b == e) and gives an empty view. Blanks are spaces and tabs alone; a '\r' stays.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Works on ASCII letters whatever the locale ('A' is 65, 65 + 32 = 97 is 'a'). Bytes of multi-byte
// characters pass unchanged, so such letters match only in the same case.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool hasLineBreakOrNul(std::string_view s) {
  // The length 3 is given because a view built from the bare literal would stop at its NUL and not
  // search for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool validSection(std::string_view s) {
  if (s.empty() || s.size() > kMaxSectionBytes) return false;
  // trim would take blanks at either end away on the next read, and the stored name would no
  // longer match the one asked for.
  if (isBlank(s.front()) || isBlank(s.back())) return false;
  if (hasLineBreakOrNul(s)) return false;
  return s.find(']') == std::string_view::npos;
}

bool validName(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameBytes) return false;
  if (isBlank(s.front()) || isBlank(s.back())) return false;
  // With one of these in front, classify would take the written line for a header or a comment
  // instead of an entry.
  if (s.front() == '[' || s.front() == ';' || s.front() == '#') return false;
  if (hasLineBreakOrNul(s)) return false;
  // classify and entryValue both split at the first '=', so a name holding one would be cut short
  // and the rest would land in the value.
  return s.find('=') == std::string_view::npos;
}

bool validValue(std::string_view s) {
  return s.size() <= kMaxValueBytes && !hasLineBreakOrNul(s);
}

// The value as the reader sees it: blanks and one pair of matching quotes removed.
std::string decodeValue(std::string_view raw) {
  std::string_view v = trim(raw);
  // Two characters are needed so that a lone quote stays as it is. One layer is removed, and both
  // ends must be the same quote: "a" in quotes gives a, while a text opening with ' and ending
  // with " is left alone.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// The text to write so that decodeValue gives `value` back.
std::string encodeValue(std::string_view value) {
  bool wrap = false;
  // Covers the blanks that trim would remove on reading.
  if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) wrap = true;
  // A value that already looks quoted gets a second pair, since decodeValue removes one: 'a' is
  // written as "'a'" and comes back as 'a'. Quotes inside the value need no escape because
  // decodeValue looks only at the first and last character.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    wrap = true;
  }
  if (!wrap) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  out += value;
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// The parsed file: every line kept, with what it means.

struct Line {
  // `other` takes in blank lines, comments and lines that fit neither form; lookups pass over
  // them, and an update writes them back as they stand.
  enum class Kind { other, section, entry };
  std::string text;  // the line as it stands in the file, without its line end
  Kind kind = Kind::other;
  std::string name;  // section name or entry name
};

// Lines are in file order, and a section is simply the run of lines from its header to the next
// one. Entries above the first header belong to no section, so lookups by section do not reach
// them.
struct Document {
  std::vector<Line> lines;
  bool crlf = false;
};

Line classify(std::string text) {
  Line line;
  line.text = std::move(text);
  // `t` points into line.text, which must not change while `t` is in use; the name is copied out
  // for that reason.
  std::string_view t = trim(line.text);
  if (t.empty() || t.front() == ';' || t.front() == '#') return line;
  if (t.front() == '[') {
    // The last ']' closes the header and text after it is ignored: "[net] x" names the section
    // "net". A line that opens with '[' but has no ']' stays `other`, even when it holds a '='.
    std::size_t close = t.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      line.kind = Line::Kind::section;
      line.name = std::string(trim(t.substr(1, close - 1)));
    }
    return line;
  }
  std::size_t eq = t.find('=');
  if (eq != std::string_view::npos) {
    std::string_view name = trim(t.substr(0, eq));
    if (!name.empty()) {
      line.kind = Line::Kind::entry;
      line.name = std::string(name);
    }
  }
  return line;
}

std::string entryValue(const Line& line) {
  // Works from the raw text, as a Line stores only the name. The first '=' is the same one
  // classify split at, so "a=b=c" gives "b=c".
  std::string_view t(line.text);
  std::size_t eq = t.find('=');
  return eq == std::string_view::npos ? std::string() : decodeValue(t.substr(eq + 1));
}

Document parse(std::string_view content) {
  Document doc;
  std::size_t pos = 0;
  bool first = true;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::size_t end = (nl == std::string_view::npos) ? content.size() : nl;
    std::size_t textEnd = end;
    // Takes one '\r' off the line end, so that it does not become part of the value.
    if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
    // The first line alone decides the line ends of the whole file. For "a\r\nb" the '\n' is at 2
    // and textEnd is 1, so crlf becomes true. A single line with no '\n' leaves it false.
    if (first && nl != std::string_view::npos) doc.crlf = textEnd != end;
    first = false;
    doc.lines.push_back(classify(std::string(content.substr(pos, textEnd - pos))));
    // A '\n' at the very end moves pos to content.size() and ends the loop, so no extra empty line
    // is added.
    pos = (nl == std::string_view::npos) ? content.size() : nl + 1;
  }
  return doc;
}

std::string serialize(const Document& doc) {
  const char* eol = doc.crlf ? "\r\n" : "\n";
  std::string out;
  // Each line gets the same line end, so a file with mixed ends becomes uniform on its first
  // update, and a last line without an end gains one.
  for (const Line& line : doc.lines) {
    out += line.text;
    out += eol;
  }
  return out;
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Index of the header line of the first section named `section`, or npos.
std::size_t findSection(const Document& doc, std::string_view section) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.lines[i].kind == Line::Kind::section && sameName(doc.lines[i].name, section)) return i;
  }
  return npos;
}

// One past the last line of the section whose header is at `header`.
std::size_t sectionEnd(const Document& doc, std::size_t header) {
  // Stops at the next header of whatever name, or at lines.size() for the last section.
  std::size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Line::Kind::section) ++i;
  return i;
}

std::size_t findEntry(const Document& doc, std::size_t header, std::string_view name) {
  std::size_t end = sectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    // The first match wins; a later entry of the same name in the section is hidden from reads.
    if (doc.lines[i].kind == Line::Kind::entry && sameName(doc.lines[i].name, name)) return i;
  }
  return npos;
}

// ---------------------------------------------------------------------------
// File access

Status loadDocument(const std::string& path, Document& doc, bool& exists) {
  std::string content;
  // A missing file is no error here: the status is ok, `exists` is false and the document has no
  // lines, which lets an update start a new file.
  Status st = readWholeFile(path, content, exists);
  if (st != Status::ok) return st;
  doc = parse(content);
  return Status::ok;
}

// Creates the folder and its missing parents with mode 0700.
bool makeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = folderOf(folder);
  // The recursion climbs until a folder exists; for "a/b" it asks for "a", then ".". The
  // comparison stops it at a path that is its own parent, such as "/".
  if (parent != folder && !makeFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may create the folder between the stat and the mkdir. That counts as success
  // as long as the thing there is a folder.
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds the exclusive lock of a file for the length of one update. The lock file
// exists only while a writer holds it: the holder removes it before letting go, and
// a writer that got the lock of a file that was removed meanwhile (or replaced by a
// newer writer's) lets go and starts again.
class WriteLock {
 public:
  // The lock file gets the permissions of the file it guards (or of a new file),
  // so that everyone who may write the file may also take its lock; flock needs
  // only read access, which is the fallback for a lock file created by another user.
  Status acquire(const std::string& target, int timeoutMs, unsigned newFileMode) {
    // The lock has a file of its own because publish renames a new file over the target: a lock on
    // the target itself would stay with the old file, and the next writer would not see it.
    path_ = target + ".lock";
    struct stat st {};
    const unsigned mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0666) : (newFileMode & 0666);
    // Set once, ahead of the loop, so the rounds that reopen the lock file share one waiting time.
    // The steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit
      // the descriptor and keep the lock held after this one closes it.
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd_ < 0 && errno == EACCES) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ < 0) return Status::ioError;
      const Status locked = lockWithin(deadline);
      if (locked != Status::ok) {
        // Closes without removing the file, which may belong to the writer that holds the lock.
        letGo();
        return locked;
      }
      // Example: A holds the lock while B has the same file open and waits. A removes the file and
      // closes it, and B's flock succeeds on a file without a name. C can now create and lock a
      // new one, so B must start again or both would write.
      if (stillNamed()) return Status::ok;
      letGo();
    }
  }
  ~WriteLock() {
    // No descriptor means the lock was not obtained; removing the path then would take away
    // another writer's lock file.
    if (fd_ < 0) return;
    const int saved = errno;
    ::unlink(path_.c_str());  // while still held: no one else holds this file now
    errno = saved;
    letGo();
  }

 private:
  Status lockWithin(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // flock has no time limit of its own, so the lock is tried without blocking and again every
      // 5 ms. The deadline is checked after a try, so a timeout of 0 still makes one attempt.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Status::ok;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Status::ioError;
      if (std::chrono::steady_clock::now() >= deadline) return Status::lockTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Whether the locked file is still the one the lock path names.
  bool stillNamed() const {
    struct stat held {};
    struct stat named {};
    // Device and inode together identify a file. If either lookup fails, for instance because the
    // path is gone, the answer is false and acquire opens the path anew.
    return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }
  void letGo() {
    const int saved = errno;
    ::close(fd_);  // closing drops the lock
    fd_ = -1;
    errno = saved;
  }

  std::string path_;
  int fd_ = -1;
};

// One read-modify-write under the lock. `change` edits the document and returns
// ok when it changed it, or another status that is returned without writing.
Status update(const std::string& path, const Options& options,
              const std::function<Status(Document&)>& change) {
  // store() hands over an empty path when no settings folder can be found; reads treat it as a
  // missing file, writes fail here.
  if (path.empty()) return Status::ioError;
  std::string target;
  // Links are resolved first, so writers coming through a link and writers using the real path
  // take the same lock, and the rename replaces the file rather than the link.
  if (!replacementTarget(path, target)) return Status::ioError;
  // Must come before the lock, whose file lives in this folder.
  if (options.createFolder && !makeFolders(folderOf(target))) return Status::ioError;
  WriteLock lock;
  Status st = lock.acquire(target, options.lockTimeoutMs, options.newFileMode);
  if (st != Status::ok) return st;
  removeLeftovers(target);
  Document doc;
  bool exists = false;
  // Read only once the lock is held: a document loaded earlier could miss another writer's change,
  // and writing it back would undo that change.
  st = loadDocument(target, doc, exists);
  if (st != Status::ok) return st;
  st = change(doc);
  if (st != Status::ok) return st;
  // Declared after `lock`, so it is destroyed first: when the write or the rename fails, its file
  // is removed while the lock is still held.
  Replacement replacement;
  st = replacement.write(target, serialize(doc), options.newFileMode);
  if (st != Status::ok) return st;
  return replacement.publish();
}

}  // namespace

// The texts are string literals: the pointer stays valid for the whole run and must not be freed.
const char* statusText(Status status) {
  switch (status) {
    case Status::ok: return "success";
    case Status::notFound: return "not found";
    case Status::badName: return "invalid section or value name";
    case Status::badValue: return "value cannot be stored";
    case Status::tooLarge: return "settings file is too large";
    case Status::ioError: return "settings file cannot be read or written";
    case Status::lockTimeout: return "settings file is locked by another program";
  }
  return "unknown status";
}

// Takes blanks around the number, one sign, and decimal or 0x digits; the whole text must fit, so
// "12a" and "- 5" fail. `out` is set only on success. A leading zero does not mean octal: "010" is
// 10.
bool parseInt(std::string_view text, std::int64_t& out) {
  std::string_view t = trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  unsigned base = 10;
  // At least one character must follow the prefix. A bare "0x" stays decimal and fails at the 'x'.
  // The sign is already gone, so "-0x10" gives -16.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : t) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Checks for 64-bit overflow at each digit, so an overlong number is refused rather than
    // wrapped round.
    if (__builtin_mul_overflow(magnitude, base, &magnitude)) return false;
    if (__builtin_add_overflow(magnitude, digit, &magnitude)) return false;
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 is allowed
    // only with a minus. It is returned as INT64_MIN directly, because that magnitude does not fit
    // in an int64_t to be negated.
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

IniFile::IniFile(std::string path, Options options)
    : path_(std::move(path)), options_(options) {}

Status IniFile::read(std::string_view section, std::string_view name, std::string& out) const {
  out.clear();
  // The file is loaded afresh on each call and without the lock. That works because writers rename
  // a finished file into place, so a reader gets the old content or the new, not a mixture.
  Document doc;
  bool exists = false;
  Status st = loadDocument(path_, doc, exists);
  if (st != Status::ok) return st;
  if (!exists) return Status::notFound;
  // Only the first section of this name is searched, even if the file has a second one.
  std::size_t header = findSection(doc, section);
  if (header == npos) return Status::notFound;
  std::size_t entry = findEntry(doc, header, name);
  if (entry == npos) return Status::notFound;
  out = entryValue(doc.lines[entry]);
  return Status::ok;
}

std::string IniFile::getString(std::string_view section, std::string_view name,
                               std::string_view def) const {
  std::string value;
  // Any failure gives the default, an unreadable or too large file included; call read to tell
  // them apart. An entry that is present but empty gives the empty string, not the default.
  if (read(section, name, value) != Status::ok) return std::string(def);
  return value;
}

std::size_t IniFile::getString(std::string_view section, std::string_view name,
                               std::string_view def, char* buf, std::size_t size,
                               bool* truncated) const {
  std::string value = getString(section, name, def);
  // Size 0 is handled apart because size - 1 would wrap to a huge number. With "hello" and size 4,
  // truncated is true, buf gets "hel" plus the NUL, and 3 is returned.
  if (truncated != nullptr) *truncated = size == 0 ? !value.empty() : value.size() > size - 1;
  if (size == 0 || buf == nullptr) return 0;
  std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
  if (n > 0) std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return n;
}

std::int64_t IniFile::getInt(std::string_view section, std::string_view name,
                             std::int64_t def) const {
  std::string value;
  if (read(section, name, value) != Status::ok) return def;
  std::int64_t result = 0;
  // A value that is no number or does not fit in 64 bits gives the default; it is not clamped.
  return parseInt(value, result) ? result : def;
}

Status IniFile::sections(std::vector<std::string>& out) const {
  out.clear();
  Document doc;
  bool exists = false;
  Status st = loadDocument(path_, doc, exists);
  if (st != Status::ok) return st;
  // A missing file leaves the list empty with status ok, unlike names, which reports notFound.
  // Repeated sections are listed once, in the spelling that comes first.
  for (const Line& line : doc.lines) {
    if (line.kind != Line::Kind::section) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || sameName(s, line.name);
    if (!seen) out.push_back(line.name);
  }
  return Status::ok;
}

Status IniFile::names(std::string_view section, std::vector<std::string>& out) const {
  out.clear();
  Document doc;
  bool exists = false;
  Status st = loadDocument(path_, doc, exists);
  if (st != Status::ok) return st;
  std::size_t header = findSection(doc, section);
  if (header == npos) return Status::notFound;
  std::size_t end = sectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Line& line = doc.lines[i];
    if (line.kind != Line::Kind::entry) continue;
    // Names that differ only in ASCII case count as one, matching how findEntry looks them up.
    bool seen = false;
    for (const std::string& s : out) seen = seen || sameName(s, line.name);
    if (!seen) out.push_back(line.name);
  }
  return Status::ok;
}

Status IniFile::setString(std::string_view section, std::string_view name,
                          std::string_view value) {
  // Checked before update, so a refused name or value creates no folder, lock or file.
  if (!validSection(section) || !validName(name)) return Status::badName;
  if (!validValue(value)) return Status::badValue;
  std::string encoded = encodeValue(value);
  return update(path_, options_, [&](Document& doc) {
    std::size_t header = findSection(doc, section);
    if (header == npos) {
      // Puts an empty line before the new section, unless the file is empty or already ends in a
      // blank line.
      if (!doc.lines.empty() && !trim(doc.lines.back().text).empty()) doc.lines.push_back(Line{});
      doc.lines.push_back(classify("[" + std::string(section) + "]"));
      doc.lines.push_back(classify(std::string(name) + "=" + encoded));
      return Status::ok;
    }
    std::size_t entry = findEntry(doc, header, name);
    // The line is built anew, so spacing around the '=' is not kept: "Port = 1" set to 2 becomes
    // "Port=2".
    if (entry != npos) {
      // Keep the spelling of the existing name.
      doc.lines[entry] = classify(doc.lines[entry].name + "=" + encoded);
      return Status::ok;
    }
    // After the last entry of the section, so that trailing comments and blank
    // lines keep separating it from the next section.
    std::size_t end = sectionEnd(doc, header);
    // A section without entries gets the new one right below its header. With the header at 0, an
    // entry at 1, a comment at 2 and the next header at 3, `at` ends as 2 and the entry goes in
    // above the comment.
    std::size_t at = header + 1;
    for (std::size_t i = header + 1; i < end; ++i) {
      if (doc.lines[i].kind == Line::Kind::entry) at = i + 1;
    }
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                     classify(std::string(name) + "=" + encoded));
    return Status::ok;
  });
}

Status IniFile::setInt(std::string_view section, std::string_view name, std::int64_t value) {
  return setString(section, name, std::to_string(value));
}

Status IniFile::remove(std::string_view section, std::string_view name) {
  if (!validSection(section) || !validName(name)) return Status::badName;
  // Removing from a file that is not there changes nothing: do not create it.
  std::string ignored;
  // This look is taken without the lock, so the search is repeated inside update, where another
  // writer may have removed the entry by then.
  Status st = read(section, name, ignored);
  if (st != Status::ok) return st;
  return update(path_, options_, [&](Document& doc) {
    std::size_t header = findSection(doc, section);
    if (header == npos) return Status::notFound;
    bool removed = false;
    std::size_t end = sectionEnd(doc, header);
    // Goes backwards so that an erase shifts only lines already visited. Every duplicate in the
    // section is removed, since a hidden one would otherwise show up as the value on the next
    // read.
    for (std::size_t i = end; i > header + 1; --i) {
      const Line& line = doc.lines[i - 1];
      if (line.kind == Line::Kind::entry && sameName(line.name, name)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i - 1));
        removed = true;
      }
    }
    // A status other than ok makes update return without writing the file.
    return removed ? Status::ok : Status::notFound;
  });
}

Status IniFile::removeSection(std::string_view section) {
  if (!validSection(section)) return Status::badName;
  std::vector<std::string> present;
  Status st = sections(present);
  if (st != Status::ok) return st;
  bool found = false;
  for (const std::string& s : present) found = found || sameName(s, section);
  // Also the result for a missing file, since sections then gives an empty list; no file is
  // created.
  if (!found) return Status::notFound;
  return update(path_, options_, [&](Document& doc) {
    bool removed = false;
    std::size_t header;
    // Removes each section of this name, or a later one would take the first one's place. Comments
    // and blank lines up to the next header go with it. Each round erases at least the header, so
    // the loop ends.
    while ((header = findSection(doc, section)) != npos) {
      std::size_t end = sectionEnd(doc, header);
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                      doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
      removed = true;
    }
    return removed ? Status::ok : Status::notFound;
  });
}

std::vector<Section> parseSections(std::string_view content) {
  std::vector<Section> out;
  // Nothing is merged here: two "[a]" headers give two Sections, and repeated entries are kept in
  // file order. Entries above the first header are dropped.
  for (const Line& line : parse(content).lines) {
    if (line.kind == Line::Kind::section) {
      out.push_back(Section{line.name, {}});
    } else if (line.kind == Line::Kind::entry && !out.empty()) {
      out.back().entries.push_back(Entry{line.name, entryValue(line)});
    }
  }
  return out;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
  // strings point into `buf`; returning pw_dir copies it into a std::string before the buffer
  // goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return result->pw_dir;
  }
  return {};
}

std::string configDir() {
  const char* own = std::getenv("VELUN_CONFIG_DIR");
  // Taken as it stands, relative or not, whereas XDG_CONFIG_HOME counts only when it is an
  // absolute path.
  if (own != nullptr && own[0] != '\0') return own;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velun";
  std::string home = homeFolder();
  if (home.empty()) return {};
  // Avoids a double slash: "/home/u/" gives "/home/u/.config/velun", and a home of "/" gives
  // "/.config/velun".
  if (home.back() == '/') home.pop_back();
  return home + "/.config/velun";
}

IniFile store() {
  std::string dir = configDir();
  Options options;
  options.newFileMode = 0600;
  options.createFolder = true;
  // Without a folder the path must stay empty; adding the file name would point at "/settings.ini"
  // in the root.
  return IniFile(dir.empty() ? std::string() : dir + "/settings.ini", options);
}

}  // namespace velun::settings
