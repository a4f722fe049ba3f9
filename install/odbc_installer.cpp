// The driver's registration through unixODBC's installer library.
#include "install/odbc_installer.h"

#include <cstring>

#include <dlfcn.h>
#include <odbcinst.h>

#include "platform/settings/settings.h"

#ifndef VELUN_ODBC_DRIVER_PATH
#error "VELUN_ODBC_DRIVER_PATH must name the installed libvlodbc32.so (set by the build)"
#endif

namespace velun::install {

namespace {

// Buffer sizes the original passed to the installer.
constexpr WORD kPathOutChars = 261;
constexpr WORD kErrorChars = 256;
// Room for the names of the registered drivers.
constexpr WORD kDriverListBytes = 65535;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

template <typename Fn>
Fn as(void* p) {
  return reinterpret_cast<Fn>(p);
}

}  // namespace

std::vector<Attribute> driverAttributes(const std::string& path) {
  return {
      {"Driver", path},
      {"FileExtns", "*.df1"},
      {"APILevel", "0"},
      {"DriverODBCVer", "03.00"},
      {"ConnectFunctions", "YYN"},
      {"FileUsage", "2"},
  };
}

std::string registrationList(std::string_view driverName, const std::vector<Attribute>& attributes) {
  std::string list(driverName);
  list += '\0';
  for (const Attribute& a : attributes) {
    list += a.keyword;
    list += '=';
    list += a.value;
    list += '\0';
  }
  list += '\0';
  return list;
}

std::string driverPath() {
  std::string path = settings::store().getString(kSettingsSection, kSettingsDriver, "");
  return path.empty() ? std::string(VELUN_ODBC_DRIVER_PATH) : path;
}

OdbcInstaller::OdbcInstaller(std::string library) : library_(std::move(library)) {}

bool OdbcInstaller::load(std::string& error) {
  if (handle_ == nullptr) {
    handle_ = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      error = "The ODBC installer library " + library_ + " could not be loaded";
      if (why != nullptr) error += std::string(": ") + why;
      return false;
    }
  }
  struct Entry {
    void** slot;
    const char* name;
  };
  const Entry entries[] = {
      {&install_, "SQLInstallDriverEx"},
      {&remove_, "SQLRemoveDriver"},
      {&list_, "SQLGetInstalledDrivers"},
      {&error_, "SQLInstallerError"},
  };
  for (const Entry& e : entries) {
    if (*e.slot == nullptr) *e.slot = ::dlsym(handle_, e.name);
    if (*e.slot == nullptr) {
      error = "The ODBC installer library " + library_ + " has no function " + e.name;
      return false;
    }
  }
  return true;
}

std::string OdbcInstaller::installerError() {
  char text[kErrorChars];
  std::memset(text, 0, sizeof text);
  DWORD code = 0;
  WORD length = 0;
  RETCODE rc = as<decltype(&::SQLInstallerError)>(error_)(1, &code, text, kErrorChars, &length);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return {};
  text[kErrorChars - 1] = '\0';  // whatever the library wrote, the text ends here
  return std::string(text, ::strnlen(text, kErrorChars));
}

bool OdbcInstaller::registered(const std::string& name) {
  std::vector<char> buf(kDriverListBytes + 1u, '\0');
  WORD used = 0;
  if (!as<decltype(&::SQLGetInstalledDrivers)>(list_)(buf.data(), kDriverListBytes, &used)) {
    return true;  // cannot tell: let the removal itself decide
  }
  // A list that fills the buffer may have been cut: then it cannot tell either.
  if (used >= kDriverListBytes - 1u) return true;
  std::size_t end = used < kDriverListBytes ? used : kDriverListBytes;
  std::size_t pos = 0;
  while (pos < end && buf[pos] != '\0') {
    std::size_t len = ::strnlen(buf.data() + pos, end - pos);
    if (sameName(std::string_view(buf.data() + pos, len), name)) return true;
    pos += len + 1;
  }
  return false;
}

Outcome OdbcInstaller::installDriver(const std::string& list) {
  Outcome out;
  if (!load(out.error)) return out;
  char pathOut[kPathOutChars];
  std::memset(pathOut, 0, sizeof pathOut);
  WORD pathLength = 0;
  DWORD usage = 0;
  out.ok = as<decltype(&::SQLInstallDriverEx)>(install_)(list.c_str(), nullptr, pathOut,
                                                          kPathOutChars, &pathLength,
                                                          ODBC_INSTALL_COMPLETE, &usage) != 0;
  if (!out.ok) out.error = installerError();
  return out;
}

Outcome OdbcInstaller::removeDriver(const std::string& name) {
  Outcome out;
  if (!load(out.error)) return out;
  if (!registered(name)) {
    out.error = kComponentNotFound;
    return out;
  }
  DWORD usage = 0;
  const BOOL alsoDataSources = 1;
  out.ok = as<decltype(&::SQLRemoveDriver)>(remove_)(name.c_str(), alsoDataSources, &usage) != 0;
  if (!out.ok) out.error = installerError();
  return out;
}

}  // namespace velun::install
