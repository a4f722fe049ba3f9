// Settings of the externals' network routines.
//
// Every network wait (connecting, waiting to send, waiting for a reply line, draining
// a connection before closing it) ends after a time-out. The time-out comes from the
// settings store: the file "settings.ini" in the settings folder
// ($VELUN_CONFIG_DIR, else $XDG_CONFIG_HOME/velun, else ~/.config/velun), section
// [Externals], key NetworkTimeout, in seconds:
//
//     [Externals]
//     NetworkTimeout=60
//
// The default is 60 seconds; values outside 1 to 86400 fall back to the default. The
// file is read once, on first use; reloadNetSettings() reads it again.
#pragma once

#include <string>

namespace velun::ext {

constexpr int kDefaultNetworkTimeoutSeconds = 60;

// The time-out of one network wait, in milliseconds.
int networkTimeoutMs();

// Reads the settings file again (tests that change it).
void reloadNetSettings();

// Replaces the time-out until the next reload (tests); milliseconds, at least 1.
void setNetworkTimeoutMsForTesting(int ms);

// The settings folder as described above (no trailing slash).
std::string settingsFolder();

}  // namespace velun::ext
