// The settings store: INI files that stand in for the registry and for private
// profile files.
//
// Where the settings live
// -----------------------
// All per-user settings of the system (what the programs would keep in the registry
// under the current user) are kept in ONE file:
//
//     <config dir>/settings.ini
//
// where <config dir> is, in this order of precedence:
//     $VELUN_CONFIG_DIR              when set and not empty
//     $XDG_CONFIG_HOME/velun         when XDG_CONFIG_HOME is set to an absolute path
//     $HOME/.config/velun            otherwise (HOME from the environment, else the
//                                    password database)
// The folder is created (mode 0700) on the first write; the file is created with mode
// 0600. A registry key path becomes a section name unchanged, backslashes included,
// and a registry value becomes an entry of that section:
//
//     [Software\VELUN\Webvane]
//     Port=1024
//
// A private profile file (an application's own .ini, such as a settings file in the
// application's folder) is read and written by the same code on the path the caller
// gives (class IniFile); its folder is never created.
//
// File format
// -----------
// Plain text, one item a line. Lines end in LF; a file whose first line ends in CR LF
// is read and rewritten with CR LF. Bytes are taken as they are (the system keeps
// Windows ANSI or UTF-8 text; this layer does not convert).
//
//     line                         meaning
//     ---------------------------  -------------------------------------------------
//     [<section>]                  starts a section: the text between the first "["
//                                  and the last "]", surrounding blanks removed
//     <name>=<value>               an entry of the current section: the name is the
//                                  text before the first "=", the value the text
//                                  after it, both with surrounding blanks removed;
//                                  a value wrapped in one pair of matching quotes
//                                  ("..." or '...') loses that pair
//     ;... or #...                 comment
//     blank or anything else       ignored
//
// Section and entry names compare without regard to ASCII case, like the registry
// and profile files on the original platform; the first matching section and, in it,
// the first matching entry count. Lines before the first section belong to no
// section. Rewriting keeps every line it does not change (comments, unknown lines,
// order, the spelling of existing names).
//
// Writing
// -------
// Every change is a read-modify-write of the whole file done under an exclusive
// flock on the lock file "<file>.lock" beside it (created with the file's own
// permissions, and removed by the writer before it lets go, so that none is left
// between writes) so that concurrent writers, in this or other processes, never lose
// each other's changes, and published atomically: the new content is written to a
// temporary file in the same folder, flushed to disk and renamed over the old file
// (platform/settings/replacement.h). The rewritten file keeps its owner, group and
// mode. Temporary files that a writer killed part-way left behind are removed by the
// next writer. Readers take no lock: they see the old file or the new one, never a
// mix. Lock attempts are retried for at most the lock time-out
// (Options::lockTimeoutMs) and then fail with Status::lockTimeout. When the path is a
// symbolic link, the file it points to is replaced.
//
// Limits (reported, never applied silently)
// ------
//     file size             kMaxFileBytes       larger files read as Status::tooLarge
//     section name          kMaxSectionBytes    longer names: Status::badName
//     entry name            kMaxNameBytes       longer names: Status::badName
//     value                 kMaxValueBytes      longer values: Status::badValue
// Names may not be empty, may not begin or end with a blank, and may not hold CR,
// LF or NUL; a section name may not hold "]"; an entry name may not hold "=" and may
// not begin with "[", ";" or "#". Values may not hold CR, LF or NUL. A value that
// begins or ends with a blank, or begins and ends with the same quote character, is
// written wrapped in double quotes so that it reads back unchanged.
//
// Integers are written as signed decimal text. Reading accepts, after removing
// surrounding blanks, an optional sign and decimal digits, or "0x" and hex digits,
// filling the whole value and fitting in 64 bits; anything else reads as the default.
//
// Thread safety: an IniFile holds only its path and options; its methods may be
// called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velun::settings {

inline constexpr std::size_t kMaxFileBytes = 4u * 1024u * 1024u;
inline constexpr std::size_t kMaxSectionBytes = 1024;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxValueBytes = 65535;

