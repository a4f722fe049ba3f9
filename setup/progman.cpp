// Program Manager commands applied as desktop entries.
#include "setup/progman.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/fileio/names.h"
#include "platform/settings/settings.h"

namespace velun::setup {

namespace fs = std::filesystem;

namespace {

// CR and LF count as blanks, so commands may stand on separate lines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Folds only A to Z, whatever the locale. Other bytes, such as those of UTF-8 umlauts, must match
// exactly.
bool sameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return true;
  }
  return false;
}

bool isDrivePath(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Escapes a desktop-entry string value.
std::string stringEscape(std::string_view s) {
  // Only the backslash needs care here, since addItem refuses titles, lines and icons with control
  // characters before it builds an entry.
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes `content` to `path` through a temporary file in the same folder.
bool writeWhole(const fs::path& path, const std::string& content) {
  // "Velun.desktop" is first written as ".Velun.desktop.new". Being in the same folder, it can be
  // renamed over the target in one step, so a reader never finds a half-written entry.
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    // Forces the data out while the stream can still report an error such as a full disk. The
    // enclosing block then closes the file before the rename.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

// Reads a sequence of [Name(arg,arg)] and gives all commands or none: one syntax error discards
// those already read. Blank text is valid and gives an empty list.
std::optional<std::vector<DdeCommand>> parseDdeCommands(std::string_view text) {
  std::vector<DdeCommand> commands;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) break;
    if (text[i] != '[') return std::nullopt;
    ++i;
    const std::size_t open = text.find('(', i);
    if (open == std::string_view::npos) return std::nullopt;
    DdeCommand command;
    command.name = trim(text.substr(i, open - i));
    // In "[A][B(x)]" the search for "(" runs past the first command and finds the name "A][B". The
    // bracket test refuses it.
    if (command.name.empty() || command.name.find_first_of("[]") != std::string::npos) {
      return std::nullopt;
    }
    i = open + 1;
    std::string arg;
    bool quoted = false;
    bool closed = false;
    while (i < text.size()) {
      const char c = text[i++];
      // Inside quotes commas and parentheses are plain text, and the quotes themselves are
      // dropped: (c:\a.exe,"X, Y") gives c:\a.exe and X, Y.
      if (quoted) {
        if (c == '"') {
          quoted = false;
        } else {
          arg += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        command.args.push_back(trim(arg));
        arg.clear();
      } else if (c == ')') {
        command.args.push_back(trim(arg));
        closed = true;
        break;
      } else {
        arg += c;
      }
    }
    if (!closed) return std::nullopt;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size() || text[i] != ']') return std::nullopt;
    ++i;
    // Empty parentheses leave one empty argument behind, which is turned into no arguments at all.
    if (command.args.size() == 1 && command.args[0].empty()) command.args.clear();
    commands.push_back(std::move(command));
  }
  return commands;
}

// Letters, digits, "-" and "_" are kept, umlauts are spelt out and the rest becomes "_":
// "Schülerdatei 7" gives "Schuelerdatei_7". With no slash or dot in the result, it is always a
// single path component. Different titles can give the same name.
std::string dateiNameVon(std::string_view name) {
  struct Spelt {
    const char* utf8;
    const char* ascii;
  };
  static constexpr Spelt kSpelt[] = {{"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"},
                                     {"\xC3\x84", "Ae"}, {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"},
                                     {"\xC3\x9F", "ss"}};
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    bool done = false;
    for (const Spelt& s : kSpelt) {
      const std::string_view u(s.utf8);
      if (name.substr(i, u.size()) == u) {
        out += s.ascii;
        i += u.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    const char c = name[i];
    const auto uc = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_') {
      out += c;
      ++i;
    } else {
      out += '_';
      // One "_" for a whole UTF-8 character.
      ++i;
      if (uc >= 0xC0) {
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
      }
    }
  }
  // An empty name would make the path mean the applications folder itself.
  if (out.empty()) out = "_";
  return out;
}

// Splits at blanks but joins a piece to the drive path before it unless the piece starts a drive
// path itself: "c:\my prog.exe c:\x" gives "c:\my prog.exe" and "c:\x". Several blanks in a row
// shrink to one.
std::vector<std::string> befehlsArgumente(std::string_view befehlszeile) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < befehlszeile.size()) {
    while (i < befehlszeile.size() && befehlszeile[i] == ' ') ++i;
    if (i == befehlszeile.size()) break;
    std::size_t e = befehlszeile.find(' ', i);
    if (e == std::string_view::npos) e = befehlszeile.size();
    const std::string_view piece = befehlszeile.substr(i, e - i);
    if (!out.empty() && !isDrivePath(piece) && isDrivePath(out.back())) {
      out.back() += ' ';
      out.back() += piece;
    } else {
      out.emplace_back(piece);
    }
    i = e;
  }
  return out;
}

