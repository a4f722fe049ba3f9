// Data files through the engine's channel; see datafilesource.h.
#include <algorithm>
#include <filesystem>

#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/vargroup.h"
#include "engine/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/connectionstate.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "odbc/driver/datafilesource.h"
#include "odbc/driver/sqlengineservices.h"

namespace {

// Opens one data file at a time through the engine's current channel, shared and read-only, and
// registers the file's classes for the session. A non-null ref_ marks the file as open. open
// closes any earlier file first, and close, which the destructor also runs, takes back the
// registration, the channel's file and the connection's hold on the class library.
class channelDataFile final : public dataFileSource {
 public:
  ~channelDataFile() override { close(); }

  errnum open(const std::string& path) override {
    close();
    // The channel takes a name and its folder.
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const std::string folder = p.has_parent_path() ? p.parent_path().string() + "/" : "./";
    if (name.empty()) return errUnexpected;
    dmfileref* ref = nullptr;
    const errnum e = curOpenDataFile(ref, name.c_str(), folder.c_str(),
                                     {.multiUser = true, .readOnly = true}, nullptr);
    if (e != 0) return e;
    if (ref == nullptr) return errUnexpected;
    // Set before the classes are registered: close returns at once on a null ref_, so a failed
    // registration could not give the file back to the channel.
    ref_ = ref;
    if (const errnum r = sqlEngine::registerSessionClasses(*ref, p.stem().string(), classes_); r != 0) {
      close();
      return r;
    }
    return 0;
  }

  void close() noexcept override {
    if (ref_ == nullptr) return;
    // Without a current channel the engine calls are left out, but the state below is still reset,
    // so a second close does nothing.
    if (currentChannel() != nullptr) {
      sqlEngine::removeSessionClasses(classes_);
      curCloseDataFile(ref_);
    }
    ref_ = nullptr;
    // Must come before the reset, which would leave only a null pointer to name the library by.
    currentConnection().forgetLibrary(classes_.library.get());
    classes_.library.reset();
    classes_.classCount = 0;
  }

  bool isOpen() const noexcept override { return ref_ != nullptr; }

  errnum classNames(std::vector<std::string>& out) override {
    out.clear();
    if (ref_ == nullptr) return 0;
    std::vector<std::int32_t> numbers;
    if (const errnum e = curSlotNumbers(ref_, numbers); e != 0) return e;
    for (const std::int32_t number : numbers) {
      // Slots numbered below slotFirstUser are not listed as classes.
      if (number < slotFirstUser) continue;
      std::string name;
      if (!curSlotName(ref_, number, name)) return errUnexpected;
      out.push_back(std::move(name));
    }
    return 0;
  }

  tqappfile* library() const noexcept override { return ref_ != nullptr ? classes_.library.get() : nullptr; }
  std::int32_t classCount() const noexcept override { return classes_.classCount; }

 private:
  dmfileref* ref_ = nullptr;  // the channel's; released by curCloseDataFile
  sessionClasses classes_;    // the container of the file's classes
};

}  // namespace

std::unique_ptr<dataFileSource> newDataFileSource() { return std::make_unique<channelDataFile>(); }
