// The record-lock table; see dmlocktab.h.
#include "engine/store/dmlocktab.h"

#include <algorithm>
#include <cstring>

#include "engine/base/diskfile.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcache.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmformat.h"

namespace {

// The table's words are BE32; it grows by this many ids at a time.
constexpr std::int64_t lockWordBytes = 4;
constexpr std::int64_t lockTableGrowth = 25;

// The block number is widened before the multiplication, so offsets past 2 GB do not overflow 32
// bits.
std::int64_t blockOffset(std::int32_t block) {
  return static_cast<std::int64_t>(block) * dmBlockSize;
}

// The lock byte of the table: byte 0 of its first block.
recptr lockByteOf(const recptr& first) {
  recptr r = first;
  r.position = 0;
  return r;
}

}  // namespace

dmlocktab::dmlocktab(dmfile& file, const recptr& first) noexcept : file_(file), first_(first) {}

// Unsaved changes are dropped here: the destructor lets go of the lock byte but does not write the
// image.
dmlocktab::~dmlocktab() { releaselock(); }

void dmlocktab::releaselock() noexcept {
  if (lockHeld_) {
    file_.unlockregion(lockByteOf(first_));
    lockHeld_ = false;
  }
}

// The image grows but does not shrink here. loadtable and add call this on an image already
// holding words and count on those staying in place.
bool dmlocktab::ensure(std::int64_t bytes) noexcept {
  if (bytes > INT32_MAX) return false;
  if (image_.capacity() >= bytes) return true;
  return image_.resizeZeroed(static_cast<std::int32_t>(bytes));
}

std::uint32_t dmlocktab::count() const noexcept {
  if (!loaded_ || image_.data() == nullptr) return 0;
  return getBE32(image_.data());
}

std::uint32_t dmlocktab::idAt(std::uint32_t i) const noexcept {
  if (i < 1 || i > count()) return 0;
  return getBE32(image_.data() + 4 * static_cast<std::int64_t>(i));
}

// The range is lo to hi with hi starting one past the last id, and the search ends when the middle
// repeats. With three ids and a new one that belongs between the second and third: mid 2 moves lo
// to 3, mid 3 moves hi to 3, mid 3 repeats and 3 is the insertion index. The ids must be in
// recordIdBefore order, which add keeps by inserting at this index.
std::uint32_t dmlocktab::search(std::uint32_t id, bool& found) const noexcept {
  found = false;
  const std::uint32_t n = count();
  if (n == 0) return 1;
  std::int64_t lo = 1;
  std::int64_t hi = static_cast<std::int64_t>(n) + 1;
  std::int64_t previous = 0;
  for (;;) {
    const std::int64_t mid = (lo + hi) / 2;
    if (mid == previous) return static_cast<std::uint32_t>(mid);
    previous = mid;
    // Index n + 1 holds no id, so it is not read; pulling hi down to it makes the next round
    // answer n + 1, an append.
    if (mid > n) {
      hi = mid;
      continue;
    }
    const std::uint32_t stored = getBE32(image_.data() + 4 * mid);
    if (stored == id) {
      found = true;
      return static_cast<std::uint32_t>(mid);
    }
    if (recordIdBefore(id, stored)) hi = mid;
    else lo = mid + 1;
  }
}

errnum dmlocktab::create(dataContext& ctx) {
  if (!lockHeld_) {
    if (!file_.lockregion(lockByteOf(first_))) return ctx.latch(errSemaphoreWait);
    lockHeld_ = true;
  }
  if (!ensure(dmBlockSize)) {
    releaselock();
    return ctx.latch(errOutOfMemory);
  }
  // A zeroed image has count 0, so the save below writes just the count word. The old ids and the
  // next pointer stay on disk: the ids no longer count, and the chained blocks are used again when
  // the table grows.
  std::memset(image_.data(), 0, static_cast<std::size_t>(image_.capacity()));
  loaded_ = true;
  changed_ = true;
  return save(ctx);
}

errnum dmlocktab::nextblock(const recptr& current, recptr& next, bool& none) {
  std::uint8_t bytes[4];
  const errnum e = file_.readraw(current.segment, blockOffset(current.block) + lockTableNext,
                                 bytes, 4);
  if (e != 0) return e;
  next = recptrDecode(file_.pointerOrder(), bytes);
  none = next.isNull();
  // Block 0 of segment 1 holds the file's header, so a link to it is refused before a save could
  // write ids over it.
  if (!none && (!file_.validpointer(next) || (next.segment == 1 && next.block == 0))) {
    return errLockTable;
  }
  return 0;
}

