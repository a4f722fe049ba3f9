// Record blocks of a slot and the chunk chains in them; see dmslot.h.
#include "engine/store/dmslot.h"

#include <algorithm>
#include <cstring>

#include "engine/store/datacontext.h"
#include "engine/store/dmmanager.h"
#include "engine/store/dmrowimage.h"

// ---------------------------------------------------------------------------------
// Record blocks

int dmslot::entrystart(const std::uint8_t* image, int i) noexcept {
  return recordBlockEntryStart(image, i);
}

// No length is stored. Entries are numbered from 1 and stacked downward from rbDataEnd, so each
// one reaches up to the start of the entry before it. With starts 900 and 850 for entries 1 and 2,
// entry 2 is 50 bytes long. Equal starts mean an empty entry.
int dmslot::entrylength(const std::uint8_t* image, int i) noexcept {
  return (i == 1 ? rbDataEnd : entrystart(image, i - 1)) - entrystart(image, i);
}

// Picks the free-space class, which decides the chain a block belongs in. A block without entries
// has none; the -1 tells resizeentry to give the block back to the file.
int dmslot::freeclass(int lowest, int count) noexcept {
  if (count == 0) return -1;
  return recordBlockFreeClass(recordBlockFree(lowest, count));
}

// Must follow a change to a block's bytes. Besides marking the image dirty it forgets the block
// checked last, because the count and lowest offset kept in checked_ may no longer fit.
void dmslot::changeblock(std::uint8_t* image) noexcept {
  dmblock::setdirty(image);
  checked_.image = nullptr;
}

// Loads a block and makes sure that it is a record block of this slot with an ordered entry table
// before its offsets are used. A failed load puts the earlier error state back, so false alone
// reports it and the caller chooses between setdamaged, a broken chain and an error of its own.
bool dmslot::readblock(dataContext& ctx, int segment, std::int32_t block, blockinfo& out,
                       bool markDamage) {
  out = blockinfo{};
  if (!file_->validblock(segment, block) || (segment == 1 && block == 0)) return false;
  dmcache& cache = file_->manager().cache();
  // Taken before the load: if the counter moves while the block is read, the memo stored below
  // holds the older value and will not match next time.
  const std::uint64_t dropped = cache.changesDropped();
  const bool memo = !changedInUpdate_;
  const bool sameBlock = memo && segment == checked_.segment && block == checked_.block &&
                         file_->generation() == checked_.generation &&
                         dropped == checked_.changesDropped;
  // The block checked last, still in its slot as it was read: the records of one
  // record block are read one after the other without looking the block up again.
  std::uint8_t* img = nullptr;
  if (sameBlock && cache.stillcurrent(ctx, file_, segment, block, checked_.image)) {
    img = checked_.image;
  } else {
    const errnum before = ctx.error();
    if (file_->manager().getblock(ctx, file_, segment, block, img, false) != 0) {
      ctx.setError(before, true);
      return false;
    }
  }
  if (img[dmKindOffset] != dmKindRecord) {
    if (markDamage) setdamaged(ctx);
    return false;
  }
  if (static_cast<std::int32_t>(getBE32(img + rbSlotNumber)) != number_) return false;
  const int n = recordBlockCount(img);
  if (n > rbMaxEntries) return false;
  // The block checked last, unchanged since: its entries need no second look.
  if (sameBlock && img == checked_.image && n == checked_.count) {
    out.image = img;
    out.count = n;
    out.lowest = checked_.lowest;
    return true;
  }
  // Entry offsets: every entry inside the block, none overlapping the one before.
  int prev = rbDataEnd;
  for (int i = 1; i <= n; ++i) {
    const int st = entrystart(img, i);
    // Equal starts are allowed, as an empty entry looks like that; a start above the previous one
    // would mean a negative length.
    if (st > prev) return false;
    prev = st;
  }
  const int lowest = n == 0 ? rbDataEnd : prev;
  if (lowest < recordBlockTableEnd(n) || lowest > rbDataEnd) return false;
  out.image = img;
  out.count = n;
  out.lowest = lowest;
  if (memo) checked_ = checkedblock{img, segment, block, n, lowest, file_->generation(), dropped};
  return true;
}

