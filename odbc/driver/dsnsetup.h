// Setting up data sources of this driver: what the installer's ConfigDSN asks for
// (add, configure, remove), the checks of the setup form and the entries it writes.
//
// A data source's entries in the ODBC configuration ("ODBC.INI", the section is the
// data-source name; values are client text, UTF-8):
//
//   Driver        the driver's name (written by SQLWriteDSNToIni); its presence marks
//                 an existing data source
//   Description   free text
//   DataFilePath  the data file's path
//   Username      the user name
//   Password      "~" and the scrambled password (passwordscrambler.h; "~" alone for
//                 an empty password). Never written in clear.
//
// The setup works on one form of values (dsnSetupValues): the setup dialog shows and
// edits them; without a window, ConfigDSN takes them from the attribute list over the
// data source's stored values and applies the same checks, reporting a refused value
// through the installer's error instead of a message box.
//
// Passwords in dsnSetupValues are plain text; they never reach a log, a message or an
// error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "odbc/driver/connstring.h"

// Longest user name and password the form takes.
inline constexpr std::size_t setupFieldLimit = 32;
// Buffer for one value read from the ODBC configuration.
inline constexpr int setupProfileBytes = 256;

// The form's controls, by their ids (also the dialog's object names).
enum class setupControl : int {
  none = 0,
  ok = 1,
  cancel = 2,
  name = 1000,
  description = 1002,
  selectFile = 1003,
  path = 1004,
  user = 1005,
  password = 1006,
  clear = 1007,
};

// The form's values, in client text; the password in clear.
struct dsnSetupValues {
  std::string name;
  std::string description;
  std::string path;
  std::string user;
  std::string password;
};

// How the setup asks and tells while the form is applied.
class dsnSetupAsker {
 public:
  // Shows the text (an engine text id) as a message.
  virtual void tell(int textId) = 0;
  // Asks whether an existing data source of the name shall be replaced (text 31011);
  // true for Yes.
  virtual bool askReplace() = 0;

 protected:
  ~dsnSetupAsker() = default;
};

// The outcome of applying the form: done (the entries are written), or a refusal with
// the text that was shown and the control to focus.
struct setupOutcome {
  bool done = false;
  int textId = 0;
  setupControl focus = setupControl::none;
};

// One run of the setup for an attribute list.
class dsnSetup {
 public:
  // setupDsn is the list's "Dsn" value (empty: a new data source is added).
  explicit dsnSetup(std::vector<keyValue> attributes);

  const std::string& setupDsn() const noexcept { return setupDsn_; }
  const std::vector<keyValue>& attributes() const noexcept { return attributes_; }

  // The values the form starts with: the name, and for an existing setupDsn its
  // stored description, path, user name and password (unscrambled).
  dsnSetupValues initial() const;
  // The form's values as ConfigDSN without a window takes them: initial(), with every
  // value the attribute list gives in its place (a "Password" given as "~" and the
  // scrambled text is unscrambled first).
  dsnSetupValues fromAttributes() const;

  // Checks the values (trimmed as the form trims them), settles an existing data
  // source of the name (asking before replacing one) and writes the entries.
  setupOutcome apply(const dsnSetupValues& entered, dsnSetupAsker& asker) const;

 private:
  std::vector<keyValue> attributes_;
  std::string setupDsn_;
};

// The filter pairs of the data-file selection: text 462 with every "|" a NUL
// ("Velun Data Files (*.df1)", NUL, "*.df1", NUL).
std::string buildFileFilter();

// Blanks (spaces and tabs) removed at both ends.
std::string trimmedSetupText(const std::string& text);

// A data source's value from the ODBC configuration (empty when absent).
std::string dataSourceEntry(const std::string& dsn, const char* valueName);

// The setup's requests.
enum class setupRequest : std::uint16_t { add = 1, configure = 2, remove = 3 };

// The installer error ConfigDSN reports: code 0 means none.
struct setupError {
  std::uint32_t code = 0;
  std::string text;  // Windows ANSI
};

// Where ConfigDSN shows its form.
class dsnSetupWindow {
 public:
  // Shows the setup dialog for `setup` and returns when it is closed. False when no
  // dialog can be shown in this process (no window system running in it).
  virtual bool run(const dsnSetup& setup) = 0;

 protected:
  ~dsnSetupWindow() = default;
};

// The setup dialog of this build (the Qt dialog, or none in a build without windows).
dsnSetupWindow& setupDialogWindow() noexcept;

// ConfigDSN's work: the attribute list (NUL-terminated keyword=value strings ended by
// an empty one, or null), the request, the driver name (or null); withWindow says
// whether a parent window was given. The dialog is shown through `window` when a
// window was given and it can show one; otherwise the form is taken from the
// attribute list.
setupError configureDataSource(bool withWindow, std::uint16_t request, const char* driver,
                               const char* attributes, dsnSetupWindow& window);
