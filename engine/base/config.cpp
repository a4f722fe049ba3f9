/*
 * Loads and saves engine settings as typed byte buffers, keeping each value as text.
 * configStore::read and write turn a section number into its text, then configRegistryMode picks
 * the target: the settings store, under a key path built from the product and optionally the
 * module's folder, or the INI file named by the innermost runGlobals. The time-out, cache and
 * mapped-read getters go to the store in either mode and fall back to defaults. Writing with
 * documentTypes set instead registers the engine's file types with the user's desktop. runGlobals
 * objects form a chain whose newest member supplies the profile path.
 */
#include "engine/base/config.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/enginetexts.h"
#include "engine/base/ossvc.h"
#include "engine/base/stubs.h"
#include "platform/settings/settings.h"

namespace {

// The lock time-out's place in the store.
constexpr const char* locksSectionText = "Locks";
constexpr const char* lockTimeoutKey = "TimeoutSeconds";

// The time-out of transfers with communication devices.
constexpr const char* devicesSectionText = "Devices";
constexpr const char* deviceTimeoutKey = "TimeoutSeconds";

// The block cache's size.
constexpr const char* cacheSectionText = "Cache";
constexpr const char* cacheBlocksKey = "Blocks";
constexpr const char* mappedReadsKey = "MappedReads";

// A number setting of the product key (no folder key) stored as a 32-bit value; false
// when it is absent or not such a number.
bool readDword(const char* sectionText, const char* keyText, std::int32_t& value) noexcept {
  // Goes in as the wanted type and comes back as regSz when the stored text is not a 32-bit
  // number.
  std::uint16_t type = regDword;
  unsigned char buf[32];
  const shortstr section(255, sectionText, csAnsi);
  const shortstr key(255, keyText, csAnsi);
  const std::int32_t n = configStore::regRead(section, key, type, buf, sizeof buf, false);
  // The length alone is not enough: the text "abc" is delivered as three characters and a 0, also
  // 4 bytes, but with type regSz.
  if (n != 4 || type != regDword) return false;
  // The bytes are put together lowest first, the order registryRead writes them in. A stored
  // 4294967295 passes as a 32-bit value and becomes -1 here, so callers must check the sign.
  value = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(buf[0]) | (static_cast<std::uint32_t>(buf[1]) << 8) |
      (static_cast<std::uint32_t>(buf[2]) << 16) | (static_cast<std::uint32_t>(buf[3]) << 24));
  return true;
}

// An empty result means the section number has no text; read and write give up on it.
std::string sectionTextOf(int section) {
  shortstr text(255);
  loadResText(section + configStore::sectionTextBase, text);
  return text.str();
}

// The key text of a short string, as cp1252 bytes.
std::string keyText(const shortstr& key) {
  // The conversion works on a copy, so the caller's key keeps its own character set.
  shortstr copy(key);
  copy.convertCharset(csAnsi);
  return copy.str();
}

// Puts text into buffer[0..size) terminated; returns the bytes copied without the 0.
std::int32_t copyTerminated(const std::string& text, void* buffer, std::int32_t size) {
  // size must be at least 1, since one byte is kept for the 0. With size 4, "abcdef" becomes "abc"
  // plus the 0 and the result is 3; the caller is not told of the cut.
  auto* out = static_cast<char*>(buffer);
  const std::int32_t n = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1)));
  std::memcpy(out, text.data(), static_cast<std::size_t>(n));
  out[n] = 0;
  return n;
}

// The text of registry data of a text type: up to its first NUL within size bytes.
std::string dataText(const void* data, std::int32_t size) {
  const char* p = static_cast<const char*>(data);
  // The search is bounded by size, so data without a NUL is taken whole. A size of zero or less
  // gives the empty text without looking at the data.
  const std::size_t n = size > 0 ? strnlen(p, static_cast<std::size_t>(size)) : 0;
  return std::string(p, n);
}