// Quick path for a record held in one chunk: its data is copied straight from the block checked
// last, without walkchain. False means that the path does not apply; out is untouched and no error
// is set, so the full walk is still open.
bool dmslot::heldrecordchunk(const dataContext& ctx, const recptr& address,
                             std::vector<std::uint8_t>& out) {
  if (changedInUpdate_ || checked_.image == nullptr || address.segment != checked_.segment ||
      address.block != checked_.block || file_->generation() != checked_.generation)
    return false;
  const dmcache& cache = file_->manager().cache();
  // The slot still holds the block as it was read in this generation of the file, so
  // the block is still one of the file's (the check of its address readblock made
  // stands) and its entry table is the one checked.
  if (cache.changesDropped() != checked_.changesDropped ||
      !cache.stillcurrent(ctx, file_, address.segment, address.block, checked_.image))
    return false;
  const std::uint8_t* img = checked_.image;
  if (img[dmKindOffset] != dmKindRecord ||
      static_cast<std::int32_t>(getBE32(img + rbSlotNumber)) != number_ ||
      recordBlockCount(img) != checked_.count)
    return false;
  // The chunk's checks of walkchain, for a chain of one chunk.
  const int i = address.position;
  if (i < 1 || i > checked_.count) return false;
  const int st = entrystart(img, i);
  const int len = entrylength(img, i);
  if (len < chunkHeadLast || st < checked_.lowest || st + len > rbDataEnd) return false;
  const std::uint8_t cb = img[st];
  if (chunkTag(cb) != chunkTagRecord || (cb & chunkFirst) == 0 || (cb & chunkLast) == 0)
    return false;
  out.assign(img + st + chunkHeadLast, img + st + len);
  return true;
}

// Tries the block checked last, then loads the addressed block once and tries again, which works
// because a successful readblock leaves its block in checked_. An address in the block already
// checked gets no second try.
bool dmslot::heldorblockchunk(dataContext& ctx, const recptr& address,
                              std::vector<std::uint8_t>& out) {
  if (heldrecordchunk(ctx, address, out)) return true;
  if (changedInUpdate_ || (address.segment == checked_.segment && address.block == checked_.block))
    return false;
  // Another block: read and checked as the walk reads it, it becomes the block
  // checked last (a block that fails a check is left to the walk, which reports it).
  blockinfo bi;
  return readblock(ctx, address.segment, address.block, bi, false) &&
         heldrecordchunk(ctx, address, out);
}

// Puts a block at the front of the chain of class cls. The class stored in the block must be cls
// as well, because unlinkblock later picks the chain by that stored value.
void dmslot::linkblock(dataContext& ctx, std::uint8_t* image, const recptr& block, int cls) {
  // Reading the old head can bring another block into the cache while this image still has to be
  // written, so it stays pinned.
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  std::uint8_t* head = chains_ + recptrPackedSize * cls;
  const recptr h = recptrDecode(order, head);
  recptr next = h;
  if (!h.isNull()) {
    blockinfo bi;
    if (readblock(ctx, h.segment, h.block, bi)) {
      recptrEncode(order, block, bi.image + rbPrevious);
      changeblock(bi.image);
    } else {
      setdamaged(ctx);
      // A head that cannot be read is not linked to: the chain starts anew with this block alone.
      next = recptr{};
    }
  }
  recptrEncode(order, next, image + rbNext);
  std::memset(image + rbPrevious, 0, recptrPackedSize);
  recptrEncode(order, block, head);
  changeblock(image);
  headerChanged_ = true;
}

