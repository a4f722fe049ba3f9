// Data files through the engine's channel; see datafilesource.h.
#include <algorithm>
#include <filesystem>

#include "engine/base/context/classcache.h"
#include "engine/base/context/curcontext.h"
#include "engine/base/context/vargroup.h"
#include "engine/base/context/varregistry.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/base/sqlservices.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "odbc/driver/datafilesource.h"

namespace {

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
    const errnum e = curOpenDataFile(ref, name.c_str(), folder.c_str(), true, true, false, nullptr);
    if (e != 0) return e;
    if (ref == nullptr) return errUnexpected;
    ref_ = ref;
    if (const errnum r = registerClasses(p.stem().string()); r != 0) {
      close();
      return r;
    }
    return 0;
  }

  void close() noexcept override {
    if (ref_ == nullptr) return;
    if (currentChannel() != nullptr) {
      removeClasses();
      curCloseDataFile(ref_);
    }
    ref_ = nullptr;
    if (connectionLibrary == library_.get()) connectionLibrary = nullptr;
    library_.reset();
    classCount_ = 0;
  }

  bool isOpen() const noexcept override { return ref_ != nullptr; }

  errnum classNames(std::vector<std::string>& out) override {
    out.clear();
    if (ref_ == nullptr) return 0;
    std::vector<std::int32_t> numbers;
    if (const errnum e = curSlotNumbers(ref_, numbers); e != 0) return e;
    for (const std::int32_t number : numbers) {
      if (number < slotFirstUser) continue;
      std::string name;
      if (!curSlotName(ref_, number, name)) return errUnexpected;
      out.push_back(std::move(name));
    }
    return 0;
  }

  tqappfile* library() const noexcept override { return ref_ != nullptr ? library_.get() : nullptr; }
  std::int32_t classCount() const noexcept override { return classCount_; }

 private:
  // Makes the library and registers every file class of the open file, in slot
  // order, as its group of kind 1, 2, ...; 0 or the engine's error.
  errnum registerClasses(const std::string& libraryName) {
    library_ = std::make_unique<tqappfileStd>(
        shortstr(255, libraryName.data(), static_cast<int>(libraryName.size()), csAnsi));
    std::vector<std::int32_t> numbers;
    if (const errnum e = curSlotNumbers(ref_, numbers); e != 0) return e;
    std::sort(numbers.begin(), numbers.end());
    frefscope scope;
    scope.owner = library_.get();
    for (const std::int32_t number : numbers) {
      if (number < slotFirstUser) continue;
      std::string name;
      if (!curSlotName(ref_, number, name)) return errUnexpected;
      const shortstr groupName(255, name.data(), static_cast<int>(name.size()), csNative);
      if (const errnum e = curRenameGroup(scope, classCount_ + 1, groupName, groupModeFromClass,
                                          ref_, false);
          e != 0) {
        return e;
      }
      ++classCount_;
    }
    return 0;
  }

  void removeClasses() noexcept {
    if (!library_) return;
    frefscope scope;
    scope.owner = library_.get();
    for (std::int32_t kind = classCount_; kind >= 1; --kind) {
      try {
        curRemoveGroup(scope, kind);
      } catch (...) {
        // A group that cannot be removed goes with the library's groups below.
      }
    }
    if (varRegistry* channel = currentChannel(); channel != nullptr) {
      channel->removeLibraryGroups(library_.get());
    }
    classCount_ = 0;
  }

  dmfileref* ref_ = nullptr;  // the channel's; released by curCloseDataFile
  std::unique_ptr<tqappfileStd> library_;
  std::int32_t classCount_ = 0;
};

}  // namespace

std::unique_ptr<dataFileSource> newDataFileSource() { return std::make_unique<channelDataFile>(); }