// Binary data as hexadecimal text, two upper-case digits a byte.
std::string hexText(const void* data, std::int32_t size) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  // size must not be negative, as the cast would turn it into a huge count; valueText checks this
  // before the call.
  out.reserve(static_cast<std::size_t>(size) * 2);
  for (std::int32_t i = 0; i < size; ++i) {
    // High digit first: the byte 0x1F becomes "1F", which fromHexText reads back as 1 * 16 + 15 =
    // 31.
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0F];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True for a text of pairs of hexadecimal digits (the empty text included).
bool isHexText(const std::string& text) {
  // An odd length cannot be whole bytes. Callers then treat the value as plain text.
  if (text.size() % 2 != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

// Precondition: isHexText(text); out holds text.size() / 2 bytes.
void fromHexText(const std::string& text, unsigned char* out) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out[i / 2] = static_cast<unsigned char>(hexDigitValue(text[i]) * 16 + hexDigitValue(text[i + 1]));
  }
}

// Clears the first byte only, enough for a caller to see an empty string after a failed read.
void emptyBuffer(void* buffer, std::int32_t size) {
  if (buffer != nullptr && size > 0) static_cast<char*>(buffer)[0] = 0;
}

// Fetches one value from the store and shapes it by the type asked for. type is both request and
// answer: binary and 32-bit requests keep it when the stored text fits, and otherwise the raw text
// is delivered and type becomes regSz. delivered counts the bytes put into buffer. The caller
// ensures that size is at least 1.
bool registryRead(const std::string& section, const std::string& key, std::uint16_t& type,
                  void* buffer, std::int32_t size, std::int32_t& delivered) {
  delivered = 0;
  std::string value;
  if (velun::settings::store().read(section, key, value) != velun::settings::Status::ok) {
    return false;
  }
  // An empty value counts as hexadecimal, so it succeeds with 0 bytes delivered. Text with other
  // characters falls through to the text case below.
  if (type == regBinary && isHexText(value)) {
    const std::size_t bytes = value.size() / 2;
    if (bytes > static_cast<std::size_t>(size)) return false;  // no room: nothing delivered
    fromHexText(value, static_cast<unsigned char*>(buffer));
    delivered = static_cast<std::int32_t>(bytes);
    return true;
  }
  if (type == regDword && size >= 4) {
    std::int64_t number = 0;
    // Both signed and unsigned 32-bit numbers are accepted, so -1 and 4294967295 give the same
    // four bytes FF FF FF FF. Numbers outside that range are delivered as text.
    if (velun::settings::parseInt(value, number) && number >= INT32_MIN &&
        number <= static_cast<std::int64_t>(UINT32_MAX)) {
      const auto u = static_cast<std::uint32_t>(number);
      auto* out = static_cast<unsigned char*>(buffer);
      // Lowest byte first whatever the machine's byte order; 10 becomes 0A 00 00 00.
      for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
      delivered = 4;
      return true;
    }
  }
  // The count for text includes the closing 0, so "abc" gives 4. Text too long for the buffer is
  // cut and still counts as read.
  delivered = copyTerminated(value, buffer, size) + 1;
  type = regSz;
  return true;
}

// The reverse of registryRead: makes the text that is stored for typed data. Returns false,
// leaving out unchanged, for a type it does not know or for data that does not fit the type.
bool valueText(std::uint16_t type, const void* data, std::int32_t size, std::string& out) {
  switch (type) {
    case regSz:
    case regExpandSz:
      out = dataText(data, size);
      return true;
    case regBinary: {
      if (size < 0 || (size > 0 && data == nullptr)) return false;
      out = hexText(data, size);
      return true;
    }
    case regDword: {
      if (size < 4 || data == nullptr) return false;
      const auto* p = static_cast<const unsigned char*>(data);
      const std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                              (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) |
                              (static_cast<std::uint32_t>(p[3]) << 24);
      // Written unsigned, so the bytes of -1 are stored as 4294967295; registryRead turns that
      // back into the same bytes. Bytes after the fourth are ignored.
      out = std::to_string(u);
      return true;
    }
    default:
      return false;
  }
}

bool profileMode() { return !configRegistryMode(); }