// Applies three layers in the reverse of the order in which a reader undoes them: quoting, string
// escaping, then doubled percent signs. a$b becomes "a\$b" and then "a\\$b"; a literal backslash
// ends up as four.
std::string execWert(const std::vector<std::string>& argumente) {
  std::string value;
  for (const std::string& a : argumente) {
    if (!value.empty()) value += ' ';
    std::string quoted = "\"";
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    std::string escaped = stringEscape(quoted);
    for (char c : escaped) {
      value += c;
      if (c == '%') value += '%';
    }
  }
  return value;
}

DesktopEntries::DesktopEntries(fs::path applications, const drives::DriveTable& drives)
    : applications_(std::move(applications)), drives_(drives) {}

fs::path DesktopEntries::defaultFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, and the folder under the home directory is used instead.
  if (data != nullptr && data[0] == '/') return fs::path(data) / "applications";
  return fs::path(settings::homeFolder()) / ".local" / "share" / "applications";
}

// Nothing is applied unless the whole text parses. After that, the first command that fails stops
// the run, and the effects of those before it remain.
bool DesktopEntries::execute(std::string_view commands) {
  const std::optional<std::vector<DdeCommand>> parsed = parseDdeCommands(commands);
  if (!parsed) return false;
  for (const DdeCommand& command : *parsed) {
    if (!apply(command)) return false;
  }
  return true;
}

// Answers only the item "ProgMan", with one group folder name per line. A missing applications
// folder gives an empty answer, not nullopt.
std::optional<std::string> DesktopEntries::request(std::string_view item) {
  if (!sameAscii(item, "ProgMan")) return std::nullopt;
  std::string answer;
  std::error_code ec;
  std::vector<std::string> groups;
  for (fs::directory_iterator it(applications_, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so that an entry whose type cannot be read is skipped without ending the
    // loop.
    std::error_code sc;
    if (it->is_directory(sc) && !it->is_symlink(sc)) groups.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting makes the answer repeatable.
  std::sort(groups.begin(), groups.end());
  for (const std::string& g : groups) answer += g + "\r\n";
  return answer;
}

// CreateGroup and ShowGroup choose the group that later AddItem commands write to. group_ changes
// only once the folder is known to exist, so a failed command leaves the former group in place.
bool DesktopEntries::apply(const DdeCommand& command) {
  if (sameAscii(command.name, "CreateGroup")) {
    if (command.args.empty() || command.args[0].empty()) return false;
    const std::string name = dateiNameVon(command.args[0]);
    std::error_code ec;
    fs::create_directories(applications_ / name, ec);
    // create_directories accepts an existing link to a folder. symlink_status does not follow
    // links, so such a group is refused here.
    if (ec || !fs::is_directory(fs::symlink_status(applications_ / name))) return false;
    group_ = name;
    return true;
  }
  if (sameAscii(command.name, "ShowGroup")) {
    if (command.args.empty() || command.args[0].empty()) return false;
    const std::string name = dateiNameVon(command.args[0]);
    if (!fs::is_directory(fs::symlink_status(applications_ / name))) return false;
    group_ = name;
    return true;
  }
  if (sameAscii(command.name, "AddItem")) return addItem(command);
  return false;
}

// Text that is no drive path, or whose drive has no local place, is passed on unchanged.
std::string DesktopEntries::localArgument(const std::string& argument) const {
  if (!isDrivePath(argument)) return argument;
  const std::optional<std::string> local = drives_.toLocal(argument);
  if (!local) return argument;
  return fileio::resolveCase(*local).string();
}

// Needs a group chosen by an earlier command, then the command line and the title. The icon is
// optional, and further arguments are ignored.
bool DesktopEntries::addItem(const DdeCommand& command) {
  if (group_.empty() || command.args.size() < 2) return false;
  const std::string& line = command.args[0];
  const std::string& title = command.args[1];
  const std::string icon = command.args.size() > 2 ? command.args[2] : std::string();
  // A line break in one of these values would end its line in the entry and start a new key.
  if (line.empty() || title.empty() || hasControl(line) || hasControl(title) ||
      hasControl(icon)) {
    return false;
  }
  std::vector<std::string> args;
  for (const std::string& a : befehlsArgumente(line)) args.push_back(localArgument(a));
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + stringEscape(title) +
                      "\nExec=" + execWert(args) + "\n";
  if (!icon.empty()) entry += "Icon=" + stringEscape(localArgument(icon)) + "\n";
  const fs::path folder = applications_ / group_;
  // The folder may have been removed or replaced since the group was chosen, so it is checked
  // again before writing.
  if (!fs::is_directory(fs::symlink_status(folder))) return false;
  // An entry whose title gives the same file name is replaced, so repeating the installation adds
  // no duplicates.
  return writeWhole(folder / (dateiNameVon(title) + ".desktop"), entry);
}

}  // namespace velun::setup
