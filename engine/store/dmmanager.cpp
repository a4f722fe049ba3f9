// The data-file manager; see dmmanager.h.
#include "engine/store/dmmanager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/diskfile.h"
#include "engine/base/enginetexts.h"
#include "engine/base/memory.h"
#include "engine/base/strutil.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"

namespace {

// The first date-code text: 16008 + 1.
constexpr int txtDateCodeBase = 16008;

shortstr& dateCodeSlot(int i) noexcept {
  static shortstr letters[dateCodeCount + 1] = {
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15), shortstr(15),
      shortstr(15), shortstr(15), shortstr(15)};
  return letters[std::clamp(i, 0, dateCodeCount)];
}

std::uint8_t gCodecConstant[6] = {};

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
  error = 0;
  fillDateCodes();
  gCodecConstant[0] = 0x09;
  std::memset(gCodecConstant + 1, 0x99, 5);
  error = cache_.initcache(dmCacheBytes);
  if (error == 0) initCharClasses();
}

dmmanager::~dmmanager() {
  while (files_ != nullptr) closefile(files_, false);
  cache_.freecache();
}

// ---------------------------------------------------------------------------------
// The chain of open files

void dmmanager::linkfile(dmfile* file) noexcept {
  file->previousFile = nullptr;
  file->nextFile = files_;
  if (files_ != nullptr) files_->previousFile = file;
  files_ = file;
}

void dmmanager::closefile(dmfile* file, bool keepSegment1) noexcept {
  if (file == nullptr) return;
  if (file->previousFile != nullptr) file->previousFile->nextFile = file->nextFile;
  else if (files_ == file) files_ = file->nextFile;
  if (file->nextFile != nullptr) file->nextFile->previousFile = file->previousFile;
  file->nextFile = file->previousFile = nullptr;
  if (keepSegment1) file->releasesegment1();
  file->close();
  memDelete(file);
}

dmfile* dmmanager::findopenfile(const char* name, const char* path) const {
  for (dmfile* f = files_; f != nullptr; f = f->nextFile) {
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

  const std::int32_t written =
      static_cast<std::int32_t>(std::min<std::int64_t>(blocks, createMaxWrittenBlocks));
  std::uint8_t block[dmBlockSize] = {};
  for (std::int32_t i = 0; e == 0 && i < written; ++i) {
    e = writeError(file->write(block, static_cast<std::int64_t>(i) * dmBlockSize, dmBlockSize));
  }
  if (e == 0) {
    buildNewHeader(block, written);
    e = writeError(file->write(block, 0, dmBlockSize));
    if (e == 0) e = file->flush();
  }
  if (file == &own) {
    const std::string made = own.path();
    own.close();
    if (e != 0) diskfile::remove(made.c_str(), nullptr);
  }
  return e;
}

errnum dmmanager::openfile(dataContext& ctx, dmfile*& out, const char* name, const char* path,
                           bool multiUser, bool readOnly, bool library, diskfile* given) {
  out = nullptr;
  const char* folder = path;
  if (path == searchPathFolder && diskfile::hasDirectory(name)) folder = nullptr;

  if (dmfile* open = findopenfile(name, folder)) {
    if (!open->multiUser() && multiUser) return errChannelSingleUser;
    out = open;
    return 0;
  }

  diskfile* segment1 = given;
  const bool owns = given == nullptr;
  if (owns) {
    segment1 = memNew<diskfile>();
    const errnum e = segment1->openSearch(name, folder, readOnly, !multiUser);
    if (e != 0) {
      segment1->close();
      memDelete(segment1);
      return e;
    }
  }
  if (multiUser && segment1->probeLock() != 0) {
    if (owns) {
      segment1->close();
      memDelete(segment1);
    }
    return errNotSharedVolume;
  }

  dmfile* file = memNew<dmfile>(*this, segment1, owns, multiUser, readOnly, library);
  linkfile(file);
  errnum e;
  try {
    e = file->open(&ctx);
  } catch (...) {
    closefile(file, !owns);
    throw;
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
  file_ = nullptr;
  file->endexclusive(this, true);
  if (--file->references <= 0) file->manager().closefile(file, false);
}

bool dmfileref::setmultiuser(dataContext& ctx, bool mode) {
  (void)ctx;
  if (file_ == nullptr || mode == multiUser() || file_->references > 1) return multiUser();
  if (!mode && file_->beginexclusive(this) != 0) return multiUser();
  file_->setmultiuser(mode);
  multiUser_ = file_->multiUser() ? 1 : 0;
  return multiUser();
}
