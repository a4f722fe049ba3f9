// Data files through the data-file layer; see datafilesource.h.
#include <map>

#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmslot.h"
#include "odbc/driver/datafilesource.h"

namespace {

// Lists the class names of data files through one `dmmanager` that all sources of the process
// share. `storeChannel::open` has to succeed first, since a source refuses to open a file while
// there is no manager. Each source then takes its file from the manager and counts itself in
// `users`; the last one to leave has the manager close the file.
struct channelState {
  std::unique_ptr<dmmanager> manager;
  // How many sources hold each open file: the manager keeps one object per file.
  std::map<dmfile*, int> users;
};

channelState& channel() {
  static channelState c;
  return c;
}

class storeDataFile final : public dataFileSource {
 public:
  ~storeDataFile() override { close(); }

  errnum open(const std::string& path) override {
    close();
    channelState& c = channel();
    if (!c.manager) return errUnexpected;
    dataContext ctx(c.manager.get());
    dmfile* file = nullptr;
    const errnum e = c.manager->openfile(ctx, file, path.c_str(), nullptr, false, true, false);
    if (e != 0) return e;
    if (file == nullptr) return errUnexpected;
    file_ = file;
    // A file not yet in the map starts at 0, so the first source makes it 1 and a second source of
    // the same file 2.
    ++c.users[file];
    return 0;
  }

  void close() noexcept override {
    if (file_ == nullptr) return;
    channelState& c = channel();
    auto it = c.users.find(file_);
    // After `storeChannel::close` the map is empty and nothing is found: the source then only
    // forgets its pointer.
    if (it != c.users.end() && --it->second <= 0) {
      c.users.erase(it);
      if (c.manager) c.manager->closefile(file_, false);
    }
    file_ = nullptr;
  }

  bool isOpen() const noexcept override { return file_ != nullptr; }

  errnum classNames(std::vector<std::string>& out) override {
    out.clear();
    if (file_ == nullptr) return 0;
    channelState& c = channel();
    dmslotset* set = slotsetof(*file_);
    if (set == nullptr) return errUnexpected;
    dataContext ctx(c.manager.get());
    std::vector<std::int32_t> numbers;
    if (const errnum e = set->slotnumbers(ctx, numbers); e != 0) return e;
    for (const std::int32_t number : numbers) {
      if (number < slotFirstUser) continue;
      dmslot* slot = nullptr;
      // The context may hold no error although the lookup failed; errUnexpected keeps such a
      // failure from being returned as 0, which means success.
      if (set->findslot(ctx, number, true, slot) != dmlookup::found || slot == nullptr) {
        const errnum e = ctx.error();
        return e != 0 ? e : errUnexpected;
      }
      out.push_back(slot->name());
    }
    return 0;
  }

 private:
  dmfile* file_ = nullptr;  // the manager's; shared with other sources of the file
};

}  // namespace

namespace storeChannel {

errnum open() {
  channelState& c = channel();
  if (c.manager) return 0;
  errnum e = 0;
  auto manager = std::make_unique<dmmanager>(e);
  if (e != 0) return e;
  // Stored only once the constructor has reported no error, so a failed open leaves `isOpen` false
  // and can be tried again.
  c.manager = std::move(manager);
  return 0;
}

void close() noexcept {
  channelState& c = channel();
  c.users.clear();
  c.manager.reset();
}

bool isOpen() noexcept { return channel().manager != nullptr; }

}  // namespace storeChannel

std::unique_ptr<dataFileSource> newDataFileSource() { return std::make_unique<storeDataFile>(); }
