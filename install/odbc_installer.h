// The driver's registration and the ODBC installer library that records it.
//
// vlodbcin registers the driver "Velun" in the system's ODBC configuration (the
// odbcinst.ini of unixODBC, in $ODBCSYSINI or /etc) and removes it again. It does
// not copy the driver file. Before registering it loads the driver once to make
// sure the path it registers is a driver library that loads (checkDriverLibrary);
// then it writes these attributes through unixODBC's installer library:
//
//     [Velun]
//     Driver=<path of libvlodbc32.so>   (see driverPath())
//     Setup=<the same path>             (the driver's ConfigDSN sets up data sources)
//     FileExtns=*.df1
//     APILevel=0
//     DriverODBCVer=03.00
//     ConnectFunctions=YYN
//     FileUsage=2
//     UsageCount=<n>                    (kept by the installer library itself)
//
// "Setup" names the driver library too: it carries its own setup entry (ConfigDSN),
// which unixODBC's SQLConfigDataSource and the graphical administrators find only
// through this attribute.
//
// The installer library (libodbcinst.so.2) is loaded at run time by name, so the
// program starts and can report the problem when unixODBC is missing. A missing
// library or function makes the action fail with a message that names it. The
// library stays loaded until the program ends: it may have registered exit
// handlers, so unloading it is not safe.
//
// The installer library rewrites odbcinst.ini in place and does not notice a write
// that fails part-way (a full file system, a file size limit): its call reports
// success over a file cut short. Each call that changes the file is therefore made
// under a ConfigGuard (install/config_guard.h): the file is copied first (when the
// copy cannot be made, nothing is changed and the action fails), read back after the
// call and compared with what the call had to leave, and on any difference put back
// from the copy; the action then fails with a text that says so. Nothing another
// driver holds is lost.
//
// Removing the driver's last use (the usage count reaches 0) also removes the data
// sources, user and system, whose "Driver" names it: unixODBC's SQLRemoveDriver
// leaves them behind although it is asked to remove them. Each file is edited on
// its own, and a file that cannot be read or written (a read-only or full file
// system) fails only its own step: Remove then fails with a text that names every
// failed step and says what was done (the driver removed, the data sources that
// went), never with the success text.
//
// An error of the installer library is shown with the configuration folder it was
// working in (configurationFolder), so that a folder that does not exist or cannot be
// written is named.
//
// Removing a driver that is not registered: unixODBC reports success (with a usage
// count of 0) where the original platform failed with "component not found". To
// keep telling the user that nothing was removed, removeDriver() first asks the
// installer for the registered drivers and, when the driver is not among them,
// fails with the installer library's text for that error (kComponentNotFound).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/config_guard.h"
#include "platform/settings/settings.h"

namespace velun::install {

inline constexpr char kDriverName[] = "Velun";
inline constexpr char kInstallerLibrary[] = "libodbcinst.so.2";

// Where the path of the installed driver can be changed: settings store section
// and value name (platform/settings/settings.h).
inline constexpr char kSettingsSection[] = "Software\\VELUN\\VLODBC Installer";
inline constexpr char kSettingsDriver[] = "Driver";

// The installer library's text for ODBC_ERROR_COMPONENT_NOT_FOUND.
inline constexpr char kComponentNotFound[] = "Unable to find component name";

struct Attribute {
  std::string keyword;
  std::string value;
};

// The driver's attributes, in the order they are registered.
std::vector<Attribute> driverAttributes(const std::string& driverPath);

// The installer's list form: the driver name, then keyword=value strings, each
// ended by a NUL, the list ended by an empty string (a second NUL).
// Precondition: no name, keyword or value holds a NUL.
std::string registrationList(std::string_view driverName, const std::vector<Attribute>& attributes);

// The path written as "Driver": the settings store's value when it is set and
// not empty; else driverPathFor(the running program).
std::string driverPath();

// The driver that belongs to the program at `program`: run from the build folder,
// the driver library the build made; installed, the libvlodbc32.so installed beside
// it (<prefix>/lib/libvlodbc32.so for <prefix>/bin/vlodbcin, or as the build's
// install layout places it), whether or not a file is there.
std::string driverPathFor(const std::filesystem::path& program);

// The folder of unixODBC's system configuration (odbcinst.ini): $ODBCSYSINI when set,
// else the installer library's own folder, else "/etc".
std::string configurationFolder();

// The file of the installed drivers, which the installer library rewrites: odbcinst.ini
// (or the name in $ODBCINSTINI, as the library answers it) in the configuration folder.
std::string driverConfigurationFile();

// The files of the data sources: the user's ($ODBCINI, else ~/.odbc.ini) and the
// system's (odbc.ini in the configuration folder).
std::vector<std::string> dataSourceFiles();

struct Outcome {
  bool ok = false;
  std::string error;  // the text to show when !ok (may be empty: the installer gave none)
};

// Whether the file at path is a driver library that loads (it must export
// SQLAllocHandle; it stays loaded until the program ends). The error names the path.
Outcome checkDriverLibrary(const std::string& path);

// unixODBC's installer library, loaded at run time.
class OdbcInstaller {
 public:
  explicit OdbcInstaller(std::string library = kInstallerLibrary);
  OdbcInstaller(const OdbcInstaller&) = delete;
  OdbcInstaller& operator=(const OdbcInstaller&) = delete;

  // SQLInstallDriverEx with the list (no input path, ODBC_INSTALL_COMPLETE).
  Outcome installDriver(const std::string& list);
  // SQLRemoveDriver(name, remove its data sources too); fails when the driver is
  // not registered (see the header). After the last use the data sources that name
  // the driver are removed; `removedSources` (when given) gets their names.
  Outcome removeDriver(const std::string& name, std::vector<std::string>* removedSources = nullptr);

 private:

  // Loads the library and its functions once; false with a message on failure.
  bool load(std::string& error);
  // The installer's first error record's text (empty when it has none), with the
  // configuration folder.
  std::string installerError();
  // What removing the data sources of a driver did.
  struct DataSourceRemoval {
    std::vector<std::string> removed;   // "<name>" from <file>, one an entry
    std::vector<std::string> failures;  // one sentence a failed step
  };
  // Removes the user and system data sources whose "Driver" is the name.
  DataSourceRemoval removeDataSources(const std::string& name, std::vector<std::string>* removedNames);
  // Whether the driver is registered; true when the installer cannot tell.
  bool registered(const std::string& name);
  // The outcome of a call that changed the driver file kept by `guard`: when the
  // file does not read back as the call had to leave it (every other section as
  // before; the driver's section holding `expected`, or gone when it is empty; after
  // a failed call, the whole file as before), the file is put back and the outcome
  // fails with a text that says so. `called` is what the installer call answered.
  Outcome checkRewrite(ConfigGuard& guard, bool called, const std::string& driver,
                       const std::vector<settings::Entry>& expected);

  std::string library_;
  void* handle_ = nullptr;
  // The library's functions (typed with the installer header's prototypes where
  // they are called).
  void* install_ = nullptr;  // SQLInstallDriverEx
  void* remove_ = nullptr;   // SQLRemoveDriver
  void* list_ = nullptr;     // SQLGetInstalledDrivers
  void* error_ = nullptr;    // SQLInstallerError
};

}  // namespace velun::install
