// The logon dialog of a connection: user name, password and data file, asked for when
// the client allows prompting (SQLDriverConnect with SQL_DRIVER_PROMPT, or COMPLETE
// and COMPLETE_REQUIRED with information missing or wrong) and gives a window.
//
// The dialog is shown only in a process that runs a Qt application, on its GUI
// thread (a client program with windows); anywhere else the connection stays
// headless and answers as without prompting. This header is free of Qt: the
// connection works through logonWindow, which the build fills with the Qt dialog
// (setupdialog/logondialog.cpp) or with none.
//
// Controls, by their ids (also the Qt dialog's object names): "1005" the user name,
// "1006" the password (its text hidden), "1004" the data file's path, "1003"
// Select..., "1" OK, "2" Cancel. The user name and the password take at most 32
// characters.
#pragma once

#include <cstddef>
#include <string>

// The dialog's controls.
enum class logonControl : int {
  ok = 1,
  cancel = 2,
  selectFile = 1003,
  path = 1004,
  user = 1005,
  password = 1006,
};

// Longest user name and password the dialog takes.
inline constexpr std::size_t logonFieldLimit = 32;

// What the dialog starts with, in client text (the password in clear).
struct logonForm {
  std::string user;
  std::string password;
  std::string path;
  // SQL_DRIVER_COMPLETE_REQUIRED: the values given cannot be changed.
  bool required = false;
};

// What OK tries: open the data file and log on with the entered values.
class logonAttempt {
 public:
  struct result {
    int code = 0;        // 0 connected, openMissing (odbcconn.h), else an engine error
    int textId = 0;      // openMissing: the message to show
    logonControl focus = logonControl::user;  // openMissing: the control to focus
  };
  virtual result attempt(const std::string& user, const std::string& password, const std::string& path) = 0;

 protected:
  ~logonAttempt() = default;
};

// How the dialog ended.
enum class logonOutcome {
  connected,  // OK succeeded
  cancelled,  // Cancel
  failed,     // OK met an engine error (error)
  notShown,   // no dialog can be shown in this process
};
struct logonEnd {
  logonOutcome outcome = logonOutcome::notShown;
  int error = 0;
};

// Where the connection shows its logon dialog.
class logonWindow {
 public:
  // Shows the dialog over the client's window and returns when it is closed.
  virtual logonEnd run(void* clientWindow, const logonForm& form, logonAttempt& attempt) = 0;

 protected:
  ~logonWindow() = default;
};

// The logon dialog of this build (the Qt dialog, or none in a build without windows).
logonWindow& logonDialogWindow() noexcept;