// Takes a block out of its chain by joining its two neighbours. The chain is found by the class
// stored in the block, so that class must still be the old one when this is called.
void dmslot::unlinkblock(dataContext& ctx, std::uint8_t* image, const recptr& block) {
  dmpinguard keep(image);
  const int order = file_->pointerOrder();
  const int cls = recordBlockClass(image);
  const recptr prev = recptrDecode(order, image + rbPrevious);
  const recptr next = recptrDecode(order, image + rbNext);
  std::uint8_t nextBytes[recptrPackedSize];
  recptrEncode(order, next, nextBytes);
  std::uint8_t* head = chains_ + recptrPackedSize * cls;
  if (prev.isNull()) {
    const recptr h = recptrDecode(order, head);
    // The head is replaced just when it names this block; on a mismatch the chain's start is left
    // as it is.
    if (h.segment == block.segment && h.block == block.block) {
      std::memcpy(head, nextBytes, recptrPackedSize);
      headerChanged_ = true;
    }
  } else {
    blockinfo bi;
    if (readblock(ctx, prev.segment, prev.block, bi)) {
      std::memcpy(bi.image + rbNext, nextBytes, recptrPackedSize);
      changeblock(bi.image);
    } else {
      setdamaged(ctx);
    }
  }
  if (!next.isNull()) {
    blockinfo bi;
    if (readblock(ctx, next.segment, next.block, bi)) {
      recptrEncode(order, prev, bi.image + rbPrevious);
      changeblock(bi.image);
    } else {
      setdamaged(ctx);
    }
  }
  // Both links.
  std::memset(image + rbNext, 0, rbCountAndClass - rbNext);
  changeblock(image);
}

// Sets the length of entry i and keeps entry table, class and chains in step. Returns the entry's
// new start, or 0 when the entry left the table or the block was freed. Callers must have checked
// that there is room, and must write the entry's bytes afterwards: growing moves the start down
// but leaves the old bytes where they were. A fresh block is in no chain yet, so it is linked
// without an unlink.
int dmslot::resizeentry(dataContext& ctx, std::uint8_t* image, const recptr& block, int i,
                        int newLength, bool fresh) {
  dmpinguard keep(image);
  int n = recordBlockCount(image);
  int low = n == 0 ? rbDataEnd : entrystart(image, n);
  if (i > n) {
    for (int j = n + 1; j <= i; ++j) setRecordBlockEntryStart(image, j, low);
    n = i;
  }
  const int st = entrystart(image, i);
  const int oldLength = entrylength(image, i);
  const int delta = newLength - oldLength;
  int result;
  // Removing the highest entry also drops the empty ones just before it: with lengths 40, 0 and
  // 30, removing entry 3 leaves one entry. An entry emptied in the middle keeps its number,
  // because chunk addresses hold positions and the later ones must not shift.
  if (i == n && newLength == 0) {
    std::memset(image + st, 0, static_cast<std::size_t>(oldLength));
    setRecordBlockEntryStart(image, n, 0);
    --n;
    while (n > 0 && entrylength(image, n) == 0) {
      setRecordBlockEntryStart(image, n, 0);
      --n;
    }
    low = n == 0 ? rbDataEnd : entrystart(image, n);
    result = 0;
  } else {
    if (delta != 0) {
      // The entries after i lie below it and move by delta. With starts 900, 850 and 800, growing
      // entry 2 from 50 to 70 bytes gives delta 20: the 50 bytes at 800 go to 780 and the starts
      // become 900, 830 and 780.
      std::memmove(image + low - delta, image + low, static_cast<std::size_t>(st - low));
      if (delta < 0) std::memset(image + low, 0, static_cast<std::size_t>(-delta));
      for (int j = i; j <= n; ++j) setRecordBlockEntryStart(image, j, entrystart(image, j) - delta);
      low -= delta;
    }
    result = entrystart(image, i);
  }
  const int oldClass = recordBlockClass(image);
  const int cls = freeclass(low, n);
  if (cls < 0) {
    // The unlink must come before the class is zeroed, since it selects the chain by the stored
    // class.
    if (!fresh) unlinkblock(ctx, image, block);
    setRecordBlockCountAndClass(image, 0, 0);
    file_->freeblock(ctx, block.segment, block.block).ignore();  // latched
    --pendingBlocks_;
    headerChanged_ = true;
    return 0;
  }
  // The free-space part is new but the rbValueClass bit is carried over, so a block of value
  // chunks stays in the value chains.
  const int newClass = cls | (oldClass & rbValueClass);
  if (!fresh && newClass != oldClass) {
    // Out of the old chain first: the unlink reads the class from the block.
    setRecordBlockCountAndClass(image, n, oldClass);
    unlinkblock(ctx, image, block);
  }
  setRecordBlockCountAndClass(image, n, newClass);
  changeblock(image);
  if (fresh || newClass != oldClass) linkblock(ctx, image, block, newClass);
  return result;
}

