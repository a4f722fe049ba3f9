// The data-port counter of QFTP between sessions, kept in the per-user settings store
// (platform/settings) where the original kept it in the registry:
//
//     [Software\VELUN\Webvane]
//     Port=1024
//
// At load the counter is the stored value when it lies above 1024 and not above 4999,
// else 1024; when the section does not exist yet it is created with Port=1024. At
// unload the counter plus 1 is stored, so the next session starts after the last port
// used.
#pragma once

namespace velun::qftp {

inline constexpr const char* kPortSection = "Software\\VELUN\\Webvane";
inline constexpr const char* kPortName = "Port";

// The counter for a new session.
int loadPortCounter();

// Stores `value` (the counter plus 1 at unload). Failures are ignored: the next
// session then starts from what the store holds.
void savePortCounter(int value);

}  // namespace velun::qftp
