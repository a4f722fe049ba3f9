// QMAPI's desktop dialogs are a module of their own, QMAPI-desktop.so, installed
// beside QMAPI.so. QMAPI.so itself never links Qt: it loads the module only when the
// program hosting it already has Qt Widgets loaded (a window program), so that
// runtimes without windows never map Qt, and Qt's libraries live and die with the
// program that runs the QApplication, not with the plug-in.
//
// The module exports one function, kDesktopModuleEntry, of type DesktopDialogsEntry:
// it answers the module's DesktopMailDialogs (desktopdialogs.h), which belongs to the
// module. Once loaded the module stays for the life of the process (Qt keeps pointers
// into the code of what used it), as Qt's own plug-ins do.
#pragma once

#include "externals/qmapi/messagefiles.h"

namespace velun::qmapi {

inline constexpr const char* kDesktopModuleFile = "QMAPI-desktop.so";
inline constexpr const char* kDesktopModuleEntry = "velunQmapiDesktopDialogs";

extern "C" {
using DesktopDialogsEntry = FileChooser& ();
}

}  // namespace velun::qmapi
