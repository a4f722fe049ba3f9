// The driver's registration through unixODBC's installer library.
#include "install/odbc_installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>
#include <odbcinst.h>

#include "platform/settings/settings.h"

#ifndef VELUN_ODBC_DRIVER_FROM_PROGRAM
#error "VELUN_ODBC_DRIVER_FROM_PROGRAM must name the installed driver as seen from the program's folder (set by the build)"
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
      // The driver library is its own setup library (ConfigDSN): unixODBC's
      // SQLConfigDataSource and the graphical administrators reach it through this.
      {"Setup", path},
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
  if (!path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return driverPathFor(program);
}

std::string driverPathFor(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  const fs::path folder = program.parent_path();
#ifdef VELUN_ODBC_BUILT_DRIVER
  std::error_code ec;
  const fs::path buildFolder = fs::weakly_canonical(VELUN_BUILD_PROGRAM_DIR, ec);
  if (!folder.empty() && !ec && fs::weakly_canonical(folder, ec) == buildFolder && !ec) return VELUN_ODBC_BUILT_DRIVER;
#endif
  const fs::path installed = VELUN_ODBC_DRIVER_FROM_PROGRAM;
  if (installed.is_absolute()) return installed.string();
  return (folder / installed).lexically_normal().string();
}

Outcome checkDriverLibrary(const std::string& path) {
  Outcome out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    out.error = "The ODBC driver " + path + " does not exist";
    return out;
  }
  // The driver stays loaded until the program ends, as the installer library does:
  // the engine inside keeps process-wide tables that an unload would not free.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (h == nullptr) {
    const char* why = ::dlerror();
    out.error = "The ODBC driver " + path + " could not be loaded";
    if (why != nullptr) out.error += std::string(": ") + why;
    return out;
  }
  const bool isDriver = ::dlsym(h, "SQLAllocHandle") != nullptr;
  ::dlclose(h);
  if (!isDriver) {
    out.error = "The ODBC driver " + path + " could not be loaded: it is not an ODBC driver";
    return out;
  }
  out.ok = true;
  return out;
}

namespace {

// What one of the installer library's path functions (char* fn(char* buffer)) answers;
// empty when the library is not loaded or has no such function.
std::string installerPath(const char* function) {
  std::string answer;
  if (void* lib = ::dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    using pathFn = char* (*)(char*);
    auto fn = reinterpret_cast<pathFn>(::dlsym(lib, function));
    if (fn != nullptr) {
      char buffer[4096] = {};
      if (const char* p = fn(buffer); p != nullptr) answer.assign(p, ::strnlen(p, sizeof buffer));
    }
    ::dlclose(lib);
  }
  return answer;
}

}  // namespace

std::string configurationFolder() {
  if (const char* env = std::getenv("ODBCSYSINI"); env != nullptr && *env != '\0') return env;
  // unixODBC answers its compiled-in folder through this function of the installer
  // library (odbcinst -j prints the same).
  if (std::string folder = installerPath("odbcinst_system_file_path"); !folder.empty()) return folder;
  return "/etc";
}

std::string driverConfigurationFile() {
  std::string name = installerPath("odbcinst_system_file_name");
  if (name.empty()) {
    const char* env = std::getenv("ODBCINSTINI");
    name = env != nullptr && *env != '\0' ? env : "odbcinst.ini";
  }
  return configurationFolder() + "/" + name;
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
  const std::string folder = " (ODBC configuration folder: " + configurationFolder() + ")";
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return "The ODBC installer failed" + folder;
  text[kErrorChars - 1] = '\0';  // whatever the library wrote, the text ends here
  return std::string(text, ::strnlen(text, kErrorChars)) + folder;
}

std::vector<std::string> dataSourceFiles() {
  std::vector<std::string> files;
  if (const char* user = std::getenv("ODBCINI"); user != nullptr && *user != '\0') {
    files.emplace_back(user);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    files.push_back(std::string(home) + "/.odbc.ini");
  }
  files.push_back(configurationFolder() + "/odbc.ini");
  return files;
}

