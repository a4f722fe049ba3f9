// The configuration store and the run-time globals.
//
// The engine keeps a few user settings (the national sort order entries, the lock
// time-out) in the configuration store. The original kept them in the registry under
// the current user; here they live in the settings store (platform/settings:
// <config dir>/settings.ini, <config dir> being $VELUN_CONFIG_DIR, else
// $XDG_CONFIG_HOME/velun, else ~/.config/velun). A registry key becomes an INI section
// of the same name, a registry value an entry of it.
//
// Key paths
// ---------
//   product key   text 70 "Software\VELUN\" + driverProductText + " V" + major
//                 version digit + "\"     -> "Software\VELUN\VELUN ODBC V1\"
//   folder key    the folder of the driver's module file, a trailing "/" removed,
//                 every "/" turned into ".", then "\"
//                                         -> ".usr.lib.velun\" for /usr/lib/velun
//   section       product key [+ folder key when the folder flag is set] + section
//                 text, where section number a is named by text a + 60 of the string
//                 table (section 11: text 71 "National Ordering"; the table holds no
//                 other section text, so other numbers find and store nothing)
// Both key parts are built once, on first use.
//
// The settings the engine reads, with their defaults:
//
//   [Software\VELUN\VELUN ODBC V1\National Ordering]
//   NATORD1=0123456789AaBbCcDdEeFfGgHhIiJjKkLlMm     written on first use (charset.h)
//   NATORD2=NnOoPpQqRrSsTtUuVvWwXxYyZz
//
//   [Software\VELUN\VELUN ODBC V1\Locks]
//   TimeoutSeconds=10      how long a wait for a lock that another process holds
//                          lasts before it ends with 1028 (0 to 86400; any other or
//                          unreadable value gives 10). Not written by the engine.
//
//   [Software\VELUN\VELUN ODBC V1\Devices]
//   TimeoutSeconds=10      how long a transfer with a communication device waits for
//                          the device (diskfile.h) before it ends with 1219 or 1220
//                          (0 to 86400; any other or unreadable value gives 10). Not
//                          written by the engine.
//
//   [Software\VELUN\VELUN ODBC V1\Cache]
//   Blocks=32768           how many 512-byte blocks the data files' block cache holds
//                          (16 MB of blocks; 75 to 4194304, any other or unreadable
//                          value gives 32768). Read when the data-file manager is
//                          made. Not written by the engine.
//   MappedReads=1          1: a data file's header, whose change counter every read
//                          of a multi-user file compares, is read through a memory
//                          mapping (diskfile.h), without a read call; 0: with a read
//                          call, for file systems whose mappings may not show other
//                          computers' writes at once (network shares). Any other or
//                          unreadable value gives 1. Read when a data file is
//                          opened. Not written by the engine.
//
// Value types
// -----------
// The store holds text. Registry-typed reads and writes map as follows:
//   regSz, regExpandSz   the text up to its first NUL
//   regDword             written as unsigned decimal text; read back as 4 bytes
//                        (low byte first) when the caller asks for regDword, has room
//                        for 4 bytes and the text is a number that fits
//   regBinary            written as hexadecimal text, two upper-case digits a byte
//                        ("00FF7A"); read back byte for byte when the caller asks for
//                        regBinary and the text is such digits: the result counts the
//                        bytes, and a buffer too small for all of them gets nothing
//                        (0, as the registry refused such a read). Asked for as
//                        text, the digits come as text.
//   other types          not stored (write answers false)
// (A binary value of no bytes is stored as an empty text and reads back as 0 bytes,
// which is also the answer for an absent value.)
//
// Document types
// --------------
// A write with the document-types flag stores nothing in the settings: it registers
// the engine's four document types with the desktop instead, the way a Linux user's
// desktop learns file types (freedesktop.org shared MIME info and desktop entries),
// for the current user below the data folder ($XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share):
//
//   type   files    MIME type                 desktop entry               command
//   LBS    *.lbs    application/x-velun-lbs   velun-odbc-lbs.desktop      open
//   DF1    *.df1    application/x-velun-df1   velun-odbc-df1.desktop      open
//   AHR    *.ahr    application/x-velun-ahr   velun-odbc-ahr.desktop      open, /PO
//   REP    *.rep    application/x-velun-rep   velun-odbc-rep.desktop      print, /PP
//
//   mime/packages/velun-odbc.xml      one MIME package with the four types (comment
//                                     "VELUN ODBC <type>", the file-name pattern)
//   applications/velun-odbc-<t>.desktop   one entry per type: the MIME type it
//                                     handles and the command
//                                       "<module file>" %f [/PO|/PP] /W "<module folder>"
//                                     (module: the file that holds the engine; the
//                                     paths quoted as desktop entries require)
// The type names are those of texts 440, 441, 445 and 453; each type's files carry
// its name as their extension. Then, when the system has it, update-mime-database
// rebuilds the user's MIME database (at most 10 seconds; its failure is not the
// write's). Files are written whole under a temporary name and then renamed; folders
// that do not exist are made (mode 0700). The write answers true when all files were
// written. A module path holding a line break or another control character cannot
// stand in a desktop entry: nothing is registered then (false).
// A text read is always terminated: at most size - 1 bytes arrive, then a NUL, and a
// longer value is cut (the original refused such a read and answered "absent", after
// which the default national order was written over the user's entry).
//
// Private-profile mode (registry mode off; nothing in the driver turns it off): reads
// and writes go to the INI file named by runGlobals::profileFile, section = section
// text alone; reads answer the number of characters without the terminator, as the
// profile functions did.
//
// Not thread-safe: the key-path cache, the mode flag and the run-time globals are
// process-wide; the driver serialises its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/charset.h"
#include "engine/base/shortstr.h"