// Empty when no runGlobals exists or its profileFile is not set. In profile mode, read then
// delivers nothing and write fails.
std::string profilePath() {
  const runGlobals* g = runGlobals::current();
  return g != nullptr ? g->profileFile : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------
// Globals

bool& configRegistryMode() noexcept {
  // Handed out by reference, so an assignment switches every later read and write of configStore
  // between the store and the profile file.
  static bool mode = true;
  return mode;
}

std::int16_t& dataFileUserSlots() noexcept {
  // Shared by the whole process; constructing a runGlobals puts it back to 1.
  static std::int16_t slots = 1;
  return slots;
}

std::unique_ptr<engineExtension>& engineExtensionSlot() noexcept {
  // Owns the extension for the whole process. The teardown of a runGlobals destroys whatever is
  // held here.
  static std::unique_ptr<engineExtension> slot;
  return slot;
}

// ---------------------------------------------------------------------------------
// Module folder

namespace {
// An address inside this module, for dladdr.
void moduleAnchor() {}

// The real path of the module file that holds the engine; false when it cannot be
// found.
bool moduleFile(std::string& file) {
  file.clear();
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  // For the main program dladdr may report just the name it was started with. A name without a
  // slash says nothing about the folder, so it is not used.
  if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) != 0 && info.dli_fname != nullptr &&
      std::strchr(info.dli_fname, '/') != nullptr) {
    file = info.dli_fname;
  } else {
    // The engine is linked into the program itself.
    char buf[PATH_MAX];
    // readlink adds no closing 0, hence the length is passed on to assign.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    file.assign(buf, static_cast<std::size_t>(n));
  }
  char resolved[PATH_MAX];
  // Makes a relative path absolute and follows links, so the folder does not depend on how the
  // module was reached. When this fails, the unresolved path is kept.
  if (::realpath(file.c_str(), resolved) != nullptr) file = resolved;
  // Callers cut the path at its last slash and rely on there being one.
  return file.find('/') != std::string::npos;
}
}  // namespace

bool moduleFolder(std::string& out) {
  out.clear();
  std::string file;
  if (!moduleFile(file)) return false;
  const std::size_t slash = file.rfind('/');
  // "/opt/app/engine.so" gives "/opt/app". A file directly in the root would give an empty text,
  // so that case is answered with "/".
  out = slash == 0 ? std::string("/") : file.substr(0, slash);
  return true;
}

// The short string holds at most 255 bytes. A longer folder is cut and the result is false, though
// out still holds the cut text; exceptions end as an empty out and false, because the method is
// noexcept.
bool moduleFolder(shortstr& out) noexcept {
  try {
    std::string folder;
    const bool found = moduleFolder(folder);
    const int n = static_cast<int>(std::min<std::size_t>(folder.size(), 255));
    out.assignBuffer(folder.data(), n, csAnsi);
    return found && static_cast<std::size_t>(n) == folder.size();
  } catch (...) {
    out.assignBuffer("", 0, csAnsi);
    return false;
  }
}

// ---------------------------------------------------------------------------------
// Key paths

std::string configStore::folderKey(std::string_view folder) {
  // Turns the folder into a single level of the key path by replacing its slashes: "/opt/app" and
  // "/opt/app/" both give ".opt.app\". The root and an empty folder give just "\".
  std::string key(folder);
  if (!key.empty() && key.back() == '/') key.pop_back();
  std::replace(key.begin(), key.end(), '/', '.');
  key += '\\';
  return key;
}

// Both parts are built on first use and kept for the life of the process, so later changes to the
// product text or the module's place are not seen. Each flag is set last, so an exception while
// building leaves the part to be built again by the next call.
std::string configStore::keyPath(bool folder) {
  static std::string productKey;
  static std::string folderPart;
  static bool productBuilt = false;
  static bool folderBuilt = false;
  if (!productBuilt) {
    shortstr text(255);
    loadResText(txtSoftwareKey, text);
    // Copied out before driverProductText puts its own text into the same buffer.
    std::string key = text.str();
    driverProductText(text);
    key += text.str();
    key += " V";
    // The version is written as one character, so this works for major versions 0 to 9: a product
    // X of version 3 ends the key with "X V3\".
    key += static_cast<char>('0' + driverMajorVersion());
    key += '\\';
    productKey = key;
    productBuilt = true;
  }
  if (!folder) return productKey;
  if (!folderBuilt) {
    std::string module;
    moduleFolder(module);
    folderPart = folderKey(module);
    folderBuilt = true;
  }
  return productKey + folderPart;
}