// Allocates a block and sets it up as an empty record block of this slot. It is in no chain until
// resizeentry, called with fresh set, has sized its first entry and links it.
errnum dmslot::newrecordblock(dataContext& ctx, recptr& out, std::uint8_t*& image, int tag) {
  if (file_->allocblock(ctx, out, image) != 0) return failed(ctx);
  putBE32(static_cast<std::uint32_t>(number_), image + rbSlotNumber);
  setRecordBlockCountAndClass(image, 0, tag == chunkTagValue ? rbValueClass : 0);
  image[dmKindOffset] = image[dmKindOffset + 1] = dmKindRecord;
  changeblock(image);
  ++pendingBlocks_;
  headerChanged_ = true;
  return 0;
}

// Stores the data as a chain of chunks, front to back, and returns the first address in out. While
// the data is too long for a last chunk, pieces of chunkFullData go into newly allocated blocks;
// the last piece first searches the chains for a block with room, and is padded with zeros up to
// chunkMinData.
errnum dmslot::writechunks(dataContext& ctx, const std::uint8_t* data, std::int32_t length,
                           bool first, recptr& out, int tag, std::int32_t avoidBlock,
                           int avoidSegment) {
  if (ctx.error() != 0) return ctx.error();
  const int order = file_->pointerOrder();
  recptr previous;
  std::int32_t remaining = length;
  const std::int64_t budget = file_->totalblocks() + 64;
  for (std::int64_t round = 0;; ++round) {
    // More chunks than the data can fill: the chain is not what was written.
    if (round > budget + length / chunkFullData) return fail(ctx, errBadPointer);
    const bool last = remaining <= chunkLastMaxData;
    const int d = last ? std::max<std::int32_t>(remaining, chunkMinData) : chunkFullData;
    const int entry = d + (last ? chunkHeadLast : chunkHeadLinked);
    recptr blk;
    std::uint8_t* img = nullptr;
    int slotEntry = 0;
    bool fresh = false;
    if (last) {
      // The value chains follow the record chains in chains_, so adding rbValueClass to a class
      // selects the chain of the right kind.
      const int tagFlag = tag == chunkTagValue ? rbValueClass : 0;
      // The entry and its start word.
      for (int c = recordBlockClassHolding(entry + rbEntryWord);
           c < rbFreeClasses && img == nullptr; ++c) {
        recptr b = recptrDecode(order, chains_ + recptrPackedSize * (c + tagFlag));
        std::int64_t steps = 0;
        while (!b.isNull() && img == nullptr) {
          if (++steps > budget) break;
          blockinfo bi;
          if (!readblock(ctx, b.segment, b.block, bi)) {
            setdamaged(ctx);
            break;
          }
          const recptr nb = recptrDecode(order, bi.image + rbNext);
          if (recordBlockClass(bi.image) != c + tagFlag) {
            setdamaged(ctx);
            break;
          }
          if (!(b.block == avoidBlock && b.segment == avoidSegment)) {
            const int freeSpace = recordBlockFree(bi.lowest, bi.count);
            int empty = 0;
            for (int i = 1; i <= bi.count && empty == 0; ++i)
              if (entrylength(bi.image, i) == 0) empty = i;
            // An empty entry already has its start word in the table and needs room for the chunk
            // alone; a new one needs the word too. With 100 bytes free, a chunk entry of 100 fits
            // the former but not the latter.
            if (empty != 0 && freeSpace >= entry) {
              slotEntry = empty;
            } else if (bi.count < rbMaxEntries && freeSpace >= entry + rbEntryWord) {
              slotEntry = bi.count + 1;
            }
            if (slotEntry != 0) {
              img = bi.image;
              blk = b;
              break;
            }
          }
          b = nb;
        }
      }
    }
    if (img == nullptr) {
      if (const errnum e = newrecordblock(ctx, blk, img, tag); e != 0) return e;
      slotEntry = 1;
      fresh = true;
    }
    dmpinguard keep(img);
    const int st = resizeentry(ctx, img, blk, slotEntry, entry, fresh);
    if (ctx.error() != 0) return ctx.error();
    // The entry did not get a place: the block is not what its checks made of it.
    if (st == 0) return fail(ctx, errBadPointer);
    std::uint8_t* p = img + st;
    p[0] = chunkByte(tag, first, last);
    std::uint8_t* dataAt = p + (last ? chunkHeadLast : chunkHeadLinked);
    if (!last) std::memset(p + chunkNextPointer, 0, recptrPackedSize);
    const int copy = std::min<std::int32_t>(remaining, d);
    if (copy > 0) std::memcpy(dataAt, data, static_cast<std::size_t>(copy));
    if (copy < d) std::memset(dataAt + copy, 0, static_cast<std::size_t>(d - copy));
    changeblock(img);
    const recptr address{blk.segment, static_cast<std::int16_t>(slotEntry), blk.block};
    if (first) {
      out = address;
    } else if (!previous.isNull()) {
      // The chunk written before links to this one; its block must still hold it.
      blockinfo pb;
      if (!readblock(ctx, previous.segment, previous.block, pb) || previous.position > pb.count)
        return fail(ctx, errBadPointer);
      recptrEncode(order, address,
                   pb.image + entrystart(pb.image, previous.position) + chunkNextPointer);
      changeblock(pb.image);
    } else {
      // Reached when the call began with first false: the chunk has no forerunner here, so its
      // address goes to rewritechain, which links it.
      out = address;
    }
    dataBytes_ += static_cast<std::uint32_t>(d);
    headerChanged_ = true;
    previous = address;
    first = false;
    if (last) return 0;
    data += d;
    remaining -= d;
  }
}