// Registry value types.
inline constexpr std::uint16_t regNone = 0;
inline constexpr std::uint16_t regSz = 1;
inline constexpr std::uint16_t regExpandSz = 2;
inline constexpr std::uint16_t regBinary = 3;
inline constexpr std::uint16_t regDword = 4;

namespace configStore {

// Section numbers: section a is named by text a + sectionTextBase.
inline constexpr int sectionTextBase = 60;
inline constexpr int sectionNationalOrdering = 11;

// Reads value `key` of section number `section` into buffer[0..size). Registry mode:
// regRead; profile mode: the profile file. Returns the number of bytes delivered, 0
// when absent (buffer then holds a 0 byte when size > 0).
// Precondition: buffer holds `size` writable bytes (size may be 0).
std::int32_t read(int section, const shortstr& key, std::uint16_t& type, void* buffer,
                  std::int32_t size, bool folder) noexcept;

// Writes value `key`; `size` bytes of `data`. With the document-types flag the value
// is not stored: the document types are registered instead (header comment). True
// when the value was stored (the types registered); callers of the engine ignore the
// answer.
bool write(int section, const shortstr& key, std::uint16_t type, const void* data,
           std::int32_t size, bool documentTypes, bool folder) noexcept;

// The registry forms with the section text given. regRead: on success `type` receives
// the type delivered and the result counts the bytes delivered (for text its
// terminator included); on failure the buffer gets a 0 byte and the result is 0.
std::int32_t regRead(const shortstr& sectionText, const shortstr& key, std::uint16_t& type,
                     void* buffer, std::int32_t size, bool folder) noexcept;
bool regWrite(const shortstr& sectionText, const shortstr& key, std::uint16_t type,
              const void* data, std::int32_t size, bool documentTypes, bool folder) noexcept;

// The key path (product key, plus the folder key with the folder flag) into out
// (set 2); false when it was cut to out's capacity.
bool keyPath(shortstr& out, bool folder) noexcept;
std::string keyPath(bool folder);

// The folder key of a folder (header comment); empty folder gives "\".
std::string folderKey(std::string_view folder);

// The settings section of a section text: keyPath(folder) + sectionText.
std::string sectionName(std::string_view sectionText, bool folder);

// The document-type registration of a document-types write (header comment).
bool registerDocumentTypes() noexcept;

// One argument of a desktop entry's Exec line as the registration writes it: in
// double quotes, with '"', '`', '$' and '\' escaped by a backslash and '%' doubled;
// then every backslash doubled once more, because the Exec value is itself a string
// value with escapes. Precondition: no control characters.
std::string desktopExecArgument(std::string_view text);

// The folder the registration writes below: $XDG_DATA_HOME when it is an absolute
// path, else the home folder's .local/share; empty when neither is known.
std::string userDataFolder();

}  // namespace configStore

