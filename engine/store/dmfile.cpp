// The data file object; see dmfile.h.
#include "engine/store/dmfile.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/base/charset.h"
#include "engine/base/config.h"
#include "engine/base/diskfile.h"
#include "engine/base/locdata.h"
#include "engine/base/memory.h"
#include "engine/base/ossvc.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmlocktab.h"
#include "engine/store/dmmanager.h"

namespace {

// Raised before it is handed out, so the first id is 1 and 0 stays free for a segment slot without
// a file, as closesegments leaves it.
std::uint64_t gLastOpenId = 0;

// The number of workstation positions tried per user-slot block: the run-time
// setting, kept within the block's 451 positions.
int workstationLimit() noexcept {
  // A setting of 0 or less becomes 1, so at least one upper limit for the search exists; a setting
  // of 1000 becomes the block's last position.
  const int n = dataFileUserSlots();
  return std::clamp(n, 1, usrPositions);
}

// Blocks written at a time when segment 1 grows or a segment is filled with zero
// blocks; fewer (then one) when memory is short.
constexpr std::int32_t growBlocks = 40;
constexpr std::int32_t growBlocksShort = 10;

// The pause between two looks at the update semaphore and the wait mark: short,
// because a waiter that lets a marked one go first must see the mark go at once,
// before the readers it waits with take the semaphore again.
constexpr auto semaphorePoll = std::chrono::milliseconds(1);

// Holds a read-only open takes on one answer that no writer marked its wait (within
// the tick it was asked in): a marked writer waits for at most this many more holds
// of each reader.
constexpr int writerWaitTestHolds = 16;

// The block number is widened before the multiplication, because offsets in a large segment do not
// fit 32 bits.
std::int64_t blockOffset(std::int32_t block) {
  return static_cast<std::int64_t>(block) * dmBlockSize;
}

// The position is ignored on purpose: two pointers to different places in one block count as the
// same block here.
bool sameBlock(const recptr& a, const recptr& b) {
  return a.segment == b.segment && a.block == b.block;
}

recptr blockPointer(int segment, std::int32_t block, int position = 0) {
  recptr r;
  r.segment = static_cast<std::int16_t>(segment);
  r.block = block;
  r.position = static_cast<std::int16_t>(position);
  return r;
}

// The folder part of a path, with its trailing "/" ("" when there is none).
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string lastPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and closing

dmfile::dmfile(dmmanager& manager, dmfileAccess access) noexcept
    : manager_(&manager),
      multiUser_(access.multiUser),
      readOnly_(access.readOnly),
      library_(access.library) {
  mappedReads_ = mappedReads();
  seg_[1].openId = newopenid();
  // Until the header is read, only the header block itself can be fetched.
  segmentCount_ = 1;
  segSize_[1] = 1;
  segFirstUnused_[1] = 1;
}

dmfile::dmfile(dmmanager& manager, memPtr<diskfile> segment1, dmfileAccess access) noexcept
    : dmfile(manager, access) {
  seg_[1].file = segment1.get();
  seg_[1].owned = std::move(segment1);
}

dmfile::dmfile(dmmanager& manager, diskfile& given, dmfileAccess access) noexcept
    : dmfile(manager, access) {
  seg_[1].file = &given;
}

dmfile::~dmfile() { close(); }

std::uint64_t dmfile::newopenid() noexcept { return ++gLastOpenId; }

// Goes by the open files and not by segmentCount_, so it also closes a segment that createsegment
// opened but has not counted yet. Cached blocks are dropped while the slot still names its file. A
// file given by reference is closed too, but only an owned one is destroyed.
void dmfile::closesegments(int from) noexcept {
  for (int s = std::max(from, 1); s <= dmMaxSegments; ++s) {
    segmentslot& g = seg_[s];
    if (g.file == nullptr) continue;
    manager_->cache().dropfileblocks(this, s);
    g.file->close();
    g.owned.reset();
    g.file = nullptr;
    g.openId = 0;
  }
}

// Gives back every byte lock this object recorded: record bytes, the workstation position, the
// registry byte and the semaphore. Each unlock goes through its segment's file, so this must run
// before the segments are closed. The members are reset as well, so a second call finds nothing to
// release.
void dmfile::releaselocks() noexcept {
  locktab_.reset();
  for (const heldByte& h : heldBytes_) {
    diskfile* d = segmentFile(h.block.segment);
    if (d != nullptr) d->unlock(blockOffset(h.block.block) + h.byte, 1);
  }
  heldBytes_.clear();
  if (!workstationLock_.isNull()) {
    unlockregion(workstationLock_);
    workstationLock_ = recptr{};
  }
  if (exclusiveCount_ > 0) {
    unlockregion(registryLock_);
    exclusiveCount_ = 0;
    exclusiveOwner_ = nullptr;
  }
  if (writer_ != nullptr) {
    if (multiUser_) unlocksemaphore();
    writer_ = nullptr;
    headerReader_ = nullptr;
  }
}

void dmfile::close() noexcept {
  // The destructor calls close again after an explicit close; the flag turns that second call into
  // nothing.
  if (closed_) return;
  closed_ = true;
  // The open slots and system tables go first: they still reach the segments.
  setslots(nullptr);
  releaselocks();
  manager_->cache().dropfileblocks(this);
  closesegments(1);
}

// For a segment 1 given by reference the pointer is cleared without closing, so a later close
// passes over it and the file stays open for its owner. An owned segment 1 loses only its locks
// and cached blocks and stays in place.
void dmfile::releasesegment1() noexcept {
  releaselocks();
  manager_->cache().dropfileblocks(this, 1);
  if (seg_[1].owned != nullptr) return;
  seg_[1].file = nullptr;
  seg_[1].openId = 0;
}

// ---------------------------------------------------------------------------------
// Direct disk access

errnum dmfile::readraw(int segment, std::int64_t offset, void* buffer, std::int32_t count) {
  diskfile* d = segmentFile(segment);
  if (d == nullptr || !d->isOpen()) return errFileClosed;
  if (mappedReads_ && segment == 1) d->readThroughMapping(headerMapBytes);
  return d->readAt(buffer, offset, count);
}

errnum dmfile::readblocks(int segment, std::int32_t first, std::uint8_t* const* images,
                          int count) {
  diskfile* d = segmentFile(segment);
  if (d == nullptr || !d->isOpen()) return errFileClosed;
  if (mappedReads_ && segment == 1) d->readThroughMapping(headerMapBytes);
  return d->readScatter(images, count, dmBlockSize, static_cast<std::int64_t>(first) * dmBlockSize);
}

errnum dmfile::writeraw(int segment, std::int64_t offset, const void* buffer,
                        std::int32_t count) {
  // A read-only open would drop the bytes silently: that is a write that did not
  // reach the disk.
  if (readOnly_) return errDiskWrite;
  diskfile* d = segmentFile(segment);
  if (d == nullptr || !d->isOpen()) return errFileClosed;
  manager_->cache().forgetlookbehind(this);
  const errnum e = d->write(buffer, offset, count);
  // A short write is a full disk, not an attempt to write beyond the end.
  return e == errWriteBeyondEnd ? errDiskWrite : e;
}

// The size from the header is asked first, and the real file size only when that fails. With a
// known size of 40 and a file that another workstation has grown to 80 blocks, block 60 is valid
// in multi-user mode and refused in single-user mode.
bool dmfile::validblock(int segment, std::int32_t block) const noexcept {
  if (segment < 1 || segment > segmentCount_ || segment > dmMaxSegments) return false;
  const diskfile* d = seg_[segment].file;
  if (d == nullptr || !d->isOpen()) return false;
  if (block < 0) return false;
  if (block < segSize_[segment]) return true;
  // Another workstation may have extended the segment since this one read the
  // header: a block the file really holds is still a block of the file.
  return multiUser_ && block < dmMaxSegmentBlocks && block < d->size() / dmBlockSize;
}

// Besides the statistics, this is the bound of the chain walks: a chain without a loop cannot have
// more blocks than the file, so a walk that takes more steps has met a loop.
std::int64_t dmfile::totalblocks() const noexcept {
  std::int64_t n = 0;
  for (int s = 1; s <= segmentCount_; ++s) n += segSize_[s];
  return n;
}

// ---------------------------------------------------------------------------------
// The open protocol

errnum dmfile::open(dataContext* caller) {
  // The steps run in a fixed order: version, header, workstation position, lock table, sort order,
  // system tables. Each runs only while e is 0, because the later ones need the pointers and
  // segment sizes that readheader decodes, and some allocate blocks through them.
  diskfile* first = seg_[1].file;
  if (first == nullptr || !first->isOpen()) return errFileClosed;
  if (multiUser_ && first->probeLock() != 0) return errNotSharedVolume;

  dataContext ctx(manager_, caller != nullptr ? caller->registry() : nullptr, caller);
  // Every step latches its error in ctx; the context's finish answers it.
  errnum e = ctx.activate();
  // The semaphore is taken before anything is read, so that two workstations opening a new file do
  // not both find a null pointer in the header and each make a lock table or a sort-order block.
  if (e == 0) e = beginupdate(ctx, true);

  bool converted = false;
  bool older = false;
  if (e == 0) e = openversion(ctx, converted, older);

  if (e == 0) {
    e = readheader(ctx, true, true);
    if (e == 0) {
      std::uint8_t* image = nullptr;
      e = manager_->getblock(ctx, this, 1, 0, image, false);
      // This value is the starting point for checkchanges and unchangedelsewhere: a different
      // counter on the disk later means that another workstation has written.
      if (e == 0) changeCounter_ = getBE32(image + hdrChangeCounter);
      // Nothing is written before this: a header the system tables refuse leaves
      // the file as it is.
      if (e == 0 && !manager_->systemtables().acceptsHeader(*this))
        e = ctx.latch(errBadFormat);
    } else if (older) {
      // An older version is usable only where its layout is the current one.
      ctx.setError(errDataFileVersion, true);
    }
  }

  // Only takeWorkstationPosition can set this. A single-user or read-only open leaves it false,
  // and openlocktable then attaches to the lock table without calling create.
  bool alone = false;
  if (e == 0 && multiUser_ && !readOnly_) e = takeWorkstationPosition(ctx, alone);

  if (e == 0) e = openlocktable(ctx, alone);
  if (e == 0) e = opensortorder(ctx);

  if (e == 0) {
    // A refusal that latched no error of its own is reported as errBadFormat; an error already in
    // the context is kept, since it tells more.
    if (!manager_->systemtables().open(*this, ctx, converted) && ctx.error() == 0)
      ctx.setError(errBadFormat);
  }

  const errnum result = ctx.finish(true);
  // A failed open gives its position back; otherwise the byte would stay locked through the still
  // open segment and count as a working station for others.
  if (result != 0 && !workstationLock_.isNull()) {
    unlockregion(workstationLock_);
    workstationLock_ = recptr{};
    workstation_ = 0;
  }
  return result;
}

// Looks at the version before readheader decodes anything. For an older version opened read-only
// it answers 0 with older set and changes nothing; open then tries the header as it stands, and
// reports errDataFileVersion if that fails.
errnum dmfile::openversion(dataContext& ctx, bool& converted, bool& older) {
  std::uint8_t* image = nullptr;
  if (manager_->getblock(ctx, this, 1, 0, image, true) != 0) {
    // A header that cannot be read is not a data file.
    ctx.setError(errBadFormat, true);
    return errBadFormat;
  }
  switch (classifyVersion(image[hdrVersion], image[dmKindOffset])) {
    case dmVersionClass::current:
      return 0;
    case dmVersionClass::badFormat:
      return ctx.latch(errBadFormat);
    case dmVersionClass::wrongVersion:
      return ctx.latch(errDataFileVersion);
    case dmVersionClass::older:
      break;
  }
  older = true;
  if (readOnly_) return 0;
  // The question names the file; the engine answers it No in the driver.
  shortstr name(255, csAnsi);
  seg_[1].file->getName(name, false);
  shortstr question(255, csAnsi);
  const std::string_view nameText(reinterpret_cast<const char*>(name.data()),
                                  static_cast<std::size_t>(name.length()));
  errorTextWith(library_ ? errConvertLibraryQuestion : errConvertDataFileQuestion,
                {nameText}, csAnsi, question);
  if (!yesNoQuery(library_ ? errConvertLibraryQuestion : errConvertDataFileQuestion,
                  &question)) {
    return ctx.latch(errNeedsConversion);
  }
  // Only the version byte changes here, in the cached image that markheader makes dirty. The
  // converted flag goes on to the opening of the system tables.
  image[hdrVersion] = dmVersionCurrent;
  converted = true;
  return markheader(ctx);
}

// Makes the lock table block on the first writable open and remembers it in the header. With no
// block and a read-only open, locktab_ stays null.
errnum dmfile::openlocktable(dataContext& ctx, bool alone) {
  if (lockTableBlock_.isNull()) {
    // A read-only open never locks records and writes nothing: no table is made.
    if (readOnly_) return 0;
    recptr block;
    std::uint8_t* image = nullptr;
    errnum e = allocblock(ctx, block, image);
    if (e != 0) return e;
    image[dmKindOffset] = image[dmKindOffset + 1] = dmKindLock;
    // The pointer is encoded straight into the header image because writeheader does not write
    // this field; setting lockTableBlock_ alone would never reach the disk.
    e = setrawheaderpointer(ctx, hdrLockTable, block);
    if (e != 0) return e;
    lockTableBlock_ = block;
  }
  locktab_ = memMake<dmlocktab>(*this, lockTableBlock_);
  // The table is set up anew only when no other workstation is registered, because others may have
  // their locks in it.
  if (alone && !readOnly_) return locktab_->create(ctx);
  return 0;
}

// The order stored in the file wins over the present localisation, so a file keeps the order of
// its first writable open. A file without a stored order takes the localisation's table, or the
// national one when there is no localisation.
errnum dmfile::opensortorder(dataContext& ctx) {
  if (sortBlock_.isNull()) {
    const LOCdata* loc = localisation();
    if (loc != nullptr) {
      std::memcpy(sortOrder_, loc->sortTable(), sortTableLength);
    } else {
      buildNationalOrder(sortOrder_, nullptr);
    }
    // A read-only open uses the order it has just chosen but does not store it, so sortBlock_
    // stays null.
    if (!readOnly_) {
      recptr block;
      std::uint8_t* image = nullptr;
      errnum e = allocblock(ctx, block, image);
      if (e != 0) return e;
      std::memcpy(image, sortOrder_, sortTableLength);
      image[dmKindOffset] = image[dmKindOffset + 1] = dmKindSortOrder;
      e = setrawheaderpointer(ctx, hdrSortOrder, block);
      if (e != 0) return e;
      sortBlock_ = block;
    }
  } else {
    std::uint8_t* image = nullptr;
    const errnum e =
        manager_->getblock(ctx, this, sortBlock_.segment, sortBlock_.block, image, false);
    if (e != 0) return e;
    if (image[dmKindOffset] != dmKindSortOrder) return ctx.latch(errBadFormat);
    std::memcpy(sortOrder_, image, sortTableLength);
  }
  LOCdata::deriveTables(sortOrder_, sortRanks_);
  static std::uint64_t lastSortOrderStamp = 0;
  // Each successful call gets a new number, starting at 1, so two open files have different stamps
  // even when their tables are equal.
  sortOrderStamp_ = ++lastSortOrderStamp;
  return 0;
}

// ---------------------------------------------------------------------------------
// The workstation registry

errnum dmfile::userblockname(dataContext& ctx, const recptr& block, std::uint8_t* name,
                             recptr& next) {
  // Only the name, the link and the kind are read: the lock bytes before them are
  // other workstations' business.
  std::uint8_t* image = nullptr;
  const errnum e = manager_->getblockpart(ctx, this, block.segment, block.block, usrName,
                                          dmBlockSize - usrName, image, false);
  if (e != 0) return e;
  if (image[dmKindOffset] != dmKindUserSlots || image[dmKindOffset + 1] != dmKindUserSlots) {
    return ctx.latch(errBadFormat);
  }
  // The name field holds a length byte and at most 15 characters.
  const int length = std::min<int>(image[usrName], usrNameMax);
  // The length was cut to usrNameMax above, so a damaged length byte cannot make the copy run past
  // name, which both callers size at usrNameMax + 1.
  name[0] = static_cast<std::uint8_t>(length);
  std::memcpy(name + 1, image + usrName + 1, static_cast<std::size_t>(length));
  next = recptrDecode(pointerOrder_, image + usrNext);
  // The link must name a valid block other than the header; a null link ends the chain.
  if (!next.isNull() && (!validpointer(next) || (next.segment == 1 && next.block == 0))) {
    return ctx.latch(errBadFormat);
  }
  return 0;
}

// Walks the chain of user-slot blocks and stops at the first block in which another workstation
// holds a byte. Both callers hold the registry byte themselves at this time, so the test has to
// leave out this object's own locks. On an error, others is still false and must not be used.
errnum dmfile::othersinregistry(dataContext& ctx, bool& others) {
  others = false;
  recptr cur = userSlots_;
  const std::int64_t bound = totalblocks();
  for (std::int64_t steps = 0; !cur.isNull(); ++steps) {
    if (steps >= bound) return ctx.latch(errBadFormat);
    diskfile* d = segmentFile(cur.segment);
    if (d == nullptr) return ctx.latch(errBadPointer);
    // On the original platform a read of the block failed when another workstation
    // held one of its bytes; here the lock table of the system is asked.
    if (d->lockedElsewhere(blockOffset(cur.block), usrCheckedLength)) {
      others = true;
      return 0;
    }
    std::uint8_t name[usrNameMax + 1];
    recptr next;
    const errnum e = userblockname(ctx, cur, name, next);
    if (e != 0) return e;
    cur = next;
  }
  return 0;
}

// Registers this workstation by locking one byte in the user-slot block that carries the driver's
// name. The chain is searched for that block; if there is none, an unused block is signed with the
// name or a new one is appended. The lock itself is the registration: no position is written to
// the file.
errnum dmfile::takeWorkstationPosition(dataContext& ctx, bool& alone) {
  alone = false;
  if (userSlots_.isNull()) {
    recptr block;
    std::uint8_t* image = nullptr;
    errnum e = allocblock(ctx, block, image);
    if (e != 0) return e;
    image[dmKindOffset] = image[dmKindOffset + 1] = dmKindUserSlots;
    userSlots_ = block;
    // writeheader writes the user-slot pointer only when segmentsChanged_ is set; headerChanged_
    // alone would leave it out.
    segmentsChanged_ = true;
    e = markheader(ctx);
    if (e != 0) return e;
  }

  // The registry byte: held while this workstation looks for a position.
  const recptr registry = blockPointer(userSlots_.segment, userSlots_.block, usrRegistryByte);
  if (!lockregion(registry)) {
    lockWait wait;
    for (;;) {
      // Let the others (who may hold the registry byte and wait for the update) go on.
      endupdate(ctx, true);
      // Each round tries the semaphore only once. If it cannot be taken back, or retryPause gives
      // up, the call ends with errSemaphoreWait and holds no registry byte.
      if (!retryPause(wait) || beginupdate(ctx, false) != 0) return ctx.latch(errSemaphoreWait);
      if (lockregion(registry)) break;
    }
  }

  // Built in the stored form, a length byte and then the characters, so that one memcmp over
  // wantedLength + 1 bytes compares length and text together, and the same bytes can be copied
  // when a block is signed.
  std::uint8_t wanted[usrNameMax + 1];
  const int wantedLength = static_cast<int>(std::strlen(usrDriverName));
  wanted[0] = static_cast<std::uint8_t>(wantedLength);
  std::memcpy(wanted + 1, usrDriverName, static_cast<std::size_t>(wantedLength));

  bool ok = false;
  errnum e = 0;
  recptr cur = userSlots_;
  std::int32_t k = 0;
  recptr freeBlock;      // a block of another name in which no position is held
  std::int32_t freeOrdinal = 0;
  const std::int64_t bound = totalblocks();
  for (std::int64_t steps = 0;; ++steps) {
    // The test is > and not >=, because after the last block of the chain one more turn visits the
    // block that was just signed or appended.
    if (steps > bound) {
      e = ctx.latch(errBadFormat);
      break;
    }
    std::uint8_t name[usrNameMax + 1];
    recptr next;
    e = userblockname(ctx, cur, name, next);
    if (e != 0) break;
    if (std::memcmp(name, wanted, static_cast<std::size_t>(wantedLength) + 1) == 0) {
      const int limit = workstationLimit();
      for (int p = usrFirstPosition; p <= limit; ++p) {
        const recptr position = blockPointer(cur.segment, cur.block, p);
        if (lockregion(position)) {
          // The number is unique over the whole chain: position 5 gives 5 in the first block (k =
          // 0) and dmBlockSize + 5 in the second (k = 1).
          workstation_ = k * dmBlockSize + p;
          workstationLock_ = position;
          ok = true;
          break;
        }
      }
      // The first block with the driver's name decides. When all its positions within the limit
      // are taken the search ends, without going on to other blocks.
      if (!ok) e = ctx.latch(errTooManyWorkstations);
      break;
    }
    diskfile* d = segmentFile(cur.segment);
    // Locking the whole region succeeds only if nobody holds a byte in it, and the lock is dropped
    // again at once. The block is remembered, not signed, because a later block may carry the
    // wanted name. With several unused blocks the last one found is taken.
    if (d != nullptr && d->lock(blockOffset(cur.block) + usrBlockRegionStart, usrBlockRegionLength)) {
      d->unlock(blockOffset(cur.block) + usrBlockRegionStart, usrBlockRegionLength);
      freeBlock = cur;
      freeOrdinal = k;
    }
    if (!next.isNull()) {
      cur = next;
      ++k;
      continue;
    }
    // End of the chain: sign a block that nobody uses, or append a new one.
    std::uint8_t* image = nullptr;
    // At this point cur is the last block of the chain, so the appended block is linked from it
    // and its ordinal is k + 1.
    if (freeBlock.isNull()) {
      recptr block;
      std::uint8_t* fresh = nullptr;
      e = allocblock(ctx, block, fresh);
      if (e != 0) break;
      fresh[dmKindOffset] = fresh[dmKindOffset + 1] = dmKindUserSlots;
      e = manager_->getblock(ctx, this, cur.segment, cur.block, image, false);
      if (e != 0) break;
      recptrEncode(pointerOrder_, block, image + usrNext);
      dmblock::setdirty(image);
      freeBlock = block;
      freeOrdinal = k + 1;
    }
    e = manager_->getblock(ctx, this, freeBlock.segment, freeBlock.block, image, false);
    if (e != 0) break;
    std::memset(image + usrName, 0, usrNameMax + 1);
    std::memcpy(image + usrName, wanted, static_cast<std::size_t>(wantedLength) + 1);
    dmblock::setdirty(image);
    // The loop runs once more on the signed block. Its name now matches, so the branch above takes
    // a position in it, and k must be that block's ordinal for the workstation number to be right.
    cur = freeBlock;
    k = freeOrdinal;
  }

  if (ok) {
    bool others = false;
    const errnum before = ctx.error();
    // Asked while the registry byte is still held, so that no other workstation can take a
    // position during the count.
    if (othersinregistry(ctx, others) == 0) {
      alone = !others;
    } else {
      // Not knowing means keeping the lock table as it is.
      ctx.setError(before, true);
    }
  }
  // Released on success and failure alike; a registry byte left locked would keep every other
  // workstation from registering.
  unlockregion(registry);
  return e;
}

// ---------------------------------------------------------------------------------
// Header

errnum dmfile::decodeheader(dataContext& ctx, const std::uint8_t* image) {
  // Everything is decoded into locals and checked first. The members change only after the last
  // check, so a refused header leaves the object with the values it had.
  const int order = image[hdrPointerOrder] != 0 ? 1 : 0;
  int count = 0;
  std::int32_t size[dmMaxSegments + 1] = {};
  std::int32_t firstUnused[dmMaxSegments + 1] = {};
  recptr freeList[dmMaxSegments + 1] = {};
  for (int s = 1; s <= dmMaxSegments; ++s) {
    const std::uint8_t* entry = image + hdrSegmentEntry(s);
    const std::uint32_t sz = getBE32(entry + segEntrySize);
    // A size of 0 ends the segment list, and entries after it are not looked at. That is why
    // createsegment insists on at least one block.
    if (sz == 0) break;
    const std::uint32_t fu = getBE32(entry + segEntryFirstUnused);
    // A first unused block equal to the size means a full segment: 40 of 40 is accepted, 41 of 40
    // is refused. In segment 1 it must be at least 1, since block 0 is the header.
    if (sz > static_cast<std::uint32_t>(dmMaxSegmentBlocks) || fu > sz || (s == 1 && fu < 1)) {
      return ctx.latch(errBadFormat);
    }
    size[s] = static_cast<std::int32_t>(sz);
    firstUnused[s] = static_cast<std::int32_t>(fu);
    // The free lists are not checked here. takefromlist checks a head when it is used, and treats
    // a bad one as damage to be cut off and not as a reason to refuse the file.
    freeList[s] = recptrDecode(order, entry + segEntryFreeList);
    count = s;
  }
  if (count == 0) return ctx.latch(errBadFormat);
  // A pointer to a block must name a handed-out block of a segment of the file.
  auto inFile = [&](const recptr& p) {
    if (p.isNull()) return true;
    if (p.segment > count) return false;
    if (p.segment == 1 && p.block == 0) return false;
    return p.block < firstUnused[p.segment];
  };
  const recptr users = recptrDecode(order, image + hdrUserSlots);
  const recptr sort = recptrDecode(order, image + hdrSortOrder);
  const recptr lockTable = recptrDecode(order, image + hdrLockTable);
  const recptr slotsRow = recptrDecode(order, image + hdrSlotsRow);
  const recptr indexesRow = recptrDecode(order, image + hdrIndexesRow);
  const recptr index4002Row = recptrDecode(order, image + hdrIndex4002Row);
  if (!inFile(users) || !inFile(sort) || !inFile(lockTable) || !inFile(slotsRow) ||
      !inFile(indexesRow) || !inFile(index4002Row)) {
    return ctx.latch(errBadFormat);
  }

  pointerOrder_ = order;
  headerFreeList_ = recptrDecode(order, image + hdrFreeList);
  userSlots_ = users;
  sortBlock_ = sort;
  lockTableBlock_ = lockTable;
  slotsRow_ = slotsRow;
  indexesRow_ = indexesRow;
  index4002Row_ = index4002Row;
  freeBlocks_ = getBE32(image + hdrFreeBlocks);
  damaged_ = image[hdrDamage] != 0;
  for (int s = 1; s <= dmMaxSegments; ++s) {
    segSize_[s] = size[s];
    segFirstUnused_[s] = firstUnused[s];
    segFreeList_[s] = freeList[s];
  }
  segmentCount_ = count;
  return 0;
}

// Tells whether the file holds no more than what a first open itself makes: no system table rows,
// no free lists, and no handed-out blocks beyond the user-slot, sort-order and lock table blocks.
bool dmfile::neverOpened() const noexcept {
  if (!slotsRow_.isNull() || !indexesRow_.isNull() || !index4002Row_.isNull()) return false;
  if (!headerFreeList_.isNull()) return false;
  std::int64_t firstOpenBlocks = 0;
  for (const recptr& p : {userSlots_, sortBlock_, lockTableBlock_}) {
    if (!p.isNull()) ++firstOpenBlocks;
  }
  // Starting at -1 takes the header out of the count. With one segment, first unused block 4 and
  // all three blocks present, the sum is 3 and the answer is true; one more handed-out block makes
  // it 4 and the answer false.
  std::int64_t handedOut = -1;  // the header itself
  for (int s = 1; s <= segmentCount_; ++s) {
    if (!segFreeList_[s].isNull()) return false;
    handedOut += segFirstUnused_[s];
  }
  return handedOut <= firstOpenBlocks;
}

errnum dmfile::checksegmentsizes(dataContext& ctx) {
  for (int s = 1; s <= segmentCount_; ++s) {
    // Only a file shorter than its header says is refused. A longer one passes, since blocks are
    // written before the header that counts them. The division drops a partial last block.
    const std::int64_t real = seg_[s].file->size() / dmBlockSize;
    if (segSize_[s] > real) return ctx.latch(errBadFormat);
  }
  return 0;
}

// Without force the header is read once per update of an active context: headerReader_ remembers
// who read it, and endupdate clears that. A context that is not active gets 0 and the values
// already in memory. For an active context this also begins the update.
errnum dmfile::readheader(dataContext& ctx, bool force, bool wait) {
  if (!force && (!ctx.isActive() || headerReader_ == &ctx)) return 0;
  errnum e = 0;
  if (ctx.isActive()) e = beginupdate(ctx, wait);
  if (e != 0) return e;
  std::uint8_t* image = nullptr;
  e = manager_->getblock(ctx, this, 1, 0, image, false);
  if (e == 0) e = decodeheader(ctx, image);
  if (e != 0) return e;
  // Another workstation may have deleted a segment since the last read, so files above the new
  // count are closed before new ones are looked for.
  closesegments(segmentCount_ + 1);
  // One call is enough, because opensegments opens every segment that has no file yet.
  for (int s = 2; s <= segmentCount_; ++s) {
    if (seg_[s].file == nullptr) {
      e = opensegments();
      if (e != 0) return ctx.latch(e);
      break;
    }
  }
  e = checksegmentsizes(ctx);
  if (e != 0) return e;
  if (ctx.isActive()) {
    // Set only after all checks have passed; a failed read is thus repeated by the next call.
    headerReader_ = &ctx;
    dmblock::setheaderowner(image, this);
  }
  // The members now equal the header just read, so nothing is left to be written from them.
  headerChanged_ = segmentsChanged_ = false;
  return 0;
}

// Tries the possible naming forms one after the other. All segments still without a file must open
// under the same form, so that segments of differently named sets are not mixed.
errnum dmfile::opensegments() {
  const std::string first = seg_[1].file->path();
  const std::string folder = folderOf(first);
  int forms[3];
  const int formCount = segmentNameForms(lastPart(first), forms);
  for (int f = 0; f < formCount; ++f) {
    bool all = true;
    for (int s = 2; s <= segmentCount_ && all; ++s) {
      if (seg_[s].file != nullptr) continue;
      const std::string name = segmentFileName(lastPart(first), forms[f], s);
      memPtr<diskfile> d = memMake<diskfile>();
      // Segment 1's folder first, then the search path.
      errnum e = d->openSearch(name.c_str(), searchPathFolder, readOnly_, !multiUser_,
                               folder.empty() ? nullptr : folder.c_str());
      // A segment on a volume without working byte locks counts as not openable in multi-user
      // mode. The reason is not passed on: when no form succeeds the answer is errSegmentsMissing.
      if (e == 0 && multiUser_ && d->probeLock() != 0) e = errNotSharedVolume;
      if (e != 0) {
        d->close();
        all = false;
        break;
      }
      seg_[s].file = d.get();
      seg_[s].owned = std::move(d);
      seg_[s].openId = newopenid();
    }
    if (all) return 0;
    // Closes everything above segment 1, including segments that were open before this call, so
    // that the next form starts afresh.
    closesegments(2);
  }
  return errSegmentsMissing;
}

// Copies the members into the header image. Free counts, free lists and the damage flag go with
// either flag; segment sizes and the pointers to the user slots and system tables only with
// segmentsChanged_. The lock table and sort-order pointers are not written here, see
// setrawheaderpointer.
void dmfile::writeheader(std::uint8_t* image) noexcept {
  if (headerChanged_ || segmentsChanged_) {
    recptrEncode(pointerOrder_, headerFreeList_, image + hdrFreeList);
    putBE32(freeBlocks_, image + hdrFreeBlocks);
    image[hdrDamage] = damaged_ ? 1 : 0;
    for (int s = 1; s <= segmentCount_; ++s) {
      std::uint8_t* entry = image + hdrSegmentEntry(s);
      putBE32(static_cast<std::uint32_t>(segFirstUnused_[s]), entry + segEntryFirstUnused);
      recptrEncode(pointerOrder_, segFreeList_[s], entry + segEntryFreeList);
      if (segmentsChanged_) putBE32(static_cast<std::uint32_t>(segSize_[s]), entry + segEntrySize);
    }
    if (segmentsChanged_) {
      for (int s = segmentCount_ + 1; s <= dmMaxSegments; ++s) {
        std::memset(image + hdrSegmentEntry(s), 0, hdrSegmentEntrySize);
      }
      recptrEncode(pointerOrder_, userSlots_, image + hdrUserSlots);
      recptrEncode(pointerOrder_, slotsRow_, image + hdrSlotsRow);
      recptrEncode(pointerOrder_, indexesRow_, image + hdrIndexesRow);
      recptrEncode(pointerOrder_, index4002Row_, image + hdrIndex4002Row);
    }
    headerChanged_ = segmentsChanged_ = false;
  }
  // Written even when neither flag is set: bumpchanges puts the counter on the disk past the
  // cache, and writing the header block with an older value would set it back.
  if (multiUser_) putBE32(changeCounter_, image + hdrChangeCounter);
}

// Makes the cached header dirty and names this file as its owner. It does not copy the members; a
// changed member also needs headerChanged_ or segmentsChanged_, or writeheader leaves it out.
errnum dmfile::markheader(dataContext& ctx) {
  std::uint8_t* image = nullptr;
  const errnum e = manager_->getblock(ctx, this, 1, 0, image, false);
  if (e != 0) return e;
  image[dmKindOffset] = image[dmKindOffset + 1] = dmKindHeader;
  dmblock::setdirty(image);
  dmblock::setheaderowner(image, this);
  return 0;
}

// For the two pointers that writeheader does not cover. The value goes into the image at once, and
// the caller sets the matching member itself.
errnum dmfile::setrawheaderpointer(dataContext& ctx, int offset, const recptr& value) {
  std::uint8_t* image = nullptr;
  const errnum e = manager_->getblock(ctx, this, 1, 0, image, false);
  if (e != 0) return e;
  recptrEncode(pointerOrder_, value, image + offset);
  return markheader(ctx);
}

errnum dmfile::setheaderpointer(dataContext& ctx, dmHeaderPointer which, const recptr& value) {
  switch (which) {
    case dmHeaderPointer::slotsRow:
      slotsRow_ = value;
      break;
    case dmHeaderPointer::indexesRow:
      indexesRow_ = value;
      break;
    case dmHeaderPointer::index4002Row:
      index4002Row_ = value;
      break;
  }
  // The system table pointers are among the fields that writeheader copies only under this flag.
  segmentsChanged_ = true;
  return markheader(ctx);
}

errnum dmfile::setdamaged(dataContext& ctx, bool flag) {
  // The mark goes one way: false changes nothing, and once the flag is set further calls do not
  // touch the header again.
  if (!flag || damaged_) return 0;
  damaged_ = true;
  headerChanged_ = true;
  return markheader(ctx);
}

errnum dmfile::flushslotheaders(dataContext& ctx) {
  return slots_ == nullptr ? errnum{0} : slots_->flushheaders(ctx);
}

bool dmfile::rereadslotheaders(dataContext& ctx, bool committed) {
  return slots_ != nullptr && slots_->rereadheaders(ctx, committed);
}

void dmfile::setslots(std::unique_ptr<dmfileslots> slots) noexcept {
  // The previous one is gone before the new one is seen.
  slots_.reset();
  slots_ = std::move(slots);
}

// ---------------------------------------------------------------------------------
// Blocks

errnum dmfile::takefromlist(dataContext& ctx, recptr& head, int listSegment, recptr& out,
                            std::uint8_t*& image) {
  // Takes the first block off a free list. An answer of 0 with out still null means that the list
  // was damaged and has been cut; the caller then goes on to its next source. A listSegment of 0
  // accepts a head in any segment, as the header's own list needs.
  out = recptr{};
  const recptr h = head;
  bool ok = h.segment >= 1 && h.segment <= segmentCount_ &&
            (listSegment == 0 || h.segment == listSegment) &&
            !(h.segment == 1 && h.block == 0) && h.block >= 0 &&
            h.block < segFirstUnused_[h.segment];
  std::uint8_t* img = nullptr;
  if (ok) {
    const errnum before = ctx.error();
    if (manager_->getblock(ctx, this, h.segment, h.block, img, false) != 0) {
      // An unreadable head is damage of the list, not an error of the caller.
      ctx.setError(before, true);
      ok = false;
    }
  }
  recptr next;
  if (ok && img[dmKindOffset] != dmKindFree) ok = false;
  if (ok) {
    next = recptrDecode(pointerOrder_, img + dmNextFreeOffset);
    // A block that links to itself would be handed out again and again.
    if (!next.isNull() && sameBlock(next, h)) ok = false;
  }
  if (!ok) {
    // A damaged list: cut it and go on with the next source.
    head = recptr{};
    headerChanged_ = true;
    const errnum marked = markheader(ctx);
    // Both calls are made before either answer is looked at, so the damage is recorded even if the
    // first one failed.
    const errnum damaged = setdamaged(ctx, true);
    return marked != 0 ? marked : damaged;
  }
  head = next.isNull() ? recptr{} : blockPointer(next.segment, next.block);
  // The counter is unsigned and may be wrong in a damaged file; without the test it would wrap
  // from 0 to a huge number.
  if (freeBlocks_ > 0) --freeBlocks_;
  headerChanged_ = true;
  const errnum e = markheader(ctx);
  if (e != 0) return e;
  out = blockPointer(h.segment, h.block);
  image = img;
  return 0;
}

// Grows the file when no segment has an unused block left. With 100 blocks in segment 1, blocks
// 100 to 139 are written, block 100 is handed out, the first unused becomes 101, the size 140, and
// 39 blocks are added to the free count.
errnum dmfile::extendsegment1(dataContext& ctx, recptr& out, std::uint8_t*& image) {
  out = recptr{};
  const std::int32_t size = segSize_[1];
  // Answering 0 with out null means that the segment has reached its largest size; allocblock
  // turns that into errDataFilesFull.
  if (size >= dmMaxSegmentBlocks) return 0;
  std::int32_t n = growBlocks;
  if (size + n > dmMaxSegmentBlocks) n = dmMaxSegmentBlocks - size;
  memhandle buffer;
  if (!buffer.resizeZeroed(n * dmBlockSize)) {
    n = n > growBlocksShort ? growBlocksShort : 1;
    if (!buffer.resizeZeroed(n * dmBlockSize)) {
      n = 1;
      if (!buffer.resizeZeroed(dmBlockSize)) return ctx.latch(errOutOfMemory);
    }
  }
  errnum e = 0;
  while (n > 0) {
    e = writeraw(1, blockOffset(size), buffer.data(), n * dmBlockSize);
    if (e == 0) break;
    // On a nearly full disk the write is tried again with one block less each time, so the file
    // still grows by what fits.
    --n;
  }
  // Not one block reached the disk: that is a write error, not a full data file.
  if (n == 0) return ctx.latch(e != 0 ? e : errDiskWrite);
  // The new blocks are flushed before the header that counts them is marked, so that another
  // workstation does not learn of blocks that are not there yet.
  if (multiUser_) seg_[1].file->flush().ignore();
  segFirstUnused_[1] = size + 1;
  segSize_[1] = size + n;
  freeBlocks_ += static_cast<std::uint32_t>(n - 1);
  headerChanged_ = segmentsChanged_ = true;
  e = markheader(ctx);
  if (e == 0) e = manager_->getblock(ctx, this, 1, size, image, false);
  if (e != 0) return e;
  out = blockPointer(1, size);
  return 0;
}

// Looks for a block in order of cost: the header's free list, the free lists of the segments, the
// never-used areas, and last the growth of segment 1. The first source that gives a block ends the
// search. The update is begun by readheader if it has not been yet.
errnum dmfile::allocblock(dataContext& ctx, recptr& out, std::uint8_t*& image) {
  out = recptr{};
  image = nullptr;
  if (ctx.error() != 0) return ctx.error();
  errnum e = readheader(ctx, false, true);
  if (e != 0) return e;

  if (!headerFreeList_.isNull()) e = takefromlist(ctx, headerFreeList_, 0, out, image);
  for (int s = 1; e == 0 && out.isNull() && s <= segmentCount_; ++s) {
    if (!segFreeList_[s].isNull()) e = takefromlist(ctx, segFreeList_[s], s, out, image);
  }
  if (e != 0) return e;

  for (int s = 1; out.isNull() && s <= segmentCount_; ++s) {
    while (segFirstUnused_[s] < segSize_[s]) {
      // Moved on before the block is looked at, so a damaged block is passed for good and the loop
      // comes to an end.
      const std::int32_t candidate = segFirstUnused_[s]++;
      if (freeBlocks_ > 0) --freeBlocks_;
      headerChanged_ = true;
      e = markheader(ctx);
      if (e != 0) return e;
      std::uint8_t* img = nullptr;
      const errnum before = ctx.error();
      if (manager_->getblock(ctx, this, s, candidate, img, false) == 0 &&
          img[dmKindOffset] == dmKindFree) {
        out = blockPointer(s, candidate);
        image = img;
        break;
      }
      // A block of the never-used area that cannot be read or is in use: damage,
      // passed over.
      ctx.setError(before, true);
      e = setdamaged(ctx, true);
      if (e != 0) return e;
    }
  }

  if (out.isNull()) {
    e = extendsegment1(ctx, out, image);
    if (e != 0) return e;
  }
  if (out.isNull()) return ctx.latch(errDataFilesFull);
  // The caller gets an all-zero, dirty block and has to set the kind bytes itself. Zeroed kind
  // bytes are what freeblock leaves behind, so until then the block still looks free.
  std::memset(image, 0, dmBlockSize);
  dmblock::makewhole(image);
  dmblock::setdirty(image);
  return 0;
}

errnum dmfile::newblock(dataContext& ctx, recptr& out) {
  std::uint8_t* image = nullptr;
  return allocblock(ctx, out, image);
}

// Returns a block to its segment. A pointer outside the handed-out area, the header, an unreadable
// block and a block already free are all answered with 0 and change nothing.
errnum dmfile::freeblock(dataContext& ctx, int segment, std::int32_t block) {
  if (ctx.error() != 0) return ctx.error();
  const errnum e = readheader(ctx, false, true);
  if (e != 0) return e;
  if (segment < 1 || segment > segmentCount_ || block < 0 ||
      block >= segFirstUnused_[segment] || (segment == 1 && block == 0)) {
    return 0;
  }
  std::uint8_t* image = nullptr;
  const errnum before = ctx.error();
  if (manager_->getblock(ctx, this, segment, block, image, false) != 0) {
    // An unreadable block is left as it is.
    ctx.setError(before, true);
    return 0;
  }
  // Without this test a block freed twice would be in the list twice and later be given to two
  // owners.
  if (image[dmKindOffset] == dmKindFree) return 0;
  std::memset(image, 0, dmBlockSize);
  // The last handed-out block goes back to the never-used area: with first unused 10, freeing
  // block 9 makes it 9. Freeing block 4 instead puts it at the head of the segment's free list,
  // linked to the former head.
  if (block == segFirstUnused_[segment] - 1) {
    segFirstUnused_[segment] = block;
  } else {
    recptrEncode(pointerOrder_, segFreeList_[segment], image + dmNextFreeOffset);
    segFreeList_[segment] = blockPointer(segment, block);
  }
  dmblock::makewhole(image);
  dmblock::setdirty(image);
  ++freeBlocks_;
  headerChanged_ = true;
  return markheader(ctx);
}

// ---------------------------------------------------------------------------------
// Changes of other workstations

bool dmfile::readcounter(std::uint32_t& counter) {
  std::uint8_t bytes[4];
  // Reads the four bytes from the file and not from the cache, whose header image may be older
  // than the last change by another workstation.
  if (readraw(1, hdrChangeCounter, bytes, 4) != 0) return false;
  counter = getBE32(bytes);
  return true;
}

bool dmfile::checkchanges() {
  // While this object holds the update or exclusive use, the answer is false without a look at the
  // disk. That is why callers check for changes before they set writer_ or exclusiveCount_.
  if (!multiUser_ || writer_ != nullptr || exclusiveCount_ > 0) return false;
  std::uint32_t counter = 0;
  // Any difference counts, not only a larger value, so the counter may wrap. A counter that cannot
  // be read is answered as no change, and the old value stays for the next comparison.
  if (!readcounter(counter) || counter == changeCounter_) return false;
  changeCounter_ = counter;
  ++generation_;
  return true;
}

// Only compares and changes nothing: neither changeCounter_ nor generation_ moves, so a later
// checkchanges still sees the difference. Any doubt is answered with false.
bool dmfile::unchangedelsewhere() {
  if (!multiUser_) return true;
  if (writer_ != nullptr || exclusiveCount_ > 0 || seg_[1].file == nullptr) return false;
  // A writer at work may have written blocks before raising the counter, so a held semaphore is
  // enough for false. It is tested before the counter is read: a writer who finishes after this
  // test then shows in the counter.
  if (seg_[1].file->writeLockedElsewhere(hdrSemaphoreByte, 1)) return false;
  std::uint32_t counter = 0;
  return readcounter(counter) && counter == changeCounter_;
}

// The coarse clock moves only with the system's timer tick, so calls close together get the same
// value. Callers compare it for equality to reuse an answer within one tick.
std::int64_t semaphoreTestTick() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The same question as unchangedelsewhere, made cheaper for frequent calls: the semaphore is
// tested at most once per tick after it was found free, while the counter is read each time.
bool dmfile::readAheadStillCurrent() {
  if (!multiUser_) return true;
  if (writer_ != nullptr || exclusiveCount_ > 0 || seg_[1].file == nullptr) return false;
  const std::int64_t tick = semaphoreTestTick();
  if (tick != semaphoreFreeTick_) {
    if (seg_[1].file->writeLockedElsewhere(hdrSemaphoreByte, 1)) return false;
    semaphoreFreeTick_ = tick;
  }
  std::uint32_t counter = 0;
  return readcounter(counter) && counter == changeCounter_;
}

// Writes only the four counter bytes, straight to the file. The cached header image gets the same
// value when writeheader runs.
errnum dmfile::bumpchanges() {
  ++changeCounter_;
  std::uint8_t bytes[4];
  putBE32(changeCounter_, bytes);
  return writeraw(1, hdrChangeCounter, bytes, 4);
}

// ---------------------------------------------------------------------------------
// Update and locks

bool dmfile::locksemaphore() noexcept {
  return seg_[1].file != nullptr && seg_[1].file->lock(hdrSemaphoreByte, 1);
}

void dmfile::unlocksemaphore() noexcept {
  if (seg_[1].file != nullptr) seg_[1].file->unlock(hdrSemaphoreByte, 1);
}

bool dmfile::waitMarkedElsewhere(int markByte) noexcept {
  return seg_[1].file != nullptr && seg_[1].file->lockedElsewhere(markByte, 1);
}

bool dmfile::mayTakeSemaphore(bool marked) noexcept {
  // A reader goes before a writer only when it waited for the one holding it now.
  if (readOnly_) return marked || !waitMarkedElsewhere(hdrExclusiveWaitByte);
  // A writer stays back while a reader has marked its wait, even if it is marked itself. Towards
  // other writers only an unmarked one stays back.
  return !waitMarkedElsewhere(hdrSharedWaitByte) &&
         (marked || !waitMarkedElsewhere(hdrExclusiveWaitByte));
}

bool dmfile::awaitSemaphore() {
  // Waits for the semaphore until it is taken, the time limit is reached or the user breaks off.
  // Readers and writers each have a mark byte that a waiting one locks, and mayTakeSemaphore uses
  // the marks to let the two kinds take turns. At least one try is made before the limit is
  // tested.
  diskfile* d = seg_[1].file;
  if (d == nullptr) return false;
  if (readOnly_ && noWriterWaitTick_ >= 0) {
    // No writer had marked its wait when a hold of this tick last asked.
    if (holdsOnWaitTest_ < writerWaitTestHolds && semaphoreTestTick() == noWriterWaitTick_ && locksemaphore()) {
      ++holdsOnWaitTest_;
      return true;
    }
    noWriterWaitTick_ = -1;
  }
  const int markByte = readOnly_ ? hdrSharedWaitByte : hdrExclusiveWaitByte;
  lockWait wait;
  // A writer marks its wait before its first try: no reader's hold can begin in
  // between.
  bool marked = !readOnly_ && d->lock(markByte, 1);
  bool held = false;
  for (;;) {
    // Read before the test, so that the answer is never kept beyond the tick it was
    // asked in.
    const std::int64_t tick = readOnly_ && !marked ? semaphoreTestTick() : -1;
    if (mayTakeSemaphore(marked)) {
      if (locksemaphore()) {
        held = true;
        // A reader that found no writer's mark takes the next holds of this tick on it.
        noWriterWaitTick_ = tick;
        // For a writer, or a reader that had marked its wait, the tick just stored is -1, which
        // keeps the shortcut closed.
        holdsOnWaitTest_ = 0;
        break;
      }
      // The mark byte has room for one waiter of its kind. If another holds it, marked stays false
      // and the lock is tried again in a later round.
      if (!marked) marked = d->lock(markByte, 1);
    } else if (!readOnly_ && !marked) {
      // A writer that lets another writer go first marks its wait when that one's
      // mark goes.
      marked = d->lock(markByte, 1);
    }
    if (wait.elapsed() >= wait.limitTicks()) break;
    std::this_thread::sleep_for(semaphorePoll);
    if (pollUserBreak(false, 0, 0)) break;
  }
  // The mark is dropped whether or not the semaphore was won; left behind, it would hold back the
  // other side for nothing.
  if (marked) d->unlock(markByte, 1);
  return held;
}

bool dmfile::lockregion(const recptr& p) noexcept {
  diskfile* d = segmentFile(p.segment);
  return d != nullptr && d->lock(blockOffset(p.block) + p.position, 1);
}

void dmfile::unlockregion(const recptr& p) noexcept {
  diskfile* d = segmentFile(p.segment);
  if (d != nullptr) d->unlock(blockOffset(p.block) + p.position, 1);
}

// Makes ctx the one writer of this file object and, in multi-user mode, takes the semaphore. An
// inactive context is activated first.
errnum dmfile::beginupdate(dataContext& ctx, bool wait) {
  if (!ctx.isActive()) {
    // activate answers the error the context holds already.
    const errnum e = ctx.activate();
    if (e != 0) return e;
  }
  // Repeated calls by the same context are not counted, so a single endupdate ends the update
  // however often it was begun.
  if (writer_ == &ctx) return 0;
  // Another context of this same object is refused at once, without waiting, whatever wait says.
  if (writer_ != nullptr) return ctx.latch(errSemaphoreWait);
  if (!multiUser_) {
    writer_ = &ctx;
    return 0;
  }
  // Without waiting the semaphore is tried once; a wait lets marked waiters first.
  if (!(wait ? awaitSemaphore() : locksemaphore())) return ctx.latch(errSemaphoreWait);
  // Must come before writer_ is set, because checkchanges answers false without reading the
  // counter once there is a writer.
  checkchanges();
  writer_ = &ctx;
  return 0;
}

void dmfile::endupdate(dataContext& ctx, bool flush) {
  // A context that is not the writer changes nothing here, so a late or repeated call cannot end
  // the update of another one.
  if (writer_ != &ctx) return;
  if (flush) {
    for (int s = 1; s <= dmMaxSegments; ++s) {
      // The files are flushed while the semaphore is still held, so that the next workstation to
      // take it finds the blocks in place.
      if (seg_[s].file != nullptr && !readOnly_) seg_[s].file->flush().ignore();
    }
  }
  if (multiUser_) unlocksemaphore();
  writer_ = nullptr;
  // Others may change the header as soon as the semaphore is free; clearing this makes the next
  // readheader read it again.
  headerReader_ = nullptr;
}

dmExclusive dmfile::beginexclusive(const void* owner) {
  // Nothing is counted in single-user mode, and the matching endexclusive then finds a count of 0
  // and returns.
  if (!multiUser_) return dmExclusive::granted;
  if (exclusiveCount_ > 0) {
    if (owner != exclusiveOwner_) return dmExclusive::refused;
    ++exclusiveCount_;
    return dmExclusive::granted;
  }
  if (userSlots_.isNull()) return dmExclusive::refused;
  const recptr registry = blockPointer(userSlots_.segment, userSlots_.block, usrRegistryByte);
  // The registry byte stays locked as long as exclusive use lasts. A workstation needs it to take
  // a position, so nobody can register in the meantime.
  if (!lockregion(registry)) return dmExclusive::refused;
  // Not knowing whether others are there is a refusal too.
  dataContext ctx(manager_);
  bool others = true;
  if (othersinregistry(ctx, others) != 0 || others) {
    unlockregion(registry);
    return dmExclusive::refused;
  }
  // Has to run before exclusiveCount_ is raised, since checkchanges does not look at the disk
  // during exclusive use.
  checkchanges();
  exclusiveCount_ = 1;
  exclusiveOwner_ = owner;
  registryLock_ = registry;
  return dmExclusive::granted;
}

void dmfile::endexclusive(const void* owner, bool all) noexcept {
  if (owner != exclusiveOwner_ || exclusiveCount_ <= 0) return;
  // With three nested holds, a plain call leaves 2, and all drops them to 0 at once. The registry
  // byte goes only with the last hold.
  exclusiveCount_ = all ? 0 : exclusiveCount_ - 1;
  if (exclusiveCount_ == 0) {
    unlockregion(registryLock_);
    registryLock_ = recptr{};
    exclusiveOwner_ = nullptr;
  }
}

errnum dmfile::opcontext(dataContext* caller, dmopcontext& out) {
  // Gives an operation a context to work in: the caller's own when that is active, else a new one
  // kept in out. Each success has to be matched by endopcontext, which finishes a context of the
  // operation's own but leaves the caller's running.
  out.own_.reset();
  out.ctx_ = nullptr;
  if (caller != nullptr && caller->isActive()) {
    out.ctx_ = caller;
    return caller->error();
  }
  out.own_.emplace(manager_, caller != nullptr ? caller->registry() : nullptr, caller);
  const errnum e = out.own_->activate();
  if (e != 0) {
    out.own_.reset();
    return e;
  }
  out.ctx_ = &*out.own_;
  return 0;
}

errnum dmfile::endopcontext(dmopcontext& op, errnum own) {
  if (op.ctx_ == nullptr) return own;
  errnum result;
  if (op.owned()) {
    // The operation's blocks (a new block and the header that handed it out) are
    // kept when it succeeded: dropping them would hand the same block out again.
    const bool commit = own == 0 && op.own_->error() == 0;
    result = op.own_->finish(commit);
    op.own_.reset();
  } else {
    result = op.ctx_->takeError();
  }
  op.ctx_ = nullptr;
  // The operation's own error goes before the context's, which is often only a consequence of it.
  return own == 0 ? result : own;
}

errnum dmfile::reopensegment(int s, const std::string& path, bool mode) {
  diskfile* d = seg_[s].file;
  if (d == nullptr) return 0;
  manager_->cache().dropfileblocks(this, s);
  d->close();
  // A new id marks this as a different open of the segment, although the path is the same.
  seg_[s].openId = newopenid();
  const errnum e = d->openSearch(path.c_str(), nullptr, readOnly_, !mode);
  if (e != 0) return e;
  if (mode && d->probeLock() != 0) return errNotSharedVolume;
  return 0;
}

void dmfile::setmultiuser(bool mode) {
  // Changing the mode closes and reopens every segment, because sharing is chosen when a file is
  // opened. If one fails, all are reopened in the old mode; if that fails too, errReopenMultiUser
  // is raised.
  if (mode == multiUser_) return;
  // Closing a segment releases every lock held through it.
  releaselocks();
  workstation_ = 0;
  std::string paths[dmMaxSegments + 1];
  // All paths are collected before the first file is closed, as the way back needs them too.
  for (int s = 1; s <= dmMaxSegments; ++s) {
    if (seg_[s].file != nullptr) paths[s] = seg_[s].file->path();
  }
  const bool old = multiUser_;
  multiUser_ = mode;
  for (int s = 1; s <= dmMaxSegments; ++s) {
    if (seg_[s].file == nullptr) continue;
    if (reopensegment(s, paths[s], mode) != 0) {
      multiUser_ = old;
      for (int r = 1; r <= dmMaxSegments; ++r) {
        if (seg_[r].file == nullptr) continue;
        if (reopensegment(r, paths[r], old) != 0) raiseError(errReopenMultiUser);
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------
// Record locks by lock byte

errnum dmfile::makerecordlockblock(dataContext& ctx, std::int32_t slotNumber, recptr& out) {
  std::uint8_t* image = nullptr;
  const errnum e = allocblock(ctx, out, image);
  if (e != 0) return e;
  putBE32(static_cast<std::uint32_t>(slotNumber), image + lockBlockSlotNumber);
  image[dmKindOffset] = image[dmKindOffset + 1] = dmKindLock;
  dmblock::setdirty(image);
  return 0;
}

bool dmfile::lockrecordbyte(const recptr& lockBlock, const recptr& record) noexcept {
  // The byte comes from the block and position alone, so records at the same place in different
  // segments share one. The hold count keeps the byte locked until the last of them is released.
  const int byte = recordLockByte(record.block, record.position);
  for (heldByte& h : heldBytes_) {
    if (sameBlock(h.block, lockBlock) && h.byte == byte) {
      ++h.holds;
      return true;
    }
  }
  const recptr at = blockPointer(lockBlock.segment, lockBlock.block, byte);
  if (!validblock(lockBlock.segment, lockBlock.block) || !lockregion(at)) return false;
  // A lock that could not be noted in heldBytes_ would never be released by unlockrecordbyte, so
  // it is given back and the call fails.
  try {
    heldBytes_.push_back(heldByte{blockPointer(lockBlock.segment, lockBlock.block), byte, 1});
  } catch (...) {
    unlockregion(at);
    return false;
  }
  return true;
}

void dmfile::unlockrecordbyte(const recptr& lockBlock, const recptr& record) noexcept {
  const int byte = recordLockByte(record.block, record.position);
  for (auto it = heldBytes_.begin(); it != heldBytes_.end(); ++it) {
    if (sameBlock(it->block, lockBlock) && it->byte == byte) {
      // After two locks of the same byte the first unlock leaves a count of 1, and only the second
      // releases the region and removes the entry. An unlock without an entry does nothing.
      if (--it->holds <= 0) {
        unlockregion(blockPointer(lockBlock.segment, lockBlock.block, byte));
        heldBytes_.erase(it);
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------
// Segments

std::string dmfile::segmentpath(int n, bool full) const {
  if (n < 1 || n > segmentCount_) return std::string();
  const diskfile* d = segmentFile(n);
  if (d == nullptr || !d->isOpen()) return std::string();
  return full ? d->path() : lastPart(d->path());
}

errnum dmfile::segmentfile(int n, diskfile& out) const {
  out.close();
  if (n < 1 || n > segmentCount_) return errBadSegmentNumber;
  const diskfile* d = segmentFile(n);
  if (d == nullptr || !d->isOpen()) return errFileClosed;
  return out.assign(*d);
}

void dmfile::segmentsize(int n, std::int32_t& size, bool& empty) const noexcept {
  size = 0;
  empty = false;
  if (n < 1 || n > segmentCount_) return;
  size = segSize_[n];
  // Only the last segment can be reported as empty, under the same condition that deletesegment
  // asks for.
  empty = n == segmentCount_ && segFirstUnused_[n] == 0;
}

errnum dmfile::writezeroblocks(dataContext& ctx, int s, std::int32_t from, std::int32_t count,
                               std::int32_t& done) {
  // Counts the blocks written so far and stays valid on failure, so that the caller knows how far
  // the file has grown.
  done = 0;
  if (count <= 0) return 0;
  // 40 blocks at a time, or 10, or 1 when memory is short.
  std::int32_t chunk = std::min<std::int32_t>(count, growBlocks);
  memhandle buffer;
  // A count of 25 starts with a buffer of 25 blocks, then tries 10, then 1; a count of 5 goes from
  // 5 straight to 1.
  while (!buffer.resizeZeroed(chunk * dmBlockSize)) {
    if (chunk == 1) return ctx.latch(errOutOfMemory);
    chunk = chunk > growBlocksShort ? growBlocksShort : 1;
  }
  while (done < count) {
    const std::int32_t n = std::min(chunk, count - done);
    const errnum e = writeraw(s, blockOffset(from + done), buffer.data(), n * dmBlockSize);
    if (e != 0) return ctx.latch(e);
    done += n;
  }
  return 0;
}

errnum dmfile::setsegmentsize(dataContext* caller, int n, std::int32_t size) {
  if (readOnly_) return errReadOnlyFile;
  dmopcontext ctx;
  const errnum e = opcontext(caller, ctx);
  if (e != 0) return e;
  errnum own = readheader(*ctx, false, true);
  if (own != 0) {
    // Answered by the context.
  } else if (n < 1 || n > segmentCount_) {
    own = errBadSegmentNumber;
  } else {
    const std::int32_t wanted = std::min(size, dmMaxSegmentBlocks);
    // A segment only grows here: a size at or below the present one succeeds and changes nothing.
    // From 100 to 130, blocks 100 to 129 are written and 30 are added to the free count.
    if (wanted > segSize_[n]) {
      std::int32_t done = 0;
      own = writezeroblocks(*ctx, n, segSize_[n], wanted - segSize_[n], done);
      if (done > 0) {
        segSize_[n] += done;
        freeBlocks_ += static_cast<std::uint32_t>(done);
        headerChanged_ = segmentsChanged_ = true;
        const errnum marked = markheader(*ctx);
        if (own == 0) own = marked;
      }
    }
  }
  return endopcontext(ctx, own);
}

errnum dmfile::createsegment(dataContext* caller, const std::string& folder, std::int32_t size) {
  if (readOnly_) return errReadOnlyFile;
  dmopcontext ctx;
  errnum e = opcontext(caller, ctx);
  if (e != 0) return e;
  e = readheader(*ctx, false, true);
  if (e != 0) return endopcontext(ctx, e);
  if (segmentCount_ >= dmMaxSegments) return endopcontext(ctx, errNoSegmentNumbers);
  // Segment numbers have no gaps, so the new one comes right after the last.
  const int s = segmentCount_ + 1;
  // A zero size would end the segment list in the header: one block at least.
  const std::int32_t blocks = std::clamp<std::int32_t>(size, 1, dmMaxSegmentBlocks);

  // The name comes from segment 1's own name only, so the new file lands in the
  // chosen folder whatever that name holds.
  const std::string first = seg_[1].file->path();
  int forms[3];
  segmentNameForms(lastPart(first), forms);
  const std::string name = segmentFileName(lastPart(first), forms[0], s);
  std::string where = folder.empty() ? folderOf(first) : folder;
  if (!where.empty() && where.back() != '/') where += '/';
  const std::string full = where + name;

  // Made with O_EXCL: an existing file (a leftover, or someone else's) is refused,
  // never cut or replaced.
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved at once, because later calls may change errno.
    const int code = errno;
    return endopcontext(ctx, code == EEXIST ? errDatabaseExists : diskfile::mapError(code, false));
  }
  ::close(fd);
  memPtr<diskfile> d = memMake<diskfile>();
  e = d->openSearch(full.c_str(), nullptr, false, !multiUser_);
  if (e == 0 && multiUser_ && d->probeLock() != 0) e = errNotSharedVolume;
  if (e != 0) {
    d->close();
    d.reset();
    diskfile::remove(full.c_str(), nullptr).ignore();  // the new file only; nothing to report
    return endopcontext(ctx, e);
  }
  seg_[s].file = d.get();
  seg_[s].owned = std::move(d);
  seg_[s].openId = newopenid();
  std::int32_t done = 0;
  // The blocks are written before segmentCount_ counts the segment, so a failure here leaves the
  // header data as it was.
  errnum own = writezeroblocks(*ctx, s, 0, blocks, done);
  if (own == 0) {
    segmentCount_ = s;
    segSize_[s] = done;
    segFirstUnused_[s] = 0;
    segFreeList_[s] = recptr{};
    freeBlocks_ += static_cast<std::uint32_t>(done);
    headerChanged_ = segmentsChanged_ = true;
    // The header goes to disk now: a header without the segment, or a segment file
    // the header does not know, must not outlive this call.
    own = markheader(*ctx);
    if (own == 0) own = ctx->flush(true);
  }
  if (own != 0) {
    // The count was raised only if all blocks were written, so only then are there header values
    // to take back. The new file is closed and removed in both cases.
    if (segmentCount_ == s) {
      segmentCount_ = s - 1;
      freeBlocks_ -= static_cast<std::uint32_t>(std::min<std::uint32_t>(
          freeBlocks_, static_cast<std::uint32_t>(done)));
      segSize_[s] = 0;
    }
    closesegments(s);
    diskfile::remove(full.c_str(), nullptr).ignore();
  }
  return endopcontext(ctx, own);
}

errnum dmfile::deletesegment(dataContext* caller, int n) {
  if (readOnly_) return errReadOnlyFile;
  dmopcontext ctx;
  errnum e = opcontext(caller, ctx);
  if (e != 0) return e;
  e = readheader(*ctx, false, true);
  if (e != 0) return endopcontext(ctx, e);
  if (n < 1 || n > segmentCount_) return endopcontext(ctx, errBadSegmentNumber);
  // Only the last segment can go, since the header's list ends at the first entry of size 0, and
  // only if none of its blocks is handed out.
  if (n != segmentCount_ || segFirstUnused_[n] != 0) return endopcontext(ctx, errSegmentNotEmpty);
  // Taken now, because the file object is gone after closesegments and the path is needed for the
  // removal.
  const std::string full = seg_[n].file->path();
  freeBlocks_ -= std::min<std::uint32_t>(freeBlocks_, static_cast<std::uint32_t>(segSize_[n]));
  closesegments(n);
  segmentCount_ = n - 1;
  segSize_[n] = 0;
  segFreeList_[n] = recptr{};
  headerChanged_ = segmentsChanged_ = true;
  errnum own = markheader(*ctx);
  if (own == 0) own = ctx->flush(true);
  if (own == 0) {
    // The header no longer names the segment: its file can go.
    const errnum r = diskfile::remove(full.c_str(), nullptr);
    // A file that is already gone counts as deleted.
    if (r != 0 && r != errFileNotFound) own = errCannotDelete;
  }
  return endopcontext(ctx, own);
}

// Counts the blocks of a chain from cur. nextOffset says where a block keeps its link and kind
// what each block must be, so one walk serves both user slots and lock table. On an error length
// stays 0.
errnum dmfile::chainlength(dataContext& ctx, recptr cur, int nextOffset, std::uint8_t kind,
                           std::int64_t& length) {
  length = 0;
  const std::int64_t bound = totalblocks();
  std::int64_t n = 0;
  while (!cur.isNull()) {
    // Reaching the file's block count means that the chain loops; a link to the header or outside
    // the file is refused in the same way.
    if (n >= bound || !validpointer(cur) || (cur.segment == 1 && cur.block == 0)) {
      return ctx.latch(errBadPointer);
    }
    std::uint8_t* image = nullptr;
    const errnum e = manager_->getblock(ctx, this, cur.segment, cur.block, image, false);
    if (e != 0) return e;
    if (image[dmKindOffset] != kind) return ctx.latch(errBadPointer);
    ++n;
    const recptr next = recptrDecode(pointerOrder_, image + nextOffset);
    cur = next.isNull() ? recptr{} : blockPointer(next.segment, next.block);
  }
  length = n;
  return 0;
}

// Reads the header first, so that the counts are those of the file and not of an earlier update.
// With one user-slot block and one lock table block, system is 2 + 1 + 1 = 4.
errnum dmfile::blockcounts(dataContext& ctx, std::int64_t& total, std::uint32_t& free,
                           std::int32_t& system) {
  total = 0;
  free = 0;
  system = 0;
  std::int64_t users = 0;
  std::int64_t locks = 0;
  errnum e = readheader(ctx, false, true);
  if (e == 0) e = chainlength(ctx, userSlots_, usrNext, dmKindUserSlots, users);
  if (e == 0) e = chainlength(ctx, lockTableBlock_, lockTableNext, dmKindLock, locks);
  if (e != 0) return e;
  total = totalblocks();
  free = freeBlocks_;
  // The header and the sort-order block, then the two chains.
  system = static_cast<std::int32_t>(2 + users + locks);
  return 0;
}