// Follows a chain and checks each chunk before using it; mode decides whether data is collected or
// chunks are removed. A negative tag stands for -tag - 1, so that tag 0 has a negative form too,
// and tells a removal to start behind the first chunk. Removal takes effect as the walk goes:
// chunks removed before a broken link stay removed.
dmslot::chainresult dmslot::walkchain(dataContext& ctx, chunkWalk mode, const recptr& address,
                                      int tag, std::vector<std::uint8_t>* out,
                                      std::int32_t limit) {
  if (ctx.error() != 0) return chainresult::failed;
  const int order = file_->pointerOrder();
  recptr cur = address;
  bool first = mode != chunkWalk::remove || tag >= 0;  // deletes of a chain's rest pass tag < 0
  const int wantTag = tag < 0 ? -tag - 1 : tag;
  // The bound on the chain's length, worked out once a chain has a second chunk.
  std::int64_t budget = 0;
  for (std::int64_t steps = 0;; ++steps) {
    if (steps == 1) budget = 2 * file_->totalblocks() + 2;
    if (steps > budget && steps > 0) return chainresult::broken;
    blockinfo bi;
    if (!readblock(ctx, cur.segment, cur.block, bi)) return chainresult::broken;
    const int i = cur.position;
    if (i < 1 || i > bi.count) return chainresult::broken;
    const int st = entrystart(bi.image, i);
    const int len = entrylength(bi.image, i);
    if (len <= 0 || st < bi.lowest || st + len > rbDataEnd) return chainresult::broken;
    const std::uint8_t cb = bi.image[st];
    if (chunkTag(cb) != wantTag) return chainresult::broken;
    // Refuses an address that points into the middle of a chain, and a link that leads to the
    // start of another record.
    if (((cb & chunkFirst) != 0) != first) return chainresult::broken;
    const bool last = (cb & chunkLast) != 0;
    const int head = last ? chunkHeadLast : chunkHeadLinked;
    if (len < head) return chainresult::broken;
    // Must be read before the removal below, which clears or moves these bytes.
    const recptr next =
        last ? recptr{} : recptrDecode(order, bi.image + st + chunkNextPointer);
    const int dataLength = len - head;
    if (mode == chunkWalk::fetch && out != nullptr) {
      const std::int64_t room = static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(out->size());
      // limit caps the total size of out. With limit 10 and two chunks of 8 bytes, the first gives
      // 8 and the second 2, and the walk ends as done.
      const int take = static_cast<int>(std::min<std::int64_t>(dataLength, std::max<std::int64_t>(room, 0)));
      out->insert(out->end(), bi.image + st + head, bi.image + st + head + take);
      if (take < dataLength) return chainresult::done;
    } else if (mode == chunkWalk::remove) {
      resizeentry(ctx, bi.image, recptr{cur.segment, 0, cur.block}, i, 0, false);
      dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(dataLength));
      headerChanged_ = true;
      if (ctx.error() != 0) return chainresult::failed;
    }
    if (last) return chainresult::done;
    if (next.isNull()) return chainresult::broken;
    cur = next;
    first = false;
  }
}

