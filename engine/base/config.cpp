#include "engine/base/config.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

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

// A number setting of the product key (no folder key) stored as a 32-bit value; false
// when it is absent or not such a number.
bool readDword(const char* sectionText, const char* keyText, std::int32_t& value) noexcept {
  std::uint16_t type = regDword;
  unsigned char buf[32];
  const shortstr section(255, sectionText, csAnsi);
  const shortstr key(255, keyText, csAnsi);
  const std::int32_t n = configStore::regRead(section, key, type, buf, sizeof buf, false);
  if (n != 4 || type != regDword) return false;
  value = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(buf[0]) | (static_cast<std::uint32_t>(buf[1]) << 8) |
      (static_cast<std::uint32_t>(buf[2]) << 16) | (static_cast<std::uint32_t>(buf[3]) << 24));
  return true;
}

std::string sectionTextOf(int section) {
  shortstr text(255);
  loadResText(section + configStore::sectionTextBase, text);
  return text.str();
}

// The key text of a short string, as cp1252 bytes.
std::string keyText(const shortstr& key) {
  shortstr copy(key);
  copy.convertCharset(csAnsi);
  return copy.str();
}

// Puts text into buffer[0..size) terminated; returns the bytes copied without the 0.
std::int32_t copyTerminated(const std::string& text, void* buffer, std::int32_t size) {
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
  const std::size_t n = size > 0 ? strnlen(p, static_cast<std::size_t>(size)) : 0;
  return std::string(p, n);
}

void emptyBuffer(void* buffer, std::int32_t size) {
  if (buffer != nullptr && size > 0) static_cast<char*>(buffer)[0] = 0;
}

bool registryRead(const std::string& section, const std::string& key, std::uint16_t& type,
                  void* buffer, std::int32_t size, std::int32_t& delivered) {
  delivered = 0;
  std::string value;
  if (velun::settings::store().read(section, key, value) != velun::settings::Status::ok) {
    return false;
  }
  if (type == regDword && size >= 4) {
    std::int64_t number = 0;
    if (velun::settings::parseInt(value, number) && number >= INT32_MIN &&
        number <= static_cast<std::int64_t>(UINT32_MAX)) {
      const auto u = static_cast<std::uint32_t>(number);
      auto* out = static_cast<unsigned char*>(buffer);
      for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
      delivered = 4;
      return true;
    }
  }
  delivered = copyTerminated(value, buffer, size) + 1;
  type = regSz;
  return true;
}

bool valueText(std::uint16_t type, const void* data, std::int32_t size, std::string& out) {
  switch (type) {
    case regSz:
    case regExpandSz:
      out = dataText(data, size);
      return true;
    case regDword: {
      if (size < 4 || data == nullptr) return false;
      const auto* p = static_cast<const unsigned char*>(data);
      const std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                              (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) |
                              (static_cast<std::uint32_t>(p[3]) << 24);
      out = std::to_string(u);
      return true;
    }
    default:
      return false;
  }
}

bool profileMode() { return !configRegistryMode(); }

std::string profilePath() {
  const runGlobals* g = runGlobals::current();
  return g != nullptr ? g->profileFile : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------
// Globals

bool& configRegistryMode() noexcept {
  static bool mode = true;
  return mode;
}

std::int16_t& dataFileUserSlots() noexcept {
  static std::int16_t slots = 1;
  return slots;
}

std::unique_ptr<engineExtension>& engineExtensionSlot() noexcept {
  static std::unique_ptr<engineExtension> slot;
  return slot;
}

// ---------------------------------------------------------------------------------
// Module folder

namespace {
// An address inside this module, for dladdr.
void moduleAnchor() {}
}  // namespace

bool moduleFolder(std::string& out) {
  out.clear();
  std::string file;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) != 0 && info.dli_fname != nullptr &&
      std::strchr(info.dli_fname, '/') != nullptr) {
    file = info.dli_fname;
  } else {
    // The engine is linked into the program itself.
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    file.assign(buf, static_cast<std::size_t>(n));
  }
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) != nullptr) file = resolved;
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return false;
  out = slash == 0 ? std::string("/") : file.substr(0, slash);
  return true;
}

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
  std::string key(folder);
  if (!key.empty() && key.back() == '/') key.pop_back();
  std::replace(key.begin(), key.end(), '/', '.');
  key += '\\';
  return key;
}

std::string configStore::keyPath(bool folder) {
  static std::string productKey;
  static std::string folderPart;
  static bool productBuilt = false;
  static bool folderBuilt = false;
  if (!productBuilt) {
    shortstr text(255);
    loadResText(txtSoftwareKey, text);
    std::string key = text.str();
    driverProductText(text);
    key += text.str();
    key += " V";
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
  if (documentTypes || sectionText.empty() || key.empty()) return false;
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
    const std::string value =
        velun::settings::IniFile(file).getString(text, keyText(key), "");
    return copyTerminated(value, buffer, size);
  } catch (...) {
    emptyBuffer(buffer, size);
    return 0;
  }
}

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
    if (documentTypes || file.empty() || key.empty() || !valueText(type, data, size, value)) {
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
  if (value < minCacheBlocks || value > maxCacheBlocks) return defaultCacheBlocks;
  return value;
}

// ---------------------------------------------------------------------------------
// National order entries

int configNationalOrder::read(const char* key, char* out, int outSize) {
  std::uint16_t type = regSz;
  return configStore::read(configStore::sectionNationalOrdering,
                           shortstr(255, key, csAnsi), type, out, outSize, false);
}

void configNationalOrder::write(const char* key, const char* value) {
  const std::int32_t size = static_cast<std::int32_t>(std::strlen(value)) + 1;
  configStore::write(configStore::sectionNationalOrdering, shortstr(255, key, csAnsi), regSz,
                     value, size, false, false);
}

// ---------------------------------------------------------------------------------
// Run-time globals

namespace {
runGlobals*& currentGlobals() {
  static runGlobals* current = nullptr;
  return current;
}
}  // namespace

runGlobals::runGlobals() {
  initCommon();
  previous_ = currentGlobals();
  currentGlobals() = this;
  setUserBreakTest(nullptr);
  dataFileUserSlots() = 1;
}

runGlobals::~runGlobals() {
  teardown();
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

void runGlobals::teardown() noexcept {
  engineExtensionSlot().reset();
  profileFile.clear();
  profileFile.shrink_to_fit();
}
