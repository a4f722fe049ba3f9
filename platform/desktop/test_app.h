// The QApplication of a test program (library velun_desktop_testing).
#pragma once

class QApplication;

namespace velun::desktop {

// Creates the test program's QApplication on first use and returns it. Without a
// QT_QPA_PLATFORM in the environment the offscreen platform is chosen, so that
// tests never need a display.
//
// Linking this also tells the leak checker of the sanitizer build about memory
// that system libraries below Qt (fontconfig) keep for the life of the process.
QApplication& testApp();

}  // namespace velun::desktop
