// The QApplication of a test program.
#include "platform/desktop/test_app.h"

#include <QApplication>

namespace velun::desktop {

QApplication& testApp() {
  static int argc = 1;
  static char name[] = "velun-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);  // lives until the program ends
  }();
  return *app;
}

}  // namespace velun::desktop

// Read by LeakSanitizer at start-up (a weak hook of the sanitizer runtime; unused
// in builds without it). Lives here because every Qt test calls testApp(), so the
// linker always keeps this object file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