OdbcInstaller::DataSourceRemoval OdbcInstaller::removeDataSources(const std::string& name,
                                                                  std::vector<std::string>* removedNames) {
  DataSourceRemoval done;
  // Why a step on `path` failed, from the settings layer's status (errno is kept for
  // an I/O error).
  auto why = [](settings::Status st, int error) {
    std::string text = settings::statusText(st);
    if (st == settings::Status::ioError && error != 0) text += std::string(" (") + std::strerror(error) + ")";
    return text;
  };
  // The files are edited directly: the installer library keeps the configuration
  // folder it read first for the rest of the process.
  for (const std::string& path : dataSourceFiles()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    settings::IniFile ini(path);
    std::vector<std::string> sections;
    errno = 0;
    if (const settings::Status st = ini.sections(sections); st != settings::Status::ok) {
      const int error = errno;
      done.failures.push_back("The data sources in " + path + " could not be read: " + why(st, error));
      continue;
    }
    for (const std::string& dsn : sections) {
      if (dsn == "ODBC") continue;  // unixODBC's own settings, not a data source
      if (!sameName(ini.getString(dsn, "Driver", ""), name)) continue;
      errno = 0;
      const settings::Status st = ini.removeSection(dsn);
      const int error = errno;
      if (st == settings::Status::ok || st == settings::Status::notFound) {
        done.removed.push_back("\"" + dsn + "\" from " + path);
        if (removedNames != nullptr) removedNames->push_back(dsn);
      } else {
        done.failures.push_back("The data source \"" + dsn + "\" could not be removed from " + path + ": " +
                                why(st, error));
      }
    }
  }
  return done;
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

namespace {

// The attributes of an installer list (name, then keyword=value strings, each ended
// by a NUL, the list by an empty string).
std::vector<settings::Entry> listAttributes(const std::string& list) {
  std::vector<settings::Entry> out;
  std::size_t pos = list.find('\0');
  while (pos != std::string::npos && pos + 1 < list.size() && list[pos + 1] != '\0') {
    const std::size_t start = pos + 1;
    pos = list.find('\0', start);
    const std::string item = list.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const std::size_t eq = item.find('=');
    out.push_back(settings::Entry{item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1)});
  }
  return out;
}

// The sections not named `driver`.
std::vector<settings::Section> othersThan(const std::vector<settings::Section>& sections, std::string_view driver) {
  std::vector<settings::Section> out;
  for (const settings::Section& s : sections) {
    if (!sameName(s.name, driver)) out.push_back(s);
  }
  return out;
}

// Whether the file after a change holds every other section as before, and the
// driver's section as the change had to leave it: none when `expected` is empty,
// else one section holding each expected entry with its value.
bool changedAsExpected(const std::vector<settings::Section>& before, const std::vector<settings::Section>& after,
                       std::string_view driver, const std::vector<settings::Entry>& expected) {
  if (othersThan(before, driver) != othersThan(after, driver)) return false;
  const settings::Section* own = nullptr;
  for (const settings::Section& s : after) {
    if (!sameName(s.name, driver)) continue;
    if (own != nullptr) return false;
    own = &s;
  }
  if (expected.empty()) return own == nullptr;
  if (own == nullptr) return false;
  for (const settings::Entry& e : expected) {
    bool found = false;
    for (const settings::Entry& have : own->entries) {
      found = found || (sameName(have.name, e.name) && have.value == e.value);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

Outcome OdbcInstaller::checkRewrite(ConfigGuard& guard, bool called, const std::string& driver,
                                    const std::vector<settings::Entry>& expected) {
  Outcome out;
  out.ok = called;
  std::vector<settings::Section> after;
  std::string error;
  bool good = guard.readBack(after, error);
  if (good) {
    good = called ? changedAsExpected(guard.before(), after, driver, expected) : after == guard.before();
    if (!good) error = "The ODBC installer did not write " + guard.path() + " completely";
  }
  if (good) {
    if (!called) out.error = installerError();
    return out;
  }
  out.ok = false;
  std::string restoreError;
  if (guard.putBack(restoreError)) {
    out.error = error + "; the file was put back as it was before.";
  } else {
    out.error = error + ". " + restoreError;
  }
  return out;
}

Outcome OdbcInstaller::installDriver(const std::string& list) {
  Outcome out;
  if (!load(out.error)) return out;
  ConfigGuard guard;
  if (!guard.keep(driverConfigurationFile(), out.error)) return out;
  char pathOut[kPathOutChars];
  std::memset(pathOut, 0, sizeof pathOut);
  WORD pathLength = 0;
  DWORD usage = 0;
  const bool called = as<decltype(&::SQLInstallDriverEx)>(install_)(list.c_str(), nullptr, pathOut,
                                                                     kPathOutChars, &pathLength,
                                                                     ODBC_INSTALL_COMPLETE, &usage) != 0;
  std::vector<settings::Entry> expected = listAttributes(list);
  expected.push_back(settings::Entry{"UsageCount", std::to_string(usage)});
  return checkRewrite(guard, called, list.substr(0, list.find('\0')), expected);
}

Outcome OdbcInstaller::removeDriver(const std::string& name, std::vector<std::string>* removedSources) {
  Outcome out;
  if (!load(out.error)) return out;
  if (!registered(name)) {
    out.error = kComponentNotFound;
    return out;
  }
  ConfigGuard guard;
  if (!guard.keep(driverConfigurationFile(), out.error)) return out;
  DWORD usage = 0;
  const BOOL alsoDataSources = 1;
  const bool called = as<decltype(&::SQLRemoveDriver)>(remove_)(name.c_str(), alsoDataSources, &usage) != 0;
  std::vector<settings::Entry> expected;
  if (usage > 0) expected.push_back(settings::Entry{"UsageCount", std::to_string(usage)});
  out = checkRewrite(guard, called, name, expected);
  if (!out.ok || usage > 0) return out;
  const DataSourceRemoval done = removeDataSources(name, removedSources);
  if (done.failures.empty()) return out;
  // The driver is gone, but not every data source of it: say what was done.
  out.ok = false;
  out.error = "The " + name + " ODBC driver was removed from the ODBC configuration (" + configurationFolder() +
              "), but not all of its data sources:";
  for (const std::string& f : done.failures) out.error += "\n" + f;
  out.error += "\nData sources removed: ";
  if (done.removed.empty()) out.error += "none";
  for (std::size_t i = 0; i < done.removed.size(); ++i) out.error += (i > 0 ? ", " : "") + done.removed[i];
  return out;
}

}  // namespace velun::install