// Overwrites the data of a record whose stored length equals the new one, leaving chunk sizes,
// flags and pointers alone. The stored length includes the padding of a short last chunk. On
// false, rewritechain goes on to lay the chunks out anew.
bool dmslot::rewriteinplace(dataContext& ctx, const recptr& address, const std::uint8_t* data,
                            std::int32_t length) {
  std::vector<std::uint8_t> old;
  // One byte beyond length is enough to recognise a longer record: for a new length of 20, a
  // record of 50 yields 21 bytes and fails the comparison.
  if (walkchain(ctx, chunkWalk::fetch, address, chunkTagRecord, &old, length + 1) !=
          chainresult::done ||
      static_cast<std::int32_t>(old.size()) != length)
    return false;
  // The walk above checked every chunk of the chain.
  const int order = file_->pointerOrder();
  recptr cur = address;
  std::int32_t at = 0;
  for (;;) {
    blockinfo bi;
    if (!readblock(ctx, cur.segment, cur.block, bi)) return false;
    const int st = entrystart(bi.image, cur.position);
    const int len = entrylength(bi.image, cur.position);
    const bool last = (bi.image[st] & chunkLast) != 0;
    const int head = last ? chunkHeadLast : chunkHeadLinked;
    const int n = std::min(len - head, length - at);
    if (n > 0) {
      std::memcpy(bi.image + st + head, data + at, static_cast<std::size_t>(n));
      changeblock(bi.image);
      at += n;
    }
    if (last || at >= length) return true;
    cur = recptrDecode(order, bi.image + st + chunkNextPointer);
  }
}