// Cuts the path to the capacity of out and returns false when something was lost, so a caller that
// ignores the result may use a shortened key.
bool configStore::keyPath(shortstr& out, bool folder) noexcept {
  try {
    const std::string path = keyPath(folder);
    const int n = static_cast<int>(std::min<std::size_t>(path.size(),
                                                         static_cast<std::size_t>(out.capacity())));
    out.assignBuffer(path.data(), n, csAnsi);
    return static_cast<std::size_t>(n) == path.size();
  } catch (...) {
    out.assignBuffer("", 0, csAnsi);
    return false;
  }
}

std::string configStore::sectionName(std::string_view sectionText, bool folder) {
  return keyPath(folder) + std::string(sectionText);
}

// ---------------------------------------------------------------------------------
// Reading and writing

std::int32_t configStore::regRead(const shortstr& sectionText, const shortstr& key,
                                  std::uint16_t& type, void* buffer, std::int32_t size,
                                  bool folder) noexcept {
  // Returns the number of bytes delivered. 0 stands alike for a missing value, binary data too
  // large for the buffer, an empty binary value and an exception; in these cases the first byte of
  // buffer is 0. An empty section is refused, since it would address the bare key path.
  if (buffer == nullptr || size < 1) return 0;
  emptyBuffer(buffer, size);
  try {
    if (sectionText.empty()) return 0;
    std::int32_t delivered = 0;
    if (!registryRead(sectionName(keyText(sectionText), folder), keyText(key), type, buffer,
                      size, delivered)) {
      emptyBuffer(buffer, size);
      return 0;
    }
    return delivered;
  } catch (...) {
    emptyBuffer(buffer, size);
    return 0;
  }
}

bool configStore::regWrite(const shortstr& sectionText, const shortstr& key, std::uint16_t type,
                           const void* data, std::int32_t size, bool documentTypes,
                           bool folder) noexcept {
  // With this flag set the section, key and data are not used at all; the call just registers the
  // document types.
  if (documentTypes) return registerDocumentTypes();
  if (sectionText.empty() || key.empty()) return false;
  try {
    std::string value;
    if (!valueText(type, data, size, value)) return false;
    return velun::settings::store().setString(sectionName(keyText(sectionText), folder),
                                              keyText(key), value) ==
           velun::settings::Status::ok;
  } catch (...) {
    return false;
  }
}

// Reads from the store or the profile file, depending on the mode. Text lengths differ: the
// store's count includes the closing 0 and the profile's does not, so "abc" gives 4 or 3. In
// profile mode folder has no effect, type is left as passed, and a 32-bit value arrives as its
// digits.
std::int32_t configStore::read(int section, const shortstr& key, std::uint16_t& type,
                               void* buffer, std::int32_t size, bool folder) noexcept {
  if (buffer == nullptr || size < 1) return 0;
  emptyBuffer(buffer, size);
  try {
    const std::string text = sectionTextOf(section);
    if (text.empty()) return 0;
    if (!profileMode()) {
      return regRead(shortstr(255, text.c_str(), csAnsi), key, type, buffer, size, folder);
    }
    const std::string file = profilePath();
    if (file.empty()) return 0;
    // A missing key yields the empty text, which gives 0 for binary and text requests alike, the
    // same as an empty value.
    const std::string value =
        velun::settings::IniFile(file).getString(text, keyText(key), "");
    if (type == regBinary && isHexText(value)) {
      if (value.size() / 2 > static_cast<std::size_t>(size)) return 0;
      fromHexText(value, static_cast<unsigned char*>(buffer));
      return static_cast<std::int32_t>(value.size() / 2);
    }
    return copyTerminated(value, buffer, size);
  } catch (...) {
    emptyBuffer(buffer, size);
    return 0;
  }
}

