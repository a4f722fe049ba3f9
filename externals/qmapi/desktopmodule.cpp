// QMAPI-desktop.so: the desktop dialogs of QMAPI; see desktopmodule.h.
#include "externals/qmapi/desktopmodule.h"

#include <string_view>
#include <type_traits>

#include "externals/common/hostabi.h"
#include "externals/qmapi/desktopdialogs.h"

extern "C" VELUN_EXPORT velun::qmapi::FileChooser& velunQmapiDesktopDialogs() {
  static velun::qmapi::DesktopMailDialogs dialogs;
  return dialogs;
}

// Checked here, where both are in view: the loader finds the entry by this name.
static_assert(std::string_view(velun::qmapi::kDesktopModuleEntry) == "velunQmapiDesktopDialogs");
static_assert(std::is_same_v<decltype(velunQmapiDesktopDialogs), velun::qmapi::DesktopDialogsEntry>);
