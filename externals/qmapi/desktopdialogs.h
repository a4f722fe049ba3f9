// The external's dialogs through the desktop layer (platform/desktop/dialogs.h): the
// open and save file dialogs of MSMAIL_SAVE_MESSAGE and an address dialog for
// MSMAIL_ADDRESS_MESSAGE. Each is shown only when a Qt application runs in the
// process and the call comes on its thread; otherwise the choice is made as without a
// dialog (PresetFileChooser). QMAPI.so reaches them through desktopmodule.h.
#pragma once

#include "externals/qmapi/messagefiles.h"

namespace velun::qmapi {

class DesktopMailDialogs final : public FileChooser {
 public:
  // Open dialog "Append Message to:", filter "Text" (*.txt), starting empty.
  std::optional<std::string> chooseAppendFile(const std::string& initialName) override;
  // Save dialog "Save Message", filter "Text" (message.txt), starting with the
  // engine procedure's name, asking before an existing file is replaced.
  std::optional<std::string> chooseSaveFile(const std::string& initialName) override;
  // Input box "Address Book": the recipients' names separated by "; ", edited by the
  // user; blank entries are dropped.
  AddressChoice chooseRecipients(const std::vector<std::string>& names) override;

 private:
  PresetFileChooser headless_;
};

}  // namespace velun::qmapi
