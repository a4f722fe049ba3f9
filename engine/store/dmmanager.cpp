// The data-file manager; see dmmanager.h.
#include "engine/store/dmmanager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/config.h"
#include "engine/base/diskfile.h"
#include "engine/base/enginetexts.h"
#include "engine/base/memory.h"
#include "engine/base/strutil.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"
#include "platform/scopeguard/scopeguard.h"

namespace {

// The first date-code text: 16008 + 1.
constexpr int txtDateCodeBase = 16008;

// The array is built on first use, so it is there for callers at any time. The index is clamped:
// anything below 1 gives entry 0, which fillDateCodes leaves untouched, and anything too large
// gives the last entry.
shortstr& dateCodeSlot(int i) noexcept {
  static shortstr letters[dateCodeCount + 1] = {
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15)};
  return letters[std::clamp(i, 0, dateCodeCount)];
}

// The codec constant: its first byte, then five times the second.
constexpr std::uint8_t codecConstantFirst = 0x09;
constexpr std::uint8_t codecConstantRest = 0x99;
// Filled by the dmmanager constructor; storageCodecConstant hands out this very buffer, so a
// manager must have been built before its contents are used.
std::uint8_t gCodecConstant[6] = {};

// Reduces each resource text to the part before its first blank or '='. The first text also loses
// everything up to and including a '~': "ab~D=day" becomes "D=day" and then "D". A text with
// neither separator is kept whole.
void fillDateCodes() {
  for (int i = 1; i <= dateCodeCount; ++i) {
    shortstr text(255);
    loadResString(txtDateCodeBase + i, text);
    if (i == 1) {
      const int tilde = text.findChar('~', csNeutral);
      if (tilde > 0) text.remove(1, tilde);
    }
    int cut = 0;
    for (int p = 1; p <= text.length(); ++p) {
      if (text.at(p) == ' ' || text.at(p) == '=') {
        cut = p;
        break;
      }
    }
    if (cut > 0) text.setLength(cut - 1);
    dateCodeSlot(i).assign(text);
  }
}

// A write error as the manager reports it: writes that did not reach the disk.
errnum writeError(errnum e) { return e == errWriteBeyondEnd ? errDiskWrite : e; }

}  // namespace

// Returned by reference so that callers can set it; the manager's constructor and destructor leave
// it alone.
dmmanager*& dmRoot() noexcept {
  static dmmanager* root = nullptr;
  return root;
}

const shortstr& dateCodeLetter(int i) noexcept { return dateCodeSlot(i); }

const std::uint8_t* storageCodecConstant() noexcept { return gCodecConstant; }

// ---------------------------------------------------------------------------------
// Construction

dmmanager::dmmanager(errnum& error, dmSystemTables& systemTables)
    : systemTables_(&systemTables) {
  // A constructor has no result, so the outcome goes into error, and the caller must check it
  // before using the manager. The date codes and codec constant are shared by the whole process
  // and filled again by each manager built.
  error = 0;
  fillDateCodes();
  gCodecConstant[0] = codecConstantFirst;
  std::memset(gCodecConstant + 1, codecConstantRest, sizeof gCodecConstant - 1);
  error = cache_.initcache(cacheBlocks());
  if (error == 0) initCharClasses();
}

// Closing the head unlinks it, so the loop ends. Files go before the cache, while the manager they
// refer to is still whole.
dmmanager::~dmmanager() {
  while (files_ != nullptr) closefile(files_.get(), false);
  cache_.freecache();
}

// ---------------------------------------------------------------------------------
// The chain of open files

void dmmanager::linkfile(memPtr<dmfile> file) noexcept {
  // next_ owns the following file and previous_ merely points back. The old head's back pointer
  // must be set before files_ is moved from.
  file->previous_ = nullptr;
  if (files_ != nullptr) files_->previous_ = file.get();
  file->next_ = std::move(files_);
  files_ = std::move(file);
}

void dmmanager::closefile(dmfile* file, bool keepSegment1) noexcept {
  if (file == nullptr) return;
  // The link that owns the file: the chain's head or its predecessor's.
  memPtr<dmfile>& link = file->previous_ != nullptr ? file->previous_->next_ : files_;
  // A file that its supposed owner does not hold is not in this chain and is left alone.
  if (link.get() != file) return;
  memPtr<dmfile> owned = std::move(link);
  // Closing B in A, B, C makes A own C and C point back to A. B is out of the chain before its
  // close runs, and owned keeps it alive until this method returns.
  link = std::move(owned->next_);
  if (link != nullptr) link->previous_ = owned->previous_;
  owned->previous_ = nullptr;
  // Segment 1 must be let go before close when the caller supplied it, so that it stays with the
  // caller.
  if (keepSegment1) owned->releasesegment1();
  owned->close();
}

