// Program Manager's DDE command interface, applied as XDG desktop entries.
//
// The installer talks to Program Manager in its command language: one or more
// commands in square brackets, each a name and arguments in parentheses separated
// by commas; an argument may be wrapped in double quotes (which are removed; a
// comma inside quotes belongs to the argument):
//
//     [CreateGroup(Schulverwaltung,SCHULVER.GRP)]
//     [AddItem(C:\tavix\velun7.exe C:\tavix\pr\pr.app,Schüler-Datei,C:\tavix\pr\pr.ico,0,,,)]
//     [ShowGroup(Schulverwaltung, 1)]
//
// DesktopEntries carries them out under <applications>, normally
// $XDG_DATA_HOME/applications (default ~/.local/share/applications):
//
//   | command                          | effect                                             |
//   |----------------------------------|----------------------------------------------------|
//   | CreateGroup(name[,file])         | folder <applications>/<name>; the group is current |
//   | ShowGroup(name,how)              | the group (which must exist) becomes current       |
//   | AddItem(cmd,title[,icon,n,...])  | <applications>/<group>/<title>.desktop in the current group, replacing one of that title |
//   | any other command                | error                                              |
//
// Group and item names become file names: umlauts and ß are spelt out ("ue",
// "ss"), letters, digits, "-" and "_" are kept, every other character becomes "_".
// So no name can leave its folder. A group's desktop entries therefore have the
// desktop-file IDs "<group>-<title>.desktop".
//
// The command line of an item is the original's: program and arguments separated by
// spaces, without quotes, paths as drive paths. It is split into arguments at the
// spaces; a piece that does not begin with a drive letter and a colon continues the
// argument before it (folder names with spaces stay whole). Each drive path becomes
// the local path through the drive table (existing parts found without regard to
// case). The entry:
//
//     [Desktop Entry]
//     Type=Application
//     Name=Schüler-Datei
//     Exec="/home/anna/tavix/velun7.exe" "/home/anna/tavix/pr/pr.app"
//     Icon=/home/anna/tavix/pr/pr.ico
//
// Every argument of Exec is quoted as the desktop-entry rules ask ("\"", "`", "$"
// and "\\" escaped inside the quotes, then the value escaped as a string; "%"
// doubled); Icon takes a plain absolute path and is escaped as a string. A title,
// command line or icon holding a control character is refused. Files are written
// whole to a temporary file in the same folder and renamed.
//
// A request for the item "ProgMan" answers the group names (the folders below
// <applications>), each followed by CR LF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drives.h"

namespace velun::setup {

struct DdeCommand {
  std::string name;
  std::vector<std::string> args;
};

// The commands of a command string; nothing when it is malformed (text outside the
// brackets other than blanks, a missing bracket or parenthesis, an unclosed quote).
std::optional<std::vector<DdeCommand>> parseDdeCommands(std::string_view text);

// A group or item name as a file name (rules above); "_" for an empty name.
std::string dateiNameVon(std::string_view name);

// The arguments of an original command line (rules above), drive paths still as
// they were.
std::vector<std::string> befehlsArgumente(std::string_view befehlszeile);

// An Exec value: each argument quoted and escaped (rules above).
std::string execWert(const std::vector<std::string>& argumente);

class ProgramManager {
 public:
  virtual ~ProgramManager() = default;
  // Carries out a command string; false when it is malformed or a command failed
  // (the commands before it stay done).
  [[nodiscard]] virtual bool execute(std::string_view commands) = 0;
  // The answer to a request for `item`; nothing when there is none.
  virtual std::optional<std::string> request(std::string_view item) = 0;
};

class DesktopEntries final : public ProgramManager {
 public:
  // Precondition: `drives` outlives this object.
  DesktopEntries(std::filesystem::path applications, const drives::DriveTable& drives);

  // $XDG_DATA_HOME/applications, or ~/.local/share/applications.
  static std::filesystem::path defaultFolder();

  [[nodiscard]] bool execute(std::string_view commands) override;
  std::optional<std::string> request(std::string_view item) override;

  const std::filesystem::path& folder() const { return applications_; }

 private:
  bool apply(const DdeCommand& command);
  bool addItem(const DdeCommand& command);
  std::string localArgument(const std::string& argument) const;

  std::filesystem::path applications_;
  const drives::DriveTable& drives_;
  std::string group_;  // file name of the current group; empty: none
};

}  // namespace velun::setup
