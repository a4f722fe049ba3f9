// A build without windows: the external's choices are made without dialogs.
#include "externals/qmapi/messagefiles.h"

namespace velun::qmapi {

FileChooser& mailDialogs() {
  static PresetFileChooser chooser;
  return chooser;
}

}  // namespace velun::qmapi