dmfile* dmmanager::findopenfile(const char* name, const char* path) const {
  for (dmfile* f = files_.get(); f != nullptr; f = f->next()) {
    const diskfile* d = f->segmentFile(1);
    if (d != nullptr && d->isOpen() && d->isSameFile(name, path)) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// Creating and opening

errnum dmmanager::createdatabase(dataContext& ctx, const char* name, const char* path,
                                 std::int64_t bytes, bool replace, diskfile* given) {
  (void)ctx;
  // A new file is made where it is named, never somewhere along the search path.
  const char* folder = path == searchPathFolder ? nullptr : path;
  const std::int64_t blocks = createBlockCount(bytes);
  if (blocks > dmMaxSegmentBlocks) return errInvalidCreateSize;

  if (given == nullptr) {
    if (replace) {
      const errnum e = diskfile::remove(name, folder);
      if (e != 0 && e != errFileNotFound) return e;
    } else {
      if (findopenfile(name, folder) != nullptr) return errDatabaseExists;
      diskfile probe;
      // Being refused for access, sharing or write protection also proves that the file exists, so
      // these errors count as a hit.
      const errnum e = probe.openSearch(name, folder, true, false);
      probe.close();
      if (e == 0 || e == errAccessDenied || e == errSharingViolation || e == errWriteProtected) {
        return errDatabaseExists;
      }
    }
  }

  diskfile own;
  diskfile* file = given;
  errnum e = 0;
  if (file == nullptr) {
    file = &own;
    e = own.create(name, folder, true);
    if (e != 0) {
      own.close();
      return e;
    }
  }
  // A read-only file would take the writes without a word: they would not reach it.
  if (file->readOnly()) e = errDiskWrite;

  // Large requests are cut to createMaxWrittenBlocks, and the header below is built with the
  // number written, not the number asked for.
  const std::int32_t written =
      static_cast<std::int32_t>(std::min<std::int64_t>(blocks, createMaxWrittenBlocks));
  std::uint8_t block[dmBlockSize] = {};
  for (std::int32_t i = 0; e == 0 && i < written; ++i) {
    e = writeError(file->write(block, static_cast<std::int64_t>(i) * dmBlockSize, dmBlockSize));
  }
  if (e == 0) {
    // The header goes last: until then block 0 is all zeros, so a creation that breaks off does
    // not leave a valid-looking header over missing blocks.
    buildNewHeader(block, written);
    e = writeError(file->write(block, 0, dmBlockSize));
    if (e == 0) e = file->flush();
  }
  if (file == &own) {
    // The path is copied before the close because it is needed to remove a half-made file
    // afterwards. A file passed in by the caller is neither closed nor removed.
    const std::string made = own.path();
    own.close();
    if (e != 0) diskfile::remove(made.c_str(), nullptr).ignore();
  }
  return e;
}

errnum dmmanager::openfile(dataContext& ctx, dmfile*& out, const char* name, const char* path,
                           dmfileAccess access, diskfile* given) {
  out = nullptr;
  const char* folder = path;
  if (path == searchPathFolder && diskfile::hasDirectory(name)) folder = nullptr;

  if (dmfile* open = findopenfile(name, folder)) {
    // A file already open is shared, not opened twice, but one held in single-user mode cannot
    // serve a multi-user request. No reference is counted here; dmfileref does that.
    if (!open->multiUser() && access.multiUser) return errChannelSingleUser;
    out = open;
    return 0;
  }

  memPtr<diskfile> owned;
  if (given == nullptr) {
    owned = memMake<diskfile>();
    const errnum e = owned->openSearch(name, folder, access.readOnly, !access.multiUser);
    if (e != 0) {
      owned->close();
      return e;
    }
  }
  const bool owns = owned != nullptr;
  diskfile& segment1 = owns ? *owned : *given;
  // Multi-user work depends on region locks, so the volume is probed for them before a dmfile is
  // made.
  if (access.multiUser && segment1.probeLock() != 0) {
    if (owns) owned->close();
    return errNotSharedVolume;
  }

  memPtr<dmfile> made = owns ? memMake<dmfile>(*this, std::move(owned), access)
                             : memMake<dmfile>(*this, *given, access);
  // The raw pointer is taken first, as linkfile takes over ownership. From then on a failed open
  // is undone through closefile, which unlinks and destroys the dmfile and keeps a caller's
  // segment.
  dmfile* file = made.get();
  linkfile(std::move(made));
  errnum e;
  {
    // Covers an open that throws; the error return below does the same clean-up for one that fails
    // normally.
    const auto closeAgain = onException([&] { closefile(file, !owns); });
    e = file->open(&ctx);
  }
  if (e != 0) {
    closefile(file, !owns);
    return e;
  }
  out = file;
  return 0;
}

// ---------------------------------------------------------------------------------
// References

dmfileref::dmfileref(varRegistry* registry, dmfile* file, bool multiUser) noexcept
    : registry_(registry), file_(file), multiUser_(multiUser ? 1 : 0) {
  if (file_ != nullptr) ++file_->references;
}

dmfileref::~dmfileref() { close(); }

void dmfileref::close() noexcept {
  if (file_ == nullptr) return;
  dmfile* file = file_;
  // Cleared first, so a second close, such as the destructor's, does nothing. Exclusive use must
  // end before the count drops, because the last reference closes and destroys the file.
  file_ = nullptr;
  file->endexclusive(this, true);
  if (--file->references <= 0) file->manager().closefile(file, false);
}

// Answers the mode in force, not success, so callers compare it with what they asked for. The mode
// changes only while this is the file's sole reference, and going to single-user also needs
// exclusive use granted.
bool dmfileref::setmultiuser(dataContext& ctx, bool mode) {
  (void)ctx;
  if (file_ == nullptr || mode == multiUser() || file_->references > 1) return multiUser();
  if (!mode && file_->beginexclusive(this) != dmExclusive::granted) return multiUser();
  file_->setmultiuser(mode);
  multiUser_ = file_->multiUser() ? 1 : 0;
  return multiUser();
}