// The documentTypes and folder flags count only in registry mode; in profile mode the value is
// simply written to the file. The section number must have a text in both modes, even when the
// call is for the document types.
bool configStore::write(int section, const shortstr& key, std::uint16_t type, const void* data,
                        std::int32_t size, bool documentTypes, bool folder) noexcept {
  try {
    const std::string text = sectionTextOf(section);
    if (text.empty()) return false;
    if (!profileMode()) {
      return regWrite(shortstr(255, text.c_str(), csAnsi), key, type, data, size,
                      documentTypes, folder);
    }
    const std::string file = profilePath();
    std::string value;
    if (file.empty() || key.empty() || !valueText(type, data, size, value)) {
      return false;
    }
    return velun::settings::IniFile(file).setString(text, keyText(key), value) ==
           velun::settings::Status::ok;
  } catch (...) {
    return false;
  }
}

int lockTimeoutSeconds() noexcept {
  std::int32_t value = 0;
  if (!readDword(locksSectionText, lockTimeoutKey, value)) return defaultLockTimeoutSeconds;
  // A value out of range is replaced by the default, not moved to the nearest limit. 0 is
  // accepted. Stored numbers above 2147483647 arrive negative and are refused here too.
  if (value < 0 || value > maxLockTimeoutSeconds) return defaultLockTimeoutSeconds;
  return value;
}

int deviceTimeoutSeconds() noexcept {
  std::int32_t value = 0;
  if (!readDword(devicesSectionText, deviceTimeoutKey, value)) return defaultDeviceTimeoutSeconds;
  if (value < 0 || value > maxDeviceTimeoutSeconds) return defaultDeviceTimeoutSeconds;
  return value;
}

std::int32_t cacheBlocks() noexcept {
  std::int32_t value = 0;
  if (!readDword(cacheSectionText, cacheBlocksKey, value)) return defaultCacheBlocks;
  // Both limits are allowed values; anything outside them gives the default size.
  if (value < minCacheBlocks || value > maxCacheBlocks) return defaultCacheBlocks;
  return value;
}

bool mappedReads() noexcept {
  std::int32_t value = 1;
  // On unless the store holds the number 0: a missing value or text that is not a number leaves it
  // on.
  if (!readDword(cacheSectionText, mappedReadsKey, value)) return true;
  return value != 0;
}

// ---------------------------------------------------------------------------------
// Document types

