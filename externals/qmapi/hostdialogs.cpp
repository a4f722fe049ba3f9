// The dialogs of QMAPI in a build with windows: the desktop module's (desktopmodule.h)
// when the program hosting the plug-in has Qt Widgets loaded, else the choice without
// a dialog. The module itself still shows nothing unless a QApplication runs and the
// call comes on its thread.
#include <dlfcn.h>

#include <string>

#include "externals/qmapi/desktopmodule.h"

namespace velun::qmapi {

namespace {

// An address inside QMAPI.so, for dladdr.
void moduleAnchor() {}

// The folder QMAPI.so was loaded from, with its trailing slash; empty when unknown.
std::string pluginFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the process already has the Qt Widgets library the module is built
// against (VELUN_QT_WIDGETS_SONAME); a program on another Qt gets no dialogs.
bool qtWidgetsLoaded() {
  void* widgets = ::dlopen(VELUN_QT_WIDGETS_SONAME, RTLD_LAZY | RTLD_NOLOAD);
  if (widgets == nullptr) return false;
  ::dlclose(widgets);  // only the reference just taken
  return true;
}

// The module's dialogs; null when the module does not load or lacks its entry. The
// module is loaded once and never unloaded.
FileChooser* desktopDialogs() {
  static FileChooser* const dialogs = []() -> FileChooser* {
    const std::string path = pluginFolder() + kDesktopModuleFile;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) return nullptr;
    auto* entry = reinterpret_cast<DesktopDialogsEntry*>(::dlsym(module, kDesktopModuleEntry));
    return entry != nullptr ? &entry() : nullptr;
  }();
  return dialogs;
}

// Decides at each choice, so that a QApplication made after the plug-in was loaded
// still gets its dialogs.
class HostDialogs final : public FileChooser {
 public:
  std::optional<std::string> chooseAppendFile(const std::string& initialName) override {
    return current().chooseAppendFile(initialName);
  }
  std::optional<std::string> chooseSaveFile(const std::string& initialName) override {
    return current().chooseSaveFile(initialName);
  }
  AddressChoice chooseRecipients(const std::vector<std::string>& names) override {
    return current().chooseRecipients(names);
  }

 private:
  FileChooser& current() {
    if (qtWidgetsLoaded()) {
      if (FileChooser* desktop = desktopDialogs()) return *desktop;
    }
    return headless_;
  }

  PresetFileChooser headless_;
};

}  // namespace

FileChooser& mailDialogs() {
  static HostDialogs dialogs;
  return dialogs;
}

}  // namespace velun::qmapi