errnum dmlocktab::load(dataContext& ctx) {
  const errnum e = loadtable();
  return e != 0 ? ctx.latch(e) : errnum{0};
}

errnum dmlocktab::save(dataContext& ctx) {
  const errnum e = savetable(ctx);
  return e != 0 ? ctx.latch(e) : errnum{0};
}

// Kept apart from load because add and remove treat errSemaphoreWait as an outcome to handle, and
// it must not be latched in the context before they have decided.
errnum dmlocktab::loadtable() {
  if (loaded_) return 0;
  if (!file_.validpointer(first_) || (first_.segment == 1 && first_.block == 0)) {
    return errLockTable;
  }
  if (!lockHeld_) {
    if (!file_.lockregion(lockByteOf(first_))) return errSemaphoreWait;
    lockHeld_ = true;
  }
  // No valid chain is longer than the file has blocks, so this bound ends a chain that loops back
  // on itself.
  const std::int64_t maxBlocks = file_.totalblocks();
  recptr cur = first_;
  std::int64_t offset = 0;
  std::uint64_t words = 1;
  errnum e = 0;
  for (std::int64_t blocks = 0;; ++blocks) {
    if (blocks >= maxBlocks) {
      e = errLockTable;
      break;
    }
    // Blocks are read whole but advance the offset by lockTableBytesPerBlock, so the next block's
    // words overwrite the previous block's tail and the ids lie without gaps. The room asked for
    // must therefore cover a full block beyond the offset.
    if (!ensure(offset + dmBlockSize)) {
      e = errOutOfMemory;
      break;
    }
    std::uint8_t* at = image_.data() + offset;
    e = file_.readraw(cur.segment, blockOffset(cur.block), at, dmBlockSize);
    if (e != 0) break;
    if (blocks == 0) {
      // The count word itself is included. With 200 ids there are 201 words, and (201 + 125) / 126
      // gives 2 blocks. The 64-bit type keeps the + 1 from wrapping at the largest count.
      words = static_cast<std::uint64_t>(getBE32(at)) + 1;
      // A count that needs more blocks than the whole file has cannot be right.
      const std::uint64_t needed = (words + lockTableWordsPerBlock - 1) / lockTableWordsPerBlock;
      if (needed > static_cast<std::uint64_t>(maxBlocks)) {
        e = errLockTable;
        break;
      }
    }
    const std::uint64_t present = static_cast<std::uint64_t>(blocks + 1) * lockTableWordsPerBlock;
    if (present >= words) break;
    recptr next;
    bool none = false;
    e = nextblock(cur, next, none);
    if (e == 0 && none) e = errLockTable;
    if (e != 0) break;
    cur = next;
    offset += lockTableBytesPerBlock;
  }
  changed_ = false;
  // After a failure loaded_ is still false, so count answers 0 and a partly read image is not
  // used.
  if (e != 0) {
    releaselock();
    return e;
  }
  loaded_ = true;
  return 0;
}

errnum dmlocktab::savetable(dataContext& ctx) {
  if (!loaded_) return 0;
  errnum e = 0;
  if (changed_) {
    // For 200 ids this is 804 bytes: a piece of 504 for the first block and one of 300 for the
    // second.
    const std::int64_t bytes = 4 * (static_cast<std::int64_t>(count()) + 1);
    if (image_.capacity() < bytes) e = errLockTable;
    const std::int64_t maxBlocks = file_.totalblocks();
    recptr cur = first_;
    std::int64_t written = 0;
    for (std::int64_t blocks = 1; e == 0; ++blocks) {
      const std::int32_t piece =
          static_cast<std::int32_t>(std::min<std::int64_t>(lockTableBytesPerBlock, bytes - written));
      // A piece covers id words alone, so the next pointer behind them survives and nextblock can
      // still follow the chain.
      e = file_.writeraw(cur.segment, blockOffset(cur.block), image_.data() + written, piece);
      if (e == 0) e = file_.segmentFile(cur.segment)->flush();
      if (e != 0) break;
      written += piece;
      if (written >= bytes) break;
      if (blocks >= maxBlocks) {
        e = errLockTable;
        break;
      }
      recptr next;
      bool none = false;
      e = nextblock(cur, next, none);
      if (e != 0) break;
      if (none) {
        // The chain is too short: add a block.
        dmopcontext op;
        e = file_.opcontext(&ctx, op);
        std::uint8_t* image = nullptr;
        if (e == 0) e = file_.allocblock(*op, next, image);
        if (e == 0) {
          // The new block goes to disk complete, with its kind bytes, before the current block is
          // linked to it. If a step fails in between, the chain still ends at the old block
          // instead of leading to one not yet written.
          image[dmKindOffset] = image[dmKindOffset + 1] = dmKindLock;
          e = file_.writeraw(next.segment, blockOffset(next.block), image, dmBlockSize);
          if (e == 0) dmblock::cleardirty(image);
        }
        if (e == 0) {
          std::uint8_t link[4];
          recptrEncode(file_.pointerOrder(), next, link);
          e = file_.writeraw(cur.segment, blockOffset(cur.block) + lockTableNext, link, 4);
        }
        if (e == 0) e = file_.segmentFile(cur.segment)->flush();
        if (op.get() != nullptr) e = file_.endopcontext(op, e);
        if (e != 0) break;
      }
      cur = next;
    }
  }
  // Once the lock byte is free another workstation may change the table, so the image no longer
  // counts as loaded and the next operation reads it afresh.
  releaselock();
  loaded_ = false;
  changed_ = false;
  return e;
}