namespace {

// The engine's document types (header comment of config.h).
enum class docVerb { open, print };
// One row yields both a MIME type and a desktop entry. What the program does depends on option;
// verb only picks the word in the entry's comment line.
struct documentType {
  int typeText;        // the type's name in the string table
  docVerb verb;        // what the desktop does with a double click
  const char* option;  // the option that tells the program what to do, or null
};
constexpr documentType documentTypes[] = {
    {440, docVerb::open, nullptr},   // LBS
    {441, docVerb::open, nullptr},   // DF1
    {445, docVerb::open, "/PO"},     // AHR
    {453, docVerb::print, "/PP"},    // REP
};
// The option before the program's folder.
constexpr const char* folderOption = "/W";
// File names of the registration and the prefix of its MIME types.
constexpr const char* registrationName = "velun-odbc";
// The MIME package and the desktop entries both build type names from this prefix and the
// lower-case type text. They must agree, or the desktop cannot link a file to its entry.
constexpr const char* mimeTypePrefix = "application/x-velun-";
// How long update-mime-database may run.
constexpr int mimeUpdateSeconds = 10;
constexpr const char* mimeUpdateProgram = "/usr/bin/update-mime-database";
// Folders made on the way get this mode, as the data folder's standard asks.
constexpr mode_t newFolderMode = 0700;

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    // Changes A to Z only and does not depend on the locale; other bytes, such as those of UTF-8
    // letters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool hasControlCharacter(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
  // control characters, so a folder with a UTF-8 name would be refused.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Text for XML character data and attribute values.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  // One pass over the input, so the ampersands of inserted entities are not escaped again. The
  // single quote stays as it is, which is why attribute values must be put in double quotes.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Makes the folder and the ones above it that are missing. False when it fails.
bool makeFolders(const std::string& folder) {
  std::string path;
  std::size_t start = 0;
  while (start < folder.size()) {
    // The search starts after the current slash, so "/home/u/x" gives "/home", then "/home/u",
    // then the whole path.
    const std::size_t slash = folder.find('/', start + 1);
    path = folder.substr(0, slash);
    start = slash == std::string::npos ? folder.size() : slash;
    if (path.empty()) continue;
    // An existing name is accepted here even if it is a plain file; the stat at the end decides
    // whether the result is a folder.
    if (::mkdir(path.c_str(), newFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the whole file under a temporary name in its folder and renames it into
// place, so that a reader never sees half of it.
bool writeWhole(const std::string& folder, const std::string& name, const std::string& content) {
  if (!makeFolders(folder)) return false;
  // The temporary file is in the target folder so that the rename stays within one file system,
  // where it replaces the old file in one step. mkstemp needs the six X at the end and changes
  // them in place, hence the writable copy with its own 0.
  std::string temp = folder + "/." + name + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back(0);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  // mkstemp makes the file readable by its owner alone; the finished file is to be readable by
  // others as well.
  bool ok = ::fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename, or a crash could leave the final name with
  // an empty or partial file.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Runs after an earlier failure too, so the descriptor is not leaked. An error reported by close
  // counts as a failed write.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(pattern.data(), (folder + "/" + name).c_str()) != 0) ok = false;
  if (!ok) ::unlink(pattern.data());
  return ok;
}

// Runs update-mime-database on the user's MIME folder, when the system has it, and
// waits for it at most mimeUpdateSeconds (then it is stopped).
void updateMimeDatabase(const std::string& mimeFolder) {
  // Nothing is reported back: the registration files are already in place, and a missing or
  // failing program does not turn the registration into a failure.
  if (::access(mimeUpdateProgram, X_OK) != 0) return;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes arguments as non-const char pointers, so the program name and folder are
  // copied into strings that live past the call.
  std::string program = mimeUpdateProgram;
  std::string folder = mimeFolder;
  char* argv[] = {program.data(), folder.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, mimeUpdateProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  // The steady clock keeps the limit correct when the system time is changed meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(mimeUpdateSeconds);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Ends when the child has been collected, or when waitpid fails for good, for instance because
    // the process ignores SIGCHLD and there is no child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      // A killed child must still be collected, or it would remain as a zombie. This wait may
      // block, but SIGKILL cannot be ignored.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    ::usleep(20000);
  }
}

std::string mimePackage(const std::string& product) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  // For a type text LBS this writes the type application/x-velun-lbs with the file pattern *.lbs.
  for (const documentType& t : documentTypes) {
    const std::string type = engineText(t.typeText);
    const std::string lower = lowerAscii(type);
    xml += "  <mime-type type=\"" + xmlEscaped(mimeTypePrefix + lower) + "\">\n";
    xml += "    <comment>" + xmlEscaped(product + " " + type) + "</comment>\n";
    xml += "    <glob pattern=\"" + xmlEscaped("*." + lower) + "\"/>\n";
    xml += "  </mime-type>\n";
  }
  xml += "</mime-info>\n";
  return xml;
}

std::string desktopEntry(const documentType& t, const std::string& product,
                         const std::string& module, const std::string& folder) {
  const std::string type = engineText(t.typeText);
  // The desktop puts the opened file in place of %f. With module /opt/v/e, folder /opt/v and
  // option /PO the line reads: "/opt/v/e" %f /PO /W "/opt/v".
  std::string exec = configStore::desktopExecArgument(module) + " %f";
  if (t.option != nullptr) exec += std::string(" ") + t.option;
  exec += std::string(" ") + folderOption + " " + configStore::desktopExecArgument(folder);
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + product + " " + type + "\n";
  entry += "Comment=" + std::string(t.verb == docVerb::print ? "Print" : "Open") + " " +
           product + " " + type + " files\n";
  entry += "Exec=" + exec + "\n";
  entry += std::string("MimeType=") + mimeTypePrefix + lowerAscii(type) + ";\n";
  entry += "NoDisplay=true\n";
  return entry;
}

}  // namespace

// Quotes one argument for the Exec line in two passes, because two readers undo it: the desktop
// file's own string escapes come off first, then the quoting of the command line. A dollar sign
// becomes \$ in the first pass and \\$ in the second; a single backslash ends up as four.
std::string configStore::desktopExecArgument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone percent sign would start a field code such as %f, so it is doubled: "50%" becomes
    // "50%%".
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string configStore::userDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative path in the variable is ignored, as if it were not set. An empty result means that
  // the home folder is unknown too.
  if (data != nullptr && data[0] == '/') return data;
  const std::string home = velun::settings::homeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

// Writes the MIME package and one desktop entry for each document type into the user's data
// folder. The module and data folders must be known before anything is written. If one file fails
// the result is false, but the files already written stay.
bool configStore::registerDocumentTypes() noexcept {
  try {
    const std::string dataFolder = userDataFolder();
    if (dataFolder.empty()) return false;
    std::string module;
    if (!moduleFile(module)) return false;
    std::string folder;
    if (!moduleFolder(folder)) return false;
    // A line break in a path would end the Exec line early and start a new one in the desktop
    // entry.
    if (hasControlCharacter(module) || hasControlCharacter(folder)) return false;

    shortstr productText(255);
    driverProductText(productText);
    const std::string product = productText.str();

    const std::string mimeFolder = dataFolder + "/mime";
    bool ok = writeWhole(mimeFolder + "/packages", std::string(registrationName) + ".xml",
                         mimePackage(product));
    for (const documentType& t : documentTypes) {
      const std::string name = std::string(registrationName) + "-" +
                               lowerAscii(engineText(t.typeText)) + ".desktop";
      // The write stands before ok, so the remaining entries are still written after one has
      // failed.
      ok = writeWhole(dataFolder + "/applications", name, desktopEntry(t, product, module, folder)) &&
           ok;
    }
    // The program is given the mime folder, not the packages folder inside it, and it runs only
    // when all files are in place.
    if (ok) updateMimeDatabase(mimeFolder);
    return ok;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------
// National order entries

int configNationalOrder::read(const char* key, char* out, int outSize) {
  // Asking for regSz brings the value back as text whatever it looks like, cut to outSize - 1
  // characters. The result is the count from configStore::read, with or without the closing 0
  // depending on the mode.
  std::uint16_t type = regSz;
  return configStore::read(configStore::sectionNationalOrdering,
                           shortstr(255, key, csAnsi), type, out, outSize, false);
}

void configNationalOrder::write(const char* key, const char* value) {
  // The size includes the closing 0, as for registry text; it is dropped again before storing.
  // value must not be null, and a failed write is not reported.
  const std::int32_t size = static_cast<std::int32_t>(std::strlen(value)) + 1;
  configStore::write(configStore::sectionNationalOrdering, shortstr(255, key, csAnsi), regSz,
                     value, size, false, false);
}

// ---------------------------------------------------------------------------------
// Run-time globals

namespace {
// The newest runGlobals, or null when there is none. Older ones are reached through previous_.
runGlobals*& currentGlobals() {
  static runGlobals* current = nullptr;
  return current;
}
}  // namespace

// The members get their start values before the object is linked in, so current() does not hand
// out a half-filled one. The break test and the user slots belong to the process: they are reset
// here, and the destructor does not bring back their former values.
runGlobals::runGlobals() {
  initCommon();
  previous_ = currentGlobals();
  currentGlobals() = this;
  setUserBreakTest(nullptr);
  dataFileUserSlots() = 1;
}

runGlobals::~runGlobals() {
  // Runs while this object is still linked in, so an extension being destroyed can still reach it
  // through current().
  teardown();
  // Only the newest object is taken off the chain, so objects must be destroyed in the reverse
  // order of their creation.
  if (currentGlobals() == this) currentGlobals() = previous_;
}

runGlobals* runGlobals::current() noexcept { return currentGlobals(); }

void runGlobals::initCommon() noexcept {
  shortText.initCharset(15, csNative);
  openModeFlag1 = 0;
  openModeFlag2 = 0;
  modeBytes[0] = modeBytes[1] = modeBytes[2] = 0;
  modeWord = 2;
  modeLong = 0;
  modeByte = 0;
  listHandleFlag = 1;
  dataFileOpenFlag = 1;
  sharedOpen = 0;
  sharedOpenComplement = 0;
  lastBytes[0] = 1;
  lastBytes[1] = 0;
}

// The extension goes first, while profileFile is still set. A second call does no harm: the slot
// and the path are then already empty.
void runGlobals::teardown() noexcept {
  engineExtensionSlot().reset();
  profileFile.clear();
  profileFile.shrink_to_fit();
}
