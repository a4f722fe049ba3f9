// The files QMAPI writes for engine procedures: a message appended to a text file, a
// message's text as a new file, an enclosure copied out; the choice of those files; and
// the received date of a message split into its numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "externals/qmapi/simplemapi.h"

namespace velun::qmapi {

// Own result codes of QMAPI (besides the Simple MAPI codes of simplemapi.h).
enum MsmailCode : std::int16_t {
  kOk = 0,
  kSaveFailed = 2,          // a file choice was cancelled, or the message file not written
  kEnclosureFailed = 12,    // an enclosure's file could not be copied or removed
  kNoRecipients = 14,
  kNoMessage = 17,          // no message handle, or the message could not be read
  kNotAvailable = 101,      // not logged on, or no mail provider
  kNoMemory = 102,          // out of memory, or a list could not be given its lines
  kBadArgument = 103,       // too few arguments, an empty required one, or one too long
  kNoSuchField = 104,       // an argument does not name an existing field
};

// "YYYY/MM/DD HH:MM": the decimal numbers at character positions 0, 5, 8, 11 and 14
// (0 for a position the text does not reach or that holds no digit).
struct ReceivedDate {
  std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
ReceivedDate parseReceivedDate(std::string_view text);

// The entry writeMessageFile appends, lines separated by single line feeds: two line
// feeds, 60 "=", two line feeds, "From: ", "Date: ", "Subject: ", "To: " (the first
// recipient) with a line feed after each and one more after "To:", then the text.
std::string messageFileEntry(const MapiMessage& message);

// Appends the entry to an existing file; false when it cannot be written.
bool writeMessageFile(const std::string& path, const MapiMessage& message);
// Creates (or replaces) the file with the message text only; false on failure.
bool writeNoteFile(const std::string& path, const MapiMessage& message);

// Copies `source` to `target` in pieces of 32767 bytes and gives the target the
// source's times. kOk, kEnclosureFailed (open or write failure) or kNoMemory.
MsmailCode copyEnclosureFile(const std::string& source, const std::string& target);

// What the address dialog answered (FileChooser::chooseRecipients).
struct AddressChoice {
  enum class Outcome {
    notShown,   // no dialog here: the provider's address book is asked
    cancelled,  // the user cancelled the dialog
    chosen,     // names holds the recipients chosen (possibly none)
  };
  Outcome outcome = Outcome::notShown;
  std::vector<std::string> names;
};

// The dialogs of the external: choosing the file to save a message in, and the
// address dialog of MSMAIL_ADDRESS_MESSAGE. DesktopMailDialogs (desktopdialogs.h)
// shows the desktop layer's dialogs when a Qt application runs in the process; without
// one (a plug-in in a runtime without windows) none is shown: the file is the name the
// engine procedure passes (argument 5 of MSMAIL_SAVE_MESSAGE; an empty name counts as a cancelled
// choice), and addresses go to the provider's address book.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // "Append Message to:": an existing file; nothing when cancelled.
  virtual std::optional<std::string> chooseAppendFile(const std::string& initialName) = 0;
  // "Save Message": a file whose folder exists (an existing file is replaced, the
  // answer a dialog would take by default); nothing when cancelled.
  virtual std::optional<std::string> chooseSaveFile(const std::string& initialName) = 0;
  // The address dialog over the recipients' names given.
  virtual AddressChoice chooseRecipients(const std::vector<std::string>& names) = 0;
};

// The choice without a dialog, as described above.
class PresetFileChooser final : public FileChooser {
 public:
  std::optional<std::string> chooseAppendFile(const std::string& initialName) override;
  std::optional<std::string> chooseSaveFile(const std::string& initialName) override;
  AddressChoice chooseRecipients(const std::vector<std::string>&) override { return {}; }
};

// The dialogs the plug-in uses: in a build with windows the desktop layer's, through
// the module of desktopmodule.h, when the hosting program runs Qt; otherwise (and in a
// build without windows) the choice without a dialog.
FileChooser& mailDialogs();

}  // namespace velun::qmapi