// Unlike remove, this does not wait for a busy table; the caller learns of it as held and can
// decide whether to try again. With keepLoaded the lock byte stays taken until a later save.
dmLockAdd dmlocktab::add(dataContext& ctx, const recptr& record, bool keepLoaded) {
  bool held = false;
  errnum e = loadtable();
  if (e == errSemaphoreWait) {
    // The table is in use elsewhere.
    held = true;
    e = 0;
  } else if (e == 0) {
    const std::uint32_t id = recordId(record);
    bool found = false;
    const std::uint32_t at = search(id, found);
    if (found) {
      held = true;  // somebody holds the record
    } else {
      const std::int64_t n = count();
      // Room for one more id; a growing table grows by 25 ids at a time.
      const std::int64_t needed = lockWordBytes * (n + 2);
      if (image_.capacity() < needed && !ensure(needed + lockWordBytes * lockTableGrowth)) {
        e = errOutOfMemory;
      }
      if (e == 0) {
        std::uint8_t* base = image_.data();
        // Shifts ids at..n up by one word; the areas overlap, hence memmove. With n = 3 and at = 2
        // two words move, and with at = n + 1 none do.
        std::memmove(base + 4 * (static_cast<std::int64_t>(at) + 1), base + 4 * static_cast<std::int64_t>(at),
                     static_cast<std::size_t>(4 * (n - at + 1)));
        putBE32(id, base + 4 * static_cast<std::int64_t>(at));
        putBE32(static_cast<std::uint32_t>(n + 1), base);
        changed_ = true;
      }
    }
  }
  if (!keepLoaded) {
    // Also runs when nothing was added: savetable then just releases the lock byte, or does
    // nothing if the table was not loaded. An earlier error takes precedence over the save's.
    const errnum s = savetable(ctx);
    if (e == 0) e = s;
  }
  if (e != 0) {
    ctx.latch(e).ignore();
    return dmLockAdd::failed;
  }
  return held ? dmLockAdd::held : dmLockAdd::added;
}

errnum dmlocktab::remove(dataContext& ctx, const recptr& record, bool keepLoaded) {
  errnum e = 0;
  if (!loaded_) {
    e = loadtable();
    if (e == errSemaphoreWait) {
      lockWait wait;
      while (e == errSemaphoreWait && retryPause(wait)) e = loadtable();
    }
  }
  if (e == 0) {
    bool found = false;
    const std::uint32_t at = search(recordId(record), found);
    if (found) {
      const std::int64_t n = count();
      std::uint8_t* base = image_.data();
      // Closes the gap by moving ids at + 1..n down one word, none when the last id goes. The old
      // last word remains behind the reduced count, where search and savetable do not reach it.
      std::memmove(base + 4 * static_cast<std::int64_t>(at), base + 4 * (static_cast<std::int64_t>(at) + 1),
                   static_cast<std::size_t>(4 * (n - at)));
      putBE32(static_cast<std::uint32_t>(n - 1), base);
      changed_ = true;
    }
  }
  if (!keepLoaded) {
    const errnum s = savetable(ctx);
    if (e == 0) e = s;
  }
  return e != 0 ? ctx.latch(e) : errnum{0};
}