// The registry mode: on from load; when off, settings go to the private profile file.
bool& configRegistryMode() noexcept;

// The data file's user-slot number (the workstation limit of data files opened from
// now on): 1 when the run-time globals are built, 451 once the engine has started.
std::int16_t& dataFileUserSlots() noexcept;

// The lock time-out in seconds (header comment), read at each call.
int lockTimeoutSeconds() noexcept;
inline constexpr int defaultLockTimeoutSeconds = 10;
inline constexpr int maxLockTimeoutSeconds = 86400;

// The device time-out in seconds (header comment), read at each call.
int deviceTimeoutSeconds() noexcept;
inline constexpr int defaultDeviceTimeoutSeconds = 10;
inline constexpr int maxDeviceTimeoutSeconds = 86400;

// The number of blocks of the data files' block cache (header comment), read at each
// call.
std::int32_t cacheBlocks() noexcept;
inline constexpr std::int32_t defaultCacheBlocks = 32768;
inline constexpr std::int32_t minCacheBlocks = 75;
inline constexpr std::int32_t maxCacheBlocks = 4194304;

// Whether data files' headers are read through a memory mapping (header comment),
// read at each call.
bool mappedReads() noexcept;

// The folder of the module (shared library or program) that holds the engine, without
// a trailing "/" ("/" for the root); false and empty when it cannot be found.
bool moduleFolder(std::string& out);
bool moduleFolder(shortstr& out) noexcept;

// The national-order entries of section 11 (charset.h buildNationalOrder), without
// the folder key.
class configNationalOrder : public nationalOrderSettings {
 public:
  int read(const char* key, char* out, int outSize) override;
  void write(const char* key, const char* value) override;
};

// An object the engine hangs on the run-time globals; the slot owns it and teardown
// destroys it through its virtual destructor.
class engineExtension {
 public:
  virtual ~engineExtension() = default;
};
std::unique_ptr<engineExtension>& engineExtensionSlot() noexcept;

// The base part of the driver's one global application object: built at load, torn
// down at unload. The newest object is the current one.
//
// The character conversion tables, which the original kept here too, are the
// process-wide tables of charset.h.
class runGlobals {
 public:
  // Sets the construction values below, makes this object current, points the
  // engine's user-break test at testUserBreak (stubs.h: never a break) and sets
  // dataFileUserSlots() to 1.
  runGlobals();
  // teardown, then this object stops being current.
  virtual ~runGlobals();
  runGlobals(const runGlobals&) = delete;
  runGlobals& operator=(const runGlobals&) = delete;

  // Back to the construction values (the constructor calls it).
  void initCommon() noexcept;
  // Destroys the object in the engine's extension slot and frees the profile file
  // name. Safe to call more than once.
  void teardown() noexcept;
  void freeCommon() noexcept { teardown(); }

  // The current object; null outside load..unload.
  static runGlobals* current() noexcept;

  // The private profile file (used only while the registry mode is off).
  std::string profileFile;
  shortstr shortText{15};

  // Mode bytes, in the original's order, with their construction values.
  std::uint8_t openModeFlag1 = 0;   // open-file mode flags of the data-file manager
  std::uint8_t openModeFlag2 = 0;
  std::uint8_t modeBytes[3] = {0, 0, 0};
  std::int16_t modeWord = 2;
  std::int32_t modeLong = 0;
  std::uint8_t modeByte = 0;
  std::uint8_t listHandleFlag = 1;  // read by the list handles
  std::uint8_t dataFileOpenFlag = 1;  // read by the data file object
  std::uint8_t sharedOpen = 0;      // diskfile::openSearch with sharedOpenFolder
  std::uint8_t sharedOpenComplement = 0;
  std::uint8_t lastBytes[2] = {1, 0};

 private:
  runGlobals* previous_ = nullptr;
};
