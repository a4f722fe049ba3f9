// The localisation data's reader over a data file; see dmlocsource.h.
#include "engine/store/dmlocsource.h"

#include "engine/base/charset.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"
#include "engine/store/dmslotset.h"

namespace {

// The converted bytes are copied into the string while scratch is still alive, since they may lie
// in it.
std::string inSet1(const shortstr& name) {
  convbuf scratch;
  const std::uint8_t* out = nullptr;
  int length = 0;
  charsetConvert(name.charset(), name.data(), name.length(), csNative, &out, &length, scratch);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

// Calls go in the order open, openSlot, nextRecord, field. Between calls the open slot is
// remembered by number, not by pointer, and each operation that needs the manager makes its own
// dataContext.
class datafilelocsource : public locDataSource {
 public:
  ~datafilelocsource() override { close(); }

  errnum open(const char* name, const char* folder) override {
    close();
    errnum e = 0;
    manager_ = std::make_unique<dmmanager>(e);
    if (e != 0) {
      manager_.reset();
      return e;
    }
    dataContext ctx(manager_.get());
    e = manager_->openfile(ctx, file_, name, folder, {.readOnly = true});
    if (e != 0 || file_ == nullptr || slotsetof(*file_) == nullptr) {
      // file_ does not own the file. Resetting the manager closes whatever it still has open,
      // including a file that opened but has no slot set.
      file_ = nullptr;
      manager_.reset();
      return e != 0 ? e : errBadFormat;
    }
    return 0;
  }

  errnum findSlot(const shortstr& name, bool& found) override {
    found = false;
    if (file_ == nullptr) return errFileNotFound;
    dataContext ctx(manager_.get());
    dmslot* s = nullptr;
    // A name that is not there is no error: found stays false and the answer is 0 unless the
    // lookup latched something.
    found = slotsetof(*file_)->findslotbyname(ctx, inSet1(name), true, s) == dmlookup::found;
    return ctx.error();
  }

  errnum openSlot(const shortstr& name) override {
    closeSlot();
    if (file_ == nullptr) return errFileNotFound;
    dataContext ctx(manager_.get());
    dmslot* s = nullptr;
    if (slotsetof(*file_)->findslotbyname(ctx, inSet1(name), true, s) != dmlookup::found)
      return ctx.error() != 0 ? ctx.error() : errLocateSlotHeader;
    slot_ = s->number();
    started_ = false;
    return 0;
  }

  errnum nextRecord() override {
    // Slot number 0 means no slot is open, which reads as an empty one.
    if (file_ == nullptr || slot_ == 0) return stNoMore;
    dataContext ctx(manager_.get());
    dmslot* s = nullptr;
    if (slotsetof(*file_)->findslot(ctx, slot_, true, s) != dmlookup::found ||
        s->sequenceindex() == nullptr)
      return ctx.error() != 0 ? ctx.error() : errLocateSlotHeader;
    // The sequence-number index from its first entry on (0), then each next (2).
    const dmfound st = s->find(ctx, started_ ? dmSeek::next : dmSeek::first, *s->sequenceindex(), record_);
    // Set whatever the outcome, so a call after a failed first find continues with next and does
    // not start over.
    started_ = true;
    switch (st) {
      case dmfound::record:
      case dmfound::equalKey:
        return 0;
      case dmfound::failed:
        return ctx.error();
      case dmfound::noMore:
      case dmfound::notFound:
      case dmfound::declined:  // only a find with an entry gate answers it
        break;
    }
    return stNoMore;
  }

  errnum field(int n, std::string& out) override {
    out.clear();
    rowreader r;
    // Parses the image left by the last nextRecord again for each field asked; on a parse error
    // out stays empty.
    const errnum e = r.parse(record_.image.data(), static_cast<std::int32_t>(record_.image.size()));
    if (e != 0) return e;
    out = r.text(n);
    return 0;
  }

  void closeSlot() noexcept override {
    slot_ = 0;
    started_ = false;
    record_ = dmrecord{};
  }

  void close() noexcept override {
    closeSlot();
    // The file is closed while its manager still exists; closeSlot has already dropped the
    // position and the record.
    if (manager_ && file_ != nullptr) manager_->closefile(file_, false);
    file_ = nullptr;
    manager_.reset();
  }

 private:
  std::unique_ptr<dmmanager> manager_;
  dmfile* file_ = nullptr;
  std::int32_t slot_ = 0;
  bool started_ = false;
  dmrecord record_;
};

}  // namespace

std::unique_ptr<locDataSource> makeDataFileLocSource() {
  return std::make_unique<datafilelocsource>();
}
