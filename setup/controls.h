// The desktop forms runtime's list controls as the installer's dialogs use them:
// the drive list, the folder list and the file list, and the free "Tag" text that
// every control carries.
//
// Controls report their changes through a callback (`onChange`), called for every
// change of their value, whether a user or the program made it, as the original
// raised its change events. Paths are drive paths (setup12.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QComboBox>
#include <QListWidget>

class QObject;

namespace velun::setup {

class Setup12;

// The Tag of a control (a dynamic property "Tag", UTF-8).
std::string tagOf(const QObject* control);
void setTag(QObject* control, std::string_view tag);

// Whether `name` matches the pattern: "?" one character, "*" any characters, case
// ignored.
bool matchesPattern(std::string_view name, std::string_view muster);
// Whether `name` matches one of the ";"-separated patterns (blanks around each
// ignored).
bool passtMusterliste(std::string_view name, std::string_view musterliste);

// The drive list: one line per drive of the table, "c: [<folder>]".
class DriveList : public QComboBox {
 public:
  DriveList(Setup12& setup, QWidget* parent = nullptr);
  // The current line ("c: [/home/anna]"); its first two characters are the drive.
  std::string drive() const;
  // Chooses the drive of the first letter of `drive`; false (nothing changed) when
  // it is not in the table.
  [[nodiscard]] bool setDrive(std::string_view drive);
  std::function<void()> onChange;

 private:
  Setup12& setup_;
};

// The folder list: the folder's ancestors and the folder, then its subfolders.
class OrdnerListe : public QListWidget {
 public:
  OrdnerListe(Setup12& setup, QWidget* parent = nullptr);
  // The current folder as a drive path ("C:\tavix\pr"; a root as "C:\").
  const std::string& path() const { return path_; }
  // Makes `path` (a drive path, or a drive letter and colon for that drive's current
  // folder) the list's folder; false (nothing changed) when it is not an existing
  // folder.
  [[nodiscard]] bool setPath(std::string_view path);
  // Lists the folder again.
  void refresh();
  std::function<void()> onChange;

 private:
  Setup12& setup_;
  std::string path_;
};

// The file list: the regular files of a folder that match the pattern list and the
// attribute switches, sorted by name without regard to case. A file is listed when
// its hidden and system attributes are allowed by their switches and it has the
// archive attribute with `archive` on, or the read-only attribute with `readOnly`
// on, or neither with `normal` on. Several files can be selected.
class DateiListe : public QListWidget {
 public:
  DateiListe(Setup12& setup, QWidget* parent = nullptr);
  const std::string& path() const { return path_; }
  const std::string& pattern() const { return pattern_; }
  // Setting the folder or the pattern lists again.
  void setPath(std::string_view path);
  void setPattern(std::string_view pattern);
  bool archive = true;
  bool hidden = false;
  bool normal = true;
  bool readOnly = true;
  bool system = false;
  void refresh();

  int listCount() const { return count(); }
  // The name of entry `index` (from 0); empty outside the list.
  std::string list(int index) const;
  bool selected(int index) const;
  void setSelected(int index, bool on);

 private:
  Setup12& setup_;
  std::string path_;
  std::string pattern_ = "*.*";
};

}  // namespace velun::setup