// Replaces a record's data while its first chunk keeps block and position, and so its address. It
// tries three layouts in turn: the old chunks overwritten, a single chunk in the same block, and a
// linked first chunk whose rest writechunks stores elsewhere.
dmslot::chainresult dmslot::rewritechain(dataContext& ctx, const recptr& address,
                                         const std::uint8_t* data, std::int32_t length) {
  const int order = file_->pointerOrder();
  // A record of the same length is written over its chunks: neither the blocks nor the
  // header change.
  if (rewriteinplace(ctx, address, data, length)) return chainresult::done;
  if (ctx.error() != 0) return chainresult::failed;
  blockinfo bi;
  if (!readblock(ctx, address.segment, address.block, bi)) return chainresult::broken;
  const int i = address.position;
  if (i < 1 || i > bi.count) return chainresult::broken;
  int st = entrystart(bi.image, i);
  int len = entrylength(bi.image, i);
  if (len <= 0) return chainresult::broken;
  const std::uint8_t cb = bi.image[st];
  if (chunkTag(cb) != chunkTagRecord || !(cb & chunkFirst)) return chainresult::broken;
  const bool last = (cb & chunkLast) != 0;
  const int head = last ? chunkHeadLast : chunkHeadLinked;
  if (len < head) return chainresult::broken;
  // The rest of the chain goes first; the first chunk keeps the address.
  if (!last) {
    const recptr next = recptrDecode(order, bi.image + st + chunkNextPointer);
    const chainresult rest =
        walkchain(ctx, chunkWalk::remove, next, -chunkTagRecord - 1, nullptr, 0);
    if (rest != chainresult::done) return rest;
    // Removing the rest can move entries within this block, so image, start and length are taken
    // again. Position i still holds, as removals do not renumber other entries.
    if (!readblock(ctx, address.segment, address.block, bi)) return chainresult::broken;
    st = entrystart(bi.image, i);
    len = entrylength(bi.image, i);
  }
  const int oldData = len - head;
  // A rewrite of the same size leaves the header as it is: saving a header rewrites
  // its own row, which must not mark the header changed again.
  const std::uint32_t bytesBefore = dataBytes_;
  dataBytes_ -= std::min<std::uint32_t>(dataBytes_, static_cast<std::uint32_t>(std::max(oldData, 0)));
  const int freeSpace = recordBlockFree(bi.lowest, bi.count);
  const int room = len + freeSpace;  // the entry may grow by the block's free space
  dmpinguard keep(bi.image);
  const recptr blk{address.segment, 0, address.block};
  // A first chunk that did not get its place: the block is not what its checks made
  // of it.
  auto lost = [&]() {
    fail(ctx, errBadPointer).ignore();
    return chainresult::failed;
  };
  // The old entry's bytes count as room: 40 bytes in a block with 60 free may become 100, and one
  // chunk is enough if head and padded data fit in that.
  if (length <= chunkLastMaxData &&
      std::max<std::int32_t>(length, chunkMinData) + chunkHeadLast <= room) {
    const int d = std::max<std::int32_t>(length, chunkMinData);
    st = resizeentry(ctx, bi.image, blk, i, d + chunkHeadLast, false);
    if (st == 0) return lost();
    bi.image[st] = chunkByte(chunkTagRecord, true, true);
    std::memcpy(bi.image + st + chunkHeadLast, data, static_cast<std::size_t>(length));
    if (length < d)
      std::memset(bi.image + st + chunkHeadLast + length, 0, static_cast<std::size_t>(d - length));
    changeblock(bi.image);
    dataBytes_ += static_cast<std::uint32_t>(d);
    if (dataBytes_ != bytesBefore || !last) headerChanged_ = true;
    return ctx.error() != 0 ? chainresult::failed : chainresult::done;
  }
  // At most length - 1 bytes stay here, which leaves the linked chunk something to point to. With
  // length 500, 120 bytes of room after the head and a larger chunkFullData, d1 is 120 and
  // writechunks gets 380.
  const int d1 = std::max(0, std::min({length - 1, room - chunkHeadLinked, chunkFullData}));
  st = resizeentry(ctx, bi.image, blk, i, d1 + chunkHeadLinked, false);
  if (st == 0) return lost();
  bi.image[st] = chunkByte(chunkTagRecord, true, false);
  std::memset(bi.image + st + chunkNextPointer, 0, recptrPackedSize);
  if (d1 > 0) std::memcpy(bi.image + st + chunkHeadLinked, data, static_cast<std::size_t>(d1));
  changeblock(bi.image);
  dataBytes_ += static_cast<std::uint32_t>(d1);
  recptr rest;
  if (writechunks(ctx, data + d1, length - d1, false, rest, chunkTagRecord, address.block,
                  address.segment) != 0)
    return chainresult::failed;
  blockinfo again;
  // writechunks may have changed this block's chain links, so it is read and checked again before
  // the pointer left null above is filled in.
  if (!readblock(ctx, address.segment, address.block, again) || i > again.count)
    return chainresult::broken;
  recptrEncode(order, rest, again.image + entrystart(again.image, i) + chunkNextPointer);
  changeblock(again.image);
  headerChanged_ = true;
  return chainresult::done;
}
