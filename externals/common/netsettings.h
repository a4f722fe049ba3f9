// Settings of the externals' network routines.
//
// Every network wait (connecting, waiting to send, waiting for a reply line) ends after
// a time-out. The time-out comes from the per-user settings store (platform/settings),
// section [Externals], key NetworkTimeout, in seconds:
//
//     [Externals]
//     NetworkTimeout=60
//
// The default is 60 seconds; values outside 1 to 86400 fall back to the default. The
// store is read once, on first use; reloadNetSettings() reads it again.
#pragma once

namespace velun::ext {

constexpr int kDefaultNetworkTimeoutSeconds = 60;

// The time-out of one network wait, in milliseconds.
int networkTimeoutMs();

// Reads the settings file again (tests that change it).
void reloadNetSettings();

// Replaces the time-out until the next reload (tests); milliseconds, at least 1.
void setNetworkTimeoutMsForTesting(int ms);

}  // namespace velun::ext