enum class Status {
  ok,
  notFound,     // no such file, section or entry
  badName,      // a section or entry name that cannot be stored (see the header)
  badValue,     // a value that cannot be stored
  tooLarge,     // the file is larger than kMaxFileBytes
  ioError,      // the file or its folder could not be read or written (errno kept)
  lockTimeout,  // another writer held the lock for longer than the time-out
};

// English text of a status, for logs and messages.
const char* statusText(Status status);

struct Options {
  // How long a writer waits for the lock of the file before giving up.
  int lockTimeoutMs = 5000;
  // Permission bits of a file that does not exist yet (the process umask applies).
  unsigned newFileMode = 0666;
  // Whether a missing folder of the file is created (mode 0700) on a write.
  bool createFolder = false;
};

// One INI file on disk. Construction does not touch the disk.
class IniFile {
 public:
  explicit IniFile(std::string path, Options options = {});

  const std::string& path() const { return path_; }
  const Options& options() const { return options_; }

  // --- reading --------------------------------------------------------------
  // The value of `name` in `section` into `out`. Status::notFound when the file,
  // the section or the entry is missing (out is then empty).
  Status read(std::string_view section, std::string_view name, std::string& out) const;

  // The value, or `def` when it cannot be read for any reason.
  std::string getString(std::string_view section, std::string_view name,
                        std::string_view def) const;

  // The value (or `def`) copied into buf[0..size): at most size - 1 bytes, always
  // followed by a NUL when size > 0. Returns the number of bytes copied (without
  // the NUL); `truncated`, when given, tells whether the text was cut.
  // Precondition: buf points to at least `size` writable bytes (or size == 0).
  std::size_t getString(std::string_view section, std::string_view name,
                        std::string_view def, char* buf, std::size_t size,
                        bool* truncated = nullptr) const;

  // The value as an integer (rules in the header), or `def`.
  std::int64_t getInt(std::string_view section, std::string_view name,
                      std::int64_t def) const;

  // The names of all sections, in file order (duplicates only once, first spelling).
  Status sections(std::vector<std::string>& out) const;
  // The entry names of a section, in file order (first spelling of duplicates).
  Status names(std::string_view section, std::vector<std::string>& out) const;

  // --- writing --------------------------------------------------------------
  // Sets the value, creating the file, the section and the entry as needed.
  Status setString(std::string_view section, std::string_view name, std::string_view value);
  Status setInt(std::string_view section, std::string_view name, std::int64_t value);
  // Removes the entry (every matching line of the first matching section).
  // Status::notFound when there was nothing to remove.
  Status remove(std::string_view section, std::string_view name);
  // Removes every section of that name with all its lines.
  Status removeSection(std::string_view section);

 private:
  std::string path_;
  Options options_;
};

// What INI text holds, as the reader sees it: the sections in file order (a name met
// twice gives two sections), each with its entries in file order (duplicates kept)
// and their values decoded. Lines before the first section are left out.
struct Entry {
  std::string name;
  std::string value;
  bool operator==(const Entry&) const = default;
};
struct Section {
  std::string name;
  std::vector<Entry> entries;
  bool operator==(const Section&) const = default;
};
std::vector<Section> parseSections(std::string_view content);

// The user's home folder: $HOME when set and not empty, else the password database;
// empty when neither names one.
std::string homeFolder();

// The folder of the settings store (rules in the header); empty when neither the
// environment nor the password database names a home folder.
std::string configDir();

// The per-user settings store: configDir() + "/settings.ini", new files 0600, the
// folder created on the first write. The path is taken at the call. Without a
// config folder the store has an empty path: reads find nothing and writes fail
// with Status::ioError.
IniFile store();

// Integer parsing as the reader does it (exposed for callers with raw text).
bool parseInt(std::string_view text, std::int64_t& out);

}  // namespace velun::settings
